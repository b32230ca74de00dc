#pragma once
// The DICOM graphics exporter ('grex'/'DICM'): writes anonymized copies of DICOM files. Its
// input is a DICOM file given as data (a data reference, a file or a handle) or through a DICOM
// graphics importer; its output is the input's bytes with the values of the listed attributes
// overwritten by neutral values valid for their VRs, in any transfer syntax: the pixel data,
// encapsulated fragments and offset tables included, stays as it is. Everything else a graphics
// exporter does goes to the base exporter it opens for itself.
//
// Beyond the listed tags the copy also loses, at every nesting level:
//   - the value of every private element (odd group; group lengths and private creators stay,
//     they keep the structure readable);
//   - every value inside a listed or private sequence (the sequence itself, its items and their
//     headers stay), since such a sequence as a whole describes the patient or the visit;
// and a listed group 0x5000 or 0x6000 stands for every group of its repeating range (curves
// and overlays: 50xx, 60xx). An element whose VR nothing tells and whose length is undefined is
// a sequence and is walked as one; one of defined length that the copy loses is written empty.
// The copy's meta group is its own (what the data set is and who wrote it): an element of the
// meta group's group anywhere else in the source is left out of the copy.
// Each Patient ID becomes the pseudonym of its source ID, one per source patient for the life of
// the program and of one length whatever the source's: the lengths around it follow. The copy
// says that it was de-identified (Patient Identity Removed, De-identification Method).
// A copy is kept only when it reads back as DICOM in the source's transfer syntax with nothing
// left to anonymize; a deflated data set that would inflate past what the spool holds
// (kInflatedTooLargeErr), or a file whose bytes and parse disagree, is refused.

#include <cstdint>

#include "components/ComponentFrame.h"
#include "components/DicomErrors.h"
#include "dicom_model/dk_DicomParserCalls.h"
#include "media/ComponentRequests.h"
#include "media/Components.h"
#include "media/GraphicsExporter.h"

namespace dicom {

constexpr media::FourCC kDicomExporterType = 'grex';
constexpr uint32_t kDicomExporterVersion = 0x00010003;

// The exporter's own request numbers.
enum : int16_t {
#define DICOM_EXPORTER_REQUEST MEDIA_REQUEST_CONSTANT
#include "components/DicomExporter.def"
};

// The argument of the tag-list request: `count` tags, group first, element second.
struct AnonymizeTagListRecord {
  int32_t count = 0;
  const DicomTag* tags = nullptr;
};

extern const ComponentRegistration kExporterRegistration;

// The component's entry routine.
[[nodiscard]] media::ComponentResult DicomExporterDispatch(const media::ComponentParameters& params,
                                                           void* storage);

// Client calls: one per request of components/DicomExporter.def.
#define DICOM_EXPORTER_REQUEST MEDIA_REQUEST_CALL
#include "components/DicomExporter.def"

// The exporter's own requests as it answers them: one method per request, named after its call.
class DicomExporterRequests {
 public:
  virtual ~DicomExporterRequests() = default;
#define DICOM_EXPORTER_REQUEST MEDIA_REQUEST_METHOD
#include "components/DicomExporter.def"
};

// The neutral value of a VR (the parser's four-character code), written over `length` bytes: a
// binary value, or one of a VR nothing tells, becomes zeros.
void AnonymizeValue(media::FourCC vrCode, uint32_t length, uint8_t* value);

}  // namespace dicom
