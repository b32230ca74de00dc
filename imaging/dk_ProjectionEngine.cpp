#include "imaging/dk_ProjectionEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_SequenceBase.h"
#include "imaging/dk_DerivedFrames.h"
#include "imaging/dk_DerivedObjectWriter.h"
#include "imaging/zut_ImageSource.h"
#include "imaging/zut_Offscreen.h"
#include "media/GWorld.h"
#include "media/PixMap.h"

namespace {

media::OSType PixelFormatOf(media::PixMapHandle pm) {
  return pm->pixelFormat != 0 ? pm->pixelFormat : static_cast<media::OSType>(pm->pixelSize);
}

// The folds are built for AVX2 too (chosen at run time): the byte swaps and unsigned 16-bit
// comparisons then run 16 samples at a time, which keeps the fold as fast as reading the frames.
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define OSTREL_FOLD_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define OSTREL_FOLD_CLONES
#endif

// Big-endian 16-bit samples: the larger (or smaller) number wins, bytes kept as stored.
OSTREL_FOLD_CLONES
void FoldRow16(uint16_t* __restrict accumulator, const uint16_t* __restrict frame, int32_t count,
               bool max) {
  if (max) {
    for (int32_t x = 0; x < count; ++x)
      accumulator[x] = __builtin_bswap16(
          std::max(__builtin_bswap16(accumulator[x]), __builtin_bswap16(frame[x])));
  } else {
    for (int32_t x = 0; x < count; ++x)
      accumulator[x] = __builtin_bswap16(
          std::min(__builtin_bswap16(accumulator[x]), __builtin_bswap16(frame[x])));
  }
}

// 8-bit grey holds 255 minus the grey value: the larger grey value is the smaller byte.
OSTREL_FOLD_CLONES
void FoldRow8(uint8_t* __restrict accumulator, const uint8_t* __restrict frame, int32_t count,
              bool max) {
  if (max) {
    for (int32_t x = 0; x < count; ++x) accumulator[x] = std::min(accumulator[x], frame[x]);
  } else {
    for (int32_t x = 0; x < count; ++x) accumulator[x] = std::max(accumulator[x], frame[x]);
  }
}

// Folds rows of samples (rows `rowBytes` apart, of the format) into the accumulator's pixels,
// whose layout they share.
void FoldRows(media::PixMapHandle to, const uint8_t* from, int64_t rowBytes, media::OSType format,
              int32_t columns, int32_t rows, int32_t mode) {
  const bool sixteen = format == kDerivedGrey16;
  for (int32_t y = 0; y < rows; ++y) {
    auto* a = reinterpret_cast<uint8_t*>(to->baseAddr) + y * to->rowBytesFull;
    const uint8_t* f = from + y * rowBytes;
    // Rows start on 4-byte boundaries, so 16-bit samples are aligned.
    if (sixteen) {
      FoldRow16(reinterpret_cast<uint16_t*>(a), reinterpret_cast<const uint16_t*>(f), columns,
                mode == kProjectionMax);
    } else {
      FoldRow8(a, f, columns, mode == kProjectionMax);
    }
  }
}

media::OSErr Accumulate(int32_t frame, dk_SequenceBase* sequence, zut_Offscreen* accumulator,
                        int32_t mode, zut_ImageBuffer* frameCache) {
  std::unique_ptr<zut_Offscreen> decoded;
  const media::OSErr err = DecodeSequenceFrame(frame, sequence, &decoded, frameCache);
  if (err != media::noErr || decoded == nullptr) return err;
  return FoldFrame(accumulator, decoded.get(), mode);
}

int32_t NormalFrame(dk_SequenceBase* sequence, int32_t frame) {
  return frame == 0 ? sequence->GetCurrentFrame() : frame;
}

// The derived object written and opened as a new image file whose temporary file goes when its
// source is released; null when it cannot be written or opened (nothing is then left behind).
std::unique_ptr<dk_ImageFile> WriteProjection(toolkit::DataSet* object) {
  if (object == nullptr) return nullptr;
  dk_FileSpec written;
  if (!WriteDerivedFile(object, &written, "MIP_")) return nullptr;
  auto image = std::make_unique<dk_ImageFile>();
  if (image->OpenImageSource(kOpenDicom, written) != media::noErr) {
    // An image without its source could never be shown: the file goes, and so does the image.
    (void)std::remove(written.Path().c_str());  // nothing more to do if it fails
    return nullptr;
  }
  if (auto* opened = dynamic_cast<zut_ImageSource*>(image->GetImageSource()))
    opened->SetDeleteOnRelease(true);
  (void)image->EnsureRecord();  // read ahead; its readers report
  return image;
}

// The projection of frames of real values (32-bit integers, floats), folded as the values they
// are and written as such; `accumulator` holds the start frame's. Values that are not numbers
// give way to any number.
std::unique_ptr<dk_ImageFile> MakeRealProjection(int32_t start, int32_t end, int32_t mode,
                                                 dk_SequenceBase* source,
                                                 dk_FrameValues accumulator,
                                                 const std::function<bool(int32_t)>& step,
                                                 bool* mismatch) {
  if (mode == kProjectionMax || mode == kProjectionMin) {
    dk_FrameValues frame;
    for (int32_t f = start + 1; f <= end; ++f) {
      if (step(f - start + 1)) return nullptr;
      const media::OSErr err = ReadSequenceFrameValues(f, source, true, &frame);
      if (err == media::paramErr) continue;  // not of the DICOM importer: passed over
      if (err != media::noErr) return nullptr;
      // Folding a frame of another size would mix unrelated pixels.
      if (frame.rows != accumulator.rows || frame.columns != accumulator.columns) {
        *mismatch = true;
        return nullptr;
      }
      std::vector<double>& a = accumulator.values;
      const std::vector<double>& v = frame.values;
      if (mode == kProjectionMax)
        for (size_t i = 0; i < a.size(); ++i) a[i] = std::fmax(a[i], v[i]);
      else
        for (size_t i = 0; i < a.size(); ++i) a[i] = std::fmin(a[i], v[i]);
    }
  }
  auto object =
      MakeDerivedRealDataSet(source, start + (end - start) / 2, mode, 1, accumulator, nullptr);
  return WriteProjection(object.get());
}

// Whether FoldFrame takes the frame into the accumulator: a frame without pixels is passed
// over, one of another size or pixel format is not.
bool FoldsInto(const zut_Offscreen* accumulator, const zut_Offscreen* frame) {
  if (frame->GetGWorld() == nullptr || accumulator->GetGWorld() == nullptr) return true;
  media::PixMapHandle to = accumulator->GetPixMap();
  media::PixMapHandle from = frame->GetPixMap();
  if (to == nullptr || from == nullptr) return true;  // FoldFrame refuses them as it can
  return PixelFormatOf(from) == PixelFormatOf(to) &&
         media::RectWidth(from->bounds) == media::RectWidth(to->bounds) &&
         media::RectHeight(from->bounds) == media::RectHeight(to->bounds);
}

}  // namespace

