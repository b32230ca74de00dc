#pragma once
// Sequences over generated files for the timing, split and localiser tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dicom_model/dk_Sequence.h"
#include "model_files.h"

namespace modeltest {

// A sequence of files written from the descriptions, in order, named `prefix`1, `prefix`2 ...
inline std::unique_ptr<dk_Sequence> MakeSequenceOf(const testdata::TempDir& dir,
                                                   const std::vector<ModelFile>& files,
                                                   const std::string& prefix = "f") {
  auto sequence = std::make_unique<dk_Sequence>();
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = dir.file(prefix + std::to_string(i + 1));
    EXPECT_EQ("", WriteModelFile(path, files[i]));
    dk_DicomBaseElem::AppendChild(sequence.get(), OpenModelFile(path));
  }
  return sequence;
}

inline ModelFile FileOf(const char* modality, uint32_t frames,
                        std::vector<std::pair<testdata::Tag, std::string>> extra = {}) {
  ModelFile m;
  m.modality = modality;
  m.frames = frames;
  m.extra = std::move(extra);
  return m;
}

}  // namespace modeltest
