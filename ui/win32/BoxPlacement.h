#pragma once
// Where a box of the window opens: the platform puts a dialog at its owner's
// corner and every message box at one spot, each new one hiding the last. While
// a placement lives, the first dialog its thread opens for the owner is moved
// over the owner's middle, and a stepped one further down and right until no
// other box of that owner opens within a step of it, as the Qt window steps its boxes.
#include <windows.h>

class BoxPlacement {
 public:
  enum class Place { Centred, Stepped };

  BoxPlacement(HWND owner, Place place);
  ~BoxPlacement();
  BoxPlacement(const BoxPlacement&) = delete;
  BoxPlacement& operator=(const BoxPlacement&) = delete;

  // The placed box while it is open; nullptr before it opens.
  HWND Box() const { return box_; }

  // Moves `window` so that its middle is `owner`'s middle.
  static void CentreOver(HWND window, HWND owner);

 private:
  static LRESULT CALLBACK OnCbt(int code, WPARAM wParam, LPARAM lParam);
  void MoveToFreeSpot(HWND box);

  HWND owner_;
  Place place_;
  HHOOK hook_;
  HWND box_ = nullptr;
  // The placement this one hides on its thread, restored when it goes.
  BoxPlacement* outer_;
};
