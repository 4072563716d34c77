// tarnik-cli with the production database (--db): the built program against tarnik-sim on
// pseudo-terminals and a real database, SQLite always and PostgreSQL when the PG* variables
// name a server (scripts/test-postgres).
#include "support/child_process.h"
#include "support/db_place.h"
#include "support/image_builder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <memory>
#include <set>

namespace tarnik::testing {
namespace {

struct Row {
    std::string port, serial, outcome, station, image;
};

class CliDbTest : public DbBackendTest {
protected:
    TempDir work; // images, serial lists and the stations' spool folder

    // The stations of a test share one spool folder, as the runs of one PC do.
    std::map<std::string, std::string> Env() const {
        return {{"XDG_STATE_HOME", (work / "state").string()}};
    }
    std::vector<std::string> With(std::vector<std::string> args) {
        args.insert(args.begin(), "--db=" + place().Url());
        return args;
    }
    ProgramResult Cli(const std::vector<std::string>& args) {
        return RunProgram(TARNIK_CLI_PATH, With(args), Env(), std::chrono::seconds(90));
    }
    std::string Image(const std::string& name, std::size_t records = 2) const {
        return WritePatternImage(work / name, 2, records, true);
    }
    // Emulators of type 2; each checks the serial number it was given, if any.
    std::vector<std::unique_ptr<SimProcess>> Sims(const std::string& image,
                                                  const std::vector<std::string>& serials,
                                                  const std::vector<std::string>& extra = {}) {
        std::vector<std::unique_ptr<SimProcess>> sims;
        for (const std::string& serial : serials) {
            std::vector<std::string> args{"--type", "2", "--image", image};
            if (!serial.empty()) args.insert(args.end(), {"--serial", serial});
            args.insert(args.end(), extra.begin(), extra.end());
            sims.push_back(std::make_unique<SimProcess>(args, TARNIK_SIM_PATH));
            EXPECT_FALSE(sims.back()->Pty().empty());
        }
        return sims;
    }
    static std::vector<std::string> Ports(const std::vector<std::unique_ptr<SimProcess>>& sims) {
        std::vector<std::string> ports;
        for (const auto& sim : sims)
            ports.push_back("--port=" + sim->Pty());
        return ports;
    }
    std::vector<Row> Rows() {
        std::vector<Row> rows;
        Row row;
        soci::indicator serialKnown = soci::i_ok;
        soci::statement query =
            (place().Raw().prepare << "SELECT port, serial, outcome, station, image FROM results"
                                      " ORDER BY id",
             soci::into(row.port), soci::into(row.serial, serialKnown), soci::into(row.outcome),
             soci::into(row.station), soci::into(row.image));
        query.execute();
        while (query.fetch())
            rows.push_back(serialKnown == soci::i_ok
                               ? row
                               : Row{row.port, "-", row.outcome, row.station, row.image});
        return rows;
    }
    std::map<std::string, Row> RowsByPort() {
        std::map<std::string, Row> byPort;
        for (const Row& row : Rows())
            EXPECT_TRUE(byPort.emplace(row.port, row).second) << "two rows of " << row.port;
        return byPort;
    }
};

std::string LastLine(const std::string& text) {
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return {};
    const std::size_t begin = text.rfind('\n', end);
    return text.substr(begin == std::string::npos ? 0 : begin + 1, end - begin);
}

TEST_P(CliDbTest, ThreePortRunLeavesARowPerUnitWithItsNumberAndOutcome) {
    // A hostile station name and image path are stored as they are.
    const std::string station = "st'); DROP TABLE results; --";
    const std::string image = Image("it's \"odd\"; image.bin");
    auto sims = Sims(image, {"00000100", "00000101"});
    sims.push_back(std::make_unique<SimProcess>(std::vector<std::string>{"--type", "2", "--silent"},
                                                TARNIK_SIM_PATH));
    std::vector<std::string> args = Ports(sims);
    args.insert(args.end(), {"--station=" + station, "--serial-start=00000100", "P=" + image});
    const ProgramResult r = Cli(args);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err; // the silent unit failed
    EXPECT_EQ(sims[0]->Wait(), 0);              // each emulator saw its own number written
    EXPECT_EQ(sims[1]->Wait(), 0);

    const auto rows = RowsByPort();
    ASSERT_EQ(rows.size(), 3u) << r.err;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"00000100", "programmed"}, {"00000101", "programmed"}, {"00000102", "failed"}};
    for (std::size_t i = 0; i < sims.size(); ++i) {
        const Row& row = rows.at(sims[i]->Pty());
        EXPECT_EQ(row.serial, expected[i].first);
        EXPECT_EQ(row.outcome, expected[i].second);
        EXPECT_EQ(row.station, station);
        EXPECT_EQ(row.image, image);
    }
    const ProgramResult report = Cli({"--report", "--json"});
    ASSERT_EQ(report.exitCode, 0) << report.err;
    const auto figures = nlohmann::json::parse(report.out);
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].at("units"), 3);
    EXPECT_EQ(figures[0].at("programmed"), 2);
}

