/*
 * Lists the units present and decides which row serves each. The chosen sockets are parsed, kept
 * once for the process and handed to a roster at its construction. Refresh then gives units their
 * rows, by socket when rows are pinned and by listing order otherwise; RowPath and Served answer
 * from the last Refresh. Probe stands apart: it opens a path and its pipes briefly to tell whether
 * the unit could be taken.
 */
#include "engine/UnitRoster.h"

#include "platform/FileIo.h"
#include "platform/SettingsFile.h"

#include <algorithm>

using namespace platform;

namespace {

// The list is built at first use, so it exists even for a roster constructed during static
// initialisation.
std::vector<std::string>& ProcessRows() {
  static std::vector<std::string> rows;
  return rows;
}

// Strips only spaces and tabs; a blank text becomes "", which ParseRows refuses as a row without a
// socket.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

UnitRoster::UnitRoster() : rows_(ChosenRows()), paths_(new CUsb::DevicePath[CUsb::MAX_UNITS]) {
  // -1 marks a row without a unit, so until the first Refresh every RowPath is "" and Served is 0.
  std::fill(std::begin(rowUnit_), std::end(rowUnit_), -1);
}

// Works on a local list and hands it over only when all checks pass, so a refusal leaves `sockets`
// untouched. "1-2, 1-3" gives two rows; "1-2,,1-3" is refused because row 2 names no socket. An
// empty text is refused too, as it parses to one empty row.
bool UnitRoster::ParseRows(const std::string& text, std::vector<std::string>& sockets, std::string& error) {
  std::vector<std::string> parsed;
  std::string::size_type from = 0;
  for (;;) {
    const auto comma = text.find(',', from);
    parsed.push_back(Trimmed(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  const auto fail = [&](const std::string& why) {
    error = "rows \"" + text + "\": " + why;
    return false;
  };
  if (parsed.size() > static_cast<std::size_t>(UNIT_SLOTS))
    return fail("more than " + std::to_string(UNIT_SLOTS) + " rows");
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    if (parsed[i].empty()) return fail("row " + std::to_string(i + 1) + " names no socket");
    // Searches only the entries before this one, so a socket does not match itself and a repeat is
    // caught at its second place.
    if (std::find(parsed.begin(), parsed.begin() + static_cast<std::ptrdiff_t>(i), parsed[i]) !=
        parsed.begin() + static_cast<std::ptrdiff_t>(i))
      return fail("socket " + parsed[i] + " is named twice");
  }
  sockets = std::move(parsed);
  return true;
}

bool UnitRoster::ChooseRows(const char* rowsOption, std::vector<std::string>& sockets, std::string& error) {
  sockets.clear();
  // A given option decides alone, even when it is refused, and the settings file is not read. An
  // empty option is an error, whereas an empty setting below means no pinning.
  if (rowsOption != nullptr) return ParseRows(rowsOption, sockets, error);
  std::string configured;
  std::string file;
  if (!SettingsFile::Lookup(ROWS_KEY, configured, &file) || configured.empty()) return true;
  if (ParseRows(configured, sockets, error)) return true;
  // Puts the settings file's name in front, so the operator knows where the bad rows stand.
  error = file + ": " + error;
  return false;
}

void UnitRoster::UseRows(const std::vector<std::string>& sockets) { ProcessRows() = sockets; }

const std::vector<std::string>& UnitRoster::ChosenRows() { return ProcessRows(); }

// Rebuilds the list and the row table together, because the table holds indices into units_. Every
// pass adds exactly one unit, served or not, which is what makes `i` its index there.
void UnitRoster::Refresh(CUsb& usb) {
  const int count = usb.CountUnits(paths_.get(), CUsb::MAX_UNITS);
  units_.clear();
  std::fill(std::begin(rowUnit_), std::end(rowUnit_), -1);
  for (int i = 0; i < count; ++i) {
    Unit unit{paths_[i], SocketOf(paths_[i]), NO_ROW};
    if (!Pinned()) {
      // Units beyond the last slot keep NO_ROW but stay in the list.
      if (i < UNIT_SLOTS) unit.row = i;
    } else if (const auto at = std::find(rows_.begin(), rows_.end(), unit.socket); at != rows_.end()) {
      // The row is the socket's place in the chosen list: with rows "1-3,1-2" a unit in socket 1-2
      // gets row 1, wherever the listing puts it.
      unit.row = static_cast<int>(at - rows_.begin());
    }
    // A path that cannot name a pipe serves no row.
    if (unit.row != NO_ROW && !unit.devicePath.empty()) rowUnit_[unit.row] = i;
    units_.push_back(std::move(unit));
  }
}

// The pointer leads into units_ and lasts only until the next Refresh; copy the text to keep it
// longer.
const char* UnitRoster::RowPath(int slot) const {
  if (slot < 0 || slot >= UNIT_SLOTS || rowUnit_[slot] < 0) return "";
  return units_[static_cast<std::size_t>(rowUnit_[slot])].devicePath.c_str();
}

int UnitRoster::Served() const {
  return static_cast<int>(std::count_if(std::begin(rowUnit_), std::end(rowUnit_), [](int u) { return u >= 0; }));
}

// "usb:1-2" gives "1-2"; a folder path gives its last component, so "/units/A" gives "A".
std::string UnitRoster::SocketOf(const std::string& devicePath) {
  if (devicePath.rfind("usb:", 0) == 0) return devicePath.substr(4);
  const auto slash = devicePath.find_last_of("/\\");
  return slash == std::string::npos ? devicePath : devicePath.substr(slash + 1);
}

std::string UnitRoster::Identify(const std::string& devicePath) {
  return devicePath + ":" + DevicePlugIdentity(devicePath.c_str());
}

// Opens the unit first, then each pipe in its own direction, and stops at the first failure. Only
// a failure to open the unit itself can give InUse, HeldByDriver or Gone.
UnitRoster::Take UnitRoster::Probe(const char* devicePath) {
  const auto takeOf = [](std::uint32_t error) {
    switch (error) {
      case ERROR_SHARING_VIOLATION: return Take::InUse;
      case ERROR_DEVICE_IN_USE: return Take::HeldByDriver;
      case ERROR_ACCESS_DENIED: return Take::NoAccess;
      case ERROR_FILE_NOT_FOUND: return Take::Gone;
      default: return Take::NotAUnit;
    }
  };
  // A shared open: it fails against a worker's hold, not against another listing.
  const HANDLE unit = OpenDevice(devicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  // The error is read at once, before another platform call can replace it.
  if (unit == INVALID_HANDLE_VALUE) return takeOf(GetLastError());
  Take take = Take::Free;
  // A folder unit's pipes have modes of their own: the folder may open when its pipes do not.
  for (const std::uint8_t pipeNumber : {CUsb::OUT_PIPE, CUsb::IN_PIPE}) {
    const bool out = pipeNumber == CUsb::OUT_PIPE;
    const HANDLE pipe = OpenDevicePipe(devicePath, pipeNumber, out ? GENERIC_WRITE : GENERIC_READ,
                                       out ? FILE_SHARE_WRITE : FILE_SHARE_READ);
    if (pipe == INVALID_HANDLE_VALUE) {
      // The unit is there: a pipe that does not open (not a FIFO, no presenter behind it) makes it no unit.
      take = GetLastError() == ERROR_ACCESS_DENIED ? Take::NoAccess : Take::NotAUnit;
      break;
    }
    // Each pipe is closed before the next is tried, so the probe holds nothing once it returns.
    CloseHandle(pipe);
  }
  CloseHandle(unit);
  return take;
}

const char* UnitRoster::TakeName(Take take) {
  switch (take) {
    case Take::Free: return "free";
    case Take::InUse: return "in use";
    case Take::HeldByDriver: return "held by a system driver";
    case Take::NoAccess: return "no access";
    case Take::Gone: return "gone";
    // Leaves the switch for the final return, which also answers for a value outside the
    // enumeration.
    case Take::NotAUnit: break;
  }
  return "not a unit";
}
