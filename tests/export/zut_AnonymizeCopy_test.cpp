// An anonymized copy of a file full of identifying values, written through the exporter with the
// command's attribute table: none of the values survives anywhere in the copy's bytes, every
// other value is the source's, and DCMTK reads the copy with the source's pixels.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcbytstr.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrobow.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "components/ComponentFrame.h"
#include "export/zut_Anonymize.h"
#include "export/zut_AnonymizeTags.h"
#include "media/MediaLayer.h"
#include "support/test_config.h"
#include "tests/support/dicom_fixtures.h"

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Contains(const std::vector<uint8_t>& bytes, const std::string& text) {
  const std::vector<uint8_t> needle(text.begin(), text.end());
  return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

// The copy without the two elements that say it was de-identified (Patient Identity Removed
// and De-identification Method, explicit little endian), which must be there once; empty else.
std::vector<uint8_t> WithoutMark(std::vector<uint8_t> copy) {
  const std::vector<uint8_t> head = {0x12, 0x00, 0x62, 0x00, 'C',  'S',  4,    0,   'Y',
                                     'E',  'S',  ' ',  0x12, 0x00, 0x63, 0x00, 'L', 'O'};
  const auto at = std::search(copy.begin(), copy.end(), head.begin(), head.end());
  if (at == copy.end() || copy.end() - at < static_cast<std::ptrdiff_t>(head.size()) + 2) return {};
  const size_t length = at[18] | (at[19] << 8);
  copy.erase(at, at + static_cast<std::ptrdiff_t>(head.size() + 2 + length));
  return copy;
}

void EnsureComponents() {
  ASSERT_EQ(media::InitializeMediaLayer(), media::noErr);
  static const bool registered = dicom::RegisterDicomComponents() == media::noErr;
  ASSERT_TRUE(registered);
}

// What the fixture put in and where a copy may differ.
struct Fixture {
  std::vector<std::string> secrets;  // texts that must not survive
  std::set<uint32_t> changing;       // tags whose values may change (outside listed sequences)
};

bool IsTextVR(DcmEVR vr) {
  switch (vr) {
    case EVR_AE:
    case EVR_CS:
    case EVR_LO:
    case EVR_LT:
    case EVR_PN:
    case EVR_SH:
    case EVR_ST:
    case EVR_UT:
    case EVR_UC:
    case EVR_UR:
      return true;
    default:
      return false;
  }
}

// A value of the VR that says "secret number n" and can be found in the bytes (text VRs), or
// a distinctive bit pattern (binary VRs).
void PutSecret(DcmItem* item, DcmTagKey key, DcmEVR vr, int n, Fixture* fx) {
  char text[64];
  DcmTag tag(key, vr);
  if (IsTextVR(vr)) {
    std::snprintf(text, sizeof text, "IDV%04dQ", n);
    fx->secrets.push_back(text);
    ASSERT_TRUE(item->putAndInsertString(tag, text).good()) << key.toString().c_str();
    return;
  }
  switch (vr) {
    case EVR_DA:
      std::snprintf(text, sizeof text, "18%06d", 100000 + n);
      break;
    case EVR_TM:
      std::snprintf(text, sizeof text, "%06d.77", 510000 + n);
      break;
    case EVR_DT:
      std::snprintf(text, sizeof text, "17%06d123456", 300000 + n);
      break;
    case EVR_DS:
      std::snprintf(text, sizeof text, "73%04d.5", n);
      break;
    case EVR_IS:
      std::snprintf(text, sizeof text, "91%04d", n);
      break;
    case EVR_AS:
      std::snprintf(text, sizeof text, "%03dW", 100 + n % 900);
      break;
    case EVR_UI:
      std::snprintf(text, sizeof text, "1.2.826.0.1.3680043.9.7.%d", 4000 + n);
      break;
    default: {
      // Binary: 8 bytes that say nothing a copy could keep by chance.
      const Uint8 bytes[8] = {0xC3, 0x5A, Uint8(n), 0x96, 0xE1, 0x7B, Uint8(n >> 8), 0x2D};
      auto* element = new DcmOtherByteOtherWord(DcmTag(key, EVR_OB));
      ASSERT_TRUE(element->putUint8Array(bytes, 8).good());
      ASSERT_TRUE(item->insert(element, true).good());
      fx->secrets.push_back(std::string(reinterpret_cast<const char*>(bytes), 8));
      return;
    }
  }
  fx->secrets.push_back(text);
  ASSERT_TRUE(item->putAndInsertString(tag, text).good()) << key.toString().c_str();
}

DcmEVR VROf(DcmTagKey key) {
  DcmTag tag(key);
  const DcmEVR vr = tag.getEVR();
  // Attributes this dictionary does not know, and ambiguous ones, are written as LO.
  if (vr == EVR_UNKNOWN || vr == EVR_UN || vr == EVR_ox || vr == EVR_xs || vr == EVR_lt ||
      vr == EVR_na || vr == EVR_up)
    return EVR_LO;
  return vr;
}

// Every attribute of the table, in `item`, each with its own secret; a listed sequence gets an
// item with an identifier and a UID.
void PutEveryListed(DcmItem* item, int base, bool topLevel, Fixture* fx) {
  int n = base;
  for (const AnonymizeTag& t : AnonymizeTagTable()) {
    (void)topLevel;  // the digital signatures follow the pixel data at the top level
    // A repeating group is written in its second instance.
    const uint16_t group =
        (t.tag.group == 0x5000 || t.tag.group == 0x6000) ? t.tag.group + 2 : t.tag.group;
    const DcmTagKey key(group, t.tag.element);
    const DcmEVR vr = VROf(DcmTagKey(t.tag.group, t.tag.element));
    if (vr == EVR_SQ) {
      DcmItem* inner = nullptr;
      ASSERT_TRUE(item->findOrCreateSequenceItem(key, inner, -2).good());
      PutSecret(inner, DCM_PatientID, EVR_LO, n++, fx);
      PutSecret(inner, DCM_ReferencedSOPInstanceUID, EVR_UI, n++, fx);
      PutSecret(inner, DCM_CodeMeaning, EVR_LO, n++, fx);
      continue;
    }
    PutSecret(item, key, vr, n++, fx);
  }
}

// The fixture: a CT image whose data set holds every listed attribute at the top level, again
// two sequences down inside sequences that are not listed, and private elements at both levels.
Fixture WriteFixture(const std::string& path) {
  Fixture fx;
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.9.7.1.1");
  ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.9.7.1.2");
  ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.9.7.1.3");
  ds->putAndInsertString(DCM_Modality, "CT");
  PutEveryListed(ds, 0, true, &fx);
  DcmItem* level1 = nullptr;
  DcmItem* level2 = nullptr;
  EXPECT_TRUE(ds->findOrCreateSequenceItem(DCM_ReferencedImageSequence, level1, -2).good());
  EXPECT_TRUE(
      level1->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.826.0.1.3680043.9.7.1.9")
          .good());
  EXPECT_TRUE(level1->findOrCreateSequenceItem(DCM_SourceImageSequence, level2, -2).good());
  PutEveryListed(level2, 2000, false, &fx);
  // Private elements: a creator and values, at the top and inside the nested item.
  EXPECT_TRUE(ds->putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "ACME PRIVATE").good());
  PutSecret(ds, DcmTagKey(0x0009, 0x1001), EVR_LO, 5001, &fx);
  PutSecret(ds, DcmTagKey(0x0009, 0x1002), EVR_OB, 5002, &fx);
  PutSecret(ds, DcmTagKey(0x0009, 0x1003), EVR_DA, 5003, &fx);
  EXPECT_TRUE(level2->putAndInsertString(DcmTag(0x0011, 0x0010, EVR_LO), "ACME INNER").good());
  PutSecret(level2, DcmTagKey(0x0011, 0x1001), EVR_SH, 5004, &fx);
  // The image.
  ds->putAndInsertUint16(DCM_Rows, 16);
  ds->putAndInsertUint16(DCM_Columns, 16);
  ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
  ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  ds->putAndInsertUint16(DCM_BitsAllocated, 16);
  ds->putAndInsertUint16(DCM_BitsStored, 12);
  ds->putAndInsertUint16(DCM_HighBit, 11);
  ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
  std::vector<Uint16> pixels(256);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<Uint16>((i * 37) % 4096);
  ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), 256);
  EXPECT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
  return fx;
}

