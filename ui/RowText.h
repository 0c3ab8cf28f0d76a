#pragma once
// A status row's kind or size text, kept readable whole in its label. A text
// that fits shows in the template's font and place. A longer one (a size of
// 4294967295 bytes, a long failure text) first takes a smaller size of the
// same face on one line; if even the smallest readable size is too wide, it
// wraps onto two lines and the label grows up and down about its own middle,
// never by more than the room its column leaves between rows.
#include <QFont>
#include <QRect>
#include <QString>

class QLabel;

class RowText {
 public:
  // The smallest pixel size a row text is ever shown in.
  static constexpr int MIN_PIXEL_SIZE = 8;

  RowText() = default;
  // `roomHeight`: the most height the label may take, centred on its place.
  RowText(QLabel* label, int roomHeight);

  void SetText(const QString& text);
  QLabel* Label() const { return label_; }

 private:
  void Show(const QString& text, const QFont& font, bool wrap, int height);

  QLabel* label_ = nullptr;
  QRect place_;
  QFont font_;
  int roomHeight_ = 0;
};
