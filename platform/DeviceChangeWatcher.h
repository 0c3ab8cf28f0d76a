#pragma once
// Device-change notification for the folder source: any entry made, removed
// or renamed in the device root or the units' class folder counts as a
// change. Built on inotify; a folder that does not exist yet is waited for
// through its nearest existing ancestor, so no change is missed and nothing
// is polled. The descriptor lets a caller wait for it with others (poll, or
// a toolkit's socket notifier).
#include <string>

namespace platform {

class DeviceChangeWatcher {
 public:
  DeviceChangeWatcher(std::string deviceRoot, std::string classFolder);
  ~DeviceChangeWatcher();
  DeviceChangeWatcher(const DeviceChangeWatcher&) = delete;
  DeviceChangeWatcher& operator=(const DeviceChangeWatcher&) = delete;

  // Readable when a change has happened; -1 when inotify is not available.
  int Fd() const { return fd_; }
  // Reads the pending events and watches folders that have appeared since;
  // true when there was any change.
  bool TakeChanges();
  // Waits up to `timeoutMs` (-1: no limit) for a change; true when there was one.
  bool WaitForChange(int timeoutMs);

 private:
  void Watch();
  static constexpr int FOLDERS = 2;
  std::string folders_[FOLDERS];
  int fd_ = -1;
  int watches_[FOLDERS] = {-1, -1};  // the folders' own watches
  int ancestorWatch_ = -1;           // an ancestor of a folder still missing
  std::string ancestor_;
};

}  // namespace platform
