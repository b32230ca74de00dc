#pragma once
// Movie exporters ('spit'): components that write a movie file from procedures. The client adds
// one video data source (a property procedure that answers questions about the track and a data
// procedure that hands out frame after frame as pixels) and asks for the export to a data
// reference. The formats are written by FFmpeg's libraries:
//   'VfW '  AVI, Motion-JPEG                      (extension "avi")
//   'MooV'  QuickTime movie, H.264 by default     (extension "mov")
//   'mpg4'  MPEG-4, MPEG-4 video by default       (extension "mp4")
//   '3gpp'  3GPP, MPEG-4 video by default         (extension "3gp")
//   'dvc!'  DV stream, PAL 720 x 576 by default   (extension "dv")
// The output file is written under a temporary name in its folder and renamed only once it is
// complete: a failed or stopped export leaves no file behind.
//
// Settings travel as an atom container: "/vide:1/sptl:1" (codec type, codec, depth, spatial
// quality; 14 bytes), "/vide:1/tprl:1" (temporal quality, frame rate 16.16, key frame rate;
// 12 bytes), "/vide:1/drat:1" (data rate in bytes per second, 0 for constant quality, then
// three values kept as they come; 16 bytes), for 'mpg4' and '3gpp' "/vide:1/wdth:1" and
// "/vide:1/hegt:1" (16.16, 0 = the frames' own size), for 'dvc!' "/dvcv:1" (one byte: 0 PAL,
// otherwise NTSC); all big-endian. A frame rate above 0 plays every frame for 1/rate s;
// 0 keeps each frame's own duration (formats of fixed rate take the first one's).
// Codec types: 'jpeg' Motion-JPEG, 'avc1' H.264, 'mp4v' MPEG-4 video, 'h263' H.263, 'apcn'
// Apple ProRes 422, 'dvc ' DV; a container keeps only the codecs its format can hold (AVI:
// Motion-JPEG, MPEG-4 video; QuickTime: H.264, MPEG-4 video, Motion-JPEG, ProRes; MPEG-4 and
// 3GPP: H.264, MPEG-4 video, H.263; DV: DV) and this build of FFmpeg can write.
//
// The user dialog (request 0x86) shows the exporter's settings dialog (ExportSettingsDialogs.h)
// when the program has given the layer its dialog kit; the source movie, when given, tells the
// frame rate that "as the source" stands for.

#include <cstdint>

#include "media/AtomContainer.h"
#include "media/ComponentRequests.h"
#include "media/Components.h"
#include "media/Fixed.h"
#include "media/GraphicsExporter.h"  // kSpatialSettingsAtomType
#include "media/ImageCodec.h"
#include "media/ImageDescription.h"
#include "media/MediaTypes.h"
#include "media/Memory.h"
#include "media/Movies.h"

