#pragma once
// Operates a Win32 dialog the way the operator does, from a thread of the
// test's own while the dialog runs modally on the test's main thread: by
// messages to its window and controls, and by answering its message boxes.
#include <windows.h>

#include <functional>
#include <set>
#include <string>

namespace testsupport {

class DialogDriver {
 public:
  // Runs `showModal` on this thread. Once `window` gives a visible window,
  // `drive` runs on another thread with it; when `drive` returns, a dialog
  // still shown is closed with Esc, every box it then asks answered Yes.
  static void Run(const std::function<void()>& showModal, const std::function<HWND()>& window,
                  const std::function<void(HWND)>& drive);

  // The first visible dialog owned by `owner` (a message box, the About box)
  // that is not in `seen`, within `timeoutMs`; nullptr when none came.
  static HWND WaitForBox(HWND owner, const std::set<HWND>& seen = {}, int timeoutMs = 10000);
  // Every such dialog open now.
  static std::set<HWND> OpenBoxes(HWND owner);
  // The message a message box shows.
  static std::string BoxText(HWND box);
  // A window's caption, or a control's text, as the program's code page has it.
  static std::string Text(HWND window);
  // Presses a button as a click would, without waiting for what it opens.
  static void Click(HWND button);
  // Answers a message box with `button` (IDOK, IDYES, IDNO).
  static void Answer(HWND box, int button);
};

}  // namespace testsupport
