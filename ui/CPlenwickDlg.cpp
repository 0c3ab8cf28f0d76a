/*
 * Turns the operator's model and file choices into a launch request, shows the connected units as
 * rows, and ends the batch before the window closes. Each path is held twice, in an edit and in a
 * string, so the handlers copy between them with UpdateData or clear both together. Launch hands
 * the work to the station, whose end-of-batch call comes back through the event loop to enable the
 * button again. Device changes refresh the unit count first and then the rows. Closing goes
 * through done(), which asks first while a batch runs.
 */
#include "ui/CPlenwickDlg.h"

#include "engine/ModelCatalog.h"
#include "engine/StationTexts.h"
#include "platform/DeviceRoot.h"
#include "platform/FileIo.h"
#include "res/ControlIds.h"
#include "res/ResourceIds.h"
#include "res/StringTable.h"
#include "ui/CAboutDlg.h"
#include "ui/DeviceWatcher.h"
#include "ui/FileChooser.h"
#include "ui/LampView.h"
#include "ui/StatusPanelRefresher.h"

#include <QCheckBox>

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

namespace id = res::id;

namespace {

// Indexed by UpdateKind, so the order must match the enum and the array in PathString.
const char* const FILE_FILTERS[UPDATE_KIND_COUNT] = {"DB File(*.tbn) |*.tbn", "Voice File(*.vbn) |*.vbn",
                                                     "Image File(*.ibn) |*.ibn", "Demo File(*.dbn) |*.dbn",
                                                     "Fw File(*.bin) |*.bin"};

// Arial, bold, whose cell (ascent plus descent) is `cellHeight` pixels high.
QFont BoldArial(int cellHeight) {
  // A font's cell is usually taller than its pixel size, so the search starts at cellHeight and
  // steps down until the cell fits. For a cell of 24 it tries 24, 23, 22 and so on; the result may
  // be a little under the asked height, and no size below 2 is tried.
  QFont font(QStringLiteral("Arial"));
  font.setStyleHint(QFont::SansSerif);
  font.setBold(true);
  int pixels = cellHeight;
  do {
    font.setPixelSize(pixels);
  } while (QFontMetrics(font).height() > cellHeight && --pixels > 1);
  return font;
}

// An id that is not a model radio gets the last variant, which ResetSelection treats as its
// default case.
int VariantOf(int radioId) {
  for (int i = 0; i < ModelCatalog::RADIO_COUNT; ++i)
    if (id::ModelRadio[i] == radioId) return ModelCatalog::VariantOfRadio(i);
  return ModelCatalog::VARIANT_COUNT - 1;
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
      station_(board_, boxes_, clock_, [this] {
        // Queued, so OnBatchEnded runs on the window's thread from the event loop, not inside the
        // station's call.
        QMetaObject::invokeMethod(
            this, [this] { OnBatchEnded(); }, Qt::QueuedConnection);
      }) {
  // CustomizeWindowHint drops the default decorations; only the title, the system menu and the
  // close button are asked for, so there is no minimise or maximise button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setWindowIcon(windowIcon);
  station_.SetRecorder(recorder);
  SetUpSelection();
  // The rows must be set up before RedrawUnitRows, which uses their lamps and progress bars, and
  // the unit count must be refreshed before it too, as the count decides each lamp's colour.
  SetUpStatusRows();
  station_.RefreshUnitCount();
  RedrawUnitRows();
  modelCode = NO_MODEL;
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
    // Sends the radio's key presses through eventFilter, which swallows the arrow keys.
    button->installEventFilter(this);
  }
  batchUpdateButton = layout_.ControlAs<QPushButton>(id::BatchUpdate);
  batchUpdateButton->setFont(batchButtonFont);
  connect(batchUpdateButton, &QPushButton::clicked, this, &CPlenwickDlg::OnBatchUpdate);
  for (UpdateKind kind : UPDATE_KINDS) {
    const int k = static_cast<int>(kind);
    updateBoxes_[k] = layout_.ControlAs<QCheckBox>(id::UpdateBox[k]);
    connect(updateBoxes_[k], &QCheckBox::clicked, this, [this, kind] { OnUpdateBox(kind); });
    connect(layout_.ControlAs<QPushButton>(id::FileSelect[k]), &QPushButton::clicked, this,
            [this, kind] { OnFileSelect(kind); });
  }
}

void CPlenwickDlg::SetUpStatusRows() {
  // The images are loaded before the lamps are made, since each LampView starts with the mask
  // image. The first redraw then gives it green or grey.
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
    // The lamp takes its place from the template's placeholder and is raised to lie above it.
    lamps_[slot]->setGeometry(layout_.Control(id::LampPlaceholder[slot])->geometry());
    lamps_[slot]->raise();
  }
  panelRefresher_ = new StatusPanelRefresher(board_, rows, station_.connectedUnitCount, this);
}

