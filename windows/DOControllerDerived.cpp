// Derived sequences in the window's patient list: projections and reslices made from the
// current sequence, where they go in the tree, the table and the strip, and their deletion.

#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/zut_Alerts.h"
#include "app/zut_ErrorCodes.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_Sequence.h"
#include "dicom_model/dk_SequenceBase.h"
#include "imaging/dk_DerivedSeries.h"
#include "imaging/dk_ResliceEngine.h"
#include "imaging/zut_AppFrameCache.h"
#include "imaging/zut_ImageBuffer.h"
#include "tables/zut_ProgressDlog.h"
#include "windows/DOController.h"

namespace {

constexpr int64_t kFramePacking = 100000;

bool IsDerivedKind(const dk_SequenceBase* s) {
  return s != nullptr && s->GetSequenceType() >= kSequenceMIP &&
         s->GetSequenceType() <= kSequenceMPRY;
}

// Modalities whose slices form one sequence keep each derived sequence in a series of its own.
bool SlicesFormOneSequence(const dk_SequenceBase* s) {
  const dk_ModalityRow* row = dk_ModalityTable::FindByCode(s->GetModality());
  return row != nullptr && row->flags[0] != 0;
}

}  // namespace

dk_SequenceBase* InsertDerivedSequence(dk_SequenceBase* source,
                                       std::unique_ptr<dk_SequenceBase> derived,
                                       dk_SequenceBase* after) {
  if (source == nullptr || derived == nullptr || source->Parent() == nullptr) return nullptr;
  if (after == nullptr) after = source;
  dk_SequenceBase* d = derived.get();
  if (SlicesFormOneSequence(source)) {
    dk_DicomBaseElem* series = source->Parent();
    dk_DicomBaseElem* study = series->Parent();
    if (study == nullptr) return nullptr;
    // After the series of the last sequence derived before, when it is of the same study.
    dk_DicomBaseElem* afterSeries =
        after->Parent() != nullptr && after->Parent()->Parent() == study ? after->Parent() : series;
    auto own = std::make_unique<dk_Series>();
    if (auto* from = dynamic_cast<dk_Series*>(series)) {
      std::snprintf(own->modality, sizeof own->modality, "%s", from->modality);
      own->seriesNumber = from->seriesNumber;
    }
    dk_DicomBaseElem* made = dk_DicomBaseElem::InsertChildAfter(study, std::move(own), afterSeries);
    if (made == nullptr) return nullptr;
    return dk_DicomBaseElem::AppendChild(made, std::move(derived)) != nullptr ? d : nullptr;
  }
  dk_DicomBaseElem* parent = source->Parent();
  if (after->Parent() != parent) after = source;
  return dk_DicomBaseElem::InsertChildAfter(parent, std::move(derived), after) != nullptr ? d
                                                                                          : nullptr;
}

std::unique_ptr<dk_SequenceBase> RemoveDerivedSequence(dk_SequenceBase* derived) {
  if (derived == nullptr || derived->Parent() == nullptr) return nullptr;
  dk_DicomBaseElem* parent = derived->Parent();
  std::unique_ptr<dk_DicomBaseElem> own = dk_DicomBaseElem::RemoveChild(parent, derived);
  if (own == nullptr) return nullptr;
  if (dk_SequenceBase* source = derived->GetSourceSequence(); source != nullptr)
    source->SetDerivedCounter(std::max(source->GetDerivedCounter() - 1, 0));
  // A series made only to hold it goes with it.
  if (parent->FirstChild() == nullptr && dynamic_cast<dk_Series*>(parent) != nullptr &&
      parent->Parent() != nullptr)
    dk_DicomBaseElem::DeleteChild(parent->Parent(), parent);
  return std::unique_ptr<dk_SequenceBase>(static_cast<dk_SequenceBase*>(own.release()));
}

void DOController::AddPatientRowForDerived(dk_SequenceBase* after, dk_SequenceBase* derived) {
  if (patientTable_ != nullptr) patientTable_->AddRowAfter(after, derived);
}

