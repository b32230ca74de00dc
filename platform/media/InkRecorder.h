#pragma once
// What the drawing calls change in a port's pixels, recorded while a recorder lives: a caller
// that must later erase what it drew (the texts of one step of a drag) erases exactly that.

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

}  // namespace media
