#pragma once
// A worker's message to the operator: a box with the text and an OK button.
// The call blocks only the calling worker until the operator presses OK (or
// the window goes away); other workers go on.
#include <cstdint>

class OperatorMessages {
 public:
  virtual ~OperatorMessages() = default;
  // `slot` is the worker's unit slot: the box says which row it is about.
  virtual void ShowMessage(std::uint8_t slot, const char* text) = 0;
};
