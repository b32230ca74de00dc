#include "imaging/dk_ResliceEngine.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "app/zut_Alerts.h"
#include "app/zut_FormatHelpers.h"
#include "dicom_model/dk_Budgets.h"
#include "dicom_model/dk_DicomTags.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_LoadProgress.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SliceOrderedElem.h"
#include "imaging/CImporterPlus.h"
#include "imaging/dk_DerivedFrames.h"
#include "imaging/dk_DerivedObjectWriter.h"
#include "imaging/zut_ImageSource.h"
#include "imaging/zut_Offscreen.h"
#include "imaging/zut_QTDrawing.h"
#include "imaging/zut_QTUtils.h"
#include "media/GWorld.h"
#include "media/ParallelRows.h"
#include "media/PixMap.h"

namespace {

media::FourCC PixelFormatOf(media::PixMapHandle pm) {
  return pm->pixelFormat != 0 ? pm->pixelFormat : static_cast<media::FourCC>(pm->pixelSize);
}

using SliceGeometry = dk_SliceGeometry;

// The geometry of the start frame, from an empty offscreen made as its decoding would make
// it: the volume is checked before any slice is decoded.
media::OSErr ReadGeometry(dk_SequenceBase* source, int32_t start, SliceGeometry* g) {
  if (source == nullptr || g == nullptr) return media::paramErr;
  if (source->GetFrameInfoArray() == nullptr) source->BuildFrameArray();
  dk_FrameInfo* record = source->GetFrameInfo(start);
  auto* opened = record != nullptr ? dynamic_cast<zut_ImageSource*>(record->imageSource) : nullptr;
  CImporter* importer = opened != nullptr ? opened->GetImporter() : nullptr;
  if (importer == nullptr) return media::paramErr;
  std::unique_ptr<zut_Offscreen> first;
  {
    ImporterIndexSaver saver(importer);
    media::OSErr err = importer->SetImageIndex(record->frameNumber);
    int16_t width = 0, height = 0;
    if (err == media::noErr)
      err = GetImporterImageFormat(importer, &width, &height, nullptr, nullptr);
    if (err == media::noErr) err = MakeDicomOffscreenSized(importer, &first, width, height);
    if (err != media::noErr) return err;
  }
  if (first == nullptr || first->GetPixMap() == nullptr) return media::paramErr;
  media::PixMapHandle pm = first->GetPixMap();
  g->width = media::RectWidth(pm->bounds);
  g->height = media::RectHeight(pm->bounds);
  g->rowBytes = pm->rowBytesFull;
  g->format = PixelFormatOf(pm);
  g->sampleBytes = g->format == kDerivedGrey16 ? 2 : 1;
  g->sliceBytes = static_cast<uint64_t>(g->rowBytes) * static_cast<uint64_t>(g->height);
  if (g->width <= 0 || g->height <= 0 || g->rowBytes < int64_t{g->width} * g->sampleBytes)
    return media::paramErr;
  return media::noErr;
}

// A frame of real values (32-bit integers, floats) goes into the volume as its values, 64-bit
// floats in host order: the reslice cuts them as they are.
media::OSErr ReadRealGeometry(dk_SequenceBase* source, int32_t start, SliceGeometry* g,
                              int32_t* unit) {
  dk_FrameValues form;
  const media::OSErr err = ReadSequenceFrameValues(start, source, false, &form);
  if (err != media::noErr) return err;
  g->width = form.columns;
  g->height = form.rows;
  g->format = kDerivedRealFormat;
  g->sampleBytes = 8;
  g->rowBytes = int64_t{g->width} * 8;
  g->sliceBytes = static_cast<uint64_t>(g->rowBytes) * static_cast<uint64_t>(g->height);
  *unit = form.unit;
  return g->width > 0 && g->height > 0 ? media::noErr : media::paramErr;
}

// Whether memory may hold a volume of that many bytes.
bool VolumeFits(uint64_t bytes) {
  const int64_t half = ImageMemoryCeiling();
  return bytes <= kMaxResliceVolume && (half <= 0 || bytes <= static_cast<uint64_t>(half));
}

// Every slice straight into its place in the volume, from the frame cache where it holds the
// frame; the progress display takes its events (and its Stop) between slices.
media::OSErr ReadVolume(dk_SequenceBase* source, int32_t start, int32_t end, const SliceGeometry& g,
                        dk_ResliceVolume* volume, zut_ImageBuffer* cache) {
  if (volume->source == source && volume->start == start && volume->end == end) return media::noErr;
  volume->source = nullptr;
  std::unique_ptr<dk_DicomBaseElem> order = MakeSliceOrderList(source);
  const dk_DicomBaseElem* slice = order->FirstChild();
  for (int32_t i = 1; i < start && slice != nullptr; ++i) slice = slice->Next();
  for (int32_t i = start; i <= end; ++i, slice = slice != nullptr ? slice->Next() : nullptr) {
    if (DerivedProgressPoll()) return media::userCanceledErr;
    const auto* ordered = dynamic_cast<const dk_SliceOrderedElem*>(slice);
    if (ordered == nullptr) return media::paramErr;
    uint8_t* destination = volume->bytes.get() + uint64_t(i - start) * g.sliceBytes;
    const media::OSErr err = ReadSliceFramePixels(ordered->frameNumber, source, destination,
                                                  g.width, g.height, g.rowBytes, g.format, cache);
    if (err != media::noErr) return err;
  }
  volume->source = source;
  volume->start = start;
  volume->end = end;
  return media::noErr;
}

// The volume's memory, not yet touched: in pages of 2 MB where the system offers them, since
// faulting in 300 MB a 4 kB page at a time costs more than reading the slices.
uint8_t* NewVolumeBytes(uint64_t bytes) {
  auto* memory = new (std::nothrow) uint8_t[bytes];
  if (memory == nullptr) return nullptr;
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const auto at = reinterpret_cast<uintptr_t>(memory);
  const uintptr_t first = (at + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (at + bytes) & ~(kHugePage - 1);
  if (last > first)
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a wish only
  return memory;
}

// The output height: the slice count, or stretched to the slice spacing over the pixel size.
int32_t OutputHeight(dk_SequenceBase* source, int32_t type, int32_t slices, int32_t start) {
  bool stretch = slices < kStretchSliceLimit;
  int32_t stretched = 0;
  if (stretch) {
    const float s = std::fabs(source->ComputeSliceSpacing());
    dk_ImageFile* file = source->GetFrameElement(start);
    const FileInfoRecord* record = file != nullptr ? file->EnsureRecord() : nullptr;
    // The spacing along the output rows: between the source's columns for X, rows for Y.
    const float p = record != nullptr
                        ? static_cast<float>(record->pixelSpacing[type == kResliceX ? 1 : 0])
                        : 0.0f;
    if (s == 0 || p == 0) {
      stretch = false;
    } else {
      const double n = std::trunc(double(slices) * double(s) / double(p));
      stretched = n > INT16_MAX ? INT16_MAX : static_cast<int32_t>(n);
      if ((stretched & ~1) <= slices) stretch = false;
    }
  }
  if (!stretch) {
    (void)source->ComputeSliceSpacing();  // unknown spacing: frames as they stand
    return slices;
  }
  return stretched;
}

using Vector3 = std::array<double, 3>;

Vector3 Plus(const Vector3& a, const Vector3& b, double k = 1) {
  return {a[0] + k * b[0], a[1] + k * b[1], a[2] + k * b[2]};
}
double Dot(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Length(const Vector3& a) { return std::sqrt(Dot(a, a)); }
Vector3 Unit(const Vector3& a) {
  const double n = Length(a);
  return n > 0 ? Vector3{a[0] / n, a[1] / n, a[2] / n} : a;
}
Vector3 Cross(const Vector3& a, const Vector3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Where the reslice frames lie in the patient. `known` only when the range's first and last
// slices have positions apart, an orientation and a pixel spacing.
struct ResliceGeometry {
  bool known = false;
  bool lastSliceFirst = false;  // the volume's rows are drawn from its last slice up
  Vector3 top{};                // the first output row's slice position
  Vector3 down{};               // from one output row to the next
  Vector3 across{};             // along an output row
  Vector3 step{};               // from one output frame to the next
  double sliceStep = 0;         // mm between the source slices
  double frameStep = 0;         // mm between output frames
  double columnSpacing = 0;     // mm between output columns
};

const FileInfoRecord* RecordOf(dk_SequenceBase* source, int32_t frame) {
  dk_ImageFile* file = source->GetFrameElement(frame);
  return file != nullptr ? file->EnsureRecord() : nullptr;
}

ResliceGeometry FindResliceGeometry(dk_SequenceBase* source, int32_t type, int32_t start,
                                    int32_t end) {
  ResliceGeometry g;
  const FileInfoRecord* a = RecordOf(source, start);
  const FileInfoRecord* b = RecordOf(source, end);
  if (a == nullptr || b == nullptr || !a->positionValid || !b->positionValid ||
      !a->orientationValid || end <= start || a->pixelSpacing[0] <= 0 || a->pixelSpacing[1] <= 0)
    return g;
  const Vector3 first{a->imagePosition[0], a->imagePosition[1], a->imagePosition[2]};
  const Vector3 last{b->imagePosition[0], b->imagePosition[1], b->imagePosition[2]};
  const Vector3 rows = Unit({a->rowDirection[0], a->rowDirection[1], a->rowDirection[2]});
  const Vector3 columns =
      Unit({a->columnDirection[0], a->columnDirection[1], a->columnDirection[2]});
  const Vector3 d = Plus(last, first, -1);
  const double extent = Length(d);
  if (extent <= 0 || Length(rows) == 0 || Length(columns) == 0) return g;
  const Vector3 along = Unit(d);
  // Down the screen is towards the feet, else the back, else the patient's left: a coronal or
  // sagittal reslice of an axial series shows the head at the top.
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (std::fabs(along[k]) > std::fabs(along[axis])) axis = k;
  const bool downIsPositive = axis != 2;
  g.lastSliceFirst = (along[axis] > 0) != downIsPositive;
  g.down = g.lastSliceFirst ? Vector3{-along[0], -along[1], -along[2]} : along;
  g.top = g.lastSliceFirst ? last : first;
  g.sliceStep = extent / double(end - start);
  // Pixel Spacing is the distance between rows, then between columns.
  if (type == kResliceX) {
    g.across = rows;
    g.step = columns;
    g.frameStep = a->pixelSpacing[0];
    g.columnSpacing = a->pixelSpacing[1];
  } else {
    g.across = columns;
    g.step = rows;
    g.frameStep = a->pixelSpacing[1];
    g.columnSpacing = a->pixelSpacing[0];
  }
  g.known = true;
  return g;
}

std::string DecimalText(double v) {
  if (std::fabs(v) < 1e-9) v = 0;
  return FormatInCLocale("%.8g", v);
}

std::string DecimalsText(std::initializer_list<double> values) {
  std::string text;
  for (double v : values) text += (text.empty() ? "" : "\\") + DecimalText(v);
  return text;
}

// The plane of output frame j (from 1) of `rows` rows in place of the source frame's.
bool PutResliceGeometry(toolkit::DataSet* data, const ResliceGeometry& g, int32_t j, int32_t slices,
                        int32_t rows) {
  namespace tag = dicom::tag;
  for (const dicom::DicomTag key : {tag::ImagePositionPatient, tag::ImageOrientationPatient,
                                    tag::SliceLocation, tag::PatientOrientation})
    (void)data->Delete(key);  // absent from some sources
  if (!g.known) return true;  // the source's plane is not this frame's: better none
  // A stretched frame's rows are taller than the slice step; the first row's centre moves
  // down by half the difference.
  const double rowHeight = g.sliceStep * slices / rows;
  const Vector3 position =
      Plus(Plus(g.top, g.step, double(j - 1) * g.frameStep), g.down, (rowHeight - g.sliceStep) / 2);
  const Vector3 normal = Cross(g.across, g.down);
  return data->PutText(tag::ImagePositionPatient,
                       DecimalsText({position[0], position[1], position[2]})) &&
         data->PutText(tag::ImageOrientationPatient,
                       DecimalsText({g.across[0], g.across[1], g.across[2], g.down[0], g.down[1],
                                     g.down[2]})) &&
         data->PutText(tag::PixelSpacing, DecimalsText({rowHeight, g.columnSpacing})) &&
         data->PutText(tag::SliceLocation, DecimalText(Dot(position, normal))) &&
         data->PutText(tag::SliceThickness, DecimalText(g.frameStep)) &&
         data->PutText(tag::SpacingBetweenSlices, DecimalText(g.frameStep));
}

// Output frames are made a batch at a time: their objects are made, their pixels cut out of the
// volume straight into the objects' Pixel Data and their files written on every core, then the
// files are opened here one after the other. A batch's frames are all the memory the outputs
// take beside the volume; the user's Stop is heard between batches.
constexpr int32_t kOutputBatch = 32;
// Source rows a Y cut turns at a time.
constexpr int32_t kTileRows = 32;

// One output frame of a batch in one of the batch's objects, which stay from batch to batch.
struct OutputSlot {
  int32_t j = 0;
  dk_DerivedImageIdentity identity;
  dk_FileSpec file;  // claimed, then written
  toolkit::DataSet* object = nullptr;
  uint8_t* pixels = nullptr;  // the object's Pixel Data
  std::atomic<uint32_t> largest{0};
  bool claimed = false;  // the file is on disk
  bool written = false;
};

void KeepLargest(std::atomic<uint32_t>& largest, uint32_t value) {
  uint32_t seen = largest.load(std::memory_order_relaxed);
  while (value > seen && !largest.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

struct OutputPlan {
  dk_SequenceBase* target;
  bool records;
  int32_t type, slices, outWidth, outHeight;
  CImporter* importer;
  int32_t startFrameNumber;
  ResliceGeometry geometry;
  dk_DerivedImageSeries images;
  // The batch's objects and their Pixel Data, made at the first batch.
  std::unique_ptr<toolkit::DataSet> objects[kOutputBatch];
  uint8_t* pixels[kOutputBatch] = {};
};

// Output rows first..last-1 of the batch's frames, cut as the file holds them: 16-bit samples as
// numbers, 8-bit ones as grey levels. The X frames of a batch are consecutive rows of each slice,
// the Y frames consecutive columns, so each slice row is read once for the whole batch.
void CutBatchRows(const uint8_t* volume, const SliceGeometry& g, const OutputPlan& plan,
                  OutputSlot* slots, int32_t count, int32_t first, int32_t last) {
  uint32_t largest[kOutputBatch] = {};
  const int32_t j0 = slots[0].j;
  const int32_t width = plan.outWidth;
  for (int32_t r = first; r < last; ++r) {
    const int32_t s = plan.geometry.lastSliceFirst ? plan.slices - 1 - r : r;
    const uint8_t* slice = volume + uint64_t(s) * g.sliceBytes;
    if (g.sampleBytes == 8) {
      for (int32_t t = 0; t < count; ++t) {
        auto* out = reinterpret_cast<double*>(slots[t].pixels) + size_t(r) * width;
        if (plan.type == kResliceX) {
          std::memcpy(out, slice + int64_t(j0 - 1 + t) * g.rowBytes, size_t(width) * 8);
        } else {
          for (int32_t k = 0; k < width; ++k)
            std::memcpy(&out[k], slice + int64_t(k) * g.rowBytes + int64_t(j0 - 1 + t) * 8, 8);
        }
      }
    } else if (g.sampleBytes == 2) {
      if (plan.type == kResliceX) {
        for (int32_t t = 0; t < count; ++t) {
          const uint8_t* in = slice + int64_t(j0 - 1 + t) * g.rowBytes;
          auto* out = reinterpret_cast<uint16_t*>(slots[t].pixels) + size_t(r) * width;
          uint32_t top = largest[t];
          for (int32_t k = 0; k < width; ++k) {
            const auto v = static_cast<uint16_t>((in[2 * k] << 8) | in[2 * k + 1]);
            out[k] = v;
            top = std::max<uint32_t>(top, v);
          }
          largest[t] = top;
        }
      } else {
        // Through a tile of 32 source rows of the batch's columns, so that each output row is
        // written 64 bytes at a time: the batch's frames lie 4 kB apart alike, and writing them
        // a sample at a time would keep evicting one another from the cache.
        uint16_t tile[kTileRows][kOutputBatch];
        for (int32_t k0 = 0; k0 < width; k0 += kTileRows) {
          const int32_t rows = std::min(kTileRows, width - k0);
          for (int32_t k = 0; k < rows; ++k) {
            const uint8_t* in = slice + int64_t(k0 + k) * g.rowBytes + int64_t(j0 - 1) * 2;
            for (int32_t t = 0; t < count; ++t) {
              const auto v = static_cast<uint16_t>((in[2 * t] << 8) | in[2 * t + 1]);
              tile[k][t] = v;
              largest[t] = std::max<uint32_t>(largest[t], v);
            }
          }
          for (int32_t t = 0; t < count; ++t) {
            uint16_t* out = reinterpret_cast<uint16_t*>(slots[t].pixels) + size_t(r) * width + k0;
            for (int32_t k = 0; k < rows; ++k) out[k] = tile[k][t];
          }
        }
      }
    } else if (plan.type == kResliceX) {
      for (int32_t t = 0; t < count; ++t) {
        const uint8_t* in = slice + int64_t(j0 - 1 + t) * g.rowBytes;
        uint8_t* out = slots[t].pixels + size_t(r) * width;
        for (int32_t k = 0; k < width; ++k) out[k] = static_cast<uint8_t>(255 - in[k]);
      }
    } else {
      uint8_t tile[kTileRows][kOutputBatch];
      for (int32_t k0 = 0; k0 < width; k0 += kTileRows) {
        const int32_t rows = std::min(kTileRows, width - k0);
        for (int32_t k = 0; k < rows; ++k) {
          const uint8_t* in = slice + int64_t(k0 + k) * g.rowBytes + (j0 - 1);
          for (int32_t t = 0; t < count; ++t) tile[k][t] = static_cast<uint8_t>(255 - in[t]);
        }
        for (int32_t t = 0; t < count; ++t) {
          uint8_t* out = slots[t].pixels + size_t(r) * width + k0;
          for (int32_t k = 0; k < rows; ++k) out[k] = tile[k][t];
        }
      }
    }
  }
  for (int32_t t = 0; t < count; ++t) KeepLargest(slots[t].largest, largest[t]);
}

// A frame of fewer slices than the spacing asks for: cut as the engine's offscreens hold it,
// stretched by the media layer, and taken into the object's pixels.
media::OSErr CutStretchedFrame(const OutputPlan& plan, const dk_ResliceVolume& volume,
                               const SliceGeometry& g, OutputSlot* slot) {
  if (g.sampleBytes == 8) {
    // Real values: each output row between the two slices about it, weighted by its distance
    // to them.
    std::vector<double> plain(size_t(plan.outWidth) * plan.slices);
    for (int32_t r = 0; r < plan.slices; ++r) {
      const int32_t s = plan.geometry.lastSliceFirst ? plan.slices - 1 - r : r;
      const uint8_t* slice = volume.bytes.get() + uint64_t(s) * g.sliceBytes;
      for (int32_t k = 0; k < plan.outWidth; ++k) {
        const int64_t at = plan.type == kResliceX
                               ? int64_t(slot->j - 1) * g.rowBytes + int64_t(k) * 8
                               : int64_t(k) * g.rowBytes + int64_t(slot->j - 1) * 8;
        std::memcpy(&plain[size_t(r) * plan.outWidth + k], slice + at, 8);
      }
    }
    auto* out = reinterpret_cast<double*>(slot->pixels);
    for (int32_t y = 0; y < plan.outHeight; ++y) {
      const double p =
          std::clamp((y + 0.5) * plan.slices / plan.outHeight - 0.5, 0.0, double(plan.slices - 1));
      const auto below = static_cast<int32_t>(std::floor(p));
      const int32_t above = std::min(below + 1, plan.slices - 1);
      const double w = p - below;
      for (int32_t k = 0; k < plan.outWidth; ++k) {
        const double a = plain[size_t(below) * plan.outWidth + k];
        const double b = plain[size_t(above) * plan.outWidth + k];
        out[size_t(y) * plan.outWidth + k] = w == 0 ? a : a + (b - a) * w;
      }
    }
    return media::noErr;
  }
  std::unique_ptr<zut_Offscreen> plain, stretched;
  {
    ImporterIndexSaver saver(plan.importer);
    media::OSErr err = plan.importer->SetImageIndex(plan.startFrameNumber);
    if (err == media::noErr)
      err = MakeDicomOffscreenSized(plan.importer, &plain, static_cast<int16_t>(plan.outWidth),
                                    static_cast<int16_t>(plan.slices));
    if (err == media::noErr)
      err = MakeDicomOffscreenSized(plan.importer, &stretched, static_cast<int16_t>(plan.outWidth),
                                    static_cast<int16_t>(plan.outHeight));
    if (err != media::noErr) return err;
  }
  if (plain == nullptr || plain->GetGWorld() == nullptr || plain->GetPixMap() == nullptr ||
      stretched == nullptr || stretched->GetGWorld() == nullptr)
    return media::memFullErr;
  {
    media::PixMapHandle pm = plain->GetPixMap();
    media::PixelsStateSaver pixels(pm);
    if (!pixels.locked() || pm->baseAddr == nullptr) return media::memFullErr;
    CutResliceFrame(volume.bytes.get(), g, plan.type, slot->j, plan.slices, pm,
                    plan.geometry.lastSliceFirst);
  }
  if (media::OSErr err = CopyOffscreenToOffscreen(stretched.get(), plain.get())) return err;
  media::PixMapHandle pm = stretched->GetPixMap();
  media::PixelsStateSaver pixels(pm);
  if (!pixels.locked() || pm->baseAddr == nullptr) return media::memFullErr;
  uint32_t largest = 0;
  for (int32_t y = 0; y < plan.outHeight; ++y) {
    const auto* in = reinterpret_cast<const uint8_t*>(pm->baseAddr) + y * pm->rowBytesFull;
    for (int32_t x = 0; x < plan.outWidth; ++x) {
      const size_t at = size_t(y) * plan.outWidth + x;
      if (g.sampleBytes == 2) {
        const auto v = static_cast<uint16_t>((in[2 * x] << 8) | in[2 * x + 1]);
        reinterpret_cast<uint16_t*>(slot->pixels)[at] = v;
        largest = std::max<uint32_t>(largest, v);
      } else {
        slot->pixels[at] = static_cast<uint8_t>(255 - in[x]);
      }
    }
  }
  KeepLargest(slot->largest, largest);
  return media::noErr;
}

// Output frames j0 .. j0 + count - 1: made, written and appended to the new sequence with their
// records. On failure the error of the first frame that failed; no file of the batch is left
// that the new sequence does not hold.
media::OSErr MakeOutputBatch(OutputPlan& plan, const dk_ResliceVolume& volume,
                             const SliceGeometry& g, int32_t j0, int32_t count) {
  OutputSlot slots[kOutputBatch];
  const char* prefix = plan.type == kResliceX ? "MPRX_" : "MPRY_";
  // Identifiers and file names come from state of this thread.
  for (int32_t t = 0; t < count; ++t) {
    slots[t].j = j0 + t;
    slots[t].identity = plan.images.NextIdentity(j0 + t);
    if (!ClaimDerivedFile(&slots[t].file, prefix)) {
      for (int32_t u = 0; u < t; ++u) (void)std::remove(slots[u].file.Path().c_str());
      return media::ioErr;
    }
    slots[t].claimed = true;
  }
  for (int32_t t = 0; t < count; ++t)
    if (plan.objects[t] == nullptr) plan.objects[t] = plan.images.NewImage();
  media::ParallelRows(0, count, 1, [&](int32_t first, int32_t last) {
    for (int32_t t = first; t < last; ++t) {
      toolkit::DataSet* object = plan.objects[t].get();
      if (object != nullptr && plan.pixels[t] == nullptr)
        plan.pixels[t] = plan.images.PutImagePixels(object);
      if (plan.pixels[t] == nullptr || !plan.images.SetIdentity(object, slots[t].identity))
        continue;
      slots[t].object = object;
      slots[t].pixels = plan.pixels[t];
    }
  });
  bool made = true;
  for (int32_t t = 0; t < count; ++t) made = made && slots[t].pixels != nullptr;
  media::OSErr err = media::noErr;
  if (made && plan.outHeight == plan.slices) {
    media::ParallelRows(0, plan.slices, 1, [&](int32_t first, int32_t last) {
      CutBatchRows(volume.bytes.get(), g, plan, slots, count, first, last);
    });
  } else if (made) {
    for (int32_t t = 0; t < count && err == media::noErr; ++t)
      err = CutStretchedFrame(plan, volume, g, &slots[t]);
  }
  if (made && err == media::noErr) {
    media::ParallelRows(0, count, 1, [&](int32_t first, int32_t last) {
      for (int32_t t = first; t < last; ++t) {
        OutputSlot& slot = slots[t];
        const bool complete =
            plan.images.FinishImage(slot.object, static_cast<uint16_t>(slot.largest.load())) &&
            PutResliceGeometry(slot.object, plan.geometry, slot.j, plan.slices, plan.outHeight);
        // A failed save removes its file.
        slot.written = complete && SaveDerivedFile(slot.object, slot.file);
        slot.claimed = slot.written || !complete;
      }
    });
  }
  // In order: the first frame that failed decides; the rest of the batch is not kept.
  for (int32_t t = 0; t < count; ++t) {
    OutputSlot& slot = slots[t];
    if (err == media::noErr && !slot.written) err = media::ioErr;
    if (err != media::noErr) {
      if (slot.claimed)
        (void)std::remove(slot.file.Path().c_str());  // nothing more to do if it fails
      continue;
    }
    auto image = std::make_unique<dk_ImageFile>();
    if (image->OpenImageSource(kOpenAnyImage, slot.file) != media::noErr) {
      (void)std::remove(slot.file.Path().c_str());  // nothing more to do if it fails
      err = media::ioErr;
      continue;
    }
    if (auto* opened = dynamic_cast<zut_ImageSource*>(image->GetImageSource()))
      opened->SetDeleteOnRelease(true);
    (void)image->EnsureRecord();  // read ahead; its readers report
    dk_ImageFile* file = image.get();
    dk_DicomBaseElem::AppendChild(plan.target, std::move(image));
    if (plan.records) {
      if (dk_FrameInfo* record = plan.target->GetFrameInfo(slot.j)) {
        record->element = file;
        record->imageSource = file->GetImageSource();
        record->frameNumber = 1;
        record->size.height = static_cast<int16_t>(plan.outHeight);
        record->size.width = static_cast<int16_t>(plan.outWidth);
      }
    }
  }
  return err;
}

// A failed reslice leaves no half series: the frames made so far go, with their files, and
// the records are empty again.
void DropOutputFrames(dk_SequenceBase* target, int32_t firstKept, int32_t recordCount) {
  while (target->ChildCount() > firstKept) {
    dk_DicomBaseElem* last = target->FirstChild();
    while (last->Next() != nullptr) last = last->Next();
    dk_DicomBaseElem::DeleteChild(target, last);
  }
  // Records it cannot make stay empty.
  if (recordCount > 0) (void)target->ResetFrameRecords(recordCount);
}

}  // namespace

media::OSErr ReadSliceGeometry(dk_SequenceBase* source, int32_t start, dk_SliceGeometry* geometry) {
  return ReadGeometry(source, start, geometry);
}

void CutResliceFrame(const uint8_t* volume, const dk_SliceGeometry& g, int32_t type, int32_t j,
                     int32_t slices, media::PixMap* out, bool lastSliceFirst) {
  auto* base = reinterpret_cast<uint8_t*>(out->baseAddr);
  const int64_t outRowBytes = out->rowBytesFull;
  for (int32_t r = 0; r < slices; ++r) {
    const int32_t s = lastSliceFirst ? slices - 1 - r : r;
    const uint8_t* slice = volume + uint64_t(s) * g.sliceBytes;
    uint8_t* row = base + r * outRowBytes;
    if (type == kResliceX) {
      std::memcpy(row, slice + int64_t(j - 1) * g.rowBytes, size_t(g.width) * g.sampleBytes);
    } else if (g.sampleBytes == 2) {
      for (int32_t k = 0; k < g.height; ++k) {
        const uint8_t* sample = slice + k * g.rowBytes + (j - 1) * 2;
        row[2 * k] = sample[0];
        row[2 * k + 1] = sample[1];
      }
    } else {
      for (int32_t k = 0; k < g.height; ++k) row[k] = slice[k * g.rowBytes + (j - 1)];
    }
  }
}

media::OSErr ReadSliceFramePixels(int32_t frame, dk_SequenceBase* source, uint8_t* destination,
                                  int32_t width, int32_t height, int64_t rowBytes,
                                  media::FourCC format, zut_ImageBuffer* frameCache) {
  if (format == kDerivedRealFormat) {
    dk_FrameValues values;
    const media::OSErr err = ReadSequenceFrameValues(frame, source, true, &values);
    if (err != media::noErr) return err;
    if (values.columns != width || values.rows != height || rowBytes < int64_t{width} * 8)
      return media::paramErr;
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(destination + y * rowBytes, values.values.data() + size_t(y) * width,
                  size_t(width) * 8);
    return media::noErr;
  }
  return DecodeSequenceFrameInto(frame, source, destination, rowBytes, width, height, format,
                                 frameCache);
}

int32_t MakeResliceSeries(dk_SequenceBase* target, bool records, dk_SequenceBase* source,
                          int32_t type, int32_t start, int32_t end, dk_ResliceVolume* volume,
                          zut_ImageBuffer* frameCache) {
  if (target == nullptr || source == nullptr || volume == nullptr) return media::paramErr;
  if (source->GetFrameInfoArray() == nullptr) source->BuildFrameArray();
  if (start == 0) start = source->GetCurrentFrame();
  if (end == 0) end = source->GetCurrentFrame();
  if (start < 1 || end < start || end > source->GetFrameCount()) return media::paramErr;
  const int32_t slices = end - start + 1;
  if (slices > INT16_MAX) return media::paramErr;

  SliceGeometry g;
  int32_t unit = -1;
  const bool real = ReadRealGeometry(source, start, &g, &unit) == media::noErr;
  if (!real)
    if (media::OSErr err = ReadGeometry(source, start, &g)) return err;
  const uint64_t volumeBytes = g.sliceBytes * uint64_t(slices);
  if (!VolumeFits(volumeBytes)) {
    ShowAlert(kResliceMemoryAlert);
    return kResliceMemoryAlert;
  }
  IdleWorkSuspender idle;
  if (volume->bytes == nullptr || volume->size < volumeBytes) {
    volume->bytes.reset();
    volume->size = 0;
    volume->source = nullptr;
    volume->bytes.reset(NewVolumeBytes(volumeBytes));
    if (volume->bytes == nullptr) {
      ShowAlert(kResliceMemoryAlert);
      return kResliceMemoryAlert;
    }
    volume->size = volumeBytes;
  }
  if (media::OSErr err = ReadVolume(source, start, end, g, volume, frameCache)) {
    volume->source = nullptr;
    return err;
  }
  if (type != kResliceX && type != kResliceY) return media::noErr;

  dk_FrameInfo* startRecord = source->GetFrameInfo(start);
  auto* startSource = dynamic_cast<zut_ImageSource*>(startRecord->imageSource);
  CImporter* importer = startSource != nullptr ? startSource->GetImporter() : nullptr;
  if (importer == nullptr) return media::paramErr;
  OutputPlan plan{target,
                  records,
                  type,
                  slices,
                  type == kResliceX ? g.width : g.height,
                  OutputHeight(source, type, slices, start),
                  importer,
                  startRecord->frameNumber,
                  {},
                  {}};
  int32_t valueShift = 0;
  if (!real)
    if (media::OSErr err = ReadFrameValueShift(start + (end - start) / 2, source, &valueShift))
      return err;
  plan.geometry = FindResliceGeometry(source, type, start, end);
  const int32_t outputs = type == kResliceX ? g.height : g.width;
  const int32_t firstKept = target->ChildCount();
  dk_SequenceFrameInfo* targetRecords = records ? target->GetFrameInfoArray() : nullptr;
  const int32_t recordCount = targetRecords != nullptr ? targetRecords->RecordCount() : 0;
  int32_t result = media::noErr;
  if (!plan.images.Prepare(source, start + (end - start) / 2, type, plan.outHeight, plan.outWidth,
                           g.format, valueShift, unit))
    result = media::ioErr;
  for (int32_t j0 = 1; j0 <= outputs && result == media::noErr; j0 += kOutputBatch) {
    const int32_t count = std::min(kOutputBatch, outputs - j0 + 1);
    for (int32_t j = j0; j < j0 + count; ++j) {
      if (DerivedProgressStep(j, outputs)) {
        result = media::userCanceledErr;
        break;
      }
    }
    if (result == media::noErr) result = MakeOutputBatch(plan, *volume, g, j0, count);
  }
  if (result != media::noErr) DropOutputFrames(target, firstKept, recordCount);
  return result;
}
