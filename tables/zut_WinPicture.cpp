/*
 * Turns a resource holding a picture file into a picture handle and scales that picture into new
 * offscreens. Bytes go from the resource through PictHandleFromFileBytes to Adopt, which both
 * constructors share and which alone sets picture_ and its size. A refused picture leaves the
 * object empty, and DrawToOffscreen then answers paramErr.
 */
#include "tables/zut_WinPicture.h"

#include <cstring>
#include <string>

#include "media/Picture.h"
#include "media/QuickDraw.h"
#include "media/Resources.h"

namespace {
constexpr size_t kPictFileHeader = 512;
}  // namespace

media::Handle PictHandleFromFileBytes(std::string_view bytes) {
  // Also keeps the unsigned subtraction below from wrapping: 513 bytes leave 1, while 512 or fewer
  // answer null.
  if (bytes.size() <= kPictFileHeader) return nullptr;
  const size_t size = bytes.size() - kPictFileHeader;
  media::Handle h = media::NewHandle(static_cast<media::Size>(size));
  if (h == nullptr) return nullptr;
  media::HLock(h);
  std::memcpy(*h, bytes.data() + kPictFileHeader, size);
  media::HUnlock(h);
  return h;
}

media::Handle LoadPictFromRCData(int16_t id) {
  std::string bytes;
  if (media::GetResourceBytes('PICT', id, bytes) != media::noErr) return nullptr;
  return PictHandleFromFileBytes(bytes);
}

zut_WinPicture::zut_WinPicture(int16_t resourceId) { Adopt(LoadPictFromRCData(resourceId)); }

zut_WinPicture::zut_WinPicture(media::Handle picture) { Adopt(picture); }

zut_WinPicture::~zut_WinPicture() { media::DisposeHandle(picture_); }

void zut_WinPicture::Adopt(media::Handle picture) {
  // The owner disposes of the handle on an early return; release hands it to picture_ only once
  // the frame is accepted.
  media::HandleOwner owner(picture);
  if (picture == nullptr) return;
  media::Rect frame;
  media::QDGetPictureBounds(picture, &frame);
  // Computed in 32 bits: a frame from -20000 to 20000 is 40000 high, which the check below then
  // refuses.
  const int32_t height = frame.bottom - frame.top;
  const int32_t width = frame.right - frame.left;
  if (width <= 0 || height <= 0 || width > INT16_MAX || height > INT16_MAX) return;
  height_ = static_cast<int16_t>(height);
  width_ = static_cast<int16_t>(width);
  picture_ = owner.release();
}

media::OSErr zut_WinPicture::DrawToOffscreen(int16_t height, int16_t width,
                                             media::GWorldPtr* offscreen) const {
  if (offscreen == nullptr) return media::paramErr;
  *offscreen = nullptr;
  if (height <= 0 || width <= 0 || picture_ == nullptr) return media::paramErr;
  const media::Rect bounds = media::MakeRect(0, 0, height, width);
  media::GWorldPtr world = nullptr;
  media::OSErr err = media::NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0);
  if (err != media::noErr) return err;
  if (world == nullptr) return media::memFullErr;
  media::CGrafPtr savedPort = nullptr;
  media::GDHandle savedDevice = nullptr;
  media::GetGWorld(&savedPort, &savedDevice);
  media::PixMapHandle pixels = media::GetGWorldPixMap(world);
  if (pixels == nullptr || !media::LockPixels(pixels)) {
    media::DisposeGWorld(world);
    return media::paramErr;
  }
  media::SetGWorld(world, nullptr);
  media::ForeColor(media::blackColor);
  media::BackColor(media::whiteColor);
  media::EraseRect(&bounds);
  err = media::DrawPicture(picture_, &bounds);
  // The caller's port comes back before the error path disposes of the world, since a disposed
  // world must not stay current.
  media::SetGWorld(savedPort, savedDevice);
  media::UnlockPixels(pixels);
  if (err != media::noErr) {
    media::DisposeGWorld(world);
    return err;
  }
  *offscreen = world;
  return media::noErr;
}
