#pragma once
// The reader of one image file: a DICOM file through the viewer's DICOM components (parser,
// graphics importer, movie importer), any other image file through the graphics importer that
// the media layer chooses. It opens what it needs on first use and keeps it: the importer
// object, the parser instance, a movie of the file, the frame count, the largest frame size,
// the frame display times and the file's names and information.
//
// A failed importer or parser open makes the source unusable: every request then answers
// paramErr until it is opened again.
//
// Frames are read from the file the source first read (its header, its first frames) and from
// no other: a file replaced, rewritten or cut on disk since then (another device or inode, size
// or modification time) is not read again. The source becomes unusable and its requests answer
// kFileChangedOnDiskErr, so that pixels of another image never show under this file's patient,
// geometry and window; opening the file again reads the new one.

#include <cstdint>
#include <memory>
#include <string>

#include "app/dk_FileSpec.h"
#include "dicom_model/dk_ImageSource.h"
#include "imaging/CImporterPlus.h"
#include "imaging/zut_QTUtils.h"
#include "media/AtomContainer.h"
#include "media/Movies.h"

class zut_ImageSource final : public dk_ImageSource {
 public:
  zut_ImageSource() = default;
  ~zut_ImageSource() override;

  // dk_ImageSource
  [[nodiscard]] media::OSErr OpenFile(int32_t openKind, const dk_FileSpec& spec) override;
  media::ComponentInstance GetParser() override { return PeekParser(); }
  bool HasOpenParser() const override { return parser_ != nullptr; }
  void CloseDataSet() override;
  [[nodiscard]] media::OSErr GetFrameCount(int32_t* count) override;
  // {height, width} of frame n (from 1).
  [[nodiscard]] media::OSErr GetFrameBounds(int32_t frame, int16_t* height,
                                            int16_t* width) override;
  std::string GetLongFileName() override;
  [[nodiscard]] media::OSErr GetFileSpec(dk_FileSpec& out) const override;
  int32_t GetKind() const override { return kind_; }
  bool IsUsable() const override { return usable_; }
  bool IsRealFile() const override { return realFile_; }
  bool IsValidationPending() const override { return validationPending_; }
  bool IsDicomGreyscale() override;
  void Reset(bool release) override;

  // Validates and sets the kind after an open.
  [[nodiscard]] media::OSErr DetectKind();

  // Components, opened on first use and kept.
  CImporter* GetImporter();
  [[nodiscard]] media::OSErr GetParser(media::ComponentInstance* parser);
  media::ComponentInstance PeekParser();
  // The movie stays the source's.
  [[nodiscard]] media::OSErr GetMovie(media::Movie* movie);
  // A new data reference to the file, which the caller disposes of.
  [[nodiscard]] media::OSErr GetDataRef(media::Handle* dataRef, media::FourCC* dataRefType);

  // Frames. Sizes are {height, width}.
  [[nodiscard]] media::OSErr GetMaxFrameSize(int16_t* height, int16_t* width);
  [[nodiscard]] media::OSErr GetFrameSize(int16_t* height, int16_t* width, int32_t frame);
  [[nodiscard]] media::OSErr ReadFrameTimes();
  [[nodiscard]] media::OSErr GetFrameDuration(int32_t frame, float* milliseconds);
  // Frame-time count: -1 not read, 0 none, 1 one common time, n one per frame.
  int32_t frameTimeCount() const { return frameTimeCount_; }
  int32_t GetPixelClass();
  // The file's first window preset as the DICOM importer describes it: {centre, width}. False
  // (and both 0) for a source that is not a usable DICOM source, or whose description holds no
  // preset. A file of one frame is read once: its preset is the file's as first read, as its
  // header is.
  bool GetPixelValueRange(float* centre, float* width);
  // Makes the media's samples refer to the frames inside the file, one per frame with its
  // display time in whole milliseconds (the media's time scale is the caller's), drawn with the
  // window when one is given.
  // With `movieTimeMs` (the exact time the first frame starts, advanced past the last) the
  // whole-millisecond durations are rounded from the running time instead of one by one, so a
  // long run of 66.67 ms frames does not drift from the times the sequence gives its frames.
  [[nodiscard]] media::OSErr AddFrameReferencesToMedia(media::Media media,
                                                       const zut_WindowRecord* window,
                                                       double* movieTimeMs = nullptr);

  // File information.
  std::string GetFileName();
  // The long name without its extension: the text ends at the last dot that is neither the
  // first nor the last character.
  std::string GetNameWithoutExtension();
  // MIME type, file size and importer component name.
  [[nodiscard]] media::OSErr ReadFileInfo();
  // When the file was made and last changed, seconds since 1970; -1 for a date the file system
  // does not keep.
  [[nodiscard]] media::OSErr ReadFileDates(int64_t* created, int64_t* modified) const;
  const std::string& mimeType() const { return mimeType_; }
  const std::string& componentName() const { return componentName_; }
  int64_t fileSize() const { return fileSize_; }

  // Derived series set it on the files they write; such a file is the run's own.
  void SetDeleteOnRelease(bool on) { deleteOnRelease_ = on; }
  // The file on disk is no longer the one the source read (it answers kFileChangedOnDiskErr).
  bool FileChangedOnDisk() const { return changedOnDisk_; }
  bool IsRunOwnedFile() const override { return deleteOnRelease_; }
  bool deleteOnRelease() const { return deleteOnRelease_; }

 private:
  [[nodiscard]] media::OSErr ValidateImporter(CImporter* importer);
  void DropImporter();
  bool HasFile() const { return !spec_.IsEmpty(); }
  // True while the file on disk is the one first read (noted on the first call); false, with
  // the source unusable and what it holds of the file closed, once it is not. Within a
  // dk_FileCheckRound the answer of the round's first look is kept.
  bool FileUnchanged();
  // FileUnchanged for the file the parser has just opened, as it opened it: the open's own look
  // at the file is the round's, and no second look at the path is needed.
  bool OpenedFileUnchanged();
  void MarkChangedOnDisk();

  struct FileIdentity {
    bool known = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
  };

  dk_FileSpec spec_;
  FileIdentity identity_;
  uint32_t checkedRound_ = 0;  // the dk_FileCheckRound whose look found the file unchanged
  bool changedOnDisk_ = false;
  bool deleteOnRelease_ = false;
  std::unique_ptr<CImporter> importer_;
  media::ComponentInstance parser_ = nullptr;  // owned: closed at Reset with release
  media::MovieOwner movie_;
  int32_t frameTimeCount_ = -1;
  float commonFrameTime_ = 0;
  std::unique_ptr<float[]> frameTimes_;
  int32_t kind_ = kSourcePlainImage;
  int32_t frameCount_ = -1;
  int16_t maxHeight_ = 0;
  int16_t maxWidth_ = 0;
  std::string fileName_;
  std::string longFileName_;
  std::string mimeType_;
  std::string componentName_;
  int64_t fileSize_ = 0;
  // The window preset of a file of one frame, once read: a new frame's window asks for every
  // other frame's preset.
  bool presetRead_ = false;
  bool presetFound_ = false;
  float presetCentre_ = 0;
  float presetWidth_ = 0;
  bool realFile_ = false;
  bool usable_ = false;
  bool validationPending_ = true;
};

// The first 'mime' atom under the root, as text of at most 255 bytes.
[[nodiscard]] media::OSErr ReadFirstMimeType(media::QTAtomContainer list, std::string* mimeType);

// Installs zut_ImageSource as the program's image source (and the importer factory).
void InstallImageSourceFactory();
