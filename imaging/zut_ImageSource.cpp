/*
 * Opens one image file, through a DICOM parser component or a graphics importer, and answers
 * questions about its name, frames, sizes, timing and preset values. OpenFile sets the state up,
 * and its deferred kinds leave the file untouched until GetParser or GetImporter first needs it.
 * Those two are the gates to the file: they open on demand, compare it with the identity noted
 * earlier and clear usable_ when it has changed or cannot be opened. Counts, sizes and times are
 * cached in members until Reset. The parser, importer and movie handed out stay the source's own,
 * so callers must not close them.
 */
#include "imaging/zut_ImageSource.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "app/dk_FileUtils.h"
#include "app/zut_Alerts.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomParserCalls.h"
#include "imaging/zut_DicomComponentCalls.h"
#include "media/DataHandler.h"
#include "media/DataRef.h"
#include "media/Files.h"
#include "media/GraphicsImporter.h"
#include "media/Movies.h"
#include "media/Owners.h"

namespace {

// The lowest component version that counts as multi-frame: 0x00020000 passes and 0x0001FFFF does
// not. DetectKind turns the answer into kSourceDicom or kSourceOldDicomImporter.
constexpr uint32_t kFirstMultiFrameDicomImporter = 0x00020000;
// Upper limit in bytes for the MIME type and the component name kept from a file.
constexpr size_t kMaxInfoText = 255;

// Asks an importer whether it can read its file: not implemented counts as yes.
media::OSErr ValidateWithImporter(CImporter* importer) {
  // Without a component instance there is nothing to ask, which must not be mistaken for the "not
  // implemented" answer that passes below.
  if (importer->instance() == nullptr) return media::badComponentInstance;
  bool valid = false;
  const media::OSErr err = media::GraphicsImportValidate(importer->instance(), &valid);
  // badComponentSelector means the importer has no validate call, so its silence is no reason to
  // refuse the file.
  if (err == media::badComponentSelector) return media::noErr;
  if (err != media::noErr) return err;
  return valid ? media::noErr : media::invalidMedia;
}

// Tells by version alone, so the caller must first have made sure that this is a DICOM importer;
// DetectKind does so with IsDicomImporter.
bool IsMultiFrameDicomImporter(CImporter* importer) {
  return static_cast<uint32_t>(media::GetComponentVersion(importer->instance())) >=
         kFirstMultiFrameDicomImporter;
}

// Times from the file: below 1 ms, and times that are no number or too large to hold, show
// at 15 frames per second.
float AtLeastOneMillisecond(double ms) {
  // The isfinite test is needed because NaN passes both comparisons. The upper bound keeps the
  // cast to float defined. So 40.0 stays 40, while 0.4, -5 and NaN give the default.
  if (!std::isfinite(ms) || ms < 1.0 || ms > std::numeric_limits<float>::max())
    return kDefaultFrameMilliseconds;
  return static_cast<float>(ms);
}

}  // namespace

// Destruction counts as a release, so a file marked for deletion goes with its source.
zut_ImageSource::~zut_ImageSource() { Reset(true); }

// Puts each cached answer back to its "not yet read" value, so nothing learned from one file can
// be reported for the next.
void zut_ImageSource::Reset(bool release) {
  // Whatever the source holds is its own, so it is closed and freed either way; only a release
  // deletes a file marked for deletion.
  movie_.reset();
  if (parser_ != nullptr) (void)media::CloseComponent(parser_);  // closed even on error
  parser_ = nullptr;
  DropImporter();
  frameTimes_.reset();
  // Runs after the parser and importer are closed, and before deleteOnRelease_ and spec_ are
  // cleared below, since it needs both.
  if (release && deleteOnRelease_ && HasFile()) {
    const media::FSSpec file{spec_.GetPath()};
    (void)media::FSpDelete(file);  // cleanup only
  }
  // -1 stands for "not read yet" here and in frameTimeCount_, because 0 is a valid result that is
  // cached like the others.
  frameCount_ = -1;
  commonFrameTime_ = 0;
  frameTimeCount_ = -1;
  deleteOnRelease_ = false;
  // DetectKind relies on this start value: it leaves kind_ alone for an importer that is not a
  // DICOM one.
  kind_ = kSourcePlainImage;
  fileName_.clear();
  longFileName_.clear();
  mimeType_.clear();
  componentName_.clear();
  fileSize_ = 0;
  presetRead_ = presetFound_ = false;
  presetCentre_ = presetWidth_ = 0.0f;
  spec_ = dk_FileSpec();
  identity_ = FileIdentity{};
  checkedRound_ = 0;
  changedOnDisk_ = false;
  maxHeight_ = maxWidth_ = 0;
  realFile_ = false;
  usable_ = false;
  validationPending_ = true;
}

