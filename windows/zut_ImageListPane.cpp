/*
 * Keeps a shared image list and an index, and draws that one image at the pane's origin.
 */
#include "windows/zut_ImageListPane.h"

#include <utility>

#include "kit/CP_ImageList.h"

zut_ImageListPane::zut_ImageListPane(const CP_Frame& frame, std::shared_ptr<CP_ImageList> list,
                                     int32_t index)
    : CP_Pane(frame), list_(std::move(list)), index_(index) {}

void zut_ImageListPane::Draw(const CP_Frame& /*area*/) {
  // The index is checked here because neither the constructor nor SetImageList refuses one out of
  // range.
  if (list_ && index_ >= 0 && index_ < list_->Count()) list_->Draw(index_, 0, 0, !IsEnabled());
}

void zut_ImageListPane::SetImageList(std::shared_ptr<CP_ImageList> list, int32_t index) {
  list_ = std::move(list);
  index_ = index;
  InvalidateAll();
}
