/*
 * Decompresses images into pixel maps through the component registered for a description's codec
 * type. One-shot calls gather their arguments into a FrameSettings, open a codec if none is given,
 * and run a preflight and a decode in RunFrame. A sequence keeps its codec, a copied description
 * and its settings in a mutex-guarded table keyed by number, so later frames reuse them in the
 * same RunFrame and the setters edit the stored state. A sequence has to be begun before frames
 * are drawn, and ending it releases what it owns. The last functions describe a pixel map as raw
 * data.
 */
#include "media/ImageCompression.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "media/Components.h"
#include "media/CopyBits.h"

namespace media {

bool IsImageCodecRequest(int16_t what) {
  switch (what) {
#define IMAGE_CODEC_REQUEST MEDIA_REQUEST_IS
#include "media/ImageCodec.def"
    default:
      return false;
  }
}

namespace {

// Searches from the start, so the first match is taken. On success the caller has to close the
// instance.
OSErr OpenCodecFor(ImageDescriptionHandle desc, ComponentInstance* ci) {
  ComponentDescription cd;
  cd.componentType = decompressorComponentType;
  cd.componentSubType = desc->cType;
  Component c = FindNextComponent(nullptr, cd);
  if (c == nullptr) return noCodecErr;
  return OpenAComponent(c, ci);
}

struct Sequence;

struct FrameSettings {
  Rect srcRect;
  // While false, RunFrame takes the whole image from the description of that moment. A sequence
  // that switches from a 320 by 240 description to a 640 by 480 one then draws the full larger
  // frame without a new rectangle.
  bool hasSrcRect = false;
  MatrixRecord matrix;
  int16_t mode = srcCopy;
  RgnHandle mask = nullptr;  // borrowed
  CodecQ accuracy = codecNormalQuality;
  CGrafPtr port = nullptr;
  CDSequenceDataSource* const* sources = nullptr;
  int32_t sourceCount = 0;
  ICMFrameTimeRecord frameTime;
};

// Builds a fresh parameter block for one frame and hands it to the codec. Both one-shot and
// sequence decoding end here; with preflight set, the codec sees the same block first in
// ImageCodecPreDecompress, and an error there stops the frame before decoding.
OSErr RunFrame(ComponentInstance codec, ImageDescriptionHandle desc, const void* data,
               int64_t dataSize, PixMap* dst, const FrameSettings& s, bool preflight,
               ICMDataProcRecord* dataProc, ICMProgressProcRecord* progressProc) {
  if (desc == nullptr || dst == nullptr) return paramErr;
  if (desc->width <= 0 || desc->height <= 0) return codecBadDataErr;
  // Zero or less means the size recorded in the description, which is how DecompressImage and
  // DecompressSequenceFrame, passing 0, work. A result of 0 is still accepted, and then data may
  // be null.
  if (dataSize <= 0) dataSize = desc->dataSize;
  if (dataSize < 0 || dataSize > INT32_MAX) return paramErr;
  if (data == nullptr && dataSize > 0) return paramErr;
  CodecCapabilities caps;
  CodecDecompressParams p;
  p.imageDescription = desc;
  p.data = static_cast<Ptr>(const_cast<void*>(data));
  p.bufferSize = static_cast<int32_t>(dataSize);
  p.capabilities = &caps;
  if (dataProc != nullptr) p.dataProcRecord = *dataProc;
  if (progressProc != nullptr) p.progressProcRecord = *progressProc;
  p.port = s.port;
  p.dstPixMap = dst;
  p.srcRect = s.hasSrcRect ? s.srcRect : MakeRect(0, 0, desc->height, desc->width);
  p.matrix = &s.matrix;
  p.accuracy = s.accuracy;
  p.transferMode = s.mode;
  p.clip = s.mask;
  p.stopLine = desc->height;
  p.dataSources = s.sources;
  p.dataSourceCount = s.sourceCount;
  p.frameTimeRecord = s.frameTime;
  if (preflight) {
    OSErr err = ImageCodecPreDecompress(codec, &p);
    if (err != noErr) return err;
  }
  return ImageCodecBandDecompress(codec, &p);
}

struct Sequence {
  ComponentInstance codec = nullptr;
  bool ownsCodec = false;
  ImageDescriptionHandle desc = nullptr;
  FrameSettings settings;
  // Owned copy of the caller's mask; settings.mask points at the same region and has to change
  // with it.
  RgnHandle mask = nullptr;
  // True after a frame that succeeded; a failed frame or a new description clears it, and the next
  // frame preflights again.
  bool preflighted = false;
  std::vector<std::unique_ptr<CDSequenceDataSource>> sources;
  // The same sources as plain pointers in the same order, because the codec takes an array of
  // pointers. Both vectors have to be changed together.
  std::vector<CDSequenceDataSource*> sourceList;
  ~Sequence() {
    // The descriptions are released by hand while the source objects still exist; the unique_ptrs
    // free those after this body.
    for (auto& src : sources) DisposeImageDescription(src->description);
    if (ownsCodec && codec != nullptr) (void)CloseComponent(codec);  // closed even on error
    DisposeImageDescription(desc);
    if (mask != nullptr) DisposeRgn(mask);
  }
};

// Guards the map and the number counter. It is not recursive, so a function holding it must not
// call FindSequence or SequenceOfSource.
std::mutex gSeqMutex;
std::map<ImageSequence, std::shared_ptr<Sequence>> gSequences;
ImageSequence gNextSequence = 1;

// Returns a shared pointer, so a sequence ended while a caller still works on it lives until that
// caller lets go.
std::shared_ptr<Sequence> FindSequence(ImageSequence id) {
  std::lock_guard lock(gSeqMutex);
  auto it = gSequences.find(id);
  return it == gSequences.end() ? nullptr : it->second;
}

}  // namespace

OSErr FDecompressImage(const void* data, int64_t dataSize, ImageDescriptionHandle desc, PixMap* dst,
                       const Rect* srcRect, const MatrixRecord* matrix, int16_t mode,
                       RgnHandle mask, CodecQ accuracy, ComponentInstance codec,
                       ICMDataProcRecord* dataProc, ICMProgressProcRecord* progressProc) {
  if (desc == nullptr || !IsValidPixMap(dst)) return paramErr;
  FrameSettings s;
  if (srcRect != nullptr) {
    s.srcRect = *srcRect;
    s.hasSrcRect = true;
  }
  if (matrix != nullptr) s.matrix = *matrix;
  s.mode = mode;
  s.mask = mask;
  s.accuracy = accuracy;
  ComponentInstance ci = codec;
  if (ci == nullptr) {
    OSErr err = OpenCodecFor(desc, &ci);
    if (err != noErr) return err;
  }
  OSErr err = RunFrame(ci, desc, data, dataSize, dst, s, true, dataProc, progressProc);
  if (codec == nullptr) (void)CloseComponent(ci);  // closed even on error
  return err;
}

OSErr DecompressImage(const void* data, ImageDescriptionHandle desc, PixMap* dst,
                      const Rect* srcRect, const Rect* dstRect, int16_t mode, RgnHandle mask) {
  if (desc == nullptr || !IsValidPixMap(dst)) return paramErr;
  Rect src = srcRect != nullptr ? *srcRect : MakeRect(0, 0, desc->height, desc->width);
  // Without dstRect the image keeps its size at the top-left of the bounds. A 320 by 240 image and
  // bounds starting at top 10, left 20 give top 10, left 20, bottom 250, right 340, so the matrix
  // only shifts.
  Rect d = dstRect != nullptr ? *dstRect
                              : MakeRect(dst->bounds.top, dst->bounds.left,
                                         dst->bounds.top + (src.bottom - src.top),
                                         dst->bounds.left + (src.right - src.left));
  MatrixRecord m;
  RectMatrix(&m, &src, &d);
  return FDecompressImage(data, 0, desc, dst, &src, &m, mode, mask, codecNormalQuality, nullptr);
}

OSErr DecompressSequenceBegin(ImageSequence* seqID, ImageDescriptionHandle desc, CGrafPtr port,
                              GDHandle, const Rect* srcRect, const MatrixRecord* matrix,
                              int16_t mode, RgnHandle mask, int32_t, CodecQ accuracy,
                              ComponentInstance codec) {
  if (seqID == nullptr || desc == nullptr) return paramErr;
  *seqID = 0;
  auto seq = std::make_shared<Sequence>();
  OSErr err = CopyImageDescription(desc, &seq->desc);
  if (err != noErr) return err;
  if (codec != nullptr) {
    seq->codec = codec;
  } else {
    err = OpenCodecFor(desc, &seq->codec);
    if (err != noErr) return err;
    seq->ownsCodec = true;
  }
  // A null port is resolved now, so later changes of the current port do not move the sequence.
  seq->settings.port = port != nullptr ? port : GetQDPort();
  if (srcRect != nullptr) {
    seq->settings.srcRect = *srcRect;
    seq->settings.hasSrcRect = true;
  }
  if (matrix != nullptr) seq->settings.matrix = *matrix;
  seq->settings.mode = mode;
  seq->settings.accuracy = accuracy;
  if (mask != nullptr) {
    seq->mask = NewRgn();
    CopyRgn(mask, seq->mask);
    seq->settings.mask = seq->mask;
  }
  std::lock_guard lock(gSeqMutex);
  *seqID = gNextSequence++;
  gSequences[*seqID] = std::move(seq);
  return noErr;
}

OSErr DecompressSequenceFrameS(ImageSequence seqID, const void* data, int64_t dataSize,
                               int32_t inFlags, int32_t* outFlags,
                               ICMCompletionProcRecord* asyncCompletionProc) {
  return DecompressSequenceFrameWhen(seqID, data, dataSize, inFlags, outFlags, asyncCompletionProc,
                                     nullptr);
}

// Draws one frame with the stored settings. The port and its pixel map are looked up and checked
// per frame because the port is borrowed and can change between frames.
OSErr DecompressSequenceFrameWhen(ImageSequence seqID, const void* data, int64_t dataSize, int32_t,
                                  int32_t* outFlags, ICMCompletionProcRecord* asyncCompletionProc,
                                  const ICMFrameTimeRecord* frameTime) {
  auto seq = FindSequence(seqID);
  if (seq == nullptr) return paramErr;
  if (outFlags != nullptr) *outFlags = 0;
  if (!IsValidPort(seq->settings.port)) return paramErr;
  PixMap* dst = GetPortPixMap(seq->settings.port);
  if (!IsValidPixMap(dst)) return paramErr;
  FrameSettings settings = seq->settings;
  // Filled into a copy for this frame, since adding a source can move the vector's storage and
  // leave a stored pointer stale.
  settings.sources = seq->sourceList.data();
  settings.sourceCount = static_cast<int32_t>(seq->sourceList.size());
  if (frameTime != nullptr) settings.frameTime = *frameTime;
  OSErr err = RunFrame(seq->codec, seq->desc, data, dataSize, dst, settings, !seq->preflighted,
                       nullptr, nullptr);
  seq->preflighted = err == noErr;
  // Called before returning, with the decode result, also when decoding failed. The earlier
  // paramErr exits do not reach it.
  if (asyncCompletionProc != nullptr && asyncCompletionProc->completionProc != nullptr) {
    asyncCompletionProc->completionProc(err, 0, asyncCompletionProc->completionRefCon);
  }
  return err;
}

OSErr DecompressSequenceFrame(ImageSequence seqID, const void* data, int32_t inFlags,
                              int32_t* outFlags, ICMCompletionProcRecord* asyncCompletionProc) {
  return DecompressSequenceFrameS(seqID, data, 0, inFlags, outFlags, asyncCompletionProc);
}

OSErr SetDSequenceImageDescription(ImageSequence seqID, ImageDescriptionHandle desc) {
  auto seq = FindSequence(seqID);
  if (seq == nullptr || desc == nullptr) return paramErr;
  // The copy is made first, so a failure leaves the old description in use.
  ImageDescriptionHandle copy = nullptr;
  OSErr err = CopyImageDescription(desc, &copy);
  if (err != noErr) return err;
  DisposeImageDescription(seq->desc);
  seq->desc = copy;
  seq->preflighted = false;
  return noErr;
}

OSErr SetDSequenceMatrix(ImageSequence seqID, const MatrixRecord* matrix) {
  auto seq = FindSequence(seqID);
  if (seq == nullptr) return paramErr;
  seq->settings.matrix = matrix != nullptr ? *matrix : MatrixRecord{};
  return noErr;
}

OSErr SetDSequenceTransferMode(ImageSequence seqID, int16_t mode, const RGBColor*) {
  auto seq = FindSequence(seqID);
  if (seq == nullptr) return paramErr;
  seq->settings.mode = mode;
  return noErr;
}

OSErr SetDSequenceAccuracy(ImageSequence seqID, CodecQ accuracy) {
  auto seq = FindSequence(seqID);
  if (seq == nullptr) return paramErr;
  seq->settings.accuracy = accuracy;
  return noErr;
}

OSErr SetDSequenceSrcRect(ImageSequence seqID, const Rect* srcRect) {
  auto seq = FindSequence(seqID);
  if (seq == nullptr) return paramErr;
  seq->settings.hasSrcRect = srcRect != nullptr;
  if (srcRect != nullptr) seq->settings.srcRect = *srcRect;
  return noErr;
}

OSErr SetDSequenceMask(ImageSequence seqID, RgnHandle mask) {
  auto seq = FindSequence(seqID);
  if (seq == nullptr) return paramErr;
  if (seq->mask != nullptr) DisposeRgn(seq->mask);
  seq->mask = nullptr;
  if (mask != nullptr) {
    seq->mask = NewRgn();
    CopyRgn(mask, seq->mask);
  }
  // Repoints the settings, which would otherwise still refer to the region disposed above.
  seq->settings.mask = seq->mask;
  return noErr;
}

OSErr GetDSequenceCodec(ImageSequence seqID, ComponentInstance* codec) {
  auto seq = FindSequence(seqID);
  if (seq == nullptr || codec == nullptr) return paramErr;
  *codec = seq->codec;
  return noErr;
}

OSErr CDSequenceEnd(ImageSequence seqID) {
  // Declared outside the locked block so that the destructor, which may close the codec, runs
  // after the mutex is released.
  std::shared_ptr<Sequence> seq;
  {
    std::lock_guard lock(gSeqMutex);
    auto it = gSequences.find(seqID);
    if (it == gSequences.end()) return paramErr;
    seq = std::move(it->second);
    gSequences.erase(it);
  }
  return noErr;
}

OSErr CDSequenceNewDataSource(ImageSequence seqID, ImageSequenceDataSource* sourceID,
                              OSType sourceType, int32_t sourceInputNumber,
                              ImageDescriptionHandle dataDescription) {
  if (sourceID == nullptr) return paramErr;
  *sourceID = nullptr;
  auto seq = FindSequence(seqID);
  if (seq == nullptr || dataDescription == nullptr) return paramErr;
  auto src = std::make_unique<CDSequenceDataSource>();
  OSErr err = CopyImageDescription(dataDescription, &src->description);
  if (err != noErr) return err;
  src->sourceType = sourceType;
  src->sourceInputNumber = sourceInputNumber;
  std::lock_guard lock(gSeqMutex);
  *sourceID = src.get();
  seq->sourceList.push_back(src.get());
  seq->sources.push_back(std::move(src));
  return noErr;
}

namespace {
// The sequence that owns a data source, or null.
std::shared_ptr<Sequence> SequenceOfSource(ImageSequenceDataSource sourceID) {
  std::lock_guard lock(gSeqMutex);
  for (auto& [id, seq] : gSequences) {
    for (auto* s : seq->sourceList) {
      if (s == sourceID) return seq;
    }
  }
  return nullptr;
}
}  // namespace

OSErr CDSequenceSetSourceData(ImageSequenceDataSource sourceID, const void* data, int64_t size) {
  if (sourceID == nullptr || size < 0 || (data == nullptr && size > 0)) return paramErr;
  if (SequenceOfSource(sourceID) == nullptr) return paramErr;
  sourceID->data = data;
  sourceID->dataSize = size;
  // Counts up on each accepted call, even with the same pointer and size, so a change inside the
  // buffer shows as well.
  ++sourceID->changedSeed;
  return noErr;
}

OSErr CDSequenceDisposeDataSource(ImageSequenceDataSource sourceID) {
  auto seq = SequenceOfSource(sourceID);
  if (seq == nullptr) return paramErr;
  // Locked after SequenceOfSource has returned, because that function takes the same mutex.
  std::lock_guard lock(gSeqMutex);
  auto& list = seq->sourceList;
  list.erase(std::remove(list.begin(), list.end(), sourceID), list.end());
  for (auto it = seq->sources.begin(); it != seq->sources.end(); ++it) {
    if (it->get() == sourceID) {
      DisposeImageDescription((*it)->description);
      seq->sources.erase(it);
      break;
    }
  }
  return noErr;
}

// Maps a description back to a pixel format. The 16-bit grey type is its own codec type and is
// tested before the raw check that would turn it down; for raw data the depth is the format,
// except that 24 gives the 32-bit ARGB format.
OSType RawPixelFormatForDescription(const ImageDescription* desc) {
  if (desc == nullptr) return 0;
  if (desc->cType == k16GrayPixelFormat) return k16GrayPixelFormat;
  if (desc->cType != kRawCodecType) return 0;
  switch (desc->depth) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 32:
    case 33:
    case 34:
    case 36:
    case 40:
      return static_cast<OSType>(desc->depth);
    case 24:
      return k32ARGBPixelFormat;
    default:
      return 0;
  }
}

