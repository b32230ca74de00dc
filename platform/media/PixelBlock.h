#pragma once
// A pixel map seen as its pixel block (see PixMap.h): how the layer's pixel loops, which work in
// the bounds of the map they are given, reach the pixels of a map with a backing scale.

#include <cstdint>
#include <optional>

#include "media/PixMap.h"
#include "media/Region.h"

namespace media {

// A rectangle of pixels whose sides may pass 16 bits (a zoomed image's place in the block of a
// dense screen's world).
struct PixelRect {
  int32_t top = 0;
  int32_t left = 0;
  int32_t bottom = 0;
  int32_t right = 0;
};

// The map's own pixel block. For a map without a backing scale it is the map itself, and every
// coordinate maps to itself; for one with a scale it is a map over the same pixels whose bounds
// are (0, 0, rows, columns), and coordinates of the scaled map are moved and scaled onto it.
class PixelBlock {
 public:
  explicit PixelBlock(const PixMap* pm);
  ~PixelBlock();
  PixelBlock(const PixelBlock&) = delete;
  PixelBlock& operator=(const PixelBlock&) = delete;

  PixMap* get() const { return block_; }
  bool scaled() const { return view_.has_value(); }
  double scale() const { return scale_; }
  int32_t H(int32_t h) const { return scaled() ? ScaleToPixels(scale_, h - left_) : h; }
  int32_t V(int32_t v) const { return scaled() ? ScaleToPixels(scale_, v - top_) : v; }
  PixelRect Map(const Rect& r) const {
    return PixelRect{V(r.top), H(r.left), V(r.bottom), H(r.right)};
  }
  // The block's bounds.
  PixelRect Whole() const {
    const Rect& b = block_->bounds;
    return PixelRect{b.top, b.left, b.bottom, b.right};
  }
  // The region's pixels, inside the block.
  Region Map(const Region& r) const;
  // The units (bounds coordinates) that hold any pixel of a region of the block.
  Region Unmap(const Region& pixels) const;

 private:
  std::optional<PixMap> view_;  // made only for a map with a backing scale
  PixMap* block_;
  // The unit holding pixel p of an axis starting at `origin`.
  int32_t UnitOf(int32_t p, int32_t origin) const;

  double scale_ = 1.0;
  int32_t top_ = 0, left_ = 0;
};

}  // namespace media
