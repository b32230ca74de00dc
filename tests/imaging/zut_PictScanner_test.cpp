/*
 * Feeds PICT byte streams to the picture scanner and checks the depth, colour table, repairs and
 * errors that come back. The streams come either from worlds turned into pictures by
 * MakePictFromPixMap or byte by byte from the Bytes builder. ProbeOf wraps the depth probe and
 * collects its error, depth and table in one Probe. Where a test needs one particular scan mode it
 * calls ScanPict or a ReadPict function instead, and the last test reaches the probe through a
 * graphics importer.
 */
#include "imaging/zut_PictScanner.h"

#include <gtest/gtest.h>

#include <vector>

#include "imaging/zut_PictDepthProbe.h"
#include "imaging/zut_PictWriter.h"
#include "imaging_test_support.h"
#include "media/QuickDraw.h"

using namespace media;
using namespace imaging_test;

namespace {

class PictScanner : public MediaTest {};

// Appends big-endian values by chained calls. u16 and u32 are built on u8, whose cast keeps the
// low 8 bits, so u16(0x02FF) appends 02 and then FF.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u8(int v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Bytes& u16(int v) { return u8(v >> 8).u8(v); }
  Bytes& u32(uint32_t v) {
    return u16(static_cast<int>(v >> 16)).u16(static_cast<int>(v & 0xFFFF));
  }
  Bytes& rect(int t, int l, int bo, int r) { return u16(t).u16(l).u16(bo).u16(r); }
  // Copying by iterator range keeps zero bytes, which a flattened description may well contain.
  Bytes& raw(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
};

// Returns the first 40 bytes of a version 2 picture: size (2), frame (8), version opcode, version
// and header opcode (2 each) and 24 bytes of header data. Since 40 is even, the next opcode starts
// on a word boundary, as version 2 requires.
Bytes V2Header() {
  Bytes p;
  p.u16(0).rect(0, 0, 10, 10).u16(0x0011).u16(0x02FF).u16(0x0C00);
  for (int i = 0; i < 24; ++i) p.u8(0);
  return p;
}

std::vector<uint8_t> PictOf(GWorldPtr world) {
  Handle h = nullptr;
  EXPECT_EQ(MakePictFromPixMap(world->portPixMap, &h), noErr);
  // The copy must be made before the handle is disposed. It takes the handle's full size, spare
  // bytes at the end included.
  std::vector<uint8_t> bytes(*h, *h + GetHandleSize(h));
  DisposeHandle(h);
  return bytes;
}

struct Probe {
  OSErr err;
  int16_t depth;
  OwnedCTab table;
};
Probe ProbeOf(const std::vector<uint8_t>& bytes) {
  // No test expects -1, so a probe that returns without setting the depth is noticed even where
  // the expected answer is 0.
  int16_t depth = -1;
  CTabHandle t = nullptr;
  const OSErr err =
      ProbePictDataDepth(bytes.data(), static_cast<int64_t>(bytes.size()), &depth, &t);
  return Probe{err, depth, OwnedCTab(t)};
}

TEST_F(PictScanner, ProbeFindsTheDeepestImageAndCountsVectorsAs32) {
  World grey = MakeWorld(8, 9, 3, nullptr);
  FillRandom(grey.get(), 1);
  Probe p = ProbeOf(PictOf(grey.get()));
  ASSERT_EQ(p.err, noErr);
  EXPECT_EQ(p.depth, 8);
  ASSERT_NE(p.table, nullptr);
  EXPECT_TRUE(EqualColorTables(p.table.get(), grey->portPixMap->pmTable));
  World bits = MakeWorld(1, 20, 3);
  p = ProbeOf(PictOf(bits.get()));
  EXPECT_EQ(p.depth, 1);
  World direct = MakeWorld(32, 5, 5);
  p = ProbeOf(PictOf(direct.get()));
  EXPECT_EQ(p.depth, 32);
  EXPECT_EQ(p.table, nullptr);

  // A picture recorded from drawing calls.
  World port = MakeWorld(32, 10, 10);
  PicHandle vector = nullptr;
  {
    GWorldSaver saver(port.get());
    const Rect frame = MakeRect(0, 0, 10, 10);
    vector = OpenPicture(&frame);
    ASSERT_NE(vector, nullptr);
    const Rect box = MakeRect(1, 1, 5, 5);
    PaintRect(&box);
    EXPECT_EQ(ClosePicture(), noErr);
  }
  // The bytes are read only after ClosePicture has ended the recording, and copied before
  // KillPicture frees them.
  p = ProbeOf(std::vector<uint8_t>(*vector, *vector + GetHandleSize(vector)));
  KillPicture(vector);
  ASSERT_EQ(p.err, noErr);
  EXPECT_EQ(p.depth, 32);
  EXPECT_EQ(p.table, nullptr);
}

TEST_F(PictScanner, VersionOneAndPaddedVersionTwoPicturesAreWalked) {
  Bytes v1;
  // Version 1 opcodes are single bytes without padding. Here 0x31 lands at offset 15, so a walk
  // that rounded up to even offsets, as version 2 needs, would miss it.
  v1.u16(0).rect(0, 0, 10, 10).u8(0x11).u8(0x01).u8(0xA0).u16(7).u8(0x31).rect(1, 1, 4, 4).u8(0xFF);
  Probe p = ProbeOf(v1.b);
  ASSERT_EQ(p.err, noErr);
  EXPECT_EQ(p.depth, 32);
  // TxFace has one data byte: the next opcode starts after a pad byte.
  Bytes v2 = V2Header();
  v2.u16(0x0004).u8(1).u8(0).u16(0x0031).rect(1, 1, 4, 4).u16(0x00FF);
  p = ProbeOf(v2.b);
  ASSERT_EQ(p.err, noErr);
  EXPECT_EQ(p.depth, 32);
  // Without drawing, a picture has no depth.
  Bytes empty = V2Header();
  // The comment opcode and its two-byte kind are stepped over without counting as drawing.
  empty.u16(0x00A0).u16(5).u16(0x00FF);
  p = ProbeOf(empty.b);
  ASSERT_EQ(p.err, noErr);
  EXPECT_EQ(p.depth, 0);
}

TEST_F(PictScanner, EveryTruncationEndsCleanlyWithEndOfFile) {
  World grey = MakeWorld(8, 40, 6);
  FillRandom(grey.get(), 4);
  World direct = MakeWorld(32, 70, 4);
  FillRandom(direct.get(), 5);
  for (GWorldPtr w : {grey.get(), direct.get()}) {
    const std::vector<uint8_t> whole = PictOf(w);
    // The writer's picture ends 6 bytes before its handle does.
    for (size_t cut = 0; cut + 8 < whole.size(); ++cut) {
      std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(cut));
      Probe p = ProbeOf(part);
      ASSERT_EQ(p.err, eofErr) << cut;
      EXPECT_EQ(p.depth, 0);
      EXPECT_EQ(p.table, nullptr);
      // Nothing is asserted about these modes beyond their returning. A table found ahead of the
      // cut belongs to the caller, hence the dispose after each scan.
      for (PictScanMode mode : {PictScanMode::kColorTable, PictScanMode::kRepairDirect,
                                PictScanMode::kImageDescription}) {
        PictCursor c{part.data(), 0, static_cast<int64_t>(part.size())};
        PictScanAnswers a;
        ScanPict(c, mode, &a);
        DisposeCTab(a.colorTable);
      }
    }
  }
}

