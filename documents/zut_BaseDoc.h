#pragma once
// The document interface: everything that draws a picture at a requested size into a pixel
// world or pixel map. Views, windows, export and printing never decode images themselves; they
// ask a document to draw.

#include <cstdint>

#include "app/zut_ErrorCodes.h"
#include "dicom_model/dk_FrameDisplayState.h"
#include "kit/CP_Types.h"
#include "media/GWorld.h"
#include "media/ImageCodec.h"
#include "media/MediaTypes.h"
#include "media/Picture.h"

// Document states.
constexpr int32_t kDocEmpty = 1;
constexpr int32_t kDocLoaded = 2;
constexpr int32_t kDocDrawable = 3;

// Load errors, meaningful while the state is below kDocDrawable.
constexpr int32_t kLoadFailed = 1;
constexpr int32_t kLoadNoFrames = 2;
constexpr int32_t kLoadNoSequence = 3;
constexpr int32_t kLoadPending = 4;

// Further result codes of the documents and grids.
#include "documents/zut_DocumentErrors.def"

// The transfer mode of every scaled document drawing (copy, averaging when scaling).
constexpr int16_t kDocTransferMode = 64;
// Grid items, printing and the clipboard draw at the best quality.
constexpr media::CodecQ kDocBestQuality = 1023;

// A source rectangle in document coordinates.
using DocRect = CP_Rect;

class zut_Prefs;

class zut_BaseDoc {
 public:
  zut_BaseDoc() = default;
  virtual ~zut_BaseDoc() = default;
  zut_BaseDoc(const zut_BaseDoc&) = delete;
  zut_BaseDoc& operator=(const zut_BaseDoc&) = delete;

  virtual int32_t GetState() const { return state_; }
  virtual int32_t GetLoadError() const { return state_ == kDocDrawable ? 0 : loadError_; }
  // Locks the world's pixels, makes it current and draws into its pixel map; the current port
  // and the pixels' state are put back.
  [[nodiscard]] virtual media::OSErr DrawIntoGWorld(media::GWorldPtr world, const DocRect* source,
                                                    const media::Rect* destination, int16_t mode,
                                                    media::RgnHandle clip);
  [[nodiscard]] virtual media::OSErr Draw(media::PixMapHandle pixmap, const DocRect* source,
                                          const media::Rect* destination, int16_t mode,
                                          media::RgnHandle clip) = 0;
  [[nodiscard]] virtual media::OSErr DrawIntoGWorldWithQuality(media::GWorldPtr world,
                                                               const DocRect* source,
                                                               const media::Rect* destination,
                                                               int16_t mode, media::CodecQ quality,
                                                               media::RgnHandle clip);
  [[nodiscard]] virtual media::OSErr DrawWithQuality(media::PixMapHandle pixmap,
                                                     const DocRect* source,
                                                     const media::Rect* destination, int16_t mode,
                                                     media::CodecQ quality, media::RgnHandle clip) {
    return Draw(pixmap, source, destination, mode, clip);
  }
  virtual int32_t GetWidth() = 0;
  virtual int32_t GetHeight() = 0;

  // The preferences the document draws by (colour tables, overlay colours, region boxes), as
  // its owner hands them on; not owned, null: the defaults. The documents it makes take them.
  void SetPrefs(const zut_Prefs* prefs) { prefs_ = prefs; }
  const zut_Prefs* GetPrefs() const { return prefs_; }

 protected:
  int32_t state_ = kDocEmpty;
  int32_t loadError_ = 0;
  const zut_Prefs* prefs_ = nullptr;

 private:
  template <typename DrawFn>
  media::OSErr DrawLocked(media::GWorldPtr world, DrawFn&& draw);
};

class QTImageDoc : public zut_BaseDoc {
 public:
  QTImageDoc();

  virtual int32_t GetFrameCount() = 0;
  virtual int32_t GetZoom() = 0;
  [[nodiscard]] virtual media::OSErr SetZoom(int32_t zoom) = 0;
  // Puts the picture of the rectangle (the whole document without one) on the clipboard.
  [[nodiscard]] virtual media::OSErr MakePicture(const media::Rect* rect) = 0;
  [[nodiscard]] virtual media::OSErr Reload() { return media::paramErr; }
  virtual FrameDisplayState* GetDisplayState() { return &displayState_; }

  // A 16-bit source rectangle widened, drawn with the documents' transfer mode.
  [[nodiscard]] static media::OSErr DrawIntoGWorldAtRect(QTImageDoc* doc, media::GWorldPtr world,
                                                         const media::Rect* source,
                                                         const media::Rect* destination,
                                                         media::RgnHandle clip);
  [[nodiscard]] static media::OSErr DrawIntoGWorldAtQuality(QTImageDoc* doc, media::GWorldPtr world,
                                                            const media::Rect* source,
                                                            const media::Rect* destination,
                                                            media::RgnHandle clip,
                                                            media::CodecQ quality);
  // The document's drawn size at the origin.
  static void GetBounds(QTImageDoc* doc, media::Rect* out);

 protected:
  FrameDisplayState displayState_;
};

// Documents that show one picture.
class zut_SingleFrameDoc : public QTImageDoc {
 public:
  int32_t GetFrameCount() override { return 1; }
  int32_t GetZoom() override { return kFixedOne; }
  [[nodiscard]] media::OSErr SetZoom(int32_t) override { return media::paramErr; }
  [[nodiscard]] media::OSErr MakePicture(const media::Rect*) override { return media::paramErr; }
  [[nodiscard]] media::OSErr Reload() override { return media::paramErr; }
  [[nodiscard]] virtual media::OSErr ReleasePicture() { return media::paramErr; }
};
