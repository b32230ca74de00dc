/*
 * Hands a window's export, anonymize and metadata requests to callables that may be unset, in
 * which case nothing happens, and sends DICOM send requests straight to the dialog.
 */
#include "net/zut_FileCommandServices.h"

#include "dicom_model/dk_ImageFile.h"
#include "net/zut_DICOMSendDialog.h"

void zut_FileCommandServices::RunExportCommand(int32_t scope, int32_t viewMode,
                                               zut_ImageWin* window, dk_SequenceBase* sequence,
                                               int32_t frame) {
  if (runExport) runExport(scope, viewMode, window, sequence, frame);
}

void zut_FileCommandServices::RunAnonymize(zut_ImageWin* window, int32_t scope, dk_ImageFile* file,
                                           bool patientList) {
  if (runAnonymize) runAnonymize(window, scope, file, patientList);
}

void zut_FileCommandServices::RunMetadataExport(zut_ImageWin* window, int32_t scope,
                                                dk_ImageFile* file, bool patientList) {
  if (runMetadataExport) runMetadataExport(window, scope, file, patientList);
}

media::OSErr zut_FileCommandServices::RunDicomSendDialog(bool batchAllowed, dk_ImageFile* file,
                                                         zut_ImageWin* window, int32_t scope) {
  // The leading :: picks the free function; the plain name would find this member. batchAllowed
  // becomes wider there.
  return ::RunDicomSendDialog(file, window, static_cast<int16_t>(scope), batchAllowed);
}

bool zut_FileCommandServices::ExportAvailable() const {
  // An unset exportAvailable counts as no, even when a runner is set.
  return runExport && exportAvailable && exportAvailable();
}

zut_FileCommandServices& GetFileCommandServices() {
  // Made on the first call and then kept, so callables set on it stay set.
  static zut_FileCommandServices services;
  return services;
}