TEST(AnonymizedCopy, NoIdentifyingValueSurvivesAndEveryOtherValueStays) {
  EnsureComponents();
  testdata::TempDir dir;
  const std::string source = dir.file("source.dcm");
  const Fixture fx = WriteFixture(source);
  ASSERT_GT(fx.secrets.size(), 400u);
  const std::vector<uint8_t> in = ReadAll(source);
  for (const std::string& secret : fx.secrets) ASSERT_TRUE(Contains(in, secret)) << secret;

  const std::string copyPath = dir.file("copy.dcm");
  ASSERT_EQ(AnonymizeFileSpec(dk_FileSpec(source, false), dk_FileSpec(copyPath, false)),
            media::noErr);
  const std::vector<uint8_t> copy = WithoutMark(ReadAll(copyPath));
  ASSERT_FALSE(copy.empty());
  for (const std::string& secret : fx.secrets) {
    EXPECT_FALSE(Contains(copy, secret)) << "survived: " << secret;
  }
  // The private creators stay: they name the vendor's block, not the patient.
  EXPECT_TRUE(Contains(copy, "ACME PRIVATE"));
  EXPECT_TRUE(Contains(copy, "ACME INNER"));
  // Every element whose value changed held one of the secrets: nothing else changed. (Lengths
  // may differ where a value's length does, so the two are compared element by element.)
  {
    DcmFileFormat a, b;
    ASSERT_TRUE(a.loadFile(source.c_str()).good());
    ASSERT_TRUE(b.loadFile(copyPath.c_str()).good());
    delete b.getDataset()->remove(DCM_PatientIdentityRemoved);
    delete b.getDataset()->remove(DCM_DeidentificationMethod);
    const auto raw = [](DcmElement* e) {
      Uint8* bytes = nullptr;
      if (e->getVR() == EVR_OB && e->getUint8Array(bytes).good() && bytes != nullptr)
        return std::string(reinterpret_cast<const char*>(bytes), e->getLength());
      OFString text;
      (void)e->getOFStringArray(text, OFFalse);
      return std::string(text.c_str(), text.length());
    };
    DcmStack sa, sb;
    size_t changed = 0;
    for (;;) {
      const bool more = a.getDataset()->nextObject(sa, true).good();
      ASSERT_EQ(more, b.getDataset()->nextObject(sb, true).good());
      if (!more) break;
      ASSERT_EQ(sa.top()->getTag(), sb.top()->getTag());
      auto* ea = dynamic_cast<DcmElement*>(sa.top());
      auto* eb = dynamic_cast<DcmElement*>(sb.top());
      if (ea == nullptr || eb == nullptr || ea->getVR() == EVR_SQ) continue;
      const std::string before = raw(ea), after = raw(eb);
      if (before == after) continue;
      ++changed;
      bool held = false;
      for (const std::string& secret : fx.secrets)
        held = held || before.find(secret) != std::string::npos;
      EXPECT_TRUE(held) << ea->getTag().toString().c_str()
                        << " changed without holding an identifying value";
    }
    EXPECT_GT(changed, 0u);
  }

  // DCMTK reads the copy: the identifiers of the image stay, the pixels are the source's.
  DcmFileFormat a, b;
  ASSERT_TRUE(a.loadFile(source.c_str()).good());
  ASSERT_TRUE(b.loadFile(copyPath.c_str()).good());
  const char* uid = nullptr;
  ASSERT_TRUE(b.getDataset()->findAndGetString(DCM_SOPInstanceUID, uid).good());
  EXPECT_STREQ(uid, "1.2.826.0.1.3680043.9.7.1.1");
  const Uint16* pa = nullptr;
  const Uint16* pb = nullptr;
  unsigned long na = 0, nb = 0;
  ASSERT_TRUE(a.getDataset()->findAndGetUint16Array(DCM_PixelData, pa, &na).good());
  ASSERT_TRUE(b.getDataset()->findAndGetUint16Array(DCM_PixelData, pb, &nb).good());
  ASSERT_EQ(na, nb);
  EXPECT_TRUE(std::equal(pa, pa + na, pb));
  OFString name;
  ASSERT_TRUE(b.getDataset()->findAndGetOFString(DCM_PatientName, name).good());
  EXPECT_EQ(std::string(name.c_str()).substr(0, 4), "Anon");
}

