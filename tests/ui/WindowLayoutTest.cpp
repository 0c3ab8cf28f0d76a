// The window as the template builds it: controls, places, what is in view,
// initial states and the keyboard.
#include "res/ControlIds.h"
#include "res/DialogTemplate.h"
#include "res/ResourceIds.h"
#include "tests/support/WindowFixture.h"
#include "ui/qt/CAboutDlg.h"
#include "ui/qt/TemplateGroupBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>

namespace id = res::id;

namespace {

// Checks the main window and the About box against the dialog templates they are built from: each
// control's class, caption, place and font, which controls lie in view, and how the keyboard moves
// through them. Most tests read the template and the built widgets side by side, relying on both
// lists having the same order. The keyboard tests need a focused widget, so those that send keys
// to whatever has the focus call Activate first. Drawing is checked on a picture of the window,
// pixel by pixel.
class WindowLayoutTest : public testsupport::WindowFixture {
 protected:
  QWidget* Control(int controlId) const { return window->Layout().Control(controlId); }
  // Gives the window the keyboard as the operator's desktop would.
  void Activate() {
    QApplication::setActiveWindow(window.get());
    // Press uses the focus widget without testing for null, so this wait has to come first. A
    // failed ASSERT leaves just this method; the calling test runs on.
    ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() != nullptr; }, 2000));
  }
  // Presses a key on whatever has the focus; the objectName of what has it afterwards.
  static QString Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    // The focus is asked for again, because the key may have moved it.
    return QApplication::focusWidget()->objectName();
  }
};

// A pixel that is not the window's plain background: part of a line or a glyph.
bool Ink(QRgb pixel, QRgb background) {
  // Adds up the differences of the three colour channels. On a background of 240, a grey of 215
  // gives 3 * 25 = 75 and counts as ink, while 225 gives 45 and does not, so faint smoothing is
  // ignored.
  return std::abs(qRed(pixel) - qRed(background)) + std::abs(qGreen(pixel) - qGreen(background)) +
             std::abs(qBlue(pixel) - qBlue(background)) >
         60;
}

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
  // Reached by a value outside the listed kinds; the empty name then matches no widget class.
  return "";
}

TEST_F(WindowLayoutTest, EveryTemplateControlIsBuiltInOrderWithItsKindCaptionAndPlace) {
  const res::DialogTemplate& t = res::MainDialogTemplate();
  const auto& controls = window->Layout().Controls();
  // The loop below reads both lists with one index, so a difference in length has to stop the test
  // here.
  ASSERT_EQ(static_cast<int>(controls.size()), t.controlCount);
  const DialogUnits& du = window->Layout().Units();
  EXPECT_EQ(window->size(), QSize(du.ToPixelsX(534), du.ToPixelsY(383)));
  EXPECT_EQ(window->windowTitle(), "QUILLON Downloader Program (Rev1_00)");
  for (int i = 0; i < t.controlCount; ++i) {
    const res::ControlTemplate& c = t.controls[i];
    QWidget* w = controls[i];
    SCOPED_TRACE(std::to_string(c.id) + " " + c.caption);
    // className() names the nearest class with its own meta-object, so a subclass without one
    // passes under its Qt base class.
    EXPECT_STREQ(w->metaObject()->className(), KindName(c.kind));
    // Controls without an id of their own cannot be looked up by it; they are checked by their
    // position in the list alone.
    if (c.id != res::NO_ID) {
      EXPECT_EQ(window->Layout().Control(c.id), w);
    }
    EXPECT_EQ(w->geometry(), du.ToPixels(c.x, c.y, c.w, c.h));
    // At most one of the casts below fits. For an edit or a progress bar none does, and the
    // caption stays empty.
    QString caption;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) caption = b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) caption = g->title();
    if (auto* l = qobject_cast<QLabel*>(w)) caption = l->text();
    if (c.kind != res::ControlKind::StaticIcon) {
      EXPECT_EQ(caption, QString::fromUtf8(c.caption));
    }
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
    // Fonts come in whole pixel sizes and may miss the cell height, so up to 3 pixels less is
    // accepted: 15 to 18 for the radios, 21 to 24 for the button.
    EXPECT_GE(QFontMetrics(font).height(), c.cellHeight - 3) << c.control;
  }
  EXPECT_FALSE(window->Layout().Control(id::SizeText[0])->font().bold());  // other controls keep the template font
  // The cast picks QWidget's windowIcon(), whatever the window's own class declares under that
  // name.
  const QIcon icon = static_cast<QWidget*>(window.get())->windowIcon();
  EXPECT_EQ(icon.availableSizes().size(), 4);  // 16, 32, 48 and 64
}

