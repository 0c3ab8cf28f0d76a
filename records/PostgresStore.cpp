/*
 * Delivers unit records to a shared PostgreSQL database and reads them back. Connect opens the
 * connection, has CheckSchema make or verify the tables and prepare the two inserts, and keeps
 * conn_ only if all of that worked; Deliver and History need it and fail while it is null. The
 * statements are built from the same field lists that fill and read their values, so list order is
 * column order. mutex_ guards conn_ and error_, and the helpers that use them run with it already
 * held.
 */
#include "records/PostgresStore.h"

#include "records/RecordFields.h"
#include "records/SqliteSchema.h"
#include "records/StoreTarget.h"
#include "records/Utf8Text.h"

#include <libpq-fe.h>

#include <map>
#include <memory>
#include <set>

namespace records {

namespace {

constexpr const char* SCHEMA_SQL =
#include "records/PostgresSchemaSql.inc"
    ;

// Taken by every station making the schema, so that two making it at once do
// not both try.
constexpr const char* SCHEMA_LOCK = "SELECT pg_advisory_xact_lock(1347180370)";

// Both statements belong to one connection: CheckSchema prepares them each time Connect succeeds,
// and Deliver sends them by name.
constexpr const char* UNIT_STATEMENT = "plenwick_unit";
constexpr const char* FILE_STATEMENT = "plenwick_file";

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// PQexec takes a string of several commands, while the form with parameters below takes only one.
Result Run(PGconn* conn, const char* sql) { return Result(PQexec(conn, sql), &PQclear); }

// Parameter types are left to the server, which is why the queries cast $1 and $2 to text. The
// pointers in values borrow from parameters, which outlives the call.
Result Run(PGconn* conn, const std::string& sql, const std::vector<std::string>& parameters) {
  std::vector<const char*> values;
  for (const std::string& p : parameters) values.push_back(p.c_str());
  return Result(
      PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0),
      &PQclear);
}

// A null result counts as failed too, since PQresultStatus reports a fatal error for it.
bool Ok(const Result& result) {
  const ExecStatusType status = PQresultStatus(result.get());
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// libpq's words on one line: its lines joined with "; ", each without its indent.
std::string Trimmed(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // A line of blanks only gives npos here, which erases all of it, and it is then skipped. So
    // "a\n  b\n" becomes "a; b".
    line.erase(0, line.find_first_not_of(" \t"));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    start = end + 1;
    if (line.empty()) continue;
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out;
}

// A field as the shared store's statements take and give it.
template <class Row>
std::string Selected(const Field<Row>& f, const char* table) {
  // Times are given in UTC whatever the session's time zone: 14:00 at +02 comes back as
  // T12:00:00.000Z. Flags are cast so that they read 1 or 0 and not t or f.
  const std::string column = std::string(table) + f.column;
  if (f.type == FieldType::Time)
    return "to_char(" + column + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
  if (f.type == FieldType::Flag) return column + "::integer";
  return column;
}

// A parameter's text; null (nullptr in the list) for a time not known.
template <class Row>
const char* Parameter(const Field<Row>& f, const Row& row, std::string& text) {
  // The returned pointer points into text, so the caller must keep that string alive and unchanged
  // until the statement is sent.
  text = TextOf(f, row);
  if (f.type == FieldType::Flag) text = text == "0" ? "false" : "true";
  if (f.type == FieldType::Time && text.empty()) return nullptr;
  // The database keeps UTF-8 only: bytes that do not decode are shown as in the history.
  if (f.type == FieldType::Text) text = Utf8Text::Repaired(text);
  return text.c_str();
}

template <class Row>
void Take(PGresult* result, int tuple, int column, const Field<Row>& f, Row& row) {
  // The reverse of Parameter: a null, such as a time not known, comes back as empty text.
  const std::string text = PQgetisnull(result, tuple, column) ? "" : PQgetvalue(result, tuple, column);
  SetText(f, row, text);
}

// Builds an insert whose keys take the first parameters and whose fields take the rest, the order
// in which Deliver fills its values. A row whose key is already stored is skipped without an
// error, so the same record can be delivered twice.
template <class Row>
std::string Insert(const char* table, const std::string& keyColumns, std::span<const Field<Row>> fields,
                   const char* conflict) {
  std::string columns = keyColumns, parameters;
  int keys = 1;
  // Keys are counted by their commas: "record_key, position" has one, so the keys are $1 and $2
  // and the first field is $3.
  for (char c : keyColumns) keys += c == ',';
  for (int i = 1; i <= keys; ++i) parameters += std::string(i > 1 ? ", $" : "$") + std::to_string(i);
  int n = keys + 1;
  for (const Field<Row>& f : fields) {
    columns += std::string(", ") + f.column;
    parameters += ", $" + std::to_string(n++);
  }
  return std::string("INSERT INTO plenwick.") + table + " (" + columns + ") VALUES (" + parameters + ") ON CONFLICT (" +
         conflict + ") DO NOTHING";
}

}  // namespace

const char* PostgresStore::SchemaSql() { return SCHEMA_SQL; }

// Only parses the string and opens no connection. An empty return means it is well formed;
// otherwise the parser's message is returned after Scrubbed has been given the string's own
// passwords.
std::string PostgresStore::ConnectionError(const std::string& connection) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(connection.c_str(), &message);
  PQconninfoFree(options);
  if (options != nullptr) return {};
  // The parser leaves message null when it fails for lack of memory.
  const std::string error = message != nullptr ? Trimmed(message) : "out of memory";
  PQfreemem(message);
  return StoreTarget::Scrubbed(error, StoreTarget::Passwords(connection));
}

