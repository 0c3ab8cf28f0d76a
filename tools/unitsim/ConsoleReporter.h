#pragma once
// The unitsim program's view of unit events: one flushed line per event on
// standard output and, when a record folder is given, the files of each unit
// in DIR/<unit>/.
#include "UnitObserver.h"

#include <cstddef>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace unitsim {

class ConsoleReporter final : public UnitObserver {
 public:
  // An empty `recordDir` writes nothing to disk.
  explicit ConsoleReporter(std::string recordDir);
  ~ConsoleReporter() override;
  ConsoleReporter(const ConsoleReporter&) = delete;
  ConsoleReporter& operator=(const ConsoleReporter&) = delete;

  // Starts a unit's record afresh; called before the unit is plugged.
  void Prepare(const std::string& unit);
  // One line on standard output, flushed at once.
  void Print(const std::string& line);
  // Files completed since the unit was last prepared.
  std::size_t FilesReceived(const std::string& unit) const;

  void StreamReceived(const std::string& unit, const std::uint8_t* data, std::size_t size) override;
  void FileReceived(const std::string& unit, const ReceivedFile& file) override;
  void ViolationFound(const std::string& unit, const std::string& text) override;
  void Unplugged(const std::string& unit) override;

 private:
  struct Record {
    std::FILE* stream = nullptr;
    std::size_t files = 0;
  };

  void PrintLocked(const std::string& line);
  std::string UnitFolder(const std::string& unit) const { return recordDir_ + "/" + unit; }

  const std::string recordDir_;
  mutable std::mutex mutex_;
  std::map<std::string, Record> records_;
};

}  // namespace unitsim