TEST_F(WindowLayoutTest, DialogUnitsFollowTheFontInUse) {
  const QFontMetrics metrics(window->Layout().Font());
  const int letters = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const DialogUnits& du = window->Layout().Units();
  // The average width of the 52 letters, rounded to a whole pixel. A total of 338 gives 338 / 26 =
  // 13, then 14 / 2 = 7 for an average of 6.5.
  EXPECT_EQ(du.BaseX(), (letters / 26 + 1) / 2);
  EXPECT_EQ(du.BaseY(), metrics.height());
  // Four units across make one BaseX and eight down make one BaseY, so this rectangle starts one
  // base in and is two bases wide and high.
  EXPECT_EQ(du.ToPixels(4, 8, 8, 16), QRect(du.BaseX(), du.BaseY(), 2 * du.BaseX(), 2 * du.BaseY()));
}

TEST_F(WindowLayoutTest, OnlyTheFourVisibleGroupsAndOneModelRadioAreInView) {
  const QRect client = window->rect();
  // Being visible is not enough: some controls are shown as far as Qt knows but placed outside the
  // window, so the place is tested too.
  const auto inView = [&](int controlId) {
    QWidget* w = window->Layout().Control(controlId);
    return w->isVisible() && client.intersects(w->geometry());
  };
  EXPECT_TRUE(inView(id::ModelKtB2));
  for (int radio : {id::ModelKtA1, id::ModelKtC3C4, id::ModelKtD5, id::ModelKtE6}) EXPECT_FALSE(inView(radio)) << radio;
  // Index 3 is left out because it is DEMO, whose controls are checked below as out of view.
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
  EXPECT_EQ(window->Controller().modelCode, NO_MODEL);
  for (int radio : id::ModelRadio) EXPECT_FALSE(window->Layout().ControlAs<QRadioButton>(radio)->isChecked());
  // Without a model no kind can be ticked and no file picked, but the path edits already take
  // text.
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
  // Disabled controls are passed over in the walk, so the buttons are enabled by hand to count as
  // stops.
  for (int k = 0; k < UPDATE_KIND_COUNT; ++k) window->Layout().Control(id::FileSelect[k])->setEnabled(true);
  const int expected[] = {1008, 1009, 1010, 1014, 1016, 1017, 1018, 1025,
                          1026, 1027, 1028, 1029, 1030, 1031, 1032, 1033};
  QWidget* w = window->Layout().Control(1008);
  for (int next : expected) {
    EXPECT_EQ(w, window->Layout().Control(next));
    // The focus chain holds every widget, so the loop steps on until it meets an enabled one with
    // exactly StrongFocus. It steps before it tests, which moves it off the current stop. This
    // follows the chain without sending keys, so the window need not be active.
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
    // The list starts with the stop after the DB path, not with the DB path itself.
    order << w->objectName();
  }
  EXPECT_EQ(order.join(','), "1014,1016,1017,1018,1026,1029,1031,1032");
}

