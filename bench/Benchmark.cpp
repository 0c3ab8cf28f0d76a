/*
 * Times the same data through a bare write loop and through the station on simulated units, and
 * turns the times into table rows with targets. Plug sets up the units; Raw and Station each reset
 * the shared intake timer, make one transfer, wait until the units are idle and check what they
 * took in, so a Run comes back just for a whole transfer. RunFull makes the measurements in
 * rounds, while RunSmoke makes one small pass and compares recorded contents. Units, timer, probe
 * and driver are shared, so transfers must follow one another.
 */
#include "bench/Benchmark.h"

#include "bench/PatternFile.h"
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
// Every figure is the median of several rounds; in a round the runs it
// compares follow each other, so they see the same state of the machine. The
// large file's runs take long, so only every other round has one.
constexpr int ROUNDS = 15;
// Rounds 0, 2 .. 14 have a large run: 8 of 15, which is what the rounded-up division in RunFull's
// heading gives, (15 + 2 - 1) / 2.
constexpr int LARGE_FILE_EVERY = 2;
constexpr int LINK_ROUNDS = 5;
// RunUnthrottled gathers event loop lateness at a count of 8 alone, so without the 8 here the
// latency rows would have no samples.
constexpr int UNIT_COUNTS[] = {1, 8};
constexpr int BATCH_TIMEOUT_MS = 120000;

// What precedes a file's blocks: the bare loop sends the start command only,
// a worker the reset probe and the boot command before it.
constexpr std::uint32_t RAW_COMMAND_BYTES = PACKET_SIZE;
// CheckIntake compares exact totals, so a change in what a worker sends before the blocks must be
// matched here.
constexpr std::uint32_t STATION_COMMAND_BYTES = 3 * PACKET_SIZE;

// Targets.
constexpr double MIN_THROUGHPUT_RATIO = 0.7;
constexpr double MAX_LINK_TIME_RATIO = 1.05;
constexpr double LINEAR_TOLERANCE = 0.25;
constexpr double MAX_P99_LATENCY_MS = 20;
constexpr double MAX_LATENCY_MS = 50;
constexpr double MAX_PEAK_RSS_MB = 100;

// User plus system time of all threads since the process started, so callers subtract two
// readings. 2 s of user time and 500000 microseconds of system time give 2.5.
double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The kernel keeps this as a high-water mark that does not fall when memory is freed, so one
// reading at the end covers the whole run.
double PeakRssMb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;  // ru_maxrss is in KiB
}

// Integer division drops the remainder, so this suits whole MiB sizes; 256 KiB would read as 0
// MiB.
std::string SizeName(std::uint32_t size) { return ResultTable::Format("%u MiB", size / MIB); }

std::string UnitsName(int units) { return units == 1 ? "1 unit" : ResultTable::Format("%d units", units); }

// On a terminal only: a log keeps just the table.
void Progress(const std::string& text) {
  if (::isatty(STDERR_FILENO)) std::fprintf(stderr, "station_bench: %s\n", text.c_str());
}

// Counts the affinity mask, which can hold fewer processors than the machine has. If the mask
// cannot be read the hardware count stands in, and that is 0 where the library does not know it.
int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
  return CPU_COUNT(&set);
}

}  // namespace

// The window and its workers find the units through the device root.
Benchmark::Benchmark() : deviceRoot_(testsupport::UsePrivateDeviceRoot(scratch_)), sim_(deviceRoot_, &intake_) {
  // Made last: by now the initialiser list has set the device root, and the clock and scratch
  // directory the driver uses exist.
  driver_ = std::make_unique<StationDriver>(clock_, scratch_.File("records.sqlite"));
}

Benchmark::~Benchmark() {
  driver_.reset();  // stops any worker before the units go
  UnplugAll();
  testsupport::ForgetPrivateDeviceRoot();
}

// Replaces whatever units are plugged, so each measurement gets units with its own options. Entry
// i of devicePaths_ belongs to UnitName(i), and the unplugging, the idle waits and the checks
// rebuild the names from that index. With no units plugged the unplugging does nothing, so the
// first call needs no special case.
void Benchmark::Plug(int units, const unitsim::UnitOptions& options) {
  UnplugAll();
  for (int i = 0; i < units; ++i) devicePaths_.push_back(sim_.Plug(testsupport::UnitName(i), options));
}

void Benchmark::UnplugAll() {
  for (std::size_t i = 0; i < devicePaths_.size(); ++i) sim_.Unplug(testsupport::UnitName(static_cast<int>(i)));
  devicePaths_.clear();
}

