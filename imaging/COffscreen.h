#pragma once
// An offscreen pixel world with the image description it was made from: the home of every
// decoded frame, thumbnail, overlay and export image. Made only through the factories below.

#include <cstdint>
#include <memory>

#include "media/GWorld.h"
#include "media/ImageCodec.h"
#include "media/ImageDescription.h"
#include "media/Matrix.h"
#include "media/Owners.h"
#include "media/Picture.h"

using OwnedImageDescription = media::ImageDescriptionOwner;
using OwnedGWorld = media::GWorldOwner;

class COffscreen {
 public:
  COffscreen() = default;
  virtual ~COffscreen();
  COffscreen(const COffscreen&) = delete;
  COffscreen& operator=(const COffscreen&) = delete;

  // Creation: each first disposes of the current contents.
  [[nodiscard]] virtual media::OSErr CreateWithResolution(media::OSType format, int16_t width,
                                                          int16_t height, media::Fixed hRes,
                                                          media::Fixed vRes, int32_t flag);
  [[nodiscard]] virtual media::OSErr Create(media::OSType format, int16_t width, int16_t height,
                                            int32_t flag);
  [[nodiscard]] virtual media::OSErr CreateWithColorTable(media::ImageDescriptionHandle desc,
                                                          int16_t width, int16_t height,
                                                          int32_t flag);
  // Rebuilds the world when its pixels were purged.
  [[nodiscard]] virtual media::OSErr Update(int32_t flag);

  virtual bool CanLockPixels() const;
  virtual int32_t GetPixelsStateBit() const;
  virtual void SetPurgeable(bool purgeable);
  virtual void FillWithColor(const media::RGBColor& color);

  [[nodiscard]] virtual media::OSErr CopyToPixMap(media::PixMapHandle destination,
                                                  const media::Rect* sourceRect,
                                                  const media::Rect* destinationRect, int16_t mode,
                                                  media::RgnHandle mask);
  [[nodiscard]] virtual media::OSErr CopyToGWorld(media::GWorldPtr destination,
                                                  const media::Rect* sourceRect,
                                                  const media::Rect* destinationRect, int16_t mode,
                                                  media::RgnHandle mask);
  [[nodiscard]] virtual media::OSErr CopyToPixMapConverted(media::PixMapHandle destination,
                                                           const media::Rect* sourceRect,
                                                           const media::Rect* destinationRect,
                                                           media::CodecQ accuracy, int16_t mode,
                                                           media::RgnHandle mask);
  [[nodiscard]] virtual media::OSErr CopyToGWorldConverted(media::GWorldPtr destination,
                                                           const media::Rect* sourceRect,
                                                           const media::Rect* destinationRect,
                                                           media::CodecQ accuracy, int16_t mode,
                                                           media::RgnHandle mask);
  // A scaled copy in source copy (mode 0) or inverted copy (4), with 0x40 for averaging.
  [[nodiscard]] virtual media::OSErr StretchToPort(media::CGrafPtr destination,
                                                   const media::Rect* sourceRect,
                                                   const media::Rect* destinationRect,
                                                   media::CodecQ accuracy, int16_t mode,
                                                   media::RgnHandle clip);
  [[nodiscard]] virtual media::OSErr CopyToGWorldBest(media::GWorldPtr destination,
                                                      const media::Rect* sourceRect,
                                                      const media::Rect* destinationRect,
                                                      media::CodecQ accuracy, int16_t mode,
                                                      media::RgnHandle mask);
  // Note the order: mode before accuracy here.
  [[nodiscard]] virtual media::OSErr CopyToPortConverted(media::CGrafPtr destination,
                                                         const media::Rect* sourceRect,
                                                         const media::Rect* destinationRect,
                                                         int16_t mode, media::CodecQ accuracy,
                                                         media::RgnHandle mask);

