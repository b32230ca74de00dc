// Files and directory records that claim far more frames than their pixel data holds: opening
// them makes nothing per claimed frame.

#include <dcmtk/dcmdata/dcdicdir.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/ComponentFrame.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_PatientListBuilder.h"
#include "dicom_model/dk_Sequence.h"
#include "imaging/zut_ImageSource.h"
#include "media/MediaLayer.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/peak_allocation.h"

namespace {

using testdata::TempDir;

// Lets a test run with the program's own image sources. The static registers the components once
// per process, however many tests create this struct, and the destructor takes the factory out
// again, so the object must outlive all loading in its test.
struct RealSources {
  RealSources() {
    EXPECT_EQ(media::InitializeMediaLayer(), media::noErr);
    static const bool registered = dicom::RegisterDicomComponents() == media::noErr;
    EXPECT_TRUE(registered);
    InstallImageSourceFactory();
  }
  ~RealSources() { SetImageSourceFactory(nullptr); }
};

constexpr int kFramesHeld = 2;

// Two real 64x64 frames; Number of Frames says `claim`.
std::string WriteClaim(const std::string& path, const std::string& claim,
                       testdata::Syntax syntax = testdata::Syntax::ExplicitLittle) {
  // Returns an empty text on success, else what failed. The claim goes in last, so writing and
  // conversion both work with the true count of two and only the finished file carries the false
  // one.
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 64;
  spec.frames = kFramesHeld;
  spec.modality = "XA";
  const std::string plain = syntax == testdata::Syntax::ExplicitLittle ? path : path + ".in";
  std::string problem = testdata::WriteDicom(plain, spec);
  if (problem.empty() && plain != path)
    problem = testdata::ConvertTransferSyntax(plain, path, syntax);
  if (!problem.empty()) return problem;
  DcmFileFormat file;
  if (file.loadFile(path.c_str()).bad()) return "cannot load " + path;
  file.loadAllDataIntoMemory();  // the file is written over below
  DcmDataset* set = file.getDataset();
  if (set->putAndInsertString(DCM_NumberOfFrames, claim.c_str()).bad()) return "cannot claim";
  // Saving in the syntax the file was loaded in leaves compressed frames as they are.
  if (file.saveFile(path.c_str(), set->getOriginalXfer()).bad()) return "cannot save " + path;
  return "";
}

// A count of -1 was never reached, as when loading fails; 0 records means that there was no array.
// Where allocations are not measured, peakBytes stays 0 and its limit holds by itself.
struct Opened {
  int32_t frames = -1;
  int32_t records = -1;
  double seconds = 0;
  int64_t peakBytes = 0;
};

template <typename Load>
Opened OpenAndCount(Load load) {
  Opened o;
  // An ASSERT in here leaves only the lambda, so after a failed load the caller still gets an
  // Opened with its -1 counts. The root is destroyed inside the work, so its teardown is part of
  // the time.
  auto work = [&] {
    auto root = std::make_unique<dk_PatientListRoot>();
    ASSERT_EQ(media::noErr, load(*root));
    dk_SequenceBase* sequence = GetFirstSequence(root.get());
    ASSERT_NE(nullptr, sequence);
    o.frames = sequence->GetFrameCount();
    dk_SequenceFrameInfo* array = sequence->GetFrameInfoArray();
    o.records = array != nullptr ? array->RecordCount() : 0;
  };
  const auto start = std::chrono::steady_clock::now();
#if defined(OSTREL_HAVE_PEAK_ALLOCATION)
  o.peakBytes = testdata::PeakAllocation(work);
#else
  work();
#endif
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return o;
}

TEST(FrameClaims, AFileShowsTheFramesItsPixelDataHolds) {
  RealSources sources;
  OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
  // The claims reach up to 2147483647, the largest signed 32-bit integer. 70000 catches a count
  // cut to 16 bits, as 70000 - 65536 = 4464.
  const struct {
    const char* claim;
    testdata::Syntax syntax;
  } cases[] = {
      {"1000000", testdata::Syntax::ExplicitLittle},
      {"5000000", testdata::Syntax::ExplicitLittle},
      {"2147483647", testdata::Syntax::ExplicitLittle},
      // 70000 once wrapped to 4464 frames.
      {"70000", testdata::Syntax::ExplicitLittle},
      {"5000000", testdata::Syntax::Rle},
      {"2147483647", testdata::Syntax::JpegLosslessSV1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.claim) + " " + testdata::SyntaxName(c.syntax));
    TempDir dir;
    ASSERT_EQ("", WriteClaim(dir.file("claim.dcm"), c.claim, c.syntax));
    const Opened o = OpenAndCount([&](dk_PatientListRoot& root) {
      return root.LoadFileSet(nullptr, dk_FileSpec(dir.path(), true), false);
    });
    EXPECT_EQ(kFramesHeld, o.frames);
    EXPECT_EQ(kFramesHeld, o.records);
    // The limit of 64 MiB is 67108864 bytes, about 13 per claimed frame at 5000000 and far less
    // than one at 2147483647, so storage that grows with the claim soon passes it.
    EXPECT_LT(o.peakBytes, int64_t{64} << 20);
    std::printf("claim %s: %.3f s, peak %lld bytes\n", c.claim, o.seconds,
                static_cast<long long>(o.peakBytes));
  }
}