// The name and the passwords are taken from connection_, because the parameter has already been
// moved from.
PostgresStore::PostgresStore(std::string connection)
    : connection_(std::move(connection)),
      name_(StoreTarget::Masked(connection_)),
      passwords_(StoreTarget::Passwords(connection_)) {}

PostgresStore::~PostgresStore() { Disconnect(); }

void PostgresStore::Disconnect() {
  std::lock_guard lock(mutex_);
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = nullptr;
}

bool PostgresStore::IsConnected() const {
  std::lock_guard lock(mutex_);
  return conn_ != nullptr;
}

std::string PostgresStore::LastError() const {
  std::lock_guard lock(mutex_);
  return error_;
}

// Takes no lock, as its callers here already hold mutex_. Libpq's message must be handed over
// before PQfinish, which frees it.
void PostgresStore::Fail(const std::string& what) const { error_ = StoreTarget::Scrubbed(Trimmed(what), passwords_); }

bool PostgresStore::Exec(const char* sql) const {
  const Result result = Run(conn_, sql);
  if (Ok(result)) return true;
  Fail(PQerrorMessage(conn_));
  return false;
}

bool PostgresStore::Connect(bool mayCreate) {
  std::lock_guard lock(mutex_);
  if (conn_ != nullptr) PQfinish(conn_);
  // The user's connection string comes after the defaults, so it overrides
  // them; the client encoding comes after it: the records are UTF-8. A
  // server that stops answering is given up on, never waited for without end.
  const char* keywords[] = {
      "connect_timeout",  "keepalives",       "keepalives_idle", "keepalives_interval", "keepalives_count",
      "tcp_user_timeout", "application_name", "dbname",          "client_encoding",     nullptr};
  // Paired with keywords by position. An idle link that has gone dead is noticed after about 10 +
  // 3 × 5 = 25 seconds, and sent data may stay unacknowledged for 30,000 ms.
  const char* values[] = {"10", "1", "10", "5", "3", "30000", "plenwick", connection_.c_str(), "UTF8", nullptr};
  // The final 1 lets dbname hold a whole connection string or URI, whose settings then replace
  // those listed before it.
  conn_ = PQconnectdbParams(keywords, values, 1);
  // The handle is null only when memory ran out. A failed connection still has a handle, which
  // holds the error text and must be finished.
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    Fail(conn_ != nullptr ? PQerrorMessage(conn_) : "out of memory");
    if (conn_ != nullptr) PQfinish(conn_);
    conn_ = nullptr;
    return false;
  }
  // A connection that fails the check is not kept, so a conn_ set by Connect has both inserts
  // prepared.
  if (!CheckSchema(mayCreate)) {
    PQfinish(conn_);
    conn_ = nullptr;
    return false;
  }
  return true;
}

