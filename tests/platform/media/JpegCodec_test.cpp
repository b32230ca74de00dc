/*
 * Compares the JPEG decompressor with libjpeg's own results, pixel by pixel. Streams are encoded
 * in memory from synthetic samples, decoded once by libjpeg for the expected values and once
 * through the image compression calls into an offscreen world. Grey images go into 40-bit worlds,
 * where the stored value is the inverted sample, and colour into 32-bit ones. Damaged streams are
 * derived from good ones and must answer codecBadDataErr, also when a single codec instance
 * decodes good and bad streams in turn.
 */
#include "media/JpegCodec.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "media/ImageCompression.h"
#include "media/MediaLayer.h"
#include "tests/platform/media/media_test_support.h"

namespace media {
namespace {

using test_support::Desc;
using test_support::MakeWorld;
using test_support::World;

// Encodes samples (components per pixel) with libjpeg itself.
std::vector<uint8_t> Encode(int w, int h, int components, const std::vector<uint8_t>& samples) {
  // The error manager has to be set before jpeg_create_compress, which already reports through it.
  // The standard manager ends the process on a fatal error, so this helper is only for valid
  // input.
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates the output itself, and the caller must free it. The
  // pointer and size are final only after jpeg_finish_compress.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. They give a baseline Huffman
  // stream, whose frame marker 0xC0 PatchFrameHeader searches for.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // The cast is needed because libjpeg's row type is not const. jpeg_write_scanlines advances
    // next_scanline, which ends the loop.
    auto* row = const_cast<JSAMPROW>(samples.data() + c.next_scanline * w * components);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

// libjpeg's own decoding, for the expected values.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& stream, J_COLOR_SPACE space) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, stream.data(), stream.size());
  jpeg_read_header(&d, TRUE);
  // Must come between reading the header, which picks a default colour space, and starting the
  // decompression, which uses it. The output dimensions are valid only after the start.
  d.out_color_space = space;
  jpeg_start_decompress(&d);
  const size_t stride = d.output_width * d.output_components;
  std::vector<uint8_t> out(stride * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.data() + d.output_scanline * stride;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

std::vector<uint8_t> GreySamples(int w, int h) {
  // A bright left half, a dark right half, a ramp in the bottom rows.
  std::vector<uint8_t> s(static_cast<size_t>(w * h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The ramp divides by w - 1, so w must be at least 2. With w = 32 it runs from 0 at x = 0 to
      // 255 at x = 31.
      s[y * w + x] = y >= h - 4 ? static_cast<uint8_t>(x * 255 / (w - 1)) : (x < w / 2 ? 235 : 20);
    }
  }
  return s;
}

Desc JpegDescription(int w, int h, size_t size) {
  ImageDescriptionHandle d = nullptr;
  EXPECT_EQ(NewImageDescription(&d), noErr);
  d->cType = MakeFourCC("jpeg");
  d->width = static_cast<int16_t>(w);
  d->height = static_cast<int16_t>(h);
  // Depth 40 stands for 8-bit grey; the colour test replaces it with 24.
  d->depth = 40;
  // DecompressImage takes no length argument, so this field is how it learns where the stream
  // ends.
  d->dataSize = static_cast<int32_t>(size);
  return Desc(d);
}

// Finds the frame header and makes it another kind of frame.
std::vector<uint8_t> PatchFrameHeader(std::vector<uint8_t> s, uint8_t marker, uint8_t precision) {
  // Starts after the two-byte start marker. Two length bytes follow the frame marker, which puts
  // the precision at i + 4. Only the header changes, so the coded data stays baseline.
  for (size_t i = 2; i + 4 < s.size(); ++i) {
    if (s[i] == 0xFF && s[i + 1] == 0xC0) {
      s[i + 1] = marker;
      s[i + 4] = precision;
      return s;
    }
  }
  ADD_FAILURE() << "no frame header";
  return s;
}

class JpegCodecTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs without the media layer.
  void SetUp() override { ASSERT_EQ(InitializeMediaLayer(), noErr); }
};

TEST_F(JpegCodecTest, GreyFrameDecodesIntoGrey40WithBrightStayingBright) {
  const int w = 32, h = 16;
  std::vector<uint8_t> stream = Encode(w, h, 1, GreySamples(w, h));
  std::vector<uint8_t> expected = Reference(stream, JCS_GRAYSCALE);
  Desc desc = JpegDescription(w, h, stream.size());
  World dst = MakeWorld(40, w, h);
  ASSERT_EQ(DecompressImage(stream.data(), desc.get(), dst->portPixMap, nullptr, nullptr, srcCopy,
                            nullptr),
            noErr);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint64_t v = 0;
      ASSERT_TRUE(GetPixelValue(dst->portPixMap, x, y, &v));
      // The grey world counts from white to black: a decoded 235 is stored as 20, and a decoded 20
      // as 235.
      ASSERT_EQ(v, 255u - expected[y * w + x]) << x << "," << y;
    }
  }
  RGBColor bright, dark;
  ASSERT_TRUE(GetPixelRGB(dst->portPixMap, 2, 2, &bright));
  ASSERT_TRUE(GetPixelRGB(dst->portPixMap, w - 2, 2, &dark));
  // The stored values are inverted, but the colours read through the pixel map must not be. At 257
  // per grey step, 235 gives 0xEBEB and 20 gives 0x1414; the limits leave room for JPEG loss.
  EXPECT_GT(bright.red, 0xD000);
  EXPECT_LT(dark.red, 0x2000);
}

TEST_F(JpegCodecTest, ColourFrameDecodesInto32BitLikeLibjpeg) {
  const int w = 16, h = 8;
  std::vector<uint8_t> rgb(static_cast<size_t>(w * h * 3));
  for (int i = 0; i < w * h; ++i) {
    // With 128 pixels i * 2 reaches 254 and 255 - i falls to 128, so neither channel wraps.
    rgb[3 * i] = static_cast<uint8_t>(i * 2);
    rgb[3 * i + 1] = static_cast<uint8_t>(255 - i);
    rgb[3 * i + 2] = 128;
  }
  std::vector<uint8_t> stream = Encode(w, h, 3, rgb);
  std::vector<uint8_t> expected = Reference(stream, JCS_RGB);
  Desc desc = JpegDescription(w, h, stream.size());
  desc->depth = 24;
  World dst = MakeWorld(32, w, h);
  ASSERT_EQ(DecompressImage(stream.data(), desc.get(), dst->portPixMap, nullptr, nullptr, srcCopy,
                            nullptr),
            noErr);
  for (int i = 0; i < w * h; ++i) {
    uint64_t v = 0;
    ASSERT_TRUE(GetPixelValue(dst->portPixMap, i % w, i / w, &v));
    // The top byte is expected to be 0xFF, followed by red, green and blue. The samples are
    // widened before shifting, and equality is exact because both sides should decode alike.
    const uint64_t want = 0xFF000000u | (uint64_t{expected[3 * i]} << 16) |
                          (uint64_t{expected[3 * i + 1]} << 8) | expected[3 * i + 2];
    ASSERT_EQ(v, want) << i;
  }
}

TEST_F(JpegCodecTest, StreamsItCannotTakeAnswerBadData) {
  const int w = 16, h = 16;
  const std::vector<uint8_t> good = Encode(w, h, 1, GreySamples(w, h));
  std::vector<uint8_t> garbage(300);
  // The bytes begin 11, 48, so there is not even a start marker.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
  };
  const Case cases[] = {
      {"12-bit extended", PatchFrameHeader(good, 0xC1, 12)},
      {"lossless", PatchFrameHeader(good, 0xC3, 8)},
      {"arithmetic", PatchFrameHeader(good, 0xC9, 8)},
      {"truncated in the header", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
      {"truncated in the scan", std::vector<uint8_t>(good.begin(), good.end() - 60)},
      {"not a JPEG", garbage},
      {"only the start marker", std::vector<uint8_t>{0xFF, 0xD8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegStreamInfo info;
    // Exempts only "truncated in the scan": its size equals good.size() - 60 and its name starts
    // with 't'. Its header may be intact, so reading the header alone need not fail. The header
    // cut is shorter and is still checked. A new case whose name starts with 't' may be skipped
    // here too.
    if (c.stream.size() < good.size() - 60 || c.name[0] != 't') {
      EXPECT_EQ(ReadJpegStreamInfo(c.stream.data(), c.stream.size(), &info), codecBadDataErr);
    }
    Desc desc = JpegDescription(w, h, c.stream.size());
    World dst = MakeWorld(40, w, h);
    // libjpeg by itself only warns when a memory source runs out and supplies an end marker, so a
    // cut scan has to be turned into an error explicitly.
    EXPECT_EQ(DecompressImage(c.stream.data(), desc.get(), dst->portPixMap, nullptr, nullptr,
                              srcCopy, nullptr),
              codecBadDataErr);
  }
}

TEST_F(JpegCodecTest, OneInstanceDecodesStreamAfterStreamAsLibjpegDoes) {
  // The instance keeps its decoder from stream to stream; a bad stream between good ones must
  // leave nothing behind that changes the next image.
  const int w = 24, h = 16;
  std::vector<uint8_t> other = GreySamples(w, h);
  // 255 - v never equals v for whole numbers, so the two source images differ in every pixel and
  // leftovers from one would show in the other.
  for (auto& v : other) v = static_cast<uint8_t>(255 - v);
  const std::vector<uint8_t> a = Encode(w, h, 1, GreySamples(w, h));
  const std::vector<uint8_t> b = Encode(w, h, 1, other);
  std::vector<uint8_t> paddedB = b;
  // One byte after the end marker must not matter: the expected image is that of the unpadded
  // stream.
  paddedB.push_back(0);
  const std::vector<uint8_t> cutInScan(a.begin(), a.end() - 40);
  const std::vector<uint8_t> cutInHeader(a.begin(), a.begin() + 40);
  const std::vector<uint8_t> expectedA = Reference(a, JCS_GRAYSCALE);
  const std::vector<uint8_t> expectedB = Reference(b, JCS_GRAYSCALE);
  struct Step {
    const std::vector<uint8_t>* stream;
    const std::vector<uint8_t>* expected;  // nullptr: a bad stream
  };
  // Both kinds of cut are followed directly by a good stream, and once they come back to back
  // before one, so recovery is tested after an abort in either stage.
  const Step steps[] = {{&a, &expectedA},      {&b, &expectedB},        {&cutInScan, nullptr},
                        {&a, &expectedA},      {&cutInHeader, nullptr}, {&paddedB, &expectedB},
                        {&cutInScan, nullptr}, {&cutInHeader, nullptr}, {&b, &expectedB}};
  ComponentInstance codec = OpenDefaultComponent(decompressorComponentType, MakeFourCC("jpeg"));
  ASSERT_NE(codec, nullptr);
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(testing::Message() << "step " << i);
    const Step& step = steps[i];
    Desc desc = JpegDescription(w, h, step.stream->size());
    World dst = MakeWorld(40, w, h);
    // The instance is passed explicitly, so all steps run on the same decoder.
    const OSErr err = FDecompressImage(step.stream->data(), int64_t(step.stream->size()),
                                       desc.get(), dst->portPixMap, nullptr, nullptr, srcCopy,
                                       nullptr, codecHighQuality, codec);
    if (step.expected == nullptr) {
      EXPECT_EQ(err, codecBadDataErr);
      continue;
    }
    ASSERT_EQ(err, noErr);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint64_t v = 0;
        ASSERT_TRUE(GetPixelValue(dst->portPixMap, x, y, &v));
        ASSERT_EQ(v, 255u - (*step.expected)[y * w + x]) << x << "," << y;
      }
  }
  EXPECT_EQ(CloseComponent(codec), noErr);
}

TEST_F(JpegCodecTest, HeaderInfoOfAGoodStream) {
  const std::vector<uint8_t> good = Encode(24, 10, 1, GreySamples(24, 10));
  JpegStreamInfo info;
  ASSERT_EQ(ReadJpegStreamInfo(good.data(), good.size(), &info), noErr);
  EXPECT_EQ(info.width, 24);
  EXPECT_EQ(info.height, 10);
  EXPECT_EQ(info.components, 1);
  EXPECT_EQ(info.precision, 8);

  // A description that does not fit the stream is refused rather than decoded partly.
  Desc desc = JpegDescription(25, 10, good.size());
  // The world matches the description's width of 25, which leaves the stream's width of 24 as the
  // only mismatch.
  World dst = MakeWorld(40, 25, 10);
  EXPECT_EQ(
      DecompressImage(good.data(), desc.get(), dst->portPixMap, nullptr, nullptr, srcCopy, nullptr),
      codecBadDataErr);
}

}  // namespace
}  // namespace media
