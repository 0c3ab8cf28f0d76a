// The window as the template builds it: controls, places, what is in view,
// initial states and the keyboard.
#include "res/ControlIds.h"
#include "res/DialogTemplate.h"
#include "tests/support/WindowFixture.h"
#include "ui/CAboutDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

namespace id = res::id;

namespace {

class WindowLayoutTest : public testsupport::WindowFixture {};

const char* KindName(res::ControlKind kind) {
  switch (kind) {
    case res::ControlKind::GroupBox: return "QGroupBox";
    case res::ControlKind::AutoRadioButton: return "QRadioButton";
    case res::ControlKind::AutoCheckBox: return "QCheckBox";
    case res::ControlKind::Edit: return "QLineEdit";
    case res::ControlKind::PushButton:
    case res::ControlKind::DefPushButton: return "QPushButton";
    case res::ControlKind::StaticText:
    case res::ControlKind::StaticPicture:
    case res::ControlKind::StaticIcon: return "QLabel";
    case res::ControlKind::ProgressBar: return "QProgressBar";
  }
  return "";
}

TEST_F(WindowLayoutTest, EveryTemplateControlIsBuiltInOrderWithItsKindCaptionAndPlace) {
  const res::DialogTemplate& t = res::MainDialogTemplate();
  const auto& controls = window->Layout().Controls();
  ASSERT_EQ(static_cast<int>(controls.size()), t.controlCount);
  const DialogUnits& du = window->Layout().Units();
  EXPECT_EQ(window->size(), QSize(du.ToPixelsX(534), du.ToPixelsY(383)));
  EXPECT_EQ(window->windowTitle(), "QUILLON Downloader Program (Rev1_00)");
  for (int i = 0; i < t.controlCount; ++i) {
    const res::ControlTemplate& c = t.controls[i];
    QWidget* w = controls[i];
    SCOPED_TRACE(std::to_string(c.id) + " " + c.caption);
    EXPECT_STREQ(w->metaObject()->className(), KindName(c.kind));
    if (c.id != res::NO_ID) EXPECT_EQ(window->Layout().Control(c.id), w);
    EXPECT_EQ(w->geometry(), du.ToPixels(c.x, c.y, c.w, c.h));
    QString caption;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) caption = b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) caption = g->title();
    if (auto* l = qobject_cast<QLabel*>(w)) caption = l->text();
    if (c.kind != res::ControlKind::StaticIcon) EXPECT_EQ(caption, QString::fromUtf8(c.caption));
  }
}

TEST_F(WindowLayoutTest, ModelRadiosAndBatchUpdateGetTheirBoldFontsAndTheWindowItsIcon) {
  struct Case {
    int control;
    int cellHeight;
  };
  for (const Case c : {Case{id::ModelKtA1, 18}, Case{id::ModelKtB2, 18}, Case{id::ModelKtC3C4, 18},
                       Case{id::ModelKtD5, 18}, Case{id::ModelKtE6, 18}, Case{id::BatchUpdate, 24}}) {
    const QFont font = window->Layout().Control(c.control)->font();
    EXPECT_TRUE(font.bold()) << c.control;
    EXPECT_LE(QFontMetrics(font).height(), c.cellHeight) << c.control;
    EXPECT_GE(QFontMetrics(font).height(), c.cellHeight - 3) << c.control;
  }
  EXPECT_FALSE(window->Layout().Control(id::SizeText[0])->font().bold());  // other controls keep the template font
  const QIcon icon = static_cast<QWidget*>(window.get())->windowIcon();
  EXPECT_EQ(icon.availableSizes().size(), 3);
}

TEST_F(WindowLayoutTest, DialogUnitsFollowTheFontInUse) {
  const QFontMetrics metrics(window->Layout().Font());
  const int letters = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const DialogUnits& du = window->Layout().Units();
  EXPECT_EQ(du.BaseX(), (letters / 26 + 1) / 2);
  EXPECT_EQ(du.BaseY(), metrics.height());
  EXPECT_EQ(du.ToPixels(4, 8, 8, 16), QRect(du.BaseX(), du.BaseY(), 2 * du.BaseX(), 2 * du.BaseY()));
}

TEST_F(WindowLayoutTest, OnlyTheFourVisibleGroupsAndOneModelRadioAreInView) {
  const QRect client = window->rect();
  const auto inView = [&](int controlId) {
    QWidget* w = window->Layout().Control(controlId);
    return w->isVisible() && client.intersects(w->geometry());
  };
  EXPECT_TRUE(inView(id::ModelKtB2));
  for (int radio : {id::ModelKtA1, id::ModelKtC3C4, id::ModelKtD5, id::ModelKtE6}) EXPECT_FALSE(inView(radio)) << radio;
  for (int k : {0, 1, 2, 4}) {
    EXPECT_TRUE(inView(id::UpdateBox[k])) << k;
    EXPECT_TRUE(inView(id::PathEdit[k])) << k;
    EXPECT_TRUE(inView(id::FileSelect[k])) << k;
  }
  for (int control : {id::DemoUpdateBox, id::DemoPath, id::DemoFileSelect}) {
    EXPECT_FALSE(inView(control)) << control;
    EXPECT_NE(window->Layout().Control(control), nullptr);  // it exists all the same
  }
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
    EXPECT_TRUE(inView(id::ProgressBar[slot]));
    EXPECT_TRUE(inView(id::KindText[slot]));
    EXPECT_TRUE(inView(id::SizeText[slot]));
  }
}

