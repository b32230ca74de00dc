#pragma once
// Exports of generated DICOM files: the components set up, a CT file, an exporter by its
// format, one frame rendered the way the export runners render it, and images read back.

#include <QtGui/QImage>
#include <memory>
#include <string>

#include "dicom_model/dk_Sequence.h"
#include "documents/zut_QTViewerDoc.h"
#include "export/zut_ExportRender.h"
#include "export/zut_ExportSettings.h"
#include "media/GraphicsExporter.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace exporttest {

// A CT file of signed stored values with the usual rescale (-1024), a ramp through every value.
inline std::string WriteCT(const testdata::TempDir& dir, const std::string& name, uint16_t rows,
                           uint16_t columns, uint32_t frames = 1) {
  testdata::ImageSpec spec;
  spec.rows = rows;
  spec.columns = columns;
  spec.frames = frames;
  spec.modality = "CT";
  spec.bitsAllocated = 16;
  spec.bitsStored = 12;
  spec.highBit = 11;
  spec.rescaleSlope = 1.0;
  spec.rescaleIntercept = -1024.0;
  spec.windowCenter = 40;
  spec.windowWidth = 400;
  const std::string path = dir.file(name);
  EXPECT_EQ("", testdata::WriteDicom(path, spec));
  return path;
}

inline media::Component FindExporter(const char (&subType)[5]) {
  media::ComponentDescription cd{};
  cd.componentType = media::GraphicsExporterComponentType;
  cd.componentSubType = media::MakeFourCC(subType);
  return media::FindNextComponent(nullptr, cd);
}

// Settings as the export command leaves them for one frame written by the exporter.
inline std::unique_ptr<zut_ExportSettings> FrameSettings(dk_SequenceBase* sequence,
                                                         const char (&subType)[5]) {
  auto s = std::make_unique<zut_ExportSettings>(kExportScopeFrame, sequence);
  s->chosenExporter = FindExporter(subType);
  s->scale2 = kExportDrawingQuality;
  // A CT sequence shows its demographics and scale, which would make every frame a colour
  // image; the tests of those layers ask for them.
  s->includeDemographics = kIncludeNever;
  s->includeScale = kIncludeNever;
  return s;
}

// Renders the sequence's current frame of a clone into `path`, as one frame is exported.
inline media::OSErr ExportCurrentFrame(dk_SequenceBase* sequence, zut_ExportSettings* s,
                                       const std::string& path) {
  std::unique_ptr<dk_DicomBaseElem> copy = sequence->Clone();
  auto* clone = dynamic_cast<dk_SequenceBase*>(copy.get());
  if (!clone) return media::paramErr;
  if (clone->GetFrameCount() <= 0) clone->BuildFrameArray();
  dk_FrameSize size;
  if (clone->GetDisplaySize(&size) != media::noErr) return media::paramErr;
  zut_QTViewerDoc doc;
  media::OSErr err = doc.SetSequence(clone);
  if (err != media::noErr) return err;
  FrameExportTarget target{media::FSSpec{path}, media::MakeRect(0, 0, size.height, size.width)};
  return RenderFrameForExport(&doc, s, target);
}

}  // namespace exporttest
