#pragma once
// The application: runs the station's window until the operator closes it.
#include "platform/SystemClock.h"
#include "records/BatchRecorder.h"
#include "records/RecordStore.h"
#include "ui/qt/DialogFileChooser.h"

#include <QApplication>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CPlenwickDlg;

class CPlenwickApp final : public QApplication {
 public:
  CPlenwickApp(int& argc, char** argv);
  // Runs the window modally, its units recorded in the store that
  // `recordsOption` (--records) names (see records::StoreTarget::Choose); the
  // program ends when it closes.
  int InitInstance(const std::string& recordsOption);

 private:
  // A notice of the shared store, from the forwarder's thread: shown by the
  // window, or once it is there.
  void Notice(const std::string& text);

  platform::SystemClock clock_;
  DialogFileChooser chooser_;
  std::mutex noticeMutex_;
  CPlenwickDlg* window_ = nullptr;    // while it runs
  std::vector<std::string> pending_;  // told before the window was there
  // Every batch of the window is recorded here; a store that does not open
  // refuses each launch. Declared last: its forwarder is gone before the rest.
  std::unique_ptr<records::RecordStore> store_;
  std::unique_ptr<records::BatchRecorder> recorder_;
};
