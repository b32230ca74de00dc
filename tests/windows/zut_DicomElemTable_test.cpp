// The DICOM data view's element table: lazily made rows, the description and contents texts,
// storage-class and transfer-syntax names, hex dumps, private groups, and every element DCMTK's
// dcmdump lists for the files pydicom ships.

#include "windows/zut_DicomElemTable.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/zut_Strings.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_TransferSyntax.h"
#include "kit/CP_StaticText.h"
#include "tables/zut_MultiLine.h"
#include "tests/dicom_model/test_image_source.h"
#include "tests/support/dicom_fixtures.h"
#include "windows/zut_DicomElemTexts.h"

namespace {

constexpr const char* kCtStorage = "1.2.840.10008.5.1.4.1.1.2";

// A file with the elements whose texts the view makes in its own ways.
std::string WriteHeaderFixture(const std::string& path) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  ds->putAndInsertString(DCM_SOPClassUID, kCtStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.43.1");
  ds->putAndInsertString(DCM_StudyDate, "20240315");
  ds->putAndInsertString(DCM_StudyTime, "141502");
  ds->putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY\\AXIAL");
  ds->putAndInsertString(DCM_Modality, "CT");
  ds->putAndInsertString(DCM_PatientName, "HEADER^TABLE");
  ds->putAndInsertUint16(DCM_PregnancyStatus, 4);
  // The storage class's UID in the study group stays plain.
  ds->putAndInsertString(DCM_StudyInstanceUID, kCtStorage);
  ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.43.2");
  // A private group with its creator and one value.
  ds->putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "OSTREL TEST");
  ds->putAndInsertString(DcmTag(0x0009, 0x1001, EVR_LO), "private value");
  // An even element no dictionary knows.
  ds->putAndInsertString(DcmTag(0x0018, 0x9FF0, EVR_LO), "unnamed");
  // A sequence without items and one with an item.
  ds->insertEmptyElement(DCM_ReferencedImageSequence);
  DcmItem* item = nullptr;
  ds->findOrCreateSequenceItem(DCM_SourceImageSequence, item, -2);
  if (item != nullptr) {
    item->putAndInsertString(DCM_ReferencedSOPClassUID, kCtStorage);
    item->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.826.0.1.3680043.2.43.3");
  }
  // A 40,000-byte OB that no dump may show whole.
  std::vector<Uint8> bytes(40000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<Uint8>(i * 7);
  ds->putAndInsertUint8Array(DcmTag(0x0029, 0x1010, EVR_OB), bytes.data(), 40000);
  ds->putAndInsertUint8Array(DCM_ICCProfile, bytes.data(), 40000);
  ds->putAndInsertUint16(DCM_Rows, 2);
  ds->putAndInsertUint16(DCM_Columns, 2);
  ds->putAndInsertUint16(DCM_BitsAllocated, 8);
  ds->putAndInsertUint16(DCM_BitsStored, 8);
  ds->putAndInsertUint16(DCM_HighBit, 7);
  ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
  ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
  ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  const Uint8 pixels[4] = {0, 64, 128, 255};
  ds->putAndInsertUint8Array(DCM_PixelData, pixels, 4);
  const OFCondition c = file.saveFile(path.c_str(), EXS_LittleEndianExplicit);
  return c.good() ? std::string() : c.text();
}

struct TableFixture {
  TableFixture() {
    description = std::make_unique<CP_StaticText>(CP_Frame{0, 0, 300, 48}, "");
    contents = std::make_unique<zut_MultiLine>(CP_Frame{0, 0, 300, 300});
    table.SetDetailViews(description.get(), contents.get(), "hint 1", "hint 2");
  }
  bool Open(const std::string& path) {
    if (file.OpenImageSource(kOpenDicom, dk_FileSpec(path, false)) != media::noErr) return false;
    table.SetFile(&file);
    table.Refill();
    return true;
  }
  // The shown row with the label, opening the rows on the way: "Group 0x0008/0x0016: ...".
  CP_TreeTableItem* Row(const std::vector<std::string>& path) {
    CP_TreeTableItem* parent = nullptr;
    for (const std::string& start : path) {
      CP_TreeTableItem* found = nullptr;
      const auto& rows = parent != nullptr ? parent->GetChildren() : table.GetRootItems();
      if (parent != nullptr) table.Expand(parent);
      for (const auto& r : parent != nullptr ? parent->GetChildren() : rows)
        if (r->GetLabel().rfind(start, 0) == 0) found = r.get();
      if (found == nullptr) return nullptr;
      parent = found;
    }
    return parent;
  }
  // Chooses the row and answers the two texts.
  std::pair<std::string, std::string> Choose(const std::vector<std::string>& path) {
    CP_TreeTableItem* row = Row(path);
    if (row == nullptr) return {"<no row>", "<no row>"};
    table.Expand(row->GetParent());
    table.SelectRow(table.IndexOfShown(row) + 1);
    return {table.GetDescriptionText(), table.GetContentsText()};
  }
  modeltest::TestSourceFactory factory;
  dk_ImageFile file;
  zut_DicomElemTable table{CP_Frame{0, 0, 600, 400}};
  std::unique_ptr<CP_StaticText> description;
  std::unique_ptr<zut_MultiLine> contents;
};

TEST(DicomHeaderTable, GroupRowsFirstTheirElementsWhenOpened) {
  testdata::TempDir dir;
  const std::string path = dir.file("header.dcm");
  ASSERT_EQ("", WriteHeaderFixture(path));
  TableFixture f;
  ASSERT_TRUE(f.Open(path));
  std::vector<std::string> groups;
  for (const auto& r : f.table.GetRootItems()) {
    groups.push_back(r->GetLabel());
    EXPECT_TRUE(r->GetChildren().empty()) << r->GetLabel();
    EXPECT_TRUE(r->HasChildren());
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"Group 0x0002", "Group 0x0008", "Group 0x0009",
                                              "Group 0x0010", "Group 0x0018", "Group 0x0020",
                                              "Group 0x0028", "Group 0x0029", "Group 0x7FE0"}));
  // A group describes itself and counts its elements.
  auto [desc, contents] = f.Choose({"Group 0x0010"});
  EXPECT_EQ(desc, "DICOM Group 0x0010 [dec 16]");
  EXPECT_EQ(contents, "2 group elements found in file");
  EXPECT_EQ(f.Choose({"Group 0x7FE0"}).second, "1 group element found in file");

  f.table.ExpandRootRows();
  EXPECT_NE(f.Row({"Group 0x0008", "0x0060: Modality"}), nullptr);
  // Items of a sequence, the groups of an item, then its elements.
  CP_TreeTableItem* sop =
      f.Row({"Group 0x0008", "0x2112", "Sequence Item 1", "Group 0x0008", "0x1150"});
  ASSERT_NE(sop, nullptr);
  EXPECT_EQ(sop->GetLabel(), "0x1150: Referenced SOP Class UID");

  // Private groups only while asked for.
  f.table.SetShowPrivate(false);
  f.table.Refill();
  for (const auto& r : f.table.GetRootItems()) {
    EXPECT_NE(r->GetLabel(), "Group 0x0009");
    EXPECT_NE(r->GetLabel(), "Group 0x0029");
  }
  EXPECT_EQ(f.table.GetDescriptionText(), "hint 1");  // a refill leaves nothing chosen
}

