// What the factory floor throws at the station, end to end: the real window
// offscreen, the real unit access and simulated units that are pulled, hang,
// crawl, stay silent, answer out of turn or are busy; units plugged while the
// workers start, a second station on the same units, hand-made unit folders
// whose names or pipes are not what they seem; files that go away, shrink,
// are rewritten in place, are too large or are swapped under the batch; device
// storms; an operator who presses, chooses again or closes the window while a
// batch runs. Every case is held to the same promises:
// - a row reads "Complete" only over a unit that got every byte exactly;
// - a unit the fault did not strike gets its whole stream, and no unit ever
//   holds a byte that is not the start of its stream (or, of a file rewritten
//   under the batch, of the stream the rewritten file makes);
// - what the record keeper is told of each file never claims more blocks
//   than its unit took, nor a SHA-256 of other bytes than the unit took;
// - the batch ends within one transfer time-out of the fault;
// - the station's descriptors are all closed again afterwards;
// - the window answers events throughout.
#include "engine/CommandPacket.h"
#include "engine/ContentDigest.h"
#include "engine/StationTexts.h"
#include "engine/UnitWorker.h"
#include "platform/FileIo.h"
#include "res/ControlIds.h"
#include "tests/faults/BatchDriver.h"
#include "tests/faults/StreamCompare.h"
#include "tests/support/ExpectedStream.h"
#include "tests/support/FakeUnitFolder.h"
#include "tests/support/FdPath.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/RecordingUnitRecorder.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ShortTransferTimeout.h"
#include "tests/support/WindowFixture.h"
#include "tests/support/WorkerGate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace id = res::id;
using ::testing::IsEmpty;
using testsupport::ExpectedStream;
using testsupport::PatternBytes;
using testsupport::StationFdsUnder;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t Bit(UpdateKind kind) { return static_cast<std::uint8_t>(1u << static_cast<int>(kind)); }
constexpr std::uint8_t DB = Bit(UpdateKind::DB);
constexpr std::uint8_t IMAGE = Bit(UpdateKind::IMAGE);
constexpr std::uint8_t FW = Bit(UpdateKind::FW);
constexpr std::uint8_t ALL_KINDS = 0x1F;

constexpr int NO_UNIT = -1;
constexpr int EVERY_UNIT = -2;
// Slow enough that a batch lasts a few hundred milliseconds, for faults that
// must land while it runs.
constexpr std::uint64_t SLOW_LINK = 512 * 1024;
// One transfer time-out, plus the data itself and the operator's OK.
int BatchBoundMs() { return platform::TransferTimeoutMs() + 2500; }
// Sanitizer builds run every thread several times slower, the window's too.
constexpr int RESPONSIVE_MS = PLENWICK_SANITIZED_BUILD ? 1000 : 200;
// One pipe page of 64-byte blocks: what the station can write ahead of a unit.
constexpr std::uint32_t PIPE_BLOCKS = 4096 / PACKET_SIZE;
// What a worker reads of a data file at a time.
constexpr std::uint32_t READ_AHEAD_BYTES = UnitWorker::READ_AHEAD_BLOCKS * PACKET_SIZE;
// Read-ahead chunks of a file cut or rewritten while slow units take it:
// their workers read its last chunk long after the change, even on a loaded
// machine.
constexpr std::uint32_t CHANGED_FILE_CHUNKS = 8;
constexpr std::uint64_t CHANGING_LINK = SLOW_LINK / 2;
// Sizes a file is cut to, neither a whole number of blocks: 3,393 bytes into
// its last chunk, and inside its first.
constexpr off_t CUT_SIZE = off_t{CHANGED_FILE_CHUNKS - 1} * READ_AHEAD_BYTES + 3393;
constexpr off_t SHORT_CUT_SIZE = 64 * 500 + 10;
// A worker reads a chunk once its unit has taken all but a pipe page before
// it: a furthest unit short of this when the file changed left its worker
// the last chunk to read after the change.
constexpr std::uint64_t BEFORE_THE_LAST_CHUNK = (CHANGED_FILE_CHUNKS - 1) * UnitWorker::READ_AHEAD_BLOCKS - PIPE_BLOCKS;

enum class Fault {
  None,
  UnplugAtBlock,      // the last served unit pulls itself at a random block of `kind`
  UnplugNearEnd,      // ... within the last pipe page of the last file
  StallAtBlock,       // a unit stops taking data at a random block of `kind`
  StallNearEnd,       // ... within the last pipe page of the last file
  NeverAnswers,       // a unit takes the reset probe and never replies
  ResetMode,          // a unit answers in reset mode: a notice, then it is updated
  StrayReply,         // a unit has a reply waiting from before the batch; it must still be updated normally
  SlowUnit,           // a unit takes a pipe page in more than a transfer time-out, but steadily
  Busy,               // a unit whose pipes cannot be opened
  BusyAfterComplete,  // ... in the batch after one that updated it
  GoneAfterComplete,  // a unit pulled before its worker opens it, in the batch after one that updated it
  PlugDuringStagger,  // units whose names sort first are plugged while the workers start
  SwapDuringStagger,  // the last row's unit is pulled and another plugged under its name before its worker starts
  ReplugInStagger,    // ... the same unit pulled and plugged back: a new folder all the same
  SecondStation,      // a second station on the same units presses Batch Update mid-file
  AliasName,          // a hand-made folder named like a unit plus a backslash
  PipesNotPipes,      // a hand-made unit whose pipes are a link to an outside file and a regular file
  FileDeleted,        // the `kind` file goes away between choice and launch
  FileShrinks,        // the `kind` file is cut short while it is being sent
  CutUnreadChunk,     // ... to no whole number of blocks, inside a read-ahead chunk no worker has read
  CutBeforeRead,      // ... before any worker has read it
  RewrittenMidFile,   // the `kind` file is written over in place with other bytes while every unit is mid-file
  RewrittenSame,      // ... with the bytes it holds
  CopiedOver,         // ... emptied first, then written again, as `cp new old` does
  RewrittenAfterOne,  // ... once the first worker alone has read it; the others read it only then
  FilesSwapped,       // while the workers start, other files are renamed over the chosen ones, one of 4 GiB
  HugeFile,           // the `kind` file is 4 GiB
  DeviceStorm,        // units beyond the batch's are plugged and pulled throughout
  StormPullsServed,   // ... and a served unit is pulled at a random block of `kind`
  PressedAgain,       // Batch Update pressed while the batch runs
  ChosenAgain,        // another `kind` file chosen while the batch runs
  WindowClosed,       // the window closed while a box is up and units stream
};

