/*
 * Turns clock readings and typed dates into one fixed-width UTC text, so that the two can be
 * compared as strings. One method splits a time point into calendar and clock fields; the other
 * reads text piece by piece, dropping each piece once it is matched. Both print with the same
 * layout, and neither keeps state.
 */
#include "records/UtcTime.h"

#include <cstdio>
#include <cstdlib>

namespace records {

std::string UtcTime::Format(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day is not negative even before 1970: 1 ms
  // before the epoch gives 1969-12-31T23:59:59.999Z.
  const auto ms = floor<milliseconds>(when);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss time{ms - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text;
}

std::string UtcTime::Normalize(const std::string& date) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0, used = 0;
  const char* text = date.c_str();
  // %n stores how many characters were read; asking for 10 turns away short fields, as "2026-1-5"
  // reads only 8.
  if (std::sscanf(text, "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || used != 10) return {};
  std::string rest = date.substr(10);
  if (!rest.empty()) {
    int more = 0;
    if (std::sscanf(rest.c_str(), "T%2d:%2d%n", &h, &mi, &more) == 2 && more == 6) {
      rest = rest.substr(6);
      if (std::sscanf(rest.c_str(), ":%2d%n", &s, &more) == 1 && more == 3) {
        rest = rest.substr(3);
        // Milliseconds, as the records print them; fewer digits are tenths or hundredths.
        if (!rest.empty() && rest[0] == '.') {
          std::size_t digits = 0;
          while (1 + digits < rest.size() && rest[1 + digits] >= '0' && rest[1 + digits] <= '9') ++digits;
          if (digits == 0 || digits > 3) return {};
          // Padded with zeros, then cut to three digits: "5" becomes 500 and "12" becomes 120.
          ms = std::atoi((rest.substr(1, digits) + "00").substr(0, 3).c_str());
          rest = rest.substr(1 + digits);
        }
      }
    } else {
      return {};
    }
    if (rest == "Z") rest.clear();
    if (!rest.empty()) return {};
  }
  // Ranges are checked before month and day are cast to unsigned.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0) return {};
  const std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                        std::chrono::day{static_cast<unsigned>(d)}};
  if (!day.ok()) return {};  // 2026-02-30 is no date
  // Written from the fields, not through a clock's time point, which ends in the year 2262.
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", y, mo, d, h, mi, s, ms);
  return out;
}

}  // namespace records