void CPlenwickDlg::WatchDevices() {
  watcher_ = new DeviceWatcher(
      UNIT_INTERFACE_GUID, [this] { OnDeviceChange(); }, this);
}

// Covers a window that is destroyed without passing through done().
CPlenwickDlg::~CPlenwickDlg() { EndBatch(); }

// Only the last suffix is cut: "plenwick" stays as it is and "plenwick.1.bin" gives "plenwick.1".
QString CPlenwickDlg::ApplicationTitle() {
  return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

QString CPlenwickDlg::UnitBoxTitle(int slot) const {
  return ApplicationTitle() + QStringLiteral(" - ") + layout_.ControlAs<QLabel>(id::RowLabel[slot])->text();
}

QString& CPlenwickDlg::PathString(UpdateKind kind) {
  // The array is local but points at members, so the returned reference stays good after the call.
  QString* strings[UPDATE_KIND_COUNT] = {&dbPath, &voicePath, &imagePath, &demoPath, &fwPath};
  return *strings[static_cast<int>(kind)];
}

void CPlenwickDlg::UpdateData(bool save) {
  for (UpdateKind kind : UPDATE_KINDS) {
    auto* edit = layout_.ControlAs<QLineEdit>(id::PathEdit[static_cast<int>(kind)]);
    if (save)
      PathString(kind) = edit->text();
    else
      edit->setText(PathString(kind));
  }
}

// Every UPDATE box is enabled first and the variant then switches some off: 0 leaves voice and
// firmware, 1 leaves those and DB, and any other value leaves all five. Of the FILE SELECT buttons
// only those named in the variant's case change; the others wait for a click on their box.
void CPlenwickDlg::ResetSelection(int variant) {
  // What the operator sees is what is sent: an emptied edit empties its path string too.
  for (UpdateKind kind : UPDATE_KINDS) {
    layout_.ControlAs<QLineEdit>(id::PathEdit[static_cast<int>(kind)])->clear();
    PathString(kind).clear();
  }
  for (QCheckBox* box : updateBoxes_) {
    box->setChecked(false);  // no click: the FILE SELECT buttons stay as they are
    box->setEnabled(true);
  }
  const auto enable = [this](std::initializer_list<int> ids, bool on) {
    for (int control : ids) layout_.Control(control)->setEnabled(on);
  };
  switch (variant) {
    case 0:
      enable({id::DbUpdateBox, id::DbFileSelect, id::DemoUpdateBox, id::DemoFileSelect, id::ImageUpdateBox,
              id::ImageFileSelect},
             false);
      break;
    case 1:
      enable({id::DbUpdateBox, id::DbFileSelect}, true);
      enable({id::DemoUpdateBox, id::DemoFileSelect, id::ImageUpdateBox, id::ImageFileSelect}, false);
      break;
    default: enable({id::ImageUpdateBox, id::ImageFileSelect}, true); break;
  }
}

void CPlenwickDlg::OnModelRadio(int radioId) {
  // Changing the model discards the files chosen for the previous one.
  ResetSelection(VariantOf(radioId));
  for (int i = 0; i < ModelCatalog::RADIO_COUNT; ++i)
    if (id::ModelRadio[i] == radioId) modelName = ModelCatalog::RadioModelName(i);
  // The same code for every radio: it only marks that a model is chosen, while modelName says
  // which.
  modelCode = 0;
}

void CPlenwickDlg::OnUpdateBox(UpdateKind kind) {
  const int k = static_cast<int>(kind);
  const bool ticked = updateBoxes_[k]->checkState() == Qt::Checked;
  layout_.Control(id::FileSelect[k])->setEnabled(ticked);
  // The edit and the string are emptied together, so an unticked kind keeps no path that a later
  // UpdateData could bring back.
  if (!ticked) {
    layout_.ControlAs<QLineEdit>(id::PathEdit[k])->clear();
    PathString(kind).clear();
  }
}

void CPlenwickDlg::OnFileSelect(UpdateKind kind) {
  // Without this save, the load below would overwrite paths typed into the other edits with their
  // older strings. Cancel in the chooser gives an empty path, which clears this kind's edit.
  UpdateData(true);
  PathString(kind) = chooser_.ChooseExistingFile(this, QString::fromUtf8(FILE_FILTERS[static_cast<int>(kind)]));
  UpdateData(false);
}

void CPlenwickDlg::OnBatchUpdate() {
  UpdateData(true);  // the files the operator sees in the edits now
  LaunchRequest request;
  request.modelCode = modelCode;
  request.modelName = modelName;
  for (UpdateKind kind : UPDATE_KINDS) {
    const int k = static_cast<int>(kind);
    request.ticked[k] = updateBoxes_[k]->checkState() == Qt::Checked;
    // Paths go to the station in the file system's own encoding, for unticked kinds too; the
    // ticked flags tell them apart.
    request.paths[k] = QFile::encodeName(PathString(kind)).toStdString();
  }
  const LaunchResult result = station_.Launch(request);
  RedrawUnitRows();  // the command counted the units afresh
  if (result.started) {
    // Blocks a second launch until OnBatchEnded. That call is queued, so even a batch that ends at
    // once enables the button after this line, not before it.
    batchUpdateButton->setEnabled(false);
    // The batch serves the units bound at launch, whatever is plugged meanwhile.
    ShowUnitTips(station_.batchUnits, std::min<int>(station_.connectedUnitCount, UNIT_SLOTS));
  }
  if (!result.message.empty()) ShowOperatorBox(QString::fromStdString(result.message));
}

void CPlenwickDlg::OnBatchEnded() {
  // The call arrives late by way of the event loop, so the state is asked afresh: the button stays
  // disabled if a batch is running by then.
  if (!station_.BatchRunning()) batchUpdateButton->setEnabled(true);
}

void CPlenwickDlg::OnDeviceChange() {
  station_.RefreshUnitCount();
  RedrawUnitRows();
}

// Fills `shown` with the units of this call and then puts it in place of serialTexts_, so units
// that have gone drop out of the cache. A count of 0 clears every tip and the cache.
void CPlenwickDlg::ShowUnitTips(const CUsb::DevicePath* paths, int count) {
  std::map<std::string, QString> shown;
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
    QString tip;
    if (slot < count && paths[slot][0] != '\0') {
      // Path and plug identity together form the key, so a different plug on the same path is
      // asked for its serial number again.
      const std::string plug = std::string(paths[slot]) + ":" + platform::DevicePlugIdentity(paths[slot]);
      const auto known = serialTexts_.find(plug);
      QString serialText;
      if (known != serialTexts_.end()) {
        serialText = known->second;
      } else {
        char serial[128];
        // "none" is cached like a real number, so a unit that gave no serial number is not asked
        // again while it stays plugged.
        serialText = platform::GetDeviceSerialNumber(paths[slot], serial, sizeof serial) ? QString::fromUtf8(serial)
                                                                                         : QStringLiteral("none");
      }
      shown[plug] = serialText;
      tip = QFile::decodeName(paths[slot]) + QStringLiteral("\nSerial number: ") + serialText;
    }
    layout_.ControlAs<QLabel>(id::RowLabel[slot])->setToolTip(tip);
  }
  serialTexts_ = std::move(shown);
}

