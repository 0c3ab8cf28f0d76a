#include "platform/FileIo.h"

#include "platform/UnitNames.h"
#include "platform/UnitPacket.h"
#include "platform/UnitSource.h"

#include <windows.h>
// Below, INVALID_HANDLE_VALUE is the platform's integer; Windows's own is NO_HANDLE.
#undef INVALID_HANDLE_VALUE

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

const ::HANDLE NO_HANDLE = reinterpret_cast<::HANDLE>(static_cast<::LONG_PTR>(-1));
// The most DiscardInput drops, a FIFO's whole capacity: a unit that keeps
// replying must not hold its worker there.
constexpr std::uint32_t DISCARD_LIMIT = 65536;

::HANDLE Native(HANDLE handle) { return reinterpret_cast<::HANDLE>(handle); }

HANDLE Own(::HANDLE handle) { return handle == NO_HANDLE ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle); }

HANDLE FailOpen(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// Pipes and devices are opened for overlapped I/O and read and written as
// streams; data files are regular files read synchronously.
bool IsStream(::HANDLE handle) { return ::GetFileType(handle) != FILE_TYPE_DISK; }

SteadyClock::time_point TimeOutFromNow() { return SteadyClock::now() + std::chrono::milliseconds(TransferTimeoutMs()); }

// The event each thread waits on for its own transfers, made once per thread.
class TransferEvent {
 public:
  TransferEvent() : event_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~TransferEvent() {
    if (event_ != nullptr) ::CloseHandle(event_);
  }
  TransferEvent(const TransferEvent&) = delete;
  TransferEvent& operator=(const TransferEvent&) = delete;
  ::HANDLE Get() const { return event_; }

 private:
  ::HANDLE event_;
};

enum class Outcome { MOVED, TIMED_OUT, FAILED };

// One overlapped read or write, waited for until `deadline`; one still
// pending then is cancelled. Pipe handles ignore comm time-outs, so this is
// what bounds a transfer. A transfer that completes as its cancel is asked
// for still counts with the bytes it moved.
Outcome Transfer(::HANDLE handle, bool write, void* buffer, DWORD size, DWORD& moved,
                 SteadyClock::time_point deadline) {
  thread_local TransferEvent event;
  moved = 0;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.Get();
  const BOOL started = write ? ::WriteFile(handle, buffer, size, nullptr, &overlapped)
                             : ::ReadFile(handle, buffer, size, nullptr, &overlapped);
  if (!started && ::GetLastError() != ERROR_IO_PENDING) return Outcome::FAILED;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  bool cancelled = false;
  if (::WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(std::max<long long>(left, 0))) != WAIT_OBJECT_0) {
    ::CancelIoEx(handle, &overlapped);
    cancelled = true;
  }
  if (::GetOverlappedResult(handle, &overlapped, &moved, TRUE)) return Outcome::MOVED;
  return cancelled && ::GetLastError() == ERROR_OPERATION_ABORTED ? Outcome::TIMED_OUT : Outcome::FAILED;
}

// The bare device of the folder source: the unit's folder. Windows's own
// sharing stands in for the folder lock of the Linux build: the probe shares
// reading and writing, a worker's hold shares nothing, so a hold keeps every
// other probe and hold out and fails while any is open
// (ERROR_SHARING_VIOLATION). What differs: sharing binds only openers under
// the same Windows (one Wine prefix), so a presenter's busy mark, a lock
// taken by a Linux process, is not seen here.
HANDLE OpenUnitFolder(const char* path, std::uint32_t access, std::uint32_t share) {
  const ::HANDLE folder =
      ::CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == NO_HANDLE) return INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::CloseHandle(folder);
    return FailOpen(ERROR_FILE_NOT_FOUND);
  }
  return Own(folder);
}

