#include "imaging/dk_DerivedObjectWriter.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvrus.h>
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
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_SequenceBase.h"
#include "imaging/COffscreen.h"
#include "media/GWorld.h"
#include "media/PixMap.h"

namespace {

constexpr media::OSType kGrey16Format = media::MakeFourCC("b16g");
constexpr uint32_t kMaxSourceReadLength = 4096;

std::function<bool(const DcmTagKey&)>& InsertRefusal() {
  static std::function<bool(const DcmTagKey&)> refuse;
  return refuse;
}

// Every value goes into the object through one of these. The first refused insert is kept, so
// that an object missing a value is refused as a whole rather than saved as if it were complete.
class Inserts {
 public:
  explicit Inserts(DcmItem* item) : item_(item) {}

  void Text(const DcmTagKey& key, const std::string& value) {
    if (Allowed(key)) Keep(item_->putAndInsertString(key, value.c_str()));
  }
  void Short(const DcmTagKey& key, Uint16 value) {
    if (Allowed(key)) Keep(item_->putAndInsertUint16(key, value));
  }
  void Shorts(const DcmTagKey& key, const std::vector<Uint16>& values) {
    if (Allowed(key))
      Keep(item_->putAndInsertUint16Array(key, values.data(),
                                          static_cast<unsigned long>(values.size())));
  }
  void Bytes(const DcmTagKey& key, const std::vector<Uint8>& values) {
    if (Allowed(key))
      Keep(item_->putAndInsertUint8Array(key, values.data(),
                                         static_cast<unsigned long>(values.size())));
  }
  // Smallest and Largest Image Pixel Value are "US or SS" in the dictionary; the derived values
  // are unsigned, so the element is made as US rather than left to the dictionary's choice.
  void UnsignedShort(const DcmTagKey& key, Uint16 value) {
    if (!Allowed(key)) return;
    auto* element = new (std::nothrow) DcmUnsignedShort(DcmTag(key, EVR_US));
    if (element == nullptr) {
      Keep(EC_MemoryExhausted);
      return;
    }
    OFCondition status = element->putUint16(value);
    if (status.good()) status = item_->insert(element, OFTrue);
    if (status.bad()) delete element;
    Keep(status);
  }
  bool ok() const { return status_.good(); }

 private:
  bool Allowed(const DcmTagKey& key) {
    if (!status_.good()) return false;
    if (InsertRefusal() && InsertRefusal()(key)) {
      Keep(EC_IllegalCall);
      return false;
    }
    return true;
  }
  void Keep(const OFCondition& status) {
    if (status_.good() && status.bad()) status_ = status;
  }

