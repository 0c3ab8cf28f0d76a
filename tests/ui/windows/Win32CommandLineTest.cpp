// plenwick.exe's command line: a window program has no console, so its help,
// its version and every usage error are told in a box, and the exit status
// says which it was. No window opens for any of them.
#include "tests/support/ScratchDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/windows/ChildProgram.h"
#include "tests/support/windows/DialogDriver.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

using testsupport::DialogDriver;

namespace {

// Each case is one run of the program: the test starts it as a child with the case's arguments,
// polls the desktop until the child shows a window, reads that window as a message box, answers it
// and compares the exit status. The child stays blocked in its box until it is answered, so the
// text has to be read first and the exit awaited last.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;
  long status;
  // Matched as a substring, so a case can give just the telling start or middle of a long usage
  // text.
  const char* told;  // what the box says, in part
};

class Win32CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

// The child's visible top-level windows.
std::vector<HWND> WindowsOf(unsigned long process) {
  // EnumWindows takes a plain callback, so the lambda cannot capture; the process id and the
  // results travel through its LPARAM instead.
  struct Search {
    unsigned long process;
    std::vector<HWND> found;
  } search{process, {}};
  ::EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        // Hidden top-level windows are left out, or they would upset the test's count of one.
        if (owner == s->process && ::IsWindowVisible(window)) s->found.push_back(window);
        // FALSE would end the enumeration at this window.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

TEST_P(Win32CommandLineTest, TellsInABoxAndExitsWithItsStatus) {
  testsupport::ScratchDir scratch;
  std::vector<std::string> argv = {testsupport::WindowsPath(PLENWICK_EXE)};
  argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  testsupport::ChildProgram program(argv, scratch.File("out.txt"), scratch.File("err.txt"));
  ASSERT_TRUE(program.Started());
  std::vector<HWND> windows;
  // The predicate stores each snapshot in `windows`, so the one that ended the wait is the one
  // examined below.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !(windows = WindowsOf(program.Id())).empty(); }, 30000));
  // A main window shown beside the box would make this two.
  ASSERT_EQ(windows.size(), 1u);
  const HWND box = windows[0];
  EXPECT_EQ(DialogDriver::Text(box), "plenwick");
  EXPECT_NE(DialogDriver::BoxText(box).find(GetParam().told), std::string::npos) << DialogDriver::BoxText(box);
  DialogDriver::Answer(box, IDOK);
  EXPECT_EQ(program.Wait(30000), GetParam().status);
}

// The last argument names each test after its case, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Win32CommandLineTest,
    ::testing::Values(
        CommandLineCase{"help", {"--help"}, 0, "Usage: plenwick [--units SOURCE | --device-root DIR] [--records FILE]"},
        CommandLineCase{"version", {"--version"}, 0, "plenwick " PLENWICK_VERSION},
        CommandLineCase{"unknown_option", {"--bogus"}, 2, "plenwick: unknown option --bogus\n\nUsage: plenwick"},
        CommandLineCase{"missing_value", {"--records"}, 2, "plenwick: --records needs a value"},
        CommandLineCase{"help_short", {"-h"}, 0, "-V, --version"},
        CommandLineCase{"version_short", {"-V"}, 0, "plenwick " PLENWICK_VERSION},
        CommandLineCase{"unknown_short", {"-x"}, 2, "plenwick: unknown option -x\n\nUsage: plenwick"},
        CommandLineCase{"value_on_a_switch", {"--help=all"}, 2, "plenwick: --help takes no value"},
        CommandLineCase{"argument", {"units"}, 2, "plenwick: unexpected argument 'units'"},
        CommandLineCase{"malformed_source", {"--units", "usb:12:34"}, 2, "\"usb:12:34\""},
        CommandLineCase{"malformed_source_joined", {"--units=usb:56:78"}, 2, "\"usb:56:78\""}),
    [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
