/*
 * Lists the units of a fresh roster walk, then the rows left without one. Each unit is first
 * described as plain strings, with empty ones for what could not be read, and then written either
 * as a table line or as a JSON object. The table shows a missing value as "-", JSON as null, so
 * both forms keep the same fields for every unit.
 */
#include "cli/UnitList.h"

#include "engine/StationTexts.h"
#include "platform/FileIo.h"
#include "records/Utf8Text.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

struct Listed {
  std::string row;  // "No 1.", or "-" for a unit no row serves
  std::string device;
  std::string port;  // USB only
  std::string ids;   // "vvvv:pppp", USB only
  std::string serial;
  std::string take;  // what stands in the way, or why no row serves it
};

// Asks the platform about the unit's path anew, so each answer may fail on its own and leave its
// field empty.
Listed Describe(const UnitRoster& roster, const UnitRoster::Unit& unit) {
  Listed listed;
  // The no-row mark is tested before the cast, which would otherwise make a row number out of it.
  listed.row = unit.row == UnitRoster::NO_ROW ? "-" : texts::RowName(static_cast<std::uint8_t>(unit.row));
  listed.device = unit.devicePath;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  // Only a device that yields USB ids gets a port; for others the socket still appears in the JSON
  // line.
  if (platform::GetDeviceIds(unit.devicePath.c_str(), vendor, product)) {
    listed.port = unit.socket;
    char ids[16];
    // Padded to four digits each, so 0x4b and 0x12 give "004b:0012".
    std::snprintf(ids, sizeof ids, "%04x:%04x", vendor, product);
    listed.ids = ids;
  }
  char serial[128];
  if (platform::GetDeviceSerialNumber(unit.devicePath.c_str(), serial, sizeof serial)) listed.serial = serial;
  listed.take = UnitRoster::TakeName(UnitRoster::Probe(unit.devicePath.c_str()));
  // The reason is added to the probe's answer, not put in its place: a unit without a row still
  // shows whether it could be taken.
  if (unit.row == UnitRoster::NO_ROW)
    listed.take += std::string(", ") + (roster.Pinned() ? UnitList::NOT_IN_ROWS : UnitList::BEYOND_ROWS);
  return listed;
}

}  // namespace

void UnitList::Write(UnitRoster& roster, CUsb& usb, bool json, std::ostream& out) {
  // Rows and units must come from the same walk, so this precedes every read of the roster below.
  roster.Refresh(usb);
  const auto field = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
  for (const UnitRoster::Unit& unit : roster.Units()) {
    const Listed l = Describe(roster, unit);
    if (json) {
      Json line = {{"row", unit.row == UnitRoster::NO_ROW ? Json() : Json(l.row)},
                   {"device", l.device},
                   {"socket", unit.socket},
                   {"port", l.port.empty() ? Json() : Json(l.port)},
                   {"ids", l.ids.empty() ? Json() : Json(l.ids)},
                   {"serial", l.serial.empty() ? Json() : Json(l.serial)},
                   {"served", unit.row != UnitRoster::NO_ROW},
                   {"take", l.take}};
      out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    } else {
      out << l.row << "  " << records::Utf8Text::Repaired(l.device) << "  port " << field(l.port) << "  ids "
          << field(l.ids) << "  serial " << field(records::Utf8Text::Repaired(l.serial)) << "  " << l.take << "\n";
    }
  }
  // A row pinned to an empty socket stays empty; saying so tells a socket
  // left empty from a socket named wrongly.
  for (int slot = 0; slot < static_cast<int>(roster.Rows().size()); ++slot) {
    // Rows with a unit were already listed in the loop above.
    if (roster.RowHasUnit(slot)) continue;
    const std::string row = texts::RowName(static_cast<std::uint8_t>(slot));
    const std::string& socket = roster.Rows()[static_cast<std::size_t>(slot)];
    if (json)
      out << Json{{"row", row}, {"device", nullptr}, {"socket", socket}, {"served", false}, {"take", "empty"}}.dump(
                 -1, ' ', false, Json::error_handler_t::replace)
          << "\n";
    else
      out << row << "  socket " << records::Utf8Text::Repaired(socket) << " is empty\n";
  }
  out.flush();
}
