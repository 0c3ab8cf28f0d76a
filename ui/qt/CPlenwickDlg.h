#pragma once
// The station's one window: model and file selection, Batch Update, and the
// eight-row status panel. It owns the download station that every unit
// worker is handed and shows the workers' messages.
#include "engine/DownloadStation.h"
#include "engine/StatusBoard.h"
#include "res/ResourceIds.h"
#include "ui/core/StationController.h"
#include "ui/core/StationView.h"
#include "ui/qt/DialogLayout.h"
#include "ui/qt/WorkerMessageBoxes.h"

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QString>

#include <string>

class DeviceWatcher;
class FileChooser;
class LampView;
class QLabel;
class QMessageBox;
class QProgressBar;
class StatusPanelRefresher;

using LampImage = res::LampImage;
using enum res::LampImage;

class CPlenwickDlg final : public QDialog, private StationView {
 public:
  static constexpr int ABOUT_COMMAND = StationController::ABOUT_COMMAND;
  static constexpr const char* STOP_BATCH_QUESTION = StationController::STOP_BATCH_QUESTION;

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

  const DialogLayout& Layout() const { return layout_; }
  // The selection, the launch request and the rows' redraws, as both windows decide them.
  StationController& Controller() { return controller_; }
  DownloadStation& Station() { return station_; }
  StatusPanelRefresher& Panel() { return *panelRefresher_; }
  const LampView& Lamp(int slot) const { return *lamps_[slot]; }
  const QImage& LampImageOf(LampImage image) const { return lampImages[image]; }
  // A notice of the line's shared store, from any thread: a box that blocks
  // no worker and no report.
  void ShowStoreNotice(const std::string& text);

  // The caption of every message box: the executable's file name.
  static QString ApplicationTitle();
  // The caption of a worker's box: the title and the row it is about, "plenwick - No 2.".
  QString UnitBoxTitle(int slot) const;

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

  // The controls as the controller addresses them.
  void EnableControl(int controlId, bool enabled) override;
  Selection CurrentSelection() const override;
  void Untick(int controlId) override;
  void SetEditText(int controlId, const std::string& text) override;
  void DrawLamp(int slot, LampImage image) override;
  void SetBar(int slot, int position) override;
  void SetUnitTip(int slot, const std::string& tip) override;
  void ShowOperatorBox(const std::string& text) override;
  bool AskOperator(const std::string& question) override;

  void AskToStopBatch(int result);
  // Answers every open worker box and stops the workers; nothing of a batch outlives the window.
  void EndBatch();

  platform::Clock& clock_;
  FileChooser& chooser_;
  DialogLayout layout_;
  QFont batchButtonFont;
  QFont modelRadioFont;
  QIcon windowIcon;
  QImage lampImages[res::LAMP_IMAGE_COUNT];
  QLabel* kindTexts[UNIT_SLOTS];
  QLabel* sizeTexts[UNIT_SLOTS];
  QProgressBar* progressBars[UNIT_SLOTS];
  LampView* lamps_[UNIT_SLOTS];

  StatusBoard board_;
  WorkerMessageBoxes boxes_;
  QPointer<QMessageBox> stopQuestion_;
  // Declared after everything the workers reach, so it is destroyed (and its
  // workers stopped) first.
  DownloadStation station_;
  StationController controller_;
  StatusPanelRefresher* panelRefresher_;
  DeviceWatcher* watcher_;
};
