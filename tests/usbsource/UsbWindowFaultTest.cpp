// The fault suite's rules on the USB source, through the real window as an
// operator drives it: three units (one in reset mode) beside a faulty one;
// no row reads "Complete" unless its unit received exactly its stream, the
// other units are not struck, no record claims more than its unit took, and
// descriptors and claims are back to the baseline afterwards. And a file
// rewritten in place under the batch fails every unit that took it so.
#include "tests/usbsource/UsbUnits.h"

#include "engine/CommandPacket.h"
#include "engine/ContentDigest.h"
#include "engine/StationTexts.h"
#include "res/ControlIds.h"
#include "tests/faults/BatchDriver.h"
#include "tests/faults/StreamCompare.h"
#include "tests/support/RecordingUnitRecorder.h"
#include "tests/support/ShortTransferTimeout.h"
#include "tests/support/StationFixture.h"
#include "tests/support/VirtualClock.h"
#include "tests/support/WindowFixture.h"
#include "tests/support/WorkerGate.h"
#include "ui/qt/CPlenwickDlg.h"

#include <QCheckBox>
#include <QPushButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>

namespace {

using Files = std::map<UpdateKind, std::vector<std::uint8_t>>;

struct WindowFaultCase {
  const char* name;
  unitsim::UnitOptions faulty;
  bool driverBound = false;
  // The faulty row's text, told in one box; nullptr: not fixed.
  const char* rowText = nullptr;
};

void PrintTo(const WindowFaultCase& c, std::ostream* os) { *os << c.name; }

class UsbWindowBatch : public testsupport::UsbUnits {
 protected:
  // Its path.
  std::string ChooseFile(UpdateKind kind, const std::vector<std::uint8_t>& bytes) {
    const int k = static_cast<int>(kind);
    const std::string path = scratch.WriteFile(std::string("chosen-") + UpdateKindName(kind), bytes);
    auto* box = window->Layout().ControlAs<QCheckBox>(res::id::UpdateBox[k]);
    if (!box->isChecked()) box->click();
    chooser.answers.push_back(QString::fromStdString(path));
    window->Layout().ControlAs<QPushButton>(res::id::FileSelect[k])->click();
    return path;
  }

