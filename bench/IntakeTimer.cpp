/*
 * Stamps the units' reads with a steady clock and works out transfer times from the stamps. The
 * observer calls fill one record per unit, made of atomics because units report from their own
 * threads. Reset belongs before a run and the readings after the units have gone idle. A stamp of
 * 0 stands for nothing received yet.
 */
#include "bench/IntakeTimer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

namespace bench {
namespace {

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int IntakeTimer::IndexOf(const std::string& unit) {
  // Parsed, not compared with each name: it runs on every read of a unit.
  if (unit.size() != 7 || unit.compare(0, 6, "unit-0") != 0) return -1;
  // "unit-03" gives 3; a last character that is no digit, or a number past the slots, is refused
  // below.
  const int i = unit[6] - '0';
  return i >= 0 && i < UNIT_SLOTS ? i : -1;
}

void IntakeTimer::Reset(std::uint64_t commandBytes) {
  commandBytes_ = commandBytes;
  for (Unit& u : units_) {
    u.firstNs = 0;
    u.fileFirstNs = 0;
    u.lastNs = 0;
    u.bytes = 0;
    u.files = 0;
  }
  violations_ = 0;
}

double IntakeTimer::SpanSeconds() const {
  std::int64_t first = std::numeric_limits<std::int64_t>::max();
  std::int64_t last = 0;
  for (const Unit& u : units_) {
    // An idle unit's first stamp is 0 and would win the minimum, stretching the span back to the
    // clock's epoch.
    if (u.bytes.load() == 0) continue;
    first = std::min(first, u.firstNs.load());
    last = std::max(last, u.lastNs.load());
  }
  return last == 0 ? 0.0 : static_cast<double>(last - first) * 1e-9;
}

double IntakeTimer::MeanUnitFileSeconds() const {
  std::int64_t total = 0;
  int units = 0;
  for (const Unit& u : units_) {
    if (u.fileFirstNs.load() == 0) continue;
    total += u.lastNs.load() - u.fileFirstNs.load();
    ++units;
  }
  return units == 0 ? 0.0 : static_cast<double>(total) * 1e-9 / units;
}

void IntakeTimer::StreamReceived(const std::string& unit, const std::uint8_t*, std::size_t size) {
  const int i = IndexOf(unit);
  if (i < 0 || size == 0) return;
  // Only the unit's own thread writes its record.
  Unit& u = units_[i];
  const std::int64_t now = NowNs();
  if (u.firstNs.load(std::memory_order_relaxed) == 0) u.firstNs.store(now);
  u.lastNs.store(now);
  const std::uint64_t before = u.bytes.fetch_add(size);
  // True for the one read that passes the end of the commands. With 192 command bytes, the read
  // from 192 to 256 sets the stamp; the next starts at 256 and does not.
  if (const std::uint64_t commands = commandBytes_.load(); before <= commands && before + size > commands)
    u.fileFirstNs.store(now);
}

void IntakeTimer::FileReceived(const std::string& unit, const unitsim::ReceivedFile& file) {
  const int i = IndexOf(unit);
  if (i >= 0 && file.complete) units_[i].files.fetch_add(1);
}

void IntakeTimer::ViolationFound(const std::string&, const std::string&) { violations_.fetch_add(1); }

void IntakeTimer::Unplugged(const std::string&) {}

}  // namespace bench
