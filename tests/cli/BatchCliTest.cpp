// plenwick-batch's command line and one batch: usage errors, the same launch
// checks as the window, exit statuses, and JSON progress that carries every
// unit's end state, checked against what each simulated unit received.
#include "BatchCliFixture.h"
#include "engine/ContentDigest.h"
#include "engine/StationTexts.h"
#include "engine/UnitWorker.h"
#include "records/SqliteStore.h"
#include "tests/faults/StreamCompare.h"
#include "tests/support/ExpectedStream.h"
#include "tests/support/UnsentBytesCases.h"
#include "tests/support/WorkerGate.h"

#include <gmock/gmock.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using json = nlohmann::json;

namespace clitest {
namespace {

// One command line that must be refused. An argument that is exactly "DB" is a placeholder for the
// path of a real file, so the refusal cannot come from a missing one. The error need only be a
// part of what standard error says.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* error;
};

class UsageErrorTest : public BatchCliFixture, public ::testing::WithParamInterface<UsageCase> {};

// A unit is plugged in first, so that zero bytes received means the launch held back, not that
// there was nothing to write to. Standard output must stay empty, since a caller may be reading it
// as JSON.
TEST_P(UsageErrorTest, ExitsWith2NamingTheProblemAndTouchesNoUnit) {
  sim.Plug(UnitName(0));
  std::vector<std::string> args = GetParam().args;
  for (std::string& a : args)
    if (a == "DB") a = File("db.tbn", testsupport::PatternBytes(128, 1));
  const CliRun run = Run(args);
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr(GetParam().error));
  EXPECT_THAT(run.err, HasSubstr("Try 'plenwick-batch --help'."));
  EXPECT_THAT(run.out, IsEmpty());
  EXPECT_EQ(sim.BytesReceived(UnitName(0)), 0u);
}

