#include "platform/SettingsFile.h"

#include <cstdlib>
#include <fstream>

namespace platform {
namespace {

constexpr const char* RELATIVE_PATH = "/plenwick/plenwick.conf";

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

}  // namespace

std::vector<std::string> SettingsFile::SearchPaths() {
  std::vector<std::string> paths;
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // The XDG rules ignore a relative folder in these variables.
  if (configHome != nullptr && configHome[0] == '/')
    paths.push_back(configHome + std::string(RELATIVE_PATH));
  else if (home != nullptr && home[0] == '/')
    paths.push_back(home + std::string("/.config") + RELATIVE_PATH);

  const char* configDirs = std::getenv("XDG_CONFIG_DIRS");
  const std::string dirs = configDirs != nullptr && configDirs[0] != '\0' ? configDirs : "/etc/xdg";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && dir[0] == '/') paths.push_back(dir + RELATIVE_PATH);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return paths;
}

bool SettingsFile::LookupIn(const std::string& path, const std::string& key, std::string& value) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    const auto eq = trimmed.find('=');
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
