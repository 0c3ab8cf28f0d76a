#pragma once
// A station's store when its line shares one: every record is written to a
// local spool first (SQLite, durable before the unit is served), and a
// forwarder thread delivers each ended record to the shared PostgreSQL store
// and then removes it from the spool. A record's key makes a delivery that is
// repeated (the station ended between the two steps, or two front ends of
// one station forward the same spool) a no-op. The server being down, going
// away or coming back never holds a batch: records wait in the spool and go
// when it answers. The operator is told once when records begin to wait and
// once when all of them have gone through.
#include "records/PostgresStore.h"
#include "records/RecordStore.h"
#include "records/SqliteStore.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace records {

class SpoolStore final : public RecordStore {
 public:
  using Notice = std::function<void(const std::string& text)>;
  // How long the forwarder waits before it tries a server that failed again.
  static constexpr std::chrono::milliseconds RETRY{2000};
  // Records delivered in one transaction.
  static constexpr std::size_t DELIVERY_SIZE = 200;

  // `notice` tells the operator, from the forwarder's thread.
  SpoolStore(std::string connection, std::string spoolPath, std::string station, Notice notice,
             std::chrono::milliseconds retry = RETRY);
  // Delivers what waits once more, then stops the forwarder; what could not
  // go waits in the spool for the next start.
  ~SpoolStore() override;

  // Opens the spool, marking the records of stations that are gone
  // "interrupted", and starts the forwarder, which first delivers whatever
  // an earlier run left. False when the spool cannot be opened; the server
  // is not needed.
  bool Open();

  bool IsOpen() const override { return spool_.IsOpen(); }
  std::string Name() const override { return shared_.Name(); }
  std::string LastError() const override;
  std::int64_t BeginBatch(const std::string& model) override;
  std::int64_t BeginUnit(std::int64_t batchId, const std::string& row, const std::string& devicePath,
                         const std::string& serial) override;
  bool AddFile(std::int64_t recordId, const FileEntry& file) override;
  bool FinishUnit(std::int64_t recordId, bool resetMode, const std::string& result) override;
  // The records still waiting in the spool.
  using RecordStore::History;
  std::optional<std::vector<UnitRecord>> History(const HistoryQuery& query) const override;

  const std::string& SpoolPath() const { return spoolPath_; }

 private:
  enum class Outcome { AllThrough, Failed };

  void Forward();
  // Delivers until the spool holds no ended record, or a step fails (`cause`).
  Outcome DeliverWaiting(std::string& cause);

  const std::string spoolPath_;
  std::string openError_;  // set by Open, before the forwarder starts
  SqliteStore spool_;
  PostgresStore shared_;
  const Notice notice_;
  const std::chrono::milliseconds retry_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = true;  // a record ended, or the forwarder has not looked yet
  bool stop_ = false;
  bool waiting_ = false;  // the operator was told that records wait
  std::thread forwarder_;
};

}  // namespace records