struct FaultCase {
  const char* name;
  Fault fault;
  int units = 3;
  std::uint8_t kinds = DB | FW;
  UpdateKind kind = UpdateKind::DB;  // where a block or file fault strikes
  int struckUnit = NO_UNIT;          // index of the unit the fault strikes, NO_UNIT or EVERY_UNIT
  const char* struckRow = nullptr;   // the kind text a struck unit's row ends on; nullptr: not fixed
  const char* struckSize = nullptr;  // ... and its size text
  int struckBar = -1;                // ... and its bar; -1: not fixed
  const char* boxText = nullptr;     // every box's text (boxExact) or a part of it
  bool boxExact = true;
  int boxes = 0;               // how many boxes the operator answers
  std::uint64_t linkRate = 0;  // 0: full speed
  bool smallFiles = false;     // files of a few kilobytes, for units that crawl
  std::size_t kindSize = 0;    // the `kind` file's size; 0: its usual one
};

// A unit that needs longer than a transfer time-out for one pipe page (1.14
// times as long), while it takes a block every 1/56 of one: 1,200 bytes per
// second against the station's own time-out, faster as the time-out is shorter.
std::uint64_t CrawlingLink() {
  return std::uint64_t{1200} * platform::PIPE_TRANSFER_TIMEOUT_MS /
         static_cast<unsigned>(platform::TransferTimeoutMs());
}

