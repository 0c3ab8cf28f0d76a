#include "bench/RawWriter.h"

#include "bench/PatternFile.h"
#include "engine/CommandPacket.h"
#include "platform/FileIo.h"

#include <atomic>
#include <latch>
#include <thread>

namespace bench {
namespace {

bool SendOne(const std::string& devicePath, std::uint32_t size, std::latch& ready) {
  using namespace platform;
  const HANDLE pipe = OpenDevice((devicePath + "\\\\PIPE00").c_str(), GENERIC_WRITE, FILE_SHARE_WRITE);
  ready.arrive_and_wait();  // every loop starts at once, as the workers of a batch do
  if (pipe == INVALID_HANDLE_VALUE) return false;
  const CommandPacket start = MakeDataStartCommand(UpdateKind::DB, size);
  bool ok = WriteFile(pipe, start.bytes, PACKET_SIZE, nullptr);
  const std::uint8_t* pattern = PatternFile::Pattern();
  for (std::uint32_t offset = 0; ok && offset < size; offset += PACKET_SIZE)
    ok = WriteFile(pipe, pattern + offset % PatternFile::PERIOD, PACKET_SIZE, nullptr);
  CloseHandle(pipe);
  return ok;
}

}  // namespace

bool RawWriter::Send(const std::vector<std::string>& devicePaths, std::uint32_t size) {
  std::latch ready(static_cast<std::ptrdiff_t>(devicePaths.size()));
  std::atomic<bool> ok{true};
  std::vector<std::thread> loops;
  loops.reserve(devicePaths.size());
  for (const std::string& path : devicePaths)
    loops.emplace_back([&, path] {
      if (!SendOne(path, size, ready)) ok = false;
    });
  for (std::thread& loop : loops) loop.join();
  return ok;
}

}  // namespace bench
