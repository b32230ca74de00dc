#include "imaging/dk_DerivedObjectWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "app/dk_FileUtils.h"
#include "dicom_model/dk_DerivedUID.h"
#include "dicom_model/dk_DicomTags.h"
#include "dicom_model/dk_FrameShapes.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_SequenceBase.h"
#include "imaging/COffscreen.h"
#include "media/GWorld.h"
#include "media/PixMap.h"

namespace {

namespace tag = dicom::tag;
using dicom::DicomTag;
using toolkit::DataSet;

constexpr media::OSType kGrey16Format = media::MakeFourCC("b16g");

int32_t SampleBytesOf(media::FourCC format) {
  return format == kDerivedRealFormat ? 8 : format == kGrey16Format ? 2 : 1;
}

std::function<bool(DicomTag)>& InsertRefusal() {
  static std::function<bool(DicomTag)> refuse;
  return refuse;
}

// Every value goes into the object through one of these. The first refused insert is kept, so
// that an object missing a value is refused as a whole rather than saved as if it were complete.
class Inserts {
 public:
  explicit Inserts(DataSet* object, DataSet::Part part = DataSet::kData)
      : object_(object), part_(part) {}

  void Text(DicomTag key, const std::string& value) {
    if (Allowed(key)) Keep(object_->PutText(key, value, part_));
  }
  void Short(DicomTag key, uint16_t value) {
    if (Allowed(key)) Keep(object_->PutUint16(key, value));
  }
  void Shorts(DicomTag key, const std::vector<uint16_t>& values) {
    if (Allowed(key)) Keep(object_->PutUint16s(key, values.data(), values.size()));
  }
  void Bytes(DicomTag key, const std::vector<uint8_t>& values) {
    if (Allowed(key)) Keep(object_->PutBytes(key, values.data(), values.size()));
  }
  // Smallest and Largest Image Pixel Value are "US or SS" in the dictionary; the derived values
  // are unsigned, so the element is made as US rather than left to the dictionary's choice.
  void UnsignedShort(DicomTag key, uint16_t value) {
    if (Allowed(key)) Keep(object_->PutUnsigned(key, value));
  }
  bool ok() const { return ok_; }
  // For a value the caller puts itself: whether it may go in.
  bool Allow(DicomTag key) { return Allowed(key); }

 private:
  bool Allowed(DicomTag key) {
    if (!ok_) return false;
    if (InsertRefusal() && InsertRefusal()(key)) {
      ok_ = false;
      return false;
    }
    return true;
  }
  void Keep(bool put) { ok_ = ok_ && put; }

