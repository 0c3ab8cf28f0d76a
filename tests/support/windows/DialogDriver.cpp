/*
 * Drives a modal dialog from a second thread while the calling thread runs it. Run waits for the
 * window, hands it to the test's callback, then posts Cancel and answers boxes until the window is
 * gone. Boxes are found by enumerating top-level windows and keeping the visible dialogs with the
 * given owner. Clicks and answers are posted, not sent, so the driver is not blocked by a box that
 * its own message opens.
 */
#include "tests/support/windows/DialogDriver.h"

#include "tests/support/WaitUntil.h"

#include <thread>
#include <vector>

namespace testsupport {

namespace {

struct Search {
  HWND owner;
  std::set<HWND> found;
};

BOOL CALLBACK CollectBox(HWND window, LPARAM data) {
  auto& search = *reinterpret_cast<Search*>(data);
  char className[16] = {};
  ::GetClassNameA(window, className, sizeof className);
  // #32770 is the window class Windows gives dialogs and message boxes.
  if (std::string(className) == "#32770" && ::GetWindow(window, GW_OWNER) == search.owner && ::IsWindowVisible(window))
    search.found.insert(window);
  // TRUE keeps the enumeration going, so the set gets every match.
  return TRUE;
}

}  // namespace

void DialogDriver::Run(const std::function<void()>& showModal, const std::function<HWND()>& window,
                       const std::function<void(HWND)>& drive) {
  std::thread driver([&] {
    HWND dialog = nullptr;
    // The dialog shows only after its WM_INITDIALOG.
    if (!WaitUntil([&] { return (dialog = window()) != nullptr && ::IsWindowVisible(dialog); })) return;
    drive(dialog);
    ::PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    // Each poll answers again, since one box may follow another. Yes and OK are both posted to
    // suit either kind of box.
    WaitUntil([&] {
      for (HWND box : OpenBoxes(dialog)) {
        Answer(box, IDYES);
        Answer(box, IDOK);
      }
      return window() == nullptr;
    });
  });
  showModal();
  // The driver's lambda refers to this call's arguments, so it must end before they do.
  driver.join();
}

std::set<HWND> DialogDriver::OpenBoxes(HWND owner) {
  Search search{owner, {}};
  ::EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND DialogDriver::WaitForBox(HWND owner, const std::set<HWND>& seen, int timeoutMs) {
  HWND box = nullptr;
  WaitUntil(
      [&] {
        for (HWND open : OpenBoxes(owner))
          if (!seen.contains(open)) box = open;
        return box != nullptr;
      },
      timeoutMs);
  return box;
}

std::string DialogDriver::Text(HWND window) {
  const int length = ::GetWindowTextLengthA(window);
  // One extra byte holds the terminating NUL; the resize then cuts the text to the characters
  // copied.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextA(window, text.data(), length + 1)));
  return text;
}

// A message box shows its message in the static control numbered 0xFFFF.
std::string DialogDriver::BoxText(HWND box) { return Text(::GetDlgItem(box, 0xFFFF)); }

void DialogDriver::Click(HWND button) { ::PostMessageA(button, BM_CLICK, 0, 0); }

void DialogDriver::Answer(HWND box, int button) { ::PostMessageA(box, WM_COMMAND, static_cast<WPARAM>(button), 0); }

}  // namespace testsupport