// The importer is taken off the open list while its object still exists, because the list call is
// given its address.
void zut_ImageSource::DropImporter() {
  if (importer_ == nullptr) return;
  RemoveOpenImporter(importer_.get());
  importer_.reset();
}

// ---------------------------------------------------------------------------------------------
// Opening

media::OSErr zut_ImageSource::OpenFile(int32_t openKind, const dk_FileSpec& spec) {
  // Opening again releases the previous file first, which deletes it if it was marked. The mark is
  // cleared too, so the Reset on failure further down cannot delete the new file.
  Reset(true);
  if (spec.IsEmpty()) return RECORDED(media::paramErr);
  // Deferred opening takes the file to be DICOM without looking at it. Only kOpenDeferredValidated
  // leaves the validation pending, to be done by whichever of GetParser and GetImporter opens the
  // file first; with kOpenDeferred neither tests it.
  if (openKind == kOpenDeferred || openKind == kOpenDeferredValidated) {
    spec_ = spec;
    realFile_ = true;
    kind_ = kSourceDicom;
    usable_ = true;
    validationPending_ = openKind == kOpenDeferredValidated;
    return media::noErr;
  }
  if (openKind != kOpenAnyImage && openKind != kOpenDicom && openKind != kOpenDicomUnchecked)
    return RECORDED(media::paramErr);

  media::OSErr err =
      OpenDicomDataReference(spec, &parser_, openKind == kOpenDicomUnchecked ? 0 : 1);
  // Only kOpenAnyImage falls back to a graphics importer; for the DICOM kinds the parser's error
  // is final.
  if (err != media::noErr && openKind == kOpenAnyImage) {
    EnsureImporterPlusFactory();
    const media::FSSpec file{spec.GetPath()};
    err = MakeImporterForFile(&importer_, &file, kOpenMediaLayerImporter);
  }
  if (err == media::noErr) {
    realFile_ = true;
    err = DetectKind();
  }
  if (err != media::noErr) {
    Reset(true);
    return RECORDED(err);
  }
  // Set before the identity is noted, since FileUnchanged looks at the file by the path in spec_.
  spec_ = spec;
  usable_ = true;
  // The parser's acceptance test or the importer's validation has just looked at the file.
  validationPending_ = false;
  // Notes the file just read.
  (void)(parser_ != nullptr ? OpenedFileUnchanged() : FileUnchanged());
  return media::noErr;
}

// Compares device, inode, size and modification time with those noted at the first look. A
// mismatch closes everything open on the file and makes the source unusable, so a caller that gets
// false must not go on with a parser or importer pointer it held before.
bool zut_ImageSource::FileUnchanged() {
  if (!HasFile()) return true;
  const uint32_t round = dk_FileCheckRound::Current();
  // Within one check round the file is looked at once and later calls take that answer. Round 0
  // shares nothing: each call made then does its own stat.
  if (round != 0 && checkedRound_ == round && identity_.known) return true;
  struct stat st {};
  FileIdentity now;
  if (::stat(spec_.GetPath().c_str(), &st) == 0) {
    now.known = true;
    now.device = st.st_dev;
    now.inode = st.st_ino;
    now.size = st.st_size;
    // Seconds and nanoseconds become one number, so 5 s and 250 ns give 5000000250. Two writes
    // within the same second can thus still be told apart.
    now.modifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  }
  // The first look has nothing to compare with, so it notes what it finds and reports no change.
  if (!identity_.known) {
    // A file that cannot be looked at now fails where it is opened.
    identity_ = now;
    if (now.known) checkedRound_ = round;
    return true;
  }
  // If the stat failed, now.known is false and the test fails too: a file seen before that has
  // since vanished counts as changed.
  if (now.known && now.device == identity_.device && now.inode == identity_.inode &&
      now.size == identity_.size && now.modifiedNs == identity_.modifiedNs) {
    checkedRound_ = round;
    return true;
  }
  MarkChangedOnDisk();
  return false;
}

