/*
 * Reads a station's byte stream as 64-byte packets, checks the commands in it, answers handshakes
 * and collects the files sent. Consume cuts the stream and passes each packet to HandleCommand, or
 * to TakeBlocks while a started file still has blocks due; StartFile and FinishFile switch between
 * the two states. The caller asks Room before each read, so that no bytes beyond a configured
 * fault point are taken. Parsing runs on one thread; dataMutex_ guards the recorded stream, files
 * and violations, which the getters copy out for other threads.
 */
#include "UnitProtocol.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace unitsim {
namespace {

// A station that has lost step makes every later packet a violation; keep the first ones.
constexpr std::size_t MAX_VIOLATIONS = 1000;
// A bogus byte count must not reserve gigabytes up front.
constexpr std::size_t MAX_RESERVE = 16u << 20;

// The unit's side keeps its own sizes rather than the station's: the
// simulator checks what the station sends instead of taking its word.
constexpr std::uint32_t FW_BYTES = 65536;
constexpr std::uint32_t FW_BLOCKS = 1024;
constexpr std::size_t TRAILER_OFFSET = 40;
constexpr std::size_t TRAILER_SIZE = 15;
// Image bytes 65520..65534 sit at this offset of the last block.
constexpr std::size_t TRAILER_IN_LAST_BLOCK = 65520 % 64;

// Assembled byte by byte, so host byte order and alignment do not matter; 00 00 34 00 gives
// 0x340000.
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

}  // namespace

UnitProtocol::UnitProtocol(std::string name, const UnitOptions& options, UnitObserver* observer,
                           std::function<bool(const std::uint8_t*)> reply)
    : name_(std::move(name)), options_(options), observer_(observer), reply_(std::move(reply)) {
  // Just one fault is armed, the one reached first; with both at 3 blocks the unit unplugs.
  if (options_.unplugAfterBlocks >= 0 &&
      (options_.stallAfterBlocks < 0 || options_.unplugAfterBlocks <= options_.stallAfterBlocks)) {
    haltKind_ = Halt::UNPLUG;
    haltAt_ = options_.unplugAfterBlocks;
  } else if (options_.stallAfterBlocks >= 0) {
    haltKind_ = Halt::STALL;
    haltAt_ = options_.stallAfterBlocks;
  }
}

void UnitProtocol::MakeStrayReply(std::uint8_t (&reply)[PACKET_SIZE]) {
  std::memset(reply, 0, PACKET_SIZE);
  reply[0] = '#';
  reply[1] = 'R';
  reply[2] = 'H';
  reply[58] = ':';
}

std::size_t UnitProtocol::Room() const {
  if (halted_) return 0;
  if (haltAt_ < 0) return SIZE_MAX;
  // With a fault at 3 blocks, 1 taken and 10 bytes held in partial_, this gives 2 * 64 - 10 = 118.
  // Commands use up room without advancing blocks_, so a read of this size may stop short of the
  // fault but never goes past it.
  return static_cast<std::size_t>(static_cast<std::uint64_t>(haltAt_) - blocks_) * PACKET_SIZE - partialSize_;
}

