// The decompressor through the media layer: a 'dmex' description and one frame decoded by
// FDecompressImage with the decompressor instance, then its private requests.

#include "components/DicomDecompressor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "components/DicomPixelInfo.h"
#include "decompressor_test_support.h"
#include "media/ImageCompression.h"
#include "media/MediaLayer.h"
#include "media/PixMap.h"

namespace {

using Instance = decomptest::DecompressorInstance;

// A 4×2 unsigned 12-bit MONOCHROME2 frame, little-endian, with its description.
struct Frame {
  // Pixel bytes, two per value with the low byte first. Eight values give the 16 bytes that a 4×2
  // frame at two bytes per sample needs.
  std::vector<uint8_t> data;
  // Owned by the Frame: created in the constructor and released in the destructor. Code that
  // borrows it must not outlive the Frame.
  media::ImageDescriptionHandle desc = nullptr;
  // `values` must hold eight entries in row order, because rows, columns, width and height are
  // fixed at 4×2 below. A negative `paddingValue` means the description declares no padding; zero
  // or more declares that stored value as padding.
  explicit Frame(const std::vector<uint16_t>& values, int32_t photometric = dicom::kMonochrome2,
                 int32_t paddingValue = -1) {
    for (uint16_t v : values) {
      // The cast keeps the low byte and the shift on the next line yields the high one, so 4095
      // (0x0FFF) is stored as FF 0F whatever the host byte order.
      data.push_back(static_cast<uint8_t>(v));
      data.push_back(static_cast<uint8_t>(v >> 8));
    }
    dicom::DicomPixelInfo p;
    p.rows = 2;
    p.columns = 4;
    p.bitsAllocated = 16;
    p.bitsStored = 12;
    p.highBit = 11;
    p.bytesPerSample = 2;
    p.pixelRepresentation = 0;
    p.photometric = photometric;
    p.codecClass = dicom::kCodecNative;
    // Zero is a legitimate padding value, so the test is for negative numbers and the default of
    // -1 leaves the padding fields untouched.
    if (paddingValue >= 0) {
      p.paddingState = 1;
      p.paddingValue = paddingValue;
    }
    (void)media::NewImageDescription(&desc);
    desc->cType = 'DICM';
    desc->vendor = 'OST ';
    // Width and height repeat the columns and rows written into the pixel info; change both places
    // together if the frame size changes.
    desc->width = 4;
    desc->height = 2;
    desc->depth = 40;
    desc->clutID = -1;
    // Taken from the real buffer, 16 bytes here. The short-frame test overwrites this field to
    // describe a truncated frame.
    desc->dataSize = static_cast<int32_t>(data.size());
    // Spelled byte by byte so that the extension reads 'b16g' in memory order on any host, which a
    // four-character integer constant would not guarantee.
    const uint8_t cspc[4] = {'b', '1', '6', 'g'};
    (void)media::AddImageDescriptionExtension(desc, cspc, 4, 'cspc');
    (void)dicom::SerializeDicomPixelInfo(&p, desc);
  }
  ~Frame() { media::DisposeImageDescription(desc); }
};

// Returns the eight pixels of a 4×2 'b16g' map in row order as plain integers. The size is fixed
// in the loops, so a smaller map must not be passed.
std::vector<int32_t> ReadB16(media::PixMapHandle pm) {
  std::vector<int32_t> out;
  media::LockPixels(pm);
  const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm));
  // Rows may be padded beyond their 8 bytes of pixels, so row starts are computed from the map's
  // own row bytes rather than from the width.
  const int32_t rb = media::GetPixRowBytes(pm);
  // 'b16g' samples are big-endian, unlike the frame data: the bytes 0F FF are put together as
  // (0x0F << 8) | 0xFF = 4095.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      out.push_back((base[y * rb + 2 * x] << 8) | base[y * rb + 2 * x + 1]);
  return out;
}

