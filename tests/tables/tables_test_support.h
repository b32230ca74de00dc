#pragma once
// Shared by the table tests: small DICOM files of chosen patients, studies, series and
// modalities, written into a temporary folder.

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/dicom_fixtures.h"

namespace tablestest {

struct FileDesc {
  std::string name;
  std::string patient = "DOE^JANE";
  std::string patientID = "P1";
  std::string studyUID = "1.2.1";
  std::string studyDate = "20240101";
  std::string seriesUID = "1.2.1.1";
  int seriesNumber = 1;
  int instance = 1;
  std::string modality = "CT";
};

// "" on success, else what went wrong.
inline std::string WriteFile(const std::string& folder, const FileDesc& d) {
  using testdata::Tag;
  testdata::ImageSpec spec;
  spec.rows = 4;
  spec.columns = 4;
  spec.modality = d.modality;
  spec.extra = {{Tag{0x0010, 0x0010}, d.patient},
                {Tag{0x0010, 0x0020}, d.patientID},
                {Tag{0x0008, 0x0020}, d.studyDate},
                {Tag{0x0020, 0x000D}, d.studyUID},
                {Tag{0x0020, 0x000E}, d.seriesUID},
                {Tag{0x0020, 0x0011}, std::to_string(d.seriesNumber)},
                {Tag{0x0020, 0x0013}, std::to_string(d.instance)},
                {Tag{0x0008, 0x0018}, d.seriesUID + "." + std::to_string(d.instance)}};
  const std::string path = folder + "/" + d.name;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  return testdata::WriteDicom(path, spec);
}

}  // namespace tablestest
