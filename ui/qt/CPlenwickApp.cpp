/*
 * Opens the record store, then its recorder, then the window that uses them. Notices may come from
 * another thread, so noticeMutex_ guards window_ and pending_.
 */
#include "ui/qt/CPlenwickApp.h"

#include "records/StoreFactory.h"
#include "ui/qt/CPlenwickDlg.h"

CPlenwickApp::CPlenwickApp(int& argc, char** argv) : QApplication(argc, argv) {}

void CPlenwickApp::Notice(const std::string& text) {
  std::lock_guard lock(noticeMutex_);
  if (window_ != nullptr)
    window_->ShowStoreNotice(text);
  else
    pending_.push_back(text);
}

int CPlenwickApp::InitInstance(const std::string& recordsOption) {
  store_ = records::StoreFactory::ForStation(records::StoreTarget::Choose(recordsOption),
                                             [this](const std::string& text) { Notice(text); });
  recorder_ = std::make_unique<records::BatchRecorder>(*store_);
  CPlenwickDlg window(clock_, chooser_, recorder_.get());
  {
    // Setting window_ and emptying pending_ under one lock leaves no gap for a notice to be lost.
    std::lock_guard lock(noticeMutex_);
    window_ = &window;
    for (const std::string& text : pending_) window.ShowStoreNotice(text);
    pending_.clear();
  }
  window.exec();
  // Cleared before the local window is destroyed, so later notices do not reach it.
  std::lock_guard lock(noticeMutex_);
  window_ = nullptr;
  return 0;
}
