// CUsb against unit folders in a private device root.
#include "usb/CUsb.h"

#include "platform/DeviceRoot.h"
#include "platform/FileIo.h"
#include "tests/support/FakeUnitFolder.h"
#include "tests/support/FdPath.h"
#include "tests/support/PrivateDeviceRoot.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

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

class CUsbTest : public ::testing::Test {
 protected:
  void SetUp() override { UseRoot(scratch.File("devices")); }
  void TearDown() override { testsupport::ForgetPrivateDeviceRoot(); }

  void UseRoot(const std::string& root) {
    testsupport::UseDeviceRoot(root);
    classFolder = ClassFolder(UNIT_INTERFACE_GUID);
  }
  FakeUnitFolder& Add(const std::string& name, bool busy = false) {
    units.push_back(std::make_unique<FakeUnitFolder>(classFolder, name, busy));
    return *units.back();
  }

  testsupport::ScratchDir scratch;
  std::string classFolder;
  std::vector<std::unique_ptr<FakeUnitFolder>> units;
  CUsb usb;
};

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(CUsbTest, FreshObjectHasNoUnitsNoHandlesAndTheExactSuffixes) {
  EXPECT_EQ(usb.unitCount.load(), 0);
  for (auto& unit : usb.pipeHandles)
    for (auto& handle : unit) EXPECT_EQ(handle.load(), INVALID_HANDLE_VALUE);
  const unsigned char expected[CUsb::PIPE_COUNT][CUsb::SUFFIX_SIZE] = {
      {0},
      {0x5C, 0x5C, 0x50, 0x49, 0x50, 0x45, 0x30, 0x30, 0},
      {0x5C, 0x5C, 0x50, 0x49, 0x50, 0x45, 0x30, 0x31, 0},
      {0x5C, 0x5C, 0x50, 0x49, 0x50, 0x45, 0x30, 0x32, 0},
      {0x5C, 0x5C, 0x50, 0x49, 0x50, 0x45, 0x30, 0x33, 0}};
  for (int p = 0; p < CUsb::PIPE_COUNT; ++p)
    EXPECT_EQ(std::memcmp(usb.pipeSuffix[p], expected[p], p == 0 ? 1 : CUsb::SUFFIX_SIZE), 0) << "pipe " << p;
}

TEST_F(CUsbTest, CountsPresentUnitFoldersOnlyUpTo255) {
  struct Case {
    int folders;
    int expected;
  };
  for (const Case c : {Case{0, 0}, Case{3, 3}, Case{255, 255}, Case{300, 255}}) {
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
    EXPECT_EQ(usb.unitCount.load(), c.expected);
  }
}

TEST_F(CUsbTest, NoClassFolderOrAnUnreadableOneCountsZero) {
  EXPECT_EQ(usb.CountUnits(), 0);  // the root does not even exist
  std::ofstream(scratch.File("blocker"));
  UseRoot(scratch.File("blocker"));  // the class folder would have to lie inside a file
  EXPECT_EQ(usb.CountUnits(), 0);
  EXPECT_EQ(usb.OpenUnitPipe(0, 1), INVALID_HANDLE_VALUE);
}

TEST_F(CUsbTest, UnitIndicesFollowNameOrderOnEveryCount) {
  for (const char* name : {"unit-c", "unit-a", "unit-b"}) Add(name);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(usb.CountUnits(), 3);
    const char* expected[] = {"unit-a", "unit-b", "unit-c"};
    for (int i = 0; i < 3; ++i) {
      const HANDLE h = usb.OpenUnitPipe(static_cast<std::uint8_t>(i), 1);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      EXPECT_TRUE(EndsWith(FdPath(h), std::string("/") + expected[i] + "/PIPE00")) << FdPath(h);
      CloseHandle(h);
    }
  }
}

