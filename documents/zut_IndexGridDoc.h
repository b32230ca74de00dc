#pragma once
// The grid document of the index strip: item N is the N-th sequence of one element of the
// patient list (a patient, study, series or folder), shown as a thumbnail of the sequence's
// first frame with its title underneath. A folder among the items shows the folder picture.
// Thumbnails are drawn as the frame grid draws the frame (window, colour table, turn and pixel
// aspect) at best quality and kept in the item picture cache, so the strip renders each once.

#include <cstdint>
#include <memory>
#include <string>

#include "documents/zut_BaseGridDoc.h"

class dk_SequenceBase;
class dk_SequenceParent;
class zut_ImageBuffer;
class zut_ImageBufferCache;

// The frame key of a folder item's picture (its owner key is the item number).
constexpr int32_t kIndexFolderFrameKey = 0x7FFFFFFE;

class zut_IndexGridDoc : public zut_BaseGridDoc {
 public:
  zut_IndexGridDoc();
  ~zut_IndexGridDoc() override;

  void SetParent(dk_SequenceParent* parent) { parent_ = parent; }
  dk_SequenceParent* GetParent() const { return parent_; }
  // The frames the windows decode (not owned; null: none). A thumbnail copies its frame from
  // there when a window has decoded it, and a frame decoded for a thumbnail is kept there for
  // the windows, below the priority of their own frames: a frame is decoded once, whoever
  // draws it first and however often.
  void SetSharedFrameCache(zut_ImageBuffer* cache);

  int32_t GetItemCount() override;
  dk_ImageSource* GetItemImageSource(int32_t item) override;
  int32_t GetItemFrameNumber(int32_t item) override;
  void GetItemImageArea(const media::Rect& content, media::Rect* out) override;
  void RebuildItemRecords() override;
  std::string GetItemCaption(int32_t item) override;
  [[nodiscard]] media::OSErr CacheItemFrame(int32_t item, uint32_t priority,
                                            uint32_t evictionLimit) override;
  void GetItemPictureKeys(int32_t item, int32_t* frameKey, int32_t* ownerKey) override;
  // The overlay planes of a multi-frame item's frame, over its thumbnail.
  [[nodiscard]] media::OSErr DrawItemOverlays(int32_t item, media::GWorldPtr world,
                                              const media::Rect& rect) override;
  [[nodiscard]] media::OSErr DrawItemImage(int32_t item, media::GWorldPtr world,
                                           const media::Rect& rect) override;
  media::GWorldPtr GetItemStatusPicture(int32_t item) override;
  bool IsFolderItem(int32_t item) const;

 private:
  // The sequence's start frame through a viewer document, fitted into `rect`; `drawn` is where.
  [[nodiscard]] media::OSErr DrawSequenceStartFrame(dk_SequenceBase* sequence,
                                                    media::GWorldPtr world, const media::Rect& rect,
                                                    media::Rect* drawn);
  [[nodiscard]] media::OSErr DrawFolderPicture(media::GWorldPtr world, const media::Rect& rect);
  void GetItemFrame(int32_t item, dk_ImageSource** source, int32_t* frame) const;

  dk_SequenceParent* parent_ = nullptr;  // not owned
  std::unique_ptr<zut_ImageBufferCache> sharedFrames_;
  OwnedGWorld folderPicture_;
  OwnedGWorld dicomdirPicture_;
};

// Fits a w x h image into `area` keeping its proportions, centred; empty when either is empty.
media::Rect FitImageInArea(int32_t width, int32_t height, const media::Rect& area);
// The natural size of a frame corrected by its pixel aspect (vertical : horizontal), so that
// the picture shows the image's true proportions.
void CorrectForPixelAspect(int32_t aspectV, int32_t aspectH, int32_t* width, int32_t* height);
