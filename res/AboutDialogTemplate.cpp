/*
 * Holds the About box's three controls, size and font as compile-time data and hands out a
 * reference to that one constant, so callers share it and have nothing to free.
 */
#include "res/ControlIds.h"
#include "res/DialogTemplate.h"
#include "res/ResourceIds.h"

#include <iterator>

namespace res {
namespace {

constexpr ControlTemplate CONTROLS[] = {
    {NO_ID, ControlKind::StaticIcon, "128", 11, 17, 20, 20, None},
    {NO_ID, ControlKind::StaticText, "Plenwick Version 1.0", 40, 10, 119, 8, AlignLeft | NoPrefix},
    {id::Ok, ControlKind::DefPushButton, "OK", 178, 7, 50, 16, Group | TabStop},
};

constexpr DialogTemplate ABOUT_DIALOG = {
    IDD_ABOUTBOX, "About Plenwick", 235, 55, "MS Shell Dlg", 8, CONTROLS, static_cast<int>(std::size(CONTROLS))};

}  // namespace

const DialogTemplate& AboutDialogTemplate() { return ABOUT_DIALOG; }

}  // namespace res
