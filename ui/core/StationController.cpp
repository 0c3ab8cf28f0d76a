/*
 * Decides what the station's window shows and sends, speaking to the window through StationView.
 * Radio, box and file events change the path strings and the enabled controls; OnBatchUpdate turns
 * them into a LaunchRequest for the station. The rows then follow one of two sources, chosen by
 * rowsBound_: the batch's own units or the station's roster. That flag must be set before
 * RedrawUnitRows runs, since the redraw reads it.
 */
#include "ui/core/StationController.h"

#include "engine/ModelCatalog.h"
#include "engine/StationTexts.h"
#include "res/ControlIds.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace id = res::id;

namespace {

// The one FILE SELECT button a reset enables besides leaving the others as
// they were, its box unticked: DB's for variant 1, IMAGE's for variant 2.
constexpr int RESET_OPENS_FILE_SELECT[ModelCatalog::VARIANT_COUNT] = {0, id::DbFileSelect, id::ImageFileSelect};

// Gives the radio's place in ModelRadio, or -1 for an id that is not there, which OnModelRadio
// handles as a case of its own.
int RadioIndexOf(int radioId) {
  for (int i = 0; i < ModelCatalog::RADIO_COUNT; ++i)
    if (id::ModelRadio[i] == radioId) return i;
  return -1;
}

}  // namespace

StationController::StationController(DownloadStation& station, StationView& view) : station_(station), view_(view) {}

void StationController::UpdateData(bool save) {
  if (save) return TakePaths(view_.CurrentSelection());
  for (int k = 0; k < UPDATE_KIND_COUNT; ++k) view_.SetEditText(id::PathEdit[k], paths[k]);
}

void StationController::TakePaths(const StationView::Selection& shown) {
  for (int k = 0; k < UPDATE_KIND_COUNT; ++k) paths[k] = shown.paths[k];
}

void StationController::ResetSelection(int variant) {
  // What the operator sees is what is sent: an emptied edit empties its path string too.
  for (int k = 0; k < UPDATE_KIND_COUNT; ++k) {
    view_.SetEditText(id::PathEdit[k], {});
    paths[k].clear();
  }
  for (UpdateKind kind : UPDATE_KINDS) {
    const int k = static_cast<int>(kind);
    const bool offered = ModelCatalog::Offers(variant, kind);
    // Unticking does not count as a click, so OnUpdateBox does not run and an offered kind's FILE
    // SELECT button keeps its state.
    view_.Untick(id::UpdateBox[k]);
    view_.EnableControl(id::UpdateBox[k], offered);
    if (!offered) view_.EnableControl(id::FileSelect[k], false);
  }
  // Variant 0 has the entry 0 and opens no button.
  if (const int fileSelect = RESET_OPENS_FILE_SELECT[variant]; fileSelect != 0) view_.EnableControl(fileSelect, true);
}

void StationController::OnModelRadio(int radioId) {
  const int radio = RadioIndexOf(radioId);
  // An unknown radio id resets as the last variant, 2, and leaves modelName as it was.
  ResetSelection(radio < 0 ? ModelCatalog::VARIANT_COUNT - 1 : ModelCatalog::VariantOfRadio(radio));
  if (radio >= 0) modelName = ModelCatalog::RadioModelName(radio);
  modelCode = 0;
}

void StationController::OnUpdateBox(UpdateKind kind) {
  const int k = static_cast<int>(kind);
  const bool ticked = view_.CurrentSelection().ticked[k];
  view_.EnableControl(id::FileSelect[k], ticked);
  if (!ticked) {
    view_.SetEditText(id::PathEdit[k], {});
    paths[k].clear();
  }
}

void StationController::OnFileSelect(UpdateKind kind, const std::function<std::string(const char*)>& choose) {
  const int k = static_cast<int>(kind);
  // Takes in all edits first: the load below rewrites every edit from its string, and a path typed
  // for another kind would otherwise be lost.
  UpdateData(true);
  // A cancelled choice returns "" and so empties this kind's path.
  paths[k] = choose(FILE_FILTERS[k]);
  UpdateData(false);
}

LaunchRequest StationController::Request(const StationView::Selection& shown) const {
  LaunchRequest request;
  request.modelCode = modelCode;
  request.modelName = modelName;
  for (int k = 0; k < UPDATE_KIND_COUNT; ++k) {
    request.ticked[k] = shown.ticked[k];
    request.paths[k] = paths[k];
  }
  return request;
}

void StationController::OnBatchUpdate() {
  // The ticks and the files the operator sees now, read in one go.
  const StationView::Selection shown = view_.CurrentSelection();
  // Must come before Request, which takes the ticks from `shown` but the paths from the strings.
  TakePaths(shown);
  LaunchRequest request = Request(shown);
  request.sendUnsentBytes = [this](const std::string& unsent) {
    return view_.AskOperator(unsent + "\n\n" + texts::SEND_ANYWAY_QUESTION);
  };
  const LaunchResult result = station_.Launch(request);
  // A refused launch also releases rows still bound to an earlier batch, so they go back to the
  // roster.
  rowsBound_ = result.started;
  RedrawUnitRows();  // the command counted the units afresh
  if (result.started) {
    view_.EnableControl(id::BatchUpdate, false);
    // The batch serves the units bound at launch, whatever is plugged meanwhile.
    ShowUnitTips(station_.BatchUnits());
  }
  if (!result.message.empty()) view_.ShowOperatorBox(result.message);
}

void StationController::OnBatchEnded() {
  // A notice handled while a batch runs leaves the button disabled.
  if (!station_.BatchRunning()) view_.EnableControl(id::BatchUpdate, true);
}

void StationController::OnDeviceChange() {
  station_.RefreshUnitCount();
  RedrawUnitRows();
  // Once a finished batch's units are all gone, the rows follow the units present again.
  if (rowsBound_ && !station_.BatchRunning() &&
      std::none_of(std::begin(rowHasUnit_), std::end(rowHasUnit_), [](bool has) { return has; })) {
    rowsBound_ = false;
    // The second redraw reads the roster, and brings the tips of the units now present.
    RedrawUnitRows();
  }
}

void StationController::ShowUnitTips(const UnitDevicePath* rowPaths) {
  std::string tips[UNIT_SLOTS];
  tips_.For(rowPaths, UNIT_SLOTS, tips);
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) view_.SetUnitTip(slot, tips[slot]);
}

void StationController::RedrawUnitRows() {
  const UnitRoster& roster = station_.Roster();
  if (!rowsBound_) {
    UnitDevicePath rowPaths[UNIT_SLOTS] = {};
    for (int slot = 0; slot < UNIT_SLOTS; ++slot)
      std::snprintf(rowPaths[slot], sizeof rowPaths[slot], "%s", roster.RowPath(slot));
    ShowUnitTips(rowPaths);
  }
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
    // A bound row asks after its own unit, so another unit plugged in meanwhile does not light its
    // lamp.
    rowHasUnit_[slot] =
        rowsBound_ ? station_.BoundUnitPresent(static_cast<std::uint8_t>(slot)) : roster.RowHasUnit(slot);
    if (rowHasUnit_[slot]) {
      view_.DrawLamp(slot, res::LampGreen);
    } else {
      view_.DrawLamp(slot, res::LampGrey);
      // Only a row without a unit has its bar cleared; the others keep their progress.
      view_.SetBar(slot, 0);
    }
  }
}
