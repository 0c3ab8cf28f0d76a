#pragma once
// The station's real window, shown offscreen, driven the way an operator
// drives it: pick a model, tick DB, choose its file, press Batch Update, and
// let the window's event loop run while the workers stream.
#include "bench/PresetFileChooser.h"
#include "platform/Clock.h"
#include "ui/CPlenwickDlg.h"

#include <QString>

#include <string>

namespace bench {

class LatencyProbe;

class StationDriver {
 public:
  explicit StationDriver(platform::Clock& clock);

  // Ticks DB (once) and chooses `path` through its FILE SELECT button.
  void ChooseDbFile(const std::string& path);
  // Presses Batch Update and runs the event loop, with `probe` measuring it,
  // until the batch has ended or `timeoutMs` passed. Returns the text of the
  // first message box the window opened (every box is answered), or why the
  // batch did not end in time (the window is then closed); empty when all
  // went well.
  QString RunBatch(LatencyProbe& probe, int timeoutMs);

 private:
  bool BatchEnded();
  // Presses OK on every open box; the first one's text.
  QString AnswerBoxes();

  PresetFileChooser chooser_;
  CPlenwickDlg window_;
};

}  // namespace bench
