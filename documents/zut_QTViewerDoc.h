#pragma once
// The viewer document: shows one frame of a sequence. It loads the frame through the frame's
// image source and importer, decodes DICOM stored values through the DICOM decompressor
// (through the shared picture cache when one is set), runs the display stages (orientation,
// brightness and contrast, VOI windowing, colour table, inversion) and scales the result into
// the caller's destination.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "components/BrightnessContrastEffect.h"
#include "components/VoiRamp.h"
#include "dicom_model/dk_Budgets.h"
#include "documents/zut_BaseDoc.h"
#include "documents/zut_PictureCache.h"
#include "imaging/CImporter.h"
#include "imaging/zut_Offscreen.h"
#include "imaging/zut_TempPixelStore.h"
#include "media/Components.h"
#include "media/Owners.h"

class dk_FrameInfo;
class dk_SequenceBase;
struct zut_CineFrameHolder;

// What the raw offscreen of the loaded frame holds.
enum PixelKindFlags : int32_t {
  PixelKindDicom = 0x1,    // the description's compressor type is 'DICM'
  PixelKindGrey = 0x2,     // grey pixels
  PixelKindGrey16 = 0x4,   // 16-bit grey 'b16g' (set with PixelKindGrey)
  PixelKindIndexed = 0x8,  // depth 1, 2, 4 or 8, or indexed grey
};

// Per-offscreen record of what the display stages did to its pixels since they were loaded.
enum : uint8_t {
  kOffscreenInverted = 0x1,
  kOffscreenColorTableApplied = 0x2,
};

// Frame size modes.
constexpr int32_t kFrameSizeOwn = 0;
constexpr int32_t kFrameSizeSequence = 1;
constexpr int32_t kFrameSizeDisplay = 2;

// Frame record flag bits.
constexpr int32_t kFrameFlagNoDescription = 0x100;
constexpr int32_t kFrameFlagVoiFailed = 0x200;

// Option flags of the decompressor for a frame decoded as stored values (modality, statistics,
// VOI tables; no window applied).
constexpr uint32_t kStoredValueDecodeFlags = 162;

// One pixel as the pixel-value tool and region statistics read it.
struct PixelValueRecord {
  int32_t pixelFormat = 0;
  int16_t stored[3] = {};     // red, green, blue
  int16_t displayed[3] = {};  // red, green, blue
  int32_t value = 0;
  // A frame of real values (32-bit integers, floats): the pixel's real value, which `value`
  // (its 16-bit stand-in) only approaches.
  bool realValued = false;
  double real = 0;
};

// Answers false to stop the walk.
using PixelCallback = bool (*)(int16_t v, int16_t h, const PixelValueRecord& pixel, void* context);

// One row of a frame's image (before orientation) as region statistics read it, for the pixels
// h = left .. right - 1 of row v.
struct PixelRow {
  int32_t v = 0;
  int32_t left = 0;
  int32_t right = 0;
  // A 16-bit grey frame: the stored sample of pixel h, most significant byte first, at
  // samples + (h - left) * step, and its value (invert ? (inversion - s) & 0xFFFF : s) + offset.
  const uint8_t* samples = nullptr;
  ptrdiff_t step = 0;
  bool invert = false;
  int32_t inversion = 0;
  int32_t offset = 0;
  // Any other frame: the value of pixel h at values[h - left], the stored value of an 8-bit grey
  // frame or the grey level (red + green + blue) / 768 of the displayed colour.
  const int32_t* values = nullptr;
  // A frame of real values: the real value of pixel h at reals[h - left] (samples and values
  // are then not given).
  const double* reals = nullptr;
};
using PixelRowCallback = void (*)(const PixelRow& row, void* context);

class OffscreenFlagsList {
 public:
  uint8_t Get(const COffscreen* offscreen) const;
  void Set(const COffscreen* offscreen, uint8_t flags);
  void Remove(const COffscreen* offscreen);
  void Clear() { entries_.clear(); }
  size_t Count() const { return entries_.size(); }

 private:
  std::vector<std::pair<const COffscreen*, uint8_t>> entries_;
  uint8_t defaultFlags_ = 0;
};

