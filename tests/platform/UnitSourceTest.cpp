// Choosing the unit source: its text form, the order in which the command
// line, the environment and the settings files decide, and the settings file.
#include "platform/DeviceRoot.h"
#include "platform/SettingsFile.h"
#include "platform/UnitSource.h"

#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

using namespace platform;

namespace {

// A refused text leaves normalised empty; the test then looks only at the error and never compares
// Text().
struct ParseCase {
  const char* text;
  bool valid;
  const char* normalised;  // Text() of the parsed source
};

class UnitSourceParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UnitSourceParseTest, AcceptsOnlyWellFormedSources) {
  const ParseCase& c = GetParam();
  UnitSource source;
  // A marker to detect writes by a refused parse. The valid usb cases start with it too, so their
  // Text() must not show a leftover folder.
  source.folder = "untouched";
  std::string error;
  EXPECT_EQ(UnitSource::Parse(c.text, source, error), c.valid);
  if (c.valid) {
    EXPECT_EQ(source.Text(), c.normalised);
    EXPECT_TRUE(error.empty());
  } else {
    // The refused text has to stand in the message between double quotes, so for the empty text
    // the test looks for a bare pair of them.
    EXPECT_NE(error.find(std::string("\"") + c.text + "\""), std::string::npos) << error;
    EXPECT_EQ(source.folder, "untouched");  // a failed parse changes nothing
  }
}

// An id is exactly four hex digits on both sides of the colon: 001 and 00011 are refused, and so
// is +ff0, which a lenient number conversion would take. Digits may be upper case and come back in
// lower case (FFF0 gives fff0), but the prefix may not: USB: is refused. Ids are separated by
// single commas, with none at the end.
INSTANTIATE_TEST_SUITE_P(
    Texts, UnitSourceParseTest,
    ::testing::Values(ParseCase{"folder:/run/units", true, "folder:/run/units"},
                      ParseCase{"folder:relative dir", true, "folder:relative dir"},
                      ParseCase{"usb:fff0:0001", true, "usb:fff0:0001"},
                      ParseCase{"usb:FFF0:0001,1234:abcd", true, "usb:fff0:0001,1234:abcd"},
                      ParseCase{"folder:", false, ""}, ParseCase{"usb:", false, ""}, ParseCase{"usb:fff0", false, ""},
                      ParseCase{"usb:fff0:001", false, ""}, ParseCase{"usb:fff0:00011", false, ""},
                      ParseCase{"usb:fff0:0001,", false, ""}, ParseCase{"usb:fff0:0001;1234:abcd", false, ""},
                      ParseCase{"usb:gggg:0001", false, ""}, ParseCase{"usb:+ff0:0001", false, ""},
                      ParseCase{"USB:fff0:0001", false, ""}, ParseCase{"/run/units", false, ""},
                      ParseCase{"", false, ""}),
    [](const ::testing::TestParamInfo<ParseCase>& tested) { return "case" + std::to_string(tested.index); });

TEST(UnitSourceTest, ListsOnlyItsIdsAndHoldsAtMostSixteen) {
  UnitSource source;
  std::string error;
  ASSERT_TRUE(UnitSource::Parse("usb:fff0:0001,1234:abcd", source, error));
  EXPECT_TRUE(source.Lists(0xfff0, 0x0001));
  EXPECT_TRUE(source.Lists(0x1234, 0xabcd));
  // Both numbers are in the list but in different pairs, so matching the two halves separately
  // would wrongly pass. The next check swaps the halves of a listed pair.
  EXPECT_FALSE(source.Lists(0xfff0, 0xabcd));
  EXPECT_FALSE(source.Lists(0x0001, 0xfff0));

  std::string many = "usb:";
  // Gives usb:aaaa:1000,aaaa:1001 and so on. 1000 + i keeps to four digits, so every id is well
  // formed and only their number can have the text refused.
  for (int i = 0; i < UnitSource::MAX_IDS + 1; ++i) many += (i ? ",aaaa:" : "aaaa:") + std::to_string(1000 + i);
  EXPECT_FALSE(UnitSource::Parse(many, source, error));
}

