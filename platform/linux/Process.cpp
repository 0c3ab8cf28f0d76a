/*
 * Tells which process this is, when a process started and on which host.
 */
#include "platform/Process.h"

#include <unistd.h>
#include <fstream>
#include <iterator>
#include <sstream>

namespace platform {

int CurrentProcessId() { return static_cast<int>(::getpid()); }

// Field 22 of /proc/PID/stat: the process's start time in clock ticks since boot.
std::string ProcessStartTime(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces or ')', so counting starts
  // after the last one: close + 2 skips ") " and lands on field 3.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) return field;
  return {};
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

}  // namespace platform
