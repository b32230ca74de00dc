#pragma once
// A grid document lays items (frames, thumbnails) out in equal cells of rows and columns and
// draws any part of the resulting picture. Each item is composed in a one-cell offscreen;
// finished item pictures go to an item picture cache so that scrolling copies instead of
// rendering. With deferred drawing a draw pass never renders: items without a picture show a
// placeholder and are rendered later (the view's idle work), after which a changed-items-only
// pass redraws just those. What an item shows is the derived document's business.
//
// Items are 1-based; an item is valid when the document is ready (state 3) and
// 1 <= item <= item count.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dicom_model/dk_Budgets.h"
#include "documents/zut_BaseDoc.h"
#include "documents/zut_GridInfoItem.h"
#include "documents/zut_GridLayout.h"
#include "imaging/COffscreen.h"
#include "kit/CP_Broadcaster.h"
#include "kit/CP_Types.h"
#include "media/GWorld.h"
#include "media/InkRecorder.h"
#include "media/MediaTypes.h"
#include "media/Region.h"

class zut_ImageBuffer;
class dk_ImageSource;

// The grid's own name for CP_SectRect.
inline bool SectGridRect(const GridRect& a, const GridRect& b, GridRect* out) {
  return CP_SectRect(a, b, out);
}

// Document states.
constexpr int32_t kGridDocEmpty = 1;
constexpr int32_t kGridDocLaidOut = 2;
constexpr int32_t kGridDocReady = 3;

// Load errors.
constexpr int32_t kGridLoadNone = 0;
constexpr int32_t kGridLoadNoItems = 1;
constexpr int32_t kGridLoadNotReady = 4;

// Rebuild change kinds.
constexpr int32_t kGridChangeOrientation = 1;
constexpr int32_t kGridChangeLineCount = 2;
constexpr int32_t kGridChangeCellSize = 4;
constexpr int32_t kGridChangeItemCount = 8;
constexpr int32_t kGridChangeRebind = 16;

// Transfer mode for copies out of the cell.
constexpr int16_t kGridCopyMode = 64;

class zut_BaseGridDoc : public zut_BaseDoc, public CP_M_Broadcaster {
 public:
  zut_BaseGridDoc();
  ~zut_BaseGridDoc() override;

  // The document interface: Draw takes the grid's part `source` into `destination`.
  [[nodiscard]] media::OSErr Draw(media::PixMapHandle pixmap, const DocRect* source,
                                  const media::Rect* destination, int16_t mode,
                                  media::RgnHandle clip) override;
  int32_t GetWidth() override { return GridWidth(); }
  int32_t GetHeight() override { return GridHeight(); }

  // Draws the part `source` (document coordinates) of the grid into `destination` of the
  // pixel map, scaled when the sizes differ.
  [[nodiscard]] media::OSErr DrawGrid(media::PixMap* pixMap, const GridRect& source,
                                      const media::Rect& destination, int16_t mode,
                                      media::RgnHandle clip);
  int32_t GridWidth() const;
  int32_t GridHeight() const;

