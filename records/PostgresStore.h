#pragma once
// A line's shared store: the records of every station in one PostgreSQL
// database (schema plenwick, postgresql/plenwick-records.sql), reached through
// libpq with a connection string as libpq takes it. It only ever takes ended
// records whole, each with the key the station's spool gave it, so a station's
// role needs only INSERT and SELECT; a record whose key is there already is
// left as it is, however often it is delivered. Statements take parameters
// only. Passwords reach libpq as the user gave them and are never shown.
#include "records/RecordHistory.h"

#include <mutex>
#include <string>
#include <vector>

struct pg_conn;

namespace records {

class PostgresStore final : public RecordHistory {
 public:
  static constexpr int SCHEMA_VERSION = 1;

  explicit PostgresStore(std::string connection);
  ~PostgresStore() override;
  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;

  // Connects and checks that the database's schema plenwick is the
  // station's; makes it when there is none, `mayCreate` is set and the role
  // may. False, with LastError, when any of that fails.
  bool Connect(bool mayCreate);
  void Disconnect();
  bool IsConnected() const;

  std::string Name() const override { return name_; }
  std::string LastError() const override;

  // Keeps these ended records, in one transaction: all of them or none.
  bool Deliver(const std::vector<UnitRecord>& records);

  using RecordHistory::History;
  std::optional<std::vector<UnitRecord>> History(const HistoryQuery& query) const override;

  // The schema file's statements, as the station runs them when it makes the schema.
  static const char* SchemaSql();
  // Why libpq does not take `connection` (its words, any password masked);
  // "" when it does.
  static std::string ConnectionError(const std::string& connection);

 private:
  bool CheckSchema(bool mayCreate);
  bool Exec(const char* sql) const;
  void Fail(const std::string& what) const;
  bool ReadHistory(const HistoryQuery& query, std::vector<UnitRecord>& out) const;

  const std::string connection_;
  const std::string name_;
  const std::vector<std::string> passwords_;
  mutable std::mutex mutex_;
  mutable std::string error_;
  pg_conn* conn_ = nullptr;
};

}  // namespace records
