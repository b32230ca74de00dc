#pragma once
// The patient list: a tree of elements (root, patients, studies, series, sequences, image files)
// and the flat files view (folder elements and file sequences). A parent owns its children.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/dk_FileSpec.h"
#include "dicom_model/dk_FileInfoRecord.h"
#include "media/Components.h"
#include "media/MediaTypes.h"

class dk_ImageFile;
class dk_ImageSource;
class dk_ListController;
class zut_Prefs;
struct FileInfoRecord;

// dk_DicomBaseElem::GetLevel
enum dk_ElemLevel : int32_t {
  kLevelNone = -1,
  kLevelPatient = 0,
  kLevelStudy = 1,
  kLevelSeries = 2,
  kLevelFolder = 3,
  kLevelImageFile = 4,
};

constexpr media::FourCC kModalityCodeFolder = 'fold';
constexpr media::FourCC kModalityCodeFile = 'file';
constexpr media::FourCC kModalityCodeOtherDicom = 'odcm';
constexpr media::FourCC kModalityCodeNone = 'none';
constexpr media::FourCC kModalityCodeUnknown = '    ';

class dk_DicomBaseElem {
 public:
  dk_DicomBaseElem();
  // Takes the record's referenced path and file name.
  explicit dk_DicomBaseElem(const FileInfoRecord& record);
  virtual ~dk_DicomBaseElem();
  dk_DicomBaseElem(const dk_DicomBaseElem&) = delete;
  dk_DicomBaseElem& operator=(const dk_DicomBaseElem&) = delete;

  // A copy for another tree, or null when the element cannot be copied.
  virtual std::unique_ptr<dk_DicomBaseElem> Clone() const { return nullptr; }
  virtual void GetTitle(char* buffer) { buffer[0] = '\0'; }
  virtual void GetFileSafeTitle(char* buffer);
  virtual int32_t Query() const { return 0; }
  virtual int32_t GetLevel() const { return kLevelNone; }
  virtual void GetReferenceUID(char* /*buffer*/) {}
  virtual media::FourCC GetModality() const { return kModalityCodeNone; }

  // Hooks the sequence and image-file classes fill in.
  // The open parser instance of this element's file, null when none is open.
  virtual media::ComponentInstance GetDataSet() { return nullptr; }
  // Whether a sequence has frames to show.
  virtual bool HasFrames() const { return false; }
  // The image source and frame number in its file of a sequence's start frame (null and 0
  // when there is none); the preferences choose which frame starts a sequence.
  virtual void GetStartFrame(dk_ImageSource** source, int32_t* frameInFile,
                             const zut_Prefs* /*prefs*/) {
    *source = nullptr;
    *frameInFile = 0;
  }

  // The parent takes the child and answers it; null (the child destroyed) when either is
  // missing or `after` is not the parent's.
  static dk_DicomBaseElem* AppendChild(dk_DicomBaseElem* parent,
                                       std::unique_ptr<dk_DicomBaseElem> child);
  static dk_DicomBaseElem* InsertChildAfter(dk_DicomBaseElem* parent,
                                            std::unique_ptr<dk_DicomBaseElem> child,
                                            dk_DicomBaseElem* after);
  // Hands a child back to the caller; null when it is not the parent's.
  [[nodiscard]] static std::unique_ptr<dk_DicomBaseElem> RemoveChild(dk_DicomBaseElem* parent,
                                                                     dk_DicomBaseElem* child);
  // Removes a child and destroys it with everything below it.
  static void DeleteChild(dk_DicomBaseElem* parent, dk_DicomBaseElem* child);

  dk_DicomBaseElem* GetGrandparent() const;
  dk_DicomBaseElem* GetRoot();
  dk_DicomBaseElem* GetLastChild() const;
  dk_DicomBaseElem* GetChild(int32_t n) const;
  dk_DicomBaseElem* GetGrandchild(int32_t n) const;
  int32_t GetSiblingPosition() const;
  dk_DicomBaseElem* GetPreviousAtLevel() const;
  dk_DicomBaseElem* GetNextAtLevel() const;
  dk_DicomBaseElem* GetFirstNonFolderChild() const;
  int32_t CountNonFolderChildren();

  int32_t CountGrandchildren() const;
  int32_t GetDescendantCount(int32_t depth) const;
  int32_t CountLevel4() const { return GetDescendantCount(3); }
  int32_t CountLevel5() const { return GetDescendantCount(4); }
  int32_t CountMarkedStudies() const { return CountMarkedAt(2); }
  int32_t CountMarkedSeries() const { return CountMarkedAt(3); }
  int32_t CountMarkedSequences() const { return CountMarkedAt(4); }

  dk_DicomBaseElem* Previous() const { return previous_; }
  dk_DicomBaseElem* Next() const { return next_.get(); }
  dk_DicomBaseElem* Parent() const { return parent_; }
  dk_DicomBaseElem* FirstChild() const { return firstChild_.get(); }
  int32_t ChildCount() const { return childCount_; }

