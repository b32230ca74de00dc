// Cine in the frame grid: the grid answers the player's questions about the shown sequence,
// gives the movie its drawing world, and shows each frame the movie drew in the start item's
// cell after the viewer document's display stages.

#include <algorithm>
#include <functional>

#include "app/dk_Preferences.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_CachedFramesMovie.h"
#include "documents/zut_CineDirect.h"
#include "documents/zut_CineTimer.h"
#include "documents/zut_FrameAnnotations.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_SequenceCine.h"
#include "kit/CP_Cursor.h"
#include "kit/CP_KeyState.h"
#include "kit/CP_Scroller.h"
#include "media/Fixed.h"
#include "media/GWorld.h"
#include "media/Geometry.h"
#include "media/MediaLayer.h"
#include "media/QuickDraw.h"
#include "media/ScopeExit.h"

namespace {

// The sequence's frames as the frame cache keeps them.
class SequenceFrames final : public zut_CachedFramesSource {
 public:
  explicit SequenceFrames(dk_SequenceBase* sequence) : sequence_(sequence) {}
  int32_t GetFrameCount() override { return sequence_->GetFrameCount(); }
  void GetFrameCacheKey(int32_t index, int32_t* frameNumber, uint32_t* key) override {
    sequence_->GetFrameCacheKey(index, frameNumber, key);
  }
  float GetFrameDuration(int32_t index) override { return sequence_->GetFrameDuration(index); }

 private:
  dk_SequenceBase* sequence_;
};

// Movie play hint: the movie's frames are drawn with no need to stay in step with sound.
constexpr int32_t kCinePlayHint = 4;

media::Rect ToRect(const CP_Frame& f) {
  return media::MakeRect(media::Clamp16(f.top), media::Clamp16(f.left), media::Clamp16(f.Bottom()),
                         media::Clamp16(f.Right()));
}

}  // namespace

zut_CinePlayer& zut_FrameGrid::Player() {
  if (!player_) player_ = std::make_unique<zut_CinePlayer>(this, cineClock_);
  return *player_;
}

void zut_FrameGrid::SetCineClock(const media::MovieClock* clock) {
  if (IsCineRunning()) return;
  cineTimer_.reset();
  player_.reset();
  cineClock_ = clock;
}

bool zut_FrameGrid::CanRunCine() { return Player().CanRunCine(); }

bool zut_FrameGrid::IsCineRunning() const { return player_ && player_->IsRunning(); }

float zut_FrameGrid::GetMeasuredFrameRate() const {
  return player_ ? player_->GetMeasuredFrameRate() : 0.0f;
}

int64_t zut_FrameGrid::GetCineClockMs() const {
  if (!IsCineRunning()) return 0;
  const media::MovieClock& clock = cineClock_ ? *cineClock_ : media::SystemMovieClock();
  // On the player's own millisecond tick, which wraps as 32 bits.
  const auto now = static_cast<uint32_t>(clock.NowMicroseconds() / 1000);
  return static_cast<uint32_t>(now - player_->State().startTick);
}

void zut_FrameGrid::ServeCine() {
  if (player_) player_->Idle();
}

void zut_FrameGrid::SuspendCine(bool suspended) {
  if (!player_ || !player_->IsRunning()) return;
  if (suspended) {
    player_->Pause();
    if (cineTimer_) cineTimer_->Stop();
  } else {
    player_->Resume();
    if (cineClock_ == nullptr && cineTimer_ && !cineTimer_->IsActive() && player_->IsServing())
      cineTimer_->Start();
  }
}