// Every frame of a sequence starts from the description as it was preflighted: the padding
// replacement of one frame must not leave the next one's padding pixels unreplaced.
TEST(DicomDecompressorTest, SequenceFramesEachReplaceTheirPadding) {
  Instance inst;
  ASSERT_NE(inst.ci, nullptr);
  // 4095 is declared as padding in both frames. It is also the largest 12-bit value, so padding
  // left in place would show up as a maximum of 4095 instead of 3000 or 2500.
  Frame first({4095, 100, 200, 300, 1000, 2000, 3000, 4095}, dicom::kMonochrome2, 4095);
  Frame second({4095, 4095, 50, 300, 1000, 2000, 2500, 4095}, dicom::kMonochrome2, 4095);
  // The window option is left out, so the output carries stored values that can be compared
  // directly with the measured minimum.
  ASSERT_EQ(
      media::CallComponentFunction(inst.ci, dicom::kDecompressorSetFlagsSelect,
                                   uint32_t{dicom::kOptionModality | dicom::kOptionStatistics}),
      0);
  media::GWorldPtr world = nullptr;
  media::Rect r{0, 0, 2, 4};
  ASSERT_EQ(media::QTNewGWorld(&world, 'b16g', &r, nullptr, nullptr, 0), media::noErr);
  media::ImageSequence seq = 0;
  // The sequence is opened once with the first frame's description. The second frame later
  // contributes only its bytes, so the padding declaration it is decoded with has to come from
  // here.
  ASSERT_EQ(media::DecompressSequenceBegin(&seq, first.desc, world, nullptr, nullptr, nullptr,
                                           media::srcCopy, nullptr, 0, media::codecNormalQuality,
                                           inst.ci),
            media::noErr);
  // Each frame is paired with its expected minimum and maximum, padding excluded. Pointers are
  // used because a copied Frame would share the handle and dispose of it a second time.
  const std::pair<const Frame*, std::array<int32_t, 2>> frames[] = {{&first, {100, 3000}},
                                                                    {&second, {50, 2500}}};
  for (const auto& [frame, range] : frames) {
    ASSERT_EQ(
        media::DecompressSequenceFrameS(
            seq, frame->data.data(), static_cast<int64_t>(frame->data.size()), 0, nullptr, nullptr),
        media::noErr);
    // Queried after each frame, so the statistics must belong to the frame just decoded: 100 to
    // 3000 first, then 50 to 2500.
    int32_t mm[4] = {};
    ASSERT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorGetPropertySelect,
                                           media::FourCC{'S_MM'}, mm),
              media::noErr);
    EXPECT_EQ(mm[0], range[0]);
    EXPECT_EQ(mm[1], range[1]);
    // Padding pixels show as the frame's minimum.
    EXPECT_EQ(ReadB16(world->portPixMap)[0], range[0]);
  }
  // The sequence draws into `world`, so it is ended before the world is disposed of.
  EXPECT_EQ(media::CDSequenceEnd(seq), media::noErr);
  media::DisposeGWorld(world);
}

