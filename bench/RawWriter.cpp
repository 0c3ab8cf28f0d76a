/*
 * Streams the pattern to each unit from a thread of its own and joins the outcomes into one
 * result. Send works out the expected digest before any loop starts, which keeps that hashing out
 * of the transfer, and the loops then meet at a shared latch before writing.
 */
#include "bench/RawWriter.h"

#include "bench/PatternFile.h"
#include "engine/CommandPacket.h"
#include "platform/FileIo.h"
#include "platform/Sha256.h"

#include <algorithm>
#include <atomic>
#include <latch>
#include <thread>

namespace bench {
namespace {

using Digest = std::uint8_t[platform::Sha256::DIGEST_SIZE];

// What the file's hash at the press would give: the pattern's first `size` bytes.
bool PatternDigest(std::uint32_t size, Digest& digest) {
  platform::Sha256 hash;
  for (std::uint32_t offset = 0; offset < size; offset += PACKET_SIZE)
    hash.Update(PatternFile::Pattern() + offset % PatternFile::PERIOD, PACKET_SIZE);
  return hash.Finish(digest);
}

bool SendOne(const std::string& devicePath, std::uint32_t size, const Digest* expected, std::latch& ready) {
  using namespace platform;
  platform::Sha256 hash;
  const HANDLE pipe = OpenDevice((devicePath + "\\\\PIPE00").c_str(), GENERIC_WRITE, FILE_SHARE_WRITE);
  // This comes before the check of the pipe: a loop that returned without arriving would leave the
  // others waiting for ever.
  ready.arrive_and_wait();  // every loop starts at once, as the workers of a batch do
  if (pipe == INVALID_HANDLE_VALUE) return false;
  const CommandPacket start = MakeDataStartCommand(UpdateKind::DB, size);
  bool ok = WriteFile(pipe, start.bytes, PACKET_SIZE, nullptr);
  const std::uint8_t* pattern = PatternFile::Pattern();
  // Two separate loops, so that the plain one carries no test for the proof in each block.
  if (expected == nullptr) {
    // The period is a multiple of the block size, so no block runs past the pattern's end; offset
    // 65536 starts again at 0.
    for (std::uint32_t offset = 0; ok && offset < size; offset += PACKET_SIZE)
      ok = WriteFile(pipe, pattern + offset % PatternFile::PERIOD, PACKET_SIZE, nullptr);
  } else {
    for (std::uint32_t offset = 0; ok && offset < size; offset += PACKET_SIZE) {
      const std::uint8_t* block = pattern + offset % PatternFile::PERIOD;
      ok = WriteFile(pipe, block, PACKET_SIZE, nullptr);
      hash.Update(block, PACKET_SIZE);
    }
  }
  CloseHandle(pipe);
  if (expected == nullptr) return ok;
  Digest sent;
  return ok && hash.Finish(sent) && std::equal(sent, sent + sizeof sent, *expected);
}

}  // namespace

bool RawWriter::Send(const std::vector<std::string>& devicePaths, std::uint32_t size, Proof proof) {
  Digest expected;
  if (proof == Proof::SHA256 && !PatternDigest(size, expected)) return false;
  const Digest* compared = proof == Proof::SHA256 ? &expected : nullptr;
  std::latch ready(static_cast<std::ptrdiff_t>(devicePaths.size()));
  std::atomic<bool> ok{true};
  std::vector<std::thread> loops;
  loops.reserve(devicePaths.size());
  for (const std::string& path : devicePaths)
    loops.emplace_back([&, path] {
      if (!SendOne(path, size, compared, ready)) ok = false;
    });
  // The loops hold references to the latch, the digest and ok, so they must end before this
  // function does.
  for (std::thread& loop : loops) loop.join();
  return ok;
}

}  // namespace bench
