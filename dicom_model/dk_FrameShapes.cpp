/*
 * Keeps the measurements and other shapes laid over a frame as a list in drawing order, and draws
 * them with labels that keep out of each other's way. A frame's manager makes its list on first
 * need and holds beside it the position of the current shape and the count of selected ones. Both
 * must be brought up to date whenever shapes leave or are replaced. Removal runs in a fixed order:
 * out of the list, the others told to forget the shape, then those left invalid purged. While a
 * frame is drawn, a label placer is current for the thread. A process-wide table gives codes to
 * unit names.
 */
#include "dicom_model/dk_FrameShapes.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {

// The names of the units data sets name in words, by code - kUnitNamedFirst; a few per run.
struct NamedUnits {
  std::mutex lock;
  // Names are only appended: a code is an index into this list, so erasing or sorting would make
  // codes already given out stand for other units.
  std::vector<std::string> names;
};

NamedUnits& Units() {
  static NamedUnits units;
  return units;
}

}  // namespace

// The same name gives the same code for the whole run. The first new name gets kUnitNamedFirst,
// the second kUnitNamedFirst + 1; search and append share one lock, so two threads cannot enter a
// name twice.
int32_t PixelValueUnitNamed(std::string_view name) {
  if (name.empty()) return kUnitNone;
  NamedUnits& u = Units();
  const std::lock_guard<std::mutex> hold(u.lock);
  const auto at = std::find(u.names.begin(), u.names.end(), name);
  if (at != u.names.end()) return kUnitNamedFirst + static_cast<int32_t>(at - u.names.begin());
  u.names.emplace_back(name);
  return kUnitNamedFirst + static_cast<int32_t>(u.names.size() - 1);
}

std::string PixelValueUnitName(int32_t unit) {
  NamedUnits& u = Units();
  const std::lock_guard<std::mutex> hold(u.lock);
  if (unit < kUnitNamedFirst || static_cast<size_t>(unit - kUnitNamedFirst) >= u.names.size())
    return {};
  // The string is copied while the lock is held, since another thread's append may move the stored
  // names.
  return u.names[static_cast<size_t>(unit - kUnitNamedFirst)];
}

// The outline is built anew for each test; a shape that gives none is never hit.
bool BaseMeasurement::HitTest(GeometricTransDoc* transform, media::Point point) {
  std::unique_ptr<media::Region> outline = BuildOutlineRegion(transform);
  return outline != nullptr && outline->Contains(point.h, point.v);
}

// Positions count from 1, so 0 serves as "no shape" and gives null, as does a position past the
// end.
BaseMeasurement* ShapeList::GetShapeAt(int32_t position) const {
  return position >= 1 && position <= Count() ? shapes_[static_cast<size_t>(position - 1)].get()
                                              : nullptr;
}

int32_t ShapeList::PositionOf(const BaseMeasurement* shape) const {
  auto it = std::find_if(shapes_.begin(), shapes_.end(),
                         [shape](const ShapeRef& s) { return s.get() == shape; });
  return it == shapes_.end() ? 0 : static_cast<int32_t>(it - shapes_.begin()) + 1;
}

// The list's reference passes to the caller, which keeps the shape alive while it is put elsewhere
// or released. The other shapes are not told here; that is Release's part.
ShapeRef ShapeList::Unlink(const BaseMeasurement* shape) {
  const int32_t p = PositionOf(shape);
  if (p == 0) return {};
  const auto at = shapes_.begin() + (p - 1);
  ShapeRef out = std::move(*at);
  shapes_.erase(at);
  return out;
}

// The replacement takes the same slot, so the drawing order and the positions of the other shapes
// stay as they were.
bool ShapeList::Replace(const BaseMeasurement* shape, BaseMeasurement* replacement) {
  const int32_t p = PositionOf(shape);
  if (p == 0 || replacement == nullptr) return false;
  shapes_[static_cast<size_t>(p - 1)] = ShapeRef(replacement);
  return true;
}

// Expects a shape already taken out of the list. Holding the reference by value keeps the shape
// alive until the others have been told to forget it.
void ShapeList::Release(ShapeRef shape) {
  if (!shape) return;
  for (const ShapeRef& other : shapes_) other->ForgetShape(shape.get());
  shape->ForgetShape(shape.get());
}