// Each case is otherwise as complete as it can be, so that the named problem is the one reported.
// For instance, timeout_negative also gives --wait-units, because --timeout without it is an error
// of its own. The counts 0 and 9 lie just outside the eight status rows. The radio's caption with
// its run of blanks is not a model name here: KT-C3 and KT-C4 are given singly, though the window
// has one radio for both.
INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageErrorTest,
    ::testing::Values(
        UsageCase{"no_model", {"--db", "DB"}, "--model is required"},
        UsageCase{"unknown_model", {"--model", "KT-Z9", "--db", "DB"}, "unknown model 'KT-Z9'"},
        UsageCase{"model_by_caption", {"--model", "KT-C3      KT-C4", "--db", "DB"}, "unknown model"},
        UsageCase{"kind_not_offered_b2", {"--model", "KT-B2", "--image", "DB"}, "the model KT-B2 does not offer IMAGE"},
        UsageCase{"kind_not_offered_a1", {"--model", "KT-A1", "--db", "DB"}, "the model KT-A1 does not offer DB"},
        UsageCase{"kind_not_offered_e6", {"--model", "KT-E6", "--demo", "DB"}, "the model KT-E6 does not offer DEMO"},
        UsageCase{"kind_not_offered_c4", {"--model", "KT-C4", "--demo", "DB"}, "the model KT-C4 does not offer DEMO"},
        UsageCase{"twice", {"--model", "KT-B2", "--db", "DB", "--db", "DB"}, "--db given twice"},
        UsageCase{"missing_value", {"--model", "KT-B2", "--db"}, "--db needs a value"},
        UsageCase{"wait_zero", {"--model", "KT-B2", "--db", "DB", "--wait-units", "0"}, "--wait-units takes"},
        UsageCase{"wait_nine", {"--model", "KT-B2", "--db", "DB", "--wait-units", "9"}, "--wait-units takes"},
        UsageCase{"wait_text", {"--model", "KT-B2", "--db", "DB", "--wait-units", "2x"}, "--wait-units takes"},
        UsageCase{"timeout_alone", {"--model", "KT-B2", "--db", "DB", "--timeout", "5"}, "--timeout goes with"},
        UsageCase{"timeout_negative",
                  {"--model", "KT-B2", "--db", "DB", "--wait-units", "1", "--timeout", "-1"},
                  "--timeout takes"},
        UsageCase{"malformed_usb_source",
                  {"--model", "KT-B2", "--db", "DB", "--units", "usb:1234:56"},
                  "not a unit source: \"usb:1234:56\""},
        UsageCase{"unknown_source",
                  {"--model", "KT-B2", "--db", "DB", "--units", "serial:/dev/ttyS0"},
                  "not a unit source: \"serial:/dev/ttyS0\""},
        UsageCase{"two_sources",
                  {"--model", "KT-B2", "--db", "DB", "--units", "folder:/a", "--device-root", "/b"},
                  "both name the units"},
        UsageCase{"history_with_model", {"--history", "--model", "KT-B2"}, "--history takes only"},
        UsageCase{"history_bad_date", {"--history", "--since", "yesterday"}, "--since takes a date"},
        UsageCase{"csv_without_history", {"--model", "KT-B2", "--db", "DB", "--csv"}, "--csv goes with --history"},
        UsageCase{"stray_argument", {"--model", "KT-B2", "DB"}, "unexpected argument"},
        UsageCase{"unknown_option", {"--model", "KT-B2", "--frobnicate"}, "unknown option --frobnicate"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// units and results run in parallel: entry i of both belongs to slot i, which the output shows as
// row i + 1. Text on standard error does not imply failure: a unit in reset mode is reported there
// while the run still ends with 0.
struct OutcomeCase {
  const char* name;
  std::vector<unitsim::UnitOptions> units;
  bool dbMissing;  // --db names a file that is not there
  int status;
  std::vector<std::string> results;
  const char* err;  // on standard error, or ""
};

class OutcomeTest : public BatchCliFixture, public ::testing::WithParamInterface<OutcomeCase> {};

// Checks one outcome from four sides: the exit status, the batch_ended event, the last event of
// each unit, and the bytes the simulator took. They must agree, so a result that is reported but
// not true of the unit fails the test.
TEST_P(OutcomeTest, ExitStatusAndJsonEndStatesMatchWhatEachUnitReceived) {
  const OutcomeCase& c = GetParam();
  for (std::size_t i = 0; i < c.units.size(); ++i) sim.Plug(UnitName(static_cast<int>(i)), c.units[i]);
  // 130 * 64 + 5 is 8325 bytes: 130 whole blocks of 64 and 5 bytes more. That remainder is why the
  // run needs --allow-unsent-bytes; without it the batch would be refused before a unit is written
  // to.
  const auto db = testsupport::PatternBytes(130 * 64 + 5, 4);
  const auto fw = testsupport::PatternBytes(1000, 5);
  const std::string dbPath = c.dbMissing ? scratch.File("missing.tbn") : File("db.tbn", db);
  // The DB file's last 5 bytes go out as the units take them: in whole blocks.
  const CliRun run = Run({"--model", "KT-B2", "--db", dbPath, "--fw", File("fw.bin", fw), "--allow-unsent-bytes"});
  // The station may be done while a unit still has bytes to read from its pipe, so the streams are
  // compared only once every unit is idle.
  for (const std::string& name : sim.Names()) sim.WaitIdle(name);

  EXPECT_EQ(run.status, c.status);
  // A case with an empty err leaves standard error unchecked.
  if (*c.err != 0) {
    EXPECT_THAT(run.err, HasSubstr(c.err));
  }
  const std::vector<json> lines = JsonLines(run.out);
  const auto ended = Events(lines, "batch_ended");
  // An ASSERT, since the lines below index ended[0] and must not run without it.
  ASSERT_EQ(ended.size(), 1u) << run.out;
  EXPECT_EQ(ended[0]["status"], c.status);
  ASSERT_EQ(ended[0]["units"].size(), c.results.size());
  for (std::size_t i = 0; i < c.results.size(); ++i) {
    SCOPED_TRACE("unit " + std::to_string(i));
    const json& unit = ended[0]["units"][i];
    EXPECT_EQ(unit["row"], "No " + std::to_string(i + 1) + ".");
    EXPECT_EQ(unit["device"], sim.ClassFolder() + "/" + UnitName(static_cast<int>(i)));
    EXPECT_EQ(unit["result"], c.results[i]);
    // The unit's own last event says the same.
    json last;
    // Later events overwrite earlier ones, so the last event of the slot remains; last stays null
    // if the unit had none. Slots count from 0 here, while the row text above counts from 1.
    for (const json& e : Events(lines, "unit"))
      if (e["slot"] == i) last = e;
    ASSERT_FALSE(last.is_null());
    EXPECT_EQ(last["state"], c.results[i] == texts::COMPLETE ? "complete" : "failed");
    EXPECT_EQ(last["result"], c.results[i]);
    // "Complete" only when the unit took exactly its bytes.
    const bool exact = sim.Stream(UnitName(static_cast<int>(i))) ==
                       testsupport::ExpectedStream(c.units[i].resetMode, {{UpdateKind::DB, db}, {UpdateKind::FW, fw}});
    // Compares two truths, so it fails both ways: for a unit called Complete with bytes missing,
    // and for one called failed although it took its whole stream.
    EXPECT_EQ(exact, c.results[i] == texts::COMPLETE);
  }
}

const char* const COMPLETE = texts::COMPLETE;

// Unplugging after 50 blocks falls inside the DB file, which has at least 130. In that case and in
// the busy one the other unit still completes, yet the run ends with 1. A missing file is not a
// usage error: the batch starts, the unit's result names the failure, and the status is 1 rather
// than 2.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, OutcomeTest,
    ::testing::Values(OutcomeCase{"all_complete", {{}, {}}, false, 0, {COMPLETE, COMPLETE}, ""},
                      OutcomeCase{"unplugged_mid_file",
                                  {{}, unitsim::UnitOptions{.unplugAfterBlocks = 50}},
                                  false,
                                  1,
                                  {COMPLETE, texts::DATA_TX_FAIL},
                                  texts::DATA_TX_FAIL},
                      OutcomeCase{"busy",
                                  {unitsim::UnitOptions{.busy = true}, {}},
                                  false,
                                  1,
                                  {texts::UNIT_IN_USE, COMPLETE},
                                  texts::UNIT_IN_USE},
                      OutcomeCase{"reset_mode_goes_on",
                                  {unitsim::UnitOptions{.resetMode = true}, {}},
                                  false,
                                  0,
                                  {COMPLETE, COMPLETE},
                                  texts::UNIT_IN_RESET_MODE},
                      OutcomeCase{"file_missing", {{}}, true, 1, {texts::FILE_OPEN_ERROR}, texts::FILE_OPEN_ERROR}),
    [](const auto& tested) { return std::string(tested.param.name); });

// args follow "--model KT-D5" on the command line. Unlike a usage error's text, message is the
// whole of what must be said after the program's name, with no hint about --help.
struct RefusalCase {
  const char* name;
  int units;
  std::vector<std::string> args;
  const char* message;
};

class RefusedLaunchTest : public BatchCliFixture, public ::testing::WithParamInterface<RefusalCase> {};

// Standard error is compared for equality, so a second message or a changed word fails the test.
// With no units plugged in, both loops over them do nothing.
TEST_P(RefusedLaunchTest, TheWindowsWordsOnStandardErrorAndStatus2) {
  for (int i = 0; i < GetParam().units; ++i) sim.Plug(UnitName(i));
  std::vector<std::string> args = {"--model", "KT-D5"};
  for (std::string a : GetParam().args)
    args.push_back(a == "DB" ? File("db.tbn", testsupport::PatternBytes(64, 1)) : a);
  const CliRun run = Run(args);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "plenwick-batch: " + std::string(GetParam().message) + "\n");
  EXPECT_THAT(run.out, IsEmpty());
  for (int i = 0; i < GetParam().units; ++i) EXPECT_EQ(sim.BytesReceived(UnitName(i)), 0u);
}

