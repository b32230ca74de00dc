#pragma once
// The cine movies a sequence keeps: one at a time, with the size it was made for and whether it
// refers to the sequence's files or holds frames from the frame cache. Asking for another size
// or kind replaces (and disposes of) the one kept.

#include <cstdint>

#include "dicom_model/dk_Budgets.h"
#include "imaging/zut_QTUtils.h"
#include "media/Fixed.h"
#include "media/Movies.h"

class dk_SequenceBase;

struct zut_CineMovieCache {
  media::MovieOwner movie;
  media::Fixed width = 0;
  media::Fixed height = 0;
  bool fromFiles = false;
  // The movie's records of its samples, one a frame, count in the memory budget.
  BudgetAccount memory{Budget::kMemory};

  bool Holds(media::Fixed w, media::Fixed h, bool files) const {
    return movie != nullptr && width == w && height == h && fromFiles == files;
  }
  void Keep(media::MovieOwner m, media::Fixed w, media::Fixed h, bool files) {
    movie = std::move(m);
    width = w;
    height = h;
    fromFiles = files;
  }
  void Clear() {
    movie.reset();
    width = height = 0;
    fromFiles = false;
    memory.GiveBackAll();
  }
};

// The movie of the sequence's frames as samples referring into its files (time scale 1000, one
// video track of width × height), kept in `cache`. `window` (may be null) goes with every sample
// when the sequence's current frame is DICOM greyscale. paramErr without frames or when a child has
// no image source; invalidMovie when the movie, track or media cannot be made. The cache keeps
// owning the movie.
[[nodiscard]] media::OSErr GetSequenceMovie(media::Movie* movie, dk_SequenceBase* sequence,
                                            media::Fixed width, media::Fixed height,
                                            const zut_WindowRecord* window,
                                            zut_CineMovieCache* cache);

// {centre, width}, each rounded half away from zero, as the decompressor reads a window.
zut_WindowRecord MakeCineWindowRecord(double centre, double width);
