/*
 * Decides from a file's own bytes whether it is one of the station's databases, and builds the SQL
 * that makes or upgrades one. Judge reads the header without SQLite and has the file opened,
 * read-only, just to compare the tables of one that has no application_id. Create runs the version
 * 1 schema and hands over to Migrate, so new and old files take the same steps. Added columns and
 * the trigger on ending a record are built from the field lists in UnitFields and FileFields.
 * Create and Migrate begin no transaction themselves: without the caller's, a failed step would
 * leave the earlier ones in place.
 */
#include "records/SqliteSchema.h"

#include "records/RecordFields.h"
#include "records/SqliteStatement.h"

#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <set>

namespace records {

namespace {

// The schema of the first store the station shipped (version 1), kept as it
// was: a new file is made from it and brought up to date by the same steps
// that migrate an old one, so both end alike.
constexpr const char* SCHEMA_1 = R"sql(
CREATE TABLE batch (
  id          INTEGER PRIMARY KEY,
  station     TEXT NOT NULL,
  model       TEXT NOT NULL,
  started_at  TEXT NOT NULL
);
CREATE TABLE unit_record (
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
CREATE INDEX unit_record_started ON unit_record(started_at);
CREATE INDEX unit_record_running ON unit_record(state) WHERE state = 'running';
CREATE TABLE file_entry (
  id               INTEGER PRIMARY KEY,
  record_id        INTEGER NOT NULL REFERENCES unit_record(id),
  kind             TEXT NOT NULL,
  path             TEXT NOT NULL,
  size             INTEGER NOT NULL,
  sha256           TEXT NOT NULL,
  blocks_sent      INTEGER NOT NULL,
  blocks_announced INTEGER NOT NULL,
  result           TEXT NOT NULL
);
CREATE INDEX file_entry_record ON file_entry(record_id);
)sql";

// The tables and columns of a version 1 store. Stores before version 3 had
// no application_id.
const std::set<std::string> VERSION_1_COLUMNS[] = {
    {"id", "station", "model", "started_at"},
    {"id", "batch_id", "station", "owner", "row", "device_path", "serial", "started_at", "ended_at", "reset_mode",
     "state", "result"},
    {"id", "record_id", "kind", "path", "size", "sha256", "blocks_sent", "blocks_announced", "result"},
};
// The order is that of VERSION_1_COLUMNS, and ColumnsAt relies on the positions: 0 is batch, 2 is
// file_entry.
constexpr const char* TABLES[] = {"batch", "unit_record", "file_entry"};
// The version that gave every record its key, and the store its application_id.
constexpr int KEYS_VERSION = 3;

// Every trigger any version made; a migration drops them and makes this build's.
constexpr const char* TRIGGERS[] = {"batch_kept_update",      "batch_kept_delete",       "unit_record_starts_running",
                                    "unit_record_ends_once",  "unit_record_kept_delete", "file_entry_while_running",
                                    "file_entry_kept_update", "file_entry_kept_delete",  "unit_record_running_kept",
                                    "file_entry_running_kept"};

// Records only ever leave "running" once; in the store nothing is ever
// removed, in the spool a record goes once it has ended (it has been
// delivered) and a batch once no record names it.
constexpr const char* COMMON_TRIGGERS = R"sql(
CREATE TRIGGER batch_kept_update BEFORE UPDATE ON batch
BEGIN SELECT RAISE(ABORT, 'records are never rewritten'); END;
CREATE TRIGGER unit_record_starts_running BEFORE INSERT ON unit_record
WHEN NEW.state <> 'running' OR NEW.ended_at IS NOT NULL OR NEW.result IS NOT NULL
BEGIN SELECT RAISE(ABORT, 'a record starts running'); END;
CREATE TRIGGER file_entry_while_running BEFORE INSERT ON file_entry
WHEN (SELECT state FROM unit_record WHERE id = NEW.record_id) IS NOT 'running'
BEGIN SELECT RAISE(ABORT, 'files are added to running records only'); END;
CREATE TRIGGER file_entry_kept_update BEFORE UPDATE ON file_entry
BEGIN SELECT RAISE(ABORT, 'records are never rewritten'); END;
)sql";
constexpr const char* STORE_TRIGGERS = R"sql(
CREATE TRIGGER batch_kept_delete BEFORE DELETE ON batch
BEGIN SELECT RAISE(ABORT, 'records are never removed'); END;
CREATE TRIGGER unit_record_kept_delete BEFORE DELETE ON unit_record
BEGIN SELECT RAISE(ABORT, 'records are never removed'); END;
CREATE TRIGGER file_entry_kept_delete BEFORE DELETE ON file_entry
BEGIN SELECT RAISE(ABORT, 'records are never removed'); END;
)sql";
// Both triggers test the state of the unit record, so the files of an ended record can be deleted
// first and then the record itself, the order the foreign key asks for.
constexpr const char* SPOOL_TRIGGERS = R"sql(
CREATE TRIGGER unit_record_running_kept BEFORE DELETE ON unit_record WHEN OLD.state = 'running'
BEGIN SELECT RAISE(ABORT, 'a running record is never removed'); END;
CREATE TRIGGER file_entry_running_kept BEFORE DELETE ON file_entry
WHEN (SELECT state FROM unit_record WHERE id = OLD.record_id) IS 'running'
BEGIN SELECT RAISE(ABORT, 'a running record is never removed'); END;
)sql";

