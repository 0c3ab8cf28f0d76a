/*
 * Defines the station's options and reads the arguments, answering an exit status when the program
 * should end and nothing when it should run. Parse checks in a fixed order: errors in the options,
 * then help, then version, then stray arguments.
 */
#include "ui/CommandLine.h"

#include <QCoreApplication>

#include <cstdio>

namespace {
void Print(std::FILE* stream, const QString& text) { std::fputs(text.toLocal8Bit().constData(), stream); }
}  // namespace

CommandLine::CommandLine() {
  parser_.setApplicationDescription(
      QStringLiteral("Plenwick download station: writes the chosen files into every connected unit at once."));
  // The station's own help option: the toolkit's would also offer --help-all
  // for options of its own that the station does not take.
  parser_.addOption(
      QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Displays this help.")));
  parser_.addVersionOption();
}

std::optional<int> CommandLine::Parse(const QStringList& arguments) {
  const QString program = QCoreApplication::applicationName();
  // parse() only reports errors, where process() would print and exit by itself. A bad option wins
  // over --help on the same line.
  if (!parser_.parse(arguments)) {
    Print(stderr, program + QStringLiteral(": ") + parser_.errorText() + QLatin1Char('\n') + parser_.helpText());
    return USAGE_ERROR;
  }
  // Help and version come before the check for stray arguments, so "--help extra" prints the help
  // and answers 0.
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
  // Callers must test for a value, not for zero: 0 also means the program should end.
  return std::nullopt;
}
