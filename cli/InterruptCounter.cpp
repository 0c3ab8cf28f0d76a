#include "cli/InterruptCounter.h"

#include <fcntl.h>
#include <unistd.h>

InterruptCounter::InterruptCounter() {
  if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
}

InterruptCounter::~InterruptCounter() {
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
}

void InterruptCounter::Raise() {
  count_.fetch_add(1);
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(fds_[1], &byte, 1);
}

void InterruptCounter::Drain() {
  char buffer[64];
  while (::read(fds_[0], buffer, sizeof buffer) > 0) {
  }
}
