// The decompressor through the media layer for every kind of frame that is not a plain grey
// image: colour (native, RLE, JPEG, JPEG 2000), palettes, the mixed grey-and-palette format,
// overlay planes, mask subtraction, 32-bit grey, frames read through a data-loading procedure
// and hostile descriptions. Colour expectations come from DCMTK's decoding of the same files.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "components/DicomDecompressor.h"
#include "components/DicomGreyPaths.h"
#include "components/DicomImageDescription.h"
#include "components/DicomPixelInfo.h"
#include "components/MaskSubtraction.h"
#include "decompressor_test_support.h"
#include "media/ByteOrder.h"
#include "media/ColorTable.h"
#include "media/ImageCompression.h"
#include "media/MediaLayer.h"
#include "media/PixMap.h"
#include "media/QtBridge.h"
#include "tests/components/parser_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

// A 'b48r' pixel takes six bytes: red, green and blue as 16-bit words, high byte first. It serves
// both as a destination format and as the value of the 'cspc' extension.
constexpr media::FourCC kB48r = 'b48r';

using Instance = decomptest::DecompressorInstance;

// Stored frames in these tests are little-endian, so 0x1234 becomes the bytes 34 12. Palette
// blocks and 16-bit destinations use the opposite order, which is why Dcli and the mask code write
// their bytes by hand.
std::vector<uint8_t> Little16(const std::vector<uint16_t>& values) {
  std::vector<uint8_t> out;
  for (uint16_t v : values) out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)});
  return out;
}

// A description built the way the image importer does: 'dmex' plus the given extensions.
struct Description {
  // Owned by this object and released in the destructor, so it has to outlive every decode or
  // sequence that was given it.
  media::ImageDescriptionHandle desc = nullptr;
  // The pixel info comes by value, so a test can go on changing its own copy for the next case.
  // Results are cast to void because a constructor cannot hold an ASSERT, which returns from the
  // function it stands in.
  Description(dicom::DicomPixelInfo p, int16_t depth, int32_t dataSize) {
    (void)media::NewImageDescription(&desc);
    desc->cType = 'DICM';
    desc->vendor = 'OST ';
    desc->width = static_cast<int16_t>(p.columns);
    desc->height = static_cast<int16_t>(p.rows);
    // Independent of the bits in the pixel info: a 16-bit palette frame is described with depth
    // 24, a 12-bit grey one with depth 40.
    desc->depth = depth;
    desc->clutID = -1;
    // What the description claims, which need not equal the length passed with the request. The
    // last check of HostileColourFramesGiveErrors makes the two differ.
    desc->dataSize = dataSize;
    (void)dicom::SerializeDicomPixelInfo(&p, desc);
  }
  ~Description() { media::DisposeImageDescription(desc); }
  // A failing ASSERT here leaves only this method, not the test that called it, so the test goes
  // on with a description that lacks the extension.
  void Add(media::FourCC type, const std::vector<uint8_t>& bytes) const {
    ASSERT_EQ(media::AddImageDescriptionExtension(desc, bytes.data(),
                                                  static_cast<int64_t>(bytes.size()), type),
              media::noErr);
  }
  // For extensions whose whole content is one big-endian 32-bit number, such as 'cspc' and 'DCSP'.
  void Add32(media::FourCC type, uint32_t value) const {
    std::vector<uint8_t> b;
    media::AppendBE32(b, value);
    Add(type, b);
  }
};

// Builds unsigned native pixels whose samples fill their allocation: 16 bits allocated gives 16
// stored, high bit 15 and two bytes a sample. Palette callers must pass samples = 1 themselves,
// since the default stays three even for kPaletteColor. Compressed cases change codecClass
// afterwards.
dicom::DicomPixelInfo Colour(uint16_t rows, uint16_t columns, int32_t photometric,
                             int32_t bitsAllocated = 8, int32_t samples = 3) {
  dicom::DicomPixelInfo p;
  p.rows = rows;
  p.columns = columns;
  p.monochrome = 0;
  p.samplesPerPixel = samples;
  p.bitsAllocated = p.bitsStored = bitsAllocated;
  p.highBit = bitsAllocated - 1;
  p.bytesPerSample = bitsAllocated / 8;
  p.photometric = photometric;
  p.pixelRepresentation = 0;
  p.codecClass = dicom::kCodecNative;
  p.isPalette = photometric == dicom::kPaletteColor ? 1 : 0;
  return p;
}

// 'DCLI' with 16-bit big-endian entries.
std::vector<uint8_t> Dcli(int32_t first, const std::vector<uint16_t> (&channels)[3],
                          uint32_t kind = 1) {
  // The block is a 12-byte header, three records of eight 32-bit words, then the entries of the
  // three channels one after another. Entry data thus begins at 12 + 3 * 32 = 108, and with the
  // four-entry kChannels the block is 108 + 24 = 132 bytes long. The tests that damage a block
  // count on these offsets.
  std::vector<uint8_t> b;
  media::AppendBE32(b, 1);  // data big-endian
  media::AppendBE32(b, 3);
  media::AppendBE32(b, 1);
  for (const auto& c : channels) {
    // The length is in bytes and the next word counts entries, so a plain table has a length of
    // twice its count. SegmentedPaletteIsExpanded breaks this relation on purpose.
    media::AppendBE32(b, static_cast<uint32_t>(2 * c.size()));
    media::AppendBE32(b, static_cast<uint32_t>(c.size()));
    // The pixel value that selects entry 0. With first = 100, value 103 selects entry 3.
    media::AppendBE32(b, static_cast<uint32_t>(first));
    media::AppendBE32(b, 16);
    media::AppendBE32(b, 1);
    media::AppendBE32(b, 0);
    media::AppendBE32(b, kind);
    media::AppendBE32(b, 0);
  }
  for (const auto& c : channels)
    for (uint16_t v : c) {
      b.push_back(static_cast<uint8_t>(v >> 8));
      b.push_back(static_cast<uint8_t>(v));
    }
  return b;
}

// Owns a destination or mask pixel map and keeps it locked from construction to destruction, so
// that base addresses taken from it stay usable. Creation is checked with EXPECT because a
// constructor cannot use ASSERT.
struct Pixels {
  media::PixMapHandle pm = nullptr;
  Pixels(media::OSType format, int16_t rows, int16_t columns, media::CTabHandle table = nullptr) {
    media::Rect r{0, 0, rows, columns};
    EXPECT_EQ(media::NewPixMapForFormat(&pm, format, &r, table), media::noErr);
    media::LockPixels(pm);
  }
  ~Pixels() { media::DisposePixMap(pm); }
  // Rows are found through the pixel map's own row bytes, since a row may be longer than its
  // pixels need. The 64-bit factor keeps the offset from being computed in int.
  const uint8_t* Row(int y) const {
    return reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm)) +
           int64_t{y} * media::QTGetPixMapHandleRowBytes(pm);
  }
  // Every pixel as its bytes, rows joined.
  std::vector<uint8_t> Bytes(int bytesPerPixel) const {
    // Copies width * bytesPerPixel bytes of each row and so leaves out padding at the row ends.
    // The caller must pass the size that fits the format: 4 for 32, 6 for 'b48r', 1 for 8-bit
    // pixels. One-bit maps need Row instead.
    std::vector<uint8_t> out;
    const int w = pm->bounds.right - pm->bounds.left, h = pm->bounds.bottom - pm->bounds.top;
    for (int y = 0; y < h; ++y) out.insert(out.end(), Row(y), Row(y) + w * bytesPerPixel);
    return out;
  }
};

// Sends the real size of the data with the request, whatever the description says, and decodes
// with the test's own decompressor instance, so flags and parameters set on that instance apply.
// Tests that need a data-loading or progress procedure call FDecompressImage directly, as those
// are further arguments.
media::OSErr Decode(const Instance& inst, const Description& d, const std::vector<uint8_t>& data,
                    const Pixels& dst) {
  return media::FDecompressImage(data.data(), static_cast<int64_t>(data.size()), d.desc, dst.pm,
                                 nullptr, nullptr, 0, nullptr, media::codecNormalQuality, inst.ci);
}

// ---- files against DCMTK ----

