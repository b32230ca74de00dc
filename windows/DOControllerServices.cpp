/*
 * Turns a menu or context-menu command into a call on the installed export runners. Each request
 * first takes the runners and the view mode, then works out from the place it came from which
 * sequence or file, frame and scope it covers, and drops out when nothing was found. The patient
 * table, where a row may be anything from a patient down to a file, has its own pick that both
 * requests share. The runners sit in one process-wide pointer that is not owned here, so whoever
 * installs them must keep them alive while they are installed.
 */
#include "windows/DOControllerServices.h"

#include <optional>

#include "app/dk_Preferences.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_Message.h"
#include "dicom_model/dk_SequenceBase.h"

namespace {

DOExportServices* gExportServices = nullptr;

// Walks down the first children until it meets a file, so a node of any level will do and a file
// answers itself. Null when the branch ends before a file is reached; the cast at the end is sound
// because the loop stops only on null or on a file.
dk_ImageFile* FirstFileOf(dk_DicomBaseElem* node) {
  while (node != nullptr && dynamic_cast<dk_ImageFile*>(node) == nullptr) node = node->FirstChild();
  return static_cast<dk_ImageFile*>(node);
}

// The file a file request works on: the sequence's current file when it has frames, else
// its first file.
dk_ImageFile* RequestFileOf(dk_SequenceBase* s) {
  // A null sequence is accepted, so callers can hand over the result of a failed cast or an absent
  // current sequence unchecked.
  if (s == nullptr) return nullptr;
  dk_ImageFile* f = s->HasFrames() ? s->GetCurrentFile() : nullptr;
  return f != nullptr ? f : FirstFileOf(s);
}

}  // namespace

DOExportServices* GetExportServices() { return gExportServices; }

void SetExportServices(DOExportServices* services) { gExportServices = services; }

bool ExportCommandAvailable() {
  // Without runners the command is simply unavailable; the null test has to come first.
  return gExportServices != nullptr && gExportServices->ExportAvailable();
}

bool AnonymizeCommandAvailable() {
  return gExportServices != nullptr && gExportServices->AnonymizeAvailable();
}

// Clears all three outputs before anything can fail, so a pick that finds nothing leaves
// kScopeNone, which is what both callers test. The frame stays 0 except for a file row.
dk_SequenceBase* DORequests::PickByPatientRow(int32_t* scope, dk_ImageFile** file, int32_t* frame) {
  *scope = kScopeNone;
  *file = nullptr;
  *frame = 0;
  if (links_.patientTable == nullptr) return nullptr;
  dk_DicomBaseElem* node = links_.patientTable->SelectedNode();
  const int32_t level = links_.patientTable->SelectedRowLevel();
  // The level indexes a five-entry table below, so anything outside 0 to 4 must be turned away
  // here.
  if (node == nullptr || level < 0 || level > 4) return nullptr;
  dk_SequenceBase* s = nullptr;
  switch (level) {
    // A patient row goes to its first study and from there past the series level to a sequence; a
    // patient without studies picks nothing.
    case 0: {
      dk_DicomBaseElem* study = node->FirstChild();
      s = study != nullptr ? dynamic_cast<dk_SequenceBase*>(study->GetGrandchild(1)) : nullptr;
      break;
    }
    case 1:
      s = dynamic_cast<dk_SequenceBase*>(node->GetGrandchild(1));
      break;
    case 2:
      // A series row, or a sequence standing for its slice-merging series.
      s = dynamic_cast<dk_SequenceBase*>(node);
      if (s == nullptr) s = dynamic_cast<dk_SequenceBase*>(node->FirstChild());
      break;
    case 3:
      s = dynamic_cast<dk_SequenceBase*>(node);
      break;
    // A file row keeps the file itself and takes the sequence from its parent, which also gives
    // the file's frame number.
    case 4:
      *file = dynamic_cast<dk_ImageFile*>(node);
      s = *file != nullptr ? dynamic_cast<dk_SequenceBase*>(node->Parent()) : nullptr;
      if (s != nullptr) *frame = s->FindFrameOfElement(*file);
      break;
    default:
      break;
  }
  // The file may already be set here when its parent is no sequence, so callers must go by the
  // scope and not by the file alone.
  if (s == nullptr) return nullptr;
  // Ordered by row level: level 0 gives kScopePatient (6), level 2 kScopeSeries (4) and level 4
  // kScopeFile (2).
  static constexpr int32_t kScopeByLevel[5] = {kScopePatient, kScopeStudy, kScopeSeries,
                                               kScopeSequence, kScopeFile};
  *scope = kScopeByLevel[level];
  // Rows above file level have named no file yet; the picked sequence supplies one.
  if (*file == nullptr) *file = RequestFileOf(s);
  return s;
}

std::optional<DORequests::Context> DORequests::Start() const {
  DOExportServices* services = GetExportServices();
  if (services == nullptr) return std::nullopt;
  const bool patientList = host_.GetViewMode() == kViewPatientList;
  return Context{services, patientList, patientList ? kScopeSequence : kScopeFile};
}