void CPlenwickDlg::RedrawUnitRows() {
  // During a batch the tips keep naming the units bound at launch, so only the lamps and bars are
  // redrawn.
  if (!station_.BatchRunning()) {
    CUsb::DevicePath paths[UNIT_SLOTS] = {};
    // More units may be present than there are rows: with 10 units and 8 rows, 8 are shown.
    ShowUnitTips(paths, std::min<int>(lister_.CountUnits(paths, UNIT_SLOTS), UNIT_SLOTS));
  }
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
    if (slot < station_.connectedUnitCount) {
      DrawLamp(slot, LampGreen);
    } else {
      DrawLamp(slot, LampGrey);
      // Only a row without a unit loses its progress; one with a unit keeps the bar as the batch
      // left it.
      progressBars[slot]->setValue(0);
    }
  }
}

void CPlenwickDlg::DrawLamp(int slot, LampImage image) { lamps_[slot]->SetImage(&lampImages[image]); }

void CPlenwickDlg::OnSysCommand(int command) {
  // The low four bits are ignored, as in a system menu command: 16 to 31 all open the box, 32 does
  // not.
  if ((command & 0xFFF0) != ABOUT_COMMAND) return;
  CAboutDlg about(this);
  about.exec();
}

void CPlenwickDlg::contextMenuEvent(QContextMenuEvent* event) {
  // The window's menu stands in for the system menu, which this platform's
  // windows do not offer to programs.
  QMenu menu(this);
  const char* about = res::LoadResString(res::IDS_ABOUTBOX);
  // Without a text for its one entry the menu is not shown at all.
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
      // A disabled button takes the key and does nothing, so Enter on it does not close the
      // window.
      if (button->isEnabled()) button->click();
      return;
    }
    // Leads to done(), so a running batch still brings up the question first.
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CPlenwickDlg::done(int result) {
  // Workers stopped mid-file leave their units waiting for the rest of it,
  // taking every later probe as data until they are plugged in again.
  if (station_.BatchRunning()) return AskToStopBatch(result);
  // Runs with no batch running too, as worker boxes may still be open after the last one.
  EndBatch();
  QDialog::done(result);
}

