#pragma once
// Chosen files whose last bytes the units will not take (a data file's bytes
// after its last whole 64-byte block, a firmware file's after its 65,536-byte
// image) beside files they take whole, for the cases where the operator
// decides whether such files go out: the window's question and
// plenwick-batch's refusal name the same files in the same words.
#include "engine/StationTexts.h"
#include "engine/UpdateKind.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace testsupport {

struct UnsentBytesCase {
  const char* name;
  std::map<UpdateKind, std::uint32_t> sizes;   // of each chosen file
  std::map<UpdateKind, std::uint32_t> unsent;  // bytes that will not reach the units, for each file that has some
};

inline void PrintTo(const UnsentBytesCase& c, std::ostream* os) { *os << c.name; }

inline const UnsentBytesCase UNSENT_BYTES_CASES[] = {
    {"DbWithATail", {{UpdateKind::DB, 64 * 200 + 9}, {UpdateKind::FW, 30000}}, {{UpdateKind::DB, 9}}},
    {"FwLongerThanItsImage", {{UpdateKind::DB, 64 * 200}, {UpdateKind::FW, 70000}}, {{UpdateKind::FW, 4464}}},
    {"Both", {{UpdateKind::DB, 64 * 200 + 9}, {UpdateKind::FW, 70000}}, {{UpdateKind::DB, 9}, {UpdateKind::FW, 4464}}},
    {"ExactSizes", {{UpdateKind::DB, 64 * 200}, {UpdateKind::FW, 65536}}, {}},
    // A shorter image is filled with zeros: nothing of the file is lost.
    {"ShortFw", {{UpdateKind::FW, 1000}}, {}},
};

// One text per file with unsent bytes, a line each, in the order the kinds are sent.
inline std::string UnsentBytesTexts(const UnsentBytesCase& c, const std::map<UpdateKind, std::string>& paths) {
  std::string lines;
  for (const auto& [kind, bytes] : c.unsent) {
    if (!lines.empty()) lines += '\n';
    lines += texts::UnsentBytes(kind, paths.at(kind), c.sizes.at(kind), bytes);
  }
  return lines;
}

}  // namespace testsupport
