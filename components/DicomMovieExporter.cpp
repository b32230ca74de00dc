/*
 * Writes the frames of one video source as a single multi-frame DICOM object with 8-bit grey or
 * RGB samples. AddDataSource must come first: it stores the caller's callbacks in ExporterState,
 * which Export then uses to pull frames one at a time until the source answers eofErr. Frames
 * gathers and converts them in memory, PutAttributes turns them into a data set, and Export saves
 * that to a temporary file renamed over the target. DicomMovieExporterDispatch is the way in, with
 * Requests handing each call to the matching function.
 */
#include "components/DicomMovieExporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/zut_FormatHelpers.h"
#include "dicom_model/dk_DerivedUID.h"
#include "dicom_model/dk_DicomTags.h"
#include "imaging/DicomToolkit.h"
#include "media/ComponentEntry.h"
#include "media/DataRef.h"

namespace dicom {

const ComponentRegistration kDicomMovieExporterRegistration = {
    media::MovieExportType,
    'DICM',
    'OST ',
    media::canMovieExportFromProcedures | media::canMovieExportValidateMovie,
    0x00010000,
    "DICOM Multi-frame",
    "Exports movies as multi-frame DICOM Secondary Capture images."};

namespace {

namespace tag = dicom::tag;
using toolkit::DataSet;

// AddDataSource takes one source only, so a single fixed ID serves every callback.
constexpr int32_t kVideoTrackID = 1;
// These are the multi-frame grayscale byte and multi-frame true colour Secondary Capture classes;
// the depth of the first frame decides which one the object gets.
constexpr char kGreySecondaryCapture[] = "1.2.840.10008.5.1.4.1.1.7.2";
constexpr char kColourSecondaryCapture[] = "1.2.840.10008.5.1.4.1.1.7.4";
// A pixel data element holds at most this many bytes (its length is a 32-bit even number).
constexpr uint64_t kMaxPixelBytes = 0xFFFFFFFEull;

// Empty until AddDataSource fills it, once: hasSource makes a second source fail and lets Export
// refuse to run without one. getProperty may be null and is tested before use; getData may not.
struct ExporterState {
  media::ComponentInstance self = nullptr;
  bool hasSource = false;
  media::TimeScale scale = 0;
  media::MovieExportGetPropertyProc getProperty = nullptr;
  media::MovieExportGetDataProc getData = nullptr;
  void* refCon = nullptr;
};

// Lists the same seven requests that Requests overrides. Keep the two in step, or a caller that
// asks first is told the wrong thing.
bool CanDo(const ExporterState*, int16_t what) {
  switch (what) {
    case media::kMovieExportFromProceduresToDataRefSelect:
    case media::kMovieExportAddDataSourceSelect:
    case media::kMovieExportValidateSelect:
    case media::kMovieExportGetSettingsAsAtomContainerSelect:
    case media::kMovieExportSetSettingsFromAtomContainerSelect:
    case media::kMovieExportGetFileNameExtensionSelect:
    case media::kMovieExportGetSourceMediaTypeSelect:
      return true;
    default:
      return false;
  }
}

constexpr media::ComponentEntryTraits<ExporterState> kTraits{0x00010000, media::memFullErr, nullptr,
                                                             nullptr, CanDo};

// The frames, as they come, in the object's own layout.
struct Frames {
  int width = 0;
  int height = 0;
  bool colour = false;
  std::vector<uint8_t> pixels;
  std::vector<double> durations;  // milliseconds

