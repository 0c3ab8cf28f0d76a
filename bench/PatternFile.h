#pragma once
// Data files whose bytes repeat one 64 KiB pattern, so the bare loop can send
// exactly a file's bytes from a small buffer and a check can rebuild them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class PatternFile {
 public:
  static constexpr std::size_t PERIOD = 65536;

  // PERIOD bytes.
  static const std::uint8_t* Pattern();
  // Writes `size` bytes of the pattern to `path`; throws std::runtime_error on failure.
  static void Write(const std::string& path, std::uint64_t size);
  // The first `size` bytes of the pattern repeated.
  static std::vector<std::uint8_t> Bytes(std::uint64_t size);
};

}  // namespace bench
