#pragma once
// The station's whole view of the connected units: how many are present and
// their device paths, a worker's exclusive hold on its unit, and the OUT and
// IN pipes of a unit named by its device path or its enumeration position.
#include "platform/DeviceInfoList.h"
#include "platform/Guid.h"
#include "platform/Handle.h"
#include "usb/UnitInterfaceGuid.h"

#include <atomic>
#include <cstdint>

class CUsb {
 public:
  static constexpr int MAX_UNITS = 255;  // the largest count the enumeration reports
  static constexpr int PIPE_COUNT = 5;   // the bare device (0) and the four pipe suffixes (1 to 4)
  static constexpr int SUFFIX_SIZE = 9;  // longest suffix with its terminating zero
  static constexpr int MAX_PATH = 260;   // longest composed pipe name with its zero
  // Pipe numbers name the suffixes: 1 is PIPE00, the OUT pipe, 2 is PIPE01,
  // the IN pipe; 0 is the bare device. Odd numbers are written, even ones read.
  static constexpr std::uint8_t OUT_PIPE = 1;
  static constexpr std::uint8_t IN_PIPE = 2;

  using DevicePath = char[MAX_PATH];

  CUsb();
  // Closes nothing: a pipe still open belongs to the worker that opened it.
  virtual ~CUsb();

  // Walks the class afresh: the number of present units, at most 255, also
  // stored in unitCount. Window thread only. The second form also copies the
  // device paths of the first `pathCount` units, in enumeration order, from
  // the same walk (an empty path for one that cannot name a pipe), so a batch
  // binds each slot to the unit that was at its position when it counted.
  std::uint8_t CountUnits();
  std::uint8_t CountUnits(DevicePath* paths, int pathCount);

  // Holds the unit at `devicePath` for one worker: no other worker or station
  // can open it until the handle is closed. INVALID_HANDLE_VALUE when it is
  // gone (ERROR_FILE_NOT_FOUND) or busy or held elsewhere
  // (ERROR_SHARING_VIOLATION, GetLastError).
  platform::HANDLE OpenUnit(const char* devicePath);

  // Pipe `pipeNumber` of the unit at position `unitIndex`: odd numbers open
  // for writing, even ones for reading. INVALID_HANDLE_VALUE when the unit is
  // not there, is busy, or the pipe does not open. Records nothing; several
  // workers may open at once, each composing its name in a buffer of its own.
  platform::HANDLE OpenUnitPipe(std::uint8_t unitIndex, std::uint8_t pipeNumber);
  // The same pipe of the unit at `devicePath`, without a probe: the caller
  // holds the unit (OpenUnit).
  platform::HANDLE OpenUnitPipeByPath(const char* devicePath, std::uint8_t pipeNumber);

  // Closes a handle recorded in pipeHandles and marks its entry absent. A
  // handle that is not recorded, or INVALID_HANDLE_VALUE, changes nothing.
  void CloseUnitPipe(platform::HANDLE handle);

  // Each entry is written by the worker of its own unit and searched by every
  // close, so each is one atomic word.
  std::atomic<platform::HANDLE> pipeHandles[MAX_UNITS][PIPE_COUNT];
  // Written at every count on the window's thread, read by workers at any time.
  std::atomic<std::uint8_t> unitCount;
  char pipeSuffix[PIPE_COUNT][SUFFIX_SIZE];

 private:
  platform::HANDLE FindUnitInterface(std::uint8_t unitIndex, char (&devicePath)[MAX_PATH]);
  platform::HANDLE ReadInterfacePath(platform::HDEVINFO list, const platform::DeviceInterfaceData& interfaceData,
                                     char (&devicePath)[MAX_PATH]);
  static bool ReadDevicePath(platform::HDEVINFO list, const platform::DeviceInterfaceData& interfaceData,
                             char (&devicePath)[MAX_PATH]);
  bool FindPipeHandle(platform::HANDLE handle, int& unitIndex, int& pipeNumber) const;
};
