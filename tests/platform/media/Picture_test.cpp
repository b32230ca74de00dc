/*
 * Checks pictures in two ways: drawing is recorded between OpenPicture and ClosePicture and played
 * back with DrawPicture, and pictures built byte by byte are played to test the reader alone.
 * Playback is judged by the pixels it leaves in small offscreen worlds, often against a second
 * world that received the same drawing directly. Recording and drawing both act on the current
 * port, so each step runs in a scope whose GWorldSaver makes the intended world current. A
 * recording has to be closed before its picture is played or its bytes are examined.
 */
#include "media/Picture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "media/ByteOrder.h"
#include "media/QuickDraw.h"
#include "tests/platform/media/media_test_support.h"

namespace media {
namespace {

using test_support::World;

// The new world is made current before the erase, because EraseRect works on the current port.
// MakeRect takes top, left, bottom, right, hence h before w.
World MakeWhiteWorld(OSType format, int w, int h) {
  GWorldPtr g = nullptr;
  Rect r = MakeRect(0, 0, h, w);
  EXPECT_EQ(QTNewGWorld(&g, format, &r, nullptr, nullptr, 0), noErr);
  GWorldSaver saver(g);
  EraseRect(&r);
  return World(g);
}

// Walks the bounds of a and reads b at the same coordinates, so b has to cover at least the area
// of a.
bool SamePixels(const GrafPort* a, const GrafPort* b) {
  const PixMap* pa = a->portPixMap;
  const PixMap* pb = b->portPixMap;
  for (int v = pa->bounds.top; v < pa->bounds.bottom; ++v)
    for (int h = pa->bounds.left; h < pa->bounds.right; ++h) {
      uint64_t x = 0, y = 0;
      GetPixelValue(pa, h, v, &x);
      GetPixelValue(pb, h, v, &y);
      if (x != y) return false;
    }
  return true;
}

// Copies the bytes out, so the result outlives the picture. The length comes from the handle,
// since the picture's own size field holds just 16 bits.
std::vector<uint8_t> BytesOf(PicHandle pic) {
  return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(*pic),
                              reinterpret_cast<uint8_t*>(*pic) + GetHandleSize(pic));
}

// The caller owns the new handle and must dispose of it.
PicHandle HandleOf(const std::vector<uint8_t>& bytes) {
  Handle h = nullptr;
  EXPECT_EQ(PtrToHand(bytes.data(), &h, static_cast<Size>(bytes.size())), noErr);
  return h;
}

// Draws into whatever port is current, so the same calls serve for direct drawing and for
// recording. The tests probe two of its pixels: (6, 6) inside the red oval and (1, 14), the green
// one. The pen is 2 wide when the line ends at h = 15, so ink reaches column 16, just outside the
// 16-unit frame used for the recording.
void DrawScene() {
  RGBColor red{0xFFFF, 0, 0}, blue{0, 0, 0xFFFF};
  RGBForeColor(&red);
  PenSize(2, 2);
  Rect r = MakeRect(2, 2, 12, 14);
  FrameRect(&r);
  MoveTo(0, 15);
  LineTo(15, 0);
  Rect o = MakeRect(4, 4, 9, 9);
  PaintOval(&o);
  RGBForeColor(&blue);
  PenNormal();
  Rect rr = MakeRect(9, 1, 15, 9);
  FrameRoundRect(&rr, 4, 4);
  PaintArc(&rr, 90, 90);
  // The union is L-shaped, so a bounding rectangle alone cannot describe it.
  Region l = Region::Union(Region(MakeRect(12, 10, 16, 12)), Region(MakeRect(14, 10, 16, 16)));
  InvertRgn(&l);
  // Lines drawn while the polygon is open define its outline. The third side, from (15, 7) back to
  // (10, 2), is left to PaintPoly to close.
  PolyHandle poly = OpenPoly();
  MoveTo(10, 2);
  LineTo(15, 2);
  LineTo(15, 7);
  ClosePoly();
  PaintPoly(poly);
  // The polygon is freed while a recording may still be open, so the picture cannot depend on this
  // handle when it is played.
  KillPoly(poly);
  RGBColor green{0, 0x8000, 0};
  SetCPixel(1, 14, &green);
}

TEST(PictureTest, RecordsDrawingAsPictAndDrawsItBack) {
  // The worlds are 20 units square and the frame 16, so the comparisons also cover ink that falls
  // outside the frame.
  World recorded = MakeWhiteWorld(32, 20, 20), direct = MakeWhiteWorld(32, 20, 20);
  {
    GWorldSaver saver(direct.get());
    DrawScene();
  }
  PicHandle pic = nullptr;
  {
    GWorldSaver saver(recorded.get());
    Rect frame = MakeRect(0, 0, 16, 16);
    OSErr err = paramErr;
    pic = OpenPicture(&frame, &err);
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(err, noErr);
    EXPECT_EQ(OpenPicture(&frame, &err), nullptr);  // one recording per port
    EXPECT_EQ(err, paramErr);
    DrawScene();
    EXPECT_EQ(ClosePicture(), noErr);
  }
  World blank = MakeWhiteWorld(32, 20, 20);
  EXPECT_TRUE(SamePixels(recorded.get(), blank.get()));  // recording draws nothing

  // Version 2 header, frame, and the end opcode; the size field is the low 16 bits.
  std::vector<uint8_t> b = BytesOf(pic);
  ASSERT_GT(b.size(), 44u);
  EXPECT_EQ((b[0] << 8) | b[1], static_cast<int>(b.size() & 0xFFFF));
  // After the two size bytes come the frame as top, left, bottom, right (0, 0, 16, 16), the
  // version opcode 0x0011 with 0x02FF, and the header opcode 0x0C00 with the start of its data,
  // 0xFFFE.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 2, b.begin() + 18),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 16, 0, 16, 0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00,
                                  0xFF, 0xFE}));
  EXPECT_EQ(b[b.size() - 2], 0x00);
  EXPECT_EQ(b[b.size() - 1], 0xFF);
  Rect bounds;
  EXPECT_EQ(*QDGetPictureBounds(pic, &bounds), MakeRect(0, 0, 16, 16));

  {
    GWorldSaver saver(recorded.get());
    // A destination equal to the frame means no scaling and no shift, so playback must match the
    // direct drawing pixel for pixel.
    Rect same = MakeRect(0, 0, 16, 16);
    EXPECT_EQ(DrawPicture(pic, &same), noErr);
  }
  EXPECT_TRUE(SamePixels(recorded.get(), direct.get()));
  // Moved by (2, 3): the pixel at (h, v) appears at (h + 3, v + 2).
  World moved = MakeWhiteWorld(32, 24, 24);
  {
    GWorldSaver saver(moved.get());
    Rect shifted = MakeRect(2, 3, 18, 19);
    EXPECT_EQ(DrawPicture(pic, &shifted), noErr);
    RGBColor c;
    GetCPixel(6 + 3, 6 + 2, &c);
    EXPECT_EQ(c, (RGBColor{0xFFFF, 0, 0}));
    GetCPixel(1 + 3, 14 + 2, &c);
    // The component 0x8000 is stored in 8 bits as 0x80 and reads back with that byte repeated,
    // 0x8080.
    EXPECT_EQ(c, (RGBColor{0, 0x8080, 0}));
    // This point lies above and to the left of the shifted rectangle, so it must still be white.
    GetCPixel(1, 1, &c);
    EXPECT_EQ(c, (RGBColor{0xFFFF, 0xFFFF, 0xFFFF}));
    RGBColor fg;
    GetForeColor(&fg);
    EXPECT_EQ(fg, (RGBColor{0, 0, 0}));  // drawing a picture leaves the port's state alone
  }
  KillPicture(pic);
}