  [[nodiscard]] virtual media::OSErr MakePicture(media::PicHandle* picture, const media::Rect* rect,
                                                 int32_t flag);
  // A copy fitted into max width x max height without enlarging; with a background colour
  // the copy is the whole box with the image centred in it. Only a missing world is an error:
  // other failures leave *out empty.
  [[nodiscard]] virtual media::OSErr NewFittedCopy(std::unique_ptr<COffscreen>* out,
                                                   int16_t maxWidth, int16_t maxHeight,
                                                   int16_t depth, const media::RGBColor* background,
                                                   const media::Rect* sourceRect);
  [[nodiscard]] virtual media::OSErr FitInPlace(media::PicHandle* picture, int16_t maxWidth,
                                                int16_t maxHeight, int16_t depth,
                                                const media::RGBColor* background,
                                                const media::Rect* sourceRect);
  [[nodiscard]] virtual media::OSErr NewCopyWithDepth(std::unique_ptr<COffscreen>* out,
                                                      int16_t maxWidth, int16_t maxHeight,
                                                      int16_t depth, media::CodecQ accuracy);
  [[nodiscard]] virtual media::OSErr ConvertDepthInPlace(media::PicHandle* picture,
                                                         int16_t maxWidth, int16_t maxHeight,
                                                         int16_t depth, media::CodecQ accuracy);
  [[nodiscard]] virtual media::OSErr NewSubCopyWithDepth(std::unique_ptr<COffscreen>* out,
                                                         const media::Rect* rect, int16_t maxWidth,
                                                         int16_t maxHeight, int16_t depth,
                                                         media::CodecQ accuracy);
  [[nodiscard]] virtual media::OSErr CopySubWithDepthInto(media::PicHandle* picture,
                                                          const media::Rect* rect, int16_t maxWidth,
                                                          int16_t maxHeight, int16_t depth,
                                                          media::CodecQ accuracy);
  // Inverts the rectangle (the whole world without one).
  [[nodiscard]] virtual media::OSErr TransformRect(const media::Rect* rect, int32_t flag);

  virtual media::GWorldPtr GetGWorld() const;
  virtual media::PixMapHandle GetPixMap() const;
  // Copies of the source description and of the pixel-map description into *desc (an
  // existing one is replaced).
  [[nodiscard]] virtual media::OSErr CopyColorTable(media::ImageDescriptionHandle* desc) const;
  [[nodiscard]] virtual media::OSErr CopySecondHandle(media::ImageDescriptionHandle* desc) const;
  virtual void Dispose();

  [[nodiscard]] media::OSErr NewSubCopy(std::unique_ptr<COffscreen>* out, const media::Rect* rect);

  int16_t width() const { return width_; }
  int16_t height() const { return height_; }
  int32_t creationFlag() const { return flag_; }
  media::ImageDescriptionHandle sourceDescription() const { return sourceDesc_.get(); }
  media::ImageDescriptionHandle pixMapDescription() const { return pixMapDesc_.get(); }

 protected:
  // The world builders a class uses.
  [[nodiscard]] virtual media::OSErr MakeWorld(media::GWorldPtr* world, media::OSType format,
                                               int16_t width, int16_t height, int32_t flag);
  [[nodiscard]] virtual media::OSErr MakeWorldForDescription(media::GWorldPtr* world,
                                                             media::ImageDescriptionHandle desc,
                                                             int16_t width, int16_t height,
                                                             int32_t flag);
  [[nodiscard]] virtual media::OSErr UpdateWorld(media::GWorldPtr* world,
                                                 media::ImageDescriptionHandle desc, int16_t width,
                                                 int16_t height);
  // After a world was made by format or from a description.
  virtual void DidCreate(media::OSType format, media::ImageDescriptionHandle desc) {}
  [[nodiscard]] media::OSErr MakePixMapDescription();
  [[nodiscard]] media::OSErr FittedCopy(std::unique_ptr<COffscreen>* out, int16_t maxWidth,
                                        int16_t maxHeight, int16_t depth,
                                        const media::RGBColor* background,
                                        const media::Rect* sourceRect);

  int16_t width_ = 0;
  int16_t height_ = 0;
  int32_t flag_ = 0;
  OwnedGWorld world_;
  OwnedImageDescription sourceDesc_;
  OwnedImageDescription pixMapDesc_;
};

// Factories: each runs one create operation and hands out the object only when it worked.
[[nodiscard]] media::OSErr NewOffscreenForColorTable(std::unique_ptr<COffscreen>* out,
                                                     media::ImageDescriptionHandle desc,
                                                     int16_t width, int16_t height);
[[nodiscard]] media::OSErr NewOffscreen(std::unique_ptr<COffscreen>* out, media::OSType format,
                                        int16_t width, int16_t height);
// An offscreen for a dense screen: width x height of the screen's units, drawn at backingScale
// pixels to a unit (media's backing scale), which a pane of that screen shows pixel for pixel.
[[nodiscard]] media::OSErr NewScreenOffscreen(std::unique_ptr<COffscreen>* out,
                                              media::OSType format, int16_t width, int16_t height,
                                              double backingScale);
