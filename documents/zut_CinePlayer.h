#pragma once
// Cine: plays the shown sequence's frames as a movie inside the current frame's cell, keeps the
// sequence's current frame in step with what was drawn, measures the rate actually shown and
// lets the Up and Down arrow keys change the playback rate while playing.
//
// The player holds the run's bookkeeping; the frame grid it works for answers the questions of
// zut_CineHost (readiness, the movie of each draw mode, the drawing world, the per-frame display
// stages, key state and broadcasts) and the sequence those of zut_CineSequence. Time comes from
// one movie clock, which both the movie's time base and the player's millisecond tick read, so
// a test can drive a whole run with a manual clock.

#include <cstdint>

#include "app/zut_ErrorCodes.h"
#include "documents/zut_Notices.h"
#include "media/MediaTypes.h"
#include "media/MovieClock.h"
#include "media/Movies.h"

// Messages the grid broadcasts (family 17).
constexpr GridNotice kCineMessageStarted = GridNotice::Updated;
constexpr GridNotice kCineMessageFrameDrawn = GridNotice::CineFrameDrawn;
constexpr GridNotice kCineMessageRateChanged = GridNotice::CineRateChanged;
constexpr GridNotice kCineMessageEnded = GridNotice::CineEnded;

// Play modes of PlayCine.
constexpr int32_t kCinePlayOnce = 1;
constexpr int32_t kCinePlayLoop = 2;
constexpr int32_t kCinePlaySweep = 3;

// Draw modes: the movie made from the sequence's files, or from the frame image cache.
constexpr int32_t kCineDrawFromFiles = 1;
constexpr int32_t kCineDrawFromCache = 3;

constexpr int32_t kCineMinRate = 1;
constexpr int32_t kCineMaxRate = 120;
// Flag bit that the relaxed readiness test lets through.
constexpr int32_t kCineRelaxedFlagBit = 32;

// The frames and timing of the sequence being played (milliseconds; speed in 16.16).
class zut_CineSequence {
 public:
  virtual ~zut_CineSequence() = default;
  virtual int32_t GetFrameCount() = 0;
  virtual float GetTimeOfFrame(int32_t index) = 0;
  virtual int32_t GetFrameAtTime(float time) = 0;
  virtual float GetPlaybackRate() = 0;
  virtual int32_t GetPlaybackSpeed() = 0;
  virtual void SetPlaybackRate(float framesPerSecond) = 0;
  virtual int32_t CountFramesWithFlags(int32_t bits) = 0;
  virtual int32_t GetCurrentFrame() = 0;
  virtual void SetCurrentFrame(int32_t index) = 0;
};

// What cine needs from the frame grid that shows the sequence.
class zut_CineHost {
 public:
  virtual ~zut_CineHost() = default;
  // The grid, its view and document ready, and the rendered frame a DICOM image of a sequence
  // with more than one frame.
  virtual bool IsReadyForCine() = 0;
  virtual zut_CineSequence* GetCineSequence() = 0;
  // The document's current item and its item count.
  virtual int32_t GetCurrentItem() = 0;
  virtual int32_t GetItemCount() = 0;
  // Every frame of the sequence is in the frame image cache.
  virtual bool AreAllFramesCached() = 0;
  virtual bool CanDrawMovieDirect(int32_t drawMode) = 0;
  // The readiness preference: 1 lets frames flagged only with kCineRelaxedFlagBit play.
  virtual int16_t GetCineReadinessMode() = 0;
  // The movie of the draw mode at the viewer's image size; the sequence's movie cache keeps it.
  [[nodiscard]] virtual media::OSErr GetCineMovie(int32_t drawMode, bool direct,
                                                  media::Movie* movie) = 0;
  // Points the movie at its drawing world (the viewer's offscreen, or the window when direct)
  // and paints the start item's area; RestoreMovieWorld undoes it.
  [[nodiscard]] virtual media::OSErr PrepareMovieWorld(media::Movie movie, int32_t drawMode,
                                                       bool direct) = 0;
  virtual void RestoreMovieWorld(media::Movie movie) = 0;
  // Applies the current frame's display stages to the frame the movie drew and shows it.
  [[nodiscard]] virtual media::OSErr ShowDrawnFrame(int32_t drawMode) = 0;
  // The movie drawing straight into the window found the sequence's frame damaged: the frame is
  // remembered so, and the sequence is no longer drawn that way.
  virtual void NoteDamagedFrame(int32_t frame, media::OSErr damage) {}
  virtual bool IsUpKeyHeld() = 0;
  virtual bool IsDownKeyHeld() = 0;
  virtual void BroadcastCine(GridNotice message) = 0;
  virtual void SetScrollingEnabled(bool enabled) = 0;
  // After a run with update: the item to make current (the sequence's current frame in
  // one-frame-per-view mode, else the start item is the host's to choose).
  virtual void FinishCine(int32_t sequenceFrame, int32_t startItem) = 0;
};

