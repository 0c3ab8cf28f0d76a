#pragma once
// The records as text: CSV for spreadsheets and line systems (one line per
// file sent, the unit's fields repeated; a unit that was sent no file has one
// line with the file fields empty), or a table for a person. Every line is
// valid UTF-8, whatever bytes a path holds (Utf8Text.h).
#include "records/UnitRecord.h"

#include <ostream>
#include <string>
#include <vector>

namespace records {

class HistoryWriter {
 public:
  // The CSV's first line, from the records' fields (RecordFields.h).
  static std::string CsvHeader();
  static void WriteCsv(const std::vector<UnitRecord>& records, std::ostream& out);
  static void WriteTable(const std::vector<UnitRecord>& records, std::ostream& out);
  // One CSV field: quoted when it holds a comma, a quote, a line break or
  // leading/trailing space; a field that a spreadsheet would read as a
  // formula (one beginning with = + - @, a tab or a carriage return) is
  // prefixed with a quote mark.
  static std::string CsvField(const std::string& text);
};

}  // namespace records
