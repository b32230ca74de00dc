#pragma once
// What the drawing calls change in a port's pixels, recorded while a recorder lives: a caller
// that must later erase what it drew (the texts of one step of a drag) erases exactly that.

#include <string>
#include <string_view>
#include <vector>

#include "media/GWorld.h"
#include "media/Region.h"

namespace media {

// Paints, erases, lines, frames, single pixels and text drawn into `port` on this thread add
// the area they touch (after clipping) to `ink`. Recorders nest; each sees what is drawn into
// its own port while it lives.
class InkRecorder {
 public:
  InkRecorder(GrafPtr port, Region* ink);
  ~InkRecorder();
  InkRecorder(const InkRecorder&) = delete;
  InkRecorder& operator=(const InkRecorder&) = delete;

  static bool Any();  // a recorder lives on this thread
  static void Record(GrafPtr port, const Region& area);
  static void Record(GrafPtr port, const Rect& area);

 private:
  GrafPtr port_;
  Region* ink_;
  InkRecorder* outer_;
};

// A text drawn while a TextRecorder lived: what it says and the box it took in the port
// (ascent above the base line to descent below it, its advance wide).
struct DrawnText {
  std::string text;
  Rect box{};
};

// Texts drawn into `port` on this thread (those whose box is not wholly clipped away) are added
// to `texts` in the order drawn, so that a picture composed of pixels can still say what it
// reads (a printed page's text layer). Recorders nest as ink recorders do.
class TextRecorder {
 public:
  TextRecorder(GrafPtr port, std::vector<DrawnText>* texts);
  ~TextRecorder();
  TextRecorder(const TextRecorder&) = delete;
  TextRecorder& operator=(const TextRecorder&) = delete;

  static bool Any();
  static void Record(GrafPtr port, std::string_view text, const Rect& box);

 private:
  GrafPtr port_;
  std::vector<DrawnText>* texts_;
  TextRecorder* outer_;
};

}  // namespace media
