// The records as CSV and as dates: fields that would break a line system's
// reader or run as a spreadsheet formula are quoted, and only real dates
// select a history.
#include "platform/FileIo.h"
#include "records/HistoryWriter.h"
#include "records/UtcTime.h"
#include "records/Utf8Text.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

using records::FileEntry;
using records::HistoryWriter;
using records::UnitRecord;

namespace {

// A finished unit with one file, which the cases below alter. Serial and reset mode are left at
// their defaults, which the CSV shows as an empty field and 0.
UnitRecord Record() {
  UnitRecord r;
  r.batchId = 7;
  r.station = "line-3";
  r.model = "KT-B2";
  r.startedAt = "2026-12-22T06:00:01.000Z";
  r.endedAt = "2026-12-22T06:00:09.500Z";
  r.row = "No 1.";
  r.devicePath = "/run/plenwick/devices/unit-00";
  r.state = "finished";
  r.result = "Complete";
  // The values follow the order of the struct, not that of the CSV: ab01 lands in the sha256
  // column, ffab01 in file_sha256 and 128 in bytes_sent.
  r.files.push_back({"DB", "/data/db.tbn", 130, "ab01", 2, 2, "Complete", "ffab01", 128});
  return r;
}

// Twenty columns: eleven for the unit, up to result, then nine for the file. The line ends in CR
// LF, as do the lines after it.
constexpr const char* HEADER =
    "batch,station,started,ended,row,device,serial,model,reset_mode,state,result,kind,path,size,file_sha256,"
    "bytes_sent,sha256,blocks_sent,blocks_announced,file_result\r\n";
// The first nine columns of Record(), batch to reset_mode, with a comma at the end so that a case
// goes on with the state. The two commas in a row are the empty serial. Cases that change the end
// time, serial or reset mode can't use it and write out the whole line.
constexpr const char* UNIT =
    "7,line-3,2026-12-22T06:00:01.000Z,2026-12-22T06:00:09.500Z,No 1.,/run/plenwick/devices/unit-00,,KT-B2,0,";

struct CsvCase {
  const char* name;
  // Alters a fresh Record() before it is written, so the cases don't affect one another.
  std::function<void(UnitRecord&)> change;
  std::string lines;  // after the header
};

class CsvTest : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvTest, OneLinePerFileWithTheUnitsFields) {
  UnitRecord r = Record();
  GetParam().change(r);
  std::ostringstream out;
  HistoryWriter::WriteCsv({r}, out);
  EXPECT_EQ(out.str(), HEADER + GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Records, CsvTest,
    ::testing::Values(
        CsvCase{"plain", [](UnitRecord&) {},
                std::string(UNIT) + "finished,Complete,DB,/data/db.tbn,130,ffab01,128,ab01,2,2,Complete\r\n"},
        CsvCase{"two_files",
                [](UnitRecord& r) {
                  // The second file gets a line of its own that repeats all the unit's columns, so
                  // a line can be read without the one before it.
                  r.files.push_back({"FW", "/data/fw.bin", 9, "cd", 1024, 1024, "Complete", "ffcd", 65536});
                },
                std::string(UNIT) + "finished,Complete,DB,/data/db.tbn,130,ffab01,128,ab01,2,2,Complete\r\n" + UNIT +
                    "finished,Complete,FW,/data/fw.bin,9,ffcd,65536,cd,1024,1024,Complete\r\n"},
        CsvCase{"no_file",
                [](UnitRecord& r) {
                  // A unit without files still gets a line, or it would vanish from the export:
                  // its eleven columns are followed by nine empty ones, hence the nine commas
                  // after the result. The cleared end time leaves an empty field as well.
                  r.files.clear();
                  r.state = "interrupted";
                  r.result = "interrupted";
                  r.endedAt.clear();
                },
                "7,line-3,2026-12-22T06:00:01.000Z,,No 1.,/run/plenwick/devices/unit-00,,KT-B2,0,interrupted,"
                "interrupted,,,,,,,,,\r\n"},
        CsvCase{
            "comma_and_quote_in_path", [](UnitRecord& r) { r.files[0].path = "/data/a,\"b\".tbn"; },
            std::string(UNIT) + "finished,Complete,DB,\"/data/a,\"\"b\"\".tbn\",130,ffab01,128,ab01,2,2,Complete\r\n"},
        CsvCase{"line_break_in_path", [](UnitRecord& r) { r.files[0].path = "/data/a\nb"; },
                std::string(UNIT) + "finished,Complete,DB,\"/data/a\nb\",130,ffab01,128,ab01,2,2,Complete\r\n"},
        CsvCase{"formula_in_path", [](UnitRecord& r) { r.files[0].path = "=cmd|' /C calc'!A0"; },
                std::string(UNIT) + "finished,Complete,DB,'=cmd|' /C calc'!A0,130,ffab01,128,ab01,2,2,Complete\r\n"},
        CsvCase{"formula_in_serial", [](UnitRecord& r) { r.serial = "+SUM(1)"; },
                "7,line-3,2026-12-22T06:00:01.000Z,2026-12-22T06:00:09.500Z,No 1.,/run/plenwick/devices/unit-00,"
                "'+SUM(1),KT-B2,0,finished,Complete,DB,/data/db.tbn,130,ffab01,128,ab01,2,2,Complete\r\n"},
        // The store may hold what any program wrote into it, the hash column included.
        CsvCase{"formula_in_hash", [](UnitRecord& r) { r.files[0].sha256 = "=HYPERLINK(\"x\")"; },
                std::string(UNIT) +
                    "finished,Complete,DB,/data/db.tbn,130,ffab01,128,\"'=HYPERLINK(\"\"x\"\")\",2,2,Complete\r\n"},
        CsvCase{"failure_text_with_spaces_and_reset_mode",
                [](UnitRecord& r) {
                  r.resetMode = true;
                  r.serial = "SN 1";
                  r.result = "Error : Packet TX[Data]";
                  // The text appears twice, as the unit's result and as the file's. Its inner
                  // spaces, colon and brackets need no quoting.
                  r.files[0].result = r.result;
                  r.files[0].blocksSent = 1;
                },
                "7,line-3,2026-12-22T06:00:01.000Z,2026-12-22T06:00:09.500Z,No 1.,/run/plenwick/devices/unit-00,"
                "SN 1,KT-B2,1,finished,Error : Packet TX[Data],DB,/data/db.tbn,130,ffab01,128,ab01,1,2,"
                "Error : Packet TX[Data]\r\n"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Used by both field suites below: text goes into CsvField and field is what must come out,
// including any quote marks around it.
struct FieldCase {
  const char* name;
  std::string text;
  std::string field;
};

class CsvFieldTest : public ::testing::TestWithParam<FieldCase> {};

// The mark is an apostrophe, put in front when the first character is =, +, -, @, a tab or a
// carriage return. The same characters further in leave the field alone, as inside_only shows.
TEST_P(CsvFieldTest, AFieldASpreadsheetWouldRunAsAFormulaIsPrefixedWithAQuoteMark) {
  EXPECT_EQ(HistoryWriter::CsvField(GetParam().text), GetParam().field);
}

// The apostrophe is added inside the quoting: =A1,B1 first becomes '=A1,B1 and is then quoted for
// its comma. A leading carriage return needs both, a leading tab only the apostrophe. A text that
// already starts with an apostrophe gets no second one.
INSTANTIATE_TEST_SUITE_P(Fields, CsvFieldTest,
                         ::testing::Values(FieldCase{"equals", "=1+1", "'=1+1"}, FieldCase{"plus", "+1+1", "'+1+1"},
                                           FieldCase{"minus", "-1+1", "'-1+1"},
                                           FieldCase{"at", "@SUM(A1)", "'@SUM(A1)"},
                                           FieldCase{"tab", "\t=1+1", "'\t=1+1"},
                                           FieldCase{"carriage_return", "\r=1+1", "\"'\r=1+1\""},
                                           FieldCase{"equals_and_comma", "=A1,B1", "\"'=A1,B1\""},
                                           FieldCase{"inside_only", "a=b+c-d@e\tf", "a=b+c-d@e\tf"},
                                           FieldCase{"empty", "", ""}, FieldCase{"quote_mark_first", "'=1", "'=1"}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The check is that of CsvFieldTest, but no text here starts with a formula character, so quoting
// shows on its own.
class CsvQuotingTest : public ::testing::TestWithParam<FieldCase> {};

// A spreadsheet trims unquoted spaces at a field's ends and splits at an
// unquoted comma or line break: such a field is quoted, its quote marks doubled.
TEST_P(CsvQuotingTest, AFieldThatWouldNotReadBackAsItIsIsQuoted) {
  EXPECT_EQ(HistoryWriter::CsvField(GetParam().text), GetParam().field);
}

// Spaces matter only at the ends: SN 1 stays bare, while a leading, trailing or lone space brings
// quotes. With quote marks inside, say "hi" becomes "say ""hi""", the inner marks doubled and one
// more at either end.
INSTANTIATE_TEST_SUITE_P(Fields, CsvQuotingTest,
                         ::testing::Values(FieldCase{"plain", "unit-00", "unit-00"},
                                           FieldCase{"space_inside", "SN 1", "SN 1"},
                                           FieldCase{"leading_space", " SN 1", "\" SN 1\""},
                                           FieldCase{"trailing_space", "SN 1 ", "\"SN 1 \""},
                                           FieldCase{"only_a_space", " ", "\" \""},
                                           FieldCase{"comma", "a,b", "\"a,b\""},
                                           FieldCase{"quote_marks", "say \"hi\"", "\"say \"\"hi\"\"\""},
                                           FieldCase{"line_feed", "a\nb", "\"a\nb\""},
                                           FieldCase{"carriage_return_inside", "a\rb", "\"a\rb\""}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The table takes neither the apostrophe nor the quoting of the CSV: =SN and the path starting
// with a tab are printed unchanged. The hash it shows is ab01, the CSV's sha256 column, not
// ffab01.
TEST(TableTest, APersonReadsTheTextsAsTheyAre) {
  UnitRecord r = Record();
  r.serial = "=SN";
  r.files[0].path = "\t-data";
  std::ostringstream out;
  HistoryWriter::WriteTable({r}, out);
  EXPECT_EQ(out.str(),
            "batch 7  2026-12-22T06:00:01.000Z .. 2026-12-22T06:00:09.500Z  No 1.  /run/plenwick/devices/unit-00"
            "  serial =SN  KT-B2  line-3  Complete\n"
            "    DB  \t-data  130 bytes  2/2 blocks  sha256 ab01  Complete\n");
}

// The header doesn't depend on there being a record, so a reader finds the columns even in an
// empty export.
TEST(CsvTest, NoRecordsIsTheHeaderAlone) {
  std::ostringstream out;
  HistoryWriter::WriteCsv({}, out);
  EXPECT_EQ(out.str(), HEADER);
}

struct DateCase {
  const char* text;
  const char* normalized;  // "" = refused
};

class DateTest : public ::testing::TestWithParam<DateCase> {};

// A taken date comes back in one fixed form, UTC with milliseconds, so two such texts compare in
// order of time. A refused one gives an empty string.
TEST_P(DateTest, OnlyRealDatesAreTaken) {
  EXPECT_EQ(records::UtcTime::Normalize(GetParam().text), GetParam().normalized);
}

// The time may be missing or stop at the minutes, and the Z is optional, but an offset such as
// +01:00 is refused. The calendar is checked: February 29 passes in 2024 and not in 2026, and hour
// 24 is refused. A fraction needs seconds before it and one to three digits, filled up on the
// right: .2 becomes .200 and .05 becomes .050, while .2034 and a bare point are refused.
INSTANTIATE_TEST_SUITE_P(Dates, DateTest,
                         ::testing::Values(DateCase{"2026-12-22", "2026-12-22T00:00:00.000Z"},
                                           DateCase{"2026-12-22T06:30", "2026-12-22T06:30:00.000Z"},
                                           DateCase{"2026-12-22T06:30:15Z", "2026-12-22T06:30:15.000Z"},
                                           DateCase{"2024-02-29", "2024-02-29T00:00:00.000Z"},
                                           DateCase{"2999-01-01", "2999-01-01T00:00:00.000Z"},
                                           DateCase{"2026-02-29", ""}, DateCase{"2026-13-01", ""},
                                           DateCase{"2026-12-22T24:00", ""}, DateCase{"yesterday", ""},
                                           DateCase{"2026-12-22 06:30", ""}, DateCase{"2026-12-2", ""},
                                           DateCase{"2026-12-22T06:30+01:00", ""}, DateCase{"", ""},
                                           // What the history prints, and shorter fractions of a second.
                                           DateCase{"2026-12-22T06:33:06.203Z", "2026-12-22T06:33:06.203Z"},
                                           DateCase{"2026-12-22T06:33:06.203", "2026-12-22T06:33:06.203Z"},
                                           DateCase{"2026-12-22T06:33:06.2Z", "2026-12-22T06:33:06.200Z"},
                                           DateCase{"2026-12-22T06:33:06.05Z", "2026-12-22T06:33:06.050Z"},
                                           DateCase{"2026-12-22T06:33:06.2034Z", ""},
                                           DateCase{"2026-12-22T06:33:06.Z", ""}, DateCase{"2026-12-22T06:33.5", ""},
                                           DateCase{"2026-12-22T06:33:06.20aZ", ""}));

// Bytes of a path that do not decode: each maximal part is one U+FFFD, as
// nlohmann-json's serializer shows it in the JSON lines, so the CSV and the
// JSON of one path agree.
struct Utf8Case {
  const char* name;
  // The raw input, which may be invalid UTF-8; shown is the same text after repair.
  std::string bytes;
  std::string shown;
};

class Utf8TextTest : public ::testing::TestWithParam<Utf8Case> {};

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST_P(Utf8TextTest, BytesThatDoNotDecodeAreShownAsTheJsonLinesShowThem) {
  const std::string shown = records::Utf8Text::Repaired(GetParam().bytes);
  EXPECT_EQ(shown, GetParam().shown);
  const std::string json =
      nlohmann::json(GetParam().bytes).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  EXPECT_EQ(json, "\"" + shown + "\"");
  // And it reads back with a strict parser.
  EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), shown);
  // The CSV field holds the same text.
  EXPECT_EQ(HistoryWriter::CsvField("/units/" + GetParam().bytes), "/units/" + shown);
}

// A sequence that starts well and breaks off is one part: E2 82 before an a, or F0 9F 98 at the
// end, gives one U+FFFD. Bytes that can't begin or continue a valid sequence count singly: C0 AF
// gives two, the surrogate ED A0 80 three, and F4 90 80 80, beyond U+10FFFF, four. Some literals
// are split because a following a or b would be read as another digit of the \x escape.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Utf8TextTest,
    ::testing::Values(Utf8Case{"plain", "unit-00", "unit-00"},
                      Utf8Case{"valid_korean", "\xEC\x9E\xA5\xEC\xB9\x98", "\xEC\x9E\xA5\xEC\xB9\x98"},
                      Utf8Case{"ff_fe",
                               "a\xFF\xFE"
                               "b",
                               "a" + R + R + "b"},
                      Utf8Case{"cut_short_then_ascii",
                               "\xE2\x82"
                               "a",
                               R + "a"},
                      Utf8Case{"cut_short_at_the_end", "x\xF0\x9F\x98", "x" + R},
                      Utf8Case{"lone_continuation", "\x80\x80", R + R}, Utf8Case{"overlong_slash", "\xC0\xAF", R + R},
                      Utf8Case{"surrogate", "\xED\xA0\x80", R + R + R},
                      Utf8Case{"above_the_last_code_point", "\xF4\x90\x80\x80", R + R + R + R},
                      Utf8Case{"four_bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                      Utf8Case{"latin1", "J\xFCrgen", "J" + R + "rgen"}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(TableTest, EveryLineIsValidUtf8) {
  UnitRecord r = Record();
  r.devicePath = "/run/plenwick/devices/\xFF\xFE";
  // E9 opens a three-byte sequence, but a t and a point follow, so each E9 is replaced alone and
  // the character after it is kept.
  r.files[0].path = "/data/\xE9t\xE9.tbn";
  std::ostringstream out;
  HistoryWriter::WriteTable({r}, out);
  // Repairing valid text changes nothing, so equality here means the output was already valid
  // UTF-8.
  EXPECT_EQ(out.str(), records::Utf8Text::Repaired(out.str()));
  // FF and FE are replaced one by one, and the two spaces that end the column still follow.
  EXPECT_NE(out.str().find("/run/plenwick/devices/" + R + R + "  "), std::string::npos) << out.str();
  std::ostringstream csv;
  HistoryWriter::WriteCsv({r}, csv);
  EXPECT_EQ(csv.str(), records::Utf8Text::Repaired(csv.str()));
  EXPECT_NE(csv.str().find("/data/" + R + "t" + R + ".tbn"), std::string::npos) << csv.str();
}

}  // namespace
