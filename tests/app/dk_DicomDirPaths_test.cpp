/*
 * Checks how a DICOMDIR's text becomes numbers and file paths. Record type names map to fixed
 * numbers, and a referenced file ID passes through two stages: ReferencedFileIdToPath checks its
 * form and joins its components with slashes, while ResolveReferencedFile also looks the
 * components up below a folder on disk. Malformed IDs give paramErr and absent files fnfErr, and
 * in both cases the output path comes back empty. The disk tests build their trees in temporary
 * folders, so they share no state.
 */
#include "app/dk_DicomDirPaths.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(DicomDirRecordKind, NumbersEveryTypeExactly) {
  // The order of this list is the expected numbering, counted from 1: "IMAGE" at index 3 must give
  // 4, and "PRIVATE" at index 23 must give 24. Inserting a name in the middle would shift the
  // number expected for those after it.
  const char* kinds[] = {"PATIENT",         "STUDY",           "SERIES",       "IMAGE",
                         "OVERLAY",         "MODALITY LUT",    "VOI LUT",      "CURVE",
                         "TOPIC",           "VISIT",           "RESULTS",      "INTERPRETATION",
                         "STUDY COMPONENT", "STORED PRINT",    "RT DOSE",      "RT STRUCTURE SET",
                         "RT PLAN",         "RT TREAT RECORD", "PRESENTATION", "WAVEFORM",
                         "SR DOCUMENT",     "KEY OBJECT DOC",  "MRDR",         "PRIVATE"};
  for (int i = 0; i < 24; ++i) EXPECT_EQ(DicomDirRecordKind(kinds[i]), i + 1) << kinds[i];
  // 25 is the answer for a name outside the list. The match is byte for byte, so lower case or one
  // trailing blank is enough to miss.
  EXPECT_EQ(DicomDirRecordKind("image"), 25);
  EXPECT_EQ(DicomDirRecordKind("IMAGE "), 25);
  EXPECT_EQ(DicomDirRecordKind(""), 25);
}

struct IdCase {
  std::string id;
  media::OSErr err;
  // Expected output, empty in the refused cases.
  std::string path;
};

class ReferencedFileIdTable : public testing::TestWithParam<IdCase> {};

TEST_P(ReferencedFileIdTable, ConvertsOrRefuses) {
  const IdCase& c = GetParam();
  // Starts non-empty so that a refusal which left the caller's string alone would fail the
  // comparison with the empty path.
  std::string path = "stale";
  EXPECT_EQ(ReferencedFileIdToPath(c.id, path), c.err);
  EXPECT_EQ(path, c.path);
}

// Backslash, slash and colon all separate components, and trailing blanks are dropped before the
// check: "A/B " becomes "/A/B", while an ID of blanks alone counts as empty. The last case is the
// four bytes A, backslash, B and 0x01, refused for its control character.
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
  // A slash at the end of the folder must not be doubled in the result.
  EXPECT_EQ(ResolveReferencedFile(root + "/", "dicom\\Series1\\img0001", path), media::noErr);
  EXPECT_EQ(path, root + "/dicom/Series1/img0001");
  // The path still holds the previous call's result here, so the check after it shows that a
  // failed lookup empties it.
  EXPECT_EQ(ResolveReferencedFile(root, "DICOM\\SERIES2\\IMG0001", path), media::fnfErr);
  EXPECT_TRUE(path.empty());
  // This ID would lead back to the existing image inside the folder, yet it is refused: ".." is
  // rejected by form, whatever it points to.
  EXPECT_EQ(ResolveReferencedFile(root + "/dicom", "..\\dicom\\Series1\\img0001", path),
            media::paramErr);
}

// A medium may hold links: an ID resolves only where its file lies inside the DICOMDIR's
// folder once every link is followed.
TEST(ResolveReferencedFile, RefusesWhatALinkLeadsOutOfTheFolder) {
  // The links cover both directions: LINKDIR, UP, NEXTDOOR, IMG2 and ROOT lead out of the medium,
  // LINKIN and IMGLINK stay within it, and LOOP points at itself.
  QTemporaryDir dir;
  const std::string root = dir.path().toStdString();
  const std::string medium = root + "/medium";
  fs::create_directories(medium + "/DIR1");
  fs::create_directories(root + "/outside/SUB");
  fs::create_directories(root + "/mediumx");
  std::ofstream(medium + "/DIR1/IMG1") << "x";
  std::ofstream(root + "/outside/SECRET") << "x";
  std::ofstream(root + "/outside/SUB/IMG9") << "x";
  std::ofstream(root + "/mediumx/IMG") << "x";
  fs::create_directory_symlink(root + "/outside", medium + "/LINKDIR");
  fs::create_directory_symlink("../../outside/SUB", medium + "/DIR1/UP");
  // The target's path begins with the same characters as the medium's ("medium" and "mediumx"), so
  // a plain prefix comparison without a separator would wrongly count it as inside.
  fs::create_directory_symlink("../mediumx", medium + "/NEXTDOOR");  // shares the name's start
  fs::create_symlink(root + "/outside/SECRET", medium + "/DIR1/IMG2");
  fs::create_directory_symlink("DIR1", medium + "/LINKIN");
  fs::create_symlink("DIR1/IMG1", medium + "/IMGLINK");
  fs::create_symlink("/", medium + "/ROOT");
  // A link to itself can never be followed to a file, so it is expected as not found rather than
  // as leading outside.
  fs::create_symlink("LOOP", medium + "/LOOP");
  struct {
    const char* id;
    media::OSErr expected;
    const char* path;  // below the medium, when found
  } cases[] = {
      {"DIR1\\IMG1", media::noErr, "/DIR1/IMG1"},
      {"LINKIN\\IMG1", media::noErr, "/LINKIN/IMG1"},
      {"IMGLINK", media::noErr, "/IMGLINK"},
      {"LINKDIR\\SECRET", media::paramErr, nullptr},
      {"linkdir\\sub\\img9", media::paramErr, nullptr},
      {"DIR1\\UP\\IMG9", media::paramErr, nullptr},
      {"DIR1\\IMG2", media::paramErr, nullptr},
      {"NEXTDOOR\\IMG", media::paramErr, nullptr},
      {"ROOT\\etc", media::paramErr, nullptr},
      {"LOOP", media::fnfErr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::string path = "unchanged";
    EXPECT_EQ(ResolveReferencedFile(medium, c.id, path), c.expected);
    // A found path keeps the link's own name, such as /LINKIN/IMG1, and is not replaced by the
    // target's; following links serves to decide whether the file lies inside.
    EXPECT_EQ(path, c.path != nullptr ? medium + c.path : std::string());
  }
  // The medium reached through a link of its own is still the folder the files lie in.
  fs::create_directory_symlink(medium, root + "/cdrom");
  // The folder must have its links followed too before the comparison; otherwise files that
  // resolve below medium would seem to lie outside cdrom.
  std::string path;
  EXPECT_EQ(ResolveReferencedFile(root + "/cdrom", "LINKIN\\IMG1", path), media::noErr);
  EXPECT_EQ(ResolveReferencedFile(root + "/cdrom", "LINKDIR\\SECRET", path), media::paramErr);
}

// Needs a file system that tells case apart, since otherwise both names would be one file. With
// both spellings present, the exact one must win over a match that ignores case.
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

// A slash in the last position does not count as a separator: "/A/B/" splits into "/A" and "B/",
// and "/" stays whole. Without a separator the path is kept and the name is emptied, so "IMG1"
// remains the path.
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