TEST(PictureTest, RecordedCopiesKeepTheirPixels) {
  World src = MakeWhiteWorld(40, 4, 4), target = MakeWhiteWorld(40, 4, 4);
  // In this 8-bit gray format 0 is white and 255 is black, so this sets one black pixel on a white
  // ground.
  SetPixelValue(src->portPixMap, 1, 1, 255);
  World colour = MakeWhiteWorld(k16GrayPixelFormat, 2, 2);
  SetPixelValue(colour->portPixMap, 0, 0, 0x1234);
  PicHandle pic = nullptr;
  {
    GWorldSaver saver(target.get());
    Rect frame = MakeRect(0, 0, 4, 4);
    pic = OpenPicture(&frame);
    (void)CopyBits(src->portPixMap, target->portPixMap, &frame, &frame, srcCopy, nullptr);
    Rect two = MakeRect(0, 0, 2, 2), at = MakeRect(2, 2, 4, 4);
    // The mask is in destination coordinates and covers row 2, columns 2 and 3: the upper half of
    // the copied square.
    Region mask(MakeRect(2, 2, 3, 4));
    (void)CopyBits(colour->portPixMap, target->portPixMap, &two, &at, srcCopy, &mask);
    EXPECT_EQ(ClosePicture(), noErr);
  }
  SetPixelValue(src->portPixMap, 1, 1, 0);  // changing the source later does not matter
  // Starting from 1 makes the check for 0 fail if the read stores nothing.
  uint64_t v = 1;
  GetPixelValue(target->portPixMap, 1, 1, &v);
  EXPECT_EQ(v, 0u);
  {
    GWorldSaver saver(target.get());
    Rect frame = MakeRect(0, 0, 4, 4);
    EXPECT_EQ(DrawPicture(pic, &frame), noErr);
  }
  GetPixelValue(target->portPixMap, 1, 1, &v);
  EXPECT_EQ(v, 255u);
  GetPixelValue(target->portPixMap, 2, 2, &v);
  // 0x1234 keeps its high byte, 0x12 = 18, as the gray level. The target counts from white down to
  // black, so the stored value is 255 - 18 = 237.
  EXPECT_EQ(v, 255u - 0x12);  // 'b16g' 0x1234 through 32 bits: level 18
  GetPixelValue(target->portPixMap, 2, 3, &v);
  EXPECT_EQ(v, 0u);  // outside the recorded mask
  // Scaled into a rectangle twice the size.
  World big = MakeWhiteWorld(40, 8, 8);
  {
    GWorldSaver saver(big.get());
    Rect dst = MakeRect(0, 0, 8, 8);
    EXPECT_EQ(DrawPicture(pic, &dst), noErr);
  }
  // At twice the size, source pixel (1, 1) covers columns 2 and 3 of rows 2 and 3.
  for (int y : {2, 3})
    for (int x : {2, 3}) {
      GetPixelValue(big->portPixMap, x, y, &v);
      EXPECT_EQ(v, 255u);
    }
  GetPixelValue(big->portPixMap, 0, 0, &v);
  EXPECT_EQ(v, 0u);
  KillPicture(pic);
}

