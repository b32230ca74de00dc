// JPEG-LS frames, lossless and near-lossless, grey and colour in every interleave mode: decoded
// as the viewer reads them, every frame agrees with what DCMTK's dcmdjpls makes of the file.
// Damaged streams are refused with the decoder's error.
#include "components/DicomJpegLsDecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "components/DicomCompressedReader.h"
#include "components/DicomPixelInfo.h"
#include "media/ByteOrder.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using testdata::Syntax;

// Every frame of `path` through the viewer's decoders beside DCMTK's dcmdjpls (its output read
// back as native samples): the same values. DCMTK's JPEG-LS decoder (an old CharLS of its own)
// refuses some of its own encoder's files (16-bit colour without interleaving): a lossless one is
// then compared with `losslessSource`, the native file it was made from, when given.
void ExpectAgreesWithDcmdjpls(const std::string& path, const testdata::TempDir& dir,
                              const std::string& losslessSource = "") {
  SCOPED_TRACE(path);
  std::string plain = dir.file("dcmdjpls.dcm");
  std::string output;
  if (const std::string why = testdata::RunProgram({"dcmdjpls", path, plain}, output);
      !why.empty()) {
    ASSERT_FALSE(losslessSource.empty()) << why;
    std::printf("dcmdjpls cannot decode %s (%s); compared with its native source\n", path.c_str(),
                output.c_str());
    plain = losslessSource;
  }
  std::vector<int32_t> expected, actual;
  testdata::ImageSpec stored;
  ASSERT_EQ(testdata::ReadStoredSamples(plain, expected, &stored), "");
  expected = testdata::InterleavedSamples(expected, stored);
  std::vector<dicom::FrameDecoder> decoders;
  ASSERT_EQ(codectest::DecodeFileAsTheViewerDoes(path, stored, &actual, &decoders), "");
  ASSERT_EQ(decoders.size(), stored.frames);
  for (dicom::FrameDecoder d : decoders) EXPECT_EQ(d, dicom::FrameDecoder::kJpegLs);
  ASSERT_EQ(actual.size(), expected.size());
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < actual.size(); ++i)
    if (actual[i] != expected[i] && differ++ == 0) first = i;
  EXPECT_EQ(differ, 0u) << "first at sample " << first << ": " << actual[first]
                        << " where dcmdjpls " << expected[first];
}

TEST(JpegLsFrames, PydicomsFileAgreesWithDcmdjpls) {
  SKIP_WITHOUT_PYDICOM();
  testdata::TempDir dir;
  ExpectAgreesWithDcmdjpls(testdata::PydicomFile("MR_small_jpeg_ls_lossless.dcm"), dir);
}

// Files converted with dcmcjpls from pydicom's CT and MR (signed 16-bit), its RGB images (8 and
// 16 bits, two frames) and from generated ones (8-bit grey in three frames of several fragments,
// 12 bits in 16, RGB stored plane by plane): lossless in each interleave mode, and near-lossless
// with NEAR 2.
TEST(JpegLsFrames, FilesMadeByDcmcjplsAgreeWithDcmdjpls) {
  SKIP_WITHOUT_PYDICOM();
  testdata::TempDir dir;
  std::vector<std::string> sources;
  for (const char* name : {"CT_small.dcm", "MR_small.dcm"})
    sources.push_back(testdata::PydicomFile(name));
  std::string output;
  for (const char* name : {"SC_rgb_rle.dcm", "SC_rgb_rle_16bit.dcm", "SC_rgb_rle_2frame.dcm"}) {
    const std::string native = dir.file(std::string("native_") + name);
    ASSERT_EQ(testdata::RunProgram({"dcmdrle", testdata::PydicomFile(name), native}, output), "")
        << output;
    sources.push_back(native);
  }
  struct Made {
    const char* name;
    testdata::ImageSpec spec;
  };
  std::vector<Made> made(3);
  made[0] = {"grey8_3frames.dcm", {}};
  made[0].spec.rows = made[0].spec.columns = 96;
  made[0].spec.bitsAllocated = made[0].spec.bitsStored = 8;
  made[0].spec.highBit = 7;
  made[0].spec.frames = 3;
  made[1] = {"grey12.dcm", {}};
  made[1].spec.rows = 37;
  made[1].spec.columns = 53;
  made[2] = {"rgb_planar.dcm", {}};
  made[2].spec.rows = 21;
  made[2].spec.columns = 34;
  made[2].spec.bitsAllocated = made[2].spec.bitsStored = 8;
  made[2].spec.highBit = 7;
  made[2].spec.samplesPerPixel = 3;
  made[2].spec.photometric = "RGB";
  made[2].spec.planarConfiguration = 1;
  for (const Made& m : made) {
    sources.push_back(dir.file(m.name));
    ASSERT_EQ(testdata::WriteDicom(sources.back(), m.spec), "");
  }
  const std::vector<std::vector<std::string>> modes = {
      {"+el"}, {"+el", "+in"}, {"+el", "+is"}, {"+en", "+md", "2"}, {"+el", "+fs", "1"}};
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    for (const auto& mode : modes) {
      SCOPED_TRACE(mode.front() + (mode.size() > 1 ? " " + mode[1] : ""));
      std::vector<std::string> args = {"dcmcjpls"};
      args.insert(args.end(), mode.begin(), mode.end());
      const std::string converted = dir.file("converted.dcm");
      args.insert(args.end(), {source, converted});
      // dcmcjpls takes no signed data near-lossless.
      if (testdata::RunProgram(args, output) != "") {
        ASSERT_EQ(mode.front(), "+en") << output;
        continue;
      }
      ExpectAgreesWithDcmdjpls(converted, dir, mode.front() == "+el" ? source : "");
    }
  }
}

