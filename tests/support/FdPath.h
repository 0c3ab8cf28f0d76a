#pragma once
// What an open descriptor refers to, read back from the kernel, so tests see
// which file an open really reached and in which mode.
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <string>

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

// The same without event counters (eventfd), which libraries running in the
// process may make whenever they please.
inline int OpenFdCountWithoutEventCounters() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    n += FdPath(std::stol(entry.path().filename().string())) == "anon_inode:[eventfd]" ? 0 : 1;
  return n;
}

// Every open descriptor with what it refers to, for a message when a count is off.
inline std::string OpenFdList() {
  std::string list;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const std::string fd = entry.path().filename().string();
    list += fd + " " + FdPath(std::stol(fd)) + "\n";
  }
  return list;
}

// Descriptors open on files under `prefix` for reading only or writing only,
// folders left out: the station's pipe ends and data files, never those of a
// simulated unit, which holds its pipes for reading and writing.
inline int StationFdsUnder(const std::string& prefix) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const long fd = std::stol(entry.path().filename().string());
    const std::string path = FdPath(fd);
    if (path.rfind(prefix, 0) != 0 || FdAccessMode(fd) == O_RDWR || std::filesystem::is_directory(path)) continue;
    ++n;
  }
  return n;
}

}  // namespace testsupport