// Frame 0 of a file through the importer's description and the decompressor into a 32-bit
// pixel map: R, G, B per pixel.
std::string DecodeFileTo32(const std::string& path, std::vector<uint8_t>* rgb, int* width,
                           int* height) {
  // Goes through the stages in order and returns the name of the first one that fails, with its
  // error code where there is one. An empty string means success, so a caller can compare with ""
  // and see the stage in the failure message.
  parsertest::Parser parser;
  if (parser.OpenFile(path) != media::noErr) return "parser";
  dicom::DicomPixelInfo info;
  media::OSErr err = dicom::BuildDicomPixelInfo(0, nullptr, 2, parser.ci(), &info);
  if (err != media::noErr) return "pixel info " + std::to_string(err);
  media::ImageDescriptionHandle desc = nullptr;
  err = dicom::BuildDicomImageDescription(0, parser.ci(), &info, &desc, nullptr);
  // Released before the error is looked at, so the handle is freed whether or not the description
  // was built. Nothing below uses it again.
  media::DisposeHandle(info.fragmentInfo);
  if (err != media::noErr) return "description " + std::to_string(err);
  std::vector<uint8_t> data;
  err = dicom::ReadFrameData(parser.ci(), 0, &data);
  if (err != media::noErr) return "frame data " + std::to_string(err);
  Instance inst;
  *width = desc->width;
  *height = desc->height;
  // Sized from the description, not from the pixel info, so the map matches what the decompressor
  // is told.
  Pixels dst(32, desc->height, desc->width);
  err = media::FDecompressImage(data.data(), static_cast<int64_t>(data.size()), desc, dst.pm,
                                nullptr, nullptr, 0, nullptr, media::codecNormalQuality, inst.ci);
  // Also ahead of the error check, so a failed decode still releases the description.
  media::DisposeImageDescription(desc);
  if (err != media::noErr) return "decompress " + std::to_string(err);
  rgb->clear();
  for (int y = 0; y < *height; ++y)
    for (int x = 0; x < *width; ++x) {
      // A 32-bit pixel lies in memory as filler, R, G, B. The first byte is left out because its
      // value depends on the path: ColourReportsProgressAndFillsTheFirstByte expects 0xFF from
      // native frames and 0 from RLE.
      const uint8_t* p = dst.Row(y) + 4 * x;
      rgb->insert(rgb->end(), {p[1], p[2], p[3]});
    }
  return "";
}

// DCMTK's RGB of frame 0: the stored samples, or its rendering for YBR files (which it keeps
// as YBR samples).
std::string DcmtkRgb(const std::string& path, std::vector<uint8_t>* rgb) {
  // Cleared first because the success path below appends sample by sample. As in DecodeFileTo32,
  // an empty return string means success.
  rgb->clear();
  const std::string uid = testdata::FileTransferSyntaxUid(path);
  // The three uncompressed syntaxes: implicit little-endian, explicit little-endian and explicit
  // big-endian.
  const bool native =
      uid == "1.2.840.10008.1.2" || uid == "1.2.840.10008.1.2.1" || uid == "1.2.840.10008.1.2.2";
  // rfind with position 0 can match only at the start, so this tests for the prefix "YBR" and
  // covers both YBR_FULL and YBR_FULL_422. Compressed YBR files do not come this way; they use the
  // stored samples below.
  const bool nativeYbr = native && codectest::Photometric(path).rfind("YBR", 0) == 0;
  if (nativeYbr) {
    // Loads a single frame, starting at frame 0, to match the frame that DecodeFileTo32 decodes.
    DicomImage image(path.c_str(), CIF_UsePartialAccessToPixelData, 0, 1);
    if (image.getStatus() != EIS_Normal) return "DicomImage";
    // Asks for 8 bits a sample, frame 0, colour by pixel. The buffer belongs to the image object,
    // so it is copied out before the image goes out of scope.
    const auto* out = static_cast<const uint8_t*>(image.getOutputData(8, 0, 0));
    if (out == nullptr) return "no output";
    rgb->assign(out, out + size_t(image.getWidth()) * image.getHeight() * 3);
    return "";
  }
  std::vector<int32_t> samples;
  testdata::ImageSpec spec;
  std::string why = testdata::ReadStoredSamples(path, samples, &spec);
  if (!why.empty()) return why;
  // Three samples for each pixel of one frame. The loop below stops here, so later frames of a
  // multi-frame file are not compared.
  const size_t n = size_t(spec.rows) * spec.columns * 3;
  const std::vector<int32_t> interleaved = testdata::InterleavedSamples(samples, spec);
  // Samples deeper than 8 bits are cut to their top 8: with 16 bits stored the shift is 8 and
  // 0x1234 becomes 0x12. Samples of 8 bits or fewer pass unchanged.
  const int shift = spec.bitsStored > 8 ? spec.bitsStored - 8 : 0;
  // If fewer samples were read than the frame needs, the result is simply shorter and the size
  // comparison in ExpectFileMatchesDcmtk reports it.
  for (size_t i = 0; i < n && i < interleaved.size(); ++i)
    rgb->push_back(static_cast<uint8_t>(interleaved[i] >> shift));
  return "";
}

// Compares channel by channel and keeps only the largest difference, so a bad file gives one
// failure with its worst error instead of one for each sample. The ASSERTs leave this helper
// alone; the caller's loop continues with the next file.
void ExpectFileMatchesDcmtk(const std::string& path, int tolerance) {
  SCOPED_TRACE(path);
  std::vector<uint8_t> ours, theirs;
  int w = 0, h = 0;
  ASSERT_EQ(DecodeFileTo32(path, &ours, &w, &h), "");
  ASSERT_EQ(DcmtkRgb(path, &theirs), "");
  // Must come before the loop, which indexes both vectors by the length of ours.
  ASSERT_EQ(ours.size(), theirs.size());
  int worst = 0;
  for (size_t i = 0; i < ours.size(); ++i)
    worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
  EXPECT_LE(worst, tolerance);
}

TEST(DicomDecompressorColour, PydicomColourFilesMatchDcmtk) {
  // DCMTK needs its RLE codec registered before it can decode the RLE files for the expected side.
  DcmRLEDecoderRegistration::registerCodecs();
  struct Case {
    const char* file;
    int tolerance;
  };
  // The tolerance is the largest difference allowed in one channel of one pixel. Zero demands
  // identical bytes. The JPEG files get 1 and the uncompressed YBR file 2, where two
  // implementations may round their arithmetic differently.
  const Case cases[] = {
      {"SC_rgb_small_odd.dcm", 0},
      {"SC_ybr_full_422_uncompressed.dcm", 2},
      {"SC_rgb_rle.dcm", 0},
      {"SC_rgb_rle_16bit.dcm", 0},
      {"SC_rgb_jpeg_dcmtk.dcm", 1},
      {"SC_rgb_small_odd_jpeg.dcm", 1},
      {"SC_rgb_jpeg_gdcm.dcm", 1},
      {"SC_rgb_dcmtk_+eb+cy+np.dcm", 1},
      {"SC_jpeg_no_color_transform.dcm", 1},
      {"GDCMJ2K_TextGBR.dcm", 0},
  };
  for (const Case& c : cases) {
    const std::string path = testdata::PydicomFile(c.file);
    // The skip returns from the whole test, so the first missing file also drops the cases after
    // it. Those before it have already been compared.
    if (path.empty()) GTEST_SKIP() << "pydicom test files not installed";
    ExpectFileMatchesDcmtk(path, c.tolerance);
  }
}

