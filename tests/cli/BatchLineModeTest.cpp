// Waiting for units and line mode, driven by the simulator's plug and
// unplug: a batch starts only once N units are present, each next batch only
// once the served units are gone and N are present again, and Ctrl-C ends
// after the running batch (once) or stops the units (twice).
#include "BatchCliFixture.h"
#include "engine/StationTexts.h"
#include "engine/UnitWorker.h"
#include "tests/support/ExpectedStream.h"

#include <gmock/gmock.h>
#include <atomic>

#include <chrono>
#include <sstream>
#include <thread>

using ::testing::HasSubstr;
using json = nlohmann::json;

namespace clitest {
namespace {

class BatchLineModeTest : public BatchCliFixture {
 protected:
  std::vector<std::uint8_t> db = testsupport::PatternBytes(64 * 40 + 3, 6);
  std::string dbPath = File("db.tbn", db);
  std::vector<std::uint8_t> Expected() const { return testsupport::ExpectedStream(false, {{UpdateKind::DB, db}}); }
};

TEST_F(BatchLineModeTest, WaitUnitsStartsOnlyOnceEnoughUnitsArePresent) {
  auto run = Start({"--model", "KT-B2", "--db", dbPath, "--allow-unsent-bytes", "--wait-units", "2"});
  sim.Plug(UnitName(0));
  // Not a pause of the station: time for a wrongly early launch to show.
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(sim.BytesReceived(UnitName(0)), 0u);
  sim.Plug(UnitName(1));
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const CliRun result = run.get();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("Waiting for 2 units ("));
  for (int i = 0; i < 2; ++i) {
    sim.WaitIdle(UnitName(i));
    EXPECT_EQ(sim.Stream(UnitName(i)), Expected()) << i;
  }
}

TEST_F(BatchLineModeTest, WaitUnitsGivesUpAfterTheTimeout) {
  sim.Plug(UnitName(0));
  const CliRun run =
      Run({"--model", "KT-B2", "--db", dbPath, "--allow-unsent-bytes", "--wait-units", "2", "--timeout", "0.05"});
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr("Error : 1 of 2 units present when the wait ended."));
  EXPECT_EQ(sim.BytesReceived(UnitName(0)), 0u);
}

TEST_F(BatchLineModeTest, AnInterruptWhileWaitingEndsAtOnce) {
  auto run = Start({"--model", "KT-B2", "--db", dbPath, "--allow-unsent-bytes", "--wait-units", "1", "--repeat"});
  interrupts.Raise();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(run.get().status, 130);
}

TEST_F(BatchLineModeTest, RepeatRunsABatchPerPlugCycleUntilInterrupted) {
  auto run =
      Start({"--model", "KT-B2", "--db", dbPath, "--allow-unsent-bytes", "--wait-units", "2", "--repeat", "--json"});
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    sim.Plug(UnitName(0));
    sim.Plug(UnitName(1));
    ASSERT_TRUE(WaitUntil([&] { return UnitReceived(UnitName(0), 1) && UnitReceived(UnitName(1), 1); }));
    for (int i = 0; i < 2; ++i) {
      sim.WaitIdle(UnitName(i));
      EXPECT_EQ(sim.Stream(UnitName(i)), Expected()) << i;
    }
    // The next batch must wait for these units to go: they keep only this cycle's stream.
    sim.Unplug(UnitName(0));
    sim.Unplug(UnitName(1));
  }
  interrupts.Raise();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const CliRun result = run.get();
  EXPECT_EQ(result.status, 130);
  const auto ended = Events(JsonLines(result.out), "batch_ended");
  ASSERT_EQ(ended.size(), 3u) << result.out;
  for (int b = 0; b < 3; ++b) {
    EXPECT_EQ(ended[b]["batch"], b + 1);
    EXPECT_EQ(ended[b]["complete"], 2);
    EXPECT_EQ(ended[b]["failed"], 0);
  }
  EXPECT_EQ(ended[0]["status"], 0);
  EXPECT_EQ(ended[1]["status"], 0);
  // The interrupt may land before the third batch's workers have ended: it then ends that batch, with 130.
  EXPECT_THAT(ended[2]["status"].get<int>(), ::testing::AnyOf(0, 130));
}

TEST_F(BatchLineModeTest, RepeatDoesNotServeTheSameUnitsTwice) {
  auto run =
      Start({"--model", "KT-B2", "--db", dbPath, "--allow-unsent-bytes", "--wait-units", "1", "--repeat", "--json"});
  sim.Plug(UnitName(0));
  ASSERT_TRUE(WaitUntil([&] { return UnitReceived(UnitName(0), 1); }));
  sim.WaitIdle(UnitName(0));
  // A second unit while the first stays: the line waits for the first to go.
  sim.Plug(UnitName(1));
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(sim.BytesReceived(UnitName(1)), 0u);
  EXPECT_EQ(sim.Files(UnitName(0)).size(), 1u);
  interrupts.Raise();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(Events(JsonLines(run.get().out), "batch_ended").size(), 1u);
}

