/*
 * Times how fast a full spool drains into a PostgreSQL server, then how close the station comes to
 * a bare write loop with each of two record stores. The first part fills a spool while the server
 * is stopped, restarts it and waits for the spool to empty. The second plugs in simulated units
 * and runs the loop and both stations in turn, timing each by what the units took in. The order of
 * the parts matters: the first one's count covers the whole unit_record table and must find only
 * its own records, and it leaves the server running for the second.
 */
#include "bench/SharedStoreBench.h"

#include "bench/LatencyProbe.h"
#include "bench/PatternFile.h"
#include "bench/ProcessorBinding.h"
#include "bench/RawWriter.h"
#include "bench/RoundFigure.h"
#include "bench/StationDriver.h"
#include "records/SpoolStore.h"
#include "records/SqliteStore.h"
#include "tests/support/PrivateDeviceRoot.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace bench {
namespace {

constexpr int SPOOLED_BATCHES = 500;  // of eight units: 4,000 records
constexpr int UNITS = 8;
constexpr double MIN_FORWARDED_PER_SECOND = 1000;
// 8,388,608 bytes, the size SpoolBatch also writes into its DB file entries.
constexpr std::uint32_t FILE_SIZE = 8u << 20;
constexpr int ROUNDS = 5;
constexpr int BATCH_TIMEOUT_MS = 120000;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A station's batch of eight units as its recorder writes it.
void SpoolBatch(records::RecordStore& store) {
  const std::int64_t batch = store.BeginBatch("KT-D5");
  for (int u = 0; u < UNITS; ++u) {
    const std::int64_t id = store.BeginUnit(batch, "No " + std::to_string(u + 1) + ".",
                                            "/run/plenwick/devices/unit-" + std::to_string(u), "");
    const std::string hash(64, 'a');
    // An id of 0 counts as a failure. The chain stops at the first step that fails, so LastError
    // is asked right after that step.
    if (id == 0 ||
        !store.AddFile(id, {"DB", "/data/db.tbn", 8388608, hash, 131072, 131072, "Complete", hash, 8388608}) ||
        !store.AddFile(id, {"FW", "/data/fw.bin", 65536, hash, 1024, 1024, "Complete", hash, 65536}) ||
        !store.FinishUnit(id, false, "Complete"))
      throw std::runtime_error("the spool could not be written: " + store.LastError());
  }
}

}  // namespace

// Members are built in the order the header declares them: scratch_ comes before deviceRoot_, and
// intake_ before sim_, so each exists when the next one needs it. Reordering the declarations
// would break this.
SharedStoreBench::SharedStoreBench()
    : deviceRoot_(testsupport::UsePrivateDeviceRoot(scratch_)), sim_(deviceRoot_, &intake_) {
  server_.LoadSchema();
  server_.GrantStation();
}

// Unit names come from the index, so the number of stored paths is enough to unplug every unit
// that was plugged in. It is zero when the station rows were never reached.
SharedStoreBench::~SharedStoreBench() {
  for (std::size_t i = 0; i < devicePaths_.size(); ++i) sim_.Unplug(testsupport::UnitName(static_cast<int>(i)));
  testsupport::ForgetPrivateDeviceRoot();
}

void SharedStoreBench::Run(ResultTable& table) {
  AddForwardingRows(table);
  AddStationRows(table);
}

