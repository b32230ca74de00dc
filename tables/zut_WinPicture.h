#pragma once
// Pictures kept in the program's resources as picture files (a 512-byte file header, then the
// picture data), and drawing one into an offscreen of any size.

#include <cstdint>
#include <string_view>

#include "media/GWorld.h"
#include "media/MediaTypes.h"
#include "media/Memory.h"

// The picture data after the 512-byte header of a picture file, in a new handle the caller
// owns; null when the file is not longer than the header.
media::Handle PictHandleFromFileBytes(std::string_view fileBytes);
// The same for the program's picture resource `id`; null when it is missing or empty.
media::Handle LoadPictFromRCData(int16_t id);

class zut_WinPicture {
 public:
  // Loads the resource; a picture whose frame has no width or height is not kept.
  explicit zut_WinPicture(int16_t resourceId);
  // Takes the picture (owned from now on); the same check of its frame.
  explicit zut_WinPicture(media::Handle picture);
  virtual ~zut_WinPicture();
  zut_WinPicture(const zut_WinPicture&) = delete;
  zut_WinPicture& operator=(const zut_WinPicture&) = delete;

  bool HasPicture() const { return picture_ != nullptr; }
  int16_t GetHeight() const { return height_; }
  int16_t GetWidth() const { return width_; }

  // A new 32-bit offscreen of the size with the picture drawn over all of it; paramErr for a
  // missing output, a size that is not positive or no picture. On failure no offscreen is
  // left behind and *offscreen is null.
  [[nodiscard]] media::OSErr DrawToOffscreen(int16_t height, int16_t width,
                                             media::GWorldPtr* offscreen) const;

 private:
  void Adopt(media::Handle picture);
  media::Handle picture_ = nullptr;
  int16_t height_ = 0;
  int16_t width_ = 0;
};
