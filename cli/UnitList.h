#pragma once
// plenwick-batch --list: the units the station sees, in its order, with the
// row that serves each and whether the station could take it now; with a
// row map, also the rows whose socket is empty. Probes each unit as a
// worker's first opens would, and writes nothing to any.
#include "engine/UnitRoster.h"
#include "usb/CUsb.h"

#include <ostream>

class UnitList {
 public:
  // Why a unit present is served by no row.
  static constexpr const char* NOT_IN_ROWS = "not in rows=";
  static constexpr const char* BEYOND_ROWS = "beyond the station's rows";

  // Lists `roster` after a fresh walk: a table for a person, or one JSON
  // object per line.
  static void Write(UnitRoster& roster, CUsb& usb, bool json, std::ostream& out);
};
