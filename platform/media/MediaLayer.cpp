/*
 * Keeps the table of components built into the media layer and registers them as a group.
 * Starting, ending and re-registering walk the same table under one mutex, and a row remembers the
 * component its registration returned, so that a later pass can ask whether it is still there. The
 * running flag is set after the whole table registered without an error; a start that failed can
 * be repeated and takes up the rows still missing. Entering the movie services is the same as
 * starting the layer, while leaving them does not end it. The version query uses none of this
 * state.
 */
#include "media/MediaLayer.h"

#include <mutex>

#include "media/BaseDecompressor.h"
#include "media/Components.h"
#include "media/Effects.h"
#include "media/GraphicsExporter.h"
#include "media/GraphicsImporter.h"
#include "media/JpegCodec.h"
#include "media/MovieExporter.h"
#include "media/RawCodec.h"

namespace media {
namespace {

constexpr FourCC kImageDecompressorType = MakeFourCC("imdc");
constexpr FourCC kAppleManufacturer = MakeFourCC("appl");
constexpr int32_t kBuiltInDecompressorVersion = 0x00010000;
constexpr uint32_t kMovieExporterFlags = canMovieExportFromProcedures | canMovieExportValidateMovie;

struct BuiltIn {
  FourCC type;
  FourCC subType;
  const char* name;
  const char* info;
  ComponentRoutine entry;
  uint32_t flags;
  // Null until the row is registered. It can also name a component that was unregistered elsewhere
  // since, which is why IsRegistered asks before the value is relied on.
  Component registered;
};

// Declared ahead of the table, which needs its address.
ComponentResult BuiltInDecompressorEntry(const ComponentParameters& params, void* storage);

// Rows are registered in this order. The movie exporter rows share one entry routine, which learns
// at open, from the component's subtype, which format it serves.
BuiltIn gBuiltIns[] = {
    {kImageDecompressorType, MakeFourCC("raw "), "Raw", "Decompresses uncompressed images.",
     RawCodecEntry, 0, nullptr},
    {kImageDecompressorType, MakeFourCC("base"), "Base Image Decompressor",
     "Serves other image decompressors.", BaseDecompressorEntry, 0, nullptr},
    {kImageDecompressorType, MakeFourCC("qdrw"), "Picture", "Decompresses pictures.",
     BuiltInDecompressorEntry, 0, nullptr},
    {kImageDecompressorType, MakeFourCC("b16g"), "16-bit Grayscale",
     "Decompresses 16-bit grayscale images.", RawCodecEntry, 0, nullptr},
    {kImageDecompressorType, MakeFourCC("jpeg"), "Photo - JPEG", "Decompresses JPEG images.",
     JpegCodecEntry, 0, nullptr},
    {kImageDecompressorType, MakeFourCC("geff"), "Generic Effect", "Serves image effects.",
     GenericEffectEntry, 0, nullptr},
    {kGraphicsImporterType, MakeFourCC("base"), "Base Graphics Importer",
     "Serves other graphics importers.", BaseGraphicsImporterEntry, 0, nullptr},
    {kGraphicsImporterType, MakeFourCC("PNGf"), "PNG", "Imports PNG images.",
     QtGraphicsImporterEntry, kGraphicsImporterFlags, nullptr},
    {kGraphicsImporterType, MakeFourCC("JPEG"), "JPEG", "Imports JPEG images.",
     QtGraphicsImporterEntry, kGraphicsImporterFlags, nullptr},
    {kGraphicsImporterType, MakeFourCC("BMPf"), "BMP", "Imports BMP images.",
     QtGraphicsImporterEntry, kGraphicsImporterFlags, nullptr},
    {kGraphicsImporterType, MakeFourCC("GIFf"), "GIF", "Imports GIF images.",
     QtGraphicsImporterEntry, kGraphicsImporterFlags, nullptr},
    {kGraphicsImporterType, MakeFourCC("TIFF"), "TIFF", "Imports TIFF images.",
     QtGraphicsImporterEntry, kGraphicsImporterFlags, nullptr},
    {kGraphicsImporterType, MakeFourCC("PICT"), "PICT", "Imports pictures.",
     PictGraphicsImporterEntry, kGraphicsImporterFlags, nullptr},
    {GraphicsExporterComponentType, MakeFourCC("base"), "Base Graphics Exporter",
     "Serves other graphics exporters.", GraphicsExporterEntry, 0, nullptr},
    {GraphicsExporterComponentType, MakeFourCC("PNGf"), "PNG", "Exports PNG images.",
     GraphicsExporterEntry, 0, nullptr},
    {GraphicsExporterComponentType, MakeFourCC("JPEG"), "JPEG", "Exports JPEG images.",
     GraphicsExporterEntry, 0, nullptr},
    {GraphicsExporterComponentType, MakeFourCC("BMPf"), "BMP", "Exports BMP images.",
     GraphicsExporterEntry, 0, nullptr},
    {GraphicsExporterComponentType, MakeFourCC("TIFF"), "TIFF", "Exports TIFF images.",
     GraphicsExporterEntry, 0, nullptr},
    {GraphicsExporterComponentType, MakeFourCC("jp2 "), "JP2", "Exports JPEG 2000 images.",
     GraphicsExporterEntry, 0, nullptr},
    {GraphicsExporterComponentType, MakeFourCC("PICT"), "PICT", "Exports pictures.",
     GraphicsExporterEntry, 0, nullptr},
    {MovieExportType, MakeFourCC("VfW "), "AVI",
     "Exports movies as AVI (Motion-JPEG or MPEG-4 video).", MovieExporterEntry,
     kMovieExporterFlags, nullptr},
    {MovieExportType, MakeFourCC("MooV"), "QuickTime Movie",
     "Exports QuickTime movies (H.264, MPEG-4 video, Motion-JPEG or ProRes).", MovieExporterEntry,
     kMovieExporterFlags, nullptr},
    {MovieExportType, MakeFourCC("mpg4"), "MPEG-4", "Exports MPEG-4 files (MPEG-4 video or H.264).",
     MovieExporterEntry, kMovieExporterFlags, nullptr},
    {MovieExportType, MakeFourCC("3gpp"), "3G", "Exports 3GPP files (MPEG-4 video, H.264, H.263).",
     MovieExporterEntry, kMovieExporterFlags, nullptr},
    {MovieExportType, MakeFourCC("dvc!"), "DV Stream", "Exports DV streams (PAL or NTSC).",
     MovieExporterEntry, kMovieExporterFlags, nullptr},
};

// Guards gInitialized and the registered field of the table's rows.
std::mutex gStateMutex;
bool gInitialized = false;

// Answers the standard requests and keeps no storage, so opening and closing have nothing to do.
ComponentResult BuiltInDecompressorEntry(const ComponentParameters& params, void* storage) {
  switch (params.what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
      return noErr;
    case kComponentVersionSelect:
      return kBuiltInDecompressorVersion;
    case kComponentCanDoSelect: {
      const auto what = RequestArgument<int16_t>(params, 0);
      // The range test relies on the version selector being the lowest of the standard ones and
      // the open selector the highest.
      return (what >= kComponentVersionSelect && what <= kComponentOpenSelect) ? 1 : 0;
    }
    default:
      return badComponentSelector;
  }
}

// With null for the outputs, GetComponentInfo serves here just to tell whether the component still
// exists.
bool IsRegistered(Component c) {
  return c != nullptr && GetComponentInfo(c, nullptr, nullptr, nullptr) == noErr;
}

// The caller holds gStateMutex; it is not recursive, so it must not be taken again here. A row
// that fails does not stop the others, and the result stays componentDontRegister even when later
// rows succeed.
OSErr RegisterBuiltInsLocked() {
  OSErr result = noErr;
  for (BuiltIn& b : gBuiltIns) {
    // Without this a repeated call would register the same component twice.
    if (IsRegistered(b.registered)) continue;
    ComponentDescription cd;
    cd.componentType = b.type;
    cd.componentSubType = b.subType;
    cd.componentManufacturer = kAppleManufacturer;
    cd.componentFlags = b.flags;
    b.registered = RegisterComponent(cd, b.entry, 0, b.name, b.info);
    if (b.registered == nullptr && result == noErr) result = componentDontRegister;
  }
  return result;
}

}  // namespace

OSErr InitializeMediaLayer() {
  std::lock_guard lock(gStateMutex);
  if (gInitialized) return noErr;
  OSErr err = RegisterBuiltInsLocked();
  // Rows that did register stay so. The flag remains false, and the next call tries just the
  // missing ones.
  if (err != noErr) return err;
  gInitialized = true;
  return noErr;
}

void TerminateMediaLayer() {
  std::lock_guard lock(gStateMutex);
  for (BuiltIn& b : gBuiltIns) {
    // Only validInstancesExist keeps the row's component, so that a later start recognises it and
    // does not add a second one. Any other result, also an error for a component already gone,
    // clears the row.
    if (b.registered != nullptr && UnregisterComponent(b.registered) != validInstancesExist) {
      b.registered = nullptr;
    }
  }
  // Cleared even when a row stayed registered, so the next start goes through the table again.
  gInitialized = false;
}

bool IsMediaLayerInitialized() {
  std::lock_guard lock(gStateMutex);
  return gInitialized;
}

OSErr EnterMovies() {
  // The movie services keep no state of their own beyond the running layer.
  return InitializeMediaLayer();
}

void ExitMovies() {}

// Leaves gInitialized alone: called before the layer was started, it registers the components, but
// IsMediaLayerInitialized still answers false.
OSErr RegisterBuiltInComponents() {
  std::lock_guard lock(gStateMutex);
  return RegisterBuiltInsLocked();
}

OSErr Gestalt(FourCC selector, int32_t* response) {
  // Tested first, so a null response gives paramErr for an unknown selector too.
  if (response == nullptr) return paramErr;
  if (selector == MakeFourCC("qtim")) {
    *response = kMediaLayerVersion;
    return noErr;
  }
  return gestaltUndefSelectorErr;
}

}  // namespace media
