/*
 * Takes pipe names apart, filters unit folder names and builds sorted device paths, working on the
 * text alone without touching the file system.
 */
#include "platform/UnitNames.h"

#include "platform/DeviceRoot.h"

#include <algorithm>
#include <cstring>

namespace platform {

bool SplitPipeName(const char* name, std::size_t& folderLength) {
  const std::size_t length = std::strlen(name);
  // A bare suffix is refused too, so a pipe name has a device path of at least one character.
  if (length <= PIPE_SUFFIX_LENGTH) return false;
  const char* suffix = name + length - PIPE_SUFFIX_LENGTH;
  const bool isPipe = std::memcmp(suffix, "\\\\PIPE", 6) == 0 && suffix[6] >= '0' && suffix[6] <= '9' &&
                      suffix[7] >= '0' && suffix[7] <= '9';
  // Set even when the result is false; /d/u1\\PIPE02 (13 characters) gives 5.
  folderLength = length - PIPE_SUFFIX_LENGTH;
  return isPipe;
}

bool IsUnitFolderName(const char* name) { return name[0] != '.' && std::strchr(name, '\\') == nullptr; }

std::vector<std::string> UnitFolderPaths(const std::string& classFolder, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());  // std::string compares as unsigned char
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) paths.push_back(classFolder + PATH_SEPARATOR + name);
  return paths;
}

}  // namespace platform