class zut_QTViewerDoc : public QTImageDoc {
 public:
  zut_QTViewerDoc();
  ~zut_QTViewerDoc() override;

  // zut_BaseDoc
  [[nodiscard]] media::OSErr Draw(media::PixMapHandle pixmap, const DocRect* source,
                                  const media::Rect* destination, int16_t mode,
                                  media::RgnHandle clip) override;
  [[nodiscard]] media::OSErr DrawWithQuality(media::PixMapHandle pixmap, const DocRect* source,
                                             const media::Rect* destination, int16_t mode,
                                             media::CodecQ quality, media::RgnHandle clip) override;
  int32_t GetWidth() override;
  int32_t GetHeight() override;

  // QTImageDoc
  int32_t GetFrameCount() override;
  int32_t GetZoom() override;
  [[nodiscard]] media::OSErr SetZoom(int32_t zoom) override;
  [[nodiscard]] media::OSErr MakePicture(const media::Rect* rect) override;
  [[nodiscard]] media::OSErr Reload() override;
  FrameDisplayState* GetDisplayState() override;

  // Loading and rendering.
  [[nodiscard]] media::OSErr SetSequence(dk_SequenceBase* sequence);
  [[nodiscard]] media::OSErr LoadFrame(int32_t frame);
  [[nodiscard]] media::OSErr ReloadCurrentFrame();
  [[nodiscard]] media::OSErr RenderFrame();
  void ResetFrameState();
  // Decodes the sequence's current frame into the cache with its VOI values, keeping nothing.
  [[nodiscard]] media::OSErr CacheCurrentFrame(zut_PictureCache* cache, uint32_t priority,
                                               uint32_t evictionLimit);

  // Sizes.
  [[nodiscard]] media::OSErr GetImageBounds(media::Rect* out);
  int32_t GetAspectWidth();
  int32_t GetAspectHeight();
  void GetZoomLimits(int32_t* minimum, int32_t* maximum);

  bool IsCachingFrames();
  bool IsCurrentFrameCached();
  bool HasPixelKindFlags(int32_t mask) const;
  void SetMaskShift(const float* shift);
  void ResetDrawCache();

  // Set by the caller before loading.
  void SetPictureCache(zut_PictureCache* cache) { pictureCache_ = cache; }
  void SetCachePriorities(uint32_t priority, uint32_t evictionLimit) {
    cachePriority_ = priority;
    cacheEvictionLimit_ = evictionLimit;
  }
  void SetFrameSizeMode(int32_t mode) { frameSizeMode_ = mode; }
  void SetMaskImage(zut_Offscreen* mask) { maskImage_ = mask; }
  // The mouse trackers draw through the draw cache while they drag.
  void EnableDrawCache() { drawCache_.enabled = true; }

  // Display stages.
  [[nodiscard]] media::OSErr ApplyGeometry();
  [[nodiscard]] media::OSErr ApplyBrightnessContrast();
  // ApplyBrightnessContrast for a frame drawn again at once, as a drag does at every step: the
  // unadjusted frame stays in memory, and the adjustment joins the window (see
  // ApplyVoiDeferred) until the pixels are next read.
  [[nodiscard]] media::OSErr ApplyBrightnessContrastDeferred();
  // Deletes the unadjusted copy that brightness/contrast keeps while its tool drags, once the
  // pixels hold the adjustment.
  void ReleaseUnadjustedCopy();
  bool HasUnadjustedCopy() const { return tempStore_ != nullptr; }
  [[nodiscard]] media::OSErr InitFrameVoi();
  [[nodiscard]] media::OSErr SelectDisplayOffscreen();
  [[nodiscard]] media::OSErr ApplyVoi();
  // ApplyVoi for a frame drawn again at once, as a drag does at every step: the display pixels
  // are windowed when next read, and a plain copy into 32 bits windows only the samples it
  // draws. The same as ApplyVoi where the stages after the window would change pixels.
  [[nodiscard]] media::OSErr ApplyVoiDeferred();
  // Adjusts and windows the pixels that the deferred stages left behind.
  [[nodiscard]] media::OSErr CatchUpDisplay();
  [[nodiscard]] media::OSErr RefreshDisplayStages();
  [[nodiscard]] media::OSErr InvertDisplay(zut_Offscreen* offscreen);
  [[nodiscard]] media::OSErr ApplyColorTable(zut_Offscreen* offscreen, bool honourInversion);
  [[nodiscard]] media::OSErr ApplyColorTableViaGrey(zut_Offscreen* offscreen);