// The last case gives one good file beside an empty path: the valid kind does not make up for the
// empty one, and the whole launch is refused.
INSTANTIATE_TEST_SUITE_P(
    Launches, RefusedLaunchTest,
    ::testing::Values(RefusalCase{"no_unit", 0, {"--db", "DB"}, texts::DEVICE_NOT_CONNECTED},
                      RefusalCase{"no_kind", 1, {}, texts::CHECK_FILE_SELECTION},
                      RefusalCase{"empty_path", 1, {"--db", "DB", "--voice", ""}, texts::CHECK_FILE_SELECTION}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Files whose last bytes the units will not take go out only with
// --allow-unsent-bytes; without it the window's words name them, with how to
// send them so, and nothing is written. Files they take whole need nothing.
class UnsentBytesCliTest : public BatchCliFixture,
                           public ::testing::WithParamInterface<testsupport::UnsentBytesCase> {};

// Runs the same arguments up to twice. When the case has bytes that would stay unsent, the first
// run must be refused without a trace, and the option is then added for a second run. When it has
// none, the first run is already the one that is checked against the stream at the end.
TEST_P(UnsentBytesCliTest, RefusedWithStatus2UnlessAllowedThenTheUsualStream) {
  const testsupport::UnsentBytesCase& c = GetParam();
  sim.Plug(UnitName(0));
  sim.Plug(UnitName(1));
  std::map<UpdateKind, std::vector<std::uint8_t>> files;
  std::map<UpdateKind, std::string> paths;
  std::vector<std::string> args = {"--model", "KT-B2", "--json"};
  for (const auto& [kind, size] : c.sizes) {
    // The seed depends on the kind, so the DB and FW contents differ and files sent in each
    // other's place would show in the stream.
    files[kind] = testsupport::PatternBytes(size, static_cast<std::uint8_t>(static_cast<int>(kind) + 7));
    paths[kind] = File(std::string("chosen-") + UpdateKindName(kind), files[kind]);
    // The cases may hold only DB and FW: a further kind would be passed as --fw.
    args.push_back(kind == UpdateKind::DB ? "--db" : "--fw");
    args.push_back(paths[kind]);
  }
  CliRun run = Run(args);
  if (!c.unsent.empty()) {
    EXPECT_EQ(run.status, 2);
    // The expected text is built from the same paths the run was given, and compared whole, so the
    // files must be named as the user gave them.
    EXPECT_EQ(run.err, "plenwick-batch: " + testsupport::UnsentBytesTexts(c, paths) +
                           "\nNot sent: give --allow-unsent-bytes to send them so.\n");
    EXPECT_THAT(run.out, IsEmpty());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(sim.BytesReceived(UnitName(i)), 0u) << UnitName(i);
    {
      // The store has a scope of its own, so this object is gone before the second run works on
      // the same records.
      records::SqliteStore store;
      ASSERT_TRUE(store.Open(RecordsPath())) << store.LastError();
      EXPECT_THAT(store.History("").value(), IsEmpty()) << "a refused batch left records";
    }
    args.push_back("--allow-unsent-bytes");
    run = Run(args);
  }
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, IsEmpty());
  // The first argument tells whether the unit is in reset mode; neither unit is. Both must take
  // the same bytes, so one expected stream serves for the two.
  const auto expected = testsupport::ExpectedStream(false, files);
  for (int i = 0; i < 2; ++i) {
    sim.WaitIdle(UnitName(i));
    EXPECT_EQ(sim.Stream(UnitName(i)), expected) << UnitName(i);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, UnsentBytesCliTest, ::testing::ValuesIn(testsupport::UNSENT_BYTES_CASES),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The file has 640 bytes, or 10 blocks, and the second unit goes after 3 of them. One line thus
// ends at 640 of 640 and the other in an error, which makes the status 1.
TEST_F(BatchCliFixture, OnATerminalEachUnitHasOneLiveLine) {
  sim.Plug(UnitName(0));
  sim.Plug(UnitName(1), unitsim::UnitOptions{.unplugAfterBlocks = 3});
  const CliRun run = Run({"--model", "KT-B2", "--db", File("db.tbn", testsupport::PatternBytes(64 * 10, 2))}, true);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("{\"event\"")));
  // The last drawing of the two lines, then the summary.
  const std::string unit0 = sim.ClassFolder() + "/" + UnitName(0);
  const std::string unit1 = sim.ClassFolder() + "/" + UnitName(1);
  EXPECT_THAT(run.out, HasSubstr("No 1.  " + unit0 + "  Complete  100%  640 of 640 Bytes\n"));
  // Matched only up to the error text, so whatever follows it on the line is left open.
  EXPECT_THAT(run.out, HasSubstr("No 2.  " + unit1 + "  Error : Packet TX[Data]"));
  EXPECT_THAT(run.out, HasSubstr("Batch 1: 1 of 2 units Complete\n"));
}

// Standard output is compared whole, so a single leftover live line would fail the test. The good
// unit's stream is checked too: --quiet may change what is printed but not what is sent.
TEST_F(BatchCliFixture, QuietOnATerminalPrintsTheSummaryAndTheErrorsOnly) {
  sim.Plug(UnitName(0));
  sim.Plug(UnitName(1), unitsim::UnitOptions{.unplugAfterBlocks = 3});
  const std::string db = File("db.tbn", testsupport::PatternBytes(64 * 10, 2));
  const CliRun run = Run({"--model", "KT-B2", "--db", db, "--quiet"}, true);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Batch 1: 1 of 2 units Complete\n");
  // No live lines, but the failure is told.
  EXPECT_THAT(run.err, HasSubstr("plenwick-batch: No 2.: Error : Packet TX[Data]\n"));
  EXPECT_EQ(sim.Stream(UnitName(0)),
            testsupport::ExpectedStream(false, {{UpdateKind::DB, testsupport::PatternBytes(64 * 10, 2)}}));
}

// Sends the same file to the same unit twice, with and without -q, and compares the outputs as
// parsed values. Key order and blanks within a line do not count, but the number and order of the
// lines do.
TEST_F(BatchCliFixture, QuietLeavesTheJsonLinesAsTheyAre) {
  sim.Plug(UnitName(0));
  const std::string db = File("db.tbn", testsupport::PatternBytes(64 * 4, 2));
  // Each batch has an id of its own; everything else is the same.
  const auto withoutBatch = [](std::vector<json> lines) {
    // The lines come in by value, so erasing the id changes a copy and not the caller's list.
    for (json& line : lines) line.erase("batch");
    return lines;
  };
  const CliRun plain = Run({"--model", "KT-B2", "--db", db, "--json"}, true);
  const CliRun quiet = Run({"--model", "KT-B2", "--db", db, "--json", "-q"}, true);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(quiet.status, 0);
  // Without this, two empty outputs would compare equal below and the test would pass on nothing.
  ASSERT_EQ(Events(JsonLines(quiet.out), "batch_ended").size(), 1u);
  EXPECT_EQ(withoutBatch(JsonLines(quiet.out)), withoutBatch(JsonLines(plain.out)));
}

// The third argument of the Run call is true, which without --json gives live lines; the option
// must win over the terminal.
TEST_F(BatchCliFixture, JsonOnATerminalWhenAskedFor) {
  sim.Plug(UnitName(0));
  const CliRun run =
      Run({"--model", "KT-B2", "--db", File("db.tbn", testsupport::PatternBytes(64, 2)), "--json"}, true);
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(Events(JsonLines(run.out), "batch_ended").size(), 1u);
}

// No unit is plugged in and no model given, so both options must be answered before the launch
// checks. MatchesRegex covers the whole text, so the version line must be all that is printed.
TEST_F(BatchCliFixture, HelpAndVersion) {
  const CliRun help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: plenwick-batch --model MODEL"));
  EXPECT_THAT(help.out, HasSubstr("KT-A1, KT-B2, KT-C3, KT-C4, KT-D5, KT-E6"));
  const CliRun version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, ::testing::MatchesRegex("plenwick-batch [0-9.]+\n"));
}

}  // namespace
}  // namespace clitest

