/*
 * Renders the frames of a cloned sequence one at a time and feeds them to a movie exporter that
 * calls back for them. ExportSequenceMovie sets up the clone, a local viewer document and a
 * MovieExportJob, which is the state shared by the property and data callbacks. Each data call has
 * MakeMovieFrame reload, place and draw one frame into the job's single frameWorld and then step
 * currentFrame on. PrepareSequenceForMovieExport must run before ComputeMovieExportSize, since it
 * resets the job that the latter completes, and both must run before the exporter starts. The
 * remaining functions label a finished QuickTime file and turn DICOM attributes into summary text.
 */
#include "export/zut_MovieExport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AtomPaths.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_FormatHelpers.h"
#include "app/zut_Strings.h"
#include "components/DicomMovieExporter.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomParserCalls.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameComposition.h"
#include "documents/zut_QTViewerDoc.h"
#include "export/zut_Export.h"
#include "export/zut_ExportRender.h"
#include "imaging/zut_FrameOrientation.h"
#include "imaging/zut_GWorldBuilders.h"
#include "imaging/zut_ImageSource.h"
#include "imaging/zut_QTDrawing.h"
#include "imaging/zut_QTUtils.h"
#include "media/DataRef.h"
#include "media/Files.h"
#include "media/MediaLayer.h"
#include "media/MovieFile.h"
#include "media/QuickDraw.h"
#include "media/ScopeExit.h"
#include "resources/zut_Resources.h"
#include "tables/zut_ProgressDlog.h"

