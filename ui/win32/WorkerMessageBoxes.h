#pragma once
// The unit workers' messages to the operator: each worker shows its own box
// with MessageBoxA, modal to the window, so the box blocks only that worker
// until OK is pressed or the window goes; several can be open at once while
// the window's thread goes on rendering the rows.
#include "engine/OperatorMessages.h"

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class WorkerMessageBoxes final : public OperatorMessages {
 public:
  // `caption` gives the caption of a slot's box.
  explicit WorkerMessageBoxes(std::function<std::string(int slot)> caption);

  // The window the boxes are modal to, once it exists.
  void SetOwner(HWND owner) { owner_ = owner; }
  void ShowMessage(std::uint8_t slot, const char* text) override;

  // On the window's thread: answers every box open or on its way and opens
  // no more, so nothing of a batch waits on a window that is going.
  void Close();

 private:
  const std::function<std::string(int)> caption_;
  std::atomic<HWND> owner_{nullptr};
  std::mutex mutex_;
  // The threads inside ShowMessage: their boxes are open or about to be.
  std::vector<DWORD> showing_;
  bool closed_ = false;
};
