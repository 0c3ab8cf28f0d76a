#pragma once
// A status row's kind or size text, kept readable whole in its label as
// RowTextFit decides, measured with the label's face.
#include "ui/core/RowTextFit.h"
#include "ui/core/TextMeasure.h"

#include <QFont>
#include <QRect>
#include <QString>

class QLabel;

class RowText : private TextMeasure {
 public:
  RowText() = default;
  // `roomHeight`: the most height the label may take, centred on its place.
  RowText(QLabel* label, int roomHeight);

  void SetText(const QString& text);
  QLabel* Label() const { return label_; }

 private:
  QFont FontOf(int pixelSize) const;
  int TemplatePixelSize() const override;
  int OneLineWidth(const std::string& text, int pixelSize) const override;
  void Wrapped(const std::string& text, int pixelSize, int width, int& neededWidth, int& neededHeight) const override;

  QLabel* label_ = nullptr;
  QRect place_;
  QFont font_;
  int roomHeight_ = 0;
};