// Runs the statements in order and stops at the first that fails; what ran before it is undone
// only by the caller's rollback.
bool Exec(sqlite3* db, const std::string& sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  // SQLite may have no message to give, for instance when memory ran out; the connection's own
  // error text is used then.
  error = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return false;
}

// SQLite adds a NOT NULL column to an existing table only with a default that is not null, hence
// '' and 0. A time stays nullable, with NULL for one that is not set.
std::string ColumnType(FieldType type) {
  switch (type) {
    case FieldType::Text: return "TEXT NOT NULL DEFAULT ''";
    case FieldType::Number:
    case FieldType::Flag: return "INTEGER NOT NULL DEFAULT 0";
    case FieldType::Time: break;
  }
  return "TEXT";
}

// Writes the SQL for the fields that came with exactly this version. UnitFields covers two tables,
// so `batch` picks the fields of one: true takes those of phase Batch, false the rest. A field
// since version 2 is thus added in step 2 alone, and to one table.
template <class Row>
std::string AddColumns(std::span<const Field<Row>> fields, int version, const char* table, bool batch) {
  std::string sql;
  for (const Field<Row>& f : fields) {
    if (f.since != version || (f.phase == FieldPhase::Batch) != batch) continue;
    sql += std::string("ALTER TABLE ") + table + " ADD COLUMN " + f.column + " " + ColumnType(f.type) + ";\n";
    // `before` is pasted in as an SQL expression, so text in it needs its own quotes. It fills the
    // rows that existed before the column did.
    if (f.before != nullptr) sql += std::string("UPDATE ") + table + " SET " + f.column + " = " + f.before + ";\n";
  }
  return sql;
}

// Nothing a record starts with changes when it ends.
std::string EndsOnceTrigger() {
  // The comparisons use IS NOT because <> with a NULL on either side yields NULL, and the trigger
  // would then let the change pass.
  std::string sql =
      "CREATE TRIGGER unit_record_ends_once BEFORE UPDATE ON unit_record\n"
      "WHEN OLD.state <> 'running' OR NEW.state NOT IN ('finished', 'interrupted')\n"
      "  OR NEW.id IS NOT OLD.id OR NEW.record_key IS NOT OLD.record_key OR NEW.owner IS NOT OLD.owner";
  // Fields of phase End are left out, since FinishUnit has to write them in the very update this
  // trigger watches.
  for (const Field<UnitRecord>& f : UnitFields())
    if (f.phase == FieldPhase::Start) sql += std::string(" OR NEW.") + f.column + " IS NOT OLD." + f.column;
  return sql + "\nBEGIN SELECT RAISE(ABORT, 'a record only ever leaves running, once'); END;\n";
}

