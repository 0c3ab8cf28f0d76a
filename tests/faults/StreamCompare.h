#pragma once
// How far what a unit received is from what it should have received.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace faults {

// Bytes missing, extra or different, position by position.
inline std::uint64_t BytesOff(const std::vector<std::uint8_t>& expected, const std::vector<std::uint8_t>& got) {
  const std::size_t common = std::min(expected.size(), got.size());
  std::uint64_t off = std::max(expected.size(), got.size()) - common;
  for (std::size_t i = 0; i < common; ++i) off += expected[i] != got[i];
  return off;
}

// A unit that stopped early must still hold nothing but the start of its stream.
inline bool IsPrefixOf(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& expected) {
  return got.size() <= expected.size() && std::equal(got.begin(), got.end(), expected.begin());
}

// A unit sent a file that was rewritten under it holds, at each place, the
// byte of the stream before the rewrite or of the stream after it.
inline bool IsPrefixOfEither(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& before,
                             const std::vector<std::uint8_t>& after) {
  if (got.size() > std::max(before.size(), after.size())) return false;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const bool fromBefore = i < before.size() && got[i] == before[i];
    const bool fromAfter = i < after.size() && got[i] == after[i];
    if (!fromBefore && !fromAfter) return false;
  }
  return true;
}

}  // namespace faults
