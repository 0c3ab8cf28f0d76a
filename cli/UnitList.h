#pragma once
// The present units, in enumeration order (a unit's position is its slot),
// through the same class listing the station counts. Each has an identity
// beside its device path: a unit pulled and a new one plugged into the same
// place have the same path but not the same identity.
#include <string>
#include <vector>

class UnitList {
 public:
  struct Unit {
    std::string devicePath;
    std::string identity;  // the path and what tells this plug from the next
  };
  static std::vector<Unit> Present();
  static Unit Identify(const std::string& devicePath);
};