// Generated colour files: planar RGB, native YBR_FULL, RLE and JPEG 2000 (one and several
// fragments a frame).
TEST(DicomDecompressorColour, GeneratedColourFilesMatchDcmtk) {
  DcmRLEDecoderRegistration::registerCodecs();
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  // Both sizes are odd on purpose: a plane has 37 * 41 = 1517 bytes and a frame 4551, also odd.
  // Code that assumes even rows, planes or frames would shift or lose pixels.
  spec.rows = 37;
  spec.columns = 41;
  spec.bitsAllocated = 8;
  spec.bitsStored = 8;
  spec.highBit = 7;
  spec.samplesPerPixel = 3;
  spec.photometric = "RGB";
  struct Case {
    const char* name;
    int planar;
    const char* photometric;
    bool convert;
    testdata::Syntax syntax;
    // Zero leaves the converter's setting at 0; a positive value also makes the test check that
    // the frame really was split.
    int fragmentKB;
  };
  const Case cases[] = {
      {"planar", 1, "RGB", false, testdata::Syntax::ExplicitLittle, 0},
      {"ybr_full", 0, "YBR_FULL", false, testdata::Syntax::ExplicitLittle, 0},
      {"ybr_full_planar", 1, "YBR_FULL", false, testdata::Syntax::ExplicitLittle, 0},
      {"big_endian", 0, "RGB", false, testdata::Syntax::ExplicitBig, 0},
      {"rle", 0, "RGB", true, testdata::Syntax::Rle, 0},
      {"j2k", 0, "RGB", true, testdata::Syntax::Jpeg2000Lossless, 0},
      {"j2k_fragments", 0, "RGB", true, testdata::Syntax::Jpeg2000Lossless, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testdata::ImageSpec s = spec;
    s.planarConfiguration = static_cast<uint16_t>(c.planar);
    s.photometric = c.photometric;
    const std::string native = dir.file(std::string(c.name) + "_native.dcm");
    // Cases to be converted are first written as explicit little-endian, because the conversion
    // below starts from a native file. The others are written straight in their target syntax.
    ASSERT_EQ(
        testdata::WriteDicom(native, s, c.convert ? testdata::Syntax::ExplicitLittle : c.syntax),
        "");
    std::string path = native;
    if (c.convert) {
      path = dir.file(std::string(c.name) + ".dcm");
      testdata::ConvertOptions o;
      o.fragmentSizeKB = c.fragmentKB;
      ASSERT_EQ(testdata::ConvertTransferSyntax(native, path, c.syntax, o), "");
      if (c.fragmentKB > 0) {
        testdata::EncapsulatedPixelData enc;
        ASSERT_EQ(testdata::ReadEncapsulated(path, enc), "");
        // Guards the case itself: if the encoder put the frame in one fragment, joining fragments
        // would go untested although the colours still matched.
        EXPECT_GT(enc.fragments.size(), 1u);
      }
    }
    // YBR_FULL needs arithmetic to reach RGB and may differ by 2. The RGB cases, RLE and lossless
    // JPEG 2000 included, must match exactly.
    ExpectFileMatchesDcmtk(path, std::string(c.photometric) == "YBR_FULL" ? 2 : 0);
  }
}

// ---- palettes ----

// The octave palette ultrasound (RLE, 8-bit indices): through an 8-bit indexed band carrying
// the description's colour table, and through 'DCLI' into 32-bit pixels.
TEST(DicomDecompressorColour, PaletteUltrasoundShowsItsPalette) {
  const std::string path = testdata::OctaveDicomFile("US-PAL-8-10x-echo.dcm");
  if (path.empty()) GTEST_SKIP() << "octave-dicom images not unpacked";
  DcmRLEDecoderRegistration::registerCodecs();
  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(path.c_str()).good());
  DcmDataset* ds = file.getDataset();
  const DcmTagKey descr[3] = {DCM_RedPaletteColorLookupTableDescriptor,
                              DCM_GreenPaletteColorLookupTableDescriptor,
                              DCM_BluePaletteColorLookupTableDescriptor};
  const DcmTagKey data[3] = {DCM_RedPaletteColorLookupTableData,
                             DCM_GreenPaletteColorLookupTableData,
                             DCM_BluePaletteColorLookupTableData};
  std::vector<uint16_t> channels[3];
  Uint16 first = 0, bits = 0;
  for (int k = 0; k < 3; ++k) {
    // Of the descriptor's three values, value 0 is the entry count, value 1 the first mapped pixel
    // value and value 2 the bits per entry. The loop keeps only the last channel's first and bits,
    // and these are used for all three.
    ds->findAndGetUint16(descr[k], first, 1);
    ds->findAndGetUint16(descr[k], bits, 2);
    const Uint16* words = nullptr;
    unsigned long n = 0;
    ASSERT_TRUE(ds->findAndGetUint16Array(data[k], words, &n).good());
    channels[k].assign(words, words + n);
  }
  // The loop above took one 16-bit word as one entry, and Dcli writes 16-bit entries, so the rest
  // of the test holds only for such a palette.
  ASSERT_EQ(bits, 16);
  parsertest::Parser parser;
  ASSERT_EQ(parser.OpenFile(path), media::noErr);
  dicom::DicomPixelInfo info;
  ASSERT_EQ(dicom::BuildDicomPixelInfo(0, nullptr, 2, parser.ci(), &info), media::noErr);
  // Used as it stands when the frame has no fragment info. Otherwise the first two 32-bit words of
  // the handle replace it, and they must be copied before the handle is disposed.
  uint32_t fragments[2] = {1, 0};
  if (info.fragmentInfo != nullptr) std::memcpy(fragments, *info.fragmentInfo, 8);
  media::DisposeHandle(info.fragmentInfo);
  // The info is copied into both descriptions below, so the pointer to the freed handle is cleared
  // first.
  info.fragmentInfo = nullptr;
  ASSERT_EQ(info.codecClass, dicom::kCodecRle);
  std::vector<uint8_t> frame;
  ASSERT_EQ(dicom::ReadFrameData(parser.ci(), 0, &frame), media::noErr);
  const int16_t rows = static_cast<int16_t>(info.rows), cols = static_cast<int16_t>(info.columns);

  DicomImage image(path.c_str(), CIF_UsePartialAccessToPixelData, 0, 1);
  ASSERT_EQ(image.getStatus(), EIS_Normal);
  // Points into the image's own buffer, so image has to live until the last call of
  // worstAgainstDcmtk.
  const auto* rgb = static_cast<const uint8_t*>(image.getOutputData(8, 0, 0));
  ASSERT_NE(rgb, nullptr);
  // Compares a 32-bit map with DCMTK's packed RGB. The + 1 steps over the filler byte, so channel
  // c of pixel x lies at 4 * x + 1 + c on one side and at 3 * (y * cols + x) + c on the other.
  auto worstAgainstDcmtk = [&](const Pixels& dst) {
    int worst = 0;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x)
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(int(dst.Row(y)[4 * x + 1 + c]) -
                                           int(rgb[(size_t(y) * cols + x) * 3 + c])));
    return worst;
  };

  // Depth 8 with the palette attached as the description's colour table.
  {
    Instance inst;
    // Depth 8 presents the frame as indexed pixels, so the colours have to come from the colour
    // table attached below; no 'DCLI' is added in this block.
    Description d(info, 8, static_cast<int32_t>(frame.size()));
    std::vector<uint8_t> dcfr;
    media::AppendBE32(dcfr, fragments[0]);
    media::AppendBE32(dcfr, fragments[1]);
    d.Add('DCFR', dcfr);
    media::CTabHandle table = media::NewColorTable(256);
    ASSERT_NE(table, nullptr);
    for (size_t i = 0; i < 256; ++i) {
      // Fills all 256 slots the way a palette lookup clamps: values below first take entry 0,
      // values past the end take the last. With first 10 and 200 entries, slot 5 gets entry 0 and
      // slot 250 gets entry 199.
      const size_t e = std::min(i >= first ? i - first : 0, channels[0].size() - 1);
      table->ctTable[i].rgb = {channels[0][e], channels[1][e], channels[2][e]};
    }
    ASSERT_EQ(media::SetImageDescriptionCTable(d.desc, table), media::noErr);
    // Released before decoding, so the decompressor has to work from what the description itself
    // holds.
    media::DisposeCTab(table);
    Pixels dst(32, rows, cols);
    ASSERT_EQ(Decode(inst, d, frame, dst), media::noErr);
    EXPECT_LE(worstAgainstDcmtk(dst), 1);
  }
  // 'DCLI' and a 32-bit band.
  {
    Instance inst;
    // The same frame bytes with depth 24. This time the colours come from the 'DCLI' block, with
    // no colour table attached.
    Description d(info, 24, static_cast<int32_t>(frame.size()));
    d.Add('DCLI', Dcli(first, channels));
    Pixels dst(32, rows, cols);
    ASSERT_EQ(Decode(inst, d, frame, dst), media::noErr);
    EXPECT_LE(worstAgainstDcmtk(dst), 1);
  }
}

// Every high byte names its place: the first digit is the entry plus one, the second the channel.
// A 32-bit pixel shows these high bytes, so 0x21 in a result can only be green of entry 1, and
// swapped channels or entries show at once.
const std::vector<uint16_t> kChannels[3] = {{0x1000, 0x2000, 0x3000, 0x4000},
                                            {0x1100, 0x2100, 0x3100, 0x4100},
                                            {0x1200, 0x2200, 0x3200, 0x4200}};

