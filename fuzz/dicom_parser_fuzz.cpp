// libFuzzer target: the data-set reader in every mode, and the parser's requests on whatever the
// input parses to (lists, texts, values, bytes, frames, DICOMDIR records).

#include <cstdint>
#include <cstring>
#include <vector>

#include "components/ComponentFrame.h"
#include "components/DicomCompressedReader.h"
#include "components/DicomDecompressor.h"
#include "components/DicomGraphicsImporter.h"
#include "components/DicomJpeg2000Decode.h"
#include "components/DicomJpegDecode.h"
#include "components/DicomParser.h"
#include "components/DicomPixelInfo.h"
#include "components/DicomReader.h"
#include "components/DicomRleDecode.h"
#include "dicom_model/dk_Budgets.h"
#include "dicom_model/dk_FileInfoRecord.h"
#include "dicom_model/dk_FrameValues.h"
#include "media/Components.h"
#include "media/GraphicsImporter.h"
#include "media/ImageCompression.h"
#include "media/MediaLayer.h"
#include "media/Memory.h"
#include "media/PixMap.h"

namespace {

using namespace dicom;

media::ComponentInstance Parser() {
  static media::ComponentInstance ci = [] {
    (void)RegisterDicomComponents();
    // An input is read in a dozen ways: what it may inflate to, and the records it may make,
    // are a fraction of the program's own budgets, so that an input that would reach those
    // is refused as it would be, in the time an input has.
    SetSpoolDiskBudgetForTesting(int64_t{32} << 20);
    SetDataSetRecordBudgetForTesting(uint64_t{4} << 20);
    return media::OpenDefaultComponent('PRSR', 'DICM');
  }();
  return ci;
}

void Exercise(media::ComponentInstance ci, DicomElementRef e, int depth, int* budget) {
  if (--*budget < 0) return;
  DicomElementInfo info{};
  (void)DicomParserGetElementInfo(ci, e, &info);
  DicomElementPosition at;
  (void)DicomParserGetElementPosition(ci, e, &at);
  media::Handle text = nullptr;
  for (int32_t n = 0; n <= 3; ++n) {
    if (DicomParserGetElementText(ci, e, n, &text) == 0) media::DisposeHandle(text);
    text = nullptr;
    DicomValue v;
    if (DicomParserGetElementValue(ci, e, n, &v) == 0 && v.kind >= kValueByteData &&
        v.kind <= kValueFloatData)
      media::DisposeHandle(v.value.data);
  }
  uint8_t bytes[64];
  (void)DicomParserGetElementBytes(ci, e, sizeof bytes, bytes);
  if (depth > 4) return;
  media::Handle list = nullptr;
  if (DicomParserGetElementList(ci, e, &list) == 0) {
    for (uint32_t i = 0; i < ElementListCount(list); ++i)
      Exercise(ci, ElementListAt(list, i), depth + 1, budget);
    media::DisposeHandle(list);
  }
}

void WalkDirectory(media::ComponentInstance ci, DicomElementRef parent, int depth, int* budget) {
  if (depth > 6 || --*budget < 0) return;
  media::Handle list = nullptr;
  if (DicomParserGetDirectoryRecords(ci, parent, &list) != 0) return;
  for (uint32_t i = 0; i < ElementListCount(list); ++i)
    WalkDirectory(ci, ElementListAt(list, i), depth + 1, budget);
  media::DisposeHandle(list);
}

media::ComponentInstance Decompressor() {
  static media::ComponentInstance ci = [] {
    Parser();
    (void)media::RegisterBuiltInComponents();
    RegisterDicomDecompressor();
    return media::OpenDefaultComponent('imdc', 'DICM');
  }();
  return ci;
}

// A frame through the importer's description and the decompressor component, as the viewer
// draws it: into 32-bit pixels and into the deepest grey the frame may want.
void DecodeThroughComponent(media::ComponentInstance gi, const std::vector<uint8_t>& bytes) {
  media::ComponentInstance decompressor = Decompressor();
  if (decompressor == nullptr) return;
  media::ImageDescriptionHandle desc = nullptr;
  if (media::GraphicsImportGetImageDescription(gi, &desc) != 0 || desc == nullptr) return;
  media::Rect bounds{0, 0, int16_t(desc->height), int16_t(desc->width)};
  for (media::OSType format : {media::OSType{32}, media::OSType{'b16g'}, media::OSType{8}}) {
    media::PixMapHandle pm = nullptr;
    if (media::NewPixMapForFormat(&pm, format, &bounds, nullptr) != 0) continue;
    (void)media::FDecompressImage(bytes.data(), int64_t(bytes.size()), desc, pm, nullptr, nullptr,
                                  0, nullptr, media::codecNormalQuality, decompressor);
    media::DisposePixMap(pm);
  }
  media::DisposeImageDescription(desc);
}

// The input itself as one compressed frame of a small fixed size, through every decoder.
void DecodeRaw(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out(16 * 16 * 3 * 2);
  (void)DecodeRleSamples(data, size, 16, 16, 1, 2, out.data(), out.size());
  (void)DecodeRleSamples(data, size, 16, 16, 3, 1, out.data(), out.size());
  JpegRequest req;
  req.rowBytes = 32;
  req.bitsStored = 16;
  (void)DecodeJpegFrame(req, data, size, 16, 16, out.data(), 32 * 16);
  J2kImage image;
  (void)DecodeJ2kFrame(data, size, 16, 16, 1, &image);
}

// The first frames of whatever the input parses to, read as the viewer reads them: the DICOM
// importer selects each frame, says where its bytes lie and reads them; then the decompressor
// component and the compressed-frame decoders take them.
void DecodeFrames(media::ComponentInstance gi) {
  int32_t count = 0;
  media::ComponentInstance ci = nullptr;
  if (media::GraphicsImportGetImageCount(gi, &count) != 0 || DicomImporterGetParser(gi, &ci) != 0 ||
      ci == nullptr)
    return;
  for (int32_t f = 0; f < count && f < 2; ++f) {
    if (media::GraphicsImportSetImageIndex(gi, f + 1) != 0) continue;
    DicomPixelInfo info;
    const media::OSErr err = BuildDicomPixelInfo(f, nullptr, 2, ci, &info);
    uint32_t fragments[2] = {1, 0};
    if (info.fragmentInfo != nullptr && media::GetHandleSize(info.fragmentInfo) >= 8)
      std::memcpy(fragments, *info.fragmentInfo, 8);
    media::DisposeHandle(info.fragmentInfo);
    if (err != 0) continue;
    int64_t offset = 0, size = 0;
    if (media::GraphicsImportGetDataOffsetAndSize(gi, &offset, &size) != 0 || size < 0) continue;
    std::vector<uint8_t> bytes(static_cast<size_t>(size)), native;
    if (size > 0 && media::GraphicsImportReadData(gi, bytes.data(), offset, size) != 0) continue;
    // A frame of any size goes to the decoders, which must refuse what its data cannot fill
    // before allocating for it (the run's -malloc_limit_mb catches any that do not). Only a
    // large frame whose stream passes those checks is left out: decoding it is honest work.
    const bool large = uint64_t(info.rows) * info.columns > (1u << 20);
    if (!large) DecodeThroughComponent(gi, bytes);
    // Frames of 32-bit integers and floats as the probe and the derived series read them.
    {
      dk_FrameValues values;
      (void)media::CallComponentFunction(gi, kDicomImporterReadFrameValuesSelect, f + 1, int32_t{1},
                                         &values);
    }
    if (!IsCompressedCodecClass(info.codecClass)) continue;
    if (large) {
      std::vector<uint8_t> gathered;
      const uint8_t* stream = bytes.data();
      size_t streamSize = bytes.size();
      if (fragments[0] > 1) {
        if (GatherFrameFragments(bytes.data(), bytes.size(), fragments[0], fragments[1],
                                 info.bigEndianData != 0, &gathered) != 0)
          continue;
        stream = gathered.data();
        streamSize = gathered.size();
      }
      if (CheckFrameStream(info, info.columns, info.rows, stream, streamSize) == 0) continue;
    }
    (void)DecompressFrameToNative(info, fragments[0], fragments[1], info.columns, info.rows,
                                  bytes.data(), bytes.size(), &native);
  }
}

// The input through the DICOM graphics importer, as the viewer opens files: its first frames
// read and decoded, its first image described and drawn, with its overlay planes.
void OpenThroughImporter(media::Handle ref) {
  media::ComponentInstance gi = media::OpenDefaultComponent('grip', 'DICM');
  if (gi == nullptr) return;
  int32_t count = 0;
  media::Rect bounds{};
  if (media::GraphicsImportSetDataReference(gi, ref, kPointerDataRef) != 0) {
    (void)media::CloseComponent(gi);
    return;
  }
  DecodeFrames(gi);
  if (media::GraphicsImportGetImageCount(gi, &count) == 0 && count > 0 &&
      media::GraphicsImportSetImageIndex(gi, 1) == 0) {
    media::FourCC kind = 0;
    int32_t planes = 0;
    (void)DicomImporterGetCompressionKind(gi, &kind);
    if (DicomImporterGetFrameCount(gi, &planes) == 0 && planes > 0) {
      media::Handle data = nullptr;
      if (DicomImporterReadOverlayData(gi, 1, &data) == 0) media::DisposeHandle(data);
      (void)DicomImporterGetOverlayBounds(gi, &bounds);
    }
    if (media::GraphicsImportGetNaturalBounds(gi, &bounds) == 0 && bounds.right > bounds.left &&
        bounds.bottom > bounds.top &&
        int64_t(bounds.right - bounds.left) * (bounds.bottom - bounds.top) <= (1 << 20)) {
      media::GWorldPtr world = nullptr;
      if (media::QTNewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) == 0) {
        (void)media::GraphicsImportSetGWorld(gi, world, nullptr);
        (void)media::GraphicsImportDraw(gi);
        media::DisposeGWorld(world);
      }
    }
  }
  (void)media::CloseComponent(gi);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  media::ComponentInstance ci = Parser();
  for (int32_t mode = 0; mode <= 4; ++mode) {
    auto source = MakeBorrowedByteSource(data, size);
    DicomDataSetReader reader(source.get());
    (void)reader.Parse(mode, mode == 1 ? 1 : 0, false, mode == 4 ? 0x00280010 : 0);
    (void)reader.BuildFrameArrays();
  }
  DecodeRaw(data, size);
  if (ci == nullptr) return 0;
  media::Handle ref = nullptr;
  if (media::NewPointerDataRef(data, static_cast<int64_t>(size), &ref) != 0) return 0;
  uint8_t isDicom = 0;
  (void)DicomParserIsDicomDataRef(ci, ref, kPointerDataRef, 0, &isDicom);
  if (DicomParserOpen(ci, ref, kPointerDataRef) == 0) {
    int32_t v = 0;
    for (media::FourCC code : {media::FourCC{'S_EN'}, media::FourCC{'S_VR'}, media::FourCC{'S_TS'},
                               media::FourCC{'S_PR'}})
      (void)DicomParserGetFileInfo(ci, code, &v);
    // The acceptance test of the open data, and the patient list's record of it.
    (void)DicomParserIsDicomDataRef(ci, ref, kPointerDataRef, 0, &isDicom);
    FileInfoRecord record;
    ClearFileInfoRecord(record);
    (void)FillFileInfoRecord(ci, record);
    int budget = 400;
    Exercise(ci, nullptr, 0, &budget);
    uint32_t frames = 0;
    (void)DicomParserGetFrameCount(ci, 0, &frames);
    media::Handle table = nullptr;
    if (DicomParserGetFrameTable(ci, &table) == 0) media::DisposeHandle(table);
    budget = 400;
    WalkDirectory(ci, nullptr, 0, &budget);
    DicomTag tag{0x0028, 0x0010};
    DicomElementRef e = nullptr;
    (void)DicomParserLocateElement(ci, nullptr, &tag, &e);
    DicomParseResult result{};
    (void)DicomParserParse(ci, &result, 3, 0);
    budget = 100;
    Exercise(ci, nullptr, 0, &budget);
  }
  Decompressor();
  OpenThroughImporter(ref);
  media::DisposeHandle(ref);
  return 0;
}
