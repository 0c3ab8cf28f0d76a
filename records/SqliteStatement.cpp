/*
 * Wraps one prepared statement from binding through stepping to reading its columns. A statement
 * that does not prepare leaves stmt_ null and is noticed only at Step, so callers have to check
 * what that returns.
 */
#include "records/SqliteStatement.h"

#include <sqlite3.h>

namespace records {

SqliteStatement::SqliteStatement(sqlite3* db, const std::string& sql) {
  sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement& SqliteStatement::Bind(int i, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary may be passed.
  sqlite3_bind_text(stmt_, i, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

SqliteStatement& SqliteStatement::Bind(int i, std::int64_t value) {
  sqlite3_bind_int64(stmt_, i, value);
  return *this;
}

SqliteStatement& SqliteStatement::BindNull(int i) {
  sqlite3_bind_null(stmt_, i);
  return *this;
}

int SqliteStatement::Step() { return stmt_ != nullptr ? sqlite3_step(stmt_) : SQLITE_ERROR; }

void SqliteStatement::Reset() {
  sqlite3_reset(stmt_);
  // A reset alone keeps the old values; cleared, a parameter not bound again is NULL.
  sqlite3_clear_bindings(stmt_);
}

std::string SqliteStatement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  // NULL reads as empty, so only IsNull tells the two apart.
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt_, column)) : "";
}

std::int64_t SqliteStatement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

bool SqliteStatement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

}  // namespace records