media::OSErr FoldFrame(zut_Offscreen* accumulator, const zut_Offscreen* frame, int32_t mode) {
  if (accumulator == nullptr || frame == nullptr) return media::paramErr;
  if (frame->GetGWorld() == nullptr || accumulator->GetGWorld() == nullptr) return media::noErr;
  media::PixMapHandle to = accumulator->GetPixMap();
  media::PixMapHandle from = frame->GetPixMap();
  if (to == nullptr || from == nullptr) return media::paramErr;
  const media::OSType format = PixelFormatOf(from);
  if (format != PixelFormatOf(to) ||
      media::RectWidth(from->bounds) != media::RectWidth(to->bounds) ||
      media::RectHeight(from->bounds) != media::RectHeight(to->bounds))
    return media::paramErr;
  media::PixelsStateSaver toPixels(to);
  media::PixelsStateSaver fromPixels(from);
  if (!toPixels.locked() || !fromPixels.locked() || to->baseAddr == nullptr ||
      from->baseAddr == nullptr)
    return media::paramErr;
  if (mode == kProjectionMax || mode == kProjectionMin)
    FoldRows(to, reinterpret_cast<const uint8_t*>(from->baseAddr), from->rowBytesFull, format,
             media::RectWidth(from->bounds), media::RectHeight(from->bounds), mode);
  return media::noErr;
}

media::OSErr AccumulateFrameMax(int32_t frame, dk_SequenceBase* sequence,
                                zut_Offscreen* accumulator, zut_ImageBuffer* frameCache) {
  return Accumulate(frame, sequence, accumulator, kProjectionMax, frameCache);
}

media::OSErr AccumulateFrameMin(int32_t frame, dk_SequenceBase* sequence,
                                zut_Offscreen* accumulator, zut_ImageBuffer* frameCache) {
  return Accumulate(frame, sequence, accumulator, kProjectionMin, frameCache);
}

