/*
 * Times a DB file sent by the station to emulated USB units and sets it against the link's ceiling
 * and a loop that waits for each block. Every round runs the loop, then the station on one unit,
 * on eight, and on eight with one pulled out midway. Both helpers unplug all ports first, so no
 * run inherits a unit or its counters from the one before. During a station run a sampler thread
 * polls the testbed and the status board; its results are read only after it has been joined. The
 * constructor selects the USB unit source, which must happen before units are counted or opened.
 */
#include "bench/UsbBenchmark.h"

#include "bench/PatternFile.h"
#include "engine/CommandPacket.h"
#include "platform/FileIo.h"
#include "platform/UnitSource.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// The DB file each unit gets: 64 KiB, 1,024 blocks.
constexpr std::uint32_t FILE_BLOCKS = 1024;
// The bare loop needs a frame per block: a score of them shows its rate.
constexpr std::uint32_t SYNC_BLOCKS = 20;
// Where the pulled unit goes in the fault run.
constexpr std::int64_t PULL_AFTER_BLOCKS = 400;
// An index into ports_, counted from zero: the unit on port "1-4".
constexpr int PULLED_UNIT = 3;
constexpr int BATCH_LIMIT_MS = 120000;

// Drops the station's messages, so a batch with a failing unit runs on with nobody there to read
// them.
class SilentMessages final : public OperatorMessages {
 public:
  void ShowMessage(std::uint8_t, const char*) override {}
};

// Builds the bytes a unit should record: reset probe, boot command and start command, then the
// file. The result is compared byte for byte, so the order counts. For 1,024 blocks of 64 bytes it
// is 192 + 65,536 = 65,728 bytes.
std::vector<std::uint8_t> ExpectedStream(std::uint32_t fileBytes) {
  std::vector<std::uint8_t> stream;
  for (const CommandPacket& p : {MakeResetProbe(), MakeBootCommand(), MakeDataStartCommand(UpdateKind::DB, fileBytes)})
    stream.insert(stream.end(), p.bytes, p.bytes + PACKET_SIZE);
  const std::vector<std::uint8_t> file = PatternFile::Bytes(fileBytes);
  stream.insert(stream.end(), file.begin(), file.end());
  return stream;
}

