#pragma once
// The two kinds of sequence: DICOM image files grouped by the list builder (one series'
// slices, one cine file, or gathered single frames), and one plain file of the files view.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "dicom_model/dk_SequenceBase.h"

class dk_Sequence : public dk_SequenceBase {
 public:
  dk_Sequence();
  dk_Sequence(const FileInfoRecord& record, bool fromDicomDir);
  ~dk_Sequence() override;

  std::unique_ptr<dk_DicomBaseElem> Clone() const override;
  void GetTitle(char* buffer) override;
  void GetFileSafeTitle(char* buffer) override;
  media::FourCC GetModality() const override;
  bool IsCineModality() const override;
  bool AreAllSourcesOpen() override;
  dk_DicomBaseElem* GetLocaliserScope() override;
  dk_DicomBaseElem* GetPatient() override;
  bool IsDicom() override { return true; }
  int32_t GetFrameCount() override;
  dk_ImageFile* GetCurrentFile() override;
  media::ComponentInstance GetCurrentDataSet() override;
  bool IsUltrasound() override;
  const UltrasoundRegion* GetUltrasoundRegions() override;
  int32_t GetUltrasoundRegionCount() override { return ultrasoundRegionCount_; }
  void AppendSequence(dk_SequenceBase* other) override;
  void BuildSubset(dk_SequenceBase* source, int32_t part, int32_t parts, uint8_t mode) override;
  void JoinSequences(dk_SequenceBase* firstPart) override;
  bool CanCalculateMIP() override;
  bool CanCalculateMPR() override;

  bool HasMultiFrameFileOfSliceModality();
  bool IsFromDicomDir() const { return fromDicomDir_ != 0; }
  const char* GetModalityText() const { return modality_; }

  // Localisers: those of the scope, those at this sequence's own ends, and those its current
  // file references. Lists are built once and kept.
  bool StudyHasLocaliser();
  dk_SequenceBase* FindLocaliserSequence();
  int32_t GetReferencedLocaliserCount();
  void BuildEndLocaliserList();
  void BuildReferencedLocaliserList();
  void BuildFallbackLocaliserList();
  bool HasReferencedImages();
  bool HasPlaneGeometry();
  // The holder of the list (its children are dk_LocaliserElem), null until built.
  dk_DicomBaseElem* GetReferencedLocaliserList() const { return referencedLocalisers_.get(); }
  // The ordinary frames between the localisers at the ends; -1 until computed.
  int32_t GetFirstNonLocaliserFrame() const { return nonLocaliserRange_[0]; }
  int32_t GetLastNonLocaliserFrame() const { return nonLocaliserRange_[1]; }
  int32_t GetRememberedLocaliser() const { return rememberedLocaliser_; }
  // Forgets the lists (they point at sequences of the scope) after sequences of the scope were
  // added, removed, split or joined; they are built again on their next use.
  void DropLocaliserLists();
  void SetRememberedLocaliser(int32_t choice) { rememberedLocaliser_ = choice; }
  int32_t GetSliceDirection() const override { return sliceDirection_; }
  void SetSliceDirection(int32_t direction) override { sliceDirection_ = direction; }

 private:
  struct FreeDeleter {
    void operator()(UltrasoundRegion* p) const { std::free(p); }
  };

  void BuildTitle(char* buffer);
  dk_DicomBaseElem* EnsureReferencedLocaliserHolder();
  void CopyPartFieldsFrom(dk_SequenceBase* source, bool keepSourcesOpen);

  uint8_t fromDicomDir_ = 0;
  uint8_t reserved_ = 0;
  std::unique_ptr<UltrasoundRegion, FreeDeleter> ultrasoundRegions_;
  int32_t ultrasoundRegionCount_ = 0;
  std::unique_ptr<dk_DicomBaseElem> referencedLocalisers_;
  int32_t referencedLocaliserCount_ = -1;
  int32_t nonLocaliserRange_[2] = {-1, -1};
  int32_t referencedImageCount_ = -1;
  int32_t rememberedLocaliser_ = -1;
  int32_t sliceDirection_ = -1;
  char modality_[16];
  uint8_t allSourcesOpen_ = 0;
};

class dk_FileSequence : public dk_SequenceBase {
 public:
  dk_FileSequence() = default;

  std::unique_ptr<dk_DicomBaseElem> Clone() const override;
  void GetTitle(char* buffer) override;
  media::FourCC GetModality() const override;
  dk_DicomBaseElem* GetLocaliserScope() override { return Parent(); }
  bool IsDicom() override;
  int32_t GetFrameCount() override;
  dk_ImageFile* GetCurrentFile() override;
  media::ComponentInstance GetCurrentDataSet() override;
};
