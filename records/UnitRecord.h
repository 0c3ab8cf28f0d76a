#pragma once
// A unit's record as the store keeps it: which unit, in which batch, what it
// was sent and how it ended, with one entry per file.
#include <cstdint>
#include <string>
#include <vector>

namespace records {

inline constexpr const char* STATE_RUNNING = "running";
inline constexpr const char* STATE_FINISHED = "finished";
inline constexpr const char* STATE_INTERRUPTED = "interrupted";
// The result of a record whose station ended without finishing it.
inline constexpr const char* RESULT_INTERRUPTED = "interrupted";

struct FileEntry {
  std::string kind;  // "DB", "VOICE", "IMAGE", "DEMO", "FW"
  std::string path;
  std::uint64_t size = 0;        // of the file on disk at the press
  std::string sha256;            // lower-case hex, of the bytes the unit took; "" unless it took them all
  std::uint32_t blocksSent = 0;  // blocks the unit took
  std::uint32_t blocksAnnounced = 0;
  std::string result;           // "Complete" or the row's failure text
  std::string fileSha256;       // lower-case hex, of the whole file at the press
  std::uint64_t bytesSent = 0;  // what the unit took: whole blocks, FW as its 65,536-byte image
};

struct UnitRecord {
  std::int64_t id = 0;       // in the store that holds it
  std::int64_t batchId = 0;  // the station's own batch number
  std::string key;           // names the record in every store: 32 hex digits, random
  std::string station;       // station= in plenwick.conf, else the host name
  std::string model;
  std::string startedAt;  // UTC, ISO 8601
  std::string endedAt;    // empty while running, and for an interrupted record
  std::string row;        // "No 3."
  std::string devicePath;
  std::string serial;      // empty when the unit has none
  bool resetMode = false;  // the unit answered the reset probe in reset mode
  std::string state;       // running, finished or interrupted
  std::string result;      // "Complete", the row's failure text, or "interrupted"
  std::vector<FileEntry> files;
};

}  // namespace records
