/*
 * Decides where units are found and keeps that decision for the process. Choose picks the text
 * that applies and Parse turns it into a UnitSource; UseUnitSource then stores it, and
 * ChosenUnitSource hands out copies. Until something is stored, ChosenUnitSource falls back to the
 * environment variable or the default folder, without consulting the settings file.
 */
#include "platform/UnitSource.h"

#include "platform/DeviceRoot.h"
#include "platform/SettingsFile.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

// Guards both `chosen` and `chosenSource`, so no reader sees the flag set with a half-copied
// source.
std::mutex chosenMutex;
bool chosen = false;
UnitSource chosenSource;

bool ParseHex4(const std::string& text, std::size_t at, std::uint16_t& value) {
  // Checked before the loop, so text[i] stays in range; an empty or short text fails here.
  if (at + 4 > text.size()) return false;
  unsigned v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    unsigned d = 0;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    // "1a2B" gives 1, 26, 418, 6699 (0x1A2B); four digits cannot exceed 16 bits.
    v = v * 16 + d;
  }
  value = static_cast<std::uint16_t>(v);
  return true;
}

// Appends straight into `source`, which may hold some ids when this fails; Parse therefore passes
// a local object.
bool ParseIds(const std::string& list, UnitSource& source) {
  // VVVV:PPPP, comma separated, nothing else.
  std::size_t at = 0;
  for (;;) {
    // Tested before each id is read, so a list longer than MAX_IDS fails instead of writing past
    // the array.
    if (source.idCount == UnitSource::MAX_IDS) return false;
    UnitSource::UsbId id{};
    if (!ParseHex4(list, at, id.vendor) || at + 4 >= list.size() || list[at + 4] != ':' ||
        !ParseHex4(list, at + 5, id.product))
      return false;
    source.ids[source.idCount++] = id;
    // An id takes 4 + 1 + 4 characters. For "1234:5678,9abc:def0", `at` goes 0, 9, 10, 19 and ends
    // at the size; after a trailing comma ParseHex4 finds no digits and the list fails.
    at += 9;
    if (at == list.size()) return true;
    if (list[at] != ',') return false;
    ++at;
  }
}

}  // namespace

bool UnitSource::Parse(const std::string& text, UnitSource& source, std::string& error) {
  // Filled apart from `source`, so a malformed text leaves the caller's source as it was.
  UnitSource parsed;
  if (text.rfind("folder:", 0) == 0 && text.size() > 7) {
    parsed.kind = Kind::FOLDER;
    parsed.folder = text.substr(7);
  } else if (text.rfind("usb:", 0) == 0 && ParseIds(text.substr(4), parsed)) {
    parsed.kind = Kind::USB;
  } else {
    error = "not a unit source: \"" + text + "\" (use folder:DIR or usb:VVVV:PPPP[,VVVV:PPPP...])";
    return false;
  }
  source = parsed;
  return true;
}

// The first choice that is given decides: if it is malformed the call fails rather than trying the
// next one.
bool UnitSource::Choose(const char* unitsOption, const char* deviceRootOption, UnitSource& source, std::string& error) {
  if (unitsOption != nullptr) return Parse(unitsOption, source, error);
  if (deviceRootOption != nullptr) {
    if (*deviceRootOption == '\0') {
      error = "not a device root: \"\"";
      return false;
    }
    return Parse(std::string("folder:") + deviceRootOption, source, error);
  }
  const char* root = std::getenv(DEVICE_ROOT_VARIABLE);
  if (root != nullptr && *root != '\0') return Parse(std::string("folder:") + root, source, error);
  std::string units;
  std::string file;
  if (SettingsFile::Lookup("units", units, &file)) {
    if (Parse(units, source, error)) return true;
    // Puts the settings file's path in front, so the user knows which file to correct.
    error = file + ": " + error;
    return false;
  }
#ifdef _WIN32
  // A Windows line PC's units are the device-interface class its unit driver presents.
  source = UnitSource{};
  // No ids are filled in, so Lists is false for every device and Text gives just "usb:", which
  // Parse refuses.
  source.kind = Kind::USB;
  return true;
#else
  return Parse(DEFAULT_UNIT_SOURCE, source, error);
#endif
}

bool UnitSource::Lists(std::uint16_t vendor, std::uint16_t product) const {
  for (int i = 0; i < idCount; ++i)
    if (ids[i].vendor == vendor && ids[i].product == product) return true;
  return false;
}

// For a source that Parse accepted, this gives text Parse reads back to the same source, with hex
// digits in lower case.
std::string UnitSource::Text() const {
  if (kind == Kind::FOLDER) return "folder:" + folder;
  std::string text = "usb:";
  for (int i = 0; i < idCount; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "%s%04x:%04x", i == 0 ? "" : ",", ids[i].vendor, ids[i].product);
    text += id;
  }
  return text;
}

void UseUnitSource(const UnitSource& source) {
  std::lock_guard<std::mutex> lock(chosenMutex);
  chosenSource = source;
  chosen = true;
}

bool UnitSourceChosen() {
  std::lock_guard<std::mutex> lock(chosenMutex);
  return chosen;
}

// Returns a copy made under the lock, so the caller can use it after a later UseUnitSource.
UnitSource ChosenUnitSource() {
  std::lock_guard<std::mutex> lock(chosenMutex);
  if (chosen) return chosenSource;
  UnitSource folder;
  folder.kind = UnitSource::Kind::FOLDER;
  const char* root = std::getenv(DEVICE_ROOT_VARIABLE);
  folder.folder = root != nullptr && *root != '\0' ? root : DEFAULT_DEVICE_ROOT;
  return folder;
}

}  // namespace platform
