/*
 * Serves DICOM files through one parser instance, opened at once or on first need, and counts the
 * opens. OpenFile settles the kind of source and whether the format check is postponed; questions
 * about a DICOM file's frames then go through GetParser, which opens a parser if none is held.
 * CloseDataSet drops the parser but keeps the file, so the next question opens it again.
 */
#pragma once
// An image source for the object-model tests and the patient-list benchmark, over the DICOM
// parser alone: what the real source (built over the media layer's importers) does for DICOM
// files. A file that is not DICOM opens only with kOpenAnyImage, as a plain image of one frame.

#include <cstdint>
#include <memory>
#include <string>

#include "app/dk_FileUtils.h"
#include "components/ComponentFrame.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_ImageSource.h"
#include "media/Movies.h"

namespace modeltest {

class TestImageSource : public dk_ImageSource {
 public:
  ~TestImageSource() override { Reset(true); }

  media::OSErr OpenFile(int32_t openKind, const dk_FileSpec& spec) override {
    // The old parser was given the address of spec_, so it is closed before that member takes a
    // new path.
    Reset(true);
    if (spec.IsEmpty()) return media::paramErr;
    ++opens;
    // Deferred kinds succeed without touching the file, so a missing or non-DICOM file shows up
    // only at the first GetParser. pending_ remembers whether that open must also check the
    // format.
    if (openKind == kOpenDeferred || openKind == kOpenDeferredValidated) {
      spec_ = spec;
      kind_ = kSourceDicom;
      usable_ = true;
      pending_ = openKind == kOpenDeferredValidated;
      return media::noErr;
    }
    spec_ = spec;
    media::OSErr err = OpenParser(openKind != kOpenDicomUnchecked);
    if (err == media::noErr) {
      kind_ = kSourceDicom;
    } else if (openKind == kOpenAnyImage && spec.CheckExists() == media::noErr) {
      // The file exists but the parser refused it; parser_ stays null, as OpenParser closes an
      // instance it cannot use.
      err = media::noErr;
      kind_ = kSourcePlainImage;
    }
    if (err != media::noErr) return err;
    spec_ = spec;
    usable_ = true;
    pending_ = false;
    return media::noErr;
  }
  // The source keeps ownership of the instance, so callers must not close it.
  media::ComponentInstance GetParser() override {
    if (!usable_ || kind_ != kSourceDicom) return nullptr;
    if (parser_ == nullptr) {
      ++parserOpens;
      if (OpenParser(pending_) != media::noErr) {
        // After one failed open, later calls return null without another try until OpenFile
        // succeeds.
        usable_ = false;
        return nullptr;
      }
      // One check is enough: a reopen after CloseDataSet skips it.
      pending_ = false;
    }
    return parser_;
  }
  bool HasOpenParser() const override { return parser_ != nullptr; }
  void CloseDataSet() override {
    if (parser_ != nullptr) (void)media::CloseComponent(parser_);
    parser_ = nullptr;
  }
  media::OSErr GetFrameCount(int32_t* count) override {
    *count = 0;
    if (!usable_) return media::paramErr;
    if (kind_ != kSourceDicom) {
      *count = 1;
      return media::noErr;
    }
    media::ComponentInstance p = GetParser();
    uint32_t n = 0;
    if (p == nullptr) return media::paramErr;
    const media::OSErr err = dicom::DicomParserGetFrameCount(p, 1, &n);
    if (err == media::noErr) *count = static_cast<int32_t>(n);
    return err;
  }
  // Frames count from 1 and share one Rows and Columns. A plain image has no parser, so it fails
  // here with both outputs at 0.
  media::OSErr GetFrameBounds(int32_t frame, int16_t* height, int16_t* width) override {
    *height = *width = 0;
    int32_t rows = 0, columns = 0, count = 0;
    media::ComponentInstance p = GetParser();
    if (p == nullptr || GetFrameCount(&count) != media::noErr || frame < 1 || frame > count)
      return media::paramErr;
    if (ReadElementNumberByTag(p, 0x0028, 0x0010, &rows, 1) != media::noErr ||
        ReadElementNumberByTag(p, 0x0028, 0x0011, &columns, 1) != media::noErr)
      return media::paramErr;
    *height = static_cast<int16_t>(rows);
    *width = static_cast<int16_t>(columns);
    return media::noErr;
  }
  std::string GetLongFileName() override { return usable_ ? GetFileSpecName(spec_) : ""; }
  media::OSErr GetFileSpec(dk_FileSpec& out) const override {
    out = dk_FileSpec();
    if (!usable_ || spec_.IsEmpty()) return media::paramErr;
    out = spec_;
    return media::noErr;
  }
  int32_t GetKind() const override { return kind_; }
  bool IsUsable() const override { return usable_; }
  bool IsRealFile() const override { return !spec_.IsEmpty(); }
  bool IsValidationPending() const override { return pending_; }
  bool IsDicomGreyscale() override {
    char text[32] = "";
    media::ComponentInstance p = GetParser();
    // A prefix test: MONOCHROME1 and MONOCHROME2 both pass, RGB does not.
    return p != nullptr &&
           ReadElementTextByTag(p, 0x0028, 0x0004, 1, text, sizeof text) == media::noErr &&
           std::string(text).rfind("MONOCHROME", 0) == 0;
  }
  void Reset(bool release) override {
    if (release && parser_ != nullptr) (void)media::CloseComponent(parser_);
    parser_ = nullptr;
    spec_ = dk_FileSpec();
    kind_ = kSourcePlainImage;
    usable_ = false;
    pending_ = true;
  }

  // opens counts OpenFile calls with a non-empty path, failed ones included; parserOpens counts
  // only the opens tried by GetParser. A deferred open followed by two successful GetParser calls
  // leaves 1 and 1, while kOpenDicom leaves 1 and 0. Reset clears neither.
  int opens = 0;
  int parserOpens = 0;

 private:
  // The parser reads the file through the source's own specification, which outlives it.
  media::OSErr OpenParser(bool validate) {
    media::ComponentInstance ci = media::OpenDefaultComponent('PRSR', 'DICM');
    if (ci == nullptr) return media::badComponentInstance;
    // Opened first, the parser tests the file it holds open: one open per file.
    media::OSErr err = dicom::DicomParserOpen(ci, &spec_, dicom::kFileSpecDataRef);
    if (validate) {
      uint8_t isDicom = 0;
      if (err == media::noErr)
        err = dicom::DicomParserIsDicomDataRef(ci, &spec_, dicom::kFileSpecDataRef, 0, &isDicom);
      // With validation on, a failed open and a non-DICOM file both come back as invalidMedia.
      if (err != media::noErr || isDicom == 0) err = media::invalidMedia;
    }
    if (err != media::noErr) {
      (void)media::CloseComponent(ci);
      return err;
    }
    parser_ = ci;
    return media::noErr;
  }

  media::ComponentInstance parser_ = nullptr;
  dk_FileSpec spec_;
  int32_t kind_ = kSourcePlainImage;
  bool usable_ = false;
  bool pending_ = true;
};

// Installs the test source as the program's image source for the scope.
class TestSourceFactory {
 public:
  TestSourceFactory() {
    static const bool registered = dicom::RegisterDicomComponents() == media::noErr;
    (void)registered;
    SetImageSourceFactory([] { return std::make_unique<TestImageSource>(); });
  }
  // Removes the factory altogether; one installed earlier is not put back.
  ~TestSourceFactory() { SetImageSourceFactory(nullptr); }
  TestSourceFactory(const TestSourceFactory&) = delete;
  TestSourceFactory& operator=(const TestSourceFactory&) = delete;
};

}  // namespace modeltest
