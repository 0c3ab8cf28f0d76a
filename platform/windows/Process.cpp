#include "platform/Process.h"

#include <windows.h>

#include <cstdint>

namespace platform {

int CurrentProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

// The process's creation time in 100 ns steps since 1601. A process that has
// ended can still be opened while someone holds a handle to it: only one
// still running counts.
std::string ProcessStartTime(int pid) {
  if (pid <= 0) return {};
  const ::HANDLE process =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED ? START_TIME_UNREADABLE : "";
  FILETIME created{}, exited{}, kernel{}, user{};
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  const bool known = ::GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
  ::CloseHandle(process);
  if (!running) return {};
  if (!known) return START_TIME_UNREADABLE;
  return std::to_string((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
}

std::string HostName() {
  char name[256] = {};
  DWORD size = sizeof name;
  if (::GetComputerNameExA(ComputerNameDnsHostname, name, &size) == 0 || size == 0) return "unknown";
  return name;
}

}  // namespace platform
