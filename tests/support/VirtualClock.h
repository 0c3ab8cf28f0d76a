#pragma once
// A clock whose pauses take no real time: each Sleep is recorded with the
// thread that made it and advances a shared virtual time. A hook run before
// each pause lets a test note what the unit had received at that moment.
#include "platform/Clock.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

class VirtualClock final : public platform::Clock {
 public:
  struct Pause {
    std::thread::id thread;
    std::uint32_t milliseconds;
    std::uint64_t mark;  // what the hook answered before the pause
  };

  void Sleep(std::uint32_t milliseconds) override;

  // Called on the sleeping thread before each pause with its length; its
  // answer is kept in Pause::mark.
  void SetHook(std::function<std::uint64_t(std::uint32_t milliseconds)> hook);

  std::vector<Pause> Pauses() const;
  // Pauses made by one thread, in order.
  std::vector<std::uint32_t> PausesOf(std::thread::id thread) const;
  std::uint64_t Now() const;

 private:
  mutable std::mutex mutex_;
  std::function<std::uint64_t(std::uint32_t)> hook_;
  std::vector<Pause> pauses_;
  std::uint64_t now_ = 0;
};

}  // namespace testsupport
