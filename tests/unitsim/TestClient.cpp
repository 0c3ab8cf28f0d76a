/*
 * Drives a unit's two FIFOs without blocking in read() or write(). Writing tries first and polls
 * when the pipe is full, while reading polls first and then reads once. ReadReply builds on
 * ReadSome and WriteInPieces on Write, so time limits and errors are decided in those two.
 */
#include "tests/unitsim/TestClient.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace unitsimtest {

TestClient::TestClient(const std::string& devicePath) {
  // A unit that goes away must show as EPIPE, not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  // A non-blocking open for writing fails with ENXIO while nobody reads the FIFO, so the unit must
  // hold its end first.
  out_ = ::open((devicePath + "/PIPE00").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  in_ = ::open((devicePath + "/PIPE01").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

TestClient::~TestClient() {
  if (out_ >= 0) ::close(out_);
  if (in_ >= 0) ::close(in_);
}

int TestClient::Write(const std::vector<std::uint8_t>& bytes, int timeoutMs) {
  std::size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n = ::write(out_, bytes.data() + put, bytes.size() - put);
    if (n > 0) {
      put += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{out_, POLLOUT, 0};
      // Other poll results, errors included, lead back to write(), which reports the real errno.
      if (::poll(&p, 1, timeoutMs) == 0) return ETIMEDOUT;
    } else if (n < 0 && errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

int TestClient::WriteInPieces(const std::vector<std::uint8_t>& bytes, std::size_t piece) {
  // A piece of 0 would keep this loop from advancing.
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + piece));
    if (const int error = Write(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at), end))) {
      return error;
    }
  }
  return 0;
}

long TestClient::ReadSome(std::uint8_t* buffer, std::size_t size, int timeoutMs) {
  pollfd p{in_, POLLIN, 0};
  // A hangup also ends the wait, and read() then returns 0.
  if (::poll(&p, 1, timeoutMs) == 0) {
    errno = ETIMEDOUT;
    return -1;
  }
  return ::read(in_, buffer, size);
}

std::vector<std::uint8_t> TestClient::ReadReply(int timeoutMs) {
  std::vector<std::uint8_t> reply(64);
  std::size_t got = 0;
  while (got < reply.size()) {
    const long n = ReadSome(reply.data() + got, reply.size() - got, timeoutMs);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  reply.resize(got);
  return reply;
}

}  // namespace unitsimtest