void UnitProtocol::Consume(const std::uint8_t* data, std::size_t size) {
  std::size_t used = 0;
  if (partialSize_ > 0) {  // a packet split between two reads
    // A read too short to finish the packet is used up here, and the packet loop below finds
    // nothing left.
    used = std::min(PACKET_SIZE - partialSize_, size);
    std::memcpy(partial_ + partialSize_, data, used);
    partialSize_ += used;
    if (partialSize_ == PACKET_SIZE) {
      partialSize_ = 0;
      if (expectBlocks_)
        TakeBlocks(partial_, 1);
      else
        HandleCommand(partial_);
    }
  }
  while (!halted_ && size - used >= PACKET_SIZE) {
    if (expectBlocks_) {
      // Consecutive blocks go over in one call: with 5 due and 200 bytes unread, 3 are taken and
      // the last 8 bytes move to partial_.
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
  // Comes after any FileReceived or ViolationFound that these same bytes caused.
  if (observer_) observer_->StreamReceived(name_, data, used);
}

void UnitProtocol::HandleCommand(const std::uint8_t* packet) {
  // Taken before the increment, so it is where this packet starts: the third packet gives 2 * 64 =
  // 128.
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
    // The division rounds down, so 200 bytes go with 3 blocks. A refused start opens no file, and
    // the packets after it are again read as commands.
    if (blocks != count / PACKET_SIZE) {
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
    // Bytes 16..39 and 55..63 must be zero; the trailer between them is kept for the check in
    // TakeBlocks.
    if (!IsZero(packet, 16, TRAILER_OFFSET) || !IsZero(packet, TRAILER_OFFSET + TRAILER_SIZE, PACKET_SIZE)) {
      AddViolation(offset, "firmware start with a nonzero body outside the trailer");
    }
    std::memcpy(trailer_, packet + TRAILER_OFFSET, TRAILER_SIZE);
    StartFile(KIND_FW, count, blocks);
  } else {
    AddViolation(offset, "unknown command %02X %02X %02X", packet[1], packet[2], packet[3]);
  }
}

void UnitProtocol::HandleHandshake(const std::uint8_t* packet, std::uint64_t offset) {
  const auto* letters = reinterpret_cast<const char*>(packet + 1);
  const std::uint32_t target = Le32(packet + 4);
  const std::uint32_t count = Le32(packet + 8);
  const std::uint32_t blocks = Le32(packet + 12);
  if (target != 0 || count != 0 || blocks != 1) {
    AddViolation(offset, "%.2s header with target 0x%X, byte count %u, block count %u", letters, target, count, blocks);
  }
  if (!IsZero(packet, 16, PACKET_SIZE)) AddViolation(offset, "%.2s with a nonzero body", letters);
  // Sent even after a violation, so a faulty header is recorded without stopping the exchange.
  Reply(packet);
}

void UnitProtocol::Reply(const std::uint8_t* command) {
  if (options_.neverAnswer) return;
  std::uint8_t reply[PACKET_SIZE] = {};
  std::memcpy(reply, command, 4);
  if (options_.resetMode && IsCommand(command, "RH")) reply[58] = ':';
  if (!reply_(reply)) AddViolation((packets_ - 1) * PACKET_SIZE, "reply dropped: earlier replies were never read");
}

void UnitProtocol::StartFile(std::uint8_t kind, std::uint32_t announcedSize, std::uint32_t blocks) {
  current_.kind = kind;
  current_.announcedSize = announcedSize;
  current_.complete = false;
  if (options_.record) {
    // Listed while still incomplete, so Files can show a transfer that stopped midway. current_
    // carries the same header for the observer when nothing is recorded.
    ReceivedFile file{kind, announcedSize, {}, false};
    file.bytes.reserve(std::min<std::size_t>(std::size_t{blocks} * PACKET_SIZE, MAX_RESERVE));
    std::lock_guard<std::mutex> lock(dataMutex_);
    files_.push_back(std::move(file));
  }
  blocksLeft_ = blocks;
  expectBlocks_ = blocks > 0;
  // A byte count under 64 announces no blocks, so no later packet would close the file.
  if (blocks == 0) FinishFile();
}

void UnitProtocol::TakeBlocks(const std::uint8_t* data, std::uint64_t blocks) {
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
      // Block 1023 starts at image byte 65472, so the trailer at 65520 lies 48 bytes into it.
      const std::uint8_t* last = data + (blocks - 1) * PACKET_SIZE;
      if (std::memcmp(last + TRAILER_IN_LAST_BLOCK, trailer_, TRAILER_SIZE) != 0) {
        AddViolation((packets_ - 1) * PACKET_SIZE,
                     "firmware trailer of the start command differs from image bytes 65520..65534");
      }
    }
    FinishFile();
  }
  // Checked after FinishFile, so a file whose last block is also the fault point is still reported
  // complete.
  if (haltAt_ >= 0 && blocks_ >= static_cast<std::uint64_t>(haltAt_)) halted_ = true;
}

void UnitProtocol::FinishFile() {
  expectBlocks_ = false;
  current_.complete = true;
  if (!options_.record) {
    if (observer_) observer_->FileReceived(name_, current_);
    return;
  }
  {
    // The lock ends before the observer is called, so an observer may call Files, which takes the
    // same mutex.
    std::lock_guard<std::mutex> lock(dataMutex_);
    files_.back().complete = true;
  }
  // Only this thread changes files_, so it may read it unlocked.
  if (observer_) observer_->FileReceived(name_, files_.back());
}

void UnitProtocol::AddViolation(std::uint64_t offset, const char* format, ...) {
  char text[192];
  // The prefix is at most 37 characters, so the remaining size stays positive; longer messages are
  // cut to fit.
  const int head = std::snprintf(text, sizeof text, "packet at byte %llu: ", static_cast<unsigned long long>(offset));
  va_list args;
  va_start(args, format);
  std::vsnprintf(text + head, sizeof text - static_cast<std::size_t>(head), format, args);
  va_end(args);
  std::string line(text);
  {
    std::lock_guard<std::mutex> lock(dataMutex_);
    // After 1000 entries one closing line is added, and from then on the observer is not told
    // either.
    if (violations_.size() >= MAX_VIOLATIONS) {
      if (!violationsCapped_) violations_.emplace_back("further violations not recorded");
      violationsCapped_ = true;
      return;
    }
    violations_.push_back(line);
  }
  if (observer_) observer_->ViolationFound(name_, line);
}

std::vector<std::uint8_t> UnitProtocol::Stream() const {
  std::lock_guard<std::mutex> lock(dataMutex_);
  return stream_;
}

// The copy may end with a file that is still arriving.
std::vector<ReceivedFile> UnitProtocol::Files() const {
  std::lock_guard<std::mutex> lock(dataMutex_);
  return files_;
}

std::vector<std::string> UnitProtocol::Violations() const {
  std::lock_guard<std::mutex> lock(dataMutex_);
  return violations_;
}

}  // namespace unitsim