// The run's bookkeeping; all zero when no cine runs.
struct zut_CineState {
  float rateInForce = 0;
  uint32_t startTick = 0;
  uint32_t elapsed = 0;
  int32_t firstPassFrames = 0;
  int32_t firstPassTime = 0;
  int32_t framesPlayed = 0;
  uint32_t framesDrawn = 0;
  uint32_t elapsedAtRateChange = 0;
  uint32_t framesDrawnAtRateChange = 0;
  uint32_t movieTimePlayed = 0;
  uint32_t lastRateCheck = 0;
  int32_t startItem = 0;
  int32_t drawMode = 0;
  uint8_t direct = 0;
  media::Movie movie = nullptr;
};

// What the view keeps while it serves the movie in its idle time.
struct zut_CineViewRecord {
  int32_t kind = 0;  // 2 while a movie plays
  uint32_t lastTaskTick = 0;
  media::Movie movie = nullptr;
  media::Fixed rate = 0;
  uint8_t loop = 0;
  uint8_t backAndForth = 0;
};

class zut_CinePlayer {
 public:
  // `clock` (null: the system's) must outlive the player.
  explicit zut_CinePlayer(zut_CineHost* host, const media::MovieClock* clock = nullptr);
  ~zut_CinePlayer();
  zut_CinePlayer(const zut_CinePlayer&) = delete;
  zut_CinePlayer& operator=(const zut_CinePlayer&) = delete;

  bool CanRunCine();
  // 0 without starting anything when cine may not run.
  [[nodiscard]] media::OSErr PlayCine(int32_t startFrame, bool forward, int32_t mode);
  [[nodiscard]] media::OSErr RunCine(int32_t startFrame, bool forward, bool loop,
                                     bool backAndForth);
  void StopCine(bool update);
  // Holds the run where it is (the movie's time stands still) and lets it go on from there;
  // the time held does not count in the measured rate.
  void Pause();
  void Resume();
  bool IsPaused() const { return paused_; }
  // One idle turn of the view: turns or ends the movie at its ends and gives it one task slice
  // per millisecond tick.
  void Idle();
  float GetMeasuredFrameRate() const;
  // Milliseconds of the clock before the movie shows its next frame: 0 when a frame is due now
  // (an end to turn at, a frame not drawn yet), -1 while nothing is due (no run served, paused,
  // the movie still).
  int32_t MillisecondsToNextFrame() const;

  bool IsRunning() const { return state_.movie != nullptr; }
  bool IsServing() const { return view_.kind == 2; }
  const zut_CineState& State() const { return state_; }
  const zut_CineViewRecord& ViewRecord() const { return view_; }

 private:
  static media::OSErr DrawingComplete(media::Movie movie, int32_t frame, void* refCon);
  media::OSErr OnFrameDrawn();
  // The sequence's frame at the movie's time.
  int32_t FrameAtMovieTime(zut_CineSequence* sequence) const;
  void CheckRateKeys(zut_CineSequence* sequence);
  void ReportEnd();
  // Ends the run at the frame it could not show, that frame the current one, so that its cell
  // tells why as a still frame does.
  void EndAtFailedFrame();
  // The movie drawing into the window met a damaged frame: the run starts again there, drawn
  // by the host, with the same direction and loop.
  void GoOnPastDamagedFrame(media::OSErr damage);
  int32_t FlagMask();
  uint32_t NowTick() const;
  int32_t MovieMilliseconds(media::TimeValue t) const;
  float ShownSampleMiddle(media::TimeValue movieTime) const;

  zut_CineHost* host_;  // not owned
  const media::MovieClock* clock_;
  zut_CineState state_;
  zut_CineViewRecord view_;
  bool paused_ = false;
  // The movie's sample that its last drawn frame showed (0 before the first).
  int32_t lastDrawnSample_ = 0;
  // A frame the run could not show (its file cut short or changed): the run ends at it in the
  // next idle turn, outside the movie's drawing call.
  media::OSErr failure_ = media::noErr;
  int32_t failedFrame_ = 0;
  media::Fixed pausedRate_ = 0;
  uint32_t pausedAt_ = 0;
};
