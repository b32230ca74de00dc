/*
 * Wraps one open graphics importer instance of the media layer and gets its image into an
 * offscreen in two ways: the importer draws it, or its data is read and handed to a decompressor.
 * Both draw at the importer's current matrix on an area first erased to white. The image
 * description is fetched once, corrected for PICT files by looking into the picture data, and kept
 * until another image is chosen or the instance is closed. Two process-wide lists record the open
 * importers and instances, and an instance is closed only by way of its list, which keeps it from
 * being closed twice.
 */
#include "imaging/CImporter.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "app/zut_List.h"
#include "imaging/zut_ImporterGuards.h"
#include "imaging/zut_MediaHelpers.h"
#include "imaging/zut_PictDepthProbe.h"
#include "imaging/zut_PictScanner.h"
#include "media/CopyBits.h"
#include "media/ImageCodec.h"
#include "media/ImageCompression.h"
#include "media/PixMap.h"
#include "media/QuickDraw.h"

namespace {

// A static inside a function is made at the first call, so a factory can be set at any point of
// start-up. It holds null until SetImporterFactory has run.
std::unique_ptr<CImporterFactory>& Factory() {
  static std::unique_ptr<CImporterFactory> factory;
  return factory;
}

// The two process-wide lists; made on first use, emptied and freed by DisposeAllImporters.
generic_list* gOpenImporters = nullptr;
generic_list* gOpenInstances = nullptr;

// Success is read from the pointer itself: if it is still null after the init, the callers skip
// their append.
generic_list* EnsureList(generic_list** list) {
  if (*list == nullptr) GenericListInit(list);
  return *list;
}

// Compares addresses and never follows the item, so it can be asked about an importer that no
// longer exists. It moves the list's own cursor, which a walk over the same list would notice.
bool ListHolds(generic_list* list, const void* item) {
  if (list == nullptr) return false;
  for (void* p = GenericListFirst(list); p != nullptr; p = GenericListNext(list))
    if (p == item) return true;
  return false;
}

// Visits the items of a copy of the list, so that what the visit does to the list itself (or to
// its cursor) does not disturb the walk. Without memory for the copy nothing is visited.
template <typename Visit>
void ForEachInCopy(generic_list* list, Visit visit) {
  generic_list* copy = GenericListCopy(list);
  if (copy == nullptr) return;
  for (void* p = GenericListFirst(copy); p != nullptr; p = GenericListNext(copy)) visit(p);
  GenericListDispose(copy);
}

// Any other matrix type sends DrawIntoOffscreen the long way, through a copy at natural size.
bool IsIdentityOrScale(const media::MatrixRecord& m) {
  const int16_t type = media::GetMatrixType(&m);
  return type == media::identityMatrixType || type == media::scaleMatrixType;
}

// The colours and the erasing act on the current port, not on the argument, so the caller must
// have made this world current first. Black on white stays set for the drawing that follows, as
// QuickDraw tints copies made with other colours.
void EraseWhite(media::GWorldPtr world) {
  media::Rect r;
  media::GetPortBounds(world, &r);
  media::ForeColor(media::blackColor);
  media::BackColor(media::whiteColor);
  media::EraseRect(&r);
}

// Draws the current image at the importer's matrix into a locked world.
media::OSErr DrawDirect(CImporter* importer, media::GWorldPtr world) {
  media::PixelsStateSaver pixels(media::GetGWorldPixMap(world));
  // Pixels that cannot be locked count as nothing to draw: the world keeps its contents and the
  // caller sees no error.
  if (!pixels.locked()) return media::noErr;
  media::GWorldSaver port(world);
  EraseWhite(world);
  ImporterGraphicsModeSaver mode(importer, media::srcCopy, nullptr);
  ImporterQualitySaver quality(importer, media::codecLosslessQuality);
  ImporterGWorldSaver destination(importer, world);
  // The result is taken before the savers above are destroyed. They go in reverse order: the
  // importer's settings first, then the port, then the state of the pixels.
  return importer->Draw();
}

}  // namespace

CImporter::~CImporter() { CloseInstance(); }

// Can be called again without effect, as when an importer is destroyed after DisposeAllImporters
// has closed it. The instance must have been listed with AddOpenImporterInstance, since
// CloseImporterInstance passes over one that is not on the list.
void CImporter::CloseInstance() {
  RemoveOpenImporter(this);
  if (instance_ != nullptr) CloseImporterInstance(instance_);
  instance_ = nullptr;
  desc_.reset();
}