// A picture as another program writes it: header, then one pixel opcode.
std::vector<uint8_t> PictWith(const std::vector<uint8_t>& body, int w, int h) {
  std::vector<uint8_t> b;
  media::AppendBE16(b, static_cast<uint16_t>(0));
  for (int v : {0, 0, h, w}) media::AppendBE16(b, static_cast<uint16_t>(v));
  // Version and header opcodes, the latter with 24 bytes of data: 72 dpi in both directions as
  // 16.16 fixed point (0x48, 0) and the source rectangle. The closing 0x001E is an opcode without
  // data, so the body's opcode follows directly.
  for (int v : {0x0011, 0x02FF, 0x0C00, 0xFFFE, 0, 0x48, 0, 0x48, 0, 0, 0, h, w, 0, 0, 0x001E})
    media::AppendBE16(b, static_cast<uint16_t>(v));
  b.insert(b.end(), body.begin(), body.end());
  // Opcodes of version 2 start on even offsets, so a body of odd length needs a pad byte before
  // the end opcode.
  if (b.size() & 1) b.push_back(0);
  media::AppendBE16(b, static_cast<uint16_t>(0x00FF));
  return b;
}

TEST(PictureTest, DrawsPackedPixelOpcodesOfOtherWriters) {
  // 0x0098 PackBitsRect: 8-bit indexed, 10 pixels wide (row bytes 10, packed), two entries.
  std::vector<uint8_t> body;
  media::AppendBE16(body, static_cast<uint16_t>(0x0098));
  // The high bit of the row bytes marks a pixel map rather than a one-bit bitmap; the remaining
  // bits give the width of 10 bytes.
  media::AppendBE16(body, static_cast<uint16_t>(0x8000 | 10));
  for (int v : {0, 0, 2, 10}) media::AppendBE16(body, static_cast<uint16_t>(v));
  for (int v : {0, 0, 0, 0, 0x48, 0, 0x48, 0, 0, 8, 1, 8, 0, 0, 0, 0, 0, 0})
    media::AppendBE16(body, static_cast<uint16_t>(v));
  // The size word holds the number of entries less one, so 1 means two.
  for (int v : {0, 0, 0, 1})
    media::AppendBE16(body, static_cast<uint16_t>(v));  // seed, flags, size (2 entries)
  // Each entry is an index followed by red, green and blue: 0 is white, 1 is black.
  for (int v : {0, 0xFFFF, 0xFFFF, 0xFFFF, 1, 0, 0, 0})
    media::AppendBE16(body, static_cast<uint16_t>(v));
  for (int v : {0, 0, 2, 10, 0, 0, 2, 10, 0})
    media::AppendBE16(body, static_cast<uint16_t>(v));  // src, dst, mode
  // Row 0: ten ones as one run (count byte 2: 0xF7 = 257 - 10, 1); row 1: literals.
  for (int v : {2, 0xF7, 1}) body.push_back(static_cast<uint8_t>(v));
  // Count byte 11 covers the rest of the row: 9 announces ten literal bytes, which alternate
  // between white and black.
  for (int v : {11, 9, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}) body.push_back(static_cast<uint8_t>(v));
  std::vector<uint8_t> pict = PictWith(body, 10, 2);
  PicHandle pic = HandleOf(pict);
  World w = MakeWhiteWorld(32, 10, 2);
  {
    GWorldSaver saver(w.get());
    Rect r = MakeRect(0, 0, 2, 10);
    EXPECT_EQ(DrawPicture(pic, &r), noErr);
  }
  uint64_t v = 0;
  GetPixelValue(w->portPixMap, 9, 0, &v);
  EXPECT_EQ(v, 0xFF000000u);
  GetPixelValue(w->portPixMap, 0, 1, &v);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  GetPixelValue(w->portPixMap, 1, 1, &v);
  EXPECT_EQ(v, 0xFF000000u);
  DisposeHandle(pic);

  // 0x009A DirectBitsRect, pack type 4: planes of red, green and blue, 2 x 1 pixels.
  body.clear();
  media::AppendBE16(body, static_cast<uint16_t>(0x009A));
  media::AppendBE16(body, static_cast<uint16_t>(0));
  // The two words form the 32-bit placeholder 0x000000FF that stands where a base address would be
  // in a direct pixel map.
  media::AppendBE16(body, static_cast<uint16_t>(0xFF));
  media::AppendBE16(body, static_cast<uint16_t>(0x8000 | 8));
  for (int v2 : {0, 0, 1, 2}) media::AppendBE16(body, static_cast<uint16_t>(v2));
  // Pack type 4, then pixel type 16 (direct), 32 bits a pixel, and three components of 8 bits.
  // Direct pixels have no colour table, so the rectangles follow at once.
  for (int v2 : {0, 4, 0, 0, 0x48, 0, 0x48, 0, 16, 32, 3, 8, 0, 0, 0, 0, 0, 0})
    media::AppendBE16(body, static_cast<uint16_t>(v2));
  for (int v2 : {0, 0, 1, 2, 0, 0, 1, 2, 0}) media::AppendBE16(body, static_cast<uint16_t>(v2));
  // Row bytes 8 (< 250): one count byte; six literal bytes R R G G B B.
  for (int v2 : {7, 5, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66})
    body.push_back(static_cast<uint8_t>(v2));
  pict = PictWith(body, 2, 1);
  pic = HandleOf(pict);
  World d = MakeWhiteWorld(32, 2, 1);
  {
    GWorldSaver saver(d.get());
    Rect r = MakeRect(0, 0, 1, 2);
    EXPECT_EQ(DrawPicture(pic, &r), noErr);
  }
  GetPixelValue(d->portPixMap, 0, 0, &v);
  // Each pixel takes one byte from each plane: the first gets 0x11, 0x33 and 0x55, the second
  // 0x22, 0x44 and 0x66.
  EXPECT_EQ(v, 0xFF113355u);
  GetPixelValue(d->portPixMap, 1, 0, &v);
  EXPECT_EQ(v, 0xFF224466u);
  DisposeHandle(pic);
}

