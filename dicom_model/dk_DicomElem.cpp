/*
 * Keeps the patient list as a tree of elements and makes the titles shown for them. An element
 * owns its first child and its next sibling; the links to parent, previous sibling and last child
 * are plain pointers. Additions end in InsertChildAfter and removals in RemoveChild, which keep
 * those links and the child count in step. Patients, studies and series start with the texts of a
 * FileInfoRecord; asking for a title first fills gaps from the first file below, once that file
 * has an open data set. Positions count from 1, and a failed lookup gives null, 0 or the unknown
 * modality code.
 */
#include "dicom_model/dk_DicomElem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "app/dk_FileUtils.h"
#include "app/zut_StringUtils.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomParserCalls.h"
#include "dicom_model/dk_DicomTags.h"
#include "dicom_model/dk_FileInfoRecord.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ValueTexts.h"
#include "resources/zut_Resources.h"

namespace {

// The title methods get a bare pointer and no size, so each caller's buffer must have room for
// this many bytes, the terminating zero included.
constexpr size_t kTitleSize = 256;

// Reads the top-level elements of a file's data set that `take` wants. Returns false when the
// file has no open data set (nothing read, so the caller tries again next time).
template <typename Take>
bool ReadFromDataSet(dk_DicomBaseElem* file, Take&& take) {
  media::ComponentInstance parser = file != nullptr ? file->GetDataSet() : nullptr;
  // A null file ends here too, so callers can pass on a failed lookup without a check of their
  // own.
  if (parser == nullptr) return false;
  media::Handle list = nullptr;
  // A list that cannot be had still counts as read: the caller then sets its flag and does not ask
  // this file again for every title.
  if (dicom::DicomParserGetElementList(parser, nullptr, &list) != media::noErr) return true;
  const uint32_t n = dicom::ElementListCount(list);
  // Elements after the pixel data that sort before it are strays of some writer: what the
  // data set says before its pixels holds.
  bool pastPixels = false;
  for (uint32_t i = 0; i < n; ++i) {
    dicom::DicomElementRef e = dicom::ElementListAt(list, i);
    dicom::DicomTag tag{};
    if (dicom::DicomParserGetElementTag(parser, e, &tag) != media::noErr) continue;
    const uint32_t key = dicom::TagKey(tag);
    // The comparison includes equality, so a second pixel data element is passed over as well;
    // elements that sort after the pixel data are still handed to `take`.
    if (pastPixels && key <= dicom::TagKey(dicom::tag::PixelData)) continue;
    if (key == dicom::TagKey(dicom::tag::PixelData)) pastPixels = true;
    take(parser, e, tag);
  }
  media::DisposeHandle(list);
  return true;
}

bool Is(const dicom::DicomTag& t, dicom::DicomTag name) {
  return t.group == name.group && t.element == name.element;
}

}  // namespace

// Copies text into a fixed field, cutting it to fit and ending it with a zero. A null source gives
// an empty field. The two buffers must not overlap, since the bytes go through memcpy.
void CopyElemText(char* dest, size_t size, const char* src) {
  if (dest == nullptr || size == 0) return;
  if (src == nullptr) src = "";
  // The limit is size - 1 because the terminating zero needs the last byte: a field of 16 takes at
  // most 15 bytes of text.
  const size_t n = Utf8CutLength(src, std::strlen(src), size - 1);
  std::memcpy(dest, src, n);
  dest[n] = '\0';
}

// ---------------------------------------------------------------------------------------------
// dk_DicomBaseElem

dk_DicomBaseElem::dk_DicomBaseElem() = default;

// These two texts are what the DICOMDIR load later matches with the names listed on the medium, so
// they are kept as the record gives them.
dk_DicomBaseElem::dk_DicomBaseElem(const FileInfoRecord& record)
    : referencedPath(record.referencedPath), referencedFileName(record.referencedFileName) {}

