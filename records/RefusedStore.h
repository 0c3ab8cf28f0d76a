#pragma once
// A store the station cannot use at all (a connection string libpq does not
// take, or a shared store in a build without one): it keeps its name and why,
// and refuses every write, so every launch is refused with the reason.
#include "records/RecordStore.h"

#include <string>
#include <utility>

namespace records {

class RefusedStore final : public RecordStore {
 public:
  RefusedStore(std::string name, std::string reason) : name_(std::move(name)), reason_(std::move(reason)) {}

  bool IsOpen() const override { return false; }
  std::string Name() const override { return name_; }
  std::string LastError() const override { return reason_; }
  std::int64_t BeginBatch(const std::string&) override { return 0; }
  std::int64_t BeginUnit(std::int64_t, const std::string&, const std::string&, const std::string&) override {
    return 0;
  }
  bool AddFile(std::int64_t, const FileEntry&) override { return false; }
  bool FinishUnit(std::int64_t, bool, const std::string&) override { return false; }
  using RecordStore::History;
  std::optional<std::vector<UnitRecord>> History(const HistoryQuery&) const override { return std::nullopt; }

 private:
  std::string name_;
  std::string reason_;
};

}  // namespace records
