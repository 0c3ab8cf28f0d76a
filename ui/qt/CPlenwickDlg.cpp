/*
 * Ties the template's Qt widgets to a StationController: clicks and device changes go to the
 * controller, which answers through the StationView methods defined here. Progress takes another
 * path, from board_ through the StatusPanelRefresher to the row labels and bars. Every way of
 * closing the window leads through done, which asks first while a batch runs and otherwise ends
 * the batch before the dialog.
 */
#include "ui/qt/CPlenwickDlg.h"

#include "platform/DeviceRoot.h"
#include "res/ControlIds.h"
#include "res/ResourceIds.h"
#include "res/StringTable.h"
#include "ui/core/CaptionFit.h"
#include "ui/qt/CAboutDlg.h"
#include "ui/qt/DeviceWatcher.h"
#include "ui/qt/FileChooser.h"
#include "ui/qt/LampView.h"
#include "ui/qt/StatusPanelRefresher.h"

#include <QCheckBox>

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace id = res::id;

namespace {

// Arial, bold, whose cell (ascent plus descent) is `cellHeight` pixels high.
QFont BoldArial(int cellHeight) {
  QFont font(QStringLiteral("Arial"));
  font.setStyleHint(QFont::SansSerif);
  font.setBold(true);
  int pixels = cellHeight;
  // Lowers the pixel size until the whole cell fits: for 24 it tries 24, 23, 22 and so on. The
  // smallest size it sets is 2, even if that is still too high.
  do {
    font.setPixelSize(pixels);
  } while (QFontMetrics(font).height() > cellHeight && --pixels > 1);
  return font;
}

// The air a push button's caption keeps from its contents' sides.
constexpr int CAPTION_AIR = 2;

// Some captions (IMAGE FILE SELECT) are wider than their buttons in the
// template's font: such a caption takes the largest size that shows it whole.
void FitCaption(QPushButton& button) {
  QStyleOptionButton option;
  option.initFrom(&button);
  option.text = button.text();
  // The air is taken off both sides: contents 84 pixels wide leave 80 for the caption.
  const int room =
      button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button).width() - 2 * CAPTION_AIR;
  // A caption that fits keeps the template's font untouched.
  if (button.fontMetrics().horizontalAdvance(button.text()) <= room) return;
  QFont font = button.font();
  const int size = CaptionFit::PixelSize(QFontInfo(font).pixelSize(), room, [&](int pixelSize) {
    font.setPixelSize(pixelSize);
    return QFontMetrics(font).horizontalAdvance(button.text());
  });
  // Set again because the search may end on a size it never measured: when 9 is still too wide it
  // returns 8, while `font` is left at 9.
  font.setPixelSize(size);
  button.setFont(font);
}

}  // namespace

CPlenwickDlg::CPlenwickDlg(platform::Clock& clock, FileChooser& chooser, UnitRecorder* recorder, QWidget* parent)
    : QDialog(parent),
      clock_(clock),
      chooser_(chooser),
      layout_(res::MainDialogTemplate(), *this),
      batchButtonFont(BoldArial(24)),
      modelRadioFont(BoldArial(18)),
      windowIcon(QString::fromUtf8(res::APP_ICON_PATH)),
      boxes_(*this, [this](int slot) { return UnitBoxTitle(slot); }),
      station_(board_, boxes_, clock_,
               [this] {
                 // Queued so that OnBatchEnded runs on the window's thread, whichever thread tells
                 // of the end. With the window as context, Qt drops the call if the window is
                 // gone.
                 QMetaObject::invokeMethod(
                     this, [this] { controller_.OnBatchEnded(); }, Qt::QueuedConnection);
               }),
      controller_(station_, *this) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setWindowIcon(windowIcon);
  // Set before the event loop runs, so no press of Batch Update can come ahead of the recorder.
  station_.SetRecorder(recorder);
  SetUpSelection();
  // Fills lamps_ and progressBars, which the RedrawUnitRows call below draws through DrawLamp and
  // SetBar.
  SetUpStatusRows();
  station_.RefreshUnitCount();
  controller_.RedrawUnitRows();
  // Comes after the first count and redraw, so a device change finds the rows ready.
  WatchDevices();
  layout_.Control(id::DbPath)->setFocus();
}