// Each case runs with its own environment and settings files.
class UnitSourceChoiceTest : public ::testing::Test {
 protected:
  // Clears the four variables that can sway the choice, then points HOME and XDG_CONFIG_DIRS into
  // the scratch folder, so no settings of the machine running the test are read.
  void SetUp() override {
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "HOME", DEVICE_ROOT_VARIABLE}) {
      const char* old = std::getenv(v);
      // The value is copied before unsetenv, which may invalidate the pointer from getenv. nullopt
      // keeps a variable that was unset apart from one set to empty.
      saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(v);
    }
    ::setenv("HOME", scratch.File("home").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (scratch.File("sys1") + ":" + scratch.File("sys2")).c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  // The temporary stream closes at the end of its statement, so the file is complete before the
  // next Choose reads it.
  void WriteConf(const std::string& dir, const std::string& text) {
    std::filesystem::create_directories(dir + "/plenwick");
    std::ofstream(dir + "/plenwick/plenwick.conf") << text;
  }
  // Returns the chosen source's text on success and the error message otherwise, so one string
  // serves both kinds of check. A null argument means that option was not given.
  std::string Choose(const char* units, const char* root, bool expectValid = true) {
    UnitSource source;
    std::string error;
    const bool ok = UnitSource::Choose(units, root, source, error);
    EXPECT_EQ(ok, expectValid) << error;
    return ok ? source.Text() : error;
  }

  testsupport::ScratchDir scratch;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Sources are added from the weakest to the strongest and the earlier ones stay in place, so each
// new answer shows that the newcomer outranks them.
TEST_F(UnitSourceChoiceTest, CommandLineThenDeviceRootThenEnvironmentThenUserThenSystemThenDefault) {
  EXPECT_EQ(Choose(nullptr, nullptr), DEFAULT_UNIT_SOURCE);
  WriteConf(scratch.File("sys2"), "units=usb:2222:0002\n");
  EXPECT_EQ(Choose(nullptr, nullptr), "usb:2222:0002");
  WriteConf(scratch.File("sys1"), "units=usb:1111:0001\n");
  EXPECT_EQ(Choose(nullptr, nullptr), "usb:1111:0001");  // earlier system folder first
  WriteConf(scratch.File("home") + "/.config", "# line PC 4\n  units = usb:3333:0003  \n");
  EXPECT_EQ(Choose(nullptr, nullptr), "usb:3333:0003");  // the user's before the system's
  ::setenv("XDG_CONFIG_HOME", scratch.File("xdg").c_str(), 1);
  // The xdg folder holds no settings file, so the search goes on to sys1, although the file under
  // ~/.config is still there.
  EXPECT_EQ(Choose(nullptr, nullptr), "usb:1111:0001");  // XDG_CONFIG_HOME replaces ~/.config
  ::setenv(DEVICE_ROOT_VARIABLE, "/env/root", 1);
  EXPECT_EQ(Choose(nullptr, nullptr), "folder:/env/root");
  EXPECT_EQ(Choose(nullptr, "/option/root"), "folder:/option/root");
  EXPECT_EQ(Choose("usb:4444:0004", "/option/root"), "usb:4444:0004");
}

TEST_F(UnitSourceChoiceTest, AMalformedSourceIsNamedWithWhereItCameFrom) {
  EXPECT_NE(Choose("usb:12:34", nullptr, false).find("\"usb:12:34\""), std::string::npos);
  // An empty root counts as given, unlike a null one, and is refused instead of falling through to
  // the next source.
  EXPECT_NE(Choose(nullptr, "", false).find("device root"), std::string::npos);
  WriteConf(scratch.File("sys1"), "units=serial:/dev/ttyS0\n");
  const std::string error = Choose(nullptr, nullptr, false);
  EXPECT_NE(error.find("\"serial:/dev/ttyS0\""), std::string::npos) << error;
  EXPECT_NE(error.find(scratch.File("sys1") + "/plenwick/plenwick.conf"), std::string::npos) << error;
  // A good source given higher up wins without looking at the bad one.
  EXPECT_EQ(Choose("folder:/x", nullptr), "folder:/x");
}

TEST_F(UnitSourceChoiceTest, SettingsFileSkipsCommentsAndOtherKeysAndRelativeFolders) {
  // None of these lines sets units: one is commented out, and unitsx only begins with the key's
  // name.
  WriteConf(scratch.File("sys1"), "records=/var/lib/plenwick/records.db\n#units=usb:1111:0001\nunitsx=1\n");
  std::string value;
  EXPECT_FALSE(SettingsFile::Lookup("units", value));
  ASSERT_TRUE(SettingsFile::Lookup("records", value));
  EXPECT_EQ(value, "/var/lib/plenwick/records.db");
  ::setenv("XDG_CONFIG_DIRS", "relative/dir", 1);
  ::setenv("XDG_CONFIG_HOME", "also/relative", 1);
  for (const std::string& path : SettingsFile::SearchPaths()) EXPECT_EQ(path[0], '/') << path;
}

TEST_F(UnitSourceChoiceTest, AChosenFolderSourceIsTheDeviceRoot) {
  UnitSource source;
  std::string error;
  // The environment names another root below, so the test also shows that the source in use
  // outranks it.
  ASSERT_TRUE(UnitSource::Parse("folder:" + scratch.File("chosen"), source, error));
  ::setenv(DEVICE_ROOT_VARIABLE, "/not/this", 1);
  UseUnitSource(source);
  EXPECT_EQ(DeviceRoot(), scratch.File("chosen"));
  EXPECT_EQ(ChosenUnitSource().Text(), source.Text());
}

}  // namespace
