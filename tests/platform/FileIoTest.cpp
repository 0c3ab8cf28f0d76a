// Files and pipes through the platform layer.
#include "platform/FileIo.h"

#include "tests/support/FdPath.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

class FileIoTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir scratch;
};

TEST_F(FileIoTest, DataFileReadsToItsEndAndRewinds) {
  const auto bytes = testsupport::PatternBytes(100, 7);
  const std::string path = scratch.WriteFile("db.tbn", bytes);
  const HANDLE h = OpenFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ);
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
  ASSERT_TRUE(ReadFile(h, block, 64, &got));
  EXPECT_EQ(got, 0u);
  ASSERT_TRUE(SetFilePointerToStart(h));
  ASSERT_TRUE(ReadFile(h, block, 1, &got));
  EXPECT_EQ(block[0], bytes[0]);
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FileIoTest, SizeTellsAFileOf4GiBOrMore) {
  const std::string path = scratch.File("big.bin");
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_EQ(::ftruncate(fd, (std::int64_t{1} << 32) + 5), 0);  // sparse
  ::close(fd);
  const HANDLE h = OpenFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ);
  std::uint32_t high = 0;
  EXPECT_EQ(GetFileSize(h, &high), 5u);
  EXPECT_EQ(high, 1u);
  CloseHandle(h);
}

TEST_F(FileIoTest, OnlyExistingRegularFilesOpenAsDataFiles) {
  ASSERT_EQ(::mkfifo(scratch.File("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(scratch.File("folder"));
  for (const std::string& path : {scratch.File("missing"), scratch.File("folder"), scratch.File("fifo"),
                                  std::string()}) {
    // A FIFO would block a plain open forever; it must be refused at once.
    EXPECT_EQ(OpenFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE) << path;
  }
  EXPECT_EQ(OpenFile(nullptr, GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
}

TEST_F(FileIoTest, DeviceNamesReadBackslashRunsAsOneSeparator) {
  std::filesystem::create_directories(scratch.File("unit"));
  ASSERT_EQ(::mkfifo(scratch.File("unit/PIPE01").c_str(), 0600), 0);
  const std::string name = scratch.Path() + "\\\\unit\\\\PIPE01";
  const HANDLE h = OpenDevice(name.c_str(), GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(testsupport::FdPath(h), scratch.File("unit/PIPE01"));
  CloseHandle(h);
  // Data files are opened literally: the same name is no file.
  EXPECT_EQ(OpenFile(name.c_str(), GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
}

class PipeTest : public FileIoTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkfifo(scratch.File("PIPE").c_str(), 0600), 0);
    peer = ::open(scratch.File("PIPE").c_str(), O_RDWR | O_NONBLOCK);
    reader = OpenDevice(scratch.File("PIPE").c_str(), GENERIC_READ, FILE_SHARE_READ);
    writer = OpenDevice(scratch.File("PIPE").c_str(), GENERIC_WRITE, FILE_SHARE_WRITE);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    CloseHandle(reader);
    CloseHandle(writer);
    if (peer >= 0) ::close(peer);
  }
  int peer = -1;
  HANDLE reader = INVALID_HANDLE_VALUE;
  HANDLE writer = INVALID_HANDLE_VALUE;
};

TEST_F(PipeTest, PacketsPassWhole) {
  std::uint8_t out[64];
  for (int i = 0; i < 64; ++i) out[i] = static_cast<std::uint8_t>(i * 3);
  std::uint32_t moved = 0;
  ASSERT_TRUE(WriteFile(writer, out, 64, &moved));
  EXPECT_EQ(moved, 64u);
  std::uint8_t in[64] = {};
  ASSERT_TRUE(ReadFile(reader, in, 64, &moved));
  EXPECT_EQ(moved, 64u);
  EXPECT_EQ(std::memcmp(in, out, 64), 0);
}

TEST_F(PipeTest, ReadThatNothingAnswersTimesOutAsAFailure) {
  std::uint8_t in[64];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ReadFile(reader, in, 64, nullptr));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(PIPE_TRANSFER_TIMEOUT_MS - 50));
  EXPECT_LT(waited, std::chrono::milliseconds(PIPE_TRANSFER_TIMEOUT_MS * 2));
}

TEST_F(PipeTest, PeerGoneFailsReadsAtEndOfFileAndWritesAsBrokenPipe) {
  // Only the station's ends are left: its writer keeps the read side from
  // seeing end of file, so drop that first and test each side on its own.
  ::close(peer);
  peer = -1;
  CloseHandle(writer);
  writer = INVALID_HANDLE_VALUE;
  std::uint8_t buffer[64] = {};
  EXPECT_FALSE(ReadFile(reader, buffer, 64, nullptr));

  const HANDLE lateWriter = ::open(scratch.File("PIPE").c_str(), O_WRONLY | O_NONBLOCK);  // reader still open
  ASSERT_GE(lateWriter, 0);
  CloseHandle(reader);
  reader = INVALID_HANDLE_VALUE;
  EXPECT_FALSE(WriteFile(lateWriter, buffer, 64, nullptr));  // and the process lives on: SIGPIPE is ignored
  CloseHandle(lateWriter);
}

TEST_F(PipeTest, FlushWaitsUntilTheReaderHasTakenEverything) {
  std::uint8_t block[64] = {};
  ASSERT_TRUE(WriteFile(writer, block, 64, nullptr));
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::uint8_t in[64];
    ReadFile(this->reader, in, 64, nullptr);
  });
  EXPECT_TRUE(FlushFileBuffers(writer));
  reader.join();
  int queued = -1;
  ::ioctl(static_cast<int>(writer), FIONREAD, &queued);
  EXPECT_EQ(queued, 0);
}

TEST_F(PipeTest, FlushFailsWhenTheReaderGoesAwayLeavingBytes) {
  std::uint8_t block[64] = {};
  ASSERT_TRUE(WriteFile(writer, block, 64, nullptr));
  ::close(peer);
  peer = -1;
  CloseHandle(reader);
  reader = INVALID_HANDLE_VALUE;
  EXPECT_FALSE(FlushFileBuffers(writer));
}

TEST_F(PipeTest, InvalidHandleFailsEveryOperation) {
  std::uint8_t buffer[64];
  EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buffer, 64, nullptr));
  EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, buffer, 64, nullptr));
  EXPECT_EQ(GetFileSize(INVALID_HANDLE_VALUE, nullptr), INVALID_FILE_SIZE);
  EXPECT_FALSE(SetFilePointerToStart(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(FlushFileBuffers(INVALID_HANDLE_VALUE));
}

}  // namespace