// Takes the identity from the file the parser holds open instead of from the path. A file put in
// its place between an earlier look and this open is therefore noticed, and no extra stat is
// needed.
bool zut_ImageSource::OpenedFileUnchanged() {
  dicom::SourceIdentity opened;
  // A source that is no file's of its own (a data handler's) is looked at by its path.
  if (parser_ == nullptr || dicom::DicomParserGetSourceIdentity(parser_, &opened) != media::noErr)
    return FileUnchanged();
  FileIdentity now;
  now.known = true;
  now.device = opened.device;
  now.inode = opened.inode;
  now.size = static_cast<int64_t>(opened.size);
  now.modifiedNs = opened.modifiedSeconds * 1000000000 + opened.modifiedNanoseconds;
  // On the first open identity_ is unknown, so there is nothing to contradict and the values are
  // simply noted below.
  if (identity_.known && (now.device != identity_.device || now.inode != identity_.inode ||
                          now.size != identity_.size || now.modifiedNs != identity_.modifiedNs)) {
    MarkChangedOnDisk();
    return false;
  }
  identity_ = now;
  checkedRound_ = dk_FileCheckRound::Current();
  return true;
}

// Leaves identity_, spec_ and the cached counts in place. With usable_ false the methods that need
// the file refuse, and in this code only a new OpenFile makes the source usable again.
void zut_ImageSource::MarkChangedOnDisk() {
  usable_ = false;
  changedOnDisk_ = true;
  if (parser_ != nullptr) (void)media::CloseComponent(parser_);  // closed even on error
  parser_ = nullptr;
  DropImporter();
  movie_.reset();
}

// Expects a parser or an importer to be open already. A parser alone settles the kind as DICOM
// without further tests, whereas a source with no parser must first pass the importer's
// validation.
media::OSErr zut_ImageSource::DetectKind() {
  if (parser_ == nullptr) {
    if (importer_ == nullptr) return RECORDED(media::paramErr);
    const media::OSErr err = ValidateWithImporter(importer_.get());
    if (err != media::noErr) return RECORDED(err);
  }
  const bool dicomImporter = importer_ != nullptr && IsDicomImporter(importer_.get());
  if (parser_ != nullptr) {
    // When both are open they must agree: the importer has to be a multi-frame DICOM one, or the
    // source is refused.
    if (importer_ == nullptr || (dicomImporter && IsMultiFrameDicomImporter(importer_.get()))) {
      kind_ = kSourceDicom;
      return media::noErr;
    }
    return RECORDED(media::paramErr);
  }
  if (dicomImporter)
    kind_ = IsMultiFrameDicomImporter(importer_.get()) ? kSourceDicom : kSourceOldDicomImporter;
  return media::noErr;
}

// A pass is remembered in validationPending_, which GetParser shares, so a file accepted by one of
// them is not tested again by the other. A failure leaves it pending.
media::OSErr zut_ImageSource::ValidateImporter(CImporter* importer) {
  if (!validationPending_) return media::noErr;
  const media::OSErr err = ValidateWithImporter(importer);
  if (err == media::noErr) validationPending_ = false;
  return err;
}

// Returns the open importer or makes one. The pointer is valid until CloseDataSet, Reset or a
// detected change drops the importer, so fetch it again instead of storing it.
CImporter* zut_ImageSource::GetImporter() {
  // The check comes before the cached importer is returned, so an importer on a replaced file is
  // not handed out. FileUnchanged has already dropped it by then.
  if (usable_ && !FileUnchanged()) {
    (void)RECORDED(kFileChangedOnDiskErr);  // recorded for the log only
    return nullptr;
  }
  if (!usable_) {
    DropImporter();
    (void)RECORDED(media::paramErr);  // recorded for the log only
    return nullptr;
  }
  if (importer_ != nullptr) return importer_.get();
  if (!HasFile()) {
    usable_ = false;
    (void)RECORDED(media::paramErr);  // recorded for the log only
    return nullptr;
  }
  EnsureImporterPlusFactory();
  const media::FSSpec file{spec_.GetPath()};
  media::OSErr err = MakeImporterForFile(
      &importer_, &file, kind_ == kSourceDicom ? kOpenDicomImporter : kOpenMediaLayerImporter);
  if (err == media::noErr) err = ValidateImporter(importer_.get());
  // A failed open or validation makes the whole source unusable, so later calls fail early instead
  // of trying the file again.
  usable_ = err == media::noErr;
  if (!usable_) {
    DropImporter();
    (void)RECORDED(err);  // recorded for the log only
    return nullptr;
  }
  return importer_.get();
}

