#pragma once
// Handles and open modes shared by files and unit pipes.
#include <cstdint>

namespace platform {

// A handle is a file descriptor; open descriptors are distinct values, so a
// handle can be looked up by value in a table.
using HANDLE = std::intptr_t;
inline constexpr HANDLE INVALID_HANDLE_VALUE = -1;

// Access modes; both together open for reading and writing.
inline constexpr std::uint32_t GENERIC_READ = 0x80000000u;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;

// Sharing modes. Linux has no mandatory sharing for files or FIFOs, so they
// are accepted and carried for the callers' sake; the bare device open turns
// them into its shared folder lock.
inline constexpr std::uint32_t FILE_SHARE_READ = 0x1u;
inline constexpr std::uint32_t FILE_SHARE_WRITE = 0x2u;

// Returned by GetFileSize when the size cannot be had.
inline constexpr std::uint32_t INVALID_FILE_SIZE = 0xFFFFFFFFu;

}  // namespace platform