dk_DicomBaseElem::~dk_DicomBaseElem() {
  // Children go one after the other, so that a long list does not nest a destructor per sibling.
  lastChild_ = nullptr;
  std::unique_ptr<dk_DicomBaseElem> child = std::move(firstChild_);
  while (child != nullptr) {
    // The next sibling is taken out before the child is destroyed. Left in place, it would die
    // inside this child's destructor, and its own sibling inside that one, so the stack would grow
    // with the length of the list. This way it grows only with the depth of the tree.
    std::unique_ptr<dk_DicomBaseElem> next = std::move(child->next_);
    child.reset();
    child = std::move(next);
  }
  childCount_ = 0;
}

void dk_DicomBaseElem::GetFileSafeTitle(char* buffer) {
  GetTitle(buffer);
  char* w = buffer;
  bool dropBlanks = false;
  for (const char* r = buffer; *r != '\0'; ++r) {
    char c = *r;
    if (dropBlanks && c == ' ') continue;
    dropBlanks = false;
    if (c == ':' || c == '<' || c == '>') {
      c = '_';
      dropBlanks = true;
    } else if (c == '*' || c == '/' || c == '\\') {
      c = '-';
      dropBlanks = true;
    }
    *w++ = c;
  }
  *w = '\0';
}

// The parent takes ownership, and the returned pointer is only borrowed. With a null parent the
// child is destroyed on return, because it was passed by value. A parent without children has a
// null last child, which InsertChildAfter takes as the front.
dk_DicomBaseElem* dk_DicomBaseElem::AppendChild(dk_DicomBaseElem* parent,
                                                std::unique_ptr<dk_DicomBaseElem> child) {
  if (parent == nullptr || child == nullptr) return nullptr;
  return InsertChildAfter(parent, std::move(child), parent->lastChild_);
}

// A null `after` puts the child first. An `after` that belongs to another parent is refused, and
// the child is then destroyed with the argument.
dk_DicomBaseElem* dk_DicomBaseElem::InsertChildAfter(dk_DicomBaseElem* parent,
                                                     std::unique_ptr<dk_DicomBaseElem> child,
                                                     dk_DicomBaseElem* after) {
  if (parent == nullptr || child == nullptr || (after != nullptr && after->parent_ != parent))
    return nullptr;
  dk_DicomBaseElem* added = child.get();
  // The owning pointer for the new place is either the next link of `after` or the parent's first
  // child. Working through this reference lets one path serve the front, the middle and the end.
  std::unique_ptr<dk_DicomBaseElem>& holder = after != nullptr ? after->next_ : parent->firstChild_;
  added->parent_ = parent;
  added->previous_ = after;
  // The rest of the list must move behind the new element before `holder` is overwritten below;
  // otherwise that assignment would destroy all later siblings.
  added->next_ = std::move(holder);
  if (added->next_ != nullptr)
    added->next_->previous_ = added;
  else
    parent->lastChild_ = added;
  holder = std::move(child);
  ++parent->childCount_;
  return added;
}

// Hands the element back with its whole subtree and with no links to its old place, so that it can
// be appended elsewhere, as the sorting of the DICOMDIR load does. An element that is not a child
// of `parent` stays where it is, and null comes back.
std::unique_ptr<dk_DicomBaseElem> dk_DicomBaseElem::RemoveChild(dk_DicomBaseElem* parent,
                                                                dk_DicomBaseElem* child) {
  if (parent == nullptr || child == nullptr || child->parent_ != parent) return nullptr;
  std::unique_ptr<dk_DicomBaseElem>& holder =
      child->previous_ != nullptr ? child->previous_->next_ : parent->firstChild_;
  // Ownership is taken out first, which keeps `child` alive for the lines below. Assigning its
  // next sibling to `holder` straight away would destroy it in the middle of the work.
  std::unique_ptr<dk_DicomBaseElem> removed = std::move(holder);
  holder = std::move(child->next_);
  if (holder != nullptr)
    holder->previous_ = child->previous_;
  else
    parent->lastChild_ = child->previous_;
  child->previous_ = nullptr;
  child->parent_ = nullptr;
  --parent->childCount_;
  return removed;
}

