/*
 * Parses the command line with a short-lived QCoreApplication, ends with the parser's status if it
 * gives one, and otherwise builds the window's application, starts it with the records path and
 * returns its result.
 */
#include "platform/Console.h"
#include "ui/qt/CPlenwickApp.h"
#include "ui/qt/CommandLine.h"
#include "ui/qt/RuntimeDirWarningFilter.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
  platform::IgnoreBrokenPipes();
  RuntimeDirWarningFilter::Install();
  QCoreApplication::setApplicationVersion(QStringLiteral(PLENWICK_VERSION));
  CommandLine commandLine;
  {
    // The command line is read before the window's toolkit needs a display.
    const QCoreApplication arguments(argc, argv);
    if (const auto status = commandLine.Parse(QCoreApplication::arguments())) return *status;
  }
  CPlenwickApp app(argc, argv);
  return app.InitInstance(commandLine.RecordsPath());
}