// Hands out the parser for kSourceDicom sources only, opening it on first need. The output is null
// after each failure.
media::OSErr zut_ImageSource::GetParser(media::ComponentInstance* parser) {
  if (parser != nullptr) *parser = nullptr;
  // A parser not yet open looks at the file as it opens it.
  if (usable_ && parser_ != nullptr && !FileUnchanged()) return RECORDED(kFileChangedOnDiskErr);
  if (!usable_ || kind_ != kSourceDicom || parser == nullptr) return RECORDED(media::paramErr);
  if (parser_ != nullptr) {
    *parser = parser_;
    return media::noErr;
  }
  if (!HasFile()) return RECORDED(media::paramErr);
  // From here until the open is known to be good, parser_ holds a component that the failure paths
  // have to close.
  parser_ = media::OpenDefaultComponent(dicom_calls::kParserType, dicom_calls::kDicomSubType);
  if (parser_ == nullptr) return RECORDED(media::paramErr);
  // The parser reads the file by its path, with no alias or data handler of its own. Opened
  // first, it tests the file it holds open: one open per file.
  void* ref = &spec_;
  media::OSErr err = dicom::DicomParserOpen(parser_, ref, dicom::kFileSpecDataRef);
  // No close is needed on this return: a detected change has already closed the parser and cleared
  // usable_.
  if (err == media::noErr && !OpenedFileUnchanged()) return RECORDED(kFileChangedOnDiskErr);
  if (validationPending_) {
    uint8_t isDicom = 0;
    if (err == media::noErr)
      err = dicom::DicomParserIsDicomDataRef(parser_, ref, dicom::kFileSpecDataRef, 0, &isDicom);
    // A failed open, a failed test and a file that is not DICOM are all reported as invalidMedia
    // while validation is pending. Once it is settled, the parser's own error is kept.
    if (err != media::noErr || isDicom == 0) err = media::invalidMedia;
    if (err == media::noErr) validationPending_ = false;
  }
  usable_ = err == media::noErr;
  if (usable_) {
    *parser = parser_;
  } else {
    (void)media::CloseComponent(parser_);  // a file that failed keeps no descriptor
    parser_ = nullptr;
  }
  return RECORDED(err);
}

// Parsers and importers obtained earlier become invalid here. The noted identity and the cached
// counts stay, so the reopened file is still compared with the one first seen.
void zut_ImageSource::CloseDataSet() {
  // The parser and the importer each keep the file open; a patient list of thousands of files
  // would otherwise run out of descriptors. Both reopen on the next request.
  if (parser_ != nullptr) (void)media::CloseComponent(parser_);  // closed even on error
  parser_ = nullptr;
  DropImporter();
}

// Opens the parser if none is open, so this can read the file; it returns null where GetParser
// reports an error.
media::ComponentInstance zut_ImageSource::PeekParser() {
  media::ComponentInstance parser = nullptr;
  return GetParser(&parser) == media::noErr ? parser : nullptr;
}

// The movie is built by a movie importer component on the first request and kept for later ones.
// It belongs to the source, which disposes of it on Reset or when the file changes.
media::OSErr zut_ImageSource::GetMovie(media::Movie* movie) {
  if (movie != nullptr) *movie = movie_.get();
  if (movie == nullptr || !usable_ || kind_ != kSourceDicom || GetImporter() == nullptr)
    return RECORDED(media::paramErr);
  if (movie_ != nullptr) return media::noErr;
  media::Handle ref = nullptr;
  media::FourCC type = 0;
  media::OSErr err = GetDataRef(&ref, &type);
  // Takes the handle over before the error test, so that every return below frees it.
  media::HandleOwner refOwner(ref);
  if (err != media::noErr || ref == nullptr || media::GetHandleSize(ref) == 0)
    return RECORDED(media::paramErr);
  media::ComponentInstance importer =
      media::OpenDefaultComponent(dicom_calls::kMovieImporterType, dicom_calls::kDicomSubType);
  if (importer == nullptr) return RECORDED(media::invalidMovie);
  media::Movie made = nullptr;
  err = media::NewMovie(0, &made);
  media::MovieOwner owner(made);
  // A call that succeeds but yields no movie is treated as a failure. The owner above then frees
  // whatever was made.
  if (err != media::noErr || made == nullptr) err = media::invalidMovie;
  if (err == media::noErr)
    err = dicom::MovieImportDataRef(importer, ref, type, made, nullptr, nullptr, 0, nullptr, 0,
                                    nullptr);
  (void)media::CloseComponent(importer);  // closed even on error
  if (err != media::noErr) return RECORDED(err);
  movie_ = std::move(owner);
  *movie = movie_.get();
  return media::noErr;
}

