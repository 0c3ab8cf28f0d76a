// Files and pipes through the Windows platform layer. The unit end of each
// pipe is a named pipe that the test serves; the station's end is opened the
// way the class source opens a unit's pipe (its name handed to CreateFileA as
// it is, for overlapped I/O).
#include "platform/FileIo.h"
#include "platform/UnitSource.h"

#include "tests/support/ScratchDir.h"
#include "tests/support/ShortTransferTimeout.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <windows.h>
#undef INVALID_HANDLE_VALUE

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

namespace {

const ::HANDLE NO_HANDLE = reinterpret_cast<::HANDLE>(static_cast<::LONG_PTR>(-1));

class FileIoTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir scratch;
};

TEST_F(FileIoTest, DataFileReadsToItsEndAndAtAnyOffset) {
  const auto bytes = testsupport::PatternBytes(100, 7);
  const std::string path = scratch.WriteFile("db.tbn", bytes);
  const platform::HANDLE h = OpenFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::uint32_t high = 99;
  EXPECT_EQ(GetFileSize(h, &high), 100u);
  EXPECT_EQ(high, 0u);
  std::uint8_t block[64];
  std::uint32_t got = 0;
  ASSERT_TRUE(ReadFile(h, block, 64, &got));
  EXPECT_EQ(got, 64u);
  EXPECT_EQ(std::vector<std::uint8_t>(block, block + 64), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 64));
  ASSERT_TRUE(ReadFile(h, block, 64, &got));  // a short read at the end of a file is no failure
  EXPECT_EQ(got, 36u);
  struct Case {
    std::uint64_t offset;
    std::uint32_t expected;
  };
  for (const Case c : {Case{0, 64}, Case{90, 10}, Case{100, 0}, Case{200, 0}}) {
    std::memset(block, 0, sizeof block);
    ASSERT_TRUE(ReadFileAt(h, c.offset, block, 64, &got)) << c.offset;
    ASSERT_EQ(got, c.expected) << c.offset;
    EXPECT_EQ(std::memcmp(block, bytes.data() + c.offset, got), 0) << c.offset;
  }
  EXPECT_FALSE(ReadFileAt(INVALID_HANDLE_VALUE, 0, block, 64, &got));
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FileIoTest, SizeTellsAFileOf4GiBOrMore) {
  const std::string path = scratch.File("big.bin");
  std::ofstream(path).close();
  std::filesystem::resize_file(path, (std::uintmax_t{1} << 32) + 5);
  const platform::HANDLE h = OpenFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::uint32_t high = 0;
  EXPECT_EQ(GetFileSize(h, &high), 5u);
  EXPECT_EQ(high, 1u);
  CloseHandle(h);
}

// Serves one named pipe as a unit's end of a pipe and opens the station's end.
class PipeTest : public FileIoTest {
 protected:
  void SetUp() override {
    UnitSource classSource;
    std::string error;
    ASSERT_TRUE(UnitSource::Parse("usb:fff0:0001", classSource, error)) << error;
    UseUnitSource(classSource);
    static std::atomic<int> serial{0};
    name = "\\\\.\\pipe\\plenwick-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++serial);
    unit = ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                              BUFFER, BUFFER, 0, nullptr);
    ASSERT_NE(unit, NO_HANDLE);
    station = OpenDevice(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(station, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    // The station's end goes first: a unit thread still reading then stops.
    stop = true;
    CloseHandle(station);
    if (peer.joinable()) peer.join();
    if (unit != NO_HANDLE) ::CloseHandle(unit);
  }
  // The unit reads `chunk` bytes every `everyMs` on a thread of its own.
  void ReadSteadily(DWORD chunk, int everyMs) {
    peer = std::thread([this, chunk, everyMs] {
      std::vector<std::uint8_t> scrap(chunk);
      while (!stop) {
        std::this_thread::sleep_for(milliseconds(everyMs));
        DWORD n = 0;
        if (!::ReadFile(unit, scrap.data(), chunk, &n, nullptr)) return;
        taken += n;
      }
    });
  }
  // Writes from the station until the pipe holds all it can take and a
  // write waits for the unit; the bytes written.
  std::uint32_t Fill() {
    std::uint8_t block[64] = {};
    std::uint32_t written = 0;
    while (written < 16 * BUFFER) {
      DWORD n = 0;
      OVERLAPPED overlapped{};
      overlapped.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
      const BOOL done = ::WriteFile(reinterpret_cast<::HANDLE>(station), block, 64, nullptr, &overlapped);
      const bool waits = !done && ::GetLastError() == ERROR_IO_PENDING &&
                         ::WaitForSingleObject(overlapped.hEvent, 100) == WAIT_TIMEOUT;
      if (waits) ::CancelIoEx(reinterpret_cast<::HANDLE>(station), &overlapped);
      const bool moved = ::GetOverlappedResult(reinterpret_cast<::HANDLE>(station), &overlapped, &n, TRUE) != 0;
      ::CloseHandle(overlapped.hEvent);
      if (moved) written += n;
      if (waits) break;
    }
    return written;
  }
  DWORD Waiting() {
    DWORD waiting = 0;
    ::PeekNamedPipe(unit, nullptr, 0, nullptr, &waiting, nullptr);
    return waiting;
  }

  static constexpr DWORD BUFFER = 4096;
  // Time-outs here take a fraction of a second, and what is measured
  // against them scales with them.
  testsupport::ShortTransferTimeout timeout;
  std::string name;
  ::HANDLE unit = NO_HANDLE;
  platform::HANDLE station = INVALID_HANDLE_VALUE;
  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> taken{0};
  std::thread peer;
};

milliseconds Since(SteadyClock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start);
}

