#pragma once
// Small DICOM files for the object-model tests and image files opened on them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dicom_model/dk_ImageFile.h"
#include "tests/support/dicom_fixtures.h"

namespace modeltest {

struct ModelFile {
  std::string modality = "CT";
  int instance = 1;  // below 0: no Instance Number
  uint32_t frames = 1;
  uint16_t rows = 4, columns = 4;
  std::vector<std::pair<testdata::Tag, std::string>> extra;
};

inline std::string WriteModelFile(const std::string& path, const ModelFile& f) {
  testdata::ImageSpec spec;
  spec.rows = f.rows;
  spec.columns = f.columns;
  spec.bitsAllocated = 8;
  spec.bitsStored = 8;
  spec.highBit = 7;
  spec.modality = f.modality;
  spec.frames = f.frames;
  spec.extra = f.extra;
  spec.extra.emplace_back(testdata::Tag{0x0020, 0x0013},
                          f.instance >= 0 ? std::to_string(f.instance) : std::string());
  return testdata::WriteDicom(path, spec);
}

// An image file whose source is opened (as DICOM, or as any image) on the path.
inline std::unique_ptr<dk_ImageFile> OpenModelFile(const std::string& path,
                                                   int32_t kind = kOpenDicom) {
  auto file = std::make_unique<dk_ImageFile>();
  EXPECT_EQ(media::noErr, file->OpenImageSource(kind, dk_FileSpec(path, false))) << path;
  return file;
}

}  // namespace modeltest
