/*
 * Answers questions about one sequence of image files: its modality, frame count, current file,
 * title, and whether projections or cuts can be calculated from it. Many answers branch on
 * GetModality, which uses the sequence's own text or else asks the first file. Frame count,
 * ultrasound regions and the open state of the files are worked out on demand and kept, so
 * operations that change the set of files must reset what no longer holds. A second, simpler class
 * gives the same answers for a plain file and takes title and modality from that file.
 */
#include "dicom_model/dk_Sequence.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomTags.h"
#include "dicom_model/dk_FileInfoRecord.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "resources/zut_Resources.h"

namespace {

// Two-letter codes are padded on the left with blanks to four characters; a code compared with
// these must be padded the same way.
constexpr media::FourCC kCodeXA = media::MakeFourCC("  XA");
constexpr media::FourCC kCodeUS = media::MakeFourCC("  US");
constexpr media::FourCC kCodeIVUS = media::MakeFourCC("IVUS");
constexpr media::FourCC kCodeCR = media::MakeFourCC("  CR");
constexpr media::FourCC kCodeDX = media::MakeFourCC("  DX");
constexpr media::FourCC kCodeCT = media::MakeFourCC("  CT");
// Title buffers handed to this file must hold at least this many bytes, because the copies below
// are limited by this constant and not by the caller's real size.
constexpr size_t kTitleSize = 256;

// Longer than a title, which is cut when it is stored.
std::string Format(const char* format, auto... args) {
  char buffer[4 * kTitleSize];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

// Entries of the browser's list that title a sequence: "Seq %s: ", "Clip %s:", then one and
// several frames, files and images, then the bare words for an image and images.
constexpr int16_t kSeqEntry = 89;
constexpr int16_t kClipEntry = 90;
constexpr int16_t kFramesEntry = 91;
constexpr int16_t kFilesEntry = 93;
constexpr int16_t kImagesEntry = 95;
constexpr int16_t kImageWordEntry = 97;

std::string Titled(int16_t entry, const std::string& number) {
  return FillLocalizedString(res::MenuTexts, entry, {number});
}

// "1 frame", "12 frames" and the like: `entry` is the singular, the plural follows it.
std::string Counted(int16_t entry, int32_t n) {
  // Zero takes the plural too: with kFramesEntry, n = 1 reads entry 91, while n = 0 and n = 12
  // read entry 92.
  return FillLocalizedString(res::MenuTexts, static_cast<int16_t>(n == 1 ? entry : entry + 1), {},
                             {n});
}

bool SlicesFormOneSequence(media::FourCC code) {
  return dk_ModalityTable::RowForCode(code).flags[0] != 0;
}

}  // namespace

// An empty text is a valid state: it makes GetModality ask the first file instead.
dk_Sequence::dk_Sequence() { modality_[0] = '\0'; }

dk_Sequence::dk_Sequence(const FileInfoRecord& record, bool fromDicomDir)
    : dk_SequenceBase(record), fromDicomDir_(fromDicomDir ? 1 : 0) {
  CopyElemText(modality_, sizeof modality_, record.modality);
}

dk_Sequence::~dk_Sequence() = default;

// The fields of this class must be set before CopyInto runs, because CopyInto may build the copy's
// frame array, and the frame count it asks for depends on fromDicomDir_, modality_ and the
// sequence type. Ultrasound regions and localiser lists are not carried over; the copy starts
// without them. Returns null when memory runs out.
std::unique_ptr<dk_DicomBaseElem> dk_Sequence::Clone() const {
  std::unique_ptr<dk_Sequence> copy(new (std::nothrow) dk_Sequence);
  if (copy == nullptr) return nullptr;
  CopyFieldsInto(copy.get());
  copy->fromDicomDir_ = fromDicomDir_;
  copy->reserved_ = reserved_;
  copy->rememberedLocaliser_ = rememberedLocaliser_;
  copy->sliceDirection_ = sliceDirection_;
  std::memcpy(copy->modality_, modality_, sizeof modality_);
  copy->allSourcesOpen_ = allSourcesOpen_;
  CopyInto(copy.get());
  return copy;
}

// The sequence's own text wins over the first file. With neither, the cache stays unknown and the
// next call tries again, so a sequence may be asked before its files are attached.
media::FourCC dk_Sequence::GetModality() const {
  if (modalityCache_ != kModalityCodeUnknown) return modalityCache_;
  if (modality_[0] != '\0')
    modalityCache_ = ModalityCodeFromText(modality_);
  else if (firstChild_ != nullptr)
    modalityCache_ = firstChild_->GetModality();
  return modalityCache_;
}

bool dk_Sequence::IsCineModality() const {
  const media::FourCC m = GetModality();
  return m == kCodeXA || m == kCodeUS || m == kCodeIVUS;
}

bool dk_Sequence::IsUltrasound() {
  const media::FourCC m = GetModality();
  return m == kCodeUS || m == kCodeIVUS;
}

// Only a positive answer is kept; a negative one is checked again on the next call, since files
// may be opened in between. A sequence without files counts as open. Code that adds files has to
// clear allSourcesOpen_.
bool dk_Sequence::AreAllSourcesOpen() {
  if (allSourcesOpen_ != 0) return true;
  dk_DicomBaseElem* c = FirstChild();
  for (int32_t i = 0; c != nullptr && i < ChildCount(); ++i, c = c->Next()) {
    dk_ImageSource* s = static_cast<dk_ImageFile*>(c)->GetImageSource();
    if (s == nullptr || !s->HasOpenParser()) return false;
  }
  allSourcesOpen_ = 1;
  return true;
}

// For CR, DX and the slice modalities the scope is two levels up, the study, so that localisers in
// sibling series are found. Other modalities stay within the parent. Null when the sequence is not
// attached that far up.
dk_DicomBaseElem* dk_Sequence::GetLocaliserScope() {
  const media::FourCC m = GetModality();
  if (m == kCodeCR || m == kCodeDX || SlicesFormOneSequence(m))
    return Parent() != nullptr ? Parent()->Parent() : nullptr;
  return Parent();
}

dk_DicomBaseElem* dk_Sequence::GetPatient() {
  for (dk_DicomBaseElem* e = Parent(); e != nullptr; e = e->Parent())
    if (e->GetLevel() == kLevelPatient) return e;
  return nullptr;
}

// Modalities whose slices do not form one sequence answer false before any file is asked.
bool dk_Sequence::HasMultiFrameFileOfSliceModality() {
  if (!SlicesFormOneSequence(GetModality())) return false;
  dk_DicomBaseElem* c = FirstChild();
  for (int32_t i = 0; c != nullptr && i < ChildCount(); ++i, c = c->Next())
    if (static_cast<dk_ImageFile*>(c)->GetFrameCount() > 1) return true;
  return false;
}

int32_t dk_Sequence::GetFrameCount() {
  // A negative cached count means the frames have not been counted yet; zero is a real result and
  // is kept.
  if (CachedFrameCount() >= 0) return CachedFrameCount();
  int32_t total = 0;
  // The two MPR types count one frame per file whatever their origin.
  const bool countFiles =
      (fromDicomDir_ != 0 && modality_[0] != '\0' &&
       !(dk_ModalityTable::SlicesAreSequence(modality_) || HasMultiFrameFileOfSliceModality())) ||
      GetSequenceType() == kSequenceMPRX || GetSequenceType() == kSequenceMPRY;
  // A DICOMDIR's slices count one frame each, without opening their files.
  if (countFiles) {
    total = ChildCount();
  } else {
    dk_DicomBaseElem* c = FirstChild();
    for (int32_t i = 0; c != nullptr && i < ChildCount(); ++i, c = c->Next())
      total += static_cast<dk_ImageFile*>(c)->GetFrameCount();
  }
  SetCachedFrameCount(total);
  return total;
}

dk_ImageFile* dk_Sequence::GetCurrentFile() {
  const int32_t current = GetCurrentFrame();
  // Frames 0 (none chosen) and 1 both belong to the first file, so the frame array need not be
  // built for them. Later frames are looked up in the array.
  if (current == 0 || current == 1) return static_cast<dk_ImageFile*>(FirstChild());
  return GetFrameElement(current);
}

media::ComponentInstance dk_Sequence::GetCurrentDataSet() {
  dk_ImageFile* file = GetCurrentFile();
  return file != nullptr ? file->GetDataSet() : nullptr;
}

// Reads the regions from the current file on first use and keeps them. A failed read is not
// remembered, so the next call tries again. The region count is filled here as well, so call this
// before GetUltrasoundRegionCount.
const UltrasoundRegion* dk_Sequence::GetUltrasoundRegions() {
  if (!IsUltrasound()) return nullptr;
  if (ultrasoundRegions_ == nullptr) {
    if (media::ComponentInstance parser = GetCurrentDataSet()) {
      UltrasoundRegion* regions = nullptr;
      int32_t count = 0;
      if (ReadUltrasoundRegions(parser, &regions, &count) == media::noErr) {
        ultrasoundRegions_.reset(regions);
        ultrasoundRegionCount_ = count;
      } else {
        // A failed read may still have allocated the array, which belongs to this method until
        // ultrasoundRegions_ takes it.
        std::free(regions);
      }
    }
  }
  return ultrasoundRegions_.get();
}

void dk_Sequence::AppendSequence(dk_SequenceBase* other) {
  dk_SequenceBase::AppendSequence(other);
  // The set of files has changed, so the regions must be read again and the added files checked
  // for being open.
  ultrasoundRegions_.reset();
  ultrasoundRegionCount_ = 0;
  allSourcesOpen_ = 0;
}

// Brings over the fields the base class does not know, after a split or a join. A split passes
// true and inherits the open state of its source; a join passes false, so the files are asked
// again. A source of another class leaves the caches reset and the other fields as they were.
void dk_Sequence::CopyPartFieldsFrom(dk_SequenceBase* source, bool keepSourcesOpen) {
  ultrasoundRegions_.reset();
  ultrasoundRegionCount_ = 0;
  allSourcesOpen_ = 0;
  auto* from = dynamic_cast<dk_Sequence*>(source);
  if (from == nullptr) return;
  fromDicomDir_ = from->fromDicomDir_;
  reserved_ = from->reserved_;
  std::memcpy(modality_, from->modality_, sizeof modality_);
  if (keepSourcesOpen) allSourcesOpen_ = from->allSourcesOpen_;
}

void dk_Sequence::BuildSubset(dk_SequenceBase* source, int32_t part, int32_t parts, uint8_t mode) {
  dk_SequenceBase::BuildSubset(source, part, parts, mode);
  CopyPartFieldsFrom(source, true);
}

void dk_Sequence::JoinSequences(dk_SequenceBase* firstPart) {
  dk_SequenceBase::JoinSequences(firstPart);
  CopyPartFieldsFrom(firstPart, false);
}

// Types from kSequenceMIP to kSequenceProjection are refused, so a projection is not projected
// again, while an MPR sequence may be. At least two frames are needed.
bool dk_Sequence::CanCalculateMIP() {
  dk_ImageSource* s = GetCurrentImageSource();
  const int32_t type = GetSequenceType();
  return s != nullptr && s->IsDicomGreyscale() &&
         !(type >= kSequenceMIP && type <= kSequenceProjection) && GetFrameCount() > 1;
}

// Needs at least eight greyscale frames and a modality whose table row allows it; a sequence that
// is itself an MPR is refused.
bool dk_Sequence::CanCalculateMPR() {
  dk_ImageSource* s = GetCurrentImageSource();
  const int32_t type = GetSequenceType();
  // A localizer's frames cross the body each in its own plane: no volume to cut.
  return s != nullptr && s->IsDicomGreyscale() &&
         dk_ModalityTable::GetFlag6ByCode(GetModality()) != 0 && type != kSequenceMPRX &&
         type != kSequenceMPRY && GetFrameCount() > 7 && !IsLocaliserSequence();
}

// Composes the title from the modality, preferring the first file's instance number and falling
// back to the position among the siblings, marked with "#". File and frame counts go at the end.
// Without a file the numbers are zero and the texts empty.
void dk_Sequence::BuildTitle(char* buffer) {
  auto* f = static_cast<dk_ImageFile*>(FirstChild());
  const media::FourCC m = GetModality();
  const int32_t position = GetSiblingPosition();
  const int32_t part = GetSplitPart();
  const int32_t files = ChildCount();
  const int32_t frames = f != nullptr ? f->GetFrameCount() : 0;
  const int32_t n = f != nullptr ? f->GetInstanceNumber() : 0;
  std::string t;
  if (m == kCodeXA) {
    char imageType[64] = "";
    // Empty when missing.
    if (media::ComponentInstance p = f != nullptr ? f->GetDataSet() : nullptr)
      (void)ReadElementTextByTag(p, dicom::tag::ImageType, 3, imageType, sizeof imageType);
    const char* mark = std::strcmp(imageType, "BIPLANE A") == 0   ? " A"
                       : std::strcmp(imageType, "BIPLANE B") == 0 ? " B"
                                                                  : "";
    // For instance number 12, plane A and part 2 this gives "12 A" and then "12 A.2"; without an
    // instance number, the third sibling gives "#3".
    const std::string number = n > 0 ? Format("%d%s", n, mark) : Format("#%d%s", position, mark);
    t = Titled(kSeqEntry, part != 0 ? Format("%s.%d", number.c_str(), part) : number);
    const char* comments = f != nullptr ? f->GetImageComments() : "";
    if (comments[0] != '\0') t += std::string(comments) + ", ";
    t += Counted(kFramesEntry, frames);
  } else if (m == kCodeUS || m == kCodeIVUS) {
    char comments[256] = "";
    if (media::ComponentInstance p = f != nullptr ? f->GetDataSet() : nullptr)
      if (ReadElementTextByTag(p, dicom::tag::ImageComments, 1, comments, sizeof comments) !=
          media::noErr)
        comments[0] = '\0';
    // A comment replaces the counts here. The clip entry ends at its colon, unlike the sequence
    // entry, hence the added blank.
    if (comments[0] != '\0') {
      t = Titled(kClipEntry, std::to_string(n)) + " " + comments;
    } else if (n > 0 && files == 1) {
      t = Titled(kClipEntry, part != 0 ? Format("%d.%d", n, part) : std::to_string(n)) + " " +
          Counted(kFramesEntry, frames);
    } else {
      // With several files or no instance number the position is used: position 3 gives "#3", and
      // its part 2 gives "3.2" without the "#".
      t = Titled(kClipEntry, part != 0 ? Format("%d.%d", position, part) : Format("#%d", position));
      t += " " + (files > 1 ? Counted(kFilesEntry, files) : Counted(kFramesEntry, frames));
    }
  } else if (m == kCodeCR || m == kCodeDX) {
    if (n > 0) {
      // Numbers below ten get a leading blank: 5 gives " 5: 1 image" and 12 gives "12: 1 image".
      t = Format(n < 10 ? " %d: " : "%d: ", n) + Counted(kImagesEntry, frames);
    } else {
      t = Counted(kImageWordEntry, frames);
    }
  } else if (m == kCodeCT) {
    const char* comments = f != nullptr ? f->GetImageComments() : "";
    t = (comments[0] != '\0' ? std::string(comments) + ", " : std::string()) +
        Counted(kFilesEntry, files);
  } else if (dk_ModalityTable::IsPerFileModality(m)) {
    t = Counted(kFramesEntry, frames);
  } else {
    t = Counted(kFilesEntry, files);
  }
  CopyElemText(buffer, kTitleSize, t.c_str());
}

// A slice modality takes the title of its parent, or an empty one without a parent; other
// modalities build their own. Markers for derived and split sequences are then put in front, as in
// "[MPR-X 2] " or "[1/3] ".
void dk_Sequence::GetTitle(char* buffer) {
  buffer[0] = '\0';
  if (SlicesFormOneSequence(GetModality())) {
    if (Parent() != nullptr) Parent()->GetTitle(buffer);
  } else {
    BuildTitle(buffer);
  }
  // What the sequence is comes first: the end of a long series title is cut off in the
  // patient list's column and under a thumbnail, and with it the only difference between a
  // series, its parts and the series derived from it.
  std::string marker;
  const int32_t type = GetSequenceType();
  if (type >= kSequenceMIP && type <= kSequenceMPRY) {
    // Indexed by type - 1, so the order of the words must follow the values of the sequence types:
    // type 4 reads "MPR-X".
    static const char* const kWords[] = {"MIP", "MinIP", "", "MPR-X", "MPR-Y"};
    marker = std::string("[") + kWords[type - 1] + " " + std::to_string(GetDerivedNumber()) + "] ";
  }
  if (GetSplitPartCount() > 0) marker += Format("[%d/%d] ", GetSplitPart(), GetSplitPartCount());
  // The joined text is a separate string, finished before the copy starts, so the buffer can be
  // both source and target.
  if (!marker.empty()) CopyElemText(buffer, kTitleSize, (marker + buffer).c_str());
}

void dk_Sequence::GetFileSafeTitle(char* buffer) {
  auto* f = static_cast<dk_ImageFile*>(FirstChild());
  if (ChildCount() == 1 && GetModality() == kCodeXA && f->GetImageSource() != nullptr &&
      f->GetImageSource()->GetLongFileName() == "STILL") {
    std::string name = f->GetImageSource()->GetLongFileName();
    const size_t cut = name.rfind(':');
    if (cut != std::string::npos) name.resize(cut);
    const size_t last = name.rfind(':');
    CopyElemText(buffer, kTitleSize, last != std::string::npos ? name.c_str() + last + 1 : "");
    return;
  }
  // Otherwise the base class decides between the file name of a lone file and the general element
  // title.
  dk_SequenceBase::GetFileSafeTitle(buffer);
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<dk_DicomBaseElem> dk_FileSequence::Clone() const {
  // This class adds no fields of its own, so the two base steps make a full copy; the plain fields
  // go first, as the copied sequence type and modality are read while files and frames are copied.
  std::unique_ptr<dk_FileSequence> copy(new (std::nothrow) dk_FileSequence);
  if (copy == nullptr) return nullptr;
  CopyFieldsInto(copy.get());
  CopyInto(copy.get());
  return copy;
}

// The title is the long name of the first file, or empty when there is no file or no image source.
void dk_FileSequence::GetTitle(char* buffer) {
  auto* f = static_cast<dk_ImageFile*>(FirstChild());
  const std::string name = f != nullptr && f->GetImageSource() != nullptr
                               ? f->GetImageSource()->GetLongFileName()
                               : std::string();
  CopyElemText(buffer, kTitleSize, name.c_str());
}

// There is no modality text here, so the first file decides. An unknown result is asked for again
// on the next call.
media::FourCC dk_FileSequence::GetModality() const {
  if (modalityCache_ == kModalityCodeUnknown && FirstChild() != nullptr)
    modalityCache_ = FirstChild()->GetModality();
  return modalityCache_;
}

// Depends on the file's source, unlike dk_Sequence, which answers true for all its objects.
bool dk_FileSequence::IsDicom() {
  dk_ImageFile* f = GetCurrentFile();
  return f != nullptr && f->GetImageSource() != nullptr && f->GetImageSource()->IsDicomSource();
}

// Adds up the frames the files report, without the one-frame-per-file count that dk_Sequence can
// use, and keeps the sum.
int32_t dk_FileSequence::GetFrameCount() {
  if (CachedFrameCount() >= 0) return CachedFrameCount();
  int32_t total = 0;
  dk_DicomBaseElem* c = FirstChild();
  for (int32_t i = 0; c != nullptr && i < ChildCount(); ++i, c = c->Next())
    total += static_cast<dk_ImageFile*>(c)->GetFrameCount();
  SetCachedFrameCount(total);
  return total;
}

// The first file is the current one whatever the current frame is, so the frame array is not
// needed.
dk_ImageFile* dk_FileSequence::GetCurrentFile() { return static_cast<dk_ImageFile*>(FirstChild()); }

media::ComponentInstance dk_FileSequence::GetCurrentDataSet() {
  // Other file formats have no data set to offer, so callers must expect null.
  if (!IsDicom()) return nullptr;
  dk_ImageFile* f = GetCurrentFile();
  return f != nullptr ? f->GetDataSet() : nullptr;
}
