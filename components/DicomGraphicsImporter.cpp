/*
 * Answers graphics importer requests for DICOM data on top of a base importer that each instance
 * opens, and adds requests for overlay planes, real pixel values and the parser.
 * DicomImporterDispatch wraps the instance's ImporterState in a Requests object for what is
 * answered here and hands the rest to the base. The state fills on demand: the data reference
 * gives a parser, and the parser gives the file kind, image count and overlay lists. New data,
 * once the base has accepted it, clears all of that. The functions at the end open and probe
 * parsers without an importer state.
 */
#include "components/DicomGraphicsImporter.h"

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/DicomAttributeHelpers.h"
#include "components/DicomFrameTable.h"
#include "components/DicomImageDescription.h"
#include "components/DicomMimeList.h"
#include "components/DicomOverlayPlanes.h"
#include "components/DicomPixelForm.h"
#include "components/DicomPixelInfo.h"
#include "components/DicomVR.h"
#include "dicom_model/dk_DicomTags.h"
#include "media/AtomContainer.h"
#include "media/Fixed.h"
#include "media/GraphicsImporter.h"
#include "media/Matrix.h"
#include "media/Owners.h"

namespace dicom {

const ComponentRegistration kGraphicsImporterRegistration = {
    'grip', 'DICM', 'OST ', 0x00804200, 0x00030004, "DICOM Image", "Imports DICOM images."};

namespace {

constexpr int32_t kVersion = 0x00030004;
constexpr int32_t kFileKindDicomdir = 1;
constexpr int32_t kFileKindImage = 2;

// The first item of the Icon Image Sequence of the index-th directory record (from 0) that has
// one, in the order BuildDicomPixelInfo numbers a DICOMDIR's images; with a null item, only
// counts such records.
media::OSErr FindDirectoryIcon(media::ComponentInstance parser, int32_t index,
                               DicomElementRef* item, int32_t* count) {
  if (count != nullptr) *count = 0;
  const DicomTag seqTag = dicom::tag::DirectoryRecordSequence;
  DicomElementRef seq = nullptr;
  media::OSErr err = DicomParserFindElement(parser, nullptr, &seqTag, &seq);
  // When only counting, a file without directory records has no icons and gives no error; a caller
  // that wants an item gets kElementNotFound.
  if (err == kElementNotFound && item == nullptr) return media::noErr;
  if (err != media::noErr) return err;
  media::Handle records = nullptr;
  err = DicomParserGetElementList(parser, seq, &records);
  if (err != media::noErr) return err;
  media::HandleOwner recordsOwner(records);
  const DicomTag iconTag = dicom::tag::IconImageSequence;
  int32_t seen = 0;
  for (uint32_t i = 0; i < ElementListCount(records); ++i) {
    DicomElementRef icon = nullptr;
    // Records without an icon get no number: if records 0 and 2 of three have one, index 1 means
    // record 2. A failed lookup also counts as no icon.
    if (DicomParserFindElement(parser, ElementListAt(records, i), &iconTag, &icon) != media::noErr)
      continue;
    if (item != nullptr && seen == index) {
      media::Handle items = nullptr;
      err = DicomParserGetElementList(parser, icon, &items);
      media::HandleOwner itemsOwner(items);
      if (err != media::noErr) return err;
      if (ElementListCount(items) == 0) return media::codecConditionErr;
      *item = ElementListAt(items, 0);
      return media::noErr;
    }
    ++seen;
  }
  // The loop ends here when counting, or when index lies at or past the number of icons, which is
  // an error for a caller that asked for an item.
  if (count != nullptr) *count = seen;
  return item != nullptr ? media::codecConditionErr : media::noErr;
}

// The overlay planes that belong to one image, and which of them is selected. position is an index
// into planes: planes {4, 5} with position 1 select file-wide plane 5, which the requests call
// frame 2.
struct OverlayList {
  std::vector<int32_t> planes;  // file-wide 0-based plane indices
  int32_t position = -1;        // -1 when empty
};

// One importer instance's memory, created by OpenImporter and deleted on the close request. What
// concerns the data starts unknown and is filled in by the Ensure functions and the request
// handlers as it is needed.
struct ImporterState {
  media::ComponentInstance self = nullptr;
  // Requests that another component may want to answer go to target, not straight to the functions
  // here. It equals self until SetTarget is given another instance.
  media::ComponentInstance target = nullptr;
  media::ComponentInstance delegate = nullptr;
  bool imageCountKnown = false;
  int32_t fileKind = kUnknownCode;
  int32_t imageCount = -1;
  // Counted from 0, while the image index requests count from 1.
  int32_t currentImage = 0;
  media::ComponentInstance parser = nullptr;
  media::Handle dataRef = nullptr;
  media::FourCC dataRefType = 0;
  bool overlayLocationsBuilt = false;
  std::vector<OverlayDataLocation> overlayLocations;
  bool overlayListsMade = false;
  // An empty optional means not listed yet; a list with no planes means that the image was looked
  // at and has none.
  std::vector<std::optional<OverlayList>> overlayLists;  // one per image

  ~ImporterState() {
    // The state owns the delegate, the parser and the data reference; self and target are borrowed
    // and are not closed here.
    if (delegate != nullptr) (void)media::CloseComponent(delegate);  // closed even on error
    if (parser != nullptr) (void)media::CloseComponent(parser);      // closed even on error
    media::DisposeHandle(dataRef);
  }

  // Everything learnt from the data; a new data reference starts again.
  void ForgetData() {
    if (parser != nullptr) (void)media::CloseComponent(parser);  // closed even on error
    parser = nullptr;
    media::DisposeHandle(dataRef);
    dataRef = nullptr;
    dataRefType = 0;
    // self, target and delegate outlive the data and are left alone. A field learnt from the data
    // but not reset here would go on describing the previous file.
    imageCountKnown = false;
    imageCount = -1;
    fileKind = kUnknownCode;
    currentImage = 0;
    overlayLocationsBuilt = false;
    overlayLocations.clear();
    overlayListsMade = false;
    overlayLists.clear();
  }