  testsupport::ScratchDir scratch;
  testsupport::VirtualClock clock;
  testsupport::QueuedFileChooser chooser;
  testsupport::RecordingUnitRecorder recorder;
  std::unique_ptr<CPlenwickDlg> window;
};

// A unit that stalls or stays silent fails its row within a short time-out.
class UsbWindowFaultTest : public UsbWindowBatch, public ::testing::WithParamInterface<WindowFaultCase> {
 protected:
  testsupport::ShortTransferTimeout timeout;
};

// Ports in slot order; the faulty unit is slot 1.
const char* const PORTS[] = {"1-1", "1-2", "1-3", "2-1"};
constexpr int FAULTY = 1;
constexpr int IN_RESET = 3;

TEST_P(UsbWindowFaultTest, RowsTellTheTruthOnUsbUnits) {
  for (int s = 0; s < 4; ++s) {
    unitsim::UsbUnitOptions options;
    if (s == FAULTY) {
      options.unit = GetParam().faulty;
      options.driverBound = GetParam().driverBound;
    }
    options.unit.resetMode = s == IN_RESET;
    bed.Plug(PORTS[s], options);
  }
  UseSource("usb:fff0:0001");
  window = std::make_unique<CPlenwickDlg>(clock, chooser, &recorder);
  faults::BatchDriver driver(*window);
  window->OnModelRadio(res::id::ModelKtD5);
  const Files files = {{UpdateKind::DB, testsupport::PatternBytes(64 * 200 + 9, 21)},
                       {UpdateKind::FW, testsupport::PatternBytes(70000, 22)}};
  for (const auto& [kind, bytes] : files) ChooseFile(kind, bytes);
  driver.PressBatchUpdate();
  ASSERT_TRUE(driver.RunUntilEnded(60000)) << "the batch did not end";

  for (int s = 0; s < 4; ++s) {
    const std::vector<std::uint8_t> expected = testsupport::ExpectedStream(s == IN_RESET, files);
    const std::vector<std::uint8_t> got = bed.Stream(PORTS[s]);
    if (driver.RowReadsComplete(s)) {
      EXPECT_EQ(got, expected) << "row " << s << " reads Complete, " << faults::BytesOff(expected, got) << " bytes off";
    }
    if (s == FAULTY) {
      EXPECT_FALSE(driver.RowReadsComplete(s));
      if (const char* text = GetParam().rowText) {
        EXPECT_EQ(driver.KindText(s).toStdString(), text);
        EXPECT_EQ(driver.AnsweredBoxes().count(QString::fromUtf8(text)), 1);
      }
      EXPECT_EQ(bed.DetachRequests(PORTS[s]), 0) << "the station never takes a unit from its driver";
      EXPECT_TRUE(faults::IsPrefixOf(got, expected)) << "a faulted unit holds only the start of its stream";
    } else {
      EXPECT_TRUE(driver.RowReadsComplete(s)) << "row " << s << " was struck by its neighbour's fault";
      EXPECT_EQ(got, expected) << "row " << s;
    }
    EXPECT_THAT(recorder.Untruths(static_cast<std::uint8_t>(s), bed.Files(PORTS[s])), ::testing::IsEmpty())
        << "row " << s;
  }
  EXPECT_TRUE(driver.AnsweredBoxes().contains(QString::fromUtf8(texts::UNIT_IN_RESET_MODE)));
  window.reset();
  for (const char* port : PORTS) ExpectBaseline(port);
}

unitsim::UnitOptions With(void (*set)(unitsim::UnitOptions&)) {
  unitsim::UnitOptions o;
  set(o);
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UsbWindowFaultTest,
    ::testing::Values(
        WindowFaultCase{"PulledMidDb", With([](unitsim::UnitOptions& o) { o.unplugAfterBlocks = 77; })},
        WindowFaultCase{"PulledInTheLastQueuedDbPackets",
                        With([](unitsim::UnitOptions& o) { o.unplugAfterBlocks = 198; })},
        WindowFaultCase{"PulledMidFw", With([](unitsim::UnitOptions& o) { o.unplugAfterBlocks = 200 + 600; })},
        WindowFaultCase{"StalledMidFw", With([](unitsim::UnitOptions& o) { o.stallAfterBlocks = 200 + 100; })},
        WindowFaultCase{"NeverAnswers", With([](unitsim::UnitOptions& o) { o.neverAnswer = true; })},
        WindowFaultCase{"ClaimedElsewhere", With([](unitsim::UnitOptions& o) { o.busy = true; }), false,
                        texts::UNIT_IN_USE},
        WindowFaultCase{"HeldByASystemDriver", {}, true, texts::UNIT_HELD_BY_DRIVER}),
    [](const ::testing::TestParamInfo<WindowFaultCase>& tested) { return tested.param.name; });

// The FW file is rewritten in place once the first unit has taken a block
// of the image its worker read; the other workers read it only then. That
// unit reads "Complete"; each other row, whose unit took the new image whole,
// says the file changed; every record names the SHA-256 its unit took.
using UsbWindowRewriteTest = UsbWindowBatch;

TEST_F(UsbWindowRewriteTest, OnlyTheUnitThatTookThePressImageReadsComplete) {
  const char* const ports[] = {"1-1", "1-2", "1-3"};
  for (const char* port : ports) bed.Plug(port);
  UseSource("usb:fff0:0001");
  window = std::make_unique<CPlenwickDlg>(clock, chooser, &recorder);
  faults::BatchDriver driver(*window);
  window->OnModelRadio(res::id::ModelKtD5);
  constexpr std::uint32_t DB_BLOCKS = 200;
  Files files = {{UpdateKind::DB, testsupport::PatternBytes(64 * DB_BLOCKS, 23)},
                 {UpdateKind::FW, testsupport::PatternBytes(30000, 24)}};
  ChooseFile(UpdateKind::DB, files[UpdateKind::DB]);
  const std::string fwPath = ChooseFile(UpdateKind::FW, files[UpdateKind::FW]);
  Files rewritten = files;
  rewritten[UpdateKind::FW] = testsupport::PatternBytes(30000, 0xA5);
  testsupport::WorkerGate gate(clock, 2);
  std::string first;  // the port whose worker went through the gate
  driver.PressBatchUpdate();
  ASSERT_TRUE(driver.RunUntilEnded(60000, [&] {
    if (!first.empty()) return;
    for (const char* port : ports)
      if (bed.BlocksReceived(port) > DB_BLOCKS) first = port;
    if (first.empty()) return;
    EXPECT_TRUE(testsupport::OverwriteFile(fwPath, rewritten[UpdateKind::FW]));
    gate.Open();
  })) << "the batch did not end";

  ASSERT_FALSE(first.empty()) << "no unit went ahead of the others";
  EXPECT_EQ(driver.AnsweredBoxes(), QStringList(2, QString::fromUtf8(texts::FILE_CHANGED)));
  for (int s = 0; s < 3; ++s) {
    const std::string port = ports[s];
    SCOPED_TRACE(port);
    const bool struck = port != first;
    EXPECT_EQ(driver.KindText(s).toStdString(), struck ? texts::FILE_CHANGED : texts::COMPLETE);
    EXPECT_EQ(bed.Stream(port), testsupport::ExpectedStream(false, struck ? rewritten : files));
    const auto received = bed.Files(port);
    EXPECT_THAT(recorder.Untruths(static_cast<std::uint8_t>(s), received), ::testing::IsEmpty());
    const auto recorded = recorder.FilesOf(static_cast<std::uint8_t>(s));
    ASSERT_EQ(recorded.size(), 2u);
    const auto& press = files[UpdateKind::FW];
    EXPECT_EQ(recorded[1].fileSha256, ContentDigest::Sha256Hex(press.data(), press.size()));
    EXPECT_FALSE(recorded[1].sha256.empty()) << "no SHA-256 of the image the unit took";
    EXPECT_EQ(recorded[1].blocksTaken, FW_BLOCK_COUNT);
  }
  window.reset();
  for (const char* port : ports) ExpectBaseline(port);
}

}  // namespace
