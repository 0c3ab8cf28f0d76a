#pragma once
// The station's command line. It is read before the window's toolkit looks
// for a display, so --help and --version work on a machine without one.
#include <QCommandLineParser>
#include <QStringList>

#include <optional>

class CommandLine {
 public:
  // The exit status of a command line the station does not understand.
  static constexpr int USAGE_ERROR = 2;

  CommandLine();
  // Reads `arguments` (the program's name first). For --help or --version it
  // prints the usage or the version on standard output and answers 0; for an
  // unknown option or any argument it prints the error and the usage on
  // standard error and answers USAGE_ERROR. Answers nothing when the station
  // is to run. Needs a QCoreApplication for the program's name.
  std::optional<int> Parse(const QStringList& arguments);

 private:
  QCommandLineParser parser_;
};
