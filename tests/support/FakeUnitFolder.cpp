/*
 * Builds a unit folder with two FIFOs, holds both open, and takes everything away again in Remove,
 * which the destructor also calls.
 */
#include "tests/support/FakeUnitFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

FakeUnitFolder::FakeUnitFolder(const std::string& classFolder, const std::string& name, bool busy)
    : path_(classFolder + "/" + name) {
  std::filesystem::create_directories(path_);
  if (::mkfifo((path_ + "/PIPE00").c_str(), 0600) != 0 || ::mkfifo((path_ + "/PIPE01").c_str(), 0600) != 0)
    throw std::runtime_error("mkfifo failed");
  // On Linux, opening a FIFO for reading and writing does not wait for a peer.
  out_ = ::open((path_ + "/PIPE00").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  in_ = ::open((path_ + "/PIPE01").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (busy) {
    // The lock lasts as long as this descriptor stays open.
    lock_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::flock(lock_, LOCK_EX);
  }
}

FakeUnitFolder::~FakeUnitFolder() { Remove(); }

std::size_t FakeUnitFolder::BytesWaiting() const {
  // FIONREAD counts the queued bytes without consuming them.
  int queued = 0;
  return out_ >= 0 && ::ioctl(out_, FIONREAD, &queued) == 0 ? static_cast<std::size_t>(queued) : 0;
}

void FakeUnitFolder::Remove() {
  for (int* fd : {&out_, &in_, &lock_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  // Remove may run twice; the error code keeps the second pass, and the destructor, from throwing
  // on file errors.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace testsupport
