#pragma once
// The grid document of the image window: item N is frame N of one sequence. Every item is
// rendered through a short-lived viewer document set to that frame, so each cell shows the
// frame with its own display state (orientation, window, colour table, zoom and pan). Decoded
// frames come from the shared frame cache and finished items from the item picture cache; the
// subtraction mask is decoded once per sequence, mask frame and shift.

#include <cstdint>
#include <functional>
#include <memory>

#include "documents/zut_BaseGridDoc.h"
#include "documents/zut_ImageBufferCache.h"
#include "imaging/zut_Offscreen.h"
#include "media/Fixed.h"

class BaseMeasurement;
class dk_FrameInfo;
class dk_ImageFile;
class dk_SequenceBase;
class zut_QTViewerDoc;
struct zut_CineFrameHolder;

// Quality of grid items: the plain copy path serves cine.
constexpr media::CodecQ kGridCineQuality = 16;
// While the user drags the window or brightness of an item: the nearest source pixel rather
// than the mean of its footprint, as the item is drawn again at full quality on release.
constexpr media::CodecQ kGridDragQuality = media::codecMinQuality;

class zut_FrameGridDoc : public zut_BaseGridDoc {
 public:
  zut_FrameGridDoc();
  ~zut_FrameGridDoc() override;

  // --- Replaced operations of the grid document.
  [[nodiscard]] media::OSErr CopyItemToClipboard(int32_t item, const media::Rect* rect) override;
  dk_ImageSource* GetItemImageSource(int32_t item) override;
  int32_t GetItemFrameNumber(int32_t item) override;
  bool HasFrameCache() override;
  bool HasItemCache() override;
  void RebuildItemRecords() override;
  int32_t GetItemCount() override;
  bool IsDeferredDrawing() override;
  bool Rebuild(int32_t changeKinds) override;
  [[nodiscard]] media::OSErr CacheItemFrame(int32_t item, uint32_t priority,
                                            uint32_t evictionLimit) override;
  void GetItemFrameKeys(int32_t item, int32_t* frameKey, int32_t* ownerKey) override;
  void GetItemPictureKeys(int32_t item, int32_t* frameKey, int32_t* ownerKey) override;
  // A picture's keys are its file's and its frame's.
  bool PictureKeysNameTheFrame() override { return true; }
  // A subtracted run plays only from frames all in the cache: its frames are all worked ahead.
  int64_t WorkAheadItemBytes() override;
  // Marks stale the pictures the picture cache holds of a sequence's frames (frame 0: of all of
  // them), shown now or not: they are drawn again when next shown. False when there is no
  // picture cache or it is busy.
  bool FlagFramePictures(dk_SequenceBase* sequence, int32_t frame);
  // A picture drawn with another window than its frame has now is not valid.
  bool IsItemPictureValid(int32_t item) override;
  [[nodiscard]] media::OSErr DrawItemImage(int32_t item, media::GWorldPtr world,
                                           const media::Rect& rect) override;
  [[nodiscard]] media::OSErr DrawItemOverlays(int32_t item, media::GWorldPtr world,
                                              const media::Rect& rect) override;
  void ItemScrollChanged(int32_t item) override;
  // Measurement shapes, crop and ultrasound regions over the frame (zut_FrameGridShapes.cpp).
  [[nodiscard]] media::OSErr DrawItemCrop(int32_t item, media::GWorldPtr world,
                                          const media::Rect& rect) override;
  [[nodiscard]] media::OSErr DrawItemUltrasoundRegions(int32_t item, media::GWorldPtr world,
                                                       const media::Rect& rect) override;
  // The sequence's annotations over the item's frame (DrawFrameAnnotations).
  [[nodiscard]] media::OSErr DrawItemAnnotations(int32_t item, media::GWorldPtr world,
                                                 const media::Rect& rect) override;
  // The same, adding the rectangle of every text drawn to `drawn`.
  [[nodiscard]] media::OSErr DrawItemAnnotations(int32_t item, media::GWorldPtr world,
                                                 const media::Rect& rect, media::Region* drawn);

  // --- Added operations.
  virtual bool SetCurrentFrame(int32_t frame);
  virtual int32_t GetCurrentFrame();
  [[nodiscard]] virtual media::OSErr CopyCurrentItemToClipboard(const media::Rect* rect) {
    return CopyItemToClipboard(0, rect);
  }