// The removed element and everything below it are destroyed when the local goes out of scope. A
// loop over the siblings must fetch the next one before it calls this.
void dk_DicomBaseElem::DeleteChild(dk_DicomBaseElem* parent, dk_DicomBaseElem* child) {
  std::unique_ptr<dk_DicomBaseElem> removed = RemoveChild(parent, child);
}

dk_DicomBaseElem* dk_DicomBaseElem::GetGrandparent() const {
  return parent_ != nullptr ? parent_->parent_ : nullptr;
}

dk_DicomBaseElem* dk_DicomBaseElem::GetRoot() {
  dk_DicomBaseElem* e = this;
  while (e->parent_ != nullptr) e = e->parent_;
  return e;
}

dk_DicomBaseElem* dk_DicomBaseElem::GetLastChild() const { return lastChild_; }

// Walks the list from the start, so the cost grows with n. Any n below 1 or above the child count
// gives null.
dk_DicomBaseElem* dk_DicomBaseElem::GetChild(int32_t n) const {
  if (n < 1 || n > childCount_) return nullptr;
  dk_DicomBaseElem* c = firstChild_.get();
  for (int32_t i = 1; c != nullptr && i < n; ++i) c = c->next_.get();
  return c;
}

// Numbers the grandchildren through all children in order. With children that hold 2 and 3
// elements, n = 4 leaves 2 after the first child and so gives the second element of the second.
// Children without any take nothing off and are passed over.
dk_DicomBaseElem* dk_DicomBaseElem::GetGrandchild(int32_t n) const {
  if (n < 1) return nullptr;
  int32_t left = n;
  for (int32_t i = 1; i <= childCount_; ++i) {
    const dk_DicomBaseElem* c = GetChild(i);
    if (c == nullptr) break;
    if (left <= c->childCount_) return c->GetChild(left);
    left -= c->childCount_;
  }
  return nullptr;
}

// The counterpart of GetChild: the position found here, given to the parent's GetChild, leads back
// to this element. An element without siblings is at 1, even if it has no parent.
int32_t dk_DicomBaseElem::GetSiblingPosition() const {
  int32_t pos = 1;
  for (const dk_DicomBaseElem* p = previous_; p != nullptr; p = p->previous_) ++pos;
  return pos;
}

// Steps back across parent borders. Without a previous sibling, it walks back along the parent's
// level, by the same method, to the nearest parent that has children, and takes its last child.
// The first element of a level gets null.
dk_DicomBaseElem* dk_DicomBaseElem::GetPreviousAtLevel() const {
  if (previous_ != nullptr) return previous_;
  if (parent_ == nullptr) return nullptr;
  for (dk_DicomBaseElem* p = parent_->GetPreviousAtLevel(); p != nullptr;
       p = p->GetPreviousAtLevel()) {
    if (p->childCount_ > 0) return p->GetLastChild();
  }
  return nullptr;
}

// The mirror of GetPreviousAtLevel: after the last sequence of a series comes the first sequence
// of the next series that has one, even when that series is in another study or under another
// patient.
dk_DicomBaseElem* dk_DicomBaseElem::GetNextAtLevel() const {
  if (next_ != nullptr) return next_.get();
  if (parent_ == nullptr) return nullptr;
  for (dk_DicomBaseElem* p = parent_->GetNextAtLevel(); p != nullptr; p = p->GetNextAtLevel()) {
    if (p->childCount_ > 0) return p->firstChild_.get();
  }
  return nullptr;
}

// Subfolders can stand among the children, and the modality code is what tells them apart from the
// rest.
dk_DicomBaseElem* dk_DicomBaseElem::GetFirstNonFolderChild() const {
  for (int32_t i = 1; i <= childCount_; ++i) {
    dk_DicomBaseElem* c = GetChild(i);
    if (c != nullptr && c->GetModality() != kModalityCodeFolder) return c;
  }
  return nullptr;
}

