// The real plenwick-batch process, for what only a process shows: its exit
// status, its streams, SIGINT, SIGKILL in the middle of a batch, and a reader
// of its output that goes away. No test here waits out the station's fixed
// pauses: a batch is refused, killed inside its first pause, or run with its
// pauses in no time (STATION_PRELOAD).
#include "engine/StationTexts.h"
#include "records/SqliteStore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ExpectedStream.h"
#include "tests/support/PrivateDeviceRoot.h"
#include "tests/support/ScratchDir.h"
#include "tools/unitsim/UnitSimulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::ChildProcess;

namespace {

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

class BatchProcessTest : public ::testing::Test {
 protected:
  // The program with these arguments, its records and units in the scratch
  // folder, and `env` besides.
  std::unique_ptr<ChildProcess> Spawn(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), PLENWICK_BATCH);
    env.push_back("XDG_DATA_HOME=" + scratch.File("data"));
    env.push_back(testsupport::DeviceRootSetting(root));
    return std::make_unique<ChildProcess>(args, env);
  }
  std::vector<records::UnitRecord> History() {
    records::SqliteStore store;
    EXPECT_TRUE(store.Open(records)) << store.LastError();
    return store.History("").value();
  }

  testsupport::ScratchDir scratch;
  std::string root = scratch.File("devices");
  std::string records = scratch.File("data/plenwick/records.sqlite");
  unitsim::UnitSimulator sim{root};
  std::string db = scratch.WriteFile("db.tbn", testsupport::PatternBytes(128, 1));
};

TEST_F(BatchProcessTest, UsageErrorExits2) {
  auto child = Spawn({"--model", "KT-B2", "--image", db});
  const std::string out = child->ReadAll(ChildProcess::OUT);
  const std::string err = child->ReadAll(ChildProcess::ERR);
  EXPECT_EQ(ExitStatus(child->Wait()), 2);
  EXPECT_THAT(out, IsEmpty());
  EXPECT_EQ(err, "plenwick-batch: the model KT-B2 does not offer IMAGE\nTry 'plenwick-batch --help'.\n");
}

// The command line as a user types it: short and long names, a value joined
// by '=' or apart, and what each usage error says. UNITS stands for this
// test's units, STORE for a record store that is not there.
struct FlagCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;  // exactly; "USAGE": the help, whose start is checked
  std::string err;  // exactly
};
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

const std::string TRY = "Try 'plenwick-batch --help'.\n";
const std::string WAITED = "plenwick-batch: Waiting for 2 units (1 present).\n";
const std::string WAIT_ENDED = "plenwick-batch: Error : 1 of 2 units present when the wait ended.\n";
const std::string UNREADABLE = "plenwick-batch: Error : The unit records cannot be read: STORE (no such file)\n";

class BatchFlagTest : public BatchProcessTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(BatchFlagTest, StatusAndBothStreams) {
  sim.Plug(testsupport::UnitName(0));
  const std::string store = scratch.File("nowhere/records.sqlite");
  const auto fill = [&](std::string text) {
    for (const auto& [word, value] :
         {std::pair<std::string, std::string>{"UNITS", "folder:" + root}, {"STORE", store}, {"DB", db}})
      for (std::size_t at; (at = text.find(word)) != std::string::npos;) text.replace(at, word.size(), value);
    return text;
  };
  std::vector<std::string> args;
  for (const std::string& arg : GetParam().args) args.push_back(fill(arg));
  auto child = Spawn(args);
  const std::string out = child->ReadAll(ChildProcess::OUT);
  const std::string err = child->ReadAll(ChildProcess::ERR);
  EXPECT_EQ(ExitStatus(child->Wait()), GetParam().status);
  if (GetParam().out == "USAGE")
    EXPECT_EQ(out.rfind("Usage: plenwick-batch --model MODEL --KIND FILE...", 0), 0u) << out;
  else
    EXPECT_EQ(out, GetParam().out);
  EXPECT_EQ(err, fill(GetParam().err));
  EXPECT_EQ(sim.BytesReceived(testsupport::UnitName(0)), 0u);
  EXPECT_FALSE(std::filesystem::exists(store));
}

