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
// The order in which the window loads the lamp images into its table.
inline constexpr int LampBitmaps[4] = {IDB_LAMP_RED, IDB_LAMP_GREEN,
                                       IDB_LAMP_GREY, IDB_LAMP_MASK};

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

inline constexpr const char* AppIconPath = ":/res/icons/128.ico";

}  // namespace res