  DataSet* object_;
  DataSet::Part part_;
  bool ok_ = true;
};

// Rows and Columns are 16-bit: a larger dimension would be stored cut and no longer match the
// pixels.
bool FitsUint16(int32_t value) {
  return value >= 0 && value <= std::numeric_limits<uint16_t>::max();
}

int32_t SourceSeriesNumber(dk_SequenceBase* source) {
  auto* file = dynamic_cast<dk_ImageFile*>(source->FirstChild());
  if (file == nullptr) return 0;
  const FileInfoRecord* record = file->EnsureRecord();
  return record != nullptr ? record->seriesNumber : 0;
}

std::string DerivedDescription(DataSet* data, int32_t kind) {
  std::string old;
  std::string text;
  if (data->GetText(tag::SeriesDescription, &old) && !old.empty()) text = old + " ";
  if (kind == kDerivedMIP) text += "MIP";
  if (kind == kDerivedMinIP) text += "MinIP";
  return text;
}

// The values every image of one derived series shares.
bool PutSeriesTexts(DataSet* data, dk_SequenceBase* source, int32_t kind) {
  const int32_t seriesNumber = source->GetDerivedCounter() + 10 * SourceSeriesNumber(source) + 1;
  Inserts put(data);
  put.Text(tag::ImageType, kDerivedImageType);
  put.Text(tag::SeriesDescription, DerivedDescription(data, kind));
  put.Text(tag::SeriesNumber, std::to_string(seriesNumber));
  put.Text(tag::ManufacturerModelName, kDerivedModelName);
  put.Text(tag::NumberOfFrames, "1");
  return put.ok();
}

bool PutImageTexts(DataSet* data, const dk_DerivedImageIdentity& id) {
  Inserts put(data);
  put.Text(tag::InstanceCreationDate, id.date);
  put.Text(tag::InstanceCreationTime, id.time);
  put.Text(tag::InstanceNumber, std::to_string(id.instanceNumber));
  put.Text(tag::SOPInstanceUID, id.sopUID);
  put.Text(tag::SeriesInstanceUID, id.seriesUID);
  return put.ok();
}

// The source frame's object without what no longer applies, its meta information marked as
// ours; null when the file cannot be loaded or a value refused.
std::unique_ptr<DataSet> LoadStripped(dk_SequenceBase* source, int32_t frame) {
  if (source->GetFrameInfoArray() == nullptr) source->BuildFrameArray();
  dk_FrameInfo* record = source->GetFrameInfo(frame);
  dk_FileSpec spec;
  if (record == nullptr || record->imageSource == nullptr ||
      record->imageSource->GetFileSpec(spec) != media::noErr)
    return nullptr;
  std::unique_ptr<DataSet> object = toolkit::NewDataSet();
  if (object == nullptr || !object->Load(spec.Path())) return nullptr;
  DataSet* data = object.get();
  data->DeleteGroup(0x5200);
  for (uint16_t group = 0x6000; group <= 0x601E; group += 2) data->DeleteGroup(group);  // overlays
  for (const DicomTag key :
       {tag::PixelData, tag::FloatPixelData, tag::DoubleFloatPixelData, DicomTag{0x0009, 0x1110},
        tag::PerFrameFunctionalGroupsSequence, tag::IconImageSequence})
    (void)data->Delete(key);                                            // absent from most sources
  (void)data->Delete(tag::MediaStorageSOPInstanceUID, DataSet::kMeta);  // made again on saving
  Inserts put(data, DataSet::kMeta);
  put.Text(tag::SourceApplicationEntityTitle, kDerivedSourceAETitle);
  return put.ok() ? std::move(object) : nullptr;
}

// What follows the texts: the values no longer true removed, the range when asked for.
bool PutRange(DataSet* data, bool rangeFlag, int32_t smallest, int32_t largest) {
  for (const DicomTag key :
       {tag::PixelPaddingValue, tag::PixelPaddingRangeLimit, tag::SmallestPixelValueInSeries,
        tag::LargestPixelValueInSeries, tag::PixelRepresentation})
    (void)data->Delete(key);  // absent from most sources
  Inserts put(data);
  if (rangeFlag) {
    put.UnsignedShort(tag::SmallestImagePixelValue, static_cast<uint16_t>(smallest));
    put.UnsignedShort(tag::LargestImagePixelValue, static_cast<uint16_t>(largest));
  }
  return put.ok();
}

// The description of rows x columns real values, written as they are: 64-bit floats need no
// rescale, and what mapped the source's samples onto them no longer applies. A unit the data set
// named through its value mapping is named again.
bool PutRealPixelDescription(DataSet* data, int32_t rows, int32_t columns, int32_t unit) {
  if (!FitsUint16(rows) || !FitsUint16(columns)) return false;
  for (const DicomTag key :
       {tag::ModalityLUTSequence, tag::BitsStored, tag::HighBit, tag::PixelRepresentation,
        tag::RescaleIntercept, tag::RescaleSlope, tag::RescaleType, tag::DoseGridScaling,
        tag::SmallestImagePixelValue, tag::LargestImagePixelValue, tag::PixelPaddingValue,
        tag::RealWorldValueMappingSequence})
    (void)data->Delete(key);  // absent from most sources
  Inserts put(data);
  put.Short(tag::Rows, static_cast<uint16_t>(rows));
  put.Short(tag::Columns, static_cast<uint16_t>(columns));
  put.Short(tag::BitsAllocated, 64);
  const std::string name = PixelValueUnitName(unit);
  if (!name.empty() && put.Allow(tag::RealWorldValueMappingSequence) && !data->PutValueUnit(name))
    return false;
  return put.ok();
}

// The description of rows x columns unsigned samples of `sampleBytes` bytes whose values less
// `valueShift` are the source's.
bool PutPixelDescription(DataSet* data, int32_t rows, int32_t columns, int32_t valueShift,
                         int32_t sampleBytes) {
  if (!FitsUint16(rows) || !FitsUint16(columns)) return false;
  (void)data->Delete(tag::ModalityLUTSequence);  // absent from most sources
  Inserts put(data);
  put.Short(tag::Rows, static_cast<uint16_t>(rows));
  put.Short(tag::Columns, static_cast<uint16_t>(columns));
  // The samples as written, whatever the source held (a one-bit frame is written as bytes).
  put.Short(tag::BitsAllocated, static_cast<uint16_t>(8 * sampleBytes));
  put.Text(tag::PixelRepresentation, "0");
  put.Text(tag::RescaleIntercept, std::to_string(valueShift));
  put.Text(tag::RescaleSlope, "1");
  put.Text(tag::RescaleType, "US");
  // Decoded MONOCHROME1 frames hold bright-is-bright grey levels: kept as MONOCHROME1 they would
  // show inverted, and the source's window would apply to values it was not made for.
  std::string photometric;
  if (data->GetText(tag::PhotometricInterpretation, &photometric) && photometric == "MONOCHROME1") {
    put.Text(tag::PhotometricInterpretation, "MONOCHROME2");
    for (const DicomTag key : {tag::WindowCenter, tag::WindowWidth,
                               tag::WindowCenterWidthExplanation, tag::VOILUTSequence})
      (void)data->Delete(key);  // any of them may be absent
  }
  return put.ok();
}

// Values shifted up by a positive intercept can need more bits than the source stored.
bool PutBitsFor(DataSet* data, uint16_t largest) {
  uint16_t bitsStored = 16;
  if (data->GetUint16(tag::BitsStored, &bitsStored) && bitsStored <= 16 &&
      (bitsStored == 16 || (largest >> bitsStored) == 0))
    return true;
  Inserts put(data);
  put.Short(tag::BitsStored, 16);
  put.Short(tag::HighBit, 15);
  return put.ok();
}

// Pixel Data of `count` samples to be filled in place; null when refused.
uint8_t* PutPixelBuffer(DataSet* data, size_t count, int sampleBytes) {
  Inserts put(data);
  if (!put.Allow(tag::PixelData)) return nullptr;
  return data->PutPixelData(count, sampleBytes);
}

// The offscreen's grey values as the file holds them: 16-bit samples as numbers (the data set
// writes them little-endian), 8-bit grey levels as bytes. Rows are read by the pixel map's own
// row length, so a padded row never shifts the next one.
bool PutPixels(DataSet* data, media::PixMapHandle pm) {
  const int32_t rows = media::RectHeight(pm->bounds);
  const int32_t columns = media::RectWidth(pm->bounds);
  const media::OSType format = pm->pixelFormat != 0 ? pm->pixelFormat : pm->pixelSize;
  const auto* base = reinterpret_cast<const uint8_t*>(pm->baseAddr);
  const size_t count = size_t(rows) * size_t(columns);
  const bool sixteen = format == kGrey16Format;
  uint8_t* out = PutPixelBuffer(data, count, sixteen ? 2 : 1);
  if (out == nullptr) return false;
  if (sixteen) {
    auto* values = reinterpret_cast<uint16_t*>(out);
    uint16_t largest = 0;
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t* row = base + y * pm->rowBytesFull;
      for (int32_t x = 0; x < columns; ++x) {
        const auto v = static_cast<uint16_t>((row[2 * x] << 8) | row[2 * x + 1]);
        values[size_t(y) * columns + x] = v;
        largest = std::max(largest, v);
      }
    }
    return PutBitsFor(data, largest);
  }
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* row = base + y * pm->rowBytesFull;
    for (int32_t x = 0; x < columns; ++x)
      out[size_t(y) * columns + x] = static_cast<uint8_t>(255 - row[x]);
  }
  return true;
}

}  // namespace

