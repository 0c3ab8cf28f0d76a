/*
 * Sets up a station over simulated units and drives batches through it, from writing the files and
 * launching to waiting for station and units.
 */
#include "tests/support/StationFixture.h"

#include "tests/support/LaunchFiles.h"
#include "tests/support/PrivateDeviceRoot.h"

namespace testsupport {

// Members are built in declaration order: the scratch folder, then the device root setting, then
// the simulator and the station that rely on it.
StationFixture::StationFixture()
    : deviceRoot(UsePrivateDeviceRoot(scratch)),
      sim(deviceRoot),
      station(board, messages, clock, [this] { ++batchesEnded; }) {}

StationFixture::~StationFixture() {
  // Workers stop while the device root is still set and the members they use still exist.
  station.StopWorkers();
  ForgetPrivateDeviceRoot();
}

void StationFixture::PlugUnits(int count, const unitsim::UnitOptions& options) {
  for (int i = 0; i < count; ++i) sim.Plug(UnitName(i), options);
}

LaunchResult StationFixture::Launch(const std::map<UpdateKind, std::vector<std::uint8_t>>& files) {
  return station.Launch(LaunchFiles(scratch, files));
}

void StationFixture::RunBatch(const std::map<UpdateKind, std::vector<std::uint8_t>>& files) {
  const LaunchResult result = Launch(files);
  // A failed assertion returns from this method only, skipping the wait; the calling test carries
  // on.
  ASSERT_TRUE(result.started) << result.message;
  FinishBatch();
}

void StationFixture::FinishBatch() {
  station.WaitForBatch();
  for (const std::string& name : sim.Names()) sim.WaitIdle(name);
}

}  // namespace testsupport
