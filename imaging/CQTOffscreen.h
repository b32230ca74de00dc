/*
 * Specialises COffscreen by overriding its virtual calls. The protected overrides make or update
 * the pixel world and note its format, and the public ones consult that note to decide how pixels
 * are copied, inverted or put in a picture. The two free functions create a ready offscreen, from
 * an image description or as 32-bit ARGB, and pass ownership to the caller.
 */
#pragma once
// An offscreen made by pixel format (16-bit grey and the other formats beyond the classic
// depths), copied through the decompression path when its format needs it.

#include "imaging/COffscreen.h"

class CQTOffscreen : public COffscreen {
 public:
  [[nodiscard]] media::OSErr CopyToPixMap(media::PixMapHandle destination,
                                          const media::Rect* sourceRect,
                                          const media::Rect* destinationRect, int16_t mode,
                                          media::RgnHandle mask) override;
  [[nodiscard]] media::OSErr MakePicture(media::PicHandle* picture, const media::Rect* rect,
                                         int32_t flag) override;
  [[nodiscard]] media::OSErr TransformRect(const media::Rect* rect, int32_t flag) override;
  // Also clears the format code, so the object goes back to the base class's copy path.
  void Dispose() override;
  // A copy mapped through the matrix, sized to the mapped bounds, optionally filled first.
  [[nodiscard]] virtual media::OSErr NewResampledCopy(std::unique_ptr<CQTOffscreen>* out,
                                                      const media::MatrixRecord& matrix,
                                                      media::CodecQ accuracy,
                                                      const media::RGBColor* fill);
  // The pixel format code: a four-character format, else 0.
  virtual media::OSType GetImageDescription() const { return formatCode_; }

  // Copies the pixels in rect, or all of them when it is null, into a new offscreen of that size.
  // It needs a world and a source description, else it returns paramErr.
  [[nodiscard]] media::OSErr NewSubCopy(std::unique_ptr<CQTOffscreen>* out, const media::Rect* rect,
                                        int32_t flag);

 protected:
  [[nodiscard]] media::OSErr MakeWorld(media::GWorldPtr* world, media::OSType format, int16_t width,
                                       int16_t height, int32_t flag) override;
  [[nodiscard]] media::OSErr MakeWorldForDescription(media::GWorldPtr* world,
                                                     media::ImageDescriptionHandle desc,
                                                     int16_t width, int16_t height,
                                                     int32_t flag) override;
  [[nodiscard]] media::OSErr UpdateWorld(media::GWorldPtr* world,
                                         media::ImageDescriptionHandle desc, int16_t width,
                                         int16_t height) override;
  void DidCreate(media::OSType format, media::ImageDescriptionHandle desc) override;

  // Zero selects the base class's copying, and another value the decompressor. DidCreate sets it
  // and Dispose clears it.
  media::OSType formatCode_ = 0;
};

// *out is emptied first and filled only on success, so an offscreen it held before is gone even
// after an error.
[[nodiscard]] media::OSErr NewQTOffscreen(std::unique_ptr<CQTOffscreen>* out,
                                          media::ImageDescriptionHandle desc, int16_t width,
                                          int16_t height, int32_t flag);
[[nodiscard]] media::OSErr NewQTOffscreen32(std::unique_ptr<CQTOffscreen>* out, int16_t width,
                                            int16_t height, int32_t flag);
