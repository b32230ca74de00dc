#pragma once
// The scrolling view of the index strip: a grid view whose idle work marks the frame image
// cache busy while it repaints dirty thumbnails.

#include "documents/zut_GridBaseView.h"

class zut_IndexStripView : public zut_GridBaseView {
 public:
  explicit zut_IndexStripView(const CP_Frame& frame) : zut_GridBaseView(frame) {
    SetIdleOptions(kIdleBusyFrameCache);
  }
};