void ShapeList::RemoveAndRelease(BaseMeasurement* shape) {
  ShapeRef out = Unlink(shape);
  if (!out) return;
  Release(std::move(out));
  PurgeInvalid();
}

// Releasing one shape can make another invalid, even one already passed, so passes repeat until
// one removes nothing. With A, B, C where C is invalid and A becomes so without it, the first pass
// removes C, the second A, the third ends the loop.
void ShapeList::PurgeInvalid() {
  bool removed = true;
  while (removed && !shapes_.empty()) {
    removed = false;
    for (size_t i = 0; i < shapes_.size();) {
      if (shapes_[i]->IsInvalid()) {
        // The reference is moved out before the erase, so the shape still exists when Release
        // tells the others. The index stays, as the next shape moves into this slot.
        ShapeRef out = std::move(shapes_[i]);
        shapes_.erase(shapes_.begin() + static_cast<std::ptrdiff_t>(i));
        Release(std::move(out));
        removed = true;
      } else {
        ++i;
      }
    }
  }
}

void ShapeList::ReleaseAll() {
  while (!shapes_.empty()) {
    ShapeRef out = std::move(shapes_.back());
    shapes_.pop_back();
    Release(std::move(out));
  }
}

// The last shape in the list is drawn last and so lies on top. A shape that is not in the list
// changes nothing.
void ShapeList::BringToFront(BaseMeasurement* shape) {
  if (ShapeRef out = Unlink(shape)) shapes_.push_back(std::move(out));
}

void ShapeList::SendToBack(BaseMeasurement* shape) {
  if (ShapeRef out = Unlink(shape)) shapes_.insert(shapes_.begin(), std::move(out));
}

// Position p is index p - 1, so the next shape is at index p: at position 2 of 3, indices 1 and 2
// are exchanged.
void ShapeList::MoveForward(BaseMeasurement* shape) {
  const int32_t p = PositionOf(shape);
  if (p == 0 || p == Count()) return;
  std::swap(shapes_[static_cast<size_t>(p - 1)], shapes_[static_cast<size_t>(p)]);
}

void ShapeList::MoveBackward(BaseMeasurement* shape) {
  const int32_t p = PositionOf(shape);
  // Covers both 0, not in the list, and 1, already at the back.
  if (p <= 1) return;
  std::swap(shapes_[static_cast<size_t>(p - 1)], shapes_[static_cast<size_t>(p - 2)]);
}

// The function must not add shapes to this list or remove them, as that would invalidate the walk;
// FinishPendingEdits purges only afterwards for this reason.
void ShapeList::ForEach(const std::function<void(BaseMeasurement*)>& fn) const {
  for (const ShapeRef& s : shapes_) fn(s.get());
}

// ---------------------------------------------------------------------------------------------

FrameShapesMgr::~FrameShapesMgr() { ReleaseAll(); }

// Reading a frame without shapes gives one shared empty list, so that only Own, used for changes,
// makes a list for the frame.
const ShapeList& FrameShapesMgr::Shapes() const {
  static const ShapeList none;
  return list_ != nullptr ? *list_ : none;
}

ShapeList& FrameShapesMgr::Own() {
  if (list_ == nullptr) list_ = std::make_unique<ShapeList>();
  return *list_;
}

void FrameShapesMgr::ReleaseAll() {
  if (list_ != nullptr) list_->ReleaseAll();
  currentIndex = selectedCount = 0;
}

