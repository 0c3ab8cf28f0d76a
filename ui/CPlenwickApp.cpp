#include "ui/CPlenwickApp.h"

#include "ui/CPlenwickDlg.h"

#include <memory>

CPlenwickApp::CPlenwickApp(int& argc, char** argv) : QApplication(argc, argv) {}

int CPlenwickApp::InitInstance() {
  auto window = std::make_unique<CPlenwickDlg>(clock_, chooser_);
  window->exec();
  return 0;
}
