/*
 * Checks the string table by number: the exact texts, the named ids, null for ids outside the
 * table, and the progress text as a working printf format.
 */
#include "res/ResourceIds.h"
#include "res/StringTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct StringCase {
  int id;
  const char* text;
};

void PrintTo(const StringCase& c, std::ostream* os) { *os << "string " << c.id; }

class StringTableTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringTableTest, TextIsExact) {
  // The null check comes first and ends the test, so a missing string is reported as such.
  const char* text = res::LoadResString(GetParam().id);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Strings, StringTableTest,
                         ::testing::Values(StringCase{101, "&About Plenwick..."},
                                           StringCase{102, " %lu of %lu Bytes"}));

TEST(StringTable, NamedIdsAreTheTableNumbers) {
  EXPECT_EQ(res::IDS_ABOUTBOX, 101);
  EXPECT_EQ(res::IDS_PROGRESS_BYTES, 102);
}

TEST(StringTable, UnknownIdsGiveNull) {
  // 100 and 103 are the direct neighbours of the two valid ids.
  for (int id : {-1, 0, 1, 100, 103, 128, 1000}) {
    EXPECT_EQ(res::LoadResString(id), nullptr) << "id " << id;
  }
}

TEST(StringTable, ProgressFormatFillsBytesSentThenTotal) {
  char text[64];
  // %lu needs unsigned long arguments, hence the ul suffixes; a variadic call does not convert
  // them.
  std::snprintf(text, sizeof text, res::LoadResString(res::IDS_PROGRESS_BYTES), 640ul, 1024ul);
  EXPECT_EQ(std::string(text), " 640 of 1024 Bytes");
}

}  // namespace
