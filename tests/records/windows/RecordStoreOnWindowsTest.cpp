// The record store on Windows: where it is looked for, and a station killed
// mid-batch leaves records that the next start marks "interrupted", while a
// live station's are left running.
#include "records/SqliteStore.h"
#include "records/StoreTarget.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/windows/ChildProgram.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using records::SqliteStore;

namespace {

TEST(RecordStoreOnWindowsTest, AStationEndedMidBatchLeavesRecordsTheNextStartMarksInterrupted) {
  testsupport::ScratchDir scratch;
  const std::string path = scratch.File("records.sqlite");
  testsupport::ChildProgram station({testsupport::WindowsPath(RECORD_WRITER), path}, scratch.File("out.txt"),
                                    scratch.File("err.txt"));
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return testsupport::ReadProgramOutput(scratch.File("out.txt")) == "ready\n"; }, 30000))
      << testsupport::ReadProgramOutput(scratch.File("err.txt"));
  {
    // The station is alive: its records are its own business.
    SqliteStore meanwhile;
    ASSERT_TRUE(meanwhile.Open(path)) << meanwhile.LastError();
    const auto history = meanwhile.History("").value();
    ASSERT_EQ(history.size(), 2u);
    for (const auto& record : history) EXPECT_EQ(record.state, records::STATE_RUNNING) << record.row;
  }
  station.Terminate();

  SqliteStore restarted;
  ASSERT_TRUE(restarted.Open(path)) << restarted.LastError();
  const auto history = restarted.History("").value();
  ASSERT_EQ(history.size(), 2u);
  for (const auto& record : history) {
    SCOPED_TRACE(record.row);
    EXPECT_EQ(record.state, records::STATE_INTERRUPTED);
    EXPECT_EQ(record.result, records::RESULT_INTERRUPTED);
  }
  ASSERT_EQ(history[0].files.size(), 1u);  // what was recorded before the end is kept
}

// A name from the command line or the environment is in the system's code
// page; SQLite takes UTF-8, so the store must land where the name says.
TEST(RecordStoreOnWindowsTest, AStoreNamedOutsideAsciiIsWhereItsNameSays) {
  testsupport::ScratchDir scratch;
  const std::wstring folder = std::filesystem::path(scratch.Path()).wstring() + L"\\J\u00fcrgen";
  char name[4 * MAX_PATH] = {};
  BOOL lossy = FALSE;
  ASSERT_GT(::WideCharToMultiByte(CP_ACP, 0, folder.c_str(), -1, name, sizeof name, nullptr, &lossy), 0);
  if (lossy) GTEST_SKIP() << "this code page has no u with a diaeresis";
  SqliteStore store;
  ASSERT_TRUE(store.Open(std::string(name) + "\\records.sqlite")) << store.LastError();
  EXPECT_NE(store.BeginBatch("KT-B2"), 0);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder + L"\\records.sqlite")));
  SqliteStore reader;
  EXPECT_TRUE(reader.OpenForReading(std::string(name) + "\\records.sqlite")) << reader.LastError();
}

// The folders the store and the settings are looked for in, set for one test
// and put back as they were.
class UserFoldersFixture : public ::testing::Test {
 protected:
  static constexpr const char* VARIABLES[] = {"APPDATA", "PROGRAMDATA", "LOCALAPPDATA"};
  UserFoldersFixture() {
    for (const char* variable : VARIABLES) {
      const char* value = std::getenv(variable);
      saved.emplace_back(variable, value != nullptr ? value : "");
    }
  }
  ~UserFoldersFixture() override {
    for (const auto& [variable, value] : saved) ::_putenv_s(variable.c_str(), value.c_str());
  }
  std::vector<std::pair<std::string, std::string>> saved;
};

// Where a station keeps its records: --records, else records= in the user's
// plenwick.conf, else the machine's, else the user's local data folder.
class RecordStorePathOnWindowsTest : public UserFoldersFixture {};

TEST_F(RecordStorePathOnWindowsTest, TheOptionThenTheUsersSettingsThenTheMachinesThenTheLocalDataFolder) {
  testsupport::ScratchDir scratch;
  const std::string user = scratch.File("roaming"), machine = scratch.File("programdata");
  const std::string local = scratch.File("local");
  for (const std::string& folder : {user, machine}) std::filesystem::create_directories(folder + "\\plenwick");
  ::_putenv_s("APPDATA", user.c_str());
  ::_putenv_s("PROGRAMDATA", machine.c_str());
  ::_putenv_s("LOCALAPPDATA", local.c_str());
  struct Case {
    const char* userConf;     // nullptr: no settings file
    const char* machineConf;  // nullptr: no settings file
    std::string option;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, "", local + "\\plenwick\\records.sqlite"},
      {nullptr, "records=D:\\line-3\\records.sqlite\n", "", "D:\\line-3\\records.sqlite"},
      {"records=E:\\mine.sqlite\n", "records=D:\\line-3\\records.sqlite\n", "", "E:\\mine.sqlite"},
      {"records=E:\\mine.sqlite\n", nullptr, "F:\\given.sqlite", "F:\\given.sqlite"},
      {"units=folder:Z:\\units\n", nullptr, "", local + "\\plenwick\\records.sqlite"},
      {"units=folder:Z:\\units\n", "records=D:\\line-3\\records.sqlite\n", "", "D:\\line-3\\records.sqlite"},
  };
  for (const Case& c : cases) {
    for (const auto& [folder, conf] : {std::pair{user, c.userConf}, std::pair{machine, c.machineConf}}) {
      const std::string file = folder + "\\plenwick\\plenwick.conf";
      std::filesystem::remove(file);
      if (conf != nullptr) std::ofstream(file) << conf;
    }
    EXPECT_EQ(records::StoreTarget::Choose(c.option).text, c.expected)
        << (c.userConf ? c.userConf : "no user settings");
  }
  // Without a data folder there is no default: never a temporary store that loses every record.
  ::_putenv_s("LOCALAPPDATA", "");
  EXPECT_EQ(records::StoreTarget::DefaultPath(), "");
  SqliteStore store;
  EXPECT_FALSE(store.Open(records::StoreTarget::DefaultPath()));
}

}  // namespace
