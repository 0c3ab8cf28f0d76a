#pragma once
// Where a station writes its unit records, as its recorder and front ends
// see it: the embedded SQLite store, or a local spool that a forwarder
// delivers to a line's shared PostgreSQL store. A record is begun "running"
// when its worker starts, gets one entry per file, and ends once; nothing
// else is ever changed. Every call may come from any thread.
#include "records/RecordHistory.h"

#include <cstdint>
#include <string>

namespace records {

class RecordStore : public RecordHistory {
 public:
  // Whether records can be written.
  virtual bool IsOpen() const = 0;

  // A new batch of this station; its number, or 0 when it cannot be written.
  virtual std::int64_t BeginBatch(const std::string& model) = 0;
  // A new running record; its id, or 0.
  virtual std::int64_t BeginUnit(std::int64_t batchId, const std::string& row, const std::string& devicePath,
                                 const std::string& serial) = 0;
  virtual bool AddFile(std::int64_t recordId, const FileEntry& file) = 0;
  // running -> finished, once.
  virtual bool FinishUnit(std::int64_t recordId, bool resetMode, const std::string& result) = 0;
};

}  // namespace records
