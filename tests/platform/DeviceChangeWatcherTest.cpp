// Device-change notification: a unit appearing or going in the class folder
// wakes the watcher, also when the device root or the class folder did not
// exist when watching began or was removed and made again; nothing else does.
#include "platform/DeviceChangeWatcher.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr int WAIT_MS = 5000;  // only ever waited out when the test fails

class DeviceChangeWatcherTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir scratch;
  std::string root = scratch.File("run/devices");
  std::string classFolder = root + "/{CLASS}";
};

TEST_F(DeviceChangeWatcherTest, UnitsComingAndGoingAreChanges) {
  fs::create_directories(classFolder);
  platform::DeviceChangeWatcher watcher(root, classFolder);
  ASSERT_GE(watcher.Fd(), 0);
  EXPECT_FALSE(watcher.WaitForChange(0));
  fs::create_directory(classFolder + "/.unit-00");
  EXPECT_TRUE(watcher.WaitForChange(WAIT_MS));
  fs::rename(classFolder + "/.unit-00", classFolder + "/unit-00");
  EXPECT_TRUE(watcher.WaitForChange(WAIT_MS));
  // Inside a unit is no change of the class.
  fs::create_directory(classFolder + "/unit-00/inner");
  EXPECT_FALSE(watcher.WaitForChange(0));
  fs::remove_all(classFolder + "/unit-00");
  EXPECT_TRUE(watcher.WaitForChange(WAIT_MS));
  EXPECT_FALSE(watcher.WaitForChange(0));
}

TEST_F(DeviceChangeWatcherTest, FoldersThatAppearLaterAreWatched) {
  platform::DeviceChangeWatcher watcher(root, classFolder);
  fs::create_directories(scratch.File("run/other"));
  EXPECT_FALSE(watcher.WaitForChange(0));  // a folder beside the root is no change
  fs::create_directories(classFolder);
  ASSERT_TRUE(watcher.WaitForChange(WAIT_MS));
  while (watcher.WaitForChange(0)) {
  }
  fs::create_directory(classFolder + "/unit-00");
  EXPECT_TRUE(watcher.WaitForChange(WAIT_MS));
}

TEST_F(DeviceChangeWatcherTest, AClassFolderMadeAgainIsWatchedAgain) {
  fs::create_directories(classFolder);
  platform::DeviceChangeWatcher watcher(root, classFolder);
  fs::remove(classFolder);
  EXPECT_TRUE(watcher.WaitForChange(WAIT_MS));
  fs::create_directory(classFolder);
  EXPECT_TRUE(watcher.WaitForChange(WAIT_MS));
  while (watcher.WaitForChange(0)) {
  }
  fs::create_directory(classFolder + "/unit-07");
  EXPECT_TRUE(watcher.WaitForChange(WAIT_MS));
}

TEST_F(DeviceChangeWatcherTest, ADeviceRootMovedInWithUnitsAlreadyInsideIsAChange) {
  // Only the ancestor sees the move, and its changes alone are none; the
  // units that came with the folders must still count.
  fs::create_directories(scratch.File("run"));
  const std::string staged = scratch.File("staged");
  fs::create_directories(staged + "/{CLASS}/unit-00");
  platform::DeviceChangeWatcher watcher(root, classFolder);
  EXPECT_FALSE(watcher.WaitForChange(0));
  fs::rename(staged, root);
  EXPECT_TRUE(watcher.WaitForChange(WAIT_MS));
  while (watcher.WaitForChange(0)) {
  }
  fs::remove_all(classFolder + "/unit-00");
  EXPECT_TRUE(watcher.WaitForChange(WAIT_MS));
}

}  // namespace