TEST_F(PipeTest, PacketsPassWholeBothWays) {
  std::uint8_t out[64];
  for (int i = 0; i < 64; ++i) out[i] = static_cast<std::uint8_t>(i * 3);
  std::uint32_t moved = 0;
  ASSERT_TRUE(WriteFile(station, out, 64, &moved));
  EXPECT_EQ(moved, 64u);
  std::uint8_t at[64] = {};
  DWORD n = 0;
  ASSERT_TRUE(::ReadFile(unit, at, 64, &n, nullptr));
  ASSERT_EQ(n, 64u);
  EXPECT_EQ(std::memcmp(at, out, 64), 0);

  // A reply written in two parts is read as one packet.
  ASSERT_TRUE(::WriteFile(unit, out, 20, &n, nullptr));
  std::thread late([&] {
    std::this_thread::sleep_for(milliseconds(50));
    DWORD m = 0;
    ::WriteFile(unit, out + 20, 44, &m, nullptr);
  });
  std::uint8_t in[64] = {};
  EXPECT_TRUE(ReadFile(station, in, 64, &moved));
  late.join();
  EXPECT_EQ(moved, 64u);
  EXPECT_EQ(std::memcmp(in, out, 64), 0);
}

TEST_F(PipeTest, ReadThatNothingAnswersTimesOutAsAFailure) {
  std::uint8_t in[64];
  const auto start = SteadyClock::now();
  EXPECT_FALSE(ReadFile(station, in, 64, nullptr));
  EXPECT_GE(Since(start), milliseconds(TransferTimeoutMs() - 50));
  EXPECT_LT(Since(start), milliseconds(TransferTimeoutMs() * 2));
}

// The time-out is time without progress: a reply that trickles in over more
// than the time-out, a little at a time, is read whole.
TEST_F(PipeTest, AReplyThatKeepsComingIsNeverFailed) {
  const auto reply = testsupport::PatternBytes(64, 5);
  peer = std::thread([&] {
    for (int part = 0; part < 4 && !stop; ++part) {
      std::this_thread::sleep_for(milliseconds(TransferTimeoutMs() * 2 / 5));
      DWORD n = 0;
      ::WriteFile(unit, reply.data() + part * 16, 16, &n, nullptr);
    }
  });
  const auto start = SteadyClock::now();
  std::uint8_t in[64] = {};
  std::uint32_t moved = 0;
  EXPECT_TRUE(ReadFile(station, in, 64, &moved));
  EXPECT_GT(Since(start), milliseconds(TransferTimeoutMs()));
  EXPECT_EQ(moved, 64u);
  EXPECT_EQ(std::memcmp(in, reply.data(), 64), 0);
}

TEST_F(PipeTest, UnitGoneFailsReadsAndWritesAtOnce) {
  ASSERT_TRUE(::DisconnectNamedPipe(unit));
  std::uint8_t buffer[64] = {};
  for (const auto& transfer : std::initializer_list<std::function<bool()>>{
           [&] { return ReadFile(station, buffer, 64, nullptr); },
           [&] { return WriteFile(station, buffer, 64, nullptr); }, [&] { return FlushFileBuffers(station); }}) {
    const auto start = SteadyClock::now();
    EXPECT_FALSE(transfer());
    EXPECT_LT(Since(start), milliseconds(TransferTimeoutMs() / 2));
  }
}