TEST_F(PictScanner, ColourTableAndRepairStopAtTheFirstPixelMap) {
  OwnedCTab table(GetCTable(72));
  World indexed = MakeWorld(8, 12, 2, table.get());
  std::vector<uint8_t> bytes = PictOf(indexed.get());
  int32_t seed = 0;
  CTabHandle got = nullptr;
  ReadPictColorTable(bytes.data(), static_cast<int64_t>(bytes.size()), &seed, &got);
  OwnedCTab owned(got);
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(EqualColorTables(got, indexed->portPixMap->pmTable));
  EXPECT_EQ(seed, indexed->portPixMap->pmTable->ctSeed);

  World direct = MakeWorld(32, 3, 2);
  std::vector<uint8_t> pict = PictOf(direct.get());
  // The component size is a big-endian word 36 bytes into the pixel map, which starts at 56, just
  // after the opcode: 56 + 36 = 92.
  pict[92] = 0;
  pict[93] = 16;  // component size 16
  // The cursor points into pict itself, so the repair happens in place and is read back from the
  // same vector.
  PictCursor c{pict.data(), 0, static_cast<int64_t>(pict.size())};
  PictScanAnswers a;
  ScanPict(c, PictScanMode::kRepairDirect, &a);
  EXPECT_EQ(pict[93], 8);
  EXPECT_EQ(pict[91], 3);  // the component count is left alone
}

