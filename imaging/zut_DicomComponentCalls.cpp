/*
 * Answers whether a request number is among a component's own, by switches whose cases come from
 * the .def lists the header also uses.
 */
#include "imaging/zut_DicomComponentCalls.h"

namespace dicom {

bool IsDicomImporterRequest(int16_t what) {
  switch (what) {
#define DICOM_IMPORTER_REQUEST MEDIA_REQUEST_IS
#include "imaging/zut_DicomImporterRequests.def"
    default:
      return false;
  }
}

bool IsDicomDecompressorRequest(int16_t what) {
  switch (what) {
#define DICOM_DECOMPRESSOR_REQUEST MEDIA_REQUEST_IS
#include "imaging/zut_DicomDecompressorRequests.def"
    default:
      return false;
  }
}

}  // namespace dicom