TEST_F(WindowLayoutTest, EnterPressesAFocusedButtonAndOtherwiseEndsTheProgram) {
  int clicks = 0;
  auto* batch = window->Layout().ControlAs<QPushButton>(id::BatchUpdate);
  QObject::connect(batch, &QPushButton::clicked, [&] { ++clicks; });
  batch->setFocus();
  // The key goes to the window and not to the button, so the window itself has to pass the press
  // on to the focused button, and do so once.
  QTest::keyClick(window.get(), Qt::Key_Return);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(window->isVisible());
  AnswerBoxes();  // "no device"

  window->Layout().Control(id::DbPath)->setFocus();
  // A line edit does not keep Return for itself; the key passes up to the dialog, which closes as
  // accepted.
  QTest::keyClick(window->Layout().Control(id::DbPath), Qt::Key_Return);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->result(), QDialog::Accepted);
}

TEST_F(WindowLayoutTest, EscapeEndsTheProgram) {
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_FALSE(window->isVisible());
  // The result tells the two ways out apart: Escape rejects where Enter accepts.
  EXPECT_EQ(window->result(), QDialog::Rejected);
}

TEST_F(WindowLayoutTest, AboutCommandsOpenTheAboutBox) {
  // How many About boxes the command showed; each is checked and closed with OK.
  const auto aboutBoxesShownBy = [this](int command) {
    int shown = 0;
    // Queued before the command, because OnSysCommand does not return while the box is open. The
    // timer fires inside the box's own event loop and closes it from there.
    QTimer::singleShot(0, [&shown] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* about = dynamic_cast<CAboutDlg*>(w); about != nullptr && about->isVisible()) {
          ++shown;
          EXPECT_EQ(about->windowTitle(), "About Plenwick");
          EXPECT_NE(about->findChild<QLabel*>(), nullptr);
          about->Layout().ControlAs<QPushButton>(res::id::Ok)->click();
        }
    });
    window->OnSysCommand(command);  // returns once OK closed the box it opened
    // The queued look holds a reference to the local counter, so it has to run before this
    // function returns.
    QApplication::processEvents();  // the look runs even when the command opened nothing
    return shown;
  };
  // The values 16 and 31 differ in their low four bits alone and both open the box; 32 is the
  // first value beyond them.
  EXPECT_EQ(aboutBoxesShownBy(16), 1);
  EXPECT_EQ(aboutBoxesShownBy(31), 1);
  EXPECT_EQ(aboutBoxesShownBy(32), 0);
}

}  // namespace

