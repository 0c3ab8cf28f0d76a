#pragma once
// This station's process and host, as the unit records name their owner.
#include <string>

namespace platform {

int CurrentProcessId();

// When the running process `pid` started, as text that tells it from a later
// process given the same id; "" when no process `pid` runs;
// START_TIME_UNREADABLE when it runs but this user may not look at it
// (another user's process, on Windows).
std::string ProcessStartTime(int pid);
inline constexpr const char* START_TIME_UNREADABLE = "?";

// This machine's name; "unknown" when it has none.
std::string HostName();

}  // namespace platform
