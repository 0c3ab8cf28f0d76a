#pragma once
// What a batch file holds at the press, as SHA-256 digests: of the whole
// file, and of the bytes every unit is sent (a data file's whole 64-byte
// blocks, or the 65,536-byte firmware image: the file's first 65,536 bytes,
// zeros after a shorter file). A unit reads "Complete" only when the digest
// of what it took is the second.
#include "platform/Handle.h"
#include "platform/Sha256.h"

#include <cstdint>
#include <string>

class ContentDigest {
 public:
  using Digest = std::uint8_t[platform::Sha256::DIGEST_SIZE];
  // Lower-case hex with its terminating zero.
  using Hex = char[2 * platform::Sha256::DIGEST_SIZE + 1];

  // Reads the open file at offsets, as the workers read it, so it never
  // disturbs them. `size` is the size the press took. False when the file
  // cannot be read to that size.
  static bool OfBatchFile(platform::HANDLE file, std::uint64_t size, bool firmware, Digest& whole, Digest& sent);

  static void ToHex(const Digest& digest, Hex& hex);
  static std::string Sha256Hex(const std::uint8_t* bytes, std::size_t size);
};