TEST(PictureTest, RegionsSurviveTheirEncoding) {
  // A plain rectangle, an L, a curved outline, a ring with a hole and an empty region, which must
  // play back as no ink.
  Region shapes[] = {
      Region(MakeRect(1, 2, 5, 9)),
      Region::Union(Region(MakeRect(0, 0, 6, 3)), Region(MakeRect(3, 0, 6, 6))),
      Region::Oval(MakeRect(0, 0, 9, 13)),
      Region::Difference(Region(MakeRect(0, 0, 8, 8)), Region(MakeRect(2, 2, 6, 6))),
      Region(),
  };
  for (const Region& shape : shapes) {
    World w = MakeWhiteWorld(40, 16, 16), expect = MakeWhiteWorld(40, 16, 16);
    PicHandle pic = nullptr;
    {
      GWorldSaver saver(w.get());
      Rect frame = MakeRect(0, 0, 16, 16);
      pic = OpenPicture(&frame);
      // PaintRgn takes a pointer to a non-const region, so it gets a copy of the const shape.
      Region copy = shape;
      PaintRgn(&copy);
      EXPECT_EQ(ClosePicture(), noErr);
      EXPECT_EQ(DrawPicture(pic, &frame), noErr);
    }
    {
      GWorldSaver saver(expect.get());
      Region copy = shape;
      PaintRgn(&copy);
    }
    EXPECT_TRUE(SamePixels(w.get(), expect.get()));
    KillPicture(pic);
  }
}

