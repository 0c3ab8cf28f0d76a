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

const std::string CLASS = "/{8E120C45-4968-4188-BA19-9A82361C8FA8}/";

// How long the program may take to show what it was told.
constexpr int WAIT_MS = 5000;

// The program with its standard input on a pipe and its output (both streams) in a file.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::string& outputPath) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(UNITSIM_CLI));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[0], STDIN_FILENO);
      ::dup2(output, STDOUT_FILENO);
      ::dup2(output, STDERR_FILENO);
      ::execv(UNITSIM_CLI, argv.data());
      ::_exit(127);
    }
    ::close(fds[0]);
    ::close(output);
    input_ = fds[1];
  }

  ~Program() {
    CloseInput();
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool Started() const { return pid_ > 0; }
  void Send(const std::string& text) {
    signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // The exit status, or -1 when the program has not ended within `timeoutMs`.
  int Wait(int timeoutMs = WAIT_MS) {
    testsupport::WaitUntil(
        [&] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        timeoutMs);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int status_ = -1;
};

TEST(UnitsimCliTest, PlugsUnitsUnplugsOnCommandAndQuitsCleanly) {
  testsupport::ScratchDir scratch;
  const std::string classFolder = scratch.File("devices") + CLASS;
  Program program({"--root", scratch.File("devices"), "--units", "2"}, scratch.File("out.txt"));
  ASSERT_TRUE(program.Started());

  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        return std::filesystem::exists(classFolder + "unit-00/PIPE01") &&
               std::filesystem::exists(classFolder + "unit-01/PIPE01");
      },
      WAIT_MS));
  program.Send("unplug unit-01\n");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !std::filesystem::exists(classFolder + "unit-01"); }, WAIT_MS));
  EXPECT_TRUE(std::filesystem::exists(classFolder + "unit-00"));

  program.Send("quit\n");
  EXPECT_EQ(program.Wait(), 0);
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
  ASSERT_TRUE(testsupport::WaitUntil([&] { return std::filesystem::exists(classFolder + "extra"); }, WAIT_MS));
  program.CloseInput();
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(classFolder));
}

struct ArgumentsCase {
  const char* name;
  std::vector<std::string> args;
  int status;
};
void PrintTo(const ArgumentsCase& c, std::ostream* os) { *os << c.name; }

class UnitsimArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(UnitsimArgumentsTest, ExitsWithTheStatusForItsArguments) {
  testsupport::ScratchDir scratch;
  Program program(GetParam().args, scratch.File("out.txt"));
  ASSERT_TRUE(program.Started());
  program.CloseInput();
  EXPECT_EQ(program.Wait(), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, UnitsimArgumentsTest,
    ::testing::Values(ArgumentsCase{"Help", {"--help"}, 0}, ArgumentsCase{"NoRoot", {"--units", "2"}, 2},
                      ArgumentsCase{"UnknownOption", {"--root", "x", "--colour"}, 2},
                      ArgumentsCase{"MissingValue", {"--root", "x", "--units"}, 2},
                      ArgumentsCase{"BadUnitCount", {"--root", "x", "--units", "two"}, 2},
                      ArgumentsCase{"FaultOnMissingUnit", {"--root", "x", "--units", "1", "--fault", "1:busy"}, 2},
                      ArgumentsCase{"UnknownFault", {"--root", "x", "--fault", "0:explode"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