// The running number keeps the names apart, so the files of one run lie side by side. They hold
// the repeated pattern, the same bytes the bare loop sends, so both sides of a comparison carry
// equal data.
std::string Benchmark::MakeFile(std::uint32_t size) {
  const std::string path = scratch_.File(ResultTable::Format("db-%d.tbn", files_++));
  PatternFile::Write(path, size);
  return path;
}

Benchmark::Run Benchmark::Raw(std::uint32_t size, RawWriter::Proof proof) {
  intake_.Reset();
  const double cpu = CpuSeconds();
  const bool sent = RawWriter::Send(devicePaths_, size, proof);
  // Send returns when the loops have written their last block, which a unit may still be taking
  // in. The span, the processor time and the byte counts are therefore read after the waits.
  for (std::size_t i = 0; i < devicePaths_.size(); ++i) sim_.WaitIdle(testsupport::UnitName(static_cast<int>(i)));
  const Run run{intake_.SpanSeconds(), CpuSeconds() - cpu};
  if (!sent) throw std::runtime_error("the bare loop could not write into every unit, or a digest differed");
  CheckIntake(size, RAW_COMMAND_BYTES, "bare loop");
  return run;
}

// Measures a batch in the same way as Raw. The file is chosen before the timer is reset and the
// processor time read, so choosing it is not part of the figures. An empty problem text means the
// batch succeeded. The probe is handed to the batch, and RunUnthrottled reads its samples
// afterwards.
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

// Two times can be compared only if each unit took in the whole stream. With 64-byte packets, the
// 8 MiB file must come to 8388608 + 64 bytes from the bare loop and 8388608 + 192 from the
// station, with one completed file per unit; a byte too few or too many throws.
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

// Compares contents where CheckIntake compares counts, so the units must have been plugged with
// recording on. It goes on after a mismatch, so each unit that failed gets its own line.
bool Benchmark::CheckRecorded(std::uint32_t size, const char* what) const {
  const std::vector<std::uint8_t> expected = PatternFile::Bytes(size);
  bool ok = true;
  for (std::size_t i = 0; i < devicePaths_.size(); ++i) {
    const std::string name = testsupport::UnitName(static_cast<int>(i));
    const auto files = sim_.Files(name);
    // The last file is the one to look at, because RunSmoke sends several in a row to the same
    // units.
    const bool received = !files.empty() && files.back().complete && files.back().kind == unitsim::KIND_DB &&
                          files.back().announcedSize == size && files.back().bytes == expected;
    if (!received || !sim_.Violations(name).empty()) {
      std::fprintf(stderr, "station_bench: %s did not receive the file exactly (%s)\n", name.c_str(), what);
      ok = false;
    }
  }
  return ok;
}

// The order matters: the unthrottled rounds fill the lateness that AddLatencyRows reads, and peak
// memory is read after the last transfer so that it covers them all.
void Benchmark::RunFull(ResultTable& table) {
  const std::string smallFile = MakeFile(SMALL_FILE);
  const std::string largeFile = MakeFile(LARGE_FILE);
  const std::string linkFile = MakeFile(LINK_FILE);

  table.Heading(ResultTable::Format(
      "unthrottled links, one DB file per unit; median of %d rounds (lowest..highest) of station %s, raw and raw "
      "with SHA-256, %s rows of %d of them; MB/s of all units together",
      ROUNDS, SizeName(SMALL_FILE).c_str(), SizeName(LARGE_FILE).c_str(),
      (ROUNDS + LARGE_FILE_EVERY - 1) / LARGE_FILE_EVERY));
  Lateness lateness;
  for (int units : UNIT_COUNTS) RunUnthrottled(table, units, smallFile, largeFile, lateness);
  AddLatencyRows(table, lateness);

  table.Heading(
      ResultTable::Format("links at %llu B/s per unit, one %s DB file per unit; median of %d rounds "
                          "(lowest..highest)",
                          static_cast<unsigned long long>(LINK_RATE), SizeName(LINK_FILE).c_str(), LINK_ROUNDS));
  for (int units : UNIT_COUNTS) RunLinkRate(table, units, linkFile);
  UnplugAll();

  table.Heading("process");
  const double rss = PeakRssMb();
  table.Row("peak resident memory, whole run (up to 8 units)", ResultTable::Format("%.1f MB", rss),
            ResultTable::Format("< %.0f MB", MAX_PEAK_RSS_MB), rss < MAX_PEAK_RSS_MB);
  table.Row("fixed pauses skipped (virtual time)",
            ResultTable::Format("%.1f s", static_cast<double>(clock_.Now()) / 1000));
  table.Row("processors available", ResultTable::Format("%d", UsableProcessors()));
}

