#pragma once
// This station's process and host, as the unit records name their owner.
#include <string>

namespace platform {

int CurrentProcessId();

// When the running process `pid` started, as text that tells it from a later
// process given the same id; "" when no process `pid` runs.
std::string ProcessStartTime(int pid);

// This machine's name; "unknown" when it has none.
std::string HostName();

}  // namespace platform