// The image record of a DICOMDIR claims a billion frames for a file of two.
TEST(FrameClaims, ADirectoryRecordsCountIsBoundedByItsFile) {
  RealSources sources;
  OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
  TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("DIR1")));
  // The image file itself tells the true count; only its directory record gets the false one
  // below.
  ASSERT_EQ("", WriteClaim(dir.file("DIR1/IMG1"), std::to_string(kFramesHeld)));
  std::string output;
  ASSERT_EQ("", testdata::RunProgram(
                    {"dcmmkdir", "--recurse", "--input-directory", dir.path(), "--output-file",
                     dir.file("DICOMDIR"), "--general-purpose", "--invent", "--quiet"},
                    output))
      << output;
  {
    // The block ends the life of DCMTK's directory object before the program opens the same file.
    DcmDicomDir dicomdir(dir.file("DICOMDIR").c_str());
    int images = 0;
    std::vector<DcmDirectoryRecord*> pending{&dicomdir.getRootRecord()};
    while (!pending.empty()) {
      DcmDirectoryRecord* record = pending.back();
      pending.pop_back();
      if (record->getRecordType() == ERT_Image) {
        ASSERT_TRUE(record->putAndInsertString(DCM_NumberOfFrames, "1000000000").good());
        ++images;
      }
      for (DcmDirectoryRecord* sub = record->nextSub(nullptr); sub != nullptr;
           sub = record->nextSub(sub))
        pending.push_back(sub);
    }
    // Proves that the false count was really placed, and on one record only; without it the checks
    // below could pass on an unchanged directory.
    ASSERT_EQ(1, images);
    ASSERT_TRUE(dicomdir.write().good());
  }
  // The source is given up after success and failure alike, before OpenAndCount asks for the
  // sequence, so counting has to work without it.
  const Opened o = OpenAndCount([&](dk_PatientListRoot& root) {
    std::unique_ptr<dk_ImageSource> source = NewImageSource();
    source->Init();
    media::OSErr err = source->OpenFile(kOpenDicom, dk_FileSpec(dir.file("DICOMDIR"), false));
    if (err == media::noErr) err = root.LoadDicomdir(nullptr, source.get());
    dk_ImageSource::Discard(std::move(source));
    return err;
  });
  EXPECT_EQ(kFramesHeld, o.frames);
  EXPECT_EQ(kFramesHeld, o.records);
  EXPECT_LT(o.peakBytes, int64_t{64} << 20);
  std::printf("directory claim: %.3f s, peak %lld bytes\n", o.seconds,
              static_cast<long long>(o.peakBytes));
}

}  // namespace
