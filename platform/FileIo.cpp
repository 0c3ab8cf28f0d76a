#include "FileIo.h"

#include "UsbSource.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

int OpenFlags(std::uint32_t access) {
  const bool read = access & GENERIC_READ;
  const bool write = access & GENERIC_WRITE;
  if (read && write) return O_RDWR;
  return write ? O_WRONLY : O_RDONLY;
}

// A unit that goes away closes its pipe ends; the next write must then fail
// with a broken pipe instead of ending the process.
void IgnoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Waits until `fd` is ready for `events` or the transfer's deadline passes.
// The deadline is set at the first wait so a transfer that never waits costs
// no clock reading.
bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point& deadline, bool& deadlineSet) {
  const auto now = std::chrono::steady_clock::now();
  if (!deadlineSet) {
    deadline = now + std::chrono::milliseconds(PIPE_TRANSFER_TIMEOUT_MS);
    deadlineSet = true;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  if (left <= 0) return false;
  pollfd p{fd, events, 0};
  const int n = ::poll(&p, 1, static_cast<int>(left));
  return n > 0 || (n < 0 && errno == EINTR);
}

bool IsStream(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

HANDLE OpenFile(const char* path, std::uint32_t access, std::uint32_t /*share*/) {
  if (path == nullptr || *path == '\0') return INVALID_HANDLE_VALUE;
  // Non-blocking so that a FIFO cannot stall the open; it is refused below.
  const int fd = ::open(path, OpenFlags(access) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

HANDLE OpenDevice(const char* name, std::uint32_t access, std::uint32_t share) {
  if (name == nullptr || *name == '\0') return INVALID_HANDLE_VALUE;
  if (UsbSource::IsUsbName(name)) return UsbSource::Open(name, access, share);
  IgnoreBrokenPipes();
  char path[PATH_MAX];
  std::size_t n = 0;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c == '\\' && c[1] == '\\') continue;  // a run of backslashes is one separator
    if (n + 1 >= sizeof path) return INVALID_HANDLE_VALUE;
    path[n++] = *c == '\\' ? '/' : *c;
  }
  path[n] = '\0';

  struct stat st {};
  if (::stat(path, &st) != 0) return INVALID_HANDLE_VALUE;
  if (S_ISDIR(st.st_mode)) {
    const bool readWrite = (access & GENERIC_READ) && (access & GENERIC_WRITE);
    if (readWrite && ::access(path, R_OK | W_OK | X_OK) != 0) return INVALID_HANDLE_VALUE;
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    // A presenter marks a unit busy with an exclusive lock; an open that shares
    // takes a shared one, an open that shares nothing an exclusive one.
    const int lock = share != 0 ? LOCK_SH : LOCK_EX;
    if (::flock(fd, lock | LOCK_NB) != 0) {
      ::close(fd);
      return INVALID_HANDLE_VALUE;
    }
    return fd;
  }
  // Pipes stay non-blocking: transfers wait with poll() so they can time out,
  // and opening the OUT pipe of a unit without a reader fails at once.
  const int fd = ::open(path, OpenFlags(access) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  return fd < 0 ? INVALID_HANDLE_VALUE : fd;
}

bool ReadFile(HANDLE handle, void* buffer, std::uint32_t size, std::uint32_t* moved) {
  if (UsbSource::Owns(handle)) return UsbSource::Read(handle, buffer, size, moved);
  if (moved) *moved = 0;
  if (handle < 0) return false;
  const int fd = static_cast<int>(handle);
  auto* p = static_cast<unsigned char*>(buffer);
  std::uint32_t got = 0;
  std::chrono::steady_clock::time_point deadline;
  bool deadlineSet = false;
  while (got < size) {
    const ssize_t r = ::read(fd, p + got, size - got);
    if (r > 0) {
      got += static_cast<std::uint32_t>(r);
    } else if (r == 0) {
      if (IsStream(fd)) return false;  // the unit closed its end
      break;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN) {
      if (!WaitReady(fd, POLLIN, deadline, deadlineSet)) return false;
    } else {
      return false;
    }
  }
  if (moved) *moved = got;
  return true;
}

bool WriteFile(HANDLE handle, const void* buffer, std::uint32_t size, std::uint32_t* moved) {
  if (UsbSource::Owns(handle)) return UsbSource::Write(handle, buffer, size, moved);
  if (moved) *moved = 0;
  if (handle < 0) return false;
  const int fd = static_cast<int>(handle);
  const auto* p = static_cast<const unsigned char*>(buffer);
  std::uint32_t put = 0;
  std::chrono::steady_clock::time_point deadline;
  bool deadlineSet = false;
  while (put < size) {
    const ssize_t w = ::write(fd, p + put, size - put);
    if (w > 0) {
      put += static_cast<std::uint32_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && errno == EAGAIN) {
      if (!WaitReady(fd, POLLOUT, deadline, deadlineSet)) return false;
    } else {
      return false;
    }
  }
  if (moved) *moved = put;
  return true;
}

bool FlushFileBuffers(HANDLE handle) {
  if (UsbSource::Owns(handle)) return UsbSource::Flush(handle);
  if (handle < 0) return false;
  const int fd = static_cast<int>(handle);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PIPE_TRANSFER_TIMEOUT_MS);
  for (;;) {
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) != 0) return false;
    if (queued == 0) return true;
    // No event tells that a pipe has run empty, so it is looked at every
    // millisecond; a reader that went away shows at once as POLLERR, and then
    // only what it left unread counts.
    pollfd p{fd, 0, 0};
    if (::poll(&p, 1, 1) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
      return ::ioctl(fd, FIONREAD, &queued) == 0 && queued == 0;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

std::uint32_t GetFileSize(HANDLE handle, std::uint32_t* high) {
  struct stat st {};
  if (handle < 0 || ::fstat(static_cast<int>(handle), &st) != 0) {
    if (high) *high = 0;
    return INVALID_FILE_SIZE;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (high) *high = static_cast<std::uint32_t>(size >> 32);
  return static_cast<std::uint32_t>(size);
}

bool SetFilePointerToStart(HANDLE handle) {
  return handle >= 0 && ::lseek(static_cast<int>(handle), 0, SEEK_SET) == 0;
}

bool DiscardInput(HANDLE inPipe) {
  if (UsbSource::Owns(inPipe)) return UsbSource::DiscardInput(inPipe);
  if (inPipe < 0) return false;
  // What a FIFO holds now is all that waits: read it out without waiting.
  std::uint8_t scratch[4096];
  for (;;) {
    const ssize_t r = ::read(static_cast<int>(inPipe), scratch, sizeof scratch);
    if (r > 0) continue;
    if (r < 0 && errno == EINTR) continue;
    return r == 0 ? !IsStream(static_cast<int>(inPipe)) : errno == EAGAIN;
  }
}

bool CloseHandle(HANDLE handle) {
  if (UsbSource::Owns(handle)) return UsbSource::Close(handle);
  return handle >= 0 && ::close(static_cast<int>(handle)) == 0;
}

bool GetDeviceSerialNumber(const char* devicePath, char* buffer, std::uint32_t size) {
  return UsbSource::IsUsbName(devicePath) && UsbSource::SerialNumber(devicePath, buffer, size);
}

}  // namespace platform