  // --- What derived documents supply.
  [[nodiscard]] virtual media::OSErr CopyItemToClipboard(int32_t item, const media::Rect* rect);
  virtual dk_ImageSource* GetItemImageSource(int32_t item) { return nullptr; }
  virtual int32_t GetItemFrameNumber(int32_t item) { return 0; }
  // The owner key of the item's image source (0: none).
  virtual int32_t GetItemOwnerKey(int32_t item) { return 0; }
  virtual void GetItemImageArea(const media::Rect& content, media::Rect* out);
  bool UsesFrameCache();
  bool UsesItemCache();
  virtual bool HasFrameCache() { return frameCache_ != nullptr; }
  virtual bool HasItemCache() { return itemCache_ != nullptr; }
  virtual void RebuildItemRecords() {}
  virtual std::string GetItemCaption(int32_t item) { return {}; }
  [[nodiscard]] virtual media::OSErr DrawItemOverlays(int32_t item, media::GWorldPtr world,
                                                      const media::Rect& rect) {
    return media::noErr;
  }
  virtual int32_t GetItemCount() { return 0; }
  virtual bool IsDeferredDrawing() { return deferredDrawing_ != 0; }
  virtual bool SetActiveItem(int32_t item);
  [[nodiscard]] virtual media::OSErr DrawItemsForPrint(media::GWorldPtr world,
                                                       const GridRect& source,
                                                       const media::Rect& destination);
  // While set (not owned), the texts that DrawItemScaled draws are added to it in the
  // destination world's coordinates: what a printed page reads.
  void SetDrawnTextSink(std::vector<media::DrawnText>* sink) { drawnTexts_ = sink; }
  // The texts the item draws in its cell (annotations, shape labels, its caption), drawn afresh
  // into a cell of its own: each text's box in the cell's coordinates; `content` is set to the
  // part of the cell they are drawn in.
  std::vector<media::DrawnText> ItemTexts(int32_t item, media::Rect* content);
  // The frame drawn around the active item's cell, inside the cell.
  static constexpr int16_t kActiveFrameWidth = 2;
  bool FramesItem(int32_t item) const {
    return item != 0 && item == activeItem_ && frameActiveItem_;
  }
  [[nodiscard]] virtual media::OSErr DrawItem(int32_t item, media::GWorldPtr world,
                                              const media::Rect& rect, bool useCache);
  virtual bool Rebuild(int32_t changeKinds);
  virtual bool IsItemFrameCached(int32_t item);
  virtual bool AreAllItemFramesCached();
  virtual bool IsItemPictureCached(int32_t item);
  virtual bool AreAllItemPicturesCached();
  virtual bool IsItemPictureValid(int32_t item);
  virtual void ForgetItemPicture(int32_t item);
  [[nodiscard]] virtual media::OSErr CacheItemFrame(int32_t item, uint32_t priority,
                                                    uint32_t evictionLimit) {
    return media::paramErr;
  }
  virtual void GetItemFrameKeys(int32_t item, int32_t* frameKey, int32_t* ownerKey);
  virtual void GetItemPictureKeys(int32_t item, int32_t* frameKey, int32_t* ownerKey);
  [[nodiscard]] virtual media::OSErr PrepareItemPicture(int32_t item, uint32_t priority,
                                                        uint32_t evictionLimit);
  [[nodiscard]] virtual media::OSErr StoreItemPicture(int32_t item, media::GWorldPtr world,
                                                      const media::Rect* rect, uint32_t priority,
                                                      uint32_t evictionLimit);
  [[nodiscard]] virtual media::OSErr DrawItemCell(int32_t item, media::PixMap* pixMap,
                                                  const media::Rect& sourcePart,
                                                  const media::Rect& destination, int16_t mode,
                                                  media::RgnHandle clip);
  [[nodiscard]] virtual media::OSErr DrawItemScaled(int32_t item, media::GWorldPtr world,
                                                    const media::Rect& cell,
                                                    const media::Rect& met);
  [[nodiscard]] virtual media::OSErr RenderItem(int32_t item, media::GWorldPtr world,
                                                const media::Rect& rect);
  [[nodiscard]] virtual media::OSErr DrawItemAnnotations(int32_t item, media::GWorldPtr world,
                                                         const media::Rect& rect) {
    return media::noErr;
  }
  [[nodiscard]] virtual media::OSErr DrawItemCrop(int32_t item, media::GWorldPtr world,
                                                  const media::Rect& rect) {
    return media::noErr;
  }
  [[nodiscard]] virtual media::OSErr DrawItemUltrasoundRegions(int32_t item, media::GWorldPtr world,
                                                               const media::Rect& rect) {
    return media::noErr;
  }
  [[nodiscard]] virtual media::OSErr DrawItemImage(int32_t item, media::GWorldPtr world,
                                                   const media::Rect& rect) = 0;
  [[nodiscard]] virtual media::OSErr EraseItem(int32_t item, media::GWorldPtr world,
                                               const media::Rect& rect);
  virtual void FrameItem(int32_t item, media::GWorldPtr world, const media::Rect& rect,
                         const media::RGBColor* color);
  virtual void UnframeItem(int32_t item, media::GWorldPtr world, const media::Rect& rect);
  // Shared, not owned; null when the picture could not be made.
  virtual media::GWorldPtr GetItemStatusPicture(int32_t item);

