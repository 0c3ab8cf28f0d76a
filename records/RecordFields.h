#pragma once
// A record's fields, described once. Every store's statements, the local
// store's migrations and the history's CSV are made from these lists, so a
// new field is one line here and at most one change per store (the shared
// store's schema file).
#include "records/UnitRecord.h"

#include <cstdint>
#include <span>
#include <string>
#include <variant>

namespace records {

enum class FieldType {
  Text,
  Number,  // an integer of 63 bits at most
  Flag,    // true or false
  Time,    // UTC, ISO 8601 with milliseconds; empty while not known
};

// When a unit's field is written: with its batch, when its worker starts, or
// once when it ends.
enum class FieldPhase { Batch, Start, End };

template <class Row>
struct Field {
  using Member =
      std::variant<std::string Row::*, std::int64_t Row::*, std::uint64_t Row::*, std::uint32_t Row::*, bool Row::*>;

  const char* column;  // in every store
  const char* csv;     // the history's CSV header; nullptr: not in the CSV
  FieldType type;
  Member member;
  FieldPhase phase;
  // The local store's schema version that brought the field, and what records
  // made before it read (an SQLite expression over the table's other columns).
  int since = 1;
  const char* before = nullptr;
};

// The station's record store schema version, as the local store's
// user_version keeps it: 1 as first shipped, 2 with each file's whole hash
// and bytes taken, 3 with every record's key and the station's application_id.
inline constexpr int SCHEMA_VERSION = 3;

// The unit's fields, in the CSV's order. A record's key (record_key) is no
// field: like its id it is the record's identity, made by the store that
// first keeps it and kept by every store after.
std::span<const Field<UnitRecord>> UnitFields();
// A file entry's fields, in the CSV's order (the CSV calls the result file_result).
std::span<const Field<FileEntry>> FileFields();

// A field's value as text: numbers in decimal, a flag as 1 or 0.
template <class Row>
std::string TextOf(const Field<Row>& field, const Row& row);
// A Number or Flag field's value.
template <class Row>
std::int64_t NumberOf(const Field<Row>& field, const Row& row);
template <class Row>
void SetText(const Field<Row>& field, Row& row, const std::string& text);
template <class Row>
void SetNumber(const Field<Row>& field, Row& row, std::int64_t value);

}  // namespace records
