/*
 * Holds one picture and draws it by way of an offscreen world. A load replaces the picture held,
 * and the state, the picture and its size change together, so that drawing and the size queries
 * answer only after a successful load. The picture belongs to the document and is killed at the
 * next load or at destruction.
 */
#include "imaging/zut_NativePictureDoc.h"

#include "imaging/zut_DrawingHelpers.h"
#include "imaging/zut_GWorldBuilders.h"
#include "media/CopyBits.h"
#include "media/Resources.h"

using namespace media;

namespace {
constexpr int64_t kPictFileHeader = 512;
}

zut_NativePictureDoc::~zut_NativePictureDoc() { DropPicture(); }

void zut_NativePictureDoc::DropPicture() {
  if (picture_) KillPicture(picture_);
  picture_ = nullptr;
  width_ = height_ = 0;
}

OSErr zut_NativePictureDoc::LoadPicture(int16_t resourceId) {
  if (state_ <= 0) {
    state_ = kNativePictureNotLoaded;
    return paramErr;
  }
  std::string bytes;
  // A failed read goes on as empty data, so the old picture is still dropped and the load then
  // fails on length.
  if (GetResourceBytes(MakeFourCC("PICT"), resourceId, bytes) != noErr) bytes.clear();
  return LoadPictureData(bytes);
}

OSErr zut_NativePictureDoc::LoadPictureData(const std::string& bytes) {
  if (state_ <= 0) {
    state_ = kNativePictureNotLoaded;
    return paramErr;
  }
  DropPicture();
  state_ = kNativePictureNotLoaded;
  // At least 522 bytes: the header, then the picture's 2-byte size and 8-byte frame, which the
  // bounds query needs.
  if (static_cast<int64_t>(bytes.size()) < kPictFileHeader + 10) return paramErr;
  PicHandle pic = nullptr;
  if (PtrToHand(bytes.data() + kPictFileHeader, &pic,
                static_cast<Size>(bytes.size()) - kPictFileHeader) != noErr)
    return paramErr;
  Rect frame;
  QDGetPictureBounds(pic, &frame);
  // The size must fit int16_t: a frame from -20000 to 20000 is 40000 wide and is refused. Until
  // the picture is stored below, each failure has to kill it here.
  if (RectWidth(frame) <= 0 || RectHeight(frame) <= 0 || RectWidth(frame) > 32767 ||
      RectHeight(frame) > 32767) {
    KillPicture(pic);
    return paramErr;
  }
  picture_ = pic;
  width_ = static_cast<int16_t>(RectWidth(frame));
  height_ = static_cast<int16_t>(RectHeight(frame));
  state_ = kNativePictureLoaded;
  return noErr;
}

int16_t zut_NativePictureDoc::GetWidth() const {
  return state_ >= kNativePictureLoaded && picture_ ? width_ : 0;
}

int16_t zut_NativePictureDoc::GetHeight() const {
  return state_ >= kNativePictureLoaded && picture_ ? height_ : 0;
}

OSErr zut_NativePictureDoc::Draw(PixMapHandle destination, const Rect32* source,
                                 const Rect& destinationRect, int16_t mode, RgnHandle mask) const {
  if (state_ < kNativePictureLoaded || !picture_ || !destination || width_ < 1 || height_ < 1)
    return paramErr;
  // The picture is drawn from 0, 0 whatever its frame's origin, so the source rectangle counts
  // from the picture's top left corner.
  Rect from = MakeRect(0, 0, height_, width_);
  if (source) ClampRectTo16Bit(*source, &from);
  GWorldPtr offscreen = nullptr;
  const OSErr made = NewGWorldForFormat(&offscreen, 32, width_, height_, 0);
  if (made != noErr) return made;
  if (!offscreen) return memFullErr;
  {
    // The inner scope puts the previous port back before the offscreen is disposed of; otherwise
    // the current port would be a freed world.
    GWorldSaver saver(offscreen);
    const Rect all = MakeRect(0, 0, height_, width_);
    (void)DrawPicture(picture_, &all);
  }
  const OSErr err =
      CopyPixMapBits(GetGWorldPixMap(offscreen), destination, &from, &destinationRect, mode, mask);
  DisposeGWorld(offscreen);
  return err;
}