  // --- Layout and cells.
  [[nodiscard]] media::OSErr EnsureItemPictureCache();
  [[nodiscard]] media::OSErr SetCellSize(int16_t width, int16_t height);
  // The pixel ratio of the screen the grid is shown on: cells and their pictures are drawn at
  // it, so that the screen shows them pixel for pixel. A change draws every item again.
  void SetBackingScale(double scale);
  double GetBackingScale() const { return backingScale_; }
  [[nodiscard]] media::OSErr SetMargins(uint16_t horizontal, uint16_t vertical);
  bool GetCellRect(int32_t item, GridRect* out) const;
  void GetCellContentRect(media::Rect* out) const;
  bool GetVisibleCellRect(int32_t item, const GridRect& clip, GridRect* out) const;
  bool GetVisibleItemPart(int32_t item, const GridRect& clip, media::Rect* out) const;
  int32_t ItemAtPoint(GridPoint point) const;
  bool ViewPointToItemPoint(GridPoint point, int32_t item, media::Point* out) const;
  bool ItemPointToViewPoint(int32_t item, GridPoint* out, media::Point cellPoint) const;
  void MarkItemDirty(int32_t item);
  void MarkItemChanged(int32_t item);
  void ForgetAllItemPictures();
  [[nodiscard]] media::OSErr PaintCellBackground();
  [[nodiscard]] media::OSErr DrawStatusPicture(media::GWorldPtr world, media::GWorldPtr picture,
                                               const media::Rect& rect);
  void DrawItemCaption(int32_t item, media::GWorldPtr world, const media::Rect& cell);
  // Below the failure picture, in as many lines as the cell holds: why the item is not drawn.
  void DrawItemFailureText(int32_t item, media::GWorldPtr world, media::GWorldPtr picture,
                           const media::Rect& content);
  // What a failed item's cell shows over `content` (the failure picture, the reason for `err`
  // in words), for a frame of `item`'s source that is drawn in its place, as a cine run's is.
  [[nodiscard]] media::OSErr DrawFailureInPlaceOf(int32_t item, media::GWorldPtr world,
                                                  const media::Rect& content, media::OSErr err);

  // --- Item geometry (frame grid items).
  void SetItemImageSize(int32_t item, int32_t height, int32_t width);
  // `pixelAspect` is 16.16 height over width of a pixel; 0 when unknown.
  void SetItemZoom(int32_t item, media::Fixed zoom, media::Fixed pixelAspect);
  void SetItemScale(int32_t item, media::Fixed vertical, media::Fixed horizontal);
  bool GetItemScaledSize(int32_t item, int32_t* height, int32_t* width) const;
  bool GetItemScrollLimits(int32_t item, int32_t* vertical, int32_t* horizontal) const;
  void SetItemScroll(int32_t item, int32_t horizontal, int32_t vertical);
  void ScrollItemBy(int32_t item, int32_t horizontal, int32_t vertical);
  bool MapItemRect(int32_t item, media::Rect* out, const media::Rect& content) const;
  bool GetItemVisibleImageRect(int32_t item, const media::Rect& content, GridRect* out) const;
  bool MapItemVisiblePointToCell(GridPoint* out, int32_t item, GridPoint imagePoint,
                                 const media::Rect& content) const;
  bool ItemPointToImagePoint(int32_t item, GridPoint* out, media::Point cellPoint,
                             const media::Rect& content) const;
  bool MapItemPointToSource(int32_t item, GridPoint point, GridPoint* out) const;
  // The frame grid stores the new centre as the frame's pan; the base keeps nothing.
  virtual void ItemScrollChanged(int32_t item) {}

