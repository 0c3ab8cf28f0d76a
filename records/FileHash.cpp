/*
 * Hashes a file's sendable bytes in pieces of up to 1 MiB, or a byte array in one go, and gives
 * lower-case hex. A failed read or hash gives an empty string.
 */
#include "records/FileHash.h"

#include "platform/FileIo.h"
#include "records/Sha256.h"

#include <algorithm>
#include <vector>

namespace records {

namespace {

constexpr std::uint64_t BLOCK = 64;
constexpr std::uint64_t FW_IMAGE = 65536;

std::string FinishHex(Sha256& hash) {
  std::uint8_t digest[Sha256::DIGEST_SIZE];
  if (!hash.Finish(digest)) return {};
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t byte : digest) {
    out += DIGITS[byte >> 4];
    out += DIGITS[byte & 15];
  }
  return out;
}

}  // namespace

std::string FileHash::SentBytesSha256(platform::HANDLE file, std::uint64_t size, bool firmware) {
  // A data file of 130 bytes counts as 128; its last 2 bytes are left out.
  const std::uint64_t readable = firmware ? std::min(size, FW_IMAGE) : size / BLOCK * BLOCK;
  Sha256 hash;
  std::vector<std::uint8_t> buffer(1 << 20);
  std::uint64_t offset = 0;
  while (offset < readable) {
    const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer.size(), readable - offset));
    std::uint32_t got = 0;
    // Nothing read before readable is reached means the file is shorter than size, so no hash is
    // given.
    if (!platform::ReadFileAt(file, offset, buffer.data(), want, &got) || got == 0) return {};
    hash.Update(buffer.data(), got);
    offset += got;
  }
  if (firmware && readable < FW_IMAGE) {
    // A 65,000-byte image gets 536 zeros; the 1 MiB buffer is large enough for the longest
    // padding.
    std::fill(buffer.begin(), buffer.end(), 0);
    hash.Update(buffer.data(), static_cast<std::size_t>(FW_IMAGE - readable));
  }
  return FinishHex(hash);
}

std::string FileHash::Sha256Hex(const std::uint8_t* bytes, std::size_t size) {
  Sha256 hash;
  hash.Update(bytes, size);
  return FinishHex(hash);
}

}  // namespace records
