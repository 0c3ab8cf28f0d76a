#pragma once
// A batch's progress on standard output: on a terminal, one live line per
// unit (row, device path, kind, percent, bytes), rewritten in place;
// otherwise one JSON object per line for each change of a unit's state, and
// one when the batch ends with every unit's end state.
#include "cli/ProgressPanel.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

class ProgressPrinter {
 public:
  // A row the batch serves: a row pinned to an empty socket is not one.
  struct Row {
    std::uint8_t slot;
    std::string device;
  };
  struct UnitEnd {
    std::uint8_t slot;
    std::string device;
    std::string result;  // "Complete", the row's failure text, or "interrupted"
  };

  // `live`: on a terminal, the live lines besides each batch's summary.
  ProgressPrinter(std::ostream& out, bool json, bool live) : out_(out), json_(json), live_(live) {}

  void BatchStarted(std::int64_t batch, const std::vector<Row>& rows);
  void UnitChanged(std::int64_t batch, const std::string& device, const ProgressPanel::Event& event);
  // Rewrites the live lines from the board (terminal only).
  void Refresh(const StatusBoard& board);
  void BatchEnded(std::int64_t batch, const std::vector<UnitEnd>& ends, int status, const StatusBoard& board);

 private:
  static std::string LiveLine(const Row& served, const UnitRowState& row);

  std::ostream& out_;
  const bool json_;
  const bool live_;
  std::vector<Row> rows_;
  bool drawn_ = false;
};