  bool IsMarked() const { return mark_ != 0; }
  void SetMark(bool mark) { mark_ = mark ? 1 : 0; }

  // Where a directory record places the file; empty for a file found in a folder (held as
  // strings, not arrays, so that the thousands of files of a folder stay small).
  std::string referencedPath;
  std::string referencedFileName;
  uint8_t hasFileSpec = 0;
  dk_FileSpec fileSpec;
  uint8_t attributesReRead = 0;

 protected:
  // Number of marked elements `depth` levels below.
  int32_t CountMarkedAt(int32_t depth) const;
  template <typename Fn>
  void ForEachAt(int32_t depth, Fn&& fn) const;

  uint8_t mark_ = 0;
  dk_DicomBaseElem* previous_ = nullptr;
  // A parent owns its first child and every child the sibling after it; the other links only
  // point.
  std::unique_ptr<dk_DicomBaseElem> next_;
  dk_DicomBaseElem* parent_ = nullptr;
  std::unique_ptr<dk_DicomBaseElem> firstChild_;
  dk_DicomBaseElem* lastChild_ = nullptr;  // appending stays constant-time in long lists
  int32_t childCount_ = 0;
  int32_t nonFolderCount_ = -1;  // folder elements' cache
};

// A file that a load left out of the list as a copy of another: both paths.
struct dk_DuplicateFile {
  std::string dropped;
  std::string kept;
};

class dk_PatientListRoot : public dk_DicomBaseElem {
 public:
  dk_PatientListRoot() = default;

  void MarkAllSequences(bool value);
  void InvertSequenceMarks();

  // The loads of the list builder. Each makes the list's first sequence current on success;
  // a stopped or failed load leaves the list as it was.
  [[nodiscard]] media::OSErr LoadSingleFile(const dk_FileSpec& spec, dk_ListController* controller);
  [[nodiscard]] media::OSErr LoadFileSet(dk_ListController* controller, const dk_FileSpec& folder,
                                         bool recursive);
  // Files named one by one (a hand-over of many paths), read as one list with the folder's
  // progress and stop.
  [[nodiscard]] media::OSErr LoadFileList(dk_ListController* controller,
                                          const std::vector<dk_FileSpec>& files);
  // A DICOMDIR already open as a DICOM source. kNoImageInDicomDir when no image remains.
  [[nodiscard]] media::OSErr LoadDicomdir(dk_ListController* controller, dk_ImageSource* source);
  // The DICOMDIR, or its folder (not recursive) when the DICOMDIR leads to no image.
  [[nodiscard]] media::OSErr LoadDicomdirOrFolder(dk_ListController* controller,
                                                  dk_ImageSource* source);

  // Steps of the file loads over the flat list of image files.
  static void SortFiles(dk_DicomBaseElem* list);
  // Keeps one of the files that repeat each other: the same SOP Instance UID and Series
  // Number under the same patient, study and series, so that it would show the same image in
  // the same place. Files that share a SOP Instance UID but would stand under another patient,
  // study or series (an original beside its anonymized copy) are all kept. Of two copies the
  // first stays, unless it is cut short and the other is whole (dk_ImageFile::IsCutShort).
  // Each file dropped is added to `dropped` (when given) with the file kept in its place.
  static void RemoveDuplicateFiles(dk_DicomBaseElem* list,
                                   std::vector<dk_DuplicateFile>* dropped = nullptr);
  void BuildFromFiles(dk_DicomBaseElem* list, dk_ListController* controller);

  // The files the last load of the list left out as copies of others.
  const std::vector<dk_DuplicateFile>& GetDuplicateFiles() const { return duplicates_; }
  void SetDuplicateFiles(std::vector<dk_DuplicateFile> duplicates) {
    duplicates_ = std::move(duplicates);
  }
  // The image file of the list read from a path; for a file left out as a copy, the file kept
  // in its place. Null when the list holds none.
  dk_ImageFile* FindFileByPath(const std::string& path);

  // The preferences the loads follow (whether single-frame XA or US files of a series are
  // gathered into one sequence), read at each load; null: the defaults. Not owned.
  void SetPrefs(const zut_Prefs* prefs) { prefs_ = prefs; }
  const zut_Prefs* GetPrefs() const { return prefs_; }

  uint8_t openedSingleFile = 0;
  uint8_t openedFolder = 0;
  uint8_t openedRecursive = 0;
  uint8_t openedDicomDir = 0;

 private:
  const zut_Prefs* prefs_ = nullptr;
  std::vector<dk_DuplicateFile> duplicates_;
};

class dk_Patient : public dk_DicomBaseElem {
 public:
  dk_Patient();
  explicit dk_Patient(const FileInfoRecord& record);

