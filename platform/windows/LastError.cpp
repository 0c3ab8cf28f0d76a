#include "platform/LastError.h"

#include <windows.h>

namespace platform {

// The system's own per-thread error: the codes are Windows's, so a failed
// CreateFileA or SetupAPI request is read back unchanged.
std::uint32_t GetLastError() { return ::GetLastError(); }

void SetLastError(std::uint32_t error) { ::SetLastError(error); }

}  // namespace platform
