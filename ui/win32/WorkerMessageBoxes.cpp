#include "ui/win32/WorkerMessageBoxes.h"

#include "ui/win32/BoxPlacement.h"

#include <algorithm>

namespace {

// A message box is a dialog of the predefined dialog class; OK answers it.
BOOL CALLBACK AnswerBox(HWND window, LPARAM) {
  char className[16] = {};
  ::GetClassNameA(window, className, sizeof className);
  if (std::string(className) == "#32770") ::PostMessageA(window, WM_COMMAND, IDOK, 0);
  return TRUE;
}

}  // namespace

WorkerMessageBoxes::WorkerMessageBoxes(std::function<std::string(int slot)> caption) : caption_(std::move(caption)) {}

void WorkerMessageBoxes::ShowMessage(std::uint8_t slot, const char* text) {
  const std::string caption = caption_(slot);
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    showing_.push_back(::GetCurrentThreadId());
  }
  {
    const HWND owner = owner_.load();
    BoxPlacement placement(owner, BoxPlacement::Place::Stepped);
    ::MessageBoxA(owner, text, caption.c_str(), MB_OK | MB_ICONWARNING);
  }
  std::lock_guard lock(mutex_);
  std::erase(showing_, ::GetCurrentThreadId());
}

void WorkerMessageBoxes::Close() {
  for (;;) {
    std::vector<DWORD> threads;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      threads = showing_;
    }
    if (threads.empty()) return;
    // A box on its way has no window yet: answered at a later round.
    for (DWORD thread : threads) ::EnumThreadWindows(thread, AnswerBox, 0);
    // A box being made sends to its owner, on this thread: those are taken
    // while waiting, and only those.
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
    MSG message;
    ::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}
