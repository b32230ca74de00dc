#pragma once
// What the patient list needs of an image source: the reference-counted reader of one file's
// data set and frames. The object model only sees this interface; the program installs the
// real implementation (built over the media layer's importers) through the factory at
// start-up. Holders keep a dk_Ref on it; the last one to let go resets and deletes the source.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/dk_FileSpec.h"
#include "dicom_model/dk_Counted.h"
#include "media/Components.h"
#include "media/MediaTypes.h"

// Frame time used when the file gives none, or a time below 1 ms (15 frames per second).
constexpr float kDefaultFrameMilliseconds = 66.66667f;

// How a file is to be opened.
enum dk_OpenKind : int32_t {
  kOpenAnyImage = 0,           // as DICOM, else as any image the media layer imports
  kOpenDicom = 1,              // DICOM only, with the acceptance test
  kOpenDicomUnchecked = 2,     // DICOM only, without the acceptance test
  kOpenDeferredValidated = 3,  // store the file only; test it when it is first used
  kOpenDeferred = 4,           // store the file only
};

// What the source turned out to be.
enum dk_SourceKind : int32_t {
  kSourcePlainImage = 0,
  kSourceOldDicomImporter = 1,
  kSourceDicom = 2,
};

class dk_ImageSource : public dk_Counted {
 public:
  ~dk_ImageSource() override = default;

  // Opens the source on a file as the kind says. Kinds 3 and 4 only keep the file specification and
  // mark the source usable and DICOM. On failure the source holds nothing of the file.
  [[nodiscard]] virtual media::OSErr OpenFile(int32_t openKind, const dk_FileSpec& spec) = 0;
  // The parser instance of the data set, opened (and tested when a test is pending) on demand;
  // null when the source is not a usable DICOM source or the file cannot be parsed. The
  // instance stays with the source.
  virtual media::ComponentInstance GetParser() = 0;
  // Whether a parser instance is already open (nothing is opened).
  virtual bool HasOpenParser() const = 0;
  // Closes the parser instance and the file it reads; the next GetParser opens them again
  // (without a second acceptance test). The list builder calls it once a file's record is
  // read, so that a load of many files keeps none of them open; a source that holds no file
  // open between requests needs nothing here.
  virtual void CloseDataSet() {}
  // The number of frames of the file.
  [[nodiscard]] virtual media::OSErr GetFrameCount(int32_t* count) = 0;
  // The natural size of one frame of the file (1-based).
  [[nodiscard]] virtual media::OSErr GetFrameBounds(int32_t frame, int16_t* height,
                                                    int16_t* width) = 0;
  // The file's long name (empty when the source has no file).
  virtual std::string GetLongFileName() = 0;
  // paramErr when the source is not usable or has no file (out is emptied first).
  [[nodiscard]] virtual media::OSErr GetFileSpec(dk_FileSpec& out) const = 0;
  virtual int32_t GetKind() const = 0;
  virtual bool IsUsable() const = 0;
  // A source read from a file (not from a stream without a file).
  virtual bool IsRealFile() const = 0;
  virtual bool IsValidationPending() const = 0;
  // A DICOM source of greyscale pixels.
  virtual bool IsDicomGreyscale() = 0;
  // A file this run wrote into its temporary folder (a derived series): its frames are read from
  // it again when needed, never copied into the frame cache beside it.
  virtual bool IsRunOwnedFile() const { return false; }
  // Forgets the file; with release also closes and frees what the source holds.
  virtual void Reset(bool release) = 0;

  bool IsDicomSource() const { return GetKind() >= kSourceDicom; }

  // Program-wide bookkeeping: a new source is counted live and gets the next serial number.
  void Init();
  uint32_t GetSerialNumber() const { return serialNumber_; }
  // A clone's source takes the original's number so that both share frame-cache entries.
  void SetSerialNumber(uint32_t serial) { serialNumber_ = serial; }
  // A holder has let go of the source.
  bool WasReleased() const { return released_ != 0; }

  // Undoes Init for a source no holder ever took (a failed open), then deletes it.
  static void Discard(std::unique_ptr<dk_ImageSource> source);

  static int32_t LiveCount();

 protected:
  dk_ImageSource() = default;

  void HolderGone() override { released_ = 1; }
  // The last holder resets the source with release, uncounts and deletes it.
  void LastHolderGone() override;

 private:
  uint32_t serialNumber_ = 0;
  uint8_t released_ = 0;
};

// While one lives on a thread, each source there looks at most once whether its file changed on
// disk and keeps the answer: a listing reads a file's header through several requests within
// moments, and a look at the file system for each would cost more than the header's own read.
// The next round (the next listing of the file) looks again. Rounds within a round are one.
class dk_FileCheckRound {
 public:
  dk_FileCheckRound();
  ~dk_FileCheckRound();
  dk_FileCheckRound(const dk_FileCheckRound&) = delete;
  dk_FileCheckRound& operator=(const dk_FileCheckRound&) = delete;
  // The round in progress on this thread; 0 outside one.
  static uint32_t Current();

 private:
  bool outer_ = false;
};

using dk_ImageSourceFactory = std::function<std::unique_ptr<dk_ImageSource>()>;
// Installed once at start-up (and by tests); an empty function removes it.
void SetImageSourceFactory(dk_ImageSourceFactory factory);
// A new, uninitialised source from the installed factory; null without one.
std::unique_ptr<dk_ImageSource> NewImageSource();
