#pragma once
// The station's one window on Windows, built by the dialog manager from the
// main template: model and file selection, Batch Update and the eight-row
// status panel, as StationController decides them. It owns the download
// station that every unit worker is handed and shows the workers' messages.
#include "engine/DownloadStation.h"
#include "engine/StatusBoard.h"
#include "engine/UnitRecorder.h"
#include "platform/Clock.h"
#include "platform/UnitChangeWatcher.h"
#include "res/ResourceIds.h"
#include "ui/core/RowView.h"
#include "ui/core/StationController.h"
#include "ui/core/StationView.h"
#include "ui/core/StatusRows.h"
#include "ui/win32/BoxPlacement.h"
#include "ui/win32/FileChooser.h"
#include "ui/win32/RowLabel.h"
#include "ui/win32/WorkerMessageBoxes.h"

#include <windows.h>

#include <atomic>
#include <string>

class CPlenwickDlg final : private StationView, private RowView {
 public:
  static constexpr DWORD STYLE = DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  // Posted by the last worker of a batch to end.
  static constexpr UINT WM_BATCH_ENDED = WM_APP + 1;
  static constexpr UINT_PTR REFRESH_TIMER = 1;

  // `recorder`, when given, keeps a record of every unit each batch serves.
  CPlenwickDlg(platform::Clock& clock, FileChooser& chooser, UnitRecorder* recorder = nullptr);
  ~CPlenwickDlg() override;
  CPlenwickDlg(const CPlenwickDlg&) = delete;
  CPlenwickDlg& operator=(const CPlenwickDlg&) = delete;

  // Shows the window modally until the operator closes it; the button that closed it.
  INT_PTR DoModal();
  // The window while it is shown, else nullptr; any thread may ask.
  HWND Window() const { return window_.load(); }
  DownloadStation& Station() { return station_; }
  // The caption of every message box: the executable's file name.
  static std::string ApplicationTitle();

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void OnInitDialog();
  void OnCommand(int controlId);
  void OnSysCommand(WPARAM command);
  void DrawLampItem(const DRAWITEMSTRUCT& item) const;
  // A column of row texts, each with the room its column leaves between rows.
  void AttachRowTexts(const int (&column)[UNIT_SLOTS], RowLabel (&labels)[UNIT_SLOTS]);
  // Every way of closing ends here; while a batch runs it asks first, No by default.
  void Close(int result);
  // Answers every open worker box and stops the workers; nothing of a batch outlives the window.
  void EndBatch();
  HWND Control(int controlId) const { return ::GetDlgItem(window_.load(), controlId); }

  // The controls as the controller addresses them.
  void EnableControl(int controlId, bool enabled) override;
  Selection CurrentSelection() const override;
  void Untick(int controlId) override;
  void SetEditText(int controlId, const std::string& text) override;
  void DrawLamp(int slot, res::LampImage image) override;
  void SetBar(int slot, int position) override;
  void SetUnitTip(int slot, const std::string& tip) override;
  void ShowOperatorBox(const std::string& text) override;
  bool AskOperator(const std::string& question) override;
  void SetKindText(int slot, const std::string& text) override;
  void SetSizeText(int slot, const std::string& text) override;

  platform::Clock& clock_;
  FileChooser& chooser_;
  std::atomic<HWND> window_{nullptr};
  HFONT batchButtonFont_ = nullptr;
  HFONT modelRadioFont_ = nullptr;
  // The FILE SELECT buttons' own, where the template's is too wide for a caption.
  HFONT captionFonts_[UPDATE_KIND_COUNT] = {};
  HICON icon_ = nullptr;
  HWND tips_ = nullptr;
  HBITMAP lampBitmaps_[res::LAMP_IMAGE_COUNT] = {};
  res::LampImage lamps_[UNIT_SLOTS];
  RowLabel kindTexts_[UNIT_SLOTS];
  RowLabel sizeTexts_[UNIT_SLOTS];
  // The close question while it is asked.
  BoxPlacement* stopQuestion_ = nullptr;

  StatusBoard board_;
  WorkerMessageBoxes boxes_;
  // Declared after everything the workers reach, so it is destroyed (and its
  // workers stopped) first.
  DownloadStation station_;
  StationController controller_;
  platform::UnitChangeWatcher watcher_;
  StatusRows rows_;
};
