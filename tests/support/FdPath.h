#pragma once
// What an open descriptor refers to, read back from the kernel, so tests see
// which file an open really reached and in which mode.
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace testsupport {

inline std::string FdPath(long fd) {
  char target[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
  return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

inline int FdAccessMode(long fd) { return ::fcntl(static_cast<int>(fd), F_GETFL) & O_ACCMODE; }

inline bool FdIsOpen(long fd) { return ::fcntl(static_cast<int>(fd), F_GETFD) != -1; }

// Number of descriptors this process has open.
inline int OpenFdCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace testsupport
