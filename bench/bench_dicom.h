#pragma once
// The image attributes of the grey frames the benchmarks generate with DCMTK.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// One sample per pixel, MONOCHROME2, unsigned, the high bit just under the stored bits.
inline void PutGreyImage(DcmDataset* ds, uint16_t rows, uint16_t columns, uint16_t bitsAllocated,
                         uint16_t bitsStored) {
  ds->putAndInsertUint16(DCM_Rows, rows);
  ds->putAndInsertUint16(DCM_Columns, columns);
  ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
  ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  ds->putAndInsertUint16(DCM_BitsAllocated, bitsAllocated);
  ds->putAndInsertUint16(DCM_BitsStored, bitsStored);
  ds->putAndInsertUint16(DCM_HighBit, uint16_t(bitsStored - 1));
  ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
}

// The series a benchmark writes: its UIDs start with uidRoot ("<uidRoot>.1.<n>" for the images,
// ".2" the study, ".3" the series).
struct CtSeries {
  std::string uidRoot;
  std::string patientName;
  std::string patientId;
};

// Slice n of a series: a single-frame 12-bit CT, square of side `size`, 0.7 mm pixels at z = n,
// explicit VR little endian.
inline bool WriteCtSlice(const std::string& path, const CtSeries& series, int n, uint16_t size,
                         const std::vector<Uint16>& pixels) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  const std::string sop = series.uidRoot + ".1." + std::to_string(n);
  const std::string study = series.uidRoot + ".2", seriesUid = series.uidRoot + ".3";
  const std::string position = "0\\0\\" + std::to_string(n);
  PutGreyImage(ds, size, size, 16, 12);
  bool ok = ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage).good() &&
            ds->putAndInsertString(DCM_SOPInstanceUID, sop.c_str()).good() &&
            ds->putAndInsertString(DCM_Modality, "CT").good() &&
            ds->putAndInsertString(DCM_PatientName, series.patientName.c_str()).good() &&
            ds->putAndInsertString(DCM_PatientID, series.patientId.c_str()).good() &&
            ds->putAndInsertString(DCM_StudyInstanceUID, study.c_str()).good() &&
            ds->putAndInsertString(DCM_SeriesInstanceUID, seriesUid.c_str()).good() &&
            ds->putAndInsertString(DCM_SeriesNumber, "1").good() &&
            ds->putAndInsertString(DCM_InstanceNumber, std::to_string(n).c_str()).good() &&
            ds->putAndInsertString(DCM_ImagePositionPatient, position.c_str()).good() &&
            ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0").good() &&
            ds->putAndInsertString(DCM_PixelSpacing, "0.7\\0.7").good() &&
            ds->putAndInsertString(DCM_WindowCenter, "1024").good() &&
            ds->putAndInsertString(DCM_WindowWidth, "2048").good() &&
            ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(),
                                        static_cast<unsigned long>(pixels.size()))
                .good();
  return ok && file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

// Frame `index` of a series of 12-bit CT slices with the CT rescale and a soft-tissue window: a
// body-like disc of tissue whose texture moves from frame to frame, air around it.
inline bool WriteTexturedCt(const std::string& path, const std::string& uidRoot,
                            const std::string& patientName, int index, uint16_t size) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  const std::string n = std::to_string(index + 1);
  ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, (uidRoot + ".1." + n).c_str());
  ds->putAndInsertString(DCM_StudyInstanceUID, (uidRoot + ".2").c_str());
  ds->putAndInsertString(DCM_SeriesInstanceUID, (uidRoot + ".3").c_str());
  ds->putAndInsertString(DCM_Modality, "CT");
  ds->putAndInsertString(DCM_PatientName, patientName.c_str());
  ds->putAndInsertString(DCM_InstanceNumber, n.c_str());
  PutGreyImage(ds, size, size, 16, 12);
  ds->putAndInsertString(DCM_RescaleIntercept, "-1024");
  ds->putAndInsertString(DCM_RescaleSlope, "1");
  ds->putAndInsertString(DCM_WindowCenter, "40");
  ds->putAndInsertString(DCM_WindowWidth, "400");
  std::vector<Uint16> pixels(size_t(size) * size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const int dx = x - size / 2, dy = y - size / 2;
      const bool inside = dx * dx + dy * dy < (size / 2 - 20) * (size / 2 - 20);
      const int tissue = 1024 + 40 + ((x * 7 + y * 13 + index * 5) % 97) - 48;
      pixels[size_t(y) * size + x] = Uint16(inside ? tissue : 24 + (x ^ y) % 16);
    }
  ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
  return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

}  // namespace bench
