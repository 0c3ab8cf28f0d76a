#include "records/HistoryWriter.h"

#include <string_view>

namespace records {

namespace {

constexpr const char* CSV_HEADER =
    "batch,station,started,ended,row,device,serial,model,reset_mode,state,result,"
    "kind,path,size,sha256,blocks_sent,blocks_announced,file_result";

}  // namespace

std::string HistoryWriter::CsvField(const std::string& text) {
  std::string field = text;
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

void HistoryWriter::WriteCsv(const std::vector<UnitRecord>& records, std::ostream& out) {
  out << CSV_HEADER << "\r\n";
  for (const UnitRecord& r : records) {
    const std::string unit = std::to_string(r.batchId) + "," + CsvField(r.station) + "," + CsvField(r.startedAt) + "," +
                             CsvField(r.endedAt) + "," + CsvField(r.row) + "," + CsvField(r.devicePath) + "," +
                             CsvField(r.serial) + "," + CsvField(r.model) + "," + (r.resetMode ? "1" : "0") + "," +
                             CsvField(r.state) + "," + CsvField(r.result);
    if (r.files.empty()) out << unit << ",,,,,,,\r\n";
    for (const FileEntry& f : r.files)
      out << unit << "," << CsvField(f.kind) << "," << CsvField(f.path) << "," << f.size << "," << CsvField(f.sha256)
          << "," << f.blocksSent << "," << f.blocksAnnounced << "," << CsvField(f.result) << "\r\n";
  }
}

void HistoryWriter::WriteTable(const std::vector<UnitRecord>& records, std::ostream& out) {
  for (const UnitRecord& r : records) {
    out << "batch " << r.batchId << "  " << r.startedAt << " .. " << (r.endedAt.empty() ? "-" : r.endedAt) << "  "
        << r.row << "  " << r.devicePath;
    if (!r.serial.empty()) out << "  serial " << r.serial;
    out << "  " << r.model << (r.resetMode ? "  reset mode" : "") << "  " << r.station << "  " << r.result << "\n";
    for (const FileEntry& f : r.files)
      out << "    " << f.kind << "  " << f.path << "  " << f.size << " bytes  " << f.blocksSent << "/"
          << f.blocksAnnounced << " blocks  sha256 " << f.sha256 << "  " << f.result << "\n";
  }
}

}  // namespace records