void ComputePixelValueRange(zut_Offscreen* offscreen, dk_ImageFile* element, int32_t* smallest,
                            int32_t* largest) {
  int32_t lo = 0x40000000;
  int32_t hi = -0x40000000;
  media::PixMapHandle pm =
      offscreen != nullptr && offscreen->GetGWorld() != nullptr ? offscreen->GetPixMap() : nullptr;
  if (pm == nullptr) {
    *smallest = lo;
    *largest = hi;
    return;
  }
  uint32_t mask = 0xFFFF;
  const FileInfoRecord* record = element != nullptr ? element->EnsureRecord() : nullptr;
  if (record != nullptr && record->bitsAllocated == 16 && record->bitsStored > 0 &&
      record->bitsStored < 16)
    mask = 0xFFFFu >> (16 - record->bitsStored);
  {
    media::PixelsStateSaver pixels(pm);
    if (pixels.locked() && pm->baseAddr != nullptr) {
      const int32_t rows = media::RectHeight(pm->bounds);
      const int32_t columns = media::RectWidth(pm->bounds);
      const bool sixteen = PixelFormatOf(pm) == kDerivedGrey16;
      for (int32_t y = 0; y < rows; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(pm->baseAddr) + y * pm->rowBytesFull;
        for (int32_t x = 0; x < columns; ++x) {
          const int32_t v = sixteen
                                ? static_cast<int32_t>(((row[2 * x] << 8) | row[2 * x + 1]) & mask)
                                : 255 - row[x];
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      }
    }
  }
  *smallest = lo;
  *largest = lo == hi ? lo + 20 : hi;
}

std::unique_ptr<dk_ImageFile> MakeProjectionImage(int32_t start, int32_t mode,
                                                  dk_SequenceBase* source, int32_t end,
                                                  zut_ImageBuffer* frameCache, bool* mismatch) {
  bool unused = false;
  if (mismatch == nullptr) mismatch = &unused;
  *mismatch = false;
  if (source == nullptr) return nullptr;
  IdleWorkSuspender idle;
  if (source->GetFrameInfoArray() == nullptr) source->BuildFrameArray();
  start = NormalFrame(source, start);
  end = NormalFrame(source, end);
  if (start < 1 || end < start || end > source->GetFrameCount()) return nullptr;
  const int32_t n = end - start + 1;
  auto step = [n](int32_t k) { return DerivedProgressStep(k, n); };

  if (step(1)) return nullptr;
  dk_FrameValues values;
  if (ReadSequenceFrameValues(start, source, true, &values) == media::noErr)
    return MakeRealProjection(start, end, mode, source, std::move(values), step, mismatch);
  std::unique_ptr<zut_Offscreen> accumulator;
  if (DecodeSequenceFrame(start, source, &accumulator, frameCache) != media::noErr ||
      accumulator == nullptr)
    return nullptr;
  if (mode == kProjectionMax || mode == kProjectionMin) {
    // Each frame is decoded (or read from the cache) straight into one scratch frame of the
    // accumulator's layout and folded from there; a frame of another layout is decoded as it
    // is, and refused as no part of the same volume.
    media::PixMapHandle pm = accumulator->GetPixMap();
    if (pm == nullptr) return nullptr;
    media::PixelsStateSaver pixels(pm);
    if (!pixels.locked() || pm->baseAddr == nullptr) return nullptr;
    const int32_t width = media::RectWidth(pm->bounds), height = media::RectHeight(pm->bounds);
    const int64_t rowBytes = pm->rowBytesFull;
    const media::OSType format = PixelFormatOf(pm);
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[size_t(rowBytes) * height]);
    if (scratch == nullptr) return nullptr;
    for (int32_t f = start + 1; f <= end; ++f) {
      if (step(f - start + 1)) return nullptr;
      if (DecodeSequenceFrameInto(f, source, scratch.get(), rowBytes, width, height, format,
                                  frameCache) == media::noErr) {
        FoldRows(pm, scratch.get(), rowBytes, format, width, height, mode);
        continue;
      }
      std::unique_ptr<zut_Offscreen> decoded;
      if (DecodeSequenceFrame(f, source, &decoded, frameCache) != media::noErr) return nullptr;
      if (decoded == nullptr) continue;
      if (!FoldsInto(accumulator.get(), decoded.get())) {
        *mismatch = true;
        return nullptr;
      }
      if (FoldFrame(accumulator.get(), decoded.get(), mode) != media::noErr) return nullptr;
    }
  }
  int32_t smallest = 0, largest = 0;
  ComputePixelValueRange(accumulator.get(), source->GetFrameElement(start), &smallest, &largest);
  const int32_t middle = start + (end - start) / 2;
  int32_t valueShift = 0;
  if (ReadFrameValueShift(middle, source, &valueShift) != media::noErr) return nullptr;
  auto object = MakeDerivedDataSet(source, middle, mode, 1, accumulator.get(), true, smallest,
                                   largest, nullptr, valueShift);
  return WriteProjection(object.get());
}
