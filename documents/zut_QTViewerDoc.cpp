/*
 * Shows one frame of a sequence at a time: it finds the frame, decodes it into an offscreen,
 * windows it and copies it to the screen or the clipboard. LoadFrame fills in the frame, its
 * importer and its kind without decoding; RenderFrame then builds raw_, fills it from the picture
 * cache or a decoder and runs the VOI steps that choose display_. state_ gates the calls, rising
 * from kDocEmpty through kDocLoaded to kDocDrawable and falling back when a step fails. Windowing
 * may lag behind: while voiPending_ is set, DrawScaled either converts just the samples it draws
 * or has CatchUpDisplay bring the pixels up to date, and whoever needs finished pixels must catch
 * up first.
 */
#include "documents/zut_QTViewerDoc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/zut_Alerts.h"
#include "components/DicomDecompressor.h"
#include "components/VoiBlitter.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "imaging/CImporterPlus.h"
#include "imaging/zut_DicomComponentCalls.h"
#include "imaging/zut_DrawingHelpers.h"
#include "imaging/zut_ImageSource.h"
#include "imaging/zut_MediaHelpers.h"
#include "imaging/zut_QTUtils.h"
#include "kit/CP_Clipboard.h"
#include "media/CopyBits.h"
#include "media/Fixed.h"
#include "media/PixMap.h"

