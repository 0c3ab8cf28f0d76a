#pragma once
// A program run as a child of the test, with its standard output on a pipe,
// so a test can wait for a line and then kill it at that moment.
#include <string>
#include <vector>

namespace recordstest {

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  // Kills the child if it still runs, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of its output, without the line feed; "" at end of output.
  std::string ReadLine();
  // Sends the signal and reaps the child; the wait status.
  int KillAndWait(int signal);

 private:
  int pid_ = -1;
  int out_ = -1;
};

}  // namespace recordstest
