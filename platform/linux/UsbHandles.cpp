/*
 * A fixed table from handles to what they opened, with one mutex over its entries. Add makes an
 * eventfd and files the entry under that number, Find and PipeOf copy out under the lock, and Take
 * empties the slot for reuse. Lookup takes no lock itself, so its callers must hold mutex_.
 */
#include "platform/linux/UsbHandles.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace platform {

UsbHandles::Entry* UsbHandles::Lookup(HANDLE handle) {
  if (handle < 0) return nullptr;  // the free entries' handle
  for (Entry& e : entries_)
    if (e.handle == handle) return &e;
  return nullptr;
}

HANDLE UsbHandles::Add(Entry entry) {
  const int fd = ::eventfd(0, EFD_CLOEXEC);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& e : entries_) {
    if (e.handle != INVALID_HANDLE_VALUE) continue;
    e = std::move(entry);
    e.handle = fd;
    count_.fetch_add(1);
    return fd;
  }
  ::close(fd);
  return INVALID_HANDLE_VALUE;
}

bool UsbHandles::Owns(HANDLE handle) {
  // A zero count answers without the lock; otherwise the table decides.
  if (handle < 0 || count_.load() == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return Lookup(handle) != nullptr;
}

bool UsbHandles::Find(HANDLE handle, Entry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Entry* e = Lookup(handle);
  if (e == nullptr) return false;
  entry = *e;
  return true;
}

std::shared_ptr<UsbPipe> UsbHandles::PipeOf(HANDLE handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Entry* e = Lookup(handle);
  return e != nullptr ? e->pipe : nullptr;
}

bool UsbHandles::Take(HANDLE handle, Entry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* e = Lookup(handle);
  if (e == nullptr) return false;
  // Of two threads closing one handle, only the first finds the entry here; the other gets false.
  entry = std::move(*e);
  *e = Entry{};
  count_.fetch_sub(1);
  return true;
}

}  // namespace platform
