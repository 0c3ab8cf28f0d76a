/*
 * Collects measurements in the order they are added and prints them as aligned columns, with a
 * verdict where a target was given. The adding methods only append; the failure count and the
 * column widths are worked out from the stored lines at each call, so rows can still be added
 * after either was asked for.
 */
#include "bench/ResultTable.h"

#include <algorithm>
#include <cstdarg>

namespace bench {

void ResultTable::Heading(const std::string& title) { lines_.push_back({true, title, {}, {}, Verdict::NONE}); }

void ResultTable::Row(const std::string& what, const std::string& value) {
  lines_.push_back({false, what, value, {}, Verdict::NONE});
}

void ResultTable::Row(const std::string& what, const std::string& value, const std::string& target, bool met) {
  lines_.push_back({false, what, value, target, met ? Verdict::PASS : Verdict::FAIL});
}

int ResultTable::Failures() const {
  return static_cast<int>(
      std::count_if(lines_.begin(), lines_.end(), [](const Line& l) { return l.verdict == Verdict::FAIL; }));
}

void ResultTable::Print(std::FILE* out) const {
  // The starting widths are the lengths of the column titles "measurement", "value" and "target",
  // so a column is never narrower than its title.
  std::size_t whatWidth = 11;
  std::size_t valueWidth = 5;
  std::size_t targetWidth = 6;
  for (const Line& l : lines_) {
    // Headings run across the columns, so a long one must not widen the first.
    if (l.heading) continue;
    whatWidth = std::max(whatWidth, l.what.size());
    valueWidth = std::max(valueWidth, l.value.size());
    targetWidth = std::max(targetWidth, l.target.size());
  }
  const int w = static_cast<int>(whatWidth), v = static_cast<int>(valueWidth), t = static_cast<int>(targetWidth);
  std::fprintf(out, "%-*s  %-*s  %-*s  %s\n", w, "measurement", v, "value", t, "target", "result");
  std::fprintf(out, "%s\n", std::string(whatWidth + valueWidth + targetWidth + 14, '-').c_str());
  for (const Line& l : lines_) {
    if (l.heading) {
      std::fprintf(out, "%s\n", l.what.c_str());
      continue;
    }
    const char* verdict = l.verdict == Verdict::PASS ? "PASS" : l.verdict == Verdict::FAIL ? "FAIL" : "";
    std::fprintf(out, "%-*s  %-*s  %-*s  %s\n", w, l.what.c_str(), v, l.value.c_str(), t, l.target.c_str(), verdict);
  }
}

std::string ResultTable::Format(const char* format, ...) {
  // Holds 255 characters and the terminator; vsnprintf cuts off longer text.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

}  // namespace bench