void DOController::StripRebuilt(dk_SequenceBase* shown, int32_t item) {
  if (indexStrip_ == nullptr) return;
  indexStrip_->Rebuild(shown != nullptr ? shown->GetLocaliserScope() : indexStrip_->GetScope());
  if (item > 0 && indexStrip_->GetItemNode(item) != nullptr) indexStrip_->SelectItem(item);
}

void DOController::ShowDerived(dk_SequenceBase* derived, int32_t stripItem) {
  if (patientTable_ != nullptr) patientTable_->Deselect();
  SequencesChanged(derived->Parent());
  SelectSequence(derived);
  SelectTableRowOf(derived);
  StripRebuilt(derived, stripItem);
  RefreshDataViewFor(derived);
  if (window_ != nullptr) {
    window_->ShowCurrentItem();
    window_->UpdateToolPanel();
  }
}

void DOController::HandleProjectionMessage(int32_t code, const Payload& payload) {
  dk_SequenceBase* s = GetCurrentSequence();
  if (s == nullptr) return;
  if (code != kMsgCodeCalculateMIP) {
    if (s->GetSequenceType() >= kSequenceMIP && s->GetSequenceType() <= kSequenceProjection)
      DeleteDerivedSequence(s);
    return;
  }
  int64_t v = payload.Number();
  int32_t mode = kSequenceMIP;
  if (v < 0) {
    mode = kSequenceMinIP;
    v = -v;
  }
  const int64_t first = v / kFramePacking, last = v % kFramePacking;
  // The engine reads frames first..last: a range outside the sequence makes nothing.
  if (first < 1 || last < first || last > s->GetFrameCount()) return;
  const int32_t k = indexStrip_ != nullptr ? indexStrip_->GetCurrentItem() : 0;
  // After the sequences derived from this one before.
  dk_SequenceBase* after = s;
  for (int32_t i = 0; i < s->GetDerivedCounter(); ++i) {
    auto* next = dynamic_cast<dk_SequenceBase*>(after->GetNextAtLevel());
    if (next == nullptr) break;
    after = next;
  }
  auto d = std::make_unique<dk_Sequence>();
  int32_t err = 0;
  {
    zut_LoadProgressScope progress;
    err = CalculateMIPSeries(static_cast<int32_t>(last), s, d.get(), static_cast<int32_t>(first),
                             mode, frameCache_ != nullptr ? frameCache_ : GetAppFrameCache());
  }
  if (err != 0) return;
  dk_SequenceBase* made = InsertDerivedSequence(s, std::move(d), after);
  if (made == nullptr) return;
  AddPatientRowForDerived(after, made);
  ShowDerived(made, k + s->GetDerivedCounter());
}

void DOController::HandleReformatMessage(int32_t code, const Payload& payload) {
  dk_SequenceBase* s = GetCurrentSequence();
  if (s == nullptr) return;
  if (code != kMsgCodeCalculateMPR) {
    if (s->GetSequenceType() == kSequenceMPRX || s->GetSequenceType() == kSequenceMPRY)
      DeleteDerivedSequence(s);
    return;
  }
  const int64_t v = payload.Number();
  const int64_t first = v / (kFramePacking * 10), last = (v / 10) % kFramePacking;
  const int32_t flags = static_cast<int32_t>(v % 10);
  if (first < 1 || last <= first || last > s->GetFrameCount()) return;
  const int32_t k = indexStrip_ != nullptr ? indexStrip_->GetCurrentItem() : 0;
  if (!s->SameOrientationInRange(static_cast<int32_t>(first), static_cast<int32_t>(last))) {
    ShowAlert(kAlertMixedOrientations);
    return;
  }
  dk_ResliceVolume volume;
  dk_SequenceBase* lastMade = nullptr;
  int32_t failure = media::noErr;
  zut_ImageBuffer* cache = frameCache_ != nullptr ? frameCache_ : GetAppFrameCache();
  {
    zut_LoadProgressScope progress;
    for (int32_t type : {kSequenceMPRX, kSequenceMPRY}) {
      if ((flags & (type == kSequenceMPRX ? 2 : 1)) == 0 || failure != media::noErr) continue;
      auto d = std::make_unique<dk_Sequence>();
      failure = CalculateMPRSeries(d.get(), s, type, static_cast<int32_t>(first),
                                   static_cast<int32_t>(last), &volume, cache);
      if (failure != media::noErr) continue;
      dk_SequenceBase* made = InsertDerivedSequence(s, std::move(d), s);
      if (made == nullptr) continue;
      AddPatientRowForDerived(s, made);
      if (patientTable_ != nullptr) patientTable_->Deselect();
      sequenceCount_ = fileCount_ = -1;
      lastMade = made;
    }
  }
  volume = dk_ResliceVolume();
  // The engine has told the user of a volume too large for memory; a stop is the user's own.
  if (failure != media::noErr && failure != kResliceMemoryAlert &&
      failure != media::userCanceledErr)
    ShowAlert(failure);
  if (lastMade != nullptr) ShowDerived(lastMade, k + s->GetDerivedCounter());
}