// The order of calls matters here: the statistics request must fail before the decode and succeed
// after it, and the window, limits and pixel requests further down depend on the range that the
// decode measured.
TEST(DicomDecompressorTest, DecodesStoredValuesAndReportsThem) {
  Instance inst;
  ASSERT_NE(inst.ci, nullptr);
  Frame frame({0, 100, 200, 300, 1000, 2000, 3000, 4095});
  uint32_t flags = 0;
  // The flags can be read before anything has been decoded, whereas the 'S_MM' request just below
  // answers kNotDecodedErr at that stage.
  ASSERT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorGetFlagsSelect, &flags), 0);
  int32_t mm[4] = {};
  EXPECT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorGetPropertySelect,
                                         media::FourCC{'S_MM'}, mm),
            dicom::kNotDecodedErr);
  // Stored values with statistics, no window.
  ASSERT_EQ(
      media::CallComponentFunction(inst.ci, dicom::kDecompressorSetFlagsSelect,
                                   uint32_t{dicom::kOptionModality | dicom::kOptionStatistics}),
      0);
  media::Rect r{0, 0, 2, 4};
  media::PixMapHandle dst = nullptr;
  ASSERT_EQ(media::NewPixMapForFormat(&dst, 'b16g', &r, nullptr), media::noErr);
  ASSERT_EQ(media::FDecompressImage(frame.data.data(), 0, frame.desc, dst, nullptr, nullptr, 0,
                                    nullptr, media::codecNormalQuality, inst.ci),
            media::noErr);
  // Without the window option the 12-bit numbers pass through unscaled: 4095 stays 4095 and is not
  // stretched to 65535.
  EXPECT_EQ(ReadB16(dst), (std::vector<int32_t>{0, 100, 200, 300, 1000, 2000, 3000, 4095}));
  ASSERT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorGetPropertySelect,
                                         media::FourCC{'S_MM'}, mm),
            0);
  // The four numbers form two minimum and maximum pairs, which agree for this frame.
  EXPECT_EQ(mm[0], 0);
  EXPECT_EQ(mm[1], 4095);
  EXPECT_EQ(mm[2], 0);
  EXPECT_EQ(mm[3], 4095);
  ASSERT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorSetOutputPixelFormatSelect,
                                         media::OSType{'b16g'}),
            0);
  // No presets: the default window spans the measured range.
  int32_t width = 0, centre = 0;
  // The measured range 0 to 4095 gives a width of 4095 - 0 = 4095 and a centre of 2047.5, which is
  // reported as the integer 2047.
  ASSERT_EQ(
      media::CallComponentFunction(inst.ci, dicom::kDecompressorGetWindowSelect, &width, &centre),
      0);
  EXPECT_EQ(width, 4095);
  EXPECT_EQ(centre, 2047);
  int32_t minW = 0, lowC = 0, maxW = 0, highC = 0;
  ASSERT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorGetWindowLimitsSelect, &minW,
                                         &lowC, &maxW, &highC),
            0);
  // The width may run from 1 to the measured span of 4095. The centre limits lie half that maximum
  // width, 2047.5, outside either end of the range.
  EXPECT_EQ(minW, 1);
  EXPECT_EQ(maxW, 4095);
  EXPECT_EQ(lowC, -2047);  // 0 - 2047.5, the negative fraction not rounded up
  EXPECT_EQ(highC, 6143);  // 4095 + 2047.5 rounded half up
  // Pixel values through the current window [0, 4094]: brightness for 'b16g'.
  uint16_t storedValue = 0;
  int32_t displayValue = -1;
  // The coordinates are column, then row: (3, 1) is the last pixel of the 4×2 frame, index 1 * 4 +
  // 3 = 7, holding 4095. That is above the window's upper edge of 4094, so its brightness is
  // clamped to 255.
  ASSERT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorGetPixelValueSelect, dst,
                                         int16_t{3}, int16_t{1}, &storedValue, &displayValue),
            0);
  EXPECT_EQ(storedValue, 4095);
  EXPECT_EQ(displayValue, 255);
  ASSERT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorGetPixelValueSelect, dst,
                                         int16_t{0}, int16_t{0}, &storedValue, &displayValue),
            0);
  EXPECT_EQ(displayValue, 0);
  // Column 4 is one past the last valid column, 3, so the request is refused with a parameter
  // error.
  EXPECT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorGetPixelValueSelect, dst,
                                         int16_t{4}, int16_t{0}, &storedValue, &displayValue),
            -50);
  float fileValue = 0;
  ASSERT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorToFileUnitsSelect,
                                         int32_t{100}, &fileValue, uint32_t{0}),
            0);
  EXPECT_FLOAT_EQ(fileValue, 100);
  // 70000 does not fit in 16 bits (the largest value is 65535), so it is refused, while 100 above
  // converts to itself.
  EXPECT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorToFileUnitsSelect,
                                         int32_t{70000}, &fileValue, uint32_t{0}),
            -50);
  float pw = 0, pc = 0;
  // The frame carries no presets, so both indexes fail, but with different codes: callers can tell
  // index -3 from index 1 by the error.
  EXPECT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorGetWindowPresetSelect, &pw,
                                         &pc, int32_t{-3}),
            -41003);
  EXPECT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorGetWindowPresetSelect, &pw,
                                         &pc, int32_t{1}),
            -40002);
  media::Handle h = nullptr;
  const uint32_t shift[2] = {0x3F800000u, 0x40000000u};
  // Parameter number 6 is rejected, while the same data is accepted as number 1, so the refusal
  // depends on the number and not on the contents.
  EXPECT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorSetParameterSelect,
                                         int32_t{6}, shift),
            -50);
  ASSERT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorSetParameterSelect,
                                         int32_t{1}, shift),
            0);
  // The value comes back in a handle that the caller must dispose of. Its size and bytes must
  // match the eight bytes that were set.
  ASSERT_EQ(
      media::CallComponentFunction(inst.ci, dicom::kDecompressorGetParameterSelect, int32_t{1}, &h),
      0);
  ASSERT_EQ(media::GetHandleSize(h), 8);
  EXPECT_EQ(std::memcmp(*h, shift, 8), 0);
  media::DisposeHandle(h);
  media::DisposePixMap(dst);
}