// Goes from cheap to exact: the schema exists or is made, it has the store table, that table names
// this program and version, and the columns match. Each failure sets error_ and returns false, and
// Connect then closes the connection.
bool PostgresStore::CheckSchema(bool mayCreate) {
  // Asks the server anew at each call, because the answer can change while another station makes
  // the schema. to_regclass gives null for a missing table where a plain cast would raise an
  // error.
  const auto state = [&](bool& schema, bool& table) {
    const Result result = Run(conn_,
                              "SELECT EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = 'plenwick'), "
                              "to_regclass('plenwick.store') IS NOT NULL");
    if (!Ok(result)) {
      Fail(PQerrorMessage(conn_));
      return false;
    }
    schema = *PQgetvalue(result.get(), 0, 0) == 't';
    table = *PQgetvalue(result.get(), 0, 1) == 't';
    return true;
  };
  bool schema = false, table = false;
  if (!state(schema, table)) return false;
  // A caller that may not create, such as one that only wants to read, gets a refusal and the
  // database is left as it was.
  if (!schema && !mayCreate) {
    Fail("the database holds no station records (it has no schema plenwick)");
    return false;
  }
  if (!schema) {
    // Made whole or not at all, by one station at a time.
    bool made = Exec("BEGIN") && Exec(SCHEMA_LOCK) && state(schema, table);
    // The state was read again once the lock was held: a station that waited finds the schema made
    // by the other, skips the script and just commits. The lock ends with the transaction.
    if (made && !schema) made = Exec(SCHEMA_SQL);
    if (made) made = Exec("COMMIT");
    if (!made) {
      // Copied first, since the Fail below builds its message from it and replaces error_.
      const std::string why = error_;
      Run(conn_, "ROLLBACK");
      Fail("the database has no schema plenwick and this role cannot make it (" + why +
           "); have the database's owner run plenwick-records.sql");
      return false;
    }
    // table still holds the answer from before the script ran, so it is read once more.
    if (!state(schema, table)) return false;
  }
  if (!table) {
    Fail("the schema plenwick in this database is another program's: it has no table plenwick.store");
    return false;
  }
  const Result ids = Run(conn_, "SELECT application_id, schema_version FROM plenwick.store");
  if (!Ok(ids)) {
    Fail(PQerrorMessage(conn_));
    return false;
  }
  // Exactly one row is expected. The row count is tested first, so no value is read from an empty
  // table.
  if (PQntuples(ids.get()) != 1 || std::stoul(PQgetvalue(ids.get(), 0, 0)) != SqliteSchema::STORE_APPLICATION_ID) {
    Fail("the schema plenwick in this database is another program's: plenwick.store does not name the station");
    return false;
  }
  const int version = std::stoi(PQgetvalue(ids.get(), 0, 1));
  // Both older and newer versions are refused, as the inserts fit one set of columns only.
  if (version != SCHEMA_VERSION) {
    Fail("the schema plenwick in this database has version " + std::to_string(version) + "; this station writes " +
         std::to_string(SCHEMA_VERSION));
    return false;
  }
  // The columns the station writes, no more and no fewer.
  std::set<std::string> expected[2] = {{"unit_record.record_key"}, {"file_entry.record_key", "file_entry.position"}};
  // The key columns are written out above because the field lists do not hold them; Insert is
  // given them separately as well.
  for (const auto& f : UnitFields()) expected[0].insert(std::string("unit_record.") + f.column);
  for (const auto& f : FileFields()) expected[1].insert(std::string("file_entry.") + f.column);
  const Result columns = Run(conn_,
                             "SELECT table_name || '.' || column_name FROM information_schema.columns "
                             "WHERE table_schema = 'plenwick' AND table_name IN ('unit_record', 'file_entry')");
  if (!Ok(columns)) {
    Fail(PQerrorMessage(conn_));
    return false;
  }
  std::set<std::string> found;
  for (int i = 0; i < PQntuples(columns.get()); ++i) found.insert(PQgetvalue(columns.get(), i, 0));
  std::set<std::string> all = expected[0];
  all.insert(expected[1].begin(), expected[1].end());
  // Comparing whole sets catches a missing column and an extra one alike. The table name in front
  // keeps equal column names of the two tables apart.
  if (found != all) {
    Fail("the tables of the schema plenwick do not have the columns this station writes");
    return false;
  }
  const std::string unit = Insert("unit_record", "record_key", UnitFields(), "record_key");
  const std::string file = Insert("file_entry", "record_key, position", FileFields(), "record_key, position");
  // Preparing also makes the server check both statements against the real tables, before the
  // first record is sent.
  const Result prepared[] = {Result(PQprepare(conn_, UNIT_STATEMENT, unit.c_str(), 0, nullptr), &PQclear),
                             Result(PQprepare(conn_, FILE_STATEMENT, file.c_str(), 0, nullptr), &PQclear)};
  for (const Result& r : prepared)
    if (!Ok(r)) {
      Fail(PQerrorMessage(conn_));
      return false;
    }
  return true;
}

