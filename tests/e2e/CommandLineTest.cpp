// The station's program run from a shell: its options, its exit status and
// what it prints, with no display to open a window on.
#include "tests/support/ScratchDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

namespace {

using ::testing::HasSubstr;

struct ProgramRun {
  int status = -1;  // the exit status, or -1 when the program did not exit by itself
  std::string out, err;
};

// Runs the program with `args` and no display: no DISPLAY, no Wayland, no
// platform named, no XDG_RUNTIME_DIR (as under sudo). A window could not open.
ProgramRun RunProgram(const std::vector<std::string>& args, const testsupport::ScratchDir& scratch) {
  const std::string outPath = scratch.File("stdout"), errPath = scratch.File("stderr");
  std::vector<char*> argv{const_cast<char*>(PLENWICK_PROGRAM)};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"}) ::unsetenv(name);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execv(PLENWICK_PROGRAM, argv.data());
    ::_exit(127);
  }
  ProgramRun run;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.out = testsupport::ReadText(outPath);
  run.err = testsupport::ReadText(errPath);
  return run;
}

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  bool usageOnStdout;  // else on standard error, after the error
  const char* error;   // what standard error begins with; nullptr: nothing there
};

void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.name; }

class CommandLineTest : public ::testing::TestWithParam<OptionCase> {
 protected:
  testsupport::ScratchDir scratch;
};

TEST_P(CommandLineTest, PrintsWhatTheOptionAsksAndExitsWithItsStatus) {
  const OptionCase& c = GetParam();
  const ProgramRun run = RunProgram(c.args, scratch);
  EXPECT_EQ(run.status, c.status);
  const std::string& usage = c.usageOnStdout ? run.out : run.err;
  EXPECT_THAT(usage, HasSubstr(std::string("Usage: ") + PLENWICK_PROGRAM + " [options]\n"));
  EXPECT_THAT(usage, HasSubstr("--help"));
  EXPECT_THAT(usage, HasSubstr("--version"));
  if (c.error == nullptr) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineTest,
    ::testing::Values(
        OptionCase{"Help", {"--help"}, 0, true, nullptr}, OptionCase{"ShortHelp", {"-h"}, 0, true, nullptr},
        OptionCase{"UnknownOption", {"--bogus"}, 2, false, "plenwick: Unknown option 'bogus'."},
        OptionCase{"UnknownShortOption", {"-z"}, 2, false, "plenwick: Unknown option 'z'."},
        OptionCase{"MissingValue", {"--units"}, 2, false, "plenwick: Missing value after '--units'."},
        OptionCase{"ValueOnASwitch", {"--help=all"}, 2, false, "plenwick: Unexpected value after '--help'."},
        OptionCase{"Argument", {"units.txt"}, 2, false, "plenwick: unexpected argument 'units.txt'"},
        OptionCase{
            "ToolkitHelpIsNoOptionOfTheStation", {"--help-all"}, 2, false, "plenwick: Unknown option 'help-all'."},
        OptionCase{"HelpAfterAnUnknownOption", {"--bogus", "--help"}, 2, false, "plenwick: Unknown option 'bogus'."}),
    [](const ::testing::TestParamInfo<OptionCase>& tested) { return std::string(tested.param.name); });

class CommandLineVersionTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CommandLineVersionTest, PrintsTheProgramAndItsVersionOnly) {
  testsupport::ScratchDir scratch;
  const ProgramRun run = RunProgram({GetParam()}, scratch);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "plenwick 1.0\n");
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Names, CommandLineVersionTest, ::testing::Values("--version", "-V", "-v"), [](const auto& tested) {
      return std::string(tested.param[1] == '-' ? "Long" : tested.param[1] == 'V' ? "ShortUpper" : "ShortLower");
    });

// The unit source a malformed --units names, as the operator gave it, with the
// value apart or joined by '='.
class CommandLineSourceTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CommandLineSourceTest, AMalformedSourceIsAUsageError) {
  testsupport::ScratchDir scratch;
  const ProgramRun run = RunProgram(GetParam(), scratch);
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr("\"usb:12:34\""));
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Forms, CommandLineSourceTest,
                         ::testing::Values(std::vector<std::string>{"--units", "usb:12:34"},
                                           std::vector<std::string>{"--units=usb:12:34"}),
                         [](const auto& tested) { return std::string(tested.param.size() == 2 ? "Apart" : "Joined"); });

}  // namespace