  DcmItem* item_;
  OFCondition status_ = EC_Normal;
};

// Rows and Columns are 16-bit: a larger dimension would be stored cut and no longer match the
// pixels.
bool FitsUint16(int32_t value) { return value >= 0 && value <= std::numeric_limits<Uint16>::max(); }

int32_t SourceSeriesNumber(dk_SequenceBase* source) {
  auto* file = dynamic_cast<dk_ImageFile*>(source->FirstChild());
  if (file == nullptr) return 0;
  const FileInfoRecord* record = file->EnsureRecord();
  return record != nullptr ? record->seriesNumber : 0;
}

std::string DerivedDescription(DcmDataset* data, int32_t kind) {
  OFString old;
  std::string text;
  if (data->findAndGetOFString(DCM_SeriesDescription, old).good() && !old.empty())
    text = std::string(old.c_str()) + " ";
  if (kind == kDerivedMIP) text += "MIP";
  if (kind == kDerivedMinIP) text += "MinIP";
  return text;
}

// The Series Instance UID put is left in `seriesInstanceUID`.
bool PutTexts(DcmDataset* data, dk_SequenceBase* source, int32_t kind, int32_t instanceNumber,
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
  const std::string sopUID = MakeDerivedUID(instance.c_str());
  *seriesInstanceUID = seriesUID != nullptr && !seriesUID->empty() ? *seriesUID : sopUID + ".1";
  Inserts put(data);
  put.Text(DCM_ImageType, kDerivedImageType);
  put.Text(DCM_SeriesDescription, DerivedDescription(data, kind));
  put.Text(DCM_SeriesNumber, std::to_string(seriesNumber));
  put.Text(DCM_InstanceCreationDate, date);
  put.Text(DCM_InstanceCreationTime, time);
  put.Text(DCM_ManufacturerModelName, kDerivedModelName);
  put.Text(DCM_InstanceNumber, instance);
  put.Text(DCM_SOPInstanceUID, sopUID);
  put.Text(DCM_SeriesInstanceUID, *seriesInstanceUID);
  put.Text(DCM_NumberOfFrames, "1");
  return put.ok();
}

// The offscreen's grey values as the file holds them: 16-bit samples as numbers (the data set
// writes them little-endian), 8-bit grey levels as bytes. Rows are read by the pixel map's own
// row length, so a padded row never shifts the next one.
bool PutPixels(DcmDataset* data, media::PixMapHandle pm) {
  const int32_t rows = media::RectHeight(pm->bounds);
  const int32_t columns = media::RectWidth(pm->bounds);
  const media::OSType format = pm->pixelFormat != 0 ? pm->pixelFormat : pm->pixelSize;
  const auto* base = reinterpret_cast<const uint8_t*>(pm->baseAddr);
  const size_t count = size_t(rows) * size_t(columns);
  Inserts put(data);
  if (format == kGrey16Format) {
    std::vector<Uint16> values(count);
    Uint16 largest = 0;
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t* row = base + y * pm->rowBytesFull;
      for (int32_t x = 0; x < columns; ++x) {
        const auto v = static_cast<Uint16>((row[2 * x] << 8) | row[2 * x + 1]);
        values[size_t(y) * columns + x] = v;
        largest = std::max(largest, v);
      }
    }
    // Values shifted up by a positive intercept can need more bits than the source stored.
    Uint16 bitsStored = 16;
    if (data->findAndGetUint16(DCM_BitsStored, bitsStored).bad() || bitsStored > 16 ||
        (bitsStored < 16 && (largest >> bitsStored) != 0)) {
      put.Short(DCM_BitsStored, 16);
      put.Short(DCM_HighBit, 15);
    }
    put.Shorts(DCM_PixelData, values);
    return put.ok();
  }
  std::vector<Uint8> bytes(count);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* row = base + y * pm->rowBytesFull;
    for (int32_t x = 0; x < columns; ++x)
      bytes[size_t(y) * columns + x] = static_cast<Uint8>(255 - row[x]);
  }
  put.Bytes(DCM_PixelData, bytes);
  return put.ok();
}

}  // namespace

void RemoveElementsOfGroup(DcmItem* item, uint16_t group) {
  if (item == nullptr) return;
  for (unsigned long i = item->card(); i-- > 0;) {
    DcmElement* element = item->getElement(i);
    if (element == nullptr) continue;
    if (element->getGTag() == group) {
      delete item->remove(i);
      continue;
    }
    if (auto* sequence = dynamic_cast<DcmSequenceOfItems*>(element)) {
      for (unsigned long k = 0; k < sequence->card(); ++k)
        RemoveElementsOfGroup(sequence->getItem(k), group);
    }
  }
}

void RemoveOverlayGroups(DcmItem* item) {
  for (uint16_t group = 0x6000; group <= 0x601E; group += 2) RemoveElementsOfGroup(item, group);
}

void ChooseLittleEndianExplicit(DcmFileFormat* object) {
  // A data set that cannot take the syntax is found by canWriteXfer before it is written.
  (void)object->getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
}

void SetDerivedInsertRefusalForTesting(std::function<bool(const DcmTagKey&)> refuse) {
  InsertRefusal() = std::move(refuse);
}

