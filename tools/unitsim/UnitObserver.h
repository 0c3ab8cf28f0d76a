#pragma once
// Events of simulated units, for a caller that shows or stores them as they
// happen (the command-line program). Called on the unit's own thread: keep
// each call short, and do not plug or unplug units from inside one.
#include "ReceivedFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace unitsim {

class UnitObserver {
 public:
  virtual ~UnitObserver() = default;
  // Bytes the unit took from its OUT pipe, in stream order.
  virtual void StreamReceived(const std::string& unit, const std::uint8_t* data, std::size_t size) = 0;
  // A file whose last announced block has arrived (its bytes only when the unit records).
  virtual void FileReceived(const std::string& unit, const ReceivedFile& file) = 0;
  virtual void ViolationFound(const std::string& unit, const std::string& text) = 0;
  // The unit's folder is gone and its pipe ends are closed.
  virtual void Unplugged(const std::string& unit) = 0;
};

}  // namespace unitsim
