#pragma once
// The export, anonymization, metadata export and DICOM send commands as the window controller
// calls them. The export and network layers come after the windows and install their runners
// at start-up; until they do, the requests are dropped.

#include <cstdint>

#include "media/MediaTypes.h"

class dk_DicomBaseElem;
class dk_ImageFile;
class dk_SequenceBase;
class zut_ImageWin;

// Parts of the list a request covers.
enum DOExportScope : int32_t {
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
