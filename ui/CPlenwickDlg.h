#pragma once
// The station's one window: model and file selection, Batch Update, and the
// eight-row status panel. It owns the download station that every unit
// worker is handed and shows the workers' messages.
#include "engine/DownloadStation.h"
#include "engine/StatusBoard.h"
#include "res/ResourceIds.h"
#include "ui/DialogLayout.h"
#include "ui/WorkerMessageBoxes.h"

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QString>

#include <map>
#include <string>

class DeviceWatcher;
class FileChooser;
class LampView;
class QCheckBox;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class StatusPanelRefresher;

using LampImage = res::LampImage;
using enum res::LampImage;

class CPlenwickDlg final : public QDialog {
 public:
  static constexpr int ABOUT_COMMAND = 16;
  // Asked when the operator closes the window while a batch runs.
  static constexpr const char* STOP_BATCH_QUESTION = "A batch is running. Stop it and close the station?";

  // `recorder`, when given, keeps a record of every unit each batch serves.
  CPlenwickDlg(platform::Clock& clock, FileChooser& chooser, UnitRecorder* recorder = nullptr,
               QWidget* parent = nullptr);
  ~CPlenwickDlg() override;

  // Handlers of the operator's actions, as the controls call them.
  void OnModelRadio(int radioId);
  void OnUpdateBox(UpdateKind kind);
  void OnFileSelect(UpdateKind kind);
  void OnBatchUpdate();
  void OnDeviceChange();
  void OnSysCommand(int command);

  // Empties the five path edits and strings, unticks and enables every
  // UPDATE box, then applies the model's kind-offer variant (0, 1 or 2).
  void ResetSelection(int variant);
  // data exchange: save copies the edits into the path strings, load the strings into the edits.
  void UpdateData(bool save);
  void RedrawUnitRows();
  // Each row's "No N." label tells which unit the row is: its device path and
  // serial number. Empty for a row without a unit.
  void ShowUnitTips(const CUsb::DevicePath* paths, int count);
  void DrawLamp(int slot, LampImage image);

  const DialogLayout& Layout() const { return layout_; }
  DownloadStation& Station() { return station_; }
  StatusPanelRefresher& Panel() { return *panelRefresher_; }
  const LampView& Lamp(int slot) const { return *lamps_[slot]; }
  const QImage& LampImageOf(LampImage image) const { return lampImages[image]; }
  // The caption of every message box: the executable's file name.
  static QString ApplicationTitle();
  // The caption of a worker's box: the title and the row it is about, "plenwick - No 2.".
  QString UnitBoxTitle(int slot) const;

  int modelCode = NO_MODEL;
  // The chosen radio's model, as the unit records name it.
  std::string modelName;
  QString dbPath, voicePath, imagePath, demoPath, fwPath;

 protected:
  // Every way of closing ends here; while a batch runs it asks first.
  void done(int result) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // The steps of building the window.
  void SetUpSelection();
  void SetUpStatusRows();
  void WatchDevices();

  void ShowOperatorBox(const QString& text);
  void AskToStopBatch(int result);
  // Answers every open worker box and stops the workers; nothing of a batch outlives the window.
  void EndBatch();
  void OnBatchEnded();
  QString& PathString(UpdateKind kind);

  platform::Clock& clock_;
  FileChooser& chooser_;
  DialogLayout layout_;
  QFont batchButtonFont;
  QFont modelRadioFont;
  QIcon windowIcon;
  QImage lampImages[res::LAMP_IMAGE_COUNT];
  QCheckBox* updateBoxes_[UPDATE_KIND_COUNT];
  QPushButton* batchUpdateButton;
  QLabel* kindTexts[UNIT_SLOTS];
  QLabel* sizeTexts[UNIT_SLOTS];
  QProgressBar* progressBars[UNIT_SLOTS];
  LampView* lamps_[UNIT_SLOTS];

  StatusBoard board_;
  // Lists the present units' device paths for the rows' tips; never opens a unit.
  CUsb lister_;
  // The serial number texts of the units shown, by plug identity: a unit's
  // serial number is asked of it once per plug, not at every device change.
  std::map<std::string, QString> serialTexts_;
  WorkerMessageBoxes boxes_;
  QPointer<QMessageBox> stopQuestion_;
  // Declared after everything the workers reach, so it is destroyed (and its
  // workers stopped) first.
  DownloadStation station_;
  StatusPanelRefresher* panelRefresher_;
  DeviceWatcher* watcher_;
};
