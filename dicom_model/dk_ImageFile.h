#pragma once
// The leaf of the patient list: one file whose frames a sequence shows. It owns the file's
// record and holds one reference on the file's image source.

#include <cstdint>
#include <memory>

#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_FileInfoRecord.h"
#include "dicom_model/dk_ImageSource.h"

class dk_ImageFile : public dk_DicomBaseElem {
 public:
  dk_ImageFile();
  // A DICOMDIR entry: no record kept and no source opened yet.
  explicit dk_ImageFile(const FileInfoRecord& record);
  ~dk_ImageFile() override;

  std::unique_ptr<dk_DicomBaseElem> Clone() const override;
  void GetTitle(char* buffer) override;
  void GetFileSafeTitle(char* buffer) override;
  int32_t GetLevel() const override { return kLevelImageFile; }
  media::FourCC GetModality() const override;
  media::ComponentInstance GetDataSet() override;

  // Opens a new source on the file and gives it to this file; on failure the previous source
  // stays.
  [[nodiscard]] media::OSErr OpenImageSource(int32_t openKind, const dk_FileSpec& spec);
  // Lets go of the old source and holds the new one (null leaves the file without one).
  void SetImageSource(dk_ImageSource* source);
  dk_ImageSource* GetImageSource() const { return source_.get(); }

  FileInfoRecord* GetRecord() const { return record_.get(); }
  // Creates the record on first use, filled when the data set is already open.
  FileInfoRecord* EnsureRecord();
  void CopyRecord(const FileInfoRecord& record);
  // Replaces the record (the builder's fresh one) and takes the modality, frame count and
  // instance number from it, so that grouping need not read the data set again.
  void TakeRecord(std::unique_ptr<FileInfoRecord> record);

  // Same fields, no links, a private copy of the record, sharing this file's source.
  std::unique_ptr<dk_ImageFile> NewCopy() const;

  void SetModalityFromText(const char* text);
  // The frames the file really holds. A count claimed by a directory record or by the data
  // set is checked against the pixel data the first time it says more than one frame, so that
  // nothing per frame is made for frames that are not there.
  int32_t GetFrameCount();
  bool IsMultiFrameSliceFile();
  int32_t GetInstanceNumber();
  const char* GetImageComments();
  void GetPixelAspectPair(int32_t* first, int32_t* second);
  int32_t GetElementNumber() const { return elementNumber_; }
  bool IsCopy() const { return isCopy_ != 0; }
  // Whether the data set holds overlay planes: 1 or 0, read once per source; -1 while it is
  // not known (the source has no data set open, or it could not be read).
  int32_t HasOverlayPlanes();
  // Whether the file is known to lack pixels it claims: fewer frames lie in its pixel data
  // than its data set counts, or a frame ends past the end of the file (a copy cut short).
  // Read once per source; false when it cannot be told.
  bool IsCutShort();

  // DICOMDIR name reconciliation marks the files it found on the medium.
  uint8_t foundOnMedium = 0;
  // The frames the file holds when it shows fewer: the program keeps records for at most
  // MostFramesOfOneFile of them. 0 when it shows them all. Set by the list's builder; the
  // window that shows the file tells the user once (framesLeftOutTold).
  uint32_t framesInFile = 0;
  bool framesLeftOutTold = false;

 private:
  void CopyFieldsFrom(const dk_ImageFile& other);

  std::unique_ptr<FileInfoRecord> record_;
  dk_Ref<dk_ImageSource> source_;
  int32_t instanceNumber_ = -1;
  char imageComments_[256];
  int32_t frameCount_ = 0;
  bool frameCountChecked_ = false;
  int32_t aspect_[2] = {0, 0};
  mutable media::FourCC modality_ = kModalityCodeUnknown;
  int32_t elementNumber_ = 0;
  uint8_t isCopy_ = 0;
  // The source whose overlay planes were counted (none: not counted yet), and its answer.
  const dk_ImageSource* overlaysCountedFor_ = nullptr;
  uint8_t hasOverlayPlanes_ = 0;
  // The source whose pixel data was measured against its claims, and the answer.
  const dk_ImageSource* cutShortCheckedFor_ = nullptr;
  bool cutShort_ = false;
};

// 1 when the first file sorts after the second or both are equal, else 0. Not a strict weak
// order: sort with ImageFileSortsBefore.
int32_t CompareImageFileOrder(dk_ImageFile* first, dk_ImageFile* second);
// <0, 0, >0 over the list order's keys (patient name, patient ID, newest study date first,
// study UID, series UID, series number, instance number, SOP instance UID).
int CompareImageFileKeys(const FileInfoRecord& a, const FileInfoRecord& b);
bool SamePlaneOrientation(dk_ImageFile* first, dk_ImageFile* second);
