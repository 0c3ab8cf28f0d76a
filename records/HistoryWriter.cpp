/*
 * Writes unit records as CSV or as a plain table. The CSV header and rows walk the same field
 * lists and skip the same fields, those with no csv name, so columns and values stay aligned. Text
 * and time values go through CsvField, which repairs, prefixes and quotes them; other types are
 * written as they are.
 */
#include "records/HistoryWriter.h"

#include "records/RecordFields.h"
#include "records/Utf8Text.h"

#include <string_view>

namespace records {

namespace {

template <class Row>
void AddHeader(std::span<const Field<Row>> fields, std::string& header) {
  for (const Field<Row>& f : fields)
    if (f.csv != nullptr) header += std::string(header.empty() ? "" : ",") + f.csv;
}

template <class Row>
std::string CsvFields(std::span<const Field<Row>> fields, const Row* row) {
  std::string line;
  bool first = true;
  for (const Field<Row>& f : fields) {
    if (f.csv == nullptr) continue;
    if (!first) line += ',';
    // A flag, not a test for an empty line: the first field may itself be empty and still needs
    // its comma.
    first = false;
    // Without a row only the commas are written, which keeps a unit with no files as wide as the
    // others.
    if (row != nullptr)
      line += f.type == FieldType::Text || f.type == FieldType::Time ? HistoryWriter::CsvField(TextOf(f, *row))
                                                                     : TextOf(f, *row);
  }
  return line;
}

}  // namespace

// The order matters: the prefix is judged on the repaired text, and quoting sees the prefix. The
// text =A,"B" becomes '=A,"B" and then "'=A,""B""".
std::string HistoryWriter::CsvField(const std::string& text) {
  std::string field = Utf8Text::Repaired(text);
  // A path, a serial number or a failure text beginning with = + - @, a tab
  // or a carriage return would run as a formula.
  if (!field.empty() && std::string_view("=+-@\t\r").find(field[0]) != std::string_view::npos) field.insert(0, 1, '\'');
  const bool quote = field.find_first_of(",\"\r\n") != std::string::npos ||
                     (!field.empty() && (field.front() == ' ' || field.back() == ' '));
  if (!quote) return field;
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string HistoryWriter::CsvHeader() {
  std::string header;
  AddHeader(UnitFields(), header);
  AddHeader(FileFields(), header);
  return header;
}

void HistoryWriter::WriteCsv(const std::vector<UnitRecord>& records, std::ostream& out) {
  out << CsvHeader() << "\r\n";
  for (const UnitRecord& r : records) {
    const std::string unit = CsvFields(UnitFields(), &r);
    if (r.files.empty()) out << unit << "," << CsvFields<FileEntry>(FileFields(), nullptr) << "\r\n";
    // A unit with three files gives three lines, each starting with the same unit fields.
    for (const FileEntry& f : r.files) out << unit << "," << CsvFields(FileFields(), &f) << "\r\n";
  }
}

void HistoryWriter::WriteTable(const std::vector<UnitRecord>& records, std::ostream& out) {
  const auto text = [](const std::string& t) { return Utf8Text::Repaired(t); };
  for (const UnitRecord& r : records) {
    out << "batch " << r.batchId << "  " << r.startedAt << " .. " << (r.endedAt.empty() ? "-" : r.endedAt) << "  "
        << text(r.row) << "  " << text(r.devicePath);
    if (!r.serial.empty()) out << "  serial " << text(r.serial);
    out << "  " << text(r.model) << (r.resetMode ? "  reset mode" : "") << "  " << text(r.station) << "  "
        << text(r.result) << "\n";
    for (const FileEntry& f : r.files)
      out << "    " << text(f.kind) << "  " << text(f.path) << "  " << f.size << " bytes  " << f.blocksSent << "/"
          << f.blocksAnnounced << " blocks  sha256 " << text(f.sha256) << "  " << text(f.result) << "\n";
  }
}

}  // namespace records
