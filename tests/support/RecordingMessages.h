#pragma once
// Operator messages answered at once, as if OK were pressed, and kept for the test.
#include "engine/OperatorMessages.h"

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class RecordingMessages final : public OperatorMessages {
 public:
  void ShowMessage(std::uint8_t slot, const char* text) override {
    std::lock_guard lock(mutex_);
    texts_.emplace_back(text);
    slots_.push_back(slot);
  }
  std::vector<std::string> Texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  // The slot of each message, in the order of Texts().
  std::vector<int> Slots() const {
    std::lock_guard lock(mutex_);
    return slots_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  std::vector<int> slots_;
};

}  // namespace testsupport
