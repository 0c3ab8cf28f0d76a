#include "platform/FileIo.h"

#include "platform/Console.h"
#include "platform/UnitNames.h"
#include "platform/UsbSource.h"
#include "platform/linux/Fail.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How often a waiting transfer looks whether the unit took anything meanwhile.
constexpr int PROGRESS_CHECK_MS = 20;

int OpenFlags(std::uint32_t access) {
  const bool read = access & GENERIC_READ;
  const bool write = access & GENERIC_WRITE;
  if (read && write) return O_RDWR;
  return write ? O_WRONLY : O_RDONLY;
}

// Why an open failed, from its errno. Only a refusal of this user's rights
// reads as no access: the operator is told to fix the rights for it. A FIFO
// without its reader (ENXIO) has lost its presenter.
std::uint32_t OpenError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return ERROR_GEN_FAILURE;
  }
}

// A unit folder's device, inode and birth time: an inode number may be
// handed to the next folder made. A file system that keeps no birth time
// gives device and inode only (the change time moves with every rename).
std::string FolderIdentity(int dirfd, const char* path, int flags) {
  struct statx st {};
  if (::statx(dirfd, path, flags, STATX_INO | STATX_BTIME, &st) != 0) return {};
  char text[96];
  const int n = std::snprintf(text, sizeof text, "%u:%u:%llu", st.stx_dev_major, st.stx_dev_minor,
                              static_cast<unsigned long long>(st.stx_ino));
  if ((st.stx_mask & STATX_BTIME) != 0)
    std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ":%lld.%u",
                  static_cast<long long>(st.stx_btime.tv_sec), st.stx_btime.tv_nsec);
  return text;
}

int QueuedBytes(int fd) {
  int queued = 0;
  return ::ioctl(fd, FIONREAD, &queued) == 0 ? queued : -1;
}

// The transfer time-out as time without progress: the deadline moves on
// whenever a byte moves, either through this transfer or, for a pipe being
// written, because the unit took bytes out of it.
class ProgressDeadline {
 public:
  explicit ProgressDeadline(int fd) : fd_(fd) {}

  void Moved() { started_ = false; }

  // Waits until the descriptor is ready for `events`; false once nothing has
  // moved for the transfer time-out.
  bool Wait(short events) {
    for (;;) {
      const auto now = SteadyClock::now();
      if (!started_) Restart(now);
      if (events == POLLOUT) NoteUnitIntake(now);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count();
      if (left <= 0) return false;
      pollfd p{fd_, events, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, PROGRESS_CHECK_MS)));
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
  }

  // For a drain: true while the unit keeps taking bytes (or has taken all).
  bool StillMoving() {
    const auto now = SteadyClock::now();
    if (!started_) Restart(now);
    NoteUnitIntake(now);
    return now < deadline_;
  }

 private:
  void Restart(SteadyClock::time_point now) {
    deadline_ = now + std::chrono::milliseconds(TransferTimeoutMs());
    queued_ = QueuedBytes(fd_);
    started_ = true;
  }

  void NoteUnitIntake(SteadyClock::time_point now) {
    const int queued = QueuedBytes(fd_);
    if (queued >= 0 && queued < queued_) deadline_ = now + std::chrono::milliseconds(TransferTimeoutMs());
    queued_ = queued;
  }

  const int fd_;
  bool started_ = false;
  SteadyClock::time_point deadline_;
  int queued_ = -1;
};

bool IsStream(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
}

