#pragma once
// Times as the records keep them: UTC, ISO 8601 with milliseconds, so that
// text order is time order.
#include <chrono>
#include <string>

namespace records {

class UtcTime {
 public:
  // "2026-12-22T06:30:00.125Z"
  static std::string Format(std::chrono::system_clock::time_point when);
  // Accepts "YYYY-MM-DD", "YYYY-MM-DDTHH:MM", "YYYY-MM-DDTHH:MM:SS" and
  // "YYYY-MM-DDTHH:MM:SS.fff" (one to three digits: what the history prints),
  // with an optional "Z", as UTC; the time in the records' own form, or ""
  // when the text is not such a date.
  static std::string Normalize(const std::string& date);
};

}  // namespace records