OSErr MakeImageDescriptionForPixMap(PixMapHandle pixmap, ImageDescriptionHandle* idh) {
  if (idh == nullptr) return paramErr;
  *idh = nullptr;
  if (!IsValidPixMap(pixmap)) return paramErr;
  OSType format = GetPixMapPixelFormat(pixmap);
  // The pixels as they are: all of a dense screen's block.
  const Rect block = GetPixelBlockRect(pixmap);
  const int32_t width = RectWidth(block);
  const int32_t height = RectHeight(block);
  int16_t depth = 0;
  FourCC cType = kRawCodecType;
  // This format is a four-character code, far above 40, so it is handled before the range test,
  // which would otherwise refuse it with cDepthErr.
  if (format == k16GrayPixelFormat) {
    cType = k16GrayPixelFormat;
    depth = 16;
  } else if (format <= 40) {
    depth = static_cast<int16_t>(format);
  } else {
    return cDepthErr;
  }
  const int64_t rowBytes = PixelRowBytes(format, width);
  // dataSize is 32 bits wide. With rows of 65536 bytes, 32767 rows come to 2147418112 and fit,
  // while 32768 rows come to 2147483648, one over the limit.
  if (rowBytes < 0 || rowBytes * height > INT32_MAX) return memFullErr;
  ImageDescriptionHandle desc = nullptr;
  OSErr err = NewImageDescription(&desc);
  if (err != noErr) return err;
  desc->cType = cType;
  desc->width = static_cast<int16_t>(width);
  desc->height = static_cast<int16_t>(height);
  desc->hRes = pixmap->hRes;
  desc->vRes = pixmap->vRes;
  desc->dataSize = static_cast<int32_t>(rowBytes * height);
  desc->frameCount = 1;
  desc->depth = depth;
  desc->clutID = -1;
  desc->vendor = kAppleManufacturerCode;
  SetImageDescriptionName(desc, cType == kRawCodecType ? "None" : "16-bit Grayscale");
  // The description takes its own copy of the table; if that fails, *idh stays null.
  if (format <= 8 && pixmap->pmTable != nullptr) {
    err = SetImageDescriptionCTable(desc, pixmap->pmTable);
    if (err != noErr) {
      DisposeImageDescription(desc);
      return err;
    }
  }
  *idh = desc;
  return noErr;
}

OSErr GetImageDescriptionFromPixMap(PixMapHandle pixmap, ImageDescriptionHandle* idh) {
  return MakeImageDescriptionForPixMap(pixmap, idh);
}

}  // namespace media
