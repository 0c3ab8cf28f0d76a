/*
 * Reads key=value settings from plenwick.conf in the settings folders. Lookup walks the paths of
 * SearchPaths in order and stops at the first file in which LookupIn finds the key, so an earlier
 * folder overrides a later one.
 */
#include "platform/SettingsFile.h"

#include "platform/UserFolders.h"

#include <fstream>

namespace platform {
namespace {

// Stripping \r as well lets files with Windows line ends read the same.
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

}  // namespace

std::vector<std::string> SettingsFile::SearchPaths() {
  std::vector<std::string> paths;
  for (const std::string& folder : SettingsFolders()) paths.push_back(StationFile(folder, "plenwick.conf"));
  return paths;
}

// `value` is written only when the key is found; a caller's default survives a false return.
bool SettingsFile::LookupIn(const std::string& path, const std::string& key, std::string& value) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    const auto eq = trimmed.find('=');
    // Only the first '=' splits, so a value may itself contain '='.
    if (eq == std::string::npos || Trim(trimmed.substr(0, eq)) != key) continue;
    value = Trim(trimmed.substr(eq + 1));  // the last setting in a file wins, as in most such files
    found = true;
  }
  return found;
}

bool SettingsFile::Lookup(const std::string& key, std::string& value, std::string* from) {
  for (const std::string& path : SearchPaths()) {
    if (LookupIn(path, key, value)) {
      if (from != nullptr) *from = path;
      return true;
    }
  }
  return false;
}

}  // namespace platform
