// The unitsim program run as a user runs it: units appear in the given root,
// commands on standard input plug and unplug them, quit ends it cleanly.
#include "tests/support/ScratchDir.h"
#include "tests/support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <thread>

namespace {

// Starts the simulator programs as child processes and judges them by what a user can see: exit
// status, printed text, and unit folders that come and go under a scratch root. Program forks,
// feeds the child commands through a pipe and reaps it in Wait. The tests share one order: start,
// assert Started, send commands or close the input, then Wait. Output files are read after that,
// when the ended process can add nothing more. CLASS has a slash at both ends, so unit names are
// appended to it directly.
const std::string CLASS = "/{8E120C45-4968-4188-BA19-9A82361C8FA8}/";

// How long the program may take to show what it was told.
constexpr int WAIT_MS = 5000;

// The program with its standard input on a pipe and its output (both streams) in a file.
class Program {
 public:
  // Runs the executable in a child whose standard input is the read end of a pipe. If the pipe or
  // the fork fails, pid_ is -1 and Started reports it, so tests assert Started before anything
  // else.
  Program(const std::vector<std::string>& args, const std::string& outputPath, const char* executable = UNITSIM_CLI) {
    // These pointers borrow from args and executable, which outlive the call to execv. The list
    // must end with a null pointer, as execv has no count to go by.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    // Close-on-exec matters for the write end: a copy of it left open in the child would keep the
    // pipe alive, and the child would not see end of input when the test closes its own end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The copies made by dup2 lack the close-on-exec flag, so they survive execv while the
    // original descriptors go. If execv returns it has failed, and _exit(127) leaves without
    // running the test process's exit handlers in the child.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[0], STDIN_FILENO);
      ::dup2(output, STDOUT_FILENO);
      ::dup2(output, STDERR_FILENO);
      ::execv(executable, argv.data());
      ::_exit(127);
    }
    ::close(fds[0]);
    ::close(output);
    input_ = fds[1];
  }

  // A status still below zero means Wait has not reaped the child, so it is killed and then waited
  // for, which leaves no zombie. After a successful Wait the pid may belong to another process and
  // must not be signalled.
  ~Program() {
    CloseInput();
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // True once the fork worked, even if execv then failed; that case shows up as status 127 from
  // Wait.
  bool Started() const { return pid_ > 0; }
  void Send(const std::string& text) {
    // Without this, writing to a program that has already ended would kill the test process by
    // SIGPIPE. Ignored, the write returns -1 and the assertion reports it.
    signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Gives the program end of input. Resetting input_ to -1 makes a second call harmless, which the
  // destructor relies on after a test has closed the input itself.
  void CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // The exit status, or -1 when the program has not ended within `timeoutMs`.
  int Wait(int timeoutMs = WAIT_MS) {
    testsupport::WaitUntil(
        [&] {
          int status = 0;
          // WNOHANG makes waitpid return 0 while the child still runs, so the condition stays
          // false and the wait can time out instead of blocking.
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          // Death by signal is mapped above the plain codes as shells do it: SIGKILL, number 9,
          // gives 137. A crash thus cannot pass for an expected 0 or 2.
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        timeoutMs);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  // Stays -1 until the child is reaped, which both Wait's result and the destructor's decision to
  // kill depend on.
  int status_ = -1;
};

TEST(UnitsimCliTest, PlugsUnitsUnplugsOnCommandAndQuitsCleanly) {
  testsupport::ScratchDir scratch;
  const std::string classFolder = scratch.File("devices") + CLASS;
  Program program({"--root", scratch.File("devices"), "--units", "2"}, scratch.File("out.txt"));
  ASSERT_TRUE(program.Started());

  // Both units must be present before the unplug command goes out. Otherwise the later wait for
  // unit-01 to be absent could succeed simply because it had not appeared yet.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        return std::filesystem::exists(classFolder + "unit-00/PIPE01") &&
               std::filesystem::exists(classFolder + "unit-01/PIPE01");
      },
      WAIT_MS));
  program.Send("unplug unit-01\n");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !std::filesystem::exists(classFolder + "unit-01"); }, WAIT_MS));
  // The command takes away the named unit alone; unit-00 has to stay until quit.
  EXPECT_TRUE(std::filesystem::exists(classFolder + "unit-00"));

  program.Send("quit\n");
  EXPECT_EQ(program.Wait(), 0);
  // No unplug command was sent for unit-00, so its removal, and its "unplugged" line below, come
  // from quit.
  EXPECT_FALSE(std::filesystem::exists(classFolder + "unit-00"));
  const std::string output = testsupport::ReadText(scratch.File("out.txt"));
  EXPECT_THAT(output, ::testing::HasSubstr("plugged unit-00 " + classFolder + "unit-00\n"));
  EXPECT_THAT(output, ::testing::HasSubstr("unplugged unit-01\n"));
  EXPECT_THAT(output, ::testing::HasSubstr("unplugged unit-00\n"));
}