// The count is zeroed before anything can fail, so a caller that gets badComponentInstance reads
// 0. GetImageIndex works the same way.
media::OSErr CImporter::GetImageCount(int32_t* count) {
  if (count == nullptr) return media::paramErr;
  *count = 0;
  if (instance_ == nullptr) return media::badComponentInstance;
  return media::GraphicsImportGetImageCount(instance_, count);
}

media::OSErr CImporter::GetImageIndex(int32_t* index) {
  if (index == nullptr) return media::paramErr;
  *index = 0;
  if (instance_ == nullptr) return media::badComponentInstance;
  return media::GraphicsImportGetImageIndex(instance_, index);
}

media::OSErr CImporter::SetImageIndex(int32_t index) {
  if (instance_ == nullptr) return media::badComponentInstance;
  int32_t current = 0;
  media::OSErr err = media::GraphicsImportGetImageIndex(instance_, &current);
  if (err != media::noErr) return err;
  // Choosing the current image again changes nothing: a matrix the caller has set and the kept
  // description both survive.
  if (current == index) return media::noErr;
  // Dropped before the switch, so that no failure further down can leave the former image's
  // description in place.
  desc_.reset();
  err = media::GraphicsImportSetImageIndex(instance_, index);
  if (err != media::noErr) return err;
  // The images of a file may differ in size, so the former matrix and source rectangle cannot
  // stay. A move from a 256 x 256 image to a 512 x 512 one ends with the identity matrix and a 512
  // x 512 source.
  media::MatrixRecord identity;
  media::SetIdentityMatrix(&identity);
  err = media::GraphicsImportSetMatrix(instance_, &identity);
  if (err != media::noErr) return err;
  media::Rect bounds;
  err = media::GraphicsImportGetNaturalBounds(instance_, &bounds);
  if (err != media::noErr) return err;
  return media::GraphicsImportSetSourceRect(instance_, &bounds);
}

media::OSErr CImporter::GetImageDescription() {
  if (desc_ != nullptr) return media::noErr;
  if (instance_ == nullptr) return media::badComponentInstance;
  media::ImageDescriptionHandle desc = nullptr;
  const media::OSErr err = media::GraphicsImportGetImageDescription(instance_, &desc);
  // Owned before the error is looked at, so a handle that came back along with an error is still
  // freed.
  desc_.reset(desc);
  if (err != media::noErr) return err;
  // No error does not mean there is a description: desc_ may still be null here, and
  // CopyImageDescription and DecodeIntoOffscreen test for that themselves.
  if (desc_ == nullptr || !IsPict()) return media::noErr;
  return CorrectPictDescription();
}

namespace {

constexpr int64_t kPictHeaderSize = 512;
constexpr int64_t kPictScanLimit = 16384;

// A picture opens with a 2-byte size and an 8-byte frame, so its version opcode stands at offset
// 10: 00 11 02 FF for version 2, 11 01 for version 1. Both need 14 bytes from `at`, so a match at
// 512 takes at least 526 bytes.
bool LooksLikePictureAt(const std::vector<uint8_t>& b, size_t at) {
  if (b.size() < at + 14) return false;
  const uint8_t* q = b.data() + at;
  return (q[10] == 0x00 && q[11] == 0x11 && q[12] == 0x02 && q[13] == 0xFF) ||
         (q[10] == 0x11 && q[11] == 0x01);
}

// At most 16 KiB of the picture data after the file header: from the importer's data handle
// when it reads from memory, else read through the importer.
media::OSErr ReadPictureStart(media::ComponentInstance ci, std::vector<uint8_t>* out) {
  out->clear();
  std::vector<uint8_t> bytes;
  media::Handle dataHandle = nullptr;
  if (media::GraphicsImportGetDataHandle(ci, &dataHandle) == media::noErr &&
      dataHandle != nullptr) {
    // The handle stays the importer's.
    HandleLocker lock(dataHandle);
    const int64_t size =
        std::min(media::GetHandleSize(dataHandle), kPictHeaderSize + kPictScanLimit);
    bytes.assign(*dataHandle, *dataHandle + size);
  } else {
    int64_t offset = 0;
    int64_t size = 0;
    media::OSErr err = media::GraphicsImportGetDataOffsetAndSize(ci, &offset, &size);
    if (err != media::noErr) return err;
    // A negative size becomes 0 and yields an empty result without an error; a large one is cut to
    // 512 + 16384 = 16896 bytes, enough for a full scan behind the header.
    size = std::clamp<int64_t>(size, 0, kPictHeaderSize + kPictScanLimit);
    bytes.resize(static_cast<size_t>(size));
    if (size > 0) {
      err = media::GraphicsImportReadData(ci, bytes.data(), offset, size);
      if (err != media::noErr) return err;
    }
  }
  // Files carry the 512-byte header; a picture without one starts at once.
  const size_t start = LooksLikePictureAt(bytes, kPictHeaderSize) || !LooksLikePictureAt(bytes, 0)
                           ? std::min<size_t>(bytes.size(), kPictHeaderSize)
                           : 0;
  const size_t end = std::min<size_t>(bytes.size(), start + kPictScanLimit);
  out->assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
              bytes.begin() + static_cast<std::ptrdiff_t>(end));
  return media::noErr;
}

