#pragma once
// One export of images or movies: what part of the patient list, which frames, what to keep of
// the display and what to draw over it, the crop and the size, and the exporter that writes the
// files. Made by the export command, changed by the export dialog, read by the runners and the
// frame rendering.

#include <array>
#include <cstdint>

#include "media/AtomContainer.h"
#include "media/Components.h"
#include "media/Files.h"
#include "media/Fixed.h"
#include "media/Geometry.h"
#include "media/UserData.h"

class dk_SequenceBase;

// Labels a movie that is being written: its user data get the creator comment and, when asked,
// the DICOM summary of the sequence's current file.
using MovieUserDataProc = media::OSErr (*)(dk_SequenceBase* sequence, media::UserData userData,
                                           bool appendSummary);
// paramErr without a sequence, user data or usable image source; else the last media-layer
// call's result.
[[nodiscard]] media::OSErr AddMovieUserData(dk_SequenceBase* sequence, media::UserData userData,
                                            bool appendSummary);

// The part of the patient list (or of the file list) that is exported.
enum ExportScope : int32_t {
  kExportScopeNone = 0,
  kExportScopeFrame = 1,
  kExportScopeFile = 2,  // file list only
  kExportScopeSequence = 3,
  kExportScopeSeries = 4,
  kExportScopeStudy = 5,
  kExportScopePatient = 6,
  kExportScopeAllPatients = 7,
  kExportScopeMarked = 8,
  kExportScopeFolder = 9,  // file list only
};

// One exporter of the Format menu.
struct ExporterEntry {
  media::Component component = nullptr;
  media::FourCC type = 0;  // 'grex' or 'spit'
  media::FourCC subtype = 0;
  media::FourCC manufacturer = 0;
  uint32_t flags = 0;
  std::array<uint8_t, 256> name{};  // length-prefixed
  std::array<uint8_t, 256> info{};  // length-prefixed
};

// Include values: 1 always, 0 never, -1 as the frame shows it.
constexpr int32_t kIncludeAlways = 1;
constexpr int32_t kIncludeNever = 0;
constexpr int32_t kIncludeAsShown = -1;

// The media layer's highest drawing quality, used for every exported frame.
constexpr int32_t kExportDrawingQuality = 1023;

class zut_ExportSettings {
 public:
  zut_ExportSettings(int32_t requestedScope, dk_SequenceBase* seq);
  virtual ~zut_ExportSettings();
  zut_ExportSettings(const zut_ExportSettings&) = delete;
  zut_ExportSettings& operator=(const zut_ExportSettings&) = delete;

  int32_t scope = kExportScopeNone;
  bool exportFrames = false;
  int32_t listMode = 0;                 // 1 patient list, 2 file list
  dk_SequenceBase* sequence = nullptr;  // not owned
  int32_t currentFrame = 0;
  bool hasDicomAnnotations = false;
  MovieUserDataProc userDataProc = AddMovieUserData;
  double horizontalResolution = 72.0;
  double verticalResolution = 72.0;
  media::Fixed scale = 0x10000;  // 1.0
  int32_t scale2 = 0;            // drawing quality
  bool allFrames = true;
  int32_t firstFrame = 0;
  int32_t lastFrame = 0;
  bool selectAll = false;
  bool selectOdd = false;
  bool selectEven = false;
  bool selectEvery = false;
  int32_t everyCount = 1;
  int32_t everyLength = 2;
  bool drawIncluded = true;
  int32_t includeDemographics = kIncludeAsShown;
  int32_t includeScale = kIncludeAsShown;
  int32_t includeOverlays = kIncludeAsShown;
  int32_t includeUserObjects = kIncludeAsShown;
  bool applyColorTable = true;
  bool applyMask = true;
  bool applyColorAdjustments = true;
  bool applyRotationFlips = true;
  bool appendSummary = true;
  int16_t imageHeight = 0;
  int16_t imageWidth = 0;
  media::Rect cropRect;  // in the displayed frame; valid when not empty
  media::Component chosenExporter = nullptr;
  media::QTAtomContainer chosenExporterSettings = nullptr;  // not owned
  media::FSSpec output;
  char extension[16] = {};
  int32_t graphicsPosition = 0;
  ExporterEntry graphicsEntry;
  media::ComponentInstance graphicsInstance = nullptr;  // owned
  media::QTAtomContainer graphicsSettings = nullptr;    // owned
  int32_t moviePosition = 0;
  ExporterEntry movieEntry;
  media::ComponentInstance movieInstance = nullptr;  // owned
  media::QTAtomContainer movieSettings = nullptr;    // owned
};