// Every word the view writes itself is in the interface language: the group rows, the
// description's tag line, representation and count, the contents of sequences, items and pixel
// data, the storage class's reference and the transfer syntax's name. Element and storage
// class names are the standard's own.
TEST(DicomHeaderTable, DescriptionAndContentsInEachLanguage) {
  testdata::TempDir dir;
  const std::string path = dir.file("header.dcm");
  ASSERT_EQ("", WriteHeaderFixture(path));
  const int16_t saved = gInterfaceLanguage;
  const struct {
    int16_t language;
    const char *group, *sopDescription, *sopReference, *syntax, *pregnancy, *noItems, *oneItem,
        *itemRow, *itemContents, *pixelDescription;
  } cases[] = {
      {1, "Groupe 0x0010",
       "SOP Class UID\n\u00c9l\u00e9m. 0008, 0016\u00a0: Identifiant unique\n1 valeur, 26 octets",
       "(r\u00e9f. CIOD\u00a0: A.03)", "Little endian explicite, sans compression", "Inconnu (4)",
       "Aucun item DICOM", "Contient 1 item DICOM", "Item DICOM 1",
       "Contient 2 \u00e9l\u00e9ments au premier niveau",
       "Pixel Data\n\u00c9l\u00e9m. 7FE0, 0010\u00a0: Autre cha\u00eene d\u2019octets -- 1 valeur, "
       "4 octets"},
      {3, "Gruppo 0x0010",
       "SOP Class UID\nElem. 0008, 0016: Identificatore univoco\n1 valore, 26 byte",
       "(rif. CIOD: A.03)", "Little endian esplicito, senza compressione", "Sconosciuto (4)",
       "Nessun item DICOM", "Contiene 1 item DICOM", "Item DICOM 1",
       "Contiene 2 elementi al primo livello",
       "Pixel Data\nElem. 7FE0, 0010: Altra stringa di byte -- 1 valore, 4 byte"},
      {6, "Grupo 0x0010",
       "SOP Class UID\nElem. 0008, 0016: Identificador \u00fanico\n1 valor, 26 bytes",
       "(ref. CIOD: A.03)", "Little endian expl\u00edcito, sin compresi\u00f3n", "Desconocido (4)",
       "Ning\u00fan \u00edtem DICOM", "Contiene 1 \u00edtem DICOM", "\u00cdtem DICOM 1",
       "Contiene 2 elementos en el primer nivel",
       "Pixel Data\nElem. 7FE0, 0010: Otra cadena de bytes -- 1 valor, 4 bytes"},
      {8, "Grupo 0x0010",
       "SOP Class UID\nElem. 0008, 0016: Identificador \u00fanico\n1 valor, 26 bytes",
       "(ref. CIOD: A.03)", "Little endian expl\u00edcito, sem compress\u00e3o", "Desconhecido (4)",
       "Nenhum item DICOM", "Cont\u00e9m 1 item DICOM", "Item DICOM 1",
       "Cont\u00e9m 2 elementos no primeiro n\u00edvel",
       "Pixel Data\nElem. 7FE0, 0010: Outra cadeia de bytes -- 1 valor, 4 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    gInterfaceLanguage = c.language;
    TableFixture f;
    ASSERT_TRUE(f.Open(path));
    // "Groupe 0x0010" gives the other groups' labels.
    const std::string prefix = std::string(c.group).substr(0, std::string(c.group).size() - 4);
    ASSERT_NE(f.Row({c.group}), nullptr);
    auto [desc, sopClass] = f.Choose({prefix + "0008", "0x0016"});
    EXPECT_EQ(desc, c.sopDescription);
    EXPECT_EQ(sopClass, std::string(kCtStorage) + "\n(CT Image Storage)\n" + c.sopReference);
    EXPECT_EQ(f.Choose({prefix + "0002", "0x0010"}).second,
              std::string("1.2.840.10008.1.2.1\n") + c.syntax);
    EXPECT_EQ(f.Choose({c.group, "0x21C0"}).second, c.pregnancy);
    EXPECT_EQ(f.Choose({prefix + "0008", "0x1140"}).second, c.noItems);
    EXPECT_EQ(f.Choose({prefix + "0008", "0x2112"}).second, c.oneItem);
    EXPECT_EQ(f.Choose({prefix + "0008", "0x2112", c.itemRow}).second, c.itemContents);
    EXPECT_EQ(f.Choose({prefix + "7FE0", "0x0010"}).first, c.pixelDescription);
  }
  gInterfaceLanguage = saved;
}

// A file of every transfer syntax the program knows, as its own encoding writes it: the data
// view names each in every interface language, each name its own (Papyrus's implicit little
// endian reads as the standard's), translated in every copy of the list. The compressions
// added since the first list (JPEG-LS, High-Throughput JPEG 2000, deflate) read as a person
// names them.
TEST(DicomHeaderTable, EveryKnownTransferSyntaxIsNamedInEachLanguage) {
  testdata::TempDir dir;
  struct LanguageKept {
    int16_t saved = gInterfaceLanguage;
    ~LanguageKept() { gInterfaceLanguage = saved; }
  } kept;
  const std::map<std::string, std::string> english = {
      {"1.2.840.10008.1.2.1.99", "Little endian explicit, deflate compression"},
      {"1.2.840.10008.1.2.4.80", "Little endian explicit, JPEG-LS Lossless compression"},
      {"1.2.840.10008.1.2.4.81", "Little endian explicit, JPEG-LS Near-Lossless compression"},
      {"1.2.840.10008.1.2.4.201", "HTJ2K Lossless compression"},
      {"1.2.840.10008.1.2.4.202", "HTJ2K Lossless compression, RPCL order"},
      {"1.2.840.10008.1.2.4.203", "HTJ2K compression"},
      {"1.2.840.10008.1.2", "Little endian implicit, no compression"},
      {"1.2.840.10008.1.20", "Little endian implicit, no compression"},
  };
  const std::pair<int16_t, const char*> languages[] = {
      {0, "Group 0x"}, {1, "Groupe 0x"}, {3, "Gruppo 0x"}, {6, "Grupo 0x"}, {8, "Grupo 0x"}};
  // Each language's names, by UID, as the view shows them.
  std::map<int16_t, std::map<std::string, std::string>> shown;
  int n = 0;
  for (const dicom::TransferSyntax& row : dicom::TransferSyntaxes()) {
    const std::string uid(row.uid);
    SCOPED_TRACE(uid);
    const std::string path = dir.file(std::to_string(++n) + ".dcm");
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, kCtStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID,
                           ("1.2.826.0.1.3680043.2.43.109." + std::to_string(n)).c_str());
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertString(DCM_PatientName, "SYNTAX^NAMES");
    E_TransferSyntax writtenAs =
        row.explicitVR ? EXS_LittleEndianExplicit : EXS_LittleEndianImplicit;
    if (row.bigEndian) writtenAs = EXS_BigEndianExplicit;
    if (row.form == dicom::PixelDataForm::kDeflated) writtenAs = EXS_DeflatedLittleEndianExplicit;
    ASSERT_TRUE(file.saveFile(path.c_str(), writtenAs).good());
    if (DcmXfer(writtenAs).getXferID() != uid)
      ASSERT_EQ(testdata::RewriteTransferSyntaxUid(path, uid), "");
    for (const auto& [language, group] : languages) {
      SCOPED_TRACE(language);
      gInterfaceLanguage = language;
      TableFixture f;
      ASSERT_TRUE(f.Open(path));
      const std::string contents = f.Choose({std::string(group) + "0002", "0x0010"}).second;
      ASSERT_EQ(contents.rfind(uid + "\n", 0), 0u) << contents;
      const std::string name = contents.substr(uid.size() + 1);
      EXPECT_NE(name, "");
      EXPECT_EQ(name.find(uid), std::string::npos);
      shown[language][uid] = name;
    }
    gInterfaceLanguage = kept.saved;
    if (english.count(uid) != 0) EXPECT_EQ(shown[0][uid], english.at(uid));
  }
  for (const auto& [language, names] : shown) {
    SCOPED_TRACE(language);
    std::map<std::string, std::string> owner;
    for (const auto& [uid, name] : names) {
      const bool alias = uid == "1.2.840.10008.1.20";
      if (!alias) EXPECT_TRUE(owner.emplace(name, uid).second) << name << ": " << uid;
      if (language != 0) EXPECT_NE(name, shown[0][uid]) << "untranslated: " << uid;
    }
  }
}

