// What --records and records= name, and how messages show it: a file, or a
// shared store by a libpq connection string whose passwords never show.
#include "records/StoreTarget.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using records::StoreTarget;

namespace {

struct TargetCase {
  const char* name;
  std::string text;
  StoreTarget::Kind kind;
  std::string shown;                   // as messages name it
  std::vector<std::string> passwords;  // as libpq takes them
};

class StoreTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(StoreTargetTest, IsAFileOrASharedStoreShownWithoutItsPasswords) {
  const StoreTarget target = StoreTarget::Of(GetParam().text);
  EXPECT_EQ(target.kind, GetParam().kind);
  EXPECT_EQ(target.Name(), GetParam().shown);
  EXPECT_EQ(StoreTarget::Passwords(GetParam().text), GetParam().passwords);
  for (const std::string& password : GetParam().passwords) {
    EXPECT_EQ(target.Name().find(password), std::string::npos);
    // A message from elsewhere that quotes it is cleared of it too.
    EXPECT_EQ(StoreTarget::Scrubbed("FATAL: no \"" + password + "\" here", GetParam().passwords),
              "FATAL: no \"***\" here");
  }
}

using enum StoreTarget::Kind;

INSTANTIATE_TEST_SUITE_P(
    Targets, StoreTargetTest,
    ::testing::Values(
        TargetCase{"file", "/srv/line-3/records.sqlite", File, "/srv/line-3/records.sqlite", {}},
        TargetCase{"relative_file", "records.sqlite", File, "records.sqlite", {}},
        TargetCase{"file_named_like_a_keyword", "./host=db.sqlite", File, "./host=db.sqlite", {}},
        TargetCase{"windows_file", "D:\\line-3\\records.sqlite", File, "D:\\line-3\\records.sqlite", {}},
        TargetCase{"uri", "postgresql://line@db.example/records", Postgres, "postgresql://line@db.example/records", {}},
        TargetCase{"uri_with_password",
                   "postgresql://line:s3cret@db.example:5433/records",
                   Postgres,
                   "postgresql://line:***@db.example:5433/records",
                   {"s3cret"}},
        TargetCase{"short_scheme",
                   "postgres://line:s3cret@db/records",
                   Postgres,
                   "postgres://line:***@db/records",
                   {"s3cret"}},
        TargetCase{"uri_password_encoded",
                   "postgresql://line:p%40ss%3A@db/records",
                   Postgres,
                   "postgresql://line:***@db/records",
                   {"p@ss:"}},
        TargetCase{"uri_password_parameter",
                   "postgresql://line@db/records?sslmode=verify-full&password=s3cret&connect_timeout=5",
                   Postgres,
                   "postgresql://line@db/records?sslmode=verify-full&password=***&connect_timeout=5",
                   {"s3cret"}},
        TargetCase{"uri_socket_folder",
                   "postgresql://line@/records?host=/run/postgresql",
                   Postgres,
                   "postgresql://line@/records?host=/run/postgresql",
                   {}},
        TargetCase{"keywords",
                   "host=db user=line password=s3cret dbname=records",
                   Postgres,
                   "host=db user=line password=*** dbname=records",
                   {"s3cret"}},
        TargetCase{"keywords_spaced_and_quoted",
                   "  host = db password = 'it\\'s a secret'  dbname=records",
                   Postgres,
                   "  host = db password = ***  dbname=records",
                   {"it's a secret"}},
        TargetCase{"keywords_with_a_uri_for_dbname",
                   "dbname='postgresql://line:s3cret@db/records' sslmode=require",
                   Postgres,
                   "dbname=*** sslmode=require",
                   {"s3cret"}},
        TargetCase{"keywords_without_password",
                   "service=line3 sslmode=verify-full",
                   Postgres,
                   "service=line3 sslmode=verify-full",
                   {}},
        TargetCase{
            "keywords_libpq_would_not_take", "host=db password s3cret", Postgres, "host=db ***", {"password s3cret"}}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Where records, the spool and the station's name come from: the option,
// else plenwick.conf, else the defaults.
TEST(StoreSettingsTest, TheOptionThenTheSettingsThenTheDefaults) {
  testsupport::ScratchDir scratch;
  ::setenv("XDG_CONFIG_HOME", scratch.File("config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", scratch.File("none").c_str(), 1);
  ::setenv("XDG_DATA_HOME", scratch.File("data").c_str(), 1);
  std::filesystem::create_directories(scratch.File("config/plenwick"));
  const std::string conf = scratch.File("config/plenwick/plenwick.conf");
  const std::string data = scratch.File("data") + "/plenwick/";
  EXPECT_EQ(StoreTarget::Choose("").text, data + "records.sqlite");
  EXPECT_EQ(StoreTarget::SpoolPath(), data + "spool.sqlite");
  EXPECT_EQ(StoreTarget::StationName(), testsupport::HostName());
  std::ofstream(conf) << "records=postgresql://line@db/records?sslmode=require\nstation=line-3 st 1\n"
                         "spool=/srv/spool.sqlite\n";
  const StoreTarget shared = StoreTarget::Choose("");
  EXPECT_EQ(shared.kind, StoreTarget::Kind::Postgres);
  EXPECT_EQ(shared.text, "postgresql://line@db/records?sslmode=require");
  EXPECT_EQ(StoreTarget::Choose("host=db dbname=records").text, "host=db dbname=records");
  EXPECT_EQ(StoreTarget::Choose("/tmp/mine.sqlite").kind, StoreTarget::Kind::File);
  EXPECT_EQ(StoreTarget::SpoolPath(), "/srv/spool.sqlite");
  EXPECT_EQ(StoreTarget::StationName(), "line-3 st 1");
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME"}) ::unsetenv(v);
}

}  // namespace
