/*
 * Describes the main window as constant data from which the real controls can be built. One array
 * lists them in creation order, with their numbers from the id header and shared flag sets for the
 * path edits and for the buttons that begin disabled. The first two status rows are written out
 * among the other controls, while the rest come from a macro that is dropped once the array is
 * closed. A template record then ties the array to the window's number, caption, size and font,
 * and one function returns it.
 */
#include "res/ControlIds.h"
#include "res/DialogTemplate.h"
#include "res/ResourceIds.h"

#include <iterator>

namespace res {
namespace {

using namespace id;
using K = ControlKind;

// Path edits scroll sideways, so a path wider than the field, which is 121 to 124 units, can still
// be entered in full.
constexpr std::uint32_t EDIT = Border | AutoHScroll | TabStop;
// Disabled stands beside TabStop, so a control enabled later already has its place in the tab
// order.
constexpr std::uint32_t OFF_BUTTON = Disabled | TabStop;  // UPDATE boxes, FILE SELECT buttons

// Rows 3 to 8: progress bar, lamp placeholder, label, size text, kind text.
#define STATUS_ROW(slot, label, barY, barW, lampY, labelY, sizeY, kindY)       \
  {ProgressBar[slot], K::ProgressBar, "", 143, barY, barW, 13, Border},        \
      {LampPlaceholder[slot], K::StaticPicture, "", 107, lampY, 15, 13, None}, \
      {RowLabel[slot], K::StaticText, label, 68, labelY, 18, 8, AlignLeft},    \
      {SizeText[slot], K::StaticText, "/", 379, sizeY, 83, 8, AlignCenter}, {  \
    KindText[slot], K::StaticText, ".", 295, kindY, 79, 8, AlignCenter         \
  }

// The five model radios form one group: it begins at ModelKtA1, which carries Group, and ends at
// the DB box, the next control that does, so a Group control put between them would split the
// choice in two. Two radios, at x 547 and 1089, lie beyond the window's width of 534. STATUS_ROW
// takes slot and label separately, and the slot counts from 0: slot 2 goes with "No 3.", and the
// two must be kept in step by hand.
constexpr ControlTemplate CONTROLS[] = {
    {NO_ID, K::GroupBox, "Select Model", 7, 7, 515, 37, Group},
    {ModelKtA1, K::AutoRadioButton, "KT-A1", 115, 10, 94, 8, Hidden | Group},
    {ModelKtB2, K::AutoRadioButton, "KT-B2", 45, 21, 154, 15, MultiLine},
    {ModelKtC3C4, K::AutoRadioButton, "KT-C3      KT-C4", 547, 73, 93, 24, MultiLine},
    {ModelKtD5, K::AutoRadioButton, "KT-D5", 425, 7, 93, 16, MultiLine | Hidden},
    {ModelKtE6, K::AutoRadioButton, "KT-E6", 1089, 224, 91, 9, None},
    {NO_ID, K::GroupBox, "DB", 267, 46, 256, 34, Group},
    {ProgressBar[0], K::ProgressBar, "", 143, 188, 147, 13, Border},
    {ProgressBar[1], K::ProgressBar, "", 143, 206, 147, 13, Border},
    {LampPlaceholder[0], K::StaticPicture, "", 107, 189, 15, 13, None},
    {LampPlaceholder[1], K::StaticPicture, "", 107, 204, 15, 13, None},
    {DbUpdateBox, K::AutoCheckBox, "UPDATE", 277, 60, 42, 10, OFF_BUTTON},
    {DbPath, K::Edit, "", 319, 59, 124, 14, EDIT},
    {DbFileSelect, K::PushButton, "DB FILE SELECT", 447, 57, 71, 17, OFF_BUTTON},
    {UsbStatusBox, K::GroupBox, "USB Status", 54, 157, 416, 180, None},
    {RowLabel[0], K::StaticText, "No 1.", 68, 191, 18, 8, AlignLeft},
    {RowLabel[1], K::StaticText, "No 2.", 68, 207, 18, 8, AlignLeft},
    {BatchUpdate, K::PushButton, "Batch Update", 113, 346, 286, 27, TabStop},
    {SizeText[0], K::StaticText, "/", 379, 190, 83, 8, AlignCenter},
    {NO_ID, K::GroupBox, "VOICE", 7, 46, 256, 37, None},
    {VoiceUpdateBox, K::AutoCheckBox, "UPDATE", 17, 62, 42, 10, OFF_BUTTON},
    {VoicePath, K::Edit, "", 60, 61, 122, 14, EDIT},
    {VoiceFileSelect, K::PushButton, "VOICE FILE SELECT", 185, 58, 74, 17, OFF_BUTTON},
    {SizeText[1], K::StaticText, "/", 379, 208, 83, 8, AlignCenter},
    {NO_ID, K::StaticText, "NO", 72, 172, 11, 8, AlignLeft},
    {NO_ID, K::StaticText, "Status", 110, 172, 22, 8, AlignLeft},
    {NO_ID, K::StaticText, "Progress", 197, 170, 38, 8, AlignLeft},
    {NO_ID, K::StaticText, "Current Update Kind", 299, 168, 71, 8, AlignLeft},
    {NO_ID, K::StaticText, "Updated size", 400, 169, 56, 8, AlignLeft},
    {KindText[0], K::StaticText, ".", 295, 189, 78, 8, AlignCenter},
    {KindText[1], K::StaticText, ".", 295, 209, 79, 8, AlignCenter},
    {NO_ID, K::GroupBox, "IMAGE", 268, 93, 257, 35, None},
    {ImageUpdateBox, K::AutoCheckBox, "UPDATE", 278, 109, 42, 10, OFF_BUTTON},
    {ImagePath, K::Edit, "", 322, 106, 122, 15, EDIT},
    {ImageFileSelect, K::PushButton, "IMAGE FILE SELECT", 446, 104, 72, 17, OFF_BUTTON},
    // The DEMO group lies right of the window's width and is never in view.
    {NO_ID, K::GroupBox, "DEMO", 546, 25, 256, 36, None},
    {DemoUpdateBox, K::AutoCheckBox, "UPDATE", 554, 41, 40, 10, OFF_BUTTON},
    {DemoPath, K::Edit, "", 597, 38, 124, 14, EDIT},
    {DemoFileSelect, K::PushButton, "DEMO FILE SELECT", 726, 36, 71, 16, OFF_BUTTON},
    {NO_ID, K::GroupBox, "FW", 7, 93, 258, 35, None},
    {FwUpdateBox, K::AutoCheckBox, "UPDATE", 14, 106, 42, 10, OFF_BUTTON},
    {FwPath, K::Edit, "", 60, 104, 121, 14, EDIT},
    {FwFileSelect, K::PushButton, "FW FILE SELECT", 185, 103, 71, 16, OFF_BUTTON},
    STATUS_ROW(2, "No 3.", 224, 147, 222, 224, 226, 228),
    STATUS_ROW(3, "No 4.", 241, 147, 239, 241, 242, 244),
    STATUS_ROW(4, "No 5.", 259, 147, 257, 258, 256, 259),
    STATUS_ROW(5, "No 6.", 277, 147, 275, 276, 274, 277),
    STATUS_ROW(6, "No 7.", 294, 146, 292, 293, 291, 295),
    STATUS_ROW(7, "No 8.", 312, 147, 311, 313, 311, 314),
};

#undef STATUS_ROW

// 534 by 383 are dialog units, which follow the font, so another face or point size rescales the
// whole window. The count is taken from the array, so a control added there needs no change here.
constexpr DialogTemplate MAIN_DIALOG = {IDD_PLENWICK_DIALOG,
                                        "QUILLON Downloader Program (Rev1_00)",
                                        534,
                                        383,
                                        "Microsoft Sans Serif",
                                        8,
                                        CONTROLS,
                                        static_cast<int>(std::size(CONTROLS))};

}  // namespace

const DialogTemplate& MainDialogTemplate() { return MAIN_DIALOG; }

}  // namespace res