// A description that differs only in its window is decoded as the same one (the window is
// taken); one that differs in its pixels, lookup tables, presets or size is not.
TEST(DicomDecompressorTest, EquivalentDescriptionsDifferAtMostInTheirWindow) {
  Instance inst;
  ASSERT_NE(inst.ci, nullptr);
  Frame frame({0, 999, 1000, 1500, 1999, 2000, 3000, 4095});
  media::Rect r{0, 0, 2, 4};
  media::PixMapHandle dst = nullptr;
  ASSERT_EQ(media::NewPixMapForFormat(&dst, 'b16g', &r, nullptr), media::noErr);
  // Equivalence is judged against what the instance last decoded, so a decode has to come before
  // the comparisons.
  ASSERT_EQ(media::FDecompressImage(frame.data.data(), 0, frame.desc, dst, nullptr, nullptr, 0,
                                    nullptr, media::codecMinQuality, inst.ci),
            media::noErr);
  auto equivalent = [&](media::ImageDescriptionHandle d) {
    // Starts as true, so a call that failed to write its answer could not pass for a correct "not
    // equivalent".
    bool eq = true;
    EXPECT_EQ(media::ImageCodecIsImageDescriptionEquivalent(inst.ci, d, &eq), media::noErr);
    return eq;
  };
  // Gives each variation its own description to alter, leaving `frame.desc` as the unchanged
  // reference, and disposes of it when the test ends.
  struct Copy {
    media::ImageDescriptionHandle d = nullptr;
    explicit Copy(media::ImageDescriptionHandle from) {
      (void)media::CopyImageDescription(from, &d);
    }
    ~Copy() { media::DisposeImageDescription(d); }
  };
  EXPECT_TRUE(equivalent(frame.desc));

  Copy windowed(frame.desc);
  const uint8_t dvoi[8] = {0x00, 0x00, 0x05, 0xDC, 0x00, 0x00, 0x03, 0xE8};  // 1500, 1000
  (void)media::AddImageDescriptionExtension(windowed.d, dvoi, 8, 'DVOI');
  EXPECT_TRUE(equivalent(windowed.d));
  int32_t vp[3] = {};
  // No decode has happened since the comparison, so a window of 1500 and 1000 here shows that the
  // equivalence request itself handed the new window to the instance.
  ASSERT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorGetPropertySelect,
                                         media::FourCC{'S_VP'}, vp),
            media::noErr);
  float c = 0, w = 0;
  // The last two slots hold the bits of floats in an integer array. Copying the bytes reads them
  // without converting the integers or breaking the aliasing rules.
  std::memcpy(&c, &vp[1], 4);
  std::memcpy(&w, &vp[2], 4);
  EXPECT_EQ(vp[0], 1);
  EXPECT_FLOAT_EQ(c, 1500);
  EXPECT_FLOAT_EQ(w, 1000);

  // The pixel values are the same as in the decoded frame; only the photometric interpretation
  // differs, and that alone must break equivalence.
  Frame inverted({0, 999, 1000, 1500, 1999, 2000, 3000, 4095}, dicom::kMonochrome1);
  EXPECT_FALSE(equivalent(inverted.desc));
  Copy presets(frame.desc);
  // Unlike the integers of 'DVOI', these numbers are big-endian floats: 0x447A0000 is 1000 and
  // 0x43C80000 is 400.
  const uint8_t dvpa[12] = {0, 0, 0, 1, 0x44, 0x7A, 0, 0, 0x43, 0xC8, 0, 0};  // {1000, 400}
  (void)media::AddImageDescriptionExtension(presets.d, dvpa, 12, 'DVPA');
  EXPECT_FALSE(equivalent(presets.d));
  Copy wider(frame.desc);
  // Only the outer width changes; the embedded pixel description still says four columns.
  wider.d->width = 5;
  EXPECT_FALSE(equivalent(wider.d));
  Copy foreign(frame.desc);
  (void)media::RemoveImageDescriptionExtension(foreign.d, 'dmex', 1);
  (void)media::RemoveImageDescriptionExtension(foreign.d, 'cspc', 1);
  EXPECT_FALSE(equivalent(foreign.d));

  EXPECT_EQ(media::ImageCodecIsImageDescriptionEquivalent(inst.ci, nullptr, nullptr),
            media::paramErr);
  media::DisposePixMap(dst);
}