// The lines of standard error that say the run waits for units.
std::vector<std::string> WaitingLines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("plenwick-batch: Waiting for", 0) == 0) lines.push_back(line);
  return lines;
}

TEST_F(BatchLineModeTest, TheWaitIsToldOnceHoweverManyUnitsComeMeanwhile) {
  auto run = Start({"--model", "KT-B2", "--db", dbPath, "--allow-unsent-bytes", "--wait-units", "3"});
  // Not pauses of the station: time for each plug to wake the wait on its own.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim.Plug(UnitName(i));
  }
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const CliRun result = run.get();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(WaitingLines(result.err), ::testing::ElementsAre("plenwick-batch: Waiting for 3 units (0 present)."));
}

TEST_F(BatchLineModeTest, RepeatWithoutWaitUnitsWaitsForAsManyUnitsAsTheFirstBatchServed) {
  sim.Plug(UnitName(0));
  sim.Plug(UnitName(1));
  auto run = Start({"--model", "KT-B2", "--db", dbPath, "--allow-unsent-bytes", "--repeat", "--json"});
  ASSERT_TRUE(WaitUntil([&] { return UnitReceived(UnitName(0), 1) && UnitReceived(UnitName(1), 1); }));
  sim.WaitIdle(UnitName(0));
  sim.WaitIdle(UnitName(1));
  sim.Unplug(UnitName(0));
  sim.Unplug(UnitName(1));
  // Not a pause of the station: time for a line that gave up, or launched on one unit, to show.
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  sim.Plug(UnitName(2));
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(sim.BytesReceived(UnitName(2)), 0u);
  sim.Plug(UnitName(3));
  ASSERT_TRUE(WaitUntil([&] { return UnitReceived(UnitName(2), 1) && UnitReceived(UnitName(3), 1); }));
  for (int i = 2; i < 4; ++i) {
    sim.WaitIdle(UnitName(i));
    EXPECT_EQ(sim.Stream(UnitName(i)), Expected()) << i;
  }
  interrupts.Raise();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const CliRun result = run.get();
  EXPECT_EQ(result.status, 130) << result.err;
  EXPECT_EQ(Events(JsonLines(result.out), "batch_ended").size(), 2u) << result.out;
  EXPECT_THAT(WaitingLines(result.err), ::testing::ElementsAre("plenwick-batch: Waiting for 2 units (0 present)."));
}

struct InterruptCase {
  const char* name;
  int interrupts;      // raised at the worker's first pause before a file
  std::uint64_t rate;  // the unit's link rate
  const char* result;
  bool unitComplete;
};

class InterruptDuringBatchTest : public BatchLineModeTest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptDuringBatchTest, OnceEndsAfterTheBatchTwiceStopsTheUnits) {
  unitsim::UnitOptions options;
  options.linkRate = GetParam().rate;
  sim.Plug(UnitName(0), options);
  const auto big = testsupport::PatternBytes(64 * 1024, 7);
  const std::string bigPath = File("big.tbn", big);
  // The starter's pause and a worker's may reach the hook at once.
  std::atomic<bool> raised{false};
  clock.SetHook([&](std::uint32_t) {
    if (!raised.exchange(true)) {
      for (int i = 0; i < GetParam().interrupts; ++i) interrupts.Raise();
    }
    return std::uint64_t{0};
  });
  auto run = Start({"--model", "KT-B2", "--db", bigPath, "--repeat", "--json"});
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const CliRun result = run.get();
  EXPECT_EQ(result.status, 130);
  const auto ended = Events(JsonLines(result.out), "batch_ended");
  ASSERT_EQ(ended.size(), 1u) << result.out;
  EXPECT_EQ(ended[0]["units"][0]["result"], GetParam().result);
  sim.WaitIdle(UnitName(0));
  EXPECT_EQ(UnitReceived(UnitName(0), 1), GetParam().unitComplete);
}

INSTANTIATE_TEST_SUITE_P(Interrupts, InterruptDuringBatchTest,
                         ::testing::Values(InterruptCase{"once_finishes_the_batch", 1, 0, texts::COMPLETE, true},
                                           // 64 KiB at 64 KiB/s: the stop lands well inside the file.
                                           InterruptCase{"twice_stops_the_units", 2, 64 * 1024, "interrupted", false}),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace clitest