// The steps a version brings beyond its fields' columns.
std::string VersionSteps(int version) {
  // Every record gets the key that names it in every store; those made before read one made up now.
  if (version == KEYS_VERSION)
    return "ALTER TABLE unit_record ADD COLUMN record_key TEXT NOT NULL DEFAULT '';\n"
           "UPDATE unit_record SET record_key = lower(hex(randomblob(16)));\n"
           "CREATE UNIQUE INDEX unit_record_key ON unit_record(record_key);\n";
  return {};
}

// SQLite keeps its header numbers with the highest byte first: 50 4C 57 52 gives 0x504C5752. Each
// byte is widened before the shift, so the top one does not run into the sign bit of an int.
std::uint32_t BigEndian(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The columns of the station's tables at schema `version`, before the keys
// and application_id came: the first version's and the fields' added since.
std::set<std::string> ColumnsAt(int version, int table) {
  // Being a set, it does not change when a field's column is already in the version 1 list.
  std::set<std::string> columns = VERSION_1_COLUMNS[table];
  if (table == 2) {
    for (const Field<FileEntry>& f : FileFields())
      if (f.since <= version) columns.insert(f.column);
  } else {
    for (const Field<UnitRecord>& f : UnitFields())
      if (f.since <= version && (f.phase == FieldPhase::Batch) == (table == 0)) columns.insert(f.column);
  }
  return columns;
}

// Whether the tables of a store without an application_id are those of the
// station's schema `version`. Read from the file as it is, without its log:
// nothing is made beside it, nothing locked, nothing written.
bool HasTablesOf(int version, const std::string& utf8Name, std::string& error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(SqliteSchema::ImmutableUri(utf8Name).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                      nullptr) != SQLITE_OK) {
    error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    // A failed open can still leave a handle that has to be closed; closing a null one does
    // nothing.
    sqlite3_close(db);
    return false;
  }
  bool same = true;
  {
    // The block ends the statements before sqlite3_close, which refuses to close a connection that
    // still has unfinalized ones.
    SqliteStatement tables(db, "SELECT name FROM sqlite_schema WHERE type = 'table'");
    std::set<std::string> names;
    int rc;
    while ((rc = tables.Step()) == SQLITE_ROW) names.insert(tables.Text(0));
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(db);
    // The names must match exactly: one table too many or too few makes it another program's file.
    same = rc == SQLITE_DONE && names == std::set<std::string>(std::begin(TABLES), std::end(TABLES));
    for (int t = 0; same && t < 3; ++t) {
      SqliteStatement columns(db, std::string("SELECT name FROM pragma_table_info('") + TABLES[t] + "')");
      std::set<std::string> found;
      while (columns.Step() == SQLITE_ROW) found.insert(columns.Text(0));
      same = found == ColumnsAt(version, t);
    }
  }
  sqlite3_close(db);
  return same;
}

}  // namespace

std::string SqliteSchema::NewerReason(int version) {
  return "it was made by a newer station (schema version " + std::to_string(version) + "; this station knows up to " +
         std::to_string(SCHEMA_VERSION) + ")";
}

// On Windows, C:\data\a#1.db becomes file:/C:/data/a%231.db?immutable=1. Elsewhere a backslash is
// an ordinary character of a name and stays.
std::string SqliteSchema::ImmutableUri(std::string name) {
#ifdef _WIN32
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.size() > 1 && name[1] == ':') name.insert(0, 1, '/');
#endif
  std::string uri = "file:";
  for (char c : name) {
    // Left as they are, these would be read as the start of an escape, of the query and of the
    // fragment, and SQLite would look for a different file.
    if (c == '%' || c == '?' || c == '#') {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
      uri += escape;
    } else {
      uri += c;
    }
  }
  return uri + "?immutable=1";
}