std::unique_ptr<DcmFileFormat> MakeDerivedDataSet(dk_SequenceBase* source, int32_t frame,
                                                  int32_t kind, int32_t instanceNumber,
                                                  COffscreen* offscreen, bool rangeFlag,
                                                  int32_t smallest, int32_t largest,
                                                  std::string* seriesUID, int32_t valueShift) {
  if (source == nullptr) return nullptr;
  if (source->GetFrameInfoArray() == nullptr) source->BuildFrameArray();
  dk_FrameInfo* record = source->GetFrameInfo(frame);
  dk_FileSpec spec;
  if (record == nullptr || record->imageSource == nullptr ||
      record->imageSource->GetFileSpec(spec) != media::noErr)
    return nullptr;
  auto object = std::make_unique<DcmFileFormat>();
  if (object
          ->loadFile(spec.Path().c_str(), EXS_Unknown, EGL_noChange, kMaxSourceReadLength,
                     ERM_autoDetect)
          .bad())
    return nullptr;
  DcmDataset* data = object->getDataset();
  RemoveElementsOfGroup(data, 0x5200);
  RemoveOverlayGroups(data);
  for (const DcmTagKey& key : {DCM_PixelData, DcmTagKey(0x0009, 0x1110),
                               DCM_PerFrameFunctionalGroupsSequence, DCM_IconImageSequence})
    (void)data->findAndDeleteElement(key);  // absent from most sources
  if (DcmMetaInfo* meta = object->getMetaInfo()) {
    (void)meta->findAndDeleteElement(DCM_MediaStorageSOPInstanceUID);  // made again on saving
    Inserts put(meta);
    put.Text(DCM_SourceApplicationEntityTitle, kDerivedSourceAETitle);
    if (!put.ok()) return nullptr;
  }
  std::string seriesInstanceUID;
  if (!PutTexts(data, source, kind, instanceNumber, seriesUID, &seriesInstanceUID)) return nullptr;
  // The series' next images take this object's series UID only once the object is made.
  const auto made = [&]() {
    if (seriesUID != nullptr && seriesUID->empty()) *seriesUID = seriesInstanceUID;
    return std::move(object);
  };
  for (const DcmTagKey& key :
       {DCM_PixelPaddingValue, DCM_PixelPaddingRangeLimit, DCM_SmallestPixelValueInSeries,
        DCM_LargestPixelValueInSeries, DCM_PixelRepresentation})
    (void)data->findAndDeleteElement(key);  // absent from most sources
  Inserts put(data);
  if (rangeFlag) {
    put.UnsignedShort(DCM_SmallestImagePixelValue, static_cast<Uint16>(smallest));
    put.UnsignedShort(DCM_LargestImagePixelValue, static_cast<Uint16>(largest));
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
  (void)data->findAndDeleteElement(DCM_ModalityLUTSequence);  // absent from most sources
  put.Short(DCM_Rows, static_cast<Uint16>(rows));
  put.Short(DCM_Columns, static_cast<Uint16>(columns));
  put.Text(DCM_PixelRepresentation, "0");
  put.Text(DCM_RescaleIntercept, std::to_string(valueShift));
  put.Text(DCM_RescaleSlope, "1");
  put.Text(DCM_RescaleType, "US");
  // Decoded MONOCHROME1 frames hold bright-is-bright grey levels: kept as MONOCHROME1 they would
  // show inverted, and the source's window would apply to values it was not made for.
  OFString photometric;
  if (data->findAndGetOFString(DCM_PhotometricInterpretation, photometric).good() &&
      photometric == "MONOCHROME1") {
    put.Text(DCM_PhotometricInterpretation, "MONOCHROME2");
    for (const DcmTagKey& key :
         {DCM_WindowCenter, DCM_WindowWidth, DCM_WindowCenterWidthExplanation, DCM_VOILUTSequence})
      (void)data->findAndDeleteElement(key);  // any of them may be absent
  }
  if (!put.ok() || !PutPixels(data, pm)) return nullptr;
  return made();
}

bool WriteDerivedFile(DcmFileFormat* object, dk_FileSpec* out, const std::string& prefix) {
  if (object == nullptr || out == nullptr) return false;
  ChooseLittleEndianExplicit(object);
  if (!object->canWriteXfer(EXS_LittleEndianExplicit, EXS_Unknown)) return false;
  if (MakeTempFileSpec(*out, prefix) != media::noErr || out->Path().empty()) return false;
  const std::string path = out->Path();
  // The name is claimed before it is written, so that a file that took it in the meantime is
  // never overwritten (nor removed below).
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *out = dk_FileSpec();
    return false;
  }
  ::close(fd);
  if (object
          ->saveFile(path.c_str(), EXS_LittleEndianExplicit, EET_ExplicitLength, EGL_recalcGL,
                     EPD_withoutPadding, 0, 0, EWM_fileformat)
          .good())
    return true;
  // A half-written file must not be taken for a derived image later.
  (void)std::remove(path.c_str());  // nothing more to do if even that fails
  *out = dk_FileSpec();
  return false;
}