// 16-bit indices with first mapped value 100: below it the first entry, past the table the
// last, native and RLE, into 32-bit and 'b48r' pixels.
TEST(DicomDecompressorColour, SixteenBitPaletteUsesTheTableEnds) {
  // With 100 as first value, 50 lies below the table and takes entry 0, like 100. 101 takes entry
  // 1 and 103 entry 3, the last. 104 and 65535 lie past the table and take entry 3 too.
  const std::vector<uint16_t> indices = {50, 100, 101, 103, 104, 65535};
  std::vector<uint8_t> native;
  for (uint16_t v : indices) native.insert(native.end(), {uint8_t(v), uint8_t(v >> 8)});
  // The same frame as RLE: two segments, high bytes then low bytes, each a literal run.
  std::vector<uint8_t> rle(64, 0);
  // The RLE header holds the segment count in its first word and little-endian offsets after it.
  // The first segment follows the 64-byte header and takes one control byte plus six values, so
  // the second starts at 64 + 7 = 71.
  rle[0] = 2;
  rle[4] = 64;
  rle[8] = 64 + 7;
  // A control byte n from 0 to 127 means that n + 1 literal bytes follow, so 5 announces the six
  // high bytes.
  rle.push_back(5);
  for (uint16_t v : indices) rle.push_back(uint8_t(v >> 8));
  rle.push_back(5);
  for (uint16_t v : indices) rle.push_back(uint8_t(v));
  const std::vector<std::vector<uint8_t>> expected32 = {
      {0xFF, 0x10, 0x11, 0x12}, {0xFF, 0x10, 0x11, 0x12}, {0xFF, 0x20, 0x21, 0x22},
      {0xFF, 0x40, 0x41, 0x42}, {0xFF, 0x40, 0x41, 0x42}, {0xFF, 0x40, 0x41, 0x42}};
  for (int codec : {dicom::kCodecNative, dicom::kCodecRle}) {
    SCOPED_TRACE(codec);
    auto p = Colour(1, 6, dicom::kPaletteColor, 16, 1);
    p.codecClass = codec;
    const auto& data = codec == dicom::kCodecNative ? native : rle;
    {
      Instance inst;
      Description d(p, 24, static_cast<int32_t>(data.size()));
      d.Add('DCLI', Dcli(100, kChannels));
      Pixels dst(32, 1, 6);
      ASSERT_EQ(Decode(inst, d, data, dst), media::noErr);
      const auto bytes = dst.Bytes(4);
      for (size_t i = 0; i < expected32.size(); ++i)
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4 * i, bytes.begin() + 4 * i + 4),
                  expected32[i])
            << "pixel " << i;
    }
    {
      Instance inst;
      Description d(p, 24, static_cast<int32_t>(data.size()));
      // Asks for 48-bit colour; the destination below has the matching format.
      d.Add32('cspc', kB48r);
      d.Add('DCLI', Dcli(100, kChannels));
      Pixels dst(kB48r, 1, 6);
      ASSERT_EQ(Decode(inst, d, data, dst), media::noErr);
      const auto bytes = dst.Bytes(6);
      // Bytes 12 to 17 are the third pixel, index 101. It takes entry 1 with its full 16 bits,
      // 0x2000, 0x2100 and 0x2200, high byte first.
      EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 12, bytes.begin() + 18),
                (std::vector<uint8_t>{0x20, 0, 0x21, 0, 0x22, 0}));
    }
  }
}

// A sequence keeps the palette of its description for every frame; each frame's own RLE bytes
// are decoded.
TEST(DicomDecompressorColour, SequenceFramesShareThePalette) {
  Instance inst;
  auto p = Colour(1, 2, dicom::kPaletteColor, 16, 1);
  p.codecClass = dicom::kCodecRle;
  // Encodes two 16-bit pixels. Each segment is the control byte 1 and two literals, three bytes in
  // all, so the segments start at 64 and 67. The high bytes form the first segment.
  auto rleOf = [](uint16_t a, uint16_t b) {
    std::vector<uint8_t> rle(64, 0);
    rle[0] = 2;
    rle[4] = 64;
    rle[8] = 67;
    rle.insert(rle.end(), {1, uint8_t(a >> 8), uint8_t(b >> 8), 1, uint8_t(a), uint8_t(b)});
    return rle;
  };
  // Counted from the first value 100, the first frame selects entries 0 and 3, the second entries
  // 2 and 1. No pixel repeats between the frames, so a decoder that reused the first frame's data
  // would fail on the second.
  const auto first = rleOf(100, 103), second = rleOf(102, 101);
  Description d(p, 24, static_cast<int32_t>(first.size()));
  d.Add('DCLI', Dcli(100, kChannels));
  media::GWorldPtr world = nullptr;
  media::Rect r{0, 0, 1, 2};
  ASSERT_EQ(media::QTNewGWorld(&world, 32, &r, nullptr, nullptr, 0), media::noErr);
  media::ImageSequence seq = 0;
  // The palette is handed over only here, with the description. The frame calls below pass nothing
  // but data.
  ASSERT_EQ(
      media::DecompressSequenceBegin(&seq, d.desc, world, nullptr, nullptr, nullptr, media::srcCopy,
                                     nullptr, 0, media::codecNormalQuality, inst.ci),
      media::noErr);
  const std::pair<const std::vector<uint8_t>*, std::vector<uint8_t>> frames[] = {
      {&first, {0xFF, 0x10, 0x11, 0x12, 0xFF, 0x40, 0x41, 0x42}},
      {&second, {0xFF, 0x30, 0x31, 0x32, 0xFF, 0x20, 0x21, 0x22}}};
  for (const auto& [data, expected] : frames) {
    ASSERT_EQ(media::DecompressSequenceFrameS(seq, data->data(), static_cast<int64_t>(data->size()),
                                              0, nullptr, nullptr),
              media::noErr);
    const media::PixMap* pm = world->portPixMap;
    // Read again for each frame. The picture is one row high, so the base address is enough and
    // row bytes play no part.
    const auto* base = reinterpret_cast<const uint8_t*>(pm->baseAddr);
    EXPECT_EQ(std::vector<uint8_t>(base, base + 8), expected);
  }
  // The sequence draws into the world, so it is ended before the world is disposed.
  EXPECT_EQ(media::CDSequenceEnd(seq), media::noErr);
  media::DisposeGWorld(world);
}

// Segmented palette data (a discrete start, then a linear ramp) is expanded before use.
TEST(DicomDecompressorColour, SegmentedPaletteIsExpanded) {
  std::vector<uint8_t> b;
  media::AppendBE32(b, 1);
  media::AppendBE32(b, 3);
  media::AppendBE32(b, 1);
  const uint16_t starts[3] = {0x1000, 0x2000, 0x3000};
  // Apart from the entry data, these records differ from Dcli's in one relation: 16 entries would
  // need 32 bytes, but the length says 12.
  for (int k = 0; k < 3; ++k) {
    media::AppendBE32(b, 12);  // six words instead of sixteen entries
    media::AppendBE32(b, 16);
    media::AppendBE32(b, 0);
    media::AppendBE32(b, 16);
    media::AppendBE32(b, 1);
    media::AppendBE32(b, 0);
    media::AppendBE32(b, 1);
    media::AppendBE32(b, 0);
  }
  // Opcode 0 with length 1 stores the start value. Opcode 1 with length 15 draws a line to start +
  // 0xF00, which is 0x100 a step. Red entry 5 is therefore 0x1500 and entry 15 is 0x1F00, shown as
  // 0x15 and 0x1F.
  for (uint16_t start : starts)
    for (uint16_t w :
         {uint16_t{0}, uint16_t{1}, start, uint16_t{1}, uint16_t{15}, uint16_t(start + 0xF00)})
      b.insert(b.end(), {uint8_t(w >> 8), uint8_t(w)});
  auto p = Colour(1, 3, dicom::kPaletteColor, 16, 1);
  const auto data = Little16({0, 5, 15});
  Instance inst;
  Description d(p, 24, static_cast<int32_t>(data.size()));
  d.Add('DCLI', b);
  Pixels dst(32, 1, 3);
  ASSERT_EQ(Decode(inst, d, data, dst), media::noErr);
  EXPECT_EQ(dst.Bytes(4), (std::vector<uint8_t>{0xFF, 0x10, 0x20, 0x30, 0xFF, 0x15, 0x25, 0x35,
                                                0xFF, 0x1F, 0x2F, 0x3F}));
}

TEST(DicomDecompressorColour, BadPaletteDescriptorsAreRefused) {
  auto p = Colour(1, 4, dicom::kPaletteColor, 16, 1);
  // Four 16-bit pixels, exactly what the frame needs, so the errors below come from the palette
  // and not from short data.
  const std::vector<uint8_t> data(8, 0);
  Pixels dst(32, 1, 4);
  {
    // A descriptor whose kind is not the header's data-inline value.
    Instance inst;
    Description d(p, 24, 8);
    // Passes 2 as the kind, where the other palettes here carry 1. The malformed block gives
    // -8972, not the -8962 expected for a missing palette.
    d.Add('DCLI', Dcli(0, kChannels, 2));
    EXPECT_EQ(Decode(inst, d, data, dst), -8972);
  }
  {
    // Truncated: the records do not fit.
    Instance inst;
    Description d(p, 24, 8);
    auto b = Dcli(0, kChannels);
    // Sixty bytes cover the 12-byte header, the first 32-byte record and half of the second.
    b.resize(60);
    d.Add('DCLI', b);
    EXPECT_EQ(Decode(inst, d, data, dst), -8972);
  }
  {
    // Data lengths running past the block: the palette is unusable.
    Instance inst;
    Description d(p, 24, 8);
    auto b = Dcli(0, kChannels);
    // Offset 15 is the low byte of the first record's big-endian length, which changes from 8 to
    // 240. That is more than the whole 132-byte block, while the records themselves still fit.
    b[12 + 3] = 0xF0;  // red data length
    d.Add('DCLI', b);
    EXPECT_EQ(Decode(inst, d, data, dst), -8962);
  }
  {
    // No palette at all.
    Instance inst;
    Description d(p, 24, 8);
    EXPECT_EQ(Decode(inst, d, data, dst), -8962);
  }
}

