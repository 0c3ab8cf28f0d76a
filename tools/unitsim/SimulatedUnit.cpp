#include "SimulatedUnit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace unitsim {
namespace {

// One read takes at most this much, so a fast station costs few system calls.
constexpr std::size_t READ_SIZE = 64 * 1024;
// One page: like a USB bus, the station cannot run far ahead of the unit.
constexpr int OUT_PIPE_SIZE = 4096;
// A station that has lost step makes every later packet a violation; keep the first ones.
constexpr std::size_t MAX_VIOLATIONS = 1000;
// A bogus byte count must not reserve gigabytes up front.
constexpr std::size_t MAX_RESERVE = 16u << 20;

constexpr std::uint32_t FW_BYTES = 65536;
constexpr std::uint32_t FW_BLOCKS = 1024;
constexpr std::size_t TRAILER_OFFSET = 40;
constexpr std::size_t TRAILER_SIZE = 15;
// Image bytes 65520..65534 sit at this offset of the last block.
constexpr std::size_t TRAILER_IN_LAST_BLOCK = 65520 % 64;

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

bool IsZero(const std::uint8_t* packet, std::size_t from, std::size_t to) {
  return std::all_of(packet + from, packet + to, [](std::uint8_t b) { return b == 0; });
}

// `letters` is three bytes, a trailing zero included for two-letter commands.
bool IsCommand(const std::uint8_t* packet, const char* letters) { return std::memcmp(packet + 1, letters, 3) == 0; }

int KindOfTarget(std::uint32_t target) {
  switch (target) {
    case 0x200000: return KIND_DB;
    case 0: return KIND_VOICE;
    case 0x340000: return KIND_IMAGE;
    case 0x3F8000: return KIND_DEMO;
    default: return -1;
  }
}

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
      observer_(observer) {
  if (options_.unplugAfterBlocks >= 0 &&
      (options_.stallAfterBlocks < 0 || options_.unplugAfterBlocks <= options_.stallAfterBlocks)) {
    haltKind_ = Halt::UNPLUG;
    haltAt_ = options_.unplugAfterBlocks;
  } else if (options_.stallAfterBlocks >= 0) {
    haltKind_ = Halt::STALL;
    haltAt_ = options_.stallAfterBlocks;
  }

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
      std::uint8_t stray[PACKET_SIZE] = {'#', 'R', 'H'};
      stray[58] = ':';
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
  stalled_.store(haltKind_ == Halt::STALL && haltAt_ == 0);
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

  bool unplugNow = haltKind_ == Halt::UNPLUG && haltAt_ == 0;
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
    if (haltAt_ >= 0) {
      want = std::min(want, static_cast<std::size_t>(static_cast<std::uint64_t>(haltAt_) - blocks_) * PACKET_SIZE -
                                partialSize_);
    }

    // WaitIdle reads the pipe's fill level before this flag, so it cannot
    // miss bytes that were taken out but are not yet processed.
    processing_.store(true);
    const ssize_t got = ::read(outFd_, buffer.get(), want);
    if (got > 0) {
      Consume(buffer.get(), static_cast<std::size_t>(got));
      tokens -= static_cast<double>(got);
      if (halted_) {
        if (haltKind_ == Halt::STALL) stalled_.store(true);
        else unplugNow = true;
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

void SimulatedUnit::Consume(const std::uint8_t* data, std::size_t size) {
  std::size_t used = 0;
  if (partialSize_ > 0) {  // a packet split between two reads
    used = std::min(PACKET_SIZE - partialSize_, size);
    std::memcpy(partial_ + partialSize_, data, used);
    partialSize_ += used;
    if (partialSize_ == PACKET_SIZE) {
      partialSize_ = 0;
      if (expectBlocks_) TakeBlocks(partial_, 1);
      else HandleCommand(partial_);
    }
  }
  while (!halted_ && size - used >= PACKET_SIZE) {
    if (expectBlocks_) {
      std::uint64_t n = std::min<std::uint64_t>(blocksLeft_, (size - used) / PACKET_SIZE);
      if (haltAt_ >= 0) n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(haltAt_) - blocks_);
      TakeBlocks(data + used, n);
      used += n * PACKET_SIZE;
    } else {
      HandleCommand(data + used);
      used += PACKET_SIZE;
    }
  }
  if (!halted_ && used < size) {
    std::memcpy(partial_, data + used, size - used);
    partialSize_ = size - used;
    used = size;
  }
  // Bytes past a fault point are dropped: the unit is gone or deaf from there on.
  bytes_ += used;
  if (options_.record) {
    std::lock_guard<std::mutex> lock(dataMutex_);
    stream_.insert(stream_.end(), data, data + used);
  }
  blocksPublished_.store(blocks_);
  bytesPublished_.store(bytes_);
  if (observer_) observer_->StreamReceived(name_, data, used);
}

void SimulatedUnit::HandleCommand(const std::uint8_t* packet) {
  const std::uint64_t offset = packets_ * PACKET_SIZE;
  ++packets_;
  if (packet[0] != '#') {
    AddViolation(offset, "bad marker 0x%02X where a command was expected", packet[0]);
    return;
  }
  const std::uint32_t target = Le32(packet + 4);
  const std::uint32_t count = Le32(packet + 8);
  const std::uint32_t blocks = Le32(packet + 12);
  if (IsCommand(packet, "RH") || IsCommand(packet, "BT") || IsCommand(packet, "WB")) {
    HandleHandshake(packet, offset);
  } else if (IsCommand(packet, "WDS")) {
    const int kind = KindOfTarget(target);
    if (kind < 0) {
      AddViolation(offset, "data start with unknown target address 0x%X", target);
      return;
    }
    if (blocks != count >> 6) {
      AddViolation(offset, "data start announces block count %u for byte count %u", blocks, count);
      return;
    }
    if (!IsZero(packet, 16, PACKET_SIZE)) AddViolation(offset, "data start with a nonzero body");
    StartFile(static_cast<std::uint8_t>(kind), count, blocks);
  } else if (IsCommand(packet, "WFE")) {
    if (target != 0 || count != FW_BYTES || blocks != FW_BLOCKS) {
      AddViolation(offset, "firmware start with target 0x%X, byte count %u, block count %u", target, count, blocks);
      return;
    }
    if (!IsZero(packet, 16, TRAILER_OFFSET) || !IsZero(packet, TRAILER_OFFSET + TRAILER_SIZE, PACKET_SIZE)) {
      AddViolation(offset, "firmware start with a nonzero body outside the trailer");
    }
    std::memcpy(trailer_, packet + TRAILER_OFFSET, TRAILER_SIZE);
    StartFile(KIND_FW, count, blocks);
  } else {
    AddViolation(offset, "unknown command %02X %02X %02X", packet[1], packet[2], packet[3]);
  }
}

void SimulatedUnit::HandleHandshake(const std::uint8_t* packet, std::uint64_t offset) {
  const auto* letters = reinterpret_cast<const char*>(packet + 1);
  const std::uint32_t target = Le32(packet + 4);
  const std::uint32_t count = Le32(packet + 8);
  const std::uint32_t blocks = Le32(packet + 12);
  if (target != 0 || count != 0 || blocks != 1) {
    AddViolation(offset, "%.2s header with target 0x%X, byte count %u, block count %u", letters, target, count,
                 blocks);
  }
  if (!IsZero(packet, 16, PACKET_SIZE)) AddViolation(offset, "%.2s with a nonzero body", letters);
  Reply(packet);
}

void SimulatedUnit::Reply(const std::uint8_t* command) {
  if (options_.neverAnswer) return;
  std::uint8_t reply[PACKET_SIZE] = {};
  std::memcpy(reply, command, 4);
  if (options_.resetMode && IsCommand(command, "RH")) reply[58] = ':';
  // 64 bytes go into a pipe whole or not at all; the pipe is full only when
  // the station has left a great many replies unread.
  if (::write(inFd_, reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) {
    AddViolation((packets_ - 1) * PACKET_SIZE, "reply dropped: earlier replies were never read");
  }
}

void SimulatedUnit::StartFile(std::uint8_t kind, std::uint32_t announcedSize, std::uint32_t blocks) {
  current_.kind = kind;
  current_.announcedSize = announcedSize;
  current_.complete = false;
  if (options_.record) {
    ReceivedFile file{kind, announcedSize, {}, false};
    file.bytes.reserve(std::min<std::size_t>(std::size_t{blocks} * PACKET_SIZE, MAX_RESERVE));
    std::lock_guard<std::mutex> lock(dataMutex_);
    files_.push_back(std::move(file));
  }
  blocksLeft_ = blocks;
  expectBlocks_ = blocks > 0;
  if (blocks == 0) FinishFile();
}

void SimulatedUnit::TakeBlocks(const std::uint8_t* data, std::uint64_t blocks) {
  if (blocks == 0) return;
  if (options_.record) {
    std::lock_guard<std::mutex> lock(dataMutex_);
    auto& bytes = files_.back().bytes;
    bytes.insert(bytes.end(), data, data + blocks * PACKET_SIZE);
  }
  blocksLeft_ -= blocks;
  blocks_ += blocks;
  packets_ += blocks;
  if (blocksLeft_ == 0) {
    if (current_.kind == KIND_FW) {
      const std::uint8_t* last = data + (blocks - 1) * PACKET_SIZE;
      if (std::memcmp(last + TRAILER_IN_LAST_BLOCK, trailer_, TRAILER_SIZE) != 0) {
        AddViolation((packets_ - 1) * PACKET_SIZE,
                     "firmware trailer of the start command differs from image bytes 65520..65534");
      }
    }
    FinishFile();
  }
  if (haltAt_ >= 0 && blocks_ >= static_cast<std::uint64_t>(haltAt_)) halted_ = true;
}

void SimulatedUnit::FinishFile() {
  expectBlocks_ = false;
  current_.complete = true;
  if (!options_.record) {
    if (observer_) observer_->FileReceived(name_, current_);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(dataMutex_);
    files_.back().complete = true;
  }
  // Only this thread changes files_, so it may read it unlocked.
  if (observer_) observer_->FileReceived(name_, files_.back());
}

void SimulatedUnit::AddViolation(std::uint64_t offset, const char* format, ...) {
  char text[192];
  const int head = std::snprintf(text, sizeof text, "packet at byte %llu: ", static_cast<unsigned long long>(offset));
  va_list args;
  va_start(args, format);
  std::vsnprintf(text + head, sizeof text - static_cast<std::size_t>(head), format, args);
  va_end(args);
  std::string line(text);
  {
    std::lock_guard<std::mutex> lock(dataMutex_);
    if (violations_.size() >= MAX_VIOLATIONS) {
      if (!violationsCapped_) violations_.emplace_back("further violations not recorded");
      violationsCapped_ = true;
      return;
    }
    violations_.push_back(line);
  }
  if (observer_) observer_->ViolationFound(name_, line);
}

std::vector<std::uint8_t> SimulatedUnit::Stream() const {
  std::lock_guard<std::mutex> lock(dataMutex_);
  return stream_;
}

std::vector<ReceivedFile> SimulatedUnit::Files() const {
  std::lock_guard<std::mutex> lock(dataMutex_);
  return files_;
}

std::vector<std::string> SimulatedUnit::Violations() const {
  std::lock_guard<std::mutex> lock(dataMutex_);
  return violations_;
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
