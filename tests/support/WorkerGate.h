#pragma once
// Lets the first unit worker that reaches the pause before its `file`-th
// file (1 for the first) go on alone: every other worker waits in that pause
// until the gate opens, so a test can change a file between the first unit
// and the others. It works through the station's clock.
#include "tests/support/VirtualClock.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace testsupport {

class WorkerGate {
 public:
  // Takes the clock's hook.
  WorkerGate(VirtualClock& clock, int file);
  // Opens the gate: no worker is left waiting on a gate that is gone.
  ~WorkerGate();
  WorkerGate(const WorkerGate&) = delete;
  WorkerGate& operator=(const WorkerGate&) = delete;

  void Open();
  // How many workers wait at the gate now.
  int Waiting() const;

 private:
  struct State;
  // Shared with the clock's hook, which may outlive the gate.
  std::shared_ptr<State> state_;
};

}  // namespace testsupport
