/*
 * Creates a uniquely named folder under the system's temporary directory and removes it again on
 * destruction. The free functions beside it read and overwrite files, name the host and generate
 * test data.
 */
#include "tests/support/ScratchDir.h"

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#else
#include <unistd.h>
#endif
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace testsupport {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "plenwick-test-XXXXXX").string();
#ifdef _WIN32
  // No mkdtemp: a fresh name, and the folder made only if it is new.
  for (int attempt = 0;; ++attempt) {
    // _mktemp_s replaces the X's in place, so each attempt needs a fresh copy of the pattern.
    std::string name = pattern;
    if (::_mktemp_s(name.data(), name.size() + 1) == 0 && ::_mkdir(name.c_str()) == 0) {
      path_ = name;
      break;
    }
    if (attempt == 100) throw std::runtime_error("no scratch folder");
  }
#else
  // mkdtemp both creates the folder and writes its final name into pattern.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
}

ScratchDir::~ScratchDir() {
  // The overload taking an error code reports a failed removal without throwing, which a
  // destructor must not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  const std::string path = File(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

bool OverwriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // Opening for in and out keeps the old content and fails if the file is missing; out alone would
  // empty or create it.
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Flushed first so that a failed write of buffered bytes shows in good().
  out.flush();
  return out.good();
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string HostName() {
  // Zero-filled, with the last byte kept out of gethostname's reach, so a truncated name still
  // ends in a null.
  char name[256] = {};
#ifdef _WIN32
  DWORD size = sizeof name;
  ::GetComputerNameExA(ComputerNameDnsHostname, name, &size);
#else
  ::gethostname(name, sizeof name - 1);
#endif
  return name;
}

std::vector<std::uint8_t> PatternBytes(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = 0x9E3779B9u ^ seed;
  for (std::size_t i = 0; i < size; ++i) {
    // The low byte of x repeats every 256 steps, which would make every fourth 64-byte block
    // identical, so the top byte is used.
    x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

}  // namespace testsupport
