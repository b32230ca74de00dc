#include "app/dk_DicomDirPaths.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(DicomDirRecordKind, NumbersEveryTypeExactly) {
  const char* kinds[] = {"PATIENT",         "STUDY",           "SERIES",       "IMAGE",
                         "OVERLAY",         "MODALITY LUT",    "VOI LUT",      "CURVE",
                         "TOPIC",           "VISIT",           "RESULTS",      "INTERPRETATION",
                         "STUDY COMPONENT", "STORED PRINT",    "RT DOSE",      "RT STRUCTURE SET",
                         "RT PLAN",         "RT TREAT RECORD", "PRESENTATION", "WAVEFORM",
                         "SR DOCUMENT",     "KEY OBJECT DOC",  "MRDR",         "PRIVATE"};
  for (int i = 0; i < 24; ++i) EXPECT_EQ(DicomDirRecordKind(kinds[i]), i + 1) << kinds[i];
  EXPECT_EQ(DicomDirRecordKind("image"), 25);
  EXPECT_EQ(DicomDirRecordKind("IMAGE "), 25);
  EXPECT_EQ(DicomDirRecordKind(""), 25);
}

struct IdCase {
  std::string id;
  media::OSErr err;
  std::string path;
};

class ReferencedFileIdTable : public testing::TestWithParam<IdCase> {};

TEST_P(ReferencedFileIdTable, ConvertsOrRefuses) {
  const IdCase& c = GetParam();
  std::string path = "stale";
  EXPECT_EQ(ReferencedFileIdToPath(c.id, path), c.err);
  EXPECT_EQ(path, c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReferencedFileIdTable,
    testing::Values(IdCase{"DIR1\\IMG1", 0, "/DIR1/IMG1"}, IdCase{"A/B ", 0, "/A/B"},
                    IdCase{"A:B\\C", 0, "/A/B/C"}, IdCase{"IMG1", 0, "/IMG1"},
                    IdCase{"/A/B ", media::paramErr, ""},           // absolute
                    IdCase{"\\A\\B", media::paramErr, ""},          // absolute
                    IdCase{"A\\..\\..\\etc", media::paramErr, ""},  // climbs out
                    IdCase{"..", media::paramErr, ""}, IdCase{"A\\.\\B", media::paramErr, ""},
                    IdCase{"A\\\\B", media::paramErr, ""},  // empty component
                    IdCase{"A\\B\\", media::paramErr, ""},  // empty last component
                    IdCase{"", media::paramErr, ""}, IdCase{"   ", media::paramErr, ""},
                    IdCase{std::string("A\\B\x01", 4), media::paramErr, ""}));

TEST(ResolveReferencedFile, MatchesComponentsWithoutRegardToCase) {
  QTemporaryDir dir;
  std::string root = dir.path().toStdString();
  fs::create_directories(root + "/dicom/Series1");
  std::ofstream(root + "/dicom/Series1/img0001") << "x";
  std::string path;
  EXPECT_EQ(ResolveReferencedFile(root, "DICOM\\SERIES1\\IMG0001 ", path), media::noErr);
  EXPECT_EQ(path, root + "/dicom/Series1/img0001");
  EXPECT_EQ(ResolveReferencedFile(root + "/", "dicom\\Series1\\img0001", path), media::noErr);
  EXPECT_EQ(path, root + "/dicom/Series1/img0001");
  EXPECT_EQ(ResolveReferencedFile(root, "DICOM\\SERIES2\\IMG0001", path), media::fnfErr);
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(ResolveReferencedFile(root + "/dicom", "..\\dicom\\Series1\\img0001", path),
            media::paramErr);
}

TEST(ResolveReferencedFile, PrefersTheExactSpelling) {
  QTemporaryDir dir;
  std::string root = dir.path().toStdString();
  std::ofstream(root + "/IMG") << "upper";
  std::ofstream(root + "/img") << "lower";
  std::string path;
  EXPECT_EQ(ResolveReferencedFile(root, "img", path), media::noErr);
  EXPECT_EQ(path, root + "/img");
  EXPECT_EQ(ResolveReferencedFile(root, "IMG", path), media::noErr);
  EXPECT_EQ(path, root + "/IMG");
}

TEST(SplitLastPathComponent, SplitsAtTheLastSeparatorBeforeTheEnd) {
  struct {
    std::string path, expectedPath, expectedName;
  } cases[] = {{"/cd/DIR1/IMG1", "/cd/DIR1", "IMG1"},
               {"IMG1", "IMG1", ""},
               {"/IMG1", "", "IMG1"},
               {"/A/B/", "/A", "B/"},
               {"", "", ""},
               {"/", "/", ""}};
  for (auto& c : cases) {
    std::string path = c.path, name = "stale";
    SplitLastPathComponent(path, name);
    EXPECT_EQ(path, c.expectedPath) << c.path;
    EXPECT_EQ(name, c.expectedName) << c.path;
  }
}

}  // namespace