// A pipe of a unit folder: only a pipe opens (a FIFO reached under Wine is
// one). A regular file or a link to one would take the station's packets and
// answer nothing. A link is opened as itself, and so refused, where links are
// reparse points; what differs: Wine follows a Linux link to its target, so
// there a link to a FIFO outside the unit folder does open.
HANDLE OpenFolderPipe(const std::string& path, std::uint32_t access, std::uint32_t share) {
  const ::HANDLE pipe = ::CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (pipe == NO_HANDLE) return INVALID_HANDLE_VALUE;
  if (::GetFileType(pipe) != FILE_TYPE_PIPE) {
    ::CloseHandle(pipe);
    return FailOpen(ERROR_FILE_NOT_FOUND);
  }
  return Own(pipe);
}

bool IsClassSource() { return ChosenUnitSource().kind == UnitSource::Kind::USB; }

std::string FolderIdentity(::HANDLE folder) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder, &info)) return {};
  const std::uint64_t index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  const std::uint64_t created =
      (static_cast<std::uint64_t>(info.ftCreationTime.dwHighDateTime) << 32) | info.ftCreationTime.dwLowDateTime;
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(index) + ":" + std::to_string(created);
}

}  // namespace

HANDLE OpenFile(const char* path, std::uint32_t access, std::uint32_t share) {
  if (path == nullptr || *path == '\0') return FailOpen(ERROR_FILE_NOT_FOUND);
  const ::HANDLE file = ::CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == NO_HANDLE) return INVALID_HANDLE_VALUE;
  // A folder does not open this way at all; a pipe or a device chosen by
  // mistake must not hang or confuse a worker.
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    return FailOpen(ERROR_ACCESS_DENIED);
  }
  return Own(file);
}

