/*
 * Works out the user's settings and data folders from the XDG variables, with HOME as the
 * fallback. The settings list starts with the user's own folder, followed by the system ones in
 * their written order. Nothing here checks that a folder exists, and the data folder is empty when
 * no absolute path can be made.
 */
#include "platform/UserFolders.h"

#include <cstdlib>

namespace platform {
namespace {

// The XDG rules ignore a relative folder in these variables.
bool Absolute(const char* folder) { return folder != nullptr && folder[0] == '/'; }

// The variable's folder, else the one under HOME.
std::string UserFolder(const char* variable, const char* underHome) {
  const char* folder = std::getenv(variable);
  if (Absolute(folder)) return folder;
  const char* home = std::getenv("HOME");
  return Absolute(home) ? home + std::string(underHome) : std::string();
}

}  // namespace

std::vector<std::string> SettingsFolders() {
  std::vector<std::string> folders;
  const std::string user = UserFolder("XDG_CONFIG_HOME", "/.config");
  if (!user.empty()) folders.push_back(user);
  const char* configDirs = std::getenv("XDG_CONFIG_DIRS");
  const std::string dirs = configDirs != nullptr && configDirs[0] != '\0' ? configDirs : "/etc/xdg";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    // For "/a:/b" the first pass takes two characters from 0, the second starts at 3 and runs to
    // the end.
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (Absolute(dir.c_str())) folders.push_back(dir);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return folders;
}

std::string DataFolder() { return UserFolder("XDG_DATA_HOME", "/.local/share"); }

}  // namespace platform