// The handle returned is the caller's to dispose; the callers here wrap it in a HandleOwner. An
// open importer supplies its own reference, otherwise one is made from the path.
media::OSErr zut_ImageSource::GetDataRef(media::Handle* dataRef, media::FourCC* dataRefType) {
  if (dataRef == nullptr || dataRefType == nullptr) return RECORDED(media::paramErr);
  *dataRef = nullptr;
  *dataRefType = 0;
  if (!usable_ || !HasFile()) return RECORDED(media::paramErr);
  if (importer_ != nullptr && importer_->instance() != nullptr) {
    const media::OSErr err =
        media::GraphicsImportGetDataReference(importer_->instance(), dataRef, dataRefType);
    if (err != media::noErr) return RECORDED(err);
    return *dataRef == nullptr ? RECORDED(media::paramErr) : media::noErr;
  }
  return RECORDED(media::NewFileDataRef(media::FSSpec{spec_.GetPath()}, dataRef, dataRefType));
}

// The output is emptied first, so a caller that ignores the error finds an empty spec and not an
// old one.
media::OSErr zut_ImageSource::GetFileSpec(dk_FileSpec& out) const {
  out = dk_FileSpec();
  if (!usable_ || spec_.IsEmpty()) return media::paramErr;
  out = spec_;
  return media::noErr;
}

// ---------------------------------------------------------------------------------------------
// File information

std::string zut_ImageSource::GetFileName() {
  // An empty string means "not fetched yet". A name once fetched is still returned after the
  // source has become unusable.
  if (fileName_.empty() && usable_ && HasFile()) fileName_ = spec_.GetFileName();
  return fileName_;
}

std::string zut_ImageSource::GetLongFileName() {
  if (longFileName_.empty() && usable_ && HasFile()) longFileName_ = GetFileSpecName(spec_);
  return longFileName_;
}

std::string zut_ImageSource::GetNameWithoutExtension() {
  std::string name = GetLongFileName();
  // Shorter names are returned whole; for a one-character name, size - 2 would also wrap around in
  // size_t.
  if (name.size() < 3) return name;
  // Searches backwards for the last dot, leaving out the first and the last character. "scan.dcm"
  // gives "scan" and "a.b.dcm" gives "a.b", while ".dcm" keeps its name because index 0 is not
  // tested.
  for (size_t i = name.size() - 2; i >= 1; --i) {
    if (name[i] == '.') {
      name.resize(i);
      break;
    }
  }
  return name;
}

// A list without a "mime" atom is no error: the result is noErr with an empty string.
media::OSErr ReadFirstMimeType(media::QTAtomContainer list, std::string* mimeType) {
  if (list == nullptr || *list == nullptr || mimeType == nullptr) return media::paramErr;
  mimeType->clear();
  (void)media::QTLockContainer(list);  // a handle always locks
  const media::QTAtom atom =
      media::QTFindChildByIndex(list, 0, media::MakeFourCC("mime"), 1, nullptr);
  media::OSErr err = media::noErr;
  if (atom != 0) {
    int64_t size = 0;
    media::Ptr data = nullptr;
    err = media::QTGetAtomDataPtr(list, atom, &size, &data);
    if (err == media::noErr && data != nullptr && size > 0) {
      // The data need not end in a zero byte, so the length is bounded before strnlen looks for
      // one: an atom of 300 bytes gives at most 255 characters.
      const size_t length = std::min<size_t>(static_cast<size_t>(size), kMaxInfoText);
      mimeType->assign(data, strnlen(data, length));
    }
  }
  (void)media::QTUnlockContainer(list);  // locked above
  return err;
}

// Fills the MIME type, file size and component name. A missing MIME type is tolerated, but a
// failure to get the size is returned and leaves the name unread.
media::OSErr zut_ImageSource::ReadFileInfo() {
  // GetImporter is called for its effect as well: importer_ is used directly below and must be
  // open.
  if (!usable_ || GetImporter() == nullptr) return RECORDED(media::paramErr);
  media::Handle ref = nullptr;
  media::FourCC type = 0;
  media::OSErr err = GetDataRef(&ref, &type);
  media::HandleOwner refOwner(ref);
  if (err != media::noErr || ref == nullptr || media::GetHandleSize(ref) == 0)
    return RECORDED(media::paramErr);

  media::QTAtomContainer list = nullptr;
  if (media::GraphicsImportGetMIMETypeList(importer_->instance(), &list) == media::noErr &&
      list != nullptr) {
    (void)ReadFirstMimeType(list, &mimeType_);  // unreadable: no MIME type
  }
  if (list != nullptr) (void)media::QTDisposeAtomContainer(list);  // freed even on error

  media::ComponentInstance handler = nullptr;
  err = media::OpenADataHandler(ref, type, media::kDataHCanRead, &handler);
  if (err == media::noErr && handler == nullptr) err = media::paramErr;
  if (err == media::noErr) {
    err = media::DataHGetFileSize64(handler, &fileSize_);
    (void)media::CloseComponent(handler);  // closed even on error
  }
  if (err == media::noErr) {
    std::string name;
    if (media::GetComponentInfo(importer_->instance(), nullptr, &name, nullptr) == media::noErr)
      componentName_ = name.substr(0, kMaxInfoText);
  }
  return RECORDED(err);
}

