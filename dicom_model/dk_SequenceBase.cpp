/*
 * Keeps a sequence's frames as an array of records numbered from 1, built from its files on first
 * use, and ties display state, shapes and cached answers to them. Records are reached through
 * GetFrameInfoArray and GetFrameInfo, and code that needs them all walks them with ForEachFrame. A
 * shape shared by all frames is one object listed in each of them, so sharing, removing or
 * renumbering it has to cover the whole array. Copying and joining carry the records over and then
 * give the result its own shared shapes.
 */
#include "dicom_model/dk_SequenceBase.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "dicom_model/dk_DicomTags.h"
#include "dicom_model/dk_FileInfoRecord.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"

namespace {

// Frames of this modality get the Hounsfield unit when their records are filled.
constexpr media::FourCC kCodeCT = media::MakeFourCC("  CT");

// Counts up from 1, so 0 remains free to mean that a shape has no identity yet. The counter is
// atomic, so concurrent callers get different numbers.
uint64_t NextSharedIdentity() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

}  // namespace

dk_SequenceBase::dk_SequenceBase(const FileInfoRecord& record) : dk_ModalityBaseElem(record) {}

dk_SequenceBase::~dk_SequenceBase() {
  // The view state goes first, because its annotations point back at this sequence and read its
  // frames.
  viewState_.reset();
  gridCache_.Clear();
  frameInfo_.Clear();
}

// Calls fn with each record and its number, starting at 1. The array is built if needed; without
// frames fn is not called.
template <typename Fn>
void dk_SequenceBase::ForEachFrame(Fn&& fn) {
  dk_SequenceFrameInfo* frames = GetFrameInfoArray();
  if (frames == nullptr) return;
  for (int32_t i = 1; i <= frames->RecordCount(); ++i) fn(*frames->At(i), i);
}

// Walks the files in order until fn returns false, so a search can stop at its first hit.
template <typename Fn>
void dk_SequenceBase::ForEachFile(Fn&& fn) const {
  dk_DicomBaseElem* c = firstChild_.get();
  for (int32_t i = 0; c != nullptr && i < childCount_; ++i, c = c->Next()) {
    if (!fn(static_cast<dk_ImageFile*>(c))) return;
  }
}

bool dk_SequenceBase::HasFrames() const {
  // Counting stores its result in the object, hence the cast from const.
  return const_cast<dk_SequenceBase*>(this)->GetFrameCount() > 0;
}

void dk_SequenceBase::GetStartFrame(dk_ImageSource** source, int32_t* frameInFile,
                                    const zut_Prefs* prefs) {
  *source = nullptr;
  *frameInFile = 0;
  // Without a start frame both outputs keep the empty values set above.
  if (dk_FrameInfo* f = GetStartFrameInfo(prefs)) {
    *source = f->imageSource;
    *frameInFile = f->frameNumber;
  }
}

void dk_SequenceBase::GetFileSafeTitle(char* buffer) {
  // A lone file lends its name unless the sequence is one of the derived types up to
  // kSequenceMPRY, which take the general element title.
  if (childCount_ == 1 && (sequenceType_ == kSequenceOrdinary || sequenceType_ > kSequenceMPRY)) {
    auto* file = static_cast<dk_ImageFile*>(firstChild_.get());
    const std::string name =
        file->GetImageSource() != nullptr ? file->GetImageSource()->GetLongFileName() : "";
    CopyElemText(buffer, 256, name.c_str());
    return;
  }
  dk_DicomBaseElem::GetFileSafeTitle(buffer);
}

// ---------------------------------------------------------------------------------------------
// Frame array

