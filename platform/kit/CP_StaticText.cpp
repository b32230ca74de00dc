/*
 * Shows a read-only text in a QLabel. The whole string stays in text_, and ShowText derives from
 * it what the label displays: the string itself, or a form cut to the frame's width. With cutting
 * on, a new text, font or width therefore has to lead back to ShowText. The measuring methods read
 * the label, not text_, so for a cut text they measure the cut form.
 */
#include "kit/CP_StaticText.h"

#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QLabel>
#include <algorithm>

CP_StaticText::CP_StaticText(CP_Dialog& dialog, const CP_ControlFrame& frame,
                             const std::string& text)
    : CP_Control(dialog, new QLabel, frame) {
  Init(text);
}

CP_StaticText::CP_StaticText(const CP_Frame& frame, const std::string& text)
    : CP_Control(new QLabel, frame) {
  Init(text);
}

void CP_StaticText::Init(const std::string& text) {
  QLabel* label = Label();
  // File names and other texts from outside may hold '<' or '&': shown as they are.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  SetText(text);
}

QLabel* CP_StaticText::Label() const { return static_cast<QLabel*>(GetWidget()); }

void CP_StaticText::SetText(const std::string& text) {
  text_ = text;
  ShowText();
}

void CP_StaticText::ShowText() {
  QLabel* label = Label();
  if (!label) return;
  const QString text = QString::fromStdString(text_);
  label->setText(
      cutsLongText_ ? QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, GetFrame().width)
                    : text);
}

// Wrapping and cutting exclude each other: a cut text stays on one line, so wrapping goes off with
// it and comes back when cutting is turned off.
void CP_StaticText::SetCutsLongText(bool on) {
  cutsLongText_ = on;
  if (QLabel* label = Label()) label->setWordWrap(!on);
  ShowText();
}

void CP_StaticText::FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) {
  CP_Control::FrameChanged(oldFrame, newFrame);
  // The cut depends on the width alone, so a mere move or a new height needs no new text.
  if (cutsLongText_ && oldFrame.width != newFrame.width) ShowText();
}

std::string CP_StaticText::GetText() const { return text_; }

int32_t CP_StaticText::GetTextHeight(int32_t width) const {
  QLabel* label = Label();
  if (!label) return 0;
  if (label->text().isEmpty()) return 0;
  const int h = label->heightForWidth(width);
  // A negative height means the label has none that depends on the width, so its size hint stands
  // in.
  return h >= 0 ? h : label->sizeHint().height();
}

int32_t CP_StaticText::GetTextWidth() const {
  QLabel* label = Label();
  if (!label) return 0;
  // A pixel of slack for the fonts' rounding.
  return QFontMetrics(label->font()).horizontalAdvance(label->text()) + 1;
}

void CP_StaticText::SetFont(const std::string& family, int pointSize, bool italic, bool bold) {
  QLabel* label = Label();
  if (!label) return;
  QFont font(QString::fromStdString(family), pointSize);
  font.setItalic(italic);
  font.setBold(bold);
  label->setFont(font);
  if (cutsLongText_) ShowText();
}

void CP_StaticText::SetAlignment(Alignment alignment) {
  QLabel* label = Label();
  if (!label) return;
  Qt::Alignment horizontal = Qt::AlignLeft;
  if (alignment == Alignment::kCentre) horizontal = Qt::AlignHCenter;
  if (alignment == Alignment::kRight) horizontal = Qt::AlignRight;
  label->setAlignment(horizontal | Qt::AlignTop);
}

std::vector<CP_PaneText> CP_StaticText::GetShownTexts() {
  QLabel* label = Label();
  if (label == nullptr || label->text().isEmpty()) return {};
  const QFontMetrics metrics(label->font());
  const CP_Frame frame = GetLocalFrame();
  int32_t width = metrics.horizontalAdvance(label->text());
  int32_t height = metrics.height();
  if (width > frame.width && label->wordWrap()) {
    // Wrapped at its blanks: as wide as its longest word needs, as high as its lines.
    int32_t longest = 0;
    for (const QString& word : label->text().split(' ', Qt::SkipEmptyParts))
      longest = std::max<int32_t>(longest, metrics.horizontalAdvance(word));
    // In a frame 100 wide, a text of 250 whose longest word takes 60 counts as 100 wide. With a
    // word of 130 it counts as 130, and centring then gives a left edge of (100 - 130) / 2 = -15,
    // outside the frame.
    width = std::max(frame.width, longest);
    height = std::max(height, label->heightForWidth(frame.width));
  }
  int32_t left = 0;
  if (label->alignment() & Qt::AlignHCenter) left = (frame.width - width) / 2;
  if (label->alignment() & Qt::AlignRight) left = frame.width - width;
  return {{label->text().toStdString(), CP_Frame{0, left, width, height}, frame}};
}