int32_t dk_DicomBaseElem::CountNonFolderChildren() {
  // A negative count means that none was taken yet. The first call counts and stores the result,
  // and later calls return the stored number, zero included.
  if (nonFolderCount_ >= 0) return nonFolderCount_;
  int32_t n = 0;
  for (int32_t i = 1; i <= childCount_; ++i) {
    const dk_DicomBaseElem* c = GetChild(i);
    if (c != nullptr && c->GetModality() != kModalityCodeFolder) ++n;
  }
  nonFolderCount_ = n;
  return n;
}

int32_t dk_DicomBaseElem::CountGrandchildren() const {
  int32_t n = 0;
  const dk_DicomBaseElem* c = firstChild_.get();
  for (int32_t i = 0; c != nullptr && i < childCount_; ++i, c = c->next_.get()) n += c->childCount_;
  return n;
}

// Depth 0 counts the children and depth 1 the grandchildren. ForEachAt counts one higher for the
// same level: the sequences below the root are depth 3 here and depth 4 there.
int32_t dk_DicomBaseElem::GetDescendantCount(int32_t depth) const {
  if (depth <= 0) return childCount_;
  int32_t n = 0;
  const dk_DicomBaseElem* c = firstChild_.get();
  for (int32_t i = 0; c != nullptr && i < childCount_; ++i, c = c->next_.get())
    n += c->GetDescendantCount(depth - 1);
  return n;
}

// Depth 1, or anything lower, visits the children themselves. The next link is read after `fn` has
// returned, so the callback may change an element but must not remove it from the tree.
template <typename Fn>
void dk_DicomBaseElem::ForEachAt(int32_t depth, Fn&& fn) const {
  const dk_DicomBaseElem* c = firstChild_.get();
  for (int32_t i = 0; c != nullptr && i < childCount_; ++i, c = c->next_.get()) {
    if (depth <= 1)
      fn(const_cast<dk_DicomBaseElem*>(c));
    else
      c->ForEachAt(depth - 1, fn);
  }
}

int32_t dk_DicomBaseElem::CountMarkedAt(int32_t depth) const {
  int32_t n = 0;
  ForEachAt(depth, [&n](dk_DicomBaseElem* e) { n += e->IsMarked() ? 1 : 0; });
  return n;
}

// ---------------------------------------------------------------------------------------------
// dk_PatientListRoot

void dk_PatientListRoot::MarkAllSequences(bool value) {
  // Four levels below the root are the sequences, after patients, studies and series. Clearing
  // reaches all of them, while setting passes over those without frames, so a call with true
  // leaves their marks as they were.
  ForEachAt(4, [value](dk_DicomBaseElem* e) {
    if (!value)
      e->SetMark(false);
    else if (e->HasFrames())
      e->SetMark(true);
  });
}

void dk_PatientListRoot::InvertSequenceMarks() {
  // Sequences without frames keep their present mark, so inverting cannot mark one of them.
  ForEachAt(4, [](dk_DicomBaseElem* e) {
    if (e->HasFrames()) e->SetMark(!e->IsMarked());
  });
}

// ---------------------------------------------------------------------------------------------
// dk_Patient

dk_Patient::dk_Patient() { patientName[0] = patientID[0] = patientSex[0] = '\0'; }

dk_Patient::dk_Patient(const FileInfoRecord& r) : dk_DicomBaseElem(r) {
  CopyElemText(patientName, sizeof patientName, r.patientName);
  CopyElemText(patientID, sizeof patientID, r.patientID);
  CopyElemText(patientSex, sizeof patientSex, r.patientSex);
}

