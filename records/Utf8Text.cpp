#include "records/Utf8Text.h"

namespace records {

namespace {

constexpr const char* REPLACEMENT = "\xEF\xBF\xBD";

}  // namespace

std::string Utf8Text::Repaired(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t start = 0;  // of the sequence being decoded
  int needed = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      start = i;
      if (b <= 0x7F) {
        out += static_cast<char>(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // No overlong forms, no surrogates.
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
      } else if (b >= 0xF0 && b <= 0xF4) {
        // No overlong forms, nothing above U+10FFFF.
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
      } else {
        out += REPLACEMENT;
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The sequence so far is one replacement; this byte begins anew.
      out += REPLACEMENT;
      needed = 0;
      lower = 0x80;
      upper = 0xBF;
      --i;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    if (--needed == 0) out.append(bytes, start, i - start + 1);
  }
  if (needed != 0) out += REPLACEMENT;
  return out;
}

}  // namespace records