TEST_F(PipeTest, DrainWaitsUntilTheUnitHasTakenEverything) {
  const std::uint32_t written = Fill();
  ASSERT_GT(written, 0u);
  ReadSteadily(BUFFER / 4, 50);
  EXPECT_TRUE(FlushFileBuffers(station));
  EXPECT_EQ(Waiting(), 0u);
  // The unit's thread counts a read once it has returned.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return taken.load() >= written; }, 1000));
}

TEST_F(PipeTest, DrainFailsWhenTheUnitGoesAwayLeavingBytes) {
  std::uint8_t block[64] = {};
  ASSERT_TRUE(WriteFile(station, block, 64, nullptr));
  peer = std::thread([&] {
    std::this_thread::sleep_for(milliseconds(100));
    ::DisconnectNamedPipe(unit);
  });
  const auto start = SteadyClock::now();
  EXPECT_FALSE(FlushFileBuffers(station));
  EXPECT_LT(Since(start), milliseconds(TransferTimeoutMs()));
}

TEST_F(PipeTest, AUnitThatTakesNothingFailsWritesAndTheDrainWithinTheTimeOut) {
  ASSERT_GT(Fill(), 0u);
  std::uint8_t block[64] = {};
  for (const auto& transfer : std::initializer_list<std::function<bool()>>{
           [&] { return WriteFile(station, block, 64, nullptr); }, [&] { return FlushFileBuffers(station); }}) {
    const auto start = SteadyClock::now();
    EXPECT_FALSE(transfer());
    EXPECT_GE(Since(start), milliseconds(TransferTimeoutMs() - 50));
    EXPECT_LT(Since(start), milliseconds(TransferTimeoutMs() + 500));
  }
}

// A full pipe takes longer than the time-out to empty, but bytes keep moving.
TEST_F(PipeTest, ASlowButSteadyUnitIsNeverFailed) {
  ASSERT_GT(Fill(), 0u);
  ReadSteadily(BUFFER / 8, TransferTimeoutMs() / 5);
  const auto start = SteadyClock::now();
  const auto bytes = std::vector<std::uint8_t>(BUFFER, 1);
  EXPECT_TRUE(WriteFile(station, bytes.data(), BUFFER, nullptr));
  EXPECT_GT(Since(start), milliseconds(TransferTimeoutMs()));
}

TEST_F(PipeTest, DiscardDropsWaitingRepliesWithoutWaitingForMore) {
  std::uint8_t stale[64];
  std::memset(stale, ':', sizeof stale);
  DWORD n = 0;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(::WriteFile(unit, stale, 64, &n, nullptr));
  const auto start = SteadyClock::now();
  EXPECT_TRUE(DiscardInput(station));
  EXPECT_TRUE(DiscardInput(station));  // and nothing waits when nothing is there
  EXPECT_LT(Since(start), milliseconds(100));
  // The next read gets the next reply, not a stale one.
  const auto fresh = testsupport::PatternBytes(64, 9);
  ASSERT_TRUE(::WriteFile(unit, fresh.data(), 64, &n, nullptr));
  std::uint8_t in[64] = {};
  ASSERT_TRUE(ReadFile(station, in, 64, nullptr));
  EXPECT_EQ(std::memcmp(in, fresh.data(), 64), 0);
}

TEST_F(FileIoTest, OnlyExistingRegularFilesOpenAsDataFiles) {
  std::filesystem::create_directory(scratch.File("folder"));
  const std::string pipeName = "\\\\.\\pipe\\plenwick-data-" + std::to_string(::GetCurrentProcessId());
  const ::HANDLE pipe = ::CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 64, 64, 0, nullptr);
  ASSERT_NE(pipe, NO_HANDLE);
  for (const std::string& path : {scratch.File("missing"), scratch.File("folder"), pipeName, std::string()}) {
    const auto start = SteadyClock::now();
    EXPECT_EQ(OpenFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE) << path;
    EXPECT_LT(Since(start), milliseconds(1000)) << path;
  }
  EXPECT_EQ(OpenFile(nullptr, GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
  ::CloseHandle(pipe);
}

TEST(FileIoHandleTest, InvalidHandleFailsEveryOperation) {
  std::uint8_t buffer[64];
  EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buffer, 64, nullptr));
  EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, buffer, 64, nullptr));
  EXPECT_EQ(GetFileSize(INVALID_HANDLE_VALUE, nullptr), INVALID_FILE_SIZE);
  EXPECT_FALSE(DiscardInput(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(FlushFileBuffers(INVALID_HANDLE_VALUE));
}

}  // namespace
