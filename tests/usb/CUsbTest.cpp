// CUsb against unit folders in a private device root.
#include "usb/CUsb.h"

#include "platform/DeviceRoot.h"
#include "platform/FileIo.h"
#include "tests/support/FakeUnitFolder.h"
#include "tests/support/FdPath.h"
#include "tests/support/PrivateDeviceRoot.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

using namespace platform;
using testsupport::FakeUnitFolder;
using testsupport::FdPath;

namespace {

// Drives CUsb against fake unit folders and checks results through the descriptors behind its
// handles. CountUnits walks the class folder and fills the caller's array with device paths in
// name order. OpenUnitPipe takes such a path with a unit index and records the handle under unit
// and pipe, where PipeHandle looks it up and CloseUnitPipe closes and clears it. The tests
// therefore count first, open by path, and close by index. The fixture gives each test its own
// device root and keeps the fake units alive until the test ends.
class CUsbTest : public ::testing::Test {
 protected:
  void SetUp() override { UseRoot(scratch.File("devices")); }
  void TearDown() override { testsupport::ForgetPrivateDeviceRoot(); }

  // The class folder lies under the device root, so it is worked out again after each change of
  // root; a test that switches roots must come through here.
  void UseRoot(const std::string& root) {
    testsupport::UseDeviceRoot(root);
    classFolder = ClassFolder(UNIT_INTERFACE_GUID);
  }
  // The folders are held through unique_ptr, so a reference returned here stays valid when later
  // calls make the vector grow.
  FakeUnitFolder& Add(const std::string& name, bool busy = false) {
    units.push_back(std::make_unique<FakeUnitFolder>(classFolder, name, busy));
    return *units.back();
  }

