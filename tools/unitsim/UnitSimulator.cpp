/*
 * Keeps a map from unit name to SimulatedUnit and forwards each query to the unit that Find
 * returns. Plug and Unplug hold lifecycleMutex_ throughout and take unitsMutex_ only briefly
 * inside it, so lookups go on while a unit's thread is being joined; that lock order must be kept.
 * An unplugged unit stays in the map, its results still readable, until Plug puts a new unit under
 * the same name.
 */
#include "UnitSimulator.h"

#include "platform/Guid.h"
#include "usb/UnitInterfaceGuid.h"

#include <filesystem>
#include <stdexcept>

namespace unitsim {
namespace {

// The class folder the station lists units in.
std::string MakeClassFolder(const std::string& deviceRoot) {
  char text[platform::GUID_TEXT_SIZE];
  platform::FormatGuid(UNIT_INTERFACE_GUID, text);
  // Absolute and normalised, so device paths do not depend on the working directory: in /tmp,
  // "a/../b" gives /tmp/b/ and the GUID text.
  const std::filesystem::path folder = (std::filesystem::absolute(deviceRoot) / text).lexically_normal();
  std::filesystem::create_directories(folder);
  return folder.string();
}

}  // namespace

UnitSimulator::UnitSimulator(std::string deviceRoot, UnitObserver* observer)
    : classFolder_(MakeClassFolder(deviceRoot)), observer_(observer) {}

UnitSimulator::~UnitSimulator() {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  std::map<std::string, std::shared_ptr<SimulatedUnit>> units;
  {
    std::lock_guard<std::mutex> lock(unitsMutex_);
    // Unplugs from a copy, since an observer called meanwhile may look up a unit, which needs
    // unitsMutex_.
    units = units_;
  }
  for (auto& [name, unit] : units) unit->Unplug();
}

std::string UnitSimulator::Plug(const std::string& name, const UnitOptions& options) {
  // The name becomes one folder in the class folder, so "a/b", ".." and any other leading dot are
  // refused.
  if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos) {
    throw std::invalid_argument("not a unit name: \"" + name + "\"");
  }
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  if (const auto old = Find(name)) {
    if (old->IsPlugged()) throw std::invalid_argument(name + " is already plugged");
    old->Unplug();  // joins the thread of a unit that unplugged itself
  }
  // Built before the map changes: if the constructor throws, the earlier unit and its results are
  // still found under the name.
  auto unit = std::make_shared<SimulatedUnit>(classFolder_, name, options, observer_);
  std::lock_guard<std::mutex> lock(unitsMutex_);
  units_[name] = unit;
  return unit->DevicePath();
}

void UnitSimulator::Unplug(const std::string& name) {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  if (const auto unit = Find(name)) unit->Unplug();
}

bool UnitSimulator::IsPlugged(const std::string& name) const {
  const auto unit = Find(name);
  return unit && unit->IsPlugged();
}

std::vector<std::uint8_t> UnitSimulator::Stream(const std::string& name) const {
  const auto unit = Find(name);
  return unit ? unit->Stream() : std::vector<std::uint8_t>{};
}

std::vector<ReceivedFile> UnitSimulator::Files(const std::string& name) const {
  const auto unit = Find(name);
  return unit ? unit->Files() : std::vector<ReceivedFile>{};
}

std::vector<std::string> UnitSimulator::Violations(const std::string& name) const {
  const auto unit = Find(name);
  return unit ? unit->Violations() : std::vector<std::string>{};
}

std::uint64_t UnitSimulator::BlocksReceived(const std::string& name) const {
  const auto unit = Find(name);
  return unit ? unit->BlocksReceived() : 0;
}

std::uint64_t UnitSimulator::BytesReceived(const std::string& name) const {
  const auto unit = Find(name);
  return unit ? unit->BytesReceived() : 0;
}

void UnitSimulator::WaitIdle(const std::string& name) const {
  if (const auto unit = Find(name)) unit->WaitIdle();
}

std::vector<std::string> UnitSimulator::Names() const {
  std::lock_guard<std::mutex> lock(unitsMutex_);
  std::vector<std::string> names;
  names.reserve(units_.size());
  for (const auto& entry : units_) names.push_back(entry.first);
  return names;
}

// The shared pointer lets a caller go on reading a unit after Plug has replaced it in the map.
std::shared_ptr<SimulatedUnit> UnitSimulator::Find(const std::string& name) const {
  std::lock_guard<std::mutex> lock(unitsMutex_);
  const auto found = units_.find(name);
  return found == units_.end() ? nullptr : found->second;
}

}  // namespace unitsim
