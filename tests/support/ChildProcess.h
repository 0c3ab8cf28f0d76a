#pragma once
// A program run as a child of the test, with its standard output and error
// on pipes, so a test can wait for a line, signal it at that moment and read
// what it printed.
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
 public:
  enum Stream { OUT = 0, ERR = 1 };

  // Runs argv[0] with the test's environment plus `env` ("NAME=value"), every
  // signal unblocked and SIGPIPE at its default; as the unprivileged user
  // (UnprivilegedUser) when `unprivileged` is set and the test runs as root.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                        bool unprivileged = false);
  // Kills the child if it still runs, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of that stream, without the line feed; "" at its end.
  std::string ReadLine(Stream stream);
  // Everything left on that stream, up to its end.
  std::string ReadAll(Stream stream);
  // Closes the test's end of that stream, as a reader that goes away does:
  // the child's next write to it finds no reader.
  void Close(Stream stream);
  void Signal(int signal);
  // Reaps the child; its wait status.
  int Wait();
  // Sends the signal and reaps the child; the wait status.
  int KillAndWait(int signal);

 private:
  int pid_ = -1;
  int fds_[2] = {-1, -1};
  int status_ = 0;
};

// The user whose rights a test needs when it runs as root: "nobody". The
// test's own user when it does not run as root.
struct UserIds {
  unsigned uid;
  unsigned gid;
};
UserIds UnprivilegedUser();

}  // namespace testsupport