// Stores all the given units and their files or none of them. After a failure the whole list can
// be sent again, because rows already stored are skipped. An empty list sends only the sync and
// succeeds if that is answered.
bool PostgresStore::Deliver(const std::vector<UnitRecord>& records) {
  std::lock_guard lock(mutex_);
  if (conn_ == nullptr) {
    error_ = "not connected";
    return false;
  }
  // Every statement goes out at once and the answers are read after: one
  // round trip for the lot. Up to the sync they are one transaction, rolled
  // back whole when any of them fails.
  if (PQenterPipelineMode(conn_) == 0) {
    Fail(PQerrorMessage(conn_));
    return false;
  }
  std::vector<std::string> texts;
  std::vector<const char*> values;
  int sent = 0;
  bool ok = true;
  const auto send = [&](const char* statement) {
    // After the first failure nothing more is queued, and sent counts only what was, so the loop
    // below waits for exactly that many answers.
    ok = ok && PQsendQueryPrepared(conn_, statement, static_cast<int>(values.size()), values.data(), nullptr, nullptr,
                                   0) != 0;
    sent += ok;
  };
  for (const UnitRecord& r : records) {
    const auto unitFields = UnitFields();
    // Sized before any pointer is taken: growing texts later would move its strings and leave
    // values pointing at the old ones. Both lists can be reused for the next statement, as libpq
    // has by then copied the values into its own buffer.
    texts.assign(unitFields.size() + 1, {});
    values.assign(unitFields.size() + 1, nullptr);
    texts[0] = r.key;
    values[0] = texts[0].c_str();
    for (std::size_t i = 0; i < unitFields.size(); ++i) values[i + 1] = Parameter(unitFields[i], r, texts[i + 1]);
    send(UNIT_STATEMENT);
    for (std::size_t position = 0; position < r.files.size(); ++position) {
      const auto fileFields = FileFields();
      texts.assign(fileFields.size() + 2, {});
      values.assign(fileFields.size() + 2, nullptr);
      texts[0] = r.key;
      // Positions count from 1 in the order of r.files; History sorts by them to give the files
      // back in that order.
      texts[1] = std::to_string(position + 1);
      values[0] = texts[0].c_str();
      values[1] = texts[1].c_str();
      for (std::size_t i = 0; i < fileFields.size(); ++i)
        values[i + 2] = Parameter(fileFields[i], r.files[position], texts[i + 2]);
      send(FILE_STATEMENT);
    }
  }
  std::string why;
  if (!ok || PQpipelineSync(conn_) == 0) {
    ok = false;
    why = PQerrorMessage(conn_);
  }
  // Each statement's answer, each followed by a null; then the sync's. A
  // connection that is gone answers with an error or not at all.
  for (int i = 0; ok && i < sent; ++i) {
    const Result answer(PQgetResult(conn_), &PQclear);
    // The loop stops at the first failure, so its words are kept. Statements after it would only
    // answer that the pipeline was aborted.
    if (!Ok(answer)) {
      ok = false;
      why = answer != nullptr ? PQresultErrorMessage(answer.get()) : PQerrorMessage(conn_);
    }
    // Reads up to the null that closes this statement's answers; otherwise the next turn would
    // take that null for a missing answer.
    if (answer != nullptr)
      for (PGresult* more; (more = PQgetResult(conn_)) != nullptr;) PQclear(more);
  }
  if (ok) {
    const Result sync(PQgetResult(conn_), &PQclear);
    // Success needs the sync's own answer, since an error can still come when the transaction is
    // committed.
    ok = sync != nullptr && PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC;
    if (!ok) why = PQerrorMessage(conn_);
  }
  // Possible only once every answer has been read, and needed because PQexec, which History uses,
  // is refused in pipeline mode.
  if (ok && PQexitPipelineMode(conn_) == 0) {
    ok = false;
    why = PQerrorMessage(conn_);
  }
  // A connection left mid-pipeline is given up: the next delivery connects anew.
  if (!ok) {
    // why is a copy, so it does not depend on the connection that is closed next.
    Fail(why);
    PQfinish(conn_);
    conn_ = nullptr;
  }
  return ok;
}