// Both arguments name the same file, one for the stream and one for SQLite. A verdict starts as
// not ours, so each early return refuses the file and has to give only the reason.
SqliteSchema::Verdict SqliteSchema::Judge(const std::string& path, const std::string& utf8Name) {
  Verdict verdict;
  // An SQLite database begins with a header of 100 bytes.
  unsigned char header[100] = {};
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    verdict.reason = "it cannot be read";
    return verdict;
  }
  file.read(reinterpret_cast<char*>(header), sizeof header);
  const std::streamsize got = file.gcount();
  if (got == 0) {
    verdict.reason = "it is an empty file, not a station's store";
    return verdict;
  }
  // The length 16 takes in the terminating zero of the literal, which is part of the signature. A
  // file shorter than the header is refused before its fields are looked at.
  if (got < static_cast<std::streamsize>(sizeof header) ||
      std::string(reinterpret_cast<const char*>(header), 16) != std::string("SQLite format 3", 16)) {
    verdict.reason = "it is not an SQLite database";
    return verdict;
  }
  // The header holds application_id at byte 68 and user_version at byte 60. This is the main file
  // alone: a change still in the write-ahead log does not show here, but does in ReadIds.
  const std::uint32_t id = BigEndian(header + 68);
  verdict.version = static_cast<int>(BigEndian(header + 60));
  if (id == STORE_APPLICATION_ID || id == SPOOL_APPLICATION_ID) {
    verdict.kind = id == STORE_APPLICATION_ID ? SqliteKind::Store : SqliteKind::Spool;
    if (verdict.version > SCHEMA_VERSION) {
      verdict.reason = NewerReason(verdict.version);
      return verdict;
    }
    verdict.ours = true;
    return verdict;
  }
  std::string error;
  // Without an id only versions 1 and 2 are possible, and their tables must agree as well. The
  // tests run from left to right, so a file with a foreign id is never opened by SQLite.
  if (id == 0 && verdict.version >= 1 && verdict.version < KEYS_VERSION &&
      HasTablesOf(verdict.version, utf8Name, error)) {
    verdict.ours = true;
    return verdict;
  }
  verdict.reason = "it is another program's database (application_id " + Hex(id) + ", user_version " +
                   std::to_string(verdict.version) + ")";
  // Set only when the tables could not be read, so the reason tells that apart from tables that
  // differ.
  if (!error.empty()) verdict.reason += ": " + error;
  return verdict;
}

bool SqliteSchema::ReadIds(sqlite3* db, std::uint32_t& applicationId, int& version, std::string& error) {
  SqliteStatement id(db, "PRAGMA application_id");
  SqliteStatement user(db, "PRAGMA user_version");
  // The outputs are written only when both values were read. Inside a transaction, as the store
  // calls it, the two belong to the same moment.
  if (id.Step() != SQLITE_ROW || user.Step() != SQLITE_ROW) {
    error = sqlite3_errmsg(db);
    return false;
  }
  applicationId = static_cast<std::uint32_t>(id.Int(0));
  version = static_cast<int>(user.Int(0));
  return true;
}

bool SqliteSchema::Create(sqlite3* db, SqliteKind kind, std::string& error) {
  return Exec(db, SCHEMA_1, error) && Migrate(db, kind, 1, error);
}

bool SqliteSchema::Migrate(sqlite3* db, SqliteKind kind, int from, std::string& error) {
  std::string sql;
  // The old triggers go first, because they would abort the UPDATE statements below that fill new
  // columns of kept rows. A file has only some of these names, hence IF EXISTS.
  for (const char* trigger : TRIGGERS) sql += std::string("DROP TRIGGER IF EXISTS ") + trigger + ";\n";
  // From version 1 the steps are 2, 3 and so on up to this build's; a file already there gets no
  // step, only its triggers and ids anew.
  for (int version = from + 1; version <= SCHEMA_VERSION; ++version) {
    sql += AddColumns(UnitFields(), version, "batch", true);
    sql += AddColumns(UnitFields(), version, "unit_record", false);
    sql += AddColumns(FileFields(), version, "file_entry", false);
    sql += VersionSteps(version);
  }
  // The triggers come after all the steps, for the same reason the old ones were dropped before
  // them.
  sql += COMMON_TRIGGERS;
  sql += kind == SqliteKind::Store ? STORE_TRIGGERS : SPOOL_TRIGGERS;
  sql += EndsOnceTrigger();
  // Both numbers are part of the database and follow the transaction, so a rollback leaves the
  // file with its old version as well as its old tables.
  sql += "PRAGMA application_id = " + std::to_string(ApplicationId(kind)) + ";\n";
  sql += "PRAGMA user_version = " + std::to_string(SCHEMA_VERSION) + ";\n";
  return Exec(db, sql, error);
}

}  // namespace records
