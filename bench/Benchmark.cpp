#include "bench/Benchmark.h"

#include "bench/PatternFile.h"
#include "bench/RawWriter.h"
#include "engine/CommandPacket.h"
#include "tests/support/PrivateDeviceRoot.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace bench {
namespace {

constexpr std::uint32_t MIB = 1u << 20;
// Unthrottled links: a file of at least 8 MiB, and one 8 times larger to show the cost is linear.
constexpr std::uint32_t SMALL_FILE = 8 * MIB;
constexpr std::uint32_t LARGE_FILE = 64 * MIB;
constexpr std::uint32_t LINK_FILE = 2 * MIB;
constexpr std::uint32_t SMOKE_FILE = 256 * 1024;
constexpr std::uint64_t LINK_RATE = 1216000;  // bytes per second per unit
// Short runs are repeated more: the placement of a writer and its unit on the
// processors varies from run to run and weighs most in a short run.
constexpr int REPEATS = 3;
constexpr int SHORT_REPEATS = 7;
constexpr int UNIT_COUNTS[] = {1, 8};
constexpr int BATCH_TIMEOUT_MS = 120000;

// What precedes a file's blocks: the bare loop sends the start command only,
// a worker the reset probe and the boot command before it.
constexpr std::uint32_t RAW_COMMAND_BYTES = PACKET_SIZE;
constexpr std::uint32_t STATION_COMMAND_BYTES = 3 * PACKET_SIZE;

// Targets.
constexpr double MIN_THROUGHPUT_RATIO = 0.7;
constexpr double MAX_LINK_TIME_RATIO = 1.05;
constexpr double LINEAR_TOLERANCE = 0.25;
constexpr double MAX_P99_LATENCY_MS = 20;
constexpr double MAX_LATENCY_MS = 50;
constexpr double MAX_PEAK_RSS_MB = 100;

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double PeakRssMb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;  // ru_maxrss is in KiB
}

std::string SizeName(std::uint32_t size) { return ResultTable::Format("%u MiB", size / MIB); }

std::string UnitsName(int units) { return units == 1 ? "1 unit" : ResultTable::Format("%d units", units); }

// On a terminal only: a log keeps just the table.
void Progress(const std::string& text) {
  if (::isatty(STDERR_FILENO)) std::fprintf(stderr, "station_bench: %s\n", text.c_str());
}

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
  return CPU_COUNT(&set);
}

}  // namespace

void Benchmark::Best::Add(const Run& r) {
  run.seconds = std::min(run.seconds, r.seconds);
  run.cpuSeconds = std::min(run.cpuSeconds, r.cpuSeconds);
}

// The window and its workers find the units through the device root.
Benchmark::Benchmark() : deviceRoot_(testsupport::UsePrivateDeviceRoot(scratch_)), sim_(deviceRoot_, &intake_) {
  driver_ = std::make_unique<StationDriver>(clock_, scratch_.File("records.sqlite"));
}

Benchmark::~Benchmark() {
  driver_.reset();  // stops any worker before the units go
  UnplugAll();
  testsupport::ForgetPrivateDeviceRoot();
}

void Benchmark::Plug(int units, const unitsim::UnitOptions& options) {
  UnplugAll();
  for (int i = 0; i < units; ++i) devicePaths_.push_back(sim_.Plug(testsupport::UnitName(i), options));
}

void Benchmark::UnplugAll() {
  for (std::size_t i = 0; i < devicePaths_.size(); ++i) sim_.Unplug(testsupport::UnitName(static_cast<int>(i)));
  devicePaths_.clear();
}

std::string Benchmark::MakeFile(std::uint32_t size) {
  const std::string path = scratch_.File(ResultTable::Format("db-%d.tbn", files_++));
  PatternFile::Write(path, size);
  return path;
}

Benchmark::Run Benchmark::Raw(std::uint32_t size) {
  intake_.Reset();
  const double cpu = CpuSeconds();
  const bool sent = RawWriter::Send(devicePaths_, size);
  for (std::size_t i = 0; i < devicePaths_.size(); ++i) sim_.WaitIdle(testsupport::UnitName(static_cast<int>(i)));
  const Run run{intake_.SpanSeconds(), CpuSeconds() - cpu};
  if (!sent) throw std::runtime_error("the bare loop could not write into every unit");
  CheckIntake(size, RAW_COMMAND_BYTES, "bare loop");
  return run;
}

Benchmark::Run Benchmark::Station(const std::string& file, std::uint32_t size) {
  driver_->ChooseDbFile(file);
  intake_.Reset();
  const double cpu = CpuSeconds();
  const QString problem = driver_->RunBatch(probe_, BATCH_TIMEOUT_MS);
  for (std::size_t i = 0; i < devicePaths_.size(); ++i) sim_.WaitIdle(testsupport::UnitName(static_cast<int>(i)));
  const Run run{intake_.SpanSeconds(), CpuSeconds() - cpu};
  if (!problem.isEmpty()) throw std::runtime_error("the station's batch failed: " + problem.toStdString());
  CheckIntake(size, STATION_COMMAND_BYTES, "station");
  return run;
}

