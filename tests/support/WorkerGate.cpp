/*
 * Holds unit workers back inside the clock's hook. The hook counts pauses of PAUSE_BEFORE_FILE_MS
 * for each thread, lets the first thread to reach the chosen count through, and blocks later ones
 * on a condition variable. Open sets the flag and wakes them. Hook and gate share one State,
 * guarded by its mutex.
 */
#include "tests/support/WorkerGate.h"

#include "engine/UnitWorker.h"

#include <chrono>
#include <map>
#include <thread>

namespace testsupport {

struct WorkerGate::State {
  explicit State(int heldFile) : file(heldFile) {}
  const int file;
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  bool leaderPassed = false;
  int waiting = 0;
  std::map<std::thread::id, int> filesBegun;
};

WorkerGate::WorkerGate(VirtualClock& clock, int file) : state_(std::make_shared<State>(file)) {
  clock.SetHook([state = state_](std::uint32_t milliseconds) {
    if (milliseconds != UnitWorker::PAUSE_BEFORE_FILE_MS) return std::uint64_t{0};
    std::unique_lock lock(state->mutex);
    // The count is per thread: with file 2, a worker's first pause makes 1 and passes, its second
    // makes 2 and meets the gate, its third passes.
    if (++state->filesBegun[std::this_thread::get_id()] != state->file) return std::uint64_t{0};
    if (!state->leaderPassed) {
      state->leaderPassed = true;
      return std::uint64_t{0};
    }
    // Bounded, so a test that fails before it opens the gate still ends.
    ++state->waiting;
    state->opened.wait_for(lock, std::chrono::seconds(30), [&] { return state->open; });
    --state->waiting;
    return std::uint64_t{0};
  });
}

WorkerGate::~WorkerGate() { Open(); }

void WorkerGate::Open() {
  {
    std::lock_guard lock(state_->mutex);
    // Set under the mutex, so a worker between checking the flag and sleeping cannot miss the
    // notification.
    state_->open = true;
  }
  state_->opened.notify_all();
}

int WorkerGate::Waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting;
}

}  // namespace testsupport