TEST(DicomHeaderTable, DescriptionAndContentsTexts) {
  testdata::TempDir dir;
  const std::string path = dir.file("header.dcm");
  ASSERT_EQ("", WriteHeaderFixture(path));
  TableFixture f;
  ASSERT_TRUE(f.Open(path));

  // The storage class by name and object definition, on three lines.
  auto [desc, sopClass] = f.Choose({"Group 0x0008", "0x0016"});
  EXPECT_EQ(sopClass, std::string(kCtStorage) + "\n(CT Image Storage)\n(CIOD ref: A.03)");
  EXPECT_EQ(desc, "SOP Class UID\nElem. 0008, 0016 : Unique identifier\n1 item, 26 bytes");
  EXPECT_EQ(f.Choose({"Group 0x0020", "0x000D"}).second, kCtStorage);
  // The transfer syntax by name.
  EXPECT_EQ(f.Choose({"Group 0x0002", "0x0010"}).second,
            "1.2.840.10008.1.2.1\nLittle endian explicit, no compression");
  // Dates and times as the patient list shows them; several values joined by backslashes.
  EXPECT_EQ(f.Choose({"Group 0x0008", "0x0020"}).second, "15/03/2024");
  EXPECT_EQ(f.Choose({"Group 0x0008", "0x0030"}).second, "14:15:02");
  auto [typeDesc, type] = f.Choose({"Group 0x0008", "0x0008"});
  EXPECT_EQ(type, "ORIGINAL\\PRIMARY\\AXIAL");
  EXPECT_NE(typeDesc.find("3 items, 22 bytes"), std::string::npos) << typeDesc;
  EXPECT_EQ(f.Choose({"Group 0x0010", "0x21C0"}).second.rfind("Unknown", 0), 0u);
  // Elements without a name.
  EXPECT_EQ(f.Choose({"Group 0x0018", "0x9FF0"}).first.rfind("No title for element\n", 0), 0u);
  EXPECT_EQ(f.Choose({"Group 0x0009", "0x1001"}).first.rfind("Private element\n", 0), 0u);
  // Sequences and items tell what they hold; pixel data never shows its bytes.
  EXPECT_EQ(f.Choose({"Group 0x0008", "0x1140"}).second, "No sequence items found");
  EXPECT_EQ(f.Choose({"Group 0x0008", "0x2112"}).second, "Contains 1 sequence item");
  auto [itemDesc, item] = f.Choose({"Group 0x0008", "0x2112", "Sequence Item 1"});
  EXPECT_EQ(item, "Contains 2 elements at first level");
  EXPECT_EQ(itemDesc, "Sequence Item 1\nElem. FFFE, E000 : Sequence item");
  auto [pixelDesc, pixels] = f.Choose({"Group 0x7FE0", "0x0010"});
  EXPECT_EQ(pixels, "Image pixel data");
  EXPECT_EQ(pixelDesc, "Pixel Data\nElem. 7FE0, 0010 : Other byte string -- 1 item, 4 bytes");

  // A long binary value: a dump cut at 31,744 characters, then the clip text.
  for (auto [group, element] : {std::pair{"Group 0x0028", "0x2000"}, {"Group 0x0029", "0x1010"}}) {
    const std::string dump = f.Choose({group, element}).second;
    EXPECT_EQ(dump.rfind("   1:  00 07 0E 15 1C 23 2A 31  38 3F 46 4D 54 5B 62 69", 0), 0u);
    ASSERT_GT(dump.size(), ClipText().size()) << group;
    EXPECT_EQ(dump.substr(dump.size() - ClipText().size()), ClipText());
  }
}

