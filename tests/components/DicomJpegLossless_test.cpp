#include "components/DicomJpegLossless.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "components/DicomJpegDecode.h"

// DCMTK's headers need its configuration first.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djdijg12.h>
#include <dcmtk/dcmjpeg/djdijg16.h>
#include <dcmtk/dcmjpeg/djdijg8.h>
#include <dcmtk/dcmjpeg/djeijg12.h>
#include <dcmtk/dcmjpeg/djeijg16.h>
#include <dcmtk/dcmjpeg/djeijg8.h>

namespace {

const DJCodecParameter& Parameters() {
  static const DJCodecParameter params(ECC_lossyYCbCr, EDC_photometricInterpretation, EUC_never,
                                       EPC_colorByPixel);
  return params;
}

constexpr uint32_t kWidth = 37, kHeight = 23;

// Samples of `bits` bits: a ramp, noise, the lowest and highest value side by side, and jumps of
// half the range (the difference coded by its category alone).
std::vector<uint16_t> Samples(int bits) {
  const uint32_t top = (1u << bits) - 1;
  std::vector<uint16_t> v(size_t(kWidth) * kHeight);
  uint32_t noise = 12345;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      noise = noise * 1103515245u + 12345u;
      uint32_t s;
      if (y % 4 == 0)
        s = (x * 997 + y * 31) & top;
      else if (y % 4 == 1)
        s = (noise >> 8) & top;
      else if (y % 4 == 2)
        s = x % 2 == 0 ? 0 : top;
      else
        s = x % 2 == 0 ? 0 : 1u << (bits - 1);
      v[size_t(y) * kWidth + x] = uint16_t(s);
    }
  return v;
}

// A lossless stream of the samples made by DCMTK's IJG encoder of that depth.
std::vector<uint8_t> Encode(int bits, int predictor, int pointTransform,
                            const std::vector<uint16_t>& samples, uint16_t components = 1) {
  std::vector<uint16_t> pixels;
  for (uint16_t s : samples)
    for (uint16_t c = 0; c < components; ++c) pixels.push_back(s);
  Uint8* to = nullptr;
  Uint32 length = 0;
  OFCondition cond;
  const EP_Interpretation model = components == 1 ? EPI_Monochrome2 : EPI_RGB;
  if (bits == 8) {
    std::vector<Uint8> bytes(pixels.begin(), pixels.end());
    DJCompressIJG8Bit encoder(Parameters(), EJM_lossless, predictor, pointTransform);
    cond = encoder.encode(kWidth, kHeight, model, components, bytes.data(), to, length);
  } else if (bits == 12) {
    DJCompressIJG12Bit encoder(Parameters(), EJM_lossless, predictor, pointTransform);
    cond = encoder.encode(kWidth, kHeight, model, components, pixels.data(), to, length);
  } else {
    DJCompressIJG16Bit encoder(Parameters(), EJM_lossless, predictor, pointTransform);
    cond = encoder.encode(kWidth, kHeight, model, components, pixels.data(), to, length);
  }
  std::vector<uint8_t> out;
  if (cond.good() && to != nullptr) out.assign(to, to + length);
  delete[] to;
  return out;
}

size_t SampleBytes(int bits) { return bits <= 8 ? 1 : 2; }

// What DCMTK's IJG decoder of that depth makes of a stream: its samples, or empty when it fails.
std::vector<uint8_t> DecodeWithIjg(int bits, std::vector<uint8_t> stream) {
  std::unique_ptr<DJDecoder> decoder;
  if (bits <= 8)
    decoder = std::make_unique<DJDecompressIJG8Bit>(Parameters(), false);
  else if (bits <= 12)
    decoder = std::make_unique<DJDecompressIJG12Bit>(Parameters(), false);
  else
    decoder = std::make_unique<DJDecompressIJG16Bit>(Parameters(), false);
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * SampleBytes(bits));
  if (decoder->init().bad() ||
      decoder->decode(stream.data(), Uint32(stream.size()), out.data(), Uint32(out.size()), OFFalse)
          .bad())
    out.clear();
  return out;
}

