/*
 * Presents a pixel map with a backing scale as a plain map whose coordinates are its own pixels,
 * counted from (0, 0). The view borrows the pixels and colour table, so the original map must
 * outlive it. Map carries a region from units to pixels and Unmap carries one back through UnitOf;
 * both return it unchanged when scaled() is false.
 */
#include "media/PixelBlock.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace media {

// A null, unscaled or invalid map gets no view, and block_ stays the pointer passed in.
PixelBlock::PixelBlock(const PixMap* pm) : block_(const_cast<PixMap*>(pm)) {
  if (pm == nullptr || pm->backingScale == 1.0 || !IsValidPixMap(pm)) return;
  int32_t width = 0, height = 0;
  (void)PixelBlockSize(pm->bounds, pm->backingScale, &width, &height);  // valid: checked above
  // The view keeps the default backingScale of 1, so the scale is not applied twice, and its null
  // storage_ leaves the pixels to the original.
  PixMap& view = view_.emplace();
  view.baseAddr = pm->baseAddr;
  view.rowBytes = pm->rowBytes;
  view.bounds = MakeRect(0, 0, height, width);
  view.pmVersion = pm->pmVersion;
  view.packType = pm->packType;
  view.packSize = pm->packSize;
  view.hRes = pm->hRes;
  view.vRes = pm->vRes;
  view.pixelType = pm->pixelType;
  view.pixelSize = pm->pixelSize;
  view.cmpCount = pm->cmpCount;
  view.cmpSize = pm->cmpSize;
  view.pixelFormat = pm->pixelFormat;
  view.pmTable = pm->pmTable;  // borrowed: given back before the view dies
  view.rowBytesFull = pm->rowBytesFull;
  view.pixelsState = pm->pixelsState;
  block_ = &view;
  scale_ = pm->backingScale;
  top_ = pm->bounds.top;
  left_ = pm->bounds.left;
}

PixelBlock::~PixelBlock() {
  // Otherwise the view's destructor would dispose of the original map's colour table.
  if (view_) view_->pmTable = nullptr;
}

Region PixelBlock::Map(const Region& r) const {
  if (!scaled()) return r;
  const Rect& block = view_->bounds;
  Region::Builder out;
  std::vector<int16_t> xs;
  for (const Region::Band& band : r.Bands()) {
    const int32_t top = std::max<int32_t>(V(band.top), 0);
    const int32_t bottom = std::min<int32_t>(V(band.bottom), block.bottom);
    if (top >= bottom) continue;
    xs.clear();
    for (size_t i = 0; i + 1 < band.xs.size(); i += 2) {
      const int32_t l = std::max<int32_t>(H(band.xs[i]), 0);
      const int32_t rr = std::min<int32_t>(H(band.xs[i + 1]), block.right);
      if (l >= rr) continue;
      // Spans that meet once scaled (below a scale of 1) become one.
      if (!xs.empty() && l <= xs.back()) {
        xs.back() = static_cast<int16_t>(std::max<int32_t>(xs.back(), rr));
      } else {
        // Already clipped to the block, whose sides are at most 32767, so the cast loses nothing.
        xs.push_back(static_cast<int16_t>(l));
        xs.push_back(static_cast<int16_t>(rr));
      }
    }
    out.AddBand(top, bottom, xs);
  }
  return out.Finish();
}

// At scale 2, p = 5 gives ceil(2.75) - 1 = 2, as unit 2 starts at pixel 4 and unit 3 at 6.
int32_t PixelBlock::UnitOf(int32_t p, int32_t origin) const {
  // The largest u with ScaleToPixels(scale, u) <= p, checked against the rounding of the
  // division.
  auto u = static_cast<int32_t>(std::ceil((p + 0.5) / scale_)) - 1;
  while (ScaleToPixels(scale_, u) > p) --u;
  while (ScaleToPixels(scale_, u + 1) <= p) ++u;
  return u + origin;
}

Region PixelBlock::Unmap(const Region& pixels) const {
  if (!scaled()) return pixels;
  Region out;
  for (const Region::Band& band : pixels.Bands()) {
    const int32_t top = UnitOf(band.top, top_), bottom = UnitOf(band.bottom - 1, top_) + 1;
    for (size_t i = 0; i + 1 < band.xs.size(); i += 2) {
      // The right edge is exclusive, so its last pixel is looked up and 1 added: at scale 2,
      // pixels 3 up to 6 become units 1 up to 3.
      const int32_t l = UnitOf(band.xs[i], left_), r = UnitOf(band.xs[i + 1] - 1, left_) + 1;
      // A union, since bands of neighbouring pixel rows can fall into the same unit row and
      // overlap.
      out = Region::Union(out,
                          Region(MakeRect(Clamp16(top), Clamp16(l), Clamp16(bottom), Clamp16(r))));
    }
  }
  return out;
}

}  // namespace media
