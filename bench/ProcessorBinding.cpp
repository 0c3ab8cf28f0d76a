/*
 * Narrows the calling thread's affinity to the lowest-numbered processors it already has, and
 * restores the old mask at destruction. If reading or setting the mask fails, bound_ stays false
 * and the destructor changes nothing. The object must end on the thread that made it.
 */
#include "bench/ProcessorBinding.h"

#include <thread>

namespace bench {

ProcessorBinding::ProcessorBinding(int count) {
  CPU_ZERO(&previous_);
  if (::sched_getaffinity(0, sizeof previous_, &previous_) != 0) return;
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  for (int cpu = 0, chosenCount = 0; cpu < CPU_SETSIZE && chosenCount < count; ++cpu) {
    if (!CPU_ISSET(cpu, &previous_)) continue;
    CPU_SET(cpu, &chosen);
    ++chosenCount;
  }
  bound_ = ::sched_setaffinity(0, sizeof chosen, &chosen) == 0;
}

ProcessorBinding::~ProcessorBinding() {
  if (bound_) ::sched_setaffinity(0, sizeof previous_, &previous_);
}

int ProcessorBinding::Usable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
  return CPU_COUNT(&set);
}

}  // namespace bench
