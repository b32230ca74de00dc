#pragma once
// The record a grid document keeps for each of its items: whether the item's picture must be
// (re)made, and whether making it went wrong. Frame grids add the rendered frame's size, its
// scroll inside the cell and its scale.

#include <cstdint>

// Redraw states.
constexpr int32_t kGridItemUpToDate = 0;
constexpr int32_t kGridItemPlaceholder = 1;  // shown as a placeholder, still to be made
constexpr int32_t kGridItemChanged = 2;      // to be redrawn

// Statuses.
constexpr int32_t kGridItemGood = 0;
constexpr int32_t kGridItemSpecial = 1;
constexpr int32_t kGridItemFailed = 2;
constexpr int32_t kGridItemNoMemory = 3;

class zut_GridInfoItem {
 public:
  virtual ~zut_GridInfoItem() = default;
  virtual void Init() {
    redrawState = kGridItemUpToDate;
    status = kGridItemGood;
    failure = 0;
    showsPicture = false;
  }

  int32_t redrawState = kGridItemUpToDate;
  int32_t status = kGridItemGood;
  int32_t failure = 0;  // the error that failed the item's drawing, told to the user
  // The item's cell was last drawn with a picture of the item (not its placeholder).
  bool showsPicture = false;
};

class zut_FrameGridInfoItem : public zut_GridInfoItem {
 public:
  void Init() override { *this = zut_FrameGridInfoItem(); }

  int32_t imageHeight = 0;
  int32_t imageWidth = 0;
  int32_t scrollV = 0;  // scaled pixels
  int32_t scrollH = 0;
  int32_t scaleV = 0x10000;  // 16.16
  int32_t scaleH = 0x10000;
  // The window the frame's picture was drawn with: a frame whose window has changed since (as a
  // default window does when frames described later widen the sequence's limits) is drawn again.
  bool drawnWindowKnown = false;
  float drawnWindowWidth = 0;
  float drawnWindowCentre = 0;
};
