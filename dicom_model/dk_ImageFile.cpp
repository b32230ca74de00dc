/*
 * Holds what the program knows of one image file: cached attributes over a reference-counted image
 * source. Most getters answer from the cached field and go to the source's parser only while the
 * field still holds its unknown marker, then keep what they find. Fields also arrive from a
 * directory record or from another image file, so many answers need no parsing. Replacing the
 * source lets go of the old one but leaves the cached attributes standing. The free functions at
 * the end order files and compare slice planes through the record that EnsureRecord builds.
 */
#include "dicom_model/dk_ImageFile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "app/zut_Alerts.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomParserCalls.h"
#include "dicom_model/dk_DicomTags.h"

namespace {

// Raised before use, so the first element gets 1. CopyFieldsFrom later overwrites the number, so a
// copy bears its source's number although making it used one up.
int32_t gLastElementNumber = 0;

// Codes shorter than four characters are padded on the left, so the spaces are part of the value
// compared in GetTitle.
constexpr media::FourCC kCodeXA = media::MakeFourCC("  XA");
constexpr media::FourCC kCodeUS = media::MakeFourCC("  US");
constexpr media::FourCC kCodeIVUS = media::MakeFourCC("IVUS");

int CompareText(const char* a, const char* b) { return std::strcmp(a, b); }

// Compares instead of subtracting, which could overflow for numbers far apart.
int CompareNumber(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

dk_ImageFile::dk_ImageFile() : elementNumber_(++gLastElementNumber) { imageComments_[0] = '\0'; }

// Only these fields are taken; the record itself is not kept, and EnsureRecord builds a fuller one
// from the source when asked.
dk_ImageFile::dk_ImageFile(const FileInfoRecord& record) : dk_ImageFile() {
  referencedPath = record.referencedPath;
  referencedFileName = record.referencedFileName;
  instanceNumber_ = record.instanceNumber;
  frameCount_ = record.numberOfFrames;
  modality_ = ModalityCodeFromText(record.modality);
}

// Lets go of this object's reference only: a source shared through NewCopy lives on with its other
// holders.
dk_ImageFile::~dk_ImageFile() {
  record_.reset();
  SetImageSource(nullptr);
}

// Copies values but neither the source nor the overlay and cut-short answers, which hold for one
// source object. When the other file has no record, this one keeps whatever record it had.
void dk_ImageFile::CopyFieldsFrom(const dk_ImageFile& other) {
  referencedPath = other.referencedPath;
  referencedFileName = other.referencedFileName;
  hasFileSpec = other.hasFileSpec;
  dk_FileSpec::Assign(other.fileSpec, fileSpec);
  attributesReRead = other.attributesReRead;
  mark_ = other.mark_;
  instanceNumber_ = other.instanceNumber_;
  std::memcpy(imageComments_, other.imageComments_, sizeof imageComments_);
  frameCount_ = other.frameCount_;
  frameCountChecked_ = other.frameCountChecked_;
  aspect_[0] = other.aspect_[0];
  aspect_[1] = other.aspect_[1];
  modality_ = other.modality_;
  elementNumber_ = other.elementNumber_;
  foundOnMedium = other.foundOnMedium;
  framesInFile = other.framesInFile;
  framesLeftOutTold = other.framesLeftOutTold;
  if (other.record_ != nullptr) CopyRecord(*other.record_);
}

// A copy with a source of its own, opened anew from the same file. When the source is no real file
// or fails to open, the copy is still returned, with its fields but without a source; null means
// only that memory ran out.
std::unique_ptr<dk_DicomBaseElem> dk_ImageFile::Clone() const {
  std::unique_ptr<dk_ImageFile> copy(new (std::nothrow) dk_ImageFile);
  if (copy == nullptr) return nullptr;
  copy->CopyFieldsFrom(*this);
  copy->isCopy_ = 1;
  dk_FileSpec spec;
  if (source_ != nullptr && source_->IsRealFile() && source_->GetFileSpec(spec) == media::noErr) {
    const int32_t kind = source_->IsDicomSource() ? kOpenDeferred : kOpenAnyImage;
    if (copy->OpenImageSource(kind, spec) == media::noErr && copy->source_ != nullptr)
      copy->source_->SetSerialNumber(source_->GetSerialNumber());
  }
  return copy;
}

// Unlike Clone, shares the very same source object by taking another reference on it, and does not
// mark the result as a copy.
std::unique_ptr<dk_ImageFile> dk_ImageFile::NewCopy() const {
  std::unique_ptr<dk_ImageFile> copy(new (std::nothrow) dk_ImageFile);
  if (copy == nullptr) return nullptr;
  copy->CopyFieldsFrom(*this);
  copy->SetImageSource(source_.get());
  return copy;
}

// The new source replaces the old one only after it has opened, so on any error the file keeps the
// source it had.
media::OSErr dk_ImageFile::OpenImageSource(int32_t openKind, const dk_FileSpec& spec) {
  media::OSErr err = media::noErr;
  if (spec.IsEmpty()) {
    err = media::paramErr;
  } else if (std::unique_ptr<dk_ImageSource> source = NewImageSource(); source == nullptr) {
    err = media::memFullErr;
  } else {
    source->Init();
    err = source->OpenFile(openKind, spec);
    if (err == media::noErr)
      SetImageSource(source.release());
    else
      dk_ImageSource::Discard(std::move(source));
  }
  if (err != media::noErr) RecordLastError(err, "zut_ImageSource", __LINE__);
  return err;
}

void dk_ImageFile::SetImageSource(dk_ImageSource* source) {
  // Setting the same source again keeps the overlay answer.
  if (source == source_.get()) return;
  source_ = dk_Ref<dk_ImageSource>(source);  // the old reference goes, the last one ends it
  overlaysCountedFor_ = nullptr;
}

// Answers 1 or 0, or -1 while it cannot be told. It never opens a parser for the question, and -1
// is not cached, so a later call with the parser open can still succeed.
int32_t dk_ImageFile::HasOverlayPlanes() {
  if (source_ == nullptr) return -1;
  if (overlaysCountedFor_ == source_.get()) return hasOverlayPlanes_;
  if (!source_->HasOpenParser()) return -1;
  int32_t planes = 0;
  if (CountOverlayPlanes(source_->GetParser(), &planes) != media::noErr) return -1;
  overlaysCountedFor_ = source_.get();
  hasOverlayPlanes_ = planes > 0 ? 1 : 0;
  return hasOverlayPlanes_;
}

bool dk_ImageFile::IsCutShort() {
  if (source_ == nullptr || !source_->IsDicomSource()) return false;
  if (cutShortCheckedFor_ == source_.get()) return cutShort_;
  // GetParser may open the data set; this remembers whether to close it again below.
  const bool wasOpen = source_->HasOpenParser();
  media::ComponentInstance parser = source_->GetParser();
  if (parser == nullptr) return false;
  // A missing, unreadable or non-positive frame count is taken as a claim of one frame.
  int32_t claimed = 1;
  if (ReadElementNumberByTag(parser, dicom::tag::NumberOfFrames, &claimed, 1) != media::noErr ||
      claimed < 1)
    claimed = 1;
  // A size of 0 stands for unknown and skips the check against the file's end.
  uint64_t fileSize = 0;
  dk_FileSpec spec;
  std::error_code failed;
  if (source_->GetFileSpec(spec) == media::noErr) {
    fileSize = std::filesystem::file_size(spec.Path(), failed);
    if (failed) fileSize = 0;
  }
  // The parser lays out only the frames whose data is there; asking for the first tells how
  // many those are, even when there are none.
  dicom::FrameLocation frame;
  uint32_t located = 0;
  (void)dicom::DicomParserGetFrameLocation(parser, 1, &frame, &located);  // none: 0 located
  // With 10 frames claimed and 7 located the file is cut short; so is a single-frame file with
  // none located.
  bool cut = located < static_cast<uint32_t>(claimed);
  // Each located frame must also end within the file. The position is tested first so that the
  // unsigned subtraction cannot wrap: with a size of 1000, a frame at 900 of 200 bytes fails
  // because 200 exceeds the 100 left.
  for (uint32_t k = 1; !cut && fileSize > 0 && k <= located; ++k)
    cut = dicom::DicomParserGetFrameLocation(parser, static_cast<int32_t>(k), &frame, nullptr) !=
              media::noErr ||
          frame.position > fileSize || frame.size > fileSize - frame.position;
  if (!wasOpen) source_->CloseDataSet();
  cutShortCheckedFor_ = source_.get();
  cutShort_ = cut;
  return cut;
}

media::ComponentInstance dk_ImageFile::GetDataSet() {
  return source_ != nullptr ? source_->GetParser() : nullptr;
}

// Built once, then returned as it stands. It is filled only if the parser is already open at that
// first call; otherwise it stays cleared, with photometric unknown. Null only when memory runs
// out.
FileInfoRecord* dk_ImageFile::EnsureRecord() {
  if (record_ != nullptr) return record_.get();
  record_.reset(new (std::nothrow) FileInfoRecord);
  if (record_ == nullptr) return nullptr;
  ClearFileInfoRecord(*record_);
  record_->photometric = kPhotometricUnknown;
  if (source_ != nullptr && source_->HasOpenParser()) {
    (void)FillFileInfoRecord(source_->GetParser(), *record_);  // what it cannot read stays unknown
    NormalizeRecordOrientation(*record_);
  }
  return record_.get();
}

// Takes ownership. A null record just drops the old one and leaves the cached fields alone.
void dk_ImageFile::TakeRecord(std::unique_ptr<FileInfoRecord> record) {
  record_ = std::move(record);
  if (record_ == nullptr) return;
  // A record without a modality gives the other-DICOM code, not unknown, so GetModality will not
  // go to the parser for it.
  modality_ = record_->modality[0] != '\0' ? ModalityCodeFromText(record_->modality)
                                           : kModalityCodeOtherDicom;
  // A count of 0 says nothing and keeps the old one; a new claim must be checked against the pixel
  // data again.
  if (record_->numberOfFrames > 0) {
    frameCount_ = record_->numberOfFrames;
    frameCountChecked_ = false;
  }
  instanceNumber_ = record_->instanceNumber;
}

// The copy is complete before the old record goes, so a failed allocation leaves the old one in
// place. The bytewise copy requires FileInfoRecord to stay plain data.
void dk_ImageFile::CopyRecord(const FileInfoRecord& record) {
  auto copy = std::unique_ptr<FileInfoRecord>(new (std::nothrow) FileInfoRecord);
  if (copy == nullptr) return;
  std::memcpy(copy.get(), &record, sizeof record);
  record_ = std::move(copy);
}

// Caches its answer even though const, including the plain-file code given when no parser can be
// had.
media::FourCC dk_ImageFile::GetModality() const {
  if (modality_ != kModalityCodeUnknown) return modality_;
  media::ComponentInstance parser = source_ != nullptr ? source_->GetParser() : nullptr;
  if (parser == nullptr) {
    modality_ = kModalityCodeFile;
  } else {
    char text[16];
    if (ReadElementTextByTag(parser, dicom::tag::Modality, 1, text, sizeof text) != media::noErr ||
        text[0] == '\0')
      modality_ = kModalityCodeOtherDicom;
    else
      modality_ = ModalityCodeFromText(text);
  }
  return modality_;
}

void dk_ImageFile::SetModalityFromText(const char* text) {
  modality_ = ModalityCodeFromText(text);
  // For modalities with this table flag, an unknown count becomes one frame, so GetFrameCount need
  // not ask the source.
  if (frameCount_ == 0 && dk_ModalityTable::RowForCode(modality_).flags[0] != 0) frameCount_ = 1;
}

// A claim above 1 is checked once against the source and only ever lowered: 120 claimed with 87
// present becomes 87, while a failed or zero answer leaves 120.
int32_t dk_ImageFile::GetFrameCount() {
  if (frameCount_ > 1 && !frameCountChecked_ && source_ != nullptr) {
    // Set before asking, so a failure is not retried and the message appears once per claim.
    frameCountChecked_ = true;
    int32_t present = 0;
    if (source_->GetFrameCount(&present) == media::noErr && present > 0 && present < frameCount_) {
      std::fprintf(stderr, "%s claims %d frames; its pixel data holds %d\n",
                   source_->GetLongFileName().c_str(), frameCount_, present);
      frameCount_ = present;
    }
  }
  if (frameCount_ > 0 || source_ == nullptr) return frameCount_;
  int32_t count = 0;
  if (source_->GetFrameCount(&count) == media::noErr && count > 0) frameCount_ = count;
  return frameCount_;
}

bool dk_ImageFile::IsMultiFrameSliceFile() {
  return dk_ModalityTable::RowForCode(GetModality()).flags[0] != 0 && GetFrameCount() > 1;
}

// Here -1 means not known yet; 0 is a real answer. A failed read leaves -1, so the next call tries
// again.
int32_t dk_ImageFile::GetInstanceNumber() {
  if (instanceNumber_ != -1) return instanceNumber_;
  media::ComponentInstance parser = GetDataSet();
  if (parser == nullptr) return instanceNumber_;
  int32_t number = 0;
  if (ReadElementNumberByTag(parser, dicom::tag::InstanceNumber, &number, 1) == media::noErr)
    instanceNumber_ = number;
  return instanceNumber_;
}

// An empty buffer counts as not read, so a file without comments is asked again at each call. The
// pointer returned is to this object's own buffer.
const char* dk_ImageFile::GetImageComments() {
  if (imageComments_[0] == '\0') {
    if (media::ComponentInstance parser = GetDataSet()) {
      if (ReadElementTextByTag(parser, dicom::tag::ImageComments, 1, imageComments_,
                               sizeof imageComments_) != media::noErr)
        imageComments_[0] = '\0';
      CollapseLineBreaks(imageComments_);
    }
  }
  return imageComments_;
}

void dk_ImageFile::GetPixelAspectPair(int32_t* first, int32_t* second) {
  const bool valid = aspect_[0] > 0 && aspect_[1] > 0;
  if (!valid && source_ != nullptr && source_->IsUsable()) {
    // Square pixels are assumed before reading, so a missing or invalid ratio gives 1:1 and is not
    // looked up again. Without a usable source both results are 0.
    aspect_[0] = aspect_[1] = 1;
    int32_t a = 0, b = 0;
    if (media::ComponentInstance parser = GetDataSet();
        parser != nullptr && GetDicomPixelAspectRatio(parser, &a, &b) == media::noErr && a > 0 &&
        b > 0) {
      aspect_[0] = a;
      aspect_[1] = b;
    }
  }
  const bool nowValid = aspect_[0] > 0 && aspect_[1] > 0;
  *first = nowValid ? aspect_[0] : 0;
  *second = nowValid ? aspect_[1] : 0;
}

// The buffer must hold at least 256 bytes; longer titles are truncated.
void dk_ImageFile::GetTitle(char* buffer) {
  // An instance number of 0 is read once more, if the parser is open; the flag is set even when
  // that read fails.
  if (attributesReRead == 0 && instanceNumber_ == 0 && source_ != nullptr &&
      source_->HasOpenParser()) {
    int32_t number = 0;
    if (ReadElementNumberByTag(source_->GetParser(), dicom::tag::InstanceNumber, &number, 1) ==
        media::noErr)
      instanceNumber_ = number;
    attributesReRead = 1;
  }
  const media::FourCC modality = GetModality();
  const int32_t number = GetInstanceNumber();
  char prefix[32] = "";
  // Numbers below 10 get a leading space to line up with two-digit ones: " 7: name" above "12:
  // name".
  if (modality != kCodeXA && modality != kCodeUS && modality != kCodeIVUS && number > 0)
    std::snprintf(prefix, sizeof prefix, number < 10 ? " %d: " : "%d: ", number);
  const std::string name = source_ != nullptr ? source_->GetLongFileName() : std::string();
  std::snprintf(buffer, 256, "%s%s", prefix, name.c_str());
}

void dk_ImageFile::GetFileSafeTitle(char* buffer) {
  const std::string name = source_ != nullptr ? source_->GetLongFileName() : std::string();
  std::snprintf(buffer, 256, "%s", name.c_str());
}

// Runs from patient to study to series to instance; the first key that differs decides. The UIDs
// after the numbers separate series or instances that bear equal numbers.
int CompareImageFileKeys(const FileInfoRecord& a, const FileInfoRecord& b) {
  if (int c = CompareText(a.patientName, b.patientName)) return c;
  if (int c = CompareText(a.patientID, b.patientID)) return c;
  if (int c = CompareText(b.studyDate, a.studyDate)) return c;  // newest first
  if (int c = CompareText(a.studyInstanceUID, b.studyInstanceUID)) return c;
  if (int c = CompareNumber(a.seriesNumber, b.seriesNumber)) return c;
  if (int c = CompareText(a.seriesInstanceUID, b.seriesInstanceUID)) return c;
  if (int c = CompareNumber(a.instanceNumber, b.instanceNumber)) return c;
  return CompareText(a.sopInstanceUID, b.sopInstanceUID);
}

// Gives 0 only when the first file sorts strictly before the second; ties and a record that could
// not be made give 1.
int32_t CompareImageFileOrder(dk_ImageFile* first, dk_ImageFile* second) {
  const FileInfoRecord* a = first->EnsureRecord();
  const FileInfoRecord* b = second->EnsureRecord();
  if (a == nullptr || b == nullptr) return 1;
  return CompareImageFileKeys(*a, *b) >= 0 ? 1 : 0;
}

bool SamePlaneOrientation(dk_ImageFile* first, dk_ImageFile* second) {
  if (first == nullptr || second == nullptr) return false;
  const FileInfoRecord* a = first->EnsureRecord();
  const FileInfoRecord* b = second->EnsureRecord();
  if (a == nullptr || b == nullptr || a->orientationValid == 0 || b->orientationValid == 0)
    return false;
  // Directions match when each component differs by at most 0.001: 1.0 against 0.9995 passes,
  // against 0.998 does not. Opposite normals count as different planes.
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(a->rowDirection[i] - b->rowDirection[i]) > 0.001 ||
        std::fabs(a->columnDirection[i] - b->columnDirection[i]) > 0.001 ||
        std::fabs(a->planeNormal[i] - b->planeNormal[i]) > 0.001)
      return false;
  }
  return true;
}