  // The window in stored terms, for the window/level tool.
  [[nodiscard]] media::OSErr SetWindow(uint32_t width, int32_t centre, bool clamp);
  [[nodiscard]] media::OSErr GetWindow(int32_t* width, int32_t* centre);
  [[nodiscard]] media::OSErr GetWindowLimits(int32_t* minWidth, int32_t* lowCentre,
                                             int32_t* maxWidth, int32_t* highCentre);

  // Pixel read-out at an image point (before orientation).
  [[nodiscard]] media::OSErr GetPixelValue(PixelValueRecord* out, media::Point point);
  // Every pixel of the raw offscreen's rectangle, rows outer; userCanceledErr when the callback
  // stops the walk.
  [[nodiscard]] media::OSErr IteratePixels(const DocRect& rect, PixelCallback callback,
                                           void* context);
  // Every row of an image rectangle, top to bottom, in image coordinates whatever the frame's
  // turn or mirror; the rectangle is cut to the image. paramErr when no frame is rendered.
  [[nodiscard]] media::OSErr IteratePixelRows(const DocRect& rect, PixelRowCallback callback,
                                              void* context);

  // Cine: an empty frame for the movie to draw into; the drawn frame through the display
  // stages of the loaded frame, as the still frame has them; the display's own colour table back.
  [[nodiscard]] media::OSErr MakeCineFrameHolder(zut_CineFrameHolder* holder);
  // The sequence's frame decoded as stored values into the holder (a document of its own: it
  // keeps no rendered frame).
  [[nodiscard]] media::OSErr LoadCineFrame(int32_t frame, zut_CineFrameHolder* holder);
  [[nodiscard]] media::OSErr ApplyDisplayStateToCineFrame(zut_CineFrameHolder* holder);
  [[nodiscard]] media::OSErr RestoreDisplayColorTable(zut_CineFrameHolder* holder);

  // An 8-bit window colour table for grid items (grey entries, stored values kept inverted).
  [[nodiscard]] media::OSErr BuildGridWindowColorTable(media::CTabHandle* out);

  // Read-outs for the owners and the tests.
  zut_Offscreen* rawOffscreen();
  // The offscreen drawn from, its pixels caught up with the window.
  zut_Offscreen* displayOffscreen();
  zut_Offscreen* voiOutput() const { return voiOutput_.get(); }
  uint8_t offscreenFlags(const COffscreen* offscreen) const { return flags_.Get(offscreen); }
  int32_t pixelKindFlags() const { return pixelKind_; }
  dk_FrameInfo* frameRecord() const { return frame_; }
  dk_SequenceBase* sequence() const { return sequence_; }
  bool voiOn() const { return voiOn_; }
  int32_t sourceKind() const { return sourceKind_; }

 private:
  struct DrawCache {
    std::unique_ptr<COffscreen> offscreen;
    DocRect source;
    media::Rect destination;
    int32_t qualityKey = 0;
    int16_t mode = 0;
    bool enabled = false;
  };

