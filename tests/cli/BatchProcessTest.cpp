// The real plenwick-batch process, for what only a process shows: its exit
// status, its streams, and SIGINT. None of these runs a batch, so none waits
// out the station's fixed pauses.
#include "engine/StationTexts.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateDeviceRoot.h"
#include "tests/support/ScratchDir.h"
#include "tools/unitsim/UnitSimulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

using testsupport::ChildProcess;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

class BatchProcessTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir scratch;
  std::string root = scratch.File("devices");
  unitsim::UnitSimulator sim{root};
  std::string db = scratch.WriteFile("db.tbn", testsupport::PatternBytes(128, 1));
};

TEST_F(BatchProcessTest, UsageErrorExits2) {
  ChildProcess child({PLENWICK_BATCH, "--model", "KT-B2", "--image", db, "--device-root", root});
  const std::string out = child.ReadAll(ChildProcess::OUT);
  const std::string err = child.ReadAll(ChildProcess::ERR);
  EXPECT_EQ(ExitStatus(child.Wait()), 2);
  EXPECT_THAT(out, IsEmpty());
  EXPECT_EQ(err, "plenwick-batch: the model KT-B2 does not offer IMAGE\nTry 'plenwick-batch --help'.\n");
}

TEST_F(BatchProcessTest, RefusedLaunchExits2WithTheWindowsWords) {
  ChildProcess child({PLENWICK_BATCH, "--model", "KT-B2", "--db", db, "--units", "folder:" + root});
  const std::string out = child.ReadAll(ChildProcess::OUT);
  const std::string err = child.ReadAll(ChildProcess::ERR);
  EXPECT_EQ(ExitStatus(child.Wait()), 2);
  EXPECT_THAT(out, IsEmpty());
  EXPECT_EQ(err, std::string(texts::DEVICE_NOT_CONNECTED) + "\n");
}

TEST_F(BatchProcessTest, SigintWhileWaitingForUnitsExits130) {
  sim.Plug(testsupport::UnitName(0));
  ChildProcess child({PLENWICK_BATCH, "--model", "KT-B2", "--db", db, "--wait-units", "2", "--repeat"},
                     {std::string(platform::DEVICE_ROOT_VARIABLE) + "=" + root});
  ASSERT_EQ(child.ReadLine(ChildProcess::ERR), "Waiting for 2 units (1 present).");
  child.Signal(SIGINT);
  EXPECT_EQ(ExitStatus(child.Wait()), 130);
  EXPECT_EQ(sim.BytesReceived(testsupport::UnitName(0)), 0u);
}

TEST_F(BatchProcessTest, HelpOnStandardOutput) {
  ChildProcess child({PLENWICK_BATCH, "--help"});
  EXPECT_THAT(child.ReadAll(ChildProcess::OUT), HasSubstr("--wait-units N"));
  EXPECT_EQ(ExitStatus(child.Wait()), 0);
}

}  // namespace
