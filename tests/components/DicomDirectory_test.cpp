// DICOMDIR records through the parser, against DCMTK's directory record tree; offset chains that
// loop end with an error; referenced file IDs that climb out of the folder are refused.

#include "components/DicomDirectory.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdicdir.h>
#include <dcmtk/dcmdata/dcdirrec.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "media/ByteOrder.h"
#include "tests/components/parser_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace dicom;
using parsertest::Parser;

// Gives an empty path when no pydicom folder is configured, so the existence check in the tree
// test skips the name; the other tests rely on SKIP_WITHOUT_PYDICOM having run first.
std::string DirFile(const std::string& name) {
  const std::string dir = OSTREL_PYDICOM_DIR;
  return dir.empty() ? "" : dir + "/dicomdirtests/" + name;
}

// A file that cannot be opened gives an empty vector rather than an error, so callers notice it
// only through their later assertions.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// DICOM pads values to an even length with a blank or a NUL; both must go before the text can be
// compared with DCMTK's.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// One level of the tree: the children of `parent`, or the root records when it is null. The
// references are copied out of the list handle before it is disposed, and `*err` is overwritten on
// each call.
std::vector<DicomElementRef> Records(Parser& p, DicomElementRef parent, media::OSErr* err) {
  media::Handle h = nullptr;
  *err = DicomParserGetDirectoryRecords(p.ci(), parent, &h);
  std::vector<DicomElementRef> out;
  for (uint32_t i = 0; i < ElementListCount(h); ++i) out.push_back(ElementListAt(h, i));
  media::DisposeHandle(h);
  return out;
}

// "TYPE:file\id" lines of the whole record tree, depth first.
void WalkOurs(Parser& p, DicomElementRef parent, int depth, std::vector<std::string>* out) {
  media::OSErr err = 0;
  for (DicomElementRef r : Records(p, parent, &err)) {
    std::string line =
        std::string(depth, ' ') + Trim(p.Text(p.Find(dicom::tag::DirectoryRecordType, r), 1));
    std::vector<std::string> id;
    // A record without a file ID keeps just its type on the line; WalkDcmtk does the same, or the
    // two lists could not match.
    if (GetReferencedFileID(p.ci(), r, &id) == 0) {
      line += ":";
      // Joins the parts with backslashes, as DCMTK returns a multi-valued string: at depth 3, type
      // IMAGE with parts 77654033, CR1 and 6154 gives three blanks, then
      // "IMAGE:77654033\CR1\6154".
      for (size_t i = 0; i < id.size(); ++i) line += (i ? "\\" : "") + id[i];
    }
    out->push_back(line);
    WalkOurs(p, r, depth + 1, out);
  }
  // A failed assertion leaves just this call of the recursion; the levels above go on and the test
  // is still marked as failed.
  ASSERT_EQ(err, 0);
}

// The record passed in gets no line of its own, so starting at DCMTK's root record matches
// starting WalkOurs with a null parent.
void WalkDcmtk(DcmDirectoryRecord* rec, int depth, std::vector<std::string>* out) {
  for (unsigned long i = 0; i < rec->cardSub(); ++i) {
    DcmDirectoryRecord* sub = rec->getSub(i);
    OFString type, id;
    sub->findAndGetOFString(DCM_DirectoryRecordType, type);
    std::string line = std::string(depth, ' ') + type.c_str();
    if (sub->findAndGetOFStringArray(DCM_ReferencedFileID, id).good())
      line += std::string(":") + id.c_str();
    out->push_back(line);
    WalkDcmtk(sub, depth + 1, out);
  }
}