media::OSErr zut_FrameGrid::PlayCine(int32_t startFrame, bool forward, int32_t mode) {
  zut_CinePlayer& player = Player();
  if (!player.CanRunCine()) return media::noErr;
  if (mode != kCinePlayOnce && mode != kCinePlayLoop && mode != kCinePlaySweep) {
    return media::paramErr;
  }
  zut_GridBaseView* view = GetView();
  const CP_Point before = view->GetScrollPosition();
  (void)view->ScrollToItem(GetFrameDoc()->GetCurrentFrame(), true, false);  // out of range: stays
  if (view->GetScrollPosition() != before) view->Refresh();
  CP_BusyCursor busy;
  const media::OSErr err = player.PlayCine(startFrame, forward, mode);
  // A window in the background plays once it comes to the front.
  if (err == media::noErr && GetFrameView() && GetFrameView()->GetIdler().IsSuspended())
    SuspendCine(true);
  return err;
}

void zut_FrameGrid::StopCine(bool update) {
  if (player_) player_->StopCine(update);
}

// --- zut_CineHost

bool zut_FrameGrid::IsReadyForCine() {
  zut_FrameGridDoc* doc = GetFrameDoc();
  dk_SequenceBase* sequence = doc->GetSequence();
  if (!IsCreated() || !IsViewActive() || doc->GetState() != kGridDocReady || sequence == nullptr ||
      sequence->GetFrameCount() <= 1)
    return false;
  // Whether the frames are DICOM pixels is the header's to say. This is asked whenever the
  // window's buttons are brought up to date: decoding the current frame to answer it would
  // decode, and keep, a frame nobody has asked to see.
  dk_ImageSource* source = sequence->GetCurrentImageSource();
  return source != nullptr && source->IsUsable() && source->GetKind() >= kSourceOldDicomImporter;
}

zut_CineSequence* zut_FrameGrid::GetCineSequence() {
  dk_SequenceBase* sequence = GetFrameDoc()->GetSequence();
  if (sequence == nullptr) return nullptr;
  if (!cineSequence_ || cineSequenceOf_ != sequence) {
    cineSequence_ = std::make_unique<zut_SequenceCine>(sequence, GetPrefs());
    cineSequenceOf_ = sequence;
  }
  return cineSequence_.get();
}

int32_t zut_FrameGrid::GetCurrentItem() { return GetFrameDoc()->GetCurrentFrame(); }

int32_t zut_FrameGrid::GetItemCount() { return GetFrameDoc()->GetCachedItemCount(); }

bool zut_FrameGrid::AreAllFramesCached() {
  zut_FrameGridDoc* doc = GetFrameDoc();
  return doc->UsesFrameCache() && doc->GetFrameCacheView() != nullptr &&
         doc->AreAllItemFramesCached() && CachedFramesBytes() <= ImageMemoryBudget();
}

int64_t zut_FrameGrid::CachedFramesBytes() {
  zut_FrameGridDoc* doc = GetFrameDoc();
  zut_ImageBuffer* frames = doc->GetFrameCache();
  int64_t bytes = 0;
  for (int32_t item = 1; frames != nullptr && item <= doc->GetCachedItemCount(); ++item) {
    int32_t frameKey = 0, ownerKey = 0;
    doc->GetItemFrameKeys(item, &frameKey, &ownerKey);
    if (const FrameCacheEntry* e = frames->FindEntry(frameKey, ownerKey)) bytes += e->imageBytes;
  }
  return bytes;
}

bool zut_FrameGrid::AnnotationsShown() {
  dk_SequenceBase* sequence = GetFrameDoc()->GetSequence();
  SequenceViewState* state = sequence != nullptr ? sequence->GetViewState() : nullptr;
  return state != nullptr && state->annotations != nullptr &&
         (state->annotations->showText != 0 || state->annotations->showRuler != 0);
}