  // Appends one frame. The first fixes the size and the colour of the whole object; later frames
  // must match the size, but may differ in depth and are converted to the first one's layout. All
  // checks come before the buffer grows, so a refused frame leaves pixels and durations as they
  // were.
  media::OSErr Add(const media::MovieExportGetDataParams& p, media::TimeScale scale) {
    const media::ImageDescription* d = p.desc;
    if (d == nullptr || p.dataPtr == nullptr || d->width <= 0 || d->height <= 0)
      return media::paramErr;
    // Depth 32 is read as four bytes a pixel with red, green and blue in the last three, depth 40
    // as one grey byte a pixel.
    if (d->cType != media::kRawCodecType || (d->depth != 32 && d->depth != 40))
      return media::codecUnimpErr;
    // A duration is pushed only once its frame is stored, so an empty list means that this is the
    // first frame.
    if (durations.empty()) {
      width = d->width;
      height = d->height;
      colour = d->depth == 32;
    } else if (d->width != width || d->height != height) {
      // One object holds frames of one size.
      return media::codecSizeErr;
    }
    const int64_t minRow = d->depth == 32 ? int64_t{4} * width : width;
    if (p.dataSize < minRow * height) return media::paramErr;
    // No stride is read from the source; it is taken as the data size over the height, padding
    // included. A 640 × 480 frame of depth 32 in 1244160 bytes gives 2592 a row, 32 more than the
    // 2560 its pixels need. The check above ensures that the result is never below minRow.
    const int64_t rowBytes = p.dataSize / height;
    const uint64_t frameBytes = static_cast<uint64_t>(width) * height * (colour ? 3 : 1);
    // The limit applies to all frames together, as they end up in one pixel data element.
    if (pixels.size() + frameBytes > kMaxPixelBytes) return media::memFullErr;
    const auto* source = reinterpret_cast<const uint8_t*>(p.dataPtr);
    const size_t at = pixels.size();
    pixels.resize(at + frameBytes);
    uint8_t* out = pixels.data() + at;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = source + rowBytes * y;
      for (int x = 0; x < width; ++x) {
        uint8_t r, g, b;
        if (d->depth == 32) {
          r = row[4 * x + 1];
          g = row[4 * x + 2];
          b = row[4 * x + 3];
        } else {
          r = g = b = static_cast<uint8_t>(255 - row[x]);  // the layer's grey is inverted
        }
        // The grey weights add up to 65536, so a pixel with equal r, g and b keeps its value: 200
        // gives (200 × 65536 + 32768) >> 16 = 200. Grey frames therefore pass through the same
        // formula unchanged. The largest sum, 255 × 65536 + 32768, fits 32 bits.
        if (colour) {
          *out++ = r;
          *out++ = g;
          *out++ = b;
        } else {
          // A colour frame among grey ones keeps its luminance.
          *out++ = static_cast<uint8_t>((19595u * r + 38470u * g + 7471u * b + 32768u) >> 16);
        }
      }
    }
    // Durations count ticks of the source's scale: 1001 ticks at 30000 a second are 33.3667 ms.
    // The scale cannot be zero, since AddDataSource refuses that; a negative duration counts as 0.
    const double ms =
        static_cast<double>(std::max<media::TimeValue>(p.durationPerSample, 0)) * 1000.0 / scale;
    durations.push_back(ms);
    return media::noErr;
  }
};

// A DICOM decimal string takes a point, whatever the user's locale, and at most 16 characters,
// which six significant digits stay within.
std::string DecimalString(double value) { return FormatInCLocale("%.6g", value); }

// The patient and study of the file the frames come from. Their texts are copied as the source
// holds them, so the copy declares the source's character set: everything else the movie says is
// ASCII, which every set holds.
void CopyIdentity(const char* path, DataSet* data) {
  // A source that is missing or cannot be loaded is no error: nothing is copied, and PutAttributes
  // fills the gaps itself.
  if (path == nullptr) return;
  std::unique_ptr<DataSet> source = toolkit::NewDataSet();
  if (source == nullptr || !source->Load(path)) return;
  const dicom::DicomTag tags[] = {tag::SpecificCharacterSet,
                                  tag::PatientName,
                                  tag::PatientID,
                                  tag::PatientBirthDate,
                                  tag::PatientSex,
                                  tag::StudyInstanceUID,
                                  tag::StudyDate,
                                  tag::StudyTime,
                                  tag::StudyID,
                                  tag::AccessionNumber,
                                  tag::ReferringPhysicianName,
                                  tag::StudyDescription,
                                  tag::BurnedInAnnotation};
  for (const dicom::DicomTag t : tags) (void)data->Copy(*source, t);  // absent ones stay absent
}

// Copies the identity first, then uses put for what must describe the new object and putIfAbsent
// for what the source may already have given. The order matters: the result stays in the source's
// study when one was copied, but always gets its own series and instance UIDs. Needs at least one
// frame.
media::OSErr PutAttributes(DataSet* data, const Frames& frames, const char* sourcePath,
                           bool burnedIn) {
  CopyIdentity(sourcePath, data);
  // One clock reading serves both date and time, so the pair cannot straddle midnight.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[16], time[16];
  std::strftime(date, sizeof date, "%Y%m%d", &local);
  std::strftime(time, sizeof time, "%H%M%S", &local);
  const std::string sop = MakeDerivedUID(".1");
  bool ok = true;
  // The first failure sticks in ok: every later write is skipped, and the function answers
  // memFullErr at its end.
  auto put = [&](dicom::DicomTag t, const std::string& value) {
    ok = ok && data->PutText(t, value);
  };
  auto putIfAbsent = [&](dicom::DicomTag t, const std::string& value) {
    if (!data->Has(t)) put(t, value);
  };
  put(tag::SOPClassUID, frames.colour ? kColourSecondaryCapture : kGreySecondaryCapture);
  put(tag::SOPInstanceUID, sop);
  putIfAbsent(tag::StudyInstanceUID, MakeDerivedUID(".3"));
  put(tag::SeriesInstanceUID, MakeDerivedUID(".2"));
  // The standard wants these patient and study attributes present even when their values are
  // unknown, so gaps left by the copy are filled, not passed over.
  putIfAbsent(tag::PatientName, "");
  putIfAbsent(tag::PatientID, "");
  putIfAbsent(tag::PatientBirthDate, "");
  putIfAbsent(tag::PatientSex, "");
  putIfAbsent(tag::StudyDate, date);
  putIfAbsent(tag::StudyTime, time);
  putIfAbsent(tag::StudyID, "");
  putIfAbsent(tag::AccessionNumber, "");
  putIfAbsent(tag::ReferringPhysicianName, "");
  put(tag::Modality, "OT");
  put(tag::ConversionType, "WSD");
  // Text drawn into the frames identifies the patient; frames whose source said so still do.
  if (burnedIn) put(tag::BurnedInAnnotation, "YES");
  // Takes effect only when neither the caller's flag nor the copied source has set the tag; a
  // copied value is kept.
  putIfAbsent(tag::BurnedInAnnotation, "NO");
  put(tag::SeriesNumber, "1");
  put(tag::InstanceNumber, "1");
  put(tag::ContentDate, date);
  put(tag::ContentTime, time);
  put(tag::SamplesPerPixel, frames.colour ? "3" : "1");
  put(tag::PhotometricInterpretation, frames.colour ? "RGB" : "MONOCHROME2");
  // Zero says that the three samples of a pixel lie side by side, the order in which Frames::Add
  // writes them. The attribute belongs to colour images only.
  if (frames.colour) ok = ok && data->PutUint16(tag::PlanarConfiguration, 0);
  ok = ok && data->PutUint16(tag::Rows, static_cast<uint16_t>(frames.height));
  ok = ok && data->PutUint16(tag::Columns, static_cast<uint16_t>(frames.width));
  ok = ok && data->PutUint16(tag::BitsAllocated, 8);
  ok = ok && data->PutUint16(tag::BitsStored, 8);
  ok = ok && data->PutUint16(tag::HighBit, 7);
  ok = ok && data->PutUint16(tag::PixelRepresentation, 0);
  put(tag::NumberOfFrames, std::to_string(frames.durations.size()));
  // Exact comparison works here: equal tick counts over the one scale give identical doubles.
  // front() relies on Export having refused an empty list.
  const bool even = std::all_of(frames.durations.begin(), frames.durations.end(),
                                [&](double d) { return d == frames.durations.front(); });
  if (even) {
    put(tag::FrameTime, DecimalString(frames.durations.front()));
    ok = ok && data->PutTagValue(tag::FrameIncrementPointer, tag::FrameTime);
  } else {
    // Frames lasting 40, 40 and 80 ms give 0\40\40: each entry is the duration of the frame before
    // it, so the last frame's own duration does not appear.
    std::string vector;
    for (size_t i = 0; i < frames.durations.size(); ++i) {
      if (i > 0) vector += '\\';
      // The vector holds the time from the previous frame; the first frame comes at once.
      vector += DecimalString(i == 0 ? 0.0 : frames.durations[i - 1]);
    }
    put(tag::FrameTimeVector, vector);
    ok = ok && data->PutTagValue(tag::FrameIncrementPointer, tag::FrameTimeVector);
  }
  double total = 0;
  for (double d : frames.durations) total += d;
  // The rate is the average in whole frames per second: 3 frames over 160 ms make 18.75, written
  // as 19. Very slow sequences would round to 0 and are raised to 1; when all durations are zero
  // there is no rate to give, and the division is avoided.
  if (total > 0) {
    const long rate = std::lround(1000.0 * static_cast<double>(frames.durations.size()) / total);
    put(tag::CineRate, std::to_string(std::max(rate, 1L)));
  }
  ok = ok && data->PutBytes(tag::PixelData, frames.pixels.data(), frames.pixels.size());
  return ok ? media::noErr : media::memFullErr;
}

// Only stores the source; no callback is called until Export. A refused call leaves the state
// unchanged.
media::ComponentResult AddDataSource(ExporterState* s, media::FourCC trackType,
                                     media::TimeScale scale, int32_t* trackID,
                                     media::MovieExportGetPropertyProc getProperty,
                                     media::MovieExportGetDataProc getData, void* refCon) {
  if (trackType != media::VideoMediaType || scale <= 0 || getData == nullptr || s->hasSource)
    return media::paramErr;
  s->hasSource = true;
  s->scale = scale;
  s->getProperty = getProperty;
  s->getData = getData;
  s->refCon = refCon;
  if (trackID) *trackID = kVideoTrackID;
  return media::noErr;
}

// Does the whole export in one call and answers the first error it meets. The target path is not
// touched before the final rename, so a failure leaves a file already there as it was.
media::ComponentResult Export(ExporterState* s, media::Handle dataRef, media::FourCC type) {
  if (!s->hasSource || dataRef == nullptr || type != media::AliasDataHandlerSubType)
    return media::paramErr;
  std::string path;
  if (media::OSErr err = media::GetAliasPath(dataRef, &path); err != media::noErr) return err;
  const char* sourcePath = nullptr;
  // Both properties are optional: without a callback, or when it answers an error, there is no
  // source file and no burned-in text.
  if (s->getProperty && s->getProperty(s->refCon, kVideoTrackID, kMovieExportSourceFileProperty,
                                       &sourcePath) != media::noErr)
    sourcePath = nullptr;
  const std::string source = sourcePath ? sourcePath : "";
  bool burnedIn = false;
  if (s->getProperty &&
      s->getProperty(s->refCon, kVideoTrackID, kMovieExportBurnedInAnnotationProperty, &burnedIn) !=
          media::noErr)
    burnedIn = false;
  Frames frames;
  media::MovieExportGetDataParams p;
  p.trackID = kVideoTrackID;
  p.sourceTimeScale = s->scale;
  media::TimeValue time = 0;
  media::OSErr err = media::noErr;
  for (;;) {
    // The answer fields are cleared on every turn, so a source that leaves dataPtr unset is
    // refused by Add instead of having the previous frame stored twice.
    p.requestedTime = time;
    p.requestedSampleCount = 1;
    p.dataPtr = nullptr;
    p.dataSize = 0;
    p.durationPerSample = 0;
    err = s->getData(s->refCon, &p);
    // This is the normal end of the frames, not a failure, so the error is cleared before leaving
    // the loop.
    if (err == media::eofErr) {
      err = media::noErr;
      break;
    }
    if (err == media::noErr) err = frames.Add(p, s->scale);
    if (err != media::noErr) break;
    // The next request starts where this sample ended, and at least one tick after its start, so
    // that a sample of zero duration is not requested again and again.
    time = p.actualTime + std::max<media::TimeValue>(p.durationPerSample, 1);
  }
  if (err != media::noErr && p.desc != nullptr) media::DisposeImageDescription(p.desc);
  if (err != media::noErr) return err;
  if (frames.durations.empty()) return media::paramErr;

  // Without the toolkit no object can be made: the export fails as one that cannot be written.
  std::unique_ptr<DataSet> object = toolkit::NewDataSet();
  if (object == nullptr) return media::ioErr;
  err = PutAttributes(object.get(), frames, source.empty() ? nullptr : source.c_str(), burnedIn);
  if (err != media::noErr) return err;
  frames.pixels = {};
  // The temporary file goes in the target's own directory because rename works only within one
  // file system. For /a/b.dcm the pattern is /a/.dicom-XXXXXX; a path without a slash uses the
  // current directory.
  const size_t slash = path.rfind('/');
  std::string pattern =
      (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/.dicom-XXXXXX";
  // mkostemp writes the chosen name over the X characters, so it needs a writable buffer with a
  // closing null.
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? media::dirNFErr : media::ioErr;
  // mkostemp creates the file for its owner alone, while an exported file should have the usual
  // permissions: with a mask of 022 it gets 0644. The mask can be read only by setting it, hence
  // the second call that puts it back.
  const mode_t mask = umask(0);
  umask(mask);
  (void)fchmod(fd, 0666 & ~mask);  // best effort: else private
  close(fd);
  // rename replaces the target in one step, so nobody opening that path finds a half-written
  // object. When either step fails, the temporary file is removed below.
  if (object->Save(temp.data()) && std::rename(temp.data(), path.c_str()) == 0) return media::noErr;
  std::remove(temp.data());
  return media::ioErr;
}

// There are no settings to keep: a container is accepted without being read, and GetSettings
// answers a new empty one that passes to the caller.
media::ComponentResult SetSettings(ExporterState*, media::QTAtomContainer settings) {
  return settings == nullptr ? media::paramErr : media::noErr;
}

media::ComponentResult GetSettings(ExporterState*, media::QTAtomContainer* out) {
  if (out == nullptr) return media::paramErr;
  return media::QTNewAtomContainer(out);
}

media::ComponentResult GetExtension(ExporterState*, media::OSType* extension) {
  if (extension == nullptr) return media::paramErr;
  *extension = media::MakeFourCC("dcm ");
  return media::noErr;
}

media::ComponentResult GetSourceMediaType(ExporterState*, media::OSType* type) {
  if (type == nullptr) return media::paramErr;
  *type = media::VideoMediaType;
  return media::noErr;
}

// A given track is judged alone and the movie is not looked at. Otherwise one video track is
// enough, whatever other tracks the movie has.
media::ComponentResult Validate(ExporterState*, media::Movie movie, media::Track only,
                                bool* valid) {
  if (valid == nullptr || (movie == nullptr && only == nullptr)) return media::paramErr;
  auto isVideo = [](media::Track t) {
    media::Media m = media::GetTrackMedia(t);
    return m != nullptr && media::GetMediaHandlerType(m) == media::VideoMediaType;
  };
  *valid = false;
  if (only != nullptr) {
    *valid = isVideo(only);
    return media::noErr;
  }
  // Track indices start at 1, so the count itself is the last valid index.
  for (int32_t i = 1; i <= media::GetMovieTrackCount(movie); ++i)
    if (isVideo(media::GetMovieIndTrack(movie, i))) *valid = true;
  return media::noErr;
}

// The requests as the exporter answers them, over one instance's state.
struct Requests final : media::MovieExporterRequests {
  explicit Requests(ExporterState* state) : s(state) {}
  media::ComponentResult MovieExportFromProceduresToDataRef(media::Handle dataRef,
                                                            media::FourCC type) override {
    return Export(s, dataRef, type);
  }
  media::ComponentResult MovieExportAddDataSource(media::FourCC trackType, media::TimeScale scale,
                                                  int32_t* trackID,
                                                  media::MovieExportGetPropertyProc getProperty,
                                                  media::MovieExportGetDataProc getData,
                                                  void* refCon) override {
    return AddDataSource(s, trackType, scale, trackID, getProperty, getData, refCon);
  }
  media::ComponentResult MovieExportValidate(media::Movie movie, media::Track only,
                                             bool* valid) override {
    return Validate(s, movie, only, valid);
  }
  media::ComponentResult MovieExportGetSettingsAsAtomContainer(
      media::QTAtomContainer* settings) override {
    return GetSettings(s, settings);
  }
  media::ComponentResult MovieExportSetSettingsFromAtomContainer(
      media::QTAtomContainer settings) override {
    return SetSettings(s, settings);
  }
  media::ComponentResult MovieExportGetFileNameExtension(media::OSType* extension) override {
    return GetExtension(s, extension);
  }
  media::ComponentResult MovieExportGetSourceMediaType(media::OSType* mediaType) override {
    return GetSourceMediaType(s, mediaType);
  }

  // Borrowed, not owned: a Requests lives for one dispatched call, the state for as long as the
  // instance's storage.
  ExporterState* s;
};

}  // namespace

// Works in two stages. StandardComponentRequest sees each request first, even one without storage;
// what it leaves unhandled needs an instance's state, so null storage is refused before Requests
// is built on it.
media::ComponentResult DicomMovieExporterDispatch(const media::ComponentParameters& params,
                                                  void* storage) {
  bool handled = false;
  const media::ComponentResult r =
      media::StandardComponentRequest(kTraits, params, storage, &handled);
  if (handled) return r;
  if (storage == nullptr) return media::badComponentInstance;
  Requests requests(static_cast<ExporterState*>(storage));
  return media::DispatchMovieExporterRequest(requests, params);
}

}  // namespace dicom
