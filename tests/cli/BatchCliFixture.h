#pragma once
// plenwick-batch run in-process on simulated units in a private device root,
// with the fixed pauses in virtual time and interrupts raised by the test.
#include "cli/InterruptCounter.h"
#include "tests/support/PrivateDeviceRoot.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/VirtualClock.h"
#include "tests/support/WaitUntil.h"
#include "tools/unitsim/UnitSimulator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

namespace clitest {

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

class BatchCliFixture : public ::testing::Test {
 protected:
  BatchCliFixture();
  ~BatchCliFixture() override;

  static std::string UnitName(int index) { return testsupport::UnitName(index); }
  // Writes the file into the scratch folder; its path.
  std::string File(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    return scratch.WriteFile(name, bytes);
  }
  // Runs plenwick-batch with these arguments (the program name is added) to its end.
  CliRun Run(const std::vector<std::string>& args, bool terminal = false);
  // Starts it on a thread of its own; the future gives the run once it ends.
  std::future<CliRun> Start(const std::vector<std::string>& args);
  // Every line of the output parsed as JSON; a line that does not parse fails the test.
  static std::vector<nlohmann::json> JsonLines(const std::string& out);
  // Only the lines of one event.
  static std::vector<nlohmann::json> Events(const std::vector<nlohmann::json>& lines, const std::string& event);
  static bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    return testsupport::WaitUntil(done, timeoutMs);
  }
  // Every file the unit received so far is complete and their number is `count`.
  bool UnitReceived(const std::string& name, std::size_t count) const;
  // Where the runs keep their records unless told otherwise.
  std::string RecordsPath() const;

  testsupport::ScratchDir scratch;
  std::string deviceRoot;
  unitsim::UnitSimulator sim;
  testsupport::VirtualClock clock;
  InterruptCounter interrupts;
};

}  // namespace clitest
