// Saving derived sequences: each into a folder of its own, named after it, inside the folder
// the user chose. Files are written under a temporary name and renamed once complete, and a
// source file is never written over.

#include "windows/DOControllerSave.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "app/dk_FileSpec.h"
#include "app/zut_Alerts.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_IdleManager.h"
#include "app/zut_OpenDialog.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_LoadProgress.h"
#include "dicom_model/dk_SequenceBase.h"
#include "resources/zut_Resources.h"
#include "tables/zut_ProgressDlog.h"

namespace fs = std::filesystem;

namespace {

// The numbers up to 37 index res::ProgressTexts, and the last two index
// res::ExportAndNetworkTexts. The quoted patterns fix the order in which Format must be given its
// values.
constexpr int16_t kSequenceProgressEntry = 19;  // "Sequence: %s (%d/%d)"
constexpr int16_t kSavingEntry = 35;            // "Saving..."
constexpr int16_t kSavingTitleEntry = 36;       // "Saving %s"
constexpr int16_t kFileProgressEntry = 37;      // "File %d of %d"
constexpr int16_t kSelectFolderEntry = 65;
constexpr int16_t kSeparateFoldersEntry = 66;

// Empty until SetDerivedFolderChooser fills it, and AskForFolder shows the dialog as long as it
// is. Setting an empty function brings the dialog back.
std::function<media::OSErr(const std::string&, const std::string&, dk_FileSpec*)>& Chooser() {
  static std::function<media::OSErr(const std::string&, const std::string&, dk_FileSpec*)> f;
  return f;
}

// Shared by both save commands: they store the chosen folder here, and SaveDerivedToFolder takes
// its base folder from here rather than from a parameter.
dk_FileSpec& RememberedFolder() {
  static dk_FileSpec folder;
  return folder;
}

media::OSErr AskForFolder(const std::string& note, dk_FileSpec* chosen) {
  const std::string prompt = GetLocalizedString(res::ExportAndNetworkTexts, kSelectFolderEntry);
  if (Chooser()) return Chooser()(prompt, note, chosen);
  FolderDialogRequest request{prompt, note, {}};
  const media::OSErr err = RunSelectFolderDialog(&request);
  *chosen = request.chosen;
  return err;
}

// A cancel still goes back to the caller as an error code, but raises no alert.
void Report(int32_t err) {
  if (err == media::noErr || err == media::userCanceledErr) return;
  ShowAlert(err == kNameTooLongErr ? kAlertNameTooLong : WordedAlert(err, kAlertFileNotWritten),
            err);
}

// The folder the user chose, refused when no file can be made in it.
media::OSErr AskForWritableFolder(const std::string& note, dk_FileSpec* chosen) {
  const media::OSErr err = AskForFolder(note, chosen);
  if (err != media::noErr) return err;
  return CheckFolderTakesFiles(chosen->Path());
}

// With a null `a` the numbers move up to the first placeholders, so "File %d of %d" with b = 3 and
// c = 12 gives "File 3 of 12". A pattern with fewer placeholders ignores the rest. Text beyond 511
// bytes is cut.
std::string Format(int16_t entry, const char* a, int32_t b = 0, int32_t c = 0) {
  const std::string pattern = GetLocalizedString(res::ProgressTexts, entry);
  char buffer[512];
  if (a != nullptr)
    std::snprintf(buffer, sizeof buffer, pattern.c_str(), a, b, c);
  else
    std::snprintf(buffer, sizeof buffer, pattern.c_str(), b, c);
  return buffer;
}

// A name from a title that is safe as one folder name: no separators or control characters,
// no leading dot, never "." or "..", at most 255 bytes (cut at a character boundary).
std::string SafeFolderName(const std::string& title) {
  // For example "..\CT/1:2" first becomes ".._CT_1_2" and then, with its leading dots gone,
  // "_CT_1_2".
  std::string out;
  for (unsigned char ch : title) {
    if (ch < 0x20 || ch == 0x7f || ch == '/' || ch == '\\' || ch == ':') {
      out += '_';
    } else {
      out += static_cast<char>(ch);
    }
  }
  while (!out.empty() && out.front() == '.') out.erase(out.begin());
  if (out.size() > 255) {
    // Steps back while the first byte to be dropped is a UTF-8 continuation byte. If a three-byte
    // character fills bytes 254 to 256, cut goes from 255 to 254 and the whole character is left
    // out.
    size_t cut = 255;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  // Reached for an empty title and for one made only of dots.
  if (out.empty()) out = "Derived";
  return out;
}

// The folder the sequence's files go into: a new one named after it, else the chosen folder.
fs::path MakeTargetFolder(const fs::path& base, const std::string& name) {
  std::error_code ec;
  fs::path target = base / name;
  // create_directory also answers false when the folder is already there, so the exists test tells
  // a taken name from a folder that cannot be made. Only a taken name is worth another try.
  if (fs::create_directory(target, ec)) return target;
  if (!fs::exists(target)) return base;
  // Tries _000 to _999: if "Axial" and "Axial_000" are taken, the files go into "Axial_001". An
  // earlier save's folder is thus never reused, unless all the names are taken and the chosen
  // folder itself serves.
  for (int i = 0; i < 1000; ++i) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%03d", i);
    target = base / (name + suffix);
    if (fs::create_directory(target, ec)) return target;
    if (!fs::exists(target)) return base;
  }
  return base;
}

}  // namespace

