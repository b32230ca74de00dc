#pragma once
// One exported image: a frame drawn the way the viewer draws it, with the display stages the
// user chose to ignore undone, cropped and scaled, the chosen overlays, measurements and
// annotations drawn over it, and written by the chosen graphics exporter.

#include <cstdint>

#include "app/zut_ErrorCodes.h"
#include "export/zut_ExportErrors.h"
#include "export/zut_ExportSettings.h"
#include "imaging/zut_QTUtils.h"
#include "media/Files.h"
#include "media/GWorld.h"

class dk_FrameInfo;
class dk_SequenceBase;
class zut_QTViewerDoc;

struct FrameExportTarget {
  media::FSSpec output;
  media::Rect display;  // 0, 0, display height, display width of the sequence
};

enum ExportRenderFlag : int32_t {
  kRenderKeepAdjustments = 0x2,
  kRenderKeepOrientation = 0x4,
  kRenderKeepMask = 0x8,
  kRenderKeepColorTable = 0x10,
  kRenderOverlays = 0x20,
  kRenderShapes = 0x40,
  kRenderDemographics = 0x80,
  kRenderScale = 0x100,
  kRender32Bit = 0x200,
};

int32_t ExportRenderFlags(dk_SequenceBase* sequence, const zut_ExportSettings* settings);

// The pixels handed to a graphics exporter: a graphics importer ('GRIP'), a world ('GWLD'),
// pixels with their description ('PTR ') or a pixel map ('PXMP').
struct GraphicsExportInput {
  media::FourCC kind = 0;
  void* object = nullptr;  // the importer, world or pixel map
  PixelDataReference pixels;
};

// Writes the file through the open exporter (the caller closes it). The file carries the
// creator text in its metadata where the format keeps one. On failure no partial file is left.
[[nodiscard]] media::OSErr WriteGraphicsExportFile(const GraphicsExportInput& input,
                                                   media::QTAtomContainer settings,
                                                   media::ComponentInstance exporter,
                                                   const media::FSSpec* output);

// The document holds a clone of the sequence with the frame to export as its current frame.
[[nodiscard]] media::OSErr RenderFrameForExport(zut_QTViewerDoc* doc, zut_ExportSettings* settings,
                                                const FrameExportTarget& target);

// The document's current frame loaded again, with the view state's subtraction mask when the
// frame lies in its range.
[[nodiscard]] media::OSErr ReloadFrameWithMask(zut_QTViewerDoc* doc, dk_SequenceBase* sequence);

// A crop rectangle between the frame's image pixels and the displayed frame (rotated,
// aspect-corrected, unzoomed, centred in the display rectangle). True when mapped; a result that
// comes out empty is all zero.
bool MapCropToExport(const media::Rect& display, dk_FrameInfo* frame, const media::Rect& crop,
                     media::Rect* out);
bool MapCropFromExport(const media::Rect& display, dk_FrameInfo* frame, const media::Rect& crop,
                       media::Rect* out);