namespace {

// Draws the shapes (`each` calls its argument on each, first to last); false when the
// rectangle is too small to draw in.
bool DrawEach(const std::function<void(const std::function<void(BaseMeasurement*)>&)>& each,
              const media::Rect& rect, GeometricTransDoc* transform,
              std::vector<ShapeLabel>* labels, const std::vector<media::Rect>& keepClear = {}) {
  constexpr int32_t kSmallest = 32;
  // A side of 32 is refused and one of 33 accepted; on refusal the labels passed in are left
  // untouched.
  if (media::RectHeight(rect) <= kSmallest || media::RectWidth(rect) <= kSmallest) return false;
  // A strip along the bottom (wider than high) or the right edge (higher than wide) that is
  // drawn over the labels takes that edge of their area in to where it starts.
  CP_Rect area{rect.top, rect.left, rect.bottom, rect.right};
  for (const media::Rect& k : keepClear) {
    if (media::EmptyRect(&k)) continue;
    const bool alongBottom = media::RectWidth(k) >= media::RectHeight(k);
    // Only strips starting beyond the middle count. In a rectangle 0 to 400 high, a wide strip
    // from 380 to 400 brings the bottom of the area to 380; one at the top changes nothing.
    const int32_t middleV = (int32_t{rect.top} + rect.bottom) / 2;
    const int32_t middleH = (int32_t{rect.left} + rect.right) / 2;
    if (alongBottom && k.top > middleV) area.bottom = std::min<int32_t>(area.bottom, k.top);
    if (!alongBottom && k.left > middleH) area.right = std::min<int32_t>(area.right, k.left);
  }
  // Must live through the whole drawing: its constructor makes it the one that Current returns,
  // and it gathers the labels placed.
  ShapeLabelPlacer placer(area);
  // A shape that fails to draw leaves the frame's image as it is: the rest of the list is not
  // drawn over a half-drawn one.
  try {
    each([&](BaseMeasurement* s) { s->DrawInRect(rect, transform); });
  } catch (...) {
  }
  *labels = placer.Labels();
  // True also when a shape threw; the labels then are those placed up to that point.
  return true;
}

}  // namespace

void FrameShapesMgr::Draw(const media::Rect& rect, GeometricTransDoc* transform) {
  if (Count() <= 0) {
    // Labels of an earlier drawing must not outlast the shapes they belonged to.
    drawnLabels_.clear();
    return;
  }
  (void)DrawEach([this](const auto& fn) { Shapes().ForEach(fn); }, rect, transform, &drawnLabels_);
}

void FrameShapesMgr::Draw(const media::Rect& rect, GeometricTransDoc* transform,
                          const std::vector<media::Rect>& keepClear) {
  if (Count() <= 0) {
    drawnLabels_.clear();
    return;
  }
  (void)DrawEach([this](const auto& fn) { Shapes().ForEach(fn); }, rect, transform, &drawnLabels_,
                 keepClear);
}

// The labels go to a local list, so those kept from the last drawing of the whole frame stay, and
// this shape's label does not avoid them.
void FrameShapesMgr::DrawAlone(BaseMeasurement& shape, const media::Rect& rect,
                               GeometricTransDoc* transform) {
  std::vector<ShapeLabel> labels;
  (void)DrawEach([&shape](const auto& fn) { fn(&shape); }, rect, transform, &labels);
}

// ---------------------------------------------------------------------------------------------

namespace {
// One per thread, so that frames drawn on different threads do not mix their labels.
thread_local ShapeLabelPlacer* gCurrentPlacer = nullptr;
}  // namespace

// The placer current before is remembered and put back by the destructor, so placers can nest;
// they must end in reverse order on the thread that made them.
ShapeLabelPlacer::ShapeLabelPlacer(const CP_Rect& area)
    : area_(area), previous_(std::exchange(gCurrentPlacer, this)) {}

ShapeLabelPlacer::~ShapeLabelPlacer() { gCurrentPlacer = previous_; }

ShapeLabelPlacer* ShapeLabelPlacer::Current() { return gCurrentPlacer; }

