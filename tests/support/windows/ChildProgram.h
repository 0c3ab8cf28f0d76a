#pragma once
// A Windows program run as a child of a test under Wine, with a console of
// its own (no window) and its standard output and error written to files, so
// a test can wait for a line, interrupt or end the child at that moment and
// read what it printed. Paths are Windows paths.
#include <string>
#include <vector>

namespace testsupport {

class ChildProgram {
 public:
  // Runs argv[0] with the test's environment; output into `outFile` and `errFile`.
  ChildProgram(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile);
  // Ends the child if it still runs.
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool Started() const { return process_ != nullptr; }
  unsigned long Id() const { return id_; }
  // Waits up to `timeoutMs` for the child to end; its exit code, or -1 when it still runs.
  long Wait(int timeoutMs);
  // Ends the child at once, as a killed process ends.
  void Terminate();
  // Sends a Ctrl-C to the child's console, as the operator's key press would;
  // false when it could not be sent. From then on the test's own process
  // ignores Ctrl-C, since the event may reach it too.
  bool Interrupt();

 private:
  void* process_ = nullptr;
  unsigned long id_ = 0;
};

// A file's text with the line ends Windows programs write (CR LF) made LF.
std::string ReadProgramOutput(const std::string& path);

// The Windows name of a path on the Linux side, through drive Z:.
std::string WindowsPath(const std::string& linuxPath);

}  // namespace testsupport