namespace clitest {
namespace {

// Cuts text at each separator. Empty parts in the middle are kept, but an empty one at the end is
// dropped: "x,,y" gives three parts and "x,y," gives two. Text that ends in a line break therefore
// has no extra last line. Quotes mean nothing here, so it suits only CSV fields that hold no comma
// themselves. The separator must not be empty, or start would never move on.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0, at;
  while ((at = text.find(separator, start)) != std::string::npos) {
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  if (start < text.size()) parts.push_back(text.substr(start));
  return parts;
}

// Sends 30 blocks to two units, one of which goes after 10, then reads the records back through
// the program's own history. The good row is checked field by field against the file and against
// what the simulator took.
TEST_F(BatchCliFixture, HistoryListsEachUnitsRecordAsCsv) {
  sim.Plug(UnitName(0));
  sim.Plug(UnitName(1), unitsim::UnitOptions{.unplugAfterBlocks = 10});
  const auto db = testsupport::PatternBytes(64 * 30, 8);
  const std::string dbPath = File("db.tbn", db);
  // Status 1 is what one lost unit gives; the records must be there all the same.
  ASSERT_EQ(Run({"--model", "KT-B2", "--db", dbPath}).status, 1);

  // Names the default store outright. The history runs further down leave --records out and must
  // find the same store by themselves.
  const CliRun csv = Run({"--history", "--csv", "--records", RecordsPath()});
  EXPECT_EQ(csv.status, 0) << csv.err;
  const std::vector<std::string> lines = Split(csv.out, "\r\n");
  // The header and one line for each of the two units.
  ASSERT_EQ(lines.size(), 3u) << csv.out;
  // rfind with position 0 looks at the start of the line only, so this asks whether the header
  // begins with these columns.
  EXPECT_EQ(lines[0].rfind("batch,station,started,ended,row,device,serial,model,", 0), 0u);
  // Rows are looked up by their name, field 4, so the test does not depend on which unit's record
  // is listed first.
  std::map<std::string, std::vector<std::string>> byRow;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto fields = Split(lines[i], ",");
    // Stops the test on a short line, as fields up to index 19 are read below.
    ASSERT_EQ(fields.size(), 20u) << lines[i];
    byRow[fields[4]] = fields;
  }
  const auto& ok = byRow.at("No 1.");
  const auto received = sim.Files(UnitName(0));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(ok[5], sim.ClassFolder() + "/" + UnitName(0));
  EXPECT_EQ(ok[7], "KT-B2");
  EXPECT_EQ(ok[9], "finished");
  EXPECT_EQ(ok[10], "Complete");
  EXPECT_EQ(ok[11], "DB");
  EXPECT_EQ(ok[12], dbPath);
  EXPECT_EQ(ok[13], std::to_string(db.size()));
  // The whole file at the press, the bytes the unit took and their hash.
  EXPECT_EQ(ok[14], ContentDigest::Sha256Hex(db.data(), db.size()));
  EXPECT_EQ(ok[15], std::to_string(db.size()));
  EXPECT_EQ(ok[16], ContentDigest::Sha256Hex(received[0].bytes.data(), received[0].bytes.size()));
  // 1920 bytes in blocks of 64 are 30 blocks.
  EXPECT_EQ(ok[17], "30");
  EXPECT_EQ(ok[18], "30");
  const auto& failed = byRow.at("No 2.");
  // The failure stands in two columns for the lost unit, at index 10 and again at index 19.
  EXPECT_EQ(failed[10], texts::DATA_TX_FAIL);
  EXPECT_EQ(failed[19], texts::DATA_TX_FAIL);
  // Blocks the station wrote; a pipe may hold the last of them when the unit goes.
  EXPECT_LE(std::stoi(failed[17]), 30);