TEST(AnonymizedCopy, TheSourceItselfIsRefusedAndSurvives) {
  EnsureComponents();
  testdata::TempDir dir;
  const std::string source = dir.file("source.dcm");
  (void)WriteFixture(source);
  const std::vector<uint8_t> before = ReadAll(source);
  EXPECT_EQ(AnonymizeFileSpec(dk_FileSpec(source, false), dk_FileSpec(source, false)),
            kAnonymizeIntoSourceErr);
  std::filesystem::create_symlink(source, dir.file("link.dcm"));
  EXPECT_EQ(AnonymizeFileSpec(dk_FileSpec(source, false), dk_FileSpec(dir.file("link.dcm"), false)),
            kAnonymizeIntoSourceErr);
  EXPECT_EQ(ReadAll(source), before);
}

// The attribute table holds every attribute that the profile's table changes (another
// implementation's application of it, recorded in tests/data with the way it was made), with
// the identifiers kept, as the Retain UIDs option keeps them.
TEST(AnonymizeTable, HoldsEveryAttributeTheProfileTableChanges) {
  std::ifstream in(std::string(OSTREL_TEST_DATA_DIR) + "/basic_profile_table.tsv");
  ASSERT_TRUE(in.good());
  std::set<uint32_t> ours;
  for (const AnonymizeTag& t : AnonymizeTagTable())
    ours.insert(uint32_t{t.tag.group} << 16 | t.tag.element);
  std::string line;
  size_t rows = 0;
  std::vector<std::string> missing;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    unsigned group = 0, element = 0;
    char vr[3] = {}, action = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "(%4x,%4x)\t%2s\t%c", &group, &element, vr, &action), 4)
        << line;
    ++rows;
    // Identifiers stay under the Retain UIDs option; the two marks are written, not removed.
    if (std::string(vr) == "UI" || action == 'U') continue;
    if (group == 0x0012 && (element == 0x0062 || element == 0x0063)) continue;
    if (!ours.count(group << 16 | element)) missing.push_back(line);
  }
  EXPECT_GT(rows, 400u);
  EXPECT_TRUE(missing.empty()) << missing.size() << " missing, first: " << missing.front();
  // And the attributes a copy from elsewhere kept: consulting physician, secondary capture
  // device and date, start of acquisition, reason for the requested procedure.
  for (uint32_t tag : {0x0008009Cu, 0x00181010u, 0x00181012u, 0x00189516u, 0x00401002u})
    EXPECT_TRUE(ours.count(tag)) << std::hex << tag;
}

