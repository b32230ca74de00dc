#pragma once
// The file commands that a window's controller hands on (export, anonymize, metadata export,
// DICOM send), installed once at start-up. Send runs the send dialog; the export runners are
// set in the functions below as the export layer provides them, and until then those requests
// are dropped as they were before.

#include <functional>

#include "windows/DOControllerServices.h"

class zut_FileCommandServices : public DOExportServices {
 public:
  std::function<void(int32_t scope, int32_t viewMode, zut_ImageWin* window,
                     dk_SequenceBase* sequence, int32_t frame)>
      runExport;
  std::function<void(zut_ImageWin* window, int32_t scope, dk_ImageFile* file, bool patientList)>
      runAnonymize;
  std::function<void(zut_ImageWin* window, int32_t scope, dk_ImageFile* file, bool patientList)>
      runMetadataExport;
  // Whether the image export can run (it needs its dialog).
  std::function<bool()> exportAvailable;

  void RunExportCommand(int32_t scope, int32_t viewMode, zut_ImageWin* window,
                        dk_SequenceBase* sequence, int32_t frame) override;
  void RunAnonymize(zut_ImageWin* window, int32_t scope, dk_ImageFile* file,
                    bool patientList) override;
  void RunMetadataExport(zut_ImageWin* window, int32_t scope, dk_ImageFile* file,
                         bool patientList) override;
  [[nodiscard]] media::OSErr RunDicomSendDialog(bool batchAllowed, dk_ImageFile* file,
                                                zut_ImageWin* window, int32_t scope) override;
  bool ExportAvailable() const override;
  bool AnonymizeAvailable() const override { return static_cast<bool>(runAnonymize); }
};

// The program's one instance, installed with SetExportServices by the program's entry.
zut_FileCommandServices& GetFileCommandServices();
