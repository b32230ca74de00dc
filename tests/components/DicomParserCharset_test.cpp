// The parser hands out texts decoded from the data set's character set: pydicom's character set
// files read as pydicom reads them, a sequence item's own set, and the texts that are always in
// the default repertoire.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/components/parser_test_support.h"
#include "tests/support/charset_files.h"

namespace {

using parsertest::DicomBytes;
using parsertest::Parser;

// A text without the blank that pads it to an even length.
std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The Patient's Name of the data set, or of the first item of its first sequence that has one.
std::string PatientNameOf(Parser& p, bool atTopLevel) {
  if (atTopLevel) return Trimmed(p.Text(dicom::tag::PatientName));
  for (dicom::DicomElementRef e : p.List(nullptr)) {
    if (p.Info(e).vrCode != 'VRSQ') continue;
    for (dicom::DicomElementRef item : p.List(e)) {
      if (dicom::DicomElementRef name = p.Find(dicom::tag::PatientName, item))
        return Trimmed(p.Text(name));
    }
  }
  return "<none>";
}

TEST(DicomParserCharset, ReadsEveryNameOfPydicomsCharacterSetFilesAsPydicomDoes) {
  const std::string folder = testdata::CharsetFolder();
  if (folder.empty()) GTEST_SKIP() << "pydicom's files are not installed (run scripts/setup)";
  for (const testdata::CharsetFile& f : testdata::CharsetFiles()) {
    SCOPED_TRACE(f.name);
    Parser p;
    ASSERT_EQ(p.OpenFile(folder + "/" + f.name), media::noErr);
    EXPECT_EQ(PatientNameOf(p, f.nameAtTopLevel), f.patientName);
  }
}

// Every value of a multi-valued name, and the same texts through the many-element request that
// the file records use.
TEST(DicomParserCharset, DecodesEachValueAndEveryRequest) {
  const std::string folder = testdata::CharsetFolder();
  if (folder.empty()) GTEST_SKIP() << "pydicom's files are not installed (run scripts/setup)";
  Parser p;
  ASSERT_EQ(p.OpenFile(folder + "/chrJapMulti.dcm"), media::noErr);
  EXPECT_EQ(p.Text(0x0010, 0x1001, 1), "やまだ^たろう");  // Other Patient Names
  EXPECT_EQ(Trimmed(p.Text(0x0010, 0x1001, 2)), "やまだ^たろう");
  EXPECT_EQ(Trimmed(p.Text(0x0010, 0x21B0)), "たろう");  // LT

  const dicom::DicomElementRead reads[] = {
      {dicom::TagKey(dicom::tag::PatientName), 1, dicom::kReadTexts},
      {dicom::TagKey({0x0010, 0x1001}), 3, dicom::kReadStoredTexts},
  };
  media::Handle h = nullptr;
  ASSERT_EQ(dicom::DicomParserReadElements(p.ci(), nullptr, reads, 2, &h), media::noErr);
  const dicom::DicomReadResults answers(h);
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < answers.Count(); ++i) {
    dicom::DicomReadResult r;
    const char* text = nullptr;
    answers.At(i, &r, &text);
    if (r.status == media::noErr) texts.push_back(Trimmed(std::string(text, r.textLength)));
  }
  media::DisposeHandle(h);
  EXPECT_EQ(texts, (std::vector<std::string>{"やまだ^たろう", "やまだ^たろう", "やまだ^たろう"}));
}

// A data set in ISO_IR 192 whose sequence item declares ISO_IR 100, another item without a set
// of its own, and a text of a VR that is never in the data set's set.
std::vector<uint8_t> NestedSets() {
  DicomBytes d;
  d.Preamble().Meta("1.2.840.10008.1.2.1");
  d.Str(0x0008, 0x0005, "CS", "ISO_IR 192");
  d.Str(0x0008, 0x0070, "LO", "Médical\xC3");  // a UTF-8 character cut short
  d.Str(0x0008, 0x0060, "CS", "\xE9T\xC9");    // a code holds the default repertoire
  d.Str(0x0010, 0x0010, "PN", "Durand^Élodie=");
  d.Header(0x0040, 0x0275, "SQ", 0xFFFFFFFF);
  d.Item();
  d.Str(0x0008, 0x0005, "CS", "ISO_IR 100");
  d.Str(0x0032, 0x1060, "LO", "Contr\xF4le");
  d.ItemEnd();
  d.Item();
  d.Str(0x0032, 0x1060, "LO", "Contrôle");
  d.ItemEnd();
  d.SeqEnd();
  return d.bytes;
}

TEST(DicomParserCharset, AnItemMayDeclareItsOwnSet) {
  Parser p;
  ASSERT_EQ(p.OpenBytes(NestedSets()), media::noErr);
  EXPECT_EQ(p.Text(0x0010, 0x0010), "Durand^Élodie");  // its empty last group dropped
  EXPECT_EQ(Trimmed(p.Text(0x0008, 0x0070)), "Médical\xEF\xBF\xBD");
  // Codes stay as stored, whatever set the data set declares.
  EXPECT_EQ(Trimmed(p.Text(0x0008, 0x0060)), "\xE9T\xC9");
  const std::vector<dicom::DicomElementRef> items = p.List(p.Find(0x0040, 0x0275));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(Trimmed(p.Text(p.Find(0x0032, 0x1060, items[0]))), "Contrôle");
  EXPECT_EQ(Trimmed(p.Text(p.Find(0x0032, 0x1060, items[1]))), "Contrôle");
  // The bytes stay the file's.
  dicom::DicomElementRef own = p.Find(0x0032, 0x1060, items[0]);
  char bytes[8] = {};
  ASSERT_EQ(dicom::DicomParserGetElementBytes(p.ci(), own, 8, bytes), media::noErr);
  EXPECT_EQ(std::string(bytes, 8), "Contr\xF4le");
}

}  // namespace
