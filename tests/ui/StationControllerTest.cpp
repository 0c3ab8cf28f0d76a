// The press as the controller takes it from a view, whichever toolkit draws
// it: the ticks and the path texts are read from the view in one call, and the
// units get exactly the files of the ticked kinds, never one whose box is not
// ticked however its edit reads.
#include "res/ControlIds.h"
#include "tests/support/StationFixture.h"
#include "ui/core/StationController.h"
#include "ui/core/StationView.h"

#include <algorithm>
#include <map>

namespace id = res::id;

namespace {

// A window on paper: what the operator has entered, and what the controller did.
class PaperView final : public StationView {
 public:
  void EnableControl(int controlId, bool on) override { enabled[controlId] = on; }
  Selection CurrentSelection() const override {
    ++reads;
    return shown;
  }
  void Untick(int controlId) override {
    for (int k = 0; k < UPDATE_KIND_COUNT; ++k)
      if (id::UpdateBox[k] == controlId) shown.ticked[k] = false;
  }
  void SetEditText(int controlId, const std::string& text) override {
    for (int k = 0; k < UPDATE_KIND_COUNT; ++k)
      if (id::PathEdit[k] == controlId) shown.paths[k] = text;
  }
  void DrawLamp(int, res::LampImage) override {}
  void SetBar(int, int) override {}
  void SetUnitTip(int, const std::string&) override {}
  void ShowOperatorBox(const std::string& text) override { boxes.push_back(text); }
  bool AskOperator(const std::string&) override { return false; }

  Selection shown;
  mutable int reads = 0;
  std::map<int, bool> enabled;
  std::vector<std::string> boxes;
};

class StationControllerTest : public testsupport::StationFixture {
 protected:
  PaperView view;
  StationController controller{station, view};
};

TEST_F(StationControllerTest, APressReadsTheViewOnceAndSendsTheTickedKindsFilesOnly) {
  struct Case {
    const char* name;
    std::vector<UpdateKind> ticked;
  };
  const Case cases[] = {
      {"DB alone", {UpdateKind::DB}},
      {"VOICE and FW", {UpdateKind::VOICE, UpdateKind::FW}},
      {"all but VOICE", {UpdateKind::DB, UpdateKind::IMAGE, UpdateKind::DEMO, UpdateKind::FW}},
  };
  PlugUnits(1);
  int batch = 0;
  std::size_t sentBefore = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller.OnModelRadio(id::ModelKtD5);  // offers every kind
    // Every edit names a file; only the ticked kinds' are to be sent.
    std::vector<std::vector<std::uint8_t>> expected;
    for (UpdateKind kind : UPDATE_KINDS) {
      const int k = static_cast<int>(kind);
      // FW goes as its whole 65,536-byte image; the data kinds in 64-byte blocks.
      const auto bytes = testsupport::PatternBytes(kind == UpdateKind::FW ? 65536 : 640 * (k + 1),
                                                   static_cast<std::uint8_t>(10 * batch + k));
      view.shown.paths[k] = scratch.WriteFile(std::to_string(batch) + UpdateKindName(kind), bytes);
      view.shown.ticked[k] = std::find(c.ticked.begin(), c.ticked.end(), kind) != c.ticked.end();
      if (view.shown.ticked[k]) expected.push_back(bytes);
    }
    view.reads = 0;
    controller.OnBatchUpdate();
    EXPECT_EQ(view.reads, 1);
    EXPECT_TRUE(view.boxes.empty()) << view.boxes.front();
    ASSERT_TRUE(station.BatchRunning());
    FinishBatch();
    const auto files = sim.Files(UnitName(0));
    std::vector<std::vector<std::uint8_t>> sent;
    for (std::size_t i = files.size() - std::min(files.size(), expected.size()); i < files.size(); ++i)
      sent.push_back(files[i].bytes);
    std::sort(expected.begin(), expected.end());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(files.size(), sentBefore + expected.size());
    sentBefore = files.size();
    controller.OnBatchEnded();
    ++batch;
  }
}

}  // namespace
