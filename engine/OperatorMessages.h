#pragma once
// A worker's message to the operator: a box with the text and an OK button.
// The call blocks only the calling worker until the operator presses OK (or
// the window goes away); other workers go on.
class OperatorMessages {
 public:
  virtual ~OperatorMessages() = default;
  virtual void ShowMessage(const char* text) = 0;
};