const FaultCase CASES[] = {
    {.name = "UnplugInDb",
     .fault = Fault::UnplugAtBlock,
     .kinds = ALL_KINDS,
     .kind = UpdateKind::DB,
     .struckUnit = 2,
     .struckRow = texts::DATA_TX_FAIL,
     .boxText = texts::DATA_TX_FAIL,
     .boxes = 1},
    {.name = "UnplugInVoice",
     .fault = Fault::UnplugAtBlock,
     .kinds = ALL_KINDS,
     .kind = UpdateKind::VOICE,
     .struckUnit = 2,
     .struckRow = texts::DATA_TX_FAIL,
     .boxText = texts::DATA_TX_FAIL,
     .boxes = 1},
    {.name = "UnplugInImage",
     .fault = Fault::UnplugAtBlock,
     .kinds = ALL_KINDS,
     .kind = UpdateKind::IMAGE,
     .struckUnit = 2,
     .struckRow = texts::DATA_TX_FAIL,
     .boxText = texts::DATA_TX_FAIL,
     .boxes = 1},
    {.name = "UnplugInDemo",
     .fault = Fault::UnplugAtBlock,
     .kinds = ALL_KINDS,
     .kind = UpdateKind::DEMO,
     .struckUnit = 2,
     .struckRow = texts::DATA_TX_FAIL,
     .boxText = texts::DATA_TX_FAIL,
     .boxes = 1},
    {.name = "UnplugInFw",
     .fault = Fault::UnplugAtBlock,
     .kinds = ALL_KINDS,
     .kind = UpdateKind::FW,
     .struckUnit = 2,
     .struckRow = texts::DATA_TX_FAIL,
     .boxText = texts::DATA_TX_FAIL,
     .boxes = 1},
    {.name = "UnplugInTheLastPipePage",
     .fault = Fault::UnplugNearEnd,
     .kind = UpdateKind::FW,
     .struckUnit = 2,
     .struckRow = texts::DATA_TX_FAIL,
     .boxText = texts::DATA_TX_FAIL,
     .boxes = 1},
    {.name = "StallInImage",
     .fault = Fault::StallAtBlock,
     .kinds = ALL_KINDS,
     .kind = UpdateKind::IMAGE,
     .struckUnit = 1,
     .struckRow = texts::DATA_TX_FAIL,
     .boxText = texts::DATA_TX_FAIL,
     .boxes = 1},
    {.name = "StallInTheLastPipePage",
     .fault = Fault::StallNearEnd,
     .kind = UpdateKind::FW,
     .struckUnit = 1,
     .struckRow = texts::DATA_TX_FAIL,
     .boxText = texts::DATA_TX_FAIL,
     .boxes = 1},
    {.name = "NeverAnswersTheResetProbe", .fault = Fault::NeverAnswers, .struckUnit = 1, .struckRow = texts::NO_ANSWER},
    {.name = "ResetModeBesideNormalUnits",
     .fault = Fault::ResetMode,
     .struckUnit = 1,
     .boxText = texts::UNIT_IN_RESET_MODE,
     .boxes = 1},
    {.name = "StaleReplyWaitingBeforeTheProbe", .fault = Fault::StrayReply, .struckUnit = 1},
    {.name = "SlowButSteadyUnit", .fault = Fault::SlowUnit, .kinds = DB, .struckUnit = 1, .smallFiles = true},
    {.name = "PipesCannotBeOpened",
     .fault = Fault::Busy,
     .struckUnit = 1,
     .struckRow = texts::UNIT_IN_USE,
     .boxText = texts::UNIT_IN_USE,
     .boxes = 1},
    {.name = "PipesCannotBeOpenedAfterACompleteBatch",
     .fault = Fault::BusyAfterComplete,
     .struckUnit = 1,
     .struckRow = texts::UNIT_IN_USE,
     .struckSize = "/",
     .struckBar = 0,
     .boxText = texts::UNIT_IN_USE,
     .boxes = 1},
    {.name = "UnitGoneBeforeItsWorkerAfterACompleteBatch",
     .fault = Fault::GoneAfterComplete,
     .struckUnit = 1,
     .struckRow = texts::ROW_ERROR,
     .struckSize = "/"},
    {.name = "UnitsPluggedWhileTheWorkersStart", .fault = Fault::PlugDuringStagger, .units = 4},
    {.name = "AnotherUnitUnderTheLastRowsNameWhileTheWorkersStart",
     .fault = Fault::SwapDuringStagger,
     .units = 4,
     .struckUnit = 3,
     .struckRow = texts::UNIT_REPLACED,
     .boxText = texts::UNIT_REPLACED,
     .boxes = 1},
    {.name = "TheLastRowsUnitPluggedAgainWhileTheWorkersStart",
     .fault = Fault::ReplugInStagger,
     .units = 4,
     .struckUnit = 3,
     .struckRow = texts::UNIT_REPLACED,
     .boxText = texts::UNIT_REPLACED,
     .boxes = 1},
    {.name = "SecondStationOnTheSameUnits", .fault = Fault::SecondStation, .linkRate = SLOW_LINK},
    {.name = "FolderNameAliasingAUnit", .fault = Fault::AliasName},
    {.name = "PipesThatAreNotPipes", .fault = Fault::PipesNotPipes, .struckUnit = 3, .struckRow = texts::ROW_ERROR},
    {.name = "FileDeletedAfterItWasChosen",
     .fault = Fault::FileDeleted,
     .kinds = DB | IMAGE | FW,
     .kind = UpdateKind::IMAGE,
     .struckUnit = EVERY_UNIT,
     .struckRow = texts::FILE_OPEN_ERROR,
     .boxText = texts::FILE_OPEN_ERROR,
     .boxes = 3},
    {.name = "FileShrinksWhileSent",
     .fault = Fault::FileShrinks,
     .kinds = DB,
     .struckUnit = EVERY_UNIT,
     .struckRow = texts::DATA_READ_FAIL,
     .boxText = texts::DATA_READ_FAIL,
     .boxes = 3,
     .linkRate = SLOW_LINK},
    {.name = "FileCutShortInsideAChunkNotYetRead",
     .fault = Fault::CutUnreadChunk,
     .kinds = DB,
     .struckUnit = EVERY_UNIT,
     .struckRow = texts::DATA_READ_FAIL,
     .boxText = texts::DATA_READ_FAIL,
     .boxes = 3,
     .linkRate = CHANGING_LINK,
     .kindSize = CHANGED_FILE_CHUNKS * READ_AHEAD_BYTES},
    {.name = "FileCutShortBeforeTheFirstRead",
     .fault = Fault::CutBeforeRead,
     .kinds = DB,
     .struckUnit = EVERY_UNIT,
     .struckRow = texts::DATA_READ_FAIL,
     .boxText = texts::DATA_READ_FAIL,
     .boxes = 3,
     .kindSize = CHANGED_FILE_CHUNKS * READ_AHEAD_BYTES},
    {.name = "DbRewrittenInPlaceWhileSent",
     .fault = Fault::RewrittenMidFile,
     .struckUnit = EVERY_UNIT,
     .struckRow = texts::FILE_CHANGED,
     .boxText = texts::FILE_CHANGED,
     .boxes = 3,
     .linkRate = CHANGING_LINK,
     .kindSize = CHANGED_FILE_CHUNKS * READ_AHEAD_BYTES},
    {.name = "DbRewrittenInPlaceWithTheSameBytes",
     .fault = Fault::RewrittenSame,
     .linkRate = CHANGING_LINK,
     .kindSize = CHANGED_FILE_CHUNKS * READ_AHEAD_BYTES},
    // A worker that reads while the file is empty fails on the read, one
    // that reads after the copy on the content: the row says which.
    {.name = "DbCopiedOverWhileSent",
     .fault = Fault::CopiedOver,
     .struckUnit = EVERY_UNIT,
     .boxText = "Error : ",
     .boxExact = false,
     .boxes = 3,
     .linkRate = CHANGING_LINK,
     .kindSize = CHANGED_FILE_CHUNKS * READ_AHEAD_BYTES},
    {.name = "FwRewrittenInPlaceAfterTheFirstUnitReadIt",
     .fault = Fault::RewrittenAfterOne,
     .kind = UpdateKind::FW,
     .struckRow = texts::FILE_CHANGED,
     .boxText = texts::FILE_CHANGED,
     .boxes = 2},
    {.name = "FilesSwappedWhileTheWorkersStart", .fault = Fault::FilesSwapped, .units = 8, .kinds = DB | IMAGE | FW},
    {.name = "FileOf4GiBRefusedAtLaunch",
     .fault = Fault::HugeFile,
     .units = 2,
     .kinds = DB | IMAGE,
     .kind = UpdateKind::IMAGE,
     .boxText = "IMAGE",
     .boxExact = false,
     .boxes = 1},
    {.name = "NoUnit",
     .fault = Fault::None,
     .units = 0,
     .kinds = DB,
     .boxText = texts::DEVICE_NOT_CONNECTED,
     .boxes = 1},
    {.name = "TenUnits", .fault = Fault::None, .units = 10, .boxText = "10", .boxExact = false, .boxes = 1},
    {.name = "TwoHundredUnits", .fault = Fault::None, .units = 200, .boxText = "200", .boxExact = false, .boxes = 1},
    {.name = "DeviceStormBeyondTheBatch", .fault = Fault::DeviceStorm, .linkRate = SLOW_LINK},
    {.name = "DeviceStormPullsAServedUnit",
     .fault = Fault::StormPullsServed,
     .units = 4,
     .struckUnit = 1,
     .struckRow = texts::DATA_TX_FAIL,
     .boxText = texts::DATA_TX_FAIL,
     .boxes = 1,
     .linkRate = SLOW_LINK},
    {.name = "BatchUpdatePressedAgain",
     .fault = Fault::PressedAgain,
     .boxText = texts::BATCH_STILL_RUNNING,
     .boxes = 1,
     .linkRate = SLOW_LINK},
    {.name = "FileChosenAgain", .fault = Fault::ChosenAgain, .linkRate = SLOW_LINK},
    {.name = "WindowClosedDuringBatch", .fault = Fault::WindowClosed, .struckUnit = 2, .linkRate = SLOW_LINK},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

std::size_t FileSize(UpdateKind kind, bool small = false) {
  if (small && kind == UpdateKind::DB) return 64 * 130 + 17;
  switch (kind) {
    case UpdateKind::DB: return 64 * 2000 + 17;
    case UpdateKind::VOICE: return 64 * 200;
    case UpdateKind::IMAGE: return 64 * 150 + 5;
    case UpdateKind::DEMO: return 64 * 100 + 63;
    case UpdateKind::FW: return 30000;
  }
  return 0;
}

// The batch ends within this; a crawling unit takes its file in its link's time on top.
int BoundMs(const FaultCase& c) {
  if (c.fault != Fault::SlowUnit) return BatchBoundMs();
  return BatchBoundMs() + static_cast<int>(FileSize(UpdateKind::DB, true) * 1000 / CrawlingLink());
}

std::uint32_t BlocksOf(UpdateKind kind) {
  return kind == UpdateKind::FW ? FW_BLOCK_COUNT : static_cast<std::uint32_t>(FileSize(kind) / PACKET_SIZE);
}

bool Ticked(std::uint8_t kinds, UpdateKind kind) { return (kinds & Bit(kind)) != 0; }

// Data blocks a unit takes before the first block of `kind`.
std::uint32_t BlocksBefore(std::uint8_t kinds, UpdateKind kind) {
  std::uint32_t n = 0;
  for (UpdateKind k : UPDATE_KINDS)
    if (k < kind && Ticked(kinds, k)) n += BlocksOf(k);
  return n;
}

// PLENWICK_FAULT_SEED repeats a run; without it every run draws new fault points.
std::uint64_t SuiteSeed() {
  static const std::uint64_t seed = [] {
    if (const char* text = std::getenv("PLENWICK_FAULT_SEED")) return std::uint64_t{std::strtoull(text, nullptr, 10)};
    return std::uint64_t{std::random_device{}()};
  }();
  return seed;
}

bool LaunchStarts(const FaultCase& c) { return c.units > 0 && c.fault != Fault::HugeFile; }

std::string Text(const QString& text) { return text.toStdString(); }

class FaultSuiteTest : public testsupport::WindowFixture, public ::testing::WithParamInterface<FaultCase> {
 protected:
  // What one batch should deliver, and to whom.
  struct Batch {
    std::map<UpdateKind, std::vector<std::uint8_t>> files;
    std::map<UpdateKind, std::string> paths;
    std::vector<std::string> served;  // in slot order
    std::set<std::string> struck;
    std::set<std::string> resetMode;
    std::set<std::string> handMade;  // folders made by hand: no recorded stream
    // What a file rewritten in place under the batch holds afterwards.
    std::map<UpdateKind, std::vector<std::uint8_t>> rewritten;
  };

  // A second station on the same device root, with its own rows and boxes.
  struct OtherStation {
    StatusBoard board;
    testsupport::RecordingMessages messages;
    testsupport::VirtualClock clock;
    DownloadStation station{board, messages, clock, {}};
  };

  // The window's first paint is done before anything is measured.
  FaultSuiteTest() : driver(*window), hooks(HooksFor(GetParam())) {
    if (WaitsOutTheTimeOut(GetParam().fault)) shortTimeout.emplace();
    window->Station().SetRecorder(&recorder);
    QApplication::processEvents();
  }
  // No worker outlives the record keeper.
  ~FaultSuiteTest() override { window.reset(); }

  QPushButton* Button(int control) const { return window->Layout().ControlAs<QPushButton>(control); }

  void PlugUnits(const FaultCase& c) {
    for (int i = 0; i < c.units; ++i) {
      unitsim::UnitOptions options;
      options.linkRate = c.linkRate;
      if (i == c.struckUnit && hooks.strike) hooks.strike(UnitName(i), options);
      sim.Plug(UnitName(i), options);
      unitOptions[UnitName(i)] = options;
    }
    if (hooks.afterPlugging) hooks.afterPlugging();
    std::vector<std::string> names = sim.Names();
    for (const std::string& name : batch.handMade)
      if (name.find('\\') == std::string::npos) names.push_back(name);
    std::sort(names.begin(), names.end());  // slot order
    if (LaunchStarts(c))
      batch.served.assign(names.begin(), names.begin() + std::min<std::size_t>(names.size(), UNIT_SLOTS));
    if (c.struckUnit == EVERY_UNIT) batch.struck.insert(batch.served.begin(), batch.served.end());
    if (c.struckUnit >= 0) {
      if (c.fault == Fault::ResetMode)
        batch.resetMode.insert(UnitName(c.struckUnit));
      else if (!StruckUnitStillCompletes(c.fault))
        batch.struck.insert(UnitName(c.struckUnit));
    }
  }

  static bool StruckUnitStillCompletes(Fault fault) { return fault == Fault::StrayReply || fault == Fault::SlowUnit; }

  // Faults whose batch lasts a transfer time-out or more, which they run with
  // a short one; every other case keeps the station's own.
  static bool WaitsOutTheTimeOut(Fault fault) {
    return fault == Fault::StallAtBlock || fault == Fault::StallNearEnd || fault == Fault::NeverAnswers ||
           fault == Fault::SlowUnit;
  }

  void MakeHandMadeUnit(const std::string& name) {
    handMadeUnits.push_back(std::make_unique<testsupport::FakeUnitFolder>(sim.ClassFolder(), name));
    batch.handMade.insert(name);
  }

  // PIPE00 links to a file outside the unit, PIPE01 is a regular file.
  void MakeUnitWithFalsePipes(const std::string& name) {
    MakeHandMadeUnit(name);
    const std::string folder = handMadeUnits.back()->Path();
    outsideBytes = PatternBytes(300, 77);
    outsideFile = scratch.WriteFile("outside.bin", outsideBytes);
    std::filesystem::remove(folder + "/PIPE00");
    std::filesystem::remove(folder + "/PIPE01");
    std::filesystem::create_symlink(outsideFile, folder + "/PIPE00");
    std::ofstream{folder + "/PIPE01"};
  }

  // What one fault does at each step of its case; a step it takes no part in stays empty.
  struct FaultHooks {
    std::function<void(const std::string& unit, unitsim::UnitOptions& options)> strike = {};  // before it is plugged
    std::function<void()> afterPlugging = {};
    std::function<void()> beforeBatch = {};  // once the files are chosen
    std::function<void()> duringBatch = {};  // at each turn of the window's event loop
    std::function<void()> afterBatch = {};   // once the batch has ended and the common promises are checked
  };

  FaultHooks HooksFor(const FaultCase& c) {
    const auto setOption = [](auto member, auto value) {
      return [member, value](const std::string&, unitsim::UnitOptions& options) { options.*member = value; };
    };
    switch (c.fault) {
      case Fault::None: return {};
      case Fault::UnplugAtBlock:
      case Fault::UnplugNearEnd:
        return {.strike = [this, &c](const std::string& unit, unitsim::UnitOptions& options) {
          options.unplugAfterBlocks = FaultBlock(c);
          Note(unit + " pulls itself after data block " + std::to_string(options.unplugAfterBlocks));
        }};
      case Fault::StallAtBlock:
      case Fault::StallNearEnd:
        return {.strike = [this, &c](const std::string& unit, unitsim::UnitOptions& options) {
          options.stallAfterBlocks = FaultBlock(c);
          Note(unit + " stalls after data block " + std::to_string(options.stallAfterBlocks));
        }};
      case Fault::NeverAnswers: return {.strike = setOption(&unitsim::UnitOptions::neverAnswer, true)};
      case Fault::ResetMode: return {.strike = setOption(&unitsim::UnitOptions::resetMode, true)};
      case Fault::StrayReply: return {.strike = setOption(&unitsim::UnitOptions::strayReply, true)};
      case Fault::SlowUnit:
        // At the strike, once the case's time-out is set.
        return {.strike = [](const std::string&, unitsim::UnitOptions& options) { options.linkRate = CrawlingLink(); }};
      case Fault::Busy: return {.strike = setOption(&unitsim::UnitOptions::busy, true)};
      case Fault::BusyAfterComplete: return {.beforeBatch = [this, &c] { CompleteAnEarlierBatch(c); }};
      case Fault::GoneAfterComplete:
        return {.beforeBatch = [this, &c] {
          CompleteAnEarlierBatch(c);
          DuringTheStagger([this] { sim.Unplug(batch.served[1]); });
        }};
      case Fault::PlugDuringStagger:
        return {.beforeBatch =
                    [this] {
                      // Each sorts before every unit of the batch, so a walk by position would shift every slot.
                      DuringTheStagger([this] { sim.Plug(testsupport::UnitNameSortingFirst(staggerPlugs++)); });
                    },
                .afterBatch =
                    [this, &c] {
                      EXPECT_EQ(staggerPlugs, c.units) << "a unit was plugged at every pause between two starts";
                    }};
      case Fault::SwapDuringStagger:
      case Fault::ReplugInStagger:
        return {.beforeBatch =
                    [this, &c] {
                      DuringTheStagger([this, &c] {
                        // The pause before the last worker starts: its unit is bound, not yet opened.
                        if (++staggerPauses != c.units - 1) return;
                        const std::string name = UnitName(c.struckUnit);
                        pulledUnitStream = sim.Stream(name);
                        sim.Unplug(name);
                        unitsim::UnitOptions options = unitOptions[name];
                        // Another unit is told apart by its own behaviour too: it would say it is in reset mode.
                        if (c.fault == Fault::SwapDuringStagger) options.resetMode = true;
                        sim.Plug(name, options);
                        swapped = 1;
                      });
                    },
                .afterBatch =
                    [this, &c] {
                      ASSERT_EQ(swapped, 1) << "the unit was not swapped while the workers started";
                      EXPECT_THAT(pulledUnitStream, IsEmpty()) << "the unit pulled got bytes";
                      EXPECT_EQ(sim.BytesReceived(UnitName(c.struckUnit)), 0u)
                          << "the unit plugged in its place was written";
                    }};
      case Fault::SecondStation:
        return {.duringBatch =
                    [this] {
                      if (!other && AllServedHaveBlocks(10)) LaunchOtherStation();
                    },
                .afterBatch =
                    [this] {
                      ASSERT_TRUE(other) << "the second station never pressed Batch Update";
                      EXPECT_TRUE(otherStarted);
                      for (std::size_t slot = 0; slot < batch.served.size(); ++slot) {
                        const UnitRowState row = other->board.Snapshot(static_cast<std::uint8_t>(slot));
                        EXPECT_EQ(row.kindText, UnitRowState::KindText::Failure) << "slot " << slot;
                        EXPECT_STREQ(row.failure, texts::UNIT_IN_USE) << "slot " << slot;
                      }
                      EXPECT_THAT(other->messages.Texts(), ::testing::ElementsAre(texts::UNIT_IN_USE));
                    }};
      case Fault::AliasName:
        return {.afterPlugging = [this] { MakeHandMadeUnit(UnitName(1) + "\\"); },
                .afterBatch =
                    [this] {
                      EXPECT_EQ(handMadeUnits.back()->BytesWaiting(), 0u) << "the aliasing folder's pipe was written";
                    }};
      case Fault::PipesNotPipes:
        return {.afterPlugging = [this, &c] { MakeUnitWithFalsePipes(UnitName(c.struckUnit)); },
                .afterBatch =
                    [this] {
                      EXPECT_EQ(testsupport::ReadBytes(outsideFile), outsideBytes)
                          << "a write went through a link out of the unit";
                      EXPECT_EQ(std::filesystem::file_size(handMadeUnits.back()->Path() + "/PIPE01"), 0u);
                    }};
      case Fault::FileDeleted: return {.beforeBatch = [this, &c] { std::filesystem::remove(batch.paths[c.kind]); }};
      case Fault::FileShrinks:
        return {.beforeBatch = [this, &c] { shrinker = StartShrinking(batch.paths[c.kind]); },
                .afterBatch =
                    [this, &c] {
                      EXPECT_LT(shrunkToBlocks, BlocksOf(c.kind))
                          << "the units were too far on to cut the file under them";
                    }};
      case Fault::CutUnreadChunk:
        // Once every worker is sending its second chunk: the last, cut
        // 3,393 bytes in, is then read short of a whole block.
        return {.beforeBatch =
                    [this, &c] {
                      fileChanger = ChangeFileOnceEveryUnitHas(70 * 1024 / PACKET_SIZE, [this, &c] {
                        EXPECT_EQ(::truncate(batch.paths[c.kind].c_str(), CUT_SIZE), 0);
                      });
                    },
                .afterBatch =
                    [this, &c] {
                      EXPECT_LT(furthestAtChange, BEFORE_THE_LAST_CHUNK)
                          << "a worker had read the cut chunk before the cut";
                      ExpectEveryUnitTook(c.kind, CUT_SIZE / PACKET_SIZE);
                    }};
      case Fault::CutBeforeRead:
        return {.beforeBatch =
                    [this, &c] {
                      // The first worker to reach the file cuts it; the others wait for the cut.
                      clock.SetHook([this, &c](std::uint32_t milliseconds) {
                        if (milliseconds == UnitWorker::PAUSE_BEFORE_FILE_MS)
                          std::call_once(
                              cutOnce, [&] { EXPECT_EQ(::truncate(batch.paths[c.kind].c_str(), SHORT_CUT_SIZE), 0); });
                        return std::uint64_t{0};
                      });
                    },
                .afterBatch = [this, &c] { ExpectEveryUnitTook(c.kind, SHORT_CUT_SIZE / PACKET_SIZE); }};
      case Fault::RewrittenMidFile:
      case Fault::RewrittenSame:
        return {.beforeBatch =
                    [this, &c] {
                      const std::vector<std::uint8_t>& old = batch.files[c.kind];
                      batch.rewritten[c.kind] = c.fault == Fault::RewrittenSame ? old : PatternBytes(old.size(), 0xA5);
                      fileChanger = ChangeFileOnceEveryUnitHas(50, [this, &c] {
                        EXPECT_TRUE(testsupport::OverwriteFile(batch.paths[c.kind], batch.rewritten[c.kind]));
                      });
                    },
                .afterBatch =
                    [this, &c] {
                      // Each worker read its last chunk rewritten.
                      EXPECT_LT(furthestAtChange, BEFORE_THE_LAST_CHUNK)
                          << "a worker had read the whole file before the rewrite";
                      ExpectRecordedWhole(c.kind);
                    }};
      case Fault::CopiedOver:
        return {.beforeBatch =
                    [this, &c] {
                      batch.rewritten[c.kind] = PatternBytes(batch.files[c.kind].size(), 0xA5);
                      fileChanger = ChangeFileOnceEveryUnitHas(50, [this, &c] {
                        const std::vector<std::uint8_t>& bytes = batch.rewritten[c.kind];
                        std::ofstream copy(batch.paths[c.kind], std::ios::binary | std::ios::trunc);
                        copy.write(reinterpret_cast<const char*>(bytes.data()),
                                   static_cast<std::streamsize>(bytes.size()));
                        EXPECT_TRUE(copy.good());
                      });
                    },
                .afterBatch =
                    [this] {
                      EXPECT_LT(furthestAtChange, BEFORE_THE_LAST_CHUNK)
                          << "a worker had read the whole file before the copy";
                      const std::set<std::string> either = {texts::FILE_CHANGED, texts::DATA_READ_FAIL};
                      for (std::size_t slot = 0; slot < batch.served.size(); ++slot)
                        EXPECT_EQ(either.count(Text(driver.KindText(static_cast<int>(slot)))), 1u)
                            << Text(driver.KindText(static_cast<int>(slot)));
                      for (const QString& box : driver.AnsweredBoxes()) EXPECT_EQ(either.count(Text(box)), 1u);
                    }};
      case Fault::RewrittenAfterOne:
        return {.beforeBatch =
                    [this, &c] {
                      batch.rewritten[c.kind] = PatternBytes(batch.files[c.kind].size(), 0xA5);
                      gate = std::make_unique<testsupport::WorkerGate>(clock, 2);
                    },
                .duringBatch = [this, &c] { RewriteOnceTheFirstUnitTookABlock(c); },
                .afterBatch =
                    [this, &c] {
                      ASSERT_FALSE(firstUnit.empty()) << "no unit went ahead of the others";
                      for (const std::string& name : batch.served) {
                        SCOPED_TRACE(name);
                        const auto received = sim.Files(name);
                        ASSERT_EQ(received.size(), 2u);
                        // The others took the rewritten image whole: only its content tells.
                        const auto& image = name == firstUnit ? batch.files[c.kind] : batch.rewritten[c.kind];
                        EXPECT_EQ(received[1].bytes, testsupport::ExpectedFileBytes(c.kind, image));
                      }
                      ExpectRecordedWhole(c.kind);
                    }};
      case Fault::FilesSwapped:
        return {.beforeBatch =
                    [this] {
                      DuringTheStagger([this] {
                        if (swapped++ > 0) return;
                        const std::string db =
                            scratch.WriteFile("other-DB", PatternBytes(FileSize(UpdateKind::DB), 55));
                        std::filesystem::rename(db, batch.paths[UpdateKind::DB]);
                        std::filesystem::rename(MakeHugeFile("other-IMAGE"), batch.paths[UpdateKind::IMAGE]);
                      });
                    },
                .afterBatch = [this, &c] { EXPECT_EQ(swapped, c.units); }};
      case Fault::HugeFile: return {};  // the file is chosen as it is made
      case Fault::DeviceStorm:
        return {.duringBatch = [this] { ToggleStormUnit(); },
                .afterBatch =
                    [this] {
                      EXPECT_GE(stormToggles, 10) << "too few device changes landed in the batch";
                      EXPECT_FALSE(pulled);
                    }};
      case Fault::StormPullsServed:
        return {.strike =
                    [this, &c](const std::string& unit, unitsim::UnitOptions& options) {
                      // It stands still there until the test pulls it.
                      options.stallAfterBlocks = FaultBlock(c);
                      Note(unit + " is pulled after data block " + std::to_string(options.stallAfterBlocks));
                    },
                .duringBatch =
                    [this] {
                      ToggleStormUnit();
                      // Only once every worker holds its pipes: slots are positions, and a
                      // unit pulled before a later worker opens would shift that worker's unit.
                      if (!pulled && AllServedHaveBlocks(1) &&
                          sim.BlocksReceived(batch.served[1]) ==
                              static_cast<std::uint64_t>(unitOptions[batch.served[1]].stallAfterBlocks)) {
                        sim.Unplug(batch.served[1]);
                        pulled = true;
                      }
                    },
                .afterBatch =
                    [this] {
                      EXPECT_GE(stormToggles, 10) << "too few device changes landed in the batch";
                      EXPECT_TRUE(pulled);
                    }};
      case Fault::PressedAgain:
        return {.duringBatch =
                    [this] {
                      if (pressed || !AllServedHaveBlocks(10)) return;
                      pressedWhileRunning = window->Station().BatchRunning();
                      buttonEnabledWhileRunning = Button(id::BatchUpdate)->isEnabled();
                      Button(id::BatchUpdate)->click();
                      window->OnBatchUpdate();
                      pressed = true;
                    },
                .afterBatch =
                    [this] {
                      EXPECT_TRUE(pressed && pressedWhileRunning);
                      EXPECT_FALSE(buttonEnabledWhileRunning);
                    }};
      case Fault::ChosenAgain:
        return {.duringBatch =
                    [this] {
                      if (!newDb.empty() || !AllServedHaveBlocks(10)) return;
                      newDb = PatternBytes(FileSize(UpdateKind::DB) + 64, 99);
                      chooser.answers.push_back(QString::fromStdString(scratch.WriteFile("chosen-again-DB", newDb)));
                      Button(id::FileSelect[static_cast<int>(UpdateKind::DB)])->click();
                      chosenAgain = window->Station().BatchRunning();
                    },
                .afterBatch = [this, &c] { RunNextBatchWithTheNewFile(c); }};
      case Fault::WindowClosed: return {.strike = setOption(&unitsim::UnitOptions::unplugAfterBlocks, 50)};
    }
    return {};
  }

  // A random block inside the fault's kind: at least one of its blocks has
  // gone out, at least one is still to come.
  std::int64_t FaultBlock(const FaultCase& c) {
    std::mt19937_64 random(SuiteSeed() ^ std::hash<std::string_view>{}(c.name));
    const std::uint32_t blocks = BlocksOf(c.kind);
    const bool nearEnd = c.fault == Fault::UnplugNearEnd || c.fault == Fault::StallNearEnd;
    std::uniform_int_distribution<std::uint32_t> pick(nearEnd ? blocks - PIPE_BLOCKS + 1 : 1, blocks - 1);
    return BlocksBefore(c.kinds, c.kind) + pick(random);
  }

  void Note(const std::string& what) {
    const std::string line = what + " (PLENWICK_FAULT_SEED=" + std::to_string(SuiteSeed()) + ")";
    std::printf("[ FAULT    ] %s\n", line.c_str());
    RecordProperty("fault", line);
  }

  void ChooseFiles(const FaultCase& c) {
    for (UpdateKind kind : UPDATE_KINDS) {
      if (!Ticked(c.kinds, kind)) continue;
      if (c.fault == Fault::HugeFile && kind == c.kind) {
        batch.paths[kind] = ChooseHugeFile(kind);
        continue;
      }
      const std::size_t size = kind == c.kind && c.kindSize != 0 ? c.kindSize : FileSize(kind, c.smallFiles);
      batch.files[kind] = PatternBytes(size, static_cast<std::uint8_t>(static_cast<int>(kind) + 1));
      batch.paths[kind] = ChooseFile(kind, batch.files[kind]);
    }
  }

  // 4 GiB, sparse: nothing is ever written into it.
  std::string MakeHugeFile(const std::string& name) {
    const std::string path = scratch.File(name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, off_t{1} << 32), 0);
    ::close(fd);
    return path;
  }

  std::string ChooseHugeFile(UpdateKind kind) {
    const std::string path = MakeHugeFile("chosen-huge");
    const int k = static_cast<int>(kind);
    window->Layout().ControlAs<QCheckBox>(id::UpdateBox[k])->click();
    chooser.answers.push_back(QString::fromStdString(path));
    Button(id::FileSelect[k])->click();
    return path;
  }

  // Cuts the file short, as a network share or another program might, once
  // every worker is sending it, and ahead of where any of them has read.
  std::thread StartShrinking(const std::string& path) {
    return std::thread([this, path] {
      const auto deadline = Clock::now() + std::chrono::milliseconds(BatchBoundMs());
      while (!AllServedHaveBlocks(50) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::uint64_t furthest = 0;
      for (const std::string& name : batch.served) furthest = std::max(furthest, sim.BlocksReceived(name));
      // A worker reads at most one pipe page and a block ahead of its unit,
      // so the new end lies ahead of every worker.
      shrunkToBlocks = furthest + 4 * PIPE_BLOCKS;
      EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(shrunkToBlocks * PACKET_SIZE + 10)), 0);
    });
  }

  // Runs `change` on a thread of its own once every served unit has taken
  // `blocks`, and notes how far the furthest unit was just after it.
  std::thread ChangeFileOnceEveryUnitHas(std::uint64_t blocks, std::function<void()> change) {
    return std::thread([this, blocks, change = std::move(change)] {
      const auto deadline = Clock::now() + std::chrono::milliseconds(BatchBoundMs());
      while (!AllServedHaveBlocks(blocks) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      change();
      std::uint64_t furthest = 0;
      for (const std::string& name : batch.served) furthest = std::max(furthest, sim.BlocksReceived(name));
      furthestAtChange = furthest;
    });
  }

  // The gate holds every worker but the first before FW: once the first
  // unit took a block of the image its worker read, the file is rewritten and
  // the others go on. Every other unit is struck.
  void RewriteOnceTheFirstUnitTookABlock(const FaultCase& c) {
    if (!firstUnit.empty()) return;
    for (const std::string& name : batch.served)
      if (sim.BlocksReceived(name) > BlocksBefore(c.kinds, c.kind)) firstUnit = name;
    if (firstUnit.empty()) return;
    EXPECT_TRUE(testsupport::OverwriteFile(batch.paths[c.kind], batch.rewritten[c.kind]));
    for (const std::string& name : batch.served)
      if (name != firstUnit) batch.struck.insert(name);
    gate->Open();
  }

  // Every unit took the whole file, rewritten or not, and its record names
  // the SHA-256 of what it took (that it is of those bytes is checked for every case).
  void ExpectRecordedWhole(UpdateKind kind) {
    for (std::size_t slot = 0; slot < batch.served.size(); ++slot) {
      bool recorded = false;
      for (const auto& file : recorder.FilesOf(static_cast<std::uint8_t>(slot)))
        if (file.kind == kind) {
          recorded = true;
          EXPECT_EQ(file.blocksTaken, kind == UpdateKind::FW ? FW_BLOCK_COUNT : batch.files[kind].size() / PACKET_SIZE)
              << slot;
          EXPECT_FALSE(file.sha256.empty()) << "slot " << slot << " has no SHA-256 of what its unit took";
        }
      EXPECT_TRUE(recorded) << "slot " << slot;
    }
  }

  void ExpectEveryUnitTook(UpdateKind kind, std::uint64_t blocks) {
    for (const std::string& name : batch.served) {
      const auto received = sim.Files(name);
      ASSERT_EQ(received.size(), 1u) << name;
      EXPECT_EQ(received[0].kind, static_cast<std::uint8_t>(kind)) << name;
      EXPECT_EQ(received[0].bytes.size() / PACKET_SIZE, blocks) << name << " took blocks from beyond the cut";
    }
  }

  // Runs `atStart` at each pause between two worker starts, on the starter's thread.
  void DuringTheStagger(std::function<void()> atStart) {
    clock.SetHook([atStart = std::move(atStart)](std::uint32_t milliseconds) {
      if (milliseconds == DownloadStation::START_INTERVAL_MS) atStart();
      return std::uint64_t{0};
    });
  }

  // The other station presses Batch Update once the window's units are all mid-file.
  void LaunchOtherStation() {
    other = std::make_unique<OtherStation>();
    LaunchRequest request;
    request.modelCode = 0;
    request.ticked[static_cast<int>(UpdateKind::DB)] = true;
    request.paths[static_cast<int>(UpdateKind::DB)] = scratch.WriteFile("other-station-DB", PatternBytes(64 * 300, 66));
    otherStarted = other->station.Launch(request).started;
    other->station.WaitForBatch();
  }

  void ToggleStormUnit() {
    const std::string name = "unit-storm-" + std::to_string(stormToggles % 6);
    if (sim.IsPlugged(name))
      sim.Unplug(name);
    else
      sim.Plug(name);
    if (window->Station().BatchRunning()) ++stormToggles;
  }

  bool AllServedHaveBlocks(std::uint64_t blocks) const {
    for (const std::string& name : batch.served)
      if (sim.BlocksReceived(name) < blocks) return false;
    return true;
  }

  // Presses Batch Update and runs the window until the batch ends; how long it took.
  Clock::duration RunBatchOf(const FaultCase& c) {
    const auto start = Clock::now();
    driver.PressBatchUpdate();
    const bool ended = driver.RunUntilEnded(BoundMs(c), [&] {
      if (hooks.duringBatch) hooks.duringBatch();
    });
    EXPECT_TRUE(ended) << "the batch did not end within " << BoundMs(c) << " ms";
    return Clock::now() - start;
  }

  void ExpectRecovered(Clock::duration took) {
    EXPECT_LT(took, std::chrono::milliseconds(BoundMs(GetParam())));
    EXPECT_FALSE(window->Station().BatchRunning());
    EXPECT_EQ(StationFdsUnder(scratch.Path()), 0) << "station descriptors left open";
    EXPECT_LT(driver.LongestEventWaitMs(), RESPONSIVE_MS) << "the window stopped answering";
  }

  void ExpectHonestRows() {
    for (std::size_t slot = 0; slot < batch.served.size(); ++slot) {
      const std::string& name = batch.served[slot];
      SCOPED_TRACE("row " + std::to_string(slot) + ", " + name);
      const int s = static_cast<int>(slot);
      if (batch.handMade.count(name) > 0) {
        EXPECT_FALSE(driver.RowReadsComplete(s)) << "a hand-made folder with false pipes reads Complete";
        if (GetParam().struckRow != nullptr) {
          EXPECT_EQ(Text(driver.KindText(s)), GetParam().struckRow);
        }
        continue;
      }
      sim.WaitIdle(name);
      const auto expected = ExpectedStream(batch.resetMode.count(name) > 0, batch.files);
      const auto got = sim.Stream(name);
      const std::uint64_t off = faults::BytesOff(expected, got);
      if (driver.RowReadsComplete(s)) {
        EXPECT_EQ(off, 0u) << "the row reads Complete over a unit whose stream is off";
      }
      if (batch.rewritten.empty()) {
        EXPECT_TRUE(faults::IsPrefixOf(got, expected)) << "the unit holds bytes that are not the start of its stream";
      } else {
        std::map<UpdateKind, std::vector<std::uint8_t>> after = batch.files;
        for (const auto& [kind, bytes] : batch.rewritten) after[kind] = bytes;
        EXPECT_TRUE(faults::IsPrefixOfEither(got, expected, ExpectedStream(batch.resetMode.count(name) > 0, after)))
            << "the unit holds bytes of neither the file as chosen nor as rewritten";
      }
      EXPECT_THAT(sim.Violations(name), IsEmpty());
      ExpectTrueRecords(static_cast<std::uint8_t>(slot), name);
      if (batch.struck.count(name) == 0) {
        EXPECT_EQ(off, 0u) << "a unit the fault did not strike did not get its whole stream";
        EXPECT_EQ(Text(driver.KindText(s)), texts::COMPLETE);
        EXPECT_EQ(Text(driver.SizeText(s)), texts::COMPLETE);
      } else {
        if (GetParam().struckRow != nullptr) {
          EXPECT_EQ(Text(driver.KindText(s)), GetParam().struckRow);
        }
        if (GetParam().struckSize != nullptr) {
          EXPECT_EQ(Text(driver.SizeText(s)), GetParam().struckSize);
        }
        if (GetParam().struckBar >= 0) {
          EXPECT_EQ(driver.BarValue(s), GetParam().struckBar);
        }
        EXPECT_FALSE(driver.RowReadsComplete(s));
      }
    }
    const std::set<std::string> served(batch.served.begin(), batch.served.end());
    for (const std::string& name : sim.Names())
      if (served.count(name) == 0) {
        EXPECT_EQ(sim.BytesReceived(name), 0u) << name << " is not the batch's";
      }
  }

  void ExpectTrueRecords(std::uint8_t slot, const std::string& name) {
    EXPECT_THAT(recorder.Untruths(slot, sim.Files(name)), IsEmpty());
    for (const testsupport::RecordingUnitRecorder::File& file : recorder.FilesOf(slot)) {
      const auto chosen = batch.files.find(file.kind);
      ASSERT_NE(chosen, batch.files.end()) << UpdateKindName(file.kind) << " was not chosen";
      const std::vector<std::uint8_t>& press = chosen->second;
      if (!file.fileSha256.empty()) {
        EXPECT_EQ(file.fileSha256, ContentDigest::Sha256Hex(press.data(), press.size()))
            << "the record names a file content other than the press's";
      }
      if (file.result == texts::COMPLETE) {
        const auto sent = testsupport::ExpectedFileBytes(file.kind, press);
        EXPECT_EQ(file.sha256, ContentDigest::Sha256Hex(sent.data(), sent.size()));
      }
    }
  }

  void ExpectBoxes(const FaultCase& c) {
    const QStringList& boxes = driver.AnsweredBoxes();
    EXPECT_EQ(boxes.size(), c.boxes) << Text(boxes.join(" | "));
    for (const QString& text : boxes) {
      if (c.boxText == nullptr) {
        ADD_FAILURE() << "no box was expected: " << Text(text);
      } else if (c.boxExact) {
        EXPECT_EQ(Text(text), c.boxText);
      } else {
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.boxText))) << Text(text);
      }
    }
  }

  // A batch in which every unit is updated; then the units come back afresh
  // for the batch under test, a struck one busy when the fault says so.
  void CompleteAnEarlierBatch(const FaultCase& c) {
    const std::set<std::string> struck = std::exchange(batch.struck, {});
    ExpectRecovered(RunBatchOf(c));
    ExpectHonestRows();
    batch.struck = struck;
    for (const std::string& name : batch.served) {
      unitsim::UnitOptions options = unitOptions[name];
      options.busy = c.fault == Fault::BusyAfterComplete && struck.count(name) > 0;
      sim.Unplug(name);
      sim.Plug(name, options);
    }
  }

  // The file chosen during the first batch goes out in the next one, to units plugged afresh.
  void RunNextBatchWithTheNewFile(const FaultCase& c) {
    ASSERT_TRUE(chosenAgain) << "the file was not chosen while the batch ran";
    for (const std::string& name : batch.served) {
      sim.Unplug(name);
      sim.Plug(name, unitOptions[name]);
    }
    batch.files[UpdateKind::DB] = newDb;
    driver.ForgetBoxes();
    const Clock::duration took = RunBatchOf(c);
    ExpectRecovered(took);
    ExpectHonestRows();
    EXPECT_THAT(driver.AnsweredBoxes(), IsEmpty());
  }

  // Closes the window while unit 2's worker waits on its box and the others
  // stream; the close strikes every unit.
  void CloseDuringBatch() {
    batch.struck.insert(batch.served.begin(), batch.served.end());
    driver.PressBatchUpdate();
    ASSERT_TRUE(driver.RunUntil(
        [&] {
          return OpenBoxes().size() == 1 && sim.BlocksReceived(batch.served[0]) > 0 &&
                 sim.BlocksReceived(batch.served[1]) > 0;
        },
        BatchBoundMs()));
    const auto start = Clock::now();
    CloseStoppingTheBatch();
    EXPECT_FALSE(window->isVisible());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(platform::TransferTimeoutMs()));
    EXPECT_FALSE(window->Station().BatchRunning());
    EXPECT_EQ(StationFdsUnder(scratch.Path()), 0) << "station descriptors left open";
    EXPECT_LT(driver.LongestEventWaitMs(), RESPONSIVE_MS) << "the window stopped answering";
    ExpectHonestRows();
    const std::uint64_t all = BlocksOf(UpdateKind::DB) + BlocksOf(UpdateKind::FW);
    for (const std::string& name : {batch.served[0], batch.served[1]})
      EXPECT_LT(sim.BlocksReceived(name), all) << name << " was not stopped";
    window.reset();
  }

  std::optional<testsupport::ShortTransferTimeout> shortTimeout;
  faults::BatchDriver driver;
  FaultHooks hooks;
  Batch batch;
  std::map<std::string, unitsim::UnitOptions> unitOptions;
  int stormToggles = 0;
  bool pulled = false;
  bool pressed = false;
  bool pressedWhileRunning = false;
  bool buttonEnabledWhileRunning = true;
  bool chosenAgain = false;
  std::vector<std::uint8_t> newDb;
  std::atomic<std::uint64_t> shrunkToBlocks{0};
  std::vector<std::unique_ptr<testsupport::FakeUnitFolder>> handMadeUnits;
  std::string outsideFile;
  std::vector<std::uint8_t> outsideBytes;
  std::unique_ptr<OtherStation> other;
  bool otherStarted = false;
  std::atomic<int> staggerPlugs{0};
  std::atomic<int> staggerPauses{0};
  std::vector<std::uint8_t> pulledUnitStream;
  std::atomic<int> swapped{0};
  std::thread shrinker;
  std::thread fileChanger;
  std::atomic<std::uint64_t> furthestAtChange{0};
  std::once_flag cutOnce;
  std::unique_ptr<testsupport::WorkerGate> gate;
  std::string firstUnit;  // the unit whose worker went through the gate
  testsupport::RecordingUnitRecorder recorder;
};

TEST_P(FaultSuiteTest, RowsTellTheTruthAndTheStationRecovers) {
  const FaultCase& c = GetParam();
  PlugUnits(c);
  ClickModel(id::ModelKtD5);  // offers every kind
  ChooseFiles(c);
  ASSERT_EQ(StationFdsUnder(scratch.Path()), 0);
  if (c.fault == Fault::WindowClosed) return CloseDuringBatch();

  if (hooks.beforeBatch) hooks.beforeBatch();
  const Clock::duration took = RunBatchOf(c);
  if (shrinker.joinable()) shrinker.join();
  if (fileChanger.joinable()) fileChanger.join();

  ExpectRecovered(took);
  ExpectHonestRows();
  ExpectBoxes(c);
  if (!LaunchStarts(c)) {
    EXPECT_TRUE(Button(id::BatchUpdate)->isEnabled());
  }
  if (hooks.afterBatch) hooks.afterBatch();
}

INSTANTIATE_TEST_SUITE_P(Floor, FaultSuiteTest, ::testing::ValuesIn(CASES),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