namespace {

using media::OSErr;
using media::Rect;

constexpr int16_t kTitleSequence = 18;  // "Exporting Current Sequence"
constexpr int16_t kTextFrame = 21;      // "Frame %d/%d"
constexpr int16_t kDitherCopy = 64;
constexpr media::FourCC kQuickTimeMovie = media::MakeFourCC("MooV");
constexpr media::FourCC kMPEG4 = media::MakeFourCC("mpg4");
constexpr media::FourCC k3GPP = media::MakeFourCC("3gpp");
constexpr media::FourCC kDV = media::MakeFourCC("dvc!");
// The time record of a duration answer is trusted only from this layer version on.
constexpr int32_t kDurationVersion = 0x07048000;
// Below this version a request after the last frame ends the export even when it asks for time 0;
// from it on, such a request starts a new pass.
constexpr int32_t kRestartVersion = 0x07000000;

// Asks Gestalt once and keeps the answer for the life of the process. A failed query gives 0, so
// each "at least this version" test below fails and the older behaviour is used.
int32_t LayerVersion() {
  static int32_t version = [] {
    int32_t v = 0;
    if (media::Gestalt(media::MakeFourCC("qtim"), &v) != media::noErr) v = 0;
    return v;
  }();
  return version;
}

// Strict on both axes, so an inverted rectangle counts as empty as well as one of zero size.
bool NonEmpty(const Rect& r) { return r.bottom > r.top && r.right > r.left; }
int32_t Height(const Rect& r) { return r.bottom - r.top; }
int32_t Width(const Rect& r) { return r.right - r.left; }
// Argument order is top, left, bottom, right. The values are narrowed to 16 bits without a test,
// which is why scaled frame sizes go through Fits16 first.
Rect Make(int32_t top, int32_t left, int32_t bottom, int32_t right) {
  return media::MakeRect(static_cast<int16_t>(top), static_cast<int16_t>(left),
                         static_cast<int16_t>(bottom), static_cast<int16_t>(right));
}
// Takes r by value, so the caller's rectangle stays as it was. With from 0,0,100,200 and to
// 0,0,200,400, the rectangle 10,10,60,110 becomes 20,20,120,220.
Rect Mapped(Rect r, const Rect& from, const Rect& to) {
  media::MapRect(&r, &from, &to);
  return r;
}
// Shared edges count as inside.
bool Inside(const Rect& inner, const Rect& outer) {
  return inner.top >= outer.top && inner.left >= outer.left && inner.bottom <= outer.bottom &&
         inner.right <= outer.right;
}
// Halves of the size differences, rounded toward zero.
void Centre(const Rect& frame, Rect* r) {
  // The origin terms make this work wherever the two rectangles start. A height of 300 in a frame
  // of 512 starts at (512 - 300) / 2 = 106 below the frame's top.
  const int32_t dv = (Height(frame) - Height(*r)) / 2 + frame.top - r->top;
  const int32_t dh = (Width(frame) - Width(*r)) / 2 + frame.left - r->left;
  media::OffsetRect(r, static_cast<int16_t>(dh), static_cast<int16_t>(dv));
}
// A value times a 16.16 factor, rounded half away from zero.
int32_t Scaled(double factor, int32_t length) {
  // For example 1.5 times 333 is 499.5 and gives 500. A product of 0 takes the second branch,
  // where -0.5 truncates back to 0.
  const double v = factor * length;
  return static_cast<int32_t>(v > 0 ? v + 0.5 : v - 0.5);
}
// Zero is refused too, so a frame scaled down to nothing is caught by the same test as one too
// large for a QuickDraw coordinate.
bool Fits16(int32_t v) { return v > 0 && v <= INT16_MAX; }

// The void pointer must have been made from a zut_QTViewerDoc pointer, as the cast back does not
// check or adjust it. A null job gives a null document, so callers can call this before testing
// the job.
zut_QTViewerDoc* DocumentOf(const MovieExportJob* job) {
  return job ? static_cast<zut_QTViewerDoc*>(job->callerData) : nullptr;
}

// The frame records of a sequence that may not have built them yet.
int32_t FrameCount(dk_SequenceBase* sequence) {
  // The count can still be 0 or less after the build, so callers test the result.
  if (sequence->GetFrameCount() <= 0) sequence->BuildFrameArray();
  return sequence->GetFrameCount();
}

// Deletes the output as a movie and as a plain file; a missing file counts as deleted.
OSErr DeleteOutput(const media::FSSpec& file) {
  // The plain delete is tried only when the movie delete failed for a reason other than busy or
  // missing, for instance because the file is no readable movie.
  OSErr err = media::DeleteMovieFile(file);
  if (err != media::fBsyErr && err != media::noErr && err != media::fnfErr)
    err = media::FSpDelete(file);
  // Lack of permission and an open file end in the same alert code.
  if (err == media::permErr || err == media::fBsyErr) return kExportFileBusyAlert;
  if (err == media::fnfErr) return media::noErr;
  return err;
}

// The first value of an element as text: carets collapsed, trailing blanks removed.
std::string FirstValueText(media::ComponentInstance parser, dicom::DicomElementRef element) {
  media::Handle h = nullptr;
  if (dicom::DicomParserGetElementText(parser, element, 1, &h) != media::noErr || h == nullptr)
    return {};
  // A negative size would turn into a huge size_t, so it is raised to 0 first.
  std::string text(*h, static_cast<size_t>(std::max<media::Size>(media::GetHandleSize(h), 0)));
  media::DisposeHandle(h);
  // Element values can be padded with null bytes; the text ends at the first one.
  text.resize(std::strlen(text.c_str()));
  if (!text.empty()) {
    // CollapseCarets edits a character array in place, so the text goes through a buffer with its
    // own terminator and is read back up to the terminator left there.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    CollapseCarets(buffer.data(), buffer.size());
    text = buffer.data();
  }
  return text;
}

// Takes over the handle and disposes it, so the caller must not use it afterwards. Null gives an
// empty text.
std::string HandleText(media::Handle h) {
  if (h == nullptr) return {};
  std::string text(*h, static_cast<size_t>(std::max<media::Size>(media::GetHandleSize(h), 0)));
  media::DisposeHandle(h);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Picks the form by the element's value representation: times and dates through their formatters,
// binary kinds as a hex dump, the rest as the first value's text. An absent element or a failed
// read gives an empty string, which BuildDicomSummaryText takes as "leave this field out".
std::string SummaryValue(media::ComponentInstance parser, const SummaryField& field,
                         bool formatDates) {
  const dicom::DicomTag tag{static_cast<uint16_t>(field.group),
                            static_cast<uint16_t>(field.element)};
  dicom::DicomElementRef element = nullptr;
  if (dicom::DicomParserFindElement(parser, nullptr, &tag, &element) != media::noErr || !element)
    return {};
  dicom::DicomElementInfo info{};
  if (dicom::DicomParserGetElementInfo(parser, element, &info) != media::noErr) return {};
  const media::FourCC vr = info.vrCode;
  if (vr == 'VRTM' || vr == 'VRDA') {
    media::Handle h = nullptr;
    const OSErr err = vr == 'VRTM' ? ReadElementTime(&info, &h, parser, element, formatDates)
                                   : ReadElementDate(&info, &h, parser, element, formatDates);
    // A reader that fails may already have made the handle, so it is freed here; on success
    // HandleText frees it.
    if (err != media::noErr) {
      if (h) media::DisposeHandle(h);
      return {};
    }
    return HandleText(h);
  }
  if (vr == 'VROB' || vr == 'VROW' || vr == 'VRAT') {
    // Only the first bytes can show in a summary of 255 characters.
    constexpr uint32_t kMaxBytes = 128;
    // This is DICOM's undefined length: there is no byte count to read by, so the field is
    // skipped.
    if (info.valueLength == 0xFFFFFFFF) return {};
    const uint32_t count = std::min(info.valueLength, kMaxBytes);
    std::vector<uint8_t> bytes(count);
    // An empty element is not read at all, since the data pointer of an empty vector may be null.
    if (count > 0 && dicom::DicomParserGetElementBytes(parser, element, static_cast<int32_t>(count),
                                                       bytes.data()) != media::noErr)
      return {};
    return FormatHexDump(static_cast<int32_t>(count), bytes.data());
  }
  return FirstValueText(parser, element);
}

}  // namespace

// Overwrites the whole job, so a job that still owns a frameWorld must not be passed in: the
// pointer would be lost. The job is filled even when the range turns out empty and paramErr is
// returned.
OSErr BuildMovieExportJob(dk_SequenceBase* sequence, const zut_ExportSettings* settings,
                          MovieExportJob* job, void* callerData) {
  if (!sequence || !settings || !job) return media::paramErr;
  *job = MovieExportJob{};
  // When the exporter cannot be described the subtype stays 0. The export then gets no forced
  // output size and no user data, as both depend on a known subtype.
  media::ComponentDescription cd;
  if (settings->chosenExporter &&
      media::GetComponentInfo(settings->chosenExporter, &cd, nullptr, nullptr) == media::noErr)
    job->exporterSubtype = cd.componentSubType;
  job->callerData = callerData;
  const int32_t flags = ExportRenderFlags(sequence, settings);
  job->keepMask = flags & kRenderKeepMask;
  job->drawOverlays = flags & kRenderOverlays;
  job->drawUserObjects = flags & kRenderShapes;
  job->drawDemographics = flags & kRenderDemographics;
  job->drawScale = flags & kRenderScale;
  job->trueColour = flags & kRender32Bit;
  const int32_t count = FrameCount(sequence);
  job->firstFrame = settings->allFrames || static_cast<uint32_t>(settings->firstFrame) <= 1
                        ? 1
                        : settings->firstFrame;
  // The unsigned comparison makes a negative last frame read as beyond the end: -1 becomes
  // 0xFFFFFFFF and gives the frame count. A last frame of 0 stays 0 and leads to the empty range
  // answer below.
  job->lastFrame = settings->allFrames ? count
                   : static_cast<uint32_t>(settings->lastFrame) > static_cast<uint32_t>(count)
                       ? count
                       : settings->lastFrame;
  job->exporterSettings = settings->chosenExporterSettings;
  const float speed = media::Fix2X(sequence->GetPlaybackSpeed(gPrefs));
  const float total = sequence->GetTotalDuration();
  // The mean time per frame at playback speed. 30 frames lasting 2000 ms in total, played at speed
  // 2, give 2000 / (30 * 2), about 33.3 ms. It serves the frame rate answer; single frames bring
  // their own durations in MakeMovieFrame.
  job->frameDuration = count > 0 && speed > 0 ? total / (static_cast<float>(count) * speed) : 0;
  // Written as a negation so that a NaN also falls back to the default; a plain "<= 0" would let
  // it pass.
  if (!(job->frameDuration > 0)) job->frameDuration = kDefaultMovieFrameDuration;
  if (settings->selectEven) {
    // Rounds up to an even frame: 3 becomes 4, and 4 stays. A range holding only frame 5 becomes 6
    // to 5 and is reported as empty at the end.
    job->firstFrame += job->firstFrame % 2;
    job->frameStep = 2;
    job->framesPerStep = 1;
  } else if (settings->selectOdd) {
    // Rounds up to an odd frame: 4 - 0 + 1 is 5, and 5 - 1 + 1 is 5 as well.
    job->firstFrame = job->firstFrame - job->firstFrame % 2 + 1;
    job->frameStep = 2;
    job->framesPerStep = 1;
  } else if (settings->selectEvery) {
    // A group is at least one frame long and takes at least one and at most all of it.
    job->frameStep = std::max(settings->everyLength, 1);
    // The clamp needs an upper bound not below 1, which the line before guarantees.
    job->framesPerStep = std::clamp(settings->everyCount, 1, job->frameStep);
  } else {
    job->frameStep = 1;
    job->framesPerStep = 1;
  }
  job->currentFrame = job->firstFrame;
  return job->firstFrame > job->lastFrame ? media::paramErr : media::noErr;
}

// Works directly on the sequence it is given: view state first, then the job, then the display
// settings of the frames. ExportSequenceMovie passes a clone, so the sequence on screen keeps its
// own settings.
OSErr PrepareSequenceForMovieExport(const zut_ExportSettings* settings, dk_SequenceBase* sequence,
                                    MovieExportJob* job, void* callerData) {
  if (!settings || !sequence || !job) return media::paramErr;
  SequenceViewState* state = sequence->GetViewState();
  const int32_t flags = ExportRenderFlags(sequence, settings);
  if (state) {
    // Stages are only switched on here. Whether text and ruler are drawn into a movie frame is
    // decided by the job's draw flags, which MakeMovieFrame copies into its render request.
    if (flags & kRenderDemographics) {
      state->showDemographics = 1;
      if (state->annotations) state->annotations->showText = 1;
    }
    if (flags & kRenderScale) {
      state->showScale = 1;
      if (state->annotations) state->annotations->showRuler = 1;
    }
    // The same flag sets job->keepMask, so the view state agrees with the kind of reload that
    // MakeMovieFrame chooses.
    if (!(flags & kRenderKeepMask)) state->subtractionOn = 0;
  }
  OSErr err = BuildMovieExportJob(sequence, settings, job, callerData);
  // An empty range stops here, before the window, orientation and colour settings of the frames
  // are reset.
  if (err != media::noErr) return err;
  if (FrameCount(sequence) <= 0) return media::noErr;
  dk_SequenceFrameInfo* frames = sequence->GetFrameInfoArray();
  if (!frames) return media::noErr;
  constexpr int32_t kAllFrames = -1;
  if (!(flags & kRenderKeepAdjustments)) {
    frames->ResetWindow(kAllFrames);
    frames->SetBrightnessContrast(kAllFrames, 0, 0);
    frames->ClearInvertAll();
  }
  if (!(flags & kRenderKeepOrientation)) {
    frames->ClearFlips(kAllFrames);
    frames->Rotate(kAllFrames, 0);
  }
  if (!(flags & kRenderKeepColorTable)) {
    // Frames are numbered from 1, so the count itself is a valid index. A missing record is passed
    // over.
    for (int32_t i = 1; i <= sequence->GetFrameCount(); ++i) {
      if (dk_FrameInfo* f = sequence->GetFrameInfo(i)) {
        f->colorTable = 0;
        f->adjustment = 0;
      }
    }
  }
  return media::noErr;
}

// Needs the exporter subtype and settings that BuildMovieExportJob put into the job. It reports no
// error: without a usable size the job's rectangles stay empty, and ComputeMovieFrameGeometry then
// answers that there is nothing to draw.
void ComputeMovieExportSize(dk_SequenceBase* sequence, const zut_ExportSettings* settings,
                            MovieExportJob* job) {
  if (!sequence || !settings || !job || FrameCount(sequence) <= 0) return;
  dk_FrameSize size;
  if (sequence->GetDisplaySize(&size) != media::noErr || size.height < 1 || size.width < 1) return;
  job->frameRect = Make(0, 0, size.height, size.width);
  Rect crop;
  // The crop is clipped to the frame: columns 400 to 600 of a frame 512 wide become 400 to 512. An
  // empty crop, or one wholly outside the frame, means the full frame.
  const Rect& c = settings->cropRect;
  if (c.top < c.bottom && c.left < c.right && media::SectRect(&job->frameRect, &c, &crop))
    job->sourceRect = crop;
  else
    job->sourceRect = job->frameRect;
  if (job->exporterSubtype == kMPEG4 || job->exporterSubtype == k3GPP) {
    int32_t width = 0, height = 0;
    // Both values are 16.16 fixed numbers, so 640 is stored as 0x02800000 and 0x10000 is one
    // pixel. The size is taken only if both dimensions are readable and at least 1; otherwise both
    // stay 0 and the movie takes the size of the scaled crop.
    if (job->exporterSettings &&
        ReadAtomLongAtPath(job->exporterSettings, "/vide:1/wdth:1", &width) == media::noErr &&
        ReadAtomLongAtPath(job->exporterSettings, "/vide:1/hegt:1", &height) == media::noErr &&
        width >= 0x10000 && height >= 0x10000 && width >> 16 <= INT16_MAX &&
        height >> 16 <= INT16_MAX) {
      job->outputWidth = static_cast<int16_t>(media::FixRound(width));
      job->outputHeight = static_cast<int16_t>(media::FixRound(height));
    }
  } else if (job->exporterSubtype == kDV) {
    // A single byte of the exporter's settings tells the line count, and it counts only if exactly
    // one byte came back. The width is 720 either way; without the byte no size is forced.
    uint8_t standard = 0;
    int64_t got = 1;
    if (job->exporterSettings &&
        CopyAtomDataAtPath(job->exporterSettings, "/dvcv:1", 7, &got, &standard) == media::noErr &&
        got == 1) {
      job->outputWidth = 720;
      job->outputHeight = standard == 0 ? 576 : 480;
    }
  }
  job->scale = settings->scale;
  // Despite its name, scale2 serves as the compression quality: MakeMovieFrame casts it to a codec
  // quality for colour frames.
  job->quality = settings->scale2;
}

// Works through four spaces: the displayed frame d, its scaled copy o, the movie frame f, and the
// document's own pixels. The crop c is scaled to m and m is centred in f; then the part of the
// image that shows inside the crop is carried into each space by MapRect.
OSErr ComputeMovieFrameGeometry(MovieExportJob* job, MovieFrameGeometry* out) {
  zut_QTViewerDoc* doc = DocumentOf(job);
  if (!job || !out || !doc) return media::paramErr;
  constexpr OSErr kNothing = kExportNothingToDrawErr;
  *out = MovieFrameGeometry{};
  const Rect d = job->frameRect, c = job->sourceRect;
  if (!NonEmpty(d) || !NonEmpty(c)) return kNothing;
  const double scale = media::Fix2X(job->scale);
  Rect o, m, f;
  if (job->outputHeight > 0 && job->outputWidth > 0) {
    f = Make(0, 0, job->outputHeight, job->outputWidth);
    const int32_t sw = Scaled(scale, Width(c)), sh = Scaled(scale, Height(c));
    if (sw <= 0 || sh <= 0) return kNothing;
    double e = scale;
    if (sw > job->outputWidth || sh > job->outputHeight) {
      // A crop too large for the forced size shrinks by the smaller of the two ratios, so it fits
      // whole. A crop of 1000 by 800 into 640 by 480 has ratios 0.64 and 0.6; 0.6 gives 600 by
      // 480, leaving 20 columns free on each side. A crop that fits keeps the asked scale and is
      // not enlarged.
      e = std::min(
          media::Fix2X(media::FixRatio(job->outputWidth, static_cast<int16_t>(Width(c)))),
          media::Fix2X(media::FixRatio(job->outputHeight, static_cast<int16_t>(Height(c)))));
    }
    const int32_t oh = Scaled(e, Height(d)), ow = Scaled(e, Width(d));
    if (!Fits16(oh) || !Fits16(ow)) return kNothing;
    o = Make(0, 0, oh, ow);
    m = Mapped(c, d, o);
    // Rounding can leave the scaled crop slightly larger than the movie frame, so the excess is
    // cut off.
    m.right = static_cast<int16_t>(std::min<int32_t>(m.right, m.left + job->outputWidth));
    m.bottom = static_cast<int16_t>(std::min<int32_t>(m.bottom, m.top + job->outputHeight));
  } else {
    const int32_t oh = Scaled(scale, Height(d)), ow = Scaled(scale, Width(d));
    if (!Fits16(oh) || !Fits16(ow)) return kNothing;
    o = Make(0, 0, oh, ow);
    m = Mapped(c, d, o);
    // Without a forced size the movie frame is exactly the scaled crop, and the centring below
    // only moves it to the origin.
    f = Make(0, 0, Height(m), Width(m));
  }
  if (!NonEmpty(m) || !NonEmpty(f)) return kNothing;
  // Both rectangles move by the same offset, so the crop keeps its place in the frame. For a crop
  // from 100 to 300 at scale 1, m ends at 0 to 200 and a frame of 512 at -100 to 412; negative
  // coordinates are normal here.
  const int32_t dv = (Height(f) - Height(m)) / 2 - m.top;
  const int32_t dh = (Width(f) - Width(m)) / 2 - m.left;
  media::OffsetRect(&o, static_cast<int16_t>(dh), static_cast<int16_t>(dv));
  media::OffsetRect(&m, static_cast<int16_t>(dh), static_cast<int16_t>(dv));
  // Set before the early returns below, so a frame with nothing visible still has a size and comes
  // out as a blank picture.
  out->movieFrame = f;

  // The image at its aspect size, centred in the displayed frame. One larger than the frame is
  // answered as not visible, not as an error.
  Rect a = Make(0, 0, doc->GetAspectHeight(), doc->GetAspectWidth());
  if (!NonEmpty(a) || Height(a) > Height(d) || Width(a) > Width(d)) return media::noErr;
  Centre(d, &a);
  Rect visible;
  if (!Inside(a, d) || !media::SectRect(&c, &a, &visible) || !NonEmpty(visible))
    return media::noErr;
  const Rect place = Mapped(a, d, o);
  // Continuing the case above with an image of 512 and a document of 1024 pixels: the visible part
  // 100 to 300 lands at 0 to 200 in the movie frame and comes from 200 to 600 in the document.
  const Rect output = Mapped(visible, a, place);
  const Rect document = Make(0, 0, doc->GetHeight(), doc->GetWidth());
  const Rect source = Mapped(visible, a, document);
  Rect bounds;
  FrameDisplayState* display = doc->GetDisplayState();
  if (!NonEmpty(place) || !NonEmpty(output) || !NonEmpty(document) || !NonEmpty(source) ||
      !display || doc->GetImageBounds(&bounds) != media::noErr || !NonEmpty(bounds))
    return media::noErr;
  Rect imageSource;
  if (MapRectFromDisplay(source, document, FrameOrientation::Of(*display), &imageSource) !=
          media::noErr ||
      !NonEmpty(imageSource))
    return media::noErr;
  // Written only after each step has succeeded, so a true visible flag means that the rectangles
  // are filled and, for the source, non-empty.
  out->framePlace = place;
  out->output = output;
  out->source = source;
  out->imageBounds = bounds;
  out->imageSource = imageSource;
  out->visible = true;
  return media::noErr;
}

// Runs as a chain in which an error skips the later steps, apart from the move to the next frame.
// The out parameters are optional. The world and pixel map stay with the job and are reused for
// the next frame, while the description passes to the caller, who must dispose it even on an error
// such as a stop by the user.
OSErr MakeMovieFrame(MovieExportJob* job, media::ImageDescriptionHandle* description,
                     media::PixMapHandle* pixMap, media::GWorldPtr* world, float* frameDuration) {
  zut_QTViewerDoc* doc = DocumentOf(job);
  dk_SequenceBase* sequence = doc ? doc->sequence() : nullptr;
  if (!sequence) return Recorded(media::paramErr);
  const int32_t count = sequence->GetFrameCount();
  if (job->currentFrame >= 1 && job->currentFrame <= count)
    (void)sequence->SetCurrentFrame(job->currentFrame);  // answers the frame count only
  OSErr err = job->keepMask ? ReloadFrameWithMask(doc, sequence) : doc->ReloadCurrentFrame();
  MovieFrameGeometry g;
  if (err == media::noErr) err = ComputeMovieFrameGeometry(job, &g);
  // The world is made once, so the first frame fixes pixel format and size for the whole movie.
  if (err == media::noErr && !job->frameWorld) {
    // Grey frames stay 8-bit grey; everything else is drawn in 32-bit colour.
    media::OSType format = media::k32ARGBPixelFormat;
    zut_Offscreen* display = doc->displayOffscreen();
    const media::OSType shown = display && display->GetGWorld()
                                    ? GetGWorldPixelFormat(display->GetGWorld())
                                    : media::k32ARGBPixelFormat;
    dk_FrameInfo* f = sequence->GetFrameInfo(sequence->GetCurrentFrame());
    auto* source = f && f->imageSource ? dynamic_cast<zut_ImageSource*>(f->imageSource) : nullptr;
    // Grey is kept only if true colour was not asked for, the source is greyscale DICOM and the
    // document's own offscreen is 8-bit too.
    if (!job->trueColour && source && source->IsDicomGreyscale() &&
        (shown == media::k8IndexedPixelFormat || shown == media::k8IndexedGrayPixelFormat))
      format = media::k8IndexedGrayPixelFormat;
    err = NewGWorldForFormat(&job->frameWorld, format, static_cast<int16_t>(Width(g.movieFrame)),
                             static_cast<int16_t>(Height(g.movieFrame)), 0);
  }
  if (err == media::noErr) {
    media::GWorldSaver saver(job->frameWorld);
    media::RGBColor fore, back;
    media::GetForeColor(&fore);
    media::GetBackColor(&back);
    // QuickDraw tints copied pixels with the port's colours unless they are black on white, and
    // EraseRect fills with the background colour, so the free margins come out white. The former
    // colours are put back after drawing.
    media::ForeColor(media::blackColor);
    media::BackColor(media::whiteColor);
    Rect whole;
    media::GetPortBounds(job->frameWorld, &whole);
    // The world still holds the previous frame. Where the picture does not cover it fully, the old
    // pixels would show in the margins.
    if (!g.visible || !media::EqualRect(&g.output, &whole)) media::EraseRect(&whole);
    if (g.visible) {
      const bool sameSize =
          Width(g.source) == Width(g.output) && Height(g.source) == Height(g.output);
      if (GetGWorldPixelFormat(job->frameWorld) == media::k8IndexedGrayPixelFormat && sameSize) {
        // Unscaled grey needs no intermediate world.
        err = QTImageDoc::DrawIntoGWorldAtRect(doc, job->frameWorld, &g.source, &g.output, nullptr);
      } else if (GetGWorldPixelFormat(job->frameWorld) == media::k8IndexedGrayPixelFormat) {
        // Scaled grey goes in two steps: the document draws at its own size into a temporary grey
        // world, which is then scaled into the frame with dithering. The pointer starts as null so
        // that the cleanup also works when the world could not be made.
        media::GWorldPtr grey = nullptr;
        const Rect own = Make(0, 0, Height(g.source), Width(g.source));
        err = NewGWorldForFormat(&grey, media::k8IndexedGrayPixelFormat,
                                 static_cast<int16_t>(Width(own)),
                                 static_cast<int16_t>(Height(own)), 0);
        if (err == media::noErr)
          err = QTImageDoc::DrawIntoGWorldAtRect(doc, grey, &g.source, &own, nullptr);
        if (err == media::noErr)
          err = DrawGWorldWithMatrix(job->frameWorld, grey, media::codecMaxQuality, &own, &g.output,
                                     kDitherCopy);
        if (grey) media::DisposeGWorld(grey);
      } else {
        // The quality setting acts on this path only; scaled grey uses the maximum quality.
        err =
            QTImageDoc::DrawIntoGWorldAtQuality(doc, job->frameWorld, &g.source, &g.output, nullptr,
                                                static_cast<media::CodecQ>(job->quality));
      }
    }
    media::RGBForeColor(&fore);
    media::RGBBackColor(&back);
  }
  // Comes after the picture, since overlays drawn first would be covered by it.
  if (err == media::noErr && g.visible &&
      (job->drawOverlays || job->drawUserObjects || job->drawDemographics || job->drawScale)) {
    FrameRenderRequest request;
    request.prefs = gPrefs;
    request.sequence = sequence;
    request.frame = sequence->GetCurrentFrame();
    request.destination = job->frameWorld;
    request.shapeDataSource = doc;
    request.imageRect = g.imageBounds;
    // Annotations get the place of the whole frame, while drawing is given only the written part.
    // With a crop the two differ, and the first may reach outside the movie frame.
    request.annotationRect = g.framePlace;
    request.transformImageRect = g.imageSource;
    request.drawingRect = g.output;
    request.drawOverlays = job->drawOverlays;
    request.drawShapes = job->drawUserObjects;
    request.drawAnnotationText = job->drawDemographics;
    request.drawRuler = job->drawScale;
    // The movie's scale, not the one each frame is shown at in the window.
    request.drawnZoom = std::min(double(Width(g.output)) / Width(g.source),
                                 double(Height(g.output)) / Height(g.source));
    err = RenderFrameWithOverlays(request);
  }
  if (err == media::noErr) {
    // The pixels stay locked on return, because MovieExportDataProc passes their address on to the
    // exporter.
    media::PixMapHandle pm = media::GetGWorldPixMap(job->frameWorld);
    if (!pm || !media::LockPixels(pm)) err = media::paramErr;
    if (err == media::noErr) {
      if (world) *world = job->frameWorld;
      if (pixMap) *pixMap = pm;
      // The frame's own duration, not the mean: 66 ms at speed 2 gives 33 ms.
      const float speed = media::Fix2X(sequence->GetPlaybackSpeed(gPrefs));
      float duration =
          speed > 0 ? sequence->GetFrameDuration(sequence->GetCurrentFrame()) / speed : 0;
      if (!(duration > 0)) duration = kDefaultMovieFrameDuration;
      if (frameDuration) *frameDuration = duration;
      if (description) {
        PixelDataReference pixels;
        err = MakeImageDescriptionForGWorld(pm, &pixels);
        if (err == media::noErr) *description = pixels.description;
      }
    }
  }
  if (err == media::noErr && gProgressDlog) {
    char text[64];
    // The localized text is used as a format string, so it must take exactly two integers: the
    // frame number in the sequence and the sequence's frame count.
    std::snprintf(text, sizeof text, GetLocalizedString(res::ProgressTexts, kTextFrame).c_str(),
                  job->currentFrame, count);
    if (!gProgressDlog->Update(text, nullptr, job->currentFrame, gProgressDlog->GetSecondValue()))
      err = media::userCanceledErr;
  }
  // The position moves on whatever happened to this frame.
  const int32_t position = (job->currentFrame - job->firstFrame) % job->frameStep + 1;
  // With groups of 5 taking 2 from frame 1, frame 1 has position 1 and moves on by 1; frame 2 has
  // position 2 and moves by 5 - 2 + 1 = 4 to frame 6. With step 1 the move is 1.
  job->currentFrame += position < job->framesPerStep ? 1 : job->frameStep - position + 1;
  return Recorded(err);
}

// What value points to depends on type: a Fixed, a TimeRecord, temporal settings, a string pointer
// or a bool. The error paramErr also serves as the plain answer for a property the job has no
// value for.
OSErr MovieExportPropertyProc(void* refCon, int32_t, media::FourCC type, void* value) {
  auto* job = static_cast<MovieExportJob*>(refCon);
  zut_QTViewerDoc* doc = DocumentOf(job);
  if (!job || !value) return media::paramErr;
  OSErr err = media::paramErr;
  if (type == media::movieExportHeight || type == media::movieExportWidth) {
    // Once the exporter has asked about configured settings, size questions are refused so that
    // its own configured size holds.
    if (job->useExporterSize || !doc) return Recorded(media::paramErr);
    const bool height = type == media::movieExportHeight;
    int32_t fromSettings = 0;
    if (job->exporterSettings &&
        ReadAtomLongAtPath(job->exporterSettings, height ? "/vide:1/hegt:1" : "/vide:1/wdth:1",
                           &fromSettings) == media::noErr &&
        fromSettings != 0) {
      *static_cast<media::Fixed*>(value) = fromSettings;
    } else {
      *static_cast<media::Fixed*>(value) =
          media::Long2Fix(height ? doc->GetHeight() : doc->GetWidth());
    }
    err = media::noErr;
  } else if (type == media::movieExportDuration) {
    auto* time = static_cast<media::TimeRecord*>(value);
    dk_SequenceBase* sequence = doc ? doc->sequence() : nullptr;
    if (LayerVersion() >= kDurationVersion && time->base != nullptr && sequence) {
      const float speed = media::Fix2X(sequence->GetPlaybackSpeed(gPrefs));
      if (speed > 0) {
        // The total is in milliseconds, matching the time scale set next: 2000 ms at speed 2 gives
        // 1000 units.
        time->value = static_cast<media::TimeValue>(sequence->GetTotalDuration() / speed);
        time->scale = kMovieExportTimeScale;
        err = media::noErr;
      }
    }
  } else if (type == media::scDataRateSettingsType) {
    err = media::paramErr;
  } else if (type == media::scTemporalSettingsType) {
    // Every exporter is told the rate, not only AVI's: a duration in whole milliseconds
    // (67 for 15 frames a second) cannot tell it exactly.
    if (job->frameDuration > 0) {
      // Only the rate is written; the other fields keep what the exporter put there. A mean of 50
      // ms gives 1000 / 50 = 20 frames a second.
      auto* temporal = static_cast<media::SCTemporalSettings*>(value);
      temporal->frameRate = media::X2Fix(1000.0 / job->frameDuration);
      err = media::noErr;
    }
  } else if (type == dicom::kMovieExportSourceFileProperty) {
    // A DICOM output belongs to the patient and study of the frames' first file.
    dk_SequenceBase* sequence = doc ? doc->sequence() : nullptr;
    dk_FrameInfo* f = sequence ? sequence->GetFrameInfo(job->firstFrame) : nullptr;
    dk_FileSpec spec;
    if (f && f->imageSource && f->imageSource->IsDicomSource() &&
        f->imageSource->GetFileSpec(spec) == media::noErr && !spec.Path().empty()) {
      // The exporter receives a bare pointer, so the path is kept in the job; a local string would
      // be gone on return.
      job->sourceFile = spec.Path();
      *static_cast<const char**>(value) = job->sourceFile.c_str();
      err = media::noErr;
    }
  } else if (type == dicom::kMovieExportBurnedInAnnotationProperty) {
    *static_cast<bool*>(value) = job->drawDemographics;
    // Demographic text becomes part of the pixels, which is why the draw flag is the answer.
    err = media::noErr;
  } else if (type == media::movieExportUseConfiguredSettings) {
    *static_cast<bool*>(value) = true;
    // Changes later answers: from here on height and width are refused above.
    job->useExporterSize = true;
    err = media::noErr;
  }
  return Recorded(err);
}

// Delivers one frame per call, in the order of currentFrame; the requested time does not choose
// the frame and is only echoed as the actual time. The description in p->desc belongs to this
// procedure, which frees it when the next one replaces it or the frames run out.
OSErr MovieExportDataProc(void* refCon, media::MovieExportGetDataParams* p) {
  auto* job = static_cast<MovieExportJob*>(refCon);
  zut_QTViewerDoc* doc = DocumentOf(job);
  if (!job || !p || !doc || !doc->sequence()) return Recorded(media::paramErr);
  if (job->currentFrame > job->lastFrame) {
    // Asking for time 0 after the last frame is taken as the sign of a new pass.
    if (LayerVersion() >= kRestartVersion && p->requestedTime == 0) {
      // The exporter starts another pass over the frames.
      if (gProgressDlog) gProgressDlog->SetPassCount(gProgressDlog->GetPassCount() + 1);
      job->currentFrame = job->firstFrame;
    } else {
      // Cleared after disposal so that a further call does not free it twice.
      if (p->desc) media::DisposeImageDescription(p->desc);
      p->desc = nullptr;
      return media::eofErr;
    }
  }
  media::ImageDescriptionHandle description = nullptr;
  media::PixMapHandle pm = nullptr;
  media::GWorldPtr world = nullptr;
  float duration = 0;
  OSErr err = MakeMovieFrame(job, &description, &pm, &world, &duration);
  if (err != media::noErr) {
    // A stop by the user is noticed after the description was made, so it can exist despite the
    // error.
    if (description) media::DisposeImageDescription(description);
    return err;
  }
  p->actualTime = p->requestedTime;
  p->dataPtr = pm->baseAddr;
  p->dataSize = description->dataSize;
  // The old description goes only once its successor exists.
  if (p->desc) media::DisposeImageDescription(p->desc);
  p->desc = description;
  p->descType = media::VideoMediaType;
  // A constant seed tells the exporter that the format does not change, which holds because the
  // frames share one world.
  p->descSeed = 1;
  p->actualSampleCount = 1;
  // Whole milliseconds: 33.3 becomes 33 and 66.7 becomes 67.
  p->durationPerSample = static_cast<media::TimeValue>(std::lround(duration));
  p->sampleFlags = 0;
  return Recorded(err);
}

// The job is handed to the exporter as the callback argument, so it must live until the export
// call returns. After the component is open, errors fall through to the common cleanup at the end.
OSErr ExportMovieFromProcedures(MovieExportJob* job, zut_ExportSettings* settings,
                                const media::FSSpec& output) {
  if (!job || !settings) return media::paramErr;
  media::ComponentInstance exporter = nullptr;
  OSErr err = media::OpenAComponent(settings->chosenExporter, &exporter);
  if (err != media::noErr) return err;
  err = media::MovieExportAddDataSource(exporter, media::VideoMediaType, kMovieExportTimeScale,
                                        nullptr, MovieExportPropertyProc, MovieExportDataProc, job);
  if (err == media::noErr && settings->chosenExporterSettings)
    err =
        media::MovieExportSetSettingsFromAtomContainer(exporter, settings->chosenExporterSettings);
  media::Handle alias = nullptr;
  if (err == media::noErr) err = media::NewAliasMinimalFromFullPath(output.path, &alias);
  if (err == media::noErr) {
    // The progress range is 16-bit and ends one past the last frame. A sequence of 40000 frames is
    // shown with an end of 32767, and the start stops at 32766 to stay below it.
    const int16_t first = static_cast<int16_t>(std::clamp(job->firstFrame, 0, 32766));
    const int16_t end = static_cast<int16_t>(std::clamp(job->lastFrame + 1, 0, 32767));
    zut_ProgressScope progress(zut_ProgressScope::kSingle,
                               GetLocalizedString(res::ProgressTexts, kTitleSequence), first, end);
    if (gProgressDlog) {
      // When the scope made no dialog of its own, the one already open is reused and needs its
      // range, text and pass count reset.
      if (progress.Created()) {
        (void)ProgressSetValue(nullptr, job->currentFrame);  // a stop is polled per frame
      } else {
        ProgressSetRange(first, end);
        (void)ProgressSetValue("", job->currentFrame);  // a stop is polled per frame
        gProgressDlog->SetPassCount(0);
      }
    }
    err =
        media::MovieExportFromProceduresToDataRef(exporter, alias, media::AliasDataHandlerSubType);
  }
  if (alias) media::DisposeHandle(alias);
  // Set to null after disposal because ExportSequenceMovie's scope exit looks at the same pointer.
  if (job->frameWorld) media::DisposeGWorld(job->frameWorld);
  job->frameWorld = nullptr;
  (void)media::CloseComponent(exporter);  // closed even on error
  return err;
}

OSErr WriteMovieUserData(const media::FSSpec& movieFile, zut_ExportSettings* settings,
                         dk_SequenceBase* sequence) {
  // Labelling is optional: no routine, or a file that will not open, counts as success and leaves
  // the movie as it is.
  if (!settings || !settings->userDataProc) return media::noErr;
  int16_t ref = 0;
  if (media::OpenMovieFile(movieFile, &ref, media::fsRdWrPerm) != media::noErr) return media::noErr;
  media::Movie movie = nullptr;
  OSErr err = media::NewMovieFromFile(&movie, ref, nullptr, media::newMovieActive);
  media::UserData userData = movie ? media::GetMovieUserData(movie) : nullptr;
  // A file that yields no movie or user data is an error, and the caller then deletes it. A
  // labelling routine that fails is not: the movie is kept and simply not updated.
  OSErr result = userData ? media::noErr : media::paramErr;
  if (err == media::noErr && userData &&
      settings->userDataProc(sequence, userData, settings->appendSummary) == media::noErr)
    result = media::UpdateMovieResource(movie, ref, 0);
  // The close is the last word on what was written: a failed one fails the export.
  const OSErr closed = media::CloseMovieFile(ref);
  // An earlier error takes precedence over that of the close.
  if (result == media::noErr) result = closed;
  if (movie) media::DisposeMovie(movie);
  return result;
}

OSErr ExportSequenceMovie(dk_SequenceBase* sequence, const dk_FileSpec& file,
                          zut_ExportSettings* settings) {
  if (!sequence || !settings) return media::paramErr;
  zut_QTViewerDoc doc;
  doc.SetPrefs(gPrefs);
  const int32_t count = FrameCount(sequence);
  if (count <= 0) return Recorded(media::paramErr);
  if (!settings->allFrames && settings->firstFrame > count) return Recorded(media::paramErr);
  // Refused before anything is written, since the output would replace a file the frames are read
  // from.
  if (IsSourceOfSequence(sequence, file.Path())) return Recorded(kExportIntoSourceErr);
  // The unique pointer owns the copy; clone is only a typed view of it.
  std::unique_ptr<dk_DicomBaseElem> copy = sequence->Clone();
  auto* clone = dynamic_cast<dk_SequenceBase*>(copy.get());
  if (!clone) return Recorded(media::paramErr);
  if (FrameCount(clone) <= 0) return Recorded(media::paramErr);
  OSErr err = doc.SetSequence(clone);
  if (err != media::noErr) return Recorded(err);
  const media::FSSpec output{file.Path()};
  MovieExportJob job;
  // The job's world is freed on every path out of the export.
  const auto release = media::MakeScopeExit([&job] {
    if (job.frameWorld) media::DisposeGWorld(job.frameWorld);
    job.frameWorld = nullptr;
  });
  // Cannot fail: its arguments are checked above.
  (void)PrepareSequenceForMovieExport(settings, clone, &job, &doc);
  ComputeMovieExportSize(clone, settings, &job);
  // The exporter replaces an old file only once the new one is complete, so the old one is not
  // deleted first: a failed or stopped export leaves it as it was, and no new file.
  err = ExportMovieFromProcedures(&job, settings, output);
  // The labelling needs a QuickTime movie file, so other formats skip it.
  if (err == media::noErr && job.exporterSubtype == kQuickTimeMovie) {
    err = WriteMovieUserData(output, settings, clone);
    if (err != media::noErr) (void)DeleteOutput(output);  // cleanup only
  }
  if (err == media::permErr || err == media::fBsyErr) err = kExportFileBusyAlert;
  return Recorded(err);
}

// Fields appear in the order of the preferences. Those without a value are skipped before the
// separator is added, so no stray commas arise.
std::string BuildDicomSummaryText(media::ComponentInstance parser) {
  if (!parser || gPrefs == nullptr) return {};
  const bool formatDates = gPrefs->HasRecord() && gPrefs->Record().formatDates != 0;
  std::string text;
  for (const SummaryField& field : gPrefs->SummaryFields()) {
    std::string value = SummaryValue(parser, field, formatDates);
    if (value.size() > 255) {
      // Steps back over UTF-8 continuation bytes to avoid cutting a character in half. If a
      // two-byte character fills bytes 254 and 255, the cut moves from 255 to 254 and drops it
      // whole.
      size_t cut = 255;
      while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
      value.resize(cut);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
    if (value.empty()) continue;
    if (!text.empty()) text += ", ";
    // The name is a fixed array, so the length is bounded in case it is full and has no
    // terminator.
    text += std::string(field.name, strnlen(field.name, sizeof field.name));
    text += ": ";
    text += value;
  }
  return text;
}

bool IsQuickTimeVersion60To62() {
  // The version is binary coded decimal: 6.2.1 begins 0x0621 and lies inside, 6.3 begins 0x0630
  // and lies outside. An unknown version is 0 and gives false.
  const uint32_t v = static_cast<uint32_t>(LayerVersion());
  return v >= 0x06000000u && v <= 0x062FFFFFu;
}
