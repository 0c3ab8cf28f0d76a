#pragma once
// What the station's window decides, whichever toolkit draws it: the model
// and file selection (which UPDATE boxes and FILE SELECT buttons a model
// leaves enabled, the path strings behind the edits), the Batch Update
// request, and the rows' lamps, bars and tips after a launch or a device
// change. A window forwards its controls' events here and draws what it is
// told through its StationView.
#include "engine/DownloadStation.h"
#include "engine/LaunchRequest.h"
#include "ui/core/StationView.h"
#include "ui/core/UnitTips.h"

#include <functional>
#include <string>

class StationController {
 public:
  // The system menu's command that opens the About box.
  static constexpr int ABOUT_COMMAND = 16;
  // Asked when the operator closes the window while a batch runs; No is the default.
  static constexpr const char* STOP_BATCH_QUESTION = "A batch is running. Stop it and close the station?";
  // Each kind's file chooser filter, indexed by kind.
  static constexpr const char* FILE_FILTERS[UPDATE_KIND_COUNT] = {"DB File(*.tbn) |*.tbn", "Voice File(*.vbn) |*.vbn",
                                                                  "Image File(*.ibn) |*.ibn", "Demo File(*.dbn) |*.dbn",
                                                                  "Fw File(*.bin) |*.bin"};

  StationController(DownloadStation& station, StationView& view);

  // Handlers of the operator's actions, as the controls call them.
  void OnModelRadio(int radioId);
  void OnUpdateBox(UpdateKind kind);
  // `choose` asks the operator for an existing file with the kind's filter; "" when cancelled.
  void OnFileSelect(UpdateKind kind, const std::function<std::string(const char* filter)>& choose);
  void OnBatchUpdate();
  // A batch's end, told on the window's thread.
  void OnBatchEnded();
  void OnDeviceChange();

  // Empties the five path edits and strings, unticks and enables every
  // UPDATE box, then disables the boxes and FILE SELECT buttons of the kinds
  // the model's kind-offer variant (0, 1 or 2) does not offer.
  void ResetSelection(int variant);
  // data exchange: save copies the edits into the path strings, load the strings into the edits.
  void UpdateData(bool save);
  // The lamps and bars: while rows are bound to a batch's units, each row's
  // from whether its own unit is still plugged in; otherwise from whether the
  // station's roster gave the row a unit at its last count, with the tips of
  // those units.
  void RedrawUnitRows();
  // Whether each row's unit is plugged in, as its lamp shows.
  const bool (&RowsWithUnit() const)[UNIT_SLOTS] { return rowHasUnit_; }
  // Whether closing the window must ask first: stopping workers mid-file
  // leaves their units waiting for the rest of it.
  bool BatchRunning() const { return station_.BatchRunning(); }

  int modelCode = NO_MODEL;
  // The chosen radio's model, as the unit records name it.
  std::string modelName;
  std::string paths[UPDATE_KIND_COUNT];

 private:
  void TakePaths(const StationView::Selection& shown);
  // The request Batch Update hands the station: the ticked boxes, the path strings, the model.
  LaunchRequest Request(const StationView::Selection& shown) const;
  // One tip per row, from the unit paths of all UNIT_SLOTS rows ("" for a row without a unit).
  void ShowUnitTips(const UnitDevicePath* rowPaths);

  DownloadStation& station_;
  StationView& view_;
  UnitTips tips_;
  // Rows bound to the units of the last batch, from its launch until the
  // next press, or until a recount after the batch finds none of them left
  // (the operator took the batch away); otherwise rows follow the roster.
  bool rowsBound_ = false;
  bool rowHasUnit_[UNIT_SLOTS] = {};
};
