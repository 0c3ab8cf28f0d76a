#pragma once
// The station's command line. It is read before the window's toolkit looks
// for a display, so --help and --version work on a machine without one. It
// also fixes where the units come from: --units SOURCE, --device-root DIR.
#include <QCommandLineParser>
#include <QStringList>

#include <optional>
#include <string>

class CommandLine {
 public:
  // The exit status of a command line the station does not understand.
  static constexpr int USAGE_ERROR = 2;

  CommandLine();
  // Reads `arguments` (the program's name first). For --help or --version it
  // prints the usage or the version on standard output and answers 0; for an
  // unknown option or any argument it prints the error and the usage on
  // standard error and answers USAGE_ERROR. Otherwise it chooses the unit
  // source (the options, then PLENWICK_DEVICE_ROOT, then plenwick.conf, then
  // the default folder) and the row map (rows= in plenwick.conf): a malformed
  // one is printed with its origin and answers USAGE_ERROR; good ones are
  // made the process's and the answer is nothing, the station is to run. Needs a QCoreApplication for the
  // program's name.
  std::optional<int> Parse(const QStringList& arguments);
  // --records STORE (a file or a connection string), or empty when not given.
  std::string RecordsPath() const;

 private:
  QCommandLineParser parser_;
};
