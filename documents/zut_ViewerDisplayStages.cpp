// The viewer document's display stages: orientation, brightness and contrast, VOI windowing of
// DICOM grey frames, colour tables and inversion, the window for the window/level tool and the
// pixel read-out.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppHelpers.h"
#include "components/BrightnessContrastEffect.h"
#include "components/DicomDecompressor.h"
#include "components/VoiBlitter.h"
#include "components/VoiRamp.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_QTViewerDoc.h"
#include "imaging/zut_DicomComponentCalls.h"
#include "imaging/zut_FrameOrientation.h"
#include "imaging/zut_ImageSource.h"
#include "imaging/zut_PixelTransforms.h"
#include "imaging/zut_QTDrawing.h"
#include "imaging/zut_QTUtils.h"
#include "media/AtomContainer.h"
#include "media/ColorTable.h"
#include "media/CopyBits.h"
#include "media/Effects.h"
#include "media/PixMap.h"
#include "media/QuickDraw.h"

namespace {

// The standard 256-entry grey ramp, numbered as its pixel format.
constexpr int16_t kGreyRampTableId = media::k8IndexedGrayPixelFormat;

// The floats are compared exactly. InitFrameVoi uses the answer to decide whether a frame follows
// a new default window or keeps the one it has.
bool AtDefault(const FrameDisplayState& d) {
  return d.windowWidth == d.defaultWindowWidth && d.windowCentre == d.defaultWindowCentre;
}

// A window centre c covers the values from c - 1/2 - width/2 on, so a window is not symmetric
// about c. Complemented stored values mirror the window about the invert base, which moves its
// stored centre up by one: base - (c - 1/2) = (base - c + 1) - 1/2.
// A window under two wide covers c..c+1, which mirrors to (base - c - 1)..(base - c): its
// stored centre moves down by one instead, so a value at its bottom is still at the bottom of
// what is shown.
void MirrorWindowCentre(const StoredPixelDescription& description, int32_t width,
                        int32_t* storedCentre) {
  if (description.photometric != 0) return;
  // With an invert base of 255, no shift and a centre of 100, the stored centre 155 becomes 156
  // for a width of 20 and 154 for a width of 1. The tests against the ends of int32_t keep the
  // step from overflowing.
  if (width == 0 || width == 1) {
    if (*storedCentre > INT32_MIN) --*storedCentre;
  } else if (*storedCentre < INT32_MAX) {
    ++*storedCentre;
  }
}

// A window width between the frame's display values and its stored values (the two differ
// only for a frame of real values).
int32_t StoredWidth(const StoredPixelDescription& description, float width) {
  // At a value scale of 0.5 a window 100 real units wide covers 100 / 0.5 = 200 stored values. The
  // scale of a real-valued frame must not be 0.
  return RoundHalfAway(description.realValued ? width / description.valueScale : width);
}
float DisplayWidth(const StoredPixelDescription& description, double width) {
  return static_cast<float>(description.realValued ? width * description.valueScale : width);
}

// The middle of a frame's centre limits: a whole stored value, or for real values the middle
// itself.
float MiddleCentre(const FrameDisplayState& d) {
  // The sum is made in double, so float limits far from zero lose nothing before the halving.
  // Limits of 0 and 4095 have the middle 2047.5, which a real-valued frame keeps and another frame
  // rounds to a whole value.
  const double middle = (double{d.minWindowCentre} + d.maxWindowCentre) / 2;
  return static_cast<float>(d.pixelDescription.realValued ? middle : RoundHalfAway(middle));
}

// 0 is none; -n names a user table.
const ColorTableEntry* FrameColorTable(const zut_Prefs* prefs, int32_t index) {
  // A null result means that no colour table is due. The callers test this pointer and not the
  // index, so an index for which the preferences give no table is treated like 0.
  if (index == 0 || prefs == nullptr) return nullptr;
  return prefs->GetColorTable(index);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Orientation and brightness/contrast

media::OSErr ApplyBrightnessContrastEffect(int32_t brightness, int32_t contrast,
                                           COffscreen* offscreen, uint16_t rangeLow,
                                           uint16_t rangeHigh) {
  // The adjustment is described in an atom container and run over the offscreen in place. The
  // result cannot be adjusted a second time without adding up, so callers put back the unadjusted
  // pixels before each new setting.
  if (offscreen == nullptr || offscreen->GetGWorld() == nullptr) return RECORDED(media::paramErr);
  brightness = std::clamp(brightness, -100, 100);
  contrast = std::clamp(contrast, -100, 100);
  // With both at 0 the pixels stay as they are and no effect is built.
  if (brightness == 0 && contrast == 0) return media::noErr;
  media::QTAtomContainer effect = nullptr;
  if (media::QTNewAtomContainer(&effect) != media::noErr || effect == nullptr)
    return RECORDED(media::memFullErr);
  media::OSErr err = media::noErr;
  // After a failed insertion the remaining ones are skipped, so err keeps the first failure. Each
  // value is written in big-endian order whatever the machine's own: a brightness of -20 goes in
  // as FF FF FF EC.
  auto put = [&](media::FourCC type, uint32_t v) {
    const uint8_t be[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    if (err == media::noErr)
      err = media::QTInsertChild(effect, media::kParentAtomIsContainer, type, 1, 0, 4, be, nullptr);
  };
  put(media::kEffectWhatAtomType, dicom::kBrightnessContrastSubtype);
  put(media::MakeFourCC("bryt"), static_cast<uint32_t>(brightness));
  put(media::MakeFourCC("cntr"), static_cast<uint32_t>(contrast));
  // The range atoms are added only when the range is narrower than all 16-bit values, as
  // FindBrightnessRange may find it for a DICOM grey frame.
  if (rangeLow != 0 || rangeHigh != 65535) {
    put(dicom::kRangeLowAtom, rangeLow);
    put(dicom::kRangeHighAtom, rangeHigh);
  }
  if (err == media::noErr)
    err = DecompressIntoGWorld(effect, offscreen->GetGWorld(), offscreen->GetGWorld());
  (void)media::QTDisposeAtomContainer(effect);  // freed even on error
  return RECORDED(err);
}

// The flags are kept by the offscreen's address, so the old entry goes before the object is freed;
// a later offscreen at the same address would otherwise inherit it. When the raw frame was the one
// on display, display_ must follow to the new object or it would dangle. next must not be null.
media::OSErr zut_QTViewerDoc::ReplaceRaw(std::unique_ptr<zut_Offscreen> next) {
  const bool shown = display_ == raw_.get();
  flags_.Remove(raw_.get());
  raw_ = std::move(next);
  if (shown) display_ = raw_.get();
  return raw_->SaveColorTable();
}

// Turns the freshly decoded raw frame, mirrors it, saves it to the temporary store if there is
// one, and only then adjusts brightness and contrast. Because the store is written between
// geometry and adjustment, ApplyBrightnessContrast can begin again from turned but unadjusted
// pixels without decoding the frame.
media::OSErr zut_QTViewerDoc::ApplyGeometry() {
  if (state_ != kDocDrawable || raw_ == nullptr || frame_ == nullptr)
    return RECORDED(media::paramErr);
  const FrameDisplayState& d = frame_->display;
  // A failure other than a cancel may leave the raw pixels half processed, so a drawable document
  // falls back to loaded and is not drawn from them.
  auto fail = [&](media::OSErr err) {
    if (err != media::userCanceledErr && state_ > kDocLoaded) state_ = kDocLoaded;
    return RECORDED(err);
  };
  media::OSErr err = media::noErr;
  switch (d.rotation) {
    case 0:
      break;
    case 180:
      err = RotateGWorld180(raw_->GetGWorld());
      break;
    case 90:
    case 270: {
      std::unique_ptr<zut_Offscreen> turned;
      // A quarter turn is written to a second offscreen, which then replaces the raw one. A turn
      // of 270 degrees is made as that quarter turn followed by a half turn in place, 90 + 180.
      err = CloneOffscreen(raw_.get(), &turned);
      if (err == media::noErr && turned == nullptr) err = media::memFullErr;
      if (err == media::noErr) {
        // The copy carries the raw frame's record of inversion and colouring along with its
        // pixels, except for an indexed frame, which starts with an empty record.
        flags_.Set(turned.get(), (pixelKind_ & PixelKindIndexed) ? 0 : flags_.Get(raw_.get()));
        err = RotateGWorld90(turned->GetGWorld(), raw_->GetGWorld());
        if (err == media::noErr && d.rotation == 270) err = RotateGWorld180(turned->GetGWorld());
        // turned is freed when this case is left without ReplaceRaw, so its record must not stay
        // behind under its address.
        if (err != media::noErr) flags_.Remove(turned.get());
      }
      if (err == media::noErr) err = ReplaceRaw(std::move(turned));
      break;
    }
    default:
      err = media::paramErr;
  }
  if (err != media::noErr) return fail(err);
  // The mirroring comes after the turn, so vertical and horizontal mean the directions of the
  // turned frame. Exchanging the two steps would change the result for quarter turns.
  if (d.flipVertical && (err = FlipGWorldVertical(raw_->GetGWorld())) != media::noErr)
    return fail(err);
  if (d.flipHorizontal && (err = FlipGWorldHorizontal(raw_->GetGWorld())) != media::noErr)
    return fail(err);
  if (tempStore_ != nullptr) {
    // The copy in memory and the picked samples were taken from the earlier pixels. They are
    // dropped before the store is refilled, so the next deferred adjustment reads the new
    // orientation.
    unadjusted_.reset();
    ForgetPickedSamples();
    media::PixMapHandle pm = raw_->GetPixMap();
    // The store takes the pixel map's geometry before its pixels, because a quarter turn exchanges
    // width and height.
    err = TempPixelStoreSetGeometry(tempStore_.get(), pm);
    if (err == media::noErr) err = TempPixelStoreWriteFromPixMap(tempStore_.get(), pm);
    if (err != media::noErr) return fail(err);
  }
  // The range has to be known before the effect runs, as the effect is told to work within it.
  FindBrightnessRange();
  err = ApplyBrightnessContrastEffect(d.brightness, d.contrast, raw_.get(), brightnessLow_,
                                      brightnessHigh_);
  return err != media::noErr ? fail(err) : media::noErr;
}

// Works out which sample values the raw offscreen can hold, so that brightness and contrast act on
// that span and not on all 16 bits. Each early return leaves the full range of 0 to 65535, which
// is also what frames other than 16-bit DICOM grey get.
void zut_QTViewerDoc::FindBrightnessRange() {
  brightnessLow_ = 0;
  brightnessHigh_ = 65535;
  if (raw_ == nullptr || !IsDicomGrey() || !(pixelKind_ & PixelKindGrey16)) return;
  // The lowest and highest representable stored value, photometric, complement base and shift:
  // from the decompressor that decoded the frame, else from the frame cache that gave it.
  StoredValueRange range;
  StoredPixelDescription description;
  bool found = false;
  media::ComponentInstance ci = nullptr;
  if (GetDecompressor(&ci) == media::noErr)
    found = ReadStoredValueRange(ci, &range) == media::noErr &&
            ReadDeliveredDescription(ci, &description) == media::noErr;
  if (!found && pictureCache_ != nullptr) {
    int32_t frameKey = 0;
    uint32_t ownerKey = 0;
    GetCacheKeys(&frameKey, &ownerKey);
    FrameVoiRecord cached;
    // A key that is still 0 after GetCacheKeys counts as unknown, and the cache is not asked.
    if (frameKey != 0 && ownerKey != 0 &&
        pictureCache_->GetFrameInfo(frameKey, ownerKey, &cached)) {
      range = cached.range;
      description = cached.description;
      found = true;
    }
  }
  // Stored values from -1024 to 3071 with a shift of -1024 are samples 0 to 4095. The arithmetic
  // is done in 64 bits because subtracting a shift from a 32-bit limit could overflow.
  if (!found || range.highest < range.lowest) return;
  // A sample is the stored value less the shift, complemented from the base when the
  // photometric word is 0.
  int64_t a = int64_t{range.lowest} - description.shift;
  int64_t b = int64_t{range.highest} - description.shift;
  // Complementing turns the ends round: with a base of 4095, samples 0 and 4095 become 4095 and 0.
  // The minimum and maximum below put them in order again before they are cut to 16 bits.
  if (description.photometric == 0) {
    a = int64_t{description.invertBase} - a;
    b = int64_t{description.invertBase} - b;
  }
  brightnessLow_ = static_cast<uint16_t>(std::clamp<int64_t>(std::min(a, b), 0, 65535));
  brightnessHigh_ = static_cast<uint16_t>(std::clamp<int64_t>(std::max(a, b), 0, 65535));
}

media::OSErr zut_QTViewerDoc::ApplyBrightnessContrast() {
  if (state_ != kDocDrawable || raw_ == nullptr || frame_ == nullptr)
    return RECORDED(media::paramErr);
  // The store is filled by ApplyGeometry while a frame is rendered, so the first adjustment
  // creates the store and renders the frame again. If either step fails the store is disposed of,
  // and the next call starts over from here.
  if (tempStore_ == nullptr) {
    tempStore_ = std::make_unique<TempPixelStore>();
    media::OSErr err = TempPixelStoreCreateFile(tempStore_.get());
    if (err == media::noErr) err = RenderFrame();
    if (err != media::noErr) DisposeTempStore();
    return RECORDED(err);
  }
  // The stored pixels are about to replace those in the raw offscreen, so its record and its
  // colour table go back to the start first. A stale inverted bit would make ApplyVoi leave out or
  // repeat an inversion.
  flags_.Set(raw_.get(), 0);
  RestoreSavedColorTable(raw_.get());
  if (tempStore_->state < kTempPixelStoreWritten) return RECORDED(media::paramErr);
  media::OSErr err = TempPixelStoreReadIntoGWorld(raw_->GetGWorld(), tempStore_.get());
  if (err == media::noErr)
    err = ApplyBrightnessContrastEffect(frame_->display.brightness, frame_->display.contrast,
                                        raw_.get(), brightnessLow_, brightnessHigh_);
  // The window works on adjusted samples and writes to the display offscreen, so the adjustment
  // and the choice of that offscreen both come before ApplyVoi.
  if (err == media::noErr) err = SelectDisplayOffscreen();
  if (err == media::noErr) err = ApplyVoi();
  return RECORDED(err);
}

// Notes the adjustment as pending and leaves the pixels alone, so that a drag stays quick.
// BuildDrawPixels and PrepareDrawRows then combine adjustment and window for drawing, and
// CatchUpDisplay changes the real pixels once they are needed.
media::OSErr zut_QTViewerDoc::ApplyBrightnessContrastDeferred() {
  if (state_ != kDocDrawable || raw_ == nullptr || frame_ == nullptr)
    return RECORDED(media::paramErr);
  // Only a 16-bit DICOM grey frame with windowing on and a written store can wait. The rest,
  // including the first step of a drag, when there is no store yet, goes through the immediate
  // path.
  if (tempStore_ == nullptr || tempStore_->state < kTempPixelStoreWritten || !IsDicomGrey() ||
      !(pixelKind_ & PixelKindGrey16) || !voiOn_ ||
      media::GetPixMapPixelFormat(raw_->GetPixMap()) != dicom::kGrey16PixelFormat)
    return ApplyBrightnessContrast();
  media::OSErr err = media::noErr;
  // The unadjusted frame is read from the store once and kept in memory for the following steps,
  // until new geometry makes it out of date.
  if (unadjusted_ == nullptr) {
    media::PixMapHandle pm = raw_->GetPixMap();
    // Without room for a second frame the drag reads the store at every step instead.
    bool fits = false;
    if (HasMemoryForPixels(raw_->width(), raw_->height(), 16, &fits) != media::noErr || !fits)
      return ApplyBrightnessContrast();
    media::PixMapHandle copy = nullptr;
    err = media::NewPixMapForFormat(&copy, dicom::kGrey16PixelFormat, &pm->bounds, nullptr);
    if (err != media::noErr || copy == nullptr) return ApplyBrightnessContrast();
    // From here unadjusted_ owns the pixel map, so the reset after a failed read frees it and no
    // half-filled copy is used later.
    unadjusted_.reset(copy);
    err = TempPixelStoreReadIntoPixMap(tempStore_.get(), copy);
    if (err != media::noErr) {
      unadjusted_.reset();
      ForgetPickedSamples();
      return RECORDED(err);
    }
  }
  // The display offscreen as ApplyBrightnessContrast leaves it before windowing.
  err = SelectDisplayOffscreen();
  // CanDeferVoi looks at display_, so it is asked only after the display offscreen has been
  // selected. When the answer is no, the pending flags are set just so that CatchUpDisplay does
  // the work at once from the copy in memory; it clears both.
  if (err == media::noErr && !CanDeferVoi()) {
    // The pixels are adjusted and windowed now, from the copy in memory.
    rawPending_ = true;
    voiPending_ = true;
    return CatchUpDisplay();
  }
  if (err == media::noErr) err = ApplyVoiDeferred();
  if (err != media::noErr) return RECORDED(err);
  // Set only after the window has been deferred without error, so a failed step adds no pending
  // adjustment.
  rawPending_ = true;
  return media::noErr;
}

// CatchUpDisplay copies from the unadjusted pixels, so it has to run before they are released. An
// error there is only recorded and the store goes all the same.
void zut_QTViewerDoc::ReleaseUnadjustedCopy() {
  const media::OSErr err = CatchUpDisplay();
  if (err != media::noErr) RECORD_ERROR(err);
  DisposeTempStore();
}

// ---------------------------------------------------------------------------------------------
// VOI set-up

media::OSErr zut_QTViewerDoc::MapCentre(int32_t direction, int32_t* stored, float* display) {
  // Direction 0 turns the display value into a stored one and direction 1 goes the other way, so
  // the caller fills one of the two arguments and reads the other.
  const StoredPixelDescription& w = frame_->display.pixelDescription;
  media::ComponentInstance blitter = nullptr;
  media::OSErr err = GetBlitter(&blitter);
  if (err != media::noErr) return err;
  auto map = [&](float* value) {
    return dicom::VoiBlitterMapValue(blitter, direction, static_cast<media::OSType>(w.pixelFormat),
                                     w.photometric, w.invertBase, w.shift, stored, value);
  };
  if (!w.realValued) return map(display);
  // The blitter maps stored values to the values they stand for before the real map.
  float plain = 0;
  // A real value is first taken back to a plain one and rounded to a whole number. Holding it
  // within a thousand million either way keeps it inside int32_t, with room for the shift and the
  // invert base.
  if (direction == 0) {
    const double v = std::round(w.FromReal(*display));
    plain = static_cast<float>(std::clamp(v, -1e9, 1e9));
    return map(&plain);
  }
  // Towards display the order is reversed: the blitter's mapping comes first and the real map is
  // laid over its result.
  if ((err = map(&plain)) == media::noErr) *display = static_cast<float>(w.ToReal(plain));
  return err;
}

// Gets the current frame ready for windowing. It learns how the samples are stored, derives the
// widths and centres the frame allows, widens the limits of the whole sequence to include them,
// and then settles the default and the current window. After voiOn_ is cleared only the very end
// sets it again, so a step that gives up leaves the frame shown without windowing.
media::OSErr zut_QTViewerDoc::InitFrameVoi() {
  if (sourceKind_ < kSourceDicom || !IsDicomGrey()) return media::noErr;
  if (state_ < kDocLoaded || frame_ == nullptr) return RECORDED(media::paramErr);
  media::ComponentInstance ci = nullptr, blitter = nullptr;
  media::OSErr err = GetDecompressor(&ci);
  if (err == media::noErr) err = GetBlitter(&blitter);
  if (err != media::noErr) return RECORDED(err);
  voiOn_ = false;
  FrameDisplayState& d = frame_->display;
  // A pixel format of 0 marks a frame that has not been described. The paths below that fail to
  // read the value range or to set the region put it back to 0, so a later call tries again.
  const bool described = d.pixelDescription.pixelFormat != 0;
  auto giveUp = [&](int32_t flags) {
    frame_->AddFlags(flags);
    return media::noErr;  // drawn from the raw offscreen without windowing
  };

  FrameVoiRecord cached;
  bool haveCached = false;
  if (!described && pictureCache_ != nullptr) {
    int32_t frameKey = 0;
    uint32_t ownerKey = 0;
    GetCacheKeys(&frameKey, &ownerKey);
    haveCached =
        frameKey != 0 && ownerKey != 0 && pictureCache_->GetFrameInfo(frameKey, ownerKey, &cached);
  }
  WindowLimits limits;
  if (!described) {
    // The frame cache's record replaces the questions to the decompressor, and its description,
    // limits and value range are used together so that they belong to the same frame.
    if (haveCached) {
      d.pixelDescription = cached.description;
      limits = cached.limits;
    } else {
      StoredPixelDescription description;
      if (DescribeDeliveredPixels(ci, &description, &limits) != media::noErr)
        return giveUp(kFrameFlagNoDescription | kFrameFlagVoiFailed);
      d.pixelDescription = description;
    }
  }

  // The preset is the window that the image source supplies. A centre of 0 together with a width
  // of 0 is later treated as no preset, while a centre of 0 with a real width counts.
  float presetCentre = 0, presetWidth = 0;
  auto* source = dynamic_cast<zut_ImageSource*>(frame_->imageSource);
  const bool hasPreset =
      source != nullptr && source->GetPixelValueRange(&presetCentre, &presetWidth);

  // The sequence's limits before this frame adds its own: when they grow, the frames already
  // shown at their default window take the new default too (below).
  struct {
    uint32_t minWidth = 0, maxWidth = 0;
    int32_t lowCentre = 0, highCentre = 0;
    double realMinWidth = 0, realMaxWidth = 0, realLowCentre = 0, realHighCentre = 0;
  } unionBefore;
  // This has to be read before SetRegion stores the new frame's own region, or the growth could
  // not be told from what was there before.
  if (sequence_ != nullptr) {
    (void)sequence_->GetRegionBounds(&unionBefore.minWidth, &unionBefore.lowCentre,
                                     &unionBefore.maxWidth, &unionBefore.highCentre);
    (void)sequence_->GetRealRegionBounds(&unionBefore.realMinWidth, &unionBefore.realLowCentre,
                                         &unionBefore.realMaxWidth, &unionBefore.realHighCentre);
  }

  if (!described) {
    StoredValueRange range;
    if (haveCached) {
      range = cached.range;
    } else if (ReadStoredValueRange(ci, &range) != media::noErr) {
      d.pixelDescription.pixelFormat = 0;
      return giveUp(kFrameFlagVoiFailed);
    }
    if (!(frame_->storedMaximum < frame_->storedMinimum)) {
      frame_->storedMinimum = range.minimum;
      frame_->storedMaximum = range.maximum;
    }
    // Counts the values in the range, in 64 bits because the span of two int32_t values can exceed
    // 32 bits. An empty or reversed range is treated as one value.
    int64_t n = int64_t{range.maximum} - range.minimum + 1;
    if (n <= 0) n = 1;
    int64_t low = range.minimum, high = range.maximum;
    // Centres may go half the range beyond either end. Values 0 to 4095 give n = 4096, centres
    // from -2048 to 6143 and widths from 1 to 4096. A single value gives one possible centre, the
    // value itself.
    if (n > 1) {
      low = range.minimum - (n >> 1);
      high = range.maximum + (n >> 1);
    }
    int64_t minWidth = 1, maxWidth = n;
    // With a preset, the limits from the frame's description take the place of those derived from
    // the range.
    if (hasPreset) {
      minWidth = limits.minWidth;
      maxWidth = limits.maxWidth;
      low = limits.lowestCentre;
      high = limits.highestCentre;
    }
    // The tests run on the 64-bit numbers before the casts, so nothing wraps on its way to
    // SetRegion. A range covering all of int32_t has 4294967296 values, one more than a uint32_t
    // holds, and is refused here.
    if (high < low || minWidth < 0 || maxWidth > UINT32_MAX || low < INT32_MIN ||
        high > INT32_MAX ||
        frame_->SetRegion(static_cast<uint32_t>(minWidth), static_cast<uint32_t>(maxWidth),
                          static_cast<int32_t>(low), static_cast<int32_t>(high)) != media::noErr) {
      d.pixelDescription.pixelFormat = 0;
      frame_->AddFlags(kFrameFlagVoiFailed);
      return RECORDED(media::paramErr);
    }
    // The region above is in stored values, so a real-valued frame also keeps it in its own unit.
    // The mapping may turn the two ends round, hence the minimum and maximum.
    if (d.pixelDescription.realValued) {
      int32_t a = static_cast<int32_t>(low), b = static_cast<int32_t>(high);
      float lowReal = 0, highReal = 0;
      if (MapCentre(1, &a, &lowReal) != media::noErr || MapCentre(1, &b, &highReal) != media::noErr)
        return giveUp(kFrameFlagVoiFailed);
      frame_->realMinWidth = DisplayWidth(d.pixelDescription, static_cast<double>(minWidth));
      frame_->realMaxWidth = DisplayWidth(d.pixelDescription, static_cast<double>(maxWidth));
      frame_->realLowCentre = std::min(lowReal, highReal);
      frame_->realHighCentre = std::max(lowReal, highReal);
    }
  }

  // The limits are the union over the sequence's described frames, for every frame.
  float minDisplayWidth = 0, maxDisplayWidth = 0, lowDisplay = 0, highDisplay = 0;
  // The union read below is compared with the one taken before SetRegion. A difference means that
  // this frame widened the limits and that defaults derived from the old ones are out of date.
  bool grew = false;
  if (d.pixelDescription.realValued) {
    double minWidth = frame_->realMinWidth, maxWidth = frame_->realMaxWidth;
    double lowCentre = frame_->realLowCentre, highCentre = frame_->realHighCentre;
    if (sequence_ != nullptr)
      (void)sequence_->GetRealRegionBounds(&minWidth, &lowCentre, &maxWidth, &highCentre);
    grew = minWidth != unionBefore.realMinWidth || maxWidth != unionBefore.realMaxWidth ||
           lowCentre != unionBefore.realLowCentre || highCentre != unionBefore.realHighCentre;
    minDisplayWidth = static_cast<float>(minWidth);
    maxDisplayWidth = static_cast<float>(maxWidth);
    lowDisplay = static_cast<float>(lowCentre);
    highDisplay = static_cast<float>(highCentre);
  } else {
    uint32_t minWidth = frame_->unsignedLow, maxWidth = frame_->unsignedHigh;
    int32_t lowCentre = frame_->signedLow, highCentre = frame_->signedHigh;
    // Unsaid: the frame's own.
    if (sequence_ != nullptr)
      (void)sequence_->GetRegionBounds(&minWidth, &lowCentre, &maxWidth, &highCentre);
    grew = minWidth != unionBefore.minWidth || maxWidth != unionBefore.maxWidth ||
           lowCentre != unionBefore.lowCentre || highCentre != unionBefore.highCentre;
    if ((err = MapCentre(1, &lowCentre, &lowDisplay)) != media::noErr ||
        (err = MapCentre(1, &highCentre, &highDisplay)) != media::noErr)
      return giveUp(kFrameFlagVoiFailed);
    // Complemented samples may map the low stored centre to the higher display value, so the two
    // are put in order.
    if (highDisplay < lowDisplay) std::swap(lowDisplay, highDisplay);
    minDisplayWidth = static_cast<float>(minWidth);
    maxDisplayWidth = static_cast<float>(maxWidth);
  }
  // A frame of one value has a one-wide range: its window is one wide at that value, never 0.
  auto setLimits = [&](FrameDisplayState& s) {
    // Widths and centres are taken over separately, and a pair that is out of order, or a minimum
    // width that is not positive, leaves the old limits in place.
    if (minDisplayWidth > 0 && minDisplayWidth <= maxDisplayWidth) {
      s.minWindowWidth = minDisplayWidth;
      s.maxWindowWidth = maxDisplayWidth;
    }
    if (lowDisplay <= highDisplay) {
      s.minWindowCentre = lowDisplay;
      s.maxWindowCentre = highDisplay;
    }
  };
  const int32_t count = sequence_ != nullptr ? sequence_->GetFrameCount() : 0;
  // Every frame record of the sequence gets the same limits, described or not. The current frame
  // is done once more afterwards because frame_ may be a copy that the sequence does not hold.
  for (int32_t i = 1; i <= count; ++i)
    if (dk_FrameInfo* f = sequence_->GetFrameInfo(i)) setLimits(f->display);
  setLimits(d);

  // This must be asked before the default changes below; afterwards the old window would be
  // compared with the new default and a frame at its default would look as if its window had been
  // set by hand.
  const bool wasAtDefault = AtDefault(d);
  // A preset becomes the default window. Without one the default is the widest window allowed,
  // placed at the middle of the centre limits.
  if (hasPreset && (presetWidth != 0 || presetCentre != 0))
    SetWindowClampedAt(d, presetWidth, presetCentre);
  else
    SetWindowClampedAt(d, d.maxWindowWidth, MiddleCentre(d));
  // A frame that stood at its old default moves to the new one. A window that had been changed is
  // kept and only brought within the new limits.
  if (wasAtDefault)
    SetWindowClamped(d, d.defaultWindowWidth, d.defaultWindowCentre);
  else
    SetWindowClamped(d, d.windowWidth, d.windowCentre);

  // A frame described before the limits grew keeps a default made of fewer frames: shown at its
  // default it would be drawn, shown in the panel and exported with different windows depending
  // on which frames were looked at first. It takes the default it would get now.
  if (grew && sequence_ != nullptr) {
    for (int32_t i = 1; i <= count; ++i) {
      dk_FrameInfo* other = sequence_->GetFrameInfo(i);
      if (other == nullptr || other == frame_ || other->display.pixelDescription.pixelFormat == 0)
        continue;
      FrameDisplayState& o = other->display;
      // A window that was changed from its default is left alone; only frames still at their
      // default follow the wider limits.
      if (!AtDefault(o)) continue;
      float otherCentre = 0, otherWidth = 0;
      auto* otherSource = dynamic_cast<zut_ImageSource*>(other->imageSource);
      if (otherSource != nullptr && otherSource->GetPixelValueRange(&otherCentre, &otherWidth) &&
          (otherWidth != 0 || otherCentre != 0))
        continue;  // its own preset stays its default
      SetWindowClampedAt(o, o.maxWindowWidth, MiddleCentre(o));
      SetWindowClamped(o, o.defaultWindowWidth, o.defaultWindowCentre);
    }
  }

  // A frame described for the first time takes over the window of the first other described frame,
  // if that one was moved from its default, so paging through a sequence keeps the chosen window.
  // The break after the first match matters: later frames are not asked.
  if (!described && sequence_ != nullptr) {
    for (int32_t i = 1; i <= count; ++i) {
      dk_FrameInfo* other = sequence_->GetFrameInfo(i);
      if (i == frameIndex_ || other == nullptr || other == frame_ ||
          other->display.pixelDescription.pixelFormat == 0)
        continue;
      if (AtDefault(other->display))
        SetWindowClamped(d, d.defaultWindowWidth, d.defaultWindowCentre);
      else
        SetWindowClamped(d, other->display.windowWidth, other->display.windowCentre);
      break;
    }
  }
  // A record the frame was described for before (a copy of the sequence's) may lack its unit.
  if (d.pixelDescription.realValued) ReadValueUnit();
  // Only now are the description, the limits and the window all set, which is what the windowing
  // methods rely on when they test voiOn_.
  voiOn_ = true;
  return media::noErr;
}

// ---------------------------------------------------------------------------------------------
// Display offscreen, windowing, colour tables, inversion

media::OSErr zut_QTViewerDoc::PrepareVoiOutput() {
  // Only 16-bit grey frames get a separate 8-bit output. An indexed frame is windowed by changing
  // its colour table in ApplyVoiColorTable and needs no second offscreen.
  if (!voiOn_ || !(pixelKind_ & PixelKindGrey16)) return media::noErr;
  if (raw_ == nullptr) return media::paramErr;
  // A quarter turn of a 512 by 256 frame makes it 256 by 512, and the blit uses one rectangle for
  // both sides, so an output of another size is given up and made anew.
  if (voiOutput_ != nullptr &&
      (voiOutput_->width() != raw_->width() || voiOutput_->height() != raw_->height()))
    ForgetOffscreen(voiOutput_.get());
  if (voiOutput_ == nullptr) {
    media::PixMapHandle pm = raw_->GetPixMap();
    bool fits = true;
    media::OSErr err = HasMemoryForPixels(raw_->width(), raw_->height(), 8, &fits);
    if (err != media::noErr) return err;
    std::unique_ptr<zut_Offscreen> out;
    err =
        NewZutOffscreenGrey8(&out, raw_->width(), raw_->height(), pm->hRes, pm->vRes, fits ? 0 : 1);
    if (err == media::noErr && out == nullptr) err = media::memFullErr;
    if (err != media::noErr) return err;
    (void)out->SaveColorTable();  // best effort: only for restoring
    voiOutput_ = std::move(out);
  }
  return media::noErr;
}

// Chooses what is shown, the windowed output or the raw frame itself, and puts its original colour
// table back. It does not window anything, so ApplyVoi has to follow before the display is right.
media::OSErr zut_QTViewerDoc::SelectDisplayOffscreen() {
  if (state_ != kDocDrawable || raw_ == nullptr) return RECORDED(media::paramErr);
  // The draw tables belong to the previous display state and are dropped before the offscreen they
  // describe can change.
  ResetDrawCache();
  const media::OSErr err = PrepareVoiOutput();
  if (err != media::noErr) return RECORDED(err);
  display_ = voiOn_ && voiOutput_ != nullptr ? voiOutput_.get() : raw_.get();
  // Only an offscreen whose pixels or table are reloaded here loses its record: a raw 16-bit
  // frame shown without windowing keeps its inversion, or it would be inverted again.
  if (display_ == voiOutput_.get() || (pixelKind_ & PixelKindIndexed)) flags_.Set(display_, 0);
  RestoreSavedColorTable(display_);
  return media::noErr;
}

// Rebuilds the display from the raw pixels as they stand. Any brightness adjustment must already
// be in them.
media::OSErr zut_QTViewerDoc::RefreshDisplayStages() {
  media::OSErr err = SelectDisplayOffscreen();
  if (err == media::noErr) err = ApplyVoi();
  return err;
}

// Loads the frame's range and mode into the blitter and gives the window in stored terms. The
// blits that follow use blitter_ directly, so this has to run first, and its two results count
// only when it returns noErr.
media::OSErr zut_QTViewerDoc::PrepareBlitterWindow(int32_t* storedCentre, int32_t* width) {
  media::ComponentInstance blitter = nullptr;
  media::OSErr err = GetBlitter(&blitter);
  if (err != media::noErr) return err;
  FrameDisplayState& d = frame_->display;
  // A maximum below the minimum means that no stored range is known, and a pixel format of 0 that
  // the frame was never described. There is no window to work out in either case.
  if (frame_->storedMaximum < frame_->storedMinimum || d.pixelDescription.pixelFormat == 0)
    return media::paramErr;
  err = dicom::VoiBlitterSetWindowRange(blitter, frame_->storedMinimum, frame_->storedMaximum);
  // The window as given: limiting it to the frame's stored range would stretch a window wider
  // than the data over the data, so the pixels would not show the window the user reads.
  if (err == media::noErr) err = dicom::VoiBlitterSetMode(blitter, 0);
  float centre = d.windowCentre;
  if (err == media::noErr) err = MapCentre(0, storedCentre, &centre);
  *width = StoredWidth(d.pixelDescription, d.windowWidth);
  // The mirroring works on the stored centre, so it follows the mapping, and it needs the stored
  // width to know which way to move.
  MirrorWindowCentre(d.pixelDescription, *width, storedCentre);
  return err;
}

media::OSErr zut_QTViewerDoc::BlitVoiOutput() {
  media::PixMapHandle from = raw_->GetPixMap();
  media::PixMapHandle to = voiOutput_->GetPixMap();
  // Both pixel maps stay locked for the length of the blit, and the savers put back their state on
  // each way out.
  media::PixelsStateSaver fromPixels(from);
  media::PixelsStateSaver toPixels(to);
  if (!fromPixels.locked() || !toPixels.locked()) return media::memFullErr;
  media::GWorldSaver port(voiOutput_->GetGWorld());
  int32_t centre = 0, width = 0;
  media::OSErr err = PrepareBlitterWindow(&centre, &width);
  if (err != media::noErr) return err;
  const media::Rect rect = voiOutput_->GetGWorld()->portRect;
  return dicom::VoiBlitterBlit(blitter_, centre, width, from, to, &rect, &rect);
}

// Windows an 8-bit indexed DICOM grey frame without touching its pixels: each table entry is given
// the grey level that the window assigns to it.
media::OSErr zut_QTViewerDoc::ApplyVoiColorTable() {
  if ((pixelKind_ & (PixelKindDicom | PixelKindGrey | PixelKindIndexed)) !=
      (PixelKindDicom | PixelKindGrey | PixelKindIndexed))
    return media::paramErr;
  int32_t centre = 0, width = 0;
  media::OSErr err = PrepareBlitterWindow(&centre, &width);
  uint8_t table[256] = {};
  if (err == media::noErr) err = dicom::VoiBlitterApplyWindow8(blitter_, centre, width, table);
  media::PixMapHandle pm = display_ != nullptr ? display_->GetPixMap() : nullptr;
  if (err == media::noErr && pm == nullptr) err = media::paramErr;
  media::CTabHandle ctab = nullptr;
  if (err == media::noErr) {
    ctab = media::GetCTable(kGreyRampTableId);
    if (ctab == nullptr || ctab->ctTable.size() != 256) err = media::memFullErr;
  }
  if (err == media::noErr) {
    for (size_t i = 0; i < 256; ++i) {
      // The 8-bit ramp runs from white at 0, so index i stands for sample 255 - i and takes that
      // sample's level. Multiplying by 257 spreads a byte over 16 bits: 128 becomes 32896 and 255
      // becomes 65535.
      const uint16_t v = static_cast<uint16_t>(table[255 - i] * 257);
      ctab->ctTable[i].rgb = {v, v, v};
    }
    media::CTabChanged(ctab);
    // The old table is freed only once its successor is complete. The pixel map then owns the new
    // one, and clearing ctab keeps the dispose below from freeing a table in use.
    media::DisposeCTab(pm->pmTable);
    pm->pmTable = ctab;
    ctab = nullptr;
  }
  media::DisposeCTab(ctab);
  // After a failure the display no longer matches the window, so its offscreen is given up and the
  // document falls back from drawable to loaded.
  if (err != media::noErr) {
    ForgetOffscreen(display_);
    if (state_ > kDocLoaded) state_ = kDocLoaded;
  }
  return err;
}

// Gives the caller its own copy of a 256-entry table that shows the current window, leaving the
// document's pixels and tables alone. The working table blitterTable_ is made once and refilled on
// each call; on failure the result is null.
media::OSErr zut_QTViewerDoc::BuildGridWindowColorTable(media::CTabHandle* out) {
  *out = nullptr;
  if (frame_ == nullptr || !voiOn_) return RECORDED(media::paramErr);
  media::ComponentInstance blitter = nullptr;
  media::OSErr err = GetBlitter(&blitter);
  if (err == media::noErr) err = dicom::VoiBlitterSetMode(blitter, 0);
  int32_t centre = 0;
  float display = frame_->display.windowCentre;
  if (err == media::noErr) err = MapCentre(0, &centre, &display);
  uint8_t table[256] = {};
  const int32_t width = StoredWidth(frame_->display.pixelDescription, frame_->display.windowWidth);
  MirrorWindowCentre(frame_->display.pixelDescription, width, &centre);
  if (err == media::noErr) err = dicom::VoiBlitterApplyWindow8(blitter, centre, width, table);
  if (err != media::noErr) return RECORDED(err);
  if (blitterTable_ == nullptr) blitterTable_ = media::GetCTable(kGreyRampTableId);
  if (blitterTable_ == nullptr) return RECORDED(media::memFullErr);
  if (blitterTable_->ctTable.size() == 256)
    for (size_t i = 0; i < 256; ++i) {
      // The same reversed order and widening as in ApplyVoiColorTable, so a frame in the grid
      // looks as it does in the window.
      const uint16_t v = static_cast<uint16_t>(table[255 - i] * 257);
      blitterTable_->ctTable[i].rgb = {v, v, v};
    }
  media::CTabChanged(blitterTable_);
  *out = media::CopyColorTable(blitterTable_);
  return *out != nullptr ? media::noErr : RECORDED(media::memFullErr);
}

// Tells whether the display pixels may lag behind the window while drawing goes through look-up
// tables. That needs 16-bit samples in the raw offscreen, a separate windowed output on display,
// and no inversion that would have to be made in the pixels.
bool zut_QTViewerDoc::CanDeferVoi() const {
  if (state_ != kDocDrawable || frame_ == nullptr || !voiOn_ || voiOutput_ == nullptr ||
      display_ != voiOutput_.get() || raw_ == nullptr ||
      media::GetPixMapPixelFormat(raw_->GetPixMap()) != dicom::kGrey16PixelFormat)
    return false;
  // Inverting without a colour table turns the pixels themselves.
  const uint8_t flags = flags_.Get(display_);
  const bool tableDue = FrameColorTable(prefs_, frame_->colorTable) != nullptr &&
                        !(flags & kOffscreenColorTableApplied);
  const bool inversionRight = ((flags & kOffscreenInverted) != 0) == (frame_->display.invert != 0);
  // A colour table that is still due takes the inversion into its own entries, so a wrong
  // inversion bit does no harm then. Without one the bit must already agree with the frame's
  // setting.
  return tableDue || inversionRight;
}

namespace {

// The 32-bit pixels of a lagging 8-bit map's 256 colours (into `colours` when given); true
// when they are the standard grey ramp, index i showing 255 - i.
bool TablePixels(const media::ColorTable* table, uint32_t* colours) {
  bool plainGrey = true;
  for (uint32_t i = 0; i < 256; ++i) {
    media::RGBColor rgb{};
    // An index beyond the end of the table reads as black. With no table at all the answer is
    // false, since the ramp needs white at index 0.
    if (table != nullptr && i < table->ctTable.size()) rgb = table->ctTable[i].rgb;
    const uint8_t bytes[4] = {0xFF, media::Component16To8(rgb.red),
                              media::Component16To8(rgb.green), media::Component16To8(rgb.blue)};
    // The four bytes are copied as they lie, so the pixel is FF, red, green, blue in memory on any
    // machine.
    if (colours != nullptr) std::memcpy(&colours[i], bytes, 4);
    plainGrey = plainGrey && bytes[1] == 255 - i && bytes[2] == 255 - i && bytes[3] == 255 - i;
  }
  return plainGrey;
}

}  // namespace

// Prepares a ramp that windows samples row by row as they are drawn, which saves building the
// 65536-entry table. A false answer means that the ramp cannot show this frame: the table is not
// the plain grey ramp, no ramp is available, or the window's bounds cannot be found or do not fit.
bool zut_QTViewerDoc::PrepareDrawRows(const media::ColorTable* table) {
  if (rowsPrepared_) return drawRampValid_;
  // Noted before the tests, so a refusal is remembered as well and repeated draws do not test
  // again. A change of window has to clear it, as ApplyVoiDeferred does.
  rowsPrepared_ = true;
  drawRampValid_ = false;
  drawAdjustValid_ = false;
  int32_t centre = 0, width = 0, low = 0, high = 0;
  dicom::VoiBlitterState window;
  window.mode = 0;
  if (!TablePixels(table, nullptr) || !dicom::VoiRampAvailable() ||
      PrepareBlitterWindow(&centre, &width) != media::noErr ||
      dicom::ComputeWindowBounds(window, centre, width, &low, &high) != media::noErr ||
      !dicom::VoiRampFits(low, high))
    return false;
  // The ramp clamps to the window's ends as the pixels' tails do; adjusted samples keep to the
  // brightness range, whose pixels are the ramp's too.
  drawRamp_ = dicom::PrepareVoiRampRow32(low, high);
  drawRampValid_ = true;
  const int32_t b = std::clamp(frame_->display.brightness, -100, 100);
  const int32_t c = std::clamp(frame_->display.contrast, -100, 100);
  // Only a pending adjustment is made while drawing. Once CatchUpDisplay has run, the raw samples
  // already contain it and a second pass would double it.
  if (rawPending_ && (b != 0 || c != 0)) {
    drawAdjust_ = dicom::PrepareBrightnessContrastRow(b, c, brightnessLow_, brightnessHigh_);
    drawAdjustValid_ = true;
  }
  return true;
}

// Fills drawPixels_ with one 32-bit pixel for each of the 65536 sample values, so drawing becomes
// a plain look-up. The work is done once for each window or adjustment, until levelsBuilt_ is
// cleared. The table passed in must be that of the display offscreen the pixels stand for.
media::OSErr zut_QTViewerDoc::BuildDrawPixels(const media::ColorTable* table) {
  if (levelsBuilt_) return media::noErr;
  drawPixels_.resize(65536);
  uint32_t* pixels = drawPixels_.data();
  const int32_t b = std::clamp(frame_->display.brightness, -100, 100);
  const int32_t c = std::clamp(frame_->display.contrast, -100, 100);
  if (!rawPending_ || (b == 0 && c == 0)) {
    // Outside the window every sample shows as its nearer end does: only the window's own
    // samples are worked out.
    int32_t centre = 0, width = 0, low = 0, high = 0;
    media::OSErr err = PrepareBlitterWindow(&centre, &width);
    dicom::VoiBlitterState window;
    window.mode = 0;
    if (err == media::noErr) err = dicom::ComputeWindowBounds(window, centre, width, &low, &high);
    // The upper bound is clamped with first as its floor, so at least one entry is worked out for
    // the tails to copy. Bounds of -100 to 500 give 0 to 500, and bounds of 70000 to 70100 give
    // 65535 to 65535.
    const int32_t first = std::clamp(low, 0, 65535), last = std::clamp(high, first, 65535);
    if (err == media::noErr) err = BuildWindowPixels(first, last, table, pixels);
    if (err != media::noErr) {
      // After a failure the entries may be partly written. Tails recorded as starting at 0 and
      // 65535 claim nothing as filled, so the next successful call writes both sides in full.
      tailFirst_ = 0;
      tailLast_ = 65535;
      return err;
    }
    FillDrawPixelTails(first, last, pixels[first], pixels[last]);
    levelsBuilt_ = true;
    return media::noErr;
  }
  // The adjustment joins the window: the pixel of s is the window's pixel of the adjusted s.
  // Adjusted values keep to the brightness range, so the window is needed only there.
  adjustedSamples_.resize(65536);
  // first and last come back as the span in which the adjusted value still changes; the loop below
  // covers just that span.
  int32_t first = 0, last = 0;
  dicom::BrightnessContrastSamples16(b, c, brightnessLow_, brightnessHigh_, adjustedSamples_.data(),
                                     &first, &last);
  const int32_t low = std::min(brightnessLow_, brightnessHigh_);
  const int32_t high = std::max(brightnessLow_, brightnessHigh_);
  windowPixels_.resize(65536);
  // Entries outside low to high keep whatever they held, so windowPixels_ may be read only at
  // adjusted values, which stay in that range.
  const media::OSErr err = BuildWindowPixels(low, high, table, windowPixels_.data());
  if (err != media::noErr) {
    tailFirst_ = 0;
    tailLast_ = 65535;
    return err;
  }
  const uint32_t* window = windowPixels_.data();
  const uint16_t* adjusted = adjustedSamples_.data();
  // Beyond [first, last] every sample becomes the same value, and so takes the same pixel.
  for (int32_t i = first; i <= last; ++i) pixels[i] = window[adjusted[i]];
  // The tails take the pixels of the two extreme samples, which stand for all samples beyond first
  // and last.
  FillDrawPixelTails(first, last, window[adjusted[0]], window[adjusted[65535]]);
  levelsBuilt_ = true;
  return media::noErr;
}

// Fills the entries before first with one pixel and those after last with another. It remembers
// the previous tails and rewrites only entries that could differ, which keeps small moves of the
// window cheap.
void zut_QTViewerDoc::FillDrawPixelTails(int32_t first, int32_t last, uint32_t below,
                                         uint32_t above) {
  uint32_t* pixels = drawPixels_.data();
  // The entries before first: those before the old tail's start already hold the old value.
  const int32_t lowFrom = below == tailBelow_ ? std::min(tailFirst_, first) : 0;
  // With an old start of 1000 and the same colour, a new start of 1200 fills only 1000 to 1199,
  // and a new start of 800 fills nothing. Another colour fills from 0.
  std::fill(pixels + lowFrom, pixels + first, below);
  const int32_t highTo = above == tailAbove_ ? std::max(tailLast_, last) : 65535;
  // Likewise above: an old end of 2000 and a new end of 1500 fill 1501 to 2000. With last at 65535
  // the range is empty.
  std::fill(pixels + last + 1, pixels + highTo + 1, above);
  tailFirst_ = first;
  tailLast_ = last;
  tailBelow_ = below;
  tailAbove_ = above;
}

// Works out the display pixels of the samples first to last under the current window. Each lands
// in out at the index of its own sample value, so out must reach at least to last; the other
// entries are not touched.
media::OSErr zut_QTViewerDoc::BuildWindowPixels(int32_t first, int32_t last,
                                                const media::ColorTable* table, uint32_t* out) {
  int32_t centre = 0, width = 0, low = 0, high = 0;
  media::OSErr err = PrepareBlitterWindow(&centre, &width);
  dicom::VoiBlitterState window;
  window.mode = 0;
  if (err == media::noErr) err = dicom::ComputeWindowBounds(window, centre, width, &low, &high);
  if (err != media::noErr) return err;
  if (first < 0 || last > 65535 || last < first) return media::paramErr;
  // Every sample value through the blit the display pixels take, so each pixel is the one that
  // blit's byte shows.
  static const std::vector<uint8_t> every = [] {
    // One pseudo image of all 65536 sample values, two bytes each with the high byte first, so 258
    // is 01 02. It is built on the first call and shared by later ones.
    std::vector<uint8_t> v(2 * 65536);
    for (uint32_t i = 0; i < 65536; ++i) {
      v[2 * i] = static_cast<uint8_t>(i >> 8);
      v[2 * i + 1] = static_cast<uint8_t>(i);
    }
    return v;
  }();
  // The wanted samples are passed as an image of one row, n wide, starting 2 * first bytes into
  // the list.
  const int32_t n = last - first + 1;
  const uint8_t* samples = every.data() + 2 * static_cast<size_t>(first);
  dicom::LutSource lut;
  lut.low = low;
  lut.high = high;
  // The 32-bit pixel of each of the table's 256 indexes; the standard grey ramp (index i shows
  // 255 - i) is the blit's own 32-bit output, with no table between.
  uint32_t colours[256];
  const bool plainGrey = TablePixels(table, colours);
  if (plainGrey)
    return dicom::BlitGrey16To32(lut, n, 1, samples, 2 * int64_t{n},
                                 reinterpret_cast<uint8_t*>(out + first), 4 * int64_t{n});
  windowLevels_.resize(65536);
  err = dicom::BlitGrey16To8(lut, n, 1, samples, 2 * int64_t{n}, windowLevels_.data() + first, n);
  if (err != media::noErr) return err;
  const uint8_t* levels = windowLevels_.data();
  // With another table the way goes over the 8-bit level: sample to level by the blit, then level
  // to colour.
  for (int32_t i = first; i <= last; ++i) out[i] = colours[levels[i]];
  return media::noErr;
}

// Notes the new window and leaves the blit for later. Where the display cannot lag behind, the
// window is applied at once through ApplyVoi.
media::OSErr zut_QTViewerDoc::ApplyVoiDeferred() {
  if (!CanDeferVoi()) return ApplyVoi();
  ResetDrawCache();
  const bool tableDue = FrameColorTable(prefs_, frame_->colorTable) != nullptr &&
                        !(flags_.Get(display_) & kOffscreenColorTableApplied);
  if (tableDue) {
    // A colour table changes only the map's entries and not the pixels, so it is applied now; it
    // also takes up a pending inversion.
    if (const media::OSErr err = ApplyColorTable(display_, true); err != media::noErr)
      return RECORDED(err);
  }
  // The levels wait for the draw, which may window the whole frame instead.
  voiPending_ = true;
  // Both ways of drawing are marked out of date, so the next draw works from the new window.
  levelsBuilt_ = false;
  rowsPrepared_ = false;
  return media::noErr;
}

// Brings the pixels up to date with what the deferred methods only noted. Code that reads or
// inverts the display pixels calls it first; with nothing pending it returns at once.
media::OSErr zut_QTViewerDoc::CatchUpDisplay() {
  if (rawPending_) {
    // The flags are cleared before the work begins. RefreshDisplayStages leads to ApplyVoi and,
    // for a due inversion, to InvertDisplay, which calls back here; a flag still set would start
    // the same work again without end.
    rawPending_ = false;
    voiPending_ = false;
    ForgetPickedSamples();
    if (raw_ == nullptr || unadjusted_ == nullptr || frame_ == nullptr)
      return RECORDED(media::paramErr);
    media::PixMapHandle pm = raw_->GetPixMap();
    // The raw pixels are replaced in the next step, so their record and table are reset as in
    // ApplyBrightnessContrast.
    flags_.Set(raw_.get(), 0);
    RestoreSavedColorTable(raw_.get());
    media::OSErr err;
    {
      media::GWorldSaver port(raw_->GetGWorld());
      // CopyBits tints what it copies with the port's colours; black on white leaves the samples
      // unchanged.
      media::ForeColor(media::blackColor);
      media::BackColor(media::whiteColor);
      err = media::CopyBits(unadjusted_.get(), pm, nullptr, nullptr, media::srcCopy, nullptr);
    }
    // The effect runs on a fresh copy of the unadjusted frame, so the steps of a drag do not add
    // up.
    if (err == media::noErr)
      err = ApplyBrightnessContrastEffect(frame_->display.brightness, frame_->display.contrast,
                                          raw_.get(), brightnessLow_, brightnessHigh_);
    if (err == media::noErr) err = RefreshDisplayStages();
    return RECORDED(err);
  }
  if (!voiPending_) return media::noErr;
  voiPending_ = false;
  ForgetPickedSamples();
  return RefreshDisplayStages();
}

// Windows the raw frame into the display offscreen and then brings inversion and colour table into
// line with the frame's settings. SelectDisplayOffscreen must have run before, since the flags it
// resets decide here which of the two steps are still due.
media::OSErr zut_QTViewerDoc::ApplyVoi() {
  if (state_ != kDocDrawable || display_ == nullptr || frame_ == nullptr)
    return RECORDED(media::paramErr);
  voiPending_ = false;
  ForgetPickedSamples();
  ResetDrawCache();
  media::OSErr err = media::noErr;
  // A 16-bit frame has a separate output and is blitted; an indexed one is windowed through its
  // colour table.
  if (voiOn_) err = voiOutput_ != nullptr ? BlitVoiOutput() : ApplyVoiColorTable();
  if (err != media::noErr) return RECORDED(err);
  const uint8_t flags = flags_.Get(display_);
  const FrameDisplayState& d = frame_->display;
  const bool tableDue = FrameColorTable(prefs_, frame_->colorTable) != nullptr &&
                        !(flags & kOffscreenColorTableApplied);
  // InvertDisplay toggles, so it may run only when the recorded state differs from the one asked
  // for.
  const bool inversionRight = ((flags & kOffscreenInverted) != 0) == (d.invert != 0);
  // Here one step is enough: applying the colour table with inversion honoured covers both
  // settings.
  if (pixelKind_ & (PixelKindGrey | PixelKindIndexed)) {
    if (tableDue)
      err = ApplyColorTable(display_, true);
    else if (!inversionRight)
      err = InvertDisplay(display_);
  } else {
    // Direct colour pixels have no table to hold the inversion. They are inverted first and then
    // coloured, as ApplyColorTableViaGrey does not invert.
    if (!inversionRight) err = InvertDisplay(display_);
    if (err == media::noErr && tableDue) err = ApplyColorTableViaGrey(display_);
  }
  return RECORDED(err);
}

// Inverts the pixels and toggles the record, so a second call restores the first state. A null
// argument stands for the raw offscreen.
media::OSErr zut_QTViewerDoc::InvertDisplay(zut_Offscreen* offscreen) {
  if (offscreen == nullptr) offscreen = raw_.get();
  if (state_ != kDocDrawable || offscreen == nullptr) return RECORDED(media::paramErr);
  // Pending work would rebuild the display later and lose the inversion, so it is done first.
  if (offscreen == display_) {
    if (const media::OSErr err = CatchUpDisplay(); err != media::noErr) return RECORDED(err);
  }
  media::PixMapHandle pm = offscreen->GetPixMap();
  const media::OSType format = media::GetPixMapPixelFormat(pm);
  const int16_t depth = media::GetPixDepth(pm);
  const bool indexedGrey = format == media::k2IndexedGrayPixelFormat ||
                           format == media::k4IndexedGrayPixelFormat ||
                           format == media::k8IndexedGrayPixelFormat;
  // Indexed grey maps are looked up by their format number and not by depth. 34, 36 and 40 in the
  // list are the QuickDraw numbers for 2, 4 and 8-bit grey.
  const int32_t code = indexedGrey ? int32_t(format) : depth;
  static constexpr int32_t kDepths[] = {1, 2, 4, 8, 16, 24, 32, 34, 36, 40};
  if (std::find(std::begin(kDepths), std::end(kDepths), code) == std::end(kDepths) &&
      format != dicom::kGrey16PixelFormat)
    return RECORDED(media::paramErr);
  const media::OSErr err = offscreen->TransformRect(nullptr, 0);
  if (err != media::noErr) return RECORDED(err);
  // The bit changes only after the pixels have, so a failed transform leaves the record true.
  flags_.Set(offscreen, flags_.Get(offscreen) ^ kOffscreenInverted);
  return media::noErr;
}

// Colours an offscreen by rewriting its table: the grey of each entry picks the colour that
// replaces it. It must run once on grey entries, because a second run would read colours as greys;
// the callers check the applied flag for that.
media::OSErr zut_QTViewerDoc::ApplyColorTable(zut_Offscreen* offscreen, bool honourInversion) {
  if (state_ != kDocDrawable || offscreen == nullptr || frame_ == nullptr)
    return RECORDED(media::paramErr);
  media::PixMapHandle pm = offscreen->GetPixMap();
  if (pm == nullptr || media::GetPixDepth(pm) > 8 || pm->pmTable == nullptr)
    return RECORDED(media::paramErr);
  const ColorTableEntry* chosen = FrameColorTable(prefs_, frame_->colorTable);
  if (chosen == nullptr) return RECORDED(media::paramErr);
  const bool invert = honourInversion && frame_->display.invert != 0;
  for (media::ColorSpec& e : pm->pmTable->ctTable) {
    // The mean of three 16-bit components cut to 0 to 255. White gives 196605 / 768 = 255, and an
    // entry made as 128 * 257 gives 128 again.
    const int32_t grey = (int32_t{e.rgb.red} + e.rgb.green + e.rgb.blue) / 768;
    const int32_t index = invert ? 255 - grey : grey;
    e.rgb = {chosen[index].red, chosen[index].green, chosen[index].blue};
  }
  uint8_t flags = flags_.Get(offscreen);
  // Reading the chosen table from its far end is an inversion like InvertDisplay's, so the bit is
  // toggled in the same way.
  if (invert) flags ^= kOffscreenInverted;
  flags_.Set(offscreen, flags | kOffscreenColorTableApplied);
  media::CTabChanged(pm->pmTable);
  return media::noErr;
}

// Colours an offscreen of 16, 24 or 32 bits, which has no table to rewrite. The pixels are copied
// to an 8-bit grey offscreen, the table is applied to that copy, and the copy is drawn back over
// the original.
media::OSErr zut_QTViewerDoc::ApplyColorTableViaGrey(zut_Offscreen* offscreen) {
  if (offscreen == nullptr) return RECORDED(media::paramErr);
  media::PixMapHandle pm = offscreen->GetPixMap();
  const int16_t depth = media::GetPixDepth(pm);
  if (depth != 16 && depth != 24 && depth != 32) return RECORDED(media::paramErr);
  std::unique_ptr<zut_Offscreen> grey;
  media::OSErr err =
      NewZutOffscreenGrey8(&grey, offscreen->width(), offscreen->height(), pm->hRes, pm->vRes, 0);
  if (err == media::noErr && grey == nullptr) err = media::memFullErr;
  if (err != media::noErr) return RECORDED(err);
  media::PixMapHandle greyPm = grey->GetPixMap();
  {
    media::GWorldSaver port(grey->GetGWorld());
    media::ForeColor(media::blackColor);
    media::BackColor(media::whiteColor);
    err = media::CopyBits(pm, greyPm, nullptr, nullptr, media::srcCopy, nullptr);
  }
  // ApplyVoi has already inverted the pixels if that was due, so inverting in the table as well
  // would undo it.
  if (err == media::noErr) err = ApplyColorTable(grey.get(), false);
  if (err == media::noErr) {
    media::GWorldSaver port(offscreen->GetGWorld());
    media::ForeColor(media::blackColor);
    media::BackColor(media::whiteColor);
    err = media::CopyBits(greyPm, pm, nullptr, nullptr, media::srcCopy, nullptr);
  }
  // ApplyColorTable recorded flags under the temporary offscreen's address. They are removed
  // because that offscreen is freed on return.
  flags_.Remove(grey.get());
  if (err == media::noErr)
    flags_.Set(offscreen, flags_.Get(offscreen) | kOffscreenColorTableApplied);
  return RECORDED(err);
}

// ---------------------------------------------------------------------------------------------
// The window in stored terms

media::OSErr zut_QTViewerDoc::SetWindow(uint32_t width, int32_t centre, bool clamp) {
  // Width and centre arrive as stored values and are kept in display terms. The document must be
  // drawable and the frame windowed, because the mapping depends on its description.
  if (sourceKind_ < kSourceDicom || state_ != kDocDrawable || !voiOn_ || frame_ == nullptr)
    return RECORDED(media::paramErr);
  if (clamp) {
    if (frame_->storedMaximum < frame_->storedMinimum) return RECORDED(media::paramErr);
    // The window is cut to the frame's stored range and its centre worked out again. A width of
    // 400 at 100 in a range of 0 to 4095 runs from -100 to 300, is cut to 0 to 300, and becomes a
    // width of 300 at 150. The 64-bit sums cannot overflow.
    int64_t low = int64_t{centre} - (width >> 1);
    int64_t high = low + width;
    low = std::clamp<int64_t>(low, frame_->storedMinimum, frame_->storedMaximum);
    high = std::clamp<int64_t>(high, frame_->storedMinimum, frame_->storedMaximum);
    width = static_cast<uint32_t>(high - low);
    centre = static_cast<int32_t>((low + high) / 2);
  }
  float display = 0;
  const media::OSErr err = MapCentre(1, &centre, &display);
  if (err != media::noErr) return RECORDED(err);
  SetWindowClamped(frame_->display, DisplayWidth(frame_->display.pixelDescription, width), display);
  return media::noErr;
}

media::OSErr zut_QTViewerDoc::GetWindow(int32_t* width, int32_t* centre) {
  // Gives back in stored terms what SetWindow takes. The centre is without the step of
  // MirrorWindowCentre, which belongs to the windowing alone.
  if (sourceKind_ < kSourceDicom || state_ != kDocDrawable || !voiOn_ || frame_ == nullptr)
    return RECORDED(media::paramErr);
  *width = StoredWidth(frame_->display.pixelDescription, frame_->display.windowWidth);
  float display = frame_->display.windowCentre;
  return RECORDED(MapCentre(0, centre, &display));
}

media::OSErr zut_QTViewerDoc::GetWindowLimits(int32_t* minWidth, int32_t* lowCentre,
                                              int32_t* maxWidth, int32_t* highCentre) {
  if (sourceKind_ < kSourceDicom || state_ != kDocDrawable || !voiOn_ || frame_ == nullptr)
    return RECORDED(media::paramErr);
  const FrameDisplayState& d = frame_->display;
  *minWidth = d.pixelDescription.realValued ? StoredWidth(d.pixelDescription, d.minWindowWidth)
                                            : static_cast<int32_t>(d.minWindowWidth + 0.5f);
  *maxWidth = d.pixelDescription.realValued ? StoredWidth(d.pixelDescription, d.maxWindowWidth)
                                            : static_cast<int32_t>(d.maxWindowWidth + 0.5f);
  // The mapping may turn the ends round when samples are complemented, so they are mapped
  // separately and sorted before they are given out.
  float low = d.minWindowCentre, high = d.maxWindowCentre;
  int32_t a = 0, b = 0;
  media::OSErr err = MapCentre(0, &a, &low);
  if (err == media::noErr) err = MapCentre(0, &b, &high);
  if (err != media::noErr) return RECORDED(err);
  *lowCentre = std::min(a, b);
  *highCentre = std::max(a, b);
  return media::noErr;
}

// ---------------------------------------------------------------------------------------------
// Pixel read-out

namespace {

// A stored sample of a DICOM grey frame's raw offscreen: a 16-bit sample as it is, an 8-bit one
// complemented back, as the 8-bit grey ramp runs from white at 0. (h, v) lies inside the
// bounds.
uint32_t StoredSampleAt(media::PixMapHandle pm, int32_t h, int32_t v) {
  uint64_t raw = 0;
  (void)media::GetPixelValue(pm, h, v, &raw);  // inside the bounds it cannot fail
  return media::GetPixMapPixelFormat(pm) == dicom::kGrey16PixelFormat
             ? static_cast<uint32_t>(raw & 0xFFFF)
             : 255u - static_cast<uint32_t>(raw & 0xFF);
}

// The red, green and blue of a pixel inside the bounds.
void ReadColourAt(media::PixMapHandle pm, int32_t h, int32_t v, int16_t out[3]) {
  media::RGBColor rgb;
  (void)media::GetPixelRGB(pm, h, v, &rgb);  // inside the bounds it cannot fail
  out[0] = static_cast<int16_t>(rgb.red);
  out[1] = static_cast<int16_t>(rgb.green);
  out[2] = static_cast<int16_t>(rgb.blue);
}

// A stored sample is given in all three components; a point outside the pixel map reads as
// 0xFFFF in all three.
void ReadPixelValueAt(COffscreen* offscreen, int32_t h, int32_t v, int16_t out[3], bool stored) {
  media::PixMapHandle pm = offscreen != nullptr ? offscreen->GetPixMap() : nullptr;
  // The bounds are half open: a point on the right or bottom edge already lies outside.
  if (pm == nullptr || h < pm->bounds.left || h >= pm->bounds.right || v < pm->bounds.top ||
      v >= pm->bounds.bottom) {
    out[0] = out[1] = out[2] = static_cast<int16_t>(0xFFFF);
    return;
  }
  if (stored)
    out[0] = out[1] = out[2] = static_cast<int16_t>(StoredSampleAt(pm, h, v));
  else
    ReadColourAt(pm, h, v, out);
}

int32_t StoredToValue(const StoredPixelDescription& description, uint32_t s, bool sixteen) {
  // With photometric 0, a base of 4095 and a shift of -1024, sample 1000 becomes 4095 - 1000 =
  // 3095 and then 2071. This undoes the step from stored values to samples in FindBrightnessRange.
  uint32_t mapped = s;
  if (description.photometric == 0) {
    mapped = static_cast<uint32_t>(description.invertBase) - s;
    // A sample above the base makes the unsigned difference wrap, and the mask brings it back to
    // the width of a sample.
    mapped &= sixteen ? 0xFFFFu : 0xFFu;
  }
  return static_cast<int32_t>(mapped) + description.shift;
}

}  // namespace

// Reads the pixel under an image point from both the raw and the display offscreen, with the point
// given as the frame lies before turning. Below the drawable state the state number itself is the
// result; without a frame or a record to fill it returns noErr and writes nothing.
media::OSErr zut_QTViewerDoc::GetPixelValue(PixelValueRecord* out, media::Point point) {
  if (state_ < kDocDrawable) return state_;
  if (frame_ == nullptr || out == nullptr) return media::noErr;
  *out = PixelValueRecord{};
  // Both offscreens are read below, so pending adjustment and windowing must be in their pixels
  // first.
  if (const media::OSErr err = CatchUpDisplay(); err != media::noErr) return RECORDED(err);
  media::Rect image;
  media::OSErr err = GetImageBounds(&image);
  if (err != media::noErr) return RECORDED(err);
  if (point.v < image.top || point.v >= image.bottom || point.h < image.left ||
      point.h >= image.right)
    return RECORDED(media::paramErr);
  // The pixel's centre is mapped: mapping its top-left grid point would land on a neighbour
  // once the frame is turned or mirrored.
  frame_geometry::PointF centre;
  const frame_geometry::RectF imageF{double(image.top), double(image.left), double(image.bottom),
                                     double(image.right)};
  // In a 512-wide frame mirrored left to right, column 0 has its centre at 0.5, which maps to
  // 511.5 and so to column 511. Its left edge would map to 512, outside the frame.
  err = MapPointToDisplayF({point.v + 0.5, point.h + 0.5}, imageF,
                           FrameOrientation::Of(frame_->display), &centre);
  if (err != media::noErr) return RECORDED(err);
  const media::Point at{static_cast<int16_t>(std::floor(centre.v)),
                        static_cast<int16_t>(std::floor(centre.h))};
  media::PixMapHandle pm = raw_->GetPixMap();
  out->pixelFormat = static_cast<int32_t>(media::GetPixMapPixelFormat(pm));
  const bool dicomGrey = IsDicomGrey();
  ReadPixelValueAt(raw_.get(), at.h, at.v, out->stored, dicomGrey);
  ReadPixelValueAt(display_, at.h, at.v, out->displayed, false);
  if (dicomGrey) {
    const bool sixteen = media::GetPixMapPixelFormat(pm) == dicom::kGrey16PixelFormat;
    // stored is signed, so a sample of 65000 sits there as -536. The cast to uint16_t restores it
    // before the mask.
    const uint32_t s = static_cast<uint16_t>(out->stored[0]) & (sixteen ? 0xFFFFu : 0xFFu);
    const StoredPixelDescription& description = frame_->display.pixelDescription;
    out->value = StoredToValue(description, s, sixteen);
    out->real = out->value;
    if (description.realValued) {
      out->realValued = true;
      // The file's values are in image order, so the untransformed point indexes them and not the
      // mapped one: row 2, column 5 of a 512-wide frame is entry 1029. Without them the value is
      // worked out from the sample.
      const std::vector<double>* reals = FrameRealValues();
      out->real = reals != nullptr ? (*reals)[size_t(point.v) * size_t(image.right) + point.h]
                                   : description.ToReal(out->value);
    }
  }
  return media::noErr;
}

// Gives the frame's real values as read from its file, or null when callers have to work them out
// from the samples. They are held for one frame at a time, so the pointer is good only until
// another frame is asked for.
const std::vector<double>* zut_QTViewerDoc::FrameRealValues() {
  if (frame_ == nullptr || importer_ == nullptr || !frame_->display.pixelDescription.realValued ||
      frame_->frameNumber < 1)
    return nullptr;
  // A subtracted frame shows other values than its file's.
  const SequenceViewState* view = sequence_ != nullptr ? sequence_->GetViewState() : nullptr;
  if (maskImage_ != nullptr ||
      (view != nullptr && view->subtractionOn != 0 && frameIndex_ >= view->contrastFirst &&
       frameIndex_ <= view->contrastLast))
    return nullptr;
  // The frame is noted before the read, so a failed read leaves an empty list that is remembered,
  // and the file is not read again for each pixel.
  if (frameValuesOf_ != frame_) {
    frameValuesOf_ = frame_;
    dk_FrameValues read;
    if (dicom::DicomImporterReadFrameValues(importer_->instance(), frame_->frameNumber, true,
                                            &read) == media::noErr)
      frameValues_ = std::move(read.values);
    else
      frameValues_.clear();
    // Callers index the list by row and column without checking, so a list whose length differs
    // from width times height is thrown away.
    dk_FrameSize size;
    if (frame_->GetImageSize(&size) != media::noErr ||
        frameValues_.size() != size_t(std::max<int16_t>(size.width, 0)) * size_t(size.height))
      frameValues_.clear();
  }
  return frameValues_.empty() ? nullptr : &frameValues_;
}

void zut_QTViewerDoc::ReadValueUnit() {
  // A failed read, a missing unit or the unit already known leaves the frame as it is. A new unit
  // goes to the frame and to its shapes together, so the two do not disagree.
  if (frame_ == nullptr || importer_ == nullptr || frame_->frameNumber < 1) return;
  dk_FrameValues read;
  if (dicom::DicomImporterReadFrameValues(importer_->instance(), frame_->frameNumber, false,
                                          &read) != media::noErr ||
      read.unit == kUnitNone || read.unit == frame_->pixelValueUnit)
    return;
  frame_->pixelValueUnit = read.unit;
  frame_->shapes.SetPixelValueUnit(read.unit);
}

media::OSErr zut_QTViewerDoc::IteratePixels(const DocRect& rect, PixelCallback callback,
                                            void* context) {
  // Hands the pixels of a rectangle to the callback one at a time, row by row. The rectangle is in
  // the raw offscreen's coordinates, after turning and mirroring, unlike that of IteratePixelRows.
  // A callback that answers false ends the walk with userCanceledErr.
  if (const media::OSErr err = CatchUpDisplay(); err != media::noErr) return RECORDED(err);
  if (state_ != kDocDrawable || raw_ == nullptr || callback == nullptr || frame_ == nullptr)
    return RECORDED(media::paramErr);
  media::PixMapHandle pm = raw_->GetPixMap();
  const media::Rect& b = pm->bounds;
  // Reading outside the pixel map would read past its rows.
  if (rect.top < b.top || rect.left < b.left || rect.bottom > b.bottom || rect.right > b.right)
    return RECORDED(media::paramErr);
  media::PixelsStateSaver pixels(pm);
  if (!pixels.locked()) return RECORDED(kPixelsNotLockedErr);
  const bool stored = IsDicomGrey();
  const bool sixteen = media::GetPixMapPixelFormat(pm) == dicom::kGrey16PixelFormat;
  const StoredPixelDescription& description = frame_->display.pixelDescription;
  // One record serves for every pixel, so a callback must copy what it wants to keep.
  PixelValueRecord record;
  record.pixelFormat = static_cast<int32_t>(media::GetPixMapPixelFormat(pm));
  for (int32_t v = rect.top; v < rect.bottom; ++v) {
    for (int32_t h = rect.left; h < rect.right; ++h) {
      if (stored) {
        const uint32_t s = StoredSampleAt(pm, h, v);
        record.stored[0] = record.stored[1] = record.stored[2] = static_cast<int16_t>(s);
        record.value = StoredToValue(description, s, sixteen);
      } else {
        ReadColourAt(pm, h, v, record.stored);
      }
      if (!callback(static_cast<int16_t>(v), static_cast<int16_t>(h), record, context))
        return media::userCanceledErr;
    }
  }
  return media::noErr;
}

media::OSErr zut_QTViewerDoc::IteratePixelRows(const DocRect& rect, PixelRowCallback callback,
                                               void* context) {
  // Walks a rectangle in image coordinates, whatever the frame's turn, and hands over a whole row
  // at a time. A row comes as real values, as a pointer and step into the 16-bit samples, or as
  // computed whole values. The pointers in it last only for the call.
  if (const media::OSErr err = CatchUpDisplay(); err != media::noErr) return RECORDED(err);
  if (state_ != kDocDrawable || raw_ == nullptr || callback == nullptr || frame_ == nullptr)
    return RECORDED(media::paramErr);
  media::Rect image;
  media::OSErr err = GetImageBounds(&image);
  if (err != media::noErr) return RECORDED(err);
  // Parts outside the image are cut off and not refused. If nothing is left, the callback is never
  // called and the result is noErr.
  const DocRect cut{
      std::max<int32_t>(rect.top, image.top), std::max<int32_t>(rect.left, image.left),
      std::min<int32_t>(rect.bottom, image.bottom), std::min<int32_t>(rect.right, image.right)};
  if (cut.bottom <= cut.top || cut.right <= cut.left) return media::noErr;
  media::PixMapHandle pm = raw_->GetPixMap();
  media::PixelsStateSaver pixels(pm);
  if (!pixels.locked()) return RECORDED(kPixelsNotLockedErr);
  const media::Rect& b = pm->bounds;
  const frame_geometry::RectF imageF{double(image.top), double(image.left), double(image.bottom),
                                     double(image.right)};
  const FrameOrientation orientation = FrameOrientation::Of(frame_->display);
  // Where an image pixel lies in the raw offscreen, which holds the frame turned and mirrored.
  auto rawPoint = [&](int32_t v, int32_t h, int32_t* rv, int32_t* rh) {
    frame_geometry::PointF centre;
    if (MapPointToDisplayF({v + 0.5, h + 0.5}, imageF, orientation, &centre) != media::noErr)
      return false;
    *rv = static_cast<int32_t>(std::floor(centre.v));
    *rh = static_cast<int32_t>(std::floor(centre.h));
    return *rv >= b.top && *rv < b.bottom && *rh >= b.left && *rh < b.right;
  };
  const bool stored = IsDicomGrey();
  const bool sixteen = stored && (pixelKind_ & PixelKindGrey16) != 0 &&
                       media::GetPixMapPixelFormat(pm) == dicom::kGrey16PixelFormat;
  const StoredPixelDescription& description = frame_->display.pixelDescription;
  // A frame of real values gives its real values, in image order whatever its turn.
  const std::vector<double>* reals = stored && description.realValued ? FrameRealValues() : nullptr;
  if (reals != nullptr) {
    PixelRow row;
    row.left = cut.left;
    row.right = cut.right;
    for (int32_t v = cut.top; v < cut.bottom; ++v) {
      row.v = v;
      // The pointer starts at the cut's left column, so entry 0 belongs to row.left and not to
      // column 0.
      row.reals = reals->data() + size_t(v) * size_t(image.right) + cut.left;
      callback(row, context);
    }
    return media::noErr;
  }
  const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm));
  const auto rowBytes = static_cast<ptrdiff_t>(media::QTGetPixMapHandleRowBytes(pm));
  std::vector<int32_t> values;
  std::vector<double> approximated;
  if (!sixteen) values.resize(static_cast<size_t>(cut.right - cut.left));
  PixelRow row;
  row.left = cut.left;
  row.right = cut.right;
  for (int32_t v = cut.top; v < cut.bottom; ++v) {
    row.v = v;
    int32_t rv = 0, rh = 0, nv = 0, nh = 0;
    if (!rawPoint(v, cut.left, &rv, &rh)) return RECORDED(media::paramErr);
    // Mapping two neighbours tells how one image column moves in the offscreen. An unturned row
    // steps by (0, 1), a mirrored one by (0, -1), and a quarter turn steps from row to row.
    if (cut.right - cut.left > 1 && !rawPoint(v, cut.left + 1, &nv, &nh))
      return RECORDED(media::paramErr);
    // A row of one pixel has no neighbour to measure, so it gets an ordinary step that is never
    // taken.
    if (cut.right - cut.left == 1) nv = rv, nh = rh + 1;
    const int32_t dv = nv - rv, dh = nh - rh, n = cut.right - cut.left;
    // The row's last pixel must lie where the step says, inside the offscreen.
    int32_t lv = 0, lh = 0;
    // The steps in a row are equal, so when both ends lie inside the bounds the pixels between
    // them do too, and the loops below need no test of their own.
    if (!rawPoint(v, cut.right - 1, &lv, &lh) || lv != rv + (n - 1) * dv || lh != rh + (n - 1) * dh)
      return RECORDED(media::paramErr);
    if (sixteen && description.realValued) {
      // The real values the 16-bit samples stand for, when the file's cannot be had.
      approximated.resize(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i)
        approximated[static_cast<size_t>(i)] = description.ToReal(
            StoredToValue(description, StoredSampleAt(pm, rh + i * dh, rv + i * dv), true));
      row.reals = approximated.data();
    } else if (sixteen) {
      // A sample takes two bytes. The step in bytes is -2 for a mirrored row and plus or minus
      // rowBytes for a quarter turn, so the callback can follow the image row without knowing the
      // turn.
      row.samples = base + (rv - b.top) * rowBytes + ptrdiff_t{rh - b.left} * 2;
      row.step = dv * rowBytes + ptrdiff_t{dh} * 2;
      // These are the parts of StoredToValue's sum, handed over so that the callback can turn the
      // raw samples into values itself.
      row.invert = description.photometric == 0;
      row.inversion = description.invertBase;
      row.offset = description.shift;
    } else {
      for (int32_t i = 0; i < n; ++i) {
        const int32_t h = rh + i * dh, vv = rv + i * dv;
        if (stored) {
          values[static_cast<size_t>(i)] =
              StoredToValue(description, StoredSampleAt(pm, h, vv), false);
        } else {
          media::RGBColor rgb;
          (void)media::GetPixelRGB(pm, h, vv, &rgb);  // always inside
          // Colour pixels give their mean brightness from 0 to 255, by the same division as in
          // ApplyColorTable.
          values[static_cast<size_t>(i)] =
              (int32_t{rgb.red} + int32_t{rgb.green} + int32_t{rgb.blue}) / 768;
        }
      }
      row.values = values.data();
    }
    // The callback's result is not looked at, so the walk goes on to the last row.
    callback(row, context);
  }
  return media::noErr;
}