// nullopt means the read failed and LastError tells why; an empty list means that no record
// matched.
std::optional<std::vector<UnitRecord>> PostgresStore::History(const HistoryQuery& query) const {
  std::lock_guard lock(mutex_);
  if (conn_ == nullptr) {
    // An error already there, such as why the last Connect failed, says more and is kept.
    if (error_.empty()) error_ = "not connected";
    return std::nullopt;
  }
  // The records and their files as of one moment, whatever stations deliver meanwhile.
  if (!Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) return std::nullopt;
  std::vector<UnitRecord> out;
  if (!ReadHistory(query, out) || !Exec("COMMIT")) {
    // Ends the failed transaction so that the connection can be used again. Run leaves error_
    // alone, so the first failure's text stands.
    Run(conn_, "ROLLBACK");
    return std::nullopt;
  }
  return out;
}

bool PostgresStore::ReadHistory(const HistoryQuery& query, std::vector<UnitRecord>& out) const {
  // An empty since becomes null and then -infinity, so every start time passes; an empty station
  // matches every station. Both queries use this same condition, so the files read are those of
  // the records read.
  const std::string where =
      " WHERE r.started_at >= coalesce(nullif($1::text, '')::timestamptz, '-infinity') "
      "AND ($2::text = '' OR r.station = $2::text)";
  std::string columns = "r.record_key";
  const auto unitFields = UnitFields();
  for (const auto& f : unitFields) columns += ", " + Selected(f, "r.");
  const Result records = Run(
      conn_, "SELECT " + columns + " FROM plenwick.unit_record r" + where + " ORDER BY r.started_at, r.station, r.row",
      {query.since, query.station});
  if (!Ok(records)) {
    Fail(PQerrorMessage(conn_));
    return false;
  }
  // Holds indexes and not pointers, because out may move its records as it grows.
  std::map<std::string, std::size_t> byKey;
  for (int t = 0; t < PQntuples(records.get()); ++t) {
    UnitRecord r;
    r.key = PQgetvalue(records.get(), t, 0);
    // Column 0 is the key, so field i is in column i + 1; this holds because the select list was
    // built from the same field list.
    for (std::size_t i = 0; i < unitFields.size(); ++i)
      Take(records.get(), t, static_cast<int>(i + 1), unitFields[i], r);
    byKey[r.key] = out.size();
    out.push_back(std::move(r));
  }
  std::string fileColumns = "f.record_key";
  for (const auto& f : FileFields()) fileColumns += ", " + Selected(f, "f.");
  const Result files =
      Run(conn_,
          "SELECT " + fileColumns + " FROM plenwick.file_entry f JOIN plenwick.unit_record r USING (record_key)" +
              where + " ORDER BY f.record_key, f.position",
          {query.since, query.station});
  if (!Ok(files)) {
    Fail(PQerrorMessage(conn_));
    return false;
  }
  for (int t = 0; t < PQntuples(files.get()); ++t) {
    const auto owner = byKey.find(PQgetvalue(files.get(), t, 0));
    if (owner == byKey.end()) continue;
    FileEntry entry;
    for (std::size_t i = 0; i < FileFields().size(); ++i)
      Take(files.get(), t, static_cast<int>(i + 1), FileFields()[i], entry);
    // The rows come sorted by position within each key, so appending keeps a unit's files in order
    // although the units themselves are sorted by start time.
    out[owner->second].files.push_back(std::move(entry));
  }
  return true;
}

}  // namespace records