// Float and Double Float Pixel Data, as parametric maps hold their frames, are pixel data too:
// their rows tell their size, never dump the values.
TEST(DicomHeaderTable, FloatPixelDataIsShownAsPixelData) {
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "double" : "float");
    testdata::TempDir dir;
    const std::string path = dir.file("map.dcm");
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.30");
    ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.43.9");
    ds->putAndInsertUint16(DCM_Rows, 2);
    ds->putAndInsertUint16(DCM_Columns, 2);
    ds->putAndInsertUint16(DCM_BitsAllocated, twice ? 64 : 32);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    const Float32 floats[4] = {-1.5f, 0.25f, 3.0f, 1e6f};
    const Float64 doubles[4] = {-1.5, 0.25, 3.0, 1e6};
    if (twice)
      ds->putAndInsertFloat64Array(DCM_DoubleFloatPixelData, doubles, 4);
    else
      ds->putAndInsertFloat32Array(DCM_FloatPixelData, floats, 4);
    ASSERT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
    TableFixture f;
    ASSERT_TRUE(f.Open(path));
    auto [desc, contents] = f.Choose({"Group 0x7FE0", twice ? "0x0009" : "0x0008"});
    EXPECT_EQ(contents, "Image pixel data");
    const std::string size = twice ? "32 bytes" : "16 bytes";
    EXPECT_NE(desc.find(" -- 1 item, " + size), std::string::npos) << desc;
  }
}