TEST(PictureTest, DamagedPicturesStopWithoutReadingPastTheEnd) {
  World target = MakeWhiteWorld(32, 8, 8);
  PicHandle pic = nullptr;
  {
    // The picture mixes an oval, a region and a pixel copy, so that the damage below falls on
    // several kinds of data.
    GWorldSaver saver(target.get());
    Rect frame = MakeRect(0, 0, 8, 8);
    pic = OpenPicture(&frame);
    Rect r = MakeRect(1, 1, 7, 7);
    PaintOval(&r);
    Region l = Region::Union(Region(MakeRect(0, 0, 6, 3)), Region(MakeRect(3, 0, 6, 6)));
    FrameRgn(&l);
    World src = MakeWhiteWorld(8, 8, 8);
    (void)CopyBits(src->portPixMap, target->portPixMap, &frame, &frame, srcOr, nullptr);
    EXPECT_EQ(ClosePicture(), noErr);
  }
  const std::vector<uint8_t> good = BytesOf(pic);
  KillPicture(pic);
  GWorldSaver saver(target.get());
  Rect frame = MakeRect(0, 0, 8, 8);
  // Every truncation.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    // A cut of length 0 becomes one zero byte, so the handle is made from a real buffer.
    if (cut.empty()) cut.push_back(0);
    PicHandle p = HandleOf(cut);
    // Even losing just the last byte must be reported, because the end opcode is then incomplete.
    EXPECT_NE(DrawPicture(p, &frame), noErr) << n;
    DisposeHandle(p);
  }
  // Bytes changed one at a time: any result, but no crash or overread.
  uint32_t seed = 99;
  // A fixed seed and wrapping unsigned arithmetic give the same 400 damaged pictures on each run,
  // so a failure can be repeated.
  for (int i = 0; i < 400; ++i) {
    std::vector<uint8_t> bad = good;
    seed = seed * 1103515245u + 12345u;
    // Offsets start at 10, which leaves the size field and the frame (2 + 8 bytes) as they were.
    size_t at = 10 + (seed >> 8) % (bad.size() - 10);
    bad[at] = static_cast<uint8_t>(seed >> 3);
    PicHandle p = HandleOf(bad);
    (void)DrawPicture(p, &frame);  // any result
    DisposeHandle(p);
  }
}