void dk_SequenceBase::BuildFrameArray() {
  // Makes one record per frame, in file order. Files with 1 and 3 frames give records 1 to 4 with
  // frame numbers 1, 1, 2, 3. The frame count fixes the size, so surplus frames reported by the
  // files are left out. With no frames or no memory the array stays empty.
  const int32_t n = GetFrameCount();
  if (n <= 0) return;
  if (!frameInfo_.Allocate(n)) return;
  // Fresh records hold no durations yet.
  frameInfo_.durationsValid = 0;
  const auto* first = static_cast<dk_ImageFile*>(firstChild_.get());
  // The first file decides the unit for the whole sequence.
  const int32_t unit = first != nullptr && first->GetModality() == kCodeCT ? kUnitHounsfield : 0;
  int32_t filled = 0;
  ForEachFile([&](dk_ImageFile* file) {
    const int32_t count = file->GetFrameCount();
    for (int32_t j = 1; j <= count && filled < n; ++j) {
      dk_FrameInfo* f = frameInfo_.At(++filled);
      f->element = file;
      f->imageSource = file->GetImageSource();
      f->frameNumber = j;
      f->pixelValueUnit = unit;
      if (f->shapes.pixelValueUnit != unit) f->shapes.SetPixelValueUnit(unit);
    }
    return filled < n;
  });
  // Frame numbers start at 1, so a filled array gets a valid current frame while 0 stands for
  // none.
  if (filled > 0) frameInfo_.currentFrame = 1;
}

// Builds the array on first use. Returns null when there are no frames or the allocation failed;
// since the array is then still empty, the next call tries again.
dk_SequenceFrameInfo* dk_SequenceBase::GetFrameInfoArray() {
  if (frameInfo_.RecordCount() == 0) BuildFrameArray();
  return frameInfo_.RecordCount() > 0 ? &frameInfo_ : nullptr;
}

// Index 0 asks for the current frame, as the shape methods below do. Null when there is no array.
dk_FrameInfo* dk_SequenceBase::GetFrameInfo(int32_t index) {
  dk_SequenceFrameInfo* frames = GetFrameInfoArray();
  return frames != nullptr ? frames->At(index) : nullptr;
}

dk_ImageFile* dk_SequenceBase::GetFrameElement(int32_t index) {
  dk_FrameInfo* f = GetFrameInfo(index);
  return f != nullptr ? f->element : nullptr;
}

// Returns the first frame of the given file: for the second file after one with 10 frames this is
// 11. 0 means not found.
int32_t dk_SequenceBase::FindFrameOfElement(const dk_ImageFile* element) {
  dk_SequenceFrameInfo* frames = GetFrameInfoArray();
  if (frames == nullptr || element == nullptr) return 0;
  for (int32_t i = 1; i <= frames->RecordCount(); ++i)
    if (frames->At(i)->element == element) return i;
  return 0;
}

// An index out of range leaves the current frame as it was. The return value is the number of
// frames, not a sign of success, so callers that need to know must read the current frame back.
int32_t dk_SequenceBase::SetCurrentFrame(int32_t index) {
  dk_SequenceFrameInfo* frames = GetFrameInfoArray();
  const int32_t count = GetFrameCount();
  if (frames != nullptr && index >= 1 && index <= std::min(count, frames->RecordCount()))
    frames->currentFrame = index;
  return count;
}

dk_ImageSource* dk_SequenceBase::GetCurrentImageSource() {
  dk_ImageFile* file = GetCurrentFile();
  return file != nullptr ? file->GetImageSource() : nullptr;
}

// Counts frames that have at least one of the bits set. The array is not built for this, so before
// its first use the answer is 0.
int32_t dk_SequenceBase::CountFramesWithFlags(int32_t bits) const {
  int32_t n = 0;
  for (int32_t i = 1; i <= frameInfo_.RecordCount(); ++i)
    if ((frameInfo_.At(i)->flags & bits) != 0) ++n;
  return n;
}

// Looks at existing records and builds none, so it reports just the damage already noted in them.
bool dk_SequenceBase::HasDamagedFrame() const {
  for (int32_t i = 1; i <= frameInfo_.RecordCount(); ++i)
    if (frameInfo_.At(i)->damage != media::noErr) return true;
  return false;
}

// Chooses the frame to show first and keeps it in startFrame_, where -1 means undecided. A kept
// choice does not follow a later change of the preferences; AppendSequence makes it undecided
// again.
int32_t dk_SequenceBase::GetStartFrame(const zut_Prefs* prefs) {
  if (startFrame_ != -1) return startFrame_;
  if (sequenceType_ == kSequenceMPRX || sequenceType_ == kSequenceMPRY) {
    // MPR sequences start in the middle whatever the preferences say: 9 frames give frame 4.
    startFrame_ = GetFrameCount() / 2;
  } else {
    switch (RecordOrDefaults(prefs).indexStripFrame) {
      case 1:
        startFrame_ = 1;
        break;
      case 2: {
        int32_t n = 0;
        media::ComponentInstance parser = GetCurrentDataSet();
        // A missing data set, a failed read and a stored 0 all fall back to frame 1, and that
        // choice is kept as well.
        if (parser == nullptr ||
            ReadElementNumberByTag(parser, dicom::tag::RepresentativeFrameNumber, &n, 1) !=
                media::noErr ||
            n == 0)
          n = 1;
        startFrame_ = n;
        break;
      }
      default:
        // Stays undecided, so the preferences are read again on the next call.
        startFrame_ = -1;
        break;
    }
  }
  return startFrame_;
}

