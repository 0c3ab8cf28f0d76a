// Files and pipes through the platform layer.
#include "platform/FileIo.h"

#include "tests/support/FdPath.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ShortTransferTimeout.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

using namespace platform;

namespace {

// Drives the platform layer's file, pipe and unit calls against real files, FIFOs and folders in a
// scratch directory, with Linux itself as the other side. Data files come first, then the
// translation of unit and pipe names into paths and the exclusive hold on a unit folder, then
// transfers through one FIFO whose far end the test holds as a raw descriptor. Each later fixture
// builds on the one before: the pipe fixture opens both station ends and a peer, and the slow one
// fills that pipe and drains it from a thread. Handles are plain descriptor numbers here, so tests
// mix raw system calls with platform calls on the same pipe.
class FileIoTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir scratch;
};

TEST_F(FileIoTest, DataFileReadsToItsEndAndRewinds) {
  const auto bytes = testsupport::PatternBytes(100, 7);
  const std::string path = scratch.WriteFile("db.tbn", bytes);
  const HANDLE h = OpenFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Starts at a value that cannot be right, so the zero checked below must have been written by
  // the call.
  std::uint32_t high = 99;
  EXPECT_EQ(GetFileSize(h, &high), 100u);
  EXPECT_EQ(high, 0u);

  std::uint8_t block[64];
  std::uint32_t got = 0;
  // The position moves by what was read: 100 bytes come as 64, then 36, then 0, and the last two
  // still succeed. A caller finds the end of a file by the count, not by a failure.
  ASSERT_TRUE(ReadFile(h, block, 64, &got));
  EXPECT_EQ(got, 64u);
  EXPECT_EQ(std::vector<std::uint8_t>(block, block + 64), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 64));
  ASSERT_TRUE(ReadFile(h, block, 64, &got));  // a short read at the end of a file is no failure
  EXPECT_EQ(got, 36u);
  ASSERT_TRUE(ReadFile(h, block, 64, &got));
  EXPECT_EQ(got, 0u);
  // Reads at an offset leave the position alone, so workers can share the file.
  ASSERT_TRUE(ReadFileAt(h, 90, block, 64, &got));
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(block[0], bytes[90]);
  // An offset past the end (200 in a file of 100 bytes) counts as end of file: success with
  // nothing read.
  ASSERT_TRUE(ReadFileAt(h, 200, block, 64, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(ReadFileAt(INVALID_HANDLE_VALUE, 0, block, 64, &got));
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FileIoTest, SizeTellsAFileOf4GiBOrMore) {
  const std::string path = scratch.File("big.bin");
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_EQ(::ftruncate(fd, (std::int64_t{1} << 32) + 5), 0);  // sparse
  ::close(fd);
  const HANDLE h = OpenFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ);
  // A size of 2^32 + 5 splits into a high half of 1 and a low half of 5. A caller that ignores the
  // high half would take this file for one of 5 bytes.
  std::uint32_t high = 0;
  EXPECT_EQ(GetFileSize(h, &high), 5u);
  EXPECT_EQ(high, 1u);
  CloseHandle(h);
}