// One missing field is enough to read the file. All three are then taken from the elements the
// file has, in place of what the directory record gave.
void dk_Patient::ReReadMissing() {
  if (attributesReRead != 0) return;
  if (patientID[0] != '\0' && patientSex[0] != '\0' && patientName[0] != '\0') return;
  // The patient's first grandchild is its first series, over all studies, and the first grandchild
  // of that series is a file.
  dk_DicomBaseElem* series = GetGrandchild(1);
  dk_DicomBaseElem* file = series != nullptr ? series->GetGrandchild(1) : nullptr;
  const bool read = ReadFromDataSet(
      file, [this](media::ComponentInstance p, dicom::DicomElementRef e, dicom::DicomTag t) {
        if (Is(t, dicom::tag::PatientName)) {
          char name[kRecordNameSize] = "";
          (void)ReadElementText(1, name, p, e, sizeof name);  // empty when unreadable
          // The name is read into a buffer of its own first, because CopyListedPersonName makes
          // the listed form from it and writes that to the field.
          CopyListedPersonName(name, patientName, sizeof patientName, kRecordNameCharacters);
        } else if (Is(t, dicom::tag::PatientID)) {
          (void)ReadElementText(1, patientID, p, e, sizeof patientID);  // empty when unreadable
        } else if (Is(t, dicom::tag::PatientSex)) {
          (void)ReadElementText(1, patientSex, p, e, sizeof patientSex);  // empty when unreadable
        }
      });
  // Without an open data set the flag stays 0, and the next title tries again. After one read it
  // stays set, so a field the file lacks does not cost a read for each title.
  if (read) attributesReRead = 1;
}

// Gives name, sex and ID, leaving out what is empty. Without a name the ID leads: ID "4711" and
// sex "F" give "4711, F". Without both, a localized text stands in their place.
void dk_Patient::GetTitle(char* buffer) {
  ReReadMissing();
  std::string t;
  if (patientName[0] != '\0') {
    t = patientName;
    if (patientSex[0] != '\0') t += std::string(", ") + patientSex;
    if (patientID[0] != '\0') t += std::string(", ") + patientID;
  } else {
    t = patientID[0] != '\0' ? std::string(patientID) : GetLocalizedString(res::CommonTexts, 26);
    if (patientSex[0] != '\0') t += std::string(", ") + patientSex;
  }
  CopyElemText(buffer, kTitleSize, t.c_str());
}

std::string dk_Patient::GetListTitle() {
  char title[kTitleSize] = {};
  // This must run before the name is looked at, since GetTitle may fill it from the file.
  GetTitle(title);
  const std::string plain(title, strnlen(title, sizeof title));
  if (patientName[0] == '\0') return plain;
  const std::string name(patientName, strnlen(patientName, sizeof patientName));
  // The name is wrapped only where the title really begins with it, so that the substring below
  // cuts exactly behind the name.
  if (plain.compare(0, name.size(), name) != 0) return plain;
  return IsolateRightToLeft(name) + plain.substr(name.size());
}

// ---------------------------------------------------------------------------------------------
// dk_SequenceParent

dk_SequenceParent::~dk_SequenceParent() {}

// ---------------------------------------------------------------------------------------------
// dk_Study

dk_Study::dk_Study() {
  studyInstanceUID[0] = accessionNumber[0] = studyID[0] = '\0';
  studyDate[0] = studyTime[0] = studyDescription[0] = '\0';
}

dk_Study::dk_Study(const FileInfoRecord& r) : dk_SequenceParent(r) {
  CopyElemText(studyInstanceUID, sizeof studyInstanceUID, r.studyInstanceUID);
  CopyElemText(accessionNumber, sizeof accessionNumber, r.accessionNumber);
  CopyElemText(studyID, sizeof studyID, r.studyID);
  CopyElemText(studyDate, sizeof studyDate, r.studyDate);
  CopyElemText(studyTime, sizeof studyTime, r.studyTime);
  CopyElemText(studyDescription, sizeof studyDescription, r.studyDescription);
}

