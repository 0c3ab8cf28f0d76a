/*
 * Turns the program's arguments into settings for the whole process. The constructor declares the
 * options; Parse then either prints something and returns an exit status, or installs the unit
 * source and after it the row map. RecordsPath reads from the same parser, so it has a value to
 * give only once Parse has run. A refused row map leaves the unit source already installed, so a
 * caller that gets a status should exit rather than carry on.
 */
#include "ui/qt/CommandLine.h"

#include "engine/UnitRoster.h"
#include "platform/UnitSource.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {
// The converted bytes are a temporary that lives until fputs returns, so the pointer stays valid
// for the call.
void Print(std::FILE* stream, const QString& text) { std::fputs(text.toLocal8Bit().constData(), stream); }
}  // namespace

CommandLine::CommandLine() {
  parser_.setApplicationDescription(
      QStringLiteral("Plenwick download station: writes the chosen files into every connected unit at once."));
  // The station's own help option: the toolkit's would also offer --help-all
  // for options of its own that the station does not take.
  parser_.addOption(
      QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Displays this help.")));
  // -V as other programs take it; -v as the station took it before.
  parser_.addOption(QCommandLineOption({QStringLiteral("V"), QStringLiteral("v"), QStringLiteral("version")},
                                       QStringLiteral("Displays version information.")));
  // The last argument names a value, which is what makes this option take one; help and version
  // have none and are plain switches.
  parser_.addOption(QCommandLineOption(
      QStringLiteral("units"),
      QStringLiteral("Where the units come from: usb:VVVV:PPPP[,VVVV:PPPP...] (USB devices with these ids) or "
                     "folder:DIR (unit folders under DIR). Default: units= in plenwick.conf, else "
                     "folder:/run/plenwick/devices."),
      QStringLiteral("source")));
  parser_.addOption(QCommandLineOption(QStringLiteral("device-root"), QStringLiteral("The same as --units folder:DIR."),
                                       QStringLiteral("dir")));
  parser_.addOption(QCommandLineOption(QStringLiteral("records"),
                                       QStringLiteral("The unit record store: a file, or a line's shared PostgreSQL "
                                                      "store by a connection string (postgresql://... or "
                                                      "keyword=value ...). Default: records= in plenwick.conf, else "
                                                      "$XDG_DATA_HOME/plenwick/records.sqlite."),
                                       QStringLiteral("store")));
}

std::string CommandLine::RecordsPath() const {
  // encodeName gives the bytes the file system uses for a name, so a path with accented letters
  // still reaches the right file.
  return QFile::encodeName(parser_.value(QStringLiteral("records"))).toStdString();
}

std::optional<int> CommandLine::Parse(const QStringList& arguments) {
  const QString program = QCoreApplication::applicationName();
  // parse() reports failure through its result, where process() would end the program itself. An
  // unknown option is caught before help is looked at, so --help beside one still returns
  // USAGE_ERROR.
  if (!parser_.parse(arguments)) {
    Print(stderr, program + QStringLiteral(": ") + parser_.errorText() + QLatin1Char('\n') + parser_.helpText());
    return USAGE_ERROR;
  }
  // Help comes before version and both come before the check for stray arguments: --help with
  // --version prints only the help, and --help with an extra word still returns 0.
  if (parser_.isSet(QStringLiteral("help"))) {
    Print(stdout, parser_.helpText());
    return 0;
  }
  if (parser_.isSet(QStringLiteral("version"))) {
    Print(stdout, program + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n'));
    return 0;
  }
  if (!parser_.positionalArguments().isEmpty()) {
    Print(stderr, program + QStringLiteral(": unexpected argument '") + parser_.positionalArguments().constFirst() +
                      QStringLiteral("'\n") + parser_.helpText());
    return USAGE_ERROR;
  }
  // Both values are kept in named arrays because Choose receives bare pointers into them.
  const QByteArray units = parser_.value(QStringLiteral("units")).toLocal8Bit();
  const QByteArray root = parser_.value(QStringLiteral("device-root")).toLocal8Bit();
  platform::UnitSource source;
  std::string error;
  // Null stands for an option that was not given, so an option given with an empty value still
  // arrives as a string.
  if (!platform::UnitSource::Choose(parser_.isSet(QStringLiteral("units")) ? units.constData() : nullptr,
                                    parser_.isSet(QStringLiteral("device-root")) ? root.constData() : nullptr, source,
                                    error)) {
    Print(stderr, program + QStringLiteral(": ") + QString::fromLocal8Bit(error.c_str()) + QLatin1Char('\n'));
    return USAGE_ERROR;
  }
  platform::UseUnitSource(source);
  std::vector<std::string> rows;
  // No option names the rows, hence the null.
  if (!UnitRoster::ChooseRows(nullptr, rows, error)) {
    Print(stderr, program + QStringLiteral(": ") + QString::fromLocal8Bit(error.c_str()) + QLatin1Char('\n'));
    return USAGE_ERROR;
  }
  UnitRoster::UseRows(rows);
  // An empty result is not the same as 0, which tells the caller to exit with success.
  return std::nullopt;
}
