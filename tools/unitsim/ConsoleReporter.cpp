/*
 * Prints unit events and, with a record folder, stores what each unit received. Prepare gives a
 * unit a fresh record and an open stream file, to which StreamReceived appends; files and
 * violations are written and closed event by event. One mutex guards the records, the disk writes
 * and the output, so lines from different threads do not mix.
 */
#include "ConsoleReporter.h"

#include <filesystem>

namespace unitsim {

ConsoleReporter::ConsoleReporter(std::string recordDir) : recordDir_(std::move(recordDir)) {}

ConsoleReporter::~ConsoleReporter() {
  for (auto& [unit, record] : records_) {
    if (record.stream) std::fclose(record.stream);
  }
}

void ConsoleReporter::Prepare(const std::string& unit) {
  std::lock_guard<std::mutex> lock(mutex_);
  Record& record = records_[unit];
  // The old stream is closed before the record is overwritten, which would lose the only pointer
  // to it.
  if (record.stream) std::fclose(record.stream);
  record = Record{};
  if (recordDir_.empty()) return;
  const std::string folder = UnitFolder(unit);
  std::filesystem::remove_all(folder);  // the files of an earlier plug of this name
  std::filesystem::create_directories(folder);
  record.stream = std::fopen((folder + "/stream.bin").c_str(), "wb");
  // Leaves an empty file, so a unit without violations has one too.
  if (std::FILE* violations = std::fopen((folder + "/violations.txt").c_str(), "w")) std::fclose(violations);
}

void ConsoleReporter::Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The event methods call PrintLocked directly, since they already hold the mutex and it cannot
  // be locked twice.
  PrintLocked(line);
}

std::size_t ConsoleReporter::FilesReceived(const std::string& unit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = records_.find(unit);
  return found == records_.end() ? 0 : found->second.files;
}

void ConsoleReporter::StreamReceived(const std::string& unit, const std::uint8_t* data, std::size_t size) {
  if (recordDir_.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Record& record = records_[unit];
  if (record.stream) std::fwrite(data, 1, size, record.stream);
}

void ConsoleReporter::FileReceived(const std::string& unit, const ReceivedFile& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The count before this file is its index: the first is named 00, the second 01.
  const std::size_t index = records_[unit].files++;
  char name[32];
  std::snprintf(name, sizeof name, "%02zu-%s.bin", index, KindName(file.kind));
  PrintLocked("file " + unit + " " + KindName(file.kind) + " " + std::to_string(file.announcedSize) + " bytes");
  if (recordDir_.empty()) return;
  if (std::FILE* out = std::fopen((UnitFolder(unit) + "/" + name).c_str(), "wb")) {
    std::fwrite(file.bytes.data(), 1, file.bytes.size(), out);
    std::fclose(out);
  }
}

void ConsoleReporter::ViolationFound(const std::string& unit, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  PrintLocked("violation " + unit + " " + text);
  if (recordDir_.empty()) return;
  if (std::FILE* out = std::fopen((UnitFolder(unit) + "/violations.txt").c_str(), "a")) {
    std::fprintf(out, "%s\n", text.c_str());
    std::fclose(out);
  }
}

void ConsoleReporter::Unplugged(const std::string& unit) {
  std::lock_guard<std::mutex> lock(mutex_);
  Record& record = records_[unit];
  // The stream's bytes reach the file before the line announces the unplug; the stream stays open
  // until the next Prepare or the destructor.
  if (record.stream) std::fflush(record.stream);
  PrintLocked("unplugged " + unit);
}

void ConsoleReporter::PrintLocked(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace unitsim
