// Image descriptions built from DICOM files, and frames decoded through them by the
// decompressor, against DCMTK.

#include "components/DicomImageDescription.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "components/DicomDecompressor.h"
#include "components/DicomGreyPaths.h"
#include "media/ByteOrder.h"
#include "media/ImageCompression.h"
#include "media/MediaLayer.h"
#include "media/PixMap.h"
#include "tests/components/parser_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

// Copies out the first extension of the given type. A missing extension and one with no data both
// come back empty, so the tests use an empty result to mean that nothing of that type is carried.
std::vector<uint8_t> ExtensionBytes(media::ImageDescriptionHandle desc, media::FourCC type) {
  media::Handle h = nullptr;
  if (media::GetImageDescriptionExtension(desc, &h, type, 1) != media::noErr) return {};
  // A handle is a pointer to a pointer, so *h is the start of the data and the length comes from
  // the handle itself. The bytes are copied before the handle is disposed.
  std::vector<uint8_t> out(*h, *h + media::GetHandleSize(h));
  media::DisposeHandle(h);
  return out;
}

// Gives a fresh decompressor instance, or null if none can be found. The caller closes it with
// CloseComponent.
media::ComponentInstance OpenDecompressor() {
  (void)media::RegisterBuiltInComponents();
  // The static makes the registration run once per process, however many tests open a
  // decompressor. If it yields no component, the lookup below searches by type, subtype and
  // manufacturer; 'OST ' needs its trailing space to fill four characters.
  static media::Component c = dicom::RegisterDicomDecompressor();
  media::Component found = c;
  if (found == nullptr) {
    media::ComponentDescription d{media::decompressorComponentType, 'DICM', 'OST ', 0, 0};
    found = media::FindNextComponent(nullptr, d);
  }
  return found != nullptr ? media::OpenComponent(found) : nullptr;
}

// One grey image and what its description must hold. An empty cspc means that the extension must
// be absent.
struct DescriptionCase {
  const char* name;
  uint16_t bitsAllocated, bitsStored;
  bool window;
  int16_t depth, clutID;
  std::vector<uint8_t> cspc;
  std::vector<uint8_t> dvpa;
};