  testsupport::ScratchDir scratch;
  std::string classFolder;
  // Members are destroyed in reverse order: usb goes first, then the fake units, and the scratch
  // directory that holds them last.
  std::vector<std::unique_ptr<FakeUnitFolder>> units;
  CUsb usb;
};

// The size check comes first because the subtraction would wrap around for a string shorter than
// its tail.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(CUsbTest, FreshObjectHasNoUnitsAndNoHandles) {
  EXPECT_EQ(usb.UnitCount(), 0);
  for (int u = 0; u < CUsb::MAX_UNITS; ++u)
    for (int p = 0; p < CUsb::PIPE_COUNT; ++p)
      EXPECT_EQ(usb.PipeHandle(static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(p)), INVALID_HANDLE_VALUE);
  // Indices outside the table must give the invalid handle too: 255 as a unit, and PIPE_COUNT as
  // the first pipe number past the end.
  EXPECT_EQ(usb.PipeHandle(255, CUsb::OUT_PIPE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(usb.PipeHandle(0, CUsb::PIPE_COUNT), INVALID_HANDLE_VALUE);
}

TEST_F(CUsbTest, CountsPresentUnitFoldersOnlyUpTo255) {
  struct Case {
    int folders;
    int expected;
  };
  // The three decoys made below are present in each round, so the case with 0 folders proves that
  // they are not counted. With 300 folders the count stops at 255.
  for (const Case c : {Case{0, 0}, Case{3, 3}, Case{255, 255}, Case{300, 255}}) {
    // Starts each round from an empty class folder, so folders of the previous case do not add to
    // the count.
    std::filesystem::remove_all(classFolder);
    std::filesystem::create_directories(classFolder);
    for (int i = 0; i < c.folders; ++i)
      std::filesystem::create_directory(classFolder + "/u" + std::to_string(1000 + i));
    // Neither a unit being built under a dot name, nor a folder whose name
    // holds a backslash (it could alias a unit's pipes), nor a plain file is a unit.
    std::filesystem::create_directory(classFolder + "/.u-new");
    std::filesystem::create_directory(classFolder + "/u1000\\");
    std::ofstream(classFolder + "/not-a-unit");
    EXPECT_EQ(usb.CountUnits(), c.expected) << c.folders << " folders";
    // UnitCount must repeat the result of the latest count.
    EXPECT_EQ(usb.UnitCount(), c.expected);
  }
}

TEST_F(CUsbTest, NoClassFolderOrAnUnreadableOneCountsZero) {
  EXPECT_EQ(usb.CountUnits(), 0);  // the root does not even exist
  std::ofstream(scratch.File("blocker"));
  UseRoot(scratch.File("blocker"));  // the class folder would have to lie inside a file
  CUsb::DevicePath paths[1];
  // Filling the array with 'x' first shows that the count itself cleared the entry, not that it
  // happened to be zero.
  std::memset(paths, 'x', sizeof paths);
  EXPECT_EQ(usb.CountUnits(paths, 1), 0);
  EXPECT_EQ(paths[0][0], '\0');
  EXPECT_EQ(usb.OpenUnitPipe(0, paths[0], CUsb::OUT_PIPE), INVALID_HANDLE_VALUE);
}

TEST_F(CUsbTest, UnitIndicesFollowNameOrderOnEveryCount) {
  // Added out of order on purpose, so creation order cannot pass for name order.
  for (const char* name : {"unit-c", "unit-a", "unit-b"}) Add(name);
  for (int round = 0; round < 3; ++round) {
    CUsb::DevicePath paths[3];
    ASSERT_EQ(usb.CountUnits(paths, 3), 3);
    const char* expected[] = {"unit-a", "unit-b", "unit-c"};
    for (int i = 0; i < 3; ++i) {
      const auto unit = static_cast<std::uint8_t>(i);
      const HANDLE h = usb.OpenUnitPipe(unit, paths[i], CUsb::OUT_PIPE);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      EXPECT_TRUE(EndsWith(FdPath(h), std::string("/") + expected[i] + "/PIPE00")) << FdPath(h);
      usb.CloseUnitPipe(unit, CUsb::OUT_PIPE);
      // Nothing else opens files between the close and this check, so the number cannot have been
      // reused and must be closed.
      EXPECT_FALSE(testsupport::FdIsOpen(h));
    }
  }
}

TEST_F(CUsbTest, ACountBindsTheFirstUnitsToTheirDevicePathsFromTheSameWalk) {
  for (const char* name : {"unit-c", "unit-a", "unit-b"}) Add(name);
  CUsb::DevicePath paths[4];
  // The filler makes the fourth entry meaningful: three units fill entries 0 to 2, and entry 3
  // must be cleared, not left as it was.
  std::memset(paths, 'x', sizeof paths);
  ASSERT_EQ(usb.CountUnits(paths, 4), 3);
  EXPECT_EQ(std::string(paths[0]), classFolder + "/unit-a");
  EXPECT_EQ(std::string(paths[1]), classFolder + "/unit-b");
  EXPECT_EQ(std::string(paths[2]), classFolder + "/unit-c");
  EXPECT_EQ(paths[3][0], '\0');
  // The result is the number of units found, 3, even though the array has room for two.
  ASSERT_EQ(usb.CountUnits(paths, 2), 3);  // only as many paths as asked for
  EXPECT_EQ(std::string(paths[1]), classFolder + "/unit-b");

  // A unit plugged later that sorts first does not move a bound path.
  Add("unit-0");
  // By name order unit-a is now second, at index 1, but the path taken earlier still leads to
  // unit-a when opened as unit 0.
  ASSERT_EQ(usb.CountUnits(), 4);
  const HANDLE hold = usb.OpenUnit(paths[0]);
  ASSERT_NE(hold, INVALID_HANDLE_VALUE);
  // Holding the unit does not stop its pipes from being opened; the hold shuts out other holders,
  // as the next OpenUnit shows.
  const HANDLE out = usb.OpenUnitPipe(0, paths[0], CUsb::OUT_PIPE);
  const HANDLE in = usb.OpenUnitPipe(0, paths[0], CUsb::IN_PIPE);
  EXPECT_EQ(FdPath(out), classFolder + "/unit-a/PIPE00");
  EXPECT_EQ(FdPath(in), classFolder + "/unit-a/PIPE01");
  // Held: no second holder gets in.
  EXPECT_EQ(usb.OpenUnit(paths[0]), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  usb.CloseUnitPipe(0, CUsb::OUT_PIPE);
  usb.CloseUnitPipe(0, CUsb::IN_PIPE);
  CloseHandle(hold);
  EXPECT_EQ(usb.OpenUnitPipe(0, "", CUsb::OUT_PIPE), INVALID_HANDLE_VALUE);
}

TEST_F(CUsbTest, PipeNOpensPipeNnWrittenWhenEvenAndReadWhenOdd) {
  const FakeUnitFolder& unit = Add("unit-a");
  CUsb::DevicePath paths[1];
  ASSERT_EQ(usb.CountUnits(paths, 1), 1);
  // PIPE02 and PIPE03 may be absent; here they are FIFOs held open like the others.
  int held[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    const std::string fifo = unit.Path() + "/PIPE0" + std::to_string(2 + i);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for both reading and writing gives it a peer at each end. Without a reader, a
    // non-blocking open for writing would fail.
    held[i] = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(held[i], 0);
  }
  struct Case {
    std::uint8_t pipe;
    const char* tail;
    int mode;
  };
  for (const Case c :
       {Case{CUsb::OUT_PIPE, "/unit-a/PIPE00", O_WRONLY}, Case{CUsb::IN_PIPE, "/unit-a/PIPE01", O_RDONLY},
        Case{2, "/unit-a/PIPE02", O_WRONLY}, Case{3, "/unit-a/PIPE03", O_RDONLY}}) {
    const HANDLE h = usb.OpenUnitPipe(0, paths[0], c.pipe);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << "pipe " << int(c.pipe);
    EXPECT_TRUE(EndsWith(FdPath(h), c.tail)) << FdPath(h);
    // The access mode is read from the descriptor itself, so it shows how the pipe was really
    // opened: even numbers for writing, odd ones for reading.
    EXPECT_EQ(testsupport::FdAccessMode(h), c.mode) << "pipe " << int(c.pipe);
    EXPECT_EQ(usb.PipeHandle(0, c.pipe), h);
    usb.CloseUnitPipe(0, c.pipe);
  }
  for (int fd : held) ::close(fd);
  // Gone pipes do not open, and pipe numbers beyond PIPE03 do not exist.
  std::filesystem::remove(unit.Path() + "/PIPE03");
  // Comparing the number of open descriptors before and after shows that the failed opens leave
  // none behind.
  const int before = testsupport::OpenFdCount();
  // Pipe 3 is a valid number whose FIFO was just removed, while 4 and 255 are out of range; the
  // three must fail alike.
  for (std::uint8_t pipe : {3, 4, 255}) EXPECT_EQ(usb.OpenUnitPipe(0, paths[0], pipe), INVALID_HANDLE_VALUE);
  EXPECT_EQ(usb.PipeHandle(0, 3), INVALID_HANDLE_VALUE);
  EXPECT_EQ(testsupport::OpenFdCount(), before);
}

TEST_F(CUsbTest, APathNoLongerAUnitsOpensNothingAndRecordsItsAbsence) {
  FakeUnitFolder& gone = Add("unit-a");
  CUsb::DevicePath paths[1];
  ASSERT_EQ(usb.CountUnits(paths, 1), 1);
  // Opening and closing once first proves that the path was good, so the later failures come from
  // the removed folder.
  const HANDLE stale = usb.OpenUnitPipe(0, paths[0], CUsb::IN_PIPE);
  ASSERT_NE(stale, INVALID_HANDLE_VALUE);
  usb.CloseUnitPipe(0, CUsb::IN_PIPE);
  gone.Remove();
  const int before = testsupport::OpenFdCount();
  EXPECT_EQ(usb.OpenUnit(paths[0]), INVALID_HANDLE_VALUE);
  // The error separates a unit that is gone from one that is held or busy, which gives
  // ERROR_SHARING_VIOLATION. It is read straight after the failing call, before another call can
  // replace it.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(usb.OpenUnitPipe(0, paths[0], CUsb::OUT_PIPE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(usb.OpenUnitPipe(0, paths[0], CUsb::IN_PIPE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(usb.PipeHandle(0, CUsb::OUT_PIPE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(usb.PipeHandle(0, CUsb::IN_PIPE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(testsupport::OpenFdCount(), before);
}

TEST_F(CUsbTest, BusyUnitIsCountedButCannotBeHeld) {
  Add("unit-a");
  Add("unit-b", /*busy=*/true);
  CUsb::DevicePath paths[2];
  // Being busy does not hide a unit: it keeps its index and gets a path, and just the attempt to
  // hold it fails.
  ASSERT_EQ(usb.CountUnits(paths, 2), 2);
  EXPECT_EQ(usb.OpenUnit(paths[1]), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  const HANDLE h = usb.OpenUnit(paths[0]);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(CUsbTest, DevicePathThatLeavesNoRoomForTheSuffixDoesNotOpen) {
  // Class folder path + "/" + name must stay within 251 characters.
  const std::size_t room = 251 - classFolder.size() - 1;
  // With a class folder path of 100 characters, room is 150, and 100 + 1 + 150 gives exactly 251.
  // The second name is one longer and makes 252.
  Add(std::string(room, 'a'));
  Add(std::string(room + 1, 'b'));
  CUsb::DevicePath paths[2];
  // The unit with the overlong path still counts and keeps index 1, since 'b' sorts after 'a'; its
  // path entry is merely left empty, as checked below.
  ASSERT_EQ(usb.CountUnits(paths, 2), 2);
  EXPECT_NE(usb.OpenUnitPipe(0, paths[0], CUsb::OUT_PIPE), INVALID_HANDLE_VALUE);
  usb.CloseUnitPipe(0, CUsb::OUT_PIPE);
  EXPECT_EQ(paths[1][0], '\0');
  EXPECT_EQ(usb.OpenUnitPipe(1, paths[1], CUsb::OUT_PIPE), INVALID_HANDLE_VALUE);
}

TEST_F(CUsbTest, CloseClosesItsOwnEntryOnceAndNeverAnotherUnitsHandle) {
  Add("unit-a");
  Add("unit-b");
  CUsb::DevicePath paths[2];
  ASSERT_EQ(usb.CountUnits(paths, 2), 2);
  const HANDLE h = usb.OpenUnitPipe(0, paths[0], CUsb::OUT_PIPE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  usb.CloseUnitPipe(0, CUsb::IN_PIPE);  // never opened: nothing happens
  EXPECT_EQ(usb.PipeHandle(0, CUsb::OUT_PIPE), h);
  EXPECT_TRUE(testsupport::FdIsOpen(h));

  usb.CloseUnitPipe(0, CUsb::OUT_PIPE);
  EXPECT_EQ(usb.PipeHandle(0, CUsb::OUT_PIPE), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(testsupport::FdIsOpen(h));

  // The next open is likely to get the closed handle's number: a second close
  // of unit 0's pipe must not close unit 1's.
  const HANDLE other = usb.OpenUnitPipe(1, paths[1], CUsb::OUT_PIPE);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  // The entry for unit 0 was cleared by the first close, so this call has no number to close, even
  // if unit 1 now holds the same one.
  usb.CloseUnitPipe(0, CUsb::OUT_PIPE);
  EXPECT_TRUE(testsupport::FdIsOpen(other));
  EXPECT_EQ(FdPath(other), classFolder + "/unit-b/PIPE00");
  EXPECT_EQ(usb.PipeHandle(1, CUsb::OUT_PIPE), other);
  usb.CloseUnitPipe(1, CUsb::OUT_PIPE);
  EXPECT_FALSE(testsupport::FdIsOpen(other));
}

TEST_F(CUsbTest, CloseFindsAHandleAfterARecountWentDown) {
  Add("unit-a");
  Add("unit-b");
  FakeUnitFolder& third = Add("unit-c");
  CUsb::DevicePath paths[3];
  ASSERT_EQ(usb.CountUnits(paths, 3), 3);
  const HANDLE h = usb.OpenUnitPipe(2, paths[2], CUsb::IN_PIPE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  third.Remove();
  // Index 2 now lies beyond the count of 2. The close must go by the table entry and not by the
  // current count, or the handle would stay open.
  ASSERT_EQ(usb.CountUnits(), 2);
  usb.CloseUnitPipe(2, CUsb::IN_PIPE);
  EXPECT_EQ(usb.PipeHandle(2, CUsb::IN_PIPE), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(testsupport::FdIsOpen(h));
}

// Eight workers open and close their own units' pipes at once while the
// window's thread recounts and looks at the table: each reaches its own unit,
// and every handle it is given is closed by its own close alone.
TEST_F(CUsbTest, EightThreadsOpeningAndClosingAtOnceEachReachAndCloseTheirOwnUnitsPipes) {
  for (int i = 0; i < 8; ++i) Add(testsupport::UnitName(i));
  CUsb::DevicePath paths[8];
  ASSERT_EQ(usb.CountUnits(paths, 8), 8);
  // Each worker writes its own slot and the main thread reads them after the joins, so plain ints
  // are enough.
  int wrong[8] = {};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing i while the thread runs.
    threads.emplace_back([&, i] {
      const auto unit = static_cast<std::uint8_t>(i);
      const std::string tail = "/" + testsupport::UnitName(i) + "/PIPE0";
      for (int round = 0; round < 40; ++round) {
        HANDLE opened[2];
        for (std::uint8_t pipe : {CUsb::OUT_PIPE, CUsb::IN_PIPE}) {
          const HANDLE h = usb.OpenUnitPipe(unit, paths[i], pipe);
          // The pipe number serves as the array index, so this relies on OUT_PIPE and IN_PIPE
          // being 0 and 1; the digit added to the tail uses the same fact.
          opened[pipe] = h;
          if (h == INVALID_HANDLE_VALUE || !EndsWith(FdPath(h), tail + char('0' + pipe)) ||
              usb.PipeHandle(unit, pipe) != h)
            ++wrong[i];
        }
        for (std::uint8_t pipe : {CUsb::OUT_PIPE, CUsb::IN_PIPE}) {
          usb.CloseUnitPipe(unit, pipe);
          if (usb.PipeHandle(unit, pipe) != INVALID_HANDLE_VALUE) ++wrong[i];
        }
        // Another thread may already hold the number again; it must not be ours.
        for (std::uint8_t pipe : {CUsb::OUT_PIPE, CUsb::IN_PIPE})
          if (testsupport::FdIsOpen(opened[pipe]) && EndsWith(FdPath(opened[pipe]), tail + char('0' + pipe)))
            ++wrong[i];
      }
    });
  }
  // Recounting overlaps with the opens and closes, so a count that disturbed table entries or
  // paths in use would show up in the workers' tallies.
  std::thread window([&] {
    while (!done.load()) {
      usb.CountUnits();
      for (int u = 0; u < 8; ++u) (void)usb.PipeHandle(static_cast<std::uint8_t>(u), CUsb::OUT_PIPE);
    }
  });
  // The workers are joined before done is set, so the recounting lasts for their whole run. The
  // window thread ends after that flag, so setting it must come before its join.
  for (auto& t : threads) t.join();
  done = true;
  window.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(wrong[i], 0) << "unit " << i;
  EXPECT_EQ(usb.UnitCount(), 8);
}

}  // namespace
