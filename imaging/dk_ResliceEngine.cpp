#include "imaging/dk_ResliceEngine.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "app/zut_Alerts.h"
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
    const float p = record != nullptr
                        ? static_cast<float>(record->pixelSpacing[type == kResliceX ? 0 : 1])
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
    CutResliceFrame(volume.bytes.get(), g, c.type, j, c.slices, pm);
  }
  zut_Offscreen* output = plain.get();
  if (stretched != nullptr) {
    const media::OSErr err = CopyOffscreenToOffscreen(stretched.get(), plain.get());
    if (err != media::noErr) return err;
    output = stretched.get();
  }
  auto object = MakeDerivedDataSet(c.source, c.start + (c.end - c.start) / 2, c.type, j, output,
                                   false, 0, 0, &c.seriesUID, c.valueShift);
  if (object == nullptr) return media::ioErr;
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
                     int32_t slices, media::PixMap* out) {
  auto* base = reinterpret_cast<uint8_t*>(out->baseAddr);
  const int64_t outRowBytes = out->rowBytesFull;
  for (int32_t r = 0; r < slices; ++r) {
    const uint8_t* slice = volume + uint64_t(r) * g.sliceBytes;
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