// Both dates are set to -1 before the file is asked, so a refused request leaves -1 and not a
// plausible date.
media::OSErr zut_ImageSource::ReadFileDates(int64_t* created, int64_t* modified) const {
  if (created == nullptr || modified == nullptr) return media::paramErr;
  *created = *modified = -1;
  if (!realFile_ || !HasFile()) return media::paramErr;
  return media::FSpGetFileDates(media::FSSpec{spec_.Path()}, created, modified);
}

// ---------------------------------------------------------------------------------------------
// Frames

media::OSErr zut_ImageSource::GetFrameCount(int32_t* count) {
  if (count == nullptr) return RECORDED(media::paramErr);
  *count = 0;
  if (!usable_) {
    frameCount_ = -1;
    return RECORDED(media::paramErr);
  }
  // A count taken earlier is returned without looking at the file again, and that includes a count
  // of 0.
  if (frameCount_ >= 0) {
    *count = frameCount_;
    return media::noErr;
  }
  media::OSErr err = media::noErr;
  int32_t n = 0;
  bool counted = false;
  if (kind_ == kSourceDicom) {
    media::ComponentInstance parser = nullptr;
    // If no parser component can be opened, the source stays usable and the importer counts
    // instead. A file the parser refused has cleared usable_, so GetImporter fails as well.
    if (GetParser(&parser) == media::noErr) {
      uint32_t frames = 0;
      err = dicom::DicomParserGetFrameCount(parser, 1, &frames);
      // A count too large for int32_t becomes -1, which the n < 0 test below turns into paramErr.
      n = frames > static_cast<uint32_t>(INT32_MAX) ? -1 : static_cast<int32_t>(frames);
      counted = true;
    }
  }
  if (!counted) {
    CImporter* importer = GetImporter();
    if (importer == nullptr) return RECORDED(media::paramErr);
    err = importer->GetImageCount(&n);
  }
  if (err != media::noErr) {
    frameCount_ = -1;
    return RECORDED(err);
  }
  if (n < 0) {
    frameCount_ = -1;
    return RECORDED(media::paramErr);
  }
  frameCount_ = n;
  *count = n;
  return media::noErr;
}

// Gives the largest height and the largest width, each taken on its own. Frames of 100 x 400 and
// 300 x 200 (height x width) give 300 x 400, a size neither frame has.
media::OSErr zut_ImageSource::GetMaxFrameSize(int16_t* height, int16_t* width) {
  if (height == nullptr || width == nullptr) return RECORDED(media::paramErr);
  *height = *width = 0;
  if (!usable_) return RECORDED(media::paramErr);
  if (maxHeight_ > 0 && maxWidth_ > 0) {
    *height = maxHeight_;
    *width = maxWidth_;
    return media::noErr;
  }
  int32_t count = 0;
  media::OSErr err = GetFrameCount(&count);
  if (err != media::noErr) return err;
  // A file without frames succeeds with 0 x 0, and nothing is cached.
  if (count == 0) return media::noErr;
  // Every frame of a DICOM file has the size of the first.
  if (kind_ == kSourceDicom) count = 1;
  CImporter* importer = GetImporter();
  if (importer == nullptr) return RECORDED(media::paramErr);
  int16_t h = 0;
  int16_t w = 0;
  {
    ImporterIndexSaver keep(importer);
    // Image indexes start at 1. A failed index change ends the loop with an error, but a frame
    // whose bounds cannot be read or are empty is just left out of the maximum.
    for (int32_t i = 1; i <= count && err == media::noErr; ++i) {
      err = importer->SetImageIndex(i);
      media::Rect r;
      if (err == media::noErr && importer->GetNaturalBounds(&r) == media::noErr &&
          r.bottom > r.top && r.right > r.left) {
        h = static_cast<int16_t>(std::max<int32_t>(h, r.bottom - r.top));
        w = static_cast<int16_t>(std::max<int32_t>(w, r.right - r.left));
      }
    }
  }
  if (err != media::noErr) return RECORDED(err);
  maxHeight_ = h;
  maxWidth_ = w;
  *height = h;
  *width = w;
  return media::noErr;
}