std::vector<uint8_t> DecodeOwn(int bits, const std::vector<uint8_t>& stream, bool* decoded) {
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * SampleBytes(bits));
  std::vector<uint16_t> rows;
  *decoded = dicom::DecodeGreyLosslessJpeg(stream.data(), stream.size(), kWidth, kHeight,
                                           uint32_t(SampleBytes(bits)), out.data(),
                                           kWidth * SampleBytes(bits), &rows);
  return out;
}

uint32_t SampleAt(const std::vector<uint8_t>& bytes, size_t i, int bits) {
  if (SampleBytes(bits) == 1) return bytes[i];
  uint16_t v;
  std::memcpy(&v, bytes.data() + 2 * i, 2);
  return v;
}

TEST(DicomJpegLossless, GivesTheIjgDecodersSamplesForEveryDepthPredictorAndPointTransform) {
  for (int bits : {8, 12, 16}) {
    const std::vector<uint16_t> samples = Samples(bits);
    for (int predictor = 1; predictor <= 7; ++predictor) {
      for (int pointTransform : {0, 3}) {
        SCOPED_TRACE(testing::Message() << bits << " bits, predictor " << predictor
                                        << ", point transform " << pointTransform);
        const std::vector<uint8_t> stream = Encode(bits, predictor, pointTransform, samples);
        ASSERT_FALSE(stream.empty());
        const std::vector<uint8_t> ijg = DecodeWithIjg(bits, stream);
        ASSERT_FALSE(ijg.empty());
        bool decoded = false;
        const std::vector<uint8_t> own = DecodeOwn(bits, stream, &decoded);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(own, ijg);
        // And the samples themselves, their low bits dropped by the point transform.
        const uint32_t kept = ~((1u << pointTransform) - 1);
        for (size_t i = 0; i < samples.size(); ++i)
          ASSERT_EQ(SampleAt(own, i, bits), samples[i] & kept) << i;
      }
    }
  }
}

// The frame header's first byte after its length: precision.
size_t FrameHeader(const std::vector<uint8_t>& s) {
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == 0xFF && s[i + 1] == 0xC3) return i;
  return 0;
}
size_t ScanHeader(const std::vector<uint8_t>& s) {
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == 0xFF && s[i + 1] == 0xDA) return i;
  return 0;
}
size_t TableSegment(const std::vector<uint8_t>& s) {
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == 0xFF && s[i + 1] == 0xC4) return i;
  return 0;
}

