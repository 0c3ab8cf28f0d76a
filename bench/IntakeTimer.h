#pragma once
// Hears the simulated units and notes, per unit, when it took in its first and
// its last bytes of a run and how many it took in: the transfer time as the
// units see it, the same way for the bare loop and for the station. Units are
// named by testsupport::UnitName, unit-00 .. unit-07; a unit's number is the
// slot of its records.
#include "engine/UnitSlots.h"
#include "tools/unitsim/UnitObserver.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace bench {

class IntakeTimer final : public unitsim::UnitObserver {
 public:
  // Forgets the previous run; in the next, the first `commandBytes` of each
  // unit's stream are commands and the rest the file.
  void Reset(std::uint64_t commandBytes);
  // From the first byte any unit took in to the last one, in seconds; 0 before any byte.
  double SpanSeconds() const;
  // The mean over the units that took in file bytes of each one's own time
  // from its first to its last file byte, in seconds; 0 before any.
  double MeanUnitFileSeconds() const;
  std::uint64_t Bytes(int index) const { return units_[index].bytes.load(); }
  std::uint64_t FilesCompleted(int index) const { return units_[index].files.load(); }
  std::uint64_t Violations() const { return violations_.load(); }

  void StreamReceived(const std::string& unit, const std::uint8_t* data, std::size_t size) override;
  void FileReceived(const std::string& unit, const unitsim::ReceivedFile& file) override;
  void ViolationFound(const std::string& unit, const std::string& text) override;
  void Unplugged(const std::string& unit) override;

 private:
  struct Unit {
    std::atomic<std::int64_t> firstNs{0};
    std::atomic<std::int64_t> fileFirstNs{0};
    std::atomic<std::int64_t> lastNs{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> files{0};
  };
  // The slot of a name made by testsupport::UnitName, or -1.
  static int IndexOf(const std::string& unit);

  Unit units_[UNIT_SLOTS];
  std::atomic<std::uint64_t> commandBytes_{0};
  std::atomic<std::uint64_t> violations_{0};
};

}  // namespace bench
