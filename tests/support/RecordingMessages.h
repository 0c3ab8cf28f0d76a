#pragma once
// Operator messages answered at once, as if OK were pressed, and kept for the test.
#include "engine/OperatorMessages.h"

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class RecordingMessages final : public OperatorMessages {
 public:
  void ShowMessage(const char* text) override {
    std::lock_guard lock(mutex_);
    texts_.emplace_back(text);
  }
  std::vector<std::string> Texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

}  // namespace testsupport
