#include "export/zut_ExportDlog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <utility>

#include "app/dk_Preferences.h"
#include "app/zut_AppHelpers.h"
#include "app/zut_InterfaceMetrics.h"
#include "app/zut_OpenDialog.h"
#include "app/zut_StringUtils.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "export/zut_ExportFormats.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "media/GraphicsExporter.h"
#include "tables/zut_CheckBox.h"
#include "tables/zut_SeparatorLine.h"
#include "tables/zut_StaticText.h"

namespace {

using media::OSErr;

constexpr int16_t kTexts = 1204;
constexpr int16_t kTitleEntry = 1;
constexpr int16_t kSaveSeriesEntry = 6;
constexpr int16_t kSaveMovieEntry = 7;
constexpr int16_t kSaveImageEntry = 8;
constexpr int16_t kExportEntry = 23;
constexpr int16_t kCancelEntry = 24;
constexpr int16_t kWhatEntry = 28;
constexpr int16_t kAsEntry = 57;
constexpr int16_t kFramesEntry = 58;
constexpr int16_t kMoviesEntry = 59;
constexpr int16_t kFormatEntry = 61;
constexpr int32_t kChanged = 'EWCA';
constexpr int32_t kListModeFiles = 2;
constexpr media::FourCC kJpeg = media::MakeFourCC("JPEG");
// The frame flag that the relaxed cine readiness lets through.
constexpr int32_t kRelaxedFlag = 0x20;

// The scope buttons' texts and scopes, in the order of the buttons.
struct ScopeButton {
  int16_t entry;
  int32_t scope;
};
constexpr ScopeButton kPatientListButtons[] = {
    {29, kExportScopeFrame}, {30, kExportScopeSequence}, {32, kExportScopeSeries},
    {33, kExportScopeStudy}, {34, kExportScopePatient},  {35, kExportScopeAllPatients},
    {36, kExportScopeMarked}};
constexpr ScopeButton kFileListButtons[] = {
    {29, kExportScopeFrame}, {31, kExportScopeFile}, {37, kExportScopeFolder}};

std::function<void(CP_Dialog&)>& DialogHook() {
  static std::function<void(CP_Dialog&)> hook;
  return hook;
}
ExportOutputChooser& OutputChooser() {
  static ExportOutputChooser chooser;
  return chooser;
}

std::string Title(dk_DicomBaseElem* e) {
  char buffer[1024] = "";
  if (e) e->GetTitle(buffer);
  return buffer;
}

// The patterns are ours: a number and a name, in the order the entry names them.
std::string NumberAndName(int16_t entry, int32_t n, const std::string& name) {
  char out[1200];
  std::snprintf(out, sizeof out, GetLocalizedString(kTexts, entry).c_str(), n, name.c_str());
  return out;
}
std::string NameAndNumber(int16_t entry, const std::string& name, int32_t n) {
  char out[1200];
  std::snprintf(out, sizeof out, GetLocalizedString(kTexts, entry).c_str(), name.c_str(), n);
  return out;
}
std::string Counted(int16_t one, int16_t many, const std::string& name, int32_t n) {
  return n == 1 ? NameAndNumber(one, name, n) : NameAndNumber(many, name, n);
}

bool Exportable(dk_SequenceBase* seq) {
  if (!seq || seq->GetFrameCount() <= 0) return false;
  const bool relaxed =
      gPrefs == nullptr || !gPrefs->HasRecord() || gPrefs->Record().cineReadinessMode == 1;
  const int32_t mask = relaxed ? ~kRelaxedFlag : ~0;
  return seq->CountFramesWithFlags(mask) == 0;
}

// Opens the exporter of `position` (in the Format menu's order) when it is not the open one,
// with the settings kept from the last graphics export.
void ChooseGraphicsExporter(zut_ExportSettings* s, const std::vector<ExporterEntry>& list,
                            int32_t position) {
  if (position < 1 || position > static_cast<int32_t>(list.size())) return;
  if (position == s->graphicsPosition && s->graphicsInstance) return;
  const ExporterEntry& entry = list[ExportFormatsByName(list)[position - 1]];
  if (s->graphicsInstance) (void)media::CloseComponent(s->graphicsInstance);
  s->graphicsInstance = nullptr;
  s->graphicsEntry = entry;
  if (media::OpenAComponent(entry.component, &s->graphicsInstance) != media::noErr)
    s->graphicsInstance = nullptr;
  s->graphicsPosition = position;
  if (!s->graphicsInstance || gPrefs == nullptr) return;
  if (media::QTAtomContainer kept = gPrefs->GetImageExportSettings()) {
    // Settings of another format that this exporter does not take leave its own defaults.
    (void)media::GraphicsExportSetSettingsFromAtomContainer(s->graphicsInstance, kept);
    (void)media::QTDisposeAtomContainer(kept);
  }
}

std::string CurrentName(const zut_ExportSettings& s) {
  std::string name;
  dk_ImageFile* file = s.sequence ? s.sequence->GetCurrentFile() : nullptr;
  if (dk_ImageSource* source = file ? file->GetImageSource() : nullptr) {
    name = source->GetLongFileName();
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
  }
  if (name.empty()) name = Title(s.sequence);
  if (s.scope == kExportScopeFrame) name += "_" + std::to_string(s.currentFrame);
  return name;
}

}  // namespace

