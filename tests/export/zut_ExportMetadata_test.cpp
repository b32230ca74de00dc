// The header text of a hand-built file: the golden tab text, the hexadecimal dump and its
// wrapping, sequences and their items, and values with the separator in them.

#include "export/zut_ExportMetadata.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/zut_Strings.h"
#include "dicom_model/dk_Sequence.h"
#include "tests/export/export_test_support.h"

namespace {

// Explicit VR little endian elements, written byte by byte.
class Writer {
 public:
  // A DICOM file starts with a 128-byte preamble and the four letters DICM, so the first element
  // lands at offset 132.
  Writer() {
    bytes_.assign(128, 0);
    bytes_ += "DICM";
  }
  // Short-length VRs.
  void Add(uint16_t group, uint16_t element, const char* vr, const std::string& value) {
    Tag(group, element);
    bytes_ += vr;
    // The length field holds 16 bits here, so a value must stay below 65536 bytes. The value
    // itself goes in as given, without padding.
    U16(static_cast<uint16_t>(value.size()));
    bytes_ += value;
  }
  // OB, OW, UN, SQ: 4-byte length (undefined for SQ when `undefined`).
  void AddLong(uint16_t group, uint16_t element, const char* vr, const std::string& value) {
    Tag(group, element);
    bytes_ += vr;
    // Two reserved bytes stand between the VR and the 4-byte length in this long form of the
    // element header.
    U16(0);
    U32(static_cast<uint32_t>(value.size()));
    bytes_ += value;
  }
  void BeginSequence(uint16_t group, uint16_t element) {
    Tag(group, element);
    bytes_ += "SQ";
    U16(0);
    // All ones means an undefined length: the reader finds the end by the delimiter, so each
    // BeginSequence needs its EndSequence, and each BeginItem its EndItem.
    U32(0xFFFFFFFF);
  }
  void BeginItem() {
    // Item and delimiter tags carry no VR, even in explicit VR files; the 4-byte length follows
    // the tag directly.
    Tag(0xFFFE, 0xE000);
    U32(0xFFFFFFFF);
  }
  void EndItem() {
    Tag(0xFFFE, 0xE00D);
    U32(0);
  }
  void EndSequence() {
    Tag(0xFFFE, 0xE0DD);
    U32(0);
  }
  void Save(const std::string& path) const { std::ofstream(path, std::ios::binary) << bytes_; }

 private:
  void Tag(uint16_t g, uint16_t e) {
    // Group before element, each low byte first: (7FE0,0010) becomes E0 7F 10 00.
    U16(g);
    U16(e);
  }
  void U16(uint16_t v) {
    bytes_ += static_cast<char>(v & 0xFF);
    bytes_ += static_cast<char>(v >> 8);
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v & 0xFFFF));
    U16(static_cast<uint16_t>(v >> 16));
  }
  std::string bytes_;
};

// Counts up from start and wraps at 256: Bytes(20, 0xF0) holds F0 to FF and then 00 to 03.
std::string Bytes(int n, int start = 0) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(start + i);
  return s;
}