dk_FrameInfo* dk_SequenceBase::GetStartFrameInfo(const zut_Prefs* prefs) {
  return GetFrameInfo(GetStartFrame(prefs));
}

// Without frames the size is zero and the result is paramErr.
media::OSErr dk_SequenceBase::GetFrameSize(dk_FrameSize* size) {
  *size = {};
  dk_SequenceFrameInfo* frames = GetFrameInfoArray();
  if (frames == nullptr) return media::paramErr;
  return frames->GetFrameSize(size, HoldsOneFile());
}

// Same contract as GetFrameSize, but for the size as displayed.
media::OSErr dk_SequenceBase::GetDisplaySize(dk_FrameSize* size) {
  *size = {};
  dk_SequenceFrameInfo* frames = GetFrameInfoArray();
  if (frames == nullptr) return media::paramErr;
  return frames->GetDisplaySize(size, HoldsOneFile());
}

// Merges the ranges of all frames with integer pixels: the unsigned pair spans the widths, the
// signed pair the centres. The outputs are written only when at least one frame qualifies;
// otherwise they are untouched and the result is paramErr.
media::OSErr dk_SequenceBase::GetRegionBounds(uint32_t* unsignedLow, int32_t* signedLow,
                                              uint32_t* unsignedHigh, int32_t* signedHigh) {
  bool any = false;
  int64_t widestCentres = 0;
  ForEachFrame([&](dk_FrameInfo& f, int32_t) {
    // Frames without a pixel format have no range to add, and real-valued frames belong to
    // GetRealRegionBounds.
    if (f.display.pixelDescription.pixelFormat == 0 || f.display.pixelDescription.realValued)
      return;
    if (!any || f.unsignedLow < *unsignedLow) *unsignedLow = f.unsignedLow;
    if (!any || f.unsignedHigh > *unsignedHigh) *unsignedHigh = f.unsignedHigh;
    if (!any || f.signedLow < *signedLow) *signedLow = f.signedLow;
    if (!any || f.signedHigh > *signedHigh) *signedHigh = f.signedHigh;
    widestCentres = std::max(widestCentres, int64_t{f.signedHigh} - f.signedLow);
    any = true;
  });
  if (any) {
    // The largest width grows by what the merged centres span beyond the widest single frame.
    // Centres -100 to 100 and 400 to 600, each with a largest width of 200, merge to a span of
    // 700; that is 500 beyond 200, so the width becomes 700. The sums use 64 bits because the span
    // of two 32-bit values may not fit in 32, and the result is capped at the unsigned maximum.
    const int64_t beyond = int64_t{*signedHigh} - *signedLow - widestCentres;
    if (beyond > 0)
      *unsignedHigh = static_cast<uint32_t>(
          std::min<int64_t>(int64_t{*unsignedHigh} + beyond, std::numeric_limits<uint32_t>::max()));
  }
  const media::OSErr err = any ? media::noErr : media::paramErr;
  RecordLastError(err, "dk_DicomSequence", __LINE__);
  return err;
}

// The counterpart of GetRegionBounds for real-valued frames, with the same widening of the largest
// width but no cap. When it returns false the outputs have not been written, so callers must not
// read them.
bool dk_SequenceBase::GetRealRegionBounds(double* minWidth, double* lowCentre, double* maxWidth,
                                          double* highCentre) {
  bool any = false;
  double widestCentres = 0;
  ForEachFrame([&](dk_FrameInfo& f, int32_t) {
    if (f.display.pixelDescription.pixelFormat == 0 || !f.display.pixelDescription.realValued)
      return;
    if (!any || f.realMinWidth < *minWidth) *minWidth = f.realMinWidth;
    if (!any || f.realMaxWidth > *maxWidth) *maxWidth = f.realMaxWidth;
    if (!any || f.realLowCentre < *lowCentre) *lowCentre = f.realLowCentre;
    if (!any || f.realHighCentre > *highCentre) *highCentre = f.realHighCentre;
    widestCentres = std::max(widestCentres, f.realHighCentre - f.realLowCentre);
    any = true;
  });
  if (any) *maxWidth += std::max(0.0, *highCentre - *lowCentre - widestCentres);
  return any;
}