HANDLE OpenUnitFolder(const char* path, std::uint32_t access, std::uint32_t share) {
  const bool readWrite = (access & GENERIC_READ) && (access & GENERIC_WRITE);
  if (readWrite && ::access(path, R_OK | W_OK | X_OK) != 0) return FailOpen(OpenError(errno));
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return FailOpen(OpenError(errno));
  // A presenter marks a unit busy with an exclusive lock; the probe shares,
  // a worker's hold shares nothing. Locks belong to this open, so a worker's
  // own pipe opens never trip over its hold.
  const int lock = share != 0 ? LOCK_SH : LOCK_EX;
  if (::flock(fd, lock | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return FailOpen(ERROR_SHARING_VIOLATION);
    return FailOpen(OpenError(error));
  }
  return fd;
}

HANDLE OpenUnitPipe(const char* folderPath, const char* pipeName, std::uint32_t access) {
  const int folder = ::open(folderPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return FailOpen(OpenError(errno));
  // Only a FIFO is a pipe: a regular file or a link to one would take the
  // station's packets and answer nothing, or overwrite a stranger's bytes.
  // Pipes stay non-blocking: transfers wait with poll() so they can time out,
  // and the OUT pipe of a unit without a reader fails at once.
  struct stat st {};
  int fd = -1;
  if (::fstatat(folder, pipeName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISFIFO(st.st_mode))
    fd = ::openat(folder, pipeName, OpenFlags(access) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  const int error = errno;
  ::close(folder);
  if (fd < 0) return FailOpen(OpenError(S_ISFIFO(st.st_mode) ? error : ENOENT));
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    ::close(fd);
    return FailOpen(ERROR_FILE_NOT_FOUND);
  }
  return fd;
}

}  // namespace

HANDLE OpenFile(const char* path, std::uint32_t access, std::uint32_t /*share*/) {
  if (path == nullptr || *path == '\0') return FailOpen(ERROR_FILE_NOT_FOUND);
  // Non-blocking so that a FIFO cannot stall the open; it is refused below.
  const int fd = ::open(path, OpenFlags(access) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return FailOpen(OpenError(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return FailOpen(ERROR_ACCESS_DENIED);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

HANDLE OpenDevice(const char* name, std::uint32_t access, std::uint32_t share) {
  if (name == nullptr || *name == '\0') return FailOpen(ERROR_FILE_NOT_FOUND);
  std::size_t pathLength = 0;
  if (SplitPipeName(name, pathLength)) {
    char devicePath[PATH_MAX];
    if (pathLength >= sizeof devicePath) return FailOpen(ERROR_GEN_FAILURE);
    std::memcpy(devicePath, name, pathLength);
    devicePath[pathLength] = '\0';
    const char* digits = name + pathLength + PIPE_SUFFIX_LENGTH - 2;
    return OpenDevicePipe(devicePath, static_cast<std::uint8_t>((digits[0] - '0') * 10 + (digits[1] - '0')), access,
                          share);
  }
  IgnoreBrokenPipes();
  if (UsbSource::IsUsbName(name)) return UsbSource::Open(name, UsbSource::BARE_DEVICE, access, share);
  return OpenUnitFolder(name, access, share);
}

HANDLE OpenDevicePipe(const char* devicePath, std::uint8_t pipe, std::uint32_t access, std::uint32_t share) {
  if (devicePath == nullptr || *devicePath == '\0' || pipe > 99) return FailOpen(ERROR_FILE_NOT_FOUND);
  // A unit that goes away closes its pipe ends; the next write must then fail
  // with a broken pipe instead of ending the process.
  IgnoreBrokenPipes();
  if (UsbSource::IsUsbName(devicePath)) return UsbSource::Open(devicePath, pipe, access, share);
  char pipeName[sizeof "PIPE00"];
  std::snprintf(pipeName, sizeof pipeName, "PIPE%02u", unsigned{pipe});
  return OpenUnitPipe(devicePath, pipeName, access);
}

bool ReadFile(HANDLE handle, void* buffer, std::uint32_t size, std::uint32_t* moved) {
  if (UsbSource::Owns(handle)) return UsbSource::Read(handle, buffer, size, moved);
  if (moved) *moved = 0;
  if (handle < 0) return false;
  const int fd = static_cast<int>(handle);
  auto* p = static_cast<unsigned char*>(buffer);
  std::uint32_t got = 0;
  ProgressDeadline progress(fd);
  while (got < size) {
    const ssize_t r = ::read(fd, p + got, size - got);
    if (r > 0) {
      got += static_cast<std::uint32_t>(r);
      progress.Moved();
    } else if (r == 0) {
      if (IsStream(fd)) return false;  // the unit closed its end
      break;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN) {
      if (!progress.Wait(POLLIN)) return false;
    } else {
      return false;
    }
  }
  if (moved) *moved = got;
  return true;
}

bool ReadFileAt(HANDLE handle, std::uint64_t offset, void* buffer, std::uint32_t size, std::uint32_t* moved) {
  if (moved) *moved = 0;
  if (handle < 0) return false;
  auto* p = static_cast<unsigned char*>(buffer);
  std::uint32_t got = 0;
  while (got < size) {
    const ssize_t r = ::pread(static_cast<int>(handle), p + got, size - got, static_cast<off_t>(offset + got));
    if (r > 0) {
      got += static_cast<std::uint32_t>(r);
    } else if (r == 0) {
      break;
    } else if (errno != EINTR) {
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
  ProgressDeadline progress(fd);
  while (put < size) {
    const ssize_t w = ::write(fd, p + put, size - put);
    if (w > 0) {
      put += static_cast<std::uint32_t>(w);
      progress.Moved();
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && errno == EAGAIN) {
      // A 64-byte write waits for a free pipe page, which a slow unit may
      // take seconds to empty while it keeps reading.
      if (!progress.Wait(POLLOUT)) return false;
    } else {
      return false;
    }
  }
  if (moved) *moved = put;
  return true;
}

bool DiscardInput(HANDLE handle) {
  if (UsbSource::Owns(handle)) return UsbSource::DiscardInput(handle);
  if (handle < 0) return false;
  // Only what waits now: a unit that keeps replying must not hold its worker here.
  const int fd = static_cast<int>(handle);
  int left = QueuedBytes(fd);
  if (left < 0) return false;
  unsigned char scrap[512];
  while (left > 0) {
    const ssize_t r = ::read(fd, scrap, std::min<std::size_t>(static_cast<std::size_t>(left), sizeof scrap));
    if (r > 0) {
      left -= static_cast<int>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    return r == 0 || errno == EAGAIN;
  }
  return true;
}

bool FlushFileBuffers(HANDLE handle) {
  if (UsbSource::Owns(handle)) return UsbSource::Flush(handle);
  if (handle < 0) return false;
  const int fd = static_cast<int>(handle);
  ProgressDeadline progress(fd);
  for (;;) {
    const int queued = QueuedBytes(fd);
    if (queued < 0) return false;
    if (queued == 0) return true;
    // No event tells that a pipe has run empty, so it is looked at every
    // millisecond; a reader that went away shows at once as POLLERR, and then
    // only what it left unread counts.
    pollfd p{fd, 0, 0};
    if (::poll(&p, 1, 1) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return QueuedBytes(fd) == 0;
    if (!progress.StillMoving()) return false;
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

bool CloseHandle(HANDLE handle) {
  if (UsbSource::Owns(handle)) return UsbSource::Close(handle);
  return handle >= 0 && ::close(static_cast<int>(handle)) == 0;
}

bool GetDeviceSerialNumber(const char* devicePath, char* buffer, std::uint32_t size) {
  return UsbSource::IsUsbName(devicePath) && UsbSource::SerialNumber(devicePath, buffer, size);
}

bool GetDeviceIds(const char* devicePath, std::uint16_t& vendor, std::uint16_t& product) {
  return UsbSource::IsUsbName(devicePath) && UsbSource::Ids(devicePath, vendor, product);
}

std::string DevicePlugIdentity(const char* devicePath) {
  if (UsbSource::IsUsbName(devicePath)) return UsbSource::Identity(devicePath);
  return FolderIdentity(AT_FDCWD, devicePath, 0);
}

std::string HeldDeviceIdentity(const char* devicePath, HANDLE unitHold) {
  if (UsbSource::IsUsbName(devicePath)) return UsbSource::HeldIdentity(unitHold);
  if (unitHold < 0) return {};
  // The pipes are opened by the folder's path: a folder put under that path
  // since the hold was taken would have given its own.
  const std::string held = FolderIdentity(static_cast<int>(unitHold), "", AT_EMPTY_PATH);
  return held == FolderIdentity(AT_FDCWD, devicePath, 0) ? held : std::string();
}

bool GetUntakenBytes(HANDLE pipe, std::uint32_t& bytes) {
  if (UsbSource::Owns(pipe)) return UsbSource::Untaken(pipe, bytes);
  const int queued = pipe < 0 ? -1 : QueuedBytes(static_cast<int>(pipe));
  if (queued < 0) return false;
  bytes = static_cast<std::uint32_t>(queued);
  return true;
}

// Linux file names are bytes, which SQLite passes on as they are.
bool MoveNewFile(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  // A file system without the exchange-free rename still takes a second link.
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from, to) != 0) return false;
  ::unlink(from);
  return true;
}

std::string Utf8FileName(const std::string& name) { return name; }

}  // namespace platform