  void SetSequence(dk_SequenceBase* sequence) { sequence_ = sequence; }
  dk_SequenceBase* GetSequence() const { return sequence_; }
  void SetDrawOverlays(bool on) { drawOverlays_ = on ? 1 : 0; }
  bool GetDrawOverlays() const { return drawOverlays_ != 0; }
  // The frame cache as the viewer document and the cine movie read it; null without one.
  zut_PictureCache* GetFrameCacheView() const { return frameCacheView_.get(); }
  void SetOneFramePerView(bool on) { oneFramePerView_ = on ? 1 : 0; }
  bool IsOneFramePerView() const { return oneFramePerView_ != 0; }
  int32_t GetZoomChangeCount() const { return zoomChanges_; }

  // Renders the item's frame (0: the current frame) into the viewer document.
  [[nodiscard]] media::OSErr PrepareItemDocument(zut_QTViewerDoc* viewer, int32_t item);
  // The item's frame as stored values (subtraction mask applied, through the frame cache) into
  // the holder, by the loader document.
  [[nodiscard]] media::OSErr LoadItemStoredFrame(zut_QTViewerDoc* loader, int32_t item,
                                                 zut_CineFrameHolder* holder);
  [[nodiscard]] media::OSErr ComputeItemGeometry(int32_t item, zut_QTViewerDoc* viewer);
  [[nodiscard]] media::OSErr DrawItemImageWithDocument(const media::Rect& rect, int32_t item,
                                                       media::GWorldPtr world,
                                                       zut_QTViewerDoc* viewer,
                                                       media::CodecQ quality);
  [[nodiscard]] media::OSErr PrepareSubtractionMask(int32_t item, zut_QTViewerDoc* viewer);
  void DropMaskCache();
  bool HasMaskCache() const { return mask_ != nullptr; }
  int32_t MaskDecodeCount() const { return maskDecodes_; }
  void RemoveItemFrame(int32_t item);
  FrameDisplayState* GetItemDisplayState(int32_t item);
  dk_ImageFile* GetItemElement(int32_t item);
  [[nodiscard]] media::OSErr GoToItemFrame(int32_t item);
  static bool IsShapeKindForTool(media::FourCC kind, int32_t tool);
  // The frame record of an item; null before the document is laid out or out of range.
  dk_FrameInfo* ItemFrame(int32_t item);

  void SetFrameCacheTarget(zut_ImageBuffer* cache);

  // The measurement shapes of the item's frame over its image, through the viewer document
  // that rendered it.
  [[nodiscard]] media::OSErr DrawItemShapes(int32_t item, media::GWorldPtr world,
                                            const media::Rect& rect, zut_QTViewerDoc* viewer);
  void SetDrawShapes(bool on) { drawShapes_ = on ? 1 : 0; }
  bool GetDrawShapes() const { return drawShapes_ != 0; }
  // Makes the outline of an ultrasound region (bounds and reference point in image pixels)
  // that the document draws over every item while the region preference is on; the shapes
  // belong to the measurement tools, which the document's owner hands in.
  using RegionShapeMaker =
      std::function<std::unique_ptr<BaseMeasurement>(const GridRect& bounds, GridPoint reference)>;
  void SetRegionShapeMaker(RegionShapeMaker make) { makeRegionShape_ = std::move(make); }
  // A viewer document that already holds the item's frame rendered as this document would
  // render it (the grid's own current frame), or null: drawing the item then renders it once
  // instead of twice.
  using RenderedViewerSource = std::function<zut_QTViewerDoc*(int32_t item)>;
  void SetRenderedViewerSource(RenderedViewerSource source) { renderedViewer_ = std::move(source); }

 private:
  // The bytes a cell's picture and a decoded frame take in their caches.
  int64_t PictureBytes();
  int64_t FrameBytes();
  dk_SequenceBase* sequence_ = nullptr;  // not owned
  uint8_t oneFramePerView_ = 0;
  uint8_t overlaysInItemCoordinates_ = 1;
  int32_t zoomChanges_ = 0;
  // The decoded subtraction mask last used.
  dk_SequenceBase* maskSequence_ = nullptr;
  int32_t maskFrame_ = 0;
  float maskShift_[2] = {0, 0};
  std::unique_ptr<zut_Offscreen> mask_;
  int32_t maskDecodes_ = 0;
  uint8_t drawShapes_ = 1;
  uint8_t drawOverlays_ = 1;
  std::unique_ptr<zut_ImageBufferCache> frameCacheView_;
  RegionShapeMaker makeRegionShape_;
  RenderedViewerSource renderedViewer_;
};
