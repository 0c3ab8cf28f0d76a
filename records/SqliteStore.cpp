#include "records/SqliteStore.h"

#include "platform/FileIo.h"
#include "platform/Process.h"
#include "records/RecordFields.h"
#include "records/SqliteStatement.h"
#include "records/StoreTarget.h"
#include "records/UtcTime.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <utility>

namespace records {

namespace {

constexpr int BUSY_TIMEOUT_MS = 5000;
// A spool's batch that no record names any more goes once it is this old:
// its workers began their records long before.
constexpr const char* SPOOL_BATCH_KEPT = "-1 day";

// "<pid>:<start time>", the owner a record names.
std::string OwnerText(int pid, const std::string& started) { return std::to_string(pid) + ":" + started; }

// 32 hex digits from SQLite's randomness, which the system seeds.
std::string RandomKey() {
  unsigned char bytes[16];
  sqlite3_randomness(sizeof bytes, bytes);
  std::string key;
  char digits[3];
  for (unsigned char b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    key += digits;
  }
  return key;
}

const char* MissingValue(FieldType type) {
  switch (type) {
    case FieldType::Text: return "''";
    case FieldType::Number:
    case FieldType::Flag: return "0";
    case FieldType::Time: break;
  }
  return "NULL";
}

// A field's value as a store of schema `version` gives it: its column, or
// what records made before the field read.
template <class Row>
std::string Selected(const Field<Row>& f, int version, const char* table) {
  if (f.since > version) return f.before != nullptr ? f.before : MissingValue(f.type);
  return std::string(table) + f.column;
}

template <class Row>
void Bind(SqliteStatement& statement, int i, const Field<Row>& f, const Row& row) {
  if (f.type == FieldType::Number || f.type == FieldType::Flag)
    statement.Bind(i, NumberOf(f, row));
  else if (f.type == FieldType::Time && TextOf(f, row).empty())
    statement.BindNull(i);
  else
    statement.Bind(i, TextOf(f, row));
}

template <class Row>
void Take(const SqliteStatement& statement, int i, const Field<Row>& f, Row& row) {
  if (f.type == FieldType::Number || f.type == FieldType::Flag)
    SetNumber(f, row, statement.Int(i));
  else
    SetText(f, row, statement.Text(i));
}

// Column names joined, and as many numbered parameters from `first`.
template <class Row, class Keep>
std::pair<std::string, std::string> ColumnsAndParameters(std::span<const Field<Row>> fields, Keep keep, int first) {
  std::string columns, parameters;
  int n = first;
  for (const Field<Row>& f : fields) {
    if (!keep(f)) continue;
    columns += std::string(", ") + f.column;
    parameters += ", ?" + std::to_string(n++);
  }
  return {columns, parameters};
}

}  // namespace

std::string SqliteStore::ProcessOwner(int pid) { return OwnerText(pid, platform::ProcessStartTime(pid)); }

SqliteStore::SqliteStore(SqliteKind kind, Now now) : SqliteStore(kind, StoreTarget::StationName(), std::move(now)) {}

SqliteStore::SqliteStore(SqliteKind kind, std::string station, Now now)
    : kind_(kind),
      now_(std::move(now)),
      station_(std::move(station)),
      owner_(ProcessOwner(platform::CurrentProcessId())) {}

SqliteStore::~SqliteStore() { Close(); }

void SqliteStore::Close() {
  std::lock_guard lock(mutex_);
  CloseLocked();
}

void SqliteStore::CloseLocked() {
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
  writable_ = false;
}

bool SqliteStore::IsOpen() const {
  std::lock_guard lock(mutex_);
  return db_ != nullptr && writable_;
}

std::string SqliteStore::LastError() const {
  std::lock_guard lock(mutex_);
  return error_;
}

bool SqliteStore::Writable() const {
  if (db_ != nullptr && writable_) return true;
  if (db_ != nullptr) error_ = "the store is open only to read";
  return false;
}

std::string SqliteStore::NowText() const { return UtcTime::Format(now_()); }

bool SqliteStore::Exec(const char* sql) const {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error_ = message != nullptr ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

bool SqliteStore::Create(const std::string& path, const std::string& name) {
  // Made whole under a name of its own and then given the store's name only
  // if no other station gave it one first: any number of stations starting
  // at once find either no file or a finished one.
  const std::string temporary = path + ".new-" + std::to_string(platform::CurrentProcessId()) + "-" + RandomKey();
  const std::string temporaryName = name + temporary.substr(path.size());
  sqlite3* db = nullptr;
  bool ok =
      sqlite3_open_v2(temporaryName.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
  if (ok) {
    db_ = db;
    ok = Exec("PRAGMA journal_mode=WAL; BEGIN;") && SqliteSchema::Create(db_, kind_, error_) && Exec("COMMIT");
    db_ = nullptr;
  } else {
    error_ = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
  }
  sqlite3_close(db);
  if (ok && !platform::MoveNewFile(temporary.c_str(), path.c_str())) {
    std::error_code ec;
    ok = std::filesystem::exists(path, ec);
    if (!ok) error_ = "the new store could not be given its name";
  }
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  return ok;
}

bool SqliteStore::Open(const std::string& path) {
  std::lock_guard lock(mutex_);
  CloseLocked();
  path_ = path;
  // SQLite takes an empty name for a temporary database, which would lose
  // every record while taking it.
  if (path.empty()) {
    error_ = "no folder for the records is known; give --records";
    return false;
  }
  const std::string name = platform::Utf8FileName(path);
  if (name.empty()) {
    error_ = "the name cannot be given to SQLite";
    return false;
  }
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (ec) {
    error_ = ec.message();
    return false;
  }
  if (!std::filesystem::exists(path, ec) && !ec && !Create(path, name)) return false;
  const SqliteSchema::Verdict verdict = SqliteSchema::Judge(path, name);
  if (!verdict.ours || verdict.kind != kind_) {
    error_ = verdict.ours ? std::string("it is a station's ") + SqliteSchema::KindName(verdict.kind) + ", not its " +
                                SqliteSchema::KindName(kind_)
                          : verdict.reason;
    return false;
  }
  if (!OpenExisting(name)) {
    CloseLocked();
    return false;
  }
  writable_ = true;
  return true;
}

bool SqliteStore::OpenExisting(const std::string& name) {
  if (sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    error_ = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    return false;
  }
  sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
  // The log and its index stay, emptied, when the last connection closes, so
  // a user who may read the store but not write its folder can still read it.
  int persist = 1;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  // FULL makes every commit reach the disk before the unit is written.
  if (!Exec("PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; PRAGMA journal_size_limit=0; BEGIN IMMEDIATE"))
    return false;
  // Judged again inside the transaction: another station may have migrated it meanwhile.
  std::uint32_t id = 0;
  int version = 0;
  bool ok = SqliteSchema::ReadIds(db_, id, version, error_);
  if (ok && id != SqliteSchema::ApplicationId(kind_) && !(id == 0 && version < SCHEMA_VERSION)) {
    error_ = "it is no longer the station's file it was a moment ago";
    ok = false;
  }
  if (ok && version > SCHEMA_VERSION) {
    error_ = SqliteSchema::NewerReason(version);
    ok = false;
  }
  if (ok && version < SCHEMA_VERSION) ok = SqliteSchema::Migrate(db_, kind_, version, error_);
  if (ok) ok = Exec("COMMIT");
  if (!ok) {
    // Only a transaction still open is rolled back, so the error kept is the one that failed.
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  // WAL lets a second station append while this one reads.
  {
    SqliteStatement mode(db_, "PRAGMA journal_mode=WAL");
    if (mode.Step() != SQLITE_ROW || mode.Text(0) != "wal") {
      error_ = "the database does not keep a write-ahead log";
      return false;
    }
  }
  return MarkInterrupted();
}

bool SqliteStore::OpenForReading(const std::string& path) {
  std::lock_guard lock(mutex_);
  CloseLocked();
  path_ = path;
  const std::string name = platform::Utf8FileName(path);
  std::error_code ec;
  // A folder this user may not look into is no missing file.
  if (name.empty() || (!std::filesystem::exists(path, ec) && !ec)) {
    error_ = "no such file";
    return false;
  }
  const SqliteSchema::Verdict verdict = SqliteSchema::Judge(path, name);
  if (!verdict.ours) {
    error_ = verdict.reason;
    return false;
  }
  kind_ = verdict.kind;
  name_ = name;
  immutable_ = false;
  if (sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    error_ = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    CloseLocked();
    return false;
  }
  // A store being recovered, or held alone by another program, keeps readers
  // out for a moment: they wait rather than fail.
  sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
  return true;
}

bool SqliteStore::MarkInterrupted() {
  // A station on this host that is gone left its running records behind;
  // those of a live station, or of another host, are not ours to judge.
  std::set<std::string> dead;
  {
    SqliteStatement owners(db_, "SELECT DISTINCT owner FROM unit_record WHERE state = 'running' AND station = ?1");
    owners.Bind(1, station_);
    int rc;
    while ((rc = owners.Step()) == SQLITE_ROW) {
      const std::string owner = owners.Text(0);
      const int pid = std::atoi(owner.c_str());
      // A station this user may not look at is taken to be alive.
      const std::string started = pid > 0 ? platform::ProcessStartTime(pid) : "";
      if (started != platform::START_TIME_UNREADABLE && OwnerText(pid, started) != owner) dead.insert(owner);
    }
    if (rc != SQLITE_DONE) {
      error_ = sqlite3_errmsg(db_);
      return false;
    }
  }
  for (const std::string& owner : dead) {
    SqliteStatement mark(db_,
                         "UPDATE unit_record SET state = 'interrupted', result = ?1 "
                         "WHERE state = 'running' AND station = ?2 AND owner = ?3");
    mark.Bind(1, std::string(RESULT_INTERRUPTED)).Bind(2, station_).Bind(3, owner);
    if (mark.Step() != SQLITE_DONE) {
      error_ = sqlite3_errmsg(db_);
      return false;
    }
  }
  return true;
}

std::int64_t SqliteStore::BeginBatch(const std::string& model) {
  std::lock_guard lock(mutex_);
  if (!Writable()) return 0;
  UnitRecord batch;
  batch.model = model;
  const auto [columns, parameters] = ColumnsAndParameters(
      UnitFields(), [](const auto& f) { return f.phase == FieldPhase::Batch; }, 3);
  SqliteStatement insert(db_,
                         "INSERT INTO batch (station, started_at" + columns + ") VALUES (?1, ?2" + parameters + ")");
  insert.Bind(1, station_).Bind(2, NowText());
  int i = 3;
  for (const auto& f : UnitFields())
    if (f.phase == FieldPhase::Batch) Bind(insert, i++, f, batch);
  if (insert.Step() != SQLITE_DONE) {
    error_ = sqlite3_errmsg(db_);
    return 0;
  }
  return sqlite3_last_insert_rowid(db_);
}

std::int64_t SqliteStore::BeginUnit(std::int64_t batchId, const std::string& row, const std::string& devicePath,
                                    const std::string& serial) {
  std::lock_guard lock(mutex_);
  if (!Writable()) return 0;
  UnitRecord record;
  record.batchId = batchId;
  record.key = RandomKey();
  record.station = station_;
  record.startedAt = NowText();
  record.row = row;
  record.devicePath = devicePath;
  record.serial = serial;
  const auto keep = [](const auto& f) { return f.phase == FieldPhase::Start; };
  const auto [columns, parameters] = ColumnsAndParameters(UnitFields(), keep, 3);
  SqliteStatement insert(db_, "INSERT INTO unit_record (record_key, owner, state" + columns +
                                  ") VALUES (?1, ?2, 'running'" + parameters + ")");
  insert.Bind(1, record.key).Bind(2, owner_);
  int i = 3;
  for (const auto& f : UnitFields())
    if (keep(f)) Bind(insert, i++, f, record);
  if (insert.Step() != SQLITE_DONE) {
    error_ = sqlite3_errmsg(db_);
    return 0;
  }
  return sqlite3_last_insert_rowid(db_);
}

bool SqliteStore::AddFile(std::int64_t recordId, const FileEntry& file) {
  std::lock_guard lock(mutex_);
  if (!Writable()) return false;
  const auto [columns, parameters] = ColumnsAndParameters(
      FileFields(), [](const auto&) { return true; }, 2);
  SqliteStatement insert(db_, "INSERT INTO file_entry (record_id" + columns + ") VALUES (?1" + parameters + ")");
  insert.Bind(1, recordId);
  int i = 2;
  for (const auto& f : FileFields()) Bind(insert, i++, f, file);
  if (insert.Step() != SQLITE_DONE) {
    error_ = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

bool SqliteStore::FinishUnit(std::int64_t recordId, bool resetMode, const std::string& result) {
  std::lock_guard lock(mutex_);
  if (!Writable()) return false;
  UnitRecord end;
  end.endedAt = NowText();
  end.resetMode = resetMode;
  end.state = STATE_FINISHED;
  end.result = result;
  std::string assignments;
  int n = 2;
  for (const auto& f : UnitFields())
    if (f.phase == FieldPhase::End)
      assignments += std::string(assignments.empty() ? "" : ", ") + f.column + " = ?" + std::to_string(n++);
  SqliteStatement update(db_, "UPDATE unit_record SET " + assignments + " WHERE id = ?1 AND state = 'running'");
  update.Bind(1, recordId);
  int i = 2;
  for (const auto& f : UnitFields())
    if (f.phase == FieldPhase::End) Bind(update, i++, f, end);
  if (update.Step() != SQLITE_DONE) {
    error_ = sqlite3_errmsg(db_);
    return false;
  }
  if (sqlite3_changes(db_) != 1) {
    error_ = "record " + std::to_string(recordId) + " is not running";
    return false;
  }
  return true;
}

std::optional<std::vector<UnitRecord>> SqliteStore::History(const HistoryQuery& query) const {
  return Read("r.started_at >= ?1 AND (?2 = '' OR r.station = ?2) ORDER BY r.started_at, r.id",
              {query.since, query.station}, -1);
}

std::optional<std::vector<UnitRecord>> SqliteStore::Ended(std::size_t limit) const {
  return Read("r.state <> 'running' ORDER BY r.id", {}, static_cast<std::int64_t>(limit));
}

std::optional<std::vector<UnitRecord>> SqliteStore::Read(const std::string& where,
                                                         const std::vector<std::string>& parameters,
                                                         std::int64_t limit) const {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) {
    if (error_.empty()) error_ = "the store is not open";
    return std::nullopt;
  }
  int code = SQLITE_OK;
  auto records = ReadOnce(where, parameters, limit, code);
  if (records || writable_ || immutable_ || (code != SQLITE_READONLY && code != SQLITE_CANTOPEN) || LogExists())
    return records;
  // A store of a station that keeps no log between runs, in a folder this
  // user may not write: SQLite cannot make the log's index, but with no log
  // the file holds every record, and it is read as it is. Any station that
  // writes it makes a log first, so a log after the read means it changed.
  sqlite3_close(db_);
  db_ = nullptr;
  if (sqlite3_open_v2(SqliteSchema::ImmutableUri(name_).c_str(), &db_,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    error_ = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    return std::nullopt;
  }
  immutable_ = true;
  records = ReadOnce(where, parameters, limit, code);
  if (records && LogExists()) {
    error_ = "a station wrote the store while it was read; read it again";
    return std::nullopt;
  }
  return records;
}

bool SqliteStore::LogExists() const {
  std::error_code ec;
  return std::filesystem::exists(path_ + "-wal", ec) || ec;
}

std::optional<std::vector<UnitRecord>> SqliteStore::ReadOnce(const std::string& where,
                                                             const std::vector<std::string>& parameters,
                                                             std::int64_t limit, int& code) const {
  // One read transaction: the records and their files as of one moment, whatever stations append meanwhile.
  if (!Exec("BEGIN")) {
    code = sqlite3_errcode(db_);
    return std::nullopt;
  }
  std::vector<UnitRecord> out;
  // A store only read may be migrated by a station at any time; this build's own is at its version.
  std::uint32_t id = 0;
  int version = SCHEMA_VERSION;
  const bool read = (writable_ || SqliteSchema::ReadIds(db_, id, version, error_)) &&
                    ReadRecords(where, parameters, limit, version, out) && Exec("COMMIT");
  if (!read) {
    code = sqlite3_errcode(db_);
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return std::nullopt;
  }
  return out;
}

bool SqliteStore::ReadRecords(const std::string& where, const std::vector<std::string>& parameters, std::int64_t limit,
                              int version, std::vector<UnitRecord>& out) const {
  // Stores before version 3 had no keys.
  std::string columns = version >= 3 ? "r.id, r.record_key" : "r.id, ''";
  for (const auto& f : UnitFields()) columns += ", " + Selected(f, version, f.phase == FieldPhase::Batch ? "b." : "r.");
  SqliteStatement select(db_, "SELECT " + columns + " FROM unit_record r JOIN batch b ON b.id = r.batch_id WHERE " +
                                  where + " LIMIT " + std::to_string(limit));
  for (std::size_t p = 0; p < parameters.size(); ++p) select.Bind(static_cast<int>(p + 1), parameters[p]);
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) {
    UnitRecord r;
    r.id = select.Int(0);
    r.key = select.Text(1);
    int i = 2;
    for (const auto& f : UnitFields()) Take(select, i++, f, r);
    out.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) {
    error_ = sqlite3_errmsg(db_);
    return false;
  }
  std::string fileColumns;
  for (const auto& f : FileFields())
    fileColumns += std::string(fileColumns.empty() ? "" : ", ") + Selected(f, version, "");
  SqliteStatement files(db_, "SELECT " + fileColumns + " FROM file_entry WHERE record_id = ?1 ORDER BY id");
  for (UnitRecord& r : out) {
    files.Reset();
    files.Bind(1, r.id);
    while ((rc = files.Step()) == SQLITE_ROW) {
      FileEntry entry;
      int i = 0;
      for (const auto& f : FileFields()) Take(files, i++, f, entry);
      r.files.push_back(std::move(entry));
    }
    if (rc != SQLITE_DONE) {
      error_ = sqlite3_errmsg(db_);
      return false;
    }
  }
  return true;
}

bool SqliteStore::Remove(const std::vector<std::string>& keys) {
  std::lock_guard lock(mutex_);
  if (!Writable()) return false;
  if (!Exec("BEGIN IMMEDIATE")) return false;
  bool ok = true;
  {
    SqliteStatement files(db_,
                          "DELETE FROM file_entry WHERE record_id IN "
                          "(SELECT id FROM unit_record WHERE record_key = ?1 AND state <> 'running')");
    SqliteStatement record(db_, "DELETE FROM unit_record WHERE record_key = ?1 AND state <> 'running'");
    for (const std::string& key : keys) {
      files.Reset();
      record.Reset();
      files.Bind(1, key);
      record.Bind(1, key);
      ok = files.Step() == SQLITE_DONE && record.Step() == SQLITE_DONE;
      if (!ok) break;
    }
    // The newest batch stays, so that no later batch takes its number.
    SqliteStatement batches(db_,
                            "DELETE FROM batch WHERE started_at < strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?1) "
                            "AND id < (SELECT max(id) FROM batch) "
                            "AND NOT EXISTS (SELECT 1 FROM unit_record WHERE batch_id = batch.id)");
    batches.Bind(1, std::string(SPOOL_BATCH_KEPT));
    ok = ok && batches.Step() == SQLITE_DONE;
    if (!ok) error_ = sqlite3_errmsg(db_);
  }
  if (ok) ok = Exec("COMMIT");
  if (!ok && sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return ok;
}

}  // namespace records
