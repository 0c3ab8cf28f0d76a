/*
 * Describes the columns of a unit record and of a file entry as constant tables, and moves one
 * field at a time between a row and text or a 64-bit integer. Code that walks UnitFields or
 * FileFields can read or fill a row without naming its members. Each template finds the member
 * through the variant held in the field, and the text pair hands over to the number pair when the
 * member is no string.
 */
#include "records/RecordFields.h"

#include <cstdlib>

namespace records {

namespace {

using enum FieldType;
using enum FieldPhase;

// Entries that stop after the phase take Field's defaults: there since schema version 1, with no
// expression for older records.
const Field<UnitRecord> UNIT_FIELDS[] = {
    {"batch_id", "batch", Number, &UnitRecord::batchId, Start},
    {"station", "station", Text, &UnitRecord::station, Start},
    {"started_at", "started", Time, &UnitRecord::startedAt, Start},
    {"ended_at", "ended", Time, &UnitRecord::endedAt, End},
    {"row", "row", Text, &UnitRecord::row, Start},
    {"device_path", "device", Text, &UnitRecord::devicePath, Start},
    {"serial", "serial", Text, &UnitRecord::serial, Start},
    {"model", "model", Text, &UnitRecord::model, Batch},
    {"reset_mode", "reset_mode", Flag, &UnitRecord::resetMode, End},
    {"state", "state", Text, &UnitRecord::state, End},
    {"result", "result", Text, &UnitRecord::result, End},
};

// The entries marked 2 came with schema version 2. The last value is the SQL that stands in for
// older records: 3 blocks sent give 192 bytes.
const Field<FileEntry> FILE_FIELDS[] = {
    {"kind", "kind", Text, &FileEntry::kind, Start},
    {"path", "path", Text, &FileEntry::path, Start},
    {"size", "size", Number, &FileEntry::size, Start},
    {"file_sha256", "file_sha256", Text, &FileEntry::fileSha256, Start, 2, "''"},
    // Only whole 64-byte blocks ever went out.
    {"bytes_sent", "bytes_sent", Number, &FileEntry::bytesSent, Start, 2, "blocks_sent * 64"},
    {"sha256", "sha256", Text, &FileEntry::sha256, Start},
    {"blocks_sent", "blocks_sent", Number, &FileEntry::blocksSent, Start},
    {"blocks_announced", "blocks_announced", Number, &FileEntry::blocksAnnounced, Start},
    {"result", "file_result", Text, &FileEntry::result, Start},
};

}  // namespace

std::span<const Field<UnitRecord>> UnitFields() { return UNIT_FIELDS; }
std::span<const Field<FileEntry>> FileFields() { return FILE_FIELDS; }

template <class Row>
std::int64_t NumberOf(const Field<Row>& field, const Row& row) {
  return std::visit(
      [&](auto member) -> std::int64_t {
        using Value = std::remove_cvref_t<decltype(row.*member)>;
        // A string member is parsed as decimal; text that does not begin with a number gives 0.
        if constexpr (std::is_same_v<Value, std::string>)
          return std::strtoll((row.*member).c_str(), nullptr, 10);
        else
          return static_cast<std::int64_t>(row.*member);
      },
      field.member);
}

template <class Row>
std::string TextOf(const Field<Row>& field, const Row& row) {
  // The first star follows the pointer from get_if, the second the member pointer it leads to.
  if (const auto* text = std::get_if<std::string Row::*>(&field.member)) return row.**text;
  return std::to_string(NumberOf(field, row));
}

template <class Row>
void SetNumber(const Field<Row>& field, Row& row, std::int64_t value) {
  std::visit(
      [&](auto member) {
        using Value = std::remove_cvref_t<decltype(row.*member)>;
        // The member's type picks the conversion: 5 becomes "5" in a string, true in a bool and 5
        // in an integer.
        if constexpr (std::is_same_v<Value, std::string>)
          row.*member = std::to_string(value);
        else if constexpr (std::is_same_v<Value, bool>)
          row.*member = value != 0;
        else
          row.*member = static_cast<Value>(value);
      },
      field.member);
}

// For a member that is no string only a leading number counts, so "1" sets a flag and "true"
// clears it.
template <class Row>
void SetText(const Field<Row>& field, Row& row, const std::string& text) {
  if (const auto* member = std::get_if<std::string Row::*>(&field.member))
    row.** member = text;
  else
    SetNumber(field, row, std::strtoll(text.c_str(), nullptr, 10));
}

// The template bodies are in this file alone, so both row types are instantiated here; a further
// row type needs its own four lines or it will not link.
template std::string TextOf(const Field<UnitRecord>&, const UnitRecord&);
template std::string TextOf(const Field<FileEntry>&, const FileEntry&);
template std::int64_t NumberOf(const Field<UnitRecord>&, const UnitRecord&);
template std::int64_t NumberOf(const Field<FileEntry>&, const FileEntry&);
template void SetText(const Field<UnitRecord>&, UnitRecord&, const std::string&);
template void SetText(const Field<FileEntry>&, FileEntry&, const std::string&);
template void SetNumber(const Field<UnitRecord>&, UnitRecord&, std::int64_t);
template void SetNumber(const Field<FileEntry>&, FileEntry&, std::int64_t);

}  // namespace records