TEST_F(CUsbTest, ACountBindsTheFirstUnitsToTheirDevicePathsFromTheSameWalk) {
  for (const char* name : {"unit-c", "unit-a", "unit-b"}) Add(name);
  CUsb::DevicePath paths[4];
  std::memset(paths, 'x', sizeof paths);
  ASSERT_EQ(usb.CountUnits(paths, 4), 3);
  EXPECT_EQ(std::string(paths[0]), classFolder + "/unit-a");
  EXPECT_EQ(std::string(paths[1]), classFolder + "/unit-b");
  EXPECT_EQ(std::string(paths[2]), classFolder + "/unit-c");
  EXPECT_EQ(paths[3][0], '\0');
  ASSERT_EQ(usb.CountUnits(paths, 2), 3);  // only as many paths as asked for
  EXPECT_EQ(std::string(paths[1]), classFolder + "/unit-b");

  // A unit plugged later that sorts first does not move a bound path.
  Add("unit-0");
  const HANDLE hold = usb.OpenUnit(paths[0]);
  ASSERT_NE(hold, INVALID_HANDLE_VALUE);
  const HANDLE out = usb.OpenUnitPipeByPath(paths[0], CUsb::OUT_PIPE);
  const HANDLE in = usb.OpenUnitPipeByPath(paths[0], CUsb::IN_PIPE);
  EXPECT_EQ(FdPath(out), classFolder + "/unit-a/PIPE00");
  EXPECT_EQ(testsupport::FdAccessMode(out), O_WRONLY);
  EXPECT_EQ(FdPath(in), classFolder + "/unit-a/PIPE01");
  EXPECT_EQ(testsupport::FdAccessMode(in), O_RDONLY);
  // Held: neither a second holder nor the probe of the index form gets in.
  EXPECT_EQ(usb.OpenUnit(paths[0]), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  ASSERT_EQ(usb.CountUnits(), 4);
  EXPECT_EQ(usb.OpenUnitPipe(1, CUsb::OUT_PIPE), INVALID_HANDLE_VALUE);
  for (HANDLE h : {out, in, hold}) CloseHandle(h);
  EXPECT_EQ(usb.OpenUnitPipeByPath("", CUsb::OUT_PIPE), INVALID_HANDLE_VALUE);
}

TEST_F(CUsbTest, PipeNumbersOpenTheirFileInTheModeOfTheirParity) {
  Add("unit-a");
  ASSERT_EQ(usb.CountUnits(), 1);
  struct Case {
    std::uint8_t pipe;
    const char* tail;
    int mode;
  };
  for (const Case c :
       {Case{0, "/unit-a", O_RDONLY}, Case{1, "/unit-a/PIPE00", O_WRONLY}, Case{2, "/unit-a/PIPE01", O_RDONLY}}) {
    const HANDLE h = usb.OpenUnitPipe(0, c.pipe);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << "pipe " << int(c.pipe);
    EXPECT_TRUE(EndsWith(FdPath(h), c.tail)) << FdPath(h);
    EXPECT_EQ(testsupport::FdAccessMode(h), c.mode) << "pipe " << int(c.pipe);
    CloseHandle(h);
  }
  // PIPE02 and PIPE03 may be absent; pipe numbers beyond 4 do not exist.
  EXPECT_EQ(usb.OpenUnitPipe(0, 3), INVALID_HANDLE_VALUE);
  EXPECT_EQ(usb.OpenUnitPipe(0, 5), INVALID_HANDLE_VALUE);
}

TEST_F(CUsbTest, IndexBeyondThePresentUnitsOpensNothing) {
  Add("unit-a");
  Add("unit-b");
  ASSERT_EQ(usb.CountUnits(), 2);
  const int before = testsupport::OpenFdCount();
  EXPECT_EQ(usb.OpenUnitPipe(3, 1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(usb.OpenUnitPipe(2, 2), INVALID_HANDLE_VALUE);
  EXPECT_EQ(testsupport::OpenFdCount(), before);
}

TEST_F(CUsbTest, BusyUnitIsCountedButDoesNotOpen) {
  Add("unit-a");
  Add("unit-b", /*busy=*/true);
  ASSERT_EQ(usb.CountUnits(), 2);
  EXPECT_EQ(usb.OpenUnitPipe(1, 1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(usb.OpenUnitPipe(1, 2), INVALID_HANDLE_VALUE);
  const HANDLE h = usb.OpenUnitPipe(0, 1);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(CUsbTest, DevicePathThatLeavesNoRoomForTheSuffixDoesNotOpen) {
  // Class folder path + "/" + name must stay within 251 characters.
  const std::size_t room = 251 - classFolder.size() - 1;
  Add(std::string(room, 'a'));
  Add(std::string(room + 1, 'b'));
  ASSERT_EQ(usb.CountUnits(), 2);
  const HANDLE fits = usb.OpenUnitPipe(0, 1);
  EXPECT_NE(fits, INVALID_HANDLE_VALUE);
  CloseHandle(fits);
  EXPECT_EQ(usb.OpenUnitPipe(1, 1), INVALID_HANDLE_VALUE);
}

TEST_F(CUsbTest, CloseResetsTheEntryOnceAndIgnoresUnknownHandles) {
  Add("unit-a");
  ASSERT_EQ(usb.CountUnits(), 1);
  const HANDLE h = usb.OpenUnitPipe(0, 1);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  usb.pipeHandles[0][1] = h;

  usb.CloseUnitPipe(INVALID_HANDLE_VALUE);
  EXPECT_EQ(usb.pipeHandles[0][1].load(), h);
  EXPECT_TRUE(testsupport::FdIsOpen(h));

  usb.CloseUnitPipe(h);
  EXPECT_EQ(usb.pipeHandles[0][1].load(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(testsupport::FdIsOpen(h));

  // A second close finds nothing; a handle that was never recorded stays open.
  const HANDLE other = usb.OpenUnitPipe(0, 2);
  usb.CloseUnitPipe(h);
  usb.CloseUnitPipe(other);
  EXPECT_TRUE(testsupport::FdIsOpen(other));
  CloseHandle(other);
}

TEST_F(CUsbTest, CloseFindsAHandleAfterARecountWentDown) {
  Add("unit-a");
  Add("unit-b");
  FakeUnitFolder& third = Add("unit-c");
  ASSERT_EQ(usb.CountUnits(), 3);
  const HANDLE h = usb.OpenUnitPipe(2, 2);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  usb.pipeHandles[2][2] = h;
  third.Remove();
  ASSERT_EQ(usb.CountUnits(), 2);
  usb.CloseUnitPipe(h);
  EXPECT_EQ(usb.pipeHandles[2][2].load(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(testsupport::FdIsOpen(h));
}

TEST_F(CUsbTest, EightThreadsOpeningAtOnceEachReachTheirOwnUnit) {
  for (int i = 0; i < 8; ++i) Add(testsupport::UnitName(i));
  ASSERT_EQ(usb.CountUnits(), 8);
  int wrong[8] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const std::string tail = "/" + testsupport::UnitName(i) + "/PIPE0";
      for (int round = 0; round < 40; ++round) {
        for (std::uint8_t pipe : {std::uint8_t{1}, std::uint8_t{2}}) {
          const HANDLE h = usb.OpenUnitPipe(static_cast<std::uint8_t>(i), pipe);
          if (h == INVALID_HANDLE_VALUE || !EndsWith(FdPath(h), tail + char('0' + pipe - 1))) ++wrong[i];
          CloseHandle(h);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(wrong[i], 0) << "unit " << i;
}

}  // namespace