// Works in two steps: the label is moved into the area, then, if it meets an earlier label,
// shifted up or down to the nearest free place. A label that is not movable stays as asked, but is
// recorded, so later ones avoid it.
CP_Rect ShapeLabelPlacer::Place(const std::string& text, const CP_Rect& asked, bool movable) {
  // A label that would pass an edge of the area (a probe near the image's edge) is moved in by
  // as much, so that it is read whole rather than cut by the cell; one wider or taller than the
  // area keeps its left or top edge inside.
  CP_Rect wanted = asked;
  if (movable && !asked.Empty()) {
    // Gives the shift for one axis. In an area from 0 to 100, a label from 90 to 120 moves by -20
    // to 70..100. One from 50 to 200 is too long, so it moves by -50 only, to 0..150.
    auto into = [](int64_t low, int64_t high, int64_t from, int64_t to) {
      if (high > to) return to - high >= from - low ? to - high : from - low;
      return low < from ? from - low : int64_t{0};
    };
    const int64_t dh = into(asked.left, asked.right, area_.left, area_.right);
    const int64_t dv = into(asked.top, asked.bottom, area_.top, area_.bottom);
    // Sums are made in 64 bits and kept within half the 32-bit range, so the casts cannot
    // overflow; a label that would pass it is left where it was asked.
    const int64_t limit = INT32_MAX / 2;
    if (std::llabs(asked.left + dh) <= limit && std::llabs(asked.right + dh) <= limit &&
        std::llabs(asked.top + dv) <= limit && std::llabs(asked.bottom + dv) <= limit)
      wanted =
          CP_Rect{static_cast<int32_t>(asked.top + dv), static_cast<int32_t>(asked.left + dh),
                  static_cast<int32_t>(asked.bottom + dv), static_cast<int32_t>(asked.right + dh)};
  }
  auto moved = [&wanted](int64_t dv) {
    return CP_Rect{static_cast<int32_t>(wanted.top + dv), wanted.left,
                   static_cast<int32_t>(wanted.bottom + dv), wanted.right};
  };
  auto clear = [this](const CP_Rect& r) {
    CP_Rect common;
    return std::none_of(labels_.begin(), labels_.end(),
                        [&](const ShapeLabel& l) { return CP_SectRect(l.bounds, r, &common); });
  };
  CP_Rect placed = wanted;
  if (movable && !wanted.Empty() && !clear(wanted)) {
    // The nearest free place touches a label placed before, above or below it.
    std::vector<int64_t> shifts;
    // Each earlier label offers two shifts, just below it and just above it. For one from 10 to 20
    // and a wanted 15 to 25 these are +5, giving 20..30, and -15, giving 0..10; +5 is tried first.
    for (const ShapeLabel& l : labels_) {
      shifts.push_back(int64_t{l.bounds.bottom} - wanted.top);
      shifts.push_back(int64_t{l.bounds.top} - wanted.bottom);
    }
    // Shortest shift first; of two equally long ones the downward one wins, so +8 comes before -8.
    std::stable_sort(shifts.begin(), shifts.end(), [](int64_t a, int64_t b) {
      return std::llabs(a) != std::llabs(b) ? std::llabs(a) < std::llabs(b) : a > b;
    });
    const int64_t limit = INT32_MAX / 2;
    auto inside = [this](const CP_Rect& r) {
      return r.top >= area_.top && r.bottom <= area_.bottom;
    };
    bool found = false;
    // The first round accepts only places inside the area's top and bottom, the second also those
    // beyond. If neither finds one, the label stays where it was wanted and overlaps.
    for (bool mustFit : {true, false}) {
      for (int64_t dv : shifts) {
        if (std::llabs(wanted.top + dv) > limit || std::llabs(wanted.bottom + dv) > limit) continue;
        const CP_Rect r = moved(dv);
        if ((!mustFit || inside(r)) && clear(r)) {
          placed = r;
          found = true;
          break;
        }
      }
      if (found) break;
    }
  }
  labels_.push_back(ShapeLabel{text, placed});
  return placed;
}

void FrameShapesMgr::Recount() {
  selectedCount = 0;
  Shapes().ForEach([this](BaseMeasurement* s) { selectedCount += s->selected != 0 ? 1 : 0; });
}

// With labels 1 and 3 left this gives 4, where the count plus one would give 3 again; an empty
// list gives 1.
int32_t FrameShapesMgr::NextLabelNumber() const {
  // The next number after the highest in the list: after a delete, the count would give a
  // number still in use.
  int32_t highest = 0;
  Shapes().ForEach([&highest](BaseMeasurement* s) { highest = std::max(highest, s->labelNumber); });
  return highest + 1;
}

BaseMeasurement* FrameShapesMgr::AddShape(std::unique_ptr<BaseMeasurement> shape) {
  const ShapeRef held(std::move(shape));  // a list that cannot grow leaves none behind
  AddShape(held.get());
  return held.get();
}

// The shape goes on top, numbered one above the highest of the other shapes and given this frame's
// unit. Its own earlier number is left out of the search.
void FrameShapesMgr::AddShape(BaseMeasurement* shape) {
  if (shape == nullptr) return;
  int32_t highest = 0;
  Shapes().ForEach([&highest, shape](BaseMeasurement* s) {
    if (s != shape) highest = std::max(highest, s->labelNumber);
  });
  Own().Append(shape);
  shape->labelNumber = highest + 1;
  shape->pixelValueUnit = pixelValueUnit;
}