TEST(DicomJpegLossless, LeavesStreamsItDoesNotDecodeToTheIjgDecoders) {
  const std::vector<uint16_t> samples = Samples(16);
  const std::vector<uint8_t> good = Encode(16, 1, 0, samples);
  ASSERT_FALSE(good.empty());
  const size_t sof = FrameHeader(good), sos = ScanHeader(good), dht = TableSegment(good);
  ASSERT_NE(sof, 0u);
  ASSERT_NE(sos, 0u);
  ASSERT_NE(dht, 0u);
  const size_t coded = sos + 2 + (size_t(good[sos + 2]) << 8 | good[sos + 3]);
  size_t eoi = good.size() - 2;
  while (eoi > coded && !(good[eoi] == 0xFF && good[eoi + 1] == 0xD9)) --eoi;
  ASSERT_GT(eoi, coded);
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
  };
  std::vector<Case> cases;
  auto changed = [&](const char* name, auto change) {
    std::vector<uint8_t> s = good;
    change(s);
    cases.push_back({name, s});
  };
  changed("arithmetic coding", [&](auto& s) { s[sof + 1] = 0xCB; });
  changed("sampling factors", [&](auto& s) { s[sof + 11] = 0x21; });
  changed("another frame size", [&](auto& s) { s[sof + 8] ^= 1; });
  changed("predictor 0", [&](auto& s) { s[sos + 7] = 0; });
  changed("predictor 8", [&](auto& s) { s[sos + 7] = 8; });
  changed("spectral end", [&](auto& s) { s[sos + 8] = 1; });
  changed("successive approximation", [&](auto& s) { s[sos + 9] = 0x10; });
  changed("a scan of another component", [&](auto& s) { s[sos + 5] ^= 1; });
  changed("a table symbol above 16", [&](auto& s) { s[dht + 21] = 17; });
  changed("a restart interval", [&](auto& s) {
    const std::vector<uint8_t> dri = {0xFF, 0xDD, 0x00, 0x04, 0x00, uint8_t(kWidth)};
    s.insert(s.begin() + std::ptrdiff_t(sos), dri.begin(), dri.end());
  });
  changed("a marker in the coded data", [&](auto& s) {
    s[coded + 10] = 0xFF;
    s[coded + 11] = 0xD0;
  });
  changed("coded data cut short", [&](auto& s) {
    s.resize(coded + (s.size() - coded) / 2);
    s.push_back(0xFF);
    s.push_back(0xD9);
  });
  changed("a comment after the scan", [&](auto& s) {
    const std::vector<uint8_t> com = {0xFF, 0xFE, 0x00, 0x03, 'x'};
    s.insert(s.begin() + std::ptrdiff_t(eoi), com.begin(), com.end());
  });
  changed("no end of image", [&](auto& s) { s.resize(eoi); });
  cases.push_back({"three components", Encode(16, 1, 0, samples, 3)});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool decoded = true;
    (void)DecodeOwn(16, c.stream, &decoded);
    EXPECT_FALSE(decoded);
  }
  // Through the frame decoder, a stream left to the IJG decoder gets its answer: a restart
  // interval that the coded data does not follow, for one.
  for (const Case& c : cases) {
    if (std::string(c.name) != "a restart interval" &&
        std::string(c.name) != "coded data cut short")
      continue;
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> ijg = DecodeWithIjg(16, c.stream);
    dicom::JpegRequest request;
    request.rowBytes = 2 * kWidth;
    request.bitsStored = 16;
    std::vector<uint8_t> out(request.rowBytes * kHeight);
    const media::OSErr err = dicom::DecodeJpegFrame(request, c.stream.data(), c.stream.size(),
                                                    kWidth, kHeight, out.data(), out.size());
    EXPECT_EQ(err == 0, !ijg.empty());
    if (err == 0 && !ijg.empty()) {
      EXPECT_EQ(out, ijg);
    }
  }
}

// A lossless stream of kWidth x kHeight 8-bit samples whose one table holds `counts[i]` codes
// of length i + 1, with the symbols 0, 1, 2, ... up to 16 and round again, then coded data that
// the table may or may not read.
std::vector<uint8_t> StreamWithTable(const std::array<uint8_t, 16>& counts) {
  std::vector<uint8_t> s = {
      0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0B, 8, 0x00, uint8_t(kHeight), 0x00, uint8_t(kWidth),
      1,    1,    0x11, 0x00};
  size_t total = 0;
  for (uint8_t c : counts) total += c;
  s.insert(s.end(), {0xFF, 0xC4, uint8_t((19 + total) >> 8), uint8_t(19 + total), 0x00});
  s.insert(s.end(), counts.begin(), counts.end());
  for (size_t i = 0; i < total; ++i) s.push_back(uint8_t(i % 17));
  s.insert(s.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 1, 0, 0});
  for (int i = 0; i < 200; ++i) s.push_back(uint8_t(0x35 + i));
  s.insert(s.end(), {0xFF, 0xD9});
  return s;
}