void SetDerivedFolderChooser(
    std::function<media::OSErr(const std::string&, const std::string&, dk_FileSpec*)> chooser) {
  Chooser() = std::move(chooser);
}

const dk_FileSpec& GetDerivedSaveFolder() { return RememberedFolder(); }

media::OSErr CopyImageFileToFolder(const std::string& folder, dk_ImageFile* file) {
  dk_ImageSource* source = file != nullptr ? file->GetImageSource() : nullptr;
  dk_FileSpec spec;
  // The order matters: GetFileSpec fills spec before its path is tested, and is called only on a
  // source that exists.
  if (source == nullptr || source->GetFileSpec(spec) != media::noErr || spec.Path().empty()) {
    RECORD_ERROR(media::paramErr);
    return media::paramErr;
  }
  const std::string name = SafeFolderName(source->GetLongFileName());
  const fs::path destination = fs::path(folder) / (name + ".dcm");
  // equivalent compares the files themselves, not the spelling of their paths, so a source reached
  // through a link or another path is recognized too.
  std::error_code ec;
  // Never over the file it is copied from.
  if (fs::exists(destination, ec) && fs::equivalent(destination, spec.Path(), ec)) {
    RECORD_ERROR(media::paramErr);
    return media::paramErr;
  }
  // The temporary file lies in the destination folder so that the rename stays within one file
  // system. A leftover of the same name from an interrupted copy is overwritten instead of making
  // this one fail.
  const fs::path partial = fs::path(folder) / ("." + name + ".partial");
  fs::copy_file(spec.Path(), partial, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(partial, destination, ec);
  if (ec) {
    // The cleanup reuses ec, so the original cause is lost here and the caller gets ioErr for a
    // failed copy and a failed rename alike.
    fs::remove(partial, ec);
    RECORD_ERROR(media::ioErr);
    return media::ioErr;
  }
  return media::noErr;
}

// Saves without asking for a folder or showing an alert; both are left to the callers, which must
// set RememberedFolder first.
media::OSErr SaveDerivedToFolder(dk_SequenceBase* s) {
  if (s == nullptr) return media::paramErr;
  char title[512] = {0};
  s->GetFileSafeTitle(title);
  const fs::path folder = MakeTargetFolder(RememberedFolder().Path(), SafeFolderName(title));
  int32_t files = 0;
  for (dk_DicomBaseElem* c = s->FirstChild(); c != nullptr; c = c->Next())
    if (dynamic_cast<dk_ImageFile*>(c) != nullptr) ++files;

  dk_LoadProgress* progress = GetLoadProgress();
  std::unique_ptr<zut_LoadProgressScope> own;
  const bool reformat =
      s->GetSequenceType() == kSequenceMPRX || s->GetSequenceType() == kSequenceMPRY;
  // A progress display that is already open is reused with its range set to this sequence's files.
  // Otherwise only the MPR types open one, which lasts until this function returns; other types
  // are then saved with no display and no way to cancel.
  if (progress == nullptr && reformat) {
    own = std::make_unique<zut_LoadProgressScope>();
    progress = GetLoadProgress();
    // The upper end is files + 1 because the value is set before each copy: with 4 files it stands
    // at 4 of 5 while the last one is being written.
    if (progress != nullptr) progress->Open(Format(kSavingTitleEntry, title), 1, 1, files + 1);
  } else if (progress != nullptr) {
    progress->SetRange(1, files + 1);
  }
  int32_t n = 0;
  // A file that cannot be copied does not stop the others; the sequence counts as saved only
  // when every file is, so that closing still offers to save it.
  media::OSErr first = media::noErr;
  for (dk_DicomBaseElem* c = s->FirstChild(); c != nullptr; c = c->Next()) {
    auto* file = dynamic_cast<dk_ImageFile*>(c);
    if (file == nullptr) continue;
    ++n;
    if (progress != nullptr) {
      progress->SetText(Format(kFileProgressEntry, nullptr, n, files));
      progress->SetValue(n);
      // Cancelling keeps the files copied so far, and the sequence stays unsaved because SetSaved
      // is not reached.
      if (progress->Poll()) return media::userCanceledErr;
    }
    const media::OSErr err = CopyImageFileToFolder(folder.string(), file);
    if (first == media::noErr) first = err;
  }
  if (first == media::noErr) s->SetSaved(true);
  return first;
}

namespace {

// Runs `work` with every idler suspended.
template <typename Work>
media::OSErr WithIdlersSuspended(Work&& work) {
  // Work hands back its result as a code, so a return from the middle of it, as on a cancel, still
  // comes through ResumeAll.
  if (gIdleManager != nullptr) gIdleManager->SuspendAll();
  const media::OSErr err = work();
  if (gIdleManager != nullptr) gIdleManager->ResumeAll();
  return err;
}

// A range test that relies on the order of the enumeration: a derived type with a value outside
// MIP to MPRY would be refused here and skipped when saving all.
bool IsDerived(const dk_SequenceBase* s) {
  return s != nullptr && s->GetSequenceType() >= kSequenceMIP &&
         s->GetSequenceType() <= kSequenceMPRY;
}

}  // namespace

media::OSErr SaveDerivedSequence(dk_SequenceBase* s) {
  if (!IsDerived(s)) return media::paramErr;
  dk_FileSpec chosen;
  media::OSErr err = AskForWritableFolder(std::string(), &chosen);
  if (err != media::noErr) {
    Report(err);
    return err;
  }
  err = WithIdlersSuspended([&] {
    // Must come before SaveDerivedToFolder, which reads the remembered folder. An empty choice
    // leaves the earlier folder in force.
    if (!chosen.Path().empty()) RememberedFolder() = dk_FileSpec(chosen.Path(), true);
    return SaveDerivedToFolder(s);
  });
  Report(err);
  return err;
}

media::OSErr SaveAllUnsavedDerived(dk_DicomBaseElem* root, int32_t projections, int32_t reformats) {
  dk_FileSpec chosen;
  media::OSErr err = AskForWritableFolder(
      GetLocalizedString(res::ExportAndNetworkTexts, kSeparateFoldersEntry), &chosen);
  if (err != media::noErr) {
    Report(err);
    return err;
  }
  // The two counts serve only the progress display; the walk below decides what is saved. They
  // should match the unsaved derived sequences under root, or the "(3/5)" in the text will be off.
  const int32_t total = projections + reformats;
  std::unique_ptr<zut_LoadProgressScope> own;
  dk_LoadProgress* progress = GetLoadProgress();
  if (total > 1 && progress == nullptr) {
    own = std::make_unique<zut_LoadProgressScope>();
    progress = GetLoadProgress();
    if (progress != nullptr)
      progress->Open(GetLocalizedString(res::ProgressTexts, kSavingEntry), 1, 1, total + 1);
  }
  err = WithIdlersSuspended([&]() -> media::OSErr {
    if (!chosen.Path().empty()) RememberedFolder() = dk_FileSpec(chosen.Path(), true);
    int32_t count = 0;
    media::OSErr first = media::noErr;
    for (dk_SequenceBase* s = GetFirstSequence(root); s != nullptr; s = FindNextSequence(s)) {
      if (!IsDerived(s) || s->IsSaved()) continue;
      ++count;
      // The sequence text is written only to a display opened here; one opened by a caller keeps
      // its own, apart from what SaveDerivedToFolder sets for each file.
      if (progress != nullptr && own != nullptr) {
        char title[512] = {0};
        s->GetFileSafeTitle(title);
        progress->SetText(Format(kSequenceProgressEntry, title, count, total));
        if (progress->Poll()) return media::userCanceledErr;
      }
      const media::OSErr saved = SaveDerivedToFolder(s);
      // A cancel inside one sequence ends the whole run, while other errors let the next sequences
      // go on and the first of them is reported.
      if (saved == media::userCanceledErr) return saved;
      if (first == media::noErr) first = saved;
    }
    return first;
  });
  // Releases the progress display before Report can put up an alert. `progress` may point into it
  // and must not be used after this.
  own.reset();
  Report(err);
  return err;
}
