#pragma once
// A prepared SQLite statement that finalizes itself, with its parameters bound
// by position from 1.
#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace records {

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, const std::string& sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  SqliteStatement& Bind(int i, const std::string& text);
  SqliteStatement& Bind(int i, std::int64_t value);
  SqliteStatement& BindNull(int i);
  // SQLITE_ROW, SQLITE_DONE or an error code (SQLITE_ERROR when the statement did not prepare).
  int Step();
  // Ready to run again with new parameters.
  void Reset();
  std::string Text(int column) const;
  std::int64_t Int(int column) const;
  bool IsNull(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace records
