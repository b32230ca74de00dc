// Splitting a sequence into parts and joining the parts again. The new sequences hold copies of
// the original files (sharing their image sources) and take over each frame's display state,
// shapes and crop.

#include <algorithm>
#include <vector>

#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_SequenceBase.h"

void dk_SequenceBase::CopySplitFieldsFrom(const dk_SequenceBase& from) {
  referencedPath = from.referencedPath;
  referencedFileName = from.referencedFileName;
  hasFileSpec = from.hasFileSpec;
  dk_FileSpec::Assign(from.fileSpec, fileSpec);
  attributesReRead = 0;
  modalityCache_ = from.GetModality();
  hasPixelSpacing_ = from.hasPixelSpacing_;
  hasOverlayData_ = from.hasOverlayData_;
  startFrame_ = -1;
}

void dk_SequenceBase::BuildSubset(dk_SequenceBase* source, int32_t part, int32_t parts,
                                  uint8_t mode) {
  if (source == nullptr || source == this || parts < 1 || part < 1 || part > parts) return;
  frameInfo_.Clear();
  frameInfo_.currentFrame = 1;
  frameInfo_.playbackSpeed = source->frameInfo_.playbackSpeed;
  frameInfo_.durationsValid = source->frameInfo_.durationsValid;

  dk_SequenceFrameInfo* from = source->GetFrameInfoArray();
  const int64_t c = from != nullptr ? from->RecordCount() : 0;
  const int64_t n = parts, a = part;
  const int64_t q = c / n, r = c - q * n;
  int64_t k = 0, first = 0, step = 1;
  if (mode == 0) {
    k = q + (a + n * q <= c ? 1 : 0);
    first = a - 1;
    step = n;
  } else {
    if (r == 0)
      k = q;
    else
      k = a < n ? q + 1 : c - (n - 1) * (q + 1);
    first = r != 0 ? (a - 1) * (q + 1) : (a - 1) * q;
  }
  // With few frames and many parts the runs of q + 1 overrun the end (5 frames in 4 parts
  // would give 2, 2, 2, -1): the last parts then get what remains, possibly nothing.
  k = std::max<int64_t>(0, std::min(k, first < c ? (c - first + step - 1) / step : 0));

  frameInfo_.frameCount = static_cast<int32_t>(k);
  if (k > 0 && frameInfo_.Allocate(static_cast<int32_t>(k))) {
    frameInfo_.currentFrame = 1;
    const dk_ImageFile* previous = nullptr;
    dk_ImageFile* copy = nullptr;
    for (int64_t j = 0; j < k; ++j) {
      const dk_FrameInfo* s = from->At(static_cast<int32_t>(first + j * step + 1));
      dk_FrameInfo* f = frameInfo_.At(static_cast<int32_t>(j + 1));
      if (j == 0 || s->element != previous) {
        previous = s->element;
        std::unique_ptr<dk_ImageFile> made =
            s->element != nullptr ? s->element->NewCopy() : nullptr;
        copy = made.get();
        if (copy != nullptr) AppendChild(this, std::move(made));
      }
      f->CopyFrom(*s);
      f->element = copy;
      f->imageSource = copy != nullptr ? copy->GetImageSource() : s->imageSource;
      f->frameNumber = s->frameNumber;
    }
  }
  TakeOverSharedShapes();

  CopySplitFieldsFrom(*source);
  mark_ = source->mark_;
  splitPart_ = part;
  splitPartCount_ = parts;
  splitMode_ = mode;
}

void dk_SequenceBase::JoinSequences(dk_SequenceBase* firstPart) {
  if (firstPart == nullptr || firstPart == this) return;
  const int32_t n = firstPart->splitPartCount_;
  const uint8_t mode = firstPart->splitMode_;
  std::vector<dk_SequenceBase*> partsFound;
  for (dk_DicomBaseElem* e = firstPart; e != nullptr && static_cast<int32_t>(partsFound.size()) < n;
       e = e->Next()) {
    auto* p = dynamic_cast<dk_SequenceBase*>(e);
    if (p == nullptr || p->splitPart_ == 0) break;
    partsFound.push_back(p);
  }
  int64_t c = 0;
  for (dk_SequenceBase* p : partsFound) c += std::max(0, p->GetFrameCount());
  if (c > INT32_MAX) return;

  // Interleaving back is exact only for the complete set of parts 1..n of one split; any other
  // run of parts is laid end to end, so that no frame is lost or written twice.
  bool interleave = mode == 0 && static_cast<int32_t>(partsFound.size()) == n;
  for (size_t i = 0; interleave && i < partsFound.size(); ++i)
    interleave =
        partsFound[i]->splitPart_ == static_cast<int32_t>(i + 1) && partsFound[i]->splitMode_ == 0;

  frameInfo_.Clear();
  frameInfo_.currentFrame = 1;
  frameInfo_.playbackSpeed = firstPart->frameInfo_.playbackSpeed;
  // The records bring their durations along only where every part had them: a part without
  // would add frames of no duration, and the rate would be read off the others alone.
  frameInfo_.durationsValid = 1;
  for (dk_SequenceBase* p : partsFound)
    if (p->frameInfo_.durationsValid == 0) frameInfo_.durationsValid = 0;
  frameInfo_.frameCount = static_cast<int32_t>(c);
  if (c > 0 && frameInfo_.Allocate(static_cast<int32_t>(c))) {
    frameInfo_.currentFrame = 1;
    int64_t base = 0;
    for (dk_SequenceBase* p : partsFound) {
      dk_SequenceFrameInfo* from = p->GetFrameInfoArray();
      const int32_t count = from != nullptr ? from->RecordCount() : 0;
      int64_t position = base;
      for (int32_t j = 1; j <= count; ++j) {
        if (position < c) {
          dk_FrameInfo* f = frameInfo_.At(static_cast<int32_t>(position + 1));
          const dk_FrameInfo* s = from->At(j);
          f->CopyFrom(*s);
          f->element = s->element;  // the part's file until the copies are made below
          f->imageSource = s->imageSource;
          f->frameNumber = s->frameNumber;
        }
        position += interleave ? n : 1;
      }
      base += interleave ? 1 : count;
    }
    // One copy per run of frames from one image source, children in frame order.
    const dk_ImageSource* previous = nullptr;
    dk_ImageFile* copy = nullptr;
    for (int32_t i = 1; i <= frameInfo_.RecordCount(); ++i) {
      dk_FrameInfo* f = frameInfo_.At(i);
      if (i == 1 || f->imageSource != previous || copy == nullptr) {
        previous = f->imageSource;
        std::unique_ptr<dk_ImageFile> made =
            f->element != nullptr ? f->element->NewCopy() : nullptr;
        copy = made.get();
        if (copy != nullptr) AppendChild(this, std::move(made));
      }
      f->element = copy;
      if (copy != nullptr) f->imageSource = copy->GetImageSource();
    }
  }
  TakeOverSharedShapes();

  CopySplitFieldsFrom(*firstPart);
  mark_ = 0;
  splitPart_ = 0;
  splitPartCount_ = 0;
  splitMode_ = 0;
  gridCache_.Clear();
}