// ---------------------------------------------------------------------------------------------
// View state

SequenceViewState* dk_SequenceBase::GetViewState() {
  // Created on first use. The annotations are tied to this sequence before the state is stored, so
  // nobody gets a state whose annotations lack their sequence.
  if (viewState_ == nullptr) {
    auto state = std::make_unique<SequenceViewState>();
    SequenceViewState::InitForModality(*state, GetModality(), GetFrameCount());
    if (state->annotations != nullptr) state->annotations->SetSequence(this);
    viewState_ = std::move(state);
  }
  return viewState_.get();
}

void dk_SequenceBase::ResetViewState() {
  // Without a state there is nothing to reset: GetViewState will create a fresh one for the
  // modality.
  if (viewState_ != nullptr)
    SequenceViewState::ResetForModality(*viewState_, GetModality(), GetFrameCount());
}

bool dk_SequenceBase::IsFrameInRange(int32_t index) {
  // HasFrameRange must be asked before viewState_ is followed, since the view state may not exist
  // yet. Both ends of the range are included.
  return index >= 1 && index <= GetFrameCount() && HasFrameRange() &&
         index >= viewState_->contrastFirst && index <= viewState_->contrastLast;
}

// ---------------------------------------------------------------------------------------------
// Shapes

bool dk_SequenceBase::HasFrameShapes() {
  // A shared shape counts as well, as it is listed in every frame.
  bool any = false;
  ForEachFrame([&](dk_FrameInfo& f, int32_t) { any = any || f.shapes.Count() > 0; });
  return any;
}

bool dk_SequenceBase::HasFrameAdjustment() {
  bool any = false;
  ForEachFrame([&](dk_FrameInfo& f, int32_t) { any = any || f.adjustment != 0; });
  return any;
}

BaseMeasurement* dk_SequenceBase::GetSelectedShape() {
  // Index 0 is the current frame; selections in other frames are not looked at.
  dk_FrameInfo* f = GetFrameInfo(0);
  if (f == nullptr) return nullptr;
  return f->shapes.GetCurrentShape();
}

void dk_SequenceBase::DeleteSelectedShape() {
  BaseMeasurement* shape = GetSelectedShape();
  if (shape == nullptr) return;
  // A shared shape is listed in every frame, so removing it from the current frame alone would
  // leave it visible in the others.
  if (shape->sharedByAllFrames != 0)
    RemoveShapeFromAllFrames(shape);
  else
    GetFrameInfo(0)->shapes.RemoveShape(shape);
}

void dk_SequenceBase::DeleteFrameShapes(int32_t index) {
  // -1 clears all frames, shared shapes included. Any other index names one frame, with 0 for the
  // current one.
  if (index == -1) {
    ForEachFrame([](dk_FrameInfo& f, int32_t) {
      f.shapes.RemoveSharedShapes();
      f.shapes.RemoveOwnShapes();
    });
    return;
  }
  dk_FrameInfo* f = GetFrameInfo(index);
  if (f == nullptr) return;
  // Removing shared shapes has to reach all frames, even though one frame was named; the frame's
  // own shapes go separately in the next step.
  if (f->HasMarkedShape()) RemoveSharedShapes();
  f->shapes.RemoveOwnShapes();
}

void dk_SequenceBase::RemoveShapeFromAllFrames(BaseMeasurement* shape) {
  if (shape == nullptr) return;
  ForEachFrame([&](dk_FrameInfo& f, int32_t) { f.shapes.RemoveShape(shape); });
}

void dk_SequenceBase::RemoveSharedShapes() {
  ForEachFrame([](dk_FrameInfo& f, int32_t) { f.shapes.RemoveSharedShapes(); });
}

