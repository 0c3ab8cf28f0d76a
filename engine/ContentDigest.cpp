/*
 * Computes a batch file's two digests in a single pass and turns digests into hex. Each chunk read
 * feeds the whole-file hash, and the sent hash takes only what lies before the end of the sent
 * part. A data file of 200 bytes thus has all 200 in the first digest and 192 in the second.
 */
#include "engine/ContentDigest.h"

#include "engine/CommandPacket.h"
#include "platform/FileIo.h"

#include <algorithm>
#include <vector>

bool ContentDigest::OfBatchFile(platform::HANDLE file, std::uint64_t size, bool firmware, Digest& whole, Digest& sent) {
  // Both digests from one read of the file: the bytes sent are its start.
  const std::uint64_t sentPart =
      firmware ? std::min<std::uint64_t>(size, FW_IMAGE_SIZE) : size / PACKET_SIZE * PACKET_SIZE;
  platform::Sha256 wholeHash;
  platform::Sha256 sentHash;
  std::vector<std::uint8_t> buffer(1 << 20);
  std::uint64_t offset = 0;
  while (offset < size) {
    const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
    std::uint32_t got = 0;
    // A read of nothing before `size` means the file has become shorter; without this test the
    // loop would never end.
    if (!platform::ReadFileAt(file, offset, buffer.data(), want, &got) || got == 0) return false;
    wholeHash.Update(buffer.data(), got);
    // The guard keeps the unsigned subtraction below from wrapping once the offset has passed the
    // sent part.
    if (offset < sentPart)
      sentHash.Update(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(got, sentPart - offset)));
    offset += got;
  }
  // A firmware file of 60,000 bytes gets 5,536 zeros hashed after it; the 1 MiB buffer holds any
  // such filling.
  if (firmware && sentPart < FW_IMAGE_SIZE) {
    std::fill(buffer.begin(), buffer.end(), 0);
    sentHash.Update(buffer.data(), static_cast<std::size_t>(FW_IMAGE_SIZE - sentPart));
  }
  return wholeHash.Finish(whole) && sentHash.Finish(sent);
}

void ContentDigest::ToHex(const Digest& digest, Hex& hex) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  for (std::size_t i = 0; i < platform::Sha256::DIGEST_SIZE; ++i) {
    // High half first: 0xa7 gives "a7".
    hex[2 * i] = DIGITS[digest[i] >> 4];
    hex[2 * i + 1] = DIGITS[digest[i] & 15];
  }
  hex[2 * platform::Sha256::DIGEST_SIZE] = '\0';
}

std::string ContentDigest::Sha256Hex(const std::uint8_t* bytes, std::size_t size) {
  platform::Sha256 hash;
  hash.Update(bytes, size);
  Digest digest;
  // An empty string tells the caller that hashing failed.
  if (!hash.Finish(digest)) return {};
  Hex hex;
  ToHex(digest, hex);
  return hex;
}