namespace media {

constexpr FourCC MovieExportType = MakeFourCC("spit");
constexpr FourCC kVideoSettingsAtomType = MakeFourCC("vide");
constexpr FourCC kTemporalSettingsAtomType = MakeFourCC("tprl");
constexpr FourCC kMovieWidthAtomType = MakeFourCC("wdth");
constexpr FourCC kMovieHeightAtomType = MakeFourCC("hegt");
constexpr FourCC kDVSettingsAtomType = MakeFourCC("dvcv");

// Codec types of the spatial settings.
constexpr FourCC kMotionJPEGCodecType = MakeFourCC("jpeg");
constexpr FourCC kH264CodecType = MakeFourCC("avc1");
constexpr FourCC kMPEG4VideoCodecType = MakeFourCC("mp4v");
constexpr FourCC kH263CodecType = MakeFourCC("h263");
constexpr FourCC kDVCodecType = MakeFourCC("dvc ");
constexpr FourCC kProRes422CodecType = MakeFourCC("apcn");

// Component flags of the movie exporters.
constexpr uint32_t canMovieExportFromProcedures = 0x8000;
constexpr uint32_t canMovieExportValidateMovie = 0x10000;
constexpr uint32_t movieExportMustGetSourceMediaType = 0x80000;

// Property types the exporters ask the property procedure for.
constexpr FourCC movieExportWidth = MakeFourCC("wdth");
constexpr FourCC movieExportHeight = MakeFourCC("hegt");
constexpr FourCC movieExportDuration = MakeFourCC("dura");
constexpr FourCC movieExportVideoFilter = MakeFourCC("iflt");
constexpr FourCC scTemporalSettingsType = MakeFourCC("tprl");
constexpr FourCC scDataRateSettingsType = MakeFourCC("drat");
constexpr FourCC movieExportUseConfiguredSettings = MakeFourCC("ucfg");

// Request numbers: those of media/MovieExporter.def, then one that no exporter here answers.
enum : int16_t {
#define MOVIE_EXPORT_REQUEST MEDIA_REQUEST_CONSTANT
#include "media/MovieExporter.def"
  kMovieExportGetShortFileTypeStringSelect = 0x008F,
};

// The temporal settings record ('tprl').
struct SCTemporalSettings {
  CodecQ temporalQuality = 0;
  Fixed frameRate = 0;  // 0: as the frames come
  int32_t keyFrameRate = 0;
};

// A time with its scale, as the 'dura' property answers it.
struct TimeRecord {
  TimeValue value = 0;
  TimeScale scale = 0;
  void* base = nullptr;
};

// One request of the data procedure. The exporter fills the request fields; the procedure
// fills the answer fields.
struct MovieExportGetDataParams {
  int32_t recordSize = sizeof(MovieExportGetDataParams);
  int32_t trackID = 0;
  TimeScale sourceTimeScale = 0;
  TimeValue requestedTime = 0;  // in the data source's time scale
  TimeValue actualTime = 0;
  Ptr dataPtr = nullptr;  // the frame's pixels, owned by the procedure
  int64_t dataSize = 0;
  // The frame's description: codec type 'raw ', depth 32 (A, R, G, B) or 40 (8-bit grey, 255
  // minus the level), width and height; rows of dataSize / height bytes. Owned by the
  // procedure, which disposes of the previous one when it hands out a new one.
  ImageDescriptionHandle desc = nullptr;
  FourCC descType = 0;
  int32_t descSeed = 0;
  int32_t requestedSampleCount = 0;
  int32_t actualSampleCount = 0;
  TimeValue durationPerSample = 0;  // in the data source's time scale
  int32_t sampleFlags = 0;
};

// `propertyValue` points at the answer: a Fixed for 'wdth' and 'hegt', a TimeRecord for
// 'dura', an SCTemporalSettings for 'tprl', a bool for 'ucfg'. A procedure that does not know
// the property answers an error and the exporter uses its own choice.
using MovieExportGetPropertyProc = OSErr (*)(void* refCon, int32_t trackID, FourCC propertyType,
                                             void* propertyValue);
// -39 (eofErr) ends the data; any other error ends the export with that error.
using MovieExportGetDataProc = OSErr (*)(void* refCon, MovieExportGetDataParams* params);

[[nodiscard]] ComponentResult MovieExporterEntry(const ComponentParameters& params, void* storage);

// Client calls: one per request of media/MovieExporter.def, its arguments in order.
#define MOVIE_EXPORT_REQUEST MEDIA_REQUEST_CALL
#include "media/MovieExporter.def"

// The requests as an exporter answers them: one method per request, named after its call.
class MovieExporterRequests {
 public:
  virtual ~MovieExporterRequests() = default;
#define MOVIE_EXPORT_REQUEST MEDIA_REQUEST_METHOD
#include "media/MovieExporter.def"
};

// A request by number, unpacked into the method of its row that `component` (the component's own
// class) declares; badComponentSelector for a row the class leaves alone, whatever the block
// holds, and for a number that is none of the kind's requests.
template <class Component>
[[nodiscard]] ComponentResult DispatchMovieExporterRequest(Component& component,
                                                           const ComponentParameters& params) {
  using Interface = MovieExporterRequests;
  switch (params.what) {
#define MOVIE_EXPORT_REQUEST MEDIA_REQUEST_CASE
#include "media/MovieExporter.def"
    default:
      return badComponentSelector;
  }
}

}  // namespace media
