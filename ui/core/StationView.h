#pragma once
// What the station's logic asks of a window, whichever toolkit draws it: the
// controls it enables, ticks and fills by their template numbers, the lamps,
// bars and tips of the status rows, and the operator's boxes.
#include "engine/UpdateKind.h"
#include "res/ResourceIds.h"

#include <string>

class StationView {
 public:
  virtual ~StationView() = default;

  // What the operator has entered, by kind, read in one go: the ticks of the
  // UPDATE boxes and the texts of the path edits.
  struct Selection {
    // A box counts as ticked only when checked (indeterminate is not).
    bool ticked[UPDATE_KIND_COUNT] = {};
    // In the file system's encoding, as the files are opened.
    std::string paths[UPDATE_KIND_COUNT];
  };

  virtual void EnableControl(int controlId, bool enabled) = 0;
  virtual Selection CurrentSelection() const = 0;
  // Unticks without a click: the FILE SELECT buttons stay as they are.
  virtual void Untick(int controlId) = 0;
  virtual void SetEditText(int controlId, const std::string& text) = 0;

  virtual void DrawLamp(int slot, res::LampImage image) = 0;
  virtual void SetBar(int slot, int position) = 0;
  // The row label's tip: which unit the row is; empty for a row without one.
  virtual void SetUnitTip(int slot, const std::string& tip) = 0;

  // A box with OK that does not hold the window's thread's work.
  virtual void ShowOperatorBox(const std::string& text) = 0;
  // A Yes/No question, No the default, answered before the window goes on:
  // asked only by Batch Update before any worker starts.
  virtual bool AskOperator(const std::string& question) = 0;
};
