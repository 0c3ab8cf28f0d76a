/*
 * Puts a Qt message handler in front of the current one, which still gets what Filter does not
 * drop.
 */
#include "ui/qt/RuntimeDirWarningFilter.h"

#include <QString>
#include <QtGlobal>

#include <unistd.h>
#include <mutex>

namespace {

QtMessageHandler previousHandler = nullptr;

void Filter(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
  previousHandler(type, context, message);
}

}  // namespace

void RuntimeDirWarningFilter::Install() {
  if (::geteuid() != 0) return;
  static std::once_flag once;
  // A second install would return Filter as its own predecessor, and it would call itself without
  // end.
  std::call_once(once, [] { previousHandler = qInstallMessageHandler(Filter); });
}
