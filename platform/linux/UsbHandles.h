#pragma once
// The handles the USB source gave out: what each one opened. Each handle is
// a descriptor of its own (an eventfd), so no file of the process has its
// number while it is open.
#include "platform/Handle.h"
#include "platform/linux/UsbPipe.h"
#include "platform/linux/UsbSessions.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class UsbHandles {
 public:
  struct Entry {
    HANDLE handle = INVALID_HANDLE_VALUE;
    UsbSessions::Role role = UsbSessions::Role::PROBE;
    UsbSessions::Joined joined;
    std::shared_ptr<UsbPipe> pipe;
    std::string heldIdentity;  // a hold's: the plug of the unit it claimed
  };

  // A new handle for `entry`; INVALID_HANDLE_VALUE when none can be had.
  HANDLE Add(Entry entry);
  bool Owns(HANDLE handle);
  // A copy of the handle's entry; false for a handle this table did not give.
  bool Find(HANDLE handle, Entry& entry);
  // The handle's pipe; null for any other handle.
  std::shared_ptr<UsbPipe> PipeOf(HANDLE handle);
  // Takes the handle's entry out of the table; its descriptor is the caller's to close.
  bool Take(HANDLE handle, Entry& entry);
  int Count() const { return count_.load(); }

 private:
  static constexpr int MAX_HANDLES = 128;

  Entry* Lookup(HANDLE handle);

  std::mutex mutex_;
  Entry entries_[MAX_HANDLES];
  // Lets Owns answer every other file's handle without taking the lock.
  std::atomic<int> count_{0};
};

}  // namespace platform
