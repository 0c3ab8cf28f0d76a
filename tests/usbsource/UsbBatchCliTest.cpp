// plenwick-batch on emulated USB units: --units usb:VVVV:PPPP serves them
// byte-exact, each unit's record carries its USB serial number, a file
// rewritten under the batch fails every unit that did not take it as it was,
// and the program run as a process survives a reader of its output that goes
// away.
#include "tests/usbsource/UsbUnits.h"

#include "cli/BatchCli.h"
#include "cli/InterruptCounter.h"
#include "engine/ContentDigest.h"
#include "engine/StationTexts.h"
#include "engine/UnitWorker.h"
#include "records/SqliteStore.h"
#include "tests/faults/StreamCompare.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SharedText.h"
#include "tests/support/StationFixture.h"
#include "tests/support/VirtualClock.h"
#include "tests/support/WorkerGate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <sstream>

namespace {

class UsbBatchCliTest : public testsupport::UsbUnits {
 protected:
  int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::vector<const char*> argv = {"plenwick-batch"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return BatchCli::Main(static_cast<int>(argv.size()), argv.data(), clock, out, err, interrupts, false);
  }

  testsupport::ScratchDir scratch;
  testsupport::VirtualClock clock;
  InterruptCounter interrupts;
};

TEST_F(UsbBatchCliTest, ServesUsbUnitsByteExactAndRecordsTheirSerialNumbers) {
  unitsim::UsbUnitOptions named;
  named.serial = "PLW-0042";
  bed.Plug("1-1", named);
  bed.Plug("1-2");
  UseSource("usb:fff0:0001");
  const std::vector<std::uint8_t> db = testsupport::PatternBytes(64 * 150 + 5, 3);
  const std::string dbPath = scratch.WriteFile("db.tbn", db);
  const std::string records = scratch.File("records.sqlite");
  std::ostringstream out, err;
  const int status = Run(
      {"--model", "KT-B2", "--db", dbPath, "--allow-unsent-bytes", "--units", "usb:fff0:0001", "--records", records},
      out, err);
  EXPECT_EQ(status, 0) << out.str() << err.str();
  const auto expected = testsupport::ExpectedStream(false, {{UpdateKind::DB, db}});
  EXPECT_EQ(bed.Stream("1-1"), expected);
  EXPECT_EQ(bed.Stream("1-2"), expected);

  std::vector<records::UnitRecord> history;
  {
    records::SqliteStore store;  // closed again before the descriptors are counted
    ASSERT_TRUE(store.Open(records));
    history = store.History("").value();
  }
  // Workers start together in virtual time: order the records by row.
  std::sort(history.begin(), history.end(), [](const auto& a, const auto& b) { return a.row < b.row; });
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].devicePath, "usb:1-1");
  EXPECT_EQ(history[0].serial, "PLW-0042");
  EXPECT_EQ(history[1].devicePath, "usb:1-2");
  EXPECT_EQ(history[1].serial, "") << "a unit without iSerialNumber records none";
  for (const auto& r : history) EXPECT_EQ(r.result, "Complete");
  ExpectBaseline("1-1");
  ExpectBaseline("1-2");
}

// Line mode on USB: the waits wake on the units' plug and unplug uevents,
// not only on a time-out, and each cycle serves the unit plugged for it.
TEST_F(UsbBatchCliTest, LineModeFollowsUsbPlugAndUnplug) {
  UseSource("usb:fff0:0001");
  const std::vector<std::uint8_t> db = testsupport::PatternBytes(64 * 20, 4);
  const std::string dbPath = scratch.WriteFile("db.tbn", db);
  const auto expected = testsupport::ExpectedStream(false, {{UpdateKind::DB, db}});
  std::ostringstream out;
  testsupport::SharedText errText;
  std::ostream err(&errText);
  auto run = std::async(std::launch::async, [&] {
    return Run({"--model", "KT-B2", "--db", dbPath, "--units", "usb:fff0:0001", "--wait-units", "1", "--repeat",
                "--json", "--records", scratch.File("records.sqlite")},
               out, err);
  });
  // libusb runs from UseSource on, before the line listens: a unit plugged
  // earlier could reach libusb's list only after the line's first count,
  // with no uevent left for the line to hear. The line says when it waits.
  const bool waiting = WaitFor([&] { return errText.Contains("Waiting for 1 units (0 present)."); });
  EXPECT_TRUE(waiting) << errText.Text();
  // Each new unit is plugged into the same port right after the last one is
  // pulled, as an operator swapping units does: only its new bus address
  // tells it from the unit just served.
  int served = 0;
  while (waiting && served < 3) {
    bed.Plug("1-3");
    if (!WaitFor([&] { return bed.Stream("1-3") == expected; })) break;
    ++served;
    bed.Unplug("1-3");
  }
  interrupts.Raise();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the line did not end";
  const int status = run.get();
  EXPECT_EQ(served, 3) << "the wait did not wake for plug " << served << "; the line said:\n"
                       << out.str() << errText.Text();
  EXPECT_EQ(status, 130) << out.str() << errText.Text();
  // A unit that took its whole stream reads "Complete", though it is pulled
  // the moment it has it and the next one takes its port.
  std::vector<nlohmann::json> ended;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(event.is_discarded()) << line;
    if (event.value("event", "") == "batch_ended") ended.push_back(event);
  }
  ASSERT_EQ(ended.size(), 3u) << out.str();
  for (const nlohmann::json& batch : ended) {
    EXPECT_EQ(batch["complete"], 1) << batch;
    EXPECT_EQ(batch["units"][0]["device"], "usb:1-3") << batch;
    EXPECT_EQ(batch["units"][0]["result"], "Complete") << batch;
  }
}

