/*
 * Moves a dialog that another call opens, through a CBT hook on the calling thread. The
 * constructor sets the hook and makes itself the thread's current placement, OnCbt catches the
 * owner's dialog as it is activated, and MoveToFreeSpot centres and steps it. The destructor
 * undoes this, so nested placements must end in reverse order.
 */
#include "ui/win32/BoxPlacement.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

namespace {

// A hook callback gets no pointer of ours, so OnCbt finds its placement here.
thread_local BoxPlacement* current = nullptr;

// Boxes of every thread are placed one at a time, each against the boxes
// placed before it that are still open, shown yet or not.
std::mutex placing;
std::vector<HWND> placed;

bool IsDialog(HWND window) {
  char className[16] = {};
  ::GetClassNameA(window, className, sizeof className);
  // Windows gives this class name to dialogs and message boxes alike.
  return std::string_view(className) == "#32770";
}

POINT CornerOf(HWND window) {
  RECT r;
  ::GetWindowRect(window, &r);
  return {r.left, r.top};
}

}  // namespace

BoxPlacement::BoxPlacement(HWND owner, Place place)
    : owner_(owner),
      place_(place),
      hook_(::SetWindowsHookExW(WH_CBT, OnCbt, nullptr, ::GetCurrentThreadId())),
      outer_(current) {
  current = this;
}

BoxPlacement::~BoxPlacement() {
  if (hook_ != nullptr) ::UnhookWindowsHookEx(hook_);
  current = outer_;
  std::lock_guard lock(placing);
  std::erase(placed, box_);
}

LRESULT CALLBACK BoxPlacement::OnCbt(int code, WPARAM wParam, LPARAM lParam) {
  BoxPlacement* self = current;
  // Once box_ is set, later activations leave the box where the operator has dragged it.
  if (self != nullptr && self->owner_ != nullptr && code == HCBT_ACTIVATE && self->box_ == nullptr) {
    const auto window = reinterpret_cast<HWND>(wParam);
    if (IsDialog(window) && ::GetWindow(window, GW_OWNER) == self->owner_) self->MoveToFreeSpot(window);
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

void BoxPlacement::CentreOver(HWND window, HWND owner) {
  RECT over, box;
  ::GetWindowRect(owner, &over);
  ::GetWindowRect(window, &box);
  // An owner 800 wide at left 100 and a box 300 wide give 100 + (800 - 300) / 2 = 350.
  const int x = over.left + ((over.right - over.left) - (box.right - box.left)) / 2;
  const int y = over.top + ((over.bottom - over.top) - (box.bottom - box.top)) / 2;
  ::SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void BoxPlacement::MoveToFreeSpot(HWND box) {
  box_ = box;
  std::lock_guard lock(placing);
  CentreOver(box, owner_);
  if (place_ == Place::Stepped) {
    std::erase_if(placed, [](HWND other) { return !::IsWindow(other); });
    const int step = ::GetSystemMetrics(SM_CYCAPTION);
    POINT spot = CornerOf(box);
    const auto taken = [&] {
      return std::any_of(placed.begin(), placed.end(), [&](HWND other) {
        const POINT corner = CornerOf(other);
        // Boxes of other sizes open at other corners: closer than a step
        // along either side, one would still hide the other's caption.
        return ::GetWindow(other, GW_OWNER) == owner_ &&
               (std::abs(corner.x - spot.x) < step || std::abs(corner.y - spot.y) < step);
      });
    };
    // With a step of 20 and another box at 100,100, a spot of 100,100 moves to 120,120, where
    // neither distance is below 20.
    while (taken()) {
      spot.x += step;
      spot.y += step;
    }
    ::SetWindowPos(box, nullptr, spot.x, spot.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  placed.push_back(box);
}
