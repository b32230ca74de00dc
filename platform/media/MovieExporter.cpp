/*
 * Exports one video track, fetched frame by frame through callbacks, to a movie file by way of
 * FFmpeg. The settings live in one state per component instance, filled from an atom container or
 * the dialog, and a data source must be added before an export. Export asks the source for frames
 * until eofErr and gives each to a Writer, which copies it into a short queue for an encoding
 * thread. The movie grows in a temporary file beside the target and takes its name after the
 * encoder is flushed and the trailer written, so a failed export leaves an existing target as it
 * was.
 */
#include "media/MovieExporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "media/AtomicFile.h"
#include "media/ByteOrder.h"
#include "media/ComponentEntry.h"
#include "media/DataRef.h"
#include "media/ExportSettingsDialogs.h"

namespace media {

namespace {

constexpr int32_t kMovieExporterVersion = 0x00010000;
constexpr FourCC kVfW = MakeFourCC("VfW ");
constexpr FourCC kMooV = MakeFourCC("MooV");
constexpr FourCC kMpg4 = MakeFourCC("mpg4");
constexpr FourCC k3gpp = MakeFourCC("3gpp");
constexpr FourCC kDV = MakeFourCC("dvc!");
constexpr int32_t kVideoTrackID = 1;
// A frame rate the formats of fixed rate fall back on when nothing tells one.
constexpr double kFallbackFrameRate = 15.0;

// The settings and data source of one open instance. CodecWritable also makes a bare one as a
// probe, so the defaults must stay valid without Opened.
struct ExporterState {
  ComponentInstance self = nullptr;
  // Read once at open; it decides the container, the codecs on offer and which settings atoms are
  // written.
  FourCC subType = 0;
  // Spatial settings.
  FourCC codecType = 0;
  // Carried through the settings atoms as it comes; the encoder is chosen by codecType.
  int32_t codec = 0;
  int16_t depth = 24;
  CodecQ spatialQuality = codecNormalQuality;
  SCTemporalSettings temporal;
  // The data rate record: bytes per second (0: the spatial quality decides), then three values
  // kept as they come.
  int32_t dataRate = 0;
  uint32_t dataRateRest[3] = {0, 0, 0};
  Fixed width = 0;  // 'mpg4', '3gpp'; 0: the frames' size
  Fixed height = 0;
  uint8_t dvStandard = 0;  // 0 PAL, otherwise NTSC
  // The data source.
  bool hasSource = false;
  // Units per second of the source's times. AddDataSource accepts positive values only, and the
  // Writer divides by it.
  TimeScale scale = 0;
  MovieExportGetPropertyProc getProperty = nullptr;
  MovieExportGetDataProc getData = nullptr;
  void* refCon = nullptr;
};

// The codec before any settings arrive. Each result must also be in FormatCodecs for that format,
// though it need not be the first there: 'mpg4' offers H.264 first but starts with MPEG-4 video.
FourCC DefaultCodec(FourCC subType) {
  if (subType == kVfW) return kMotionJPEGCodecType;
  if (subType == kMooV) return kH264CodecType;
  if (subType == kDV) return kDVCodecType;
  return kMPEG4VideoCodecType;
}

// The codecs of each format, in the order its dialog offers them.
std::vector<FourCC> FormatCodecs(FourCC subType) {
  if (subType == kVfW) return {kMotionJPEGCodecType, kMPEG4VideoCodecType};
  if (subType == kDV) return {kDVCodecType};
  if (subType == kMooV)
    return {kH264CodecType, kMPEG4VideoCodecType, kMotionJPEGCodecType, kProRes422CodecType};
  return {kH264CodecType, kMPEG4VideoCodecType, kH263CodecType};
}

// SetSettings and DoUserDialog ask this before they store a codec, which keeps codecType one that
// the container can hold.
bool FormatTakes(FourCC subType, FourCC codecType) {
  const std::vector<FourCC> codecs = FormatCodecs(subType);
  return std::find(codecs.begin(), codecs.end(), codecType) != codecs.end();
}

OSErr Opened(ExporterState* s) {
  // FFmpeg's libraries report to the standard error; only real errors are of interest there.
  static std::once_flag quiet;
  // The log level belongs to the whole process, so one call serves all instances.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
  ComponentDescription cd;
  if (OSErr err = GetComponentInfo(s->self, &cd, nullptr, nullptr); err != noErr) return err;
  s->subType = cd.componentSubType;
  s->codecType = DefaultCodec(s->subType);
  return noErr;
}

// The dialog can be done only while a runner is installed, the same test that
// MovieExportDoUserDialog makes before it runs one.
bool CanDo(const ExporterState*, int16_t what) {
  switch (what) {
    case kMovieExportDoUserDialogSelect:
      return HasSettingsDialogRunner();
    case kMovieExportFromProceduresToDataRefSelect:
    case kMovieExportAddDataSourceSelect:
    case kMovieExportValidateSelect:
    case kMovieExportGetSettingsAsAtomContainerSelect:
    case kMovieExportSetSettingsFromAtomContainerSelect:
    case kMovieExportGetFileNameExtensionSelect:
    case kMovieExportGetSourceMediaTypeSelect:
      return true;
    default:
      return false;
  }
}

constexpr ComponentEntryTraits<ExporterState> kTraits{kMovieExporterVersion, memFullErr, Opened,
                                                      nullptr, CanDo};

// ---- settings ----

bool ReadAtomBytes(QTAtomContainer c, QTAtom parent, FourCC type, void* out, int64_t size) {
  // Index 1 is the first child of that type. Callers take false to mean that the current setting
  // stays.
  const QTAtom atom = QTFindChildByIndex(c, parent, type, 1, nullptr);
  if (atom == 0) return false;
  int64_t got = 0;
  // The size must match exactly. A shorter or longer atom is passed over, so out is never written
  // beyond its size.
  if (QTGetAtomDataSize(c, atom, &got) != noErr || got != size) return false;
  return QTCopyAtomDataToPtr(c, atom, false, size, out, &got) == noErr && got == size;
}

// Each atom is optional: one that is absent or of another size leaves its settings as they were,
// and the result is still noErr. Only a null container is refused.
ComponentResult SetSettings(ExporterState* s, QTAtomContainer c) {
  if (c == nullptr) return paramErr;
  const QTAtom video =
      QTFindChildByIndex(c, kParentAtomIsContainer, kVideoSettingsAtomType, 1, nullptr);
  if (video != 0) {
    // Big-endian, as GetSettings writes it: codec type at 0, codec at 4, depth at 8, quality at
    // 10, which makes 14 bytes.
    uint8_t spatial[14];
    if (ReadAtomBytes(c, video, kSpatialSettingsAtomType, spatial, sizeof spatial)) {
      const FourCC codecType = GetBE32(spatial);
      // A codec the format cannot hold keeps the format's own.
      if (FormatTakes(s->subType, codecType)) s->codecType = codecType;
      s->codec = static_cast<int32_t>(GetBE32(spatial + 4));
      s->depth = static_cast<int16_t>(GetBE16(spatial + 8));
      s->spatialQuality = GetBE32(spatial + 10);
    }
    // Quality at 0, frame rate as 16.16 fixed at 4, key frame distance at 8.
    uint8_t temporal[12];
    if (ReadAtomBytes(c, video, kTemporalSettingsAtomType, temporal, sizeof temporal)) {
      s->temporal.temporalQuality = GetBE32(temporal);
      s->temporal.frameRate = static_cast<Fixed>(GetBE32(temporal + 4));
      s->temporal.keyFrameRate = static_cast<int32_t>(GetBE32(temporal + 8));
    }
    uint8_t rate[16];
    if (ReadAtomBytes(c, video, scDataRateSettingsType, rate, sizeof rate)) {
      // A negative rate counts as none: FFFFFFFF reads as -1 and is stored as 0, so the spatial
      // quality decides.
      s->dataRate = std::max<int32_t>(static_cast<int32_t>(GetBE32(rate)), 0);
      for (int i = 0; i < 3; ++i) s->dataRateRest[i] = GetBE32(rate + 4 + 4 * i);
    }
    uint8_t size[4];
    if (ReadAtomBytes(c, video, kMovieWidthAtomType, size, 4))
      s->width = static_cast<Fixed>(GetBE32(size));
    if (ReadAtomBytes(c, video, kMovieHeightAtomType, size, 4))
      s->height = static_cast<Fixed>(GetBE32(size));
  }
  uint8_t dv = 0;
  // The DV atom sits at the top of the container and not below the video atom, so it is read even
  // when there is no video atom.
  if (ReadAtomBytes(c, kParentAtomIsContainer, kDVSettingsAtomType, &dv, 1)) s->dvStandard = dv;
  return noErr;
}

// Writes the same atoms that SetSettings reads. The caller owns the container on success; on
// failure *out is null.
ComponentResult GetSettings(ExporterState* s, QTAtomContainer* out) {
  if (out == nullptr) return paramErr;
  *out = nullptr;
  QTAtomContainer c = nullptr;
  if (OSErr err = QTNewAtomContainer(&c); err != noErr) return err;
  QTAtom video = 0;
  // From here each insertion runs only while err is noErr, so the first failure skips the rest and
  // reaches the one cleanup below.
  OSErr err =
      QTInsertChild(c, kParentAtomIsContainer, kVideoSettingsAtomType, 1, 0, 0, nullptr, &video);
  uint8_t spatial[14];
  PutBE32(spatial, s->codecType);
  PutBE32(spatial + 4, static_cast<uint32_t>(s->codec));
  PutBE16(spatial + 8, static_cast<uint16_t>(s->depth));
  PutBE32(spatial + 10, s->spatialQuality);
  if (err == noErr)
    err = QTInsertChild(c, video, kSpatialSettingsAtomType, 1, 0, sizeof spatial, spatial, nullptr);
  uint8_t temporal[12];
  PutBE32(temporal, s->temporal.temporalQuality);
  PutBE32(temporal + 4, static_cast<uint32_t>(s->temporal.frameRate));
  PutBE32(temporal + 8, static_cast<uint32_t>(s->temporal.keyFrameRate));
  if (err == noErr)
    err = QTInsertChild(c, video, kTemporalSettingsAtomType, 1, 0, sizeof temporal, temporal,
                        nullptr);
  uint8_t rate[16];
  PutBE32(rate, static_cast<uint32_t>(s->dataRate));
  for (int i = 0; i < 3; ++i) PutBE32(rate + 4 + 4 * i, s->dataRateRest[i]);
  if (err == noErr)
    err = QTInsertChild(c, video, scDataRateSettingsType, 1, 0, sizeof rate, rate, nullptr);
  // Only these two formats take a configured size; Export makes the same distinction.
  if (err == noErr && (s->subType == kMpg4 || s->subType == k3gpp)) {
    uint8_t size[4];
    PutBE32(size, static_cast<uint32_t>(s->width));
    err = QTInsertChild(c, video, kMovieWidthAtomType, 1, 0, 4, size, nullptr);
    PutBE32(size, static_cast<uint32_t>(s->height));
    if (err == noErr) err = QTInsertChild(c, video, kMovieHeightAtomType, 1, 0, 4, size, nullptr);
  }
  if (err == noErr && s->subType == kDV)
    err = QTInsertChild(c, kParentAtomIsContainer, kDVSettingsAtomType, 1, 0, 1, &s->dvStandard,
                        nullptr);
  if (err != noErr) {
    (void)QTDisposeAtomContainer(c);  // freed even on error
    return err;
  }
  *out = c;
  return noErr;
}

// Extensions shorter than four characters are filled with spaces, as in 'mp4 '. For an unknown
// format *extension is left unchanged.
ComponentResult GetExtension(ExporterState* s, OSType* extension) {
  if (extension == nullptr) return paramErr;
  if (s->subType == kVfW)
    *extension = MakeFourCC("avi ");
  else if (s->subType == kMooV)
    *extension = MakeFourCC("mov ");
  else if (s->subType == kMpg4)
    *extension = MakeFourCC("mp4 ");
  else if (s->subType == k3gpp)
    *extension = MakeFourCC("3gp ");
  else if (s->subType == kDV)
    *extension = MakeFourCC("dv  ");
  else
    return paramErr;
  return noErr;
}

// A given track is judged alone, even when a movie comes with it. Otherwise one video track
// anywhere in the movie is enough.
ComponentResult Validate(ExporterState*, Movie movie, Track only, bool* valid) {
  if (valid == nullptr || (movie == nullptr && only == nullptr)) return paramErr;
  *valid = false;
  auto isVideo = [](Track t) {
    Media m = GetTrackMedia(t);
    return m != nullptr && GetMediaHandlerType(m) == VideoMediaType;
  };
  if (only != nullptr) {
    *valid = isVideo(only);
    return noErr;
  }
  // Track indexes count from 1.
  for (int32_t i = 1; i <= GetMovieTrackCount(movie); ++i)
    if (isVideo(GetMovieIndTrack(movie, i))) *valid = true;
  return noErr;
}

ComponentResult AddDataSource(ExporterState* s, FourCC trackType, TimeScale scale, int32_t* trackID,
                              MovieExportGetPropertyProc getProperty,
                              MovieExportGetDataProc getData, void* refCon) {
  // The checks come before any field is set, so a refused call changes nothing. getProperty may be
  // null, as Export tests it; getData may not.
  if (trackType != VideoMediaType || scale <= 0 || getData == nullptr) return paramErr;
  // One video track per movie.
  if (s->hasSource) return paramErr;
  // The source stays for the life of the instance, so a second call is refused.
  s->hasSource = true;
  s->scale = scale;
  s->getProperty = getProperty;
  s->getData = getData;
  s->refCon = refCon;
  if (trackID) *trackID = kVideoTrackID;
  return noErr;
}

// ---- writing ----

struct Quality {
  int qscale;  // Motion-JPEG, MPEG-4 video, H.263: 1 best .. 31
  int crf;     // H.264: 0 lossless .. 51
};

// Tested from the top down, so a value between two steps takes the lower one: anything from
// codecNormalQuality up to just below codecHighQuality gives qscale 5 and CRF 23.
Quality QualityOf(CodecQ q) {
  if (q >= codecLosslessQuality) return {1, 0};
  if (q >= codecMaxQuality) return {2, 17};
  if (q >= codecHighQuality) return {3, 20};
  if (q >= codecNormalQuality) return {5, 23};
  if (q >= codecLowQuality) return {10, 28};
  return {24, 35};
}

// What the settings mean in FFmpeg's terms, worked out before any frame is seen. Without a format
// or a codec, Writer::Open refuses with codecUnimpErr.
struct Plan {
  const char* format = nullptr;
  AVCodecID codecId = AV_CODEC_ID_NONE;
  const char* encoderName = nullptr;  // when the codec has several encoders
  AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P;
  bool fixedRate = false;  // one frame per time unit: durations are not kept
  int fixedWidth = 0;      // the format's own size
  int fixedHeight = 0;
  // A numerator of 0 means that the format does not dictate a rate.
  AVRational fixedRateValue{0, 1};
};

Plan PlanFor(const ExporterState* s) {
  Plan p;
  if (s->subType == kVfW)
    p.format = "avi";
  else if (s->subType == kMooV)
    p.format = "mov";
  else if (s->subType == kMpg4)
    p.format = "mp4";
  else if (s->subType == k3gpp)
    p.format = "3gp";
  else if (s->subType == kDV)
    p.format = "dv";
  if (s->codecType == kMotionJPEGCodecType) {
    p.codecId = AV_CODEC_ID_MJPEG;
    // The full-range variant of 4:2:0; Open sets the matching colour range for it.
    p.pixelFormat = AV_PIX_FMT_YUVJ420P;
  } else if (s->codecType == kH264CodecType) {
    p.codecId = AV_CODEC_ID_H264;
    p.encoderName = "libx264";
  } else if (s->codecType == kMPEG4VideoCodecType) {
    p.codecId = AV_CODEC_ID_MPEG4;
  } else if (s->codecType == kH263CodecType) {
    p.codecId = AV_CODEC_ID_H263;
  } else if (s->codecType == kDVCodecType) {
    p.codecId = AV_CODEC_ID_DVVIDEO;
  } else if (s->codecType == kProRes422CodecType) {
    p.codecId = AV_CODEC_ID_PRORES;
    p.encoderName = "prores_ks";
    p.pixelFormat = AV_PIX_FMT_YUV422P10LE;
  }
  // A chosen frame rate plays every frame for the same time, whatever the frames' own.
  if (s->subType == kVfW || s->temporal.frameRate > 0) p.fixedRate = true;
  // Last, because DV overrides what was chosen above: its size, its rate and, for NTSC, the pixel
  // format. PAL keeps the default 4:2:0. The NTSC rate 30000/1001 is about 29.97 frames per
  // second.
  if (s->subType == kDV) {
    p.fixedRate = true;
    p.fixedWidth = 720;
    if (s->dvStandard == 0) {
      p.fixedHeight = 576;
      p.fixedRateValue = AVRational{25, 1};
    } else {
      p.fixedHeight = 480;
      p.fixedRateValue = AVRational{30000, 1001};
      p.pixelFormat = AV_PIX_FMT_YUV411P;
    }
  }
  return p;
}

// FFmpeg reports errors as negative numbers, so a positive return, such as a count, is success. A
// spent quota and the file size limit count as a full disk.
OSErr Averr(int ret) {
  if (ret >= 0) return noErr;
  if (ret == AVERROR(ENOMEM)) return memFullErr;
  if (ret == AVERROR(ENOSPC) || ret == AVERROR(EFBIG) || ret == AVERROR(EDQUOT)) return dskFulErr;
  if (ret == AVERROR(EACCES) || ret == AVERROR(EPERM) || ret == AVERROR(EROFS)) return wPrErr;
  if (ret == AVERROR(EIO)) return ioErr;
  return codecErr;
}

// Whether this build of FFmpeg has an encoder for the codec.
bool CodecWritable(FourCC codecType) {
  // The probe has no subtype, so its plan has no container; only the encoder fields are read here.
  ExporterState probe;
  probe.codecType = codecType;
  const Plan p = PlanFor(&probe);
  if (p.codecId == AV_CODEC_ID_NONE) return false;
  // A named encoder must be looked up by name, as Open does, since another encoder for the same
  // codec would not be the one used.
  return (p.encoderName ? avcodec_find_encoder_by_name(p.encoderName)
                        : avcodec_find_encoder(p.codecId)) != nullptr;
}

// Frames per second of the movie's first video track: its samples over its duration.
double SourceFrameRate(Movie movie, Track only) {
  Track track = only;
  // A track that was passed in skips the loop, and the first video track found ends it.
  for (int32_t i = 1; track == nullptr && movie != nullptr && i <= GetMovieTrackCount(movie); ++i) {
    Track t = GetMovieIndTrack(movie, i);
    Media m = GetTrackMedia(t);
    if (m != nullptr && GetMediaHandlerType(m) == VideoMediaType) track = t;
  }
  Media media = track != nullptr ? GetTrackMedia(track) : nullptr;
  if (media == nullptr) return 0;
  const int32_t samples = GetMediaSampleCount(media);
  const TimeValue duration = GetMediaDuration(media);
  const TimeScale scale = GetMediaTimeScale(media);
  // 0 tells the dialog that the rate is unknown, and also keeps the division below from a zero
  // duration.
  if (samples < 1 || duration <= 0 || scale <= 0) return 0;
  // For example 30 samples over a duration of 1200 at scale 600 give 30 * 600 / 1200 = 15.
  return samples * static_cast<double>(scale) / static_cast<double>(duration);
}

ComponentResult DoUserDialog(ExporterState* s, Movie movie, Track only, TimeValue, TimeValue,
                             bool* canceled) {
  if (canceled == nullptr) return paramErr;
  *canceled = false;
  // The dialog works on a copy of the settings, so cancelling or failing leaves the instance's own
  // untouched. Cancelling is reported through *canceled with noErr.
  MovieExportChoices c;
  c.subType = s->subType;
  // Offers only codecs that this FFmpeg can encode, so that a choice does not fail later in Open.
  for (FourCC codec : FormatCodecs(s->subType))
    if (CodecWritable(codec)) c.codecs.push_back(codec);
  c.codecType = s->codecType;
  c.quality = s->spatialQuality;
  c.dataRate = s->dataRate;
  c.frameRate = s->temporal.frameRate;
  c.keyFrameRate = s->temporal.keyFrameRate;
  c.dvStandard = s->dvStandard;
  c.sourceFrameRate = SourceFrameRate(movie, only);
  // The dialog gets the same CRF values that the encoder will be given.
  for (int i = 0; i < 6; ++i) c.crf[i] = QualityOf(kQualitySteps[i]).crf;
  const OSErr err = RunMovieExportSettingsDialog(&c);
  if (err == userCanceledErr) {
    *canceled = true;
    return noErr;
  }
  if (err != noErr) return err;
  // The answers pass the same checks as in SetSettings: a codec the format cannot hold is ignored
  // and a negative rate becomes 0.
  if (FormatTakes(s->subType, c.codecType)) s->codecType = c.codecType;
  s->spatialQuality = c.quality;
  s->dataRate = std::max<int32_t>(c.dataRate, 0);
  s->temporal.frameRate = std::max<Fixed>(c.frameRate, 0);
  s->temporal.keyFrameRate = std::max<int32_t>(c.keyFrameRate, 0);
  s->dvStandard = c.dvStandard;
  return noErr;
}

// One export: the output context, the encoder and the conversion of frames.
class Writer {
 public:
  // Nothing is opened yet; Open runs with the first frame, when a size is known. The state is
  // borrowed and must outlive the Writer.
  Writer(ExporterState* s, std::string tempPath) : s_(s), plan_(PlanFor(s)), temp_(tempPath) {}
  ~Writer() {
    // An export that ends early encodes nothing more.
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
    }
    // The thread uses the encoder, frame, packet and scaler, so it must have ended before they are
    // freed.
    StopWorker();
    avcodec_free_context(&encoder_);
    if (output_ != nullptr) {
      // Null already when Finish closed the file or Open did not get as far as opening it.
      if (output_->pb != nullptr) avio_closep(&output_->pb);
      avformat_free_context(output_);
    }
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    sws_freeContext(scaler_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // The output size and the frame rate the track tells, before the first frame.
  void SetSizeHint(int width, int height) {
    // A later call replaces an earlier one; Export relies on this to let the configured size win
    // over the track's.
    hintWidth_ = width;
    hintHeight_ = height;
  }
  // 0 stands for no hint, and Open then goes by the first frame's duration.
  void SetRateHint(double rate) { rateHint_ = rate; }

  // Takes a copy of the frame for the encoding thread; the frame's pixels are free again when
  // this returns.
  OSErr Frame(const MovieExportGetDataParams& p) {
    const ImageDescription* d = p.desc;
    if (d == nullptr || p.dataPtr == nullptr || d->width <= 0 || d->height <= 0) return paramErr;
    // Only raw pixels are taken: depth 32 as four bytes each, alpha first, and depth 40 as one
    // grey byte.
    if (d->cType != kRawCodecType || (d->depth != 32 && d->depth != 40)) return codecUnimpErr;
    const int width = d->width, height = d->height;
    // The bytes a row needs without padding: for a width of 100, 400 at depth 32 and 100 at depth
    // 40.
    const int64_t minRow = d->depth == 32 ? int64_t{4} * width : width;
    if (p.dataSize < minRow * height) return paramErr;
    // The source does not tell its row length, so it follows from the data size. A 100 by 10 frame
    // at depth 32 with 4160 bytes has rows of 416, of which 400 are pixels; the check above
    // ensures that a row is never shorter than that.
    const int64_t rowBytes = p.dataSize / height;
    if (rowBytes > INT32_MAX) return paramErr;
    // The first frame opens the output, and the thread starts only after Open succeeded, so it
    // always finds a complete encoder. After an error from Open no further frame may be sent;
    // Export stops at the first error.
    if (encoder_ == nullptr) {
      // Turns the frame's duration into a rate: 40 units at scale 600 are 1/15 second, hence 15
      // per second. A duration of 0 gives rate 0, which Open replaces.
      const double seconds = static_cast<double>(p.durationPerSample) / s_->scale;
      if (OSErr err = Open(width, height, seconds > 0 ? 1.0 / seconds : 0.0); err != noErr)
        return err;
      worker_ = std::thread([this] { Work(); });
    }
    Pending job;
    {
      std::lock_guard lock(mutex_);
      // Takes back a buffer that the encoding thread is done with, which saves an allocation for
      // each frame.
      if (!spare_.empty()) {
        job.pixels = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    job.width = width;
    job.height = height;
    const auto* source = reinterpret_cast<const uint8_t*>(p.dataPtr);
    const size_t rowOut = static_cast<size_t>(minRow);
    // A buffer used before may come from a frame of another size, so it is resized each time. Rows
    // are stored without the source's padding.
    job.pixels.resize(rowOut * height);
    job.stride = static_cast<int>(rowOut);
    if (d->depth == 40) {
      // The layer's 8-bit grey holds 255 minus the level.
      job.format = AV_PIX_FMT_GRAY8;
      for (int y = 0; y < height; ++y) {
        const uint8_t* row = source + rowBytes * y;
        uint8_t* to = job.pixels.data() + rowOut * y;
        for (int x = 0; x < width; ++x) to[x] = static_cast<uint8_t>(255 - row[x]);
      }
    } else {
      job.format = AV_PIX_FMT_ARGB;
      for (int y = 0; y < height; ++y)
        std::memcpy(job.pixels.data() + rowOut * y, source + rowBytes * y, rowOut);
    }
    if (plan_.fixedRate) {
      // At a fixed rate the time base is one frame, so the times are simply 0, 1, 2 and so on, and
      // duration stays 0.
      job.pts = frames_;
    } else if (rateFrame_ > 0) {
      // A frame of the track's rate lasts that rate's frame whole, not its duration in the
      // source's time scale (67 ms for a frame of 15 per second): the frames of the movie keep
      // to the rate the track told.
      const int64_t ticks =
          std::max<int64_t>(av_rescale_q(std::max<TimeValue>(p.durationPerSample, 1),
                                         AVRational{1, s_->scale}, encoder_->time_base),
                            1);
      // The duration that a source keeping to the rate would report after rounding. At scale 1000
      // and 15 per second the time base is 1/15000 and rateFrame_ is 1000, which rounds to 67; a
      // frame of 67 then lasts 1000 units and not 67 * 15 = 1005. One of 134 does not match and
      // gets its own 2010.
      const int64_t rounded =
          av_rescale_q(rateFrame_, encoder_->time_base, AVRational{1, s_->scale});
      job.pts = nextPts_;
      job.duration = p.durationPerSample == rounded ? rateFrame_ : ticks;
      // Times are the sum of the durations given out, so each frame begins exactly where the one
      // before it ends.
      nextPts_ += job.duration;
    } else {
      job.pts = av_rescale_q(p.actualTime, AVRational{1, s_->scale}, encoder_->time_base);
      // Two frames never share a time, whatever the durations say.
      if (frames_ > 0 && job.pts <= lastPts_) job.pts = lastPts_ + 1;
      job.duration = std::max<int64_t>(av_rescale_q(std::max<TimeValue>(p.durationPerSample, 1),
                                                    AVRational{1, s_->scale}, encoder_->time_base),
                                       1);
    }
    // These counters belong to the calling thread alone and need no lock.
    lastPts_ = job.pts;
    ++frames_;
    std::unique_lock lock(mutex_);
    // Holds the caller back while the queue is full. A failure ends the wait too, or the caller
    // could wait for room without end.
    roomFree_.wait(lock, [&] { return queue_.size() < kQueueDepth || failed_ != noErr; });
    // An encoding error therefore shows up at a later frame than the one that caused it, or else
    // in Finish.
    if (failed_ != noErr) return failed_;
    queue_.push_back(std::move(job));
    // Unlocked first, so that the woken thread does not run straight into the held mutex.
    lock.unlock();
    workReady_.notify_one();
    return noErr;
  }

  // Flushes the encoder and completes the file; the file is renamed by the caller.
  OSErr Finish() {
    if (encoder_ == nullptr) return paramErr;  // no frame came
    // The thread still encodes what is queued before it ends. Only after that may this thread use
    // the encoder and read failed_ without the lock.
    StopWorker();
    if (failed_ != noErr) return failed_;
    // A null frame makes the encoder give out the packets it still holds; they must be in the file
    // before the trailer.
    if (OSErr err = Encode(nullptr); err != noErr) return err;
    if (int ret = av_write_trailer(output_); ret < 0) return Averr(ret);
    // Closing writes out what is still buffered, so an error can appear as late as here.
    if (int ret = avio_closep(&output_->pb); ret < 0) return Averr(ret);
    return noErr;
  }

 private:
  // A frame waiting for the encoding thread.
  struct Pending {
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
    // Bytes from one row to the next in pixels.
    int stride = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int64_t pts = 0;
    int64_t duration = 0;  // 0: the format's fixed rate
  };
  // Frames rendered ahead of the encoder: enough to keep both busy, little memory.
  static constexpr size_t kQueueDepth = 3;

  // The encoding thread: converts and encodes the frames in their order while the caller renders
  // the next ones. After a failure it only empties the queue.
  void Work() {
    for (;;) {
      Pending job;
      bool skip = false;
      {
        std::unique_lock lock(mutex_);
        workReady_.wait(lock, [&] { return !queue_.empty() || ending_; });
        // Reached with an empty queue only when ending_ is set, so frames already queued are taken
        // before the thread ends.
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        // Read under the lock together with the frame. A skipped frame still goes through the rest
        // of the loop, so its buffer comes back and its slot is freed.
        skip = failed_ != noErr || abandoned_;
      }
      // The slot is free as soon as the frame is taken; converting and encoding run without the
      // lock, while the caller prepares the next frame.
      roomFree_.notify_one();
      const OSErr err = skip ? noErr : EncodeFrame(job);
      {
        std::lock_guard lock(mutex_);
        // Keeps the first failure, the one that explains the rest.
        if (err != noErr && failed_ == noErr) failed_ = err;
        spare_.push_back(std::move(job.pixels));
      }
      // Wakes a caller that is waiting for room when the encoding has just failed.
      roomFree_.notify_one();
    }
  }

  void StopWorker() {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex, so the change cannot slip in between the worker's test and its wait
      // and leave it asleep.
      ending_ = true;
    }
    workReady_.notify_all();
    // Finish and the destructor both come here, and the thread may not have been started; joinable
    // covers both cases.
    if (worker_.joinable()) worker_.join();
  }

  OSErr EncodeFrame(const Pending& job) {
    // Reuses the scaler while the sizes and formats stay the same and makes a new one when they
    // change. A frame of another size than the movie's is scaled to fit.
    scaler_ = sws_getCachedContext(scaler_, job.width, job.height, job.format, encoder_->width,
                                   encoder_->height, encoder_->pix_fmt, SWS_BICUBIC, nullptr,
                                   nullptr, nullptr);
    if (scaler_ == nullptr) return codecErr;
    // The encoder may still hold a reference to the last picture's buffer; this gives the frame a
    // buffer of its own before it is overwritten.
    if (int ret = av_frame_make_writable(frame_); ret < 0) return Averr(ret);
    // Both source formats are packed into a single plane, so the other entries stay empty.
    const uint8_t* planes[4] = {job.pixels.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {job.stride, 0, 0, 0};
    if (sws_scale(scaler_, planes, strides, 0, job.height, frame_->data, frame_->linesize) <= 0)
      return codecErr;
    frame_->pts = job.pts;
    // The encoders do not carry durations through; the packets get them back by their times.
    if (job.duration > 0) durations_[job.pts] = job.duration;
    return Encode(frame_);
  }

  OSErr Open(int frameWidth, int frameHeight, double frameRate) {
    // Runs once, on the caller's thread. The order matters: the encoder is set up and opened, the
    // stream takes its parameters, and the file is opened before the header is written. What a
    // failure leaves half made is released by the destructor.
    if (plan_.format == nullptr || plan_.codecId == AV_CODEC_ID_NONE) return codecUnimpErr;
    // The size comes from the format if it has its own, else from the hint, else from the first
    // frame.
    int width = hintWidth_ > 0 ? hintWidth_ : frameWidth;
    int height = hintHeight_ > 0 ? hintHeight_ : frameHeight;
    if (plan_.fixedWidth > 0) {
      width = plan_.fixedWidth;
      height = plan_.fixedHeight;
    }
    // 4:2:0 and 4:1:1 encoders take even sizes only.
    width += width & 1;
    height += height & 1;
    const AVCodec* codec = plan_.encoderName ? avcodec_find_encoder_by_name(plan_.encoderName)
                                             : avcodec_find_encoder(plan_.codecId);
    if (codec == nullptr) return noCodecErr;
    if (int ret = avformat_alloc_output_context2(&output_, nullptr, plan_.format, temp_.c_str());
        ret < 0)
      return Averr(ret);
    encoder_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (encoder_ == nullptr || frame_ == nullptr || packet_ == nullptr) return memFullErr;
    // The last source that applies wins: the first frame's duration, the track's rate, the
    // configured rate, and above them all the format's own. The fallback steps in when the others
    // give nothing.
    double rate = rateHint_ > 0 ? rateHint_ : frameRate;
    if (s_->temporal.frameRate > 0) rate = FixedToFloat(s_->temporal.frameRate);
    // Written as a negation so that a rate that is not a number falls back too.
    if (!(rate > 0)) rate = kFallbackFrameRate;
    AVRational rational = av_d2q(rate, 100000);
    if (plan_.fixedRateValue.num > 0) rational = plan_.fixedRateValue;
    encoder_->width = width;
    encoder_->height = height;
    encoder_->pix_fmt = plan_.pixelFormat;
    if (plan_.pixelFormat == AV_PIX_FMT_YUVJ420P) encoder_->color_range = AVCOL_RANGE_JPEG;
    encoder_->sample_aspect_ratio = AVRational{1, 1};
    encoder_->framerate = rational;
    // Formats of fixed rate count frames; the others keep each frame's own duration. With the
    // rate the track told, a unit of time holds both a whole frame of that rate and a whole unit
    // of the source's scale.
    if (plan_.fixedRate) {
      // One unit per frame: 25/1 gives a time base of 1/25.
      encoder_->time_base = av_inv_q(rational);
    } else if (rateHint_ > 0 && rational.num > 0 && rational.den > 0 &&
               int64_t{s_->scale} * rational.num <= INT32_MAX) {
      // At scale 600 and 15 per second a unit is 1/9000 second: a frame of the rate is 600 units
      // and a unit of the source is 15, both whole. The test above keeps the denominator within an
      // int; otherwise the source's scale is used alone and rateFrame_ stays 0.
      encoder_->time_base = AVRational{1, static_cast<int>(int64_t{s_->scale} * rational.num)};
      rateFrame_ = int64_t{s_->scale} * rational.den;
    } else {
      encoder_->time_base = AVRational{1, s_->scale};
    }
    // 0 lets FFmpeg choose the number of threads.
    encoder_->thread_count = 0;
    // The most frames from one key frame to the next; without a setting the encoder's default
    // stands.
    if (s_->temporal.keyFrameRate > 0) encoder_->gop_size = s_->temporal.keyFrameRate;
    const Quality q = QualityOf(s_->spatialQuality);
    // DV has a data rate of its own, so neither the rate nor the quality is applied to it.
    if (s_->dataRate > 0 && plan_.codecId != AV_CODEC_ID_DVVIDEO) {
      // The encoder keeps to an average data rate instead of a constant quality.
      encoder_->bit_rate = int64_t{s_->dataRate} * 8;
    } else if (plan_.codecId == AV_CODEC_ID_H264) {
      // CRF 0 stands for lossless in QualityOf, and x264 is asked for that with a constant
      // quantiser of 0.
      if (q.crf == 0)
        av_opt_set_int(encoder_->priv_data, "qp", 0, 0);
      else
        av_opt_set_double(encoder_->priv_data, "crf", q.crf, 0);
    } else if (plan_.codecId == AV_CODEC_ID_PRORES) {
      // ProRes 422 (not LT, not HQ); its quantiser follows the quality.
      av_opt_set_int(encoder_->priv_data, "profile", 2, 0);
      encoder_->flags |= AV_CODEC_FLAG_QSCALE;
      encoder_->global_quality = FF_QP2LAMBDA * q.qscale;
    } else if (plan_.codecId != AV_CODEC_ID_DVVIDEO) {
      encoder_->flags |= AV_CODEC_FLAG_QSCALE;
      // FFmpeg takes the quality in lambda units, 118 to a quantiser step: normal quality with
      // qscale 5 becomes 590.
      encoder_->global_quality = FF_QP2LAMBDA * q.qscale;
    }
    // Must be set before the encoder is opened: such containers keep the codec headers once in the
    // file's header and not in the stream.
    if (output_->oformat->flags & AVFMT_GLOBALHEADER)
      encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int ret = avcodec_open2(encoder_, codec, nullptr); ret < 0) return Averr(ret);
    stream_ = avformat_new_stream(output_, nullptr);
    if (stream_ == nullptr) return memFullErr;
    // Only a wish: writing the header may settle on another time base, which is why Encode
    // rescales each packet.
    stream_->time_base = encoder_->time_base;
    stream_->avg_frame_rate = rational;
    stream_->sample_aspect_ratio = encoder_->sample_aspect_ratio;
    if (int ret = avcodec_parameters_from_context(stream_->codecpar, encoder_); ret < 0)
      return Averr(ret);
    if (int ret = avio_open(&output_->pb, temp_.c_str(), AVIO_FLAG_WRITE); ret < 0)
      return Averr(ret);
    if (int ret = avformat_write_header(output_, nullptr); ret < 0) return Averr(ret);
    // This one frame is filled again for each picture, so it gets the encoder's format and size
    // once.
    frame_->format = encoder_->pix_fmt;
    frame_->width = width;
    frame_->height = height;
    if (int ret = av_frame_get_buffer(frame_, 0); ret < 0) return Averr(ret);
    return noErr;
  }

  OSErr Encode(AVFrame* frame) {
    // One frame in may give no packet or several, so the loop below takes whatever is ready.
    if (int ret = avcodec_send_frame(encoder_, frame); ret < 0) return Averr(ret);
    for (;;) {
      int ret = avcodec_receive_packet(encoder_, packet_);
      // Either the encoder wants more input or, after the flush, it has given out everything; both
      // are a normal end.
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return noErr;
      if (ret < 0) return Averr(ret);
      // Packets can come out in another order than the frames went in, so the duration is found by
      // time. This must precede the rescaling, as the keys are in the encoder's time base.
      if (auto it = durations_.find(packet_->pts); it != durations_.end()) {
        packet_->duration = it->second;
        durations_.erase(it);
      }
      av_packet_rescale_ts(packet_, encoder_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      // Takes over the packet's data and leaves packet_ blank for the next round.
      ret = av_interleaved_write_frame(output_, packet_);
      if (ret < 0) return Averr(ret);
    }
  }

  ExporterState* s_;
  Plan plan_;
  std::string temp_;
  int hintWidth_ = 0;
  int hintHeight_ = 0;
  double rateHint_ = 0;
  AVFormatContext* output_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  AVStream* stream_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scaler_ = nullptr;
  std::thread worker_;
  // Guards queue_, spare_, failed_, ending_ and abandoned_ while the encoding thread runs.
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable roomFree_;
  std::deque<Pending> queue_;
  std::vector<std::vector<uint8_t>> spare_;  // pixel buffers to use again
  OSErr failed_ = noErr;                     // the encoding thread's first failure
  bool ending_ = false;
  bool abandoned_ = false;
  std::map<int64_t, int64_t> durations_;  // by presentation time, until the packet comes
  int64_t frames_ = 0;
  int64_t lastPts_ = 0;
  int64_t rateFrame_ = 0;  // a frame of the track's rate in the encoder's time; 0 without one
  int64_t nextPts_ = 0;
};

// A new empty file beside `path` that the movie is written to first.
OSErr MakeTempFile(const std::string& path, std::string* temp) {
  // A path without a slash lies in the current folder.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  // In the target's own folder, so that the final rename stays within one file system.
  std::string pattern = folder + "/.movie-export-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // Replaces the six X characters in place with a name not yet in use, hence the writable buffer
  // ending in a zero.
  const int fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? dirNFErr : WriteErrorCode(errno);
  // The movie gets the permissions of any new file, not the private ones of a temporary file.
  const mode_t mask = umask(0);
  // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
  // file gets 0644.
  umask(mask);
  (void)fchmod(fd, 0666 & ~mask);  // best effort: else private
  close(fd);
  *temp = buffer.data();
  return noErr;
}

ComponentResult Export(ExporterState* s, Handle dataRef, FourCC dataRefType) {
  // A data source must have been added first, and the target must be an alias to a file.
  if (!s->hasSource) return paramErr;
  if (dataRef == nullptr || dataRefType != AliasDataHandlerSubType) return paramErr;
  std::string path;
  if (OSErr err = GetAliasPath(dataRef, &path); err != noErr) return err;
  std::string temp;
  if (OSErr err = MakeTempFile(path, &temp); err != noErr) return err;
  OSErr err = noErr;
  {
    // The inner scope ends the Writer, and with it the thread and the open file, before the file
    // is renamed or removed.
    Writer writer(s, temp);
    // What the track tells of itself; a property it does not answer leaves the choice here.
    if (s->getProperty) {
      Fixed width = 0, height = 0;
      // Both must be answered and be at least one pixel; half a size is not used.
      if (s->getProperty(s->refCon, kVideoTrackID, movieExportWidth, &width) == noErr &&
          s->getProperty(s->refCon, kVideoTrackID, movieExportHeight, &height) == noErr &&
          width >= IntToFixed(1) && height >= IntToFixed(1))
        writer.SetSizeHint(FixRound(width), FixRound(height));
      SCTemporalSettings temporal;
      if (s->getProperty(s->refCon, kVideoTrackID, scTemporalSettingsType, &temporal) == noErr &&
          temporal.frameRate > 0)
        writer.SetRateHint(FixedToFloat(temporal.frameRate));
      bool useConfigured = false;
      // Asked as sources expect; unused.
      (void)s->getProperty(s->refCon, kVideoTrackID, movieExportUseConfiguredSettings,
                           &useConfigured);
    }
    // The configured size wins over the track's.
    if ((s->subType == kMpg4 || s->subType == k3gpp) && s->width >= IntToFixed(1) &&
        s->height >= IntToFixed(1))
      writer.SetSizeHint(FixRound(s->width), FixRound(s->height));
    // Used again for each request. The fields are reset before each call except desc, which the
    // source's procedure manages from one frame to the next.
    MovieExportGetDataParams p;
    p.trackID = kVideoTrackID;
    p.sourceTimeScale = s->scale;
    TimeValue time = 0;
    int64_t count = 0;
    for (;;) {
      p.requestedTime = time;
      p.requestedSampleCount = 1;
      p.actualSampleCount = 0;
      p.dataPtr = nullptr;
      p.dataSize = 0;
      p.durationPerSample = 0;
      err = s->getData(s->refCon, &p);
      // The normal end of the track, not a failure.
      if (err == eofErr) {
        err = noErr;
        break;
      }
      if (err != noErr) break;
      err = writer.Frame(p);
      if (err != noErr) break;
      ++count;
      // The next request starts where this frame ends: a frame at 80 lasting 40 leads to 120. At
      // least one unit is added, so a duration of 0 cannot ask for the same time forever.
      time = p.actualTime + std::max<TimeValue>(p.durationPerSample, 1);
    }
    // The description of the last frame handed out when the data ended otherwise than at its
    // end stays with the request; the procedure disposes of it only at the end of the data.
    if (err != noErr && p.desc != nullptr) {
      DisposeImageDescription(p.desc);
      p.desc = nullptr;
    }
    // A source that ends without a frame is an error, not an empty movie.
    if (err == noErr && count == 0) err = paramErr;
    if (err == noErr) err = writer.Finish();
  }
  // Replaces an existing target in one step; up to here it is untouched.
  if (err == noErr && std::rename(temp.c_str(), path.c_str()) != 0) err = WriteErrorCode(errno);
  // Covers each failure since the file was made, the rename's included.
  if (err != noErr) std::remove(temp.c_str());
  return err;
}

// The requests as an exporter answers them, over one instance's state.
struct Requests final : MovieExporterRequests {
  explicit Requests(ExporterState* state) : s(state) {}
  ComponentResult MovieExportDoUserDialog(Movie movie, Track only, TimeValue start,
                                          TimeValue duration, bool* canceled) override {
    // Without a runner the request counts as one the component does not know, in line with CanDo.
    if (!HasSettingsDialogRunner()) return badComponentSelector;
    return DoUserDialog(s, movie, only, start, duration, canceled);
  }
  ComponentResult MovieExportFromProceduresToDataRef(Handle dataRef, FourCC type) override {
    return Export(s, dataRef, type);
  }
  ComponentResult MovieExportAddDataSource(FourCC trackType, TimeScale scale, int32_t* trackID,
                                           MovieExportGetPropertyProc getProperty,
                                           MovieExportGetDataProc getData, void* refCon) override {
    return AddDataSource(s, trackType, scale, trackID, getProperty, getData, refCon);
  }
  ComponentResult MovieExportValidate(Movie movie, Track only, bool* valid) override {
    return Validate(s, movie, only, valid);
  }
  ComponentResult MovieExportGetSettingsAsAtomContainer(QTAtomContainer* settings) override {
    return GetSettings(s, settings);
  }
  ComponentResult MovieExportSetSettingsFromAtomContainer(QTAtomContainer settings) override {
    return SetSettings(s, settings);
  }
  ComponentResult MovieExportGetFileNameExtension(OSType* extension) override {
    return GetExtension(s, extension);
  }
  ComponentResult MovieExportGetSourceMediaType(OSType* mediaType) override {
    if (mediaType == nullptr) return paramErr;
    *mediaType = VideoMediaType;
    return noErr;
  }

  ExporterState* s;
};

}  // namespace

ComponentResult MovieExporterEntry(const ComponentParameters& params, void* storage) {
  bool handled = false;
  // Requests common to all components, such as open and close, are answered here and reported
  // through handled.
  const ComponentResult r = StandardComponentRequest(kTraits, params, storage, &handled);
  if (handled) return r;
  auto* s = static_cast<ExporterState*>(storage);
  // What remains needs the state of an open instance.
  if (s == nullptr) return badComponentInstance;
  // Made anew for each call; whatever must last between calls is in the state it points to.
  Requests requests(s);
  return DispatchMovieExporterRequest(requests, params);
}

}  // namespace media