void SharedStoreBench::AddForwardingRows(ResultTable& table) {
  const std::string spool = scratch_.File("forwarded-spool.sqlite");
  const int records = SPOOLED_BATCHES * UNITS;
  {
    // Filled while the server is away, as after an outage.
    server_.Stop(false);
    // This store lives only inside the block, so it is gone before the server starts and the
    // second store on the same spool does the forwarding that is timed.
    records::SpoolStore station(server_.Uri("station"), spool, "line-1", nullptr);
    if (!station.Open()) throw std::runtime_error(station.LastError());
    for (int b = 0; b < SPOOLED_BATCHES; ++b) SpoolBatch(station);
  }
  server_.Start();
  // Taken after the server has started, so its start-up is not counted, but before the store is
  // opened, so opening it is.
  const auto start = std::chrono::steady_clock::now();
  records::SpoolStore station(server_.Uri("station"), spool, "line-1", nullptr);
  if (!station.Open()) throw std::runtime_error(station.LastError());
  // Watched through the spool, which lets a record go once the server has kept it: a look costs the server nothing.
  records::SqliteStore watch(records::SqliteKind::Spool);
  if (!watch.OpenForReading(spool)) throw std::runtime_error(watch.LastError());
  const auto deadline = start + std::chrono::minutes(2);
  for (;;) {
    // Only an empty result ends the wait. A look that returns no value is tried again until the
    // deadline.
    const auto waiting = watch.Ended(1);
    if (waiting && waiting->empty()) break;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the spool was not forwarded in time");
    // A short pause beside the 4 seconds that 4,000 records take at the target rate.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  // An empty spool alone does not show that the records arrived, so the server's distinct keys are
  // counted before the rate is reported. Sql gives text, hence the comparison with a string.
  if (server_.Sql("SELECT count(DISTINCT record_key) FROM plenwick.unit_record")[0] != std::to_string(records))
    throw std::runtime_error("the shared store does not hold every spooled record once");
  const double rate = records / seconds;
  table.Heading(
      ResultTable::Format("shared store: %d ended records (8 units a batch, 2 files each) forwarded from "
                          "a spool into a local PostgreSQL 15, the stations' role",
                          records));
  // The first figure is relative to the target: 4,000 records in 2.5 seconds are 1,600 a second,
  // shown as 1.60.
  table.Row("records forwarded per second / target", ResultTable::Format("%.2f", rate / MIN_FORWARDED_PER_SECOND),
            ResultTable::Format(">= 1 (%.0f a second)", MIN_FORWARDED_PER_SECOND), rate >= MIN_FORWARDED_PER_SECOND);
}

void SharedStoreBench::AddStationRows(ResultTable& table) {
  unitsim::UnitOptions options;
  options.record = false;
  {
    // One processor per unit for the threads that move the bytes, as in station_bench (ProcessorBinding).
    const ProcessorBinding binding(UNITS);
    for (int i = 0; i < UNITS; ++i) devicePaths_.push_back(sim_.Plug(testsupport::UnitName(i), options));
  }
  const std::string file = scratch_.File("db.tbn");
  PatternFile::Write(file, FILE_SIZE);
  records::SqliteStore embedded;
  if (!embedded.Open(scratch_.File("records.sqlite"))) throw std::runtime_error(embedded.LastError());
  records::SpoolStore shared(server_.Uri("station"), scratch_.File("station-spool.sqlite"), "line-1", nullptr);
  if (!shared.Open()) throw std::runtime_error(shared.LastError());
  // Both stores are declared before the drivers, which hold references to them and must be
  // destroyed first.
  StationDriver withEmbedded(clock_, embedded), withShared(clock_, shared);
  LatencyProbe probe;
  // `commandBytes`: what precedes the file's blocks, as the units took it in.
  const auto timed = [&](const std::function<void()>& transfer, std::uint64_t commandBytes) {
    // The intake is reset before any byte moves and read only once every unit is idle. Each unit
    // must have taken in exactly the command bytes and the file: 192 + 8,388,608 = 8,388,800 for
    // the station, 64 + 8,388,608 = 8,388,672 for the bare loop. Otherwise the two times would not
    // be comparable.
    intake_.Reset(commandBytes);
    transfer();
    for (int i = 0; i < UNITS; ++i) sim_.WaitIdle(testsupport::UnitName(i));
    for (int i = 0; i < UNITS; ++i)
      if (intake_.FilesCompleted(i) != 1 || intake_.Bytes(i) != commandBytes + FILE_SIZE)
        throw std::runtime_error(testsupport::UnitName(i) + " did not take in exactly the file");
    return intake_.SpanSeconds();
  };
  // A worker sends the reset probe and the boot command before the start command.
  const auto station = [&](StationDriver& driver) {
    // Three commands of 64 bytes each precede the file, 192 bytes in all.
    return timed(
        [&] {
          driver.ChooseDbFile(file);
          // RunBatch returns the text of any message box the window opened, so a box of whatever
          // kind ends the benchmark here.
          const QString problem = driver.RunBatch(probe, BATCH_TIMEOUT_MS, UNITS);
          if (!problem.isEmpty()) throw std::runtime_error("the station's batch failed: " + problem.toStdString());
        },
        3 * 64);
  };
  // Each round's station / raw, with the embedded store and with the shared one.
  RoundFigure alone, withLine;
  for (int r = 0; r < ROUNDS; ++r) {
    // Interleaved, so that a noisy spell of the machine hits all three alike.
    const double raw = timed(
        [&] {
          // RunBatch binds the station's threads to the same number of processors, so neither side
          // of the ratio has more of them.
          const ProcessorBinding binding(UNITS);
          if (!RawWriter::Send(devicePaths_, FILE_SIZE, RawWriter::Proof::NONE))
            throw std::runtime_error("the bare loop failed");
        },
        64);
    // Both sides send the same file, so raw time over station time is the station's share of the
    // raw throughput: 2.0 seconds raw and 2.5 seconds for the station give 0.80.
    alone.Add(raw / station(withEmbedded));
    withLine.Add(raw / station(withShared));
  }
  table.Heading(ResultTable::Format(
      "station / raw, %d units, one 8 MiB DB file each, median (lowest..highest) of %d interleaved rounds", UNITS,
      ROUNDS));
  table.Row("station / raw, embedded store", alone.Text("%.2f"));
  // The shared store's median is held against the embedded store's worst round, which allows for
  // the noise between rounds: with embedded rounds of 0.88..0.95, a shared median of 0.90 passes.
  // The table shows two decimals, but the comparison uses the unrounded values.
  table.Row("station / raw, shared store (spool + forwarder)", withLine.Text("%.2f"),
            ResultTable::Format(">= %.2f (the embedded store's lowest round)", alone.Lowest()),
            withLine.Median() >= alone.Lowest());
}

}  // namespace bench