TEST(DicomImageDescriptionTest, DepthColourTableAndExtensions) {
  // 'DVPA' is 12 bytes even without a window: a big-endian count of 0 followed by zeros. With a
  // window the count is 1, then come two big-endian floats: 0x42200000 is 40.0 and 0x43C80000 is
  // 400.0.
  const std::vector<uint8_t> noPresets(12, 0);
  const std::vector<uint8_t> onePreset = {0, 0, 0, 1, 0x42, 0x20, 0, 0, 0x43, 0xC8, 0, 0};
  const DescriptionCase cases[] = {
      {"16-bit", 16, 16, false, 40, -1, {'b', '1', '6', 'g'}, noPresets},
      {"12-bit in 16", 16, 12, false, 40, -1, {'b', '1', '6', 'g'}, noPresets},
      {"8-bit", 8, 8, false, 40, 40, {}, noPresets},
      {"window 40/400", 16, 12, true, 40, -1, {'b', '1', '6', 'g'}, onePreset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testdata::ImageSpec spec;
    spec.rows = 3;
    spec.columns = 5;
    spec.bitsAllocated = c.bitsAllocated;
    spec.bitsStored = c.bitsStored;
    // The stored bits sit at the low end of the allocated word, so 12 stored bits give high bit
    // 11.
    spec.highBit = c.bitsStored - 1;
    if (c.window) {
      spec.windowCenter = 40;
      spec.windowWidth = 400;
    }
    testdata::TempDir dir;
    ASSERT_EQ(testdata::WriteDicom(dir.file("a.dcm"), spec), "");
    parsertest::Parser parser;
    ASSERT_EQ(parser.OpenFile(dir.file("a.dcm")), media::noErr);
    dicom::DicomPixelInfo info;
    // The pixel information has to be built first, because the image description is made from it.
    ASSERT_EQ(dicom::BuildDicomPixelInfo(0, nullptr, 2, parser.ci(), &info), media::noErr);
    media::ImageDescriptionHandle desc = nullptr;
    // Starts as true so that the check below proves that the call wrote false, and not merely that
    // the variable was left alone.
    bool passThrough = true;
    ASSERT_EQ(dicom::BuildDicomImageDescription(0, parser.ci(), &info, &desc, &passThrough),
              media::noErr);
    EXPECT_FALSE(passThrough);
    EXPECT_EQ(desc->cType, static_cast<media::FourCC>('DICM'));
    EXPECT_EQ(desc->vendor, static_cast<media::FourCC>('OST '));
    EXPECT_EQ(desc->width, 5);
    EXPECT_EQ(desc->height, 3);
    EXPECT_EQ(desc->depth, c.depth);
    EXPECT_EQ(desc->clutID, c.clutID);
    // The size follows the allocated bits, not the stored ones: 3 x 5 = 15 pixels take 15 bytes at
    // 8 bits and 30 at 16, also when just 12 bits are stored.
    EXPECT_EQ(desc->dataSize, 15 * (c.bitsAllocated / 8));
    EXPECT_EQ(ExtensionBytes(desc, 'cspc'), c.cspc);
    EXPECT_EQ(ExtensionBytes(desc, 'DVPA'), c.dvpa);
    const auto dmex = ExtensionBytes(desc, 'dmex');
    // Fatal on a wrong size, since the next check indexes byte 87 directly.
    ASSERT_EQ(dmex.size(), 116u);
    EXPECT_EQ(dmex[87], c.window ? 1 : 0);  // windowValid
    // 'dmex' is the last extension.
    int32_t count = 0;
    (void)media::CountImageDescriptionExtensionType(desc, 0, &count);
    // Type 0 starts the walk. Each call replaces the type with the one that follows it, and 0 or
    // an error ends the loop, which leaves the final type in last.
    media::FourCC type = 0, last = 0;
    while (media::GetNextImageDescriptionExtensionType(desc, &type) == media::noErr && type != 0)
      last = type;
    EXPECT_EQ(last, static_cast<media::FourCC>('dmex'));
    media::DisposeImageDescription(desc);
  }
}

// Built description, frame data from the parser, the decompressor through the media layer:
// the delivered 'b16g' values are DCMTK's stored values (unsigned, no transform).
TEST(DicomImageDescriptionTest, DecompressorDeliversDcmtkStoredValues) {
  // The three syntaxes differ in byte order and in how element headers are written, but the
  // samples delivered must be the same as DCMTK's in all of them.
  for (testdata::Syntax syntax : {testdata::Syntax::ExplicitLittle, testdata::Syntax::ExplicitBig,
                                  testdata::Syntax::ImplicitLittle}) {
    SCOPED_TRACE(testdata::SyntaxName(syntax));
    testdata::ImageSpec spec;
    spec.rows = 7;
    spec.columns = 9;
    spec.bitsAllocated = 16;
    spec.bitsStored = 12;
    spec.highBit = 11;
    spec.frames = 2;
    testdata::TempDir dir;
    ASSERT_EQ(testdata::WriteDicom(dir.file("a.dcm"), spec, syntax), "");
    // Holds the samples of both frames one after the other, 7 x 9 = 63 for each frame.
    std::vector<int32_t> expected;
    ASSERT_EQ(testdata::ReadStoredSamples(dir.file("a.dcm"), expected), "");
    parsertest::Parser parser;
    ASSERT_EQ(parser.OpenFile(dir.file("a.dcm")), media::noErr);
    media::ComponentInstance ci = OpenDecompressor();
    ASSERT_NE(ci, nullptr);
    // The options belong to this instance, so they are set before its first frame is decoded and
    // hold for both frames.
    ASSERT_EQ(
        media::CallComponentFunction(ci, dicom::kDecompressorSetFlagsSelect,
                                     uint32_t{dicom::kOptionModality | dicom::kOptionStatistics}),
        0);
    for (int32_t frame = 0; frame < 2; ++frame) {
      // Pixel information, description and data are all fetched anew for the frame in hand; mixing
      // them between frames would compare the wrong samples.
      dicom::DicomPixelInfo info;
      ASSERT_EQ(dicom::BuildDicomPixelInfo(frame, nullptr, 2, parser.ci(), &info), media::noErr);
      media::ImageDescriptionHandle desc = nullptr;
      // The last argument, the pass-through flag, is optional and may be null.
      ASSERT_EQ(dicom::BuildDicomImageDescription(frame, parser.ci(), &info, &desc, nullptr),
                media::noErr);
      std::vector<uint8_t> data;
      ASSERT_EQ(dicom::ReadFrameData(parser.ci(), frame, &data), media::noErr);
      // The order is top, left, bottom, right, so this is 7 rows of 9 columns.
      media::Rect r{0, 0, 7, 9};
      media::PixMapHandle dst = nullptr;
      ASSERT_EQ(media::NewPixMapForFormat(&dst, 'b16g', &r, nullptr), media::noErr);
      ASSERT_EQ(
          media::FDecompressImage(data.data(), static_cast<int64_t>(data.size()), desc, dst,
                                  nullptr, nullptr, 0, nullptr, media::codecNormalQuality, ci),
          media::noErr);
      // The pixels are locked before the base address is taken, so that the address stays valid
      // while the samples are read.
      media::LockPixels(dst);
      const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(dst));
      // Rows are stepped by the map's own row length, which may be more than the 18 bytes that 9
      // samples need.
      const int32_t rb = media::GetPixRowBytes(dst);
      // 'b16g' samples are read high byte first whatever the file's byte order was. Frame 1 at x
      // 3, y 2 is compared with expected[63 + 18 + 3], which is expected[84].
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
          ASSERT_EQ((base[y * rb + 2 * x] << 8) | base[y * rb + 2 * x + 1],
                    expected[size_t(frame) * 63 + y * 9 + x])
              << "frame " << frame << " at " << x << "," << y;
      media::DisposePixMap(dst);
      media::DisposeImageDescription(desc);
    }
    (void)media::CloseComponent(ci);
  }
}

