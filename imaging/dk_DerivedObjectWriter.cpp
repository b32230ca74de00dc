#include "imaging/dk_DerivedObjectWriter.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvrus.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <new>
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

void PutTexts(DcmDataset* data, dk_SequenceBase* source, int32_t kind, int32_t instanceNumber,
              std::string* seriesUID) {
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
  std::string seriesInstanceUID = sopUID + ".1";
  if (seriesUID != nullptr) {
    if (seriesUID->empty()) {
      *seriesUID = seriesInstanceUID;
    } else {
      seriesInstanceUID = *seriesUID;
    }
  }
  (void)data->putAndInsertString(DCM_ImageType, kDerivedImageType);
  (void)data->putAndInsertString(DCM_SeriesDescription, DerivedDescription(data, kind).c_str());
  (void)data->putAndInsertString(DCM_SeriesNumber, std::to_string(seriesNumber).c_str());
  (void)data->putAndInsertString(DCM_InstanceCreationDate, date);
  (void)data->putAndInsertString(DCM_InstanceCreationTime, time);
  (void)data->putAndInsertString(DCM_ManufacturerModelName, kDerivedModelName);
  (void)data->putAndInsertString(DCM_InstanceNumber, instance.c_str());
  (void)data->putAndInsertString(DCM_SOPInstanceUID, sopUID.c_str());
  (void)data->putAndInsertString(DCM_SeriesInstanceUID, seriesInstanceUID.c_str());
  (void)data->putAndInsertString(DCM_NumberOfFrames, "1");
}

void PutRangeValue(DcmDataset* data, const DcmTagKey& key, int32_t value) {
  auto* element = new (std::nothrow) DcmUnsignedShort(DcmTag(key, EVR_US));
  if (element == nullptr) return;
  (void)element->putUint16(static_cast<Uint16>(value));
  if (data->insert(element, OFTrue).bad()) delete element;
}

// The offscreen's grey values as the file holds them: 16-bit samples as numbers (the data set
// writes them little-endian), 8-bit grey levels as bytes. Rows are read by the pixel map's own
// row length, so a padded row never shifts the next one.
void PutPixels(DcmDataset* data, media::PixMapHandle pm) {
  const int32_t rows = media::RectHeight(pm->bounds);
  const int32_t columns = media::RectWidth(pm->bounds);
  const media::OSType format = pm->pixelFormat != 0 ? pm->pixelFormat : pm->pixelSize;
  const auto* base = reinterpret_cast<const uint8_t*>(pm->baseAddr);
  const size_t count = size_t(rows) * size_t(columns);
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
      (void)data->putAndInsertUint16(DCM_BitsStored, 16);
      (void)data->putAndInsertUint16(DCM_HighBit, 15);
    }
    (void)data->putAndInsertUint16Array(DCM_PixelData, values.data(),
                                        static_cast<unsigned long>(count));
    return;
  }
  std::vector<Uint8> bytes(count);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* row = base + y * pm->rowBytesFull;
    for (int32_t x = 0; x < columns; ++x)
      bytes[size_t(y) * columns + x] = static_cast<Uint8>(255 - row[x]);
  }
  (void)data->putAndInsertUint8Array(DCM_PixelData, bytes.data(),
                                     static_cast<unsigned long>(count));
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
  (void)object->getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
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
    (void)data->findAndDeleteElement(key);
  if (DcmMetaInfo* meta = object->getMetaInfo()) {
    (void)meta->findAndDeleteElement(DCM_MediaStorageSOPInstanceUID);
    (void)meta->putAndInsertString(DCM_SourceApplicationEntityTitle, kDerivedSourceAETitle);
  }
  PutTexts(data, source, kind, instanceNumber, seriesUID);
  for (const DcmTagKey& key :
       {DCM_PixelPaddingValue, DCM_PixelPaddingRangeLimit, DCM_SmallestPixelValueInSeries,
        DCM_LargestPixelValueInSeries, DCM_PixelRepresentation})
    (void)data->findAndDeleteElement(key);
  if (rangeFlag) {
    PutRangeValue(data, DCM_SmallestImagePixelValue, smallest);
    PutRangeValue(data, DCM_LargestImagePixelValue, largest);
  }
  if (offscreen == nullptr) return nullptr;
  if (offscreen->GetGWorld() == nullptr) return object;
  media::PixMapHandle pm = offscreen->GetPixMap();
  if (pm == nullptr) return object;
  media::PixelsStateSaver pixels(pm);
  if (!pixels.locked() || pm->baseAddr == nullptr) return object;
  (void)data->findAndDeleteElement(DCM_ModalityLUTSequence);
  (void)data->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(media::RectHeight(pm->bounds)));
  (void)data->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(media::RectWidth(pm->bounds)));
  (void)data->putAndInsertString(DCM_PixelRepresentation, "0");
  (void)data->putAndInsertString(DCM_RescaleIntercept, std::to_string(valueShift).c_str());
  (void)data->putAndInsertString(DCM_RescaleSlope, "1");
  (void)data->putAndInsertString(DCM_RescaleType, "US");
  // Decoded MONOCHROME1 frames hold bright-is-bright grey levels: kept as MONOCHROME1 they would
  // show inverted, and the source's window would apply to values it was not made for.
  OFString photometric;
  if (data->findAndGetOFString(DCM_PhotometricInterpretation, photometric).good() &&
      photometric == "MONOCHROME1") {
    (void)data->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    for (const DcmTagKey& key :
         {DCM_WindowCenter, DCM_WindowWidth, DCM_WindowCenterWidthExplanation, DCM_VOILUTSequence})
      (void)data->findAndDeleteElement(key);
  }
  PutPixels(data, pm);
  return object;
}

bool WriteDerivedFile(DcmFileFormat* object, dk_FileSpec* out, const std::string& prefix) {
  if (object == nullptr || out == nullptr) return false;
  ChooseLittleEndianExplicit(object);
  if (!object->canWriteXfer(EXS_LittleEndianExplicit, EXS_Unknown)) return false;
  if (MakeTempFileSpec(*out, prefix) != media::noErr || out->Path().empty()) return false;
  if (object
          ->saveFile(out->Path().c_str(), EXS_LittleEndianExplicit, EET_ExplicitLength,
                     EGL_recalcGL, EPD_withoutPadding, 0, 0, EWM_fileformat)
          .good())
    return true;
  // A half-written file must not be taken for a derived image later.
  (void)std::remove(out->Path().c_str());
  return false;
}