namespace {

TEST_F(WindowLayoutTest, GroupFramesRunThroughTheMiddleOfTheirTitlesAboveEveryControlOfTheGroup) {
  const QImage screen = Screen();
  const QRgb background = window->palette().color(QPalette::Window).rgb();
  QStringList seen;
  for (QWidget* w : window->Layout().Controls()) {
    // Needs dynamic_cast: these boxes report themselves to Qt as plain QGroupBox, so qobject_cast
    // could not pick them out.
    auto* group = dynamic_cast<TemplateGroupBox*>(w);
    if (group == nullptr || !window->rect().contains(group->geometry())) continue;  // DEMO lies out of view
    SCOPED_TRACE(group->title().toStdString());
    seen << group->title();
    const QRect g = group->geometry();
    // TitleRect is relative to the group, while the picture is read in window coordinates.
    const QRect title = group->TitleRect().translated(g.topLeft());
    const int textHeight = QFontMetrics(group->font()).height();

    // The top line, found on screen far right of the title.
    int line = -1;
    // Goes down one column near the right edge and stops at the first ink, within two text
    // heights. The line stays -1 if nothing is found.
    for (int y = g.top(); y < g.top() + 2 * textHeight && line < 0; ++y)
      if (Ink(screen.pixel(g.right() - 6, y), background)) line = y;
    ASSERT_GE(line, 0) << "no frame line";
    // With a text height of 16 the line may lie 7 to 9 pixels below the group's top.
    EXPECT_NEAR(line - g.top(), textHeight / 2, 1) << "the line runs through the middle of the title";

    // The title's glyphs reach above and below the line, which stops short of them.
    int inkTop = g.bottom(), inkBottom = g.top();
    for (int y = title.top(); y <= title.bottom(); ++y)
      for (int x = title.left(); x <= title.right(); ++x)
        if (Ink(screen.pixel(x, y), background)) {
          inkTop = std::min(inkTop, y);
          inkBottom = std::max(inkBottom, y);
        }
    EXPECT_LT(inkTop, line);
    EXPECT_GT(inkBottom, line);
    EXPECT_TRUE(Ink(screen.pixel(g.left() + 3, line), background)) << "the line starts at the frame's left side";
    EXPECT_FALSE(Ink(screen.pixel(title.left() - 1, line), background)) << "the line runs into the title";

    // Every control of the group lies below the whole frame line.
    for (QWidget* c : window->Layout().Controls()) {
      // A control counts as part of a group when its middle lies inside the group's rectangle;
      // parent widgets play no role.
      if (c != group && c->isVisible() && g.contains(c->geometry().center())) {
        // Leaves a pixel free under the line: with the line at 9, a control may start at 11 at the
        // earliest.
        EXPECT_GT(c->geometry().top(), line + 1) << c->objectName().toStdString() << " touches the frame";
      }
    }
  }
  // Also guards the loop itself, which would pass without checking anything if it skipped every
  // group.
  EXPECT_EQ(seen, QStringList({"Select Model", "DB", "USB Status", "VOICE", "IMAGE", "FW"}));
}

TEST_F(WindowLayoutTest, NoPushButtonIsTheDefaultOrBecomesItWhenFocused) {
  ClickModel(id::ModelKtD5);
  // A disabled button cannot take the focus, and the loop below has to focus each one.
  for (int k = 0; k < UPDATE_KIND_COUNT; ++k) Control(id::FileSelect[k])->setEnabled(true);
  Activate();
  const auto buttons = window->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 6);
  for (QPushButton* b : buttons) {
    EXPECT_FALSE(b->isDefault()) << b->text().toStdString();
    // Qt turns autoDefault on for push buttons in a dialog, and a focused one would then become
    // the default. It has to be switched off for each button.
    EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();
  }
  for (QPushButton* focused : buttons) {
    focused->setFocus();
    QApplication::processEvents();
    // All buttons are looked at each time, since focusing one could make another the default.
    for (QPushButton* b : buttons) EXPECT_FALSE(b->isDefault()) << focused->text().toStdString();
  }
  // Enter with an edit focused still ends the program as OK.
  Control(id::DbPath)->setFocus();
  QTest::keyClick(Control(id::DbPath), Qt::Key_Return);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->result(), QDialog::Accepted);
}

TEST_F(WindowLayoutTest, TabNeverReachesTheModelRadioOnceItIsChecked) {
  Activate();
  auto* radio = window->Layout().ControlAs<QRadioButton>(id::ModelKtB2);
  // Clicks 4 pixels from the left, on the round mark. The middle of a wide radio may be empty
  // space that does not react.
  QTest::mouseClick(radio, Qt::LeftButton, Qt::NoModifier, QPoint(4, radio->height() / 2));
  ASSERT_TRUE(radio->isChecked());
  ASSERT_EQ(window->Controller().modelCode, 0);
  ASSERT_EQ(QApplication::focusWidget(), radio);  // a click gives it the focus, as it would a button
  // KT-B2 offers DB, VOICE and FW; the DEMO path edit is a tab stop out of view.
  const QStringList cycle = {"1008", "1009", "1010", "1014", "1016", "1017", "1026", "1029", "1031", "1032"};
  QStringList forward;
  // Two full rounds, 20 presses, so that a radio joining the order after the first round would be
  // noticed.
  for (int i = 0; i < 2 * cycle.size(); ++i) forward << Press(Qt::Key_Tab);
  EXPECT_EQ(forward, cycle + cycle);
  QStringList backward;
  for (int i = 0; i < cycle.size(); ++i) backward << Press(Qt::Key_Backtab, Qt::ShiftModifier);
  // The forward walk ended on the last stop, 1032. Going back therefore starts at 1031, runs down
  // to 1008 and comes to 1032 last, which is why the last stop is skipped here and added at the
  // end.
  QStringList reversed(cycle.rbegin() + 1, cycle.rend());
  reversed << cycle.back();
  EXPECT_EQ(backward, reversed);
  for (int r : id::ModelRadio) EXPECT_FALSE(window->Layout().Control(r)->focusPolicy() & Qt::TabFocus) << r;
}