TEST_P(CliDbTest, ImportedListIsHandedOutInOrderAndThenRefusesToStart) {
    const std::string image = Image("image.bin");
    std::ofstream(work / "bad.txt") << "0000C007\n0000c007\n";
    std::ofstream(work / "list.txt") << "0000C003\n0000C001\n";
    const ProgramResult bad =
        Cli({"--serial-counter=batch", "--import-serials=" + (work / "bad.txt").string()});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("was not imported"), std::string::npos) << bad.err;
    const ProgramResult imported =
        Cli({"--serial-counter=batch", "--import-serials=" + (work / "list.txt").string()});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;

    auto sims = Sims(image, {"0000C003", "0000C001"});
    std::vector<std::string> args = Ports(sims);
    args.insert(args.end(), {"--serial-counter=batch", "P=" + image});
    const ProgramResult run = Cli(args);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(sims[0]->Wait(), 0);
    EXPECT_EQ(sims[1]->Wait(), 0);

    const ProgramResult empty =
        Cli({"--port=" + (work / "absent").string(), "--serial-counter=batch", "P=" + image});
    EXPECT_EQ(empty.exitCode, 4);
    EXPECT_EQ(LastLine(empty.out), "Exit status: -1");
    EXPECT_NE(empty.err.find("no numbers left"), std::string::npos) << empty.err;
    EXPECT_EQ(Rows().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Backends, CliDbTest, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return info.param; });

TEST(CliDb, UnreachableDatabaseStopsTheRunWithoutShowingThePassword) {
    TempDir dir;
    const std::string image = WritePatternImage(dir / "image.bin", 2, 1, true);
    const std::string url = "--db=postgresql://tarnik:s3cret-pw@127.0.0.1:1/line";
    for (const auto& args : std::vector<std::vector<std::string>>{
             {url, "--port=" + (dir / "absent").string(), "P=" + image},
             {url, "--report"},
         }) {
        const ProgramResult r = RunProgram(TARNIK_CLI_PATH, args);
        EXPECT_EQ(r.exitCode, 4) << r.err;
        EXPECT_NE(r.err.find("tarnik:***@127.0.0.1:1"), std::string::npos) << r.err;
        EXPECT_EQ((r.out + r.err).find("s3cret-pw"), std::string::npos);
    }
}

// Stations of a line on one PostgreSQL server.
class CliPostgresTest : public CliDbTest {};

TEST_P(CliPostgresTest, TwoStationsNeverShareANumberAndLeaveEveryRow) {
    const std::string image = Image("image.bin", 20);
    std::vector<std::vector<std::unique_ptr<SimProcess>>> sims;
    std::vector<std::unique_ptr<ChildProcess>> stations;
    for (const std::string name : {"station-A", "station-B"}) {
        sims.push_back(Sims(image, {"", "", ""}, {"--wire"}));
        std::vector<std::string> args = Ports(sims.back());
        args.insert(args.end(), {"--station=" + name, "--serial-start=00A00000", "P=" + image});
        stations.push_back(std::make_unique<ChildProcess>(TARNIK_CLI_PATH, With(args), "", Env()));
    }
    for (auto& station : stations) {
        while (station->ReadLine(60000)) {
        }
        EXPECT_EQ(station->Wait(20000), 0);
    }
    const auto rows = RowsByPort();
    ASSERT_EQ(rows.size(), 6u);
    std::set<std::string> serials;
    for (const auto& station : sims) {
        // One station's numbers: consecutive, in port order.
        const unsigned long first = std::stoul(rows.at(station[0]->Pty()).serial, nullptr, 16);
        for (std::size_t i = 0; i < station.size(); ++i) {
            const Row& row = rows.at(station[i]->Pty());
            EXPECT_EQ(std::stoul(row.serial, nullptr, 16), first + i);
            EXPECT_EQ(row.outcome, "programmed");
            serials.insert(row.serial);
        }
    }
    EXPECT_EQ(serials.size(), 6u);
}

TEST_P(CliPostgresTest, DatabaseLostInTheMiddleOfARunLosesNoRowAndReusesNoNumber) {
    const std::string image = Image("image.bin", 40);
    auto first = Sims(image, {"", "", ""}, {"--wire"});
    std::vector<std::string> args = Ports(first);
    args.insert(args.end(), {"--serial-start=00000001", "P=" + image});
    const std::string errors = (work / "err").string();
    ChildProcess cli(TARNIK_CLI_PATH, With(args), errors, Env());
    int programming = 0;
    while (programming < 3) {
        const auto line = cli.ReadLine(20000);
        ASSERT_TRUE(line);
        if (line->find("] Process status: Programming ...") != std::string::npos) ++programming;
    }
    place().Cut();
    while (cli.ReadLine(60000)) {
    }
    EXPECT_EQ(cli.Wait(20000), 0); // the units were programmed all the same
    EXPECT_NE(ReadFile(errors).find("and written at the next connection"), std::string::npos)
        << ReadFile(errors);
    place().Restore();
    EXPECT_EQ(Rows().size(), 0u);

    // The next run writes the spooled rows, then its own; its numbers follow the lost run's.
    auto second = Sims(image, {"00000004", "00000005", "00000006"});
    args = Ports(second);
    args.push_back("P=" + image);
    const ProgramResult next = Cli(args);
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_NE(next.err.find("3 spooled results written"), std::string::npos) << next.err;
    EXPECT_EQ(Cli({"--report"}).exitCode, 0); // connects again: nothing is written twice
    std::set<std::string> serials;
    for (const Row& row : Rows())
        serials.insert(row.serial);
    EXPECT_EQ(serials, (std::set<std::string>{"00000001", "00000002", "00000003", "00000004",
                                              "00000005", "00000006"}));
    EXPECT_EQ(Rows().size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Line, CliPostgresTest, ::testing::Values("PostgreSQL"),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace tarnik::testing
