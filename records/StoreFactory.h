#pragma once
// The record store a front end uses, made from what --records or records=
// names (StoreTarget), so that no front end knows which kind it is.
#include "records/RecordHistory.h"
#include "records/RecordStore.h"
#include "records/StoreTarget.h"

#include <functional>
#include <memory>
#include <string>

namespace records {

class StoreFactory {
 public:
  using Notice = std::function<void(const std::string& text)>;

  // The store a station writes to, opened: the embedded store for a file; for
  // a shared store its spool (StoreTarget::SpoolPath) and forwarder, the
  // station named StoreTarget::StationName, `notice` telling the operator of
  // records waiting and going through. One that cannot be opened refuses
  // every write and says why (LastError).
  static std::unique_ptr<RecordStore> ForStation(const StoreTarget& target, Notice notice);
  // The store a history is read from, opened only to read: a record store or
  // spool file (never made or changed), or the shared store (its schema never
  // made). One that cannot be read gives no history and says why.
  static std::unique_ptr<RecordHistory> ForHistory(const StoreTarget& target);
};

}  // namespace records