TEST_F(FileIoTest, OnlyExistingRegularFilesOpenAsDataFiles) {
  ASSERT_EQ(::mkfifo(scratch.File("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(scratch.File("folder"));
  for (const std::string& path :
       {scratch.File("missing"), scratch.File("folder"), scratch.File("fifo"), std::string()}) {
    // A FIFO would block a plain open forever; it must be refused at once.
    EXPECT_EQ(OpenFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE) << path;
  }
  EXPECT_EQ(OpenFile(nullptr, GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
}

// A unit folder made by hand, with whatever its pipe entries are.
class DeviceNameTest : public FileIoTest {
 protected:
  // The base's scratch folder and the member `unit` are both initialised before this body runs, so
  // the path is ready even though it is declared further down.
  DeviceNameTest() { std::filesystem::create_directories(unit); }
  // The suffix is added as it stands. In the callers' literals four backslashes are two in the
  // name, so the pipe names read unit, two backslashes, PIPE and two digits.
  std::string Name(const char* suffix) const { return unit + suffix; }
  const std::string unit = scratch.File("unit");
};

TEST_F(DeviceNameTest, OnlyThePipeSuffixIsTranslated) {
  ASSERT_EQ(::mkfifo((unit + "/PIPE01").c_str(), 0600), 0);
  // Nobody holds the write side of this FIFO, so the open must also succeed without waiting for a
  // writer.
  const HANDLE h = OpenDevice(Name("\\\\PIPE01").c_str(), GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(testsupport::FdPath(h), unit + "/PIPE01");
  CloseHandle(h);
  // A backslash anywhere else is part of a name: "d\\" must not reach d's pipes.
  for (const std::string& name : {scratch.Path() + "\\\\unit\\\\PIPE01", unit + "\\\\\\PIPE01", unit + "\\PIPE01",
                                  unit + "\\\\PIPE1", unit + "/PIPE01"}) {
    // The FIFO exists throughout, so a looser translation would open it. The names try, in turn, a
    // double backslash as folder separator, three backslashes, one backslash, a one-digit number
    // and the real path with a slash.
    EXPECT_EQ(OpenDevice(name.c_str(), GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE) << name;
  }
  // Data files are opened literally: the pipe's name is no file.
  EXPECT_EQ(OpenFile(Name("\\\\PIPE01").c_str(), GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
}

TEST_F(DeviceNameTest, APipeByNumberIsThePipeItsSuffixNames) {
  int held[4];
  for (int n = 0; n < 4; ++n) {
    const std::string fifo = unit + "/PIPE0" + std::to_string(n);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened for both reading and writing, which on Linux does not block on a FIFO. It stands in
    // as the reader without which a write-only open would wait or fail.
    held[n] = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  }
  for (std::uint8_t n = 0; n < 4; ++n) {
    // Even pipes are opened for writing and odd ones for reading, so the loop covers both
    // directions and checks that the descriptor got the matching access mode.
    const bool out = n % 2 == 0;
    const std::uint32_t access = out ? GENERIC_WRITE : GENERIC_READ;
    const HANDLE byNumber = OpenDevicePipe(unit.c_str(), n, access, out ? FILE_SHARE_WRITE : FILE_SHARE_READ);
    const std::string suffix = "\\\\PIPE0" + std::to_string(n);
    const HANDLE byName = OpenDevice(Name(suffix.c_str()).c_str(), access, out ? FILE_SHARE_WRITE : FILE_SHARE_READ);
    ASSERT_NE(byNumber, INVALID_HANDLE_VALUE) << int(n);
    ASSERT_NE(byName, INVALID_HANDLE_VALUE) << int(n);
    EXPECT_EQ(testsupport::FdPath(byNumber), unit + "/PIPE0" + std::to_string(n));
    EXPECT_EQ(testsupport::FdPath(byNumber), testsupport::FdPath(byName));
    EXPECT_EQ(testsupport::FdAccessMode(byNumber), out ? O_WRONLY : O_RDONLY);
    CloseHandle(byNumber);
    CloseHandle(byName);
  }
  for (int fd : held) ::close(fd);
  // No such pipe, a name that is not the unit's, and no unit at all open nothing.
  EXPECT_EQ(OpenDevicePipe(unit.c_str(), 7, GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
  // Pipes 0 to 3 exist, so 7 is a well-formed number without a FIFO, while 100 does not fit the
  // two digits of a pipe name.
  EXPECT_EQ(OpenDevicePipe(unit.c_str(), 100, GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenDevicePipe((unit + "\\\\").c_str(), 1, GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
  // A pipe's name is not accepted as a unit, although both PIPE00 and PIPE01 exist in the folder.
  EXPECT_EQ(OpenDevicePipe(Name("\\\\PIPE00").c_str(), 1, GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenDevicePipe("", 1, GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenDevicePipe(nullptr, 1, GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
}

TEST_F(DeviceNameTest, APipeThatIsNoFifoInItsFolderDoesNotOpen) {
  const std::string outside = scratch.WriteFile("outside.bin", testsupport::PatternBytes(256, 3));
  ASSERT_EQ(::mkfifo(scratch.File("elsewhere").c_str(), 0600), 0);
  // Holds both ends of the FIFO the link points to, so an open that followed the link would
  // succeed in either direction. The refusal therefore comes from the link and not from a missing
  // peer.
  const int keepOpen = ::open(scratch.File("elsewhere").c_str(), O_RDWR | O_NONBLOCK);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"a regular file", [&](const std::string& p) { scratch.WriteFile("unit/" + p.substr(p.rfind('/') + 1), {}); }},
      {"a link to an outside file", [&](const std::string& p) { std::filesystem::create_symlink(outside, p); }},
      {"a link to a FIFO elsewhere",
       [&](const std::string& p) { std::filesystem::create_symlink(scratch.File("elsewhere"), p); }},
      {"a folder", [&](const std::string& p) { std::filesystem::create_directory(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left, be it a file, a link or a folder. For a link this
    // removes the link and leaves its target in place; on the first pass there is nothing to
    // remove.
    std::filesystem::remove_all(unit + "/PIPE00");
    c.make(unit + "/PIPE00");
    EXPECT_EQ(OpenDevice(Name("\\\\PIPE00").c_str(), GENERIC_WRITE, FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenDevice(Name("\\\\PIPE00").c_str(), GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenDevicePipe(unit.c_str(), 0, GENERIC_WRITE, FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
  }
  // The link's target keeps its 256 bytes: a refused open for writing must not have truncated it
  // on the way.
  EXPECT_EQ(std::filesystem::file_size(outside), 256u);
  ::close(keepOpen);
}

TEST_F(DeviceNameTest, AHoldKeepsEveryOtherOpenerOfTheUnitOut) {
  ASSERT_EQ(::mkfifo((unit + "/PIPE01").c_str(), 0600), 0);
  // Share mode 0 on the unit folder itself is the hold. It lasts until this handle is closed.
  const HANDLE hold = OpenDevice(unit.c_str(), GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_NE(hold, INVALID_HANDLE_VALUE);
  // A second worker or station, and the probe, are refused without waiting.
  for (std::uint32_t share : {0u, FILE_SHARE_READ | FILE_SHARE_WRITE}) {
    // Offering to share does not help the second opener: the first one's share mode 0 decides.
    EXPECT_EQ(OpenDevice(unit.c_str(), GENERIC_READ | GENERIC_WRITE, share), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  // The holder's own pipe opens go through.
  const HANDLE in = OpenDevice(Name("\\\\PIPE01").c_str(), GENERIC_READ, FILE_SHARE_READ);
  EXPECT_NE(in, INVALID_HANDLE_VALUE);
  CloseHandle(in);
  CloseHandle(hold);
  // Closing the hold is all it takes to free the unit; no other call is needed.
  const HANDLE again = OpenDevice(unit.c_str(), GENERIC_READ | GENERIC_WRITE, 0);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);

  std::filesystem::remove_all(unit);
  EXPECT_EQ(OpenDevice(unit.c_str(), GENERIC_READ | GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
  // A unit that is gone must be told apart from one that is held, which reports a sharing
  // violation above.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

class PipeTest : public FileIoTest {
 protected:
  // The peer comes first because it is both reader and writer of the FIFO: the station's write
  // open finds a reader, and its reader sees an empty pipe instead of end of file. Reader and
  // writer share the one FIFO, so what the writer sends can be read back.
  void SetUp() override {
    std::filesystem::create_directory(scratch.File("unit"));
    ASSERT_EQ(::mkfifo(scratch.File("unit/PIPE00").c_str(), 0600), 0);
    peer = ::open(scratch.File("unit/PIPE00").c_str(), O_RDWR | O_NONBLOCK);
    reader = OpenDevice(pipeName.c_str(), GENERIC_READ, FILE_SHARE_READ);
    writer = OpenDevice(pipeName.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  }
  // A test that closes an end early sets it to the invalid value, so its number is not closed a
  // second time here, when it might already belong to another descriptor.
  void TearDown() override {
    CloseHandle(reader);
    CloseHandle(writer);
    if (peer >= 0) ::close(peer);
  }
  // Time-outs here take a fraction of a second, and what is measured
  // against them scales with them.
  testsupport::ShortTransferTimeout timeout;
  const std::string pipeName = scratch.File("unit") + "\\\\PIPE00";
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
  // The peer and the writer keep the write side open, so the pipe is merely empty and the read has
  // to run into the time-out.
  EXPECT_FALSE(ReadFile(reader, in, 64, nullptr));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(TransferTimeoutMs() - 50));
  EXPECT_LT(waited, std::chrono::milliseconds(TransferTimeoutMs() * 2));
}

TEST_F(PipeTest, PeerGoneFailsReadsAtEndOfFileAndWritesAsBrokenPipe) {
  // Only the station's ends are left: its writer keeps the read side from
  // seeing end of file, so drop that first and test each side on its own.
  ::close(peer);
  peer = -1;
  CloseHandle(writer);
  writer = INVALID_HANDLE_VALUE;
  std::uint8_t buffer[64] = {};
  // With every writer gone the pipe is at end of file. Unlike on a data file, where that is a
  // success with 0 bytes, it is a failure here.
  EXPECT_FALSE(ReadFile(reader, buffer, 64, nullptr));

  const HANDLE lateWriter = ::open(scratch.File("unit/PIPE00").c_str(), O_WRONLY | O_NONBLOCK);  // reader still open
  ASSERT_GE(lateWriter, 0);
  CloseHandle(reader);
  reader = INVALID_HANDLE_VALUE;
  EXPECT_FALSE(WriteFile(lateWriter, buffer, 64, nullptr));  // and the process lives on: SIGPIPE is ignored
  CloseHandle(lateWriter);
}

TEST_F(PipeTest, FlushWaitsUntilTheReaderHasTakenEverything) {
  std::uint8_t block[64] = {};
  ASSERT_TRUE(WriteFile(writer, block, 64, nullptr));
  // The flush blocks the test's own thread, so the bytes must be taken from another one, soon
  // enough to stay within the time-out.
  std::thread lateReader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::uint8_t in[64];
    ReadFile(this->reader, in, 64, nullptr);
  });
  EXPECT_TRUE(FlushFileBuffers(writer));
  lateReader.join();
  // Starts at -1 so that a failed query cannot pass for an empty pipe.
  int queued = -1;
  ::ioctl(static_cast<int>(writer), FIONREAD, &queued);
  EXPECT_EQ(queued, 0);
}

TEST_F(PipeTest, FlushFailsWhenTheReaderGoesAwayLeavingBytes) {
  std::uint8_t block[64] = {};
  ASSERT_TRUE(WriteFile(writer, block, 64, nullptr));
  ::close(peer);
  peer = -1;
  // The peer can read too, so both it and the reader must close before the 64 bytes left in the
  // pipe have nobody to take them.
  CloseHandle(reader);
  reader = INVALID_HANDLE_VALUE;
  EXPECT_FALSE(FlushFileBuffers(writer));
}

TEST_F(PipeTest, DiscardDropsWaitingRepliesWithoutWaitingForMore) {
  std::uint8_t reply[64] = {':'};
  ASSERT_EQ(::write(peer, reply, 64), 64);
  ASSERT_EQ(::write(peer, reply, 64), 64);
  const auto start = std::chrono::steady_clock::now();
  // One call must drop both packets, all 128 bytes; the next one finds the pipe empty and still
  // succeeds.
  EXPECT_TRUE(DiscardInput(reader));
  EXPECT_TRUE(DiscardInput(reader));  // and nothing waits when nothing is there
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  int queued = -1;
  ::ioctl(static_cast<int>(reader), FIONREAD, &queued);
  EXPECT_EQ(queued, 0);
}

// A unit that reads steadily but slowly: it takes `chunk` bytes every `everyMs`.
class SlowPipeTest : public PipeTest {
 protected:
  static constexpr int PAGE = 4096;
  void SetUp() override {
    PipeTest::SetUp();
    // The call returns the capacity really set, which the kernel rounds up to whole pages, so
    // these tests need a system with pages of 4096 bytes.
    ASSERT_EQ(::fcntl(peer, F_SETPIPE_SZ, PAGE), PAGE);
    std::uint8_t fill[PAGE] = {};
    ASSERT_EQ(::write(peer, fill, PAGE), PAGE);  // full: the next write waits for the page to drain
  }
  void TearDown() override {
    stop = true;
    // Joined before the base closes the peer, which the thread reads. A test that starts no reader
    // leaves nothing to join.
    if (unit.joinable()) unit.join();
    PipeTest::TearDown();
  }
  // `chunk` must not exceed PAGE, the size of the buffer it is read into.
  void StartReading(int chunk, int everyMs) {
    unit = std::thread([this, chunk, everyMs] {
      std::uint8_t scrap[PAGE];
      while (!stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
        // The peer is non-blocking, so a read of an empty pipe returns at once and the loop goes
        // on to see `stop`.
        [[maybe_unused]] const ssize_t r = ::read(peer, scrap, static_cast<std::size_t>(chunk));
      }
    });
  }
  // Set by the test's thread and polled by the reading one, hence atomic.
  std::atomic<bool> stop{false};
  std::thread unit;
};

// A page takes longer than the time-out to drain, but bytes keep moving.
TEST_F(SlowPipeTest, ASlowButSteadyUnitIsNeverFailed) {
  // 4096 / 6 is 682 bytes a read, so a full page takes seven reads, about 14/9 of the time-out in
  // all, while each pause is just 2/9 of it. A limit on the whole transfer would fail here; one
  // restarted whenever bytes move does not.
  StartReading(PAGE / 6, TransferTimeoutMs() * 2 / 9);
  const auto start = std::chrono::steady_clock::now();
  std::uint8_t block[64] = {};
  EXPECT_TRUE(WriteFile(writer, block, 64, nullptr));
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(TransferTimeoutMs()));
  // Tops the 64 bytes just written up to a full page again, so the flush needs about another 14/9
  // of the time-out. Both waits together come to roughly three time-outs, above the two checked
  // below.
  ASSERT_EQ(::write(peer, std::vector<std::uint8_t>(PAGE - 64).data(), PAGE - 64), PAGE - 64);
  EXPECT_TRUE(FlushFileBuffers(writer));
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2 * TransferTimeoutMs()));
}

TEST_F(SlowPipeTest, AUnitThatTakesNothingFailsWithinTheTimeOut) {
  std::uint8_t block[64] = {};
  for (const auto& transfer : std::initializer_list<std::function<bool()>>{
           [&] { return WriteFile(writer, block, 64, nullptr); }, [&] { return FlushFileBuffers(writer); }}) {
    // Taken anew for each transfer, as both have to use up a time-out of their own. The page
    // filled in SetUp stays full: it leaves the write no room and the flush bytes that are never
    // taken.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(transfer());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(TransferTimeoutMs() - 50));
    EXPECT_LT(waited, std::chrono::milliseconds(TransferTimeoutMs() + 500));
  }
}

TEST_F(PipeTest, InvalidHandleFailsEveryOperation) {
  std::uint8_t buffer[64];
  EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buffer, 64, nullptr));
  EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, buffer, 64, nullptr));
  // Failure shows in the returned size, so the pointer for the high half may be null.
  EXPECT_EQ(GetFileSize(INVALID_HANDLE_VALUE, nullptr), INVALID_FILE_SIZE);
  EXPECT_FALSE(DiscardInput(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(FlushFileBuffers(INVALID_HANDLE_VALUE));
}

}  // namespace