TEST(UnitsimCliTest, EndOfInputUnplugsEverythingAndExitsZero) {
  testsupport::ScratchDir scratch;
  const std::string classFolder = scratch.File("devices") + CLASS;
  Program program({"--root", scratch.File("devices"), "--units", "1"}, scratch.File("out.txt"));
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return std::filesystem::exists(classFolder + "unit-00"); }, WAIT_MS));
  program.Send("plug extra\n");
  // Waiting here proves that the extra unit existed before the input ends, so the empty folder at
  // the end shows a real removal of both units.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return std::filesystem::exists(classFolder + "extra"); }, WAIT_MS));
  program.CloseInput();
  EXPECT_EQ(program.Wait(), 0);
  // is_empty throws if the folder does not exist, so the class folder itself has to remain after
  // its units are gone.
  EXPECT_TRUE(std::filesystem::is_empty(classFolder));
}

struct ArgumentsCase {
  const char* name;
  std::vector<std::string> args;
  int status;
};
// GoogleTest finds this overload by argument type and prints the case name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const ArgumentsCase& c, std::ostream* os) { *os << c.name; }

class UnitsimArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(UnitsimArgumentsTest, ExitsWithTheStatusForItsArguments) {
  testsupport::ScratchDir scratch;
  Program program(GetParam().args, scratch.File("out.txt"));
  ASSERT_TRUE(program.Started());
  // If bad arguments were accepted by mistake, the program would meet end of input and exit 0,
  // which fails against the expected 2 quickly instead of running into the timeout.
  program.CloseInput();
  EXPECT_EQ(program.Wait(), GetParam().status);
}

// Units are numbered from 0, so in FaultOnMissingUnit the single unit is 0 and the fault for unit
// 1 must be refused.
INSTANTIATE_TEST_SUITE_P(
    Arguments, UnitsimArgumentsTest,
    ::testing::Values(ArgumentsCase{"Help", {"--help"}, 0}, ArgumentsCase{"NoRoot", {"--units", "2"}, 2},
                      ArgumentsCase{"UnknownOption", {"--root", "x", "--colour"}, 2},
                      ArgumentsCase{"MissingValue", {"--root", "x", "--units"}, 2},
                      ArgumentsCase{"BadUnitCount", {"--root", "x", "--units", "two"}, 2},
                      ArgumentsCase{"FaultOnMissingUnit", {"--root", "x", "--units", "1", "--fault", "1:busy"}, 2},
                      ArgumentsCase{"UnknownFault", {"--root", "x", "--fault", "0:explode"}, 2}),
    [](const auto& tested) { return std::string(tested.param.name); });

// What each program says for its flags, in the words of its name as
// invoked. The USB mode reads its options before it needs a testbed.
struct FlagCase {
  const char* name;
  // Chooses the executable: UNITSIM_USB when true, UNITSIM_CLI when false.
  bool usb;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> shown;  // each somewhere in the output; PROGRAM stands for the program's name
};
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class UnitsimFlagTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(UnitsimFlagTest, StatusAndOutput) {
  testsupport::ScratchDir scratch;
  const char* executable = GetParam().usb ? UNITSIM_USB : UNITSIM_CLI;
  const std::string program = std::filesystem::path(executable).filename().string();
  std::vector<std::string> args;
  for (std::string arg : GetParam().args) {
    // Replaces just the last four characters, so both spellings work: "ROOT" becomes the scratch
    // path, and "--root=ROOT" keeps its first seven characters and gets the path after them.
    if (arg.ends_with("ROOT")) arg.replace(arg.size() - 4, 4, scratch.File("devices"));
    args.push_back(arg);
  }
  Program run(args, scratch.File("out.txt"), executable);
  ASSERT_TRUE(run.Started());
  run.CloseInput();
  EXPECT_EQ(run.Wait(), GetParam().status);
  const std::string output = testsupport::ReadText(scratch.File("out.txt"));
  for (std::string text : GetParam().shown) {
    // Runs until no placeholder is left, since one text may hold several: the unknown-option
    // message names the program once before the colon and again in the "Try" line. The 7 is the
    // length of PROGRAM.
    for (std::size_t at; (at = text.find("PROGRAM")) != std::string::npos;) text.replace(at, 7, program);
    EXPECT_THAT(output, ::testing::HasSubstr(text));
  }
}

// Shared by the short and the long help flag, so both must show these same pieces.
const std::vector<std::string> FOLDER_HELP = {"Usage: PROGRAM --root DIR",
                                              "  -h, --help",
                                              "  -V, --version",
                                              "unplug=BLOCKS",
                                              "stall[=BLOCKS]",
                                              "never-answer",
                                              "stray-reply",
                                              "busy"};
const std::vector<std::string> USB_HELP = {"Usage: PROGRAM [--units N]", "--frame-ms MS", "  -h, --help",
                                           "  -V, --version"};

