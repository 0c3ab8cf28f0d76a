#pragma once
// The physical limit of this machine: a bare loop per unit, on a thread of its
// own, writing one data start command and then the file's 64-byte blocks into
// the unit's OUT pipe, with nothing else done per block. With the content
// proof, the loop also does what a unit worker adds for it: each block goes
// into a SHA-256 after it is written, and the digest is compared with the
// file's at the end.
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class RawWriter {
 public:
  enum class Proof { NONE, SHA256 };

  // Sends `size` bytes (a multiple of 64) of the pattern to every unit at
  // once; returns once every loop has ended. False when a pipe did not open,
  // a write failed or a digest differed from the file's.
  static bool Send(const std::vector<std::string>& devicePaths, std::uint32_t size, Proof proof);
};

}  // namespace bench