// ---- mixed grey and palette colour ----

TEST(DicomDecompressorColour, MixedFrameKeepsGreyBelowThePaletteAndColourAbove) {
  // Starts from the palette helper but passes a grey photometric value, so isPalette stays 0. The
  // next line has to set monochrome, which the helper clears.
  auto p = Colour(1, 4, dicom::kMonochrome2, 16, 1);
  p.monochrome = 1;
  p.bitsStored = 16;
  p.pixelPresentation = 2;
  p.windowValid = 1;
  p.windowCenter = 500;
  p.windowWidth = 1000;  // [0, 999]
  // The palette below starts at 1000, which splits the values: 0 and 999 are grey, 1000 and 1003
  // select entries 0 and 3.
  const std::vector<uint16_t> stored = {0, 999, 1000, 1003};
  std::vector<uint8_t> data;
  for (uint16_t v : stored) data.insert(data.end(), {uint8_t(v), uint8_t(v >> 8)});
  for (bool windowed : {true, false}) {
    SCOPED_TRACE(windowed);
    Instance inst;
    // Both passes gather statistics, since 'S_MM' is read back below. Only the first maps the grey
    // values through the window.
    ASSERT_EQ(inst.SetFlags(dicom::kOptionModality | dicom::kOptionStatistics |
                            (windowed ? uint32_t{dicom::kOptionApplyWindow} : 0u)),
              0);
    Description d(p, 24, static_cast<int32_t>(data.size()));
    d.Add32('DCSP', dicom::kMixedPixelFormat);
    d.Add('DCLI', Dcli(1000, kChannels));
    Pixels dst(32, 1, 4);
    ASSERT_EQ(Decode(inst, d, data, dst), media::noErr);
    const auto b = dst.Bytes(4);
    if (windowed) {
      // A, R, G, B in memory for both kinds of pixel.
      EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4),
                (std::vector<uint8_t>{0xFF, 0, 0, 0}));
      EXPECT_EQ(b[4], 0xFF);
      EXPECT_EQ(b[5], 255);  // 999: the top of the window
      EXPECT_EQ(b[5], b[6]);
      EXPECT_EQ(b[5], b[7]);
      EXPECT_EQ(std::vector<uint8_t>(b.begin() + 8, b.end()),
                (std::vector<uint8_t>{0xFF, 0x10, 0x11, 0x12, 0xFF, 0x40, 0x41, 0x42}));
    } else {
      // The words: grey values in the low 16 bits, colour 0xFFRRGGBB, little-endian.
      EXPECT_EQ(b, (std::vector<uint8_t>{0, 0, 0, 0, 0xE7, 0x03, 0, 0, 0x12, 0x11, 0x10, 0xFF, 0x42,
                                         0x41, 0x40, 0xFF}));
    }
    // The first two numbers are the smallest and largest value of the frame just decoded. Had the
    // colour pixels been counted, the maximum would be 1003.
    int32_t mm[4] = {};
    ASSERT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorGetPropertySelect,
                                           media::FourCC{'S_MM'}, mm),
              0);
    EXPECT_EQ(mm[0], 0);
    EXPECT_EQ(mm[1], 999);  // colour pixels are not counted
  }
  {
    // A frame shorter than its pixels.
    Instance inst;
    // Six bytes hold three of the four 16-bit pixels, so the decode has to stop with a size error.
    Description d(p, 24, 6);
    d.Add32('DCSP', dicom::kMixedPixelFormat);
    d.Add('DCLI', Dcli(1000, kChannels));
    Pixels dst(32, 1, 4);
    EXPECT_EQ(Decode(inst, d, std::vector<uint8_t>(6), dst), media::codecSizeErr);
  }
  // Only native 16-bit frames into 32-bit pixels.
  Instance inst;
  // Four 8-bit pixels with four bytes of data: the frame is complete, so it is the sample size
  // that gets it refused.
  auto eight = p;
  eight.bitsAllocated = eight.bitsStored = 8;
  eight.highBit = 7;
  eight.bytesPerSample = 1;
  Description d(eight, 24, 4);
  d.Add32('DCSP', dicom::kMixedPixelFormat);
  d.Add('DCLI', Dcli(1000, kChannels));
  Pixels dst(32, 1, 4);
  EXPECT_EQ(Decode(inst, d, std::vector<uint8_t>(4), dst), -8962);
}

// ---- overlay planes ----

dicom::DicomPixelInfo Overlay(uint16_t rows, uint16_t columns, int32_t bitsAllocated) {
  // Describes a one-bit plane. With 1 bit allocated the pixels are packed; with 16 the plane sits
  // at bit 12 of each word. Other allocations, such as the 8 used further down, serve to provoke a
  // refusal.
  dicom::DicomPixelInfo p;
  p.rows = rows;
  p.columns = columns;
  p.isOverlayPlane = 1;
  p.bitsAllocated = bitsAllocated;
  p.bitsStored = 1;
  p.highBit = bitsAllocated == 16 ? 12 : 0;
  p.bytesPerSample = bitsAllocated == 16 ? 2 : 1;
  p.photometric = dicom::kMonochrome2;
  p.pixelRepresentation = 0;
  p.codecClass = dicom::kCodecNative;
  p.smallestValue = 0;
  p.largestValue = 1;
  return p;
}

TEST(DicomDecompressorColour, OverlayPlanesBecomeOneAndEightBitPixels) {
  // 10 × 2, packed without padding: row 1 starts at bit 2 of byte 1. Row 0 sets pixels 0 and 9,
  // row 1 sets pixels 1 and 8.
  std::vector<uint8_t> bits(3, 0);
  // Packs with the lowest bit first: pixel i is bit i & 7 of byte i >> 3, so 11 is bit 3 of byte
  // 1. Rows follow without a gap, and pixel x of row 1 has index 10 + x, which makes 11 and 18 its
  // pixels 1 and 8.
  auto set = [&](int i) { bits[size_t(i) >> 3] |= uint8_t(1u << (i & 7)); };
  for (int i : {0, 9, 11, 18}) set(i);
  const std::vector<uint8_t> expectedRow0 = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
  const std::vector<uint8_t> expectedRow1 = {0, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0};
  // The same plane embedded at bit 12 of 16-bit pixels, with other bits set around it.
  std::vector<uint8_t> words;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool on = (y == 0 ? expectedRow0 : expectedRow1)[size_t(x)] != 0;
      // Clear pixels become 0x2FFF and set ones 0x3FFF. Code that tested the whole word, or a bit
      // next to 12, would see every pixel as set.
      const uint16_t v = static_cast<uint16_t>(0x0FFF | 0x2000 | (on ? 0x1000 : 0));
      words.insert(words.end(), {uint8_t(v), uint8_t(v >> 8)});
    }
  for (int bitsAllocated : {1, 16}) {
    SCOPED_TRACE(bitsAllocated);
    const auto& data = bitsAllocated == 1 ? bits : words;
    {
      Instance inst;
      Description d(Overlay(2, 10, bitsAllocated), 1, static_cast<int32_t>(data.size()));
      Pixels dst(8, 2, 10);  // the standard 8-bit table ends in black
      ASSERT_EQ(Decode(inst, d, data, dst), media::noErr);
      EXPECT_EQ(std::vector<uint8_t>(dst.Row(0), dst.Row(0) + 10), expectedRow0);
      EXPECT_EQ(std::vector<uint8_t>(dst.Row(1), dst.Row(1) + 10), expectedRow1);
    }
    {
      Instance inst;
      Description d(Overlay(2, 10, bitsAllocated), 1, static_cast<int32_t>(data.size()));
      Pixels dst(1, 2, 10);
      ASSERT_EQ(Decode(inst, d, data, dst), media::noErr);
      // One-bit destinations put the leftmost pixel in the highest bit, the reverse of the packed
      // source, so pixel 0 becomes 0x80.
      EXPECT_EQ(dst.Row(0)[0], 0x80);
      // Ten pixels reach only two bits into the second byte, so the mask leaves the other six out
      // of the comparison. Pixel 9 is the second of the two, 0x40.
      EXPECT_EQ(dst.Row(0)[1] & 0xC0, 0x40);
      EXPECT_EQ(dst.Row(1)[0], 0x40);
      EXPECT_EQ(dst.Row(1)[1] & 0xC0, 0x80);
    }
  }
  // Another class or depth, a plane shorter than its size.
  Instance inst;
  auto jpeg = Overlay(2, 10, 1);
  jpeg.codecClass = dicom::kCodecJpeg;
  Pixels dst(8, 2, 10);
  {
    Description d(jpeg, 1, 3);
    EXPECT_EQ(Decode(inst, d, bits, dst), -8972);
  }
  {
    // Twenty bytes would be enough for 2 * 10 pixels of 8 bits, so the refusal is about the
    // allocation and not the size.
    Description d(Overlay(2, 10, 8), 1, 20);
    EXPECT_EQ(Decode(inst, d, std::vector<uint8_t>(20), dst), -8972);
  }
  {
    // Twenty packed pixels need 20 / 8 rounded up, three bytes, and get two.
    Description d(Overlay(2, 10, 1), 1, 2);
    EXPECT_EQ(Decode(inst, d, std::vector<uint8_t>(2), dst), media::codecSizeErr);
  }
  {
    // Image kinds other than 0 and 1.
    auto odd = Overlay(2, 10, 1);
    odd.isOverlayPlane = 2;
    Description d(odd, 1, 3);
    EXPECT_EQ(Decode(inst, d, bits, dst), -8972);
  }
}

