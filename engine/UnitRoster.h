#pragma once
// The units the station sees, from one walk of the class (CUsb::CountUnits),
// in the source's order, and the row that serves each. Without a row map row
// N serves the Nth unit. With one (rows= in plenwick.conf, --rows) row N
// serves whatever unit sits in the Nth socket named, a USB port path or a
// unit folder's name: an empty socket leaves its row empty without moving
// the others, and a unit in a socket the map does not name is served by no
// row. The window's rows and tips, the launch's binding and plenwick-batch
// all read it.
#include "engine/UnitSlots.h"
#include "usb/CUsb.h"

#include <memory>
#include <string>
#include <vector>

class UnitRoster {
 public:
  static constexpr int NO_ROW = -1;
  // Settings key and option of the row map.
  static constexpr const char* ROWS_KEY = "rows";

  // Whether the station could take a unit now, as a worker's first opens would find it.
  enum class Take { Free, InUse, HeldByDriver, NoAccess, Gone, NotAUnit };

  struct Unit {
    std::string devicePath;
    std::string socket;  // the USB port path, or the unit folder's name
    int row = NO_ROW;    // the slot that serves it; NO_ROW when none does
  };

  UnitRoster();

  // "1-2.1,1-2.2,..." into one socket per row: at most UNIT_SLOTS, none empty,
  // none twice. False with `error` naming the text otherwise.
  static bool ParseRows(const std::string& text, std::vector<std::string>& sockets, std::string& error);
  // The row map of a station started with `rowsOption` (null when not given),
  // else rows= in plenwick.conf, else none (an empty map). False with `error`
  // when the one that applies is malformed.
  static bool ChooseRows(const char* rowsOption, std::vector<std::string>& sockets, std::string& error);
  // The process's row map, chosen once at start before any station is made;
  // each new station's roster starts from it.
  static void UseRows(const std::vector<std::string>& sockets);
  static const std::vector<std::string>& ChosenRows();

  // Applies from the next Refresh on; empty: rows follow the source's order.
  void SetRows(const std::vector<std::string>& sockets) { rows_ = sockets; }
  const std::vector<std::string>& Rows() const { return rows_; }
  bool Pinned() const { return !rows_.empty(); }

  // Walks the class afresh (window's thread, or the one that launches).
  void Refresh(CUsb& usb);
  // Every unit present at the last refresh, at most CUsb::MAX_UNITS, in the source's order.
  const std::vector<Unit>& Units() const { return units_; }
  int Present() const { return static_cast<int>(units_.size()); }
  // The device path of the unit row `slot` serves; "" when the row has none.
  const char* RowPath(int slot) const;
  bool RowHasUnit(int slot) const { return RowPath(slot)[0] != '\0'; }
  // Rows with a unit, and units present that no row serves.
  int Served() const;
  int Unserved() const { return Present() - Served(); }

  // A device path's socket: after "usb:" for USB, else the last path element.
  static std::string SocketOf(const std::string& devicePath);
  // The device path and what tells this plug from the next at the same place.
  static std::string Identify(const std::string& devicePath);
  // Opens the unit as a worker's first opens do (the unit, then its OUT and
  // IN pipes), closes them again and says what stood in the way. Writes
  // nothing, but holds the unit for a moment: a station pressing Batch Update
  // on it at that moment finds it in use.
  static Take Probe(const char* devicePath);
  // "free", "in use", "held by a system driver", "no access", "gone", "not a unit".
  static const char* TakeName(Take take);

 private:
  std::vector<std::string> rows_;
  std::vector<Unit> units_;
  std::unique_ptr<CUsb::DevicePath[]> paths_;  // the walk's buffer
  int rowUnit_[UNIT_SLOTS];                    // index into units_, or -1
};