  // The data reference, taken from the base importer through the target on first need.
  media::OSErr EnsureDataRef() {
    if (dataRef != nullptr) return media::noErr;
    return media::GraphicsImportGetDataReference(target, &dataRef, &dataRefType);
  }

  media::OSErr EnsureParser() {
    if (parser != nullptr) return media::noErr;
    media::OSErr err = EnsureDataRef();
    if (err != media::noErr) return err;
    // On failure parser stays null, so the next request tries to open it again.
    return OpenDicomParserForData(&parser, dataRef, dataRefType);
  }

  media::OSErr EnsureFileKind() {
    media::OSErr err = EnsureParser();
    // Success here also promises an open parser, even when the kind was already known, so callers
    // use s->parser straight afterwards.
    if (err != media::noErr || fileKind != kUnknownCode) return err;
    bool isDirectory = false;
    (void)IsDicomdirDataSet(parser, &isDirectory);  // unreadable: an image
    fileKind = isDirectory ? kFileKindDicomdir : kFileKindImage;
    return media::noErr;
  }

  // The overlay list of the current image, made on first need.
  media::OSErr CurrentOverlayList(OverlayList** list) {
    *list = nullptr;
    // Only the slots are made here, one per image; the lists themselves are read image by image
    // below. The pointer handed out leads into this vector and is no longer valid after
    // ForgetData.
    if (!overlayListsMade) {
      int32_t count = 0;
      media::OSErr err = media::GraphicsImportGetImageCount(target, &count);
      if (err != media::noErr) return err;
      if (count < 0) return media::codecConditionErr;
      try {
        overlayLists.assign(static_cast<size_t>(count), std::nullopt);
      } catch (const std::bad_alloc&) {
        return media::memFullErr;
      }
      overlayListsMade = true;
    }
    if (currentImage < 0 || static_cast<size_t>(currentImage) >= overlayLists.size())
      return media::codecConditionErr;
    auto& slot = overlayLists[static_cast<size_t>(currentImage)];
    // The slot is filled only after the planes were read, so a failed read is tried again next
    // time. Once made, the list keeps its position, so returning to an image finds the plane last
    // selected there.
    if (!slot) {
      media::OSErr err = EnsureParser();
      if (err != media::noErr) return err;
      OverlayList made;
      err = ListOverlayPlanesForFrame(parser, currentImage + 1, &made.planes);
      if (err != media::noErr) return err;
      made.position = made.planes.empty() ? -1 : 0;
      slot = std::move(made);
    }
    *list = &*slot;
    return media::noErr;
  }

