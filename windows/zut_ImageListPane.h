#pragma once
// A pane that shows one picture of an image list at its top-left corner: the tool panel's
// icons beside its popups and fields, and the fixed-rate mark of the cine controls.

#include <cstdint>
#include <memory>

#include "kit/CP_Pane.h"

class CP_ImageList;

class zut_ImageListPane : public CP_Pane {
 public:
  // `index` counts from 0; a null list or an index the list does not hold shows nothing.
  zut_ImageListPane(const CP_Frame& frame, std::shared_ptr<CP_ImageList> list, int32_t index = 0);

  void Draw(const CP_Frame& area) override;
  // Shows a picture of another list (redrawn at the next paint).
  void SetImageList(std::shared_ptr<CP_ImageList> list, int32_t index = 0);
  const std::shared_ptr<CP_ImageList>& GetImageList() const { return list_; }

 private:
  std::shared_ptr<CP_ImageList> list_;
  int32_t index_;
};
