#include "ui/CPlenwickApp.h"

#include "ui/CPlenwickDlg.h"

#include <memory>

CPlenwickApp::CPlenwickApp(int& argc, char** argv) : QApplication(argc, argv) {}

int CPlenwickApp::InitInstance(const std::string& recordsPath) {
  store_.Open(records::RecordStore::ChoosePath(recordsPath));
  auto window = std::make_unique<CPlenwickDlg>(clock_, chooser_, &recorder_);
  window->exec();
  return 0;
}