// A Modality LUT Sequence becomes 'DMLT' (host-order entries, big-endian header) and the
// decompressor maps through it, clamping below the first and above the last entry.
TEST(DicomImageDescriptionTest, ModalityLutSequence) {
  // The file is put together by hand so that the lookup table's header and entries are known byte
  // by byte.
  parsertest::DicomBytes b;
  // This UID is Explicit VR Little Endian, so the values that follow are written low byte first.
  b.Preamble().Meta("1.2.840.10008.1.2.1");
  b.Str(0x0008, 0x0060, "CS", "CT");
  b.US(0x0028, 0x0002, 1).Str(0x0028, 0x0004, "CS", "MONOCHROME2");
  // One row of four columns, a pixel for each kind of lookup tested below.
  b.US(0x0028, 0x0010, 1).US(0x0028, 0x0011, 4);
  b.US(0x0028, 0x0100, 16).US(0x0028, 0x0101, 16).US(0x0028, 0x0102, 15).US(0x0028, 0x0103, 0);
  // The length 0xFFFFFFFF means undefined, so the sequence has to be closed by the delimiters that
  // ItemEnd and SeqEnd write.
  b.Header(0x0028, 0x3000, "SQ", 0xFFFFFFFF).Item();
  // The descriptor's three 16-bit values are 6 bytes: 3 entries, the first for stored value 100,
  // 16 bits per entry. The table thus covers the stored values 100 to 102.
  b.Header(0x0028, 0x3002, "US", 6);
  b.U16(3);
  b.U16(100);
  b.U16(16);
  // The entries are 7, 8 and 0x0109, low byte first. The last one has two different non-zero
  // bytes, so a wrong byte order would show.
  b.Elem(0x0028, 0x3006, "OW", {7, 0, 8, 0, 0x09, 0x01});
  b.ItemEnd().SeqEnd();
  // The pixels are 99, 100, 102 and 500 (0x01F4): one below the table, its first and last entries,
  // and one above it.
  b.Elem(0x7FE0, 0x0010, "OW", {99, 0, 100, 0, 102, 0, 0xF4, 0x01});
  parsertest::Parser parser;
  ASSERT_EQ(parser.OpenBytes(b.bytes), media::noErr);
  dicom::DicomPixelInfo info;
  ASSERT_EQ(dicom::BuildDicomPixelInfo(0, nullptr, 2, parser.ci(), &info), media::noErr);
  media::ImageDescriptionHandle desc = nullptr;
  ASSERT_EQ(dicom::BuildDicomImageDescription(0, parser.ci(), &info, &desc, nullptr), media::noErr);
  // Kind 2 is what a Modality LUT Sequence is expected to give here.
  EXPECT_EQ(info.rescaleKind, 2);
  const auto dmlt = ExtensionBytes(desc, 'DMLT');
  // A 28-byte header and three 16-bit entries. Of the header, the first five big-endian words are
  // compared: 6 data bytes, 3 entries, first value 100, 16 bits, and 0.
  ASSERT_EQ(dmlt.size(), 28u + 6u);
  EXPECT_EQ(std::vector<uint8_t>(dmlt.begin(), dmlt.begin() + 20),
            (std::vector<uint8_t>{0, 0, 0, 6, 0, 0, 0, 3, 0, 0, 0, 100, 0, 0, 0, 16, 0, 0, 0, 0}));
  media::ComponentInstance ci = OpenDecompressor();
  ASSERT_NE(ci, nullptr);
  ASSERT_EQ(media::CallComponentFunction(ci, dicom::kDecompressorSetFlagsSelect,
                                         uint32_t{dicom::kOptionModality}),
            0);
  std::vector<uint8_t> data;
  ASSERT_EQ(dicom::ReadFrameData(parser.ci(), 0, &data), media::noErr);
  media::Rect r{0, 0, 1, 4};
  media::PixMapHandle dst = nullptr;
  ASSERT_EQ(media::NewPixMapForFormat(&dst, 'b16g', &r, nullptr), media::noErr);
  ASSERT_EQ(media::FDecompressImage(data.data(), static_cast<int64_t>(data.size()), desc, dst,
                                    nullptr, nullptr, 0, nullptr, media::codecNormalQuality, ci),
            media::noErr);
  media::LockPixels(dst);
  const auto* p = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(dst));
  // 99 is clamped to the first entry and 100 maps to it, so both give 7. 102 maps to the last
  // entry and 500 is clamped to it, so both give 0x0109. Samples are delivered high byte first.
  EXPECT_EQ(std::vector<uint8_t>(p, p + 8), (std::vector<uint8_t>{0, 7, 0, 7, 1, 9, 1, 9}));
  media::DisposePixMap(dst);
  media::DisposeImageDescription(desc);
  (void)media::CloseComponent(ci);
}

// Palette attributes added with DCMTK to a file written by testdata::WriteDicom, in the file's
// own transfer syntax.
struct PaletteSpec {
  // Number of entries, first stored value mapped, bits per entry. The same descriptor is written
  // for all three channels, and nothing ties its count to the length of words, so a test can make
  // the two disagree.
  std::array<Uint16, 3> descriptor = {256, 0, 16};
  bool withDescriptor = true;
  bool segmented = false;  // the words go to (0028,1221..1223)
  // The default of -1 matches no channel, as the channels are numbered 0 to 2.
  int missingData = -1;    // a channel without data element
  // Red, green and blue as plain numbers; DCMTK puts them into the file's byte order when it
  // saves.
  std::array<std::vector<Uint16>, 3> words;
  // Enhanced MR functional groups: a shared rescale and one frame with window 40/400.
  bool functionalGroups = false;
};