TEST_F(WindowLayoutTest, OpensWithNothingChosenAndTheFocusOnTheDbPath) {
  EXPECT_EQ(window->modelCode, NO_MODEL);
  for (int radio : id::ModelRadio) EXPECT_FALSE(window->Layout().ControlAs<QRadioButton>(radio)->isChecked());
  for (int k = 0; k < UPDATE_KIND_COUNT; ++k) {
    EXPECT_FALSE(window->Layout().Control(id::UpdateBox[k])->isEnabled());
    EXPECT_FALSE(window->Layout().Control(id::FileSelect[k])->isEnabled());
    EXPECT_TRUE(window->Layout().Control(id::PathEdit[k])->isEnabled());
  }
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
    EXPECT_EQ(window->Layout().ControlAs<QLabel>(id::KindText[slot])->text(), ".");
    EXPECT_EQ(window->Layout().ControlAs<QLabel>(id::SizeText[slot])->text(), "/");
  }
  EXPECT_FALSE(window->Layout().ControlAs<QPushButton>(id::BatchUpdate)->isDefault());
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() != nullptr; }, 2000));
  EXPECT_EQ(QApplication::focusWidget(), window->Layout().Control(id::DbPath));
}

TEST_F(WindowLayoutTest, TabWalksTheTabStopsInTemplateOrderSkippingDisabledOnes) {
  ClickModel(id::ModelKtD5);  // every kind offered
  for (int k = 0; k < UPDATE_KIND_COUNT; ++k) window->Layout().Control(id::FileSelect[k])->setEnabled(true);
  const int expected[] = {1008, 1009, 1010, 1014, 1016, 1017, 1018, 1025, 1026, 1027,
                          1028, 1029, 1030, 1031, 1032, 1033};
  QWidget* w = window->Layout().Control(1008);
  for (int next : expected) {
    EXPECT_EQ(w, window->Layout().Control(next));
    do w = w->nextInFocusChain();
    while (w->focusPolicy() != Qt::StrongFocus || !w->isEnabled());
  }
  EXPECT_EQ(w, window->Layout().Control(1008));  // round again
  // With nothing chosen the boxes and FILE SELECT buttons are skipped.
  ClickModel(id::ModelKtA1);
  w = window->Layout().Control(id::DbPath);
  QStringList order;
  for (int i = 0; i < 8; ++i) {
    do w = w->nextInFocusChain();
    while (w->focusPolicy() != Qt::StrongFocus || !w->isEnabled());
    order << w->objectName();
  }
  EXPECT_EQ(order.join(','), "1014,1016,1017,1018,1026,1029,1031,1032");
}

TEST_F(WindowLayoutTest, EnterPressesAFocusedButtonAndOtherwiseEndsTheProgram) {
  int clicks = 0;
  auto* batch = window->Layout().ControlAs<QPushButton>(id::BatchUpdate);
  QObject::connect(batch, &QPushButton::clicked, [&] { ++clicks; });
  batch->setFocus();
  QTest::keyClick(window.get(), Qt::Key_Return);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(window->isVisible());
  AnswerBoxes();  // "no device"

  window->Layout().Control(id::DbPath)->setFocus();
  QTest::keyClick(window->Layout().Control(id::DbPath), Qt::Key_Return);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->result(), QDialog::Accepted);
}

TEST_F(WindowLayoutTest, EscapeEndsTheProgram) {
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->result(), QDialog::Rejected);
}

TEST_F(WindowLayoutTest, AboutCommandsOpenTheAboutBox) {
  for (int command : {16, 31}) {
    QTimer::singleShot(0, [] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* about = dynamic_cast<CAboutDlg*>(w)) {
          EXPECT_EQ(about->windowTitle(), "About Plenwick");
          EXPECT_NE(about->findChild<QLabel*>(), nullptr);
          about->Layout().ControlAs<QPushButton>(res::id::Ok)->click();
        }
    });
    window->OnSysCommand(command);  // returns once OK closed it
  }
  bool opened = false;
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (dynamic_cast<CAboutDlg*>(w) && w->isVisible()) opened = true;
  });
  window->OnSysCommand(32);
  QApplication::processEvents();
  EXPECT_FALSE(opened);
}

}  // namespace
