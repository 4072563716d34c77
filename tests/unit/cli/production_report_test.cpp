// The production database's texts that need no server: the report's figures, masked URLs,
// storable texts and where the spool goes.
#include "cli/production_db.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace tarnik::cli {
namespace {

TEST(ProductionReport, FiguresPerImage) {
    const int failedAt7 = 5376 + 7;
    const std::vector<ReportRow> rows{
        {"/a.bin", "aa", "programmed", 20, 10},   {"/a.bin", "aa", "programmed", 20, 2},
        {"/a.bin", "aa", "failed", failedAt7, 1}, {"/a.bin", "aa", "failed", failedAt7, 3},
        {"/a.bin", "aa", "programmed", 20, 1},    {"/a.bin", "aa", "interrupted", 9, 5},
        {"/a.bin", "bb", "not started", -1, 0},
    };
    const auto images = SummariseResults(rows);
    ASSERT_EQ(images.size(), 2u); // a rebuilt image is another image
    EXPECT_EQ(images[0].units, 6u);
    EXPECT_EQ(images[0].failedBySteps, (std::map<int, std::size_t>{{7, 2}}));
    EXPECT_DOUBLE_EQ(*images[0].firstPassYield, 3.0 / 5);
    EXPECT_DOUBLE_EQ(*images[0].medianSeconds, 2);
    EXPECT_FALSE(images[1].firstPassYield); // nothing ran to a verdict

    const std::string table = ReportTable(images);
    EXPECT_NE(table.find("  60.0 %  "), std::string::npos) << table;
    EXPECT_NE(table.find("step 7: 2"), std::string::npos) << table;
    // Figures stand right under the end of their heading.
    const std::size_t second = table.find('\n') + 1;
    EXPECT_EQ(table.find("Median s") + 8, table.find("2.00", second) + 4 - second) << table;
    const auto json = nlohmann::json::parse(ReportJson(images));
    EXPECT_EQ(json[0].at("failed_by_step").at("7"), 2);
    EXPECT_TRUE(json[1].at("first_pass_yield").is_null());
}

TEST(ProductionReport, SinceDateIsAWholeValidDate) {
    EXPECT_TRUE(ParseSinceDate("2026-02-28"));
    for (const char* bad :
         {"2026-02-30", "2026-2-28", "2026-02-28x", "+026-02-28", "", "2026/02/28"})
        EXPECT_FALSE(ParseSinceDate(bad)) << bad;
}

TEST(ProductionDbUrl, PasswordsAreMasked) {
    const std::pair<std::string, std::string> cases[] = {
        {"postgresql://line:s3cret@db.local:5432/prod", "postgresql://line:***@db.local:5432/prod"},
        {"postgres://line:p@ss@db/prod", "postgres://line:***@db/prod"},
        {"postgresql://line@db/prod?password=x1&sslmode=require",
         "postgresql://line@db/prod?password=***&sslmode=require"},
        {"postgresql://db/prod", "postgresql://db/prod"},
        {"sqlite:/var/lib/a:b@c.db", "sqlite:/var/lib/a:b@c.db"},
    };
    for (const auto& [url, masked] : cases)
        EXPECT_EQ(MaskedUrl(url), masked);
    const OpenedDb refused = ProductionDb::Open("mysql://u:hunter22@h/db");
    EXPECT_EQ(refused.error.find("hunter22"), std::string::npos) << refused.error;
}

TEST(ProductionDbText, StorableTextIsUtf8WithoutNul) {
    const std::pair<std::string, std::string> cases[] = {
        {"Zako\xC5\x84"
         "czenie",
         "Zako\xC5\x84"
         "czenie"},
        {"\xB3\xB9", "\xEF\xBF\xBD\xEF\xBF\xBD"}, // Windows-1250 bytes
        {std::string("a\0b", 3), "a\xEF\xBF\xBD"
                                 "b"},                            // NUL
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // cut short
    };
    for (const auto& [text, storable] : cases)
        EXPECT_EQ(StorableText(text), storable);
}

TEST(ResultSpool, FolderFollowsTheStateHome) {
    const char* saved = std::getenv("XDG_STATE_HOME");
    const std::string previous = saved ? saved : "";
    setenv("XDG_STATE_HOME", "/state", 1);
    EXPECT_EQ(DefaultSpoolFolder(), std::filesystem::path("/state/tarnik"));
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(DefaultSpoolFolder(),
              std::filesystem::path(std::getenv("HOME")) / ".local/state/tarnik");
    if (saved) setenv("XDG_STATE_HOME", previous.c_str(), 1);
}

} // namespace
} // namespace tarnik::cli
