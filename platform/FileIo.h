#pragma once
// Files and unit pipes. Every open is "open existing"; a failed open gives
// INVALID_HANDLE_VALUE and a failed transfer gives false, as the station's
// logic expects of the system calls it is written against.
#include "Handle.h"

#include <cstdint>

namespace platform {

// A pipe read or write that has not completed within this time fails like
// any other transfer, so a stalled unit never holds a worker for long.
inline constexpr int PIPE_TRANSFER_TIMEOUT_MS = 3000;

// Opens an existing data file, its name taken literally. Only regular files
// open: a folder or a FIFO chosen by mistake must not hang or confuse a worker.
HANDLE OpenFile(const char* path, std::uint32_t access, std::uint32_t share);

// Opens a unit's device or pipe by a device name. A name starting "usb:" is
// a unit of the USB source (see UsbSource.h). Otherwise every run of backslashes in
// the name reads as one '/', so "<device path>\\PIPE00" names the file PIPE00
// in the unit's folder. The bare device (the unit's folder) opens only for a
// caller allowed to read and write it when both are asked, and only while no
// presenter holds the unit busy (an exclusive lock on the folder).
HANDLE OpenDevice(const char* name, std::uint32_t access, std::uint32_t share);

// Reads up to `size` bytes. On a file, a short count means end of file and is
// no failure; on a pipe, end of file (the unit went away) and the transfer
// time-out are failures. `moved` receives the byte count when not null.
bool ReadFile(HANDLE handle, void* buffer, std::uint32_t size, std::uint32_t* moved);

// Writes all `size` bytes or fails (broken pipe, time-out, bad handle).
bool WriteFile(HANDLE handle, const void* buffer, std::uint32_t size, std::uint32_t* moved);

// Waits until the unit has read every byte written into a pipe: a write is
// done once the pipe holds the bytes, not once the unit has them. Fails when
// the reader goes away first or the transfer time-out passes.
bool FlushFileBuffers(HANDLE handle);

// Drops the replies already waiting in a unit's IN pipe, so the next read
// gets the answer to the next command. False when the unit is gone.
bool DiscardInput(HANDLE inPipe);

// The low 32 bits of the size; `high` (when not null) receives the bits above,
// so a caller learns that a file is 4 GiB or larger. INVALID_FILE_SIZE on failure.
std::uint32_t GetFileSize(HANDLE handle, std::uint32_t* high);

// Moves the file position back to the start of the file.
bool SetFilePointerToStart(HANDLE handle);

bool CloseHandle(HANDLE handle);

// The unit's serial number (the USB iSerialNumber string) into `buffer`, zero
// terminated; false when it has none, as units of the folder source do not.
bool GetDeviceSerialNumber(const char* devicePath, char* buffer, std::uint32_t size);

}  // namespace platform