// The number cases sit right at the limits: 16 units is one above the allowed 15, and 0 slots is
// one below 1. With --units=2 the units are 0 and 1, so --reset=0,2 fails on its second entry. For
// --colour=red the message must name the option without its value.
INSTANTIATE_TEST_SUITE_P(
    Flags, UnitsimFlagTest,
    ::testing::Values(
        FlagCase{"folder_help_short", false, {"-h"}, 0, FOLDER_HELP},
        FlagCase{"folder_help_long", false, {"--help"}, 0, FOLDER_HELP},
        FlagCase{"folder_version_short", false, {"-V"}, 0, {"PROGRAM " PLENWICK_VERSION "\n"}},
        FlagCase{"folder_version_long", false, {"--version"}, 0, {"PROGRAM " PLENWICK_VERSION "\n"}},
        FlagCase{"folder_values_apart", false, {"--root", "ROOT", "--units", "1"}, 0, {"plugged unit-00 "}},
        FlagCase{"folder_values_joined",
                 false,
                 {"--root=ROOT", "--units=1", "--fault=0:stray-reply"},
                 0,
                 {"plugged unit-00 "}},
        FlagCase{"folder_unknown",
                 false,
                 {"--root", "ROOT", "--colour=red"},
                 2,
                 {"PROGRAM: unknown option --colour\nTry 'PROGRAM --help'.\n"}},
        FlagCase{"folder_missing_value", false, {"--root", "ROOT", "--units"}, 2, {"PROGRAM: --units needs a value\n"}},
        FlagCase{"folder_value_on_a_switch", false, {"--help=all"}, 2, {"PROGRAM: --help takes no value\n"}},
        FlagCase{
            "folder_argument", false, {"--root", "ROOT", "unit-00"}, 2, {"PROGRAM: unexpected argument 'unit-00'\n"}},
        FlagCase{"usb_help_short", true, {"-h"}, 0, USB_HELP}, FlagCase{"usb_help_long", true, {"--help"}, 0, USB_HELP},
        FlagCase{"usb_version_short", true, {"-V"}, 0, {"PROGRAM " PLENWICK_VERSION "\n"}},
        FlagCase{"usb_version_long", true, {"--version"}, 0, {"PROGRAM " PLENWICK_VERSION "\n"}},
        FlagCase{"usb_unknown", true, {"--root", "ROOT"}, 2, {"PROGRAM: unknown option --root\n"}},
        FlagCase{"usb_missing_value", true, {"--slots"}, 2, {"PROGRAM: --slots needs a value\n"}},
        FlagCase{"usb_too_many_units", true, {"--units=16"}, 2, {"PROGRAM: --units takes a number from 0 to 15\n"}},
        FlagCase{"usb_no_slots", true, {"--slots", "0"}, 2, {"PROGRAM: --slots takes a number of packets from 1\n"}},
        FlagCase{"usb_reset_beyond_the_units",
                 true,
                 {"--units=2", "--reset=0,2"},
                 2,
                 {"PROGRAM: --reset names unit 2 of 2\n"}}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Every fault the help names is one --fault takes.
struct FaultCase {
  const char* name;
  const char* shown;  // in the help
  const char* given;  // to --fault N:
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class UnitsimFaultTest : public ::testing::TestWithParam<FaultCase> {};

// Two runs tie the help to the parser: the first looks for the fault in the help text, the second
// passes it to unit 0 and expects a normal end.
TEST_P(UnitsimFaultTest, IsNamedInTheHelpAndTaken) {
  testsupport::ScratchDir scratch;
  Program help({"--help"}, scratch.File("help.txt"));
  ASSERT_TRUE(help.Started());
  help.CloseInput();
  ASSERT_EQ(help.Wait(), 0);
  // The spaces on both sides demand a whole word, so "busy" inside a longer word would not count.
  EXPECT_THAT(testsupport::ReadText(scratch.File("help.txt")),
              ::testing::HasSubstr(std::string(" ") + GetParam().shown + " "));
  Program run({"--root", scratch.File("devices"), "--units", "1", "--fault", std::string("0:") + GetParam().given},
              scratch.File("out.txt"));
  ASSERT_TRUE(run.Started());
  run.CloseInput();
  EXPECT_EQ(run.Wait(), 0) << testsupport::ReadText(scratch.File("out.txt"));
}

// Stall and StallAfter share one help entry because its brackets mark the number as optional; each
// form is tried.
INSTANTIATE_TEST_SUITE_P(Faults, UnitsimFaultTest,
                         ::testing::Values(FaultCase{"Unplug", "unplug=BLOCKS", "unplug=5"},
                                           FaultCase{"Stall", "stall[=BLOCKS]", "stall"},
                                           FaultCase{"StallAfter", "stall[=BLOCKS]", "stall=5"},
                                           FaultCase{"NeverAnswer", "never-answer", "never-answer"},
                                           FaultCase{"StrayReply", "stray-reply", "stray-reply"},
                                           FaultCase{"Busy", "busy", "busy"}),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
