// plenwick-batch's options as parsed, field by field: what each option sets
// and which combinations are refused before anything runs.
#include "cli/BatchOptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

using ::testing::HasSubstr;

namespace {

bool Parse(std::vector<const char*> args, BatchOptions& out, std::string& error) {
  args.insert(args.begin(), "plenwick-batch");
  return BatchOptions::Parse(static_cast<int>(args.size()), args.data(), out, error);
}

TEST(BatchOptionsTest, ListTakesJsonUnitsAndRowsWithoutAModel) {
  BatchOptions options;
  std::string error;
  ASSERT_TRUE(Parse({"--list", "--json", "--units", "folder:/srv/units", "--rows", "1-2.1,1-2.2"}, options, error))
      << error;
  EXPECT_TRUE(options.list);
  EXPECT_TRUE(options.json);
  EXPECT_EQ(options.units, "folder:/srv/units");
  EXPECT_EQ(options.rows, "1-2.1,1-2.2");
  EXPECT_EQ(options.mode, BatchOptions::Mode::Batch);
}

TEST(BatchOptionsTest, RowsGoWithABatchToo) {
  BatchOptions options;
  std::string error;
  ASSERT_TRUE(Parse({"--model", "KT-B2", "--db", "db.tbn", "--rows", "unit0,unit1"}, options, error)) << error;
  EXPECT_FALSE(options.list);
  EXPECT_FALSE(options.json);
  EXPECT_EQ(options.rows, "unit0,unit1");
}

struct RefusedCase {
  const char* name;
  std::vector<const char*> args;
  const char* error;
};

class BatchOptionsRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(BatchOptionsRefusedTest, NamesTheProblem) {
  BatchOptions options;
  std::string error;
  EXPECT_FALSE(Parse(GetParam().args, options, error));
  EXPECT_THAT(error, HasSubstr(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, BatchOptionsRefusedTest,
    ::testing::Values(RefusedCase{"list_with_model", {"--list", "--model", "KT-B2"}, "--list takes only"},
                      RefusedCase{"list_with_file", {"--list", "--db", "db.tbn"}, "--list takes only"},
                      RefusedCase{"list_with_repeat", {"--list", "--repeat"}, "--list takes only"},
                      RefusedCase{"list_with_history", {"--list", "--history"}, "--history takes only"},
                      RefusedCase{"rows_empty", {"--list", "--rows", ""}, "--rows needs a list"},
                      RefusedCase{"rows_twice", {"--list", "--rows", "a", "--rows", "b"}, "--rows given twice"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
