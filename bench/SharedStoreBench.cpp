#include "bench/SharedStoreBench.h"

#include "bench/LatencyProbe.h"
#include "bench/PatternFile.h"
#include "bench/ProcessorBinding.h"
#include "bench/RawWriter.h"
#include "bench/StationDriver.h"
#include "records/SpoolStore.h"
#include "records/SqliteStore.h"
#include "tests/support/PrivateDeviceRoot.h"

#include <algorithm>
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
    if (id == 0 ||
        !store.AddFile(id, {"DB", "/data/db.tbn", 8388608, hash, 131072, 131072, "Complete", hash, 8388608}) ||
        !store.AddFile(id, {"FW", "/data/fw.bin", 65536, hash, 1024, 1024, "Complete", hash, 65536}) ||
        !store.FinishUnit(id, false, "Complete"))
      throw std::runtime_error("the spool could not be written: " + store.LastError());
  }
}

}  // namespace

SharedStoreBench::SharedStoreBench()
    : deviceRoot_(testsupport::UsePrivateDeviceRoot(scratch_)), sim_(deviceRoot_, &intake_) {
  server_.LoadSchema();
  server_.GrantStation();
}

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
    records::SpoolStore station(server_.Uri("station"), spool, "line-1", nullptr);
    if (!station.Open()) throw std::runtime_error(station.LastError());
    for (int b = 0; b < SPOOLED_BATCHES; ++b) SpoolBatch(station);
  }
  server_.Start();
  const auto start = std::chrono::steady_clock::now();
  records::SpoolStore station(server_.Uri("station"), spool, "line-1", nullptr);
  if (!station.Open()) throw std::runtime_error(station.LastError());
  const auto deadline = start + std::chrono::minutes(2);
  while (server_.Sql("SELECT count(*) FROM plenwick.unit_record")[0] != std::to_string(records)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the spool was not forwarded in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  const double rate = records / seconds;
  table.Heading(
      ResultTable::Format("shared store: %d ended records (8 units a batch, 2 files each) forwarded from "
                          "a spool into a local PostgreSQL 15, the stations' role",
                          records));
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
  StationDriver withEmbedded(clock_, embedded), withShared(clock_, shared);
  LatencyProbe probe;
  // `commandBytes`: what precedes the file's blocks, as the units took it in.
  const auto timed = [&](const std::function<void()>& transfer, std::uint64_t commandBytes) {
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
    return timed(
        [&] {
          driver.ChooseDbFile(file);
          const QString problem = driver.RunBatch(probe, BATCH_TIMEOUT_MS, UNITS);
          if (!problem.isEmpty()) throw std::runtime_error("the station's batch failed: " + problem.toStdString());
        },
        3 * 64);
  };
  std::vector<double> raw, alone, withLine;
  for (int r = 0; r < ROUNDS; ++r) {
    // Interleaved, so that a noisy spell of the machine hits all three alike.
    raw.push_back(timed(
        [&] {
          const ProcessorBinding binding(UNITS);
          if (!RawWriter::Send(devicePaths_, FILE_SIZE, RawWriter::Proof::NONE))
            throw std::runtime_error("the bare loop failed");
        },
        64));
    alone.push_back(station(withEmbedded));
    withLine.push_back(station(withShared));
  }
  const double bestRaw = *std::min_element(raw.begin(), raw.end());
  const double bestAlone = *std::min_element(alone.begin(), alone.end());
  const double bestShared = *std::min_element(withLine.begin(), withLine.end());
  // The spread: how far the embedded store's rounds lay apart.
  const double spread = *std::max_element(alone.begin(), alone.end()) / bestAlone - 1;
  table.Heading(ResultTable::Format("station / raw, %d units, one 8 MiB DB file each, best of %d interleaved rounds",
                                    UNITS, ROUNDS));
  table.Row("station / raw, embedded store", ResultTable::Format("%.2f", bestRaw / bestAlone));
  table.Row("station / raw, shared store (spool + forwarder)", ResultTable::Format("%.2f", bestRaw / bestShared),
            ResultTable::Format(">= %.2f (embedded, within its spread of %.0f%%)", bestRaw / bestAlone / (1 + spread),
                                spread * 100),
            bestShared <= bestAlone * (1 + spread));
}

}  // namespace bench
