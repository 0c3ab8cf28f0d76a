#pragma once
// The station's whole view of the connected units: how many are present and
// their device paths, a worker's exclusive hold on its unit, and the pipes of
// a unit named by its device path, recorded in the handle table by unit and
// pipe.
#include "platform/DeviceInfoList.h"
#include "platform/Guid.h"
#include "platform/Handle.h"
#include "usb/UnitInterfaceGuid.h"

#include <atomic>
#include <cstdint>

class CUsb {
 public:
  static constexpr int MAX_UNITS = 255;  // the largest count the enumeration reports
  static constexpr int MAX_PATH = 260;   // longest device path with a pipe suffix and its zero
  // Pipe n is PIPEnn, as both unit sources number them: PIPE00 the OUT pipe,
  // PIPE01 the IN pipe, PIPE02 and PIPE03 unused by the station. Even pipes
  // are written, odd ones read.
  static constexpr int PIPE_COUNT = 4;
  static constexpr std::uint8_t OUT_PIPE = 0;
  static constexpr std::uint8_t IN_PIPE = 1;

  using DevicePath = char[MAX_PATH];

  CUsb();
  // Closes nothing: a pipe still open belongs to the worker that opened it.
  virtual ~CUsb();

  // Walks the class afresh: the number of present units, at most 255, also
  // kept as UnitCount(). Window thread only. The second form also copies the
  // device paths of the first `pathCount` units, in enumeration order, from
  // the same walk (an empty path for one that cannot name a pipe), so a batch
  // binds each slot to the unit that was at its position when it counted.
  std::uint8_t CountUnits();
  std::uint8_t CountUnits(DevicePath* paths, int pathCount);
  // The result of the last count; read by any thread.
  std::uint8_t UnitCount() const { return unitCount.load(); }

  // Holds the unit at `devicePath` for one worker: no other worker or station
  // can open it until the handle is closed. INVALID_HANDLE_VALUE when it is
  // gone (ERROR_FILE_NOT_FOUND) or busy or held elsewhere
  // (ERROR_SHARING_VIOLATION, GetLastError).
  platform::HANDLE OpenUnit(const char* devicePath);

  // Opens pipe `pipe` of the unit at `devicePath`, which the caller holds
  // (OpenUnit), and records the result as that pipe of unit `unitIndex`,
  // INVALID_HANDLE_VALUE included: the unit is gone, or the pipe does not open.
  // Several workers may open at once, each its own unit's pipes.
  platform::HANDLE OpenUnitPipe(std::uint8_t unitIndex, const char* devicePath, std::uint8_t pipe);
  // Closes the handle recorded for that pipe of that unit and marks the entry
  // absent; an absent entry changes nothing, so a pipe is closed once only.
  void CloseUnitPipe(std::uint8_t unitIndex, std::uint8_t pipe);
  // The handle recorded for that pipe of that unit, INVALID_HANDLE_VALUE for none.
  platform::HANDLE PipeHandle(std::uint8_t unitIndex, std::uint8_t pipe) const;

 private:
  static bool ReadDevicePath(platform::HDEVINFO list, const platform::DeviceInterfaceData& interfaceData,
                             char (&devicePath)[MAX_PATH]);

  // Each entry is written by the worker of its own unit only; atomic, since
  // a look at the table may come from any thread.
  std::atomic<platform::HANDLE> pipeHandles[MAX_UNITS][PIPE_COUNT];
  // Written at every count on the window's thread, read by workers at any time.
  std::atomic<std::uint8_t> unitCount;
};