  [[nodiscard]] media::OSErr DrawScaled(media::PixMapHandle pixmap, const DocRect* source,
                                        const media::Rect* destination, int16_t mode,
                                        media::CodecQ quality, int32_t qualityKey,
                                        media::RgnHandle clip);
  [[nodiscard]] media::OSErr GetRenderSize(int16_t* width, int16_t* height);
  [[nodiscard]] media::OSErr MakeRawOffscreen(int16_t width, int16_t height);
  void DeleteOffscreens();
  [[nodiscard]] media::OSErr ProcessRawFrame();
  [[nodiscard]] media::OSErr LoadStoredValueFrame();
  // The pixels of LoadStoredValueFrame; *fromCache when the picture cache gave them.
  [[nodiscard]] media::OSErr LoadStoredValuePixels(bool* fromCache);
  // The frame's pixels decoded into the raw offscreen, less the mask where one is set; a frame
  // found damaged is remembered so (dk_FrameInfo::damage) and not decoded again.
  [[nodiscard]] media::OSErr DecodeFrameWithMask();
  [[nodiscard]] media::OSErr DecodeFramePixels();
  [[nodiscard]] media::OSErr BuildFrameVoiRecord(FrameVoiRecord* out);
  // Sets the decompressor's output format for this frame's grey depth, then reads how it
  // delivers the stored values and the window they allow.
  [[nodiscard]] media::OSErr DescribeDeliveredPixels(media::ComponentInstance decompressor,
                                                     StoredPixelDescription* description,
                                                     WindowLimits* limits);
  // What the decompressor reports of the frame it decoded last, at its current output format.
  [[nodiscard]] static media::OSErr ReadDeliveredDescription(media::ComponentInstance decompressor,
                                                             StoredPixelDescription* out);
  [[nodiscard]] static media::OSErr ReadStoredValueRange(media::ComponentInstance decompressor,
                                                         StoredValueRange* out);
  void GetCacheKeys(int32_t* frameKey, uint32_t* ownerKey);
  bool IsDicomGrey() const {
    return (pixelKind_ & (PixelKindDicom | PixelKindGrey)) == (PixelKindDicom | PixelKindGrey);
  }
  [[nodiscard]] media::OSErr GetDecompressor(media::ComponentInstance* out);
  [[nodiscard]] media::OSErr GetBlitter(media::ComponentInstance* out);
  [[nodiscard]] media::OSErr ReplaceRaw(std::unique_ptr<zut_Offscreen> next);
  [[nodiscard]] media::OSErr PrepareVoiOutput();
  [[nodiscard]] media::OSErr BlitVoiOutput();
  [[nodiscard]] media::OSErr ApplyVoiColorTable();
  [[nodiscard]] media::OSErr MapCentre(int32_t direction, int32_t* stored, float* display);
  // The real values of the loaded frame of real values (rows of the image's width, before any
  // turn or mirror), read from its file at first need; null when it has none or they cannot be
  // read.
  const std::vector<double>* FrameRealValues();
  // The loaded frame of real values gives its unit to the frame and its shapes.
  void ReadValueUnit();
  [[nodiscard]] media::OSErr PrepareBlitterWindow(int32_t* storedCentre, int32_t* width);
  void RestoreSavedColorTable(zut_Offscreen* offscreen);
  void ForgetOffscreen(zut_Offscreen* offscreen);
  void DisposeTempStore();
  void ForgetPickedSamples() { picked_ = PickedSamples{}; }
  // `samples` over `from` scaled to width x height pixels (those the draw covers in its
  // destination), picked as a plain copy picks them; null when they cannot be made.
  const media::PixMap* PickSamples(const media::PixMap* samples, const media::Rect& from,
                                   int32_t width, int32_t height);
  // Whether the window can wait for the pixels to be read (ApplyVoiDeferred).
  bool CanDeferVoi() const;
  // The window's 32-bit pixel of every sample value in [first, last], into out[first..last],
  // shown through `table` (the lagging 8-bit map's colours).
  [[nodiscard]] media::OSErr BuildWindowPixels(int32_t first, int32_t last,
                                               const media::ColorTable* table, uint32_t* out);
  // Whether rows of samples can be drawn by computing the pending stages (drawRamp_, and
  // drawAdjust_ when drawAdjustValid_) rather than through drawPixels_: true when the lagging
  // map's colours are the standard grey and the processor computes the ramp.
  bool PrepareDrawRows(const media::ColorTable* table);
  // The pixels a draw gives each sample while the display pixels lag: the window's, joined to
  // the adjustment when raw_ lags it too.
  [[nodiscard]] media::OSErr BuildDrawPixels(const media::ColorTable* table);
  // Sets the entries of drawPixels_ before `first` to `below` and after `last` to `above`,
  // writing only those that do not hold that value already.
  void FillDrawPixelTails(int32_t first, int32_t last, uint32_t below, uint32_t above);
  // The samples a 16-bit grey DICOM frame's raw offscreen can hold (its representable stored
  // values after the sign shift), which brightness and contrast act within; all 16 bits for
  // every other frame.
  void FindBrightnessRange();

