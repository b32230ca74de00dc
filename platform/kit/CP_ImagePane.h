#pragma once
// A pane that shows one image of an image list, at the image's own size from the pane's
// top-left corner; the mask's transparent pixels show the dialog behind.

#include <QtGui/QImage>

#include "kit/CP_Control.h"

class CP_ImageList;
class QLabel;

class CP_ImagePane : public CP_Control {
 public:
  // `index` counts from 0; an index the list does not hold shows nothing.
  CP_ImagePane(CP_Dialog& dialog, const CP_ControlFrame& frame, const CP_ImageList* list,
               int index);

  void SetImage(const CP_ImageList* list, int index);
  // The image shown, a null image when none.
  QImage GetImage() const { return image_; }

 private:
  QImage image_;
};