TEST(DicomDirectory, RecordTreesAgreeWithDcmtk) {
  SKIP_WITHOUT_PYDICOM();
  for (const char* name : {"DICOMDIR", "DICOMDIR-bigEnd", "DICOMDIR-implicit", "DICOMDIR-reordered",
                           "DICOMDIR-nopatient"}) {
    SCOPED_TRACE(name);
    const std::string path = DirFile(name);
    if (!fs::exists(path)) continue;
    DcmDicomDir dcmdir(path.c_str());
    ASSERT_TRUE(dcmdir.error().good());
    std::vector<std::string> theirs, ours;
    WalkDcmtk(&dcmdir.getRootRecord(), 0, &theirs);
    Parser p;
    ASSERT_EQ(p.OpenFile(path), 0);
    WalkOurs(p, nullptr, 0, &ours);
    EXPECT_EQ(ours, theirs);
    // Two empty lists would compare equal; this shows that the walks really found records.
    if (std::string(name) == "DICOMDIR") {
      EXPECT_GT(ours.size(), 10u);
    }
    // Starts at a value other than the expected one, so the check proves that the call stored 0.
    uint32_t frames = 9;
    EXPECT_EQ(DicomParserGetFrameCount(p.ci(), 1, &frames), 0);
    EXPECT_EQ(frames, 0u);
    EXPECT_TRUE(p.FrameTable().empty());
  }
}

// The value position of a record's child element.
uint32_t ValuePosition(Parser& p, DicomElementRef record, uint16_t element) {
  // The position counts from the start of the opened bytes, so the tests can use it as an index to
  // patch a copy of the same bytes.
  return p.Info(p.Find(0x0004, element, record)).valuePosition;
}

TEST(DicomDirectory, LoopingOffsetChainsEndWithAnError) {
  SKIP_WITHOUT_PYDICOM();
  for (const char* name : {"DICOMDIR", "DICOMDIR-bigEnd"}) {
    SCOPED_TRACE(name);
    const bool big = std::string(name) == "DICOMDIR-bigEnd";
    std::vector<uint8_t> bytes = ReadAll(DirFile(name));
    // `lastNext` and `lowerOfStudy` are where offset fields lie, the places to patch; `firstRoot`
    // and `studyPos` are the offsets of records, the values to write there.
    uint32_t lastNext = 0, firstRoot = 0, lowerOfStudy = 0, studyPos = 0;
    {
      Parser p;
      ASSERT_EQ(p.OpenBytes(bytes), 0);
      media::OSErr err = 0;
      const auto roots = Records(p, nullptr, &err);
      ASSERT_GE(roots.size(), 2u);
      lastNext = ValuePosition(p, roots.back(), 0x1400);
      ASSERT_EQ(DicomParserGetElementOffset(p.ci(), roots.front(), &firstRoot), 0);
      const auto studies = Records(p, roots.front(), &err);
      ASSERT_FALSE(studies.empty());
      lowerOfStudy = ValuePosition(p, studies.front(), 0x1420);
      ASSERT_EQ(DicomParserGetElementOffset(p.ci(), studies.front(), &studyPos), 0);
    }
    {  // The last root record points back to the first.
      std::vector<uint8_t> loop = bytes;
      (big ? media::PutBE32 : media::PutLE32)(&loop[lastNext], firstRoot);
      Parser p;
      ASSERT_EQ(p.OpenBytes(loop), 0);
      media::OSErr err = 0;
      // The records read before the chain closed are dropped too: a loop gives no partial list.
      EXPECT_TRUE(Records(p, nullptr, &err).empty());
      EXPECT_EQ(err, media::codecBadDataErr);
    }
    {  // A study whose lower level is the study itself: each walk ends.
      std::vector<uint8_t> loop = bytes;
      (big ? media::PutBE32 : media::PutLE32)(&loop[lowerOfStudy], studyPos);
      Parser p;
      ASSERT_EQ(p.OpenBytes(loop), 0);
      media::OSErr err = 0;
      const auto roots = Records(p, nullptr, &err);
      // The loop runs between levels, not along a chain of siblings, so listing the roots, and
      // then the studies, still succeeds.
      ASSERT_EQ(err, 0);
      const auto studies = Records(p, roots.front(), &err);
      ASSERT_EQ(err, 0);
      // Following lower levels by hand would loop; a walker must keep its own visited set. Here
      // one step shows the study again.
      const auto again = Records(p, studies.front(), &err);
      ASSERT_FALSE(again.empty());
      uint32_t pos = 0;
      (void)DicomParserGetElementOffset(p.ci(), again.front(), &pos);
      EXPECT_EQ(pos, studyPos);
    }
    {  // An offset that names no record.
      // Offset 7 lies inside the 128-byte preamble, where no record can start. The answer differs
      // from the loop's codecBadDataErr.
      std::vector<uint8_t> bad = bytes;
      (big ? media::PutBE32 : media::PutLE32)(&bad[lastNext], 7);
      Parser p;
      ASSERT_EQ(p.OpenBytes(bad), 0);
      media::OSErr err = 0;
      Records(p, nullptr, &err);
      EXPECT_EQ(err, kElementNotFound);
    }
    {  // A root offset of 0 gives an empty list.
      std::vector<uint8_t> none = bytes;
      // Parses the unpatched bytes merely to learn where the root offset is stored.
      Parser p0;
      ASSERT_EQ(p0.OpenBytes(bytes), 0);
      const uint32_t rootPos =
          p0.Info(p0.Find(dicom::tag::OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity))
              .valuePosition;
      (big ? media::PutBE32 : media::PutLE32)(&none[rootPos], 0);
      Parser p;
      ASSERT_EQ(p.OpenBytes(none), 0);
      // Starts as an error, so the check below proves that success was reported, not left over.
      media::OSErr err = 1;
      EXPECT_TRUE(Records(p, nullptr, &err).empty());
      EXPECT_EQ(err, 0);
    }
  }
}

