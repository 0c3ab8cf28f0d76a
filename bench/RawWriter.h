#pragma once
// The physical limit of this machine: a bare loop per unit, on a thread of its
// own, writing one data start command and then the file's 64-byte blocks into
// the unit's OUT pipe, with nothing else done per block.
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class RawWriter {
 public:
  // Sends `size` bytes (a multiple of 64) of the pattern to every unit at
  // once; returns once every loop has ended. False when a pipe did not open
  // or a write failed.
  static bool Send(const std::vector<std::string>& devicePaths, std::uint32_t size);
};

}  // namespace bench