void CPlenwickDlg::SetUpSelection() {
  for (int radio : id::ModelRadio) {
    auto* button = layout_.ControlAs<QRadioButton>(radio);
    button->setFont(modelRadioFont);
    connect(button, &QRadioButton::clicked, this, [this, radio] { OnModelRadio(radio); });
    // The toolkit gives the checked radio of a group a tab stop; the model
    // radios have none.
    connect(button, &QRadioButton::toggled, button, [button] { button->setFocusPolicy(Qt::ClickFocus); });
    // Sends the radio's key presses through eventFilter before the radio sees them.
    button->installEventFilter(this);
  }
  auto* batchUpdateButton = layout_.ControlAs<QPushButton>(id::BatchUpdate);
  batchUpdateButton->setFont(batchButtonFont);
  connect(batchUpdateButton, &QPushButton::clicked, this, &CPlenwickDlg::OnBatchUpdate);
  for (UpdateKind kind : UPDATE_KINDS) {
    const int k = static_cast<int>(kind);
    // Bound to clicked, not toggled: Untick changes the box from code, which emits toggled but not
    // clicked, so a reset does not come back as an operator's action.
    connect(layout_.ControlAs<QCheckBox>(id::UpdateBox[k]), &QCheckBox::clicked, this,
            [this, kind] { OnUpdateBox(kind); });
    auto* fileSelect = layout_.ControlAs<QPushButton>(id::FileSelect[k]);
    FitCaption(*fileSelect);
    connect(fileSelect, &QPushButton::clicked, this, [this, kind] { OnFileSelect(kind); });
  }
}

void CPlenwickDlg::SetUpStatusRows() {
  for (int i = 0; i < res::LAMP_IMAGE_COUNT; ++i)
    lampImages[i] =
        QImage(QString::fromUtf8(res::BitmapPath(res::LAMP_BITMAPS[i]))).convertToFormat(QImage::Format_RGB32);
  StatusPanelRefresher::Row rows[UNIT_SLOTS];
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
    kindTexts[slot] = layout_.ControlAs<QLabel>(id::KindText[slot]);
    sizeTexts[slot] = layout_.ControlAs<QLabel>(id::SizeText[slot]);
    progressBars[slot] = layout_.ControlAs<QProgressBar>(id::ProgressBar[slot]);
    rows[slot] = {kindTexts[slot], sizeTexts[slot], progressBars[slot]};
    lamps_[slot] = new LampView(lampImages[LampMask], this);
    // The placeholder lends its place to the lamp, which is then raised above its siblings.
    lamps_[slot]->setGeometry(layout_.Control(id::LampPlaceholder[slot])->geometry());
    lamps_[slot]->raise();
  }
  // Made after the loop because it needs every row's widgets at once.
  panelRefresher_ = new StatusPanelRefresher(board_, rows, controller_.RowsWithUnit(), this);
}

void CPlenwickDlg::WatchDevices() {
  watcher_ = new DeviceWatcher(
      UNIT_INTERFACE_GUID, [this] { OnDeviceChange(); }, this);
}

// Ends the batch while the members are still whole, also when the window is destroyed without
// passing through done.
CPlenwickDlg::~CPlenwickDlg() { EndBatch(); }