// 'DVOI' holds a big-endian {centre, width}; with the window applied, the frame comes out
// through it.
TEST(DicomDecompressorTest, DvoiWindowIsBigEndianCentreThenWidth) {
  Instance inst;
  ASSERT_NE(inst.ci, nullptr);
  // The values sit on and just beside the edges of the window [1000, 1999], so a window that is
  // off by one changes an output pixel.
  Frame frame({0, 999, 1000, 1500, 1999, 2000, 3000, 4095});
  const uint8_t dvoi[8] = {0x00, 0x00, 0x05, 0xDC, 0x00, 0x00, 0x03, 0xE8};  // 1500, 1000
  ASSERT_EQ(media::AddImageDescriptionExtension(frame.desc, dvoi, 8, 'DVOI'), media::noErr);
  const uint8_t hint[4] = {0x00, 0x00, 0x00, 0xA3};  // window, modality, statistics, VOI table
  // The options travel in the description here instead of being set by a request. They are
  // big-endian too, and are read back below as 0xA3.
  ASSERT_EQ(media::AddImageDescriptionExtension(frame.desc, hint, 4, 'DHNT'), media::noErr);
  media::Rect r{0, 0, 2, 4};
  media::PixMapHandle dst = nullptr;
  ASSERT_EQ(media::NewPixMapForFormat(&dst, 'b16g', &r, nullptr), media::noErr);
  ASSERT_EQ(media::FDecompressImage(frame.data.data(), 0, frame.desc, dst, nullptr, nullptr, 0,
                                    nullptr, media::codecMinQuality, inst.ci),
            media::noErr);
  uint32_t flags = 0;
  (void)media::CallComponentFunction(inst.ci, dicom::kDecompressorGetFlagsSelect, &flags);
  EXPECT_EQ(flags, 0xA3u);
  int32_t vp[3] = {};
  ASSERT_EQ(media::CallComponentFunction(inst.ci, dicom::kDecompressorGetPropertySelect,
                                         media::FourCC{'S_VP'}, vp),
            0);
  float c = 0, w = 0;
  std::memcpy(&c, &vp[1], 4);
  std::memcpy(&w, &vp[2], 4);
  EXPECT_EQ(vp[0], 1);
  EXPECT_FLOAT_EQ(c, 1500);
  EXPECT_FLOAT_EQ(w, 1000);
  // Window [1000, 1999] as a 16-bit ramp.
  const auto out = ReadB16(dst);
  // The lower edge is 1500 - 1000 / 2 = 1000, so 0, 999 and 1000 all come out black. With centre
  // and width swapped the window would start at 1000 - 750 = 250, and 999 would no longer be zero.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0);
  // The upper edge is 1000 + 1000 - 1 = 1999: that value already reaches full white, and 2000 is
  // clamped to it.
  EXPECT_EQ(out[4], 65535);
  EXPECT_EQ(out[5], 65535);
  // 1500 lies 500 steps into a ramp of 999, and 500 / 999 * 65535 is about 32800. The tolerance
  // leaves room for the ramp's rounding.
  EXPECT_NEAR(out[3], 32800, 100);
  media::DisposePixMap(dst);
}