  // Gives the file-wide index, from 0, of the plane selected in the current image, or kNoFrames
  // when the image has no planes. The output is left unset on an error.
  media::OSErr CurrentPlane(int32_t* plane) {
    OverlayList* list = nullptr;
    media::OSErr err = CurrentOverlayList(&list);
    if (err != media::noErr) return err;
    if (list->planes.empty() || list->position < 0) return kNoFrames;
    *plane = list->planes[static_cast<size_t>(list->position)];
    return media::noErr;
  }
};

// ---- standard importer requests ----

media::ComponentResult GetImageDescription(ImporterState* s, media::ImageDescriptionHandle* out) {
  if (out == nullptr) return media::paramErr;
  *out = nullptr;
  int32_t count = 0;
  media::OSErr err = media::GraphicsImportGetImageCount(s->target, &count);
  if (err != media::noErr) return err;
  if (count <= 0) return media::codecConditionErr;
  err = s->EnsureFileKind();
  if (err != media::noErr) return err;
  DicomPixelInfo info;
  err = BuildDicomPixelInfo(s->currentImage, nullptr, s->fileKind, s->parser, &info);
  // Owned before the error check, so a handle left by a failed build is freed too. It has to live
  // until the description has been made from info.
  media::HandleOwner fragments(info.fragmentInfo);
  if (err != media::noErr) return err;
  bool passThrough = false;
  return BuildDicomImageDescription(s->currentImage, s->parser, &info, out, &passThrough);
}

// Tells where the current image's bytes lie, in the parser's offsets, which GraphicsImportReadData
// takes back. In a DICOMDIR that is the pixel data element of the record's icon; otherwise it is
// the frame's location from the parser. Either output may be null.
media::ComponentResult GetDataOffsetAndSize(ImporterState* s, int64_t* offset, int64_t* size) {
  media::OSErr err = s->EnsureFileKind();
  if (err != media::noErr) return err;
  if (s->fileKind == kFileKindDicomdir) {
    DicomElementRef item = nullptr;
    err = FindDirectoryIcon(s->parser, s->currentImage, &item, nullptr);
    const DicomTag pixelTag = dicom::tag::PixelData;
    DicomElementRef pixels = nullptr;
    if (err == media::noErr) err = DicomParserFindElement(s->parser, item, &pixelTag, &pixels);
    DicomElementInfo info{};
    DicomElementPosition at;
    if (err == media::noErr) err = DicomParserGetElementPosition(s->parser, pixels, &at);
    if (err == media::noErr) err = DicomParserGetElementInfo(s->parser, pixels, &info);
    if (err == kElementPositionTooNarrow) err = media::noErr;
    if (err != media::noErr) return err == kElementNotFound ? media::codecConditionErr : err;
    // An undefined length means encapsulated fragments, which have no single run of bytes to
    // report.
    if (info.valueLength == 0xFFFFFFFFu) return media::codecUnimpErr;
    if (offset != nullptr) *offset = static_cast<int64_t>(at.value);
    if (size != nullptr) *size = info.valueLength;
    return media::noErr;
  }
  FrameLocation entry;
  // Callers take memory for the size given: a frame the data cannot hold gives none.
  err = ReadHeldFrameLocation(s->parser, s->currentImage + 1, &entry);
  if (err != media::noErr) return err;
  // The results are signed: a position or size above INT64_MAX would turn negative in the casts
  // below.
  if (entry.position > uint64_t{INT64_MAX} || entry.size > uint64_t{INT64_MAX})
    return media::codecBadDataErr;
  if (offset != nullptr) *offset = static_cast<int64_t>(entry.position);
  if (size != nullptr) *size = static_cast<int64_t>(entry.size);
  return media::noErr;
}

media::ComponentResult Validate(ImporterState* s, bool* valid) {
  if (valid == nullptr) return media::paramErr;
  *valid = false;
  media::Handle ref = nullptr;
  media::FourCC type = 0;
  // The reference is fetched and freed here, and IsDicomDataReference opens a parser of its own,
  // so validating neither needs nor changes the parser kept in the state.
  media::OSErr err = media::GraphicsImportGetDataReference(s->target, &ref, &type);
  if (err != media::noErr) return err;
  media::HandleOwner owner(ref);
  bool isDicom = false;
  err = IsDicomDataReference(ref, type, &isDicom);
  *valid = err == media::noErr && isDicom;
  return err;
}

media::ComponentResult GetMetaData(ImporterState* s, media::UserData userData) {
  if (userData == nullptr) return media::paramErr;
  const media::OSErr err = s->EnsureFileKind();
  if (err != media::noErr) return err;
  return AddDicomInfoText(s->parser, userData);
}

media::ComponentResult GetMIMETypeList(ImporterState*, media::QTAtomContainer* out) {
  return NewDicomMimeTypeList("image/x-dicom", "DICOM Image", out);
}

media::ComponentResult GetImageCount(ImporterState* s, int32_t* count) {
  if (count == nullptr) return media::paramErr;
  media::OSErr err = media::noErr;
  // The count is kept only after success, so a failure is reported now, with the count still -1,
  // and tried again on the next call.
  if (!s->imageCountKnown) {
    err = s->EnsureFileKind();
    uint32_t frames = 0;
    if (err == media::noErr && s->fileKind == kFileKindDicomdir) {
      // The parser counts no frames in a directory: its images are the records' icons.
      int32_t icons = 0;
      err = FindDirectoryIcon(s->parser, -1, nullptr, &icons);
      frames = static_cast<uint32_t>(icons);
    } else if (err == media::noErr) {
      err = DicomParserGetFrameCount(s->parser, 0, &frames);
    }
    if (err == media::noErr) {
      // The parser's count is unsigned: 3,000,000,000 frames are reported as 2,147,483,647 instead
      // of a negative number.
      s->imageCount = frames > INT32_MAX ? INT32_MAX : static_cast<int32_t>(frames);
      s->imageCountKnown = true;
    }
  }
  *count = s->imageCount;
  return err;
}

media::ComponentResult SetImageIndex(ImporterState* s, int32_t index) {
  int32_t count = 0;
  media::OSErr err = media::GraphicsImportGetImageCount(s->target, &count);
  if (err != media::noErr) return err;
  if (index == 0) index = 1;
  if (count <= 0 || index < 1 || index > count) return media::invalidImageIndexErr;
  // The base goes first: if it refuses the index, currentImage stays as it was and the two do not
  // drift apart.
  err = media::GraphicsImportSetImageIndex(s->delegate, index);
  if (err != media::noErr) return err;
  s->currentImage = index - 1;
  if (s->EnsureFileKind() == media::noErr && s->fileKind == kFileKindImage) {
    OverlayList* list = nullptr;
    (void)s->CurrentOverlayList(&list);  // made ahead; its readers report
  }
  return media::noErr;
}

media::ComponentResult GetDefaultMatrix(ImporterState* s, media::MatrixRecord* matrix) {
  if (matrix == nullptr) return media::paramErr;
  // Set before anything can fail, so the caller holds an identity matrix even beside an error.
  media::SetIdentityMatrix(matrix);
  media::OSErr err = s->EnsureParser();
  if (err != media::noErr) return err;
  int32_t a = 1000, b = 1000;
  err = GetDicomPixelAspectRatio(s->parser, &a, &b);
  if (err != media::noErr || b <= 0) return err;
  // Only the width is scaled: a = 2 and b = 1 give a horizontal factor of 2.0, and equal numbers
  // give 1.0. A b of zero or less never gets here and leaves the identity matrix.
  media::ScaleMatrix(matrix, media::FixRatio(static_cast<int16_t>(a), static_cast<int16_t>(b)),
                     media::IntToFixed(1), 0, 0);
  return media::noErr;
}

// ---- viewer requests ----

media::FourCC CompressionKindOfCodecClass(int32_t codecClass) {
  switch (codecClass) {
    case kCodecNative:
      return 'NONE';
    case kCodecJpeg:
      return 'JLSY';
    case kCodecJpegLosslessSV1:
      return 'JLLS';
    case kCodecJpegLossless:
      return 'JP14';
    case kCodecRle:
      return 'JRLE';
    case kCodecJpeg2000Lossless:
      return 'J2LL';
    case kCodecJpeg2000:
      return 'J2LS';
    // A class without a code of its own is still answered with noErr by GetImageProperty, so a
    // caller has to look for kUnknownCode.
    default:
      return kUnknownCode;
  }
}

media::ComponentResult GetImageProperty(ImporterState* s, media::FourCC code, void* value) {
  if (value == nullptr) return media::paramErr;
  // The kind is read back from the 'dmex' extension of the target's image description. value
  // receives a four-byte code here but a single byte for kImporterHasOverlays, so the caller's
  // storage has to match the property.
  if (code == kImporterCompressionKind) {
    media::ImageDescriptionHandle desc = nullptr;
    media::OSErr err = media::GraphicsImportGetImageDescription(s->target, &desc);
    if (err != media::noErr) return err;
    media::ImageDescriptionOwner owner(desc);
    int32_t count = 0;
    if (media::CountImageDescriptionExtensionType(desc, 'dmex', &count) != media::noErr ||
        count != 1)
      return media::codecConditionErr;
    media::Handle dmex = nullptr;
    err = media::GetImageDescriptionExtension(desc, &dmex, 'dmex', 1);
    if (err != media::noErr) return err;
    media::HandleOwner dmexOwner(dmex);
    // The codec class sits in bytes 76 to 79, so 80 bytes are the least that may be indexed below.
    if (media::GetHandleSize(dmex) < 80) return media::codecConditionErr;
    const auto* b = reinterpret_cast<const uint8_t*>(*dmex) + 76;
    // Put together byte by byte as big-endian, whatever the machine's own order: bytes 00 00 01 02
    // give 258.
    const int32_t codecClass = static_cast<int32_t>(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 |
                                                    uint32_t{b[2]} << 8 | b[3]);
    *static_cast<media::FourCC*>(value) = CompressionKindOfCodecClass(codecClass);
    return media::noErr;
  }
  if (code == kImporterHasOverlays) {
    media::OSErr err = s->EnsureParser();
    if (err != media::noErr) return err;
    uint16_t group = 0;
    // group goes in as 0 and comes out as an overlay group; if it is still 0, there is none.
    err = NextOverlayGroup(s->parser, &group);
    if (err != media::noErr) return err;
    *static_cast<uint8_t*>(value) = group != 0 ? 1 : 0;
    return media::noErr;
  }
  return media::paramErr;
}

// A parser that cannot be opened shows as a null instance, not in the result, which is noErr
// either way. The instance remains the importer's: the caller must not close it, and it ends when
// new data is set.
media::ComponentResult GetParser(ImporterState* s, media::ComponentInstance* parser) {
  if (parser == nullptr) return media::paramErr;
  *parser = s->EnsureParser() == media::noErr ? s->parser : nullptr;
  return media::noErr;
}

// In GetFrameCount, SetFrame, GetFrame and ReadOverlayData a frame is an overlay plane of the
// current image. The images of the file are counted by GetImageCount.
media::ComponentResult GetFrameCount(ImporterState* s, int32_t* count) {
  if (count == nullptr) return media::paramErr;
  *count = 0;
  OverlayList* list = nullptr;
  const media::OSErr err = s->CurrentOverlayList(&list);
  if (err != media::noErr) return err;
  *count = static_cast<int32_t>(list->planes.size());
  return media::noErr;
}

// Selects a plane of the current image only; other images keep their own position. frame counts
// from 1, so frame 2 is stored as position 1.
media::ComponentResult SetFrame(ImporterState* s, int32_t frame) {
  int32_t count = 0;
  media::OSErr err = DicomImporterGetFrameCount(s->target, &count);
  if (err != media::noErr) return err;
  if (count == 0 || frame < 1 || frame > count) return media::invalidImageIndexErr;
  OverlayList* list = nullptr;
  err = s->CurrentOverlayList(&list);
  if (err != media::noErr) return err;
  list->position = frame - 1;
  return media::noErr;
}

media::ComponentResult GetFrame(ImporterState* s, int32_t* frame) {
  if (frame == nullptr) return media::paramErr;
  int32_t count = 0;
  media::OSErr err = DicomImporterGetFrameCount(s->target, &count);
  if (err != media::noErr) return err;
  // Tested before the list is read, because an empty list has position -1 and would be answered as
  // frame 0.
  if (count == 0) return kNoFrames;
  OverlayList* list = nullptr;
  err = s->CurrentOverlayList(&list);
  if (err != media::noErr) return err;
  *frame = list->position + 1;
  return media::noErr;
}

media::ComponentResult GetOverlayPlaneInfo(ImporterState* s, int64_t* position, int64_t* length) {
  if (position == nullptr || length == nullptr) return media::paramErr;
  int32_t count = 0;
  // When this importer is its own target, the count request makes the overlay list and with it
  // opens the parser that the reads below need.
  media::OSErr err = DicomImporterGetFrameCount(s->target, &count);
  if (err != media::noErr) return err;
  if (count == 0) return kNoFrames;
  if (!s->overlayLocationsBuilt) {
    err = ReadOverlayDataLocations(s->parser, &s->overlayLocations);
    if (err != media::noErr) return err;
    s->overlayLocationsBuilt = true;
  }
  int32_t plane = 0;
  err = s->CurrentPlane(&plane);
  if (err != media::noErr) return err;
  // plane is a file-wide index, so it is checked against the file-wide table and not against the
  // current image's list: an image with planes {4, 5} and position 1 needs a table of at least 6
  // entries.
  if (static_cast<size_t>(plane) >= s->overlayLocations.size()) return media::codecConditionErr;
  *position = s->overlayLocations[static_cast<size_t>(plane)].position;
  *length = s->overlayLocations[static_cast<size_t>(plane)].length;
  return media::noErr;
}

// Describes the selected overlay plane as an image of its own: the plane leads to its group, the
// group and the data length lead to a DicomPixelInfo, and that leads to the description.
media::ComponentResult GetFrameImageDescription(ImporterState* s,
                                                media::ImageDescriptionHandle* out) {
  if (out == nullptr) return media::paramErr;
  *out = nullptr;
  int32_t plane = 0;
  media::OSErr err = s->CurrentPlane(&plane);
  if (err != media::noErr) return err;
  uint16_t group = 0;
  err = FindOverlayPlaneGroup(plane + 1, s->parser, &group);
  if (err != media::noErr) return err;
  if (group == 0) return media::codecConditionErr;
  int64_t position = 0, length = 0;
  // Only the length is used; the position is asked for because the request refuses null outputs.
  err = DicomImporterGetOverlayPlaneInfo(s->target, &position, &length);
  if (err != media::noErr) return err;
  // The codec class of the image's own description, 1 when it has none.
  int32_t codecClass = kCodecNative;
  media::ImageDescriptionHandle own = nullptr;
  // A failure here is not passed on: the description is still made, with kCodecNative as its codec
  // class.
  if (media::GraphicsImportGetImageDescription(s->target, &own) == media::noErr && own != nullptr) {
    media::Handle dmex = nullptr;
    if (media::GetImageDescriptionExtension(own, &dmex, 'dmex', 1) == media::noErr) {
      DicomPixelInfo ownInfo;
      if (DicomPixelInfoFromDmex(reinterpret_cast<const uint8_t*>(*dmex),
                                 static_cast<size_t>(media::GetHandleSize(dmex)),
                                 &ownInfo) == media::noErr)
        codecClass = ownInfo.codecClass;
      media::DisposeHandle(dmex);
    }
  }
  media::DisposeImageDescription(own);
  DicomPixelInfo info;
  err = BuildOverlayPixelInfo(s->parser, group, static_cast<int32_t>(length), codecClass, &info);
  media::HandleOwner fragments(info.fragmentInfo);
  if (err != media::noErr) return err;
  bool passThrough = false;
  return BuildDicomImageDescription(plane, s->parser, &info, out, &passThrough);
}

media::ComponentResult GetOverlayBounds(ImporterState* s, media::Rect* bounds) {
  if (bounds == nullptr) return media::paramErr;
  int32_t count = 0;
  media::OSErr err = DicomImporterGetFrameCount(s->target, &count);
  if (err != media::noErr) return err;
  if (count == 0) return kNoFrames;
  int32_t plane = 0;
  err = s->CurrentPlane(&plane);
  if (err != media::noErr) return err;
  uint16_t group = 0;
  err = FindOverlayPlaneGroup(plane + 1, s->parser, &group);
  if (err != media::noErr) return err;
  if (group == 0) return media::codecConditionErr;
  int32_t columns = 0, rows = 0, row = 0, column = 0;
  err = ReadOverlaySize(group, s->parser, &columns, &rows);
  if (err != media::noErr) return err;
  err = ReadOverlayOrigin(group, s->parser, &row, &column);
  // An overlay without an origin is placed at row 0, column 0; other errors are passed on.
  if (err == kElementNotFound) {
    row = 0;
    column = 0;
  } else if (err != media::noErr) {
    return err;
  }
  // Origins and sizes are 16-bit in the file; the sum may still leave a 16-bit rectangle.
  const int64_t right = int64_t{column} + columns, bottom = int64_t{row} + rows;
  // Column 32000 with 1000 columns gives 33000, above 32767, and is refused instead of wrapping to
  // a negative edge.
  if (right > INT16_MAX || bottom > INT16_MAX || column < INT16_MIN || row < INT16_MIN)
    return media::codecBadDataErr;
  *bounds = media::MakeRect(static_cast<int16_t>(row), static_cast<int16_t>(column),
                            static_cast<int16_t>(bottom), static_cast<int16_t>(right));
  return media::noErr;
}

// Turns a place in the current image's list into a file-wide plane number, both from 1: with
// planes {4, 5}, entry 2 gives 6.
media::ComponentResult GetFrameNumberAt(ImporterState* s, int32_t entry, int32_t* number) {
  if (number == nullptr) return media::paramErr;
  OverlayList* list = nullptr;
  const media::OSErr err = s->CurrentOverlayList(&list);
  if (err != media::noErr) return err;
  if (entry < 1 || static_cast<size_t>(entry) > list->planes.size())
    return media::invalidImageIndexErr;
  *number = list->planes[static_cast<size_t>(entry - 1)] + 1;
  return media::noErr;
}

// The way back from GetFrameNumberAt, except that both numbers here count from 0: with planes {4,
// 5}, planeIndex 5 gives position 1, which SetFrame knows as frame 2. A plane outside the current
// image's list is not found, and position is left unset.
media::ComponentResult FindFrame(ImporterState* s, int32_t planeIndex, int32_t* position) {
  if (position == nullptr) return media::paramErr;
  OverlayList* list = nullptr;
  const media::OSErr err = s->CurrentOverlayList(&list);
  if (err != media::noErr) return err;
  for (size_t i = 0; i < list->planes.size(); ++i) {
    if (list->planes[i] == planeIndex) {
      *position = static_cast<int32_t>(i);
      return media::noErr;
    }
  }
  return media::invalidImageIndexErr;
}

// Reads one overlay plane's bytes into a new handle, which the caller owns on success. It selects
// the plane, asks where it lies, reads from there and then selects the earlier plane again.
media::ComponentResult ReadOverlayData(ImporterState* s, int32_t frame, media::Handle* data) {
  if (data == nullptr) return media::paramErr;
  // A handle already there would be lost when overwritten, so it is refused.
  if (*data != nullptr) return kOutputNotNull;
  int32_t remembered = 0;
  media::OSErr err = DicomImporterGetFrame(s->target, &remembered);
  // An image without planes ends here with kNoFrames, before the selection is touched.
  if (err != media::noErr) return err;
  err = DicomImporterSetFrame(s->target, frame);
  int64_t position = 0, length = 0;
  if (err == media::noErr) err = DicomImporterGetOverlayPlaneInfo(s->target, &position, &length);
  // The plane's data must lie inside the data before any memory is taken for it.
  int64_t ignored = 0, available = 0;
  // Asked of the base, since this importer's own answer covers the current image only.
  if (err == media::noErr)
    err = media::GraphicsImportGetDataOffsetAndSize(s->delegate, &ignored, &available);
  // Subtracting from available avoids a sum that could overflow: with 1000 available, position 900
  // and length 200 fail because 200 exceeds 100. The position is tested first, so the difference
  // is not negative.
  if (err == media::noErr &&
      (position < 0 || length < 0 || position > available || length > available - position))
    err = media::eofErr;
  media::Handle h = nullptr;
  if (err == media::noErr) {
    h = media::NewHandle(length);
    if (h == nullptr) err = media::memFullErr;
  }
  if (err == media::noErr && length > 0)
    err = media::GraphicsImportReadData(s->target, *h, position, length);
  // Runs after a failure too, so the caller's selection comes back. The first error wins; if only
  // the restoring fails, the data is dropped and that error is returned.
  const media::OSErr restored = DicomImporterSetFrame(s->target, remembered);
  if (err == media::noErr) err = restored;
  if (err == media::noErr) {
    *data = h;
  } else {
    media::DisposeHandle(h);
  }
  return err;
}

// Frame `frame` (from 1) of an image file as real values: its unit only, or with `values` its
// values too. codecUnimpErr for a frame that is not of 32-bit integers or floats.
media::ComponentResult ReadFrameValues(ImporterState* s, int32_t frame, int32_t values,
                                       dk_FrameValues* out) {
  if (out == nullptr || frame < 1) return media::paramErr;
  *out = dk_FrameValues{};
  media::OSErr err = s->EnsureFileKind();
  if (err != media::noErr) return err;
  if (s->fileKind != kFileKindImage) return media::codecUnimpErr;
  DicomPixelInfo info;
  DicomPixelForm form;
  // Both ways fill info and form, from which the size and unit are taken at the end. The unit-only
  // way leaves the values empty and makes the test for real values itself.
  if (values != 0) {
    err = ReadFrameRealValues(s->parser, frame - 1, &out->values, &form, &info);
  } else {
    err = BuildDicomPixelInfo(frame - 1, nullptr, kFileKindImage, s->parser, &info);
    media::DisposeHandle(info.fragmentInfo);
    if (err == media::noErr) err = ReadDicomPixelForm(s->parser, frame - 1, info, &form);
    if (err == media::noErr && !form.RealValued()) err = media::codecUnimpErr;
  }
  if (err != media::noErr) {
    out->values.clear();
    return err;
  }
  out->rows = info.rows;
  out->columns = info.columns;
  out->unit = form.unit;
  return media::noErr;
}

media::ComponentResult SetTarget(ImporterState* s, media::ComponentInstance target) {
  // A null target puts the importer back to answering for itself.
  s->target = target != nullptr ? target : s->self;
  return media::noErr;
}

// The selectors claimed here without asking the base. DicomImporterDispatch uses the same list to
// choose between Requests and the base, so a graphics importer override in Requests is reached
// only if its selector stands here or in SetsData.
bool Handles(int16_t what) {
  switch (what) {
    case media::kComponentOpenSelect:
    case media::kComponentCloseSelect:
    case media::kComponentCanDoSelect:
    case media::kComponentVersionSelect:
    case media::kComponentTargetSelect:
    case media::kGraphicsImportGetImageDescriptionSelect:
    case media::kGraphicsImportGetDataOffsetAndSizeSelect:
    case media::kGraphicsImportGetDataOffsetAndSize64Select:
    case media::kGraphicsImportReadDataSelect:
    case media::kGraphicsImportReadData64Select:
    case media::kGraphicsImportValidateSelect:
    case media::kGraphicsImportGetMetaDataSelect:
    case media::kGraphicsImportGetMIMETypeListSelect:
    case media::kGraphicsImportGetImageCountSelect:
    case media::kGraphicsImportSetImageIndexSelect:
    case media::kGraphicsImportGetDefaultMatrixSelect:
      return true;
    default:
      // These requests are taken as one unbroken number range, so a number added between the two
      // ends is claimed as well; the last two are named singly.
      return what >= kDicomImporterGetImagePropertySelect && what <= kDicomImporterFindFrameSelect
                 ? true
                 : what == kDicomImporterReadOverlayDataSelect ||
                       what == kDicomImporterReadFrameValuesSelect;
  }
}

// Until release, the unique_ptr owns the state, so a base importer that cannot be opened leaves no
// state behind. Afterwards the component instance holds it, and the close request deletes it.
media::OSErr OpenImporter(media::ComponentInstance self) {
  auto state = std::unique_ptr<ImporterState>(new (std::nothrow) ImporterState);
  if (!state) return media::memFullErr;
  state->self = self;
  state->target = self;
  const media::OSErr err = media::OpenBaseGraphicsImporterDelegate(self, &state->delegate);
  if (err != media::noErr) return err;
  (void)media::SetComponentInstanceStorage(self, state.release());  // cannot fail while opening
  return media::noErr;
}

// The requests as the importer answers them, over one instance's state.
struct Requests final : media::GraphicsImporterRequests, DicomImporterRequests {
  // One of these is made for each dispatched call, so anything that must last between calls
  // belongs in ImporterState.
  explicit Requests(ImporterState* state) : s(state) {}