void CPlenwickDlg::AskToStopBatch(int result) {
  // The pointer clears itself when the box is deleted on closing, so a second attempt to close is
  // ignored while the question stands, and a later one asks again.
  if (stopQuestion_) return;
  auto* box = new QMessageBox(QMessageBox::Question, ApplicationTitle(), QString::fromUtf8(STOP_BATCH_QUESTION),
                              QMessageBox::Yes | QMessageBox::No, this);
  box->setDefaultButton(QMessageBox::No);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::finished, this, [this, box, result] {
    // Anything but Yes leaves the batch running and the window open.
    if (box->standardButton(box->clickedButton()) != QMessageBox::Yes) return;
    EndBatch();
    // The base class is called directly, as this class's done() is where the question came from.
    QDialog::done(result);
  });
  stopQuestion_ = box;
  // open() returns at once, so the event loop goes on serving the batch while the question waits.
  box->open();
}

void CPlenwickDlg::ShowOperatorBox(const QString& text) { WorkerMessageBoxes::Open(*this, ApplicationTitle(), text); }

void CPlenwickDlg::EndBatch() {
  // Boxes are answered before the workers are stopped, because a worker waiting for its answer
  // cannot finish. Both done() and the destructor come here, so this must stay fit to run twice.
  boxes_.Close();
  station_.StopWorkers();
}