void DOController::DeleteDerivedSequence(dk_SequenceBase* d) {
  if (!IsDerivedKind(d)) return;
  ForgetUndo();
  const bool current = d == GetCurrentSequence();
  dk_DicomBaseElem* scope = d->GetLocaliserScope();
  auto* stripParent = dynamic_cast<dk_SequenceParent*>(scope);
  const int32_t p = stripParent != nullptr ? stripParent->IndexOfSequence(d) : 0;
  int32_t k = indexStrip_ != nullptr ? indexStrip_->GetCurrentItem() : 0;
  auto* previous = dynamic_cast<dk_SequenceBase*>(d->GetPreviousAtLevel());
  if (previous == nullptr) previous = d->GetSourceSequence();
  if (current && patientTable_ != nullptr) patientTable_->Deselect();
  if (patientTable_ != nullptr) patientTable_->RemoveRowOf(d);
  sequenceCount_ = fileCount_ = -1;
  if (current) {
    SelectSequence(previous);
    SelectTableRowOf(previous);
    RefreshDataViewFor(previous);
  }
  ReleaseFramesOf(d);
  // A derived sequence's image sources are its own.
  if (frameCache_ != nullptr) {
    for (dk_DicomBaseElem* c = d->FirstChild(); c != nullptr; c = c->Next()) {
      auto* file = dynamic_cast<dk_ImageFile*>(c);
      if (file != nullptr && file->GetImageSource() != nullptr &&
          file->GetImageSource()->GetSerialNumber() != 0)
        frameCache_->RemoveOwnerFrames(
            static_cast<int32_t>(file->GetImageSource()->GetSerialNumber()));
    }
  }
  if (dataViewFile_ != nullptr && dataViewFile_->Parent() == d) SetDataViewFile(nullptr);
  dk_DicomBaseElem* study = scope;
  while (study != nullptr && study->GetLevel() > kLevelStudy) study = study->Parent();
  std::unique_ptr<dk_SequenceBase> gone = RemoveDerivedSequence(d);
  gone.reset();
  SequencesChanged(study);
  if (p > 0 && k >= p) --k;
  StripRebuilt(GetCurrentSequence(), k);
  if (window_ != nullptr) {
    window_->ShowCurrentItem();
    window_->UpdateToolPanel();
  }
}