// ---- grey frames: 32-bit pixels, mask subtraction, data-loading procedure ----

dicom::DicomPixelInfo Grey16(uint16_t rows, uint16_t columns) {
  // Native unsigned grey with 12 bits stored in 16-bit words, so values run from 0 to 4095. No
  // window is set; tests that want one add it.
  dicom::DicomPixelInfo p;
  p.rows = rows;
  p.columns = columns;
  p.bitsAllocated = 16;
  p.bitsStored = 12;
  p.highBit = 11;
  p.bytesPerSample = 2;
  p.pixelRepresentation = 0;
  p.photometric = dicom::kMonochrome2;
  p.codecClass = dicom::kCodecNative;
  return p;
}

TEST(DicomDecompressorColour, SixteenBitGreyIntoThirtyTwoBitPixels) {
  const std::vector<uint16_t> values = {0, 999, 1000, 1500, 1999, 2000, 3000, 4095};
  const auto data = Little16(values);
  for (bool windowed : {true, false}) {
    SCOPED_TRACE(windowed);
    Instance inst;
    ASSERT_EQ(inst.SetFlags(0xA3), 0);
    auto p = Grey16(2, 4);
    if (windowed) {
      p.windowValid = 1;
      p.windowCenter = 1500;
      p.windowWidth = 1000;
    }
    Description d(p, 40, static_cast<int32_t>(data.size()));
    // The description stays 16-bit grey while the destination has 32-bit pixels, so this test
    // covers the step from grey values to colour pixels.
    d.Add32('cspc', dicom::kGrey16PixelFormat);
    Pixels dst(32, 2, 4);
    ASSERT_EQ(Decode(inst, d, data, dst), media::noErr);
    std::vector<int> grey;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) {
        const uint8_t* px = dst.Row(y) + 4 * x;
        // Grey in a 32-bit pixel is an opaque first byte and three equal channels, so one channel
        // is enough for the checks below.
        EXPECT_EQ(px[0], 0xFF);
        EXPECT_EQ(px[1], px[2]);
        EXPECT_EQ(px[1], px[3]);
        grey.push_back(px[1]);
      }
    EXPECT_EQ(grey.front(), 0);
    EXPECT_EQ(grey.back(), 255);
    // The stored values rise through the list, so the greys must not fall anywhere. This covers
    // the values that have no exact expectation of their own.
    for (size_t i = 1; i < grey.size(); ++i) EXPECT_GE(grey[i], grey[i - 1]);
    if (windowed) {
      EXPECT_EQ(grey[1], 0);    // 999 below the window [1000, 1999]
      EXPECT_EQ(grey[5], 255);  // 2000 above it
      // 1500 is 500 above the window's lower end, and 500 * 255 / 999 is about 127.6.
      EXPECT_NEAR(grey[3], 128, 2);
    } else {
      // Without a window the measured range 0..4095 (the derived window) spans the ramp.
      EXPECT_NEAR(grey[6], 3000 * 255 / 4095, 2);
    }
  }
}

// ranges holds the output range, then the input range, each with its upper end in the high 16 bits
// and its lower end in the low 16. It is sent to the decompressor for mode 4 only.
struct MaskCase {
  const char* name;
  int32_t mode;
  uint32_t ranges[2];
  std::vector<uint16_t> expected;
};

// Mode 1 with the mask moved three columns left: the three right columns keep their values,
// the differences 900..2900 map onto the frame's measured range 500..4000. Mode 4 maps the
// differences through the given ranges, clamped into the output range.
TEST(DicomDecompressorColour, MaskSubtractionIsTheLastGreyStage) {
  // Moved by three, mask column 3 falls on live column 0: 1000 - 100 = 900, and the largest
  // difference is 3500 - 600 = 2900. In mode 1 the gain is 3500 / 2000 = 1.75, so 2000 - 200 =
  // 1800 becomes 500 + 900 * 1.75 = 2075.
  const std::vector<uint16_t> live = {1000, 2000, 3000, 500, 600, 700,
                                      1500, 2500, 3500, 800, 900, 4000};
  // The 9s lie in the columns that the shift moves off the picture. Any influence of theirs on the
  // result means that the shift was not applied.
  const std::vector<uint16_t> maskValues = {9, 9, 9, 100, 200, 300, 9, 9, 9, 400, 500, 600};
  const MaskCase cases[] = {
      {"mode 1", 1, {0, 0}, {500, 2075, 3650, 500, 600, 700, 850, 2425, 4000, 800, 900, 4000}},
      // Output 0..1000, input 0..100: gain 10, every difference above 100 clamps to 1000.
      {"mode 4",
       4,
       {1000u << 16, 100u << 16},
       {1000, 1000, 1000, 500, 600, 700, 1000, 1000, 1000, 800, 900, 4000}},
  };
  const auto data = Little16(live);
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    Instance inst;
    Pixels mask(dicom::kGrey16PixelFormat, 2, 6);
    {
      auto* base = reinterpret_cast<uint8_t*>(media::GetPixBaseAddr(mask.pm));
      const int64_t rb = media::QTGetPixMapHandleRowBytes(mask.pm);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) {
          const uint16_t v = maskValues[size_t(y) * 6 + x];
          // Pixels in this grey format hold their high byte first, unlike the stored frame built
          // by Little16. Results are read back the same way further down.
          base[y * rb + 2 * x] = uint8_t(v >> 8);
          base[y * rb + 2 * x + 1] = uint8_t(v);
        }
    }
    // All decodes of this case share one instance, and its parameters are filled in step by step:
    // first no mask, then a wrong one, the right one, the shift and last the mode. Each check
    // depends on what has not been set yet, so the order matters.
    ASSERT_EQ(inst.SetFlags(dicom::kOptionModality | dicom::kOptionStatistics |
                            dicom::kOptionMaskSubtraction),
              0);
    Description d(Grey16(2, 6), 40, static_cast<int32_t>(data.size()));
    d.Add32('cspc', dicom::kGrey16PixelFormat);
    Pixels dst(dicom::kGrey16PixelFormat, 2, 6);
    // Without a mask, then with a mask of another format.
    EXPECT_EQ(Decode(inst, d, data, dst), -41004);
    // An 8-bit mask of the right size, so only its format can be the reason for the refusal.
    Pixels wrongMask(40, 2, 6);
    ASSERT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorSetParameterSelect,
                                           int32_t{0}, &wrongMask.pm),
              0);
    EXPECT_EQ(Decode(inst, d, data, dst), -41005);
    // The mask pixel map travels whole, pointer and all.
    ASSERT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorSetParameterSelect,
                                           int32_t{0}, &mask.pm),
              0);
    media::Handle h = nullptr;
    ASSERT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorGetParameterSelect,
                                           int32_t{0}, &h),
              0);
    // The returned handle contains the mask's PixMapHandle itself, a pointer's worth of bytes, and
    // not a copy of the pixels. The comparison below is therefore one of identity.
    ASSERT_EQ(media::GetHandleSize(h), media::Size{sizeof(media::PixMapHandle)});
    media::PixMapHandle back = nullptr;
    std::memcpy(&back, *h, sizeof back);
    media::DisposeHandle(h);
    EXPECT_EQ(back, mask.pm);
    // Horizontal movement first, then vertical, in pixels; negative values move the mask to the
    // left.
    const float shift[2] = {-3.0f, 0.0f};
    ASSERT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorSetParameterSelect,
                                           int32_t{1}, shift),
              0);
    EXPECT_EQ(Decode(inst, d, data, dst), -8962);  // subtraction mode never set
    ASSERT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorSetParameterSelect,
                                           int32_t{2}, &c.mode),
              0);
    // Mode 1 takes its ranges from the data, so only mode 4 is given the two packed words.
    if (c.mode == 4) {
      ASSERT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorSetParameterSelect,
                                             int32_t{4}, c.ranges),
                0);
    }
    ASSERT_EQ(Decode(inst, d, data, dst), media::noErr);
    std::vector<uint16_t> out;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 6; ++x)
        out.push_back(uint16_t(dst.Row(y)[2 * x] << 8 | dst.Row(y)[2 * x + 1]));
    EXPECT_EQ(out, c.expected);
  }
}