// These seeds are 32 plus the depth of a grey table, which is how CorrectPictDescription gets the
// depth back: 34 gives 2, 36 gives 4 and 40 gives 8.
bool IsStandardGreySeed(int32_t seed) { return seed == 40 || seed == 36 || seed == 34; }

// Depths up to 8 hold indexes into a table, and 34, 36 and 40 are QuickTime's grey depths of 2, 4
// and 8 bits. Deeper pixels carry their colours themselves.
bool TakesColorTable(int16_t depth) {
  switch (depth) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 34:
    case 36:
    case 40:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Needs desc_ and an open instance, both of which GetImageDescription has checked. Depths 2 to 8,
// 32, 96 and 128 are looked at; others, such as 1, 16 or 24, stand as the importer gave them.
media::OSErr CImporter::CorrectPictDescription() {
  media::ImageDescription* d = desc_.get();
  if (d->depth < 2 || (d->depth > 8 && d->depth != 32 && d->depth != 96 && d->depth != 128))
    return media::noErr;
  if (d->depth == 96 || d->depth == 128) {
    // Components wider than 8 bits are drawn as 8-bit ones.
    d->depth = static_cast<int16_t>(d->depth / 4);
    return media::noErr;
  }
  std::vector<uint8_t> data;
  media::OSErr err = ReadPictureStart(instance_, &data);
  if (err != media::noErr) return err;
  const auto length = static_cast<int64_t>(data.size());

  if (d->depth <= 8) {
    int32_t seed = 0;
    media::CTabHandle found = nullptr;
    ReadPictColorTable(data.data(), length, &seed, &found);
    // A seed of 0 means no table was found, and one equal to clutID means the description already
    // names the right table.
    if (seed != 0 && seed != d->clutID) {
      if (IsStandardGreySeed(seed)) {
        // A description of 8 bits whose picture has seed 36 becomes one of 4 bits with the
        // standard table 36.
        d->depth = static_cast<int16_t>(seed - 32);
        d->clutID = static_cast<int16_t>(seed);
        media::CTabHandle standard = media::GetCTable(static_cast<int16_t>(seed));
        err = media::SetImageDescriptionCTable(d, standard);
        media::DisposeCTab(standard);
      } else if (seed > 72 && found != nullptr) {
        // A clutID of 0 says that the table is the description's own and not a standard one. Seeds
        // up to 72 other than the three grey ones change nothing.
        d->clutID = 0;
        err = media::SetImageDescriptionCTable(d, found);
      }
    }
    media::DisposeCTab(found);
    return err;
  }

  // Only depth 32 gets this far. The start of the data is scanned first, and the probe through the
  // importer runs only if that scan gives no depth.
  int16_t depth = 0;
  media::CTabHandle found = nullptr;
  ReadPictImageDescription(data.data(), length, &depth, &found);
  media::OSErr probe = media::noErr;
  if (depth == 0) {
    // The scan may have left a table even without a depth, and the probe is about to write over
    // the pointer.
    media::DisposeCTab(found);
    found = nullptr;
    probe = ProbePictDepth(instance_, &depth, &found);
  }
  // A failed probe is not passed on: the importer's own description stands and the method still
  // succeeds.
  if (probe == media::noErr && depth != 0 && depth != d->depth) {
    d->depth = depth;
    // A depth of 8 with a table found takes that table and clutID 0. A depth of 16, or of 8
    // without a table, loses any table and gets -1, QuickTime's mark for none.
    if (found != nullptr && TakesColorTable(depth)) {
      err = media::SetImageDescriptionCTable(d, found);
      d->clutID = 0;
    } else if (d->clutID != -1) {
      err = media::SetImageDescriptionCTable(d, nullptr);
      d->clutID = -1;
    }
  }
  media::DisposeCTab(found);
  return err;
}

// The copy belongs to the caller, while desc_ stays with the importer and goes at the next change
// of image.
media::OSErr CImporter::CopyImageDescription(media::ImageDescriptionHandle* out) {
  if (out == nullptr) return media::paramErr;
  *out = nullptr;
  media::OSErr err = GetImageDescription();
  if (err != media::noErr) return err;
  if (desc_ == nullptr) return media::paramErr;
  return media::CopyImageDescription(desc_.get(), out);
}

media::OSErr CImporter::GetNaturalBounds(media::Rect* bounds) {
  if (bounds == nullptr) return media::paramErr;
  *bounds = media::Rect{};
  if (instance_ == nullptr) return media::badComponentInstance;
  return media::GraphicsImportGetNaturalBounds(instance_, bounds);
}

media::OSErr CImporter::SetBoundsRect(const media::Rect* bounds) {
  if (instance_ == nullptr) return media::badComponentInstance;
  return media::GraphicsImportSetBoundsRect(instance_, bounds);
}

media::OSErr CImporter::SetMatrix(const media::MatrixRecord* matrix) {
  if (instance_ == nullptr) return media::badComponentInstance;
  return media::GraphicsImportSetMatrix(instance_, matrix);
}

media::OSErr CImporter::GetMatrix(media::MatrixRecord* matrix) {
  if (matrix == nullptr) return media::paramErr;
  // Set before the instance is asked, which lets the two offscreen methods ignore the error and go
  // on with a usable matrix.
  media::SetIdentityMatrix(matrix);
  if (instance_ == nullptr) return media::badComponentInstance;
  return media::GraphicsImportGetMatrix(instance_, matrix);
}

media::OSErr CImporter::Draw() {
  if (instance_ == nullptr) return media::badComponentInstance;
  const media::OSErr err = media::GraphicsImportDraw(instance_);
  // An abort inside the codec reaches callers as the user's cancel, so they have one code to test
  // for.
  return err == media::codecAbortErr ? media::userCanceledErr : err;
}

media::OSErr CImporter::DrawIntoOffscreen(COffscreen* offscreen) {
  if (offscreen == nullptr) return media::noErr;
  media::GWorldPtr world = offscreen->GetGWorld();
  if (world == nullptr) return media::paramErr;
  media::MatrixRecord matrix;
  (void)GetMatrix(&matrix);  // identity when unsaid

  media::OSErr err = media::noErr;
  // The importer can apply an identity or a scale itself while it draws.
  if (IsIdentityOrScale(matrix)) {
    err = DrawDirect(this, world);
  } else {
    // Rotations and the like: draw at natural size, then map the copy through the matrix.
    media::MatrixRecord identity;
    media::SetIdentityMatrix(&identity);
    // The importer must draw unturned into the copy, or the matrix would be applied twice. From
    // here on the importer holds the identity, which the end of the method undoes.
    err = SetMatrix(&identity);
    media::Rect natural;
    if (err == media::noErr) err = GetNaturalBounds(&natural);
    std::unique_ptr<COffscreen> copy;
    if (err == media::noErr) err = offscreen->NewSubCopy(&copy, &natural);
    if (err == media::noErr && copy == nullptr) err = media::memFullErr;
    if (err == media::noErr) err = DrawDirect(this, copy->GetGWorld());
    media::ImageDescriptionHandle copyDesc = nullptr;
    if (err == media::noErr) err = copy->CopySecondHandle(&copyDesc);
    // Frees the description at the end of this block, on the error paths too.
    OwnedImageDescription copyDescOwner(copyDesc);
    if (err == media::noErr && copyDesc != nullptr) {
      media::PixMapHandle from = copy->GetPixMap();
      media::PixMapHandle to = offscreen->GetPixMap();
      // Both pixmaps are held before the base address is taken, as the address is good only while
      // the pixels are locked.
      media::PixelsStateSaver fromPixels(from);
      media::PixelsStateSaver toPixels(to);
      media::GWorldSaver port(world);
      err = media::FDecompressImage(media::GetPixBaseAddr(from), 0, copyDesc, to, nullptr, &matrix,
                                    media::srcCopy, nullptr, media::codecHighQuality, nullptr);
    }
  }
  // Runs after a failure as well, so the importer never keeps the temporary identity. An error
  // from the drawing takes precedence over one from here.
  const media::OSErr restore = SetMatrix(&matrix);
  return err != media::noErr ? err : restore;
}

namespace {

// DecodeIntoOffscreen's read buffer: one a thread rather than one an importer, since many
// importers stay open (one a file of a series) while images are decoded one at a time. It only
// grows, up to kKeptReadBufferBytes; a larger image gets a buffer of its own for the call.
constexpr int64_t kKeptReadBufferBytes = int64_t(32) << 20;
// `capacity` is the size of `bytes`, and 0 whenever there is no buffer.
struct KeptReadBuffer {
  std::unique_ptr<char[]> bytes;
  int64_t capacity = 0;
};
thread_local KeptReadBuffer tReadBuffer;

// The pointer is the buffer owner's, not the caller's: it lasts as long as `oneOff`, or until this
// thread next asks for a larger buffer. An image of 33 MiB gets its own, one of 32 MiB still uses
// the kept one. The size must be above 0, which DecodeIntoOffscreen checks.
char* ReadBuffer(int64_t size, std::unique_ptr<char[]>* oneOff) {
  if (size > kKeptReadBufferBytes) {
    oneOff->reset(new (std::nothrow) char[size_t(size)]);
    return oneOff->get();
  }
  KeptReadBuffer& kept = tReadBuffer;
  if (kept.capacity < size) {
    // The old buffer goes before the new one is made, so growing from 10 to 20 MiB takes 20 and
    // not 30. The contents are lost, which does not matter as each read fills the buffer anew.
    // With the capacity at 0, a failed allocation leaves a state the next call can start from.
    kept.bytes.reset();
    kept.capacity = 0;
    kept.bytes.reset(new (std::nothrow) char[size_t(size)]);
    if (kept.bytes == nullptr) return nullptr;
    kept.capacity = size;
  }
  return kept.bytes.get();
}

}  // namespace

media::OSErr CImporter::DecodeIntoOffscreen(COffscreen* offscreen,
                                            media::ImageDescriptionHandle desc,
                                            media::ComponentInstance decompressor) {
  if (offscreen == nullptr) return media::noErr;
  if (instance_ == nullptr) return media::badComponentInstance;
  media::GWorldPtr world = offscreen->GetGWorld();
  if (world == nullptr) return media::paramErr;
  // A description passed in is used as it stands and remains the caller's; without one the
  // importer's own corrected description serves.
  if (desc == nullptr) {
    const media::OSErr err = GetImageDescription();
    if (err != media::noErr) return err;
    desc = desc_.get();
  }
  if (desc == nullptr) return media::paramErr;

  int64_t offset = 0;
  int64_t size = 0;
  media::OSErr err = media::GraphicsImportGetDataOffsetAndSize(instance_, &offset, &size);
  if (err != media::noErr) return err;
  if (size <= 0 || offset < 0) return media::paramErr;
  std::unique_ptr<char[]> oneOff;
  char* const data = ReadBuffer(size, &oneOff);
  if (data == nullptr) return media::memFullErr;
  // Read before the world is erased, so an image whose data cannot be read leaves the offscreen as
  // it was.
  err = media::GraphicsImportReadData(instance_, data, offset, size);
  if (err != media::noErr) return err;

  media::PixMapHandle pixmap = offscreen->GetPixMap();
  media::PixelsStateSaver pixels(pixmap);
  if (!pixels.locked()) return media::noErr;
  media::GWorldSaver port(world);
  EraseWhite(world);
  media::MatrixRecord matrix;
  (void)GetMatrix(&matrix);  // identity when unsaid

  // The component call asks for no details and only tests that this is a live component. Null, or
  // a value that names none, goes to FDecompressImage below.
  if (decompressor != nullptr &&
      media::GetComponentInfo(decompressor, nullptr, nullptr, nullptr) == media::noErr) {
    media::ImageSequence sequence = 0;
    err = media::DecompressSequenceBegin(&sequence, desc, world, nullptr, nullptr, &matrix,
                                         media::srcCopy, nullptr, 0, media::codecMaxQuality,
                                         decompressor);
    if (err == media::noErr) {
      err = media::DecompressSequenceFrameS(sequence, data, size, 0, nullptr, nullptr);
      // A sequence that was begun is ended even when its frame failed, and the frame's error is
      // the one returned.
      const media::OSErr end = media::CDSequenceEnd(sequence);
      if (err == media::noErr) err = end;
    }
    return err;
  }
  return media::FDecompressImage(data, size, desc, pixmap, nullptr, &matrix, media::srcCopy,
                                 nullptr, media::codecLosslessQuality, decompressor);
}

media::OSErr CImporter::ReadComponentDescription() {
  // A component type other than 0 marks the description as read. A failed read leaves it at 0, so
  // the next call asks again.
  if (componentDesc_.componentType != 0) return media::noErr;
  if (instance_ == nullptr) return media::badComponentInstance;
  media::ComponentDescription cd;
  const media::OSErr err =
      GetComponentInfoForInstance(media::GetComponentOfInstance(instance_), nullptr, &cd);
  if (err == media::noErr) componentDesc_ = cd;
  return err;
}

// A failure to read the description counts as not being of this type, so GetImageDescription then
// skips the PICT correction.
bool CImporter::HasSubType(media::FourCC subType) {
  return ReadComponentDescription() == media::noErr && componentDesc_.componentSubType == subType;
}

bool CImporter::IsPict() { return HasSubType(media::MakeFourCC("PICT")); }

// ---------------------------------------------------------------------------------------------

std::unique_ptr<CImporter> CImporterFactory::MakeImporter() {
  // Without memory the result is an empty pointer, not an exception, so callers must test it.
  return std::unique_ptr<CImporter>(new (std::nothrow) CImporter);
}

// The factory stays owned here: the pointer is null before one is set and dangles once
// SetImporterFactory replaces it.
CImporterFactory* GetImporterFactory() { return Factory().get(); }

void SetImporterFactory(std::unique_ptr<CImporterFactory> factory) {
  Factory() = std::move(factory);
}

// An importer is listed once however often it is added, so a single removal is enough.
void AddOpenImporter(CImporter* importer) {
  if (importer != nullptr && !ListHolds(gOpenImporters, importer) &&
      EnsureList(&gOpenImporters) != nullptr)
    GenericListAppend(importer, gOpenImporters);
}

void RemoveOpenImporter(CImporter* importer) {
  if (gOpenImporters != nullptr && importer != nullptr)
    (void)GenericListRemove(importer, gOpenImporters);  // absent is fine
}

bool IsOpenImporter(const CImporter* importer) { return ListHolds(gOpenImporters, importer); }

void AddOpenImporterInstance(media::ComponentInstance ci) {
  if (ci != nullptr && !ListHolds(gOpenInstances, ci) && EnsureList(&gOpenInstances) != nullptr)
    GenericListAppend(ci, gOpenInstances);
}

bool IsOpenImporterInstance(media::ComponentInstance ci) { return ListHolds(gOpenInstances, ci); }

int32_t CountOpenImporterInstances() {
  return gOpenInstances != nullptr ? gOpenInstances->count : 0;
}

void CloseImporterInstance(media::ComponentInstance ci) {
  if (ci == nullptr || gOpenInstances == nullptr) return;
  // Taking the entry off the list is also the test for being open: a second call with the same
  // instance finds nothing and returns before the close.
  if (GenericListRemove(ci, gOpenInstances) == nullptr) return;
  // The data handle an importer reads from belongs to whoever set it, so it is not disposed of
  // here.
  (void)media::CloseComponent(ci);  // closed even on error
}

void DisposeAllImporters() {
  // Closing removes entries from the real lists while they are walked.
  ForEachInCopy(gOpenImporters, [](void* item) {
    // Closing one importer may have taken others off the real list, so each pointer from the copy
    // is looked up there before it is followed.
    if (ListHolds(gOpenImporters, item)) static_cast<CImporter*>(item)->CloseInstance();
  });
  // By now the instances of the listed importers are closed and off this list; this pass closes
  // those that were opened without a listed importer.
  ForEachInCopy(gOpenInstances, [](void* item) {
    CloseImporterInstance(static_cast<media::ComponentInstance>(item));
  });
  if (gOpenImporters != nullptr) GenericListDispose(gOpenImporters);
  if (gOpenInstances != nullptr) GenericListDispose(gOpenInstances);
  // With null lists, an importer closed later finds nothing to remove, and the next one added
  // makes a new list.
  gOpenImporters = nullptr;
  gOpenInstances = nullptr;
}
