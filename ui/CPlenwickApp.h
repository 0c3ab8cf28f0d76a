#pragma once
// The application: runs the station's window until the operator closes it.
#include "platform/SystemClock.h"
#include "records/BatchRecorder.h"
#include "records/RecordStore.h"
#include "ui/DialogFileChooser.h"

#include <QApplication>

#include <string>

class CPlenwickApp final : public QApplication {
 public:
  CPlenwickApp(int& argc, char** argv);
  // Runs the window modally, its units recorded in the store at
  // `recordsPath` (see RecordStore::ChoosePath); the program ends when it closes.
  int InitInstance(const std::string& recordsPath);

 private:
  platform::SystemClock clock_;
  DialogFileChooser chooser_;
  // Every batch of the window is recorded here; a store that does not open refuses each launch.
  records::RecordStore store_;
  records::BatchRecorder recorder_{store_};
};
