// The application object as the program runs it: one CPlenwickApp is the
// whole test program's application, and InitInstance runs the real window
// until the operator closes it.
#include "res/ControlIds.h"
#include "tests/support/PrivateDeviceRoot.h"
#include "tests/support/ScratchDir.h"
#include "ui/qt/CPlenwickApp.h"
#include "ui/qt/CPlenwickDlg.h"
#include "ui/qt/RuntimeDirWarningFilter.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <unistd.h>

namespace {

// The parameter is the key that closes the window.
class InitInstanceTest : public ::testing::TestWithParam<Qt::Key> {};

// What main() hands back to the shell: 0 however the operator closed the window.
TEST_P(InitInstanceTest, AnswersZeroOnceTheOperatorClosesTheWindow) {
  testsupport::ScratchDir scratch;
  testsupport::UsePrivateDeviceRoot(scratch);
  int closes = 0;
  // InitInstance blocks in the event loop until the window closes, so the key press has to come
  // from a timer firing inside that loop.
  QTimer closer;
  closer.setInterval(5);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* window = dynamic_cast<CPlenwickDlg*>(w);
      // Other top-level widgets and a window already hidden are passed over, so a late tick does
      // not press the key again.
      if (window == nullptr || !window->isVisible()) continue;
      // Esc anywhere, Enter in the DB path edit where the focus starts.
      QTest::keyClick(window->Layout().ControlAs<QLineEdit>(res::id::DbPath), GetParam());
      ++closes;
    }
  });
  closer.start();
  EXPECT_EQ(static_cast<CPlenwickApp*>(QCoreApplication::instance())->InitInstance(scratch.File("records.sqlite")), 0);
  // One press must be enough: a key that left the window open would be pressed again at the next
  // tick and counted.
  EXPECT_EQ(closes, 1);
  testsupport::ForgetPrivateDeviceRoot();
}

INSTANTIATE_TEST_SUITE_P(Keys, InitInstanceTest, ::testing::Values(Qt::Key_Escape, Qt::Key_Return),
                         [](const ::testing::TestParamInfo<Qt::Key>& tested) {
                           return std::string(tested.param == Qt::Key_Escape ? "Escape" : "Enter");
                         });

// Global because a Qt message handler is a plain function and cannot capture a local list.
QStringList seen;

void Record(QtMsgType, const QMessageLogContext&, const QString& message) { seen << message; }

bool MentionsRuntimeDir(const QStringList& messages) {
  return messages.filter(QStringLiteral("XDG_RUNTIME_DIR")).size() > 0;
}

TEST(RuntimeDirWarningFilterTest, DropsOnlyTheRuntimeDirWarningAndOnlyForRoot) {
  const QtMessageHandler original = qInstallMessageHandler(Record);
  const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
  qunsetenv("XDG_RUNTIME_DIR");
  // Asked once before the filter is installed, to prove that the warning really occurs; otherwise
  // its absence later would show nothing.
  QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  ASSERT_TRUE(MentionsRuntimeDir(seen)) << "the toolkit no longer warns: nothing to filter";

  seen.clear();
  // Installed on top of Record, so what the filter lets through must still arrive in the list.
  RuntimeDirWarningFilter::Install();
  QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  qWarning("QStandardPaths: another warning");
  EXPECT_TRUE(seen.contains(QStringLiteral("QStandardPaths: another warning")));
  // For root the warning must be gone; for another user it must still be there.
  EXPECT_EQ(MentionsRuntimeDir(seen), ::geteuid() != 0);

  qInstallMessageHandler(original);
  if (!runtimeDir.isEmpty()) qputenv("XDG_RUNTIME_DIR", runtimeDir);
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the application object, which loads the platform plugin as it is built.
  // Offscreen needs no display, and a platform already set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  CPlenwickApp app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
