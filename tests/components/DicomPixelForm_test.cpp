// Frames of 32-bit integers, 32- and 64-bit floats and single bits against pydicom: pydicom's
// own dose grids (native little- and big-endian, RLE) and parametric maps and a segmentation that
// pixel_forms_reference.py writes, every frame's values bit for bit. Then what hostile frames of
// these forms get: refusals inside their bytes.

#include "components/DicomPixelForm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "components/DicomGreyPaths.h"
#include "components/DicomPixelInfo.h"
#include "dicom_model/dk_FrameShapes.h"
#include "support/test_config.h"
#include "tests/components/parser_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Frame values by file name, as pixel_forms_reference.py lists them.
using Reference = std::map<std::string, std::vector<std::vector<double>>>;

std::string MakeReference(const testdata::TempDir& dir, Reference* out) {
  std::string output;
  std::string why = testdata::RunProgram({kPython, "-c", "import numpy, pydicom"}, output);
  if (!why.empty()) return "skip";
  why = testdata::RunProgram(
      {kPython, std::string(OSTREL_SOURCE_DIR) + "/tests/components/pixel_forms_reference.py",
       dir.path(), OSTREL_PYDICOM_DIR},
      output);
  if (!why.empty()) return why + ": " + output;
  std::ifstream listing(dir.file("expected.txt"));
  std::string line;
  while (std::getline(listing, line)) {
    std::istringstream words(line);
    std::string name, value;
    size_t frame = 0;
    words >> name >> frame;
    auto& frames = (*out)[name];
    if (frames.size() <= frame) frames.resize(frame + 1);
    while (words >> value) frames[frame].push_back(std::strtod(value.c_str(), nullptr));
  }
  return out->empty() ? "no values listed" : "";
}

std::string PathOf(const testdata::TempDir& dir, const std::string& name) {
  return name.rfind("rtdose", 0) == 0 ? testdata::PydicomFile(name) : dir.file(name);
}

// The frame's values as the decoder gives them: real values, or a one-bit frame's bits.
::testing::AssertionResult Decode(const std::string& path, int32_t frame,
                                  std::vector<double>* values, dicom::DicomPixelForm* form) {
  parsertest::Parser parser;
  if (media::OSErr err = parser.OpenFile(path); err != media::noErr)
    return ::testing::AssertionFailure() << "open " << err;
  dicom::DicomPixelInfo info;
  media::OSErr err = dicom::ReadFrameRealValues(parser.ci(), frame, values, form, &info);
  if (err == media::noErr) return ::testing::AssertionSuccess();
  if (!form->OneBit()) return ::testing::AssertionFailure() << "decode " << err;
  std::vector<uint8_t> bytes;
  if ((err = dicom::ReadFrameData(parser.ci(), frame, &bytes)) != media::noErr)
    return ::testing::AssertionFailure() << "read " << err;
  std::vector<uint8_t> bits(size_t(info.rows) * info.columns);
  if ((err = dicom::UnpackOneBitFrame(info, *form, bytes.data(), bytes.size(), bits.data(),
                                      info.columns)) != media::noErr)
    return ::testing::AssertionFailure() << "unpack " << err;
  values->assign(bits.begin(), bits.end());
  return ::testing::AssertionSuccess();
}

TEST(DicomPixelForm, EveryFrameHoldsTheValuesPydicomReads) {
  SKIP_WITHOUT_PYDICOM();
  testdata::TempDir dir;
  Reference reference;
  const std::string why = MakeReference(dir, &reference);
  if (why == "skip") GTEST_SKIP() << "numpy or pydicom missing (run scripts/setup)";
  ASSERT_EQ(why, "");
  // The dose grids' frames, the maps' and the segmentation's: one case each is not enough to
  // tell frames laid out at the wrong place.
  ASSERT_EQ(reference["rtdose.dcm"].size(), 15u);
  ASSERT_EQ(reference["seg_1bit.dcm"].size(), 7u);
  for (const auto& [name, frames] : reference) {
    for (size_t f = 0; f < frames.size(); ++f) {
      SCOPED_TRACE(name + " frame " + std::to_string(f));
      std::vector<double> values;
      dicom::DicomPixelForm form;
      ASSERT_TRUE(Decode(PathOf(dir, name), static_cast<int32_t>(f), &values, &form));
      ASSERT_EQ(values.size(), frames[f].size());
      for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(std::memcmp(&values[i], &frames[f][i], sizeof(double)), 0)
            << "pixel " << i << ": " << values[i] << " where pydicom reads " << frames[f][i];
    }
  }
}

