#pragma once
// Renders localiser frames for the reference-line drawing through a viewer document, so that a
// localiser looks as it does in the image window (window, orientation, colour table). The
// program's frame cache is lent to the document for the load and marked busy meanwhile, unless
// someone else already holds it busy.

#include <memory>

#include "dicom_model/dk_ReferenceLines.h"
#include "documents/zut_ImageBufferCache.h"
#include "documents/zut_QTViewerDoc.h"

class zut_LocaliserFrameDrawer : public dk_LocaliserFrameDrawer {
 public:
  // Both may be null; `cacheBusy` is the cache's busy mark that background passes also honour.
  zut_LocaliserFrameDrawer(zut_ImageBuffer* frameCache, bool* cacheBusy);
  ~zut_LocaliserFrameDrawer() override;

  [[nodiscard]] media::OSErr LoadFrame(dk_SequenceBase* sequence) override;
  media::Rect GetImageBounds() override;
  dk_FrameSize GetAspectSize() override;
  [[nodiscard]] media::OSErr DrawFrame(const media::Rect& into) override;
  [[nodiscard]] media::OSErr DrawOverlays(dk_SequenceBase* sequence, media::GWorldPtr world,
                                          const media::Rect& frameRect) override;

  // The document the frames are drawn through; its preferences (SetPrefs) are the overlays'.
  zut_QTViewerDoc& GetDocument() { return document_; }

 private:
  zut_ImageBuffer* frameCache_;  // not owned
  bool* cacheBusy_;              // not owned
  std::unique_ptr<zut_ImageBufferCache> lent_;
  zut_QTViewerDoc document_;
};