// Tables whose codes do not fit their lengths are refused before the decoder builds anything
// from them: its look-up tables are indexed by the codes, and an over-subscribed length wrote
// past them. The frame decoder refuses the frame as damaged: the IJG decoder refuses the
// over-subscribed tables too, but takes a table whose last code is all ones and only warns of
// the codes it then cannot read, drawing noise.
TEST(DicomJpegLossless, RefusesTablesWhoseCodesDoNotFitTheirLengths) {
  struct Case {
    const char* name;
    std::array<uint8_t, 16> counts;
    bool oversubscribed;
  };
  const Case cases[] = {
      {"three codes of length 1", {3}, true},
      {"five codes of length 2", {0, 5}, true},
      {"two codes of length 1 and one of length 2", {2, 1}, true},
      {"one code of each length to 11, three of length 12",
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3},
       true},
      {"one code of each length to 12, three of length 13",
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3},
       true},
      {"one code of length 1 and 129 of length 8", {1, 0, 0, 0, 0, 0, 0, 129}, true},
      {"two codes of length 1, the second all ones", {2}, false},
      {"sixteen codes of length 4, the last all ones", {0, 0, 0, 16}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> stream = StreamWithTable(c.counts);
    bool decoded = true;
    (void)DecodeOwn(8, stream, &decoded);
    EXPECT_FALSE(decoded);
    const std::vector<uint8_t> ijg = DecodeWithIjg(8, stream);
    if (c.oversubscribed) {
      EXPECT_TRUE(ijg.empty());
    }
    dicom::JpegRequest request;
    request.rowBytes = kWidth;
    request.bitsStored = 8;
    std::vector<uint8_t> out(request.rowBytes * kHeight);
    const media::OSErr err = dicom::DecodeJpegFrame(request, stream.data(), stream.size(), kWidth,
                                                    kHeight, out.data(), out.size());
    EXPECT_EQ(err, media::codecBadDataErr);
  }
  // The same shape with a table that fits is decoded: category 0 for every sample.
  std::vector<uint8_t> fits = StreamWithTable({1});
  const size_t coded = ScanHeader(fits) + 10;
  std::fill(fits.begin() + std::ptrdiff_t(coded), fits.end() - 2, uint8_t{0});
  bool decoded = false;
  const std::vector<uint8_t> own = DecodeOwn(8, fits, &decoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(own, DecodeWithIjg(8, fits));
}

// Crafted grey lossless streams of each unsound kind, through the frame decoder as the viewer
// decodes a frame: a table whose last code is all ones, one with a symbol above 16 and one with
// more codes than their lengths hold are each refused as damaged data, 8 and 16 bits deep, where
// the IJG decoder gave noise for the first two. The sound stream they were made from decodes.
TEST(DicomJpegLossless, AStreamWhoseTableIsUnsoundIsRefusedAsDamaged) {
  for (int bits : {8, 16}) {
    SCOPED_TRACE(testing::Message() << bits << " bits");
    const std::vector<uint16_t> samples = Samples(bits);
    const std::vector<uint8_t> good = Encode(bits, 1, 0, samples);
    ASSERT_FALSE(good.empty());
    const size_t dht = TableSegment(good);
    ASSERT_NE(dht, 0u);
    // The table's code counts by length and its symbols.
    uint8_t* counts = nullptr;
    size_t total = 0, longest = 0;
    const auto at = [&](std::vector<uint8_t>& s) {
      counts = s.data() + dht + 5;
      total = 0;
      for (size_t i = 0; i < 16; ++i) {
        total += counts[i];
        if (counts[i] != 0) longest = i;
      }
    };
    struct Case {
      const char* name;
      std::vector<uint8_t> stream;
    };
    std::vector<Case> cases;
    {
      // The table as the encoder made it leaves the longest length's last codes free: filling
      // them makes the last code all ones, and one more code than that is more than fits.
      std::vector<uint8_t> s = good;
      at(s);
      // The codes of the longest length that the table uses, shorter ones counted as the codes
      // of that length they stand for; the rest are free, all ones among them.
      uint32_t used = 0;
      for (size_t i = 0; i <= longest; ++i) used = (used << 1) + counts[i];
      const uint32_t room = (1u << (longest + 1)) - used;
      ASSERT_GE(room, 1u);
      counts[longest] = uint8_t(counts[longest] + room);
      s.insert(s.begin() + std::ptrdiff_t(dht + 21 + total), room, uint8_t{0});
      const size_t length = (size_t(s[dht + 2]) << 8 | s[dht + 3]) + room;
      s[dht + 2] = uint8_t(length >> 8);
      s[dht + 3] = uint8_t(length);
      cases.push_back({"the last code all ones", s});
      s[dht + 5 + longest] = uint8_t(s[dht + 5 + longest] + 1);
      s.insert(s.begin() + std::ptrdiff_t(dht + 21 + total), uint8_t{0});
      s[dht + 3] = uint8_t(length + 1);
      s[dht + 2] = uint8_t((length + 1) >> 8);
      cases.push_back({"more codes than the lengths hold", s});
    }
    {
      std::vector<uint8_t> s = good;
      at(s);
      s[dht + 21 + total - 1] = 17;
      cases.push_back({"a symbol above 16", s});
    }
    dicom::JpegRequest request;
    request.rowBytes = kWidth * SampleBytes(bits);
    request.bitsStored = uint8_t(bits);
    std::vector<uint8_t> out(request.rowBytes * kHeight);
    ASSERT_EQ(dicom::DecodeJpegFrame(request, good.data(), good.size(), kWidth, kHeight, out.data(),
                                     out.size()),
              0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      bool decoded = true;
      (void)DecodeOwn(bits, c.stream, &decoded);
      EXPECT_FALSE(decoded);
      EXPECT_EQ(dicom::DecodeJpegFrame(request, c.stream.data(), c.stream.size(), kWidth, kHeight,
                                       out.data(), out.size()),
                media::codecBadDataErr);
    }
  }
}