  // --- Fields.
  bool IsValidItem(int32_t item) const {
    return state_ == kGridDocReady && item >= 1 && item <= itemCount_;
  }
  zut_GridInfoItem* GetItemRecord(int32_t item) const;
  zut_FrameGridInfoItem* GetFrameItemRecord(int32_t item) const;
  int32_t GetCachedItemCount() const { return itemCount_; }
  int32_t GetColumns() const { return layout_.Columns(); }
  int32_t GetRows() const { return layout_.Rows(); }
  int16_t GetCellWidth() const { return layout_.CellWidth(); }
  int16_t GetCellHeight() const { return layout_.CellHeight(); }
  uint16_t GetHorizontalMargin() const { return layout_.HorizontalMargin(); }
  uint16_t GetVerticalMargin() const { return layout_.VerticalMargin(); }
  int32_t GetLineCount() const { return layout_.LineCount(); }
  void SetLineCount(int32_t count) { layout_.SetLineCount(count); }
  uint8_t GetOrientation() const { return layout_.Orientation(); }
  void SetOrientation(uint8_t orientation) { layout_.SetOrientation(orientation); }
  int32_t GetActiveItem() const { return activeItem_; }
  void SetDeferredDrawingFlag(bool on) { deferredDrawing_ = on ? 1 : 0; }
  bool GetChangedItemsOnly() const { return changedItemsOnly_ != 0; }
  void SetChangedItemsOnly(bool on) { changedItemsOnly_ = on ? 1 : 0; }
  void SetFrameActiveItem(bool on) { frameActiveItem_ = on ? 1 : 0; }
  bool GetFrameActiveItem() const { return frameActiveItem_ != 0; }
  int16_t GetCaptionHeight() const { return captionHeight_; }
  void SetCaptionHeight(int16_t height) { captionHeight_ = height; }
  void SetFitMayMagnify(bool on) { fitMayMagnify_ = on ? 1 : 0; }
  bool GetFitMayMagnify() const { return fitMayMagnify_ != 0; }
  void SetFrameCache(zut_ImageBuffer* cache) { frameCache_ = cache; }
  zut_ImageBuffer* GetFrameCache() const { return frameCache_; }
  zut_ImageBuffer* GetItemCache() const { return itemCache_.get(); }
  // Background passes mark a cache busy while they own it.
  void SetFrameCacheBusy(bool busy) { frameCacheBusy_ = busy; }
  void SetItemCacheBusy(bool busy) { itemCacheBusy_ = busy; }
  bool IsFrameCacheBusy() const { return frameCacheBusy_; }
  bool IsItemCacheBusy() const { return itemCacheBusy_; }
  media::GWorldPtr GetCellWorld() const { return cell_.get(); }

  media::RGBColor cellBackgroundColor{0, 0, 0};
  media::RGBColor itemBackgroundColor{0, 0, 0};
  media::RGBColor activeFrameColor{0xFFFF, 0, 0};
  media::RGBColor captionTextColor{0xBBBB, 0xBBBB, 0xBBBB};
  media::RGBColor captionStripColor{0, 0, 0};

  // Live grid documents: the shared status pictures exist while this is above 0.
  static int32_t LiveDocumentCount();

  // Called whenever the document gives its view work to do in idle time (an item to redraw,
  // a picture forgotten, a new layout): the view's idle work, resting once all was done, takes
  // it up again. One view per document; none: nothing is called.
  void SetWorkWaker(std::function<void()> waker) { workWaker_ = std::move(waker); }

