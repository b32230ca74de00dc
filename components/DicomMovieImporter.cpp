/*
 * Imports a DICOM file as a new video track whose samples point at the frame bytes in the source
 * instead of copying them. The dispatcher answers the component housekeeping requests itself and
 * sends the import and validation requests through a short-lived request object to functions that
 * share one state per component instance. An import first settles the source, then reads timing,
 * frame positions and playback order, then adds one sample per frame, and only then places the
 * media in the track and sets poster and looping. The parser and the frame table stay in the
 * state, so importing the same reference again can reuse them, while another reference discards
 * both. The helpers at the end turn the DICOM timing attributes into seconds or a list of
 * milliseconds and write the movie's loop setting.
 */
#include "components/DicomMovieImporter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "app/zut_FormatHelpers.h"
#include "components/DicomAttributeHelpers.h"
#include "components/DicomGraphicsImporter.h"
#include "components/DicomImageDescription.h"
#include "components/DicomMimeList.h"
#include "components/DicomPixelInfo.h"
#include "components/DicomVR.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomTags.h"
#include "media/AtomContainer.h"
#include "media/DataRef.h"
#include "media/Fixed.h"
#include "media/Memory.h"
#include "media/Owners.h"

namespace dicom {

const ComponentRegistration kMovieImporterRegistration = {
    'eat ', 'DICM', 'vide', 0x00244A02, 0x00030004, "DICOM Movie", "Imports DICOM movies."};

namespace {

// The answer to the version request. The registration above repeats the same number, so the two
// must change together.
constexpr int32_t kVersion = 0x00030004;

// Created by the open request and deleted by the close request. It owns the parser and its copy of
// the data reference.
struct MovieImporterState {
  media::ComponentInstance self = nullptr;
  // A separate flag, because an empty table is a valid result and could not be told from one that
  // was never read.
  bool framesRead = false;
  // Entry i holds the frame that the parser numbers i + 1.
  std::vector<FrameLocation> frames;
  media::ComponentInstance parser = nullptr;
  media::Handle dataRef = nullptr;
  media::FourCC dataRefType = 0;

  ~MovieImporterState() { Forget(); }

  // Puts the instance back to where it was after opening, apart from self. The destructor and a
  // change of source both rely on it to release what is owned.
  void Forget() {
    if (parser != nullptr) (void)media::CloseComponent(parser);  // closed even on error
    parser = nullptr;
    media::DisposeHandle(dataRef);
    dataRef = nullptr;
    dataRefType = 0;
    frames.clear();
    framesRead = false;
  }

  // Keeps a copy of the reference. The parser and frame table kept from an import of another
  // source are let go, so that they never describe the wrong file.
  media::OSErr UseSource(media::Handle ref, media::FourCC type) {
    if (ref == nullptr) return media::dataNoDataRef;
    const media::Size size = media::GetHandleSize(ref);
    // Type and size are compared before the bytes, so memcmp cannot run past the shorter block.
    // Two empty references of the same type count as equal without any byte being compared.
    const bool same = dataRef != nullptr && type == dataRefType &&
                      size == media::GetHandleSize(dataRef) &&
                      (size == 0 || std::memcmp(*ref, *dataRef, static_cast<size_t>(size)) == 0);
    if (same) return media::noErr;
    Forget();
    // HandToHand replaces the handle it is given with a duplicate, so it works on a local variable
    // and the caller's handle stays the caller's. If it fails, the state is already empty and
    // holds no half-set reference.
    media::Handle copy = ref;
    const media::OSErr err = media::HandToHand(&copy);
    if (err != media::noErr) return err;
    dataRef = copy;
    dataRefType = type;
    return media::noErr;
  }