// The viewer's mode (5: the differences about the middle of the mask's values) over a run of
// frames reads the mask for its range once; a mask made after the first one is disposed (at the
// same address or not) is measured anew, never mapped with the range of the mask before.
TEST(DicomDecompressorColour, TheMasksRangeIsMeasuredOncePerMask) {
  // All live pixels are equal, so differences in the output come from the mask alone.
  const std::vector<uint8_t> data = Little16({2000, 2000, 2000, 2000});
  Instance inst;
  ASSERT_EQ(inst.SetFlags(dicom::kOptionModality | dicom::kOptionStatistics |
                          dicom::kOptionMaskSubtraction),
            0);
  const int32_t mode = 5;
  ASSERT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorSetParameterSelect,
                                         int32_t{2}, &mode),
            0);
  Description d(Grey16(1, 4), 40, static_cast<int32_t>(data.size()));
  d.Add32('cspc', dicom::kGrey16PixelFormat);
  // Makes a new mask, hands it to the shared instance and decodes three frames. The mask dies when
  // the lambda returns, so the next one may get the same address and comparing pointers would not
  // tell them apart. With the first mask's middle, 200, the second call would give 2000 - 1000 +
  // 200 = 1200 instead of 3000.
  const auto decodeWith = [&](const std::vector<uint16_t>& maskValues) {
    auto mask = std::make_unique<Pixels>(dicom::kGrey16PixelFormat, 1, 4);
    auto* base = reinterpret_cast<uint8_t*>(media::GetPixBaseAddr(mask->pm));
    for (size_t x = 0; x < maskValues.size(); ++x) {
      base[2 * x] = uint8_t(maskValues[x] >> 8);
      base[2 * x + 1] = uint8_t(maskValues[x]);
    }
    EXPECT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorSetParameterSelect,
                                           int32_t{0}, &mask->pm),
              0);
    // The counter is not reset between masks, so the check takes the difference over the three
    // frames. One pass in total means that the second and third frame reused the range.
    const uint64_t passesBefore = dicom::MaskRangePassCount();
    std::vector<std::vector<uint16_t>> frames;
    for (int frame = 0; frame < 3; ++frame) {
      Pixels dst(dicom::kGrey16PixelFormat, 1, 4);
      EXPECT_EQ(Decode(inst, d, data, dst), media::noErr);
      std::vector<uint16_t> out;
      for (int x = 0; x < 4; ++x)
        out.push_back(uint16_t(dst.Row(0)[2 * x] << 8 | dst.Row(0)[2 * x + 1]));
      frames.push_back(out);
    }
    EXPECT_EQ(dicom::MaskRangePassCount() - passesBefore, 1u);
    EXPECT_EQ(frames[1], frames[0]);
    EXPECT_EQ(frames[2], frames[0]);
    return frames[0];
  };
  // Mask 100..300, middle 200: 2000 - 100 + 200 and 2000 - 300 + 200.
  EXPECT_EQ(decodeWith({100, 100, 300, 300}), (std::vector<uint16_t>{2100, 2100, 1900, 1900}));
  // Mask 1000..3000, middle 2000.
  EXPECT_EQ(decodeWith({1000, 1000, 3000, 3000}), (std::vector<uint16_t>{3000, 3000, 1000, 1000}));
}

// The 8-bit pipeline subtracts from its delivered bytes (MONOCHROME2 complemented into format
// 40: 245, 235, 225, 215) with a format-40 mask two columns wide: the two left columns map the
// differences 230..240 onto the measured 215..245, the others stay.
TEST(DicomDecompressorColour, EightBitMaskSubtraction) {
  Instance inst;
  dicom::DicomPixelInfo p;
  p.rows = 1;
  p.columns = 4;
  p.bitsAllocated = p.bitsStored = 8;
  p.highBit = 7;
  p.bytesPerSample = 1;
  p.pixelRepresentation = 0;
  p.photometric = dicom::kMonochrome2;
  p.codecClass = dicom::kCodecNative;
  Description d(p, 40, 4);
  Pixels mask(40, 1, 2);
  // The mask is one row of two 8-bit pixels, so two bytes fill it. Subtracting 5 from 245 and 235
  // gives 240 and 230; stretched over 215..245 with gain 3, they become 245 and 215.
  std::memset(media::GetPixBaseAddr(mask.pm), 5, 2);
  const int32_t mode = 1;
  ASSERT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorSetParameterSelect,
                                         int32_t{0}, &mask.pm),
            0);
  ASSERT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorSetParameterSelect,
                                         int32_t{2}, &mode),
            0);
  ASSERT_EQ(inst.SetFlags(dicom::kOptionModality | dicom::kOptionStatistics |
                          dicom::kOptionMaskSubtraction),
            0);
  Pixels dst(40, 1, 4);
  ASSERT_EQ(Decode(inst, d, {10, 20, 30, 40}, dst), media::noErr);
  EXPECT_EQ(dst.Bytes(1), (std::vector<uint8_t>{245, 215, 225, 215}));
}

// Colour frames never subtract: the option asks for no mask from them.
TEST(DicomDecompressorColour, ColourIgnoresTheMaskStage) {
  Instance inst;
  // The flag is set but no mask is handed over. A grey frame in this state fails with -41004, as
  // MaskSubtractionIsTheLastGreyStage shows, while this one has to decode normally.
  ASSERT_EQ(inst.SetFlags(dicom::kOptionMaskSubtraction), 0);
  const std::vector<uint8_t> rgb = {10, 20, 30, 40, 50, 60};
  Description d(Colour(1, 2, dicom::kRgb), 24, 6);
  Pixels dst(32, 1, 2);
  ASSERT_EQ(Decode(inst, d, rgb, dst), media::noErr);
  EXPECT_EQ(dst.Bytes(4), (std::vector<uint8_t>{0xFF, 10, 20, 30, 0xFF, 40, 50, 60}));
}

// The state behind Feed: next is the position of the first byte not yet delivered, and an answer
// other than noErr or eofErr makes every call fail with that code.
struct Feeder {
  const std::vector<uint8_t>* data = nullptr;
  size_t next = 0;
  int calls = 0;
  media::OSErr answer = media::noErr;
};

// Hands out pointers straight into the feeder's vector, so the vector must outlive the decode.
// Delivering the last byte answers eofErr, which here accompanies good data and is no failure.
media::OSErr Feed(media::Ptr* dataP, int32_t bytesNeeded, intptr_t refCon) {
  auto* f = reinterpret_cast<Feeder*>(refCon);
  ++f->calls;
  if (f->answer != media::noErr && f->answer != media::eofErr) return f->answer;
  // A request beyond the end is refused as a whole and leaves the position unchanged.
  if (f->next + size_t(bytesNeeded) > f->data->size()) return media::paramErr;
  *dataP = reinterpret_cast<media::Ptr>(const_cast<uint8_t*>(f->data->data() + f->next));
  f->next += size_t(bytesNeeded);
  return f->next == f->data->size() ? media::eofErr : media::noErr;
}

TEST(DicomDecompressorColour, FramesArriveThroughTheDataLoadingProcedure) {
  const std::vector<uint8_t> rgb = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                    13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  Description d(Colour(2, 4, dicom::kRgb), 24, 24);
  for (media::OSErr answer : {media::noErr, media::OSErr{-50}}) {
    SCOPED_TRACE(answer);
    Instance inst;
    Feeder feeder;
    feeder.data = &rgb;
    // Delivery starts where the buffer ends. Two of the eight pixels come with the request, and
    // the other 18 bytes have to be fetched through Feed.
    feeder.next = 6;  // the first six bytes are in the buffer
    feeder.answer = answer;
    media::ICMDataProcRecord proc{Feed, reinterpret_cast<intptr_t>(&feeder)};
    Pixels dst(32, 2, 4);
    const media::OSErr err =
        media::FDecompressImage(rgb.data(), 6, d.desc, dst.pm, nullptr, nullptr, 0, nullptr,
                                media::codecNormalQuality, inst.ci, &proc);
    // An error from the procedure has to come back unchanged. The eofErr that Feed returns with
    // its last bytes must not, since the first pass expects noErr.
    EXPECT_EQ(err, answer);
    EXPECT_GE(feeder.calls, 1);
    if (answer != media::noErr) continue;
    const auto b = dst.Bytes(4);
    for (size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(b[4 * i], 0xFF);
      EXPECT_EQ(b[4 * i + 1], rgb[3 * i]);
      EXPECT_EQ(b[4 * i + 3], rgb[3 * i + 2]);
    }
  }
}

