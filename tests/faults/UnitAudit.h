#pragma once
// Whether what one unit received can be what the rows bound to it sent. A
// station holds a unit alone while it writes it, so the unit's stream is the
// parts its rows wrote, one after the other in some order. A row that reads
// "Complete" must own a part that is exactly its stream, as the files were at
// its press; any other row a part that is the start of its stream, or
// nothing, where each byte of a file rewritten during the batch may be any of
// the contents that file had.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace faults {

class UnitAudit {
 public:
  struct Row {
    // The stream the row's worker must send its unit.
    std::vector<std::uint8_t> expected;
    // Streams the worker may have sent instead, byte by byte, while a file
    // was rewritten under it: each as long as `expected`.
    std::vector<std::vector<std::uint8_t>> alternatives;
    bool complete = false;
  };

  enum class Finding {
    Fits,
    // The row reads "Complete" over a part that is not exactly its stream.
    FalseComplete,
    // The row did not finish, and its part is not the start of its stream.
    NotItsStream,
  };

  struct Verdict {
    Finding finding = Finding::Fits;
    // The stream's bytes [from, to) are the row's part.
    std::size_t from = 0;
    std::size_t to = 0;
    // For a false complete: bytes missing, extra or different.
    std::uint64_t bytesOff = 0;
  };

  struct Result {
    // One per row, in the rows' order, from the order and split of the
    // stream that leaves the fewest rows unexplained.
    std::vector<Verdict> rows;
    // Bytes of a unit no row was bound to.
    std::uint64_t unowned = 0;
  };

  static Result Judge(const std::vector<std::uint8_t>& got, const std::vector<Row>& rows);
};

}  // namespace faults
