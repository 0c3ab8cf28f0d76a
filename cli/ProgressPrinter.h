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
  struct UnitEnd {
    std::uint8_t slot;
    std::string device;
    std::string result;  // "Complete", the row's failure text, or "interrupted"
  };

  // `live`: on a terminal, the live lines besides each batch's summary.
  ProgressPrinter(std::ostream& out, bool json, bool live) : out_(out), json_(json), live_(live) {}

  void BatchStarted(std::int64_t batch, const std::vector<std::string>& devices);
  void UnitChanged(std::int64_t batch, const std::string& device, const ProgressPanel::Event& event);
  // Rewrites the live lines from the board (terminal only).
  void Refresh(const StatusBoard& board);
  void BatchEnded(std::int64_t batch, const std::vector<UnitEnd>& ends, int status, const StatusBoard& board);

 private:
  std::string LiveLine(std::uint8_t slot, const UnitRowState& row) const;

  std::ostream& out_;
  const bool json_;
  const bool live_;
  std::vector<std::string> devices_;
  bool drawn_ = false;
};
