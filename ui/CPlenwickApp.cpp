/*
 * Starts the station: opens the record store, builds the recorder on it and runs the window
 * modally. The store's notices come back through ShowNotice, which queues them to the
 * application's thread and shows them over the window.
 */
#include "ui/CPlenwickApp.h"

#include "records/StoreFactory.h"
#include "ui/CPlenwickDlg.h"
#include "ui/WorkerMessageBoxes.h"

#include <memory>

CPlenwickApp::CPlenwickApp(int& argc, char** argv) : QApplication(argc, argv) {}

void CPlenwickApp::ShowNotice(const std::string& text) {
  const QString message = QString::fromStdString(text);
  // The message is captured by value because the queued call runs after ShowNotice has returned.
  QMetaObject::invokeMethod(
      this,
      [this, message] {
        if (window_ != nullptr) WorkerMessageBoxes::Open(*window_, CPlenwickDlg::ApplicationTitle(), message);
      },
      Qt::QueuedConnection);
}

int CPlenwickApp::InitInstance(const std::string& recordsOption) {
  store_ = records::StoreFactory::ForStation(records::StoreTarget::Choose(recordsOption),
                                             [this](const std::string& text) { ShowNotice(text); });
  recorder_ = std::make_unique<records::BatchRecorder>(*store_);
  // The window is local, so it is destroyed on return, while the recorder it points to is a member
  // and still alive.
  auto window = std::make_unique<CPlenwickDlg>(clock_, chooser_, recorder_.get());
  window_ = window.get();
  window->exec();
  return 0;
}
