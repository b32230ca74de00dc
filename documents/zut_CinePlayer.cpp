#include "documents/zut_CinePlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/zut_AppHelpers.h"
#include "dicom_model/dk_FrameInfo.h"
#include "media/Fixed.h"

zut_CinePlayer::zut_CinePlayer(zut_CineHost* host, const media::MovieClock* clock)
    : host_(host), clock_(clock != nullptr ? clock : &media::SystemMovieClock()) {}

zut_CinePlayer::~zut_CinePlayer() { StopCine(false); }

uint32_t zut_CinePlayer::NowTick() const {
  return static_cast<uint32_t>(clock_->NowMicroseconds() / 1000);
}

int32_t zut_CinePlayer::MovieMilliseconds(media::TimeValue t) const {
  const media::TimeScale scale = media::GetMovieTimeScale(state_.movie);
  if (scale <= 0) return 0;
  return static_cast<int32_t>(std::llround(static_cast<double>(t) * 1000.0 / scale));
}

// The sequence is asked about the middle of the sample shown rather than the movie time itself:
// samples start on whole milliseconds while frames start on fractions of one, so at a sample's
// first millisecond the sequence would still name the frame before (and at time 0, none).
float zut_CinePlayer::ShownSampleMiddle(media::TimeValue movieTime) const {
  media::Track track = media::GetMovieIndTrack(state_.movie, 1);
  media::Media media = track != nullptr ? media::GetTrackMedia(track) : nullptr;
  const media::TimeValue mediaTime =
      track != nullptr ? media::TrackTimeToMediaTime(movieTime, track) : -1;
  int32_t sample = 0;
  media::TimeValue start = 0, duration = 0;
  const media::TimeScale scale = media != nullptr ? media::GetMediaTimeScale(media) : 0;
  if (mediaTime < 0 || scale <= 0 ||
      media::MediaTimeToSampleNum(media, mediaTime, &sample, &start, &duration) != media::noErr) {
    return static_cast<float>(MovieMilliseconds(movieTime));
  }
  return static_cast<float>((static_cast<double>(start) + static_cast<double>(duration) / 2.0) *
                            1000.0 / scale);
}

int32_t zut_CinePlayer::FlagMask() {
  return host_->GetCineReadinessMode() == 1 ? ~kCineRelaxedFlagBit : -1;
}

bool zut_CinePlayer::CanRunCine() {
  if (host_ == nullptr || !host_->IsReadyForCine()) return false;
  zut_CineSequence* sequence = host_->GetCineSequence();
  if (sequence == nullptr || sequence->GetFrameCount() <= 1) return false;
  // A run under way had its frames checked as it started, and nothing flags a frame while it
  // plays: a walk over every frame at every frame drawn would keep a core busy for a long run.
  if (IsRunning()) return true;
  return sequence->CountFramesWithFlags(FlagMask()) == 0;
}

media::OSErr zut_CinePlayer::PlayCine(int32_t startFrame, bool forward, int32_t mode) {
  if (!CanRunCine()) return media::noErr;
  if (mode != kCinePlayOnce && mode != kCinePlayLoop && mode != kCinePlaySweep) {
    return media::paramErr;
  }
  return RunCine(startFrame, forward, mode != kCinePlayOnce, mode == kCinePlaySweep);
}