TEST_F(PictScanner, CompressedImageOpcodeGivesTheDescription) {
  ImageDescriptionHandle desc = nullptr;
  ASSERT_EQ(NewImageDescription(&desc), noErr);
  desc->cType = MakeFourCC("raw ");
  desc->depth = 8;
  desc->clutID = 0;
  desc->width = 2;
  desc->height = 2;
  OwnedCTab table(GetCTable(72));
  ASSERT_EQ(SetImageDescriptionCTable(desc, table.get()), noErr);
  std::string flat;
  ASSERT_EQ(FlattenImageDescription(desc, &flat), noErr);
  DisposeImageDescription(desc);
  Bytes body;
  // In order: version, nine longs of matrix, matte size, matte rectangle, transfer mode, source
  // rectangle, accuracy and mask size, 68 bytes in all. Both sizes are 0, so the description
  // follows directly. The last long is the image, 2 x 2 pixels of 8 bits.
  body.u16(0);
  for (int i = 0; i < 9; ++i) body.u32(0);
  body.u32(0).rect(0, 0, 2, 2).u16(0).rect(0, 0, 2, 2).u32(0).u32(0).raw(flat).u32(0);
  Bytes pict = V2Header();
  // The opcode is followed by the length of its data, so the body has to be complete first.
  pict.u16(0x8200).u32(static_cast<uint32_t>(body.b.size()));
  pict.b.insert(pict.b.end(), body.b.begin(), body.b.end());
  pict.u16(0x00FF);
  int16_t depth = 0;
  CTabHandle got = nullptr;
  ReadPictImageDescription(pict.b.data(), static_cast<int64_t>(pict.b.size()), &depth, &got);
  OwnedCTab owned(got);
  EXPECT_EQ(depth, 8);
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(EqualColorTables(got, table.get()));
  Probe p = ProbeOf(pict.b);
  EXPECT_EQ(p.depth, 8);
}

TEST_F(PictScanner, ImporterProbeReadsThePictureOfAFile) {
  World grey = MakeWorld(40, 6, 6);
  FillRandom(grey.get(), 9);
  // A PICT file carries 512 bytes ahead of the picture, unlike the bare pictures handed to
  // ProbeOf.
  std::vector<uint8_t> file(512, 0);
  const std::vector<uint8_t> pict = PictOf(grey.get());
  file.insert(file.end(), pict.begin(), pict.end());
  ComponentInstance ci = nullptr;
  ASSERT_EQ(OpenADefaultComponent(GraphicsImporterComponentType, MakeFourCC("PICT"), &ci), noErr);
  Handle data = nullptr;
  ASSERT_EQ(PtrToHand(file.data(), &data, static_cast<Size>(file.size())), noErr);
  ASSERT_EQ(GraphicsImportSetDataHandle(ci, data), noErr);
  int16_t depth = 0;
  CTabHandle table = nullptr;
  EXPECT_EQ(ProbePictDepth(ci, &depth, &table), noErr);
  EXPECT_EQ(depth, 8);
  OwnedCTab owned(table);
  EXPECT_NE(table, nullptr);
  (void)CloseComponent(ci);
  // Disposed only after the component is closed, because the importer was given this handle.
  DisposeHandle(data);
}

}  // namespace
