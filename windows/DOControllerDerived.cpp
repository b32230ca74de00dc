// Derived sequences in the window's patient list: projections and reslices made from the
// current sequence, where they go in the tree, the table and the strip, and their deletion.

#include "windows/DOControllerDerived.h"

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
#include "windows/DOControllerPorts.h"

namespace {

constexpr int64_t kFramePacking = 100000;

bool IsDerivedKind(const dk_SequenceBase* s) {
  return s != nullptr && s->GetSequenceType() >= kSequenceMIP &&
         s->GetSequenceType() <= kSequenceMPRY;
}

// Whether `s` was made of `source`, directly or through sequences made of it in turn.
bool MadeOf(dk_SequenceBase* s, const dk_SequenceBase* source) {
  for (int32_t depth = 0; s != nullptr && depth < 64; ++depth) {
    s = s->GetSourceSequence();
    if (s == source) return true;
  }
  return false;
}

// The study a sequence lies in; null outside the patient list.
dk_DicomBaseElem* StudyOf(dk_DicomBaseElem* e) {
  while (e != nullptr && e->GetLevel() != kLevelStudy) e = e->Parent();
  return e;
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

void DODerivedSeries::AddRowAfter(dk_SequenceBase* after, dk_SequenceBase* made) {
  if (links_.patientTable != nullptr) links_.patientTable->AddRowAfter(after, made);
}

void DODerivedSeries::WindowShowsCurrent() {
  if (links_.window == nullptr) return;
  links_.window->ShowCurrentItem();
  links_.window->UpdateToolPanel();
}

void DODerivedSeries::StripRebuilt(dk_SequenceBase* shown) {
  if (links_.indexStrip == nullptr) return;
  links_.indexStrip->Rebuild(shown != nullptr ? shown->GetLocaliserScope()
                                              : links_.indexStrip->GetScope());
  // The strip frames the sequence the window shows, wherever the rebuild put it.
  for (int32_t item = 1; shown != nullptr; ++item) {
    dk_DicomBaseElem* node = links_.indexStrip->GetItemNode(item);
    if (node == nullptr) break;
    if (node == shown) {
      links_.indexStrip->SelectItem(item);
      break;
    }
  }
}

void DODerivedSeries::ShowDerived(dk_SequenceBase* derived) {
  if (links_.patientTable != nullptr) links_.patientTable->Deselect();
  host_.SequencesChanged(derived->Parent());
  host_.ShowAsCurrent(derived);
  StripRebuilt(derived);
  host_.ShowInDataView(derived);
  WindowShowsCurrent();
}

void DODerivedSeries::AddRowInTreeOrder(dk_SequenceBase* made) {
  // The row follows the row of the sequence before it in the tree, which lies in its study:
  // rows and tree keep one order, under one patient.
  auto* before = dynamic_cast<dk_SequenceBase*>(made->GetPreviousAtLevel());
  if (before != nullptr && StudyOf(before) == StudyOf(made)) AddRowAfter(before, made);
}

void DODerivedSeries::OnProjection(int32_t code, const dk_Payload& payload) {
  dk_SequenceBase* s = host_.GetCurrentSequence();
  if (s == nullptr) return;
  if (code != kMsgCodeCalculateMIP) {
    if (s->GetSequenceType() >= kSequenceMIP && s->GetSequenceType() <= kSequenceProjection)
      Delete(s);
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
  // After the sequences made of this one before, and what was made of them, in its study.
  dk_SequenceBase* after = s;
  for (;;) {
    auto* next = dynamic_cast<dk_SequenceBase*>(after->GetNextAtLevel());
    if (next == nullptr || StudyOf(next) != StudyOf(s) || !MadeOf(next, s)) break;
    after = next;
  }
  auto d = std::make_unique<dk_Sequence>();
  int32_t err = 0;
  {
    zut_LoadProgressScope progress;
    err = CalculateMIPSeries(static_cast<int32_t>(last), s, d.get(), static_cast<int32_t>(first),
                             mode,
                             links_.frameCache != nullptr ? links_.frameCache : GetAppFrameCache());
  }
  // Frames that make no volume are told of; a stop is the user's own.
  if (err == kAlertNotProper3D) ShowAlert(err);
  if (err != 0) return;
  dk_SequenceBase* made = InsertDerivedSequence(s, std::move(d), after);
  if (made == nullptr) return;
  AddRowInTreeOrder(made);
  ShowDerived(made);
}

void DODerivedSeries::OnReformat(int32_t code, const dk_Payload& payload) {
  dk_SequenceBase* s = host_.GetCurrentSequence();
  if (s == nullptr) return;
  if (code != kMsgCodeCalculateMPR) {
    if (s->GetSequenceType() == kSequenceMPRX || s->GetSequenceType() == kSequenceMPRY) Delete(s);
    return;
  }
  const int64_t v = payload.Number();
  const int64_t first = v / (kFramePacking * 10), last = (v / 10) % kFramePacking;
  const int32_t flags = static_cast<int32_t>(v % 10);
  if (first < 1 || last <= first || last > s->GetFrameCount()) return;
  if (!s->SameOrientationInRange(static_cast<int32_t>(first), static_cast<int32_t>(last))) {
    ShowAlert(kAlertMixedOrientations);
    return;
  }
  dk_ResliceVolume volume;
  dk_SequenceBase* lastMade = nullptr;
  int32_t failure = media::noErr;
  zut_ImageBuffer* cache = links_.frameCache != nullptr ? links_.frameCache : GetAppFrameCache();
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
      AddRowInTreeOrder(made);
      if (links_.patientTable != nullptr) links_.patientTable->Deselect();
      host_.CountsStale();
      lastMade = made;
    }
  }
  volume = dk_ResliceVolume();
  // The engine has told the user of a volume too large for memory; a stop is the user's own.
  if (failure != media::noErr && failure != kResliceMemoryAlert &&
      failure != media::userCanceledErr)
    ShowAlert(failure);
  if (lastMade != nullptr) ShowDerived(lastMade);
}

void DODerivedSeries::Delete(dk_SequenceBase* d) {
  if (!IsDerivedKind(d)) return;
  const bool current = d == host_.GetCurrentSequence();
  dk_DicomBaseElem* scope = d->GetLocaliserScope();
  // Shown instead: the sequence before it, its source, or the one after it.
  auto* previous = dynamic_cast<dk_SequenceBase*>(d->GetPreviousAtLevel());
  if (previous == nullptr) previous = d->GetSourceSequence();
  if (previous == nullptr) previous = dynamic_cast<dk_SequenceBase*>(d->GetNextAtLevel());
  if (current && links_.patientTable != nullptr) links_.patientTable->Deselect();
  if (links_.patientTable != nullptr) links_.patientTable->RemoveRowOf(d);
  host_.CountsStale();
  if (current) {
    host_.ShowAsCurrent(previous);
    host_.ShowInDataView(previous);
  }
  ReleaseFramesOf(d);
  // A derived sequence's image sources are its own.
  if (links_.frameCache != nullptr) {
    for (dk_DicomBaseElem* c = d->FirstChild(); c != nullptr; c = c->Next()) {
      auto* file = dynamic_cast<dk_ImageFile*>(c);
      if (file != nullptr && file->GetImageSource() != nullptr &&
          file->GetImageSource()->GetSerialNumber() != 0)
        links_.frameCache->RemoveOwnerFrames(
            static_cast<int32_t>(file->GetImageSource()->GetSerialNumber()));
    }
  }
  host_.SequenceLeaving(d);
  dk_DicomBaseElem* study = scope;
  while (study != nullptr && study->GetLevel() > kLevelStudy) study = study->Parent();
  std::unique_ptr<dk_SequenceBase> gone = RemoveDerivedSequence(d);
  gone.reset();
  host_.SequencesChanged(study);
  StripRebuilt(host_.GetCurrentSequence());
  WindowShowsCurrent();
}

void DODerivedSeries::OnSplit(int32_t n) {
  dk_SequenceBase* s = host_.GetCurrentSequence();
  if (s == nullptr) return;
  if (n == 0) {
    OnRejoin(s);
    return;
  }
  const bool continuous = n > 0;
  const int32_t parts = n < 0 ? -n : n;
  // One part, or a sequence that is itself a part or derived, or more parts than frames: the
  // list stays as it is.
  if (parts < 2 || parts > s->GetFrameCount() || s->GetSplitPartCount() != 0 || IsDerivedKind(s) ||
      s->Parent() == nullptr) {
    StripRebuilt(s);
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
    if (links_.patientTable != nullptr) links_.patientTable->AddRowAfter(after, made);
    if (first == nullptr) first = made;
    after = made;
  }
  if (first == nullptr) return;
  if (links_.patientTable != nullptr) {
    links_.patientTable->RemoveRowOf(s);
    links_.patientTable->Deselect();
  }
  host_.SequencesChanged(parent);
  host_.ShowAsCurrent(first);
  host_.ShowInDataView(first);
  ReleaseFramesOf(s);
  dk_DicomBaseElem::DeleteChild(parent, s);
  StripRebuilt(first);
  WindowShowsCurrent();
}

void DODerivedSeries::OnRejoin(dk_SequenceBase* s) {
  if (s->GetSplitPart() == 0 || s->Parent() == nullptr) return;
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
  if (links_.patientTable != nullptr) {
    links_.patientTable->Deselect();
    links_.patientTable->AddRowAfter(first, made);
  }
  host_.SequencesChanged(parent);
  host_.ShowAsCurrent(made);
  host_.ShowInDataView(made);
  dk_DicomBaseElem* part = first;
  for (int32_t i = 0; i < count && part != nullptr; ++i) {
    auto* p = dynamic_cast<dk_SequenceBase*>(part);
    if (p == nullptr || p->GetSplitPart() == 0) break;
    dk_DicomBaseElem* next = part->Next();
    if (links_.patientTable != nullptr) links_.patientTable->RemoveRowOf(p);
    ReleaseFramesOf(p);
    dk_DicomBaseElem::DeleteChild(parent, p);
    part = next;
  }
  StripRebuilt(made);
  WindowShowsCurrent();
}

// Split parts and joined sequences share their image sources: only the files' own entries go.
void DODerivedSeries::ReleaseFramesOf(dk_SequenceBase* s) {
  if (links_.frameCache == nullptr || s == nullptr) return;
  for (dk_DicomBaseElem* c = s->FirstChild(); c != nullptr; c = c->Next()) {
    auto* file = dynamic_cast<dk_ImageFile*>(c);
    if (file == nullptr) continue;
    if (file->GetElementNumber() != 0)
      links_.frameCache->RemoveOwnerFrames(file->GetElementNumber());
  }
}
