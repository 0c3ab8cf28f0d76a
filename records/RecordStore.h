#pragma once
// The unit record store: one SQLite database, shared by every station front
// end on this machine. A record is created "running" when its worker starts
// and finished once when the worker ends; a record left running by a station
// that is gone becomes "interrupted" at the next open. Nothing else is ever
// changed or removed: the schema's triggers refuse it. Every call may come
// from any thread; each write is one synchronous commit.
#include "records/UnitRecord.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace records {

class RecordStore {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  // plenwick/records.sqlite in the user's data folder (UserFolders.h); "" when
  // there is none.
  static std::string DefaultPath();
  // The store a station uses: `option` (--records) when given, else records=
  // in plenwick.conf, else DefaultPath().
  static std::string ChoosePath(const std::string& option);

  explicit RecordStore(Now now = std::chrono::system_clock::now);
  ~RecordStore();
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  // Opens or creates the database (and its folder), checks that it can be
  // written, and marks the running records of stations on this host that are
  // no longer alive "interrupted". False when any of that fails.
  bool Open(const std::string& path);
  // Opens an existing store only to read it: never creates the file or its
  // folder and never writes, so records left running stay as they are. False
  // when there is no such file or it cannot be opened.
  bool OpenForReading(const std::string& path);
  bool IsOpen() const { return db_ != nullptr; }
  const std::string& Path() const { return path_; }
  // What went wrong last, for the operator.
  std::string LastError() const;

  // A new batch; its id, or 0 when it cannot be written.
  std::int64_t BeginBatch(const std::string& model);
  // A new running record of this station; its id, or 0.
  std::int64_t BeginUnit(std::int64_t batchId, const std::string& row, const std::string& devicePath,
                         const std::string& serial);
  bool AddFile(std::int64_t recordId, const FileEntry& file);
  // running -> finished, once.
  bool FinishUnit(std::int64_t recordId, bool resetMode, const std::string& result);

  // Every record started at or after `since` (records' own time form; "" for
  // all), oldest first, with its files in the order they were sent, as the
  // store stood at one moment. None, with LastError set, when the store could
  // not be read to the end: never a part presented as the whole.
  std::optional<std::vector<UnitRecord>> History(const std::string& since) const;

  // This process as the owner of the records it starts: "<pid>:<start time>",
  // so a reused process id does not pass for a live station.
  static std::string ProcessOwner(int pid);

 private:
  bool Exec(const char* sql) const;
  bool MarkInterrupted();
  bool ReadHistory(const std::string& since, std::vector<UnitRecord>& out) const;
  std::string NowText() const;

  Now now_;
  std::string path_;
  std::string host_;
  std::string owner_;
  mutable std::mutex mutex_;
  mutable std::string error_;
  sqlite3* db_ = nullptr;
};

}  // namespace records