  // The base keeps the data; what this importer learnt from the old data must go with it.
  media::ComponentResult Forgetting(media::ComponentResult result) {
    // The argument is worked out first, so the base has answered before the old parser is closed.
    // On an error everything learnt so far is kept.
    if (result == media::noErr) s->ForgetData();
    return result;
  }
  media::ComponentResult GraphicsImportSetDataReference(media::Handle dataRef,
                                                        media::FourCC type) override {
    return Forgetting(media::GraphicsImportSetDataReference(s->delegate, dataRef, type));
  }
  media::ComponentResult GraphicsImportSetDataFile(const media::FSSpec* file) override {
    return Forgetting(media::GraphicsImportSetDataFile(s->delegate, file));
  }
  media::ComponentResult GraphicsImportSetDataHandle(media::Handle h) override {
    return Forgetting(media::GraphicsImportSetDataHandle(s->delegate, h));
  }
  media::ComponentResult GraphicsImportSetDataReferenceOffsetAndLimit32(int64_t offset,
                                                                        int64_t limit) override {
    return Forgetting(
        media::GraphicsImportSetDataReferenceOffsetAndLimit32(s->delegate, offset, limit));
  }
  media::ComponentResult GraphicsImportSetDataReferenceOffsetAndLimit(int64_t offset,
                                                                      int64_t limit) override {
    return Forgetting(
        media::GraphicsImportSetDataReferenceOffsetAndLimit(s->delegate, offset, limit));
  }
  media::ComponentResult GraphicsImportGetImageDescription(
      media::ImageDescriptionHandle* desc) override {
    return GetImageDescription(s, desc);
  }
  media::ComponentResult GraphicsImportGetDataOffsetAndSize(int64_t* offset,
                                                            int64_t* size) override {
    return GetDataOffsetAndSize(s, offset, size);
  }
  media::ComponentResult GraphicsImportGetDataOffsetAndSize64(int64_t* offset,
                                                              int64_t* size) override {
    return GetDataOffsetAndSize(s, offset, size);
  }
  // The offsets this importer gives are the parser's: in a deflated file they count the
  // inflated data set, which only the parser holds.
  media::ComponentResult GraphicsImportReadData(void* destination, int64_t offset,
                                                int64_t size) override {
    // Without a parser the base does the reading, so data that does not parse can still be asked
    // for.
    if (s->EnsureParser() != media::noErr)
      return media::GraphicsImportReadData(s->delegate, destination, offset, size);
    return ReadParsedData(destination, offset, size);
  }
  media::ComponentResult GraphicsImportReadData64(void* destination, int64_t offset,
                                                  int64_t size) override {
    if (s->EnsureParser() != media::noErr)
      return media::GraphicsImportReadData64(s->delegate, destination, offset, size);
    return ReadParsedData(destination, offset, size);
  }
  media::ComponentResult ReadParsedData(void* destination, int64_t offset, int64_t size) {
    // Negative numbers are refused before the casts to unsigned, where -1 would become 2^64 - 1.
    if (destination == nullptr || offset < 0 || size < 0) return media::paramErr;
    return DicomParserReadSource(s->parser, destination, static_cast<uint64_t>(offset),
                                 static_cast<uint64_t>(size));
  }
  media::ComponentResult GraphicsImportValidate(bool* valid) override { return Validate(s, valid); }
  media::ComponentResult GraphicsImportGetMetaData(media::UserData userData) override {
    return GetMetaData(s, userData);
  }
  media::ComponentResult GraphicsImportGetMIMETypeList(media::QTAtomContainer* list) override {
    return GetMIMETypeList(s, list);
  }
  media::ComponentResult GraphicsImportGetImageCount(int32_t* count) override {
    return GetImageCount(s, count);
  }
  media::ComponentResult GraphicsImportSetImageIndex(int32_t index) override {
    return SetImageIndex(s, index);
  }
  media::ComponentResult GraphicsImportGetDefaultMatrix(media::MatrixRecord* matrix) override {
    return GetDefaultMatrix(s, matrix);
  }