int32_t FindExporterPosition(const std::vector<ExporterEntry>& entries,
                             media::Component component) {
  const std::vector<size_t> order = ExportFormatsByName(entries);
  for (size_t i = 0; i < order.size(); ++i)
    if (entries[order[i]].component == component) return static_cast<int32_t>(i + 1);
  return 0;
}

std::string DescribeExportScope(const zut_ExportSettings& s) {
  dk_SequenceBase* seq = s.sequence;
  if (!seq) return {};
  const bool files = s.listMode == kListModeFiles;
  dk_DicomBaseElem* series = seq->Parent();
  dk_DicomBaseElem* study = series ? series->Parent() : nullptr;
  dk_DicomBaseElem* patient = study ? study->Parent() : nullptr;
  dk_DicomBaseElem* root = seq->GetRoot();
  switch (s.scope) {
    case kExportScopeFrame:
      return NumberAndName(files ? 52 : 38, s.currentFrame, Title(seq));
    case kExportScopeFile:
    case kExportScopeSequence:
      return files ? Counted(53, 54, Title(seq), seq->GetFrameCount())
                   : Counted(39, 40, Title(seq), seq->GetFrameCount());
    case kExportScopeSeries:
      return series ? Counted(41, 42, Title(series), series->ChildCount()) : std::string();
    case kExportScopeStudy:
      return study ? Counted(43, 44, Title(study), study->CountGrandchildren()) : std::string();
    case kExportScopePatient: {
      if (!patient) return {};
      int32_t n = 0;
      for (dk_DicomBaseElem* st = patient->FirstChild(); st; st = st->Next())
        n += st->GetDescendantCount(1);
      return Counted(45, 46, Title(patient), n);
    }
    case kExportScopeAllPatients: {
      if (!root) return {};
      int32_t n = 0;
      for (dk_DicomBaseElem* p = root->FirstChild(); p; p = p->Next())
        n += p->GetDescendantCount(2);
      const int32_t patients = root->ChildCount();
      if (patients > 1) {
        char out[600];
        std::snprintf(out, sizeof out, GetLocalizedString(kTexts, 49).c_str(), patients, n);
        return out;
      }
      if (n == 1) return GetLocalizedString(kTexts, 47);
      char out[600];
      std::snprintf(out, sizeof out, GetLocalizedString(kTexts, 48).c_str(), n);
      return out;
    }
    case kExportScopeMarked: {
      const int32_t n = root ? root->CountMarkedSequences() : 0;
      if (n == 1) return GetLocalizedString(kTexts, 50);
      char out[600];
      std::snprintf(out, sizeof out, GetLocalizedString(kTexts, 51).c_str(), n);
      return out;
    }
    case kExportScopeFolder:
      return series ? Counted(55, 56, Title(series), series->CountNonFolderChildren())
                    : std::string();
    default:
      return {};
  }
}

void SetExportDialogHook(std::function<void(CP_Dialog&)> hook) { DialogHook() = std::move(hook); }
void SetExportOutputChooser(ExportOutputChooser chooser) { OutputChooser() = std::move(chooser); }

