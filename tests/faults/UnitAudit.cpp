#include "tests/faults/UnitAudit.h"

#include "tests/faults/StreamCompare.h"

#include <algorithm>
#include <climits>

namespace faults {
namespace {

// The audit's own, not the station's: it holds the station to the protocol.
constexpr std::size_t PACKET = 64;

// How many bytes from `from` on fit the row, position by position.
std::size_t FitLength(const std::vector<std::uint8_t>& got, std::size_t from, const UnitAudit::Row& row) {
  const std::size_t n = std::min(got.size() - from, row.expected.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = got[from + i];
    if (b == row.expected[i]) continue;
    if (std::none_of(row.alternatives.begin(), row.alternatives.end(),
                     [&](const std::vector<std::uint8_t>& other) { return other[i] == b; }))
      return i;
  }
  return n;
}

UnitAudit::Verdict Judge(const std::vector<std::uint8_t>& got, std::size_t from, std::size_t to,
                         const UnitAudit::Row& row) {
  UnitAudit::Verdict v{UnitAudit::Finding::Fits, from, to, 0};
  const std::size_t size = to - from;
  if (row.complete) {
    // Only the content at the press makes a "Complete".
    const bool exact =
        size == row.expected.size() && std::equal(got.begin() + static_cast<std::ptrdiff_t>(from),
                                                  got.begin() + static_cast<std::ptrdiff_t>(to), row.expected.begin());
    if (!exact) v.finding = UnitAudit::Finding::FalseComplete;
  } else if (size > row.expected.size() || FitLength(got, from, row) < size) {
    v.finding = UnitAudit::Finding::NotItsStream;
  }
  return v;
}

// Every order of the rows, and for a row that did not finish every place its
// part may end; the last row placed owns the rest.
class Search {
 public:
  Search(const std::vector<std::uint8_t>& got, const std::vector<UnitAudit::Row>& rows)
      : got_(got), rows_(rows), current_(rows.size()), placed_(rows.size(), false) {}

  std::vector<UnitAudit::Verdict> Best() {
    Place(0, 0, 0);
    return best_;
  }

 private:
  void Place(std::size_t from, std::size_t count, int unexplained) {
    if (unexplained >= bestUnexplained_) return;
    if (count == rows_.size()) {
      best_ = current_;
      bestUnexplained_ = unexplained;
      return;
    }
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      if (placed_[r]) continue;
      placed_[r] = true;
      for (const std::size_t to : Ends(from, r, count + 1 == rows_.size())) {
        current_[r] = Judge(got_, from, to, rows_[r]);
        Place(to, count + 1, unexplained + (current_[r].finding != UnitAudit::Finding::Fits));
      }
      placed_[r] = false;
    }
  }

  // Longest first, so that among equal splits the greedy one is kept. A
  // part before another ends where a station stopped writing: after a
  // whole packet.
  std::vector<std::size_t> Ends(std::size_t from, std::size_t r, bool last) const {
    const UnitAudit::Row& row = rows_[r];
    if (last) return {got_.size()};
    if (row.complete) return {std::min(got_.size(), from + row.expected.size())};
    std::vector<std::size_t> ends;
    for (std::size_t n = FitLength(got_, from, row) / PACKET * PACKET;; n -= PACKET) {
      ends.push_back(from + n);
      if (n == 0) break;
    }
    return ends;
  }

  const std::vector<std::uint8_t>& got_;
  const std::vector<UnitAudit::Row>& rows_;
  std::vector<UnitAudit::Verdict> current_;
  std::vector<bool> placed_;
  std::vector<UnitAudit::Verdict> best_;
  int bestUnexplained_ = INT_MAX;
};

}  // namespace

UnitAudit::Result UnitAudit::Judge(const std::vector<std::uint8_t>& got, const std::vector<Row>& rows) {
  Result result;
  if (rows.empty()) {
    result.unowned = got.size();
    return result;
  }
  result.rows = Search(got, rows).Best();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    Verdict& v = result.rows[r];
    if (v.finding != Finding::FalseComplete) continue;
    const std::vector<std::uint8_t> part(got.begin() + static_cast<std::ptrdiff_t>(v.from),
                                         got.begin() + static_cast<std::ptrdiff_t>(v.to));
    v.bytesOff = BytesOff(rows[r].expected, part);
  }
  return result;
}

}  // namespace faults