void DOController::OnSplit(int32_t n) {
  dk_SequenceBase* s = GetCurrentSequence();
  if (s == nullptr) return;
  if (n == 0) {
    OnRejoin(s);
    return;
  }
  const int32_t k = indexStrip_ != nullptr ? indexStrip_->GetCurrentItem() : 0;
  const bool continuous = n > 0;
  const int32_t parts = n < 0 ? -n : n;
  // One part, or a sequence that is itself a part or derived, or more parts than frames: the
  // list stays as it is.
  if (parts < 2 || parts > s->GetFrameCount() || s->GetSplitPartCount() != 0 || IsDerivedKind(s) ||
      s->Parent() == nullptr) {
    StripRebuilt(s, k);
    return;
  }
  dk_DicomBaseElem* parent = s->Parent();
  dk_SequenceBase* after = s;
  dk_SequenceBase* first = nullptr;
  for (int32_t i = 1; i <= parts; ++i) {
    auto part = std::make_unique<dk_Sequence>();
    part->BuildSubset(s, i, parts, continuous ? 1 : 0);
    auto* made = static_cast<dk_SequenceBase*>(
        dk_DicomBaseElem::InsertChildAfter(parent, std::move(part), after));
    if (made == nullptr) break;
    if (patientTable_ != nullptr) patientTable_->AddRowAfter(after, made);
    if (first == nullptr) first = made;
    after = made;
  }
  if (first == nullptr) return;
  if (patientTable_ != nullptr) {
    patientTable_->RemoveRowOf(s);
    patientTable_->Deselect();
  }
  SequencesChanged(parent);
  SelectSequence(first);
  SelectTableRowOf(first);
  RefreshDataViewFor(first);
  ReleaseFramesOf(s);
  dk_DicomBaseElem::DeleteChild(parent, s);
  StripRebuilt(first, k);
  if (window_ != nullptr) {
    window_->ShowCurrentItem();
    window_->UpdateToolPanel();
  }
}

void DOController::OnRejoin(dk_SequenceBase* s) {
  if (s->GetSplitPart() == 0 || s->Parent() == nullptr) return;
  const int32_t k = indexStrip_ != nullptr ? indexStrip_->GetCurrentItem() : 0;
  const int32_t partIndex = s->GetSplitPart();
  const int32_t count = s->GetSplitPartCount();
  // Back to part 1 among the siblings.
  dk_SequenceBase* first = s;
  while (first->GetSplitPart() > 1) {
    auto* previous = dynamic_cast<dk_SequenceBase*>(first->Previous());
    if (previous == nullptr || previous->GetSplitPart() == 0) break;
    first = previous;
  }
  dk_DicomBaseElem* parent = first->Parent();
  auto joined = std::make_unique<dk_Sequence>();
  joined->JoinSequences(first);
  // Before part 1 (a null `after` puts it first).
  auto* made = static_cast<dk_SequenceBase*>(
      dk_DicomBaseElem::InsertChildAfter(parent, std::move(joined), first->Previous()));
  if (made == nullptr) return;
  if (patientTable_ != nullptr) {
    patientTable_->Deselect();
    patientTable_->AddRowAfter(first, made);
  }
  SequencesChanged(parent);
  SelectSequence(made);
  SelectTableRowOf(made);
  RefreshDataViewFor(made);
  dk_DicomBaseElem* part = first;
  for (int32_t i = 0; i < count && part != nullptr; ++i) {
    auto* p = dynamic_cast<dk_SequenceBase*>(part);
    if (p == nullptr || p->GetSplitPart() == 0) break;
    dk_DicomBaseElem* next = part->Next();
    if (patientTable_ != nullptr) patientTable_->RemoveRowOf(p);
    ReleaseFramesOf(p);
    dk_DicomBaseElem::DeleteChild(parent, p);
    part = next;
  }
  StripRebuilt(made, k - partIndex + 1);
  if (window_ != nullptr) {
    window_->ShowCurrentItem();
    window_->UpdateToolPanel();
  }
}

// Split parts and joined sequences share their image sources: only the files' own entries go.
void DOController::ReleaseFramesOf(dk_SequenceBase* s) {
  if (frameCache_ == nullptr || s == nullptr) return;
  for (dk_DicomBaseElem* c = s->FirstChild(); c != nullptr; c = c->Next()) {
    auto* file = dynamic_cast<dk_ImageFile*>(c);
    if (file == nullptr) continue;
    if (file->GetElementNumber() != 0) frameCache_->RemoveOwnerFrames(file->GetElementNumber());
  }
}
