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

namespace tarnik::testing {
namespace {

class CliDbTest : public DbBackendTest {
protected:
    TempDir work; // images, lists and the spool folder that the runs of a test share
    std::vector<std::unique_ptr<SimProcess>> sims;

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
    // A type 2 emulator per number, each checking that number is written (none: "");
    // their --port options.
    std::vector<std::string> Units(const std::string& image,
                                   const std::vector<std::string>& serials,
                                   const std::vector<std::string>& extra = {}) {
        std::vector<std::string> ports;
        for (const std::string& serial : serials) {
            std::vector<std::string> args{"--type", "2", "--image", image};
            if (!serial.empty()) args.insert(args.end(), {"--serial", serial});
            args.insert(args.end(), extra.begin(), extra.end());
            sims.push_back(std::make_unique<SimProcess>(args, TARNIK_SIM_PATH));
            ports.push_back("--port=" + sims.back()->Pty());
        }
        return ports;
    }
    // Every row as "outcome port", by serial number; two rows of one number fail the test.
    std::map<std::string, std::string> Rows() {
        std::map<std::string, std::string> rows;
        std::string port, serial, outcome;
        soci::statement query =
            (place().Raw().prepare << "SELECT port, serial, outcome FROM results", soci::into(port),
             soci::into(serial), soci::into(outcome));
        query.execute();
        while (query.fetch())
            EXPECT_TRUE(rows.emplace(serial, outcome + " " + port).second) << serial;
        return rows;
    }
};

TEST_P(CliDbTest, ThreePortRunLeavesARowPerUnitWithItsNumberAndOutcome) {
    // A hostile station name and image path are stored as they are.
    const std::string station = "st'); DROP TABLE results; --";
    const std::string image = WritePatternImage(work / "it's \"odd\"; a.bin", 2, 2, true);
    std::vector<std::string> args = Units(image, {"00000100", "00000101"});
    args.push_back(Units(image, {""}, {"--silent"})[0]);
    args.insert(args.end(), {"--station=" + station, "--serial-start=00000100", "P=" + image});
    const ProgramResult r = Cli(args);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;      // the silent unit failed
    EXPECT_EQ(sims[0]->Wait() + sims[1]->Wait(), 0); // each saw its own number written
    EXPECT_EQ(Rows(),
              (std::map<std::string, std::string>{{"00000100", "programmed " + sims[0]->Pty()},
                                                  {"00000101", "programmed " + sims[1]->Pty()},
                                                  {"00000102", "failed " + sims[2]->Pty()}}));
    long long stored = 0;
    place().Raw() << "SELECT COUNT(*) FROM results WHERE station = :s AND image = :i",
        soci::use(station), soci::use(image), soci::into(stored);
    EXPECT_EQ(stored, 3);
    const ProgramResult report = Cli({"--report", "--json"});
    ASSERT_EQ(report.exitCode, 0) << report.err;
    const auto figures = nlohmann::json::parse(report.out).at(0);
    EXPECT_EQ(figures.at("image"), image);
    EXPECT_EQ(figures.at("programmed"), 2);
}

TEST_P(CliDbTest, ImportedListIsHandedOutInOrderAndThenRefusesToStart) {
    const std::string image = WritePatternImage(work / "a.bin", 2, 1, true);
    std::ofstream(work / "list") << "0000C003\n0000C001\n";
    const ProgramResult imported =
        Cli({"--serial-counter=b", "--import-serials=" + work.path().string() + "/list"});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    std::vector<std::string> args = Units(image, {"0000C003", "0000C001"});
    args.insert(args.end(), {"--serial-counter=b", "P=" + image});
    EXPECT_EQ(Cli(args).exitCode, 0);
    EXPECT_EQ(sims[0]->Wait() + sims[1]->Wait(), 0);
    const ProgramResult empty =
        Cli({"--port=" + (work / "absent").string(), "--serial-counter=b", "P=" + image});
    EXPECT_EQ(empty.exitCode, 4);
    EXPECT_NE(empty.out.find("Exit status: -1\n"), std::string::npos);
    EXPECT_NE(empty.err.find("no numbers left"), std::string::npos) << empty.err;
}

INSTANTIATE_TEST_SUITE_P(Backends, CliDbTest, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return info.param; });

TEST(CliDb, UnreachableDatabaseStopsTheRunWithoutShowingThePassword) {
    TempDir dir;
    const std::string image = WritePatternImage(dir / "a.bin", 2, 1, true);
    const ProgramResult r =
        RunProgram(TARNIK_CLI_PATH, {"--db=postgresql://tarnik:s3cret-pw@127.0.0.1:1/line",
                                     "--port=" + (dir / "absent").string(), "P=" + image});
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_NE(r.err.find("tarnik:***@127.0.0.1:1"), std::string::npos) << r.err;
    EXPECT_EQ((r.out + r.err).find("s3cret-pw"), std::string::npos);
}

class CliPostgresTest : public CliDbTest {};

// Two stations of three units each on one server, which goes away while they program.
TEST_P(CliPostgresTest, StationsLosingTheDatabaseMidRunShareNoNumberAndLoseNoRow) {
    const std::string image = WritePatternImage(work / "a.bin", 2, 100, true);
    std::vector<std::unique_ptr<ChildProcess>> stations;
    for (const std::string name : {"A", "B"}) {
        std::vector<std::string> args = Units(image, {"", "", ""}, {"--wire"});
        args.insert(args.end(), {"--station=" + name, "--serial-start=00000001", "P=" + image});
        stations.push_back(std::make_unique<ChildProcess>(TARNIK_CLI_PATH, With(args),
                                                          (work / name).string(), Env()));
    }
    for (auto& station : stations)
        for (int programming = 0; programming < 3;) {
            const auto line = station->ReadLine(20000);
            ASSERT_TRUE(line);
            programming += line->find("] Process status: Programming") != std::string::npos;
        }
    place().Cut();
    for (auto& station : stations) {
        while (station->ReadLine(60000)) {
        }
        EXPECT_EQ(station->Wait(20000), 0); // programmed all the same; the rows are spooled
    }
    EXPECT_NE(ReadFile(work / "B").find("written at the next connection"), std::string::npos);
    place().Restore();
    EXPECT_TRUE(Rows().empty());
    // The next run writes the spooled rows, then its own with the next number; the report
    // connects once more and writes nothing twice.
    std::vector<std::string> args = Units(image, {"00000007"});
    args.push_back("P=" + image);
    const ProgramResult next = Cli(args);
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_NE(next.err.find("6 spooled results written"), std::string::npos) << next.err;
    EXPECT_EQ(Cli({"--report"}).exitCode, 0);
    const auto rows = Rows();
    EXPECT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows.rbegin()->first, "00000007");
}

INSTANTIATE_TEST_SUITE_P(Line, CliPostgresTest, ::testing::Values("PostgreSQL"),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace tarnik::testing
