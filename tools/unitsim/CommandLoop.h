#pragma once
// The simulators' command loop on standard input, one command a line:
//   plug NAME [reset] [busy] | unplug NAME | list | quit
// It ends at quit, at the end of input or on SIGINT or SIGTERM.
#include <functional>
#include <string>

namespace unitsim {

class CommandLoop {
 public:
  // What the commands act on.
  struct Units {
    std::function<void(const std::string& name, bool reset, bool busy)> plug;
    // False when no unit of that name is plugged.
    std::function<bool(const std::string& name)> unplug;
    std::function<void()> list;
  };

  // Blocks SIGINT and SIGTERM for the whole process, so it must come before
  // any unit thread starts: the signals then reach only the loop's signalfd.
  explicit CommandLoop(const char* program);
  ~CommandLoop();
  CommandLoop(const CommandLoop&) = delete;
  CommandLoop& operator=(const CommandLoop&) = delete;

  bool Ready() const { return signalFd_ >= 0; }
  void Run(const Units& units);

 private:
  // Runs one line; false for quit.
  bool RunLine(const std::string& line, const Units& units) const;

  const char* program_;
  int signalFd_ = -1;
};

}  // namespace unitsim
