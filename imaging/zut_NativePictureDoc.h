#pragma once
// A document that shows one of the program's own pictures through the document interface of
// the picture views: its size, and drawing (part of) it into a pixel map.

#include <cstdint>
#include <string>

#include "app/zut_AppHelpers.h"
#include "media/Picture.h"
#include "media/PixMap.h"
#include "media/Region.h"

enum : int32_t { kNativePictureNotLoaded = 1, kNativePictureLoaded = 3 };

class zut_NativePictureDoc {
 public:
  explicit zut_NativePictureDoc(int32_t state = kNativePictureNotLoaded) : state_(state) {}
  ~zut_NativePictureDoc();
  zut_NativePictureDoc(const zut_NativePictureDoc&) = delete;
  zut_NativePictureDoc& operator=(const zut_NativePictureDoc&) = delete;

  // The picture resource of that id (picture data behind a 512-byte header).
  [[nodiscard]] media::OSErr LoadPicture(int16_t resourceId);
  // The same from the bytes of such a resource.
  [[nodiscard]] media::OSErr LoadPictureData(const std::string& resourceBytes);

  int16_t GetWidth() const;
  int16_t GetHeight() const;
  // Draws the picture (the part `source` names, in picture coordinates) onto `destinationRect`
  // of the pixel map.
  [[nodiscard]] media::OSErr Draw(media::PixMapHandle destination, const Rect32* source,
                                  const media::Rect& destinationRect, int16_t mode,
                                  media::RgnHandle mask) const;
  int32_t state() const { return state_; }

 private:
  void DropPicture();
  int32_t state_;
  media::PicHandle picture_ = nullptr;  // owned
  int16_t width_ = 0;
  int16_t height_ = 0;
};