// With the class source, names are the driver's: a device path from SetupAPI
// and, for a pipe, the suffix appended, handed to CreateFileA as they are.
// With the folder source, the suffix "\\PIPEnn" becomes "\PIPEnn" in the
// unit's folder, and nothing else in a name is translated.
HANDLE OpenDevice(const char* name, std::uint32_t access, std::uint32_t share) {
  if (name == nullptr || *name == '\0') return FailOpen(ERROR_FILE_NOT_FOUND);
  if (IsClassSource())
    return Own(::CreateFileA(name, access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  std::size_t folderLength = 0;
  if (!SplitPipeName(name, folderLength)) return OpenUnitFolder(name, access, share);
  std::string path(name, folderLength);
  path += '\\';
  path += name + folderLength + 2;
  return OpenFolderPipe(path, access, share);
}

HANDLE OpenDevicePipe(const char* devicePath, std::uint8_t pipe, std::uint32_t access, std::uint32_t share) {
  if (devicePath == nullptr || *devicePath == '\0' || pipe > 99) return FailOpen(ERROR_FILE_NOT_FOUND);
  char suffix[PIPE_SUFFIX_LENGTH + 1];
  std::snprintf(suffix, sizeof suffix, "\\\\PIPE%02u", unsigned{pipe});
  // The driver's name of a pipe is the device path with the suffix; a unit
  // folder's pipe is the FIFO PIPEnn in it.
  if (IsClassSource()) {
    const std::string name = std::string(devicePath) + suffix;
    return Own(::CreateFileA(name.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  }
  return OpenFolderPipe(std::string(devicePath) + (suffix + 1), access, share);
}

bool ReadFile(HANDLE handle, void* buffer, std::uint32_t size, std::uint32_t* moved) {
  if (moved) *moved = 0;
  if (handle == INVALID_HANDLE_VALUE) return false;
  const ::HANDLE h = Native(handle);
  auto* p = static_cast<unsigned char*>(buffer);
  if (!IsStream(h)) {
    // A data file: a short count means end of file.
    DWORD got = 0;
    if (!::ReadFile(h, p, size, &got, nullptr)) return false;
    if (moved) *moved = got;
    return true;
  }
  std::uint32_t got = 0;
  auto deadline = TimeOutFromNow();
  while (got < size) {
    DWORD n = 0;
    // A read that ends with nothing means the unit closed its end.
    if (Transfer(h, false, p + got, size - got, n, deadline) != Outcome::MOVED || n == 0) return false;
    got += n;
    deadline = TimeOutFromNow();
  }
  if (moved) *moved = got;
  return true;
}

// Data files are opened for synchronous I/O, on which a read at an offset
// also moves the file position; the station reads data files only this way.
bool ReadFileAt(HANDLE handle, std::uint64_t offset, void* buffer, std::uint32_t size, std::uint32_t* moved) {
  if (moved) *moved = 0;
  if (handle == INVALID_HANDLE_VALUE) return false;
  auto* p = static_cast<unsigned char*>(buffer);
  std::uint32_t got = 0;
  while (got < size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + got);
    at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
    DWORD n = 0;
    if (!::ReadFile(Native(handle), p + got, size - got, &n, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return false;
    }
    if (n == 0) break;
    got += n;
  }
  if (moved) *moved = got;
  return true;
}

bool WriteFile(HANDLE handle, const void* buffer, std::uint32_t size, std::uint32_t* moved) {
  if (moved) *moved = 0;
  if (handle == INVALID_HANDLE_VALUE) return false;
  const ::HANDLE h = Native(handle);
  auto* p = static_cast<unsigned char*>(const_cast<void*>(buffer));
  std::uint32_t put = 0;
  if (!IsStream(h)) {
    while (put < size) {
      DWORD n = 0;
      if (!::WriteFile(h, p + put, size - put, &n, nullptr) || n == 0) return false;
      put += n;
    }
  } else {
    // One packet at a time, each with the transfer time-out: a long write to
    // a slow unit shows progress with every packet the unit takes, a unit
    // that takes nothing fails the write, one that keeps taking never does.
    while (put < size) {
      DWORD n = 0;
      const DWORD step = std::min<DWORD>(PACKET_SIZE, size - put);
      if (Transfer(h, true, p + put, step, n, TimeOutFromNow()) != Outcome::MOVED || n == 0) return false;
      put += n;
    }
  }
  if (moved) *moved = put;
  return true;
}

// Reads what waits now, without waiting for more: a read that does not
// complete at once finds the pipe empty and is cancelled.
bool DiscardInput(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) return false;
  const ::HANDLE h = Native(handle);
  unsigned char scrap[512];
  for (std::uint32_t dropped = 0; dropped < DISCARD_LIMIT;) {
    DWORD n = 0;
    const Outcome outcome = Transfer(h, false, scrap, sizeof scrap, n, SteadyClock::now());
    if (outcome == Outcome::TIMED_OUT) return true;
    if (outcome == Outcome::FAILED || n == 0) return false;
    dropped += n;
  }
  return true;
}

namespace {

// Cancels a drain that is still waiting once the transfer time-out has
// passed: FlushFileBuffers itself waits as long as the other end takes.
class DrainDeadline {
 public:
  explicit DrainDeadline(::HANDLE handle) : handle_(handle) {
    if (!::CreateTimerQueueTimer(&timer_, nullptr, &DrainDeadline::Expired, handle_,
                                 static_cast<DWORD>(TransferTimeoutMs()), 0, WT_EXECUTEONLYONCE))
      timer_ = nullptr;
  }
  ~DrainDeadline() {
    // Waits for a callback already running, so none touches the handle later.
    if (timer_ != nullptr) ::DeleteTimerQueueTimer(nullptr, timer_, NO_HANDLE);
  }
  DrainDeadline(const DrainDeadline&) = delete;
  DrainDeadline& operator=(const DrainDeadline&) = delete;
  bool Armed() const { return timer_ != nullptr; }

 private:
  static void CALLBACK Expired(void* handle, BOOLEAN) { ::CancelIoEx(static_cast<::HANDLE>(handle), nullptr); }
  ::HANDLE handle_;
  ::HANDLE timer_ = nullptr;
};

}  // namespace

// Every write above has completed before it returned, so what is left is what
// the other end has not taken yet; FlushFileBuffers waits for that, bounded by
// the transfer time-out counted from the drain's start (what differs: a flush
// shows no progress while it waits, so a reader that is slow but steady
// counts as taking nothing). A device whose driver has no flush (it completes each
// write once the unit has the packet) has nothing left. A pipe that cannot
// tell what its reader has taken fails the drain: a FIFO of the folder source
// reached under Wine is one, since Wine cannot wait for a FIFO's reader, and
// a unit must not be called done before it has read its last block.
bool FlushFileBuffers(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) return false;
  const ::HANDLE h = Native(handle);
  if (!IsStream(h)) return ::FlushFileBuffers(h) != 0;
  DWORD error = ERROR_SUCCESS;
  {
    DrainDeadline deadline(h);
    if (!deadline.Armed()) return false;
    if (::FlushFileBuffers(h)) return true;
    error = ::GetLastError();
  }
  return error == ERROR_INVALID_FUNCTION;
}

std::uint32_t GetFileSize(HANDLE handle, std::uint32_t* high) {
  LARGE_INTEGER size{};
  if (handle == INVALID_HANDLE_VALUE || !::GetFileSizeEx(Native(handle), &size)) {
    if (high) *high = 0;
    return INVALID_FILE_SIZE;
  }
  const auto bytes = static_cast<std::uint64_t>(size.QuadPart);
  if (high) *high = static_cast<std::uint32_t>(bytes >> 32);
  return static_cast<std::uint32_t>(bytes);
}

bool CloseHandle(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && ::CloseHandle(Native(handle)) != 0; }

// Neither source tells a serial number on Windows yet.
bool GetDeviceSerialNumber(const char* /*devicePath*/, char* /*buffer*/, std::uint32_t /*size*/) { return false; }

// A class source's device path names the ids as SetupAPI writes them ("\\?\usb#vid_fff0&pid_0001#...").
bool GetDeviceIds(const char* devicePath, std::uint16_t& vendor, std::uint16_t& product) {
  if (!IsClassSource()) return false;
  std::string path(devicePath);
  std::transform(path.begin(), path.end(), path.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::size_t vid = path.find("vid_");
  const std::size_t pid = path.find("&pid_");
  if (vid == std::string::npos || pid == std::string::npos) return false;
  unsigned v = 0;
  unsigned p = 0;
  if (std::sscanf(path.c_str() + vid, "vid_%4x", &v) != 1 || std::sscanf(path.c_str() + pid, "&pid_%4x", &p) != 1)
    return false;
  vendor = static_cast<std::uint16_t>(v);
  product = static_cast<std::uint16_t>(p);
  return true;
}

// A unit folder: its volume, file index and creation time. The class
// source's device path names the device instance, which a unit plugged again
// into the same port keeps: it stands for the plug, and a replug there is not
// told apart.
std::string DevicePlugIdentity(const char* devicePath) {
  if (IsClassSource()) return devicePath;
  const ::HANDLE folder = ::CreateFileA(devicePath, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == NO_HANDLE) return {};
  std::string identity = FolderIdentity(folder);
  ::CloseHandle(folder);
  return identity;
}

std::string HeldDeviceIdentity(const char* devicePath, HANDLE unitHold) {
  if (IsClassSource()) return unitHold != INVALID_HANDLE_VALUE ? devicePath : std::string();
  if (unitHold == INVALID_HANDLE_VALUE) return {};
  // The pipes are opened by the folder's path: a folder put under that path
  // since the hold was taken would have given its own.
  const std::string held = FolderIdentity(Native(unitHold));
  return held == DevicePlugIdentity(devicePath) ? held : std::string();
}

// A write to the class driver returns once the packet is on the bus; a FIFO
// reached under Wine cannot tell what its reader has taken.
bool GetUntakenBytes(HANDLE pipe, std::uint32_t& bytes) {
  if (pipe == INVALID_HANDLE_VALUE || !IsClassSource()) return false;
  bytes = 0;
  return true;
}

bool MoveNewFile(const char* from, const char* to) { return ::MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) != 0; }

std::string Utf8FileName(const std::string& name) {
  if (name.empty()) return {};
  const int wide =
      ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (wide <= 0) return {};
  std::wstring text(static_cast<std::size_t>(wide), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), text.data(), wide);
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace platform