void Benchmark::CheckIntake(std::uint32_t size, std::uint32_t commandBytes, const char* what) const {
  if (intake_.Violations() != 0)
    throw std::runtime_error(std::string("a unit found protocol violations (") + what + ")");
  for (std::size_t i = 0; i < devicePaths_.size(); ++i) {
    const int u = static_cast<int>(i);
    if (intake_.Bytes(u) != std::uint64_t{commandBytes} + size || intake_.FilesCompleted(u) != 1)
      throw std::runtime_error(
          ResultTable::Format("%s took in %llu bytes and %llu whole files, not %u bytes and one file (%s)",
                              testsupport::UnitName(u).c_str(), static_cast<unsigned long long>(intake_.Bytes(u)),
                              static_cast<unsigned long long>(intake_.FilesCompleted(u)), commandBytes + size, what));
  }
}

bool Benchmark::CheckRecorded(std::uint32_t size, const char* what) const {
  const std::vector<std::uint8_t> expected = PatternFile::Bytes(size);
  bool ok = true;
  for (std::size_t i = 0; i < devicePaths_.size(); ++i) {
    const std::string name = testsupport::UnitName(static_cast<int>(i));
    const auto files = sim_.Files(name);
    const bool received = !files.empty() && files.back().complete && files.back().kind == unitsim::KIND_DB &&
                          files.back().announcedSize == size && files.back().bytes == expected;
    if (!received || !sim_.Violations(name).empty()) {
      std::fprintf(stderr, "station_bench: %s did not receive the file exactly (%s)\n", name.c_str(), what);
      ok = false;
    }
  }
  return ok;
}

void Benchmark::RunFull(ResultTable& table) {
  const std::string smallFile = MakeFile(SMALL_FILE);
  const std::string largeFile = MakeFile(LARGE_FILE);
  const std::string linkFile = MakeFile(LINK_FILE);

  table.Heading(
      ResultTable::Format("unthrottled links, one DB file per unit, best of %d runs (%s: of %d); "
                          "MB/s and per-block figures of all units together",
                          SHORT_REPEATS, SizeName(LARGE_FILE).c_str(), REPEATS));
  std::vector<double> lateness;
  int latencyBatches = 0;
  for (int units : UNIT_COUNTS) {
    unitsim::UnitOptions options;
    options.record = false;
    Plug(units, options);
    Best raw, small, large;
    const auto station = [&](Best& best, const std::string& file, std::uint32_t size) {
      best.Add(Station(file, size));
      if (units != 8) return;
      lateness.insert(lateness.end(), probe_.Samples().begin(), probe_.Samples().end());
      ++latencyBatches;
    };
    for (int r = 0; r < SHORT_REPEATS; ++r) {
      Progress(ResultTable::Format("%s unthrottled, run %d of %d", UnitsName(units).c_str(), r + 1, SHORT_REPEATS));
      // Interleaved, so that a noisy spell of the machine hits all of them alike.
      raw.Add(Raw(SMALL_FILE));
      station(small, smallFile, SMALL_FILE);
      if (r < REPEATS) station(large, largeFile, LARGE_FILE);
    }
    AddThroughputRows(table, units, raw.run, small.run, large.run);
  }
  AddLatencyRows(table, lateness, latencyBatches);

  table.Heading(ResultTable::Format("links at %llu B/s per unit, one %s DB file per unit, best of %d runs",
                                    static_cast<unsigned long long>(LINK_RATE), SizeName(LINK_FILE).c_str(), REPEATS));
  for (int units : UNIT_COUNTS) {
    unitsim::UnitOptions options;
    options.record = false;
    options.linkRate = LINK_RATE;
    Plug(units, options);
    Best best;
    for (int r = 0; r < REPEATS; ++r) {
      Progress(ResultTable::Format("%s at the link rate, run %d of %d", UnitsName(units).c_str(), r + 1, REPEATS));
      best.Add(Station(linkFile, LINK_FILE));
    }
    // Every byte a unit takes in, commands included, passes its link.
    const double least = static_cast<double>(LINK_FILE + STATION_COMMAND_BYTES) / static_cast<double>(LINK_RATE);
    const double ratio = best.run.seconds / least;
    table.Row("transfer time / least time, " + UnitsName(units),
              ResultTable::Format("%.3f (%.3f s / %.3f s)", ratio, best.run.seconds, least),
              ResultTable::Format("<= %.2f", MAX_LINK_TIME_RATIO), ratio <= MAX_LINK_TIME_RATIO);
  }
  UnplugAll();

  table.Heading("process");
  const double rss = PeakRssMb();
  table.Row("peak resident memory, whole run (up to 8 units)", ResultTable::Format("%.1f MB", rss),
            ResultTable::Format("< %.0f MB", MAX_PEAK_RSS_MB), rss < MAX_PEAK_RSS_MB);
  table.Row("fixed pauses skipped (virtual time)",
            ResultTable::Format("%.1f s", static_cast<double>(clock_.Now()) / 1000));
  table.Row("processors available", ResultTable::Format("%d", UsableProcessors()));
}