// Puts one shape object into the list of every frame and keeps its label number. Shapes that
// already use that number give way first, so that a label stays unique within a frame. Calling it
// again for a shape that is already shared adds it just to the frames that lack it.
void dk_SequenceBase::ShareShapeWithAllFrames(BaseMeasurement* shape) {
  if (shape == nullptr || GetFrameInfoArray() == nullptr) return;
  const int32_t number = shape->labelNumber;
  std::vector<BaseMeasurement*> sharedClashes;
  ForEachFrame([&](dk_FrameInfo& f, int32_t) {
    for (int32_t p = 1; p <= f.shapes.Count(); ++p) {
      BaseMeasurement* s = f.shapes.GetShapeAt(p);
      if (s == shape || s->labelNumber != number) continue;
      // A frame's own shape can be renumbered at once, since it concerns this frame alone. A
      // shared one turns up in every frame, so it is collected once and renumbered after the walk.
      if (s->sharedByAllFrames == 0)
        s->labelNumber = f.shapes.NextLabelNumber();
      else if (std::find(sharedClashes.begin(), sharedClashes.end(), s) == sharedClashes.end())
        sharedClashes.push_back(s);
    }
  });
  for (BaseMeasurement* s : sharedClashes) {
    // The new number has to be free in all frames. If the frames would next hand out 3 and 6, the
    // highest number in use is 5 and the shape becomes 6. The frames are asked again for each
    // clash, so that numbers given in earlier rounds are seen.
    int32_t highest = number;
    ForEachFrame([&highest](dk_FrameInfo& f, int32_t) {
      highest = std::max(highest, f.shapes.NextLabelNumber() - 1);
    });
    s->labelNumber = highest + 1;
  }
  ForEachFrame([shape](dk_FrameInfo& f, int32_t) {
    if (!f.shapes.ContainsShape(shape)) f.shapes.AddShapeKeepingName(shape);
  });
  // A shape taken over from parts keeps the identity of the shape it stands for.
  if (shape->sharedByAllFrames == 0 || shape->sharedIdentity == 0)
    shape->sharedIdentity = NextSharedIdentity();
  // Must be set after the test above: a shape that was not shared until now needs a new identity
  // even if it still carries an old one.
  shape->sharedByAllFrames = 1;
}

void dk_SequenceBase::TakeOverSharedShapes() {
  // Each shared shape met, first frame first, with the sequence's own shape that stands for
  // it; `kept` holds the sequence's own, one per shared shape: the copies that parts made of
  // one shape become one again, while two shapes that only share a name (one deleted and
  // another drawn in its place in one part) both stay, and sharing them below renames one.
  std::vector<std::pair<BaseMeasurement*, BaseMeasurement*>> copies;
  // Holds references, so the new shapes stay alive until the frame lists have taken them over;
  // `copies` has plain pointers. Two parts that each hold a copy with identity 7 give two pairs in
  // `copies` but one entry here.
  std::vector<ShapeRef> kept;
  // Returns the sequence's own shape for an original already met, or null.
  auto ownOf = [&copies](const BaseMeasurement* s) -> BaseMeasurement* {
    for (const auto& [original, own] : copies)
      if (original == s) return own;
    return nullptr;
  };
  ForEachFrame([&](dk_FrameInfo& f, int32_t) {
    f.shapes.List().ForEach([&](BaseMeasurement* s) {
      if (s->sharedByAllFrames == 0 || ownOf(s) != nullptr) return;
      // A shape marked shared without being spread gets its identity here, before any copy.
      if (s->sharedIdentity == 0) s->sharedIdentity = NextSharedIdentity();
      auto same = std::find_if(kept.begin(), kept.end(), [s](const ShapeRef& k) {
        return k->sharedIdentity == s->sharedIdentity;
      });
      BaseMeasurement* own = same != kept.end() ? same->get() : nullptr;
      if (own == nullptr) {
        ShapeRef made(s->Clone());
        if (!made) return;  // a kind that is never copied stays as it is
        own = made.get();
        // The selection and editing state belongs to the original's sequence and must not show up
        // here.
        own->selected = own->edit = 0;
        // The clone stands for the same shape, so it takes over the label, the shared mark and the
        // identity by which further copies are recognised.
        own->labelNumber = s->labelNumber;
        own->sharedByAllFrames = 1;
        own->sharedIdentity = s->sharedIdentity;
        kept.push_back(std::move(made));
      }
      // Recorded for a reused shape too, because every original has to be replaced below, not just
      // the first one cloned.
      copies.emplace_back(s, own);
    });
  });
  // Angles take the sequence's own shapes as their legs before the originals go.
  auto legOf = [&ownOf](BaseMeasurement* leg) -> BaseMeasurement* {
    BaseMeasurement* own = ownOf(leg);
    return own != nullptr ? own : leg;
  };
  // A cloned angle may still have originals as its legs; these are redirected to the clones, while
  // legs without a clone stay.
  for (const ShapeRef& k : kept) k->ReplaceLegs(legOf);
  ForEachFrame([&](dk_FrameInfo& f, int32_t) {
    f.shapes.List().ForEach([&](BaseMeasurement* s) {
      // Shared originals are skipped, since they are about to leave the lists and may still belong
      // to another sequence.
      if (s->sharedByAllFrames == 0) s->ReplaceLegs(legOf);
    });
    for (const auto& [original, own] : copies) f.shapes.ReplaceShape(original, own);
    // Shapes that came with copied records may still name the sequence they came from.
    f.shapes.List().ForEach([this](BaseMeasurement* s) { s->sequence = this; });
  });
  // Spreads each shape to frames that lacked it, such as those of another part, and settles
  // clashes of label numbers.
  for (const ShapeRef& k : kept) ShareShapeWithAllFrames(k.get());
}