media::OSErr zut_CinePlayer::RunCine(int32_t startFrame, bool forward, bool loop,
                                     bool backAndForth) {
  if (host_ == nullptr || IsRunning()) return media::paramErr;
  const int32_t drawMode = host_->AreAllFramesCached() ? kCineDrawFromCache : kCineDrawFromFiles;
  state_ = zut_CineState{};
  lastDrawnSample_ = 0;
  state_.startItem = host_->GetCurrentItem();
  state_.drawMode = drawMode;

  zut_CineSequence* sequence = host_->GetCineSequence();
  if (!host_->IsReadyForCine() || startFrame < 1 || state_.startItem < 1 ||
      state_.startItem > host_->GetItemCount() || sequence == nullptr ||
      startFrame > sequence->GetFrameCount()) {
    return media::paramErr;
  }
  if (sequence->CountFramesWithFlags(FlagMask()) != 0) return kCineFlaggedFramesErr;

  const bool direct = host_->CanDrawMovieDirect(drawMode);
  media::Movie movie = nullptr;
  media::OSErr err = host_->GetCineMovie(drawMode, direct, &movie);
  if (err != media::noErr) return err;
  if (movie == nullptr) return media::invalidMovie;
  err = media::SetMovieClock(movie, clock_);
  if (err != media::noErr) return err;
  err = media::SetMovieDrawingCompleteProc(movie, media::movieDrawingCallWhenChanged,
                                           &zut_CinePlayer::DrawingComplete, this);
  if (err != media::noErr) return err;
  // From here on StopCine has a movie to clean up.
  state_.movie = movie;
  err = media::GoToBeginningOfMovie(movie);
  if (err != media::noErr) return err;

  const int32_t frameCount = sequence->GetFrameCount();
  const media::TimeScale scale = media::GetMovieTimeScale(movie);
  auto toMovieTime = [scale](float ms) {
    return static_cast<media::TimeValue>(std::llround(static_cast<double>(ms) * scale / 1000.0));
  };
  const media::TimeValue duration = media::GetMovieDuration(movie);
  if (forward) {
    err = media::SetMovieTimeValue(movie, toMovieTime(sequence->GetTimeOfFrame(startFrame)));
    if (err != media::noErr) return err;
    state_.firstPassFrames = frameCount + 1 - startFrame;
    state_.firstPassTime = MovieMilliseconds(duration - media::GetMovieTime(movie));
  } else if (startFrame == frameCount) {
    err = media::GoToEndOfMovie(movie);
    if (err != media::noErr) return err;
  } else {
    err =
        media::SetMovieTimeValue(movie, toMovieTime(sequence->GetTimeOfFrame(startFrame + 1)) - 1);
    if (err != media::noErr) return err;
    state_.firstPassFrames = startFrame;
    state_.firstPassTime = MovieMilliseconds(media::GetMovieTime(movie));
  }

  state_.rateInForce = sequence->GetPlaybackRate();
  state_.direct = direct ? 1 : 0;
  media::Fixed rate = sequence->GetPlaybackSpeed();
  if (!forward) rate = -rate;

  err = host_->PrepareMovieWorld(movie, drawMode, direct);
  if (err != media::noErr) return err;
  err = media::PrerollMovie(movie, 0, rate);
  if (err != media::noErr) return err;

  state_.startTick = NowTick();
  err = media::SetMovieRate(movie, rate);
  if (err != media::noErr) return err;
  if (view_.kind == 0) {
    view_.kind = 2;
    view_.lastTaskTick = state_.startTick;
    view_.movie = movie;
    view_.rate = media::GetMovieRate(movie);
    view_.loop = loop ? 1 : 0;
    view_.backAndForth = backAndForth ? 1 : 0;
  }
  host_->SetScrollingEnabled(false);
  host_->BroadcastCine(kCineMessageStarted);
  return media::noErr;
}

void zut_CinePlayer::StopCine(bool update) {
  media::Movie movie = state_.movie;
  paused_ = false;
  failure_ = media::noErr;
  failedFrame_ = 0;
  if (movie == nullptr) return;
  view_ = zut_CineViewRecord{};
  (void)media::StopMovie(movie);  // stopping cannot fail
  host_->RestoreMovieWorld(movie);
  // Clearing cannot fail.
  (void)media::SetMovieDrawingCompleteProc(movie, media::movieDrawingCallWhenChanged, nullptr,
                                           nullptr);
  // The movie belongs to the sequence's movie cache, which may outlive this clock.
  (void)media::SetMovieClock(movie, nullptr);  // clearing cannot fail
  host_->SetScrollingEnabled(true);
  if (update) {
    zut_CineSequence* sequence = host_->GetCineSequence();
    host_->FinishCine(sequence != nullptr ? sequence->GetCurrentFrame() : 0, state_.startItem);
  }
  state_ = zut_CineState{};
}

void zut_CinePlayer::Pause() {
  if (state_.movie == nullptr || paused_) return;
  paused_ = true;
  pausedRate_ = media::GetMovieRate(state_.movie);
  pausedAt_ = NowTick();
  (void)media::SetMovieRate(state_.movie, 0);  // stopping cannot fail
}

void zut_CinePlayer::Resume() {
  if (!paused_) return;
  paused_ = false;
  if (state_.movie == nullptr) return;
  const uint32_t now = NowTick();
  // The run's clock starts later by the time held: the rate measured and the frames counted
  // as played are those of the time it played.
  state_.startTick += now - pausedAt_;
  view_.lastTaskTick = now;
  if (media::SetMovieRate(state_.movie, pausedRate_) == media::noErr) {
    (void)media::PrerollMovie(state_.movie, 0, pausedRate_);  // best effort: plays unprepared
  }
}

void zut_CinePlayer::ReportEnd() {
  view_.kind = 0;
  host_->BroadcastCine(kCineMessageEnded);
}

