// plenwick-batch's options as parsed, field by field: what each option sets,
// in each form getopt_long takes, and which combinations are refused before
// anything runs. Built for Windows too, where mingw-w64's getopt_long reads
// them.
#include "cli/BatchOptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

using ::testing::HasSubstr;

namespace {

// Builds the argument array for each test. The vector is taken by value, so adding to it leaves
// the parameter tables unchanged. The caller's options and error text are passed straight through,
// which lets a test reuse them over several parses.
bool Parse(std::vector<const char*> args, BatchOptions& out, std::string& error) {
  // getopt_long starts reading at argv[1]. Without a program name in front, the first option would
  // be skipped.
  args.insert(args.begin(), "plenwick-batch");
  // As main gets them: mingw-w64's getopt_long reads argv[argc] for a missing value.
  args.push_back(nullptr);
  // The closing null is not counted: for {"-h"} the vector holds three entries, argc is 2 and
  // argv[2] is the null.
  return BatchOptions::Parse(static_cast<int>(args.size()) - 1, args.data(), out, error);
}

TEST(BatchOptionsTest, ListTakesJsonUnitsAndRowsWithoutAModel) {
  BatchOptions options;
  std::string error;
  ASSERT_TRUE(Parse({"--list", "--json", "--units", "folder:/srv/units", "--rows", "1-2.1,1-2.2"}, options, error))
      << error;
  EXPECT_TRUE(options.list);
  EXPECT_TRUE(options.json);
  EXPECT_EQ(options.units, "folder:/srv/units");
  // The row list is kept as the text given, commas included; parsing does not split it.
  EXPECT_EQ(options.rows, "1-2.1,1-2.2");
  // Listing is a flag beside the mode, not a mode of its own, so code that looks at the mode alone
  // cannot tell a listing from a batch.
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

// getopt_long keeps its place between calls: each parse starts afresh
// whatever the last one left, a refused option in a cluster included.
TEST(BatchOptionsTest, EachParseStartsFromTheFirstArgument) {
  // One options object and one error string serve all four parses, so this also checks that fields
  // set by one call do not leak into the next.
  BatchOptions options;
  std::string error;
  // The refusal comes in the middle of a cluster: q is accepted, x is not, and --db is still
  // unread when the parse ends.
  EXPECT_FALSE(Parse({"--model", "KT-B2", "-qx", "--db", "a.tbn"}, options, error));
  EXPECT_EQ(error, "unknown option -x");
  EXPECT_FALSE(Parse({"--model", "KT-B2", "--db"}, options, error));
  EXPECT_EQ(error, "--db needs a value");
  ASSERT_TRUE(Parse({"-q", "--model", "KT-B2", "--db", "b.tbn"}, options, error)) << error;
  EXPECT_TRUE(options.quiet);
  EXPECT_EQ(options.paths[0], "b.tbn");
  ASSERT_TRUE(Parse({"-h"}, options, error)) << error;
  EXPECT_EQ(options.mode, BatchOptions::Mode::Help);
  // The third parse set quiet; it is false here only because the fourth parse reset it.
  EXPECT_FALSE(options.quiet);
}

// One spelling of a command line and the fields it must give. The db, waitUnits and quiet values
// count only when mode is Batch.
struct FormCase {
  const char* name;
  std::vector<const char*> args;
  BatchOptions::Mode mode;
  std::string db;  // the DB file's path
  int waitUnits;
  bool quiet;
};

class BatchOptionsFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(BatchOptionsFormTest, SetsTheSameFields) {
  BatchOptions options;
  std::string error;
  ASSERT_TRUE(Parse(GetParam().args, options, error)) << error;
  EXPECT_EQ(options.mode, GetParam().mode);
  // Help and version rows are checked for their mode alone, so -qh says nothing here about quiet.
  if (GetParam().mode != BatchOptions::Mode::Batch) return;
  // The model is fixed rather than a case field, so each Batch row has to pass KT-B2.
  EXPECT_EQ(options.model, "KT-B2");
  EXPECT_TRUE(options.ticked[0]);
  EXPECT_EQ(options.paths[0], GetParam().db);
  EXPECT_EQ(options.waitUnits, GetParam().waitUnits);
  EXPECT_EQ(options.quiet, GetParam().quiet);
}

using Mode = BatchOptions::Mode;

// A joined value begins after the first equals sign, so --db=a=b.tbn gives a=b.tbn. A shortened
// name works while it fits one option only, as --wait does. Help wins over version even when -V
// comes first, and either wins over --history. The last argument turns each case name into part of
// the test name, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Forms, BatchOptionsFormTest,
    ::testing::Values(
        FormCase{"apart",
                 {"--model", "KT-B2", "--db", "a.tbn", "--wait-units", "2", "--quiet"},
                 Mode::Batch,
                 "a.tbn",
                 2,
                 true},
        FormCase{"joined", {"--model=KT-B2", "--db=a.tbn", "--wait-units=2", "-q"}, Mode::Batch, "a.tbn", 2, true},
        FormCase{"joined_value_with_equals", {"--model=KT-B2", "--db=a=b.tbn"}, Mode::Batch, "a=b.tbn", 0, false},
        FormCase{
            "unique_starts", {"--mod=KT-B2", "--db", "a.tbn", "--wait", "2", "--qu"}, Mode::Batch, "a.tbn", 2, true},
        // A value is whatever follows its option, dashes and all.
        FormCase{"value_with_dashes", {"--model", "KT-B2", "--db", "--fw"}, Mode::Batch, "--fw", 0, false},
        FormCase{"help_short", {"-h"}, Mode::Help, "", 0, false},
        FormCase{"version_short", {"-V"}, Mode::Version, "", 0, false},
        FormCase{"help_before_version", {"-V", "--help"}, Mode::Help, "", 0, false},
        FormCase{"help_in_a_cluster", {"-qh"}, Mode::Help, "", 0, false},
        FormCase{"help_after_history", {"--history", "-h"}, Mode::Help, "", 0, false},
        FormCase{"version_before_history", {"-V", "--history"}, Mode::Version, "", 0, false}),
    [](const auto& tested) { return std::string(tested.param.name); });

struct RefusedCase {
  const char* name;
  std::vector<const char*> args;
  const char* error;
};

class BatchOptionsRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// The expected text need only occur within the message, so a row may give just its telling part.
TEST_P(BatchOptionsRefusedTest, NamesTheProblem) {
  BatchOptions options;
  std::string error;
  EXPECT_FALSE(Parse(GetParam().args, options, error));
  EXPECT_THAT(error, HasSubstr(GetParam().error));
}

// Several rows fix which message wins or how it is worded. --list with --history gets the
// --history refusal, -q followed by --quiet is reported under the long name, and --colour=red is
// reported without its value. The ambiguous row lists every option starting with --d, so adding
// another such option changes that message.
INSTANTIATE_TEST_SUITE_P(
    Arguments, BatchOptionsRefusedTest,
    ::testing::Values(
        RefusedCase{"list_with_model", {"--list", "--model", "KT-B2"}, "--list takes only"},
        RefusedCase{"list_with_file", {"--list", "--db", "db.tbn"}, "--list takes only"},
        RefusedCase{"list_with_repeat", {"--list", "--repeat"}, "--list takes only"},
        RefusedCase{"list_with_history", {"--list", "--history"}, "--history takes only"},
        RefusedCase{"rows_empty", {"--list", "--rows", ""}, "--rows needs a list"},
        RefusedCase{"rows_twice", {"--list", "--rows", "a", "--rows", "b"}, "--rows given twice"},
        RefusedCase{"quiet_with_list", {"--list", "-q"}, "--list takes only --units, --device-root, --rows and --json"},
        RefusedCase{"value_on_a_switch", {"--repeat=yes"}, "--repeat takes no value"},
        RefusedCase{"value_on_help", {"--help=all"}, "--help takes no value"},
        RefusedCase{"missing_value", {"--model", "KT-B2", "--db"}, "--db needs a value"},
        RefusedCase{"unknown_short", {"-x"}, "unknown option -x"},
        RefusedCase{"unknown_long", {"--colour=red"}, "unknown option --colour"},
        RefusedCase{"ambiguous", {"--d", "x"}, "ambiguous option --d (--db, --demo, --device-root)"},
        RefusedCase{"lone_dash", {"--model", "KT-B2", "-"}, "unexpected argument '-'"},
        RefusedCase{"twice_short_and_long", {"-q", "--quiet"}, "--quiet given twice"},
        RefusedCase{"since_alone", {"--model", "KT-B2", "--since", "2026-01-01"}, "--since goes with --history"}),
    [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
