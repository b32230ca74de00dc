#pragma once
// The kit view through which a document's image reaches the screen: the image geometry of
// QTViewGeometry kept in step with the view's frame, scrolled extent and scroll position. The
// view draws into its own pixel world, so its frame starts at the port's origin.

#include <cstdint>

#include "imaging/QTViewGeometry.h"
#include "kit/CP_View.h"

class QTBaseView : public CP_View, public QTViewGeometry {
 public:
  explicit QTBaseView(const CP_Frame& frame) : CP_View(frame) {}

  // The image's size in its own pixels, or 0 x 0 for none; the scrolled extent becomes that size
  // at the view's zoom, and the view shows an image from then on.
  void SetImageDimensions(int32_t width, int32_t height);
  // The geometry as the view stands now: frame, extent and scroll position read from the kit.
  QTViewGeometry CurrentGeometry() const;
  // Brings the view's own geometry in step with the kit, before zooming to fit.
  void SyncGeometry() { static_cast<QTViewGeometry&>(*this) = CurrentGeometry(); }

  // Nothing around the image is painted by the kit: the derived views paint it.
  void DrawBackground(const CP_Frame&) override {}

 protected:
  void ExtentChanged() override;
};