void zut_CinePlayer::EndAtFailedFrame() {
  const int32_t frame = failedFrame_;
  failure_ = media::noErr;
  failedFrame_ = 0;
  zut_CineSequence* sequence = host_->GetCineSequence();
  if (sequence != nullptr && frame >= 1 && frame <= sequence->GetFrameCount())
    sequence->SetCurrentFrame(frame);
  StopCine(true);
  host_->BroadcastCine(kCineMessageEnded);
}

void zut_CinePlayer::Idle() {
  if (failure_ != media::noErr && state_.movie != nullptr) {
    EndAtFailedFrame();
    return;
  }
  if (view_.kind != 2 || view_.movie == nullptr || paused_) return;
  media::Movie movie = view_.movie;
  const bool done = view_.rate <= 0 ? media::GetMovieTime(movie) == 0 : media::IsMovieDone(movie);
  if (done) {
    if (view_.loop == 0) {
      // A turn held back past the end still draws the last frame before the run ends.
      (void)media::MoviesTask(movie, 0);  // best effort: the run ends anyway
      ReportEnd();
      return;
    }
    if (view_.backAndForth != 0) {
      view_.rate = -view_.rate;
      if (media::SetMovieRate(movie, view_.rate) == media::noErr) {
        (void)media::PrerollMovie(movie, 0, view_.rate);  // best effort: plays unprepared
      }
    } else if (view_.rate < 0) {
      (void)media::GoToEndOfMovie(movie);  // best effort: the next turn retries
    } else {
      (void)media::GoToBeginningOfMovie(movie);  // best effort: the next turn retries
    }
  }
  const uint32_t tick = NowTick();
  if (tick != view_.lastTaskTick) {
    view_.lastTaskTick = tick;
    const media::OSErr drawn = media::MoviesTask(movie, 0);
    if (drawn != media::noErr && state_.direct != 0 && IsDamageAnswer(drawn)) {
      GoOnPastDamagedFrame(drawn);
      return;
    }
    if (drawn != media::noErr) ReportEnd();
  }
  if (failure_ != media::noErr) EndAtFailedFrame();
}

void zut_CinePlayer::GoOnPastDamagedFrame(media::OSErr damage) {
  zut_CineSequence* sequence = host_->GetCineSequence();
  if (sequence == nullptr) {
    ReportEnd();
    return;
  }
  // The movie's own decoder cannot show a damaged frame, and would meet it again every turn:
  // the run goes on from that frame drawing its frames itself, which shows the damaged ones.
  const int32_t frame = FrameAtMovieTime(sequence);
  host_->NoteDamagedFrame(frame, damage);
  const bool forward = view_.rate > 0, loop = view_.loop != 0, sweep = view_.backAndForth != 0;
  StopCine(false);
  const media::OSErr err =
      RunCine(std::clamp(frame, 1, sequence->GetFrameCount()), forward, loop, sweep);
  if (err != media::noErr) {
    StopCine(true);
    host_->BroadcastCine(kCineMessageEnded);
  }
}

int32_t zut_CinePlayer::MillisecondsToNextFrame() const {
  if (view_.kind != 2 || view_.movie == nullptr || paused_) return -1;
  media::Movie movie = view_.movie;
  const media::Fixed rate = media::GetMovieRate(movie);
  if (rate == 0) return -1;
  const media::TimeValue t = media::GetMovieTime(movie);
  if (rate > 0 ? t >= media::GetMovieDuration(movie) : t <= 0) return 0;
  media::Track track = media::GetMovieIndTrack(movie, 1);
  media::Media media = track != nullptr ? media::GetTrackMedia(track) : nullptr;
  const media::TimeScale scale = media != nullptr ? media::GetMediaTimeScale(media) : 0;
  const media::TimeValue mediaTime = track != nullptr ? media::TrackTimeToMediaTime(t, track) : -1;
  int32_t sample = 0;
  media::TimeValue start = 0, duration = 0;
  if (scale <= 0 || mediaTime < 0 ||
      media::MediaTimeToSampleNum(media, mediaTime, &sample, &start, &duration) != media::noErr) {
    return 0;
  }
  // The sample in view now is drawn at the tick it begins: when it was not yet, it is due.
  if (lastDrawnSample_ != sample) return 0;
  // Forward the next sample starts where this one ends; backward the one before shows from the
  // first instant before this one starts.
  const media::TimeValue away = rate > 0 ? start + duration - mediaTime : mediaTime - start + 1;
  const double ms = static_cast<double>(away) * 1000.0 / scale / std::fabs(media::Fix2X(rate));
  return static_cast<int32_t>(std::min(ms, 60000.0));
}

media::OSErr zut_CinePlayer::DrawingComplete(media::Movie, int32_t sample, void* refCon) {
  auto* player = static_cast<zut_CinePlayer*>(refCon);
  player->lastDrawnSample_ = sample;
  return player->OnFrameDrawn();
}