bool zut_FrameGrid::CanDrawMovieDirect(int32_t drawMode) {
  dk_FrameInfo* frame = Viewer().frameRecord();
  if (frame == nullptr) return false;
  // The texts change with every frame (its number, its window): a movie drawn straight into
  // the window would leave them out.
  if (AnnotationsShown()) return false;
  // The movie gives grey frames as stored values; only the display stages make them what the
  // still frame shows.
  if (viewer_.HasPixelKindFlags(PixelKindGrey) || viewer_.HasPixelKindFlags(PixelKindIndexed)) {
    return false;
  }
  // A damaged frame is shown as a failed cell, which the movie's own drawing cannot do.
  dk_SequenceBase* sequence = GetFrameDoc()->GetSequence();
  if (sequence != nullptr && sequence->HasDamagedFrame()) return false;
  zut_CineDirectQuery q;
  q.gridReady = IsCreated();
  q.documentReady = GetFrameDoc()->GetState() == kGridDocReady;
  q.drawMode = drawMode;
  q.voiFromSixteenBitGrey = viewer_.voiOn() && viewer_.HasPixelKindFlags(PixelKindGrey16);
  q.state = &frame->display;
  q.colorTableIndex = frame->colorTable > 0 ? frame->colorTable : 0;
  q.pixelAspect = frame->GetPixelAspect();
  if (media::Gestalt(media::MakeFourCC("qtim"), &q.mediaLayerVersion) != media::noErr) return false;
  if (!::CanDrawMovieDirect(q)) return false;
  // The movie draws its whole frame into its box: only an image shown whole in its cell.
  media::Rect box, visible;
  return CineImageBox(&box, &visible) && media::EqualRect(&box, &visible);
}

int16_t zut_FrameGrid::GetCineReadinessMode() {
  return RecordOrDefaults(GetPrefs()).cineReadinessMode;
}

bool zut_FrameGrid::CineCellInView(CP_Frame* cell, media::Rect* area) {
  zut_GridBaseView* view = GetView();
  const int32_t item = cineItem_ > 0 ? cineItem_ : GetFrameDoc()->GetCurrentFrame();
  if (view == nullptr || !view->ItemCellRectInPort(item, cell)) return false;
  GetFrameDoc()->GetItemImageArea(ToRect(*cell), area);
  return !media::EmptyRect(area);
}

bool zut_FrameGrid::CineImageBox(media::Rect* box, media::Rect* visible) {
  zut_FrameGridDoc* doc = GetFrameDoc();
  const int32_t item = cineItem_ > 0 ? cineItem_ : doc->GetCurrentFrame();
  CP_Frame cell;
  media::Rect area, placed;
  int32_t h = 0, w = 0;
  zut_FrameGridInfoItem* r = doc->GetFrameItemRecord(item);
  if (r == nullptr || !CineCellInView(&cell, &area) ||
      doc->ComputeItemGeometry(item, &viewer_) != media::noErr ||
      !doc->GetItemScaledSize(item, &h, &w) || !doc->MapItemRect(item, &placed, area)) {
    return false;
  }
  *box = media::MakeRect(
      media::Clamp16(placed.top - r->scrollV), media::Clamp16(placed.left - r->scrollH),
      media::Clamp16(placed.top - r->scrollV + h), media::Clamp16(placed.left - r->scrollH + w));
  const media::Rect local = ToRect(GetView()->GetLocalFrame());
  return media::SectRect(&placed, &local, visible);
}

media::OSErr zut_FrameGrid::GetCineMovie(int32_t drawMode, bool, media::Movie* movie) {
  if (movie == nullptr) return media::paramErr;
  *movie = nullptr;
  zut_FrameGridDoc* doc = GetFrameDoc();
  dk_SequenceBase* sequence = doc->GetSequence();
  if (sequence == nullptr) return media::paramErr;
  if (viewer_.GetState() <= kDocLoaded) RenderCurrentFrame();
  media::OSErr err = Viewer().MakeCineFrameHolder(&cineFrame_);
  if (err != media::noErr) return err;
  media::Rect bounds;
  media::GetPortBounds(cineFrame_.frame->GetGWorld(), &bounds);
  const int16_t width = media::RectWidth(bounds), height = media::RectHeight(bounds);
  if (movieSequence_ != sequence) {
    fileMovie_.Clear();
    movieSequence_ = sequence;
  }
  if (drawMode == kCineDrawFromFiles) {
    // No window goes with the samples: the frames arrive as stored values, which the display
    // stages then window as they do the still frame.
    return GetSequenceMovie(movie, sequence, media::IntToFixed(width), media::IntToFixed(height),
                            nullptr, &fileMovie_);
  }
  SequenceFrames frames(sequence);
  // The frames played from memory take their room in the image memory budget first.
  cachedMovie_.Reserve(CachedFramesBytes());
  media::MovieOwner built;
  err = BuildCachedFramesMovie(doc->GetFrameCacheView(), &frames, width, height,
                               media::GetPixMapPixelFormat(cineFrame_.frame->GetPixMap()), &built);
  cachedMovie_.Hold(std::move(built));  // none when it failed
  if (err != media::noErr) return err;
  *movie = cachedMovie_.get();
  return media::noErr;
}