INSTANTIATE_TEST_SUITE_P(
    Flags, BatchFlagTest,
    ::testing::Values(
        FlagCase{"help_short", {"-h"}, 0, "USAGE", ""}, FlagCase{"help_long", {"--help"}, 0, "USAGE", ""},
        FlagCase{"help_beside_an_error", {"--model", "KT-Z9", "--help"}, 0, "USAGE", ""},
        FlagCase{"version_short", {"-V"}, 0, "plenwick-batch " PLENWICK_VERSION "\n", ""},
        FlagCase{"version_long", {"--version"}, 0, "plenwick-batch " PLENWICK_VERSION "\n", ""},
        FlagCase{"values_apart",
                 {"--model", "KT-B2", "--db", "DB", "--units", "UNITS", "--wait-units", "2", "--timeout", "0"},
                 2,
                 "",
                 WAITED + WAIT_ENDED},
        FlagCase{"values_joined",
                 {"--model=KT-B2", "--db=DB", "--units=UNITS", "--wait-units=2", "--timeout=0"},
                 2,
                 "",
                 WAITED + WAIT_ENDED},
        FlagCase{
            "quiet_long", {"--model=KT-B2", "--db=DB", "--wait-units=2", "--timeout=0", "--quiet"}, 2, "", WAIT_ENDED},
        FlagCase{"quiet_short", {"-q", "--model=KT-B2", "--db=DB", "--wait-units=2", "--timeout=0"}, 2, "", WAIT_ENDED},
        FlagCase{"store_apart", {"--history", "--records", "STORE"}, 2, "", UNREADABLE},
        FlagCase{"store_joined", {"--history", "--records=STORE"}, 2, "", UNREADABLE},
        FlagCase{"unknown_long",
                 {"--model", "KT-B2", "--colour=red"},
                 2,
                 "",
                 "plenwick-batch: unknown option --colour\n" + TRY},
        FlagCase{"ambiguous_start",
                 {"--model", "KT-B2", "--d", "DB"},
                 2,
                 "",
                 "plenwick-batch: ambiguous option --d (--db, --demo, --device-root)\n" + TRY},
        FlagCase{"unique_start", {"--mod=KT-B2", "--db", "DB", "--wait=2", "--time", "0"}, 2, "", WAITED + WAIT_ENDED},
        FlagCase{"unknown_short", {"-x", "--model", "KT-B2"}, 2, "", "plenwick-batch: unknown option -x\n" + TRY},
        FlagCase{"missing_value", {"--model", "KT-B2", "--db"}, 2, "", "plenwick-batch: --db needs a value\n" + TRY},
        FlagCase{"empty_joined_value",
                 {"--model", "KT-B2", "--db=DB", "--records="},
                 2,
                 "",
                 "plenwick-batch: --records needs a file or a connection string\n" + TRY},
        FlagCase{"value_on_a_switch",
                 {"--model", "KT-B2", "--db", "DB", "--repeat=yes"},
                 2,
                 "",
                 "plenwick-batch: --repeat takes no value\n" + TRY},
        FlagCase{"twice_in_two_forms",
                 {"--model", "KT-B2", "--db=DB", "--db", "DB"},
                 2,
                 "",
                 "plenwick-batch: --db given twice\n" + TRY},
        FlagCase{"quiet_with_history",
                 {"--history", "--quiet"},
                 2,
                 "",
                 "plenwick-batch: --history takes only --records, --since, --station and --csv\n" + TRY},
        FlagCase{"argument_after_the_options",
                 {"--model", "KT-B2", "--db", "DB", "extra"},
                 2,
                 "",
                 "plenwick-batch: unexpected argument 'extra'\n" + TRY}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(BatchProcessTest, RefusedLaunchExits2WithTheWindowsWords) {
  auto child = Spawn({"--model", "KT-B2", "--db", db, "--units", "folder:" + scratch.File("elsewhere")});
  const std::string out = child->ReadAll(ChildProcess::OUT);
  const std::string err = child->ReadAll(ChildProcess::ERR);
  EXPECT_EQ(ExitStatus(child->Wait()), 2);
  EXPECT_THAT(out, IsEmpty());
  EXPECT_EQ(err, "plenwick-batch: " + std::string(texts::DEVICE_NOT_CONNECTED) + "\n");
}

TEST_F(BatchProcessTest, AnUnwritableRecordStoreRefusesTheLaunch) {
  sim.Plug(testsupport::UnitName(0));
  const std::string unwritable = scratch.WriteFile("plain", {1}) + "/records.sqlite";
  auto child = Spawn({"--model", "KT-B2", "--db", db, "--records", unwritable});
  const std::string err = child->ReadAll(ChildProcess::ERR);
  EXPECT_EQ(ExitStatus(child->Wait()), 2);
  EXPECT_EQ(err, std::string("plenwick-batch: ") + texts::RECORDS_NOT_WRITTEN + unwritable + " (Not a directory)\n");
  EXPECT_EQ(sim.BytesReceived(testsupport::UnitName(0)), 0u);
}

TEST_F(BatchProcessTest, AnInterruptOrAStopWhileWaitingForUnitsExits130) {
  sim.Plug(testsupport::UnitName(0));
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    auto child = Spawn({"--model", "KT-B2", "--db", db, "--wait-units", "2", "--repeat"});
    ASSERT_EQ(child->ReadLine(ChildProcess::ERR), "plenwick-batch: Waiting for 2 units (1 present).");
    child->Signal(signal);
    EXPECT_EQ(ExitStatus(child->Wait()), 130);
    EXPECT_EQ(sim.BytesReceived(testsupport::UnitName(0)), 0u);
  }
}

TEST_F(BatchProcessTest, KilledMidBatchItsRecordsReadInterruptedAfterTheNextStart) {
  sim.Plug(testsupport::UnitName(0));
  sim.Plug(testsupport::UnitName(1));
  auto child = Spawn({"--model", "KT-B2", "--db", db, "--fw", db});
  // Both workers have started, and so their records, once both units took the
  // reset probe; the first file follows only after a pause of one second.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sim.Stream(testsupport::UnitName(1)).size() < 64 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(sim.Stream(testsupport::UnitName(1)).size(), 64u);
  const int status = child->KillAndWait(SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(sim.Files(testsupport::UnitName(0)).size(), 0u) << "the kill came too late to be mid-batch";

  // The history only reads: the records stay as the killed station left them.
  const auto csvNow = [&] {
    auto history = Spawn({"--history", "--csv"});
    const std::string csv = history->ReadAll(ChildProcess::OUT);
    EXPECT_EQ(ExitStatus(history->Wait()), 0);
    return csv;
  };
  std::string csv = csvNow();
  EXPECT_THAT(csv, HasSubstr("No 1.," + sim.ClassFolder() + "/unit-00,,KT-B2,0,running,,,,,,,,,,\r\n"));
  EXPECT_THAT(csv, HasSubstr("No 2.," + sim.ClassFolder() + "/unit-01,,KT-B2,0,running,,,,,,,,,,\r\n"));
  // The next start of the station (here: a launch refused for want of units)
  // finds them left running by a station that is gone.
  auto next = Spawn({"--model", "KT-B2", "--db", db, "--units", "folder:" + scratch.File("elsewhere")});
  EXPECT_EQ(ExitStatus(next->Wait()), 2);
  csv = csvNow();
  EXPECT_THAT(csv, HasSubstr("No 1.," + sim.ClassFolder() + "/unit-00,,KT-B2,0,interrupted,interrupted,,,,,,,,,\r\n"));
  EXPECT_THAT(csv, HasSubstr("No 2.," + sim.ClassFolder() + "/unit-01,,KT-B2,0,interrupted,interrupted,,,,,,,,,\r\n"));
  const auto history = History();
  ASSERT_EQ(history.size(), 2u);
  for (const auto& r : history) EXPECT_EQ(r.state, records::STATE_INTERRUPTED);
}

// The reader of the JSON lines goes away at once, before the first unit
// opens, or after the first line, as `plenwick-batch --json | grep -m1 ...`
// does: the output stops, the units do not. Every unit gets its whole stream
// and the station exits with the batch's status, not by SIGPIPE.
struct GoneReaderCase {
  const char* name;
  int linesRead;  // before the test's end of standard output is closed
};

void PrintTo(const GoneReaderCase& c, std::ostream* os) { *os << c.name; }

class GoneReaderTest : public BatchProcessTest, public ::testing::WithParamInterface<GoneReaderCase> {};

TEST_P(GoneReaderTest, TheBatchEndsWithItsOwnStatusAndEveryUnitGetsItsStream) {
  for (int i = 0; i < 2; ++i) sim.Plug(testsupport::UnitName(i));
  // Large enough that the press's digest is still being taken when the first line goes out.
  const auto bytes = testsupport::PatternBytes(64 * 16384, 3);
  const std::string file = scratch.WriteFile("large.tbn", bytes);
  auto child = Spawn({"--model", "KT-B2", "--db", file, "--json"}, {std::string("LD_PRELOAD=") + STATION_PRELOAD});
  for (int i = 0; i < GetParam().linesRead; ++i)
    ASSERT_THAT(child->ReadLine(ChildProcess::OUT), HasSubstr("\"batch_started\""));
  child->Close(ChildProcess::OUT);
  if (GetParam().linesRead == 0) {
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(sim.BytesReceived(testsupport::UnitName(i)), 0u) << "the reader went away after a unit was written";
  }
  const std::string err = child->ReadAll(ChildProcess::ERR);
  const int status = child->Wait();
  ASSERT_FALSE(WIFSIGNALED(status)) << "the station died of signal " << WTERMSIG(status) << "\n" << err;
  EXPECT_EQ(ExitStatus(status), 0) << err;
  const auto expected = testsupport::ExpectedStream(false, {{UpdateKind::DB, bytes}});
  for (int i = 0; i < 2; ++i) {
    sim.WaitIdle(testsupport::UnitName(i));
    EXPECT_EQ(sim.Stream(testsupport::UnitName(i)), expected) << testsupport::UnitName(i);
  }
  const auto history = History();
  ASSERT_EQ(history.size(), 2u);
  for (const auto& r : history) EXPECT_EQ(r.result, texts::COMPLETE);
}

INSTANTIATE_TEST_SUITE_P(Readers, GoneReaderTest,
                         ::testing::Values(GoneReaderCase{"GoneBeforeTheFirstUnitOpens", 0},
                                           GoneReaderCase{"GoneAfterTheFirstLine", 1}),
                         [](const ::testing::TestParamInfo<GoneReaderCase>& tested) { return tested.param.name; });

// A station run by a user who may not open some units: its listing says "no
// access" for each, each such unit's row reads "No access" and nothing reaches it, the operator is told once what
// to do however many units it concerns, and a unit in use elsewhere in the
// same batch is told of once on its own.
TEST_F(BatchProcessTest, UnitsThisUserMayNotOpenAreToldOnceApartFromUnitsInUse) {
  using testsupport::UnitName;
  unitsim::UnitOptions busy;
  busy.busy = true;
  for (int i = 0; i < 3; ++i) sim.Plug(UnitName(i));
  for (int i = 3; i < 5; ++i) sim.Plug(UnitName(i), busy);
  // Everything the run needs is open to the user it runs as, but for the
  // OUT pipe of unit 1 and the whole folder of unit 2.
  const std::string classFolder = sim.ClassFolder();
  for (const std::string& folder : {scratch.Path(), root, classFolder}) ::chmod(folder.c_str(), 0755);
  for (int i = 0; i < 5; ++i) {
    const std::string unit = classFolder + "/" + UnitName(i);
    ::chmod(unit.c_str(), 0777);
    for (const char* pipe : {"/PIPE00", "/PIPE01"}) ::chmod((unit + pipe).c_str(), 0666);
  }
  ::chmod((classFolder + "/" + UnitName(1) + "/PIPE00").c_str(), 0);
  ::chmod((classFolder + "/" + UnitName(2)).c_str(), 0);
  ::chmod(db.c_str(), 0644);
  ::mkdir(scratch.File("data").c_str(), 0777);
  ::chmod(scratch.File("data").c_str(), 0777);

  const std::vector<std::string> env = {
      "XDG_DATA_HOME=" + scratch.File("data"), "XDG_CONFIG_HOME=" + scratch.File("config"),
      "XDG_CONFIG_DIRS=" + scratch.File("no-settings"), testsupport::DeviceRootSetting(root)};
  ChildProcess list({PLENWICK_BATCH, "--list"}, env, true);
  std::string listed = list.ReadAll(ChildProcess::OUT);
  EXPECT_EQ(list.ReadAll(ChildProcess::ERR), "");
  EXPECT_EQ(ExitStatus(list.Wait()), 0);
  const char* takes[] = {"free", "no access", "no access", "in use", "in use"};
  for (int i = 0; i < 5; ++i) {
    const std::string line = "No " + std::to_string(i + 1) + ".  " + classFolder + "/" + UnitName(i) +
                             "  port -  ids -  serial -  " + takes[i] + "\n";
    EXPECT_EQ(listed.substr(0, line.size()), line);
    listed.erase(0, line.size());
  }
  EXPECT_EQ(listed, "");

  ChildProcess child({PLENWICK_BATCH, "--model", "KT-B2", "--db", db, "--json"},
                     {"XDG_DATA_HOME=" + scratch.File("data"), "XDG_CONFIG_HOME=" + scratch.File("config"),
                      "XDG_CONFIG_DIRS=" + scratch.File("no-settings"), testsupport::DeviceRootSetting(root),
                      std::string("LD_PRELOAD=") + STATION_PRELOAD},
                     true);
  const std::string out = child.ReadAll(ChildProcess::OUT);
  const std::string err = child.ReadAll(ChildProcess::ERR);
  EXPECT_EQ(ExitStatus(child.Wait()), 1) << err;
  ::chmod((classFolder + "/" + UnitName(2)).c_str(), 0777);

  nlohmann::json ended;
  for (std::size_t at = 0, next = 0; at < out.size(); at = next + 1) {
    next = out.find('\n', at);
    const auto line = nlohmann::json::parse(out.substr(at, next - at));
    if (line["event"] == "batch_ended") ended = line;
  }
  const char* results[] = {texts::COMPLETE, texts::NO_ACCESS, texts::NO_ACCESS, texts::UNIT_IN_USE, texts::UNIT_IN_USE};
  ASSERT_EQ(ended["units"].size(), 5u) << out;
  for (int i = 0; i < 5; ++i) {
    const nlohmann::json expected = {{"row", texts::RowName(static_cast<std::uint8_t>(i))},
                                     {"slot", i},
                                     {"device", classFolder + "/" + UnitName(i)},
                                     {"result", results[i]}};
    EXPECT_EQ(ended["units"][i], expected);
  }
  // Each refusal once, in whichever order the workers met them.
  const auto lines = [&err](const std::string& text) {
    int n = 0;
    for (std::size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(lines(std::string(texts::NO_ACCESS_HELP) + "\n"), 1) << err;
  EXPECT_EQ(lines(std::string(texts::UNIT_IN_USE) + "\n"), 1) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  sim.WaitIdle(UnitName(0));
  EXPECT_EQ(sim.Stream(UnitName(0)),
            testsupport::ExpectedStream(false, {{UpdateKind::DB, testsupport::PatternBytes(128, 1)}}));
  for (int i = 1; i < 5; ++i) EXPECT_EQ(sim.BytesReceived(UnitName(i)), 0u) << UnitName(i);
}

TEST_F(BatchProcessTest, HelpOnStandardOutput) {
  auto child = Spawn({"--help"});
  EXPECT_THAT(child->ReadAll(ChildProcess::OUT), HasSubstr("--wait-units N"));
  EXPECT_EQ(ExitStatus(child->Wait()), 0);
}

}  // namespace
