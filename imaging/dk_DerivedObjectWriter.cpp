#include "imaging/dk_DerivedObjectWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "app/dk_FileUtils.h"
#include "dicom_model/dk_DerivedUID.h"
#include "dicom_model/dk_DicomTags.h"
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

// The Series Instance UID put is left in `seriesInstanceUID`.
bool PutTexts(DataSet* data, dk_SequenceBase* source, int32_t kind, int32_t instanceNumber,
              const std::string* seriesUID, std::string* seriesInstanceUID) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[16], time[16];
  std::snprintf(date, sizeof date, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  std::snprintf(time, sizeof time, "%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
  const std::string instance = std::to_string(instanceNumber);
  const int32_t seriesNumber = source->GetDerivedCounter() + 10 * SourceSeriesNumber(source) + 1;
  const bool ownSeries = seriesUID == nullptr || seriesUID->empty();
  // The series UID made from this one keeps room for its ".1".
  const std::string sopUID = MakeDerivedUID(instance.c_str(), kMaxUIDLength - (ownSeries ? 2 : 0));
  *seriesInstanceUID = ownSeries ? sopUID + ".1" : *seriesUID;
  Inserts put(data);
  put.Text(tag::ImageType, kDerivedImageType);
  put.Text(tag::SeriesDescription, DerivedDescription(data, kind));
  put.Text(tag::SeriesNumber, std::to_string(seriesNumber));
  put.Text(tag::InstanceCreationDate, date);
  put.Text(tag::InstanceCreationTime, time);
  put.Text(tag::ManufacturerModelName, kDerivedModelName);
  put.Text(tag::InstanceNumber, instance);
  put.Text(tag::SOPInstanceUID, sopUID);
  put.Text(tag::SeriesInstanceUID, *seriesInstanceUID);
  put.Text(tag::NumberOfFrames, "1");
  return put.ok();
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
  Inserts put(data);
  if (format == kGrey16Format) {
    std::vector<uint16_t> values(count);
    uint16_t largest = 0;
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t* row = base + y * pm->rowBytesFull;
      for (int32_t x = 0; x < columns; ++x) {
        const auto v = static_cast<uint16_t>((row[2 * x] << 8) | row[2 * x + 1]);
        values[size_t(y) * columns + x] = v;
        largest = std::max(largest, v);
      }
    }
    // Values shifted up by a positive intercept can need more bits than the source stored.
    uint16_t bitsStored = 16;
    if (!data->GetUint16(tag::BitsStored, &bitsStored) || bitsStored > 16 ||
        (bitsStored < 16 && (largest >> bitsStored) != 0)) {
      put.Short(tag::BitsStored, 16);
      put.Short(tag::HighBit, 15);
    }
    put.Shorts(tag::PixelData, values);
    return put.ok();
  }
  std::vector<uint8_t> bytes(count);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* row = base + y * pm->rowBytesFull;
    for (int32_t x = 0; x < columns; ++x)
      bytes[size_t(y) * columns + x] = static_cast<uint8_t>(255 - row[x]);
  }
  put.Bytes(tag::PixelData, bytes);
  return put.ok();
}

}  // namespace

void SetDerivedInsertRefusalForTesting(std::function<bool(DicomTag)> refuse) {
  InsertRefusal() = std::move(refuse);
}

std::unique_ptr<DataSet> MakeDerivedDataSet(dk_SequenceBase* source, int32_t frame, int32_t kind,
                                            int32_t instanceNumber, COffscreen* offscreen,
                                            bool rangeFlag, int32_t smallest, int32_t largest,
                                            std::string* seriesUID, int32_t valueShift) {
  if (source == nullptr) return nullptr;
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
  for (const DicomTag key : {tag::PixelData, DicomTag{0x0009, 0x1110},
                             tag::PerFrameFunctionalGroupsSequence, tag::IconImageSequence})
    (void)data->Delete(key);  // absent from most sources
  {
    (void)data->Delete(tag::MediaStorageSOPInstanceUID, DataSet::kMeta);  // made again on saving
    Inserts put(data, DataSet::kMeta);
    put.Text(tag::SourceApplicationEntityTitle, kDerivedSourceAETitle);
    if (!put.ok()) return nullptr;
  }
  std::string seriesInstanceUID;
  if (!PutTexts(data, source, kind, instanceNumber, seriesUID, &seriesInstanceUID)) return nullptr;
  // The series' next images take this object's series UID only once the object is made.
  const auto made = [&]() {
    if (seriesUID != nullptr && seriesUID->empty()) *seriesUID = seriesInstanceUID;
    return std::move(object);
  };
  for (const DicomTag key :
       {tag::PixelPaddingValue, tag::PixelPaddingRangeLimit, tag::SmallestPixelValueInSeries,
        tag::LargestPixelValueInSeries, tag::PixelRepresentation})
    (void)data->Delete(key);  // absent from most sources
  Inserts put(data);
  if (rangeFlag) {
    put.UnsignedShort(tag::SmallestImagePixelValue, static_cast<uint16_t>(smallest));
    put.UnsignedShort(tag::LargestImagePixelValue, static_cast<uint16_t>(largest));
  }
  if (!put.ok()) return nullptr;
  if (offscreen == nullptr) return nullptr;
  if (offscreen->GetGWorld() == nullptr) return made();
  media::PixMapHandle pm = offscreen->GetPixMap();
  if (pm == nullptr) return made();
  media::PixelsStateSaver pixels(pm);
  if (!pixels.locked() || pm->baseAddr == nullptr) return made();
  const int32_t rows = media::RectHeight(pm->bounds);
  const int32_t columns = media::RectWidth(pm->bounds);
  if (!FitsUint16(rows) || !FitsUint16(columns)) return nullptr;
  (void)data->Delete(tag::ModalityLUTSequence);  // absent from most sources
  put.Short(tag::Rows, static_cast<uint16_t>(rows));
  put.Short(tag::Columns, static_cast<uint16_t>(columns));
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
  if (!put.ok() || !PutPixels(data, pm)) return nullptr;
  return made();
}

bool WriteDerivedFile(DataSet* object, dk_FileSpec* out, const std::string& prefix) {
  if (object == nullptr || out == nullptr) return false;
  if (!object->ChooseLittleEndianExplicit()) return false;
  if (MakeTempFileSpec(*out, prefix) != media::noErr || out->Path().empty()) return false;
  const std::string path = out->Path();
  // The name is claimed before it is written, so that a file that took it in the meantime is
  // never overwritten (nor removed below).
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *out = dk_FileSpec();
    return false;
  }
  ::close(fd);
  if (object->Save(path)) return true;
  // A half-written file must not be taken for a derived image later.
  (void)std::remove(path.c_str());  // nothing more to do if even that fails
  *out = dk_FileSpec();
  return false;
}