media::OSErr zut_FrameGrid::PrepareMovieWorld(media::Movie movie, int32_t drawMode, bool direct) {
  zut_FrameGridDoc* doc = GetFrameDoc();
  if (movie == nullptr || GetView() == nullptr) return media::paramErr;
  cineItem_ = doc->GetCurrentFrame();
  movie_ = movie;
  media::GetMovieGWorld(movie, &savedMoviePort_, &savedMovieDevice_);
  cineDirect_ = direct;
  media::OSErr err = media::noErr;
  if (direct) {
    media::Rect box, visible;
    media::GWorldPtr world = GetView()->GetPixelWorld();
    if (world == nullptr || !CineImageBox(&box, &visible)) return media::paramErr;
    err = media::SetMovieGWorld(movie, world, nullptr);
    if (err == media::noErr) err = media::SetMovieBox(movie, &box);
    media::RgnHandle clip = media::NewRgn();
    if (clip == nullptr) return media::memFullErr;
    media::RectRgn(clip, &visible);
    if (err == media::noErr) err = media::SetMovieDisplayClipRgn(movie, clip);
    media::DisposeRgn(clip);
  } else if (drawMode == kCineDrawFromFiles) {
    // The frames from the files are decoded by the loader document (ShowDrawnFrame): without a
    // world the movie only keeps the time and names the frame, and decodes nothing itself.
    err = media::SetMovieGWorld(movie, nullptr, nullptr);
    if (err == media::noErr) err = media::SetMoviePlayHints(movie, kCinePlayHint, kCinePlayHint);
  } else {
    if (cineFrame_.frame == nullptr) return media::paramErr;
    media::Rect bounds;
    media::GetPortBounds(cineFrame_.frame->GetGWorld(), &bounds);
    if (media::EmptyRect(&bounds)) return media::paramErr;
    err = media::SetMovieGWorld(movie, cineFrame_.frame->GetGWorld(), nullptr);
    if (err == media::noErr) err = media::SetMovieBox(movie, &bounds);
  }
  if (err != media::noErr) {
    // Best effort: put back.
    (void)media::SetMovieGWorld(movie, savedMoviePort_, savedMovieDevice_);
    return err;
  }
  GetFrameView()->SetCinePlaying(true, cineItem_);
  cineShowing_ = true;
  if (cineClock_ == nullptr) {
    if (!cineTimer_)
      cineTimer_ = std::make_unique<zut_CineTimer>(player_.get(), GetView()->GetWindow());
    cineTimer_->Start();
  }
  return media::noErr;
}

void zut_FrameGrid::RestoreMovieWorld(media::Movie movie) {
  if (cineTimer_) cineTimer_->Stop();
  if (cineDirect_) (void)media::SetMovieDisplayClipRgn(movie, nullptr);    // clearing cannot fail
  (void)media::SetMovieGWorld(movie, savedMoviePort_, savedMovieDevice_);  // best effort: put back
  savedMoviePort_ = nullptr;
  savedMovieDevice_ = nullptr;
  if (cineFrame_.frame && viewer_.GetState() > kDocLoaded) {
    (void)viewer_.RestoreDisplayColorTable(&cineFrame_);  // best effort: put back
  }
  cineFrame_.frame.reset();
  if (GetFrameView()) GetFrameView()->SetCinePlaying(false);
  cineDirect_ = false;
  cineShowing_ = false;
  movie_ = nullptr;
  // The frames the run played from memory may go now.
  NoteImageMemoryChanged();
}

