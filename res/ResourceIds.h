#pragma once
// Numbers of the dialogs, bitmaps, icon and strings, and where the bitmaps
// and the icon live in the Qt resource system.

namespace res {

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_PLENWICK_DIALOG = 102;

inline constexpr int IDB_LAMP_RED = 1000;
inline constexpr int IDB_LAMP_GREEN = 131;
inline constexpr int IDB_LAMP_GREY = 130;
inline constexpr int IDB_LAMP_MASK = 132;
// The window's table of lamp images, and the bitmap each entry is loaded
// from: one list, so the names cannot drift from the pictures.
enum LampImage { LampRed = 0, LampGreen = 1, LampGrey = 2, LampMask = 3, LAMP_IMAGE_COUNT = 4 };
inline constexpr int LAMP_BITMAPS[LAMP_IMAGE_COUNT] = {IDB_LAMP_RED, IDB_LAMP_GREEN, IDB_LAMP_GREY, IDB_LAMP_MASK};

inline constexpr int IDI_APP_ICON = 128;

inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDS_PROGRESS_BYTES = 102;

// ":/res/bitmaps/<number>.bmp" for a lamp bitmap, nullptr for any other number.
constexpr const char* BitmapPath(int bitmapId) {
  switch (bitmapId) {
    case IDB_LAMP_RED: return ":/res/bitmaps/1000.bmp";
    case IDB_LAMP_GREEN: return ":/res/bitmaps/131.bmp";
    case IDB_LAMP_GREY: return ":/res/bitmaps/130.bmp";
    case IDB_LAMP_MASK: return ":/res/bitmaps/132.bmp";
    default: return nullptr;
  }
}

inline constexpr const char* APP_ICON_PATH = ":/res/icons/128.ico";

}  // namespace res
