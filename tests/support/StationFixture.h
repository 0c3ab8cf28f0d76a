#pragma once
// A download station on simulated units in a private device root, with the
// fixed pauses in virtual time and every report kept on a status board.
#include "engine/DownloadStation.h"
#include "engine/StatusBoard.h"
#include "tests/support/ExpectedStream.h"
#include "tests/support/PrivateDeviceRoot.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/VirtualClock.h"
#include "tools/unitsim/UnitSimulator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class StationFixture : public ::testing::Test {
 protected:
  StationFixture();
  ~StationFixture() override;

  static std::string UnitName(int index) { return testsupport::UnitName(index); }
  void PlugUnits(int count, const unitsim::UnitOptions& options = {});

  // Writes each file into the scratch folder and launches with those kinds ticked.
  LaunchResult Launch(const std::map<UpdateKind, std::vector<std::uint8_t>>& files);
  // Launches and waits for the batch to end; fails the test when it was not started.
  void RunBatch(const std::map<UpdateKind, std::vector<std::uint8_t>>& files);
  // Waits for the running batch and until every unit has taken in what was written to it.
  void FinishBatch();

  ScratchDir scratch;
  std::string deviceRoot;
  unitsim::UnitSimulator sim;
  StatusBoard board;
  RecordingMessages messages;
  VirtualClock clock;
  std::atomic<int> batchesEnded{0};
  DownloadStation station;
};

}  // namespace testsupport
