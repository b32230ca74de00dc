/*
 * Checks an image description against its stored big-endian byte form and exercises the calls that
 * edit it. One record is described twice, as literal bytes and as a sequence of API calls, so
 * flattening can be compared with the bytes and unflattening can start from them. Damaged inputs
 * are made by changing bytes of that same literal, which ties their offsets to its layout. The
 * tests share no state: each builds its own record and leaves disposal to a scope owner, while
 * handles and tables fetched from a record are disposed by hand.
 */
#include "media/ImageDescription.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace media {
namespace {

using Bytes = std::vector<uint8_t>;

// Disposes the record when the test leaves its scope, including an early return from a failed
// ASSERT. Copying an owner would dispose the same record twice.
struct DescOwner {
  ImageDescriptionHandle d = nullptr;
  ~DescOwner() { DisposeImageDescription(d); }
};

// Hand-written: the 86-byte record, 'cspc' = 'b16g', 'DVCL' = 1, a two-entry colour table.
Bytes Golden() {
  Bytes b = {
      0, 0,    0,   0x8E, 'D', 'I',  'C', 'M',  // size 142, codec type
      0, 0,    0,   0,    0,   0,    0,   0,    // reserved, reserved, data reference index
      0, 1,    0,   2,    'O', 'S',  'T', ' ',  // version 1, revision 2, vendor
      0, 0,    0,   0,    0,   0,    2,   0,    // temporal quality 0, spatial quality 0x200
      2, 0,    1,   0,                          // width 512, height 256
      0, 0x48, 0,   0,    0,   0x48, 0,   0,    // 72 dpi both ways
      0, 8,    0,   0,    0,   1,               // data size 0x80000, frame count 1
      4, 'T',  'e', 's',  't',                  // name
  };
  // The name field takes bytes 50 to 81: a length byte, four characters and these 27 zeros, 32 in
  // all. Depth must start at byte 82.
  b.insert(b.end(), 27, 0);
  // Offsets that the malformed cases rely on: the extensions start at 86, 98 and 110, each with a
  // four-byte size that counts its own eight-byte header. The colour table's count is at bytes 124
  // and 125 and holds the number of entries minus one, so 1 means two entries.
  const Bytes tail = {
      0,    0x28, 0xFF, 0xFF,  // depth 40, colour table id -1
      0,    0,    0,    0x0C, 'c',  's',  'p',  'c',  'b', '1', '6', 'g',  // 'cspc'
      0,    0,    0,    0x0C, 'D',  'V',  'C',  'L',  0,   0,   0,   1,    // 'DVCL'
      0,    0,    0,    0x20, 'c',  't',  'a',  'b',                       // colour table
      0x11, 0x22, 0x33, 0x44, 0x80, 0,    0,    1,                         // seed, flags, 2 entries
      0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,                      // 0: white
      0,    1,    0,    0,    0,    0,    0,    0,                         // 1: black
  };
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// Must set the same values as the literal bytes, with the extensions added in the same order,
// because the comparison is byte for byte. EXPECT is used since gtest's ASSERT macros cannot
// appear in a function that returns a value.
ImageDescriptionHandle BuildGolden() {
  ImageDescriptionHandle d = nullptr;
  EXPECT_EQ(NewImageDescription(&d), noErr);
  d->cType = MakeFourCC("DICM");
  d->version = 1;
  d->revisionLevel = 2;
  d->vendor = MakeFourCC("OST ");
  d->spatialQuality = 0x200;
  d->width = 512;
  d->height = 256;
  d->hRes = IntToFixed(72);
  d->vRes = IntToFixed(72);
  d->dataSize = 0x80000;
  d->frameCount = 1;
  SetImageDescriptionName(d, "Test");
  d->depth = 40;
  d->clutID = -1;
  EXPECT_EQ(AddImageDescriptionExtension(d, "b16g", 4, MakeFourCC("cspc")), noErr);
  // Cleared to zero, so setting the last byte gives 0, 0, 0, 1, a big-endian 1. The handle can be
  // disposed right after the call because the description keeps its own copy.
  Handle one = NewHandleClear(4);
  (*one)[3] = 1;
  EXPECT_EQ(AddImageDescriptionExtension(d, one, MakeFourCC("DVCL")), noErr);
  DisposeHandle(one);
  ColorTable t;
  t.ctSeed = 0x11223344;
  t.ctFlags = static_cast<int16_t>(0x8000);
  t.ctTable = {ColorSpec{0, RGBColor{65535, 65535, 65535}}, ColorSpec{1, RGBColor{0, 0, 0}}};
  EXPECT_EQ(SetImageDescriptionCTable(d, &t), noErr);
  return d;
}

std::string Flat(ImageDescriptionHandle d) {
  std::string s;
  EXPECT_EQ(FlattenImageDescription(d, &s), noErr);
  return s;
}

TEST(ImageDescription, NewRecordIsZeroWithItsSize) {
  DescOwner o;
  ASSERT_EQ(NewImageDescription(&o.d), noErr);
  EXPECT_EQ(o.d->idSize, 86);
  const std::string flat = Flat(o.d);
  ASSERT_EQ(flat.size(), 86u);
  // The length is passed explicitly because the text starts with zero bytes, where a plain C
  // string would end. 0x56 is 86, the size of a record without extensions.
  EXPECT_EQ(flat.substr(0, 4), std::string("\0\0\0\x56", 4));
  EXPECT_EQ(flat.substr(4), std::string(82, '\0'));
}

TEST(ImageDescription, StoredFormEqualsGoldenBytes) {
  DescOwner o{BuildGolden()};
  EXPECT_EQ(o.d->idSize, 142);
  const Bytes golden = Golden();
  EXPECT_EQ(Flat(o.d), std::string(golden.begin(), golden.end()));
}

TEST(ImageDescription, ReadsBackTheStoredForm) {
  const Bytes golden = Golden();
  // Bytes after the description (pixel data, say) are not part of it.
  Bytes withData = golden;
  // idSize still says 142 although 145 bytes are passed, so reading has to stop at idSize and
  // ignore the rest.
  withData.insert(withData.end(), {9, 9, 9});
  DescOwner o;
  ASSERT_EQ(UnflattenImageDescription(withData.data(), static_cast<int64_t>(withData.size()), &o.d),
            noErr);
  EXPECT_EQ(o.d->idSize, 142);
  EXPECT_EQ(o.d->cType, MakeFourCC("DICM"));
  EXPECT_EQ(o.d->vendor, MakeFourCC("OST "));
  EXPECT_EQ(o.d->width, 512);
  EXPECT_EQ(o.d->height, 256);
  EXPECT_EQ(o.d->hRes, 0x00480000);
  EXPECT_EQ(o.d->dataSize, 0x80000);
  EXPECT_EQ(o.d->depth, 40);
  EXPECT_EQ(o.d->clutID, -1);
  EXPECT_EQ(GetImageDescriptionName(o.d), "Test");
  int32_t count = 0;
  // Type 0 counts extensions of all types. The answer is 2, not 3, because the colour table is
  // held apart from the ordinary extensions.
  EXPECT_EQ(CountImageDescriptionExtensionType(o.d, 0, &count), noErr);
  EXPECT_EQ(count, 2);
  CTabHandle t = nullptr;
  ASSERT_EQ(GetImageDescriptionCTable(o.d, &t), noErr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ctSeed, 0x11223344);
  ASSERT_EQ(t->ctTable.size(), 2u);
  EXPECT_EQ(t->ctTable[0].rgb, (RGBColor{65535, 65535, 65535}));
  EXPECT_EQ(t->ctTable[1].value, 1);
  // The fetched table belongs to the caller. Flattening after its disposal shows that the
  // description did not depend on it.
  DisposeCTab(t);
  EXPECT_EQ(Flat(o.d), std::string(golden.begin(), golden.end()));
}

TEST(ImageDescription, ExtensionsByTypeAndIndex) {
  DescOwner o;
  ASSERT_EQ(NewImageDescription(&o.d), noErr);
  const FourCC a = MakeFourCC("aaaa");
  const FourCC b = MakeFourCC("bbbb");
  // a1, b1, a2, a3 (empty)
  ASSERT_EQ(AddImageDescriptionExtension(o.d, "one", 3, a), noErr);
  ASSERT_EQ(AddImageDescriptionExtension(o.d, "B", 1, b), noErr);
  ASSERT_EQ(AddImageDescriptionExtension(o.d, "two", 3, a), noErr);
  ASSERT_EQ(AddImageDescriptionExtension(o.d, nullptr, 0, a), noErr);
  // An extension adds its data length plus eight bytes of header, without padding: 3 + 8, 1 + 8, 3
  // + 8 and 0 + 8.
  EXPECT_EQ(o.d->idSize, 86 + 11 + 9 + 11 + 8);

  struct Case {
    FourCC type;
    int32_t index;
    OSErr result;
    std::string data;
  };
  // Indexes start at 1 and count only within the type, so the second 'aaaa' is "two" although
  // 'bbbb' was added between. An empty extension is found, with a handle of size 0, which differs
  // from not found.
  const Case cases[] = {
      {a, 1, noErr, "one"},
      {a, 2, noErr, "two"},
      {a, 3, noErr, ""},
      {a, 4, codecExtensionNotFoundErr, ""},
      {a, 0, codecExtensionNotFoundErr, ""},
      {b, 1, noErr, "B"},
      {MakeFourCC("cccc"), 1, codecExtensionNotFoundErr, ""},
  };
  for (const Case& k : cases) {
    // A non-null start value proves that a failed call really writes null to the output.
    Handle h = reinterpret_cast<Handle>(1);
    EXPECT_EQ(GetImageDescriptionExtension(o.d, &h, k.type, k.index), k.result) << k.index;
    if (k.result == noErr) {
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(std::string(*h, static_cast<size_t>(GetHandleSize(h))), k.data);
      DisposeHandle(h);
    } else {
      EXPECT_EQ(h, nullptr);
    }
  }
  // Starting from 0, the walk yields a type once however many extensions have it, and 0 again
  // marks the end.
  FourCC next = 0;
  EXPECT_EQ(GetNextImageDescriptionExtensionType(o.d, &next), noErr);
  EXPECT_EQ(next, a);
  EXPECT_EQ(GetNextImageDescriptionExtensionType(o.d, &next), noErr);
  EXPECT_EQ(next, b);
  EXPECT_EQ(GetNextImageDescriptionExtensionType(o.d, &next), noErr);
  EXPECT_EQ(next, 0u);

  // The extension is a copy: changing the source afterwards changes nothing.
  Handle src = NewHandle(0);
  (void)PtrAndHand("xyz", src, 3);
  ASSERT_EQ(AddImageDescriptionExtension(o.d, src, b), noErr);
  (*src)[0] = 'Q';
  DisposeHandle(src);
  Handle got = nullptr;
  ASSERT_EQ(GetImageDescriptionExtension(o.d, &got, b, 2), noErr);
  EXPECT_EQ(std::string(*got, 3), "xyz");
  DisposeHandle(got);

  // Remove the second 'aaaa': the third becomes the second.
  ASSERT_EQ(RemoveImageDescriptionExtension(o.d, a, 2), noErr);
  int32_t count = 0;
  EXPECT_EQ(CountImageDescriptionExtensionType(o.d, a, &count), noErr);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(GetImageDescriptionExtension(o.d, &got, a, 2), noErr);
  EXPECT_EQ(GetHandleSize(got), 0);
  DisposeHandle(got);
  // Index 0 removes every one of the type.
  ASSERT_EQ(RemoveImageDescriptionExtension(o.d, a, 0), noErr);
  EXPECT_EQ(CountImageDescriptionExtensionType(o.d, a, &count), noErr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(RemoveImageDescriptionExtension(o.d, a, 0), codecExtensionNotFoundErr);
  EXPECT_EQ(RemoveImageDescriptionExtension(o.d, b, 3), codecExtensionNotFoundErr);
  // Left are the two 'bbbb' extensions, "B" with 9 bytes and "xyz" with 11. Failed removals do not
  // change the size.
  EXPECT_EQ(o.d->idSize, 86 + 9 + 11);

  // Type 0 is refused because it means all types when counting and the end when walking. The
  // colour table type has its own setter. A null pointer is accepted only with length 0, as above.
  EXPECT_EQ(AddImageDescriptionExtension(o.d, "x", 1, 0), paramErr);
  EXPECT_EQ(AddImageDescriptionExtension(o.d, "x", 1, kImageDescriptionColorTableType), paramErr);
  EXPECT_EQ(AddImageDescriptionExtension(o.d, nullptr, 1, a), paramErr);
  EXPECT_EQ(AddImageDescriptionExtension(o.d, "x", -1, a), paramErr);
  EXPECT_EQ(AddImageDescriptionExtension(nullptr, "x", 1, a), paramErr);
}

TEST(ImageDescription, ColorTableAndCopy) {
  DescOwner o{BuildGolden()};
  DescOwner c;
  ASSERT_EQ(CopyImageDescription(o.d, &c.d), noErr);
  EXPECT_EQ(Flat(c.d), Flat(o.d));
  // Deep: the copy's table is its own.
  c.d->colorTable->ctTable[0].rgb.red = 1;
  EXPECT_EQ(o.d->colorTable->ctTable[0].rgb.red, 65535);
  ASSERT_EQ(SetImageDescriptionCTable(o.d, nullptr), noErr);
  // The table took 32 bytes: 8 of header, 8 for seed, flags and count, and two entries of 8.
  // Having no table is then reported as noErr with null, not as an error.
  EXPECT_EQ(o.d->idSize, 142 - 32);
  CTabHandle t = reinterpret_cast<CTabHandle>(1);
  EXPECT_EQ(GetImageDescriptionCTable(o.d, &t), noErr);
  EXPECT_EQ(t, nullptr);
}

TEST(ImageDescription, NameIsCutAtACharacter) {
  DescOwner o;
  ASSERT_EQ(NewImageDescription(&o.d), noErr);
  // The field holds 31 bytes of text after its length byte, so 40 characters are cut to 31.
  SetImageDescriptionName(o.d, std::string(40, 'n'));
  EXPECT_EQ(GetImageDescriptionName(o.d), std::string(31, 'n'));
  // A two-byte character at bytes 30..31 does not fit whole.
  SetImageDescriptionName(o.d, std::string(30, 'n') + "\xC3\xA9");
  EXPECT_EQ(GetImageDescriptionName(o.d), std::string(30, 'n'));
  // Here the two-byte character ends exactly at the limit, 29 + 2 = 31, and is kept.
  SetImageDescriptionName(o.d, std::string(29, 'n') + "\xC3\xA9");
  EXPECT_EQ(GetImageDescriptionName(o.d), std::string(29, 'n') + "\xC3\xA9");
}

Bytes WithByte(Bytes b, size_t at, uint8_t v) {
  b[at] = v;
  return b;
}

TEST(ImageDescription, MalformedStoredFormsAreRefused) {
  const Bytes g = Golden();
  Bytes shortTail = g;  // idSize covers 3 more bytes than an extension header
  shortTail.insert(shortTail.end(), {0, 0, 0});
  // 0x91 is 145, so unlike the trailing bytes in the reading test these three count as part of the
  // description.
  shortTail[3] = 0x91;
  Bytes twoTables = g;
  twoTables.insert(twoTables.end(), g.end() - 32, g.end());
  // 142 + 32 = 174, which is 0xAE, so the second table lies inside the stated size and only the
  // duplication is wrong.
  twoTables[3] = 0xAE;
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Byte 3 is the low byte of idSize, byte 50 the name's length and byte 89 the low byte of the
  // first extension's size. A count of 2 in byte 125 claims three entries, which need 40 bytes
  // where the extension has 32.
  const Case cases[] = {
      {"empty", {}},
      {"85 bytes", Bytes(g.begin(), g.begin() + 85)},
      {"size below the record", WithByte(g, 3, 0x55)},
      {"size past the bytes", WithByte(g, 3, 0x8F)},
      {"size huge", WithByte(WithByte(g, 0, 0xFF), 3, 0xFF)},
      {"name longer than 31", WithByte(g, 50, 32)},
      {"extension size below its header", WithByte(g, 89, 7)},
      {"extension past the end", WithByte(g, 89, 0xFF)},
      {"extension size zero", WithByte(g, 89, 0)},
      {"bytes left after the extensions", shortTail},
      {"colour table count too high", WithByte(g, 125, 2)},
      {"colour table count negative", WithByte(WithByte(g, 124, 0xFF), 125, 0xF0)},
      {"two colour tables", twoTables},
  };
  for (const Case& k : cases) {
    ImageDescriptionHandle d = reinterpret_cast<ImageDescriptionHandle>(1);
    EXPECT_EQ(UnflattenImageDescription(k.bytes.data(), static_cast<int64_t>(k.bytes.size()), &d),
              paramErr)
        << k.what;
    EXPECT_EQ(d, nullptr) << k.what;
  }
}

}  // namespace
}  // namespace media