  // No record is as late as 2999, which leaves an empty list; that is no error, and the status
  // stays 0.
  const CliRun later = Run({"--history", "--csv", "--since", "2999-01-01"});
  EXPECT_EQ(later.status, 0);
  EXPECT_EQ(Split(later.out, "\r\n").size(), 1u);  // the header alone
  const CliRun table = Run({"--history"});
  EXPECT_THAT(table.out, HasSubstr("No 2.  " + sim.ClassFolder() + "/" + UnitName(1)));
}

}  // namespace
}  // namespace clitest

namespace clitest {
namespace {

// Gives the program a bare file name while the scratch folder is the working folder. The record
// must still hold the full path, as a relative one would lose its meaning once read from
// elsewhere.
TEST_F(BatchCliFixture, ARelativeFileIsRecordedByItsAbsolutePath) {
  sim.Plug(UnitName(0));
  File("db.tbn", testsupport::PatternBytes(64 * 3, 9));
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(scratch.Path());
  const CliRun run = Run({"--model", "KT-B2", "--db", "db.tbn"});
  // Put back before the first ASSERT: a failing ASSERT leaves the test at once, and the working
  // folder belongs to the whole process, so later tests would inherit it.
  std::filesystem::current_path(before);
  ASSERT_EQ(run.status, 0) << run.err;
  records::SqliteStore store;
  ASSERT_TRUE(store.Open(RecordsPath()));
  const auto history = store.History("").value();
  ASSERT_EQ(history.size(), 1u);
  ASSERT_EQ(history[0].files.size(), 1u);
  EXPECT_EQ(history[0].files[0].path, scratch.File("db.tbn"));
}

}  // namespace
}  // namespace clitest