int32_t zut_CinePlayer::FrameAtMovieTime(zut_CineSequence* sequence) const {
  const int32_t t = MovieMilliseconds(media::GetMovieTime(state_.movie));
  const int32_t d = MovieMilliseconds(media::GetMovieDuration(state_.movie));
  return t == d ? sequence->GetFrameCount()
                : sequence->GetFrameAtTime(ShownSampleMiddle(media::GetMovieTime(state_.movie)));
}

media::OSErr zut_CinePlayer::OnFrameDrawn() {
  if (state_.movie == nullptr || failure_ != media::noErr) return media::noErr;
  if (state_.direct == 0) {
    const media::OSErr err = host_->ShowDrawnFrame(state_.drawMode);
    if (err != media::noErr) {
      zut_CineSequence* sequence = host_->GetCineSequence();
      failure_ = err;
      failedFrame_ = sequence != nullptr ? FrameAtMovieTime(sequence) : 0;
      return media::noErr;
    }
  }
  zut_CineSequence* sequence = host_->GetCineSequence();
  if (sequence == nullptr) return media::noErr;
  const int32_t frameCount = sequence->GetFrameCount();
  const int32_t t = MovieMilliseconds(media::GetMovieTime(state_.movie));
  const int32_t d = MovieMilliseconds(media::GetMovieDuration(state_.movie));
  const media::Fixed r = media::GetMovieRate(state_.movie);
  const int32_t frame = FrameAtMovieTime(sequence);
  if (frame >= 1 && frame <= frameCount) sequence->SetCurrentFrame(frame);

  const uint32_t previous = state_.elapsed;
  state_.elapsed = NowTick() - state_.startTick;
  ++state_.framesDrawn;
  state_.movieTimePlayed += static_cast<uint32_t>(std::floor(
      std::fabs(media::Fix2X(r)) * static_cast<double>(state_.elapsed - previous) + 0.5));

  const bool forward = r > 0;
  if (d > 0) {
    const int64_t covered = forward ? t : (d - t > 0 ? d - t : 0);
    int64_t beyond = static_cast<int64_t>(state_.movieTimePlayed) - state_.firstPassTime - covered;
    if (beyond < 0) beyond = 0;
    const int64_t passes = std::llround(static_cast<double>(beyond) / d);
    if (static_cast<int64_t>(state_.movieTimePlayed) <= state_.firstPassTime) {
      state_.framesPlayed = forward ? state_.firstPassFrames - frameCount + frame
                                    : state_.firstPassFrames - frame + 1;
    } else {
      state_.framesPlayed = static_cast<int32_t>(state_.firstPassFrames + passes * frameCount +
                                                 (forward ? frame : frameCount + 1 - frame));
    }
  }

  if (state_.elapsed - state_.lastRateCheck > 250) CheckRateKeys(sequence);
  host_->BroadcastCine(kCineMessageFrameDrawn);
  return media::noErr;
}

void zut_CinePlayer::CheckRateKeys(zut_CineSequence* sequence) {
  state_.lastRateCheck = state_.elapsed;
  int32_t rate = RoundHalfAway(sequence->GetPlaybackRate());
  if (host_->IsUpKeyHeld()) {
    rate = rate + 1 > kCineMaxRate ? kCineMaxRate : rate + 1;
  } else if (host_->IsDownKeyHeld()) {
    rate = rate - 1 < kCineMinRate ? kCineMinRate : rate - 1;
  }
  if (rate == static_cast<int32_t>(state_.rateInForce)) return;
  sequence->SetPlaybackRate(static_cast<float>(rate));
  state_.rateInForce = static_cast<float>(rate);
  media::Fixed speed = sequence->GetPlaybackSpeed();
  if (!(media::GetMovieRate(state_.movie) > 0)) speed = -speed;
  if (media::SetMovieRate(state_.movie, speed) == media::noErr) {
    (void)media::PrerollMovie(state_.movie, 0, speed);  // best effort: plays unprepared
    // The view turns the movie at its ends from this rate; left at the old one, a sweep would
    // fall back to the rate from before the keys were pressed at its next turn.
    view_.rate = speed;
  }
  state_.elapsedAtRateChange = state_.elapsed;
  state_.framesDrawnAtRateChange = state_.framesDrawn;
  host_->BroadcastCine(kCineMessageRateChanged);
}

float zut_CinePlayer::GetMeasuredFrameRate() const {
  const uint32_t ms = state_.elapsed - state_.elapsedAtRateChange;
  if (ms == 0) return 0;
  return static_cast<float>((state_.framesDrawn - state_.framesDrawnAtRateChange) * 1000.0 / ms);
}
