#include "imaging/dk_ResliceEngine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include "app/zut_Alerts.h"
#include "app/zut_FormatHelpers.h"
#include "dicom_model/dk_DicomTags.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_LoadProgress.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SliceOrderedElem.h"
#include "imaging/CImporterPlus.h"
#include "imaging/dk_DerivedFrames.h"
#include "imaging/dk_DerivedObjectWriter.h"
#include "imaging/zut_CacheMemory.h"
#include "imaging/zut_ImageSource.h"
#include "imaging/zut_Offscreen.h"
#include "imaging/zut_QTDrawing.h"
#include "imaging/zut_QTUtils.h"
#include "media/GWorld.h"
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

// Whether memory may hold a volume of that many bytes.
bool VolumeFits(uint64_t bytes) {
  const int64_t half = CacheMemoryLimit();
  return bytes <= kMaxResliceVolume && (half <= 0 || bytes <= static_cast<uint64_t>(half));
}

media::OSErr ReadVolume(dk_SequenceBase* source, int32_t start, int32_t end, const SliceGeometry& g,
                        dk_ResliceVolume* volume, zut_ImageBuffer* cache) {
  if (volume->source == source && volume->start == start && volume->end == end) return media::noErr;
  volume->source = nullptr;
  std::unique_ptr<dk_DicomBaseElem> order = MakeSliceOrderList(source);
  const dk_DicomBaseElem* slice = order->FirstChild();
  for (int32_t i = 1; i < start && slice != nullptr; ++i) slice = slice->Next();
  for (int32_t i = start; i <= end; ++i, slice = slice != nullptr ? slice->Next() : nullptr) {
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

// One output frame made, written and opened; its image file is appended to the new sequence.
struct OutputContext {
  dk_SequenceBase* target;
  bool records;
  dk_SequenceBase* source;
  int32_t type, start, end, slices, outWidth, outHeight;
  CImporter* importer;
  int32_t startFrameNumber;
  std::string seriesUID;
  int32_t valueShift = 0;
  ResliceGeometry geometry;
};

media::OSErr MakeOutputFrame(OutputContext& c, const dk_ResliceVolume& volume,
                             const SliceGeometry& g, int32_t j) {
  std::unique_ptr<zut_Offscreen> plain, stretched;
  {
    ImporterIndexSaver saver(c.importer);
    media::OSErr err = c.importer->SetImageIndex(c.startFrameNumber);
    if (err == media::noErr)
      err = MakeDicomOffscreenSized(c.importer, &plain, static_cast<int16_t>(c.outWidth),
                                    static_cast<int16_t>(c.slices));
    if (err == media::noErr && c.outHeight != c.slices)
      err = MakeDicomOffscreenSized(c.importer, &stretched, static_cast<int16_t>(c.outWidth),
                                    static_cast<int16_t>(c.outHeight));
    if (err != media::noErr) return err;
  }
  if (plain == nullptr || plain->GetGWorld() == nullptr || plain->GetPixMap() == nullptr ||
      (c.outHeight != c.slices && (stretched == nullptr || stretched->GetGWorld() == nullptr)))
    return media::memFullErr;
  {
    media::PixMapHandle pm = plain->GetPixMap();
    media::PixelsStateSaver pixels(pm);
    if (!pixels.locked() || pm->baseAddr == nullptr) return media::memFullErr;
    CutResliceFrame(volume.bytes.get(), g, c.type, j, c.slices, pm, c.geometry.lastSliceFirst);
  }
  zut_Offscreen* output = plain.get();
  if (stretched != nullptr) {
    const media::OSErr err = CopyOffscreenToOffscreen(stretched.get(), plain.get());
    if (err != media::noErr) return err;
    output = stretched.get();
  }
  auto object = MakeDerivedDataSet(c.source, c.start + (c.end - c.start) / 2, c.type, j, output,
                                   false, 0, 0, &c.seriesUID, c.valueShift);
  if (object == nullptr || !PutResliceGeometry(object.get(), c.geometry, j, c.slices, c.outHeight))
    return media::ioErr;
  dk_FileSpec written;
  if (!WriteDerivedFile(object.get(), &written, c.type == kResliceX ? "MPRX_" : "MPRY_"))
    return media::ioErr;
  auto image = std::make_unique<dk_ImageFile>();
  if (image->OpenImageSource(kOpenAnyImage, written) != media::noErr) {
    (void)std::remove(written.Path().c_str());  // nothing more to do if it fails
    return media::ioErr;
  }
  if (auto* opened = dynamic_cast<zut_ImageSource*>(image->GetImageSource()))
    opened->SetDeleteOnRelease(true);
  (void)image->EnsureRecord();  // read ahead; its readers report
  dk_ImageFile* file = image.get();
  dk_DicomBaseElem::AppendChild(c.target, std::move(image));
  if (c.records) {
    if (dk_FrameInfo* record = c.target->GetFrameInfo(j)) {
      record->element = file;
      record->imageSource = file->GetImageSource();
      record->frameNumber = 1;
      record->size.height = static_cast<int16_t>(c.outHeight);
      record->size.width = static_cast<int16_t>(c.outWidth);
    }
  }
  return media::noErr;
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
  std::unique_ptr<zut_Offscreen> decoded;
  const media::OSErr err = DecodeSequenceFrame(frame, source, &decoded, frameCache);
  if (err != media::noErr) return err;
  if (decoded == nullptr || decoded->GetPixMap() == nullptr) return media::paramErr;
  media::PixMapHandle pm = decoded->GetPixMap();
  if (media::RectWidth(pm->bounds) != width || media::RectHeight(pm->bounds) != height ||
      pm->rowBytesFull != rowBytes || PixelFormatOf(pm) != format)
    return media::paramErr;
  media::PixelsStateSaver pixels(pm);
  if (!pixels.locked() || pm->baseAddr == nullptr) return media::paramErr;
  std::memcpy(destination, pm->baseAddr, size_t(height) * size_t(rowBytes));
  return media::noErr;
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
    volume->bytes.reset(new (std::nothrow) uint8_t[volumeBytes]);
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
  OutputContext c{target,
                  records,
                  source,
                  type,
                  start,
                  end,
                  slices,
                  type == kResliceX ? g.width : g.height,
                  OutputHeight(source, type, slices, start),
                  importer,
                  startRecord->frameNumber,
                  {}};
  if (media::OSErr err = ReadFrameValueShift(start + (end - start) / 2, source, &c.valueShift))
    return err;
  c.geometry = FindResliceGeometry(source, type, start, end);
  const int32_t outputs = type == kResliceX ? g.height : g.width;
  const int32_t firstKept = target->ChildCount();
  dk_SequenceFrameInfo* targetRecords = records ? target->GetFrameInfoArray() : nullptr;
  const int32_t recordCount = targetRecords != nullptr ? targetRecords->RecordCount() : 0;
  int32_t result = media::noErr;
  for (int32_t j = 1; j <= outputs && result == media::noErr; ++j) {
    if (DerivedProgressStep(j, outputs)) {
      result = media::userCanceledErr;
      break;
    }
    result = MakeOutputFrame(c, *volume, g, j);
  }
  if (result != media::noErr) DropOutputFrames(target, firstKept, recordCount);
  return result;
}
