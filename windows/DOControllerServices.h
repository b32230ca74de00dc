#pragma once
// The export, anonymization, metadata export and DICOM send commands as the window controller
// calls them. The export and network layers come after the windows and install their runners
// at start-up; until they do, the requests are dropped.

#include <cstdint>
#include <optional>

#include "media/MediaTypes.h"
#include "windows/DOControllerPorts.h"

class dk_DicomBaseElem;
class dk_ImageFile;
class dk_SequenceBase;
class zut_ImageWin;
class zut_Prefs;

// Parts of the list a request covers.
enum DOExportScope : int32_t {
  kScopeNone = 0,
  kScopeFile = 2,
  kScopeSequence = 3,
  kScopeSeries = 4,
  kScopeStudy = 5,
  kScopePatient = 6,
};

class DOExportServices {
 public:
  virtual ~DOExportServices() = default;
  // Each reports its own failures to the user.
  virtual void RunExportCommand(int32_t scope, int32_t viewMode, zut_ImageWin* window,
                                dk_SequenceBase* sequence, int32_t frame) = 0;
  virtual void RunAnonymize(zut_ImageWin* window, int32_t scope, dk_ImageFile* file,
                            bool patientList) = 0;
  virtual void RunMetadataExport(zut_ImageWin* window, int32_t scope, dk_ImageFile* file,
                                 bool patientList) = 0;
  // Without batch permission only the file is sent.
  [[nodiscard]] virtual media::OSErr RunDicomSendDialog(bool batchAllowed, dk_ImageFile* file,
                                                        zut_ImageWin* window, int32_t scope) = 0;
  // Whether the image export can run: it needs its dialog.
  virtual bool ExportAvailable() const { return false; }
  // Whether anonymized copies can be written.
  virtual bool AnonymizeAvailable() const { return false; }
};

// The process's runners; null until installed. Not owned.
DOExportServices* GetExportServices();
void SetExportServices(DOExportServices* services);
// The export commands are enabled only when the installed runners can export.
bool ExportCommandAvailable();
// The anonymize commands likewise, once the anonymizer is installed.
bool AnonymizeCommandAvailable();

// The window's requests of the runners, from its menus and context menus: the sequence or file
// each covers and its scope, by where it was asked for (the image view, the patient list, the
// file list or the thumbnails).
class DORequests {
 public:
  class Host : public DOShownSequence {
   public:
    virtual int32_t GetViewMode() const = 0;
  };
  // The controller's own pointers, followed as they change; any may be null.
  struct Links {
    zut_Prefs* prefs;
    DOFrameGridPort* const& frameGrid;
    DOTablePort* const& patientTable;
    DOTablePort* const& fileTable;
    DOIndexStripPort* const& indexStrip;
    DOWindowPort* const& window;
  };

  DORequests(Host& host, const Links& links) : host_(host), links_(links) {}

  // The image export, from the menu or a context menu.
  void RunExport(int32_t code);
  // Anonymize, metadata export and DICOM send; from the menu (family 17) or a context menu.
  void RunFileRequest(int32_t family, int32_t code);

 private:
  // What every request starts from: the runners (none installed: no request runs), whether it
  // was asked in the patient list, and the scope of a list item there.
  struct Context {
    DOExportServices* services;
    bool patientList;
    int32_t listScope;
  };
  std::optional<Context> Start() const;
  // The node a patient-table row stands for, by its level, with the scope of that level.
  dk_SequenceBase* PickByPatientRow(int32_t* scope, dk_ImageFile** file, int32_t* frame);

  Host& host_;
  Links links_;
};