int32_t zut_FrameGrid::FrameOfMovieTime(media::Movie movie) {
  media::Track track = media::GetMovieIndTrack(movie, 1);
  media::Media media = track != nullptr ? media::GetTrackMedia(track) : nullptr;
  if (media == nullptr) return 0;
  const media::TimeValue t = media::GetMovieTime(movie);
  if (t >= media::GetMovieDuration(movie)) return media::GetMediaSampleCount(media);
  int32_t sample = 0;
  media::TimeValue start = 0, duration = 0;
  if (media::MediaTimeToSampleNum(media, media::TrackTimeToMediaTime(t, track), &sample, &start,
                                  &duration) != media::noErr) {
    return 0;
  }
  return sample;
}

media::OSErr zut_FrameGrid::ShowDrawnFrame(int32_t drawMode) {
  media::OSErr err = media::noErr;
  if (drawMode == kCineDrawFromFiles) {
    // The movie's decoder windows grey frames by the file's own values and cannot give the
    // stored values the display stages start from: the frame the movie reached is decoded as
    // the still frame is (subtraction mask, frame cache, which it fills for the next run).
    const int32_t frame = FrameOfMovieTime(movie_);
    if (frame < 1 || frame > GetFrameDoc()->GetCachedItemCount()) return media::paramErr;
    err = GetFrameDoc()->LoadItemStoredFrame(&cineLoader_, frame, &cineFrame_);
    // A damaged frame is shown as damaged, as its cell shows it, and the run goes on past it.
    if (IsDamageAnswer(err)) return ShowDamagedCineFrame(frame, err);
  }
  // Every frame shows with the display state the run started with, as the cached ones do.
  if (err == media::noErr) err = viewer_.ApplyDisplayStateToCineFrame(&cineFrame_);
  if (err != media::noErr) return err;
  return DrawInCineCell(
      [&](media::GWorldPtr world, const media::Rect& area, const media::Rect& content) {
        // The texts change with the frame (its number, its window): the old ones go first, also
        // where they lie beside the image. They stand where the still item has them: in the cell's
        // content, less the caption.
        dk_SequenceBase* sequence = GetFrameDoc()->GetSequence();
        const bool annotated = AnnotationsShown();
        media::Rect texts;
        GetFrameDoc()->GetItemImageArea(content, &texts);
        // A damaged frame shown before filled the whole content, not only the image's area.
        if (cineCellShowsDamage_) (void)GetFrameDoc()->EraseItem(cineItem_, world, content);
        cineCellShowsDamage_ = false;
        // The frame is drawn over it.
        if (annotated) (void)GetFrameDoc()->EraseItem(cineItem_, world, texts);
        media::OSErr drawn = media::noErr;
        {
          // A movie frame is drawn in the start item's cell, through that item's record: its shapes
          // and overlays belong to the start frame alone and would stand on every frame of the run.
          // They are off only while a movie frame is drawn, not for the run: items drawn between
          // the frames keep theirs.
          zut_FrameGridDoc* doc = GetFrameDoc();
          const bool shapes = doc->GetDrawShapes(), overlays = doc->GetDrawOverlays();
          doc->SetDrawShapes(false);
          doc->SetDrawOverlays(false);
          const auto restoreLayers = media::MakeScopeExit([&] {
            doc->SetDrawShapes(shapes);
            doc->SetDrawOverlays(overlays);
          });
          drawn = GetFrameDoc()->DrawItemImageWithDocument(area, cineItem_, world, &viewer_,
                                                           kGridCineQuality);
        }
        if (drawn == media::noErr && annotated) {
          const int32_t frame = FrameOfMovieTime(movie_);
          // Extras: the frame is drawn.
          (void)DrawFrameAnnotations(sequence, world, texts, frame > 0 ? frame : cineItem_);
        }
        return drawn;
      });
}

