#pragma once
// The application: runs the station's window until the operator closes it.
#include "platform/SystemClock.h"
#include "ui/DialogFileChooser.h"

#include <QApplication>

class CPlenwickApp final : public QApplication {
 public:
  CPlenwickApp(int& argc, char** argv);
  // Runs the window modally; the program ends when it closes.
  int InitInstance();

 private:
  platform::SystemClock clock_;
  DialogFileChooser chooser_;
};