OSErr RunExportDialog(zut_ExportSettings* s) {
  if (!s || !s->sequence) return media::paramErr;
  const std::vector<ExporterEntry> graphics = ListExportGraphicsFormats();
  if (graphics.empty()) return media::paramErr;
  dk_SequenceBase* seq = s->sequence;
  const bool files = s->listMode == kListModeFiles;

  // The format starts on the one of the last export, else JPEG.
  media::FourCC wanted = kJpeg;
  if (gPrefs != nullptr && gPrefs->HasRecord() && gPrefs->Record().imageExporterType != 0)
    wanted = gPrefs->Record().imageExporterType;
  int32_t position = 0;
  for (const ExporterEntry& e : graphics)
    if (e.subtype == wanted) position = FindExporterPosition(graphics, e.component);
  if (position == 0)
    for (const ExporterEntry& e : graphics)
      if (e.subtype == kJpeg) position = FindExporterPosition(graphics, e.component);
  position = std::max(position, 1);

  const int32_t frames = seq->GetFrameCount();
  const bool exportable = Exportable(seq);
  dk_DicomBaseElem* root = seq->GetRoot();
  const bool anyMarked = root && root->CountMarkedSequences() > 0;
  if (s->scope == kExportScopeMarked && !anyMarked) s->scope = kExportScopeAllPatients;

  const int32_t m = 20, w = 520, h = 330;
  const int32_t bw = gButtonWidth > 0 ? gButtonWidth : 80;
  const int32_t bh = gButtonHeight > 0 ? gButtonHeight : 23;
  const int32_t c = m + 120;
  CP_Dialog dialog(nullptr, GetFrontWindow(), 100, 100, w, h,
                   GetLocalizedString(kTexts, kTitleEntry));
  CP_Pane* pane = dialog.GetRootPane();
  auto text = [&](int32_t top, int32_t left, int32_t width, int32_t height, const std::string& t) {
    return dialog.MakeControl<zut_StaticText>(CP_ControlFrame{top, left, width, height}, t);
  };
  text(18, m, c - m - 8, 16, GetLocalizedString(kTexts, kWhatEntry));
  const ScopeButton* table = files ? kFileListButtons : kPatientListButtons;
  const int32_t count = files ? 3 : 7;
  zut_RadioButtonGroup scopeGroup;
  std::vector<CP_RadioButton*> scopes;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t column = i < 4 ? 0 : 1, row = i < 4 ? i : i - 4;
    auto* b = pane->MakeSubPane<CP_RadioButton>(CP_Frame{18 + 18 * row, c + 180 * column, 176, 16},
                                                GetLocalizedString(kTexts, table[i].entry));
    scopeGroup.AddButton(b);
    scopes.push_back(b);
    bool enabled = exportable;
    if (i == 0) enabled = exportable && (!files || frames > 1);
    if (i == 1) enabled = exportable && (files || frames > 1);
    if (table[i].scope == kExportScopeMarked) enabled = anyMarked && frames > 0;
    if (!enabled) b->Disable();
  }
  // The requested scope's button; a sequence of one frame offers its frame.
  int32_t chosen = 0;
  for (int32_t i = 0; i < count; ++i)
    if (table[i].scope == s->scope) chosen = i;
  if (s->scope == kExportScopeSequence && frames <= 1) chosen = 0;
  if (!files && s->scope == kExportScopeFolder) chosen = 2;
  scopeGroup.SetChosen(scopes[chosen]);
  scopeGroup.SetMessage(kChanged);
  scopeGroup.AddListener(&dialog);
  zut_StaticText* description = text(96, c + 4, w - m - c - 4, 32, "");
  pane->MakeSubPane<zut_SeparatorLine>(CP_Frame{134, m, w - 2 * m, 4});

  text(152, m, c - m - 8, 16, GetLocalizedString(kTexts, kAsEntry));
  zut_RadioButtonGroup kindGroup;
  auto* framesButton = pane->MakeSubPane<CP_RadioButton>(CP_Frame{152, c, 120, 16},
                                                         GetLocalizedString(kTexts, kFramesEntry));
  auto* moviesButton = pane->MakeSubPane<CP_RadioButton>(CP_Frame{152, c + 130, 120, 16},
                                                         GetLocalizedString(kTexts, kMoviesEntry));
  kindGroup.AddButton(framesButton);
  kindGroup.AddButton(moviesButton);
  // No movie exporter is offered yet: every export writes frames.
  moviesButton->Disable();
  kindGroup.SetChosen(framesButton);
  kindGroup.SetMessage(kChanged);
  kindGroup.AddListener(&dialog);
  pane->MakeSubPane<zut_SeparatorLine>(CP_Frame{178, m, w - 2 * m, 4});

  text(200, m, c - m - 8, 16, GetLocalizedString(kTexts, kFormatEntry));
  auto* format = pane->MakeSubPane<CP_PopupMenu>(CP_Frame{196, c, 220, 20},
                                                 std::make_shared<CP_Menu>(), kChanged);
  (void)FillGraphicsFormatPopup(format, graphics);
  format->SetValue(position, false);
  dialog.ListenToControl(format);
  zut_StaticText* summary = text(h - m - bh - 28, m, w - 2 * m, 16, "");

  auto* cancel = dialog.MakeControl<CP_PushButton>(CP_ControlFrame{h - m - bh, w - m - bw, bw, bh},
                                                   GetLocalizedString(kTexts, kCancelEntry),
                                                   CP_Dialog::kCancel);
  auto* ok =
      dialog.MakeControl<CP_PushButton>(CP_ControlFrame{h - m - bh, w - 2 * bw - m - 16, bw, bh},
                                        GetLocalizedString(kTexts, kExportEntry), CP_Dialog::kOK);
  dialog.SetDefaultButton(ok);
  dialog.SetCancelButton(cancel);

  // The page into the settings, then the texts from them.
  auto store = [&] {
    const int32_t at = scopeGroup.GetChosenPosition();
    s->scope = at >= 1 && at <= count ? table[at - 1].scope : kExportScopeNone;
    s->exportFrames = true;
    ChooseGraphicsExporter(s, graphics, format->GetValue());
    description->SetText(DescribeExportScope(*s));
    summary->SetText(ExporterEntryName(s->graphicsEntry));
  };
  store();
  if (DialogHook()) DialogHook()(dialog);

  OSErr result = media::userCanceledErr;
  for (;;) {
    const int32_t message = dialog.RunModal();
    // Several controls may speak in one turn; the choices are read from the controls.
    store();
    if (message == kChanged) continue;
    if (message == CP_Dialog::kOK) result = s->graphicsInstance ? media::noErr : media::paramErr;
    break;
  }
  scopeGroup.RemoveListener(&dialog);
  kindGroup.RemoveListener(&dialog);
  return result;
}

