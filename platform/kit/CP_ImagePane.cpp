/*
 * Shows one cell of an image list in a QLabel; SetImage keeps the image itself and not the list,
 * so the list need not outlive the call.
 */
#include "kit/CP_ImagePane.h"

#include <QtGui/QPixmap>
#include <QtWidgets/QLabel>

#include "kit/CP_ImageList.h"

CP_ImagePane::CP_ImagePane(CP_Dialog& dialog, const CP_ControlFrame& frame,
                           const CP_ImageList* list, int index)
    : CP_Control(dialog, new QLabel, frame) {
  static_cast<QLabel*>(GetWidget())->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  SetImage(list, index);
}

void CP_ImagePane::SetImage(const CP_ImageList* list, int index) {
  image_ = list ? list->GetImage(index) : QImage();
  auto* label = static_cast<QLabel*>(GetWidget());
  // The image is stored before this test, so GetImage() answers even without a label.
  if (!label) return;
  if (image_.isNull()) {
    label->clear();
  } else {
    label->setPixmap(QPixmap::fromImage(image_));
  }
}
