#include "components/DicomJpeg2000Stream.h"

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "media/ByteOrder.h"
#include "support/test_config.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/openjpeg_memory_stream.h"

namespace {

using testdata::Syntax;

// A reproducer of the HTJ2K frame fuzz target: its first byte picks the frame, the rest is the
// stream.
std::vector<uint8_t> CorpusStream(const std::string& name) {
  std::ifstream in(std::string(OSTREL_SOURCE_DIR "/fuzz/corpus/jpegls_htj2k_frame_fuzz/") + name,
                   std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (!bytes.empty()) bytes.erase(bytes.begin());
  return bytes;
}

size_t Find(const std::vector<uint8_t>& s, uint8_t a, uint8_t b, size_t from = 0) {
  for (size_t i = from; i + 1 < s.size(); ++i)
    if (s[i] == a && s[i + 1] == b) return i;
  return std::string::npos;
}

// An HT frame found damaged by fuzzing (16 x 16, three components): an SOP marker code inside a
// code block's bytes, where the COD segment (Scod 0) switches neither SOP nor EPH markers on.
// OpenJPEG and OpenJPH both abort their process on it, and OpenJPEG still does where Scod
// switches SOP markers on. The packets of an HT codestream may hold no byte above 0x8F after an
// 0xFF but the markers the coding style switches on, an SOP marker only as a whole segment
// (Lsop 4); those of a classic codestream are left to OpenJPEG, which checks them itself.
TEST(DicomJpeg2000Stream, HtPacketsHoldOnlyTheMarkersTheCodingStyleSwitchesOn) {
  const std::vector<uint8_t> found =
      CorpusStream("repro-ht-decoders-abort-on-sop-marker-cod-leaves-off");
  ASSERT_EQ(found.size(), 894u);
  const size_t cod = Find(found, 0xFF, 0x52);
  const size_t sod = Find(found, 0xFF, 0x93);
  const size_t marker = Find(found, 0xFF, 0x91, sod + 2);
  ASSERT_NE(cod, std::string::npos);
  ASSERT_NE(marker, std::string::npos);
  ASSERT_EQ(found[cod + 4], 0);  // Scod
  auto with = [&](uint8_t scod, uint8_t code) {
    auto s = found;
    s[cod + 4] = scod;
    s[marker + 1] = code;
    return s;
  };
  testdata::TempDir dir;
  testdata::ImageSpec grey;
  grey.rows = 32;
  grey.columns = 32;
  std::vector<uint8_t> classic = codectest::J2kStream(dir, grey, Syntax::Jpeg2000Lossless);
  const size_t classicData = Find(classic, 0xFF, 0x93) + 2;
  ASSERT_LT(classicData + 40, classic.size());
  classic[classicData + 20] = 0xFF;
  classic[classicData + 21] = 0x91;
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    uint32_t width, height, components;
    media::OSErr expected;
  } cases[] = {
      {"SOP code, neither marker switched on (as found)", found, 16, 16, 3, media::codecBadDataErr},
      {"SOP code, SOP markers switched on", with(0x02, 0x91), 16, 16, 3, media::codecBadDataErr},
      {"SOP code, EPH markers switched on", with(0x04, 0x91), 16, 16, 3, media::codecBadDataErr},
      {"EPH code, EPH markers switched on", with(0x04, 0x92), 16, 16, 3, 0},
      {"EPH code, SOP markers switched on", with(0x02, 0x92), 16, 16, 3, media::codecBadDataErr},
      {"SOT code, both switched on", with(0x06, 0x90), 16, 16, 3, media::codecBadDataErr},
      {"0x8F after the 0xFF", with(0x00, 0x8F), 16, 16, 3, 0},
      {"SOP code in a classic codestream's packets", classic, 32, 32, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        dicom::CheckJ2kHeader(c.stream.data(), c.stream.size(), c.width, c.height, c.components),
        c.expected);
  }
}

// The samples OpenJPEG decodes from a one-component codestream; empty when it cannot.
std::vector<int32_t> OpenJpegSamples(const std::vector<uint8_t>& code) {
  testdata::OpenJpegMemory memory{code.data(), code.size(), 0};
  std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> stream(
      testdata::NewOpenJpegMemoryStream(&memory), opj_stream_destroy);
  std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> codec(opj_create_decompress(OPJ_CODEC_J2K),
                                                             opj_destroy_codec);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  opj_image_t* raw = nullptr;
  if (!stream || !codec || !opj_setup_decoder(codec.get(), &parameters) ||
      !opj_read_header(stream.get(), codec.get(), &raw)) {
    if (raw != nullptr) opj_image_destroy(raw);
    return {};
  }
  std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> image(raw, opj_image_destroy);
  if (!opj_decode(codec.get(), stream.get(), image.get()) ||
      !opj_end_decompress(codec.get(), stream.get()) || image->numcomps != 1 ||
      image->comps[0].data == nullptr)
    return {};
  const opj_image_comp_t& c = image->comps[0];
  return {c.data, c.data + size_t(c.w) * c.h};
}

// Where SOP markers are switched on, an HT codestream's packets may begin with whole SOP marker
// segments, numbered as the packets are: an OpenJPH stream of one packet (no wavelet levels, one
// component) given one before its packet passes the check, and OpenJPEG decodes it to the
// samples of the stream without it. A second segment in the same tile numbered as the first is
// no packet's, and the stream is refused.
TEST(DicomJpeg2000Stream, WholeSopSegmentsNumberedInOrderPassWhereTheCodingStyleAllowsThem) {
  testdata::TempDir dir;
  testdata::ImageSpec grey;
  grey.rows = grey.columns = 3;  // too small for a wavelet level: one resolution, one packet
  const std::vector<uint8_t> plain = codectest::J2kStream(dir, grey, Syntax::Htj2kLossless);
  const std::vector<int32_t> samples = OpenJpegSamples(plain);
  ASSERT_EQ(samples.size(), 9u);
  const size_t cod = Find(plain, 0xFF, 0x52);
  const size_t sot = Find(plain, 0xFF, 0x90);
  const size_t sod = Find(plain, 0xFF, 0x93, sot);
  ASSERT_NE(cod, std::string::npos);
  ASSERT_NE(sod, std::string::npos);
  ASSERT_EQ(plain[cod + 4], 0);  // Scod: no SOP markers
  // `segments` SOP segments, each numbered 0: one before the packet, the others after it.
  auto withSops = [&](int segments) {
    std::vector<uint8_t> s = plain;
    s[cod + 4] |= 0x02;
    const uint8_t sop[] = {0xFF, 0x91, 0x00, 0x04, 0x00, 0x00};
    size_t end = s.size() - 2;  // before EOC
    for (int k = 1; k < segments; ++k) s.insert(s.begin() + ptrdiff_t(end), sop, sop + 6);
    s.insert(s.begin() + ptrdiff_t(sod + 2), sop, sop + 6);
    const uint32_t psot = media::GetBE32(s.data() + sot + 6);
    if (psot != 0) media::PutBE32(s.data() + sot + 6, psot + 6 * uint32_t(segments));
    return s;
  };
  const std::vector<uint8_t> marked = withSops(1);
  dicom::J2kCoding coding;
  ASSERT_EQ(dicom::CheckJ2kHeader(marked.data(), marked.size(), 3, 3, 1, &coding), 0);
  EXPECT_TRUE(coding.htBlocks);
  EXPECT_EQ(OpenJpegSamples(marked), samples);
  const std::vector<uint8_t> twice = withSops(2);
  EXPECT_EQ(dicom::CheckJ2kHeader(twice.data(), twice.size(), 3, 3, 1), media::codecBadDataErr);
}

// How the code blocks are coded, as the decoding process chooses its decoder by it: the streams
// that OpenJPEG and OpenJPH write, and one whose coding style allows classic and HT blocks mixed.
TEST(DicomJpeg2000Stream, SaysHowTheCodeBlocksAreCoded) {
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  spec.rows = 40;
  spec.columns = 48;
  spec.bitsStored = 12;
  spec.highBit = 11;
  struct Case {
    const char* what;
    Syntax syntax;
    bool mixed;  // the COD segment's style made to allow classic and HT blocks mixed
    bool htBlocks, htOnly, reversible;
  } cases[] = {
      {"JPEG 2000 lossless", Syntax::Jpeg2000Lossless, false, false, false, true},
      {"JPEG 2000 lossy", Syntax::Jpeg2000, false, false, false, false},
      {"HTJ2K lossless", Syntax::Htj2kLossless, false, true, true, true},
      {"HTJ2K lossless, RPCL", Syntax::Htj2kLosslessRpcl, false, true, true, true},
      {"HTJ2K lossy", Syntax::Htj2k, false, true, true, false},
      {"HTJ2K lossless, mixed style", Syntax::Htj2kLossless, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> stream = codectest::J2kStream(dir, spec, c.syntax);
    ASSERT_FALSE(stream.empty());
    if (c.mixed) {
      const size_t cod = Find(stream, 0xFF, 0x52);
      ASSERT_NE(cod, std::string::npos);
      stream[cod + 12] |= 0xC0;
    }
    dicom::J2kCoding coding;
    ASSERT_EQ(dicom::CheckJ2kHeader(stream.data(), stream.size(), 48, 40, 1, &coding), 0);
    EXPECT_EQ(coding.htBlocks, c.htBlocks);
    EXPECT_EQ(coding.htOnly, c.htOnly);
    EXPECT_EQ(coding.reversible, c.reversible);
    EXPECT_EQ(coding.precision, 12u);
    EXPECT_EQ(coding.codestreamOffset, 0u);
    EXPECT_EQ(coding.codestreamBytes, stream.size());
  }
}

}  // namespace