TEST(DicomPixelForm, FormsAndUnitsAreReadFromTheDataSet) {
  SKIP_WITHOUT_PYDICOM();
  testdata::TempDir dir;
  Reference reference;
  const std::string why = MakeReference(dir, &reference);
  if (why == "skip") GTEST_SKIP() << "numpy or pydicom missing (run scripts/setup)";
  ASSERT_EQ(why, "");
  struct Case {
    std::string path;
    int32_t kind, bits;
    double slope, intercept;
    bool oneBit;
    std::string unit;
  };
  const Case cases[] = {
      {testdata::PydicomFile("rtdose.dcm"), dicom::kSampleInteger, 32, 1e-6, 0, false, "relative"},
      {dir.file("pm_float32.dcm"), dicom::kSampleFloat, 32, 2.5, -1.25, false, "mm2/s"},
      {dir.file("pm_float64.dcm"), dicom::kSampleFloat, 64, 1, 0, false, ""},
      {dir.file("seg_1bit.dcm"), dicom::kSampleInteger, 1, 1, 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    parsertest::Parser parser;
    ASSERT_EQ(parser.OpenFile(c.path), media::noErr);
    // The third frame of a 5 x 5 segmentation starts at bit 50: the third bit of its 7th byte.
    const int32_t frame = c.oneBit ? 2 : 0;
    dicom::DicomPixelInfo info;
    ASSERT_EQ(dicom::BuildDicomPixelInfo(frame, nullptr, 2, parser.ci(), &info), media::noErr);
    media::DisposeHandle(info.fragmentInfo);
    dicom::DicomPixelForm form;
    ASSERT_EQ(dicom::ReadDicomPixelForm(parser.ci(), frame, info, &form), media::noErr);
    EXPECT_EQ(form.sampleKind, c.kind);
    EXPECT_EQ(form.bitsAllocated, c.bits);
    EXPECT_EQ(form.slope, c.slope);
    EXPECT_EQ(form.intercept, c.intercept);
    EXPECT_EQ(form.OneBit(), c.oneBit);
    EXPECT_EQ(form.RealValued(), !c.oneBit);
    if (c.oneBit) {
      EXPECT_EQ(form.firstBit, 2);
      EXPECT_EQ(info.frameSize, 4);  // bits 50..74: bytes 6 to 9
      EXPECT_EQ(info.frameCount, 7);
    }
    if (c.unit == "relative")
      EXPECT_EQ(form.unit, kUnitRelativeDose);
    else if (c.unit.empty())
      EXPECT_EQ(form.unit, kUnitNone);
    else
      EXPECT_EQ(PixelValueUnitName(form.unit), c.unit);
  }
}

// A frame's bytes cut short, bits stored outside the sample, a first bit past the byte: each is
// refused without reading past the bytes it is given (the address sanitizer watches).
TEST(DicomPixelForm, HostileFramesAreRefusedInsideTheirBytes) {
  dicom::DicomPixelInfo info;
  info.rows = 3;
  info.columns = 4;
  info.samplesPerPixel = 1;
  info.bitsStored = 32;
  info.highBit = 31;
  info.pixelRepresentation = 1;
  dicom::DicomPixelForm form;
  form.bitsAllocated = 32;
  std::vector<double> out(12);
  {
    const std::vector<uint8_t> bytes(47, 0xFF);  // one byte short of 12 samples
    EXPECT_EQ(dicom::DecodeRealValues(info, form, bytes.data(), bytes.size(), out.data()),
              media::codecSizeErr);
    const std::vector<uint8_t> whole(48, 0xFF);
    ASSERT_EQ(dicom::DecodeRealValues(info, form, whole.data(), whole.size(), out.data()),
              media::noErr);
    EXPECT_EQ(out[11], -1);  // signed 32 bits
    info.highBit = 32;
    EXPECT_EQ(dicom::DecodeRealValues(info, form, whole.data(), whole.size(), out.data()),
              media::codecBadDataErr);
    info.highBit = 31;
    info.bitsStored = 12;
    info.highBit = 11;
    ASSERT_EQ(dicom::DecodeRealValues(info, form, whole.data(), whole.size(), out.data()),
              media::noErr);
    EXPECT_EQ(out[0], -1);  // 12 stored bits, sign-extended
  }
  {
    form.sampleKind = dicom::kSampleFloat;
    form.bitsAllocated = 64;
    const std::vector<uint8_t> bytes(95, 0);
    EXPECT_EQ(dicom::DecodeRealValues(info, form, bytes.data(), bytes.size(), out.data()),
              media::codecSizeErr);
  }
  {
    dicom::DicomPixelForm bit;
    bit.bitsAllocated = 1;
    bit.firstBit = 5;
    std::vector<uint8_t> pixels(12);
    const std::vector<uint8_t> bytes(2, 0xFF);  // 16 bits: 11 from bit 5, one short of 12
    EXPECT_EQ(dicom::UnpackOneBitFrame(info, bit, bytes.data(), bytes.size(), pixels.data(), 4),
              media::codecSizeErr);
    const std::vector<uint8_t> three = {0xE0, 0xFF, 0x01};
    ASSERT_EQ(dicom::UnpackOneBitFrame(info, bit, three.data(), three.size(), pixels.data(), 4),
              media::noErr);
    EXPECT_EQ(pixels, std::vector<uint8_t>(12, 1));
    bit.firstBit = 8;
    EXPECT_EQ(dicom::UnpackOneBitFrame(info, bit, three.data(), three.size(), pixels.data(), 4),
              media::codecBadDataErr);
  }
  {
    // A description's form that another version wrote, or cut short, is not taken.
    dicom::DicomPixelForm read;
    std::vector<uint8_t> block = dicom::DicomPixelFormToBlock(form);
    ASSERT_EQ(dicom::DicomPixelFormFromBlock(block.data(), block.size(), &read), media::noErr);
    EXPECT_EQ(read.bitsAllocated, 64);
    EXPECT_EQ(dicom::DicomPixelFormFromBlock(block.data(), block.size() - 1, &read),
              media::paramErr);
    block[3] = 2;
    EXPECT_EQ(dicom::DicomPixelFormFromBlock(block.data(), block.size(), &read), media::paramErr);
  }
}

// FNV-1a (64-bit) over each value's bytes, little-endian, as bench/decode_frames sums a frame.
template <typename T>
uint64_t Checksum(const std::vector<T>& values) {
  uint64_t h = 1469598103934665603ull;
  for (const T v : values) {
    uint8_t bytes[sizeof v];
    std::memcpy(bytes, &v, sizeof v);
    for (uint8_t b : bytes) {
      h ^= b;
      h *= 1099511628211ull;
    }
  }
  return h;
}

// bench/decode_frames, which checks what the decoders make of files, reads them as the viewer
// does (the DICOM importer selects, describes and reads each frame; the decompressor component
// draws it) and takes every form the viewer shows: real values for frames of 32-bit integers and
// floats, as the probe reads them, bits for one-bit frames.
TEST(DicomPixelForm, TheFrameCheckerReadsEveryFormAsTheViewerShowsIt) {
  SKIP_WITHOUT_PYDICOM();
  testdata::TempDir dir;
  Reference reference;
  const std::string why = MakeReference(dir, &reference);
  if (why == "skip") GTEST_SKIP() << "numpy or pydicom missing (run scripts/setup)";
  ASSERT_EQ(why, "");
  std::vector<std::string> args = {std::string(OSTREL_BINARY_DIR) + "/bench/decode_frames"};
  for (const auto& entry : reference) args.push_back(PathOf(dir, entry.first));
  std::string output;
  ASSERT_EQ(testdata::RunProgram(args, output), "") << output;
  std::map<std::string, std::vector<std::vector<std::string>>> lines;  // by file name
  std::istringstream listing(output);
  std::string line;
  while (std::getline(listing, line)) {
    std::vector<std::string> fields;
    std::istringstream words(line);
    std::string field;
    while (std::getline(words, field, '\t')) fields.push_back(field);
    if (fields.size() != 7) continue;
    lines[fields[0].substr(fields[0].rfind('/') + 1)].push_back(fields);
  }
  for (const auto& [name, frames] : reference) {
    SCOPED_TRACE(name);
    ASSERT_EQ(lines[name].size(), frames.size()) << output;
    for (size_t f = 0; f < frames.size(); ++f) {
      SCOPED_TRACE(f);
      const std::vector<std::string>& got = lines[name][f];
      EXPECT_EQ(got[1], std::to_string(f + 1));
      const auto [low, high] = std::minmax_element(frames[f].begin(), frames[f].end());
      EXPECT_EQ(std::strtod(got[4].c_str(), nullptr), *low);
      EXPECT_EQ(std::strtod(got[5].c_str(), nullptr), *high);
      char sum[17];
      const bool bits = name.find("1bit") != std::string::npos;
      std::snprintf(sum, sizeof sum, "%016llx",
                    static_cast<unsigned long long>(
                        bits ? Checksum(std::vector<int32_t>(frames[f].begin(), frames[f].end()))
                             : Checksum(frames[f])));
      EXPECT_EQ(got[6], sum);
    }
  }
}

}  // namespace
