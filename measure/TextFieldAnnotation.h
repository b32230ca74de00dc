#pragma once
// The text annotations drawn in the corners of a frame: one DICOM value with its title, two
// values on one line, and the values the viewer computes (frame counter, totals, scale, window
// or brightness/contrast). Texts are UTF-8 and never longer than 255 bytes, cut at character
// boundaries; an empty text draws nothing.

#include <cstdint>
#include <string>

#include "dicom_model/dk_Annotations.h"

namespace measure {

// "%.0f" when the value has no tenths, else "%.1f"; the text is read as a number first.
std::string FormatOneDecimal(const std::string& number);
// "%.0f" when the value has no hundredths, else "%.2f".
std::string FormatTwoDecimals(const std::string& number);
// "title value" for a title ending with a blank, "title: value" for another title, the value
// alone without a title; empty for an empty value.
std::string ApplyTitle(const std::string& title, const std::string& value);
// The longest start of `text` (whole characters, trailing blanks dropped) that fits `width`
// pixels in the current port's font with an ellipsis after it; the text itself when it fits,
// the ellipsis alone when no character does, and "" when not even the ellipsis fits.
std::string CutToWidthWithEllipsis(const std::string& text, int32_t width);
// A word of the built-in annotations in the interface language (1 "St ", 2 "Se ", 3 "Im ",
// 4 "Slice Loc", 5 "Slice Thickness", 6 "Pos. Angle", 10 "Scale:").
std::string AnnotationWord(int16_t entry);

class TextFieldAnnotation : public ImageAnnotation {
 public:
  // A null title is none; texts longer than the field are cut.
  TextFieldAnnotation(const char* title, media::FourCC corner, uint16_t group, uint16_t element);

  media::FourCC GetPosition() const override { return corner; }
  AnnotationTextSize GetTextSize() override;
  void Draw(const media::Rect& rect) override;
  bool FitWidth(int32_t width) override;
  // -1 right, 1 centred, else left: every text of the set is left-aligned in its rectangle.
  virtual int32_t GetHAlign() const { return 0; }
  // The text to draw; empty draws nothing.
  virtual std::string FormatValue();

  media::FourCC corner = kCornerNone;
  std::string title;  // at most 255 bytes
  uint16_t group = 0;
  uint16_t element = 0;

 protected:
  // The value of an element of the frame's data set, as it is shown (at most 256 bytes; the
  // slice location and thickness in the two-decimal format); empty when absent.
  std::string ReadValue(uint16_t group, uint16_t element) const;

 private:
  // FormatValue, read once per drawing pass of the set.
  const std::string& PassText();
  uint32_t textPass_ = 0;
  std::string passText_;
};

class DoubleFieldAnnotation : public TextFieldAnnotation {
 public:
  DoubleFieldAnnotation(media::FourCC corner, uint16_t group1, uint16_t element1,
                        const char* title1, uint16_t group2, uint16_t element2, const char* title2,
                        const char* separator);

  std::string FormatValue() override;

  std::string separator;  // at most 15 bytes
  std::string secondTitle;
  uint16_t secondGroup = 0;
  uint16_t secondElement = 0;
};

// What a sequence field shows.
enum SequenceFieldType : int32_t {
  kFieldFrameCounter = 1,
  kFieldTotalFrames = 2,
  kFieldTotalFiles = 3,
  kFieldScale = 4,
  kFieldWindow = 5,
};

class SequenceFieldAnnotation : public TextFieldAnnotation {
 public:
  SequenceFieldAnnotation(media::FourCC corner, int32_t type);

  std::string FormatValue() override;

  int32_t valueType = 0;
};

}  // namespace measure
