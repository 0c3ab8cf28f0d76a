// The record store on Windows: where it is looked for, and a station killed
// mid-batch leaves records that the next start marks "interrupted", while a
// live station's are left running.
#include "records/RecordStore.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/windows/ChildProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using records::RecordStore;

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
    RecordStore meanwhile;
    ASSERT_TRUE(meanwhile.Open(path)) << meanwhile.LastError();
    const auto history = meanwhile.History("").value();
    ASSERT_EQ(history.size(), 2u);
    for (const auto& record : history) EXPECT_EQ(record.state, records::STATE_RUNNING) << record.row;
  }
  station.Terminate();

  RecordStore restarted;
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

// Where a station keeps its records: --records, else records= in the user's
// plenwick.conf, else the machine's, else the user's local data folder.
TEST(RecordStorePathOnWindowsTest, TheOptionThenTheUsersSettingsThenTheMachinesThenTheLocalDataFolder) {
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
  };
  for (const Case& c : cases) {
    for (const auto& [folder, conf] : {std::pair{user, c.userConf}, std::pair{machine, c.machineConf}}) {
      const std::string file = folder + "\\plenwick\\plenwick.conf";
      std::filesystem::remove(file);
      if (conf != nullptr) std::ofstream(file) << conf;
    }
    EXPECT_EQ(RecordStore::ChoosePath(c.option), c.expected) << (c.userConf ? c.userConf : "no user settings");
  }
  // Without a data folder there is no default: never a temporary store that loses every record.
  ::_putenv_s("LOCALAPPDATA", "");
  EXPECT_EQ(RecordStore::DefaultPath(), "");
  RecordStore store;
  EXPECT_FALSE(store.Open(RecordStore::DefaultPath()));
  for (const char* variable : {"APPDATA", "PROGRAMDATA", "LOCALAPPDATA"}) ::_putenv_s(variable, "");
}

}  // namespace
