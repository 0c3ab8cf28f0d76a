#pragma once
// A unit's device path as the engine hands it to the window and the command
// line, which name units only through the engine.
#include "usb/CUsb.h"

using UnitDevicePath = CUsb::DevicePath;