// For shapes whose number is already settled, as in CopyFrom; nothing here checks that the number
// is unique.
void FrameShapesMgr::AddShapeKeepingName(BaseMeasurement* shape) {
  if (shape == nullptr) return;
  Own().Append(shape);
  shape->pixelValueUnit = pixelValueUnit;
}

void FrameShapesMgr::ReplaceShape(BaseMeasurement* shape, BaseMeasurement* replacement) {
  if (shape == nullptr || replacement == nullptr || shape == replacement ||
      Shapes().PositionOf(shape) == 0)
    return;
  // A replacement already in the list would otherwise stand in it twice, so only the old shape is
  // removed.
  if (Shapes().PositionOf(replacement) > 0) {
    RemoveShape(shape);
    return;
  }
  (void)Own().Replace(shape, replacement);  // the shape is in the list
  replacement->pixelValueUnit = pixelValueUnit;
  Recount();
}

void FrameShapesMgr::RemoveShape(BaseMeasurement* shape) {
  const int32_t position = Shapes().PositionOf(shape);
  if (shape == nullptr || position == 0) return;
  // The current shape is kept as a position, which removal shifts, so it is held as a pointer and
  // looked up again. With position 4 current, removing 2 alone makes it 3. If the current shape
  // was purged too, the lookup compares only addresses and gives 0.
  BaseMeasurement* current = currentIndex != position ? Shapes().GetShapeAt(currentIndex) : nullptr;
  Own().RemoveAndRelease(shape);
  Recount();
  currentIndex = current != nullptr ? Shapes().PositionOf(current) : 0;
}

void FrameShapesMgr::RemoveWhere(bool shared) {
  // The position moves on only when a shape is kept, as removal closes the gap. The count is asked
  // anew each time because a removal can purge further shapes.
  for (int32_t p = 1; p <= Shapes().Count();) {
    BaseMeasurement* s = Shapes().GetShapeAt(p);
    if ((s->sharedByAllFrames != 0) == shared)
      RemoveShape(s);
    else
      ++p;
  }
}

void FrameShapesMgr::RemoveSharedShapes() { RemoveWhere(true); }

void FrameShapesMgr::RemoveOwnShapes() { RemoveWhere(false); }

void FrameShapesMgr::CopyFrom(const FrameShapesMgr& source) {
  // Copying onto itself would empty the source in ReleaseAll before it was read.
  if (&source == this) return;
  ReleaseAll();
  std::vector<std::pair<BaseMeasurement*, BaseMeasurement*>> pairs;
  source.List().ForEach([&](BaseMeasurement* s) {
    // A shared shape is added as the same object, another as a clone. The reference keeps a clone
    // alive until the list holds it too.
    const ShapeRef held = s->sharedByAllFrames != 0 ? ShapeRef(s) : ShapeRef(s->Clone());
    BaseMeasurement* copy = held.get();
    if (copy == nullptr) return;
    if (copy != s) copy->selected = copy->edit = 0;
    // The copy keeps its name: the source's names are unique on its frame, and a shared
    // shape has one name on every frame.
    copy->labelNumber = s->labelNumber;
    AddShapeKeepingName(copy);
    pairs.emplace_back(s, copy);
  });
  // Answers null for a leg that was not copied.
  auto copyOf = [&pairs](BaseMeasurement* leg) -> BaseMeasurement* {
    for (const auto& [from, to] : pairs)
      if (from == leg) return to;
    return nullptr;
  };
  // Done only after all copies exist, since a shape may stand before its legs in the list.
  Shapes().ForEach([&](BaseMeasurement* s) { s->ReplaceLegs(copyOf); });
  // A shared shape is the same object in both frames and keeps its selection: the count
  // follows it, so that deselecting it later never counts below zero.
  Recount();
}