TEST(PictureTest, BadArguments) {
  EXPECT_EQ(OpenPicture(nullptr), nullptr);
  // Height 0 makes the rectangle empty although its width is 5.
  Rect empty = MakeRect(0, 0, 0, 5);
  EXPECT_EQ(OpenPicture(&empty), nullptr);
  OSErr err = noErr;
  EXPECT_EQ(OpenPicture(nullptr, &err), nullptr);
  EXPECT_EQ(err, paramErr);
  err = noErr;
  EXPECT_EQ(OpenPicture(&empty, &err), nullptr);
  EXPECT_EQ(err, paramErr);
  EXPECT_EQ(DrawPicture(nullptr, &empty), paramErr);
  EXPECT_EQ(ClosePicture(), noErr);  // nothing open: nothing happens
  KillPicture(nullptr);
  Rect b;
  // The result is dereferenced, so a null picture must still yield a valid pointer, here to an
  // all-zero rectangle.
  EXPECT_EQ(*QDGetPictureBounds(nullptr, &b), Rect{});
}

TEST(PictureTest, CompressedDataGoesToTheHandler) {
  std::vector<uint8_t> body;
  // Opcode 0x8200 is followed by a 32-bit length, written as the words 0 and 3. The handler must
  // receive just the three data bytes, without the length or the pad byte.
  media::AppendBE16(body, static_cast<uint16_t>(0x8200));
  media::AppendBE16(body, static_cast<uint16_t>(0));
  media::AppendBE16(body, static_cast<uint16_t>(3));
  for (int v : {7, 8, 9}) body.push_back(static_cast<uint8_t>(v));
  std::vector<uint8_t> pict = PictWith(body, 4, 4);
  PicHandle pic = HandleOf(pict);
  std::vector<uint8_t> seen;
  SetCompressedPictureHandler([&seen](const uint8_t* data, int64_t size, int16_t, int16_t) {
    seen.assign(data, data + size);
    return noErr;
  });
  World w = MakeWhiteWorld(32, 4, 4);
  {
    GWorldSaver saver(w.get());
    Rect r = MakeRect(0, 0, 4, 4);
    EXPECT_EQ(DrawPicture(pic, &r), noErr);
  }
  // The handler refers to the local vector, so it has to be removed before the test returns or a
  // later picture could call it with a dangling reference.
  SetCompressedPictureHandler(nullptr);
  EXPECT_EQ(seen, (std::vector<uint8_t>{7, 8, 9}));
  DisposeHandle(pic);
}

}  // namespace
}  // namespace media
