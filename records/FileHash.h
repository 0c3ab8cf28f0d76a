#pragma once
// SHA-256 of the bytes a unit is sent for one file, read from the open file:
// a data file's whole 64-byte blocks, or the 65,536-byte firmware image
// (the file's first 65,536 bytes, zeros after a shorter file).
#include "platform/Handle.h"

#include <cstdint>
#include <string>

namespace records {

class FileHash {
 public:
  // Lower-case hex, or "" when the file cannot be read. `size` is the file's
  // size as the launch took it, which is what the workers send, whatever the
  // file grows to meanwhile. `file` is read at offsets, as the workers read
  // it, so the hash and the workers sharing the open file never disturb each
  // other.
  static std::string SentBytesSha256(platform::HANDLE file, std::uint64_t size, bool firmware);
  static std::string Sha256Hex(const std::uint8_t* bytes, std::size_t size);
};

}  // namespace records
