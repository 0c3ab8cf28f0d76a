#pragma once
// Where the station keeps its settings and records for the user running it.
// Folders given by the environment count only when absolute.
#include "platform/PathSeparator.h"

#include <string>
#include <vector>

namespace platform {

// The folders whose plenwick/plenwick.conf is read, the user's before the
// system's. Linux: $XDG_CONFIG_HOME (else ~/.config), then each of
// $XDG_CONFIG_DIRS (else /etc/xdg). Windows: %APPDATA%, then %PROGRAMDATA%.
std::vector<std::string> SettingsFolders();

// The user's data folder, which holds plenwick/records.sqlite. Linux:
// $XDG_DATA_HOME, else ~/.local/share. Windows: %LOCALAPPDATA%.
std::string DataFolder();

// `folder`'s plenwick/`name`, with the system's separators.
inline std::string StationFile(const std::string& folder, const char* name) {
  return folder + PATH_SEPARATOR + "plenwick" + PATH_SEPARATOR + name;
}

// The data folder as the station's help names it.
#ifdef _WIN32
inline constexpr const char* DATA_FOLDER_NAME = "%LOCALAPPDATA%";
#else
inline constexpr const char* DATA_FOLDER_NAME = "$XDG_DATA_HOME";
#endif

}  // namespace platform
