// Every text the station shows, pinned to its literal once: a slip in a
// constant must fail here, not pass through tests that compare against the
// same constant.
#include "engine/StationTexts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Holds a table of fixed texts and kind names beside their literals, then checks the functions
// that build a text from arguments one by one, with sample values that show where each argument
// ends up. A deliberate change of wording has to be made here as well as in the constant. Spaces
// at the end, blank lines and the number of dots all count.
TEST(StationTextsTest, EveryTextIsExactlyItsLiteral) {
  struct Case {
    const char* text;
    const char* literal;
  };
  // IMAGE and DEMO share the same progress text, so only their kind names tell the two apart.
  const Case cases[] = {
      {texts::DEVICE_NOT_CONNECTED, "장치가 연결되어 있지 않습니다 ! \n\nDevice is not connected ! "},
      {texts::SELECT_MODEL_FIRST, "먼저 상단의 모델을 선택하십시요 ! \n\nAt first, you have to select model ! "},
      {texts::CHECK_FILE_SELECTION, "Error : Please check file selection."},
      {texts::BATCH_STILL_RUNNING, "Error : A batch is still running."},
      {texts::UNIT_IN_RESET_MODE, "Error : Now, the Unit is Reset mode."},
      {texts::FILE_OPEN_ERROR, "Error - Db File Open Error"},
      {texts::BOOT_LOAD_TX_FAIL, "Error - BOOT LOAD TX FAIL"},
      {texts::BOOT_LOAD_RX_FAIL, "Error - BOOT LOAD RX FAIL"},
      {texts::DATA_READ_FAIL, "Error : Packet TX[Data] Read"},
      {texts::DATA_TX_FAIL, "Error : Packet TX[Data]"},
      {texts::UNIT_IN_USE, "Error : The unit is in use by another station."},
      {texts::NO_ANSWER, "Error - No answer"},
      {texts::ROW_ERROR, "Error"},
      {texts::WAITING, "wait.."},
      {texts::COMPLETE, "Complete"},
      {texts::INTERRUPTED, "interrupted"},
      {texts::RECORDS_NOT_WRITTEN, "Error : The unit records cannot be written: "},
      {texts::NO_RECORD, "Error - No record"},
      {texts::UNIT_HELD_BY_DRIVER, "Error : The unit is held by a system driver."},
      {texts::UNIT_REPLACED, "Error : Another unit is plugged in its place."},
      {texts::SEND_ANYWAY_QUESTION, "Update anyway?"},
      {texts::UpdatingText(UpdateKind::DB), "Updating DB...."},
      {texts::UpdatingText(UpdateKind::VOICE), "Updating Voice...."},
      {texts::UpdatingText(UpdateKind::IMAGE), "Updating Image...."},
      {texts::UpdatingText(UpdateKind::DEMO), "Updating Image...."},
      {texts::UpdatingText(UpdateKind::FW), "Updating FW...."},
      {UpdateKindName(UpdateKind::DB), "DB"},
      {UpdateKindName(UpdateKind::VOICE), "VOICE"},
      {UpdateKindName(UpdateKind::IMAGE), "IMAGE"},
      {UpdateKindName(UpdateKind::DEMO), "DEMO"},
      {UpdateKindName(UpdateKind::FW), "FW"},
  };
  // Wrapping one side in std::string makes this compare characters; two plain pointers would be
  // compared by address. A mismatch prints both texts, which is enough to find the entry.
  for (const Case& c : cases) EXPECT_EQ(std::string(c.text), c.literal);
  // The number served comes first, the number connected second.
  EXPECT_EQ(texts::OnlyFirstUnitsServed(8, 10), "Only the first 8 of the 10 connected units are updated.");
  // Takes only the kind, so the text names neither the path nor the size.
  EXPECT_EQ(texts::FileTooLarge(UpdateKind::IMAGE), "Error : The IMAGE file is 4 GiB or larger and cannot be sent.");
  // 12809 is 200 blocks of 64 bytes plus 9. The caller passes that tail as the last argument.
  EXPECT_EQ(texts::UnsentBytes(UpdateKind::DB, "/line/db.tbn", 12809, 9),
            "The DB file /line/db.tbn is 12809 bytes long: its last 9 bytes will not reach the units, which take whole "
            "64-byte blocks.");
  // Firmware is measured against the image size, not in blocks: 70000 - 65536 = 4464, where
  // counting blocks would leave 48. The closing words change with the kind for the same reason.
  EXPECT_EQ(texts::UnsentBytes(UpdateKind::FW, "/line/fw.bin", 70000, 4464),
            "The FW file /line/fw.bin is 70000 bytes long: its last 4464 bytes will not reach the units, which take a "
            "65,536-byte image.");
  // The arguments are the store, the reason, which goes in brackets, and the local file that keeps
  // the records meanwhile.
  EXPECT_EQ(texts::RecordsWaiting("postgresql://line@db/records", "server closed the connection", "/var/spool.sqlite"),
            "Unit records are waiting for the shared store postgresql://line@db/records (server closed the "
            "connection). They are kept in /var/spool.sqlite and sent when it answers; batches go on.");
  // Names the store just as the waiting notice does, so the operator can match the two.
  EXPECT_EQ(texts::RecordsThrough("postgresql://line@db/records"),
            "Every waiting unit record has reached the shared store postgresql://line@db/records.");
}

}  // namespace
