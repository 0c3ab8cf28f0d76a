#include "records/FileHash.h"

#include <openssl/evp.h>

#include <unistd.h>
#include <algorithm>
#include <memory>
#include <vector>

namespace records {

namespace {

constexpr std::uint64_t BLOCK = 64;
constexpr std::uint64_t FW_IMAGE = 65536;

std::string Hex(const unsigned char* digest, unsigned int size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

std::string FileHash::SentBytesSha256(int fd, std::uint64_t size, bool firmware) {
  const std::uint64_t readable = firmware ? std::min(size, FW_IMAGE) : size / BLOCK * BLOCK;
  Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
  std::vector<std::uint8_t> buffer(1 << 20);
  std::uint64_t offset = 0;
  while (offset < readable) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), readable - offset));
    const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
    if (got <= 0) return {};
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
  if (firmware && readable < FW_IMAGE) {
    std::fill(buffer.begin(), buffer.end(), 0);
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(FW_IMAGE - readable));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};
  return Hex(digest, length);
}

std::string FileHash::Sha256Hex(const std::uint8_t* bytes, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes, size, digest, &length, EVP_sha256(), nullptr) != 1) return {};
  return Hex(digest, length);
}

}  // namespace records
