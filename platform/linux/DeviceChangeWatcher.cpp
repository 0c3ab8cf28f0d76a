#include "platform/DeviceChangeWatcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace platform {

namespace {

constexpr std::uint32_t FOLDER_EVENTS =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

DeviceChangeWatcher::DeviceChangeWatcher(std::string deviceRoot, std::string classFolder)
    : folders_{std::move(deviceRoot), std::move(classFolder)}, fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  Watch();
}

DeviceChangeWatcher::~DeviceChangeWatcher() {
  if (fd_ >= 0) ::close(fd_);
}

void DeviceChangeWatcher::Watch() {
  if (fd_ < 0) return;
  // A watch whose folder went away is dropped by the kernel (IN_IGNORED);
  // adding the same folder again returns the same watch, so this is cheap.
  std::string missing;
  for (int i = 0; i < FOLDERS; ++i) {
    watches_[i] = IsFolder(folders_[i]) ? ::inotify_add_watch(fd_, folders_[i].c_str(), FOLDER_EVENTS) : -1;
    if (watches_[i] < 0 && missing.empty()) missing = folders_[i];
  }
  std::string ancestor = missing;
  while (!ancestor.empty() && !IsFolder(ancestor)) {
    const std::size_t slash = ancestor.find_last_of('/');
    ancestor = slash == std::string::npos || slash == 0 ? "/" : ancestor.substr(0, slash);
  }
  if (ancestor != ancestor_ && ancestorWatch_ >= 0) {
    bool shared = false;
    for (int w : watches_) shared = shared || w == ancestorWatch_;
    if (!shared) ::inotify_rm_watch(fd_, ancestorWatch_);
    ancestorWatch_ = -1;
  }
  ancestor_ = ancestor;
  if (!ancestor_.empty()) ancestorWatch_ = ::inotify_add_watch(fd_, ancestor_.c_str(), FOLDER_EVENTS);
}

bool DeviceChangeWatcher::TakeChanges() {
  if (fd_ < 0) return false;
  alignas(inotify_event) char buffer[4096];
  bool changed = false;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (const char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      // Only a change of the ancestor on the way to a missing folder is no
      // device change; events lost to a full queue may have been any change.
      if ((event->mask & IN_Q_OVERFLOW) != 0 || event->wd != ancestorWatch_ || event->wd == watches_[0] ||
          event->wd == watches_[1])
        changed = true;
      p += sizeof(inotify_event) + event->len;
    }
  }
  const bool wasMissing = watches_[0] < 0 || watches_[1] < 0;
  Watch();
  // A folder that has just appeared may already hold units.
  if (wasMissing && watches_[0] >= 0 && watches_[1] >= 0) changed = true;
  return changed;
}

bool DeviceChangeWatcher::WaitForChange(int timeoutMs) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  const int rc = ::poll(&p, 1, timeoutMs);
  return rc > 0 && TakeChanges();
}

}  // namespace platform