// Wherever the source held a value valid for its VR, so does the copy: DCMTK checks each
// element of both, walked side by side.
TEST(AnonymizedCopy, EveryValueWrittenIsValidForItsVR) {
  EnsureComponents();
  testdata::TempDir dir;
  const std::string source = dir.file("source.dcm");
  (void)WriteFixture(source);
  const std::string copyPath = dir.file("copy.dcm");
  ASSERT_EQ(AnonymizeFileSpec(dk_FileSpec(source, false), dk_FileSpec(copyPath, false)),
            media::noErr);
  DcmFileFormat a, b;
  ASSERT_TRUE(a.loadFile(source.c_str()).good());
  ASSERT_TRUE(b.loadFile(copyPath.c_str()).good());
  // The marks are the copy's own.
  delete b.getDataset()->remove(DCM_PatientIdentityRemoved);
  delete b.getDataset()->remove(DCM_DeidentificationMethod);
  DcmStack sa, sb;
  size_t checked = 0;
  std::vector<std::string> invalid;
  for (;;) {
    const bool more = a.getDataset()->nextObject(sa, true).good();
    ASSERT_EQ(more, b.getDataset()->nextObject(sb, true).good());
    if (!more) break;
    auto* ea = dynamic_cast<DcmByteString*>(sa.top());
    auto* eb = dynamic_cast<DcmByteString*>(sb.top());
    ASSERT_EQ(sa.top()->getTag(), sb.top()->getTag());
    if (ea == nullptr || eb == nullptr || ea->getLength() == 0) continue;
    if (ea->checkValue("1-n").bad()) continue;
    ++checked;
    if (eb->checkValue("1-n").bad()) {
      OFString value;
      (void)eb->getOFStringArray(value);
      invalid.push_back(std::string(eb->getTag().toString().c_str()) + " " +
                        DcmVR(eb->getVR()).getVRName() + " \"" + value.c_str() + "\"");
    }
  }
  EXPECT_GT(checked, 300u);
  EXPECT_TRUE(invalid.empty()) << invalid.size() << " invalid, e.g. " << invalid.front();
}

}  // namespace