// Returns an empty string on success and otherwise what went wrong, so that a test can compare the
// result with "" and have the reason printed. The file is rewritten at the same path, so it must
// have been written before this is called.
std::string AddPalette(const std::string& path, const PaletteSpec& p) {
  DcmFileFormat file;
  if (file.loadFile(path.c_str()).bad()) return "cannot load " + path;
  // Rewritten in place: nothing may still be read from the file while it is saved.
  file.loadAllDataIntoMemory();
  DcmDataset* ds = file.getDataset();
  // The syntax the file was loaded in is used again for saving, so a big-endian file stays
  // big-endian.
  const E_TransferSyntax xfer = ds->getOriginalXfer();
  if (p.functionalGroups) {
    DcmItem* shared = nullptr;
    DcmItem* pixelValue = nullptr;
    DcmItem* frame = nullptr;
    DcmItem* voi = nullptr;
    // The chain stops at the first failure, so each item pointer is used only after the call that
    // fills it has succeeded. The rescale is nested in the shared groups, the window in the first
    // per-frame item.
    if (ds->findOrCreateSequenceItem(DCM_SharedFunctionalGroupsSequence, shared, 0).bad() ||
        shared->findOrCreateSequenceItem(DCM_PixelValueTransformationSequence, pixelValue, 0)
            .bad() ||
        pixelValue->putAndInsertString(DCM_RescaleIntercept, "0").bad() ||
        pixelValue->putAndInsertString(DCM_RescaleSlope, "1").bad() ||
        pixelValue->putAndInsertString(DCM_RescaleType, "US").bad() ||
        ds->findOrCreateSequenceItem(DCM_PerFrameFunctionalGroupsSequence, frame, 0).bad() ||
        frame->findOrCreateSequenceItem(DCM_FrameVOILUTSequence, voi, 0).bad() ||
        voi->putAndInsertString(DCM_WindowCenter, "40").bad() ||
        voi->putAndInsertString(DCM_WindowWidth, "400").bad())
      return "cannot add functional groups";
  }
  for (int c = 0; c < 3; ++c) {
    if (p.withDescriptor) {
      // The tags are (0028,1101) to (0028,1103) for red, green and blue. Once inserted, an element
      // belongs to the dataset and is freed with it; OFTrue replaces an element already there.
      auto* d = new DcmUnsignedShort(DcmTag(0x0028, static_cast<Uint16>(0x1101 + c), EVR_US));
      if (d->putUint16Array(p.descriptor.data(), 3).bad() || ds->insert(d, OFTrue).bad())
        return "cannot add a descriptor";
    }
    // Only the data of this channel is left out. Its descriptor has already been inserted above,
    // so the palette is announced but incomplete.
    if (c == p.missingData) continue;
    // Blue, channel 2, goes to (0028,1203), or to (0028,1223) when segmented. The OW type matters
    // to OwValuePosition, which searches for those letters in the header.
    auto* w = new DcmOtherByteOtherWord(
        DcmTag(0x0028, static_cast<Uint16>((p.segmented ? 0x1221 : 0x1201) + c), EVR_OW));
    const auto& words = p.words[static_cast<size_t>(c)];
    if (w->putUint16Array(words.data(), static_cast<unsigned long>(words.size())).bad() ||
        ds->insert(w, OFTrue).bad())
      return "cannot add palette data";
  }
  const OFCondition saved = file.saveFile(path.c_str(), xfer);
  return saved.good() ? "" : std::string("cannot save: ") + saved.text();
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  // Binary mode keeps the bytes unchanged, which the positions computed from them rely on.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where the value of an explicit-VR OW element (0028,element) begins in the file: found by its
// header bytes, independently of the parser.
uint32_t OwValuePosition(const std::vector<uint8_t>& bytes, uint16_t element, bool big) {
  const uint8_t lo = static_cast<uint8_t>(element), hi = static_cast<uint8_t>(element >> 8);
  // Tag, type letters and two reserved bytes, 8 in all. For element 0x1201 the little-endian form
  // is 28 00 01 12 'O' 'W' 00 00; in big-endian files both halves of the tag are swapped.
  const std::vector<uint8_t> header =
      big ? std::vector<uint8_t>{0x00, 0x28, hi, lo, 'O', 'W', 0, 0}
          : std::vector<uint8_t>{0x28, 0x00, lo, hi, 'O', 'W', 0, 0};
  const auto it = std::search(bytes.begin(), bytes.end(), header.begin(), header.end());
  // A function that returns a value cannot use a fatal assertion, so a miss is recorded here and
  // the position returned lies beyond the file's end.
  EXPECT_NE(it, bytes.end()) << "no OW element " << element;
  // The value starts 12 bytes after the header's start: the 8 bytes searched for and a 32-bit
  // length.
  return static_cast<uint32_t>(it - bytes.begin()) + 12;
}

// The words as they stand in a file of the given byte order: 0x1234 becomes 12 34 when big and 34
// 12 when little.
std::vector<uint8_t> WordBytes(const std::vector<Uint16>& words, bool big) {
  std::vector<uint8_t> out;
  for (Uint16 w : words) {
    const auto hi = static_cast<uint8_t>(w >> 8), lo = static_cast<uint8_t>(w);
    out.push_back(big ? hi : lo);
    out.push_back(big ? lo : hi);
  }
  return out;
}

// A parser on a written file, its pixel description and image description.
struct Described {
  parsertest::Parser parser;
  dicom::DicomPixelInfo info;
  media::ImageDescriptionHandle desc = nullptr;
  // The code of the first build step that failed, or noErr.
  media::OSErr err = media::noErr;

  // Opens the file and describes frame 0. A failure in opening or in the pixel information fails
  // the test here, while an error from the image description is just kept in err, because some
  // tests expect one. Tests check err before they use desc.
  explicit Described(const std::string& path) {
    EXPECT_EQ(parser.OpenFile(path), media::noErr);
    err = dicom::BuildDicomPixelInfo(0, nullptr, 2, parser.ci(), &info);
    EXPECT_EQ(err, media::noErr);
    if (err == media::noErr)
      err = dicom::BuildDicomImageDescription(0, parser.ci(), &info, &desc, nullptr);
  }
  // Releases both handles, also when a test returns early from a fatal assertion. After a failed
  // build desc is expected to be null.
  ~Described() {
    media::DisposeImageDescription(desc);
    media::DisposeHandle(info.fragmentInfo);
  }
  // A copy would dispose the same handles a second time.
  Described(const Described&) = delete;
  Described& operator=(const Described&) = delete;

  // The description's colour table as a plain vector, empty if it has none. The entries are copied
  // before the table that was handed out is disposed.
  std::vector<media::ColorSpec> ColourTable() const {
    media::CTabHandle t = nullptr;
    EXPECT_EQ(media::GetImageDescriptionCTable(desc, &t), media::noErr);
    if (t == nullptr) return {};
    std::vector<media::ColorSpec> out = t->ctTable;
    media::DisposeCTab(t);
    return out;
  }
  // Decodes 'dmex' back into a record, so the answer is what travels with the description and not
  // what the info member holds. The two may differ.
  int32_t DmexIsPalette() const {
    const auto dmex = ExtensionBytes(desc, 'dmex');
    dicom::DicomPixelInfo back;
    EXPECT_EQ(dicom::DicomPixelInfoFromDmex(dmex.data(), dmex.size(), &back), media::noErr);
    return back.isPalette;
  }
};

testdata::ImageSpec PaletteImage(uint16_t bits) {
  testdata::ImageSpec spec;
  spec.rows = 3;
  spec.columns = 5;
  spec.bitsAllocated = bits;
  // 16-bit images store 12 bits, enough to index a palette of 4096 entries, the largest used in
  // these tests.
  spec.bitsStored = bits == 8 ? 8 : 12;
  spec.highBit = spec.bitsStored - 1;
  spec.photometric = "PALETTE COLOR";
  return spec;
}

// Words whose high and low bytes differ per channel, so that taking the wrong byte shows.
std::array<std::vector<Uint16>, 3> DistinctWords(size_t n) {
  std::array<std::vector<Uint16>, 3> w;
  for (size_t i = 0; i < n; ++i) {
    // The red high byte is the index and the green one runs the other way, the low bytes being
    // their complements. Entry 3 is 0x03FC in red, 0xFC03 in green and 0x155A in blue (3 x 7 = 21
    // = 0x15). The pattern repeats after 256 entries.
    w[0].push_back(static_cast<Uint16>((i & 0xFF) << 8 | (0xFF - (i & 0xFF))));
    w[1].push_back(static_cast<Uint16>((0xFF - (i & 0xFF)) << 8 | (i & 0xFF)));
    w[2].push_back(static_cast<Uint16>(((i * 7) & 0xFF) << 8 | 0x5A));
  }
  return w;
}

// An 8-bit frame with a 256-entry palette becomes an indexed image with the palette as its
// colour table (each entry's high byte, replicated), carried in no 'DCLI'.
TEST(DicomImageDescriptionTest, SmallPaletteBecomesTheColourTable) {
  for (testdata::Syntax syntax :
       {testdata::Syntax::ExplicitLittle, testdata::Syntax::ExplicitBig}) {
    SCOPED_TRACE(testdata::SyntaxName(syntax));
    testdata::TempDir dir;
    const std::string path = dir.file("a.dcm");
    ASSERT_EQ(testdata::WriteDicom(path, PaletteImage(8), syntax), "");
    PaletteSpec palette;
    palette.words = DistinctWords(256);
    ASSERT_EQ(AddPalette(path, palette), "");
    Described d(path);
    ASSERT_EQ(d.err, media::noErr);
    EXPECT_EQ(d.desc->depth, 8);
    // The ID is -1 here because the table comes with the description; the plain 8-bit grey image
    // in the first test has 40.
    EXPECT_EQ(d.desc->clutID, -1);
    EXPECT_TRUE(ExtensionBytes(d.desc, 'DCLI').empty());
    EXPECT_TRUE(ExtensionBytes(d.desc, 'cspc').empty());
    EXPECT_TRUE(ExtensionBytes(d.desc, 'DCSP').empty());
    EXPECT_EQ(d.DmexIsPalette(), 1);
    const auto table = d.ColourTable();
    ASSERT_EQ(table.size(), 256u);
    for (size_t i = 0; i < 256; ++i) {
      EXPECT_EQ(table[i].value, static_cast<int16_t>(i));
      // Multiplying by 257 puts the same byte in both halves of the 16-bit component. Red entry 3
      // is 0x03FC, its high byte is 3, and 3 x 257 = 771 = 0x0303.
      EXPECT_EQ(table[i].rgb.red, (palette.words[0][i] >> 8) * 257) << i;
      EXPECT_EQ(table[i].rgb.green, (palette.words[1][i] >> 8) * 257) << i;
      EXPECT_EQ(table[i].rgb.blue, (palette.words[2][i] >> 8) * 257) << i;
    }
  }
}

struct BigPaletteCase {
  const char* name;
  uint16_t bitsAllocated;
  Uint16 entries, firstValue;
};

// A palette of more than 256 entries, or indexed by 16-bit values, travels in 'DCLI': header
// {byte order, 3, 1} and three records big-endian from offset 12, the tables' data from offset
// 108 as they stand in the file.
TEST(DicomImageDescriptionTest, BigPaletteTravelsInDcli) {
  // The two cases reach 'DCLI' by different conditions: the first has 16-bit indices, the second
  // 8-bit ones but more than 256 entries. The first value of 5 shows that a start other than 0 is
  // carried along.
  const BigPaletteCase cases[] = {
      {"4096 entries, 16-bit indices", 16, 4096, 0},
      {"300 entries, 8-bit indices", 8, 300, 5},
  };
  for (const auto& c : cases) {
    for (testdata::Syntax syntax :
         {testdata::Syntax::ExplicitLittle, testdata::Syntax::ExplicitBig}) {
      SCOPED_TRACE(std::string(c.name) + " " + testdata::SyntaxName(syntax));
      const bool big = syntax == testdata::Syntax::ExplicitBig;
      testdata::TempDir dir;
      const std::string path = dir.file("a.dcm");
      ASSERT_EQ(testdata::WriteDicom(path, PaletteImage(c.bitsAllocated), syntax), "");
      PaletteSpec palette;
      palette.descriptor = {c.entries, c.firstValue, 16};
      palette.words = DistinctWords(c.entries);
      ASSERT_EQ(AddPalette(path, palette), "");
      Described d(path);
      ASSERT_EQ(d.err, media::noErr);
      EXPECT_EQ(d.desc->depth, 24);
      EXPECT_EQ(d.desc->clutID, -1);
      EXPECT_EQ(ExtensionBytes(d.desc, 'cspc'), (std::vector<uint8_t>{'b', '4', '8', 'r'}));
      EXPECT_TRUE(d.ColourTable().empty());
      const auto dcli = ExtensionBytes(d.desc, 'DCLI');
      const size_t tableBytes = size_t{c.entries} * 2;
      // 108 is the 12-byte header and three records of 32 bytes. With 300 entries a table has 600
      // bytes and the whole extension 1908.
      ASSERT_EQ(dcli.size(), 108 + 3 * tableBytes);
      EXPECT_EQ(media::GetBE32(&dcli[0] + 0), big ? 1u : 0u);
      EXPECT_EQ(media::GetBE32(&dcli[0] + 4), 3u);
      EXPECT_EQ(media::GetBE32(&dcli[0] + 8), 1u);
      // Read after AddPalette has rewritten the file, so that the positions found in it are those
      // the parser saw.
      const auto file = FileBytes(path);
      for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // The records start at 12, 44 and 76. Their fields are read as big-endian words in files
        // of either byte order; it is the table data that keeps the file's order.
        const size_t r = 12 + 32 * k;
        EXPECT_EQ(media::GetBE32(&dcli[0] + r + 0), tableBytes);
        EXPECT_EQ(media::GetBE32(&dcli[0] + r + 4), c.entries);
        EXPECT_EQ(media::GetBE32(&dcli[0] + r + 8), c.firstValue);
        EXPECT_EQ(media::GetBE32(&dcli[0] + r + 12), 16u);
        EXPECT_EQ(media::GetBE32(&dcli[0] + r + 16), big ? 1u : 0u);
        EXPECT_EQ(media::GetBE32(&dcli[0] + r + 20),
                  OwValuePosition(file, static_cast<uint16_t>(0x1201 + k), big));
        EXPECT_EQ(media::GetBE32(&dcli[0] + r + 24), 1u);
        EXPECT_EQ(media::GetBE32(&dcli[0] + r + 28), 0u);
        // The tables follow one another without gaps. With 600 bytes each they start at 108, 708
        // and 1308.
        const auto begin = dcli.begin() + static_cast<std::ptrdiff_t>(108 + k * tableBytes);
        EXPECT_EQ(std::vector<uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(tableBytes)),
                  WordBytes(palette.words[k], big));
      }
      // 'DCLI' comes after the colour space and the presets, before 'dmex'.
      std::vector<media::FourCC> order;
      media::FourCC type = 0;
      // Starting from type 0, this collects the types in the order in which they are stored.
      while (media::GetNextImageDescriptionExtensionType(d.desc, &type) == media::noErr &&
             type != 0)
        order.push_back(type);
      EXPECT_EQ(order, (std::vector<media::FourCC>{'cspc', 'DVPA', 'DCLI', 'dmex'}));
    }
  }
}