void SetDerivedInsertRefusalForTesting(std::function<bool(DicomTag)> refuse) {
  InsertRefusal() = std::move(refuse);
}

dk_DerivedImageIdentity MakeDerivedImageIdentity(int32_t instanceNumber,
                                                 const std::string& seriesUID) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[16], time[16];
  std::snprintf(date, sizeof date, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  std::snprintf(time, sizeof time, "%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
  dk_DerivedImageIdentity id;
  id.instanceNumber = instanceNumber;
  const bool ownSeries = seriesUID.empty();
  // The series UID made from this one keeps room for its ".1".
  id.sopUID =
      MakeDerivedUID(std::to_string(instanceNumber).c_str(), kMaxUIDLength - (ownSeries ? 2 : 0));
  id.seriesUID = ownSeries ? id.sopUID + ".1" : seriesUID;
  id.date = date;
  id.time = time;
  return id;
}

std::unique_ptr<DataSet> MakeDerivedDataSet(dk_SequenceBase* source, int32_t frame, int32_t kind,
                                            int32_t instanceNumber, COffscreen* offscreen,
                                            bool rangeFlag, int32_t smallest, int32_t largest,
                                            std::string* seriesUID, int32_t valueShift) {
  if (source == nullptr) return nullptr;
  std::unique_ptr<DataSet> object = LoadStripped(source, frame);
  if (object == nullptr) return nullptr;
  DataSet* data = object.get();
  const dk_DerivedImageIdentity id =
      MakeDerivedImageIdentity(instanceNumber, seriesUID != nullptr ? *seriesUID : std::string());
  if (!PutSeriesTexts(data, source, kind) || !PutImageTexts(data, id)) return nullptr;
  // The series' next images take this object's series UID only once the object is made.
  const auto made = [&]() {
    if (seriesUID != nullptr && seriesUID->empty()) *seriesUID = id.seriesUID;
    return std::move(object);
  };
  if (!PutRange(data, rangeFlag, smallest, largest)) return nullptr;
  if (offscreen == nullptr) return nullptr;
  if (offscreen->GetGWorld() == nullptr) return made();
  media::PixMapHandle pm = offscreen->GetPixMap();
  if (pm == nullptr) return made();
  media::PixelsStateSaver pixels(pm);
  if (!pixels.locked() || pm->baseAddr == nullptr) return made();
  if (!PutPixelDescription(data, media::RectHeight(pm->bounds), media::RectWidth(pm->bounds),
                           valueShift,
                           SampleBytesOf(pm->pixelFormat != 0 ? pm->pixelFormat : pm->pixelSize)) ||
      !PutPixels(data, pm))
    return nullptr;
  return made();
}

std::unique_ptr<DataSet> MakeDerivedRealDataSet(dk_SequenceBase* source, int32_t frame,
                                                int32_t kind, int32_t instanceNumber,
                                                const dk_FrameValues& values,
                                                std::string* seriesUID) {
  if (source == nullptr || values.values.size() != size_t(values.rows) * size_t(values.columns) ||
      values.values.empty())
    return nullptr;
  dk_DerivedImageSeries series;
  if (!series.Prepare(source, frame, kind, values.rows, values.columns, kDerivedRealFormat, 0,
                      values.unit))
    return nullptr;
  if (seriesUID != nullptr && !seriesUID->empty()) series.seriesUID_ = *seriesUID;
  std::unique_ptr<DataSet> image = series.NewImage();
  const dk_DerivedImageIdentity id = series.NextIdentity(instanceNumber);
  uint8_t* pixels = image != nullptr ? series.PutImagePixels(image.get()) : nullptr;
  if (pixels == nullptr || !series.SetIdentity(image.get(), id)) return nullptr;
  std::memcpy(pixels, values.values.data(), values.values.size() * sizeof(double));
  if (seriesUID != nullptr && seriesUID->empty()) *seriesUID = id.seriesUID;
  return image;
}

bool dk_DerivedImageSeries::Prepare(dk_SequenceBase* source, int32_t frame, int32_t kind,
                                    int32_t rows, int32_t columns, media::FourCC format,
                                    int32_t valueShift, int32_t unit) {
  shared_.reset();
  if (source == nullptr) return false;
  std::unique_ptr<DataSet> object = LoadStripped(source, frame);
  const bool real = format == kDerivedRealFormat;
  if (object == nullptr || !PutSeriesTexts(object.get(), source, kind) ||
      !PutRange(object.get(), false, 0, 0) ||
      !(real ? PutRealPixelDescription(object.get(), rows, columns, unit)
             : PutPixelDescription(object.get(), rows, columns, valueShift,
                                   SampleBytesOf(format))) ||
      !object->LoadAllValues())
    return false;
  uint16_t bitsStored = 16, highBit = 15;
  bitsStored_ = object->GetUint16(tag::BitsStored, &bitsStored) ? bitsStored : 0;
  highBit_ = object->GetUint16(tag::HighBit, &highBit) ? highBit : -1;
  shared_ = std::move(object);
  rows_ = rows;
  columns_ = columns;
  sampleBytes_ = SampleBytesOf(format);
  seriesUID_.clear();
  return true;
}

dk_DerivedImageIdentity dk_DerivedImageSeries::NextIdentity(int32_t instanceNumber) {
  dk_DerivedImageIdentity id = MakeDerivedImageIdentity(instanceNumber, seriesUID_);
  seriesUID_ = id.seriesUID;
  return id;
}

std::unique_ptr<DataSet> dk_DerivedImageSeries::NewImage() const {
  return shared_ != nullptr ? shared_->Clone() : nullptr;
}

bool dk_DerivedImageSeries::SetIdentity(DataSet* image, const dk_DerivedImageIdentity& id) const {
  if (image == nullptr) return false;
  // Made again from the new SOP Instance UID when the object is saved: the toolkit keeps the one
  // of an earlier image of the object otherwise.
  (void)image->Delete(tag::MediaStorageSOPInstanceUID, DataSet::kMeta);  // absent at first
  return PutImageTexts(image, id);
}

uint8_t* dk_DerivedImageSeries::PutImagePixels(DataSet* image) const {
  if (image == nullptr) return nullptr;
  const size_t count = size_t(rows_) * size_t(columns_);
  if (sampleBytes_ == 8) {
    Inserts put(image);
    return put.Allow(tag::DoubleFloatPixelData)
               ? reinterpret_cast<uint8_t*>(image->PutDoubleFloatPixelData(count))
               : nullptr;
  }
  return PutPixelBuffer(image, count, sampleBytes_);
}

bool dk_DerivedImageSeries::FinishImage(DataSet* image, uint16_t largest) const {
  if (image == nullptr) return false;
  if (sampleBytes_ != 2) return true;
  // As PutBitsFor finds it, from the series' own Bits Stored; an image made again in an object
  // that an earlier image widened gets the series' bits back.
  if (bitsStored_ > 0 && bitsStored_ <= 16 &&
      (bitsStored_ == 16 || (largest >> bitsStored_) == 0)) {
    if (bitsStored_ == 16 && highBit_ == 15) return true;
    uint16_t bits = 0, high = 0;
    const bool same = image->GetUint16(tag::BitsStored, &bits) && bits == bitsStored_ &&
                      (highBit_ < 0 ? !image->Has(tag::HighBit)
                                    : image->GetUint16(tag::HighBit, &high) && high == highBit_);
    if (same) return true;
    if (!image->PutUint16(tag::BitsStored, bitsStored_)) return false;
    if (highBit_ < 0) {
      (void)image->Delete(tag::HighBit);  // only there when an earlier image widened the bits
      return true;
    }
    return image->PutUint16(tag::HighBit, static_cast<uint16_t>(highBit_));
  }
  return PutBitsFor(image, largest);
}

bool ClaimDerivedFile(dk_FileSpec* out, const std::string& prefix) {
  if (out == nullptr) return false;
  if (MakeTempFileSpec(*out, prefix) != media::noErr || out->Path().empty()) {
    *out = dk_FileSpec();
    return false;
  }
  // The name is claimed before it is written, so that a file that took it in the meantime is
  // never overwritten (nor removed after a failed save).
  const int fd = ::open(out->Path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *out = dk_FileSpec();
    return false;
  }
  ::close(fd);
  return true;
}

bool SaveDerivedFile(DataSet* object, const dk_FileSpec& claimed) {
  const std::string path = claimed.Path();
  if (object != nullptr && object->ChooseLittleEndianExplicit() && object->Save(path)) return true;
  // A half-written file must not be taken for a derived image later.
  (void)std::remove(path.c_str());  // nothing more to do if even that fails
  return false;
}

bool WriteDerivedFile(DataSet* object, dk_FileSpec* out, const std::string& prefix) {
  if (object == nullptr || out == nullptr) return false;
  if (!object->ChooseLittleEndianExplicit()) return false;
  if (!ClaimDerivedFile(out, prefix)) return false;
  if (SaveDerivedFile(object, *out)) return true;
  *out = dk_FileSpec();
  return false;
}
