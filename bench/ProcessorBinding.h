#pragma once
// Binds the calling thread, and so every thread it starts while bound, to the
// first processors the process may use; the object's end unbinds the calling
// thread, and the threads it started stay bound. The benchmark binds the
// threads that move the units' bytes (the simulated units, the bare loops,
// the station's starter and workers) to one processor per unit: a run is then
// bound by processor time whatever else the machine does, so a busier machine
// slows both runs of a round alike instead of hiding the dearer one's cost.
#include <sched.h>

namespace bench {

class ProcessorBinding {
 public:
  // At most `count` processors, fewer when the process may not use that many.
  explicit ProcessorBinding(int count);
  ~ProcessorBinding();
  ProcessorBinding(const ProcessorBinding&) = delete;
  ProcessorBinding& operator=(const ProcessorBinding&) = delete;

  // How many processors the calling thread may use.
  static int Usable();

 private:
  cpu_set_t previous_;
  bool bound_ = false;
};

}  // namespace bench