void DORequests::RunExport(int32_t code) {
  const std::optional<Context> context = Start();
  if (!context) return;
  const auto [services, patientList, listScope] = *context;
  dk_SequenceBase* s = nullptr;
  int32_t frame = 0;
  int32_t scope = kScopeNone;
  switch (code) {
    case kMsgCodeExport: {
      s = host_.GetCurrentSequence();
      frame = s != nullptr ? s->GetCurrentFrame() : 0;
      // The menu export starts from the source used last, which may not fit the present view. A
      // stored kScopeSequence (3) becomes kScopeFile (2) outside the patient list and the reverse
      // inside it, while wider scopes such as kScopeStudy pass unchanged.
      scope = links_.prefs != nullptr && links_.prefs->HasRecord()
                  ? links_.prefs->Record().lastExportSource
                  : kScopeSequence;
      if (patientList && scope == kScopeFile) scope = kScopeSequence;
      if (!patientList && scope == kScopeSequence) scope = kScopeFile;
      break;
    }
    case kMsgCodeContextExportFirst + kContextPlaceImageView:
      if (links_.frameGrid != nullptr && links_.frameGrid->IsCurrentImageNonDicom() &&
          links_.frameGrid->GetCurrentItem(&s, &frame))
        scope = listScope;
      break;
    case kMsgCodeContextExportFirst + kContextPlacePatientList: {
      if (!patientList) break;
      dk_ImageFile* file = nullptr;
      s = PickByPatientRow(&scope, &file, &frame);
      break;
    }
    case kMsgCodeContextExportFirst + kContextPlaceFileList:
      if (!patientList && links_.fileTable != nullptr &&
          links_.fileTable->SelectedFileHasFrames()) {
        s = dynamic_cast<dk_SequenceBase*>(links_.fileTable->SelectedNode());
        scope = kScopeFile;
      }
      break;
    case kMsgCodeContextExportFirst + kContextPlaceThumbnails:
      if (links_.indexStrip != nullptr) {
        // The thumbnail the context menu was opened on, which need not be the one shown.
        s = dynamic_cast<dk_SequenceBase*>(
            links_.indexStrip->GetItemNode(links_.indexStrip->GetContextItem()));
        scope = listScope;
      }
      break;
    default:
      break;
  }
  // Covers every case above that found nothing, including a code no case knows.
  if (s == nullptr || scope == kScopeNone) return;
  services->RunExportCommand(scope, host_.GetViewMode(),
                             links_.window != nullptr ? links_.window->ImageWin() : nullptr, s,
                             frame);
}

// A menu code is the request itself, while a context-menu code packs the request and the place
// together. Both are separated first, so that the choice of file depends on the place alone and
// the final dispatch on the request alone.
void DORequests::RunFileRequest(int32_t family, int32_t code) {
  const std::optional<Context> context = Start();
  if (!context) return;
  const auto [services, patientList, listScope] = *context;
  dk_ImageFile* file = nullptr;
  int32_t scope = kScopeNone;
  // The request and where it was asked for; a menu command comes from no place.
  constexpr int32_t kFromMenu = -1;
  int32_t request = code;
  int32_t place = kFromMenu;
  if (family == kMsgFamilyContextCommand) {
    request = code < kMsgCodeContextExportDicomFirst ? kMsgCodeAnonymize : kMsgCodeExportDicomData;
    // The remainder gives both runs of context codes the same place numbers. This holds only while
    // the two runs start a multiple of kContextPlaceCount apart and list the places in the same
    // order.
    place = (code - kMsgCodeContextAnonymizeFirst) % kContextPlaceCount;
  }
  switch (place) {
    case kFromMenu:
      file = RequestFileOf(host_.GetCurrentSequence());
      scope = listScope;
      break;
    case kContextPlaceImageView: {
      dk_SequenceBase* s = nullptr;
      int32_t frame = 0;
      if (links_.frameGrid != nullptr && links_.frameGrid->GetCurrentItem(&s, &frame) &&
          s != nullptr) {
        // The frame under the view decides the file; a sequence without frames, or a frame without
        // an element, falls back to the first file.
        file = s->HasFrames() ? s->GetFrameElement(frame) : nullptr;
        if (file == nullptr) file = FirstFileOf(s);
        scope = listScope;
      }
      break;
    }
    case kContextPlacePatientList: {
      if (!patientList) break;
      int32_t frame = 0;
      (void)PickByPatientRow(&scope, &file, &frame);  // unpicked: the scope stays
      break;
    }
    case kContextPlaceFileList:
      if (!patientList && links_.fileTable != nullptr && links_.fileTable->SelectedFileIsDicom()) {
        file = FirstFileOf(links_.fileTable->SelectedNode());
        scope = kScopeFile;
      }
      break;
    case kContextPlaceThumbnails:
      if (links_.indexStrip != nullptr) {
        auto* s = dynamic_cast<dk_SequenceBase*>(
            links_.indexStrip->GetItemNode(links_.indexStrip->GetContextItem()));
        // In the patient list the thumbnail's current file is taken, elsewhere the first file
        // below its node.
        file = s == nullptr ? nullptr : patientList ? RequestFileOf(s) : FirstFileOf(s);
        scope = listScope;
      }
      break;
    default:
      break;
  }
  // Both are tested because a patient-table pick can leave a file behind without a scope.
  if (file == nullptr || scope == kScopeNone) return;
  zut_ImageWin* win = links_.window != nullptr ? links_.window->ImageWin() : nullptr;
  if (request == kMsgCodeAnonymize) {
    services->RunAnonymize(win, scope, file, patientList);
  } else if (request == kMsgCodeExportDicomData) {
    services->RunMetadataExport(win, scope, file, patientList);
  } else if (request == kMsgCodeDicomSend) {
    // The dialog shows its own failures.
    (void)services->RunDicomSendDialog(patientList, file, win, scope);  // see above
  }
}