QString CPlenwickDlg::ApplicationTitle() {
  // completeBaseName drops only the last suffix: "station.v2.exe" gives "station.v2".
  return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

QString CPlenwickDlg::UnitBoxTitle(int slot) const {
  return ApplicationTitle() + QStringLiteral(" - ") + layout_.ControlAs<QLabel>(id::RowLabel[slot])->text();
}

void CPlenwickDlg::OnModelRadio(int radioId) { controller_.OnModelRadio(radioId); }

void CPlenwickDlg::OnUpdateBox(UpdateKind kind) { controller_.OnUpdateBox(kind); }

void CPlenwickDlg::OnFileSelect(UpdateKind kind) {
  controller_.OnFileSelect(kind, [this](const char* filter) {
    // Encodes the name as CurrentSelection does, so chosen and typed paths reach the controller in
    // the same form.
    return QFile::encodeName(chooser_.ChooseExistingFile(this, QString::fromUtf8(filter))).toStdString();
  });
}

void CPlenwickDlg::OnBatchUpdate() { controller_.OnBatchUpdate(); }

void CPlenwickDlg::OnDeviceChange() { controller_.OnDeviceChange(); }

void CPlenwickDlg::EnableControl(int controlId, bool enabled) { layout_.Control(controlId)->setEnabled(enabled); }

StationView::Selection CPlenwickDlg::CurrentSelection() const {
  Selection shown;
  for (int k = 0; k < UPDATE_KIND_COUNT; ++k) {
    shown.ticked[k] = layout_.ControlAs<QCheckBox>(id::UpdateBox[k])->checkState() == Qt::Checked;
    shown.paths[k] = QFile::encodeName(layout_.ControlAs<QLineEdit>(id::PathEdit[k])->text()).toStdString();
  }
  return shown;
}

void CPlenwickDlg::Untick(int controlId) { layout_.ControlAs<QCheckBox>(controlId)->setChecked(false); }

void CPlenwickDlg::SetEditText(int controlId, const std::string& text) {
  // Decodes what encodeName produced, the reverse of the step in CurrentSelection.
  layout_.ControlAs<QLineEdit>(controlId)->setText(QFile::decodeName(text.c_str()));
}

void CPlenwickDlg::DrawLamp(int slot, LampImage image) { lamps_[slot]->SetImage(&lampImages[image]); }

void CPlenwickDlg::SetBar(int slot, int position) { progressBars[slot]->setValue(position); }

void CPlenwickDlg::SetUnitTip(int slot, const std::string& tip) {
  layout_.ControlAs<QLabel>(id::RowLabel[slot])->setToolTip(QFile::decodeName(tip.c_str()));
}

void CPlenwickDlg::OnSysCommand(int command) {
  // The low four bits are ignored, as in Windows system commands: 0x13 becomes 0x10, which is
  // ABOUT_COMMAND (16).
  if ((command & 0xFFF0) != ABOUT_COMMAND) return;
  CAboutDlg about(this);
  about.exec();
}

void CPlenwickDlg::contextMenuEvent(QContextMenuEvent* event) {
  // The window's menu stands in for the system menu, which this platform's
  // windows do not offer to programs.
  QMenu menu(this);
  const char* about = res::LoadResString(res::IDS_ABOUTBOX);
  // Without a caption there is no entry to show, so no menu opens.
  if (about == nullptr || *about == '\0') return;
  connect(menu.addAction(QString::fromUtf8(about)), &QAction::triggered, this, [this] { OnSysCommand(ABOUT_COMMAND); });
  menu.exec(event->globalPos());
}

bool CPlenwickDlg::eventFilter(QObject* watched, QEvent* event) {
  // On a model radio the arrow keys would check the next radio of the group,
  // and the others lie out of view: the operator would wipe the selection
  // with a model never seen. KT-B2, the one in view, has nowhere to go.
  if (event->type() == QEvent::KeyPress) {
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_Left:
      // Returning true ends the event here, so the radio group never gets the arrow key.
      case Qt::Key_Right: return true;
      default: break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void CPlenwickDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Enter presses the focused push button; anywhere else it ends the program.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
      // A disabled button still uses up the key, so Enter on it does not close the window.
      if (button->isEnabled()) button->click();
      return;
    }
    // accept goes on to done, so a running batch still brings up the question.
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Reached from accept and reject alike, and so from Enter, Escape and the close button.
void CPlenwickDlg::done(int result) {
  // Workers stopped mid-file leave their units waiting for the rest of it,
  // taking every later probe as data until they are plugged in again.
  if (controller_.BatchRunning()) return AskToStopBatch(result);
  EndBatch();
  QDialog::done(result);
}

void CPlenwickDlg::AskToStopBatch(int result) {
  // Closing again while the question is pending opens no second box.
  if (stopQuestion_) return;
  auto* box = new QMessageBox(QMessageBox::Question, ApplicationTitle(), QString::fromUtf8(STOP_BATCH_QUESTION),
                              QMessageBox::Yes | QMessageBox::No, this);
  box->setDefaultButton(QMessageBox::No);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::finished, this, [this, box, result] {
    // Any answer but Yes leaves the window open and the batch running.
    if (box->standardButton(box->clickedButton()) != QMessageBox::Yes) return;
    EndBatch();
    // Calls the base class directly: the override would check for a running batch again.
    QDialog::done(result);
  });
  stopQuestion_ = box;
  // open returns at once, so done returns with the window still up, and the rows go on refreshing
  // while the question waits.
  box->open();
}

void CPlenwickDlg::ShowStoreNotice(const std::string& text) {
  const QString message = QString::fromStdString(text);
  // Notices may come from the forwarder's thread, and widgets belong to the window's, so the box
  // is opened by a queued call. The lambda holds its own copy of the message, as `text` may be
  // gone by then.
  QMetaObject::invokeMethod(
      this, [this, message] { WorkerMessageBoxes::Open(*this, ApplicationTitle(), message); }, Qt::QueuedConnection);
}

void CPlenwickDlg::ShowOperatorBox(const std::string& text) {
  WorkerMessageBoxes::Open(*this, ApplicationTitle(), QString::fromStdString(text));
}

bool CPlenwickDlg::AskOperator(const std::string& question) {
  return chooser_.Confirm(this, ApplicationTitle(), QString::fromStdString(question));
}

// Runs a second time from the destructor after a normal close, so both calls must bear being
// repeated.
void CPlenwickDlg::EndBatch() {
  boxes_.Close();
  station_.StopWorkers();
}