// Each comparison is a ratio of two runs within one round, and the table shows the median of those
// ratios. A machine that is slower in some rounds than in others then shifts both runs of a ratio
// together.
void Benchmark::RunUnthrottled(ResultTable& table, int units, const std::string& smallFile,
                               const std::string& largeFile, Lateness& lateness) {
  unitsim::UnitOptions options;
  // The units need not keep what they receive, as CheckIntake works from counts. Keeping 64 MiB on
  // each of 8 units would take 512 MiB, far over the peak memory target.
  options.record = false;
  Plug(units, options);
  // Copies the lateness out straight after the batch, since the probe clears its samples at the
  // next Start. Batches of both sizes count: 15 small and 8 large ones make 23.
  const auto station = [&](const std::string& file, std::uint32_t size) {
    const Run run = Station(file, size);
    if (units == 8) {
      const std::vector<double>& samples = probe_.Samples();
      lateness.pooled.insert(lateness.pooled.end(), samples.begin(), samples.end());
      lateness.median.Add(LatencyProbe::Percentile(samples, 50));
      lateness.p99.Add(LatencyProbe::Percentile(samples, 99));
      lateness.maximum.Add(LatencyProbe::Percentile(samples, 100));
    }
    return run;
  };
  // Megabytes of a million bytes over all units, commands left out. 8388608 bytes on 8 units are
  // 67.1 MB, so a run of 0.5 s gives 134.2 MB/s.
  const double smallMb = static_cast<double>(SMALL_FILE) * units / 1e6;
  const double largeMb = static_cast<double>(LARGE_FILE) * units / 1e6;
  RoundFigure rawRate, stationRate, largeRate, ratio, linear, cpuRatio, proofRatio, proofCpuRatio;
  for (int r = 0; r < ROUNDS; ++r) {
    Progress(ResultTable::Format("%s unthrottled, round %d of %d", UnitsName(units).c_str(), r + 1, ROUNDS));
    // Every other round runs backwards, so a machine getting busier or
    // quieter during a round favours neither side of a comparison.
    const bool forwards = r % 2 == 0;
    const bool withLarge = r % LARGE_FILE_EVERY == 0;
    Run small, raw, proof, large;
    if (forwards) {
      if (withLarge) large = station(largeFile, LARGE_FILE);
      small = station(smallFile, SMALL_FILE);
      raw = Raw(SMALL_FILE, RawWriter::Proof::NONE);
      proof = Raw(SMALL_FILE, RawWriter::Proof::SHA256);
    } else {
      proof = Raw(SMALL_FILE, RawWriter::Proof::SHA256);
      raw = Raw(SMALL_FILE, RawWriter::Proof::NONE);
      small = station(smallFile, SMALL_FILE);
      if (withLarge) large = station(largeFile, LARGE_FILE);
    }
    rawRate.Add(smallMb / raw.seconds);
    stationRate.Add(smallMb / small.seconds);
    // Both runs carry the same file, so the inverse ratio of the times is the ratio of the
    // throughputs. Raw in 0.40 s and the station in 0.50 s give 0.80, which meets the target of
    // 0.70.
    ratio.Add(raw.seconds / small.seconds);
    // This ratio is the other way up, a cost: 1.50 means the station used half as much processor
    // time again as the bare loop.
    cpuRatio.Add(small.cpuSeconds / raw.cpuSeconds);
    proofRatio.Add(raw.seconds / proof.seconds);
    proofCpuRatio.Add(proof.cpuSeconds / raw.cpuSeconds);
    // Without a large run its seconds are still 0, which would spoil both figures below.
    if (!withLarge) continue;
    largeRate.Add(largeMb / large.seconds);
    linear.Add(large.seconds / small.seconds);
  }

  const std::string count = UnitsName(units);
  table.Row("raw, " + count + ", " + SizeName(SMALL_FILE), rawRate.Text("%.1f") + " MB/s");
  table.Row("station, " + count + ", " + SizeName(SMALL_FILE), stationRate.Text("%.1f") + " MB/s");
  table.Row("station / raw, " + count, ratio.Text("%.2f"), ResultTable::Format(">= %.2f", MIN_THROUGHPUT_RATIO),
            ratio.Median() >= MIN_THROUGHPUT_RATIO);
  table.Row("station, " + count + ", " + SizeName(LARGE_FILE), largeRate.Text("%.1f") + " MB/s");
  // Eight times the data should take eight times as long; with a tolerance of 0.25, medians from 6
  // to 10 pass.
  const double factor = static_cast<double>(LARGE_FILE) / SMALL_FILE;
  table.Row("station time " + SizeName(LARGE_FILE) + " / " + SizeName(SMALL_FILE) + ", " + count, linear.Text("%.2f"),
            ResultTable::Format("%.0f +/- %.0f%%", factor, LINEAR_TOLERANCE * 100),
            std::abs(linear.Median() / factor - 1) <= LINEAR_TOLERANCE);
  // The whole process's processor time: workers, units and window.
  table.Row("processor time, station / raw, " + count, cpuRatio.Text("%.2f"));
  table.Row("content proof: raw with SHA-256 / raw, " + count, proofRatio.Text("%.2f"));
  table.Row("content proof: processor time, raw with SHA-256 / raw, " + count, proofCpuRatio.Text("%.2f"));
}

