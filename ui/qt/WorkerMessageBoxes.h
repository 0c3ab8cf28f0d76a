#pragma once
// The unit workers' messages to the operator. Each is shown in a box by the
// window's thread, without a nested event loop per box, and blocks only the
// worker that raised it until OK is pressed or the window goes; several can
// be open at once while the other workers' reports keep rendering.
#include "engine/OperatorMessages.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QMessageBox;
class QWidget;

class WorkerMessageBoxes final : public OperatorMessages {
 public:
  // Boxes belong to `owner`; `caption` gives the caption of a slot's box.
  WorkerMessageBoxes(QWidget& owner, std::function<QString(int slot)> caption);

  void ShowMessage(std::uint8_t slot, const char* text) override;

  // Answers every box open or on its way and opens no more: nothing of a
  // batch may wait on a window that is going.
  void Close();

  // A warning box with OK on `owner`, opened without a nested event loop,
  // clear of the boxes already open. The window's own messages use it too.
  static QMessageBox* Open(QWidget& owner, const QString& caption, const QString& text);

 private:
  struct Pending {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
  };

  void OpenFor(int slot, const QString& text, std::shared_ptr<Pending> pending);
  static void Answer(Pending& pending);

  QWidget& owner_;
  const std::function<QString(int)> caption_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Pending>> pending_;
  bool closed_ = false;
};
