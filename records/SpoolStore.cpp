/*
 * Writes every record to the local spool on the caller's thread and moves the ended ones to the
 * shared server on a second thread. FinishUnit sets due_ under mutex_ and wakes Forward, which
 * runs DeliverWaiting with that mutex released, so a slow server does not hold FinishUnit. A
 * record is removed from the spool only after the server took it. The thread exists only after
 * Open has succeeded, and the destructor joins it before the members it uses go.
 */
#include "records/SpoolStore.h"

#include "engine/StationTexts.h"

#include <utility>

namespace records {

SpoolStore::SpoolStore(std::string connection, std::string spoolPath, std::string station, Notice notice,
                       std::chrono::milliseconds retry)
    : spoolPath_(std::move(spoolPath)),
      spool_(SqliteKind::Spool, std::move(station)),
      shared_(std::move(connection)),
      notice_(std::move(notice)),
      retry_(retry) {}

SpoolStore::~SpoolStore() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Without a successful Open there is no thread, and joining one that is not joinable would
  // throw.
  if (forwarder_.joinable()) forwarder_.join();
}

bool SpoolStore::Open() {
  if (spoolPath_.empty()) {
    openError_ = "no folder for the spool is known; set spool= in plenwick.conf";
    return false;
  }
  if (!spool_.Open(spoolPath_)) {
    openError_ = "the spool " + spoolPath_ + ": " + spool_.LastError();
    return false;
  }
  forwarder_ = std::thread([this] { Forward(); });
  return true;
}

std::string SpoolStore::LastError() const {
  if (!openError_.empty()) return openError_;
  return "the spool " + spoolPath_ + ": " + spool_.LastError();
}

std::int64_t SpoolStore::BeginBatch(const std::string& model) { return spool_.BeginBatch(model); }

std::int64_t SpoolStore::BeginUnit(std::int64_t batchId, const std::string& row, const std::string& devicePath,
                                   const std::string& serial) {
  return spool_.BeginUnit(batchId, row, devicePath, serial);
}

bool SpoolStore::AddFile(std::int64_t recordId, const FileEntry& file) { return spool_.AddFile(recordId, file); }

bool SpoolStore::FinishUnit(std::int64_t recordId, bool resetMode, const std::string& result) {
  if (!spool_.FinishUnit(recordId, resetMode, result)) return false;
  {
    std::lock_guard lock(mutex_);
    due_ = true;
  }
  wake_.notify_all();
  return true;
}

std::optional<std::vector<UnitRecord>> SpoolStore::History(const HistoryQuery& query) const {
  return spool_.History(query);
}

SpoolStore::Outcome SpoolStore::DeliverWaiting(std::string& cause) {
  for (;;) {
    // With 450 ended records the rounds take 200, 200 and 50; the fourth read is empty and ends
    // the loop.
    const auto ended = spool_.Ended(DELIVERY_SIZE);
    if (!ended) {
      cause = "the spool " + spoolPath_ + ": " + spool_.LastError();
      return Outcome::Failed;
    }
    if (ended->empty()) return Outcome::AllThrough;
    if (!shared_.IsConnected() && !shared_.Connect(true)) {
      cause = shared_.LastError();
      return Outcome::Failed;
    }
    if (!shared_.Deliver(*ended)) {
      cause = shared_.LastError();
      // The next try starts from a new connection: this one may be half gone.
      shared_.Disconnect();
      return Outcome::Failed;
    }
    std::vector<std::string> keys;
    for (const UnitRecord& r : *ended) keys.push_back(r.key);
    if (!spool_.Remove(keys)) {
      cause = "the spool " + spoolPath_ + ": " + spool_.LastError();
      return Outcome::Failed;
    }
  }
}

void SpoolStore::Forward() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto ready = [this] { return due_ || stop_; };
    // After a failure the server is tried again after a while, or as soon as another record ends.
    if (waiting_)
      wake_.wait_for(lock, retry_, ready);
    else
      wake_.wait(lock, ready);
    // Read before the delivery: a stop that arrives during it still gets one more full pass.
    const bool last = stop_;
    // Cleared before the mutex is released, so a record that ends during the delivery sets it
    // again and is not missed.
    due_ = false;
    lock.unlock();
    std::string cause;
    const Outcome outcome = DeliverWaiting(cause);
    lock.lock();
    std::string notice;
    if (outcome == Outcome::Failed && !waiting_) notice = texts::RecordsWaiting(shared_.Name(), cause, spoolPath_);
    if (outcome == Outcome::AllThrough && waiting_) notice = texts::RecordsThrough(shared_.Name());
    waiting_ = outcome == Outcome::Failed;
    if (!notice.empty() && notice_) {
      // The callback runs without the mutex, or a slow one would block FinishUnit and one that
      // calls it would deadlock.
      lock.unlock();
      notice_(notice);
      lock.lock();
    }
    if (last) return;
  }
}

}  // namespace records