  // Needs an open parser. The request for frame 1 also delivers the number of frames, which sizes
  // the table. With three frames, parser numbers 1, 2 and 3 fill entries 0, 1 and 2. If one of
  // them fails, framesRead stays false and the next call reads the table afresh.
  media::OSErr ReadFramePositions() {
    if (framesRead) return media::noErr;
    uint32_t count = 0;
    FrameLocation first;
    media::OSErr err = DicomParserGetFrameLocation(parser, 1, &first, &count);
    // No frame at all is an empty table, not a failure.
    if (err != media::noErr && !(err == media::codecConditionErr && count == 0)) return err;
    try {
      frames.resize(count);
    } catch (const std::bad_alloc&) {
      return media::memFullErr;
    }
    for (uint32_t i = 0; i < count; ++i)
      if ((err = DicomParserGetFrameLocation(parser, int32_t(i + 1), &frames[i], nullptr)) !=
          media::noErr)
        return err;
    framesRead = true;
    return media::noErr;
  }
};

// An absent or empty attribute reads as 0 and is no error, which the timing code takes as "not
// given". Other errors are passed on.
media::OSErr ReadTimingInteger(media::ComponentInstance parser, DicomTag tag, int32_t* out) {
  *out = 0;
  const media::OSErr err = FetchIntegerValue(tag, parser, nullptr, 1, false, out);
  if (err == kElementNotFound || err == kEmptyValue) {
    *out = 0;
    return media::noErr;
  }
  return err;
}

// An absent or empty pointer leaves the tag at (0000,0000), which matches neither of the tags the
// timing code looks for, so the rates are tried instead.
media::OSErr ReadFrameIncrementPointer(media::ComponentInstance parser, DicomTag* tag) {
  *tag = {0, 0};
  const media::OSErr err = ::ReadAttributeTagValue(parser, tag::FrameIncrementPointer, tag);
  if (err == kElementNotFound || err == kEmptyValue) return media::noErr;
  return err;
}

media::OSErr ReadPlaybackSequencing(media::ComponentInstance parser, int32_t* value) {
  *value = 0;
  // The value is fetched as an unsigned 16-bit number, so it needs a variable of that width before
  // it is widened for the caller.
  uint16_t v = 0;
  const media::OSErr err =
      FetchElementValue(dicom::tag::PreferredPlaybackSequencing, parser, nullptr, 1, kValueUS, &v);
  if (err == kElementNotFound || err == kEmptyValue) return media::noErr;
  if (err == media::noErr) *value = v;
  return err;
}

// Converts seconds to media time units, dropping any fraction: at a scale of 600, 0.0333 s would
// be 19.98 and give 19. Less than one unit, which includes the 0 that stands for no known timing,
// gives the default duration.
media::TimeValue DurationUnits(double seconds) {
  const double units = std::trunc(seconds * kDicomMovieTimeScale);
  // Written as a negated comparison so that NaN also takes the default. NaN and huge values must
  // not reach the cast.
  if (!(units >= 1) || units > 1e15) return kDefaultFrameDuration;
  return static_cast<media::TimeValue>(units);
}

// Works on the reference kept in the state, so UseSource must have succeeded first.
media::OSErr OpenParser(MovieImporterState* s) {
  return OpenDicomParserForData(&s->parser, s->dataRef, s->dataRefType);
}

// Each successful call adds one new track. Errors met before the frame loop are all reported as
// codecBadDataErr, whatever their cause; from the loop on, the actual error is returned.
media::ComponentResult DataRef(MovieImporterState* s, media::Handle dataRef,
                               media::FourCC dataRefType, media::Movie movie, media::Track,
                               media::Track* usedTrack, media::TimeValue atTime,
                               media::TimeValue* addedDuration, int32_t inFlags,
                               int32_t* outFlags) {
  // The results are cleared first and filled in only at the very end, so a failed import reports
  // no track, no flags and no duration.
  if (usedTrack != nullptr) *usedTrack = nullptr;
  if (outFlags != nullptr) *outFlags = 0;
  if (addedDuration != nullptr) *addedDuration = 0;
  // Importing into an existing track is refused, since the samples always go into a track made
  // here.
  if ((inFlags & movieImportMustUseTrack) != 0 || movie == nullptr) return media::paramErr;
  // Counted before the new track exists. Poster and looping are set only when this is 0, so an
  // import into a movie that already has tracks leaves its settings alone.
  const int32_t tracksBefore = media::GetMovieTrackCount(movie);

  DicomPixelInfo info;
  int32_t kind = kUnknownCode;
  media::OSErr err = s->UseSource(dataRef, dataRefType);
  if (err == media::noErr) err = OpenParser(s);
  if (err == media::noErr) {
    bool isDirectory = false;
    // Kind is 1 for a DICOMDIR and 2 for another data set. If the check itself fails, the kind
    // stays unknown and the import goes on.
    if (IsDicomdirDataSet(s->parser, &isDirectory) == media::noErr) kind = isDirectory ? 1 : 2;
    err = BuildDicomPixelInfo(0, nullptr, kind, s->parser, &info);
    // This first record serves only for the frame count and the representative frame. Its fragment
    // list is released at once, even after an error, because the loop builds a record for each
    // frame.
    media::DisposeHandle(info.fragmentInfo);
    info.fragmentInfo = nullptr;
  }
  double seconds = 0;
  bool useVector = false;
  std::vector<float> vector;
  int32_t sequencing = 0;
  if (err == media::noErr) err = ReadMovieFrameTiming(s->parser, &seconds, &useVector);
  if (err == media::noErr && useVector)
    err = ReadFrameTimeVector(s->parser, info.frameCount, &vector);
  if (err == media::noErr) err = s->ReadFramePositions();
  if (err == media::noErr) err = ReadPlaybackSequencing(s->parser, &sequencing);
  const int32_t count = info.frameCount;
  // The loop indexes the frame table up to the count from the pixel attributes, so the table must
  // be at least that long: 10 frames with 8 positions are refused, while 8 frames with 10
  // positions pass.
  if (err != media::noErr || count < 1 || static_cast<size_t>(count) > s->frames.size())
    return media::codecBadDataErr;

  // The starting value for each frame, and the default duration when a vector is used. With a
  // vector of 0, 40 and 60 ms, the first frame lasts 40 ms, the second 60 ms, and the third keeps
  // 60 ms.
  media::TimeValue duration = DurationUnits(seconds);
  media::Track track = nullptr;
  media::Media media = nullptr;
  bool poster = false;
  for (int32_t i = 0; i < count && err == media::noErr; ++i) {
    err = OpenParser(s);
    media::ImageDescriptionHandle desc = nullptr;
    // Each frame's own record: compressed frames differ in size and fragments.
    DicomPixelInfo frameInfo;
    if (err == media::noErr) err = BuildDicomPixelInfo(i, nullptr, kind, s->parser, &frameInfo);
    // Releases this frame's fragment list on every way out of the iteration, including the breaks.
    media::HandleOwner fragments(frameInfo.fragmentInfo);
    if (err == media::noErr) {
      bool passThrough = true;
      err = BuildDicomImageDescription(i, s->parser, &frameInfo, &desc, &passThrough);
    }
    media::ImageDescriptionOwner owner(desc);
    if (err != media::noErr) break;
    // Track and media are made here rather than before the loop because the track takes its width
    // and height from the first frame's description.
    if (i == 0) {
      // Sample numbers start at 1, so a representative frame of 0 means there is none. A single
      // frame needs no poster choice.
      poster = count > 1 && info.representativeFrame > 0 && tracksBefore == 0;
      err = media::NewMovieTrack(movie, media::IntToFixed(desc->width),
                                 media::IntToFixed(desc->height), 0, &track);
      if (err != media::noErr) break;
      // The media is tied to the source's own data reference, which makes the frame positions
      // added below offsets into that source.
      err = media::NewTrackMedia(track, media::VideoMediaType, kDicomMovieTimeScale, s->dataRef,
                                 s->dataRefType, &media);
      if (err == media::noErr && poster &&
          (media::GetTrackUsage(track) & media::kTrackUsageInPoster) == 0)
        err = media::SetTrackUsage(track, media::GetTrackUsage(track) | media::kTrackUsageInPoster);
      if (err == media::noErr) err = media::SetTrackEnabled(track, true);
      if (err == media::noErr) {
        media::UserData ud = media::GetTrackUserData(track);
        err = ud == nullptr ? media::paramErr : AddDicomInfoText(s->parser, ud);
      }
      if (err != media::noErr) break;
    }
    // Frame i lasts until frame i + 1 starts; the last frame keeps the duration before it.
    if (useVector && i < count - 1 && static_cast<size_t>(i + 1) < vector.size())
      duration = DurationUnits(static_cast<double>(vector[static_cast<size_t>(i + 1)]) / 1000.0);
    const FrameLocation& frame = s->frames[static_cast<size_t>(i)];
    // The sample call takes signed 64-bit values, and a larger unsigned one would turn negative in
    // the cast.
    if (frame.position > uint64_t{INT64_MAX} || frame.size > uint64_t{INT64_MAX}) {
      err = media::codecBadDataErr;
      break;
    }
    // Adds exactly one sample per frame, in frame order, so frame i becomes sample i + 1. The
    // poster lookup below depends on that numbering.
    err = media::AddMediaSampleReference(media, static_cast<int64_t>(frame.position),
                                         static_cast<int64_t>(frame.size), duration, desc, 1, 0,
                                         nullptr);
  }
  if (err == media::noErr) {
    // Must follow the loop, since the media duration is complete only once all samples are in. The
    // whole media is inserted at normal speed.
    err = media::InsertMediaIntoTrack(track, atTime, 0, media::GetMediaDuration(media),
                                      media::IntToFixed(1));
  }
  if (err == media::noErr && poster) {
    media::TimeValue posterTime = 0;
    // A representative frame beyond the frames leaves the poster where it was.
    if (media::SampleNumToMediaTime(media, info.representativeFrame, &posterTime, nullptr) ==
        media::noErr) {
      // Converts from the media's time scale to the movie's, multiplying before dividing to keep
      // precision. With scales of 1000 and 600, a media time of 500 would become 300.
      err = media::SetMoviePosterTime(
          movie, posterTime * media::GetMovieTimeScale(movie) / kDicomMovieTimeScale);
    }
  }
  // A sequencing value of 1 selects back-and-forth looping, and other nonzero values remove the
  // loop setting. With 0, which also stands for an absent attribute, the movie's setting is not
  // touched.
  if (err == media::noErr && tracksBefore == 0 && sequencing != 0)
    err = SetMovieLooping(movie, sequencing == 1 ? 2 : 0);
  // A failure in any later step, even poster or looping, also takes the new track out of the movie
  // again.
  if (err != media::noErr) {
    if (track != nullptr) media::DisposeMovieTrack(track);
    return err;
  }
  // The track's duration counts from the start of the movie, so the time before the insertion
  // point is subtracted: 1800 units in all with an insertion at 600 means 1200 added.
  if (addedDuration != nullptr) *addedDuration = media::GetTrackDuration(track) - atTime;
  if (outFlags != nullptr) *outFlags |= movieImportCreateTrack;
  if (usedTrack != nullptr) *usedTrack = track;
  return media::noErr;
}

media::ComponentResult File(MovieImporterState* s, const media::FSSpec* file, media::Movie movie,
                            media::Track targetTrack, media::Track* usedTrack,
                            media::TimeValue atTime, media::TimeValue* addedDuration,
                            int32_t inFlags, int32_t* outFlags) {
  if (file == nullptr) return media::paramErr;
  media::Handle ref = nullptr;
  media::FourCC type = 0;
  const media::OSErr err = media::NewFileDataRef(*file, &ref, &type);
  if (err != media::noErr) return err;
  media::HandleOwner owner(ref);
  // Goes through the component call on this same instance, which is why the state keeps self. The
  // temporary reference can be released afterwards because the import keeps its own copy.
  return MovieImportDataRef(s->self, ref, type, movie, targetTrack, usedTrack, atTime,
                            addedDuration, inFlags, outFlags);
}

// The answer is written even when the check reports an error, so the caller never reads an unset
// value.
media::ComponentResult ValidateDataRef(MovieImporterState*, media::Handle dataRef,
                                       media::FourCC type, uint8_t* valid) {
  if (valid == nullptr) return media::paramErr;
  bool isDicom = false;
  const media::OSErr err = IsDicomDataReference(dataRef, type, &isDicom);
  *valid = isDicom ? 1 : 0;
  return err;
}

// A file takes precedence when both a file and data are given. With neither, the result is
// paramErr and the answer stays 0.
media::ComponentResult Validate(MovieImporterState* s, const media::FSSpec* file,
                                media::Handle data, uint8_t* valid) {
  if (valid == nullptr) return media::paramErr;
  *valid = 0;
  media::Handle ref = nullptr;
  media::FourCC type = 0;
  media::OSErr err = media::paramErr;
  if (file != nullptr) {
    err = media::NewFileDataRef(*file, &ref, &type);
  } else if (data != nullptr) {
    err = media::NewHandleDataRef(data, &ref);
    // Creating a reference to a handle yields no type, unlike the file call above, so it is set
    // here.
    type = media::HandleDataHandlerSubType;
  }
  if (err != media::noErr) return err;
  media::HandleOwner owner(ref);
  return ValidateDataRef(s, ref, type, valid);
}

media::ComponentResult GetMIMETypeList(MovieImporterState*, media::QTAtomContainer* out) {
  return NewDicomMimeTypeList("video/x-dicom", "DICOM Movie", out);
}

// The requests as the importer answers them, over one instance's state.
struct Requests final : MovieImporterRequests {
  explicit Requests(MovieImporterState* state) : s(state) {}
  media::ComponentResult MovieImportFile(const media::FSSpec* file, media::Movie movie,
                                         media::Track targetTrack, media::Track* usedTrack,
                                         media::TimeValue atTime, media::TimeValue* addedDuration,
                                         int32_t inFlags, int32_t* outFlags) override {
    return File(s, file, movie, targetTrack, usedTrack, atTime, addedDuration, inFlags, outFlags);
  }
  media::ComponentResult MovieImportValidate(const media::FSSpec* file, media::Handle data,
                                             uint8_t* valid) override {
    return Validate(s, file, data, valid);
  }
  media::ComponentResult MovieImportDataRef(media::Handle dataRef, media::FourCC dataRefType,
                                            media::Movie movie, media::Track targetTrack,
                                            media::Track* usedTrack, media::TimeValue atTime,
                                            media::TimeValue* addedDuration, int32_t inFlags,
                                            int32_t* outFlags) override {
    return DataRef(s, dataRef, dataRefType, movie, targetTrack, usedTrack, atTime, addedDuration,
                   inFlags, outFlags);
  }
  media::ComponentResult MovieImportGetMIMETypeList(media::QTAtomContainer* list) override {
    return GetMIMETypeList(s, list);
  }
  media::ComponentResult MovieImportValidateDataRef(media::Handle dataRef,
                                                    media::FourCC dataRefType,
                                                    uint8_t* valid) override {
    return ValidateDataRef(s, dataRef, dataRefType, valid);
  }

