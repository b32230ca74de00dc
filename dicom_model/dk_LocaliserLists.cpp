// Which sequences and frames are localisers, and the lists of localiser frames the image window
// offers: those of a study or series, those at a sequence's ends, and those its current file
// references.

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomTags.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_LocaliserElem.h"
#include "dicom_model/dk_Sequence.h"
#include "media/Memory.h"

namespace {

// The methods below test this flag before they ask for a parser, so a sequence of another modality
// is turned away before its data sets are needed.
bool HasPlaneGeometryFlag(media::FourCC modality) {
  return dk_ModalityTable::GetFlag6ByCode(modality) != 0;
}

// Asking for the parser may open the file, so a loop over frames can open one file after another.
// Null stands alike for a missing frame record, a frame without a source and a file that cannot be
// parsed. The parser stays with its source and is not the caller's to close.
media::ComponentInstance FrameDataSet(dk_SequenceBase* sequence, int32_t frame) {
  dk_FrameInfo* f = sequence->GetFrameInfo(frame);
  return f != nullptr && f->imageSource != nullptr ? f->imageSource->GetParser() : nullptr;
}

bool FrameIsLocalizer(dk_SequenceBase* sequence, int32_t frame) {
  media::ComponentInstance parser = FrameDataSet(sequence, frame);
  return parser != nullptr && IsLocalizerImageType(parser);
}

// An element's children, the caller's to dispose of; null when they cannot be had.
media::Handle ChildList(media::ComponentInstance parser, dicom::DicomElementRef element) {
  media::Handle list = nullptr;
  // A failed call may still have set the handle, so it is freed here and the caller gets either a
  // complete list or null.
  if (dicom::DicomParserGetElementList(parser, element, &list) != media::noErr) {
    if (list != nullptr) media::DisposeHandle(list);
    return nullptr;
  }
  return list;
}

// The SOP Instance UID of a frame's file: the file record holds it, so that matching many
// references opens no file again; a file without a record is read once.
std::string FrameInstanceUID(dk_FrameInfo* f) {
  if (f->element != nullptr) {
    const FileInfoRecord* record = f->element->GetRecord();
    // A record is made here only while the data set is open, because it is then filled at once.
    // Otherwise, or when the record's UID is empty, the UID alone is read from the data set below.
    if (record == nullptr && f->imageSource != nullptr && f->imageSource->HasOpenParser())
      record = f->element->EnsureRecord();
    if (record != nullptr && record->sopInstanceUID[0] != '\0') return record->sopInstanceUID;
  }
  char uid[256] = "";
  media::ComponentInstance parser =
      f->imageSource != nullptr ? f->imageSource->GetParser() : nullptr;
  if (parser != nullptr && ReadElementTextByTag(parser, dicom::tag::MediaStorageSOPInstanceUID, 1,
                                                uid, sizeof uid) != media::noErr)
    uid[0] = '\0';
  return uid;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sequences

bool dk_SequenceBase::IsLocaliserSequence() {
  if (!HasPlaneGeometryFlag(GetModality()) || sequenceType_ != kSequenceOrdinary) return false;
  const int32_t count = GetFrameCount();
  for (int32_t i = 1; i <= count; ++i) {
    media::ComponentInstance parser = FrameDataSet(this, i);
    if (parser == nullptr) return false;
    // Either sign is enough for a frame, but every frame must show one: a single ordinary or
    // unreadable frame makes the whole sequence an ordinary one.
    if (!IsLocalizerImageType(parser) && !IsLocalizerSeriesDescription(parser)) return false;
  }
  return true;
}

// Looser than IsLocaliserSequence: one localiser at either end is enough, and the frames between
// are not looked at.
bool dk_SequenceBase::IsLocaliserImage() {
  if (!HasPlaneGeometryFlag(GetModality())) return false;
  return FrameIsLocalizer(this, 1) || FrameIsLocalizer(this, GetFrameCount());
}

// ---------------------------------------------------------------------------------------------
// Study and series lists

dk_DicomBaseElem* dk_SequenceParent::BuildLocaliserList() {
  // The list is created at the first localiser sequence found, so a scope without one keeps null
  // and is searched again on the next call. GetLocaliserCount avoids that by remembering a count
  // of 0.
  if (localiserList != nullptr) return localiserList.get();
  for (int32_t n = 1;; ++n) {
    dk_DicomBaseElem* e = GetSequence(n);
    if (e == nullptr) break;
    auto* sequence = dynamic_cast<dk_SequenceBase*>(e);
    if (sequence == nullptr || !sequence->IsLocaliserSequence()) continue;
    if (localiserList == nullptr) localiserList = std::make_unique<dk_DicomBaseElem>();
    const int32_t count = sequence->GetFrameCount();
    for (int32_t i = 1; i <= count; ++i)
      AppendChild(localiserList.get(), std::make_unique<dk_LocaliserElem>(sequence, i));
  }
  return localiserList.get();
}

int32_t dk_SequenceParent::GetLocaliserCount() {
  // -1 means not counted yet, which keeps it apart from a real count of 0.
  if (localiserCount == -1) {
    BuildLocaliserList();
    localiserCount = localiserList != nullptr ? localiserList->ChildCount() : 0;
  }
  return localiserCount;
}

// ---------------------------------------------------------------------------------------------
// A sequence's own lists

dk_SequenceBase* dk_Sequence::FindLocaliserSequence() {
  if (!HasPlaneGeometryFlag(GetModality())) return nullptr;
  auto* scope = dynamic_cast<dk_SequenceParent*>(GetLocaliserScope());
  if (scope == nullptr) return nullptr;
  // For a study the child count counts series: only that many of its sequences are tried.
  const int32_t k = scope->ChildCount();
  for (int32_t n = 1; n <= k; ++n) {
    auto* sequence = dynamic_cast<dk_SequenceBase*>(scope->GetSequence(n));
    if (sequence != nullptr && sequence->IsLocaliserSequence()) return sequence;
  }
  return nullptr;
}

bool dk_Sequence::StudyHasLocaliser() { return FindLocaliserSequence() != nullptr; }

// The -1 values mark the results as not worked out, so the next GetReferencedLocaliserCount builds
// the lists again. Pointers to the old entries are invalid after this call.
void dk_Sequence::DropLocaliserLists() {
  referencedLocalisers_.reset();
  referencedLocaliserCount_ = -1;
  nonLocaliserRange_[0] = nonLocaliserRange_[1] = -1;
  rememberedLocaliser_ = -1;
}

dk_DicomBaseElem* dk_Sequence::EnsureReferencedLocaliserHolder() {
  if (referencedLocalisers_ == nullptr)
    referencedLocalisers_ = std::make_unique<dk_DicomBaseElem>();
  return referencedLocalisers_.get();
}

int32_t dk_Sequence::GetReferencedLocaliserCount() {
  if (referencedLocaliserCount_ == -1) {
    // The order matters. The end list is built only while no holder exists, so it must come before
    // the referenced list, which may create one. The fallback is for a sequence that got no entry
    // from either.
    BuildEndLocaliserList();
    BuildReferencedLocaliserList();
    if (referencedLocalisers_ == nullptr || referencedLocalisers_->ChildCount() == 0)
      BuildFallbackLocaliserList();
    referencedLocaliserCount_ =
        referencedLocalisers_ != nullptr ? referencedLocalisers_->ChildCount() : 0;
  }
  return referencedLocaliserCount_;
}

// Collects the localisers at both ends and notes the first and last frame between them. With 10
// frames of which 1, 2, 9 and 10 are localisers, the range becomes 3 to 8 and the entries come in
// the order 1, 2, 10, 9, because the second walk runs backwards.
void dk_Sequence::BuildEndLocaliserList() {
  if (referencedLocalisers_ != nullptr) return;
  nonLocaliserRange_[0] = nonLocaliserRange_[1] = -1;
  const int32_t count = GetFrameCount();
  if (count < 1 || !HasPlaneGeometryFlag(GetModality())) return;
  int32_t i = 1;
  while (FrameIsLocalizer(this, i)) {
    AppendChild(EnsureReferencedLocaliserHolder(), std::make_unique<dk_LocaliserElem>(this, i));
    if (i == count) break;
    ++i;
  }
  nonLocaliserRange_[0] = i;
  // The walk from the front has reached the last frame, so no tail is left to search and the
  // second bound stays -1.
  if (i == count) return;
  int32_t b = count;
  while (FrameIsLocalizer(this, b)) {
    AppendChild(EnsureReferencedLocaliserHolder(), std::make_unique<dk_LocaliserElem>(this, b));
    // The walk back stops next to the first bound, which is already known not to be a localiser.
    if (b - 1 == nonLocaliserRange_[0]) break;
    --b;
  }
  // The frame at b is still a localiser only if the walk stopped beside the first bound. With 5
  // frames where all but frame 3 are localisers, b stops at 4 and the range is 3 to 3.
  nonLocaliserRange_[1] = FrameIsLocalizer(this, b) ? nonLocaliserRange_[0] : b;
}

// Works in three steps: it makes an entry for each readable item of the current file's sequence,
// indexes the frames of the scope by UID, then fills in the entries that match and deletes the
// rest.
void dk_Sequence::BuildReferencedLocaliserList() {
  if (!HasPlaneGeometryFlag(GetModality())) return;
  media::ComponentInstance parser = GetCurrentDataSet();
  if (parser == nullptr) return;
  dicom::DicomElementRef referenced =
      FindTopLevelElement(parser, dicom::tag::ReferencedImageSequence);
  if (referenced == nullptr) return;
  const media::HandleOwner items(ChildList(parser, referenced));
  if (items.get() == nullptr) return;

  referencedImageCount_ = 0;
  // The holder may already contain entries from the sequence's ends, so the new ones are
  // remembered apart and the matching below touches no others. The holder owns them; these
  // pointers are valid until DeleteChild.
  std::vector<dk_ReferencedLocaliserElem*> added;
  const uint32_t n = dicom::ElementListCount(items.get());
  for (uint32_t i = 0; i < n; ++i) {
    const media::HandleOwner children(ChildList(parser, dicom::ElementListAt(items.get(), i)));
    if (children.get() == nullptr) continue;
    auto made = std::make_unique<dk_ReferencedLocaliserElem>();
    dk_ReferencedLocaliserElem* e = made.get();
    const uint32_t m = dicom::ElementListCount(children.get());
    for (uint32_t j = 0; j < m; ++j) {
      dicom::DicomElementRef c = dicom::ElementListAt(children.get(), j);
      dicom::DicomTag tag{};
      if (dicom::DicomParserGetElementTag(parser, c, &tag) != media::noErr || tag.group != 0x0008)
        continue;
      char* out = tag.element == 0x1150   ? e->classUID
                  : tag.element == 0x1155 ? e->instanceUID
                                          : nullptr;
      // A failed read may leave part of a value in the buffer, so it is emptied.
      if (out != nullptr && ReadElementText(1, out, parser, c, 256) != media::noErr) out[0] = '\0';
    }
    AppendChild(EnsureReferencedLocaliserHolder(), std::move(made));
    added.push_back(e);
    ++referencedImageCount_;
  }
  if (referencedImageCount_ <= 0) return;

  // One pass over the scope: (class UID, instance UID) to the first sequence and frame that
  // holds it, in the order the scope's sequences and their frames come.
  std::unordered_map<std::string, std::pair<dk_SequenceBase*, int32_t>> index;
  if (auto* scope = dynamic_cast<dk_SequenceParent*>(GetLocaliserScope())) {
    for (int32_t s = 1;; ++s) {
      dk_DicomBaseElem* element = scope->GetSequence(s);
      if (element == nullptr) break;
      auto* sequence = dynamic_cast<dk_SequenceBase*>(element);
      if (sequence == nullptr) continue;
      char classUID[256] = "";
      // The class UID is read once, from the sequence's current data set, and serves for all its
      // frames.
      media::ComponentInstance current = sequence->GetCurrentDataSet();
      if (current == nullptr || ReadElementTextByTag(current, dicom::tag::MediaStorageSOPClassUID,
                                                     1, classUID, sizeof classUID) != media::noErr)
        classUID[0] = '\0';
      const int32_t count = sequence->GetFrameCount();
      const dk_ImageFile* file = nullptr;
      std::string uid;
      for (int32_t i = 1; i <= count; ++i) {
        dk_FrameInfo* f = sequence->GetFrameInfo(i);
        if (f == nullptr) break;
        // The UID is looked up again only when the file changes from one frame to the next, so a
        // file of 200 frames is asked once. A frame without a file element cannot be compared and
        // is looked up each time.
        if (i == 1 || f->element != file || f->element == nullptr) {
          file = f->element;
          uid = FrameInstanceUID(f);
        }
        // An unreadable UID names nothing, so an item without one matches nothing.
        if (uid.empty()) continue;
        // emplace keeps an existing key, so the earliest frame wins: a reference to a multi-frame
        // file leads to its first frame in the scope. The line break keeps the two UIDs from
        // running together in the key.
        index.emplace(std::string(classUID) + '\n' + uid, std::make_pair(sequence, i));
      }
    }
  }
  for (auto it = added.rbegin(); it != added.rend(); ++it) {
    dk_ReferencedLocaliserElem* e = *it;
    const auto found = index.find(std::string(e->classUID) + '\n' + e->instanceUID);
    if (found != index.end()) {
      e->sequence = found->second.first;
      e->frame = found->second.second;
    } else {
      // An item that names no frame of the scope is dropped and taken off the count. Three items
      // with one unmatched leave 2. Without a scope the index is empty and all of them go.
      DeleteChild(referencedLocalisers_.get(), e);
      --referencedImageCount_;
    }
  }
}

void dk_Sequence::BuildFallbackLocaliserList() {
  if (!HasPlaneGeometryFlag(GetModality())) return;
  dk_SequenceBase* localiser = FindLocaliserSequence();
  if (localiser == nullptr) return;
  dk_DicomBaseElem* holder = EnsureReferencedLocaliserHolder();
  // At most nine entries are made, fewer when the localiser has fewer children or frames: 30
  // children and 30 frames give 9, while one child with 20 frames gives 1.
  const int32_t last = std::min({9, localiser->ChildCount(), localiser->GetFrameCount()});
  for (int32_t j = 1; j <= last; ++j) {
    (void)FrameDataSet(localiser, j);  // only readies the frame's record
    // These entries come from no reference, so their UIDs stay empty and GetReferenceUID gives an
    // empty text for them.
    AppendChild(holder, std::make_unique<dk_ReferencedLocaliserElem>(localiser, j));
  }
}

bool dk_Sequence::HasReferencedImages() {
  if (!HasPlaneGeometryFlag(GetModality())) return false;
  // -1 means not counted yet. Once BuildReferencedLocaliserList has read the items, its count of
  // matched ones is used here; before that, the references in the current data set are counted
  // without matching.
  if (referencedImageCount_ == -1) {
    media::ComponentInstance parser = GetCurrentDataSet();
    referencedImageCount_ = parser != nullptr ? CountReferencedImages(parser) : 0;
  }
  return referencedImageCount_ > 0;
}

bool dk_Sequence::HasPlaneGeometry() {
  if (!HasPlaneGeometryFlag(GetModality())) return false;
  media::ComponentInstance parser = GetCurrentDataSet();
  if (parser == nullptr) return false;
  dicom::DicomElementRef position = FindTopLevelElement(parser, dicom::tag::ImagePositionPatient);
  dicom::DicomElementRef orientation =
      FindTopLevelElement(parser, dicom::tag::ImageOrientationPatient);
  // A position needs three readable values and an orientation six, so an incomplete element counts
  // as no geometry. The frame of reference only has to be present; its value is not looked at.
  return position != nullptr && CountReadableValues(parser, position) == 3 &&
         orientation != nullptr && CountReadableValues(parser, orientation) == 6 &&
         FindTopLevelElement(parser, dicom::tag::FrameOfReferenceUID) != nullptr;
}