struct PresentationCase {
  const char* name;
  const char* presentation;
  uint16_t bitsAllocated;
  // The expected ID follows the grey image beneath: 40 for 8 bits and -1 for 16, although the
  // depth is 24 in both.
  int16_t clutID;
};

// Pixel Presentation COLOR or MIXED: the viewer's mixed format, depth 24 and the supplemental
// palette in 'DCLI'; the record goes out as no palette.
TEST(DicomImageDescriptionTest, ColourAndMixedPresentationCarryThePalette) {
  const PresentationCase cases[] = {
      {"COLOR 16-bit", "COLOR", 16, -1},
      {"MIXED 16-bit", "MIXED", 16, -1},
      {"COLOR 8-bit", "COLOR", 8, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testdata::ImageSpec spec;
    spec.rows = 3;
    spec.columns = 5;
    spec.bitsAllocated = c.bitsAllocated;
    spec.bitsStored = c.bitsAllocated == 8 ? 8 : 12;
    spec.highBit = spec.bitsStored - 1;
    // The first element makes the image an Enhanced MR one, the second is its Pixel Presentation.
    spec.extra = {{{0x0008, 0x0016}, "1.2.840.10008.5.1.4.1.1.4.1"},
                  {{0x0008, 0x9205}, c.presentation}};
    testdata::TempDir dir;
    const std::string path = dir.file("a.dcm");
    ASSERT_EQ(testdata::WriteDicom(path, spec), "");
    PaletteSpec palette;
    palette.words = DistinctWords(256);
    // The window reaches the file through the per-frame functional groups, not through the image
    // specification, and has to show up in 'DVPA' below.
    palette.functionalGroups = true;
    ASSERT_EQ(AddPalette(path, palette), "");
    Described d(path);
    ASSERT_EQ(d.err, media::noErr);
    EXPECT_EQ(d.desc->depth, 24);
    EXPECT_EQ(d.desc->clutID, c.clutID);
    EXPECT_EQ(ExtensionBytes(d.desc, 'DVPA'),
              (std::vector<uint8_t>{0, 0, 0, 1, 0x42, 0x20, 0, 0, 0x43, 0xC8, 0, 0}));
    EXPECT_EQ(ExtensionBytes(d.desc, 'DCSP'), (std::vector<uint8_t>{'D', 'M', 'X', 'D'}));
    EXPECT_TRUE(ExtensionBytes(d.desc, 'cspc').empty());
    // The record says no palette although 'DCLI' carries one: the stored values are still grey and
    // the palette is a supplement.
    EXPECT_EQ(d.DmexIsPalette(), 0);
    const auto dcli = ExtensionBytes(d.desc, 'DCLI');
    // 256 entries of two bytes make 512 bytes per channel, 1644 in all. The entry count is the
    // second word of the first record, at offset 16.
    ASSERT_EQ(dcli.size(), 108u + 3 * 512);
    EXPECT_EQ(media::GetBE32(&dcli[0] + 12 + 4), 256u);
    EXPECT_EQ(std::vector<uint8_t>(dcli.begin() + 108, dcli.begin() + 108 + 512),
              WordBytes(palette.words[0], false));
  }
}

// A palette that is needed but cannot be read fails the description with the parser's code,
// and no description is handed out.
TEST(DicomImageDescriptionTest, UnreadablePaletteFailsTheDescription) {
  struct Case {
    const char* name;
    const char* presentation;  // null: an 8-bit PALETTE COLOR image
    bool withDescriptor;
    int missingData;
  };
  // Covers both ways a palette is needed: as a supplement for COLOR and MIXED, and as the colour
  // table of an 8-bit palette image. Either the descriptors or the data of a single channel are
  // absent.
  const Case cases[] = {
      {"COLOR without descriptor", "COLOR", false, -1},
      {"MIXED without descriptor", "MIXED", false, -1},
      {"COLOR without blue data", "COLOR", true, 2},
      {"256 entries without green data", nullptr, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testdata::ImageSpec spec = PaletteImage(8);
    if (c.presentation != nullptr) {
      // Drops the palette image's settings and starts from the defaults, as the presentation cases
      // are not PALETTE COLOR images.
      spec = testdata::ImageSpec();
      spec.extra = {{{0x0008, 0x0016}, "1.2.840.10008.5.1.4.1.1.4.1"},
                    {{0x0008, 0x9205}, c.presentation}};
    }
    testdata::TempDir dir;
    const std::string path = dir.file("a.dcm");
    ASSERT_EQ(testdata::WriteDicom(path, spec), "");
    PaletteSpec palette;
    palette.withDescriptor = c.withDescriptor;
    palette.missingData = c.missingData;
    palette.words = DistinctWords(256);
    palette.functionalGroups = c.presentation != nullptr;
    ASSERT_EQ(AddPalette(path, palette), "");
    Described d(path);
    // The code must come through BuildDicomImageDescription unchanged; the pixel information has
    // already succeeded, or Described would have reported a failure.
    EXPECT_EQ(d.err, -40008);
    EXPECT_EQ(d.desc, nullptr);
  }
}

// Palette data shorter than its descriptor's count is never read past its end: the colour
// table repeats the last entry there is; 'DCLI' carries the data as it is. (Run under the
// address checker.)
TEST(DicomImageDescriptionTest, ShortPaletteDataIsNotOverread) {
  testdata::TempDir dir;
  {
    const std::string path = dir.file("small.dcm");
    ASSERT_EQ(testdata::WriteDicom(path, PaletteImage(8)), "");
    PaletteSpec palette;
    // The default descriptor still announces 256 entries, but red and green have 16 words and blue
    // is cut to one. The unequal lengths show that each channel is limited by its own data.
    palette.words = DistinctWords(16);
    palette.words[2].resize(1);
    ASSERT_EQ(AddPalette(path, palette), "");
    Described d(path);
    ASSERT_EQ(d.err, media::noErr);
    const auto table = d.ColourTable();
    ASSERT_EQ(table.size(), 256u);
    for (size_t i = 0; i < 256; ++i) {
      // Index 200 takes entry 15, the last one in red and green. Blue takes entry 0 throughout.
      const size_t e = std::min<size_t>(i, 15);
      EXPECT_EQ(table[i].rgb.red, (palette.words[0][e] >> 8) * 257) << i;
      EXPECT_EQ(table[i].rgb.green, (palette.words[1][e] >> 8) * 257) << i;
      EXPECT_EQ(table[i].rgb.blue, (palette.words[2][0] >> 8) * 257) << i;
    }
  }
  {
    const std::string path = dir.file("big.dcm");
    ASSERT_EQ(testdata::WriteDicom(path, PaletteImage(16)), "");
    PaletteSpec palette;
    palette.descriptor = {4096, 0, 16};
    palette.words = DistinctWords(10);
    ASSERT_EQ(AddPalette(path, palette), "");
    Described d(path);
    ASSERT_EQ(d.err, media::noErr);
    const auto dcli = ExtensionBytes(d.desc, 'DCLI');
    // Ten words are 20 bytes per channel, 168 in all. The record keeps both numbers, 20 bytes
    // present and 4096 entries announced, so a reader has to bound its access by the byte count.
    ASSERT_EQ(dcli.size(), 108u + 3 * 20);
    EXPECT_EQ(media::GetBE32(&dcli[0] + 12), 20u);
    EXPECT_EQ(media::GetBE32(&dcli[0] + 16), 4096u);
  }
}

// Segmented palette data goes into 'DCLI' byte for byte (the decompressor expands it); an
// 8-bit frame's colour table is made from the expanded segments.
TEST(DicomImageDescriptionTest, SegmentedPalette) {
  testdata::TempDir dir;
  {
    const std::string path = dir.file("big.dcm");
    ASSERT_EQ(testdata::WriteDicom(path, PaletteImage(16)), "");
    // Blue has two discrete values, 7 and 8, and then a linear segment of 4094, so it too expands
    // to 4096 entries. It takes 14 bytes where the others take 12, so the tables do not start at
    // equal steps.
    PaletteSpec palette;
    palette.segmented = true;
    palette.descriptor = {4096, 0, 16};
    // Discrete {0}, then a linear segment of 4095 up to the channel's end value.
    palette.words = {std::vector<Uint16>{0, 1, 0, 1, 4095, 0xFFFF},
                     std::vector<Uint16>{0, 1, 0xFFFF, 1, 4095, 0},
                     std::vector<Uint16>{0, 2, 7, 8, 1, 4094, 9}};
    ASSERT_EQ(AddPalette(path, palette), "");
    Described d(path);
    ASSERT_EQ(d.err, media::noErr);
    const auto dcli = ExtensionBytes(d.desc, 'DCLI');
    ASSERT_EQ(dcli.size(), 108u + 12 + 12 + 14);
    std::vector<uint8_t> expected;
    for (const auto& w : palette.words) {
      const auto b = WordBytes(w, false);
      expected.insert(expected.end(), b.begin(), b.end());
    }
    EXPECT_EQ(std::vector<uint8_t>(dcli.begin() + 108, dcli.end()), expected);
    const auto file = FileBytes(path);
    for (size_t k = 0; k < 3; ++k) {
      // The byte count is that of the segments, while the entry count is that of the expanded
      // table: 12 bytes stand for 4096 red entries.
      EXPECT_EQ(media::GetBE32(&dcli[0] + 12 + 32 * k), palette.words[k].size() * 2);
      EXPECT_EQ(media::GetBE32(&dcli[0] + 12 + 32 * k + 4), 4096u);
      EXPECT_EQ(media::GetBE32(&dcli[0] + 12 + 32 * k + 20),
                OwValuePosition(file, static_cast<uint16_t>(0x1221 + k), false));
    }
  }
  {
    const std::string path = dir.file("small.dcm");
    ASSERT_EQ(testdata::WriteDicom(path, PaletteImage(8)), "");
    PaletteSpec palette;
    palette.segmented = true;
    // Red ramps 0..0xFF00 (entry i is 256 i), green is discrete, blue constant 0x1234.
    std::vector<Uint16> green = {0, 256};
    for (int i = 0; i < 256; ++i) green.push_back(static_cast<Uint16>((255 - i) << 8));
    // The linear segment ends at the value it starts from, so all 256 entries are 0x1234 and each
    // blue component is 0x1212.
    std::vector<Uint16> blue = {0, 1, 0x1234, 1, 255, 0x1234};
    palette.words = {std::vector<Uint16>{0, 1, 0, 1, 255, 0xFF00}, green, blue};
    ASSERT_EQ(AddPalette(path, palette), "");
    Described d(path);
    ASSERT_EQ(d.err, media::noErr);
    EXPECT_TRUE(ExtensionBytes(d.desc, 'DCLI').empty());
    const auto table = d.ColourTable();
    ASSERT_EQ(table.size(), 256u);
    // Red entry 1 is 256, whose high byte is 1, so the component is 257. Green falls by the same
    // amount while red rises.
    for (int i = 0; i < 256; ++i) {
      EXPECT_EQ(table[size_t(i)].rgb.red, i * 257) << i;
      EXPECT_EQ(table[size_t(i)].rgb.green, (255 - i) * 257) << i;
      EXPECT_EQ(table[size_t(i)].rgb.blue, 0x12 * 257) << i;
    }
  }
}

// The real palette ultrasound (RLE, 256 16-bit entries): its colour table is DCMTK's palette,
// high bytes replicated.
TEST(DicomImageDescriptionTest, RealPaletteUltrasound) {
  const std::string path = testdata::OctaveDicomFile("US-PAL-8-10x-echo.dcm");
  // The image is optional test data, so its absence skips the test and does not fail it.
  if (path.empty()) GTEST_SKIP() << "octave-dicom images not unpacked";
  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(path.c_str()).good());
  const DcmTagKey data[3] = {DCM_RedPaletteColorLookupTableData,
                             DCM_GreenPaletteColorLookupTableData,
                             DCM_BluePaletteColorLookupTableData};
  std::vector<Uint16> words[3];
  for (int k = 0; k < 3; ++k) {
    const Uint16* w = nullptr;
    unsigned long n = 0;
    ASSERT_TRUE(file.getDataset()->findAndGetUint16Array(data[k], w, &n).good());
    // DCMTK hands out a pointer into the dataset's own memory, so the words are copied to be
    // independent of it.
    words[k].assign(w, w + n);
    // Fatal, because the comparison below indexes 256 words in each channel.
    ASSERT_EQ(words[k].size(), 256u);
  }
  // Opens the same file through the parser, so the two readings of the palette are independent of
  // each other.
  Described d(path);
  ASSERT_EQ(d.err, media::noErr);
  EXPECT_EQ(d.desc->depth, 8);
  EXPECT_EQ(d.desc->clutID, -1);
  EXPECT_EQ(d.desc->width, 600);
  EXPECT_EQ(d.desc->height, 430);
  EXPECT_TRUE(ExtensionBytes(d.desc, 'DCLI').empty());
  const auto table = d.ColourTable();
  ASSERT_EQ(table.size(), 256u);
  for (size_t i = 0; i < 256; ++i) {
    EXPECT_EQ(table[i].rgb.red, (words[0][i] >> 8) * 257) << i;
    EXPECT_EQ(table[i].rgb.green, (words[1][i] >> 8) * 257) << i;
    EXPECT_EQ(table[i].rgb.blue, (words[2][i] >> 8) * 257) << i;
  }
}

}  // namespace