// ---- colour details and hostile frames ----

struct ProgressLog {
  std::vector<std::pair<int16_t, media::Fixed>> calls;
};

// Returning noErr lets the decode go on; the log keeps the calls in their order.
media::OSErr LogProgress(int16_t message, media::Fixed fraction, intptr_t refCon) {
  reinterpret_cast<ProgressLog*>(refCon)->calls.emplace_back(message, fraction);
  return media::noErr;
}

TEST(DicomDecompressorColour, ColourReportsProgressAndFillsTheFirstByte) {
  // 2 × 1 RGB: native in layout mode 0 gets 0xFF in front, RLE gets 0.
  const std::vector<uint8_t> native = {10, 20, 30, 40, 50, 60};
  std::vector<uint8_t> rle(64, 0);
  // Three segments, one a channel, each a control byte and two literals, hence the offsets 64, 67
  // and 70. Red holds 10 and 40, green 20 and 50, blue 30 and 60, the same picture as the native
  // frame.
  rle[0] = 3;
  rle[4] = 64;
  rle[8] = 67;
  rle[12] = 70;
  for (uint8_t c = 0; c < 3; ++c)
    rle.insert(rle.end(), {1, uint8_t(10 + 10 * c), uint8_t(40 + 10 * c)});
  Instance inst;
  auto p = Colour(1, 2, dicom::kRgb);
  {
    Description d(p, 24, 6);
    Pixels dst(32, 1, 2);
    ProgressLog log;
    media::ICMProgressProcRecord proc{LogProgress, reinterpret_cast<intptr_t>(&log)};
    ASSERT_EQ(media::FDecompressImage(native.data(), 6, d.desc, dst.pm, nullptr, nullptr, 0,
                                      nullptr, media::codecNormalQuality, inst.ci, nullptr, &proc),
              media::noErr);
    EXPECT_EQ(dst.Bytes(4), (std::vector<uint8_t>{0xFF, 10, 20, 30, 0xFF, 40, 50, 60}));
    // The whole sequence is compared, so a missing, extra or reordered call fails too: open, one
    // tenth, complete, close.
    const std::vector<std::pair<int16_t, media::Fixed>> expected = {
        {media::codecProgressOpen, 0},
        {media::codecProgressUpdatePercent, media::fixed1 / 10},
        {media::codecProgressUpdatePercent, media::fixed1},
        {media::codecProgressClose, 0}};
    EXPECT_EQ(log.calls, expected);
  }
  {
    p.codecClass = dicom::kCodecRle;
    Description d(p, 24, static_cast<int32_t>(rle.size()));
    Pixels dst(32, 1, 2);
    ASSERT_EQ(Decode(inst, d, rle, dst), media::noErr);
    EXPECT_EQ(dst.Bytes(4), (std::vector<uint8_t>{0, 10, 20, 30, 0, 40, 50, 60}));
    // What the user sees ignores that byte.
    const QImage shown = media::PixMapToQImage(dst.pm);
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.pixel(0, 0), qRgb(10, 20, 30));
    EXPECT_EQ(shown.pixel(1, 0), qRgb(40, 50, 60));
  }
}

TEST(DicomDecompressorColour, HostileColourFramesGiveErrors) {
  // One instance serves all cases, so a failed frame must not leave anything behind that changes
  // the next one's result.
  Instance inst;
  struct Case {
    const char* name;
    dicom::DicomPixelInfo pixels;
    std::vector<uint8_t> data;
    // Zero stands for any error at all. It is used for the garbage streams, where the exact code
    // is left open.
    media::OSErr expected;
  };
  auto rle = Colour(2, 2, dicom::kRgb);
  rle.codecClass = dicom::kCodecRle;
  // RGB with 8-bit samples needs three segments. Both segments here are sound, since control byte
  // 0xFD repeats the next byte 257 - 253 = 4 times, one for each pixel; the count alone is wrong.
  std::vector<uint8_t> twoSegments(64, 0);
  twoSegments[0] = 2;
  twoSegments[4] = 64;
  twoSegments[8] = 66;
  twoSegments.insert(twoSegments.end(), {0xFD, 1, 0xFD, 2});
  // 72 bytes in all, so offset 200 points outside while the offsets around it stay inside.
  std::vector<uint8_t> pastEnd(64, 0);
  pastEnd[0] = 3;
  pastEnd[4] = 64;
  pastEnd[8] = 200;
  pastEnd[12] = 70;
  pastEnd.insert(pastEnd.end(), 8, 0);
  std::vector<uint8_t> shortRun(64, 0);
  shortRun[0] = 3;
  shortRun[4] = 64;
  shortRun[8] = 66;
  shortRun[12] = 68;
  shortRun.insert(shortRun.end(), {0, 1, 0, 1, 0, 1});  // one byte a segment, four wanted
  auto planar = Colour(2, 2, dicom::kRgb);
  // The other tests use only 0 (by pixel) and 1 (by plane).
  planar.planarConfiguration = 2;
  auto refused = Colour(2, 2, dicom::kRgb);
  refused.codecClass = dicom::kCodecRefused;
  auto jpeg = Colour(2, 2, dicom::kRgb);
  jpeg.codecClass = dicom::kCodecJpeg;
  auto j2k = Colour(2, 2, dicom::kRgb);
  j2k.codecClass = dicom::kCodecJpeg2000;
  // The short cases miss their need by one byte: 2 * 2 RGB pixels take 12 bytes in either layout,
  // and 4:2:2 takes two bytes a pixel, 8 in all.
  const Case cases[] = {
      {"short native", Colour(2, 2, dicom::kRgb), std::vector<uint8_t>(11), media::codecSizeErr},
      {"short planar",
       [] {
         auto p = Colour(2, 2, dicom::kRgb);
         p.planarConfiguration = 1;
         return p;
       }(),
       std::vector<uint8_t>(11), media::codecSizeErr},
      {"short 422", Colour(2, 2, dicom::kYbrFull422), std::vector<uint8_t>(7), media::codecSizeErr},
      {"bad planar configuration", planar, std::vector<uint8_t>(12), -8962},
      {"rle two segments", rle, twoSegments, -8961},
      {"rle offset past the data", rle, pastEnd, -8969},
      {"rle segments too short", rle, shortRun, -8969},
      {"rle header only", rle, std::vector<uint8_t>(10), -8969},
      {"refused class", refused, std::vector<uint8_t>(12), -8962},
      {"jpeg garbage", jpeg, std::vector<uint8_t>(12, 0x55), 0},
      {"j2k garbage", j2k, std::vector<uint8_t>(12, 0x55), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The description claims exactly the bytes that the case supplies, so these errors do not come
    // from a mismatch between claim and request.
    Description d(c.pixels, 24, static_cast<int32_t>(c.data.size()));
    Pixels dst(32, 2, 2);
    const media::OSErr err = Decode(inst, d, c.data, dst);
    if (c.expected == 0)
      EXPECT_NE(err, media::noErr);
    else
      EXPECT_EQ(err, c.expected);
  }
  // A description claiming more bytes than the request holds reads only what it holds.
  Description d(Colour(2, 2, dicom::kRgb), 24, 12);
  Pixels dst(32, 2, 2);
  std::vector<uint8_t> eleven(11);
  EXPECT_EQ(media::FDecompressImage(eleven.data(), 11, d.desc, dst.pm, nullptr, nullptr, 0, nullptr,
                                    media::codecNormalQuality, inst.ci),
            media::codecSizeErr);
}

TEST(DicomDecompressorColour, ColourDestinationsOutsideTheTableAreRefused) {
  Instance inst;
  Description d(Colour(1, 2, dicom::kRgb), 24, 6);
  // The frame is complete and valid, so the refusal can only be due to the destination's format.
  Pixels dst('b16g', 1, 2);
  EXPECT_EQ(Decode(inst, d, std::vector<uint8_t>(6), dst), -8962);
  // 'b48r' colour space: 16-bit RGB into 48-bit pixels.
  auto wide = Colour(1, 1, dicom::kRgb, 16);
  Description w(wide, 48, 6);
  w.Add32('cspc', kB48r);
  Pixels dst48(kB48r, 1, 1);
  // Little-endian samples 0x1234, 0x5678 and 0x9ABC keep all 16 bits and change only their byte
  // order. The filler byte of 32-bit pixels has no counterpart here.
  ASSERT_EQ(Decode(inst, w, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}, dst48), media::noErr);
  EXPECT_EQ(dst48.Bytes(6), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
}

}  // namespace