// The frame header as the decoder reads it, and the stream checked against the frame.
TEST(JpegLsFrames, TheFrameHeaderIsCheckedAgainstTheFrame) {
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  spec.rows = 30;
  spec.columns = 40;
  const std::string in = dir.file("in.dcm"), out = dir.file("ls.dcm");
  ASSERT_EQ(testdata::WriteDicom(in, spec), "");
  ASSERT_EQ(testdata::ConvertTransferSyntax(in, out, Syntax::JpegLs), "");
  testdata::EncapsulatedPixelData enc;
  ASSERT_EQ(testdata::ReadEncapsulated(out, enc), "");
  ASSERT_EQ(enc.fragments.size(), 1u);
  const std::vector<uint8_t>& stream = enc.fragments[0];
  dicom::JpegLsFrameInfo info;
  ASSERT_EQ(dicom::ParseJpegLsFrameHeader(stream.data(), stream.size(), &info), 0);
  EXPECT_EQ(info.width, 40);
  EXPECT_EQ(info.height, 30);
  EXPECT_EQ(info.components, 1);
  EXPECT_EQ(dicom::CheckJpegLsFrame(stream.data(), stream.size(), 40, 30, 1), 0);
  EXPECT_EQ(dicom::CheckJpegLsFrame(stream.data(), stream.size(), 41, 30, 1),
            media::codecBadDataErr);
  EXPECT_EQ(dicom::CheckJpegLsFrame(stream.data(), stream.size(), 40, 30, 3),
            media::codecBadDataErr);
  // A lossy JPEG stream is no JPEG-LS frame.
  const std::string jpeg = dir.file("jpeg.dcm");
  ASSERT_EQ(testdata::ConvertTransferSyntax(in, jpeg, Syntax::JpegLosslessSV1), "");
  testdata::EncapsulatedPixelData other;
  ASSERT_EQ(testdata::ReadEncapsulated(jpeg, other), "");
  EXPECT_EQ(
      dicom::ParseJpegLsFrameHeader(other.fragments[0].data(), other.fragments[0].size(), &info),
      media::codecBadDataErr);
}

