#pragma once
// A device-interface class identifier and its braced text form, which names
// the class folder under the device root.
#include <cstdint>

namespace platform {

struct Guid {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};

// "{8E120C45-4968-4188-BA19-9A82361C8FA8}": 38 characters and a terminating zero.
inline constexpr int GUID_TEXT_SIZE = 39;
void FormatGuid(const Guid& guid, char (&text)[GUID_TEXT_SIZE]);

}  // namespace platform
