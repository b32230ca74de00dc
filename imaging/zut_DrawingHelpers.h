#pragma once
// Small helpers shared by the drawing paths: fitting and centring rectangles in the media
// layer's 16.16 fixed point, clamping 32-bit rectangles to 16 bits, grey ramps and the mapping
// of 16-bit pixels through them, the text-state guard of the current port, and the default
// memory operations of the picture writer.

#include <cstdint>

#include "app/zut_AppHelpers.h"
#include "media/Fixed.h"
#include "media/GWorld.h"
#include "media/Geometry.h"
#include "media/Memory.h"

// Fits `source` into `frame` without enlarging it: the result starts at the frame's top-left
// (centred in it with `center`), `factor` (may be null) receives the scale, at most 1.0.
void ScaleRectToFit(const media::Rect& frame, const media::Rect& source, media::Rect* out,
                    bool center, media::Fixed* factor);
// Moves `rect` so that it is centred in `frame` (halves rounded upward).
void CenterRectInRect(const media::Rect& frame, media::Rect* rect);
// The size an image of source width x height takes in max width x max height after its unequal
// resolutions (16.16 dots per inch) are made equal: the finer direction shrinks.
void FitSizeForResolution(int16_t sourceWidth, int16_t sourceHeight, media::Fixed hRes,
                          media::Fixed vRes, int16_t maxWidth, int16_t maxHeight, int16_t* outWidth,
                          int16_t* outHeight);
// Each side clamped to -32767 .. 32767.
void ClampRectTo16Bit(const Rect32& in, media::Rect* out);

// A handle of last - first + 1 16-bit entries running evenly from 0 to 65535, locked; a table
// already in *table is released first. last must exceed first (paramErr otherwise).
[[nodiscard]] media::OSErr NewGreyRampTable(media::Handle* table, int32_t first, int32_t last);
// The entries of that ramp for the values from..to only (first <= from <= to <= last), the first
// entry standing for `from`: of a ramp wider than the values a pixel can hold, the part a pixel
// can meet. Remapped with from and to in place of first and last.
[[nodiscard]] media::OSErr NewGreyRampTable(media::Handle* table, int32_t first, int32_t last,
                                            int32_t from, int32_t to);
// Replaces each of the `width` 16-bit pixels of `rows` rows (`stride` bytes apart) by its
// table entry: below first 0, above last 65535. Pixels are little-endian signed values here,
// big-endian unsigned ones (stored back big-endian) in the swapped form.
void RemapPixels16ThroughTable(void* pixels, int32_t width, int32_t rows, int64_t stride,
                               media::Handle table, int32_t first, int32_t last);
void RemapPixels16SwappedThroughTable(void* pixels, int32_t width, int32_t rows, int64_t stride,
                                      media::Handle table, int32_t first, int32_t last);

// Saves the current port's text font, size, style and mode, and puts them back (in that
// order) at the end of the scope, also when an exception unwinds it.
class TextStateSaver {
 public:
  TextStateSaver();
  ~TextStateSaver();
  TextStateSaver(const TextStateSaver&) = delete;
  TextStateSaver& operator=(const TextStateSaver&) = delete;

 private:
  int16_t font_ = 0;
  int16_t size_ = 0;
  int16_t style_ = 0;
  int16_t mode_ = 0;
};

// The memory operations the picture writer allocates through; by default the media layer's.
struct PictPointerTable {
  media::Ptr (*newPtr)(media::Size) = nullptr;
  media::Ptr (*newPtrClear)(media::Size) = nullptr;
  media::Size (*ptrSize)(media::Ptr) = nullptr;
  void (*disposePtr)(media::Ptr) = nullptr;
  media::OSErr (*memError)() = nullptr;
};
struct PictHandleTable {
  media::Handle (*newHandle)(media::Size) = nullptr;
  media::Handle (*newHandleClear)(media::Size) = nullptr;
  void (*setHandleSize)(media::Handle, media::Size) = nullptr;
  media::Size (*handleSize)(media::Handle) = nullptr;
  void (*lock)(media::Handle) = nullptr;
  void (*unlock)(media::Handle) = nullptr;
  void (*disposeHandle)(media::Handle) = nullptr;
  media::OSErr (*memError)() = nullptr;
};
struct PictMemoryTables {
  PictPointerTable pointers;
  PictHandleTable handles;
};
PictMemoryTables DefaultPictMemoryTables();