std::string Fixture(const testdata::TempDir& dir) {
  // Elements go in by ascending tag, as DICOM demands. Between them they give the dump a binary
  // value, a sequence with two items, an empty value, a private element, a text with a comma, a
  // number and pixel data.
  Writer w;
  // The explicit length is needed because the value begins with a zero byte; as a plain C string
  // it would be empty.
  w.AddLong(0x0002, 0x0001, "OB", std::string("\x00\x01", 2));
  w.Add(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1\0", 20));
  w.Add(0x0008, 0x0060, "CS", "CT");
  w.BeginSequence(0x0008, 0x1140);
  for (const char* uid : {"1.2.3", "1.2.4"}) {
    w.BeginItem();
    // The zero byte pads the five characters of the UID to an even length.
    w.Add(0x0008, 0x1155, "UI", std::string(uid) + '\0');
    w.EndItem();
  }
  w.EndSequence();
  w.Add(0x0010, 0x0010, "PN", "DOE^JOHN");
  w.Add(0x0010, 0x0030, "DA", "");
  w.AddLong(0x0019, 0x1001, "OB", Bytes(20));
  w.Add(0x0020, 0x4000, "LT", "left, right");
  w.Add(0x0028, 0x0010, "US", std::string("\x02\x00", 2));
  w.AddLong(0x7FE0, 0x0010, "OW", Bytes(8));
  const std::string path = dir.file("fixture.dcm");
  w.Save(path);
  return path;
}

class HeaderDump : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(doctest::SetUpComponents()); }
  std::string Dump(bool comma) {
    auto sequence = doctest::MakeSequence({Fixture(dir_)});
    // Google Test's ASSERT macros return without a value, so a function that returns a string
    // checks with EXPECT and leaves by hand.
    EXPECT_NE(nullptr, sequence);
    if (!sequence) return "";
    const std::string out = dir_.file(comma ? "dump.csv" : "dump.txt");
    EXPECT_EQ(media::noErr,
              WriteHeaderDump(sequence->FirstChild(), dk_FileSpec(out, false), comma));
    // Binary mode keeps the "\n\r" row ends exactly as they were written.
    std::ifstream in(out, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  testdata::TempDir dir_;
};

TEST_F(HeaderDump, TabTextOfTheFixtureIsTheGoldenText) {
  // Elements inside an item are at level 2, and the items have no rows of their own. Twenty bytes
  // wrap after sixteen: the continuation has a plain "\n" before it and five tabs to reach the
  // contents column, while the full row ends in "\n\r".
  const std::string golden =
      "#\tLevel\tField Name\tGroup #\tElement #\tContents\n\r"
      "1\t1\tFile Meta Information Version\t0002\t0001\t00 01 \n\r"
      "2\t1\tTransfer Syntax UID\t0002\t0010\t1.2.840.10008.1.2.1\n\r"
      "3\t1\tModality\t0008\t0060\tCT\n\r"
      "4\t1\tReferenced Image Sequence\t0008\t1140\t\n\r"
      "5\t2\tReferenced SOP Instance UID\t0008\t1155\t1.2.3\n\r"
      "6\t2\tReferenced SOP Instance UID\t0008\t1155\t1.2.4\n\r"
      "7\t1\tPatient's Name\t0010\t0010\tDOE^JOHN\n\r"
      "8\t1\tPatient's Birth Date\t0010\t0030\t-empty-\n\r"
      "9\t1\tPrivate Element\t0019\t1001\t00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F\n"
      "\t\t\t\t\t10 11 12 13 \n\r"
      "10\t1\tImage Comments\t0020\t4000\tleft, right\n\r"
      "11\t1\tRows\t0028\t0010\t2\n\r"
      "12\t1\tPixel Data\t7FE0\t0010\t-omitted-\n\r";
  EXPECT_EQ(Dump(false), golden);
}

// The frames of a parametric map are left out as Pixel Data is, whichever form they take.
TEST_F(HeaderDump, FloatPixelDataIsOmitted) {
  for (const bool twice : {false, true}) {
    Writer w;
    w.AddLong(0x0002, 0x0001, "OB", std::string("\x00\x01", 2));
    w.Add(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1\0", 20));
    w.Add(0x0008, 0x0060, "CS", "MR");
    w.Add(0x0028, 0x0010, "US", std::string("\x02\x00", 2));
    // Four values in either form: 16 bytes are four floats, 32 bytes are four doubles.
    w.AddLong(0x7FE0, twice ? 0x0009 : 0x0008, twice ? "OD" : "OF", Bytes(twice ? 32 : 16, 0x40));
    const std::string path = dir_.file(twice ? "double.dcm" : "float.dcm");
    w.Save(path);
    auto sequence = doctest::MakeSequence({path});
    ASSERT_NE(nullptr, sequence);
    const std::string out = dir_.file("map.txt");
    ASSERT_EQ(media::noErr,
              WriteHeaderDump(sequence->FirstChild(), dk_FileSpec(out, false), false));
    std::ifstream in(out, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string row = twice ? "Double Float Pixel Data\t7FE0\t0009\t-omitted-\n\r"
                                  : "Float Pixel Data\t7FE0\t0008\t-omitted-\n\r";
    EXPECT_NE(text.find(row), std::string::npos) << text;
  }
}

TEST_F(HeaderDump, AValueWithACommaStaysOneColumnInTheCommaText) {
  const std::string text = Dump(true);
  EXPECT_NE(text.find("10,1,Image Comments,0020,4000,\"left, right\"\n\r"), std::string::npos)
      << text;
  // rfind from position 0 can match at the very start only, so this is a test for a prefix.
  EXPECT_EQ(text.rfind("#,Level,Field Name,Group #,Element #,Contents\n\r", 0), 0u);
}

// A person reads the header and the words that stand for values: in the interface language.
// Element names are the standard's own.
TEST_F(HeaderDump, HeaderAndWordsInTheInterfaceLanguage) {
  // The language is a global shared with the other tests. The checks in the loop are EXPECTs, so a
  // failed one still reaches the line that restores it.
  const int16_t saved = gInterfaceLanguage;
  const struct {
    int16_t language;
    const char *header, *empty, *privateElement, *omitted;
  } cases[] = {
      {1, "#,Niveau,Nom du champ,Groupe,\u00c9l\u00e9ment,Contenu\n\r", "-vide-",
       "\u00c9l\u00e9ment priv\u00e9", "-omis-"},
      {3, "#,Livello,Nome del campo,Gruppo,Elemento,Contenuto\n\r", "-vuoto-", "Elemento privato",
       "-omesso-"},
      {6, "#,Nivel,Nombre del campo,Grupo,Elemento,Contenido\n\r", "-vac\u00edo-",
       "Elemento privado", "-omitido-"},
      {8, "#,N\u00edvel,Nome do campo,Grupo,Elemento,Conte\u00fado\n\r", "-vazio-",
       "Elemento privado", "-omitido-"},
  };
  for (const auto& c : cases) {
    gInterfaceLanguage = c.language;
    const std::string text = Dump(true);
    EXPECT_EQ(text.rfind(c.header, 0), 0u) << text;
    // The rows are numbered as in the golden text: 8 is the empty birth date, 9 the private
    // element and 12 the pixel data.
    EXPECT_NE(text.find("8,1,Patient's Birth Date,0010,0030," + std::string(c.empty)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("9,1," + std::string(c.privateElement) + ",0019,1001,"), std::string::npos);
    EXPECT_NE(text.find("12,1,Pixel Data,7FE0,0010," + std::string(c.omitted)), std::string::npos);
  }
  gInterfaceLanguage = saved;
}

TEST(MetadataHex, DumpsWrapAfterSixteenBytesIntoTheContentsColumn) {
  const std::string twenty = Bytes(20, 0xF0);
  // Each byte is two digits and a blank, with a second blank after the eighth; the sixteenth is
  // followed by the line feed instead.
  EXPECT_EQ(FormatMetadataHex(reinterpret_cast<const uint8_t*>(twenty.data()), 20, true),
            ",,,,,F0 F1 F2 F3 F4 F5 F6 F7  F8 F9 FA FB FC FD FE FF\n,,,,,00 01 02 03 ");
  // Exactly sixteen bytes end with the line feed and no separators after it.
  EXPECT_EQ(FormatMetadataHex(reinterpret_cast<const uint8_t*>(twenty.data()), 16, false),
            "\t\t\t\t\tF0 F1 F2 F3 F4 F5 F6 F7  F8 F9 FA FB FC FD FE FF\n");
  // With no bytes the five separators still come out, and the null pointer is accepted.
  EXPECT_EQ(FormatMetadataHex(nullptr, 0, true), ",,,,,");
  // 200 bytes: every line of the dump starts in the contents column.
  const std::string many = Bytes(200);
  const std::string dump =
      FormatMetadataHex(reinterpret_cast<const uint8_t*>(many.data()), many.size(), false);
  // Two digits and a separator for each of 200 bytes give at least 600 characters, before any
  // column separators.
  EXPECT_GE(dump.size(), 600u);
  std::istringstream lines(dump);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_EQ(line.rfind("\t\t\t\t\t", 0), 0u) << line;
  }
  // 200 bytes are twelve full lines of 16 and one of 8.
  EXPECT_EQ(count, 13);
}

TEST_F(HeaderDump, AFileWithoutAnImageSourceWritesNothing) {
  // A default-constructed sequence has no image to take a header from, which is answered with an
  // error code of its own.
  dk_Sequence empty;
  EXPECT_EQ(kNoImageSourceErr,
            WriteHeaderDump(&empty, dk_FileSpec(dir_.file("x.txt"), false), false));
}

}  // namespace