TEST(DicomDecompressorTest, StandardRequests) {
  Instance inst;
  ASSERT_NE(inst.ci, nullptr);
  EXPECT_EQ(media::GetComponentVersion(inst.ci), 0x30006);
  media::CodecInfo info;
  ASSERT_EQ(media::ImageCodecGetCodecInfo(inst.ci, &info), 0);
  // The type name is a Pascal string: the first byte is the length and the text follows without a
  // terminator, so the string is built from both.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.typeName + 1), info.typeName[0]),
            "DICOM Image");
  EXPECT_EQ(info.formatFlags, 0x1FF9);
  EXPECT_EQ(media::ImageCodecGetCodecInfo(inst.ci, nullptr), -50);
  // A description without 'dmex' that is not 'b16g' is refused.
  media::ImageDescriptionHandle desc = nullptr;
  (void)media::NewImageDescription(&desc);
  desc->cType = 'DICM';
  desc->width = 4;
  desc->height = 2;
  desc->depth = 40;
  // The size agrees with the eight bytes supplied, one for each of the 4×2 pixels, so the refusal
  // cannot be put down to a short frame.
  desc->dataSize = 8;
  std::vector<uint8_t> data(8);
  media::Rect r{0, 0, 2, 4};
  media::PixMapHandle dst = nullptr;
  ASSERT_EQ(media::NewPixMapForFormat(&dst, 40, &r, nullptr), media::noErr);
  EXPECT_EQ(media::FDecompressImage(data.data(), 0, desc, dst, nullptr, nullptr, 0, nullptr,
                                    media::codecNormalQuality, inst.ci),
            -8962);
  media::DisposePixMap(dst);
  media::DisposeImageDescription(desc);
}

// Records every progress call and answers `stopAnswer` to the update of step `stopAt`.
struct ProgressLog {
  // Holds open and close calls as well as updates, in order of arrival, so that a test can compare
  // the whole conversation.
  std::vector<std::pair<int16_t, int32_t>> calls;  // message, tenths
  // The default of -1 matches no step, so such a log only records and never stops the decode.
  int32_t stopAt = -1;
  media::OSErr stopAnswer = media::userCanceledErr;
  // Static so that it can serve as a plain procedure pointer. The log arrives through `refCon` and
  // must stay alive until the decode returns.
  static media::OSErr Record(int16_t message, media::Fixed fraction, intptr_t refCon) {
    auto* log = reinterpret_cast<ProgressLog*>(refCon);
    // Rounds a 16.16 fraction to the nearest tenth. For example, 0.8 is held as 52428; times ten
    // it is 524280, which plain division by 65536 would cut to 7, but adding half first gives 8.
    // The 64-bit product keeps large fractions from overflowing.
    const auto tenths =
        static_cast<int32_t>((int64_t{fraction} * 10 + media::fixed1 / 2) / media::fixed1);
    log->calls.emplace_back(message, tenths);
    // Only update messages can be answered with the stop code; open and close are always answered
    // with noErr.
    return message == media::codecProgressUpdatePercent && tenths == log->stopAt ? log->stopAnswer
                                                                                 : media::noErr;
  }
};