media::OSErr zut_FrameGrid::ShowDamagedCineFrame(int32_t frame, media::OSErr damage) {
  return DrawInCineCell(
      [&](media::GWorldPtr world, const media::Rect&, const media::Rect& content) {
        cineCellShowsDamage_ = true;
        return GetFrameDoc()->DrawFailureInPlaceOf(frame, world, content, damage);
      });
}

media::OSErr zut_FrameGrid::DrawInCineCell(
    const std::function<media::OSErr(media::GWorldPtr, const media::Rect&, const media::Rect&)>&
        draw) {
  CP_Frame cell;
  media::Rect area;
  zut_GridBaseView* view = GetView();
  media::GWorldPtr world = view != nullptr ? view->GetPixelWorld() : nullptr;
  if (world == nullptr || !CineCellInView(&cell, &area)) return media::paramErr;
  media::OSErr err = media::noErr;
  {
    media::GWorldSaver saver(world);
    const media::Rect local = ToRect(view->GetLocalFrame());
    const media::Rect cellRect = ToRect(cell);
    media::Rect clip;
    if (!media::SectRect(&cellRect, &local, &clip)) return media::noErr;
    media::ClipRect(&clip);
    media::Rect content;
    GetFrameDoc()->GetCellContentRect(&content);
    media::OffsetRect(&content, cellRect.left, cellRect.top);
    err = draw(world, area, content);
    media::ClipRect(&local);
  }
  if (err == media::noErr) view->ShowDrawnArea(cell);
  return err;
}

void zut_FrameGrid::NoteDamagedFrame(int32_t frame, media::OSErr damage) {
  dk_SequenceBase* sequence = GetFrameDoc()->GetSequence();
  if (dk_FrameInfo* f = sequence != nullptr ? sequence->GetFrameInfo(frame) : nullptr)
    f->damage = damage;
}

bool zut_FrameGrid::IsUpKeyHeld() { return CP_KeyState::IsDown(CP_Key::Up); }

bool zut_FrameGrid::IsDownKeyHeld() { return CP_KeyState::IsDown(CP_Key::Down); }

void zut_FrameGrid::BroadcastCine(GridNotice message) {
  if (message == kCineMessageFrameDrawn && cineDirect_) {
    CP_Frame cell;
    media::Rect area;
    if (CineCellInView(&cell, &area)) GetView()->ShowDrawnArea(cell);
  }
  CP_M_Broadcaster::BroadcastMessage(NoticeMessage(message, this));
}

void zut_FrameGrid::SetScrollingEnabled(bool enabled) {
  if (CP_Scroller* scroller = GetScroller()) {
    CP_View* view = GetView();
    if (enabled) {
      if (!scroller->IsEnabled()) scroller->Enable();
      // The view disabled with its scroller lost the keyboard: it has it back.
      if (keyboardBeforeCine_ && view != nullptr) view->TakeKeyboard();
      keyboardBeforeCine_ = false;
    } else {
      if (scroller->IsEnabled()) keyboardBeforeCine_ = view != nullptr && view->HasKeyboard();
      scroller->Disable();
      // A disabled view cannot keep the keyboard: the pane around the scroller holds it
      // meanwhile, so that the window still hears the keys (Space stops the run).
      if (keyboardBeforeCine_ && scroller->GetSuperView() != nullptr)
        scroller->GetSuperView()->TakeKeyboard();
    }
  }
}

void zut_FrameGrid::FinishCine(int32_t sequenceFrame, int32_t startItem) {
  zut_FrameGridDoc* doc = GetFrameDoc();
  const bool onePerView = doc->IsOneFramePerView();
  cineItem_ = 0;
  if (doc->SetCurrentFrame(onePerView ? sequenceFrame : startItem)) {
    SyncActiveItem(onePerView ? 1 : 0, false);
  }
  CP_Frame cell;
  if (GetView() != nullptr && GetView()->ItemCellRectInPort(startItem, &cell)) {
    GetView()->Invalidate(cell);
  }
}
