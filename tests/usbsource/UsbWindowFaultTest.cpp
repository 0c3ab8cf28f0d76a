// The fault suite's rules on the USB source, through the real window as an
// operator drives it: three units (one in reset mode) beside a faulty one;
// no row reads "Complete" unless its unit received exactly its stream, the
// other units are not struck, and descriptors and claims are back to the
// baseline afterwards.
#include "tests/usbsource/UsbUnits.h"

#include "engine/StationTexts.h"
#include "res/ControlIds.h"
#include "tests/faults/BatchDriver.h"
#include "tests/faults/StreamCompare.h"
#include "tests/support/StationFixture.h"
#include "tests/support/VirtualClock.h"
#include "tests/support/WindowFixture.h"
#include "ui/CPlenwickDlg.h"

#include <QCheckBox>
#include <QPushButton>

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

class UsbWindowFaultTest : public testsupport::UsbUnits, public ::testing::WithParamInterface<WindowFaultCase> {
 protected:
  void ChooseFile(UpdateKind kind, const std::vector<std::uint8_t>& bytes) {
    const int k = static_cast<int>(kind);
    const std::string path = scratch.WriteFile(std::string("chosen-") + UpdateKindName(kind), bytes);
    auto* box = window->Layout().ControlAs<QCheckBox>(res::id::UpdateBox[k]);
    if (!box->isChecked()) box->click();
    chooser.answers.push_back(QString::fromStdString(path));
    window->Layout().ControlAs<QPushButton>(res::id::FileSelect[k])->click();
  }

  testsupport::ScratchDir scratch;
  testsupport::VirtualClock clock;
  testsupport::QueuedFileChooser chooser;
  std::unique_ptr<CPlenwickDlg> window;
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
  window = std::make_unique<CPlenwickDlg>(clock, chooser);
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
    [](const ::testing::TestParamInfo<WindowFaultCase>& info) { return info.param.name; });

}  // namespace