// Only a missing study ID or description leads to a read. The other fields are taken along on that
// occasion; except for the accession number, they are replaced only when empty.
void dk_Study::ReReadMissing() {
  if (attributesReRead != 0) return;
  if (studyID[0] != '\0' && studyDescription[0] != '\0') return;
  // The study's first grandchild is a sequence, so the file is one level further down.
  dk_DicomBaseElem* sequence = GetGrandchild(1);
  dk_DicomBaseElem* file = sequence != nullptr ? sequence->FirstChild() : nullptr;
  const bool read = ReadFromDataSet(
      file, [this](media::ComponentInstance p, dicom::DicomElementRef e, dicom::DicomTag t) {
        auto readIfEmpty = [&](char* field, size_t size) {
          // Empty when unreadable.
          if (field[0] == '\0') (void)ReadElementText(1, field, p, e, size);
        };
        if (Is(t, dicom::tag::StudyID)) {
          if (studyID[0] == '\0') {
            (void)ReadElementText(1, studyID, p, e, sizeof studyID);  // empty when unreadable
            // An ID from the file that consists of zeros alone is treated as none: "000" is
            // cleared, while "0010" stays because only its first two characters are zeros. The
            // title then starts with the date or description.
            if (studyID[0] != '\0' && std::strspn(studyID, "0") == std::strlen(studyID))
              studyID[0] = '\0';
          }
        } else if (Is(t, dicom::tag::StudyInstanceUID)) {
          readIfEmpty(studyInstanceUID, sizeof studyInstanceUID);
        } else if (Is(t, dicom::tag::StudyDate)) {
          readIfEmpty(studyDate, sizeof studyDate);
        } else if (Is(t, dicom::tag::AccessionNumber)) {
          // Empty when unreadable.
          (void)ReadElementText(1, accessionNumber, p, e, sizeof accessionNumber);
        } else if (Is(t, dicom::tag::StudyDescription)) {
          readIfEmpty(studyDescription, sizeof studyDescription);
        }
      });
  if (read) attributesReRead = 1;
}

void dk_Study::GetTitle(char* buffer) {
  ReReadMissing();
  std::string t;
  if (studyID[0] != '\0') t += std::string(studyID) + ": ";
  if (studyDate[0] != '\0') {
    char date[sizeof studyDate];
    t += FormatDicomDate(date, studyDate);
  }
  if (studyDescription[0] != '\0') {
    if (!t.empty()) t += ", ";
    t += studyDescription;
  }
  // With no ID, date or description the study instance UID identifies the study; if that is empty
  // too, the title is "St : --".
  if (t.empty()) t = studyInstanceUID[0] != '\0' ? std::string(studyInstanceUID) : ": --";
  CopyElemText(buffer, kTitleSize, ("St " + t).c_str());
}

int32_t dk_Study::GetSequenceCount() const {
  if (childCount_ == 0 || firstChild_ == nullptr || firstChild_->ChildCount() == 0) return 0;
  return CountGrandchildren();
}

// The number runs through the sequences of all series in the study, not through one series. When
// there is none with that number, the source is null and the frame 0.
void dk_Study::GetSequenceFrame(int32_t n, dk_ImageSource** source, int32_t* frameInFile,
                                const zut_Prefs* prefs) {
  *source = nullptr;
  *frameInFile = 0;
  if (dk_DicomBaseElem* s = GetGrandchild(n)) s->GetStartFrame(source, frameInFile, prefs);
}

void dk_Study::GetSequenceTitle(int32_t n, char* buffer) {
  // For a number out of range the buffer is not touched, so the caller has to give it a defined
  // content beforehand.
  if (dk_DicomBaseElem* s = GetGrandchild(n)) s->GetTitle(buffer);
}

media::FourCC dk_Study::GetSequenceModality(int32_t n) const {
  const dk_DicomBaseElem* s = GetGrandchild(n);
  return s != nullptr ? s->GetModality() : kModalityCodeUnknown;
}

