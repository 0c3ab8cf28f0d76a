/*
 * Keeps a station's batches, unit records and file entries in one SQLite database and reads them
 * back as a history. Open creates or upgrades the tables and closes off records left running by
 * dead processes; OpenForReading only attaches to an existing file. Writing then follows the order
 * BeginBatch, BeginUnit, AddFile, FinishUnit, with the number from one call passed to the next,
 * and triggers in the schema refuse steps out of order. The public calls that touch the connection
 * take the mutex, which guards db_ and error_; the private helpers rely on the caller holding it.
 */
#include "records/RecordStore.h"

#include "platform/FileIo.h"
#include "platform/Process.h"
#include "platform/SettingsFile.h"
#include "platform/UserFolders.h"
#include "records/UtcTime.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <utility>

namespace records {

namespace {

// 2: a file entry keeps the whole file's SHA-256 and the bytes the unit took.
constexpr int SCHEMA_VERSION = 2;
// How long a statement waits for another connection's lock before it fails: 5 seconds.
constexpr int BUSY_TIMEOUT_MS = 5000;

// Records are appended; the only change a record ever sees is leaving
// "running" once, and the triggers hold every writer to that.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS batch (
  id          INTEGER PRIMARY KEY,
  station     TEXT NOT NULL,
  model       TEXT NOT NULL,
  started_at  TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS unit_record (
  id          INTEGER PRIMARY KEY,
  batch_id    INTEGER NOT NULL REFERENCES batch(id),
  station     TEXT NOT NULL,
  owner       TEXT NOT NULL,
  row         TEXT NOT NULL,
  device_path TEXT NOT NULL,
  serial      TEXT NOT NULL,
  started_at  TEXT NOT NULL,
  ended_at    TEXT,
  reset_mode  INTEGER NOT NULL DEFAULT 0,
  state       TEXT NOT NULL CHECK (state IN ('running', 'finished', 'interrupted')),
  result      TEXT
);
CREATE INDEX IF NOT EXISTS unit_record_started ON unit_record(started_at);
CREATE INDEX IF NOT EXISTS unit_record_running ON unit_record(state) WHERE state = 'running';
CREATE TABLE IF NOT EXISTS file_entry (
  id               INTEGER PRIMARY KEY,
  record_id        INTEGER NOT NULL REFERENCES unit_record(id),
  kind             TEXT NOT NULL,
  path             TEXT NOT NULL,
  size             INTEGER NOT NULL,
  sha256           TEXT NOT NULL,
  blocks_sent      INTEGER NOT NULL,
  blocks_announced INTEGER NOT NULL,
  result           TEXT NOT NULL,
  file_sha256      TEXT NOT NULL DEFAULT '',
  bytes_sent       INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS file_entry_record ON file_entry(record_id);
CREATE TRIGGER IF NOT EXISTS batch_kept_update BEFORE UPDATE ON batch
BEGIN SELECT RAISE(ABORT, 'records are never rewritten'); END;
CREATE TRIGGER IF NOT EXISTS batch_kept_delete BEFORE DELETE ON batch
BEGIN SELECT RAISE(ABORT, 'records are never removed'); END;
CREATE TRIGGER IF NOT EXISTS unit_record_starts_running BEFORE INSERT ON unit_record
WHEN NEW.state <> 'running' OR NEW.ended_at IS NOT NULL OR NEW.result IS NOT NULL
BEGIN SELECT RAISE(ABORT, 'a record starts running'); END;
CREATE TRIGGER IF NOT EXISTS unit_record_ends_once BEFORE UPDATE ON unit_record
WHEN OLD.state <> 'running' OR NEW.state NOT IN ('finished', 'interrupted')
  OR NEW.id IS NOT OLD.id OR NEW.batch_id IS NOT OLD.batch_id OR NEW.station IS NOT OLD.station
  OR NEW.owner IS NOT OLD.owner OR NEW.row IS NOT OLD.row OR NEW.device_path IS NOT OLD.device_path
  OR NEW.serial IS NOT OLD.serial OR NEW.started_at IS NOT OLD.started_at
BEGIN SELECT RAISE(ABORT, 'a record only ever leaves running, once'); END;
CREATE TRIGGER IF NOT EXISTS unit_record_kept_delete BEFORE DELETE ON unit_record
BEGIN SELECT RAISE(ABORT, 'records are never removed'); END;
CREATE TRIGGER IF NOT EXISTS file_entry_while_running BEFORE INSERT ON file_entry
WHEN (SELECT state FROM unit_record WHERE id = NEW.record_id) IS NOT 'running'
BEGIN SELECT RAISE(ABORT, 'files are added to running records only'); END;
CREATE TRIGGER IF NOT EXISTS file_entry_kept_update BEFORE UPDATE ON file_entry
BEGIN SELECT RAISE(ABORT, 'records are never rewritten'); END;
CREATE TRIGGER IF NOT EXISTS file_entry_kept_delete BEFORE DELETE ON file_entry
BEGIN SELECT RAISE(ABORT, 'records are never removed'); END;
)sql";

// A prepared statement that finalizes itself.
class Statement {
 public:
  // A failed prepare leaves stmt_ null instead of throwing. Step then returns SQLITE_ERROR, so
  // callers need only check the result of Step, and sqlite3_errmsg still has the reason.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  // Statements have to be gone before the connection is closed, since sqlite3_close refuses while
  // one is left. That is why they live in inner scopes in Open.
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ok() const { return stmt_ != nullptr; }
  Statement& Bind(int i, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so a temporary such as the result of
    // NowText() may be bound.
    sqlite3_bind_text(stmt_, i, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int i, std::int64_t value) {
    sqlite3_bind_int64(stmt_, i, value);
    return *this;
  }
  int Step() { return stmt_ != nullptr ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  std::string Text(int column) const {
    // SQLite gives a null pointer for NULL, which is turned into an empty string; a record without
    // ended_at or result reads that way.
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }
  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// "<pid>:<start time>", the owner a record names.
std::string OwnerText(int pid, const std::string& started) { return std::to_string(pid) + ":" + started; }

}  // namespace

// The option wins over the "records" setting, and that over the default. A setting that is present
// but empty counts as not given.
std::string RecordStore::ChoosePath(const std::string& option) {
  if (!option.empty()) return option;
  std::string configured;
  if (platform::SettingsFile::Lookup("records", configured) && !configured.empty()) return configured;
  return DefaultPath();
}

// Returns an empty path when there is no data folder; Open refuses that path with a message.
std::string RecordStore::DefaultPath() {
  const std::string folder = platform::DataFolder();
  if (folder.empty()) return {};
  return platform::StationFile(folder, "records.sqlite");
}

// The start time is part of the owner because process ids are reused: a later process with the
// same id gets a different owner text.
std::string RecordStore::ProcessOwner(int pid) { return OwnerText(pid, platform::ProcessStartTime(pid)); }

// The owner is worked out once, so the records begun through this object carry the same text,
// which MarkInterrupted in another station compares with the live process.
RecordStore::RecordStore(Now now)
    : now_(std::move(now)), host_(platform::HostName()), owner_(ProcessOwner(platform::CurrentProcessId())) {}

RecordStore::~RecordStore() {
  // Records still running are not touched here; a later Open on this host finds them by their
  // owner once this process is gone.
  if (db_ != nullptr) sqlite3_close(db_);
}

std::string RecordStore::LastError() const {
  std::lock_guard lock(mutex_);
  return error_;
}

// Times are stored in this one text form, which lets ReadHistory compare and sort them as plain
// strings.
std::string RecordStore::NowText() const { return UtcTime::Format(now_()); }

// Needs an open db_ and the mutex held, since it writes error_. SQLite allocates the message, so
// it is freed here; freeing null does nothing.
bool RecordStore::Exec(const char* sql) const {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error_ = message != nullptr ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

// Any earlier connection is closed first, so after a failure the store is closed rather than still
// on the old file. Success means the schema is committed, the write-ahead log is on and dead
// stations' records are marked.
bool RecordStore::Open(const std::string& path) {
  std::lock_guard lock(mutex_);
  path_ = path;
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
  // SQLite takes an empty name for a temporary database, which would lose
  // every record while taking it.
  if (path.empty()) {
    error_ = "no folder for the records is known; give --records";
    return false;
  }
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (ec) {
    error_ = ec.message();
    return false;
  }
  sqlite3* db = nullptr;
  const std::string name = platform::Utf8FileName(path);
  if (name.empty()) {
    error_ = "the name cannot be given to SQLite";
    return false;
  }
  if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    // A failed open usually still hands back a connection, which holds the message and must be
    // closed; it is null only when memory ran out.
    error_ = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return false;
  }
  // Set before the setup is finished because Exec and MarkInterrupted work on db_; the failure
  // branch below clears it again.
  db_ = db;
  // Set before the first statement, so that a station starting at the same time as another waits
  // for its lock instead of failing.
  sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
  // WAL lets a second station append while this one reads; FULL makes every
  // commit reach the disk before the unit is written.
  bool ok = Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; BEGIN IMMEDIATE;");
  if (ok) {
    // A store of an older station is brought up to date in the same
    // transaction; one of a newer station is left as it is.
    Statement version(db_, "PRAGMA user_version");
    // A new database reports 0 and gets its tables from SCHEMA below; -1 stands for a version that
    // could not be read. BEGIN IMMEDIATE already holds the write lock, so two stations cannot both
    // find version 1 and upgrade it.
    const std::int64_t found = version.Step() == SQLITE_ROW ? version.Int(0) : -1;
    if (found > SCHEMA_VERSION || found < 0) {
      error_ = "the store was made by a newer station (schema " + std::to_string(found) + ")";
      ok = false;
    } else if (found == 1) {
      // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so the new columns must be
      // added here. SQLite accepts a NOT NULL column in ALTER TABLE only with a default, which
      // older rows then show.
      ok = Exec(
          "ALTER TABLE file_entry ADD COLUMN file_sha256 TEXT NOT NULL DEFAULT '';"
          "ALTER TABLE file_entry ADD COLUMN bytes_sent INTEGER NOT NULL DEFAULT 0;");
    }
  }
  if (ok) {
    const std::string setup =
        std::string(SCHEMA) + "PRAGMA user_version=" + std::to_string(SCHEMA_VERSION) + "; COMMIT;";
    ok = Exec(setup.c_str());
  }
  if (ok) {
    // Asking for WAL does not fail when the database cannot use it; SQLite just stays in the old
    // mode. The mode is therefore read back.
    Statement mode(db_, "PRAGMA journal_mode");
    ok = mode.Step() == SQLITE_ROW && mode.Text(0) == "wal";
    if (!ok) error_ = "the database does not keep a write-ahead log";
  }
  // Comes after the COMMIT, so the tables exist and each update commits by itself.
  if (ok) ok = MarkInterrupted();
  if (!ok) {
    // Only a transaction still open is rolled back, so the error kept is the one that failed.
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    // With db_ null again, later calls return 0, false or no history instead of using a
    // half-prepared store.
    sqlite3_close(db_);
    db_ = nullptr;
  }
  return ok;
}

// Creates no file, changes no schema and marks no record as interrupted, so looking at a store
// leaves its records as they are.
bool RecordStore::OpenForReading(const std::string& path) {
  std::lock_guard lock(mutex_);
  path_ = path;
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
  sqlite3* db = nullptr;
  std::error_code ec;
  const std::string name = platform::Utf8FileName(path);
  // An empty name skips the open, so db is still null when it is closed below, which SQLite
  // allows.
  if (name.empty() ||
      sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    // A folder this user may not look into is no missing file.
    if (name.empty() || (!std::filesystem::exists(path, ec) && !ec))
      error_ = "no such file";
    else
      error_ = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return false;
  }
  db_ = db;
  // A store being recovered, or held alone by another program, keeps readers
  // out for a moment: they wait rather than fail.
  sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
  return true;
}

// Works in two passes: first it collects the owners that are dead, then it updates their records,
// so no row changes under the running SELECT.
bool RecordStore::MarkInterrupted() {
  // A station on this host that is gone left its running records behind;
  // those of a live station, or of another host, are not ours to judge.
  std::set<std::string> dead;
  {
    Statement owners(db_, "SELECT DISTINCT owner FROM unit_record WHERE state = 'running' AND station = ?1");
    owners.Bind(1, host_);
    int rc;
    while ((rc = owners.Step()) == SQLITE_ROW) {
      const std::string owner = owners.Text(0);
      // atoi stops at the colon, so "4711:900" gives 4711. If that process now reports start time
      // 950, the text becomes "4711:950", differs from the record's owner, and the owner counts as
      // dead.
      const int pid = std::atoi(owner.c_str());
      // A station this user may not look at is taken to be alive.
      const std::string started = pid > 0 ? platform::ProcessStartTime(pid) : "";
      if (started != platform::START_TIME_UNREADABLE && OwnerText(pid, started) != owner) dead.insert(owner);
    }
    // The loop also ends on an error; only SQLITE_DONE shows that every owner was seen.
    if (rc != SQLITE_DONE) {
      error_ = sqlite3_errmsg(db_);
      return false;
    }
  }
  for (const std::string& owner : dead) {
    // Naming the state again skips records another station has marked meanwhile; matching no row
    // is still success. ended_at stays NULL, as nobody knows when the unit stopped.
    Statement mark(db_,
                   "UPDATE unit_record SET state = 'interrupted', result = ?1 "
                   "WHERE state = 'running' AND station = ?2 AND owner = ?3");
    mark.Bind(1, std::string(RESULT_INTERRUPTED)).Bind(2, host_).Bind(3, owner);
    if (mark.Step() != SQLITE_DONE) {
      error_ = sqlite3_errmsg(db_);
      return false;
    }
  }
  return true;
}

// Returns 0 on failure, which cannot be mistaken for a batch, since SQLite numbers rows of an
// empty table from 1.
std::int64_t RecordStore::BeginBatch(const std::string& model) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return 0;
  Statement insert(db_, "INSERT INTO batch (station, model, started_at) VALUES (?1, ?2, ?3)");
  insert.Bind(1, host_).Bind(2, model).Bind(3, NowText());
  if (insert.Step() != SQLITE_DONE) {
    error_ = sqlite3_errmsg(db_);
    return 0;
  }
  // This value belongs to the connection, so the mutex must still be held; otherwise another
  // thread's insert could come in between.
  return sqlite3_last_insert_rowid(db_);
}

// With foreign keys on, a batchId that names no batch, such as the 0 of a failed BeginBatch, makes
// the insert fail. The state is written as 'running' because a trigger refuses any other start.
std::int64_t RecordStore::BeginUnit(std::int64_t batchId, const std::string& row, const std::string& devicePath,
                                    const std::string& serial) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return 0;
  Statement insert(db_,
                   "INSERT INTO unit_record (batch_id, station, owner, row, device_path, serial, started_at, state) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'running')");
  insert.Bind(1, batchId).Bind(2, host_).Bind(3, owner_).Bind(4, row).Bind(5, devicePath).Bind(6, serial);
  insert.Bind(7, NowText());
  if (insert.Step() != SQLITE_DONE) {
    error_ = sqlite3_errmsg(db_);
    return 0;
  }
  return sqlite3_last_insert_rowid(db_);
}

// A trigger refuses the entry when the record is not running or does not exist, so files have to
// be added before FinishUnit; its message ends up in LastError.
bool RecordStore::AddFile(std::int64_t recordId, const FileEntry& file) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return false;
  Statement insert(db_,
                   "INSERT INTO file_entry (record_id, kind, path, size, sha256, blocks_sent, blocks_announced, "
                   "result, file_sha256, bytes_sent) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  // SQLite integers are signed, so the unsigned size is cast here and cast back in ReadHistory,
  // which restores the same value.
  insert.Bind(1, recordId).Bind(2, file.kind).Bind(3, file.path).Bind(4, static_cast<std::int64_t>(file.size));
  insert.Bind(5, file.sha256).Bind(6, std::int64_t{file.blocksSent}).Bind(7, std::int64_t{file.blocksAnnounced});
  insert.Bind(8, file.result).Bind(9, file.fileSha256).Bind(10, static_cast<std::int64_t>(file.bytesSent));
  if (insert.Step() != SQLITE_DONE) {
    error_ = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

// Writes the end time, mode and result in a single UPDATE, as the trigger lets a record change
// only once.
bool RecordStore::FinishUnit(std::int64_t recordId, bool resetMode, const std::string& result) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return false;
  Statement update(db_,
                   "UPDATE unit_record SET state = 'finished', ended_at = ?1, reset_mode = ?2, result = ?3 "
                   "WHERE id = ?4 AND state = 'running'");
  update.Bind(1, NowText()).Bind(2, std::int64_t{resetMode ? 1 : 0}).Bind(3, result).Bind(4, recordId);
  if (update.Step() != SQLITE_DONE) {
    error_ = sqlite3_errmsg(db_);
    return false;
  }
  // An UPDATE that matches no row still ends with SQLITE_DONE. The count tells an unknown or
  // already ended record from one that was finished just now.
  if (sqlite3_changes(db_) != 1) {
    error_ = "record " + std::to_string(recordId) + " is not running";
    return false;
  }
  return true;
}

std::optional<std::vector<UnitRecord>> RecordStore::History(const std::string& since) const {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) {
    error_ = "the store is not open";
    return std::nullopt;
  }
  // One read transaction: the records and their files as of one moment, whatever stations append meanwhile.
  if (!Exec("BEGIN")) return std::nullopt;
  std::vector<UnitRecord> out;
  // A failed read or COMMIT discards what was gathered, so the caller never gets a partial list.
  const bool read = ReadHistory(since, out) && Exec("COMMIT");
  if (!read) {
    // Goes around Exec so that error_ keeps the first failure. The transaction must end here, or
    // the next BEGIN on this connection would fail.
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return std::nullopt;
  }
  return out;
}

// Must run inside the transaction History opens, since it reads records and files with separate
// statements. Times compare as text, so a since that is only a date takes in that whole day: a
// prefix sorts before the longer text.
bool RecordStore::ReadHistory(const std::string& since, std::vector<UnitRecord>& out) const {
  Statement select(db_,
                   "SELECT r.id, r.batch_id, r.station, b.model, r.started_at, r.ended_at, r.row, r.device_path, "
                   "r.serial, r.reset_mode, r.state, r.result FROM unit_record r JOIN batch b ON b.id = r.batch_id "
                   "WHERE r.started_at >= ?1 ORDER BY r.started_at, r.id");
  select.Bind(1, since);
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) {
    UnitRecord r;
    // The numbers follow the order of the SELECT list, so a column added in the middle shifts all
    // those after it.
    r.id = select.Int(0);
    r.batchId = select.Int(1);
    r.station = select.Text(2);
    r.model = select.Text(3);
    r.startedAt = select.Text(4);
    r.endedAt = select.Text(5);
    r.row = select.Text(6);
    r.devicePath = select.Text(7);
    r.serial = select.Text(8);
    r.resetMode = select.Int(9) != 0;
    r.state = select.Text(10);
    r.result = select.Text(11);
    out.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) {
    error_ = sqlite3_errmsg(db_);
    return false;
  }
  // One query per record, through the index on record_id. Ordering by id gives the files in the
  // order AddFile inserted them.
  for (UnitRecord& r : out) {
    Statement files(db_,
                    "SELECT kind, path, size, sha256, blocks_sent, blocks_announced, result, file_sha256, bytes_sent "
                    "FROM file_entry "
                    "WHERE record_id = ?1 ORDER BY id");
    files.Bind(1, r.id);
    while ((rc = files.Step()) == SQLITE_ROW) {
      FileEntry f;
      f.kind = files.Text(0);
      f.path = files.Text(1);
      f.size = static_cast<std::uint64_t>(files.Int(2));
      f.sha256 = files.Text(3);
      f.blocksSent = static_cast<std::uint32_t>(files.Int(4));
      f.blocksAnnounced = static_cast<std::uint32_t>(files.Int(5));
      f.result = files.Text(6);
      f.fileSha256 = files.Text(7);
      f.bytesSent = static_cast<std::uint64_t>(files.Int(8));
      r.files.push_back(std::move(f));
    }
    if (rc != SQLITE_DONE) {
      error_ = sqlite3_errmsg(db_);
      return false;
    }
  }
  return true;
}

}  // namespace records