// A file rewritten in place (the same file, the same size) under a batch on
// USB units: a row reads "Complete" only over a unit that took the content the
// file had at the start, the run ends with status 1, and each record names the
// SHA-256 and blocks its unit took.
struct RewriteCase {
  const char* name;
  UpdateKind kind;
  // The first worker alone reads `kind` before the rewrite, the others only
  // after it; otherwise every unit is mid-file when it comes.
  bool firstUnitAhead;
  // Blocks of the DB file. Rewritten mid-file, it has read-ahead chunks
  // enough that every worker reads its last one long after the rewrite,
  // even on a loaded machine.
  std::uint32_t dbBlocks;
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class UsbRewriteCliTest : public UsbBatchCliTest, public ::testing::WithParamInterface<RewriteCase> {
 protected:
  std::uint64_t Furthest() const {
    std::uint64_t furthest = 0;
    for (const char* port : PORTS) furthest = std::max(furthest, bed.BlocksReceived(port));
    return furthest;
  }

  static constexpr const char* PORTS[] = {"1-1", "1-2", "1-3"};
};

TEST_P(UsbRewriteCliTest, OnlyAUnitThatTookThePressContentReadsCompleteAndEachRecordNamesWhatItsUnitTook) {
  const RewriteCase& c = GetParam();
  for (const char* port : PORTS) bed.Plug(port);
  UseSource("usb:fff0:0001");
  std::map<UpdateKind, std::vector<std::uint8_t>> files = {
      {UpdateKind::DB, testsupport::PatternBytes(64 * c.dbBlocks, 13)},
      {UpdateKind::FW, testsupport::PatternBytes(30000, 14)}};
  const std::string paths[] = {scratch.WriteFile("db.tbn", files[UpdateKind::DB]),
                               scratch.WriteFile("fw.bin", files[UpdateKind::FW])};
  auto rewritten = files;
  rewritten[c.kind] = testsupport::PatternBytes(files[c.kind].size(), 0xA5);
  const std::string records = scratch.File("records.sqlite");

  std::unique_ptr<testsupport::WorkerGate> gate;
  if (c.firstUnitAhead) gate = std::make_unique<testsupport::WorkerGate>(clock, 2);
  std::ostringstream out, err;
  auto run = std::async(std::launch::async, [&] {
    return Run(
        {"--model", "KT-B2", "--db", paths[0], "--fw", paths[1], "--units", "usb:fff0:0001", "--records", records}, out,
        err);
  });
  std::string first;  // the port whose worker went through the gate
  if (c.firstUnitAhead) {
    EXPECT_TRUE(WaitFor(
        [&] {
          for (const char* port : PORTS)
            if (bed.BlocksReceived(port) > c.dbBlocks) first = port;
          return !first.empty();
        },
        60000));
  } else {
    EXPECT_TRUE(WaitFor(
        [&] {
          for (const char* port : PORTS)
            if (bed.BlocksReceived(port) < 50) return false;
          return true;
        },
        60000));
  }
  EXPECT_TRUE(testsupport::OverwriteFile(paths[c.kind == UpdateKind::FW], rewritten[c.kind]));
  if (gate) gate->Open();
  if (!c.firstUnitAhead) {
    // A worker reads a chunk only once its unit has taken all but the
    // packets in flight before it.
    EXPECT_LT(Furthest(), c.dbBlocks - UnitWorker::READ_AHEAD_BLOCKS - 33)
        << "a worker had read the whole file before the rewrite";
  }
  ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the batch did not end";
  EXPECT_EQ(run.get(), 1) << out.str() << err.str();

  std::vector<records::UnitRecord> history;
  {
    records::SqliteStore store;  // closed again before the descriptors are counted
    ASSERT_TRUE(store.OpenForReading(records)) << store.LastError();
    history = store.History("").value();
  }
  ASSERT_EQ(history.size(), 3u);
  std::sort(history.begin(), history.end(), [](const auto& a, const auto& b) { return a.row < b.row; });
  const auto pressStream = testsupport::ExpectedStream(false, files);
  for (int slot = 0; slot < 3; ++slot) {
    const std::string port = PORTS[slot];
    SCOPED_TRACE(port);
    const bool struck = port != first;
    EXPECT_EQ(history[slot].devicePath, "usb:" + port);
    EXPECT_EQ(history[slot].result, struck ? texts::FILE_CHANGED : texts::COMPLETE);
    const auto got = bed.Stream(port);
    EXPECT_EQ(got == pressStream, !struck) << faults::BytesOff(pressStream, got) << " bytes off";
    EXPECT_TRUE(faults::IsPrefixOfEither(got, pressStream, testsupport::ExpectedStream(false, rewritten)))
        << "the unit holds bytes of neither the file as given nor as rewritten";
    if (struck) {
      EXPECT_THAT(err.str(),
                  ::testing::HasSubstr(texts::RowName(static_cast<std::uint8_t>(slot)) + ": " + texts::FILE_CHANGED));
    }
    // The unit took every block of the rewritten file, whatever their content.
    const auto received = bed.Files(port);
    const std::size_t sentFiles = struck && c.kind == UpdateKind::DB ? 1 : 2;
    ASSERT_EQ(received.size(), sentFiles);
    ASSERT_EQ(history[slot].files.size(), sentFiles);
    for (std::size_t f = 0; f < sentFiles; ++f) {
      const records::FileEntry& entry = history[slot].files[f];
      SCOPED_TRACE(entry.kind);
      EXPECT_TRUE(received[f].complete);
      EXPECT_EQ(entry.sha256, ContentDigest::Sha256Hex(received[f].bytes.data(), received[f].bytes.size()));
      EXPECT_EQ(entry.blocksSent, received[f].bytes.size() / 64);
    }
    ExpectBaseline(port);
  }
}

INSTANTIATE_TEST_SUITE_P(Rewrites, UsbRewriteCliTest,
                         ::testing::Values(RewriteCase{"DbRewrittenMidFile", UpdateKind::DB, false,
                                                       4 * UnitWorker::READ_AHEAD_BLOCKS},
                                           RewriteCase{"FwRewrittenAfterTheFirstUnit", UpdateKind::FW, true, 300}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The program on the testbed's units, its standard output a pipe whose
// reader goes away at once, before the first unit opens, or after the first
// line, as `plenwick-batch --json | grep -m1 ...` does: the output stops, the
// units do not, and the station exits with the batch's status, not by SIGPIPE.
class UsbGoneReaderTest : public UsbBatchCliTest, public ::testing::WithParamInterface<int> {};

TEST_P(UsbGoneReaderTest, TheBatchEndsWithItsOwnStatusAndEveryUnitGetsItsStream) {
  const int linesRead = GetParam();
  bed.Plug("1-1");
  bed.Plug("1-2");
  // Large enough that the press's digest is still being taken when the first line goes out.
  const std::vector<std::uint8_t> db = testsupport::PatternBytes(64 * 1024, 6);
  const std::string dbPath = scratch.WriteFile("db.tbn", db);
  // The testbed is found through UMOCKDEV_DIR, which the child inherits.
  testsupport::ChildProcess child({PLENWICK_BATCH, "--model", "KT-B2", "--db", dbPath, "--json", "--units",
                                   "usb:fff0:0001", "--records", scratch.File("records.sqlite")},
                                  {std::string("LD_PRELOAD=") + STATION_PRELOAD});
  for (int i = 0; i < linesRead; ++i)
    ASSERT_THAT(child.ReadLine(testsupport::ChildProcess::OUT), ::testing::HasSubstr("\"batch_started\""));
  child.Close(testsupport::ChildProcess::OUT);
  if (linesRead == 0) {
    for (const char* port : {"1-1", "1-2"})
      ASSERT_TRUE(bed.Stream(port).empty()) << "the reader went away after " << port << " was written";
  }
  const std::string err = child.ReadAll(testsupport::ChildProcess::ERR);
  const int status = child.Wait();
  ASSERT_FALSE(WIFSIGNALED(status)) << "the station died of signal " << WTERMSIG(status) << "\n" << err;
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  const auto expected = testsupport::ExpectedStream(false, {{UpdateKind::DB, db}});
  for (const char* port : {"1-1", "1-2"}) {
    EXPECT_EQ(bed.Stream(port), expected) << port;
    EXPECT_TRUE(WaitFor([&] { return !bed.Claimed(port); })) << port << " is still claimed";
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, UsbGoneReaderTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& tested) {
                           return tested.param == 0 ? "GoneBeforeTheFirstUnitOpens" : "GoneAfterTheFirstLine";
                         });

}  // namespace
