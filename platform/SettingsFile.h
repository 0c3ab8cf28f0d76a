#pragma once
// The station's settings: key=value lines in plenwick/plenwick.conf under the
// settings folders, the user's before the system's (UserFolders.h). Blank
// lines and lines starting with # are skipped; spaces around key and value
// are dropped.
#include <string>
#include <vector>

namespace platform {

class SettingsFile {
 public:
  // The candidate files in the order they are consulted.
  static std::vector<std::string> SearchPaths();

  // The value of `key` from the first file that sets it; false when none does.
  // `from` (when not null) receives that file's path.
  static bool Lookup(const std::string& key, std::string& value, std::string* from = nullptr);

  // The value of `key` in one file; false when the file cannot be read or does not set it.
  static bool LookupIn(const std::string& path, const std::string& key, std::string& value);
};

}  // namespace platform