namespace clitest {
namespace {

// Runs SQL on the store as another program would.
bool Sql(const std::string& path, const std::string& sql) {
  // sqlite3_open usually gives a handle even when it fails, so the close below runs in both cases;
  // closing a null handle does nothing. Opening a path that does not exist creates the database
  // once something is written.
  sqlite3* db = nullptr;
  const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Moves on by one character after a match, so overlapping matches count: "aa" occurs twice in
// "aaa".
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Makes every insert into one table fail while two units are being served. Sending must go on to
// the end and the units' results must stay true, but the run as a whole has to fail, and the user
// is told once and not once per unit.
TEST_F(BatchCliFixture, RecordsThatCannotBeWrittenMidBatchAreToldOnceAndFailTheRun) {
  {
    // Opening the store first creates its tables, which the trigger below needs; the scope ends
    // before the trigger is added through a separate connection.
    records::SqliteStore store;
    ASSERT_TRUE(store.Open(RecordsPath())) << store.LastError();
  }
  // The disk fills up once the batch is under way: no file entry can be added.
  ASSERT_TRUE(Sql(RecordsPath(),
                  "CREATE TRIGGER disk_full BEFORE INSERT ON file_entry "
                  "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
  sim.Plug(UnitName(0));
  sim.Plug(UnitName(1));
  const auto db = testsupport::PatternBytes(64 * 20, 3);
  const CliRun run = Run({"--model", "KT-B2", "--db", File("db.tbn", db)});
  for (const std::string& name : sim.Names()) sim.WaitIdle(name);

  // Both units are Complete, so the 1 comes from the unwritten records alone.
  EXPECT_EQ(run.status, 1);
  // The text looked for includes the path and the line break, so only the complete message is
  // counted.
  EXPECT_EQ(Occurrences(run.err, std::string(texts::RECORDS_NOT_WRITTEN) + RecordsPath() + "\n"), 1u) << run.err;
  const auto ended = Events(JsonLines(run.out), "batch_ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["status"], 1);
  // Each unit got its bytes, and its result says so.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ended[0]["units"][i]["result"], texts::COMPLETE);
    EXPECT_EQ(sim.Stream(UnitName(i)), testsupport::ExpectedStream(false, {{UpdateKind::DB, db}}));
  }
}

// The name on the command line and the name kept in the records are not the same for each model,
// so a case carries both.
struct ModelCase {
  const char* given;
  const char* recorded;  // as the window's radio records it
};

class RecordedModelTest : public BatchCliFixture, public ::testing::WithParamInterface<ModelCase> {};

// The batch sends FW because one kind has to suit all the models in the list; KT-A1, for one,
// refuses --db.
TEST_P(RecordedModelTest, TheRecordsKeepTheModelAsTheWindowNamesIt) {
  sim.Plug(UnitName(0));
  const CliRun run = Run({"--model", GetParam().given, "--fw", File("fw.bin", testsupport::PatternBytes(100, 4))});
  ASSERT_EQ(run.status, 0) << run.err;
  records::SqliteStore store;
  ASSERT_TRUE(store.OpenForReading(RecordsPath())) << store.LastError();
  const auto history = store.History("").value();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].model, GetParam().recorded);
}

// KT-C3 and KT-C4 share a radio in the window, so both are recorded as "KT-C3/KT-C4".
INSTANTIATE_TEST_SUITE_P(Models, RecordedModelTest,
                         ::testing::Values(ModelCase{"KT-A1", "KT-A1"}, ModelCase{"KT-B2", "KT-B2"},
                                           ModelCase{"KT-C3", "KT-C3/KT-C4"}, ModelCase{"KT-C4", "KT-C3/KT-C4"},
                                           ModelCase{"KT-D5", "KT-D5"}, ModelCase{"KT-E6", "KT-E6"}),
                         [](const auto& tested) {
                           // GoogleTest allows no hyphen in a test's name, so "KT-C3" becomes
                           // "KTC3". The given name is used since the recorded one is the same for
                           // two cases, and names must not repeat.
                           std::string name = tested.param.given;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

// Prepares a store with one finished record and one still marked running, lists it in both forms,
// and compares the file before and after. Listing must show the running record as it stands and
// must not settle its state.
TEST_F(BatchCliFixture, TheHistoryOnlyReadsTheStore) {
  {
    // The store object is gone at the end of this block, before the row below is added and the
    // file's bytes are taken.
    records::SqliteStore store;
    ASSERT_TRUE(store.Open(RecordsPath()));
    const std::int64_t id = store.BeginUnit(store.BeginBatch("KT-B2"), "No 1.", "/units/a", "");
    ASSERT_TRUE(store.FinishUnit(id, false, "Complete"));
  }
  // A record left running by a station on this host that is gone: only a station's start may judge it.
  ASSERT_TRUE(Sql(RecordsPath(),
                  "INSERT INTO unit_record (batch_id, station, owner, row, device_path, serial, started_at, state) "
                  "VALUES (1, '" +
                      testsupport::HostName() + "', '2147483647:1', 'No 2.', '/units/b', '', 'x', 'running')"));
  // The whole file is kept, not just its rows, so that even a write which leaves the records alike
  // would show.
  const std::string before = testsupport::ReadText(RecordsPath());
  ASSERT_FALSE(before.empty());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--history", "--csv"}, std::vector<std::string>{"--history"}}) {
    const CliRun run = Run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("/units/b"));
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("interrupted")));
  }
  // Compared inside EXPECT_TRUE, so a mismatch prints the message and not the content of two
  // database files.
  EXPECT_TRUE(testsupport::ReadText(RecordsPath()) == before) << "the history changed the store";
  records::SqliteStore reader;
  ASSERT_TRUE(reader.OpenForReading(RecordsPath()));
  const auto history = reader.History("").value();
  ASSERT_EQ(history.size(), 2u);
  // Read back through the store as well: the second record must still be running after both
  // listings.
  EXPECT_EQ(history[1].state, records::STATE_RUNNING);
}

// make is a function and not a path because the scratch folder exists only once a test is running,
// while the cases are set up before that. It puts the store's path into the state the case needs
// and returns it.
struct UnreadableCase {
  const char* name;
  std::function<std::string(const testsupport::ScratchDir&)> make;  // the store's path
  const char* reason;
};

class UnreadableHistoryTest : public BatchCliFixture, public ::testing::WithParamInterface<UnreadableCase> {};

// Notes what exists before the run and asks for exactly the same afterwards. This matters most for
// a missing store, where opening it carelessly would create the file, and perhaps its folder, and
// then show an empty history instead of an error.
TEST_P(UnreadableHistoryTest, ExitsWith2NamingTheStoreAndPrintsNoHistory) {
  const std::string path = GetParam().make(scratch);
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const bool existed = std::filesystem::exists(path);
  const bool folderExisted = std::filesystem::exists(folder);
  const std::string before = existed ? testsupport::ReadText(path) : "";
  const CliRun run = Run({"--history", "--csv", "--records", path});
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.out, IsEmpty());
  EXPECT_EQ(run.err,
            "plenwick-batch: Error : The unit records cannot be read: " + path + " (" + GetParam().reason + ")\n");
  // Nothing was made or changed to read it.
  EXPECT_EQ(std::filesystem::exists(path), existed);
  EXPECT_EQ(std::filesystem::exists(folder), folderExisted);
  // For a store that was missing, before is empty, and so must be what is read now.
  EXPECT_TRUE(testsupport::ReadText(path) == before);
}

