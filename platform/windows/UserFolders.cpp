/*
 * Finds the user's settings and data folders from environment variables, treating an unset
 * variable or a path that is not absolute as no folder.
 */
#include "platform/UserFolders.h"

#include <cstdlib>

namespace platform {
namespace {

// A drive path (C:\...) or a share (\\server\...).
std::string AbsoluteFolder(const char* variable) {
  const char* folder = std::getenv(variable);
  if (folder == nullptr) return {};
  const std::string text = folder;
  // The separator is required: C:\x passes, while C:x, relative to the drive's current folder,
  // does not.
  const bool drive = text.size() >= 3 && text[1] == ':' && (text[2] == '\\' || text[2] == '/');
  const bool share = text.rfind("\\\\", 0) == 0;
  return drive || share ? text : std::string();
}

}  // namespace

std::vector<std::string> SettingsFolders() {
  std::vector<std::string> folders;
  for (const char* variable : {"APPDATA", "PROGRAMDATA"}) {
    const std::string folder = AbsoluteFolder(variable);
    if (!folder.empty()) folders.push_back(folder);
  }
  return folders;
}

std::string DataFolder() { return AbsoluteFolder("LOCALAPPDATA"); }

}  // namespace platform