TEST(DicomHeaderTable, TextsAsMadeKeepTheirLineBreaksAndLimits) {
  testdata::TempDir dir;
  const std::string path = dir.file("header.dcm");
  ASSERT_EQ("", WriteHeaderFixture(path));
  modeltest::TestSourceFactory factory;
  dk_ImageFile file;
  ASSERT_EQ(media::noErr, file.OpenImageSource(kOpenDicom, dk_FileSpec(path, false)));
  media::ComponentInstance parser = file.GetDataSet();
  ASSERT_NE(parser, nullptr);
  auto find = [&](uint16_t g, uint16_t e) {
    dicom::DicomTag tag{g, e};
    dicom::DicomElementRef ref = nullptr;
    EXPECT_EQ(media::noErr, dicom::DicomParserFindElement(parser, nullptr, &tag, &ref));
    return ref;
  };
  EXPECT_EQ(ElementValueText(parser, find(0x0008, 0x0016), 0x0008, 0x0016),
            std::string(kCtStorage) + "\r\n(CT Image Storage)\r\n(CIOD ref: A.03)");
  const std::string dump = ElementValueText(parser, find(0x0028, 0x2000), 0x0028, 0x2000);
  EXPECT_EQ(dump.size(), kDumpClipAt + ClipText().size());

  // The known storage classes: 59, each once, the retired and current names shared.
  EXPECT_EQ(StorageClassCount(), 59u);
  ASSERT_NE(FindStorageClass("1.2.840.10008.5.1.4.1.1.3"), nullptr);
  EXPECT_STREQ(FindStorageClass("1.2.840.10008.5.1.4.1.1.3")->name,
               FindStorageClass("1.2.840.10008.5.1.4.1.1.3.1")->name);
  EXPECT_STREQ(FindStorageClass("1.2.840.10008.5.1.1.27")->iodSection, "A.23");
  EXPECT_EQ(FindStorageClass("1.2.840.10008.5.1.4.1.1.2.1"), nullptr);  // whole UIDs only
  EXPECT_EQ(FindStorageClass("1.2.840.10008.5.1.4.1.1"), nullptr);
  // Representation names by their order.
  EXPECT_EQ(RepresentationIndex('VR  '), 0);
  EXPECT_EQ(RepresentationIndex('VRO2'), 30);
  EXPECT_EQ(RepresentationIndex('VRS3'), 33);
  EXPECT_EQ(RepresentationName('VROD'), "No dictionary entry");
}