// Streams cut, spoilt or claiming another frame: the decoder's error, nothing written outside
// the frame (the sanitizer build checks), and a good frame decoded next with the same scratch
// comes out whole.
TEST(JpegLsFrames, DamagedStreamsGiveTheDecodersError) {
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  spec.rows = 24;
  spec.columns = 24;
  spec.samplesPerPixel = 3;
  spec.photometric = "RGB";
  spec.bitsAllocated = spec.bitsStored = 8;
  spec.highBit = 7;
  const std::string in = dir.file("in.dcm"), out = dir.file("ls.dcm");
  ASSERT_EQ(testdata::WriteDicom(in, spec), "");
  std::string output;
  ASSERT_EQ(testdata::RunProgram({"dcmcjpls", "+in", in, out}, output), "") << output;
  testdata::EncapsulatedPixelData enc;
  ASSERT_EQ(testdata::ReadEncapsulated(out, enc), "");
  const std::vector<uint8_t> good = enc.fragments[0];
  const size_t frameBytes = size_t(24) * 24 * 3;
  std::vector<uint8_t> expected(frameBytes), scratch;
  ASSERT_EQ(dicom::DecodeJpegLsFrameToSamples(good.data(), good.size(), 24, 24, 3, 1,
                                              expected.data(), expected.size(), &scratch),
            0);
  EXPECT_EQ(std::vector<int32_t>(expected.begin(), expected.end()),
            testdata::InterleavedSamples(testdata::PatternSamples(spec), spec));

  dicom::JpegLsFrameInfo info;
  ASSERT_EQ(dicom::ParseJpegLsFrameHeader(good.data(), good.size(), &info), 0);
  const size_t sof = info.scanStart - 6 - 3 * 3;  // the frame header's P, then Y, X, Nf
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"only SOI", {0xFF, 0xD8}});
  cases.push_back({"cut in the header", {good.begin(), good.begin() + ptrdiff_t(sof + 3)}});
  cases.push_back({"cut in the scan", {good.begin(), good.begin() + ptrdiff_t(good.size() / 2)}});
  cases.push_back({"without its end", {good.begin(), good.end() - 2}});
  auto patched = [&](const char* name, size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> s = good;
    for (size_t i = 0; i < bytes.size(); ++i) s[at + i] = bytes[i];
    cases.push_back({name, s});
  };
  patched("precision 17", sof, {17});
  patched("precision 1", sof, {1});
  patched("taller", sof + 1, {0, 25});
  patched("wider", sof + 3, {0, 25});
  patched("one component", sof + 5, {1});
  std::vector<uint8_t> noise = good;
  for (size_t i = info.scanStart + 8; i < noise.size() - 2; i += 3) noise[i] ^= 0x5A;
  cases.push_back({"noise in the scans", noise});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> native(frameBytes, 0);
    const uint8_t* data = c.stream.empty() ? good.data() : c.stream.data();
    const media::OSErr err = dicom::DecodeJpegLsFrameToSamples(
        data, c.stream.size(), 24, 24, 3, 1, native.data(), native.size(), &scratch);
    // Noise may still decode to some frame; the rest, but for a scan whose end marker is
    // missing, must not decode.
    const std::string name = c.name;
    if (name == "without its end") {
      // Given its end marker, the whole scan decodes.
      EXPECT_EQ(err, 0);
      EXPECT_EQ(native, expected);
    } else if (name != "noise in the scans") {
      EXPECT_EQ(err, media::codecBadDataErr);
    }
    std::vector<uint8_t> again(frameBytes, 0);
    ASSERT_EQ(dicom::DecodeJpegLsFrameToSamples(good.data(), good.size(), 24, 24, 3, 1,
                                                again.data(), again.size(), &scratch),
              0);
    EXPECT_EQ(again, expected);
  }
  // A destination too small for the frame.
  std::vector<uint8_t> small(frameBytes - 1);
  EXPECT_EQ(dicom::DecodeJpegLsFrameToSamples(good.data(), good.size(), 24, 24, 3, 1, small.data(),
                                              small.size(), &scratch),
            media::paramErr);
}

