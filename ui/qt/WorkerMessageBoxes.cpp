/*
 * Carries a worker's message to the owner's thread, which opens the box while the worker sleeps on
 * a Pending of its own. OK or Close sets that Pending's flag and wakes the worker. mutex_ guards
 * the list and closed_, a Pending's mutex its flag; where both are held, mutex_ is taken first.
 */
#include "ui/qt/WorkerMessageBoxes.h"

#include <QMessageBox>
#include <QStyle>
#include <QThread>
#include <QWidget>

#include <algorithm>

WorkerMessageBoxes::WorkerMessageBoxes(QWidget& owner, std::function<QString(int slot)> caption)
    : owner_(owner), caption_(std::move(caption)) {}

QMessageBox* WorkerMessageBoxes::Open(QWidget& owner, const QString& caption, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Warning, caption, text, QMessageBox::Ok, &owner);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
  // Boxes of the same size would all open at the same spot, each hiding the
  // ones before: a new box steps down and right until its place is free.
  const int step = std::max(owner.style()->pixelMetric(QStyle::PM_TitleBarHeight), owner.fontMetrics().height());
  QPoint place = box->pos();
  const auto taken = [&] {
    for (QMessageBox* other : owner.findChildren<QMessageBox*>())
      if (other != box && other->isVisible() && other->pos() == place) return true;
    return false;
  };
  while (taken()) place += QPoint(step, step);
  box->move(place);
  return box;
}

void WorkerMessageBoxes::ShowMessage(std::uint8_t slot, const char* text) {
  const QString message = QString::fromUtf8(text);
  // Waiting here would block the event loop that has to take the click, so on the owner's thread
  // the call returns with the box still open.
  if (QThread::currentThread() == owner_.thread()) {
    Open(owner_, caption_(slot), message);
    return;
  }
  auto pending = std::make_shared<Pending>();
  {
    std::lock_guard lock(mutex_);
    // Tested under the same lock as the push, so no request can join the list after Close has
    // answered it.
    if (closed_) return;
    pending_.push_back(pending);
  }
  QMetaObject::invokeMethod(
      &owner_, [this, slot, message, pending] { OpenFor(slot, message, pending); }, Qt::QueuedConnection);
  std::unique_lock lock(pending->mutex);
  // The flag is tested before sleeping, so an answer that came before the wait is not missed.
  pending->answered.wait(lock, [&] { return pending->done; });
}

void WorkerMessageBoxes::OpenFor(int slot, const QString& text, std::shared_ptr<Pending> pending) {
  {
    // Closed while the request was on its way: its worker has its answer already.
    std::lock_guard lock(mutex_);
    if (closed_) return;
  }
  QMessageBox* box = Open(owner_, caption_(slot), text);
  QObject::connect(box, &QMessageBox::finished, &owner_, [this, pending] {
    {
      std::lock_guard lock(mutex_);
      std::erase(pending_, pending);
    }
    Answer(*pending);
  });
}

void WorkerMessageBoxes::Answer(Pending& pending) {
  std::lock_guard lock(pending.mutex);
  pending.done = true;
  pending.answered.notify_all();
}

void WorkerMessageBoxes::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (const auto& pending : pending_) Answer(*pending);
  pending_.clear();
}