media::OSErr zut_ImageSource::GetFrameSize(int16_t* height, int16_t* width, int32_t frame) {
  if (height == nullptr || width == nullptr) return RECORDED(media::paramErr);
  *height = *width = 0;
  int32_t count = 0;
  // Frames are numbered from 1: with 10 frames, both 0 and 11 are refused.
  if (!usable_ || frame <= 0 || GetFrameCount(&count) != media::noErr || count <= 0 ||
      frame > count)
    return RECORDED(media::paramErr);
  if (kind_ == kSourceDicom) return GetMaxFrameSize(height, width);
  CImporter* importer = GetImporter();
  if (importer == nullptr) return RECORDED(media::paramErr);
  ImporterIndexSaver keep(importer);
  media::OSErr err = importer->SetImageIndex(frame);
  media::Rect r;
  if (err == media::noErr) err = importer->GetNaturalBounds(&r);
  if (err != media::noErr) return RECORDED(err);
  *height = static_cast<int16_t>(std::max(0, r.bottom - r.top));
  *width = static_cast<int16_t>(std::max(0, r.right - r.left));
  return media::noErr;
}

media::OSErr zut_ImageSource::GetFrameBounds(int32_t frame, int16_t* height, int16_t* width) {
  return GetFrameSize(height, width, frame);
}

// Leaves the times for GetFrameDuration. frameTimeCount_ is -1 until they are read, and 0 means
// that the default time applies.
media::OSErr zut_ImageSource::ReadFrameTimes() {
  if (!usable_) return RECORDED(media::paramErr);
  if (frameTimeCount_ >= 0) return media::noErr;
  int32_t count = 0;
  media::OSErr err = GetFrameCount(&count);
  if (err != media::noErr) return err;
  media::ComponentInstance parser = nullptr;
  double common = 0;
  double* vector = nullptr;
  int32_t mode = 0;
  if (GetParser(&parser) != media::noErr ||
      ReadFrameTiming(parser, &common, &vector, &mode) != media::noErr) {
    // Missing or unreadable timing is no error. The 0 is cached, so the file is not asked again,
    // and any list already allocated is freed here.
    std::free(vector);
    frameTimeCount_ = 0;
    return media::noErr;
  }
  std::unique_ptr<double, decltype(&std::free)> list(vector, &std::free);
  if (mode == 0) {
    frameTimeCount_ = 0;
    return media::noErr;
  }
  if (mode == 1 && common >= 0) {
    commonFrameTime_ = AtLeastOneMillisecond(common);
    frameTimeCount_ = 1;
    return media::noErr;
  }
  // A list must hold exactly one time per frame: 9 times for 10 frames is an error.
  // frameTimeCount_ then stays -1, so the next call reads again.
  if (mode != count || list == nullptr || mode < 1) return RECORDED(media::paramErr);
  std::unique_ptr<float[]> times(new (std::nothrow) float[static_cast<size_t>(mode)]);
  if (times == nullptr) return RECORDED(media::memFullErr);
  for (int32_t i = 0; i < mode; ++i) times[i] = AtLeastOneMillisecond(list.get()[i]);
  frameTimes_ = std::move(times);
  frameTimeCount_ = mode;
  return media::noErr;
}

// Reads the times on first use. `frame` counts from 1, whereas the list is indexed from 0.
media::OSErr zut_ImageSource::GetFrameDuration(int32_t frame, float* milliseconds) {
  if (milliseconds == nullptr) return RECORDED(media::paramErr);
  *milliseconds = 0;
  if (!usable_ || frame < 1) return RECORDED(media::paramErr);
  int32_t count = 0;
  media::OSErr err = GetFrameCount(&count);
  if (err != media::noErr) return err;
  if (count < 1 || frame > count) return RECORDED(media::paramErr);
  err = ReadFrameTimes();
  if (err != media::noErr) return err;
  if (frameTimeCount_ == 0) {
    *milliseconds = kDefaultFrameMilliseconds;
  } else if (frameTimeCount_ == 1) {
    *milliseconds = commonFrameTime_;
  } else if (frameTimeCount_ == count && frameTimes_ != nullptr) {
    *milliseconds = frameTimes_[static_cast<size_t>(frame - 1)];
  } else {
    return RECORDED(media::paramErr);
  }
  return media::noErr;
}

// Any failure gives kPixelClassUnknown, so callers cannot tell an unreadable file from an
// unrecognised class.
int32_t zut_ImageSource::GetPixelClass() {
  CImporter* importer = GetImporter();
  if (importer == nullptr) return kPixelClassUnknown;
  int32_t cls = kPixelClassUnknown;
  if (GetImporterPixelClass(importer, nullptr, nullptr, &cls, nullptr) != media::noErr)
    return kPixelClassUnknown;
  return cls;
}

