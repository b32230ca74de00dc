#pragma once
// The clock a movie's time base runs on. Movies read the process's steady clock unless a test
// (or a caller that drives playback itself) gives them a clock of its own.

#include <cstdint>

namespace media {

class MovieClock {
 public:
  virtual ~MovieClock() = default;
  // Microseconds from any fixed origin; never decreasing.
  virtual int64_t NowMicroseconds() const = 0;
};

// The steady clock of the process.
const MovieClock& SystemMovieClock();

// A clock that moves only when told to.
class ManualMovieClock final : public MovieClock {
 public:
  int64_t NowMicroseconds() const override { return now_; }
  void Advance(int64_t microseconds) { now_ += microseconds; }
  void AdvanceMilliseconds(int64_t milliseconds) { now_ += milliseconds * 1000; }

 private:
  int64_t now_ = 0;
};

}  // namespace media