// ---------------------------------------------------------------------------------------------
// Calibration and content

void dk_SequenceBase::GetPixelSpacing(float* rowSpacing, float* columnSpacing) {
  *rowSpacing = *columnSpacing = 0;
  // A calibration in the view state overrides the files and applies to both directions alike.
  if (viewState_ != nullptr && viewState_->calibration != 0) {
    *rowSpacing = *columnSpacing = viewState_->calibration;
    return;
  }
  // The first file with two positive values decides for the sequence; if none has them, both
  // spacings stay 0.
  ForEachFile([&](dk_ImageFile* file) {
    media::ComponentInstance parser = file->GetDataSet();
    float a = 0, b = 0;
    if (parser != nullptr && ReadPixelSpacing(parser, &a, &b) == media::noErr && a > 0 && b > 0) {
      *rowSpacing = a;
      *columnSpacing = b;
      return false;
    }
    return true;
  });
}

bool dk_SequenceBase::HasPixelSpacing() {
  // -1 means not yet determined. Both answers are kept, and a calibration in the view state plays
  // no part here.
  if (hasPixelSpacing_ != -1) return hasPixelSpacing_ == 1;
  hasPixelSpacing_ = 0;
  ForEachFile([&](dk_ImageFile* file) {
    dk_ImageSource* source = file->GetImageSource();
    // A file without a DICOM source ends the search, which leaves the answer at no.
    if (source == nullptr || !source->IsDicomSource()) return false;
    float a = 0, b = 0;
    media::ComponentInstance parser = source->GetParser();
    if (parser != nullptr && ReadPixelSpacing(parser, &a, &b) == media::noErr && a > 0 && b > 0) {
      hasPixelSpacing_ = 1;
      return false;
    }
    return true;
  });
  return hasPixelSpacing_ == 1;
}

bool dk_SequenceBase::HasOverlayData() {
  // -1 means not yet determined. A positive answer is kept as soon as one file has overlay planes,
  // as further files cannot change it.
  if (hasOverlayData_ != -1) return hasOverlayData_ == 1;
  if (!IsDicom()) {
    hasOverlayData_ = 0;
    return false;
  }
  // A negative answer is kept only once every source is open. Until then each call (every
  // frame step asks) walks the files, but each file's data set is searched only once.
  const bool allOpen = AreAllSourcesOpen();
  bool found = false;
  ForEachFile([&](dk_ImageFile* file) {
    if (file->HasOverlayPlanes() == 1) {
      found = true;
      return false;
    }
    return true;
  });
  if (found)
    hasOverlayData_ = 1;
  else if (allOpen)
    hasOverlayData_ = 0;
  return found;
}

// ---------------------------------------------------------------------------------------------
// Frame cache