// Adds the file to the media as a data reference, then one sample reference per frame in frame
// order. It stops at the first error and does not take back the frames already added.
media::OSErr zut_ImageSource::AddFrameReferencesToMedia(media::Media media,
                                                        const zut_WindowRecord* window,
                                                        double* movieTimeMs) {
  if (!usable_ || kind_ != kSourceDicom) return RECORDED(media::paramErr);
  media::Handle ref = nullptr;
  media::FourCC type = 0;
  media::OSErr err = GetDataRef(&ref, &type);
  media::HandleOwner refOwner(ref);
  if (err != media::noErr) return err;
  if (ref == nullptr) return RECORDED(media::paramErr);
  int16_t refIndex = 0;
  err = media::AddMediaDataRef(media, &refIndex, ref, type);
  if (err != media::noErr) return RECORDED(err);
  if (refIndex <= 0) return RECORDED(media::invalidMovie);
  int32_t count = 0;
  if ((err = GetFrameCount(&count)) != media::noErr) return err;
  CImporter* importer = GetImporter();
  if (importer == nullptr) return RECORDED(media::paramErr);
  ImporterIndexSaver keep(importer);
  media::FourCC codec = 0;
  media::FourCC compression = 0;
  // Only colour images with lossy JPEG compression name a codec; for the others 0 is passed on.
  if (GetPixelClass() == kPixelClassColour &&
      dicom::DicomImporterGetCompressionKind(importer->instance(), &compression) == media::noErr &&
      compression == dicom_calls::kCompressionJpegLossy)
    codec = media::MakeFourCC("jpeg");
  for (int32_t frame = 1; frame <= count && err == media::noErr; ++frame) {
    float ms = 0;
    if ((err = GetFrameDuration(frame, &ms)) != media::noErr) break;
    // Written as a negated test so that NaN is refused too.
    if (!(ms > 0)) {
      err = media::paramErr;
      break;
    }
    media::TimeValue duration = static_cast<media::TimeValue>(ms + 0.5f);
    // With a running time, the difference of rounded end times is used, so rounding errors do not
    // add up. Three frames of 33.4 ms from 0 end at 33.4, 66.8 and 100.2 and last 33, 34 and 33,
    // together 100; rounded singly they would give 99. The caller keeps the total and can carry it
    // on to the next source.
    if (movieTimeMs != nullptr) {
      const double end = *movieTimeMs + ms;
      duration = std::llround(end) - std::llround(*movieTimeMs);
      if (duration < 1) duration = 1;
      *movieTimeMs = end;
    }
    err = AddImporterFrameReference(frame, importer, media, refIndex, duration, window, codec);
  }
  return RECORDED(err);
}

// Returns false with both values 0 when there is no preset. Both pointers are required, though a
// single one given is still set to 0.
bool zut_ImageSource::GetPixelValueRange(float* centre, float* width) {
  if (centre) *centre = 0.0f;
  if (width) *width = 0.0f;
  if (!centre || !width || !usable_ || kind_ != kSourceDicom) return false;
  // The result, including "none found", is reused only once presetRead_ is set, which takes a file
  // with exactly one image. Other files are read again on each call.
  if (!presetRead_) {
    CImporter* importer = GetImporter();
    if (importer == nullptr) return false;
    media::ImageDescriptionHandle copy = nullptr;
    if (importer->CopyImageDescription(&copy) != media::noErr) return false;
    const media::ImageDescriptionOwner owner(copy);
    presetFound_ = GetDescriptionPixelRange(&presetCentre_, &presetWidth_, copy) == media::noErr;
    // Clears whatever a failed read may have left, since the members are copied out below either
    // way.
    if (!presetFound_) presetCentre_ = presetWidth_ = 0.0f;
    // A multi-frame file's description is its current frame's, whose presets may be its own.
    int32_t images = 0;
    presetRead_ = importer->GetImageCount(&images) == media::noErr && images == 1;
  }
  *centre = presetCentre_;
  *width = presetWidth_;
  return presetFound_;
}

// The kind is tested first, so a source of another kind is answered without opening an importer.
bool zut_ImageSource::IsDicomGreyscale() {
  return kind_ == kSourceDicom && GetPixelClass() == kPixelClassGrey;
}

// Registers the maker of image sources. Each call of the factory gives a new, unopened source, on
// which OpenFile must be called before use.
void InstallImageSourceFactory() {
  EnsureImporterPlusFactory();
  SetImageSourceFactory([] { return std::make_unique<zut_ImageSource>(); });
}
