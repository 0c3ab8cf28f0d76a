/*
 * Builds one fixed pattern and repeats it into files or into memory, so that both give the same
 * bytes for the same size.
 */
#include "bench/PatternFile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

namespace bench {

const std::uint8_t* PatternFile::Pattern() {
  // C++ runs this initialiser once, even when several threads arrive together.
  static const std::array<std::uint8_t, PERIOD> pattern = [] {
    std::array<std::uint8_t, PERIOD> bytes{};
    // Not a multiple of 64, so no two blocks of one period are alike.
    for (std::size_t i = 0; i < PERIOD; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
  }();
  return pattern.data();
}

void PatternFile::Write(const std::string& path, std::uint64_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path);
  for (std::uint64_t done = 0; done < size;) {
    // The last piece may be short: 100000 bytes go out as 65536 and 34464.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(PERIOD, size - done));
    if (std::fwrite(Pattern(), 1, n, file) != n) {
      std::fclose(file);
      throw std::runtime_error("cannot write " + path);
    }
    done += n;
  }
  // Buffered bytes may be written only now, so a failed close also means an incomplete file.
  if (std::fclose(file) != 0) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> PatternFile::Bytes(std::uint64_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::uint64_t i = 0; i < size; ++i) bytes[i] = Pattern()[i % PERIOD];
  return bytes;
}

}  // namespace bench
