#pragma once
// The embedded store: one SQLite file (WAL, every commit synchronous), shared
// by every station front end on this machine; also the spool in which a
// station with a shared store keeps each record until it has been delivered.
// A record left running by a station that is gone becomes "interrupted" at
// the next open. In the store nothing is ever changed or removed; in the
// spool a record is removed once it has ended and been delivered. The
// schema's triggers hold every writer to that.
#include "records/RecordStore.h"
#include "records/SqliteSchema.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace records {

class SqliteStore final : public RecordStore {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  explicit SqliteStore(SqliteKind kind = SqliteKind::Store, Now now = std::chrono::system_clock::now);
  SqliteStore(SqliteKind kind, std::string station, Now now = std::chrono::system_clock::now);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  // Opens the station's file of this kind, making it (and its folder) when
  // there is none, and migrating one of an older schema in one transaction;
  // marks the running records of stations on this host that are no longer
  // alive "interrupted". A file that is not the station's, of the other
  // kind, or of a newer schema is refused and left as it is. False when any
  // of that fails.
  bool Open(const std::string& path);
  // Opens an existing store or spool only to read it: never creates, migrates
  // or changes anything, and needs no right to write the file or its folder.
  bool OpenForReading(const std::string& path);
  void Close();

  bool IsOpen() const override;
  std::string Name() const override { return path_; }
  const std::string& Path() const { return path_; }
  std::string LastError() const override;
  // The kind of file opened: a spool read for its history may be either.
  SqliteKind Kind() const { return kind_; }

  std::int64_t BeginBatch(const std::string& model) override;
  std::int64_t BeginUnit(std::int64_t batchId, const std::string& row, const std::string& devicePath,
                         const std::string& serial) override;
  bool AddFile(std::int64_t recordId, const FileEntry& file) override;
  bool FinishUnit(std::int64_t recordId, bool resetMode, const std::string& result) override;
  using RecordStore::History;
  std::optional<std::vector<UnitRecord>> History(const HistoryQuery& query) const override;

  // The spool's side: up to `limit` records that have ended, oldest first,
  // with their keys and files; none when the spool cannot be read.
  std::optional<std::vector<UnitRecord>> Ended(std::size_t limit) const;
  // Removes the ended records of these keys, in one transaction.
  bool Remove(const std::vector<std::string>& keys);

  // This process as the owner of the records it starts: "<pid>:<start time>",
  // so a reused process id does not pass for a live station.
  static std::string ProcessOwner(int pid);

 private:
  bool Exec(const char* sql) const;
  bool Create(const std::string& path, const std::string& name);
  bool OpenExisting(const std::string& name);
  bool MarkInterrupted();
  bool ReadRecords(const std::string& where, const std::vector<std::string>& parameters, std::int64_t limit,
                   int version, std::vector<UnitRecord>& out) const;
  // Whether writes may go ahead; sets the error when not.
  bool Writable() const;
  std::optional<std::vector<UnitRecord>> Read(const std::string& where, const std::vector<std::string>& parameters,
                                              std::int64_t limit) const;
  // `code`: SQLite's error code when the read failed.
  std::optional<std::vector<UnitRecord>> ReadOnce(const std::string& where, const std::vector<std::string>& parameters,
                                                  std::int64_t limit, int& code) const;
  bool LogExists() const;
  void CloseLocked();
  std::string NowText() const;

  SqliteKind kind_;
  Now now_;
  std::string path_;
  std::string station_;
  std::string owner_;
  std::string name_;  // as SQLite takes it
  bool writable_ = false;
  mutable bool immutable_ = false;  // read as it is, without a log
  mutable std::mutex mutex_;
  mutable std::string error_;
  mutable sqlite3* db_ = nullptr;
};

}  // namespace records
