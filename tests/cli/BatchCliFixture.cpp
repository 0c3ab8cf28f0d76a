/*
 * Runs the command-line program inside the test process, against simulated units and with records
 * and settings redirected into a scratch folder. The constructor sets the environment before a
 * test can run anything, and the destructor takes it back. A run gathers both output streams as
 * text; static helpers parse its JSON lines and pick out events, while the simulator tells what a
 * unit received.
 */
#include "BatchCliFixture.h"

#include "cli/BatchCli.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace clitest {

// Member order matters: the device root is made from the scratch folder, and the simulator from
// the device root.
BatchCliFixture::BatchCliFixture() : deviceRoot(testsupport::UsePrivateDeviceRoot(scratch)), sim(deviceRoot) {
  // The default record store, inside the scratch folder; no settings but the test's own.
  ::setenv("XDG_DATA_HOME", scratch.File("data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", scratch.File("config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", scratch.File("no-settings").c_str(), 1);
}

BatchCliFixture::~BatchCliFixture() {
  for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) ::unsetenv(variable);
  testsupport::ForgetPrivateDeviceRoot();
}

std::string BatchCliFixture::RecordsPath() const { return scratch.File("data/plenwick/records.sqlite"); }

// argv borrows the characters of args, and the closing null is not counted.
CliRun BatchCliFixture::Run(const std::vector<std::string>& args, bool terminal) {
  std::vector<const char*> argv = {"plenwick-batch"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);  // as main gets them
  std::ostringstream out, err;
  CliRun run;
  run.status = BatchCli::Main(static_cast<int>(argv.size()) - 1, argv.data(), clock, out, err, interrupts, terminal);
  run.out = out.str();
  run.err = err.str();
  return run;
}

std::future<CliRun> BatchCliFixture::Start(const std::vector<std::string>& args) {
  // args is copied, as the caller's vector may be gone before the thread reads it; the fixture
  // must outlive the run.
  return std::async(std::launch::async, [this, args] { return Run(args); });
}

std::vector<nlohmann::json> BatchCliFixture::JsonLines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    try {
      lines.push_back(nlohmann::json::parse(line));
    } catch (const nlohmann::json::exception& e) {
      // A bad line is left out of the result, and later lines are still parsed.
      ADD_FAILURE() << "not JSON: " << line << " (" << e.what() << ")";
    }
  }
  return lines;
}

std::vector<nlohmann::json> BatchCliFixture::Events(const std::vector<nlohmann::json>& lines,
                                                    const std::string& event) {
  std::vector<nlohmann::json> out;
  for (const nlohmann::json& line : lines)
    if (line.value("event", "") == event) out.push_back(line);
  return out;
}

bool BatchCliFixture::UnitReceived(const std::string& name, std::size_t count) const {
  const auto files = sim.Files(name);
  if (files.size() != count) return false;
  for (const auto& f : files)
    if (!f.complete) return false;
  return true;
}

}  // namespace clitest
