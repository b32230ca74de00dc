#pragma once
// One sequence written as a movie through a movie exporter of the media layer. Nothing is built
// in memory: the exporter asks a property procedure about the track and a data procedure for
// frame after frame, each rendered by a viewer document with the export settings applied (crop,
// scale, ignored display stages, included overlays) into a frame of the movie's size. A
// QuickTime movie then gets the creator comment and, when asked, a summary of DICOM attributes
// in its user data.

#include <cstdint>
#include <string>

#include "app/dk_FileSpec.h"
#include "export/zut_ExportSettings.h"
#include "media/GWorld.h"
#include "media/Geometry.h"
#include "media/MovieExporter.h"

class dk_SequenceBase;

// The time scale of the video data source: milliseconds.
constexpr media::TimeScale kMovieExportTimeScale = 1000;
// A frame without timing lasts this long (milliseconds).
constexpr float kDefaultMovieFrameDuration = 67.0f;

struct MovieExportJob {
  media::FourCC exporterSubtype = 0;
  void* callerData = nullptr;  // the viewer document that renders the frames
  media::Rect frameRect;       // 0, 0, display height, display width
  media::Rect sourceRect;      // the part of the frame written
  int16_t outputHeight = 0;    // forced by the exporter's settings; 0: none
  int16_t outputWidth = 0;
  media::Fixed scale = 0;
  int32_t quality = 0;
  media::GWorldPtr frameWorld = nullptr;  // owned; made for the first frame
  bool keepMask = false;
  bool drawOverlays = false;
  bool drawUserObjects = false;
  bool drawDemographics = false;
  bool drawScale = false;
  bool trueColour = false;
  int32_t currentFrame = 0;  // the next frame to deliver (from 1)
  int32_t firstFrame = 0;
  int32_t lastFrame = 0;
  int32_t frameStep = 0;
  int32_t framesPerStep = 0;
  float frameDuration = 0;                            // milliseconds
  media::QTAtomContainer exporterSettings = nullptr;  // not owned
  bool useExporterSize = false;
  std::string sourceFile;  // the path handed to an exporter that asks for the frames' file
};

// noErr, or paramErr when the range is empty.
[[nodiscard]] media::OSErr BuildMovieExportJob(dk_SequenceBase* sequence,
                                               const zut_ExportSettings* settings,
                                               MovieExportJob* job, void* callerData);
// Puts the sequence (the export's own copy) into the shape the export asks for and builds the
// job on the way.
[[nodiscard]] media::OSErr PrepareSequenceForMovieExport(const zut_ExportSettings* settings,
                                                         dk_SequenceBase* sequence,
                                                         MovieExportJob* job, void* callerData);
void ComputeMovieExportSize(dk_SequenceBase* sequence, const zut_ExportSettings* settings,
                            MovieExportJob* job);

// The movie export runner: writes the sequence to the file with the chosen exporter. A failed
// or stopped export leaves no output file.
[[nodiscard]] media::OSErr ExportSequenceMovie(dk_SequenceBase* sequence, const dk_FileSpec& file,
                                               zut_ExportSettings* settings);
[[nodiscard]] media::OSErr ExportMovieFromProcedures(MovieExportJob* job,
                                                     zut_ExportSettings* settings,
                                                     const media::FSSpec& output);
[[nodiscard]] media::OSErr MovieExportPropertyProc(void* job, int32_t trackID,
                                                   media::FourCC propertyType, void* value);
[[nodiscard]] media::OSErr MovieExportDataProc(void* job, media::MovieExportGetDataParams* params);

// Where a frame goes in the movie frame: all rectangles top, left, bottom, right.
struct MovieFrameGeometry {
  media::Rect movieFrame;   // F: the whole movie frame
  media::Rect framePlace;   // where the whole displayed frame lies in F
  media::Rect output;       // where the drawn part lies in F
  media::Rect source;       // the drawn part in the document's display pixels
  media::Rect imageBounds;  // the document's image
  media::Rect imageSource;  // the drawn part in the image's own orientation
  bool visible = false;
};
// kExportNothingToDrawErr when the frame cannot be placed at all; noErr otherwise, visible or
// not.
[[nodiscard]] media::OSErr ComputeMovieFrameGeometry(MovieExportJob* job, MovieFrameGeometry* out);
// Renders the job's current frame into its frame world and moves to the next frame.
[[nodiscard]] media::OSErr MakeMovieFrame(MovieExportJob* job,
                                          media::ImageDescriptionHandle* description,
                                          media::PixMapHandle* pixMap, media::GWorldPtr* world,
                                          float* frameDuration);

// Labels a QuickTime movie file through the settings' user-data routine.
[[nodiscard]] media::OSErr WriteMovieUserData(const media::FSSpec& movieFile,
                                              zut_ExportSettings* settings,
                                              dk_SequenceBase* sequence);
// "Name: value" of the user's summary fields, joined by ", "; empty when none gives a value.
std::string BuildDicomSummaryText(media::ComponentInstance parser);

bool IsQuickTimeVersion60To62();