  media::ComponentResult DicomImporterGetImageProperty(media::FourCC property,
                                                       void* value) override {
    return GetImageProperty(s, property, value);
  }
  media::ComponentResult DicomImporterGetParser(media::ComponentInstance* parser) override {
    return GetParser(s, parser);
  }
  media::ComponentResult DicomImporterGetFrameCount(int32_t* count) override {
    return GetFrameCount(s, count);
  }
  media::ComponentResult DicomImporterSetFrame(int32_t frame) override {
    return SetFrame(s, frame);
  }
  media::ComponentResult DicomImporterGetFrame(int32_t* frame) override {
    return GetFrame(s, frame);
  }
  media::ComponentResult DicomImporterGetOverlayPlaneInfo(int64_t* position,
                                                          int64_t* length) override {
    return GetOverlayPlaneInfo(s, position, length);
  }
  media::ComponentResult DicomImporterGetFrameImageDescription(
      media::ImageDescriptionHandle* desc) override {
    return GetFrameImageDescription(s, desc);
  }
  media::ComponentResult DicomImporterGetOverlayBounds(media::Rect* bounds) override {
    return GetOverlayBounds(s, bounds);
  }
  media::ComponentResult DicomImporterGetFrameNumberAt(int32_t entry,
                                                       int32_t* planeNumber) override {
    return GetFrameNumberAt(s, entry, planeNumber);
  }
  media::ComponentResult DicomImporterFindFrame(int32_t planeIndex, int32_t* position) override {
    return FindFrame(s, planeIndex, position);
  }
  media::ComponentResult DicomImporterReadOverlayData(int32_t frame, media::Handle* data) override {
    return ReadOverlayData(s, frame, data);
  }
  media::ComponentResult DicomImporterReadFrameValues(int32_t frame, int32_t values,
                                                      dk_FrameValues* out) override {
    return ReadFrameValues(s, frame, values, out);
  }