OSErr AskForExportOutput(zut_ExportSettings* s) {
  if (!s) return media::paramErr;
  std::string extension;
  media::OSType code = 0;
  if (s->exportFrames && s->graphicsInstance &&
      media::GraphicsExportGetDefaultFileNameExtension(s->graphicsInstance, &code) ==
          media::noErr &&
      code != 0) {
    char trimmed[8] = "";
    OSTypeToTrimmedText(code, trimmed);
    extension = trimmed;
    for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (!extension.empty()) extension.insert(0, ".");
  }
  const std::string name = CurrentName(*s) + extension;
  const int16_t titleEntry = s->scope == kExportScopeSeries     ? kSaveSeriesEntry
                             : s->scope == kExportScopeSequence ? kSaveMovieEntry
                                                                : kSaveImageEntry;
  const std::string title = GetLocalizedString(kTexts, titleEntry);
  const std::string message = DescribeExportScope(*s).substr(0, 255);
  const bool folder =
      s->exportFrames ? s->scope > kExportScopeFrame : s->scope > kExportScopeSequence;
  dk_FileSpec chosen;
  OSErr err;
  if (OutputChooser()) {
    err = OutputChooser()(title, message, name, folder, &chosen);
  } else if (folder) {
    FolderDialogRequest request{title, message, {}};
    err = RunSelectFolderDialog(&request);
    chosen = request.chosen;
  } else {
    SaveDialogRequest request{title, message, name, {}};
    err = RunSaveFileDialog(&request);
    chosen = request.chosen;
  }
  if (err != media::noErr) return err;
  s->output = media::FSSpec{chosen.Path()};
  std::snprintf(s->extension, sizeof s->extension, "%s", extension.c_str());
  return media::noErr;
}

OSErr RunExportDialogAndAskOutput(zut_ExportSettings* settings, zut_ImageWin*) {
  OSErr err = RunExportDialog(settings);
  if (err == media::noErr) err = AskForExportOutput(settings);
  return err;
}
