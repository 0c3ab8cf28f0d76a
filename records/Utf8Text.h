#pragma once
// Text that is valid UTF-8 whatever bytes it came from. A path on Linux is
// bytes, and not all of them decode; each maximal part of a sequence that
// does not decode is shown as U+FFFD, as the WHATWG decoder and
// nlohmann-json's replacing serializer show it ("\xff\xfe" gives two, a
// sequence cut short gives one).
#include <string>

namespace records {

class Utf8Text {
 public:
  static std::string Repaired(const std::string& bytes);
};

}  // namespace records