  void GetTitle(char* buffer) override;
  // The title as the patient list shows it: a right-to-left name is set apart from the sex and
  // ID after it, which would otherwise be drawn before it.
  std::string GetListTitle();
  int32_t GetLevel() const override { return kLevelPatient; }

  char patientName[kRecordNameSize];
  char patientID[256];
  char patientSex[16];

 private:
  void ReReadMissing();
};

class dk_ModalityBaseElem : public dk_DicomBaseElem {
 public:
  using dk_DicomBaseElem::dk_DicomBaseElem;
  virtual bool IsCineModality() const { return false; }
};

class dk_SequenceParent : public dk_ModalityBaseElem {
 public:
  dk_SequenceParent() = default;
  explicit dk_SequenceParent(const FileInfoRecord& record) : dk_ModalityBaseElem(record) {}
  ~dk_SequenceParent() override;

  virtual int32_t GetSequenceCount() const = 0;
  virtual dk_DicomBaseElem* GetSequence(int32_t n) const = 0;
  virtual void GetSequenceFrame(int32_t n, dk_ImageSource** source, int32_t* frameInFile,
                                const zut_Prefs* prefs) = 0;
  virtual void GetSequenceTitle(int32_t n, char* buffer) = 0;
  virtual int32_t IndexOfSequence(const dk_DicomBaseElem* sequence) const = 0;
  virtual media::FourCC GetSequenceModality(int32_t n) const = 0;
  virtual dk_DicomBaseElem* GetSequenceAt(int32_t n) const { return GetSequence(n); }

  // The localiser frames of every localiser sequence here, built once.
  int32_t GetLocaliserCount();
  dk_DicomBaseElem* BuildLocaliserList();

  std::unique_ptr<dk_DicomBaseElem> localiserList;  // built by the localiser lists
  int32_t localiserCount = -1;
};

class dk_Study : public dk_SequenceParent {
 public:
  dk_Study();
  explicit dk_Study(const FileInfoRecord& record);

  void GetTitle(char* buffer) override;
  int32_t GetLevel() const override { return kLevelStudy; }

  int32_t GetSequenceCount() const override;
  dk_DicomBaseElem* GetSequence(int32_t n) const override { return GetGrandchild(n); }
  void GetSequenceFrame(int32_t n, dk_ImageSource** source, int32_t* frameInFile,
                        const zut_Prefs* prefs) override;
  void GetSequenceTitle(int32_t n, char* buffer) override;
  int32_t IndexOfSequence(const dk_DicomBaseElem* sequence) const override {
    return GetGrandchildIndex(sequence);
  }
  media::FourCC GetSequenceModality(int32_t n) const override;
  int32_t GetGrandchildIndex(const dk_DicomBaseElem* element) const;

  char studyInstanceUID[256];
  char accessionNumber[32];
  char studyID[64];
  char studyDate[64];
  char studyTime[64];
  char studyDescription[256];

 private:
  void ReReadMissing();
};

class dk_Series : public dk_SequenceParent {
 public:
  dk_Series();
  explicit dk_Series(const FileInfoRecord& record);

  void GetTitle(char* buffer) override;
  int32_t GetLevel() const override { return kLevelSeries; }
  media::FourCC GetModality() const override;
  bool HasNoSliceSequences() const;

  int32_t GetSequenceCount() const override { return childCount_; }
  dk_DicomBaseElem* GetSequence(int32_t n) const override { return GetChild(n); }
  void GetSequenceFrame(int32_t n, dk_ImageSource** source, int32_t* frameInFile,
                        const zut_Prefs* prefs) override;
  void GetSequenceTitle(int32_t n, char* buffer) override;
  int32_t IndexOfSequence(const dk_DicomBaseElem* sequence) const override;
  media::FourCC GetSequenceModality(int32_t n) const override;

  char seriesInstanceUID[256];
  int32_t seriesNumber = 0;
  char seriesDescription[256];
  char bodyPartExamined[256];
  char modality[16];

 private:
  void ReReadMissing();
};

class dk_FolderElem : public dk_SequenceParent {
 public:
  explicit dk_FolderElem(const dk_FileSpec& folder);

  void GetTitle(char* buffer) override;
  int32_t GetLevel() const override { return kLevelFolder; }
  media::FourCC GetModality() const override { return kModalityCodeFolder; }

  int32_t GetSequenceCount() const override { return childCount_; }
  dk_DicomBaseElem* GetSequence(int32_t n) const override { return GetChild(n); }
  void GetSequenceFrame(int32_t n, dk_ImageSource** source, int32_t* frameInFile,
                        const zut_Prefs* prefs) override;
  void GetSequenceTitle(int32_t n, char* buffer) override;
  int32_t IndexOfSequence(const dk_DicomBaseElem* sequence) const override;
  media::FourCC GetSequenceModality(int32_t n) const override;

  dk_FileSpec folderSpec;
  uint8_t contentsListed = 0;
};

// Copies at most size - 1 characters and terminates.
void CopyElemText(char* dest, size_t size, const char* src);