namespace {

constexpr media::FourCC kDicomCompressor = media::MakeFourCC("DICM");

// Row callback for CopyBitsThroughPixels. The context arrives untyped, so the converter that names
// this function must pair it with a VoiRampRow32 and nothing else.
void ConvertRampRow(const void* ramp, const uint8_t* samples, uint8_t* pixels, int32_t count) {
  static_cast<const dicom::VoiRampRow32*>(ramp)->Run(samples, pixels, count);
}

// Context for the two-stage row conversion. Both pointers are borrowed, so the rows they name must
// outlive the copy that uses them.
struct AdjustedRamp {
  const dicom::BrightnessContrastRow* adjust;
  const dicom::VoiRampRow32* ramp;
};

// Adjusts 16-bit samples into a small buffer, then runs the ramp from there into 32-bit pixels. A
// row of 2500 goes in pieces of 1024, 1024 and 452; the second starts 2048 bytes into the samples
// and 4096 bytes into the pixels.
void ConvertAdjustedRampRow(const void* context, const uint8_t* samples, uint8_t* pixels,
                            int32_t count) {
  const auto* c = static_cast<const AdjustedRamp*>(context);
  // In pieces that stay in the first-level cache, on the stack of whichever thread converts.
  constexpr int32_t kPiece = 1024;
  // Two bytes for each sample of a piece. Being local, the buffer is not shared, so rows may be
  // converted on several threads at once.
  uint8_t adjusted[2 * kPiece];
  for (int32_t x = 0; x < count; x += kPiece) {
    const int32_t n = std::min(kPiece, count - x);
    dicom::AdjustSamples16(*c->adjust, samples + 2 * int64_t{x}, adjusted, n);
    c->ramp->Run(adjusted, pixels + 4 * int64_t{x}, n);
  }
}

bool SameRect(const media::Rect& a, const media::Rect& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Offscreen flags

uint8_t OffscreenFlagsList::Get(const COffscreen* offscreen) const {
  // An offscreen without an entry of its own reads the default flags, so a missing entry is not an
  // error.
  for (const auto& e : entries_)
    if (e.first == offscreen) return e.second;
  return defaultFlags_;
}

// Replaces the flags of a listed offscreen instead of adding a second entry, which keeps one entry
// per offscreen. Null is ignored.
void OffscreenFlagsList::Set(const COffscreen* offscreen, uint8_t flags) {
  if (offscreen == nullptr) return;
  for (auto& e : entries_)
    if (e.first == offscreen) {
      e.second = flags;
      return;
    }
  entries_.emplace_back(offscreen, flags);
}

// Entries are keyed by address. One left behind after its offscreen is freed would pass its flags
// on to a later offscreen that happens to get the same address.
void OffscreenFlagsList::Remove(const COffscreen* offscreen) {
  std::erase_if(entries_, [&](const auto& e) { return e.first == offscreen; });
}

// ---------------------------------------------------------------------------------------------
// Construction

zut_QTViewerDoc::zut_QTViewerDoc() { state_ = kDocEmpty; }

// Closes the two components that GetDecompressor and GetBlitter opened and kept. display_ is
// merely cleared, because it points at an offscreen that another member owns.
zut_QTViewerDoc::~zut_QTViewerDoc() {
  if (blitter_ != nullptr) (void)media::CloseComponent(blitter_);  // closed even on error
  media::DisposeCTab(blitterTable_);
  if (decompressor_ != nullptr) (void)media::CloseComponent(decompressor_);  // closed even on error
  display_ = nullptr;
  DisposeTempStore();
}

// Drops the unadjusted samples together with the store. rawPending_ must fall with them, since it
// sends DrawScaled to unadjusted_ for its samples, and the picked samples may have been taken from
// there.
void zut_QTViewerDoc::DisposeTempStore() {
  unadjusted_.reset();
  rawPending_ = false;
  ForgetPickedSamples();
  if (tempStore_ == nullptr) return;
  TempPixelStoreDispose(tempStore_.get());
  tempStore_.reset();
}

// Opens the decompressor on first use and hands out the same instance afterwards. The document
// keeps ownership, so callers must not close it. After a failed open the member stays null and the
// next call tries again.
media::OSErr zut_QTViewerDoc::GetDecompressor(media::ComponentInstance* out) {
  if (decompressor_ == nullptr)
    decompressor_ =
        media::OpenDefaultComponent(dicom_calls::kDecompressorType, dicom_calls::kDicomSubType);
  *out = decompressor_;
  return decompressor_ != nullptr ? media::noErr : media::badComponentInstance;
}

// Works like GetDecompressor: one blitter, opened when first asked for, kept in blitter_ and
// closed by the destructor.
media::OSErr zut_QTViewerDoc::GetBlitter(media::ComponentInstance* out) {
  if (blitter_ == nullptr)
    blitter_ = media::OpenDefaultComponent(dicom::kVoiBlitterType, dicom_calls::kDicomSubType);
  *out = blitter_;
  return blitter_ != nullptr ? media::noErr : media::badComponentInstance;
}

// ---------------------------------------------------------------------------------------------
// Loading

media::OSErr zut_QTViewerDoc::SetSequence(dk_SequenceBase* sequence) {
  if (state_ < kDocEmpty) return RECORDED(media::paramErr);
  sequence_ = sequence;
  ResetFrameState();
  // Frames count from 1. With no current frame the document stays empty and the call still
  // succeeds; loadError_ then tells why nothing is shown.
  if (sequence_ != nullptr && sequence_->GetCurrentFrame() > 0)
    return LoadFrame(sequence_->GetCurrentFrame());
  return media::noErr;
}

// Lets go of the frame but not of the offscreens, which DeleteOffscreens drops separately.
// loadError_ is worked out again from the sequence, so a caller with a more exact reason must set
// it after this call.
void zut_QTViewerDoc::ResetFrameState() {
  frameValues_.clear();
  frameValuesOf_ = nullptr;
  frame_ = nullptr;
  frameIndex_ = 0;
  importer_ = nullptr;
  sourceKind_ = 0;
  pixelKind_ = 0;
  voiOn_ = false;
  ResetDrawCache();
  // A state of 0 is kept as it is; any other state falls back to kDocEmpty.
  if (state_ != 0) state_ = kDocEmpty;
  if (sequence_ == nullptr)
    loadError_ = kLoadNoSequence;
  else if (sequence_->ChildCount() == 0)
    loadError_ = kLoadNoFrames;
  else
    loadError_ = kLoadPending;
}

// Points the document at a frame without decoding anything. The members that describe the frame
// are set near the end, once the importer is in hand, so a failure on the way leaves no
// half-loaded frame.
media::OSErr zut_QTViewerDoc::LoadFrame(int32_t frame) {
  // The order matters: ResetFrameState writes its own loadError_, so kLoadFailed has to come after
  // it.
  auto fail = [&](media::OSErr err) {
    ResetFrameState();
    loadError_ = kLoadFailed;
    return RECORDED(err);
  };
  if (state_ < kDocEmpty || sequence_ == nullptr || frame < 1 || frame > sequence_->GetFrameCount())
    return fail(media::paramErr);
  dk_FrameInfo* record = sequence_->GetFrameInfo(frame);
  auto* source = record != nullptr ? dynamic_cast<zut_ImageSource*>(record->imageSource) : nullptr;
  // Asked before IsUsable, so that a changed file is reported with its own error and not as a
  // plain paramErr.
  if (source != nullptr && source->FileChangedOnDisk()) return fail(kFileChangedOnDiskErr);
  if (source == nullptr || !source->IsUsable()) return fail(media::paramErr);

  int32_t count = 0;
  const media::OSErr err = source->GetFrameCount(&count);
  if (err != media::noErr) {
    ResetFrameState();
    return RECORDED(err);
  }
  sourceKind_ = source->GetKind();
  pixelKind_ = 0;
  // A source with no frames answers noErr but leaves the document empty. Callers can't take noErr
  // as proof of a loaded frame: they must look at state_ or frame_.
  if (count <= 0) {
    ResetFrameState();
    loadError_ = kLoadFailed;
    return media::noErr;
  }
  CImporter* importer = source->GetImporter();
  if (importer == nullptr) {
    ResetFrameState();
    // The file is asked about once more, because it may have changed since the check above.
    return RECORDED(source->FileChangedOnDisk() ? kFileChangedOnDiskErr : media::paramErr);
  }
  const int32_t kind = sourceKind_;
  frame_ = record;
  frameIndex_ = frame;
  importer_ = importer;
  sourceKind_ = kind;
  state_ = kDocLoaded;
  voiOn_ = false;
  loadError_ = 0;
  return media::noErr;
}

media::OSErr zut_QTViewerDoc::Reload() { return ReloadCurrentFrame(); }

// Loads and renders the current frame afresh. If LoadFrame answers noErr without loading a frame,
// RenderFrame refuses with paramErr, so the caller still learns that there is no picture.
media::OSErr zut_QTViewerDoc::ReloadCurrentFrame() {
  if (state_ < kDocEmpty || sequence_ == nullptr) return RECORDED(media::paramErr);
  ResetFrameState();
  media::OSErr err = LoadFrame(sequence_->GetCurrentFrame());
  if (err == media::noErr) err = RenderFrame();
  return err;
}

// ---------------------------------------------------------------------------------------------
// Rendering

void zut_QTViewerDoc::ForgetOffscreen(zut_Offscreen* offscreen) {
  // Clears whatever refers to the offscreen before its owner frees it: the flags entry, display_,
  // the pending mark of its pixels and the samples picked from it. Call it for an offscreen of
  // this document before that offscreen goes, or display_ would dangle.
  if (offscreen == nullptr) return;
  flags_.Remove(offscreen);
  if (display_ == offscreen) display_ = nullptr;
  if (voiOutput_.get() == offscreen) {
    voiOutput_.reset();
    voiPending_ = false;
    ForgetPickedSamples();
  }
  if (raw_.get() == offscreen) {
    raw_.reset();
    rawPending_ = false;
    ForgetPickedSamples();
  }
}

// The frame's share of the memory budget is given back after both offscreens are gone, so the
// budget does not count the memory as free while it is still in use.
void zut_QTViewerDoc::DeleteOffscreens() {
  ForgetOffscreen(voiOutput_.get());
  ForgetOffscreen(raw_.get());
  display_ = nullptr;
  frameMemory_.GiveBackAll();
}

// Picks the size of the raw offscreen: the frame's own, or one that the sequence sets. A frame
// must be loaded, as the own-size case reads frame_ unchecked. The outputs are written even on
// failure, so look at the error before using them.
media::OSErr zut_QTViewerDoc::GetRenderSize(int16_t* width, int16_t* height) {
  dk_FrameSize size;
  media::OSErr err;
  switch (frameSizeMode_) {
    case kFrameSizeOwn:
      err = frame_->GetImageSize(&size);
      break;
    case kFrameSizeSequence:
      err = sequence_ != nullptr ? sequence_->GetFrameSize(&size) : media::paramErr;
      break;
    case kFrameSizeDisplay:
      err = sequence_ != nullptr ? sequence_->GetDisplaySize(&size) : media::paramErr;
      break;
    default:
      err = media::paramErr;
  }
  // A side below 1 is refused here, which spares the later steps an empty offscreen.
  if (err == media::noErr && (size.width < 1 || size.height < 1)) err = media::paramErr;
  *width = size.width;
  *height = size.height;
  return err;
}

// Makes raw_ in a format that suits the frame and derives pixelKind_ from it; no pixels are
// decoded yet. The importer must already be set to the right image, because its description
// decides the format. raw_ is replaced only once everything has succeeded.
media::OSErr zut_QTViewerDoc::MakeRawOffscreen(int16_t width, int16_t height) {
  media::OSErr err = importer_->GetImageDescription();
  media::ImageDescriptionHandle desc = importer_->description();
  if (err != media::noErr) return err;
  if (desc == nullptr) return media::paramErr;
  const bool dicom = desc->cType == kDicomCompressor;
  media::OSType space = 0;
  // A description that names no colour space counts as 0, which leads to the 32-bit estimate below
  // and, for DICOM, to a 32-bit world.
  if (GetDescriptionColorSpace(desc, &space) != media::noErr) space = 0;
  // A frame size from a damaged or hostile file must not take the memory the program needs.
  const int32_t bits = space == dicom::kGrey16PixelFormat ? 16 : space == 40 ? 8 : 32;
  // The decoded frame and, for 16-bit grey, its windowed copy count in the memory budget; a
  // frame larger than the whole budget is not decoded at all.
  const int64_t pixels = int64_t{width} * height;
  // 16-bit grey adds one byte a pixel for its windowed copy. A 512 by 512 frame then counts 524288
  // + 262144 = 786432 bytes, and the same frame at 32 bits counts 1048576. The 64-bit product
  // matters: large sides times 32 would overflow 32 bits.
  const int64_t bytes = pixels * bits / 8 + (bits == 16 ? pixels : 0);
  if (bytes > ImageMemoryBudget()) return kFrameTooLargeErr;
  // The former share goes back before the new one is taken, so the document isn't charged for two
  // frames at once.
  frameMemory_.GiveBackAll();
  frameMemory_.TakeAnyway(bytes);
  bool fits = false;
  // A second test, apart from the budget: a frame within the budget can still be refused when the
  // memory for its pixels is not there.
  if ((err = HasMemoryForPixels(width, height, bits, &fits)) != media::noErr) return err;
  if (!fits) return media::memFullErr;
  std::unique_ptr<zut_Offscreen> offscreen;
  if (dicom && (space == 40 || space == dicom::kGrey16PixelFormat))
    err = MakeDicomOffscreenSized(importer_, &offscreen, width, height);
  else if (dicom)
    // Colour and palette frames decode to 32-bit; an 8-bit world would requantize a palette.
    err = NewZutOffscreen(&offscreen, 32, width, height, 0);
  else
    err = NewZutOffscreenForDescription(&offscreen, desc, width, height, 0);
  if (err != media::noErr) return err;
  if (offscreen == nullptr) return media::memFullErr;

  media::PixMapHandle pm = offscreen->GetPixMap();
  // The kinds are read from the world that was really made. An 8-bit grey world gets the grey and
  // indexed bits, a 16-bit grey one the grey and Grey16 bits, and an 8-bit palette world the
  // indexed bit alone.
  const media::OSType format = media::GetPixMapPixelFormat(pm);
  const int16_t depth = media::GetPixDepth(pm);
  int32_t kinds = dicom ? PixelKindDicom : 0;
  const bool indexedGrey = format == media::k2IndexedGrayPixelFormat ||
                           format == media::k4IndexedGrayPixelFormat ||
                           format == media::k8IndexedGrayPixelFormat;
  if (indexedGrey || format == dicom::kGrey16PixelFormat) kinds |= PixelKindGrey;
  if (format == dicom::kGrey16PixelFormat) kinds |= PixelKindGrey16;
  if (indexedGrey || depth == 1 || depth == 2 || depth == 4 || depth == 8)
    kinds |= PixelKindIndexed;
  pixelKind_ = kinds;
  raw_ = std::move(offscreen);
  return media::noErr;
}

// Runs the whole chain from an empty set of offscreens to a drawable picture. Each step runs only
// if those before it succeeded, and the first error is the one returned.
media::OSErr zut_QTViewerDoc::RenderFrame() {
  if (state_ < kDocLoaded || frame_ == nullptr) return RECORDED(media::paramErr);
  DeleteOffscreens();
  int16_t width = 0, height = 0;
  media::OSErr err = GetRenderSize(&width, &height);
  if (err == media::noErr && frame_->frameNumber <= 0) err = media::paramErr;
  // The index is the frame's number within its own file, not its place in the sequence. It must be
  // set before MakeRawOffscreen, which reads the description of the chosen image.
  if (err == media::noErr) err = importer_->SetImageIndex(frame_->frameNumber);
  if (err == media::noErr) err = MakeRawOffscreen(width, height);
  if (err == media::noErr) (void)raw_->SaveColorTable();  // best effort: only for restoring
  if (err == media::noErr) err = ProcessRawFrame();
  if (err == media::noErr) err = InitFrameVoi();
  if (err == media::noErr) err = SelectDisplayOffscreen();
  if (err == media::noErr) err = ApplyVoi();
  if (err == media::noErr) {
    state_ = kDocDrawable;
    return media::noErr;
  }
  // ProcessRawFrame already raises the state to kDocDrawable, so a failure after it has to lower
  // the state again. Without this, draws would be accepted for a picture that was never finished.
  if (state_ > kDocLoaded) state_ = kDocLoaded;
  return RECORDED(err);
}

// Does nothing when no table was saved, which is a normal case because saving is itself optional.
void zut_QTViewerDoc::RestoreSavedColorTable(zut_Offscreen* offscreen) {
  if (offscreen == nullptr || offscreen->savedColorTable() == nullptr) return;
  // Best effort: put back.
  (void)SetGWorldColorTable(offscreen->GetGWorld(), offscreen->savedColorTable());
}

// Fills raw_ with stored values again and starts the display over from them. Flags, colour table,
// pending marks and picked samples all belong to the former pixels, so they are reset before the
// new ones arrive.
media::OSErr zut_QTViewerDoc::ProcessRawFrame() {
  if (state_ < kDocLoaded || raw_ == nullptr) return RECORDED(media::paramErr);
  flags_.Set(raw_.get(), 0);
  RestoreSavedColorTable(raw_.get());
  ResetDrawCache();
  rawPending_ = false;
  voiPending_ = false;
  ForgetPickedSamples();
  media::OSErr err = LoadStoredValueFrame();
  if (err != media::noErr) return err;
  state_ = kDocDrawable;
  display_ = raw_.get();
  return ApplyGeometry();
}

// Both keys are 0 when no frame is loaded, and callers take a 0 in either one to mean that the
// frame can't be cached.
void zut_QTViewerDoc::GetCacheKeys(int32_t* frameKey, uint32_t* ownerKey) {
  *frameKey = 0;
  *ownerKey = 0;
  // The loaded frame's keys: a frame loaded beside the current one must not be cached under
  // the current frame's keys.
  if (sequence_ != nullptr && frameIndex_ > 0)
    sequence_->GetFrameCacheKey(frameIndex_, frameKey, ownerKey);
}

// A frame is cached only if it is rendered at its own size, since the keys say nothing about size.
// A 512 by 512 frame shown in a sequence of 1024 by 1024 is therefore left out, while in own-size
// mode no comparison is needed.
bool zut_QTViewerDoc::IsCachingFrames() {
  if (pictureCache_ == nullptr) return false;
  if (frameSizeMode_ == kFrameSizeOwn) return true;
  if (frame_ == nullptr || sequence_ == nullptr) return false;
  dk_FrameSize own, shared;
  if (frame_->GetImageSize(&own) != media::noErr) return false;
  const media::OSErr err = frameSizeMode_ == kFrameSizeSequence ? sequence_->GetFrameSize(&shared)
                           : frameSizeMode_ == kFrameSizeDisplay
                               ? sequence_->GetDisplaySize(&shared)
                               : media::paramErr;
  return err == media::noErr && own.width == shared.width && own.height == shared.height;
}

bool zut_QTViewerDoc::IsCurrentFrameCached() {
  if (!IsCachingFrames() || state_ < kDocLoaded) return false;
  int32_t frameKey = 0;
  uint32_t ownerKey = 0;
  GetCacheKeys(&frameKey, &ownerKey);
  return frameKey != 0 && ownerKey != 0 && pictureCache_->HasFrame(frameKey, ownerKey);
}

// Fills raw_ and then, for a frame of real values, brings the scale and offset in its description
// into line with the pixels just loaded. Without the second step, values worked out from the
// description could belong to an earlier decode.
media::OSErr zut_QTViewerDoc::LoadStoredValueFrame() {
  if (state_ < kDocLoaded || raw_ == nullptr) return media::paramErr;
  bool fromCache = false;
  const media::OSErr err = LoadStoredValuePixels(&fromCache);
  if (err != media::noErr || frame_ == nullptr || !frame_->display.pixelDescription.realValued)
    return err;
  // A frame of real values maps them onto its 16-bit values anew at every decode (a subtracted
  // frame spans the mask's values too): the described frame takes the map its pixels now hold.
  StoredPixelDescription now;
  media::ComponentInstance ci = nullptr;
  int32_t frameKey = 0;
  uint32_t ownerKey = 0;
  GetCacheKeys(&frameKey, &ownerKey);
  FrameVoiRecord cached;
  // Cached pixels were not decoded just now, so their map comes from the record stored beside
  // them; the decompressor may since have been used for another frame.
  if (fromCache && pictureCache_->GetFrameInfo(frameKey, ownerKey, &cached))
    now = cached.description;
  else if (GetDecompressor(&ci) != media::noErr ||
           ReadDeliveredDescription(ci, &now) != media::noErr)
    return media::noErr;  // the map of the description stands
  if (!now.realValued) return media::noErr;
  StoredPixelDescription& description = frame_->display.pixelDescription;
  // Just the map is taken over. The other fields of the frame's description stay as they were.
  description.valueScale = now.valueScale;
  description.valueOffset = now.valueOffset;
  return media::noErr;
}

// Copies the pixels from the cache if it has them, otherwise decodes them and offers them to the
// cache. fromCache is written only on a hit, so the caller must start it at false.
media::OSErr zut_QTViewerDoc::LoadStoredValuePixels(bool* fromCache) {
  if (!IsCachingFrames()) return DecodeFrameWithMask();
  int32_t frameKey = 0;
  uint32_t ownerKey = 0;
  GetCacheKeys(&frameKey, &ownerKey);
  if (frameKey == 0 || ownerKey == 0) return DecodeFrameWithMask();
  if (pictureCache_->HasFrame(frameKey, ownerKey)) {
    *fromCache = true;
    return pictureCache_->GetFrame(frameKey, ownerKey, raw_->GetGWorld());
  }
  media::OSErr err = DecodeFrameWithMask();
  // While the cache is busy the frame is decoded and shown as usual, just not stored.
  if (err != media::noErr || pictureCache_->IsBusy()) return err;
  // A frame the cache cannot take is still shown; the cache's answer is only recorded.
  const media::OSErr stored = pictureCache_->StoreFrame(raw_->GetGWorld(), frameKey, ownerKey,
                                                        cachePriority_, cacheEvictionLimit_);
  if (stored != media::noErr) {
    (void)RECORDED(stored);  // the cache is optional
    return media::noErr;
  }
  // Taken straight after the decode, while the decompressor still describes this frame. On a later
  // hit no decode happens, so the record is then the source for these values.
  if (IsDicomGrey()) {
    FrameVoiRecord record;
    if (BuildFrameVoiRecord(&record) == media::noErr)
      (void)pictureCache_->SetFrameInfo(frameKey, ownerKey, record);  // the cache is optional
  }
  return media::noErr;
}

// May leave the record partly filled on failure. The caller stores it only when all three parts
// were read.
media::OSErr zut_QTViewerDoc::BuildFrameVoiRecord(FrameVoiRecord* out) {
  media::ComponentInstance ci = nullptr;
  media::OSErr err = GetDecompressor(&ci);
  if (err == media::noErr) err = DescribeDeliveredPixels(ci, &out->description, &out->limits);
  if (err == media::noErr) err = ReadStoredValueRange(ci, &out->range);
  return err;
}

// Describes the pixels in the format that raw_ holds, 16-bit or 8-bit grey. The output format has
// to be set before the questions are asked, because the answers concern delivered pixels.
media::OSErr zut_QTViewerDoc::DescribeDeliveredPixels(media::ComponentInstance decompressor,
                                                      StoredPixelDescription* description,
                                                      WindowLimits* limits) {
  const media::OSType format =
      (pixelKind_ & PixelKindGrey16) ? dicom::kGrey16PixelFormat : media::k8IndexedGrayPixelFormat;
  media::OSErr err = dicom::DicomDecompressorSetOutputPixelFormat(decompressor, format);
  if (err == media::noErr) err = ReadDeliveredDescription(decompressor, description);
  // The call gives each width followed by its centre, an order that differs from the fields of
  // WindowLimits. Keep the arguments paired this way.
  if (err == media::noErr)
    err = dicom::DicomDecompressorGetWindowLimits(decompressor, &limits->minWidth,
                                                  &limits->lowestCentre, &limits->maxWidth,
                                                  &limits->highestCentre);
  if (err == media::noErr) description->pixelFormat = static_cast<int32_t>(format);
  return err;
}

// Reads four properties that must all succeed, then the real-value map, which may be missing. A
// frame without a map still returns noErr, with realValued 0, scale 1 and offset 0.
media::OSErr zut_QTViewerDoc::ReadDeliveredDescription(media::ComponentInstance decompressor,
                                                       StoredPixelDescription* out) {
  int32_t signedness[3] = {};  // stored, after the modality transform, delivered
  media::OSErr err = media::noErr;
  for (auto [code, value] : {std::pair<media::FourCC, void*>{'S_PI', &out->photometric},
                             {'S_PX', signedness},
                             {'S_PR', &out->invertBase},
                             {'S_PS', &out->shift}})
    if (err == media::noErr) err = dicom::DicomDecompressorGetProperty(decompressor, code, value);
  // Three values come back for one property, and the middle one is what the description keeps.
  if (err == media::noErr) out->signedAfterModality = signedness[1];
  // Only a frame of real values answers its map.
  double map[2] = {1, 0};
  // Set before the map is asked for, so that a reused description does not keep the map of another
  // frame.
  out->realValued = 0;
  out->valueScale = 1;
  out->valueOffset = 0;
  // A scale that is zero, negative or not finite is taken as no map at all. An answer of 0.5 and
  // -10 is kept as it is; 0 and -10 leaves the defaults.
  if (err == media::noErr &&
      dicom::DicomDecompressorGetProperty(decompressor, media::FourCC{'S_RV'}, map) ==
          media::noErr &&
      map[0] > 0 && std::isfinite(map[0]) && std::isfinite(map[1])) {
    out->realValued = 1;
    out->valueScale = map[0];
    out->valueOffset = map[1];
  }
  return err;
}

// The four values arrive in the order of StoredValueRange's fields. On failure the output is left
// untouched.
media::OSErr zut_QTViewerDoc::ReadStoredValueRange(media::ComponentInstance decompressor,
                                                   StoredValueRange* out) {
  int32_t values[4] = {};
  const media::OSErr err =
      dicom::DicomDecompressorGetProperty(decompressor, media::FourCC{'S_MM'}, values);
  if (err == media::noErr) *out = {values[0], values[1], values[2], values[3]};
  return err;
}

// Wraps the decode with the frame's remembered damage. The mark sits in the frame's own record, so
// it survives ResetFrameState and the frame stays refused when the document comes back to it.
media::OSErr zut_QTViewerDoc::DecodeFrameWithMask() {
  if (state_ < kDocLoaded || raw_ == nullptr) return media::paramErr;
  // A frame found damaged answers so again without a decode.
  if (frame_ != nullptr && frame_->damage != media::noErr) return frame_->damage;
  const media::OSErr err = DecodeFramePixels();
  // Only answers that mean damage are remembered. After other errors, such as a lack of memory,
  // the next call decodes again.
  if (frame_ != nullptr && IsDamageAnswer(err)) frame_->damage = err;
  return err;
}

// Grey DICOM frames go through the document's own decompressor, which can subtract a mask and
// deliver stored values; everything else is drawn by the importer. raw_ must already exist at its
// final size.
media::OSErr zut_QTViewerDoc::DecodeFramePixels() {
  if (sourceKind_ < kSourceDicom || !IsDicomGrey()) return importer_->DrawIntoOffscreen(raw_.get());
  media::ComponentInstance ci = nullptr;
  media::OSErr err = GetDecompressor(&ci);
  if (err != media::noErr) return err;
  media::ImageDescriptionHandle copy = nullptr;
  err = importer_->CopyImageDescription(&copy);
  // Takes the handle before the error is looked at, so the copy is released on every way out.
  OwnedImageDescription desc(copy);
  if (err != media::noErr) return err;
  if (desc == nullptr) return media::memFullErr;
  // Best effort: default flags otherwise.
  (void)dicom::DicomDecompressorSetFlags(ci, kStoredValueDecodeFlags);

  // The bytes of maskShift_ are carried over unchanged; a plain assignment could convert the
  // values.
  int32_t shift[2];
  std::memcpy(shift, maskShift_, sizeof shift);
  // One decode for either target, raw_ itself or the smaller frame further down, so the mask is
  // applied in the same way to both.
  auto decode = [&](COffscreen* target) {
    if (maskImage_ != nullptr)
      return DecodeFrameWithDecompressor(ci, importer_, target, desc.get(), maskImage_, shift);
    return importer_->DecodeIntoOffscreen(target, desc.get(), ci);
  };

  const int16_t iw = desc->width, ih = desc->height;
  const int16_t ow = raw_->width(), oh = raw_->height();
  // With a 512 by 512 world, a frame of the same size is decoded straight into raw_, one of 600 by
  // 512 is refused, and one of 256 by 256 goes on to be centred.
  const bool smaller = iw < ow || ih < oh;
  const bool larger = iw > ow || ih > oh;
  if (larger && !smaller) return media::paramErr;
  if (!smaller || larger) return decode(raw_.get());

  // A smaller frame is decoded at its own size and centred on black.
  std::unique_ptr<zut_Offscreen> frame;
  err = MakeDicomOffscreenSized(importer_, &frame, iw, ih);
  if (err == media::noErr && frame == nullptr) err = media::memFullErr;
  if (err == media::noErr) err = decode(frame.get());
  if (err != media::noErr) return err;
  media::Rect placed;
  ScaleRectToFit(media::MakeRect(0, 0, oh, ow), media::MakeRect(0, 0, ih, iw), &placed, true,
                 nullptr);
  media::PixMapHandle from = frame->GetPixMap();
  media::PixMapHandle to = raw_->GetPixMap();
  // The rows are copied byte for byte below, with no conversion, so both worlds must have the same
  // format.
  if (media::GetPixMapPixelFormat(from) != media::GetPixMapPixelFormat(to)) return media::paramErr;
  // Both worlds stay locked until the method returns, because the base addresses read next are
  // used right up to the last row.
  media::PixelsStateSaver fromPixels(from);
  media::PixelsStateSaver toPixels(to);
  if (!fromPixels.locked() || !toPixels.locked()) return kPixelsNotLockedErr;
  const int64_t toStride = media::QTGetPixMapHandleRowBytes(to);
  const int64_t fromStride = media::QTGetPixMapHandleRowBytes(from);
  auto* toBase = reinterpret_cast<uint8_t*>(media::GetPixBaseAddr(to));
  const auto* fromBase = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(from));
  const bool grey8 = media::GetPixMapPixelFormat(to) == 40;
  // Black is 0xFF in the 8-bit grey world and 0 in the others. Whole rows are cleared, padding
  // included.
  std::memset(toBase, grey8 ? 0xFF : 0x00, static_cast<size_t>(toStride) * oh);
  const int32_t bytesPerPixel = media::GetPixDepth(to) / 8;
  // The smaller of the two sizes, so that the copy neither reads past the frame nor writes past
  // its place in the world. With placed.left at 128 and 16-bit samples, each row starts 256 bytes
  // in.
  const int32_t rows = std::min<int32_t>(ih, placed.bottom - placed.top);
  const int32_t columns = std::min<int32_t>(iw, placed.right - placed.left);
  for (int32_t y = 0; y < rows; ++y)
    std::memcpy(toBase + (placed.top + y) * toStride + int64_t{placed.left} * bytesPerPixel,
                fromBase + y * fromStride, static_cast<size_t>(columns) * bytesPerPixel);
  return media::noErr;
}

// Puts the current frame into a cache without showing it. LoadStoredValueFrame does the storing on
// its way, and a frame already cached is not decoded again. Past the first check, the document
// ends up empty with its offscreens gone, whether or not the call succeeds.
media::OSErr zut_QTViewerDoc::CacheCurrentFrame(zut_PictureCache* cache, uint32_t priority,
                                                uint32_t evictionLimit) {
  if (state_ < kDocEmpty || cache == nullptr || sequence_ == nullptr)
    return RECORDED(media::paramErr);
  ResetFrameState();
  media::OSErr err = LoadFrame(sequence_->GetCurrentFrame());
  if (err == media::noErr && frame_ != nullptr && frame_->frameNumber > 0) {
    DeleteOffscreens();
    int16_t width = 0, height = 0;
    err = GetRenderSize(&width, &height);
    if (err == media::noErr) err = importer_->SetImageIndex(frame_->frameNumber);
    if (err == media::noErr) err = MakeRawOffscreen(width, height);
    if (err == media::noErr) {
      // The cache and the priorities are set just before the load that uses them, and they stay
      // set after the call.
      pictureCache_ = cache;
      SetCachePriorities(priority, evictionLimit);
      err = LoadStoredValueFrame();
    }
    if (err == media::noErr) err = InitFrameVoi();
  }
  ResetFrameState();
  DeleteOffscreens();
  DisposeTempStore();
  return RECORDED(err);
}

// ---------------------------------------------------------------------------------------------
// Sizes and zoom

FrameDisplayState* zut_QTViewerDoc::GetDisplayState() {
  // Points into the frame's own record, so changes made through it stay with the frame. Ask again
  // after another frame is loaded.
  return state_ >= kDocLoaded && frame_ != nullptr ? &frame_->display : nullptr;
}

// Answers -1 when no frame is loaded, which callers can tell from a count of 0.
int32_t zut_QTViewerDoc::GetFrameCount() {
  if (state_ < kDocLoaded || sequence_ == nullptr) return -1;
  return std::max(sequence_->GetFrameCount(), 0);
}

int32_t zut_QTViewerDoc::GetWidth() {
  return state_ == kDocDrawable && display_ != nullptr ? display_->width() : 0;
}

int32_t zut_QTViewerDoc::GetHeight() {
  return state_ == kDocDrawable && display_ != nullptr ? display_->height() : 0;
}

// Gives the frame's own size, which differs from GetWidth and GetHeight when a smaller frame was
// centred in a larger offscreen. The rectangle is empty on failure.
media::OSErr zut_QTViewerDoc::GetImageBounds(media::Rect* out) {
  *out = {};
  if (state_ < kDocDrawable || importer_ == nullptr || frame_ == nullptr)
    return RECORDED(media::paramErr);
  dk_FrameSize size;
  const media::OSErr err = frame_->GetImageSize(&size);
  if (err != media::noErr) return RECORDED(err);
  if (size.width < 1 || size.height < 1) return RECORDED(media::paramErr);
  *out = media::MakeRect(0, 0, size.height, size.width);
  return media::noErr;
}

// The frame's pixel aspect is a pixel's height over its width. Sides only grow: tall pixels
// make the frame taller, wide ones wider, so that the picture keeps its true proportions.
int32_t zut_QTViewerDoc::GetAspectWidth() {
  // Divides by the 16.16 aspect, rounding to nearest. At an aspect of 0.5 (32768) a width of 512
  // becomes 1024. An aspect of 0 counts as unknown and leaves the width alone.
  if (state_ != kDocDrawable || display_ == nullptr) return 0;
  const int32_t width = display_->width();
  const int32_t aspect = frame_ != nullptr ? frame_->GetPixelAspect() : 0;
  if (aspect > 0 && aspect < kFixedOne)
    return static_cast<int32_t>(((static_cast<int64_t>(width) << 16) + aspect / 2) / aspect);
  return width;
}

int32_t zut_QTViewerDoc::GetAspectHeight() {
  if (state_ != kDocDrawable || display_ == nullptr) return 0;
  const int32_t height = display_->height();
  const int32_t aspect = frame_ != nullptr ? frame_->GetPixelAspect() : 0;
  // The counterpart for tall pixels, multiplying instead: at an aspect of 1.5 (98304) a height of
  // 512 becomes 768. An aspect is either above or below one, so at most one side grows.
  if (aspect > kFixedOne)
    return static_cast<int32_t>((static_cast<int64_t>(height) * aspect + kFixedHalf) >> 16);
  return height;
}

// Limits in 16.16 that keep both sides between 32 and 32000 pixels. For 1024 by 512 the minimum is
// 1/16 (4096), set by the height, and the maximum 31.25 (2048000), set by the width. Zoom 1 is
// always within the limits, even for a frame of 16 by 16, whose computed minimum would be 2.
void zut_QTViewerDoc::GetZoomLimits(int32_t* minimum, int32_t* maximum) {
  *minimum = *maximum = kFixedOne;
  const int64_t w = GetWidth(), h = GetHeight();
  if (state_ < kDocDrawable || w <= 0 || h <= 0) return;
  const int64_t smallest = std::max((int64_t{32} << 16) / h, (int64_t{32} << 16) / w);
  const int64_t largest = std::min((int64_t{32000} << 16) / h, (int64_t{32000} << 16) / w);
  *minimum = static_cast<int32_t>(std::min<int64_t>(smallest, kFixedOne));
  *maximum = static_cast<int32_t>(std::max<int64_t>(largest, kFixedOne));
}

int32_t zut_QTViewerDoc::GetZoom() {
  return state_ < kDocLoaded || frame_ == nullptr ? kFixedOne : frame_->display.zoom;
}

// A zoom outside the limits is brought to the nearest one, not refused. Until the frame is
// drawable both limits are 1, so a zoom set that early ends up as 1.
media::OSErr zut_QTViewerDoc::SetZoom(int32_t zoom) {
  if (state_ < kDocLoaded || frame_ == nullptr) return RECORDED(media::paramErr);
  int32_t minimum = 0, maximum = 0;
  GetZoomLimits(&minimum, &maximum);
  zoom = std::clamp(zoom, minimum, maximum);
  if (zoom > 0) frame_->display.zoom = zoom;
  return media::noErr;
}

// Every bit of the mask must be present, and the answer is false until the frame is drawable.
bool zut_QTViewerDoc::HasPixelKindFlags(int32_t mask) const {
  return state_ == kDocDrawable && (pixelKind_ & mask) == mask;
}

// Null means no shift. The new shift takes effect at the next decode; pixels already in raw_ are
// not touched.
void zut_QTViewerDoc::SetMaskShift(const float* shift) {
  maskShift_[0] = shift != nullptr ? shift[0] : 0.0f;
  maskShift_[1] = shift != nullptr ? shift[1] : 0.0f;
}

// ---------------------------------------------------------------------------------------------
// Drawing

void zut_QTViewerDoc::ResetDrawCache() {
  if (drawCache_.offscreen != nullptr)
    drawCache_.enabled = false;
  else
    drawCache_ = DrawCache{};
}

media::OSErr zut_QTViewerDoc::Draw(media::PixMapHandle pixmap, const DocRect* source,
                                   const media::Rect* destination, int16_t mode,
                                   media::RgnHandle clip) {
  // The 16 is a key for the draw cache, which keeps a scaled copy only for draws with the same
  // key.
  return DrawScaled(pixmap, source, destination, mode, media::codecNormalQuality, 16, clip);
}

media::OSErr zut_QTViewerDoc::DrawWithQuality(media::PixMapHandle pixmap, const DocRect* source,
                                              const media::Rect* destination, int16_t mode,
                                              media::CodecQ quality, media::RgnHandle clip) {
  if (state_ == kDocDrawable && (display_ == nullptr || display_->GetPixMap() == nullptr))
    return RECORDED(media::paramErr);
  return DrawScaled(pixmap, source, destination, mode, quality, static_cast<int32_t>(quality),
                    clip);
}

// Draws part of display_ into a pixmap. If windowing is pending it first tries to convert just the
// samples it needs; if that is impossible, too costly or fails, the whole display is brought up to
// date. After that it copies through the draw cache, or directly when the cache is off or can't be
// filled.
media::OSErr zut_QTViewerDoc::DrawScaled(media::PixMapHandle pixmap, const DocRect* source,
                                         const media::Rect* destination, int16_t mode,
                                         media::CodecQ quality, int32_t qualityKey,
                                         media::RgnHandle clip) {
  if (state_ != kDocDrawable || pixmap == nullptr || display_ == nullptr)
    return RECORDED(media::paramErr);
  const int32_t width = GetWidth(), height = GetHeight();
  DocRect src{0, 0, height, width};
  if (source != nullptr) {
    // Checked before the values go into a media::Rect, whose 16-bit sides would silently wrap a
    // larger number.
    for (int32_t v : {source->top, source->left, source->bottom, source->right})
      if (v < -32767 || v > 32767) return RECORDED(media::paramErr);
    // The source must lie within the picture and must not be inverted. An empty one passes.
    if (source->top < 0 || source->left < 0 || source->bottom > height || source->right > width ||
        source->top > source->bottom || source->left > source->right)
      return RECORDED(media::paramErr);
    src = *source;
  }
  const media::Rect from = media::MakeRect(src.top, src.left, src.bottom, src.right);
  media::Rect to;
  if (destination != nullptr)
    to = *destination;
  else
    media::GetPixBounds(pixmap, &to);

  media::PixelsStateSaver destinationPixels(pixmap);
  if (!destinationPixels.locked()) return RECORDED(media::memFullErr);
  if (voiPending_) {
    // A plain copy windows only the samples it draws; anything else reads windowed pixels.
    media::PixMapHandle samples = rawPending_       ? unadjusted_.get()
                                  : raw_ != nullptr ? raw_->GetPixMap()
                                                    : nullptr;
    media::PixMapHandle lagging = display_->GetPixMap();
    // Converting on the fly needs a plain copy without the draw cache, and samples that match the
    // display point for point; with differing bounds the source rectangle would name other pixels.
    bool sampled = mode == media::srcCopy && !drawCache_.enabled && samples != nullptr &&
                   lagging != nullptr && media::EqualRect(&samples->bounds, &lagging->bounds);
    // The size the draw has in the destination's pixels (a dense screen's world has more of
    // them than units).
    const media::Rect toPixels = media::GetPixelBlockRect(pixmap, &to);
    const int32_t toWidth = media::RectWidth(toPixels), toHeight = media::RectHeight(toPixels);
    // Scaled down, the samples a draw reads are picked once and then read in order.
    const bool smaller = toWidth <= media::RectWidth(from) && toHeight <= media::RectHeight(from) &&
                         (toWidth < media::RectWidth(from) || toHeight < media::RectHeight(from));
    const bool equal = toWidth == media::RectWidth(from) && toHeight == media::RectHeight(from);
    // Rows read in order can compute the stages instead of looking each sample up.
    const bool computed = sampled && (smaller || equal) && PrepareDrawRows(lagging->pmTable);
    if (sampled && !rawPending_ && !smaller && !computed) {
      // Looking each sample up costs a few times what windowing it with the rest of the frame
      // does: a draw that reads most of the frame windows all of it.
      const int64_t read = std::min(int64_t{media::RectWidth(from)} * media::RectHeight(from),
                                    int64_t{toWidth} * toHeight);
      const int64_t frame =
          int64_t{media::RectWidth(samples->bounds)} * media::RectHeight(samples->bounds);
      // Say the frame has 1000000 samples. Enlarging an 800 by 800 part reads 640000, more than
      // half, so the whole frame is windowed; a 500 by 500 part reads 250000 and is still looked
      // up sample by sample.
      sampled = frame >= 2 * read;
    }
    // Computed rows skip the building of the pixel table, which is the point of having them.
    if (sampled && (computed || BuildDrawPixels(lagging->pmTable) == media::noErr)) {
      media::PixelsStateSaver samplePixels(samples);
      const media::PixMap* picked = smaller && samplePixels.locked()
                                        ? PickSamples(samples, from, toWidth, toHeight)
                                        : nullptr;
      // Both this and the converter below hold plain pointers, so they must stay in scope until
      // the last copy in this block is done.
      const AdjustedRamp adjustedRamp{&drawAdjust_, &drawRamp_};
      const media::SampleRowConverter ramp =
          drawAdjustValid_ ? media::SampleRowConverter{&ConvertAdjustedRampRow, &adjustedRamp}
                           : media::SampleRowConverter{&ConvertRampRow, &drawRamp_};
      const media::SampleRowConverter* rows = computed ? &ramp : nullptr;
      // Computed rows need no pixel table: every copy below is at equal size.
      const uint32_t* pixels = computed ? nullptr : drawPixels_.data();
      // The picked plane already has the destination's size, so it is drawn from its full bounds
      // with no scaling.
      if (picked != nullptr && media::CopyBitsThroughPixels(picked, pixels, pixmap, &picked->bounds,
                                                            &to, mode, clip, rows) == media::noErr)
        return media::noErr;
      // Rows can be computed straight from the samples only at equal size. If the draw is smaller
      // and picking failed, the copy has to scale, and the pixel table skipped earlier is built
      // now.
      const bool direct = computed && equal;
      if (picked == nullptr && samplePixels.locked() &&
          (direct || BuildDrawPixels(lagging->pmTable) == media::noErr) &&
          media::CopyBitsThroughPixels(samples, direct ? nullptr : drawPixels_.data(), pixmap,
                                       &from, &to, mode, clip,
                                       direct ? rows : nullptr) == media::noErr)
        return media::noErr;
    }
    // Reached when the quick way was ruled out or one of its copies failed. display_ is looked at
    // again afterwards, and its pixmap is fetched only below, because catching up may change it.
    const media::OSErr err = CatchUpDisplay();
    if (err != media::noErr) return RECORDED(err);
    if (display_ == nullptr) return RECORDED(media::paramErr);
  }
  media::PixMapHandle shown = display_->GetPixMap();
  media::PixelsStateSaver shownPixels(shown);
  if (!shownPixels.locked()) return RECORDED(kPixelsNotLockedErr);
  (void)quality;  // every scaled copy averages (mode 64)

  if (drawCache_.enabled) {
    // The cache holds one scaled copy. A change of source, destination, mode or key drops it and a
    // new one is made.
    DrawCache& c = drawCache_;
    if (c.offscreen != nullptr && !(c.source == src && SameRect(c.destination, to) &&
                                    c.mode == mode && c.qualityKey == qualityKey))
      c.offscreen.reset();
    media::OSErr err = media::noErr;
    if (c.offscreen == nullptr) {
      const media::OSType format = media::GetPixMapPixelFormat(pixmap);
      // Made at the destination's size and in its format, so that repeated draws need no scaling.
      err = NewOffscreen(&c.offscreen, format != 0 ? format : media::GetPixDepth(pixmap),
                         static_cast<int16_t>(to.right - to.left),
                         static_cast<int16_t>(to.bottom - to.top));
      if (err == media::noErr && c.offscreen == nullptr) err = media::memFullErr;
      if (err == media::noErr) {
        media::PixMapHandle cachePm = c.offscreen->GetPixMap();
        media::PixelsStateSaver cachePixels(cachePm);
        media::GWorldSaver port(c.offscreen->GetGWorld());
        err = media::CopyBits(shown, cachePm, &from, &cachePm->bounds, mode, nullptr);
      }
      if (err == media::noErr) {
        // The key is written only after the copy has succeeded, so a failed one can't be taken for
        // a match later.
        c.source = src;
        c.destination = to;
        c.mode = mode;
        c.qualityKey = qualityKey;
      } else {
        c.offscreen.reset();
      }
    }
    if (err == media::noErr) {
      media::PixMapHandle cachePm = c.offscreen->GetPixMap();
      // Scaling was done when the cache was filled, so the averaging bit is masked off: a mode of
      // 64 becomes 0. If filling the cache failed, the direct copy below draws instead.
      return RECORDED(c.offscreen->CopyToPixMap(pixmap, &cachePm->bounds, &to,
                                                static_cast<int16_t>(mode & 63), clip));
    }
  }
  return RECORDED(media::CopyBits(shown, pixmap, &from, &to, mode, clip));
}

// Keeps the samples of the last scaled-down draw, so that drawing again at the same size does not
// pick them anew. The result belongs to picked_ and lasts until the next pick or
// ForgetPickedSamples; null sends the caller to its slower way.
const media::PixMap* zut_QTViewerDoc::PickSamples(const media::PixMap* samples,
                                                  const media::Rect& from, int32_t width,
                                                  int32_t height) {
  PickedSamples& p = picked_;
  // The match covers where the samples are, not what they hold. Code that rewrites them in place
  // must call ForgetPickedSamples, as ProcessRawFrame does.
  if (p.pixels != nullptr && p.source == samples && p.sourceBase == samples->baseAddr &&
      media::EqualRect(&p.from, &from) && p.width == width && p.height == height)
    return p.pixels.get();
  ForgetPickedSamples();
  const media::Rect bounds = media::MakeRect(0, 0, height, width);
  media::PixMapHandle plane = nullptr;
  // The plane keeps the samples' own format, not windowed pixels, so a pick stays usable when the
  // window changes.
  if (media::NewPixMapForFormat(&plane, samples->pixelFormat, &bounds, nullptr) != media::noErr ||
      plane == nullptr)
    return nullptr;
  media::PixMapOwner owner(plane);
  // A plain copy to the plane's size picks the samples that the scaled copy would read.
  if (media::CopyBits(samples, plane, &from, &bounds, media::srcCopy, nullptr) != media::noErr)
    return nullptr;
  // Stored only after the copy has succeeded; until then the local owner frees the plane on
  // failure and picked_ stays empty.
  p.pixels = std::move(owner);
  p.source = samples;
  p.sourceBase = samples->baseAddr;
  p.from = from;
  p.width = width;
  p.height = height;
  return p.pixels.get();
}

// Catches up first, so that the caller does not read pixels still waiting for an adjustment. A
// failure is recorded but the pointer is returned all the same, and it may be null. The document
// keeps ownership.
zut_Offscreen* zut_QTViewerDoc::rawOffscreen() {
  const media::OSErr err = CatchUpDisplay();
  if (err != media::noErr) RECORD_ERROR(err);
  return raw_.get();
}

// As with rawOffscreen, pending windowing is finished first. display_ is read after that, since
// catching up may change it.
zut_Offscreen* zut_QTViewerDoc::displayOffscreen() {
  const media::OSErr err = CatchUpDisplay();
  if (err != media::noErr) RECORD_ERROR(err);
  return display_;
}

// Puts the picture on the clipboard in two forms. Both are made before the clipboard is touched,
// so a failure in making either leaves its contents alone.
media::OSErr zut_QTViewerDoc::MakePicture(const media::Rect* rect) {
  if (state_ != kDocDrawable || display_ == nullptr) return RECORDED(media::paramErr);
  if (const media::OSErr err = CatchUpDisplay(); err != media::noErr) return RECORDED(err);
  media::PicHandle picture = nullptr;
  media::OSErr err = display_->MakePicture(&picture, rect, 0);
  // Owns the picture from here on, so that it is released whichever step fails. An empty handle is
  // then treated as a lack of memory.
  media::HandleOwner pictureOwner(picture);
  if (err == media::noErr && (picture == nullptr || media::GetHandleSize(picture) < 1))
    err = media::memFullErr;
  // Beside the picture, an image for the programs that do not read pictures.
  std::unique_ptr<CQTOffscreen> copy;
  if (err == media::noErr) err = display_->NewSubCopy(&copy, rect, 0);
  if (err == media::noErr && copy == nullptr) err = media::memFullErr;
  if (err == media::noErr) err = CP_Clipboard::PutImageAndPicture(copy->GetGWorld(), picture);
  return RECORDED(err);
}