// Waits for exactly `count` units, so it also waits while units unplugged from an earlier run are
// still listed. Gives up after about five seconds.
bool WaitForCount(CUsb& usb, int count) {
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (usb.CountUnits() != count) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

UsbBenchmark::UsbBenchmark() {
  // Gives the ports "1-1" to "1-8".
  for (int i = 0; i < UNITS; ++i) ports_.push_back("1-" + std::to_string(i + 1));
  platform::UnitSource source;
  std::string error;
  if (!platform::UnitSource::Parse("usb:fff0:0001", source, error)) throw std::runtime_error(error);
  platform::UseUnitSource(source);
}

UsbBenchmark::~UsbBenchmark() = default;

double UsbBenchmark::LinkSeconds(std::uint64_t blocks) {
  // Rounds up to whole frames, since a partly filled frame still takes its full time: 1,024 blocks
  // need (1,024 + 18) / 19 = 54 frames, or 5.4 seconds.
  const std::uint64_t frames = (blocks + SLOTS_PER_FRAME - 1) / SLOTS_PER_FRAME;
  return static_cast<double>(frames * FRAME_MS) / 1000.0;
}

std::vector<UsbBenchmark::Intake> UsbBenchmark::Station(int count, std::uint32_t blocks, int pulledUnit,
                                                        std::int64_t pullAfter, double* failedAfterPullSeconds) {
  // All ports are cleared, not just the first `count`, because the run before may have used more
  // of them.
  for (const std::string& port : ports_) bed_.Unplug(port);
  for (int i = 0; i < count; ++i) {
    unitsim::UsbUnitOptions options;
    options.frameMs = FRAME_MS;
    options.slotsPerFrame = SLOTS_PER_FRAME;
    if (i == pulledUnit) options.unit.unplugAfterBlocks = pullAfter;
    bed_.Plug(ports_[static_cast<std::size_t>(i)], options);
  }
  SilentMessages messages;
  DownloadStation station(board_, messages, clock_, [] {});
  // The lister exists only for this statement, so it is gone before the batch starts.
  if (CUsb lister; !WaitForCount(lister, count)) throw std::runtime_error("the emulated units did not all appear");

  const std::uint32_t fileBytes = blocks * PACKET_SIZE;
  // The count and the pulled unit are part of the name, so each kind of run has its own file,
  // which later rounds overwrite with the same content.
  const std::string path = scratch_.File("db-" + std::to_string(count) + "-" + std::to_string(pulledUnit) + ".tbn");
  PatternFile::Write(path, fileBytes);
  LaunchRequest request;
  request.modelCode = 0;
  request.ticked[static_cast<int>(UpdateKind::DB)] = true;
  request.paths[static_cast<int>(UpdateKind::DB)] = path;

  // Samples every unit's intake while the batch runs.
  std::vector<Clock::time_point> first(static_cast<std::size_t>(count)), last(static_cast<std::size_t>(count));
  std::vector<std::uint64_t> seen(static_cast<std::size_t>(count), 0);
  Clock::time_point pulledAt{};
  Clock::time_point failedAt{};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling.load()) {
      const auto now = Clock::now();
      for (int i = 0; i < count; ++i) {
        const std::uint64_t n = bed_.BlocksReceived(ports_[static_cast<std::size_t>(i)]);
        auto& s = seen[static_cast<std::size_t>(i)];
        // The first sample that sees a block sets both times; after that only growth moves `last`,
        // so idle time at the end is not counted. `s` must be updated after both tests, which
        // compare with the previous sample.
        if (n > 0 && s == 0) first[static_cast<std::size_t>(i)] = now;
        if (n > s) last[static_cast<std::size_t>(i)] = now;
        s = n;
        if (i == pulledUnit) {
          // A default time point means "not seen yet", so each of the two moments is recorded
          // once, at the first sample that shows it.
          if (pulledAt == Clock::time_point{} && !bed_.IsPlugged(ports_[static_cast<std::size_t>(i)])) pulledAt = now;
          if (failedAt == Clock::time_point{} &&
              board_.Snapshot(static_cast<std::uint8_t>(i)).kindText == UnitRowState::KindText::Failure)
            failedAt = now;
        }
      }
      // One millisecond is fine enough beside frames of 100 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Launched after the sampler has started, so that the first blocks are seen as they arrive.
  const LaunchResult result = station.Launch(request);
  if (result.started) {
    const auto until = Clock::now() + std::chrono::milliseconds(BATCH_LIMIT_MS);
    while (station.BatchRunning() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The sampler is joined before the checks below can throw, because destroying a std::thread that
  // is still joinable ends the program. The join also makes its arrays and time points readable
  // here without a lock.
  sampling.store(false);
  sampler.join();
  if (!result.started) throw std::runtime_error("the batch did not start: " + result.message);
  if (station.BatchRunning()) throw std::runtime_error("the batch did not end in time");

  const std::vector<std::uint8_t> expected = ExpectedStream(fileBytes);
  std::vector<Intake> intakes;
  for (int i = 0; i < count; ++i) {
    Intake intake;
    intake.blocks = seen[static_cast<std::size_t>(i)];
    // From first to last sample there is one frame less than the transfer used: 54 frames span 5.3
    // seconds, and the added 0.1 gives the 5.4 that LinkSeconds computes. It also keeps the value
    // above zero for a unit that took in nothing, so the rates never divide by zero.
    intake.seconds =
        std::chrono::duration<double>(last[static_cast<std::size_t>(i)] - first[static_cast<std::size_t>(i)]).count() +
        FRAME_MS / 1000.0;
    // Both must hold: the right bytes arrived, and the station's own row says Complete.
    intake.exact = bed_.Stream(ports_[static_cast<std::size_t>(i)]) == expected &&
                   board_.Snapshot(static_cast<std::uint8_t>(i)).kindText == UnitRowState::KindText::Complete;
    intakes.push_back(intake);
  }
  // Left untouched when the pull or the failure was not seen, so the caller's starting value tells
  // it so.
  if (failedAfterPullSeconds != nullptr && pulledAt != Clock::time_point{} && failedAt != Clock::time_point{})
    *failedAfterPullSeconds = std::chrono::duration<double>(failedAt - pulledAt).count();
  return intakes;
}

double UsbBenchmark::SyncLoopBlocksPerSecond(const std::string& port, std::uint32_t blocks) {
  for (const std::string& p : ports_) bed_.Unplug(p);
  unitsim::UsbUnitOptions options;
  options.frameMs = FRAME_MS;
  options.slotsPerFrame = SLOTS_PER_FRAME;
  bed_.Plug(port, options);
  CUsb usb;
  if (!WaitForCount(usb, 1)) throw std::runtime_error("the emulated unit did not appear");
  const std::string name = "usb:" + port + "\\\\PIPE00";
  const platform::HANDLE out = platform::OpenDevice(name.c_str(), platform::GENERIC_WRITE, platform::FILE_SHARE_WRITE);
  if (out == platform::INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + name);
  const CommandPacket start = MakeDataStartCommand(UpdateKind::DB, blocks * PACKET_SIZE);
  // The start command announces the file's size and is flushed before the clock starts, so only
  // the blocks are timed.
  bool ok = platform::WriteFile(out, start.bytes, PACKET_SIZE, nullptr) && platform::FlushFileBuffers(out);
  const std::uint8_t* pattern = PatternFile::Pattern();
  const auto begin = Clock::now();
  // One block per synchronous transfer: written, then waited for.
  for (std::uint32_t b = 0; ok && b < blocks; ++b)
    ok = platform::WriteFile(out, pattern + std::size_t{b} * PACKET_SIZE, PACKET_SIZE, nullptr) &&
         platform::FlushFileBuffers(out);
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  platform::CloseHandle(out);
  // Checked after the handle is closed, so a failure does not leave it open. The count must equal
  // the file's blocks alone, without the start command.
  if (!ok || bed_.BlocksReceived(port) != blocks) throw std::runtime_error("the synchronous loop lost blocks");
  return blocks / seconds;
}

void UsbBenchmark::Run(ResultTable& table) {
  // 19 packets every 100 ms make 190 blocks a second.
  const double ceiling = 1000.0 * SLOTS_PER_FRAME / FRAME_MS;
  table.Heading(ResultTable::Format(
      "USB source on emulated full-speed units (%d ms frames, %d packets each: %.0f blocks/s per unit); median of %d "
      "rounds (lowest..highest), each: synchronous loop, station on 1 unit, on %d, on %d with one pulled",
      FRAME_MS, SLOTS_PER_FRAME, ceiling, ROUNDS, UNITS, UNITS));
  const int counts[] = {1, UNITS};
  // In the arrays, index 0 is the run on one unit and index 1 the run on eight, as in `counts`.
  RoundFigure sync, toCeiling[2], toSync[2], failedAfter, othersToCeiling;
  bool exact[2] = {true, true};
  bool pulledFailed = true;
  bool othersExact = true;
  for (int r = 0; r < ROUNDS; ++r) {
    const double syncRate = SyncLoopBlocksPerSecond(ports_[0], SYNC_BLOCKS);
    sync.Add(syncRate);
    for (int c = 0; c < 2; ++c) {
      const std::vector<Intake> intakes = Station(counts[c], FILE_BLOCKS, -1, -1, nullptr);
      double worst = 1e9;
      double slowestRate = 1e9;
      for (const Intake& intake : intakes) {
        // The slowest unit decides the figure. An ideal 5.4 seconds against a measured 5.6 gives
        // 0.96.
        worst = std::min(worst, LinkSeconds(intake.blocks) / intake.seconds);
        slowestRate = std::min(slowestRate, intake.blocks / intake.seconds);
        exact[c] = exact[c] && intake.exact && intake.blocks == FILE_BLOCKS;
      }
      toCeiling[c].Add(worst);
      // Divided by the loop's rate from the same round, so that a slow spell of the machine weighs
      // on both: 180 blocks a second against 10 gives 18.
      toSync[c].Add(slowestRate / syncRate);
    }

    // Negative means that no failure was seen; Station overwrites it with the seconds from pull to
    // failure.
    double failedSeconds = -1;
    const std::vector<Intake> intakes = Station(UNITS, FILE_BLOCKS, PULLED_UNIT, PULL_AFTER_BLOCKS, &failedSeconds);
    double worst = 1e9;
    for (int i = 0; i < UNITS; ++i) {
      if (i == PULLED_UNIT) continue;
      const Intake& intake = intakes[static_cast<std::size_t>(i)];
      worst = std::min(worst, LinkSeconds(intake.blocks) / intake.seconds);
      othersExact = othersExact && intake.exact;
    }
    othersToCeiling.Add(worst);
    // A round whose failure was never seen counts as one past the time-out.
    failedAfter.Add(failedSeconds >= 0 ? failedSeconds : 1e9);
    // The pulled unit must fall short in every round; one round in which it came out exact misses
    // the target.
    pulledFailed = pulledFailed && !intakes[PULLED_UNIT].exact;
  }

  table.Row("bare synchronous loop, one block per transfer, 1 unit", sync.Text("%.1f") + " blocks/s");
  for (int c = 0; c < 2; ++c) {
    const char* plural = counts[c] == 1 ? "" : "s";
    // Speed is judged by the median, but exactness must hold for every unit in every round.
    table.Row(
        ResultTable::Format("station / link ceiling, %d unit%s, 64 KiB DB each (slowest unit)", counts[c], plural),
        toCeiling[c].Text("%.3f"), "at least 0.9, every unit exact", toCeiling[c].Median() >= 0.9 && exact[c]);
    table.Row(ResultTable::Format("station / synchronous loop, %d unit%s", counts[c], plural), toSync[c].Text("%.1f"),
              "at least 10", toSync[c].Median() >= 10);
  }
  const double timeout = platform::PIPE_TRANSFER_TIMEOUT_MS / 1000.0;
  // Uses the highest round instead of the median, so a single late failure misses the target, as
  // does the 1e9 stored for a failure never seen.
  table.Row("unit pulled mid-file: its row fails after the pull within", failedAfter.Text("%.2f") + " s",
            ResultTable::Format("%.1f s (the transfer time-out) in every round, row not Complete", timeout),
            pulledFailed && failedAfter.Highest() <= timeout);
  // Shows whether losing one unit slows or corrupts the rest; the pulled unit itself is left out
  // of both checks.
  table.Row("unit pulled mid-file: the other 7 / link ceiling (slowest)", othersToCeiling.Text("%.3f"),
            "at least 0.9, every one exact", othersToCeiling.Median() >= 0.9 && othersExact);
}

}  // namespace bench
