#pragma once
// One figure measured once per round of a run: the table gives its median and
// the spread of the rounds (lowest..highest), so that a noisy spell of the
// machine shows as a wide spread instead of moving the figure.
#include <cstddef>
#include <string>
#include <vector>

namespace bench {

class RoundFigure {
 public:
  void Add(double value) { values_.push_back(value); }
  std::size_t Rounds() const { return values_.size(); }
  // 0 when no round was added.
  double Median() const;
  double Lowest() const;
  double Highest() const;
  // The median and the spread, each with `format` (one printf conversion for
  // a double): "0.91 (0.88..0.95)".
  std::string Text(const char* format) const;

 private:
  std::vector<double> values_;
};

}  // namespace bench