// A frame shorter than its description is refused without reading past the data, and the
// progress procedure's close answer never turns that refusal into success.
TEST(DicomDecompressorTest, ShortFrameIsRefusedWithOrWithoutProgress) {
  struct Case {
    const char* name;
    bool withProgress;
    uint32_t options;
  };
  const Case cases[] = {
      {"plain", false, dicom::kDefaultOptions},
      {"progress, statistics", true, dicom::kDefaultOptions},
      {"progress, no statistics", true, dicom::kDefaultOptions & ~dicom::kOptionStatistics},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Instance inst;
    ASSERT_NE(inst.ci, nullptr);
    ASSERT_EQ(inst.SetFlags(c.options), media::noErr);
    Frame frame({1, 2, 3, 4, 5, 6, 7, 8});
    // The description calls for 16 bytes, but this block has exactly 10, so a memory checker can
    // catch any read past its end. The frame's own 16 bytes are not used.
    std::unique_ptr<uint8_t[]> shortData(new uint8_t[10]());
    // The stated size is shortened along with the size passed to the call, so both agree on 10 and
    // only the pixel dimensions reveal the shortage.
    frame.desc->dataSize = 10;
    media::Rect r{0, 0, 2, 4};
    media::PixMapHandle dst = nullptr;
    ASSERT_EQ(media::NewPixMapForFormat(&dst, 'b16g', &r, nullptr), media::noErr);
    ProgressLog log;
    media::ICMProgressProcRecord proc{ProgressLog::Record, reinterpret_cast<intptr_t>(&log)};
    EXPECT_EQ(media::FDecompressImage(shortData.get(), 10, frame.desc, dst, nullptr, nullptr, 0,
                                      nullptr, media::codecNormalQuality, inst.ci, nullptr,
                                      c.withProgress ? &proc : nullptr),
              media::codecSizeErr);
    if (c.withProgress) {
      ASSERT_FALSE(log.calls.empty());
      // The close call arrives even though the decode failed, and the log answers it with noErr;
      // the error checked above must survive that answer.
      EXPECT_EQ(log.calls.back().first, media::codecProgressClose);
    }
    media::DisposePixMap(dst);
  }
}

// A grey decode reports its steps in order, and a non-zero answer at any step ends the decode
// with that answer (the procedure still gets its close).
TEST(DicomDecompressorTest, ProgressStepsOfAGreyDecodeAndStopEndingIt) {
  using Calls = std::vector<std::pair<int16_t, int32_t>>;
  // The second number is the progress in tenths. Open and close both carry 0.
  const Calls all = {
      {media::codecProgressOpen, 0},          {media::codecProgressUpdatePercent, 1},
      {media::codecProgressUpdatePercent, 2}, {media::codecProgressUpdatePercent, 8},
      {media::codecProgressUpdatePercent, 9}, {media::codecProgressUpdatePercent, 10},
      {media::codecProgressClose, 0}};
  // -1 lets the decode run to its end, and each other value stops it at one reported step,
  // including the last one, 10. A fresh instance and log each time keep one stop from affecting
  // the next run.
  for (int32_t stopAt : {-1, 1, 2, 8, 9, 10}) {
    SCOPED_TRACE(stopAt);
    Instance inst;
    ASSERT_NE(inst.ci, nullptr);
    // With no window option, the successful run must return the stored values 1 to 8 unchanged.
    ASSERT_EQ(inst.SetFlags(dicom::kOptionModality | dicom::kOptionStatistics), media::noErr);
    Frame frame({1, 2, 3, 4, 5, 6, 7, 8});
    media::Rect r{0, 0, 2, 4};
    media::PixMapHandle dst = nullptr;
    ASSERT_EQ(media::NewPixMapForFormat(&dst, 'b16g', &r, nullptr), media::noErr);
    ProgressLog log;
    log.stopAt = stopAt;
    media::ICMProgressProcRecord proc{ProgressLog::Record, reinterpret_cast<intptr_t>(&log)};
    const media::OSErr err = media::FDecompressImage(
        frame.data.data(), static_cast<int64_t>(frame.data.size()), frame.desc, dst, nullptr,
        nullptr, 0, nullptr, media::codecNormalQuality, inst.ci, nullptr, &proc);
    Calls expected = all;
    if (stopAt < 0) {
      EXPECT_EQ(err, media::noErr);
      EXPECT_EQ(ReadB16(dst), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    } else {
      // This holds for step 10 as well: a stop at the final update still makes the decode return
      // the procedure's answer.
      EXPECT_EQ(err, media::userCanceledErr);
      // Calls up to the stopping step, then close.
      size_t keep = 0;
      while (expected[keep].second != stopAt || keep == 0) ++keep;
      // Keeps everything up to the stopping step plus the final close. For a stop at 2, `keep` is
      // 2, and erasing indexes 3 to 5 leaves open, 1, 2, close; for a stop at 10, `keep` is 5 and
      // the erased range is empty.
      expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(keep) + 1, expected.end() - 1);
    }
    EXPECT_EQ(log.calls, expected);
    media::DisposePixMap(dst);
  }
}

}  // namespace