  // Not owned. The object lives on the stack for a single dispatch, and the close request, which
  // deletes the state, never builds one.
  MovieImporterState* s;
};

// The list behind the can-do answer. It must match the methods that Requests overrides plus the
// requests the dispatcher answers itself, so a new request has to be added in both places.
bool Handles(int16_t what) {
  switch (what) {
    case media::kComponentOpenSelect:
    case media::kComponentCloseSelect:
    case media::kComponentCanDoSelect:
    case media::kComponentVersionSelect:
    case kMovieImportFileSelect:
    case kMovieImportValidateSelect:
    case kMovieImportDataRefSelect:
    case kMovieImportGetMIMETypeListSelect:
    case kMovieImportValidateDataRefSelect:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Storage is null until the open request has stored a state, so the housekeeping requests are
// handled before the null check. The others need a state and get badComponentInstance without one.
media::ComponentResult DicomMovieImporterDispatch(const media::ComponentParameters& p,
                                                  void* storage) {
  auto* s = static_cast<MovieImporterState*>(storage);
  switch (p.what) {
    case media::kComponentOpenSelect: {
      auto* state = new (std::nothrow) MovieImporterState;
      if (state == nullptr) return media::memFullErr;
      state->self = media::RequestArgument<media::ComponentInstance>(p, 0);
      (void)media::SetComponentInstanceStorage(state->self, state);  // cannot fail while opening
      return media::noErr;
    }
    case media::kComponentCloseSelect:
      // The destructor closes the parser and releases the data reference. Deleting null does
      // nothing, so closing without a state is harmless.
      delete s;
      return media::noErr;
    case media::kComponentCanDoSelect:
      return Handles(media::RequestArgument<int16_t>(p, 0)) ? 1 : 0;
    case media::kComponentVersionSelect:
      return kVersion;
    default:
      break;
  }
  if (s == nullptr) return media::badComponentInstance;
  Requests requests(s);
  return DispatchMovieImporterRequest(requests, p);
}

// Frame Time or Frame Time Vector is used when the Frame Increment Pointer names it. Failing that,
// the recommended display rate, the cine rate and the actual frame duration are tried in that
// order. A Frame Time of 40 ms and a rate of 25 both give 0.04 s. If nothing applies, seconds
// stays 0 and the caller uses its default.
media::OSErr ReadMovieFrameTiming(media::ComponentInstance parser, double* seconds,
                                  bool* useVector) {
  if (parser == nullptr || seconds == nullptr || useVector == nullptr) return media::paramErr;
  *seconds = 0;
  *useVector = false;
  int32_t frames = 0;
  media::OSErr err = ReadTimingInteger(parser, dicom::tag::NumberOfFrames, &frames);
  if (err != media::noErr) return err;
  int32_t displayRate = 0, cineRate = 0, actualDuration = 0;
  float frameTime = 0;
  DicomTag pointer{0, 0};
  err = ReadTimingInteger(parser, dicom::tag::RecommendedDisplayFrameRate, &displayRate);
  if (err == media::noErr) err = ReadTimingInteger(parser, dicom::tag::CineRate, &cineRate);
  if (err == media::noErr) {
    err = FetchElementValue(dicom::tag::FrameTime, parser, nullptr, 1, kValueFloat32, &frameTime);
    // A missing Frame Time becomes 0, so a pointer that names it falls through to the rates
    // instead of yielding a zero duration.
    if (err == kElementNotFound || err == kEmptyValue) {
      frameTime = 0;
      err = media::noErr;
    }
  }
  if (err == media::noErr)
    err = ReadTimingInteger(parser, dicom::tag::ActualFrameDuration, &actualDuration);
  if (err == media::noErr) err = ReadFrameIncrementPointer(parser, &pointer);
  if (err != media::noErr) return err;
  // No single duration exceeds one second: a Frame Time of 5000 ms gives 1.0. Times from the
  // vector do not pass through this cap.
  auto capped = [](double s) { return std::min(s, 1.0); };
  if (pointer.group == 0x0018 && pointer.element == 0x1063 && frameTime > 0) {
    *seconds = capped(static_cast<double>(frameTime) / 1000.0);
  } else if (pointer.group == 0x0018 && pointer.element == 0x1065) {
    *useVector = true;
  } else if (displayRate > 0) {
    *seconds = capped(1.0 / displayRate);
  } else if (cineRate > 0) {
    *seconds = capped(1.0 / cineRate);
  } else if (actualDuration > 0) {
    *seconds = capped(actualDuration / 1000.0);
  }
  return media::noErr;
}

// Splits the backslash-separated text into exactly frameCount numbers. Surplus values are ignored
// and missing ones repeat the last value read: for four frames, "0\40" gives 0, 40, 40, 40. An
// absent element leaves the list empty, and the import then keeps its default duration.
media::OSErr ReadFrameTimeVector(media::ComponentInstance parser, int32_t frameCount,
                                 std::vector<float>* milliseconds) {
  if (parser == nullptr || milliseconds == nullptr || frameCount < 0) return media::paramErr;
  milliseconds->clear();
  media::Handle bytes = nullptr;
  const media::OSErr err = ReadElementBytesHandle(dicom::tag::FrameTimeVector, parser, &bytes);
  if (err == kElementNotFound) return media::noErr;
  if (err != media::noErr) return err;
  if (bytes == nullptr) return media::noErr;
  // The text is built with the handle's size, as its bytes need not end in a NUL, and copied
  // before the handle is disposed.
  const std::string text(*bytes, static_cast<size_t>(media::GetHandleSize(bytes)));
  media::DisposeHandle(bytes);
  try {
    milliseconds->assign(static_cast<size_t>(frameCount), 0.0f);
  } catch (const std::bad_alloc&) {
    return media::memFullErr;
  }
  size_t start = 0;
  int32_t n = 0;
  float last = 0;
  // After the last piece, start lies one past the text's length, which ends the loop. For "0\40",
  // of length 4, start goes 0, 2, 5. A start equal to the length still counts, as the empty piece
  // after a trailing backslash.
  while (n < frameCount && start <= text.size()) {
    size_t end = text.find('\\', start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    last = static_cast<float>(ReadDecimal(piece.c_str()));
    (*milliseconds)[static_cast<size_t>(n++)] = last;
    start = end + 1;
  }
  for (; n < frameCount; ++n) (*milliseconds)[static_cast<size_t>(n)] = last;
  return media::noErr;
}

// First removes every loop entry, then writes one only for kind 1, forward looping stored as 0, or
// kind 2, back-and-forth looping stored as 1. Any other kind therefore leaves the movie without
// looping.
media::OSErr SetMovieLooping(media::Movie movie, int32_t kind) {
  media::UserData ud = media::GetMovieUserData(movie);
  if (ud == nullptr) return media::paramErr;
  const media::FourCC loop = 'LOOP';
  // Entry 1 is removed each time because the remaining entries move down to fill its place.
  while (media::CountUserDataType(ud, loop) > 0) {
    const media::OSErr err = media::RemoveUserData(ud, loop, 1);
    if (err != media::noErr) return err;
  }
  if (kind != 1 && kind != 2) return media::noErr;
  // Big-endian, as stored user data values are.
  const uint8_t value[4] = {0, 0, 0, static_cast<uint8_t>(kind == 2 ? 1 : 0)};
  media::Handle h = nullptr;
  media::OSErr err = media::PtrToHand(value, &h, 4);
  if (err != media::noErr) return err;
  media::HandleOwner owner(h);
  return media::AddUserData(ud, h, loop);
}

}  // namespace dicom