bool FrameShapesMgr::FinishPendingEdits() {
  BaseMeasurement* current = Shapes().GetShapeAt(currentIndex);
  bool ended = false;
  // Cancelling may leave shapes invalid; they are purged after the walk, and the current position
  // is then looked up again as in RemoveShape.
  Shapes().ForEach([&ended](BaseMeasurement* s) {
    if (s->IsPending()) {
      s->CancelPending();
      ended = true;
    }
  });
  if (list_ != nullptr) list_->PurgeInvalid();
  Recount();
  currentIndex = current != nullptr ? Shapes().PositionOf(current) : 0;
  return ended;
}

// The check of the flag keeps a second call from counting the shape twice; DeselectShape mirrors
// it.
void FrameShapesMgr::SelectShape(BaseMeasurement* shape) {
  if (shape == nullptr || shape->selected != 0) return;
  shape->selected = shape->edit = 1;
  ++selectedCount;
}

void FrameShapesMgr::DeselectShape(BaseMeasurement* shape) {
  if (shape == nullptr || shape->selected == 0) return;
  shape->selected = shape->edit = 0;
  --selectedCount;
}

void FrameShapesMgr::DeselectAll() {
  Shapes().ForEach([this](BaseMeasurement* s) { DeselectShape(s); });
}

void FrameShapesMgr::SetCurrentShape(BaseMeasurement* shape) {
  currentIndex = shape != nullptr ? Shapes().PositionOf(shape) : 0;
}

BaseMeasurement* FrameShapesMgr::GetTopSelectedShape() const {
  for (int32_t p = Shapes().Count(); p >= 1; --p)
    if (Shapes().GetShapeAt(p)->selected != 0) return Shapes().GetShapeAt(p);
  return nullptr;
}

// Walks from the last shape to the first, so that of overlapping shapes the one drawn on top is
// hit.
BaseMeasurement* FrameShapesMgr::HitTestShapes(media::Point point,
                                               GeometricTransDoc* transform) const {
  for (int32_t p = Shapes().Count(); p >= 1; --p) {
    BaseMeasurement* shape = Shapes().GetShapeAt(p);
    if (shape->HitTest(transform, point)) return shape;
  }
  return nullptr;
}

int32_t FrameShapesMgr::FindAngleOfPair(const BaseMeasurement& angle) const {
  for (int32_t p = Shapes().Count(); p >= 1; --p)
    if (Shapes().GetShapeAt(p)->HasSameLegs(angle)) return p;
  return 0;
}

// Printing without colours turns the shapes white, and ending it restores each shape's ownColor.
// Printing with colours kept leaves the present colour alone.
void FrameShapesMgr::SetPrintMode(bool printing, bool keepColours, int16_t textSize) {
  printFlag = printing ? 1 : 0;
  printKeepsColours = keepColours ? 1 : 0;
  printTextSize = textSize;
  Shapes().ForEach([&](BaseMeasurement* s) {
    s->printFlag = printing ? 1 : 0;
    s->printTextSize = textSize;
    if (printing && !keepColours)
      s->SetColor(media::RGBColor{0xFFFF, 0xFFFF, 0xFFFF});
    else if (!printing)
      s->SetColor(s->ownColor);
  });
}

void FrameShapesMgr::SetColor(const media::RGBColor& colour) {
  Shapes().ForEach([&colour](BaseMeasurement* s) {
    s->SetColor(colour);
    // Recorded as the shape's own too, or the end of printing would bring the old colour back.
    s->ownColor = colour;
  });
}

void FrameShapesMgr::SetDataSource(zut_QTViewerDoc* source) {
  Shapes().ForEach([source](BaseMeasurement* s) { s->dataSource = source; });
}

void FrameShapesMgr::SetPixelSpacing(float x, float y) {
  Shapes().ForEach([x, y](BaseMeasurement* s) {
    s->pixelSpacing[0] = x;
    s->pixelSpacing[1] = y;
  });
}

void FrameShapesMgr::SetPixelValueUnit(int32_t unit) {
  // Kept here as well, so that shapes added later get the unit; the data source and spacing reach
  // only shapes now in the list.
  pixelValueUnit = unit;
  Shapes().ForEach([unit](BaseMeasurement* s) { s->pixelValueUnit = unit; });
}

bool FrameShapesMgr::HasMarkedShape() const {
  bool marked = false;
  Shapes().ForEach([&marked](BaseMeasurement* s) { marked = marked || s->sharedByAllFrames != 0; });
  return marked;
}
