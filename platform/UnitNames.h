#pragma once
// How the folder source names units and their pipes: a pipe's name is its
// unit's device path followed by the suffix "\\PIPEnn".
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

inline constexpr std::size_t PIPE_SUFFIX_LENGTH = 8;

// True when `name` ends in a pipe suffix; `folderLength` is then the length
// of the device path before it.
bool SplitPipeName(const char* name, std::size_t& folderLength);

// Whether a folder in a class folder is a unit. Dot names are units being
// built or taken away; a name holding a backslash could alias another unit's
// pipes.
bool IsUnitFolderName(const char* name);

// The units' device paths in the class folder, in the order of their names
// compared bytewise.
std::vector<std::string> UnitFolderPaths(const std::string& classFolder, std::vector<std::string> names);

}  // namespace platform
