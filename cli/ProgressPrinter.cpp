/*
 * Turns a batch's course into output in one of two forms, chosen at construction. With JSON on,
 * the start, each unit event and the end are written as single lines at once, and Refresh does
 * nothing. Otherwise unit events print nothing: Refresh redraws the whole block of rows from the
 * board, if live, and the end adds a summary line. BatchStarted must come first, since it stores
 * the rows that Refresh draws and marks the block as not yet drawn.
 */
#include "cli/ProgressPrinter.h"

#include "engine/StationTexts.h"
#include "records/Utf8Text.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

using Json = nlohmann::ordered_json;

// One JSON object on its own line. Every line is valid UTF-8 whatever bytes a
// device path holds: each maximal part that does not decode is shown as
// U+FFFD (records/Utf8Text.h).
void WriteLine(std::ostream& out, const Json& line) {
  // Indent -1 keeps the object on one line, and the replace handler substitutes bad bytes where
  // the default would throw.
  out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  // Flushed per line, so a program reading a pipe gets each event as it happens.
  out.flush();
}

const char* StateName(UnitRowState::KindText text) {
  switch (text) {
    case UnitRowState::KindText::Updating: return "updating";
    case UnitRowState::KindText::Waiting: return "waiting";
    case UnitRowState::KindText::Complete: return "complete";
    case UnitRowState::KindText::Failure: return "failed";
    case UnitRowState::KindText::Initial: break;
  }
  return "initial";
}

}  // namespace

void ProgressPrinter::BatchStarted(std::int64_t batch, const std::vector<Row>& rows) {
  rows_ = rows;
  // The new batch gets a block of its own: with this still true, the first Refresh would move up
  // and overwrite the previous batch's output.
  drawn_ = false;
  if (!json_) return;
  Json units = Json::array();
  for (const Row& r : rows)
    units.push_back({{"row", texts::RowName(r.slot)}, {"slot", int{r.slot}}, {"device", r.device}});
  WriteLine(out_, {{"event", "batch_started"}, {"batch", batch}, {"units", units}});
}

void ProgressPrinter::UnitChanged(std::int64_t batch, const std::string& device, const ProgressPanel::Event& event) {
  if (!json_) return;
  const UnitRowState& row = event.row;
  Json line = {{"event", "unit"},         {"batch", batch},   {"row", texts::RowName(event.slot)},
               {"slot", int{event.slot}}, {"device", device}, {"state", StateName(row.kindText)}};
  // The kind is given only while a file is under way or awaited; an ended row carries a result
  // instead.
  if (row.kindText == UnitRowState::KindText::Updating || row.kindText == UnitRowState::KindText::Waiting)
    line["kind"] = UpdateKindName(row.kind);
  if (row.kindText == UnitRowState::KindText::Failure) line["result"] = row.failure;
  if (row.kindText == UnitRowState::KindText::Complete) line["result"] = texts::COMPLETE;
  // A new kind's row still shows the previous file's size text until its first
  // block; a row the launch reset has none yet.
  if (row.kindText != UnitRowState::KindText::Updating && row.sizeText != UnitRowState::SizeText::Initial) {
    line["bytes"] = row.bytesSent;
    line["total"] = row.totalBytes;
    line["percent"] = row.position;
  }
  WriteLine(out_, line);
}

std::string ProgressPrinter::LiveLine(const Row& served, const UnitRowState& row) {
  std::string kind;
  switch (row.kindText) {
    case UnitRowState::KindText::Updating: kind = UpdateKindName(row.kind); break;
    case UnitRowState::KindText::Waiting: kind = texts::WAITING; break;
    case UnitRowState::KindText::Complete: kind = texts::COMPLETE; break;
    case UnitRowState::KindText::Failure: kind = row.failure; break;
    case UnitRowState::KindText::Initial: kind = "-"; break;
  }
  char numbers[80] = "";
  // Stays an empty string until the row has a size text, so no made-up zeros are shown. The
  // longest result, with three ten-digit numbers, is well under 80 characters.
  if (row.sizeText != UnitRowState::SizeText::Initial)
    std::snprintf(numbers, sizeof numbers, "%3u%%  %u of %u Bytes", row.position, row.bytesSent, row.totalBytes);
  return texts::RowName(served.slot) + "  " + records::Utf8Text::Repaired(served.device) + "  " + kind + "  " + numbers;
}

void ProgressPrinter::Refresh(const StatusBoard& board) {
  if (json_ || !live_ || rows_.empty()) return;
  // Moves the cursor up to the block's first line, e.g. 4 lines for 4 rows. Each row ends in a
  // newline, so the cursor rests just below the block after every draw, and this count relies on
  // that.
  if (drawn_) out_ << "\x1b[" << rows_.size() << "A";
  // Clearing the line first keeps the tail of a longer earlier text from showing behind a shorter
  // one.
  for (const Row& r : rows_) out_ << "\r\x1b[2K" << LiveLine(r, board.Snapshot(r.slot)) << "\n";
  out_.flush();
  drawn_ = true;
}

void ProgressPrinter::BatchEnded(std::int64_t batch, const std::vector<UnitEnd>& ends, int status,
                                 const StatusBoard& board) {
  int complete = 0;
  // Anything but the exact complete text counts as failed: of three units with one "interrupted",
  // 2 are complete and 1 failed.
  for (const UnitEnd& e : ends) complete += e.result == texts::COMPLETE;
  if (!json_) {
    // A last redraw puts the final states on the live lines before the summary goes below them.
    Refresh(board);
    out_ << "Batch " << batch << ": " << complete << " of " << ends.size() << " units Complete\n";
    out_.flush();
    return;
  }
  Json units = Json::array();
  for (const UnitEnd& e : ends)
    units.push_back(
        {{"row", texts::RowName(e.slot)}, {"slot", int{e.slot}}, {"device", e.device}, {"result", e.result}});
  WriteLine(out_, {{"event", "batch_ended"},
                   {"batch", batch},
                   {"status", status},
                   {"complete", complete},
                   {"failed", static_cast<int>(ends.size()) - complete},
                   {"units", units}});
}