TEST_F(WindowLayoutTest, ArrowKeysOnTheModelRadioCheckNoRadioOutOfView) {
  sim.Plug(UnitName(0));
  Activate();
  auto* radio = window->Layout().ControlAs<QRadioButton>(id::ModelKtB2);
  QTest::mouseClick(radio, Qt::LeftButton, Qt::NoModifier, QPoint(4, radio->height() / 2));
  // A chosen file gives the selection something to lose, should an arrow key switch the model.
  const std::string db = ChooseFile(UpdateKind::DB, {1, 2, 3});
  // Choosing the file may have moved the focus, and the arrow keys are meant for the focused
  // radio.
  radio->setFocus();
  // Qt lets arrow keys move the check between radios of one group, so all four directions are
  // tried.
  for (Qt::Key key : {Qt::Key_Down, Qt::Key_Right, Qt::Key_Up, Qt::Key_Left, Qt::Key_Down}) {
    QTest::keyClick(radio, key);
    EXPECT_TRUE(radio->isChecked()) << key;
    for (int other : {id::ModelKtA1, id::ModelKtC3C4, id::ModelKtD5, id::ModelKtE6})
      EXPECT_FALSE(window->Layout().ControlAs<QRadioButton>(other)->isChecked()) << key << " checked " << other;
  }
  // The selection is as the operator left it.
  EXPECT_TRUE(window->Layout().ControlAs<QCheckBox>(id::DbUpdateBox)->isChecked());
  // The controller's copy and the edit's text are held apart, so both are compared with the chosen
  // file.
  EXPECT_EQ(window->Controller().paths[0], db);
  EXPECT_EQ(window->Layout().ControlAs<QLineEdit>(id::DbPath)->text().toStdString(), db);
}

TEST_F(WindowLayoutTest, AboutIconShowsTheIconsOwn32By32Picture) {
  CAboutDlg about(window.get());
  const res::DialogTemplate& t = res::AboutDialogTemplate();
  const DialogUnits& du = about.Layout().Units();
  QLabel* icon = nullptr;
  for (int i = 0; i < t.controlCount; ++i)
    if (t.controls[i].kind == res::ControlKind::StaticIcon) {
      icon = qobject_cast<QLabel*>(about.Layout().Controls()[i]);
      // The place follows the dialog units, but the size is a fixed 32 by 32 pixels whatever the
      // font.
      EXPECT_EQ(icon->geometry(), QRect(du.ToPixelsX(t.controls[i].x), du.ToPixelsY(t.controls[i].y), 32, 32));
    }
  ASSERT_NE(icon, nullptr);
  // Both pictures are brought to one format, because QImage treats images of different formats as
  // unequal.
  const QImage shown = icon->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(shown.size(), QSize(32, 32));
  // Unscaled: the very pixels of one of the icon file's 32 x 32 images.
  QImageReader reader(QString::fromUtf8(res::APP_ICON_PATH));
  bool same = false;
  // An icon file may hold several pictures of one size, so a match with any of the 32 by 32 ones
  // is enough.
  for (int i = 0; i < reader.imageCount(); ++i) {
    reader.jumpToImage(i);
    const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
    if (image.size() == QSize(32, 32) && image == shown) same = true;
  }
  EXPECT_TRUE(same);
}

}  // namespace
