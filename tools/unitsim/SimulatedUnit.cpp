#include "SimulatedUnit.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>

namespace unitsim {
namespace {

// One read takes at most this much, so a fast station costs few system calls.
constexpr std::size_t READ_SIZE = 64 * 1024;
// One page: like a USB bus, the station cannot run far ahead of the unit.
constexpr int OUT_PIPE_SIZE = 4096;

[[noreturn]] void Fail(const char* what, const std::string& path) {
  const int error = errno;
  throw std::system_error(error, std::generic_category(), std::string(what) + " " + path);
}

void RemoveUnitFolder(const std::string& folder) {
  ::unlink((folder + "/PIPE00").c_str());
  ::unlink((folder + "/PIPE01").c_str());
  ::rmdir(folder.c_str());
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

SimulatedUnit::SimulatedUnit(const std::string& classFolder, std::string name, const UnitOptions& options,
                             UnitObserver* observer)
    : name_(std::move(name)),
      classFolder_(classFolder),
      devicePath_(classFolder_ + "/" + name_),
      options_(options),
      observer_(observer),
      protocol_(name_, options, observer, [this](const std::uint8_t* reply) { return WriteReply(reply); }) {
  // Built under a dot name so that no half-made unit is ever listed.
  const std::string building = classFolder_ + "/." + name_ + ".new";
  RemoveUnitFolder(building);  // left behind by a run that did not end cleanly
  try {
    if (::mkdir(building.c_str(), 0777) != 0) Fail("cannot make", building);
    const std::string outPath = building + "/PIPE00";
    const std::string inPath = building + "/PIPE01";
    if (::mkfifo(outPath.c_str(), 0666) != 0) Fail("cannot make", outPath);
    if (::mkfifo(inPath.c_str(), 0666) != 0) Fail("cannot make", inPath);
    // Read and write opens never wait for a peer, make the station's open of
    // the OUT pipe succeed at once, and keep both pipes alive whatever ends
    // the station closes.
    outFd_ = ::open(outPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (outFd_ < 0) Fail("cannot open", outPath);
    inFd_ = ::open(inPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (inFd_ < 0) Fail("cannot open", inPath);
    if (::fcntl(outFd_, F_SETPIPE_SZ, OUT_PIPE_SIZE) < 0) Fail("cannot size", outPath);
    if (options_.strayReply) {
      std::uint8_t stray[PACKET_SIZE];
      UnitProtocol::MakeStrayReply(stray);
      if (::write(inFd_, stray, sizeof stray) != static_cast<ssize_t>(sizeof stray)) Fail("cannot write to", inPath);
    }
    if (options_.busy) {
      dirFd_ = ::open(building.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dirFd_ < 0) Fail("cannot open", building);
      if (::flock(dirFd_, LOCK_EX | LOCK_NB) != 0) Fail("cannot lock", building);
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) Fail("cannot make an eventfd for", name_);
    if (::renameat2(AT_FDCWD, building.c_str(), AT_FDCWD, devicePath_.c_str(), RENAME_NOREPLACE) != 0) {
      Fail("cannot rename into place", devicePath_);
    }
  } catch (...) {
    CloseIfOpen(outFd_);
    CloseIfOpen(inFd_);
    CloseIfOpen(dirFd_);
    CloseIfOpen(wakeFd_);
    RemoveUnitFolder(building);
    throw;
  }
  plugged_.store(true);
  stalled_.store(protocol_.HaltKind() == UnitProtocol::Halt::STALL && protocol_.HaltsAtOnce());
  thread_ = std::thread(&SimulatedUnit::Run, this);
}

SimulatedUnit::~SimulatedUnit() {
  Unplug();
  CloseIfOpen(wakeFd_);
}

void SimulatedUnit::Unplug() {
  std::lock_guard<std::mutex> lock(joinMutex_);
  if (!thread_.joinable()) return;
  unplugRequested_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
}

void SimulatedUnit::Run() {
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[READ_SIZE]);
  // Token bucket for the link rate; it holds at most 20 ms of intake, so an
  // idle spell does not let a burst through.
  const double rate = static_cast<double>(options_.linkRate);
  const double capacity = std::max(static_cast<double>(PACKET_SIZE), rate / 50);
  double tokens = 0;
  auto refilled = std::chrono::steady_clock::now();

  bool unplugNow = protocol_.HaltKind() == UnitProtocol::Halt::UNPLUG && protocol_.HaltsAtOnce();
  while (!unplugNow && !unplugRequested_.load()) {
    // Never blocked in read(): a blocked reader would keep the FIFO end alive
    // after it is closed, so the thread waits here and closes the ends itself.
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {outFd_, POLLIN, 0}};
    const nfds_t count = stalled_.load() ? 1 : 2;
    if (::poll(fds, count, -1) <= 0 || count == 1 || !(fds[1].revents & POLLIN)) continue;

    std::size_t want = READ_SIZE;
    if (rate > 0) {
      const auto now = std::chrono::steady_clock::now();
      tokens = std::min(capacity, tokens + rate * std::chrono::duration<double>(now - refilled).count());
      refilled = now;
      if (tokens < PACKET_SIZE) {
        const double wait = std::ceil((PACKET_SIZE - tokens) * 1000 / rate);
        ::poll(fds, 1, static_cast<int>(std::min(wait, 1000.0)));  // an unplug request ends it early
        continue;
      }
      want = std::min(want, static_cast<std::size_t>(tokens));
    }
    // Bytes past the fault point stay in the pipe: a pulled or hung unit never
    // took them, and the station must be able to tell.
    want = std::min(want, protocol_.Room());

    // WaitIdle reads the pipe's fill level before this flag, so it cannot
    // miss bytes that were taken out but are not yet processed.
    processing_.store(true);
    const ssize_t got = ::read(outFd_, buffer.get(), want);
    if (got > 0) {
      protocol_.Consume(buffer.get(), static_cast<std::size_t>(got));
      tokens -= static_cast<double>(got);
      if (protocol_.Halted()) {
        if (protocol_.HaltKind() == UnitProtocol::Halt::STALL)
          stalled_.store(true);
        else
          unplugNow = true;
      }
    }
    // A unit that is about to unplug stays busy until it is gone, so
    // WaitIdle never reports it idle while the station could still reach it.
    if (!unplugNow) processing_.store(false);
  }
  TearDown();
  processing_.store(false);
}

void SimulatedUnit::TearDown() {
  // Renamed to a dot name first, so the station never lists a unit that is half gone.
  const std::string leaving = classFolder_ + "/." + name_ + ".gone";
  RemoveUnitFolder(::rename(devicePath_.c_str(), leaving.c_str()) == 0 ? leaving : devicePath_);
  {
    std::lock_guard<std::mutex> lock(fdMutex_);
    CloseIfOpen(outFd_);
    CloseIfOpen(inFd_);
    plugged_.store(false);
  }
  CloseIfOpen(dirFd_);
  if (observer_) observer_->Unplugged(name_);
}

bool SimulatedUnit::WriteReply(const std::uint8_t* reply) {
  // 64 bytes go into a pipe whole or not at all; the pipe is full only when
  // the station has left a great many replies unread.
  return ::write(inFd_, reply, PACKET_SIZE) == static_cast<ssize_t>(PACKET_SIZE);
}

void SimulatedUnit::WaitIdle() const {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(fdMutex_);
      if (!plugged_.load() || stalled_.load()) return;
      int queued = 0;
      if (::ioctl(outFd_, FIONREAD, &queued) != 0) return;
      if (queued == 0 && !processing_.load()) return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace unitsim