void dk_SequenceBase::GetFrameCacheKey(int32_t index, int32_t* frameNumber, uint32_t* key) {
  *frameNumber = 0;
  *key = 0;
  // Both outputs stay 0 when there is no record or the frame comes from a file owned by the run;
  // AllFramesCached takes a frame number of 0 as not cached.
  dk_FrameInfo* f = GetFrameInfo(index);
  if (f == nullptr) return;
  // The run's own files hold their frames as a spool file would: no second copy.
  if (f->imageSource != nullptr && f->imageSource->IsRunOwnedFile()) return;
  // The range test below needs a real frame number, and 0 would always fall outside it.
  if (index == 0) index = GetCurrentFrame();
  *frameNumber = f->frameNumber;
  // A frame inside the range is keyed by the element number of its file, any other frame by the
  // serial number of its source. Changing the range therefore changes the key under which a frame
  // is looked up.
  if (IsFrameInRange(index))
    *key = f->element != nullptr ? static_cast<uint32_t>(f->element->GetElementNumber()) : 0;
  else
    *key = f->imageSource != nullptr ? f->imageSource->GetSerialNumber() : 0;
}

// One frame without an entry is enough for false, and so is a frame without a key. A sequence with
// no frames gives true, provided there is a cache.
bool dk_SequenceBase::AllFramesCached(const dk_FrameCacheIndex* cache) {
  if (cache == nullptr) return false;
  for (int32_t i = GetFrameCount(); i >= 1; --i) {
    int32_t frame = 0;
    uint32_t key = 0;
    GetFrameCacheKey(i, &frame, &key);
    if (frame == 0 || cache->IsEmpty() || !cache->HasEntry(frame, key)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Copies

void dk_SequenceBase::CopyFieldsInto(dk_SequenceBase* t) const {
  // Copies plain fields only; files, frame records and view state follow in CopyInto. Clone calls
  // this one first, because the sequence type and modality set here are used while the frames are
  // rebuilt.
  t->referencedPath = referencedPath;
  t->referencedFileName = referencedFileName;
  t->hasFileSpec = hasFileSpec;
  dk_FileSpec::Assign(fileSpec, t->fileSpec);
  t->attributesReRead = attributesReRead;
  t->mark_ = mark_;
  t->frameInfo_.playbackSpeed = frameInfo_.playbackSpeed;
  t->frameInfo_.durationsValid = frameInfo_.durationsValid;
  t->modalityCache_ = modalityCache_;
  t->splitPart_ = splitPart_;
  t->splitPartCount_ = splitPartCount_;
  t->splitMode_ = splitMode_;
  t->sequenceType_ = sequenceType_;
  t->sourceSequence_ = sourceSequence_;
  t->sourceAlive_ = sourceAlive_;
  t->derivedCounter_ = derivedCounter_;
  t->derivedNumber_ = derivedNumber_;
  t->derivedRange_[0] = derivedRange_[0];
  t->derivedRange_[1] = derivedRange_[1];
  t->saved_ = saved_;
  t->sliceAxis_ = sliceAxis_;
  t->hasPixelSpacing_ = hasPixelSpacing_;
  t->hasOverlayData_ = hasOverlayData_;
  t->startFrame_ = startFrame_;
}

// Fills the target with clones of the files, then with the state of the frames, and marks it as a
// copy. The files must come first, since the frame records are built from them.
void dk_SequenceBase::CopyInto(dk_SequenceBase* target) const {
  // Asking for the view state may create it, hence the cast from const.
  auto* self = const_cast<dk_SequenceBase*>(this);
  target->gridCache_.Clear();
  target->isCopy_ = 1;
  target->frameInfo_.Clear();
  // The count is left open so that it is taken from the cloned files.
  target->frameInfo_.frameCount = -1;
  target->frameInfo_.playbackSpeed = frameInfo_.playbackSpeed;
  target->frameInfo_.durationsValid = frameInfo_.durationsValid;
  auto state = std::make_unique<SequenceViewState>();
  SequenceViewState::InitCopy(*state, self->GetViewState(), GetModality());
  // The copy's annotations read the copy's frames.
  if (state->annotations != nullptr) state->annotations->SetSequence(target);
  target->viewState_ = std::move(state);
  ForEachFile([&](dk_ImageFile* file) {
    // A file that cannot be cloned is left out, so the copy may end up with fewer frames than the
    // source.
    if (std::unique_ptr<dk_DicomBaseElem> copy = file->Clone())
      AppendChild(target, std::move(copy));
    return true;
  });
  if (frameInfo_.RecordCount() > 0) {
    // This points the records at the cloned files; the loop then adds the display state of the
    // source. A source without records leaves the copy to build its own on first use.
    target->BuildFrameArray();
    const int32_t n = std::min(frameInfo_.RecordCount(), target->frameInfo_.RecordCount());
    for (int32_t i = 1; i <= n; ++i) target->frameInfo_.At(i)->CopyFrom(*frameInfo_.At(i));
    target->TakeOverSharedShapes();
  }
  // The copy may be shorter or have no records, in which case its own current frame stands.
  if (frameInfo_.currentFrame >= 1 && frameInfo_.currentFrame <= target->GetFrameCount() &&
      frameInfo_.currentFrame <= target->frameInfo_.RecordCount())
    target->frameInfo_.currentFrame = frameInfo_.currentFrame;
}

// Moves the files of the other sequence to the end of this one and leaves the other empty but
// alive. Null and the sequence itself are ignored.
void dk_SequenceBase::AppendSequence(dk_SequenceBase* other) {
  if (other == nullptr || other == this) return;
  // Both facts must be taken before the files move, because afterwards the other sequence has none
  // left to count.
  const bool bothArrays = frameInfo_.RecordCount() > 0 && other->frameInfo_.RecordCount() > 0;
  const int32_t total = GetFrameCount() + other->GetFrameCount();
  dk_SequenceFrameInfo old;
  // Sets the old records aside, so that a larger array can be allocated while they are still there
  // to copy from.
  old.Swap(frameInfo_);
  while (dk_DicomBaseElem* child = other->FirstChild()) {
    AppendChild(this, RemoveChild(other, child));
  }
  frameInfo_.playbackSpeed = old.playbackSpeed;
  frameInfo_.frameCount = total;
  // Display state survives only if both sides had records. Otherwise the array stays empty and is
  // built from the files on next use.
  if (bothArrays && frameInfo_.Allocate(total)) {
    // The records keep their display state, shapes and crops in their new places.
    int32_t i = 1;
    for (dk_SequenceFrameInfo* from : {&old, &other->frameInfo_}) {
      for (int32_t j = 1; j <= from->RecordCount() && i <= total; ++j, ++i) {
        dk_FrameInfo* f = frameInfo_.At(i);
        const dk_FrameInfo* s = from->At(j);
        f->CopyFrom(*s);
        // The files themselves have moved here, so the links are taken over unchanged. Joining 10
        // and 5 frames makes record 11 the other's first, still with its own number within the
        // file.
        f->element = s->element;
        f->imageSource = s->imageSource;
        f->frameNumber = s->frameNumber;
      }
    }
    TakeOverSharedShapes();
  }
  frameInfo_.currentFrame = frameInfo_.RecordCount() > 0 ? 1 : 0;
  frameInfo_.durationsValid = 0;
  // Cleared only now, because its records and shapes were the source of the copying above.
  other->frameInfo_.Clear();
  other->frameInfo_.frameCount = 0;
  // These values described the former set of files, so they are reset and worked out again.
  startFrame_ = -1;
  attributesReRead = 0;
  mark_ = 0;
  gridCache_.Clear();
}

// ---------------------------------------------------------------------------------------------
// Tree order

dk_SequenceBase* GetFirstSequence(dk_DicomBaseElem* root) {
  // Descends from the root through patient, study and series, taking the first child each time.
  // Other branches are not tried, so an empty first patient, study or series gives null.
  dk_DicomBaseElem* patient = root != nullptr ? root->FirstChild() : nullptr;
  dk_DicomBaseElem* study = patient != nullptr ? patient->FirstChild() : nullptr;
  dk_DicomBaseElem* series = study != nullptr ? study->FirstChild() : nullptr;
  return series != nullptr ? dynamic_cast<dk_SequenceBase*>(series->FirstChild()) : nullptr;
}

dk_SequenceBase* FindNextSequence(dk_SequenceBase* sequence) {
  // Null in gives null out, so a loop may pass on its last result without a test.
  if (sequence == nullptr) return nullptr;
  // Sequences are the elements three levels below a patient; the level walk crosses parents.
  return dynamic_cast<dk_SequenceBase*>(sequence->GetNextAtLevel());
}