void Benchmark::AddThroughputRows(ResultTable& table, int units, const Run& raw, const Run& small, const Run& large) {
  const std::string count = UnitsName(units);
  const double rawRate = static_cast<double>(SMALL_FILE) * units / 1e6 / raw.seconds;
  const double stationRate = static_cast<double>(SMALL_FILE) * units / 1e6 / small.seconds;
  const double ratio = stationRate / rawRate;
  table.Row("raw, " + count + ", " + SizeName(SMALL_FILE), ResultTable::Format("%.1f MB/s", rawRate));
  table.Row("station, " + count + ", " + SizeName(SMALL_FILE), ResultTable::Format("%.1f MB/s", stationRate));
  table.Row("station / raw, " + count, ResultTable::Format("%.2f", ratio),
            ResultTable::Format(">= %.2f", MIN_THROUGHPUT_RATIO), ratio >= MIN_THROUGHPUT_RATIO);
  table.Row("station, " + count + ", " + SizeName(LARGE_FILE),
            ResultTable::Format("%.1f MB/s", static_cast<double>(LARGE_FILE) * units / 1e6 / large.seconds));
  const double factor = static_cast<double>(LARGE_FILE) / SMALL_FILE;
  const double linear = large.seconds / small.seconds;
  table.Row("station time " + SizeName(LARGE_FILE) + " / " + SizeName(SMALL_FILE) + ", " + count,
            ResultTable::Format("%.2f", linear), ResultTable::Format("%.0f +/- %.0f%%", factor, LINEAR_TOLERANCE * 100),
            std::abs(linear / factor - 1) <= LINEAR_TOLERANCE);
  // Per block of all units together: wall time of the batch, processor time of the whole process.
  const double blocks = static_cast<double>(SMALL_FILE) / PACKET_SIZE * units;
  table.Row("station overhead per block, " + count + ", wall / cpu",
            ResultTable::Format("%+.0f ns / %+.0f ns", (small.seconds - raw.seconds) / blocks * 1e9,
                                (small.cpuSeconds - raw.cpuSeconds) / blocks * 1e9));
  table.Row("cpu per block, " + count + ", raw / station",
            ResultTable::Format("%.0f ns / %.0f ns", raw.cpuSeconds / blocks * 1e9, small.cpuSeconds / blocks * 1e9));
}

void Benchmark::AddLatencyRows(ResultTable& table, const std::vector<double>& lateness, int batches) {
  table.Heading(
      ResultTable::Format("window event loop while 8 units stream: 5 ms timer, lateness of %zu intervals "
                          "of %d batches pooled",
                          lateness.size(), batches));
  const double p99 = LatencyProbe::Percentile(lateness, 99);
  const double worst = LatencyProbe::Percentile(lateness, 100);
  table.Row("lateness median", ResultTable::Format("%.2f ms", LatencyProbe::Percentile(lateness, 50)));
  table.Row("lateness 99th percentile", ResultTable::Format("%.2f ms", p99),
            ResultTable::Format("< %.0f ms", MAX_P99_LATENCY_MS), p99 < MAX_P99_LATENCY_MS);
  table.Row("lateness maximum", ResultTable::Format("%.2f ms", worst), ResultTable::Format("< %.0f ms", MAX_LATENCY_MS),
            worst < MAX_LATENCY_MS);
}

bool Benchmark::RunSmoke() {
  const std::string file = MakeFile(SMOKE_FILE);
  unitsim::UnitOptions options;
  options.record = true;
  Plug(8, options);
  Raw(SMOKE_FILE);
  bool ok = CheckRecorded(SMOKE_FILE, "bare loop");
  Station(file, SMOKE_FILE);
  ok = CheckRecorded(SMOKE_FILE, "station") && ok;
  options.linkRate = LINK_RATE;
  Plug(8, options);
  Station(file, SMOKE_FILE);
  ok = CheckRecorded(SMOKE_FILE, "station at the link rate") && ok;
  UnplugAll();
  // Two station batches of eight units: sixteen records, each Complete with its file's entry.
  const auto records = driver_->Records();
  std::size_t complete = 0;
  for (const auto& r : records)
    complete += r.result == "Complete" && r.files.size() == 1 && r.files[0].result == "Complete";
  if (records.size() != 16 || complete != records.size()) {
    std::printf("station_bench --smoke: %zu unit records, %zu of them Complete; 16 expected\n", records.size(),
                complete);
    ok = false;
  }
  if (ok)
    std::printf(
        "station_bench --smoke: 8 units received every byte of the %u-byte file in every mode, "
        "each batch's units recorded\n",
        SMOKE_FILE);
  return ok;
}

}  // namespace bench
