#pragma once
// Files and unit pipes. Every open is "open existing"; a failed open gives
// INVALID_HANDLE_VALUE and a failed transfer gives false, as the station's
// logic expects of the system calls it is written against.
#include "Handle.h"
#include "LastError.h"
#include "TransferTimeout.h"

#include <cstdint>
#include <string>

namespace platform {

// Opens an existing data file, its name taken literally. Only regular files
// open: a folder or a FIFO chosen by mistake must not hang or confuse a worker.
HANDLE OpenFile(const char* path, std::uint32_t access, std::uint32_t share);

// Opens a unit's device or one of its pipes by a device name. A name starting
// "usb:" is a unit of the USB source (see UsbSource.h). A name ending in
// a pipe suffix (two backslashes, PIPE, two digits) names the FIFO PIPEnn in
// the unit's folder; nothing else in a name is translated. A pipe opens only
// when it is a FIFO right in the unit folder, not reached through a symbolic
// link. The bare device (the unit's folder) opens only for a caller allowed to
// read and write it when both are asked, and takes a lock on the folder
// without waiting: shared when `share` allows others in (the probe), exclusive
// when it shares nothing (a worker's hold on its unit for its whole life). A
// unit that is busy or held elsewhere fails with ERROR_SHARING_VIOLATION, a
// unit that is gone with ERROR_FILE_NOT_FOUND (GetLastError).
HANDLE OpenDevice(const char* name, std::uint32_t access, std::uint32_t share);
// Opens pipe PIPEnn (`pipe` is nn) of the unit at `devicePath`: the same open
// as OpenDevice of the device path followed by that pipe's suffix.
HANDLE OpenDevicePipe(const char* devicePath, std::uint8_t pipe, std::uint32_t access, std::uint32_t share);

// Reads up to `size` bytes. On a file, a short count means end of file and is
// no failure; on a pipe, end of file (the unit went away) and the transfer
// time-out are failures. `moved` receives the byte count when not null.
bool ReadFile(HANDLE handle, void* buffer, std::uint32_t size, std::uint32_t* moved);

// Reads up to `size` bytes of a data file from `offset`, leaving the file
// position alone, so several workers can read one open file at once. A short
// count means end of file.
bool ReadFileAt(HANDLE handle, std::uint64_t offset, void* buffer, std::uint32_t size, std::uint32_t* moved);

// Writes all `size` bytes or fails (broken pipe, time-out, bad handle).
bool WriteFile(HANDLE handle, const void* buffer, std::uint32_t size, std::uint32_t* moved);

// Drops whatever already waits in a pipe without waiting for more: a reply
// that came after its read timed out must not answer a later command.
bool DiscardInput(HANDLE handle);

// Waits until the unit has read every byte written into a pipe: a write is
// done once the pipe holds the bytes, not once the unit has them. Fails when
// the reader goes away first or takes nothing for the transfer time-out.
bool FlushFileBuffers(HANDLE handle);

// The low 32 bits of the size; `high` (when not null) receives the bits above,
// so a caller learns that a file is 4 GiB or larger. INVALID_FILE_SIZE on failure.
std::uint32_t GetFileSize(HANDLE handle, std::uint32_t* high);

bool CloseHandle(HANDLE handle);

// The unit's serial number (the USB iSerialNumber string) into `buffer`, zero
// terminated; false when it has none, as units of the folder source do not.
bool GetDeviceSerialNumber(const char* devicePath, char* buffer, std::uint32_t size);

// The unit's USB vendor and product ids; false for a unit that has none (a unit folder).
bool GetDeviceIds(const char* devicePath, std::uint16_t& vendor, std::uint16_t& product);

// What tells this plug of the unit at `devicePath` from any other unit at the
// same place: a unit folder's device, inode and birth time; a USB device's
// bus number and address (new at every plug). Empty when the unit is gone.
std::string DevicePlugIdentity(const char* devicePath);
// The same of the unit `unitHold` (OpenDevice without sharing) holds, which
// was opened at `devicePath`; empty when pipes opened at that path now would
// not be that unit's.
std::string HeldDeviceIdentity(const char* devicePath, HANDLE unitHold);

// Bytes written into a pipe that its unit has not taken yet (still in the
// FIFO, or queued on USB), so that a transfer that failed counts only what
// the unit has. False when it cannot be told.
bool GetUntakenBytes(HANDLE pipe, std::uint32_t& bytes);

// Gives the file `from` the name `to` only if no file has that name yet, in
// one step: a reader never sees `to` half made. False, when `to` exists or
// the system refuses, leaves both as they were.
bool MoveNewFile(const char* from, const char* to);

// A file name as the station's other calls take it (the system's code page on
// Windows, bytes on Linux) in UTF-8, for a library that takes UTF-8 names
// (SQLite). "" when it cannot be converted.
std::string Utf8FileName(const std::string& name);

}  // namespace platform
