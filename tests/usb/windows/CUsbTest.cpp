// CUsb on Windows against unit folders of the folder source in a private
// device root. Pipes of such units are FIFOs that only a Linux presenter makes
// (reached under Wine through a drive path), so only folders are made here.
#include "usb/CUsb.h"

#include "platform/DeviceRoot.h"
#include "platform/FileIo.h"
#include "platform/UnitSource.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace platform;

namespace {

class CUsbTest : public ::testing::Test {
 protected:
  void SetUp() override { UseRoot(scratch.File("devices")); }

  void UseRoot(const std::string& root) {
    UnitSource source;
    std::string error;
    ASSERT_TRUE(UnitSource::Parse("folder:" + root, source, error)) << error;
    UseUnitSource(source);
    classFolder = ClassFolder(UNIT_INTERFACE_GUID);
  }
  std::string AddFolder(const std::string& name) {
    const std::string path = classFolder + "\\" + name;
    std::filesystem::create_directories(path);
    return path;
  }

  testsupport::ScratchDir scratch;
  std::string classFolder;
  CUsb usb;
};

TEST_F(CUsbTest, CountsUnitFoldersInNameOrderUpTo255) {
  struct Case {
    int folders;
    int expected;
  };
  for (const Case c : {Case{0, 0}, Case{3, 3}, Case{255, 255}, Case{300, 255}}) {
    std::filesystem::remove_all(classFolder);
    std::filesystem::create_directories(classFolder);
    // Made in reverse: the order is the names', not the making's.
    for (int i = c.folders - 1; i >= 0; --i) AddFolder("u" + std::to_string(1000 + i));
    // Neither a unit being built under a dot name nor a plain file is a unit.
    AddFolder(".u-new");
    std::ofstream(classFolder + "\\not-a-unit");
    CUsb::DevicePath paths[4];
    std::memset(paths, 'x', sizeof paths);
    EXPECT_EQ(usb.CountUnits(paths, 4), c.expected) << c.folders << " folders";
    EXPECT_EQ(usb.UnitCount(), c.expected);
    for (int i = 0; i < 4; ++i) {
      const std::string expected = i < c.expected ? classFolder + "\\u" + std::to_string(1000 + i) : "";
      EXPECT_EQ(std::string(paths[i]), expected) << c.folders << " folders, unit " << i;
    }
  }
}

TEST_F(CUsbTest, NoClassFolderOrOneInsideAFileCountsZero) {
  EXPECT_EQ(usb.CountUnits(), 0);  // the root does not even exist
  std::ofstream(scratch.File("blocker"));
  UseRoot(scratch.File("blocker"));
  CUsb::DevicePath paths[1];
  std::memset(paths, 'x', sizeof paths);
  EXPECT_EQ(usb.CountUnits(paths, 1), 0);
  EXPECT_EQ(paths[0][0], '\0');
  EXPECT_EQ(usb.OpenUnitPipe(0, paths[0], CUsb::OUT_PIPE), INVALID_HANDLE_VALUE);
}

TEST_F(CUsbTest, AHoldKeepsEveryOtherHolderAndProbeOutUntilItIsClosed) {
  const std::string other = AddFolder("unit-a");
  const std::string path = AddFolder("unit-b");
  ASSERT_EQ(usb.CountUnits(), 2);
  const HANDLE hold = usb.OpenUnit(path.c_str());
  ASSERT_NE(hold, INVALID_HANDLE_VALUE);
  EXPECT_EQ(usb.OpenUnit(path.c_str()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // The probe, the bare device opened to be shared: held, it does not open.
  const auto Probe = [](const std::string& unit) {
    return OpenDevice(unit.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  };
  EXPECT_EQ(Probe(path), INVALID_HANDLE_VALUE);
  const HANDLE neighbour = Probe(other);
  EXPECT_NE(neighbour, INVALID_HANDLE_VALUE);
  CloseHandle(neighbour);
  CloseHandle(hold);
  const HANDLE probe = Probe(path);
  EXPECT_NE(probe, INVALID_HANDLE_VALUE);
  CloseHandle(probe);

  std::filesystem::remove_all(path);
  EXPECT_EQ(usb.OpenUnit(path.c_str()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(CUsbTest, APipeThatIsNoPipeDoesNotOpen) {
  const std::string unit = AddFolder("unit-a");
  {
    std::ofstream file(unit + "\\PIPE00", std::ios::binary);
    file << std::string(256, 'k');
  }
  std::filesystem::create_directory(unit + "\\PIPE01");
  ASSERT_EQ(usb.CountUnits(), 1);
  EXPECT_EQ(usb.OpenUnitPipe(0, unit.c_str(), CUsb::OUT_PIPE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(usb.OpenUnitPipe(0, unit.c_str(), CUsb::IN_PIPE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(usb.PipeHandle(0, CUsb::OUT_PIPE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::filesystem::file_size(unit + "\\PIPE00"), 256u);
}

}  // namespace
