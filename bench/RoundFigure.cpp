/*
 * Reduces the values of a run's rounds to their median, lowest and highest, and writes the three
 * as one text. With no rounds each is 0.
 */
#include "bench/RoundFigure.h"

#include "bench/ResultTable.h"

#include <algorithm>

namespace bench {

double RoundFigure::Median() const {
  if (values_.empty()) return 0;
  // Sorts a copy, so values_ keeps the order of the rounds.
  std::vector<double> sorted = values_;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t middle = sorted.size() / 2;
  // Five values give sorted[2]; four give the mean of sorted[1] and sorted[2].
  return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

double RoundFigure::Lowest() const { return values_.empty() ? 0 : *std::min_element(values_.begin(), values_.end()); }

double RoundFigure::Highest() const { return values_.empty() ? 0 : *std::max_element(values_.begin(), values_.end()); }

std::string RoundFigure::Text(const char* format) const {
  return ResultTable::Format(format, Median()) + " (" + ResultTable::Format(format, Lowest()) + ".." +
         ResultTable::Format(format, Highest()) + ")";
}

}  // namespace bench
