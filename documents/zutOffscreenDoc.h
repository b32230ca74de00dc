#pragma once
// One-picture documents: the export dialog's thumbnail, which shows one offscreen picture
// with the crop rectangle drawn over it, and the empty stand-in a view draws when its own
// document has nothing to show.

#include <cstdint>
#include <memory>

#include "dicom_model/dk_FrameShapes.h"
#include "documents/zut_BaseDoc.h"
#include "imaging/COffscreen.h"

class zutOffscreenDoc : public zut_SingleFrameDoc {
 public:
  zutOffscreenDoc();
  ~zutOffscreenDoc() override;

  // Shows the offscreen (the document takes it; paramErr when it has no pixels) or, with none,
  // empties the document.
  [[nodiscard]] media::OSErr SetOffscreen(std::unique_ptr<COffscreen> offscreen);
  COffscreen* GetOffscreen() const { return offscreen_.get(); }

  // Copies the picture (the whole of it without a source rectangle) into the destination,
  // then draws the document's shapes over it.
  [[nodiscard]] media::OSErr Draw(media::PixMapHandle pixmap, const DocRect* source,
                                  const media::Rect* destination, int16_t mode,
                                  media::RgnHandle clip) override;
  int32_t GetWidth() override;
  int32_t GetHeight() override;

  // The shapes drawn over the picture, in its pixels: at most the crop rectangle.
  FrameShapesMgr& GetShapes() { return shapes_; }

 private:
  std::unique_ptr<COffscreen> offscreen_;
  FrameShapesMgr shapes_;
};

// Draws nothing, of no size; made ready to draw.
class QTEmptyDoc : public zut_SingleFrameDoc {
 public:
  QTEmptyDoc() { state_ = kDocDrawable; }
  [[nodiscard]] media::OSErr Draw(media::PixMapHandle, const DocRect*, const media::Rect*, int16_t,
                                  media::RgnHandle) override {
    return media::noErr;
  }
  int32_t GetWidth() override { return 0; }
  int32_t GetHeight() override { return 0; }
};
