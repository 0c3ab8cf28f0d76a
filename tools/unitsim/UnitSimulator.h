#pragma once
// The simulated units of one device root: plugs and unplugs them by name and
// keeps what each one received until the name is plugged again. Every method
// may be called from any thread while units run.
#include "ReceivedFile.h"
#include "SimulatedUnit.h"
#include "UnitObserver.h"
#include "UnitOptions.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace unitsim {

class UnitSimulator {
 public:
  // Makes the device root and its class folder when missing. `observer`, when
  // given, hears every unit's events and must outlive the simulator.
  explicit UnitSimulator(std::string deviceRoot, UnitObserver* observer = nullptr);
  // Unplugs every unit and waits for its thread.
  ~UnitSimulator();
  UnitSimulator(const UnitSimulator&) = delete;
  UnitSimulator& operator=(const UnitSimulator&) = delete;

  // Presents a unit and returns its device path (the absolute path of its
  // folder). A name that was unplugged starts afresh. Throws
  // std::invalid_argument for a name that is not a plain folder name or is
  // still plugged, std::system_error when the unit cannot be built.
  std::string Plug(const std::string& name, const UnitOptions& options = {});
  // Returns once the unit's folder is gone and its pipe ends are closed; does
  // nothing for a name that is not plugged.
  void Unplug(const std::string& name);

  std::string ClassFolder() const { return classFolder_; }
  // False also once a unit has unplugged itself.
  bool IsPlugged(const std::string& name) const;

  // What a unit received; empty or zero for a name never plugged.
  std::vector<std::uint8_t> Stream(const std::string& name) const;
  std::vector<ReceivedFile> Files(const std::string& name) const;
  std::vector<std::string> Violations(const std::string& name) const;
  std::uint64_t BlocksReceived(const std::string& name) const;
  std::uint64_t BytesReceived(const std::string& name) const;
  // Returns once everything already written into the unit's OUT pipe has been
  // read and processed; at once for a unit that is unplugged or stalled.
  void WaitIdle(const std::string& name) const;

  // Every name ever plugged, sorted bytewise.
  std::vector<std::string> Names() const;

 private:
  std::shared_ptr<SimulatedUnit> Find(const std::string& name) const;

  const std::string classFolder_;
  UnitObserver* const observer_;
  // Plugging and unplugging happen one at a time; lookups take only unitsMutex_,
  // so an observer may read a unit while another one is being unplugged.
  std::mutex lifecycleMutex_;
  mutable std::mutex unitsMutex_;
  std::map<std::string, std::shared_ptr<SimulatedUnit>> units_;
};

}  // namespace unitsim