// The two missing cases differ in whether the folder is there. 4096 equal bytes lack the header
// every SQLite file begins with. The last case is a sound database made by plain SQL; its ids are
// the zeros SQLite gives a new file, so nothing marks it as a record store.
INSTANTIATE_TEST_SUITE_P(
    Stores, UnreadableHistoryTest,
    ::testing::Values(UnreadableCase{"missing_store_and_folder",
                                     [](const testsupport::ScratchDir& s) { return s.File("nowhere/records.sqlite"); },
                                     "no such file"},
                      UnreadableCase{"missing_store",
                                     [](const testsupport::ScratchDir& s) { return s.File("records.sqlite"); },
                                     "no such file"},
                      UnreadableCase{"not_a_database",
                                     [](const testsupport::ScratchDir& s) {
                                       return s.WriteFile("records.sqlite", std::vector<std::uint8_t>(4096, 0x5A));
                                     },
                                     "it is not an SQLite database"},
                      UnreadableCase{"not_a_record_store",
                                     [](const testsupport::ScratchDir& s) {
                                       const std::string path = s.File("other.sqlite");
                                       Sql(path, "CREATE TABLE t (x)");
                                       return path;
                                     },
                                     "it is another program's database (application_id 0x00000000, user_version 0)"}),
    [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace clitest

namespace clitest {
namespace {

// A file rewritten in place (the same file, the same size) while
// plenwick-batch sends it: a unit reads "Complete" only when it took the
// content the file had at the start, the run then fails with status 1, and
// each unit's record names the SHA-256 of what that unit took.
struct RewriteCase {
  const char* name;
  UpdateKind kind;
  // The first worker alone reads `kind` before the rewrite, the others only
  // after it; otherwise every unit is mid-file when it comes.
  bool firstUnitAhead;
  // The file is written again with the content it already had. Only content may count, so the
  // batch must end with 0.
  bool sameBytes;
  int status;
};

// GoogleTest finds this by its parameter type and prints the case's name in messages, in place of
// the struct's raw bytes.
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class RewriteTest : public BatchCliFixture, public ::testing::WithParamInterface<RewriteCase> {
 protected:
  // With three units, one can be ahead while more than one is still to come.
  static constexpr int UNITS = 3;
  // Eight read-ahead chunks at a rate that leaves every worker its last
  // chunk to read long after the rewrite, even on a loaded machine.
  static constexpr std::uint32_t DB_BLOCKS = 8 * UnitWorker::READ_AHEAD_BLOCKS;
  static constexpr std::uint64_t SLOW_LINK = 256 * 1024;

  // Rewrites the file once every unit has taken some of it; how far the
  // furthest unit was just after.
  std::uint64_t RewriteMidFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // Waits until the slowest unit has 50 blocks, so that each has begun on the old content. A
    // timeout is noted as a failure but does not end the test here.
    EXPECT_TRUE(WaitUntil([&] {
      for (int i = 0; i < UNITS; ++i)
        if (sim.BlocksReceived(UnitName(i)) < 50) return false;
      return true;
    }));
    EXPECT_TRUE(testsupport::OverwriteFile(path, bytes));
    // Counted after the file is written, so the figure is no lower than any unit's position at the
    // rewrite. The caller compares it with the point where a last chunk would be read.
    std::uint64_t furthest = 0;
    for (int i = 0; i < UNITS; ++i) furthest = std::max(furthest, sim.BlocksReceived(UnitName(i)));
    return furthest;
  }

  // Rewrites the file once the unit whose worker went through the gate took
  // a block of it, then lets the others on; that unit's name.
  std::string RewriteAfterTheFirstUnit(testsupport::WorkerGate& gate, const std::string& path,
                                       const std::vector<std::uint8_t>& bytes) {
    // More than DB_BLOCKS blocks means a unit has all of the first file and is into the second.
    // The name stays empty until then, which keeps the wait going.
    std::string first;
    EXPECT_TRUE(WaitUntil([&] {
      for (int i = 0; i < UNITS; ++i)
        if (sim.BlocksReceived(UnitName(i)) > DB_BLOCKS) first = UnitName(i);
      return !first.empty();
    }));
    EXPECT_TRUE(testsupport::OverwriteFile(path, bytes));
    // Opened only after the file is rewritten; the other way round, a waiting worker could still
    // read the old content and would rightly complete.
    gate.Open();
    return first;
  }
};

// Starts a batch on its own thread, rewrites one file under it, and then works out for each unit
// what it must have been told, sent and had recorded. The exit status, the JSON result, the record
// and the simulator's bytes are all held against that.
TEST_P(RewriteTest, OnlyAUnitThatTookThePressContentReadsCompleteAndEachRecordNamesWhatItsUnitTook) {
  const RewriteCase& c = GetParam();
  for (int i = 0; i < UNITS; ++i)
    sim.Plug(UnitName(i), unitsim::UnitOptions{.linkRate = c.firstUnitAhead ? 0 : SLOW_LINK});
  std::map<UpdateKind, std::vector<std::uint8_t>> files = {
      {UpdateKind::DB, testsupport::PatternBytes(64 * DB_BLOCKS, 6)},
      {UpdateKind::FW, testsupport::PatternBytes(30000, 7)}};
  const std::string paths[] = {File("db.tbn", files[UpdateKind::DB]), File("fw.bin", files[UpdateKind::FW])};
  // The comparison serves as an index: false picks paths[0], the DB file, and true picks paths[1],
  // the FW file.
  const std::string& path = paths[c.kind == UpdateKind::FW];
  auto rewritten = files;
  // The new content has the old size, so a check of the size alone could not notice the change.
  if (!c.sameBytes) rewritten[c.kind] = testsupport::PatternBytes(files[c.kind].size(), 0xA5);

  // Made before the batch starts, so no worker can pass ahead of it, and declared before the
  // future. Locals go in reverse order, and the future waits for its run when it goes, so the gate
  // outlives the thread that uses it.
  std::unique_ptr<testsupport::WorkerGate> gate;
  if (c.firstUnitAhead) gate = std::make_unique<testsupport::WorkerGate>(clock, 2);
  std::future<CliRun> started = Start({"--model", "KT-B2", "--db", paths[0], "--fw", paths[1]});
  std::string first;
  if (c.firstUnitAhead) {
    first = RewriteAfterTheFirstUnit(*gate, path, rewritten[c.kind]);
  } else {
    // A worker reads a chunk once its unit has taken all but a pipe page before it.
    EXPECT_LT(RewriteMidFile(path, rewritten[c.kind]), DB_BLOCKS - UnitWorker::READ_AHEAD_BLOCKS - 64)
        << "a worker had read the whole file before the rewrite";
  }
  const CliRun run = started.get();
  for (const std::string& name : sim.Names()) sim.WaitIdle(name);

  EXPECT_EQ(run.status, c.status) << run.err;
  const auto ended = Events(JsonLines(run.out), "batch_ended");
  ASSERT_EQ(ended.size(), 1u) << run.out;
  records::SqliteStore store;
  ASSERT_TRUE(store.OpenForReading(RecordsPath())) << store.LastError();
  auto history = store.History("").value();
  ASSERT_EQ(history.size(), std::size_t{UNITS});
  // Sorted by row, history[i] belongs to slot i. Text order is enough because the rows "No 1." to
  // "No 3." have one digit each.
  std::sort(history.begin(), history.end(), [](const auto& a, const auto& b) { return a.row < b.row; });
  // What a unit holds if it took both files as they were at the start.
  const auto pressStream = testsupport::ExpectedStream(false, files);
  for (int i = 0; i < UNITS; ++i) {
    const std::string name = UnitName(i);
    SCOPED_TRACE(name);
    // A unit is struck when the content changed and it was not the one ahead. In the mid-file
    // cases first is empty and matches no name, so all three units count as struck if the bytes
    // differ.
    const bool struck = !c.sameBytes && name != first;
    const char* result = struck ? texts::FILE_CHANGED : texts::COMPLETE;
    EXPECT_EQ(ended[0]["units"][i]["result"], result);
    EXPECT_EQ(history[i].result, result);
    const auto got = sim.Stream(name);
    // Checked both ways: a unit reported as struck must hold a stream that differs from the
    // original one, and a unit reported as Complete must hold it exactly.
    EXPECT_EQ(got == pressStream, !struck) << faults::BytesOff(pressStream, got) << " bytes off";
    // A struck unit may hold old and new content in one stream, so it is held against both
    // versions; bytes that belong to neither would mean damage on the way.
    EXPECT_TRUE(faults::IsPrefixOfEither(got, pressStream, testsupport::ExpectedStream(false, rewritten)))
        << "the unit holds bytes of neither the file as given nor as rewritten";
    if (struck) {
      // Standard error must name the row together with the reason, so the user knows which unit to
      // do again.
      EXPECT_THAT(run.err, HasSubstr(texts::RowName(static_cast<std::uint8_t>(i)) + ": " + texts::FILE_CHANGED));
    }
    // The unit took every block of the rewritten file, whatever their content.
    const auto received = sim.Files(name);
    // A struck unit gets nothing after the changed file. When that is DB, the first one sent, it
    // has one file; when it is FW, the DB file went before it, so it has two, as does a unit that
    // completes.
    const std::size_t sentFiles = struck && c.kind == UpdateKind::DB ? 1 : 2;
    ASSERT_EQ(received.size(), sentFiles);
    ASSERT_EQ(history[i].files.size(), sentFiles);
    for (std::size_t f = 0; f < sentFiles; ++f) {
      const records::FileEntry& entry = history[i].files[f];
      SCOPED_TRACE(entry.kind);
      EXPECT_TRUE(received[f].complete);
      // The expected hash comes from the bytes the simulator took, not from either version of the
      // file, so a record of mixed content must carry the hash of that mixture.
      EXPECT_EQ(entry.sha256, ContentDigest::Sha256Hex(received[f].bytes.data(), received[f].bytes.size()));
      EXPECT_EQ(entry.blocksSent, received[f].bytes.size() / 64);
    }
  }
}

// In the FW case one unit completes and two are struck, and a single struck unit is enough for
// status 1. The last case repeats the mid-file rewrite with unchanged bytes, which shows that
// writing to the file is not by itself a failure.
INSTANTIATE_TEST_SUITE_P(
    Rewrites, RewriteTest,
    ::testing::Values(RewriteCase{"db_rewritten_mid_file", UpdateKind::DB, false, false, 1},
                      RewriteCase{"fw_rewritten_after_the_first_unit", UpdateKind::FW, true, false, 1},
                      RewriteCase{"db_rewritten_with_the_same_bytes", UpdateKind::DB, false, true, 0}),
    [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace clitest