 protected:
  // Replaces the item records by `count` records of the derived document's kind.
  // They are made in one block and count in the memory budget: a file of a million small
  // frames makes a million.
  template <typename Record>
  void MakeItemRecords(int32_t count) {
    ClearItemRecords();
    if (count <= 0) return;
    recordsMemory_.TakeAnyway(int64_t{count} *
                              static_cast<int64_t>(sizeof(Record) + sizeof(zut_GridInfoItem*)));
    std::shared_ptr<Record[]> block(new Record[static_cast<size_t>(count)]);
    records_.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      Record& record = block[static_cast<size_t>(i)];
      record.Init();
      records_.push_back(&record);
    }
    recordBlock_ = std::move(block);
  }
  void ClearItemRecords() {
    records_.clear();
    records_.shrink_to_fit();
    recordBlock_.reset();
    recordsMemory_.GiveBackAll();
  }
  void SetStatusAfterFailure(int32_t item, media::OSErr err);
  void NoteNewWork() const {
    if (workWaker_) workWaker_();
  }

 private:
  std::vector<media::DrawnText>* drawnTexts_ = nullptr;
  bool ItemFrameKeysCached(int32_t item, bool pictures);
  void DrawFailureText(media::GWorldPtr world, media::GWorldPtr picture, const media::Rect& content,
                       const std::vector<std::string>& reasons);

  uint8_t fitMayMagnify_ = 0;
  zut_ImageBuffer* frameCache_ = nullptr;
  std::unique_ptr<zut_ImageBuffer> itemCache_;
  int32_t itemCount_ = 0;
  zut_GridLayout layout_;
  int16_t captionHeight_ = 0;
  uint8_t frameActiveItem_ = 1;
  OwnedGWorld cell_;
  double backingScale_ = 1.0;
  std::vector<zut_GridInfoItem*> records_;  // into recordBlock_
  std::shared_ptr<void> recordBlock_;
  BudgetAccount recordsMemory_{Budget::kMemory};
  int32_t activeItem_ = 0;
  uint8_t deferredDrawing_ = 1;
  uint8_t changedItemsOnly_ = 0;
  bool frameCacheBusy_ = false;
  bool itemCacheBusy_ = false;
  std::function<void()> workWaker_;
};

// What a user is told about an item that could not be drawn: the reason in words. The error's
// number stays in the item's record; a person reading the cell can do nothing with it.
std::vector<std::string> GridFailureText(media::OSErr err);
// The same, with what the item's file says of itself when that tells more than the code: a file
// that holds no image, or an image kind the viewer does not draw (a compression no decoder takes,
// named by its transfer syntax; 24-bit samples).
std::vector<std::string> GridFailureText(media::OSErr err, dk_ImageSource* source);

// A picture of the program's bitmap resources ('BMP ') as a 32-bit world; null when missing.
OwnedGWorld LoadGridPicture(int16_t id);

// Keeps a document's frame cache (or its item cache) marked busy for the length of a scope,
// when `on` and the document uses that cache.
class zut_CacheBusyGuard {
 public:
  zut_CacheBusyGuard(zut_BaseGridDoc* doc, bool frameCache, bool on)
      : doc_(doc), frame_(frameCache) {
    if (!on) return;
    active_ = frame_ ? doc_->UsesFrameCache() : doc_->UsesItemCache();
    if (!active_) return;
    if (frame_) {
      doc_->SetFrameCacheBusy(true);
    } else {
      doc_->SetItemCacheBusy(true);
    }
  }
  ~zut_CacheBusyGuard() {
    if (!active_) return;
    if (frame_) {
      doc_->SetFrameCacheBusy(false);
    } else {
      doc_->SetItemCacheBusy(false);
    }
  }
  zut_CacheBusyGuard(const zut_CacheBusyGuard&) = delete;
  zut_CacheBusyGuard& operator=(const zut_CacheBusyGuard&) = delete;

 private:
  zut_BaseGridDoc* doc_;
  bool frame_;
  bool active_ = false;
};

// The priority of pictures and frames rendered in the background.
constexpr uint32_t kFramePriorityRender = 2;

// Maps `r` proportionally from `from` to `to`, corners rounded half away from zero.
GridRect MapGridRect(const GridRect& r, const GridRect& from, const GridRect& to);