// The yardstick here is the least time the link allows instead of a bare loop run. Each unit has a
// link of its own, so that time does not depend on the number of units.
void Benchmark::RunLinkRate(ResultTable& table, int units, const std::string& file) {
  unitsim::UnitOptions options;
  options.record = false;
  options.linkRate = LINK_RATE;
  Plug(units, options);
  // Every byte a unit takes in, commands included, passes its link.
  const double least = static_cast<double>(LINK_FILE + STATION_COMMAND_BYTES) / static_cast<double>(LINK_RATE);
  RoundFigure ratio;
  for (int r = 0; r < LINK_ROUNDS; ++r) {
    Progress(ResultTable::Format("%s at the link rate, round %d of %d", UnitsName(units).c_str(), r + 1, LINK_ROUNDS));
    ratio.Add(Station(file, LINK_FILE).seconds / least);
  }
  table.Row("transfer time / least time, " + UnitsName(units), ratio.Text("%.3f"),
            ResultTable::Format("<= %.2f", MAX_LINK_TIME_RATIO), ratio.Median() <= MAX_LINK_TIME_RATIO);
}

// The targets are checked on the pooled samples, not on a median over batches, so one late
// interval in one batch is enough to set the maximum.
void Benchmark::AddLatencyRows(ResultTable& table, const Lateness& lateness) {
  table.Heading(
      ResultTable::Format("window event loop while 8 units stream: 5 ms timer, lateness of %zu intervals "
                          "of %zu batches pooled (each batch's own: lowest..highest)",
                          lateness.pooled.size(), lateness.p99.Rounds()));
  const auto text = [&](double pooled, const RoundFigure& perBatch) {
    return ResultTable::Format("%.2f ms (%.2f..%.2f)", pooled, perBatch.Lowest(), perBatch.Highest());
  };
  const double p99 = LatencyProbe::Percentile(lateness.pooled, 99);
  const double worst = LatencyProbe::Percentile(lateness.pooled, 100);
  table.Row("lateness median", text(LatencyProbe::Percentile(lateness.pooled, 50), lateness.median));
  table.Row("lateness 99th percentile", text(p99, lateness.p99), ResultTable::Format("< %.0f ms", MAX_P99_LATENCY_MS),
            p99 < MAX_P99_LATENCY_MS);
  table.Row("lateness maximum", text(worst, lateness.maximum), ResultTable::Format("< %.0f ms", MAX_LATENCY_MS),
            worst < MAX_LATENCY_MS);
}

bool Benchmark::RunSmoke() {
  const std::string file = MakeFile(SMOKE_FILE);
  unitsim::UnitOptions options;
  options.record = true;
  Plug(8, options);
  Raw(SMOKE_FILE, RawWriter::Proof::NONE);
  bool ok = CheckRecorded(SMOKE_FILE, "bare loop");
  Raw(SMOKE_FILE, RawWriter::Proof::SHA256);
  // The check stands to the left of the && so that it still runs, and reports, after an earlier
  // mode has failed.
  ok = CheckRecorded(SMOKE_FILE, "bare loop with SHA-256") && ok;
  Station(file, SMOKE_FILE);
  ok = CheckRecorded(SMOKE_FILE, "station") && ok;
  options.linkRate = LINK_RATE;
  // The link rate is taken from the options at plugging, so the units are plugged anew. At this
  // rate the 256 KiB file needs about 0.22 s.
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