  ImporterState* s;
};

// The media requests that set the data, answered by the base with this importer forgetting.
bool SetsData(int16_t what) {
  // These selectors are not in Handles, so a can-do question about them gets the base's answer.
  return what == media::kGraphicsImportSetDataReferenceSelect ||
         what == media::kGraphicsImportSetDataFileSelect ||
         what == media::kGraphicsImportSetDataHandleSelect ||
         what == media::kGraphicsImportSetDataReferenceOffsetAndLimitSelect ||
         what == media::kGraphicsImportSetDataReferenceOffsetAndLimit64Select;
}

}  // namespace

// Routes one request. The open, close, can-do and version requests come first because they have to
// be answered even when storage is null. After the check for a state come the target, the
// importer's own requests, the graphics requests answered here and, last, the base.
media::ComponentResult DicomImporterDispatch(const media::ComponentParameters& p, void* storage) {
  auto* s = static_cast<ImporterState*>(storage);
  switch (p.what) {
    case media::kComponentOpenSelect:
      return media::UnpackRequest<media::ComponentInstance>(p, OpenImporter);
    case media::kComponentCloseSelect:
      // The destructor closes the base importer and the parser; deleting a null state does
      // nothing.
      delete s;
      return media::noErr;
    case media::kComponentCanDoSelect: {
      const auto what = media::RequestArgument<int16_t>(p, 0);
      if (Handles(what)) return 1;
      return s != nullptr && s->delegate != nullptr &&
                     media::ComponentFunctionImplemented(s->delegate, what)
                 ? 1
                 : 0;
    }
    case media::kComponentVersionSelect:
      return kVersion;
    // Refused by name, as the delegation at the end would otherwise pass them on to the base.
    case media::kComponentRegisterSelect:
    case 0x000:
    case 0x100:
    case 0x200:
      return media::badComponentSelector;
    default:
      break;
  }
  if (s == nullptr) return media::badComponentInstance;
  if (p.what == media::kComponentTargetSelect)
    return media::UnpackRequest<media::ComponentInstance>(
        p, [s](media::ComponentInstance target) { return SetTarget(s, target); });
  Requests requests(s);
  if (IsDicomImporterRequest(p.what)) return DispatchDicomImporterRequest(requests, p);
  if (Handles(p.what) || SetsData(p.what))
    return media::DispatchGraphicsImporterRequest(requests, p);
  return s->delegate != nullptr ? media::DelegateComponentCall(p, s->delegate)
                                : media::badComponentSelector;
}

// ---- shared helpers ----

namespace {

media::OSErr OpenParserComponent(media::ComponentInstance* ci) {
  media::ComponentDescription looking;
  looking.componentType = 'PRSR';
  looking.componentSubType = 'DICM';
  looking.componentManufacturer = 'OST ';
  // A null start gives the first registered component that matches; the caller has to close the
  // instance opened from it.
  media::Component c = media::FindNextComponent(nullptr, looking);
  if (c == nullptr) return kNoParserComponent;
  return media::OpenAComponent(c, ci);
}

}  // namespace

media::OSErr OpenDicomParserForData(media::ComponentInstance* slot, void* dataRef,
                                    media::FourCC dataRefType) {
  if (slot == nullptr) return media::paramErr;
  if (dataRef == nullptr) return media::dataNoDataRef;
  if (dataRefType == 0) return kNoDataRefType;
  // An open parser is kept without comparing its data with dataRef, so a caller with new data has
  // to close the parser and null the slot first, as ForgetData does.
  if (*slot != nullptr) return media::noErr;
  media::ComponentInstance ci = nullptr;
  media::OSErr err = OpenParserComponent(&ci);
  if (err != media::noErr) return err;
  err = DicomParserSetOption2(ci, 0);
  if (err == media::noErr) err = DicomParserOpen(ci, dataRef, dataRefType);
  if (err != media::noErr) {
    // A parser that cannot read the data is not kept: the next request tries again.
    (void)media::CloseComponent(ci);  // closed even on error
    return err;
  }
  *slot = ci;
  return media::noErr;
}

media::OSErr IsDicomDataReference(void* dataRef, media::FourCC dataRefType, bool* isDicom) {
  if (isDicom == nullptr) return media::paramErr;
  *isDicom = false;
  if (dataRef == nullptr) return media::dataNoDataRef;
  if (dataRefType == 0) return kNoDataRefType;
  media::ComponentInstance ci = nullptr;
  media::OSErr err = OpenParserComponent(&ci);
  if (err != media::noErr) return err;
  uint8_t answer = 0;
  err = DicomParserIsDicomDataRef(ci, dataRef, dataRefType, 0, &answer);
  (void)media::CloseComponent(ci);  // closed even on error
  *isDicom = err == media::noErr && answer != 0;
  return err;
}

media::OSErr IsDicomdirDataSet(media::ComponentInstance parser, bool* isDirectory) {
  if (parser == nullptr || isDirectory == nullptr) return media::paramErr;
  *isDirectory = false;
  media::Handle text = nullptr;
  const media::OSErr err =
      GetElementTextByTag(dicom::tag::MediaStorageSOPClassUID, parser, nullptr, &text);
  // A data set that does not name its storage class is answered as not a directory, without an
  // error.
  if (err == kElementNotFound) return media::noErr;
  if (err != media::noErr) return err;
  if (text != nullptr) {
    // The first 20 characters are compared, the full length of the literal, so padding after the
    // UID makes no difference and a shorter text cannot match.
    const std::string_view uid(*text, static_cast<size_t>(media::GetHandleSize(text)));
    *isDirectory = uid.substr(0, 20) == "1.2.840.10008.1.3.10";
  }
  media::DisposeHandle(text);
  return media::noErr;
}

media::OSErr AddDicomInfoText(media::ComponentInstance parser, media::UserData userData) {
  if (userData == nullptr || parser == nullptr) return media::paramErr;
  struct Line {
    DicomTag tag;
    const char* label;
  };
  static constexpr Line kLines[] = {
      {dicom::tag::PatientName, "Patient name"},
      {dicom::tag::Modality, "Modality"},
      {dicom::tag::Manufacturer, "Manufacturer"},
      {dicom::tag::InstitutionName, "Institution Name"},
      {dicom::tag::ReferringPhysicianName, "Referring physician's name"},
      {dicom::tag::PerformingPhysicianName, "Attending physician's name"},
      {dicom::tag::BodyPartExamined, "Body part examined"},
      {dicom::tag::NumberOfFrames, "Number of Frames"},
  };
  // Each line fits 255 bytes with its carriage return; a longer value is cut at a character
  // boundary.
  constexpr size_t kLineLimit = 255;
  std::string text;
  for (const Line& l : kLines) {
    media::Handle value = nullptr;
    // An attribute that is absent or cannot be read costs its own line only, not the whole text.
    if (GetElementTextByTag(l.tag, parser, nullptr, &value) != media::noErr || value == nullptr) {
      media::DisposeHandle(value);
      continue;
    }
    std::string v(*value, static_cast<size_t>(media::GetHandleSize(value)));
    media::DisposeHandle(value);
    while (!v.empty() && v.back() == '\0') v.pop_back();
    std::string line = std::string(l.label) + ": ";
    // One byte is kept for the carriage return: "Modality: " has 10 characters, which leaves 244
    // for the value. The subtraction is unsigned, so a label with its colon and space must not
    // exceed 254 characters.
    const size_t room = kLineLimit - 1 - line.size();
    if (v.size() > room) {
      // v[cut] is the first byte to be dropped; while it is a UTF-8 continuation byte, the cut
      // moves back. If a two-byte character fills bytes 243 and 244 and room is 244, the cut ends
      // at 243 and the whole character goes.
      size_t cut = room;
      while (cut > 0 && (static_cast<uint8_t>(v[cut]) & 0xC0) == 0x80) --cut;
      v.resize(cut);
    }
    text += line + v + "\r";
  }
  // Finding none of the attributes is no error, and userData stays as it was.
  if (text.empty()) return media::noErr;
  media::Handle h = nullptr;
  media::OSErr err = media::PtrToHand(text.data(), &h, static_cast<media::Size>(text.size()));
  if (err != media::noErr) return err;
  media::HandleOwner owner(h);
  return media::AddUserDataText(userData, h, media::kUserDataTextInformation, 1, 0);
}

}  // namespace dicom