// A baseline frame is decoded by the libraries, whose own checks refuse an over-subscribed
// table: each of its tables, given three more codes of length 1 than it had (taken from its
// longest length, so that the segment keeps its size), makes the frame an error.
TEST(DicomJpegLossless, BaselineFramesWithATableWhoseCodesDoNotFitAreRefused) {
  std::vector<Uint8> samples(size_t(kWidth) * kHeight);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = Uint8(i * 7 + (i % 11) * 13);
  DJCompressIJG8Bit encoder(Parameters(), EJM_baseline, 90);
  Uint8* to = nullptr;
  Uint32 length = 0;
  ASSERT_TRUE(
      encoder.encode(kWidth, kHeight, EPI_Monochrome2, 1, samples.data(), to, length).good());
  const std::vector<uint8_t> good(to, to + length);
  delete[] to;
  dicom::JpegRequest request;
  request.rowBytes = kWidth;
  request.bitsStored = 8;
  std::vector<uint8_t> out(request.rowBytes * kHeight);
  ASSERT_EQ(dicom::DecodeJpegFrame(request, good.data(), good.size(), kWidth, kHeight, out.data(),
                                   out.size()),
            0);
  // Every table of every Huffman segment in turn.
  int tables = 0;
  for (size_t at = 0; at + 4 < good.size(); ++at) {
    if (good[at] != 0xFF || good[at + 1] != 0xC4) continue;
    const size_t end = at + 2 + (size_t(good[at + 2]) << 8 | good[at + 3]);
    for (size_t t = at + 4; t + 17 <= end;) {
      size_t total = 0;
      int longest = -1;
      for (int i = 0; i < 16; ++i) {
        total += good[t + 1 + size_t(i)];
        if (good[t + 1 + size_t(i)] >= 3) longest = i;
      }
      if (longest > 0) {
        std::vector<uint8_t> bad = good;
        bad[t + 1] = uint8_t(bad[t + 1] + 3);
        bad[t + 1 + size_t(longest)] = uint8_t(bad[t + 1 + size_t(longest)] - 3);
        SCOPED_TRACE("table at " + std::to_string(t));
        EXPECT_NE(dicom::DecodeJpegFrame(request, bad.data(), bad.size(), kWidth, kHeight,
                                         out.data(), out.size()),
                  0);
        ++tables;
      }
      t += 17 + total;
    }
  }
  EXPECT_GT(tables, 0);
}

}  // namespace