// The reverse of GetGrandchild: the second sequence of the second series, after a first series
// with three, has index 5. An element that is not found among the grandchildren gives 0, which is
// no valid number.
int32_t dk_Study::GetGrandchildIndex(const dk_DicomBaseElem* element) const {
  if (element == nullptr) return 0;
  int32_t index = 0;
  const dk_DicomBaseElem* c = firstChild_.get();
  for (int32_t i = 0; c != nullptr && i < childCount_; ++i, c = c->Next()) {
    const dk_DicomBaseElem* g = c->FirstChild();
    for (int32_t j = 0; g != nullptr && j < c->ChildCount(); ++j, g = g->Next()) {
      ++index;
      if (g == element) return index;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// dk_Series

dk_Series::dk_Series() {
  seriesInstanceUID[0] = seriesDescription[0] = bodyPartExamined[0] = modality[0] = '\0';
}

dk_Series::dk_Series(const FileInfoRecord& r) : dk_SequenceParent(r) {
  CopyElemText(seriesInstanceUID, sizeof seriesInstanceUID, r.seriesInstanceUID);
  seriesNumber = r.seriesNumber;
  CopyElemText(seriesDescription, sizeof seriesDescription, r.seriesDescription);
  CopyElemText(bodyPartExamined, sizeof bodyPartExamined, r.bodyPartExamined);
  CopyElemText(modality, sizeof modality, r.modality);
}

void dk_Series::ReReadMissing() {
  if (attributesReRead != 0) return;
  // Series number 0 stands for missing, so a series whose number really is 0 also leads to one
  // read of its file.
  if (seriesDescription[0] != '\0' && seriesNumber != 0 && bodyPartExamined[0] != '\0') return;
  dk_DicomBaseElem* file = GetGrandchild(1);
  const bool read = ReadFromDataSet(
      file, [this](media::ComponentInstance p, dicom::DicomElementRef e, dicom::DicomTag t) {
        if (Is(t, dicom::tag::SeriesDescription) && seriesDescription[0] == '\0') {
          // Empty when unreadable.
          (void)ReadElementText(1, seriesDescription, p, e, sizeof seriesDescription);
        } else if (Is(t, dicom::tag::BodyPartExamined) && bodyPartExamined[0] == '\0') {
          // Empty when unreadable.
          (void)ReadElementText(1, bodyPartExamined, p, e, sizeof bodyPartExamined);
        } else if (Is(t, dicom::tag::SeriesNumber) && seriesNumber == 0) {
          char text[64];
          // strtol skips leading blanks and stops at the first character that is no digit, so "12
          // " gives 12. Text without a number gives 0, and the series goes on counting as
          // unnumbered.
          if (ReadElementText(1, text, p, e, sizeof text) == media::noErr)
            seriesNumber = static_cast<int32_t>(std::strtol(text, nullptr, 10));
        }
      });
  if (read) attributesReRead = 1;
}

// Number 3, description "Axial" and modality "CT", without a body part, give "Se 3: Axial (CT)".
void dk_Series::GetTitle(char* buffer) {
  ReReadMissing();
  std::string text = seriesDescription;
  if (bodyPartExamined[0] != '\0') {
    if (!text.empty()) text += ", ";
    text += std::string(bodyPartExamined) + " ";
  }
  // Twice the final size, so that the cut to the caller's buffer is normally left to CopyElemText
  // at the end, after the modality has been added.
  char title[kTitleSize * 2];
  if (!text.empty()) {
    if (seriesNumber != 0)
      std::snprintf(title, sizeof title, "Se %d: %s", seriesNumber, text.c_str());
    else
      std::snprintf(title, sizeof title, "Se : %s", text.c_str());
  } else if (seriesNumber != 0) {
    std::snprintf(title, sizeof title, "Se %d", seriesNumber);
  } else {
    // With neither text nor number the place among the siblings is shown. The # sets it apart from
    // a real series number, and it can change when the series are reordered or removed.
    std::snprintf(title, sizeof title, "Se #%d", GetSiblingPosition());
  }
  std::string result = title;
  if (modality[0] != '\0') result += std::string(" (") + modality + ")";
  CopyElemText(buffer, kTitleSize, result.c_str());
}

media::FourCC dk_Series::GetModality() const { return ModalityCodeFromText(modality); }

// True when no child has a modality whose table row sets the first flag; a modality without a row
// does not count against it. An empty series gives false.
bool dk_Series::HasNoSliceSequences() const {
  if (childCount_ == 0) return false;
  for (int32_t i = 1; i <= childCount_; ++i) {
    const dk_DicomBaseElem* c = GetChild(i);
    if (c == nullptr) break;
    const dk_ModalityRow* row = dk_ModalityTable::FindByCode(c->GetModality());
    if (row != nullptr && row->flags[0] != 0) return false;
  }
  return true;
}

// Here the number picks a direct child, while the same call on a study counts through all its
// series.
void dk_Series::GetSequenceFrame(int32_t n, dk_ImageSource** source, int32_t* frameInFile,
                                 const zut_Prefs* prefs) {
  *source = nullptr;
  *frameInFile = 0;
  if (dk_DicomBaseElem* s = GetChild(n)) s->GetStartFrame(source, frameInFile, prefs);
}

void dk_Series::GetSequenceTitle(int32_t n, char* buffer) {
  if (dk_DicomBaseElem* s = GetChild(n)) s->GetTitle(buffer);
}

int32_t dk_Series::IndexOfSequence(const dk_DicomBaseElem* sequence) const {
  // The parent check comes first because a sibling position alone would also be given for a
  // sequence of another series.
  return sequence != nullptr && sequence->Parent() == this ? sequence->GetSiblingPosition() : 0;
}

media::FourCC dk_Series::GetSequenceModality(int32_t n) const {
  const dk_DicomBaseElem* s = GetChild(n);
  return s != nullptr ? s->GetModality() : kModalityCodeUnknown;
}

// ---------------------------------------------------------------------------------------------
// dk_FolderElem

dk_FolderElem::dk_FolderElem(const dk_FileSpec& folder) : folderSpec(folder) {}

void dk_FolderElem::GetTitle(char* buffer) {
  CopyElemText(buffer, kTitleSize, GetFileSpecName(folderSpec).c_str());
}

void dk_FolderElem::GetSequenceFrame(int32_t n, dk_ImageSource** source, int32_t* frameInFile,
                                     const zut_Prefs* prefs) {
  *source = nullptr;
  *frameInFile = 0;
  dk_DicomBaseElem* s = GetChild(n);
  // Subfolders take part in the numbering, in line with IndexOfSequence, but have no frame to
  // show: the outputs stay at null and 0.
  if (s == nullptr || s->GetModality() == kModalityCodeFolder) return;
  dk_DicomBaseElem* file = s->FirstChild();
  if (file == nullptr) return;
  // An image file is no sequence: its source is its own, not a start frame's.
  if (auto* image = dynamic_cast<dk_ImageFile*>(file))
    *source = image->GetImageSource();
  else
    file->GetStartFrame(source, frameInFile, prefs);
  *frameInFile = 1;
}

// Unlike the study and series versions, a number out of range gives an empty title here.
void dk_FolderElem::GetSequenceTitle(int32_t n, char* buffer) {
  if (dk_DicomBaseElem* s = GetChild(n))
    s->GetTitle(buffer);
  else
    buffer[0] = '\0';
}

int32_t dk_FolderElem::IndexOfSequence(const dk_DicomBaseElem* sequence) const {
  return sequence != nullptr && sequence->Parent() == this ? sequence->GetSiblingPosition() : 0;
}

media::FourCC dk_FolderElem::GetSequenceModality(int32_t n) const {
  const dk_DicomBaseElem* s = GetChild(n);
  return s != nullptr ? s->GetModality() : kModalityCodeUnknown;
}