  dk_SequenceBase* sequence_ = nullptr;              // not owned
  dk_FrameInfo* frame_ = nullptr;                    // not owned
  int32_t frameIndex_ = 0;                           // the loaded frame, from 1
  media::ComponentInstance decompressor_ = nullptr;  // owned
  media::ComponentInstance blitter_ = nullptr;       // owned
  media::CTabHandle blitterTable_ = nullptr;         // owned
  std::unique_ptr<zut_Offscreen> raw_;
  zut_Offscreen* display_ = nullptr;  // raw_ or voiOutput_
  std::unique_ptr<zut_Offscreen> voiOutput_;
  // What the decoded frame holds in memory (raw_ and voiOutput_), counted in the memory budget.
  BudgetAccount frameMemory_{Budget::kMemory};
  zut_PictureCache* pictureCache_ = nullptr;  // not owned
  uint32_t cachePriority_ = 2;
  uint32_t cacheEvictionLimit_ = 3;
  OffscreenFlagsList flags_;
  int32_t pixelKind_ = 0;
  int32_t frameSizeMode_ = kFrameSizeOwn;
  zut_Offscreen* maskImage_ = nullptr;  // not owned
  float maskShift_[2] = {0, 0};
  DrawCache drawCache_;
  std::unique_ptr<TempPixelStore> tempStore_;
  CImporter* importer_ = nullptr;  // the source's
  // FrameRealValues' answer, for the frame record it was read for.
  std::vector<double> frameValues_;
  const dk_FrameInfo* frameValuesOf_ = nullptr;
  int32_t sourceKind_ = 0;
  bool voiOn_ = false;
  // Set by ApplyVoiDeferred: the display pixels lag the window, which draws sample s as the
  // 32-bit pixel drawPixels_[s].
  bool voiPending_ = false;
  std::vector<uint32_t> drawPixels_;
  bool levelsBuilt_ = false;  // drawPixels_ are those of the pending stages
  // PrepareDrawRows' answer for the pending stages, worked out once per change.
  bool rowsPrepared_ = false;
  bool drawRampValid_ = false;
  dicom::VoiRampRow32 drawRamp_;
  // With drawRampValid_: each sample is adjusted by this before the ramp (raw_ lags the
  // adjustment).
  bool drawAdjustValid_ = false;
  dicom::BrightnessContrastRow drawAdjust_;
  // Every entry of drawPixels_ before tailFirst_ is tailBelow_, every one after tailLast_
  // tailAbove_: a drag's next window rewrites only what lies between, not all 65536.
  int32_t tailFirst_ = 0;
  int32_t tailLast_ = 65535;
  uint32_t tailBelow_ = 0;
  uint32_t tailAbove_ = 0;
  // Set by ApplyBrightnessContrastDeferred: raw_ lags the adjustment, and drawPixels_ take
  // the samples of unadjusted_ (the temp store's pixels, kept while the store is).
  bool rawPending_ = false;
  media::PixMapOwner unadjusted_;
  // The samples a scaled-down draw reads, picked once from the lagging samples: the steps of a
  // drag that change only the window then read them in order, not spread across the frame.
  // Forgotten whenever the display pixels catch up, as anything that changes the samples does.
  struct PickedSamples {
    media::PixMapOwner pixels;
    const media::PixMap* source = nullptr;
    const void* sourceBase = nullptr;
    media::Rect from{};
    int32_t width = 0;
    int32_t height = 0;
  };
  PickedSamples picked_;
  // Scratch: the window's levels under a colour table, what each sample value becomes under
  // the adjustment, and the window's pixel of each adjusted value.
  std::vector<uint8_t> windowLevels_;
  std::vector<uint16_t> adjustedSamples_;
  std::vector<uint32_t> windowPixels_;
  uint16_t brightnessLow_ = 0;
  uint16_t brightnessHigh_ = 65535;
};

// Runs the brightness/contrast effect over the offscreen in place; nothing when both are 0.
// 16-bit grey samples are adjusted within [rangeLow, rangeHigh].
[[nodiscard]] media::OSErr ApplyBrightnessContrastEffect(int32_t brightness, int32_t contrast,
                                                         COffscreen* offscreen,
                                                         uint16_t rangeLow = 0,
                                                         uint16_t rangeHigh = 65535);