TEST(DicomDirectory, ReferencedFileIDsAreResolvedSafely) {
  SKIP_WITHOUT_PYDICOM();
  const std::string folder = fs::path(DirFile("DICOMDIR")).parent_path().string();
  // `id` holds the parts already split at the backslashes. A part that is empty, climbs, or
  // carries a separator makes the ID bad data; a well-formed ID that matches nothing on disk is
  // fnfErr.
  struct Case {
    std::vector<std::string> id;
    media::OSErr expected;
  } cases[] = {
      {{"77654033", "CR1", "6154"}, 0},
      {{"77654033", "cr1", "6154"}, 0},  // matched case-insensitively
      {{"..", "dicomdirtests", "DICOMDIR"}, media::codecBadDataErr},
      {{"77654033", "..", "..", "CT_small.dcm"}, media::codecBadDataErr},
      {{"77654033", "", "6154"}, media::codecBadDataErr},
      {{"."}, media::codecBadDataErr},
      {{"/etc/passwd"}, media::codecBadDataErr},
      {{"77654033\\CR1"}, media::codecBadDataErr},
      {{}, media::codecBadDataErr},
      {{"77654033", "CR9", "6154"}, media::fnfErr},
  };
  for (const auto& c : cases) {
    std::string path;
    EXPECT_EQ(ResolveReferencedFileID(folder, c.id, &path), c.expected)
        << testing::PrintToString(c.id);
    if (c.expected == 0) {
      EXPECT_TRUE(fs::exists(path)) << path;
    }
  }
  // Every IMAGE record of the DICOMDIR resolves; one with ".." written into it is skipped.
  std::vector<uint8_t> bytes = ReadAll(DirFile("DICOMDIR"));
  const std::string needle = "77654033\\CR1\\6154";
  auto it = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
  ASSERT_NE(it, bytes.end());
  // These 16 characters go over the needle's 17, so its final "4" stays and the last part reads
  // 61544. The value keeps its length, which leaves every offset in the DICOMDIR true.
  const std::string climb = "..\\..\\..\\..\\6154";
  std::copy(climb.begin(), climb.end(), it);
  Parser p;
  ASSERT_EQ(p.OpenBytes(bytes), 0);
  int resolved = 0, skipped = 0;
  // A std::function, because the lambda has to call itself by name.
  std::function<void(DicomElementRef)> walk = [&](DicomElementRef parent) {
    media::OSErr err = 0;
    for (DicomElementRef r : Records(p, parent, &err)) {
      std::vector<std::string> id;
      // Records that name no file are not counted, but the walk still goes down into them.
      if (GetReferencedFileID(p.ci(), r, &id) == 0) {
        std::string path;
        const media::OSErr rerr = ResolveReferencedFileID(folder, id, &path);
        if (rerr == 0) ++resolved;
        // An ID that is merely missing on disk (fnfErr) counts in neither total, so `skipped`
        // measures refusals alone.
        if (rerr == media::codecBadDataErr) ++skipped;
      }
      walk(r);
    }
  };
  walk(nullptr);
  // Just the patched record may be refused; a higher count would mean that ordinary IDs are turned
  // away.
  EXPECT_EQ(skipped, 1);
  EXPECT_GT(resolved, 5);
}

}  // namespace