// The top-level tags dcmdump lists for a file, in its order, those after the pixel data
// included; false when dcmdump cannot read the file.
bool DcmdumpTopLevelTags(const std::string& path, std::vector<uint32_t>* tags) {
  std::string out;
  const std::string bin = OSTREL_DCMTK_BIN_DIR;
  const std::string dcmdump = bin.empty() ? std::string("dcmdump") : bin + "/dcmdump";
  if (!testdata::RunProgram({dcmdump, "-q", path}, out).empty()) return false;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned g = 0, e = 0;
    if (line.size() < 11 || line[0] != '(' || std::sscanf(line.c_str(), "(%4x,%4x)", &g, &e) != 2)
      continue;
    if (g == 0xFFFE) continue;  // delimiters
    tags->push_back((g << 16) | e);
  }
  return true;
}

TEST(DicomHeaderTable, EveryTopLevelElementOfDcmdumpInFilesOfOthers) {
  SKIP_WITHOUT_PYDICOM();
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(OSTREL_PYDICOM_DIR))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  int32_t compared = 0;
  for (const fs::path& p : files) {
    std::vector<uint32_t> expected;
    TableFixture f;
    const bool opened = f.Open(p.string());
    // Every file fills, opens and shows its rows without a crash.
    if (opened) {
      f.table.ExpandRootRows();
      for (int32_t row = 1; row <= f.table.RowCount(); ++row) f.table.SelectRow(row);
    }
    if (!DcmdumpTopLevelTags(p.string(), &expected) || expected.empty()) continue;
    if (!opened) {
      ADD_FAILURE() << p << " reads with dcmdump but does not open";
      continue;
    }
    std::set<uint32_t> shown;
    for (const auto& group : f.table.GetRootItems())
      for (const auto& row : group->GetChildren())
        if (auto* e = dynamic_cast<zut_DicomElemItem*>(row.get()))
          shown.insert((uint32_t{e->group} << 16) | e->elementNumber);
    ++compared;
    for (uint32_t tag : expected)
      EXPECT_TRUE(shown.count(tag))
          << p.filename() << " lacks (" << std::hex << (tag >> 16) << "," << (tag & 0xFFFF) << ")";
  }
  EXPECT_GE(compared, 100);
}

}  // namespace