// A 12-bit frame as DCMTK wrote it, ended at its EOI, padded to an even length by a zero or by
// a byte of any value (as DCMTK's own encoder leaves it), or with no EOI at all: every one
// decodes to the samples written. Each stream is held in a buffer of exactly its size, so that
// a read past it shows under the sanitizers.
TEST(JpegLsFrames, AFrameDecodesAlikeWithOrWithoutItsEndMarker) {
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  spec.rows = 40;
  spec.columns = 36;
  spec.modality = "CT";
  const std::string in = dir.file("in.dcm"), out = dir.file("ls.dcm");
  ASSERT_EQ(testdata::WriteDicom(in, spec), "");
  ASSERT_EQ(testdata::ConvertTransferSyntax(in, out, Syntax::JpegLs), "");
  testdata::EncapsulatedPixelData enc;
  ASSERT_EQ(testdata::ReadEncapsulated(out, enc), "");
  ASSERT_EQ(enc.fragments.size(), 1u);
  const std::vector<uint8_t>& written = enc.fragments[0];
  // The EOI is the last FF D9: inside a scan an FF is followed by a byte below 0x80.
  size_t end = written.size();
  while (end >= 2 && !(written[end - 2] == 0xFF && written[end - 1] == 0xD9)) --end;
  ASSERT_GE(end, 2u);
  ASSERT_LE(written.size() - end, 1u) << "DCMTK pads a fragment by one byte at most";
  const std::vector<uint8_t> ended(written.begin(), written.begin() + ptrdiff_t(end));
  const std::vector<uint8_t> scan(ended.begin(), ended.end() - 2);
  auto plus = [](std::vector<uint8_t> s, std::vector<uint8_t> tail) {
    s.insert(s.end(), tail.begin(), tail.end());
    return s;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> stream;
  } cases[] = {
      {"as written", written},
      {"ended at its EOI", ended},
      {"padded by a zero", plus(ended, {0x00})},
      {"padded by three zeros", plus(ended, {0x00, 0x00, 0x00})},
      {"padded by 7F", plus(ended, {0x7F})},
      {"padded by FF", plus(ended, {0xFF})},
      {"padded by D9", plus(ended, {0xD9})},
      {"without its EOI", scan},
  };
  const std::vector<int32_t> expected = testdata::PatternSamples(spec);
  const size_t samples = size_t(spec.rows) * spec.columns;
  ASSERT_EQ(expected.size(), samples);
  std::vector<uint8_t> scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = std::make_unique<uint8_t[]>(c.stream.size());
    std::copy(c.stream.begin(), c.stream.end(), stream.get());
    std::vector<uint8_t> native(samples * 2, 0xEE);
    ASSERT_EQ(
        dicom::DecodeJpegLsFrameToSamples(stream.get(), c.stream.size(), spec.columns, spec.rows, 1,
                                          2, native.data(), native.size(), &scratch),
        0);
    std::vector<int32_t> decoded(samples);
    for (size_t i = 0; i < samples; ++i) decoded[i] = media::GetLE16(native.data() + 2 * i);
    EXPECT_EQ(decoded, expected);
  }
}

// A frame described as 16384 × 16384 whose JPEG-LS stream, agreeing with that size, holds far
// fewer bytes than the one bit a line that such a frame takes: refused before any buffer is made.
TEST(JpegLsFrames, AHugeFrameFromAFewBytesIsRefused) {
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 16;
  const std::string in = dir.file("in.dcm"), out = dir.file("ls.dcm");
  ASSERT_EQ(testdata::WriteDicom(in, spec), "");
  ASSERT_EQ(testdata::ConvertTransferSyntax(in, out, Syntax::JpegLs), "");
  testdata::EncapsulatedPixelData enc;
  ASSERT_EQ(testdata::ReadEncapsulated(out, enc), "");
  std::vector<uint8_t> stream = enc.fragments[0];
  dicom::JpegLsFrameInfo info;
  ASSERT_EQ(dicom::ParseJpegLsFrameHeader(stream.data(), stream.size(), &info), 0);
  const size_t sof = info.scanStart - 6 - 3;  // the frame header's P, then Y, X
  stream[sof + 1] = stream[sof + 3] = 0x40;   // 16384
  stream[sof + 2] = stream[sof + 4] = 0x00;
  ASSERT_LT(stream.size(), 16384u / 8);
  EXPECT_EQ(dicom::CheckJpegLsFrame(stream.data(), stream.size(), 16384, 16384, 1),
            media::codecBadDataErr);
  dicom::DicomPixelInfo px;
  px.rows = px.columns = 16384;
  px.bitsAllocated = 16;
  px.bitsStored = 12;
  px.samplesPerPixel = 1;
  px.photometric = dicom::kMonochrome2;
  px.codecClass = dicom::kCodecJpegLs;
  std::vector<uint8_t> native;
  EXPECT_EQ(
      dicom::DecompressFrameToNative(px, 1, 0, 16384, 16384, stream.data(), stream.size(), &native),
      media::codecBadDataErr);
  EXPECT_LT(native.capacity(), size_t(1) << 20);
}

}  // namespace
