#pragma once
// A store the unit records are read from: the embedded SQLite store, a spool
// (the records still waiting for the shared store) or a line's shared
// PostgreSQL store.
#include "records/UnitRecord.h"

#include <optional>
#include <string>
#include <vector>

namespace records {

// Which records a history holds.
struct HistoryQuery {
  std::string since;    // records' own time form; "" for all
  std::string station;  // "" for every station
};

class RecordHistory {
 public:
  virtual ~RecordHistory() = default;

  // The store as messages name it: a path, or a connection string with any
  // password masked.
  virtual std::string Name() const = 0;
  // What went wrong last, for the operator; it never holds a password.
  virtual std::string LastError() const = 0;

  // The records the query selects, oldest first, each with its files in the
  // order they were sent, as the store stood at one moment. None, with
  // LastError set, when the store could not be read to the end: never a part
  // presented as the whole.
  virtual std::optional<std::vector<UnitRecord>> History(const HistoryQuery& query) const = 0;
  std::optional<std::vector<UnitRecord>> History(const std::string& since) const { return History({since, ""}); }
};

}  // namespace records
