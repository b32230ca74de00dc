/*
 * Supports the application's windows with file tests, free file names, pixel clearing, pane
 * switching and coordinate geometry. The integer mappings share MapCoordinate and RoundDiv, so
 * they round alike; MapPointToRect and MapPointChecked refuse a point outside the source, while
 * MapPoint32 and MapRect32 extrapolate. The order of source and destination differs between these
 * functions, and the compiler does not notice two swapped Rect32 arguments. LineEquationFromPoints
 * fills the LineEquation that the other line functions read, with vertical lines carried as marker
 * slopes. Nothing is kept here between calls.
 */
#include "app/zut_AppHelpers.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "app/zut_App.h"
#include "kit/CP_Pane.h"
#include "kit/CP_SelectColorButton.h"
#include "kit/CP_Window.h"
#include "media/AtomContainer.h"
#include "media/Memory.h"
#include "media/PixMap.h"

namespace {

using Wide = __int128;

// n / d rounded half away from zero; d is not 0.
int64_t RoundDiv(Wide n, Wide d) {
  if (d < 0) {
    n = -n;
    d = -d;
  }
  // Half a divisor is added away from zero before the truncating division, with both sides doubled
  // so that an odd d stays exact: -5 / 2 becomes (-10 - 2) / 4 = -3.
  Wide q = (n >= 0 ? (2 * n + d) : (2 * n - d)) / (2 * d);
  return static_cast<int64_t>(q);
}

// The whole mapped coordinate is rounded, not only its offset from the destination's origin.
int64_t MapCoordinate(int64_t p, int64_t s0, int64_t s1, int64_t d0, int64_t d1) {
  if (s1 == s0) return d0;
  Wide span = s1 - s0;
  // From 0..10 onto -5..0, p = 5 gives (-50 + 25) / 10 = -2.5 and so -3; rounding the offset 2.5
  // to 3 first would give -2.
  return RoundDiv(static_cast<Wide>(d0) * span + static_cast<Wide>(p - s0) * (d1 - d0), span);
}

template <typename T>
bool Within(T v, T lo, T hi) {
  return v >= lo && v <= hi;
}

int32_t ClampTo32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link whose target is gone still counts as taken.
  return lstat(path.c_str(), &st) == 0;
}

// Reads the file meta header and answers its Media Storage SOP Class UID (0002,0002).
bool ReadMediaStorageClass(const std::string& path, std::string& uid) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char preamble[132];
  if (!in.read(preamble, sizeof preamble) || memcmp(preamble + 128, "DICM", 4) != 0) return false;
  // Group 0002 is explicit VR little endian; a bounded number of elements is read.
  for (int i = 0; i < 64; ++i) {
    unsigned char head[8];
    if (!in.read(reinterpret_cast<char*>(head), 8)) return false;
    uint16_t group = static_cast<uint16_t>(head[0] | (head[1] << 8));
    uint16_t element = static_cast<uint16_t>(head[2] | (head[3] << 8));
    if (group != 0x0002) return false;
    char vr[2] = {static_cast<char>(head[4]), static_cast<char>(head[5])};
    uint32_t length = 0;
    // These value types have two reserved bytes and then a 32-bit length; the rest are read with a
    // 16-bit length from the last two bytes of the head.
    bool longForm = (vr[0] == 'O' && (vr[1] == 'B' || vr[1] == 'W' || vr[1] == 'F')) ||
                    (vr[0] == 'S' && vr[1] == 'Q') ||
                    (vr[0] == 'U' && (vr[1] == 'N' || vr[1] == 'T'));
    if (longForm) {
      unsigned char l[4];
      if (!in.read(reinterpret_cast<char*>(l), 4)) return false;
      length = static_cast<uint32_t>(l[0] | (l[1] << 8) | (l[2] << 16) |
                                     (static_cast<uint32_t>(l[3]) << 24));
    } else {
      length = static_cast<uint32_t>(head[6] | (head[7] << 8));
    }
    if (length > 4096) return false;
    std::string value(length, '\0');
    // An unwanted value is read as well, since that moves the stream on to the next element's
    // head.
    if (length && !in.read(value.data(), length)) return false;
    // UIDs are padded to even length with a zero byte, which would make the caller's exact
    // comparison fail.
    if (element == 0x0002) {
      while (!value.empty() && (value.back() == '\0' || value.back() == ' ')) value.pop_back();
      uid = value;
      return true;
    }
  }
  return false;
}

}  // namespace

// The buffer must hold five chars. The shift falls from 24 to 0, so 0x6D6F6F76 comes out as m, o,
// o, v.
char* OSTypeToCStr(char* buffer, media::FourCC code) {
  if (!buffer) return nullptr;
  for (int i = 0; i < 4; ++i) buffer[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
  buffer[4] = '\0';
  return buffer;
}

CP_Window* GetFrontWindow() {
  if (CP_Window* front = CP_Desktop::Get().GetFrontWindow()) return front;
  return gApp ? gApp->GetMainFrame() : nullptr;
}

bool IsDicomdirFile(const dk_FileSpec& spec, bool requireName) {
  if (spec.IsEmpty()) return false;
  if (requireName && strcasecmp(spec.GetFileName().c_str(), "DICOMDIR") != 0) return false;
  std::string uid;
  return ReadMediaStorageClass(spec.Path(), uid) && uid == "1.2.840.10008.1.3.10";
}

bool IsFolderFileSpec(const dk_FileSpec& spec) { return spec.IsFolder(); }

// A free base name is used whole; the length limit on the name applies only once a number has to
// be added. The file is not created here, and out keeps its value on an error.
media::OSErr MakeNumberedFileSpec(const std::string& baseName, dk_FileSpec& out,
                                  const dk_FileSpec& folder) {
  if (baseName.empty() || baseName.find('/') != std::string::npos) return media::paramErr;
  std::string prefix = folder.Path();
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  if (prefix.size() + baseName.size() > 255) return kNameTooLongErr;
  if (!Exists(prefix + baseName)) {
    out = dk_FileSpec(prefix + baseName, false);
    return media::noErr;
  }
  std::string stem = baseName;
  std::string extension;
  size_t dot = baseName.rfind('.');
  // A dot in first place starts no extension, nor does one with more than 15 characters after it;
  // the whole name is then the stem and the number goes at its end.
  if (dot != std::string::npos && dot > 0 && baseName.size() - dot - 1 <= 15) {
    stem = baseName.substr(0, dot);
    extension = baseName.substr(dot + 1);
  }
  for (int number = 1; number < INT32_MAX; ++number) {
    std::string suffix = "_" + std::to_string(number);
    if (!extension.empty()) suffix += "." + extension;
    size_t limit = extension.empty() ? 30 : 31;
    std::string cut = stem;
    // The stem gives way, not the number or the extension: with 30 letters, .dcm and number 1, the
    // suffix _1.dcm takes 6, so 25 letters stay and the name has 31. Each pass cuts the full stem
    // anew, because the suffix grows with the digits.
    if (cut.size() + suffix.size() > limit)
      cut.resize(limit > suffix.size() ? limit - suffix.size() : 0);
    std::string name = cut + suffix;
    if (prefix.size() + name.size() > 255) return kNameTooLongErr;
    if (!Exists(prefix + name)) {
      out = dk_FileSpec(prefix + name, false);
      return media::noErr;
    }
  }
  return kNameTooLongErr;
}

media::OSErr ClearPixMap(media::GWorldPtr world) {
  if (!world) return media::paramErr;
  media::PixMapHandle pm = media::GetGWorldPixMap(world);
  if (!pm || !media::IsValidPixMap(pm)) return media::paramErr;
  // The lock has to come before the base address is read and lasts until the function returns, as
  // unlocked pixels may move.
  media::PixelsStateSaver locked(pm);
  media::Rect bounds;
  media::GetPixBounds(pm, &bounds);
  int64_t width = media::RectWidth(bounds);
  int64_t height = media::RectHeight(bounds);
  int64_t rowBytes = media::QTGetPixMapHandleRowBytes(pm);
  char* base = media::GetPixBaseAddr(pm);
  if (!base || width <= 0 || height <= 0 || rowBytes <= 0) return media::paramErr;
  // The first row is cleared over its pixels' bytes and copied down to every other row.
  int64_t rowLength = std::min<int64_t>((media::GetPixDepth(pm) * width + 7) / 8, rowBytes);
  // rowLength rounds the pixels' bits up to bytes, so 10 pixels of depth 1 take (10 + 7) / 8 = 2,
  // and its limit of rowBytes keeps the clear inside the row.
  memset(base, 0, static_cast<size_t>(rowLength));
  for (int64_t row = 1; row < height; ++row) {
    memcpy(base + row * rowBytes, base, static_cast<size_t>(rowLength));
  }
  return media::noErr;
}

media::Rect* PinPointToRect(const media::Rect& bounds, const media::Rect& rect,
                            media::Rect* result) {
  if (!result) return nullptr;
  int32_t top = rect.top, left = rect.left, bottom = rect.bottom, right = rect.right;
  int32_t dv = 0, dh = 0;
  if (bottom > bounds.bottom) dv = bounds.bottom - bottom;
  // The top is tested last so that it wins over the bottom. In bounds 0 to 100, a rectangle from
  // 10 to 150 first gets dv = -50, which would put its top at -40; dv becomes -10 and the result
  // is 0 to 140.
  if (top + dv < bounds.top) dv = bounds.top - top;
  if (right > bounds.right) dh = bounds.right - right;
  if (left + dh < bounds.left) dh = bounds.left - left;
  *result = media::MakeRect(media::Clamp16(top + dv), media::Clamp16(left + dh),
                            media::Clamp16(bottom + dv), media::Clamp16(right + dh));
  return result;
}

media::OSErr MapPointToRect(media::Point* result, const media::Rect& source, media::Point point,
                            const media::Rect& destination) {
  if (!result) return media::paramErr;
  if (source.right == source.left || source.bottom == source.top) return kPointOutsideErr;
  if (!Within(point.h, source.left, source.right) || !Within(point.v, source.top, source.bottom)) {
    return kPointOutsideErr;
  }
  int64_t h =
      MapCoordinate(point.h, source.left, source.right, destination.left, destination.right);
  int64_t v =
      MapCoordinate(point.v, source.top, source.bottom, destination.top, destination.bottom);
  // A point inside the source maps between the destination's edges, so this test catches a
  // destination with reversed edges. result is written only after it and keeps its old value on an
  // error.
  if (!Within<int64_t>(h, destination.left, destination.right) ||
      !Within<int64_t>(v, destination.top, destination.bottom)) {
    return kPointOutsideErr;
  }
  *result = media::MakePoint(static_cast<int>(v), static_cast<int>(h));
  return media::noErr;
}

bool MapPointChecked(const Rect32& destination, const Rect32& source, Point32 point,
                     Point32* result) {
  if (!result) return false;
  if (source.right == source.left || source.bottom == source.top) return false;
  if (!Within(point.x, source.left, source.right) || !Within(point.y, source.top, source.bottom))
    return false;
  int64_t x =
      MapCoordinate(point.x, source.left, source.right, destination.left, destination.right);
  int64_t y =
      MapCoordinate(point.y, source.top, source.bottom, destination.top, destination.bottom);
  if (!Within<int64_t>(x, destination.left, destination.right) ||
      !Within<int64_t>(y, destination.top, destination.bottom)) {
    return false;
  }
  *result = {static_cast<int32_t>(x), static_cast<int32_t>(y)};
  return true;
}

int32_t RoundHalfAway(double v) {
  const double r = std::round(v);
  // The test is negated so that NaN, which fails both comparisons, is caught here before the cast,
  // whose result would be undefined for it.
  if (!(r > -2147483648.0 && r < 2147483647.0)) return r > 0 ? INT32_MAX : INT32_MIN;
  return static_cast<int32_t>(r);
}

int64_t RoundHalfUp(double v) {
  // -2.7 splits into -2 and -0.7 and gives -2, while 2.5 splits into 2 and 0.5 and gives 3. The
  // whole part must fit in int64_t, as the cast is undefined beyond that.
  const double t = std::trunc(v);
  return static_cast<int64_t>(t) + (v - t >= 0.5 ? 1 : 0);
}

bool MapPointF(const window_geometry::RectF& source, const window_geometry::RectF& destination,
               window_geometry::PointF point, window_geometry::PointF* result) {
  if (!result) return false;
  double sw = source.right - source.left, sh = source.bottom - source.top;
  if (sw == 0 || sh == 0) return false;
  if (!Within(point.x, source.left, source.right) || !Within(point.y, source.top, source.bottom))
    return false;
  window_geometry::PointF mapped{
      destination.left + (point.x - source.left) * (destination.right - destination.left) / sw,
      destination.top + (point.y - source.top) * (destination.bottom - destination.top) / sh};
  // The mapped point is not rounded, unlike in the integer mappings, and is compared with the
  // destination as it stands.
  if (!Within(mapped.x, destination.left, destination.right) ||
      !Within(mapped.y, destination.top, destination.bottom)) {
    return false;
  }
  *result = mapped;
  return true;
}

void Pt2Rect32(Point32 a, Point32 b, Rect32* result) {
  if (!result) return;
  *result = {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

bool SectRect32(const Rect32& a, const Rect32& b, Rect32* result) {
  Rect32 r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
  // Rectangles that only share an edge do not intersect: a right of 10 against a left of 10 makes
  // r.left equal r.right. As r is a separate copy, result may point to a or b.
  bool nonEmpty = r.left < r.right && r.top < r.bottom;
  if (result) *result = nonEmpty ? r : Rect32{};
  return nonEmpty;
}

// A point outside the source is carried on in proportion: from 0..10 onto 0..100, x = 12 gives
// 120.
void MapPoint32(const Rect32& source, Point32* point, const Rect32& destination) {
  if (!point) return;
  point->x = ClampTo32(
      MapCoordinate(point->x, source.left, source.right, destination.left, destination.right));
  point->y = ClampTo32(
      MapCoordinate(point->y, source.top, source.bottom, destination.top, destination.bottom));
}

// The corners are mapped independently, so rectangles that share an edge still share it
// afterwards, but a narrow one can lose its width: from 0..10 onto 0..5, the edges 1 and 2 become
// 0.5 and 1, and both end as 1. Mirrored corners are not put back in order.
void MapRect32(const Rect32& destination, Rect32* rect, const Rect32& source) {
  if (!rect) return;
  Point32 a{rect->left, rect->top};
  Point32 b{rect->right, rect->bottom};
  MapPoint32(source, &a, destination);
  MapPoint32(source, &b, destination);
  *rect = {a.x, a.y, b.x, b.y};
}

void LineEquationFromPoints(double x1, double y1, double x2, double y2, LineEquation* line) {
  if (!line) return;
  if (std::fabs(x2 - x1) > 0.00001) {
    line->slope = (y2 - y1) / (x2 - x1);
    line->intercept = y1 - x1 * line->slope;
    // y grows downwards, so its difference is taken in reverse to make angles grow anticlockwise
    // on the screen. From (0, 0) to (1, 1) atan2 gives -0.785, and the full turn added next makes
    // it 5.498.
    line->angle = std::atan2(y1 - y2, x2 - x1);
    if (y1 < y2) line->angle += 6.283185308;
    return;
  }
  // The x position of a vertical line is not stored; only its direction survives, in the marker
  // slope and the angle. Two equal points get zeros, which IsVertical does not take for vertical.
  line->intercept = 0;
  if (y1 - y2 > 0) {
    line->slope = kVerticalSlopeUp;
    line->angle = 1.570796327;
  } else if (y1 - y2 < 0) {
    line->slope = kVerticalSlopeDown;
    line->angle = 4.712388981;
  } else {
    line->slope = 0;
    line->angle = 0;
  }
}

namespace {
bool IsVertical(const LineEquation& line) {
  return line.slope == kVerticalSlopeUp || line.slope == kVerticalSlopeDown;
}
}  // namespace

bool LineYAtX(const LineEquation& line, double x, double* y) {
  if (IsVertical(line)) {
    if (y) *y = 0;
    return false;
  }
  if (y) *y = line.slope * x + line.intercept;
  return true;
}

bool LineXAtY(const LineEquation& line, double y, double* x) {
  if (IsVertical(line) || line.slope == 0) {
    if (x) *x = 0;
    return false;
  }
  if (x) *x = (y - line.intercept) / line.slope;
  return true;
}

// The coordinate that overshoots more is pinned to its edge and the other is computed from the
// line. With a rectangle of 0..100 both ways and the line y = x + 20, the point h = 110, v = 130
// overshoots by 10 and 30, so v becomes 100 and h becomes 100 - 20 = 80.
bool PinPointToRectAlongLine(media::Point point, const media::Rect& rect, const LineEquation& line,
                             media::Point* result) {
  if (!result) return false;
  if (rect.top >= rect.bottom || rect.left >= rect.right) return false;
  int32_t h = point.h, v = point.v;
  if (Within<int32_t>(h, rect.left, rect.right) && Within<int32_t>(v, rect.top, rect.bottom)) {
    *result = point;
    return true;
  }
  int32_t excessH = std::max({rect.left - h, h - rect.right, 0});
  int32_t excessV = std::max({rect.top - v, v - rect.bottom, 0});
  auto clampH = [&](double x) {
    // The value is clamped while still a double, since a nearly flat line can give an x far beyond
    // what int32_t holds.
    double c =
        std::clamp(std::round(x), static_cast<double>(rect.left), static_cast<double>(rect.right));
    return static_cast<int32_t>(c);
  };
  auto clampV = [&](double y) {
    double c =
        std::clamp(std::round(y), static_cast<double>(rect.top), static_cast<double>(rect.bottom));
    return static_cast<int32_t>(c);
  };
  int32_t newH = std::clamp<int32_t>(h, rect.left, rect.right);
  int32_t newV = std::clamp<int32_t>(v, rect.top, rect.bottom);
  double computed = 0;
  // Equal overshoots, a line without an answer and a result that is not finite all leave the
  // plainly clamped point.
  if (excessH < excessV && LineXAtY(line, newV, &computed) && std::isfinite(computed)) {
    newH = clampH(computed);
  } else if (excessV < excessH && LineYAtX(line, newH, &computed) && std::isfinite(computed)) {
    newV = clampV(computed);
  }
  *result = media::MakePoint(newV, newH);
  return true;
}

void EnablePane(bool refresh, CP_Pane* pane, bool enable) {
  if (pane == nullptr || pane->IsEnabled() == enable) return;
  if (enable) {
    pane->Enable();
  } else {
    pane->Disable();
  }
  if (refresh) pane->Refresh();
}

void SetPaneEnabled(bool refresh, CP_Pane* pane, bool enable) {
  if (pane == nullptr) return;
  // Both states are read before the calls below change them. Those calls are made even when
  // nothing changes; only the redraw depends on this.
  const bool changed = pane->IsEnabled() != enable || pane->IsActive() != enable;
  if (enable) {
    pane->Enable();
    pane->Activate();
  } else {
    pane->Disable();
    pane->Deactivate();
  }
  if (changed && refresh) pane->Refresh();
}

media::RGBColor ColorFromColorControl(const CP_SelectColorButton& control) {
  return control.GetColor();
}

// A temporary container supplies the bytes. A handle already in the field is resized in place, so
// other copies of that handle stay usable on success.
media::OSErr MakeEmptyAtomContainer(media::Handle* field) {
  if (field == nullptr) return media::paramErr;
  media::QTAtomContainer empty = nullptr;
  media::OSErr err = media::QTNewAtomContainer(&empty);
  if (err == media::noErr) {
    const media::Size size = media::GetHandleSize(empty);
    if (*field == nullptr) {
      *field = media::NewHandle(size);
      err = *field == nullptr ? media::memFullErr : media::noErr;
    } else {
      media::SetHandleSize(*field, size);
      // MemError reports on the latest memory call, so it has to be read directly after
      // SetHandleSize.
      err = media::MemError();
      if (err == media::noErr && media::GetHandleSize(*field) != size) err = media::memFullErr;
    }
    if (err == media::noErr && size > 0) std::memcpy(**field, *empty, static_cast<size_t>(size));
  }
  if (empty != nullptr) (void)media::QTDisposeAtomContainer(empty);  // freed even on error
  // This also disposes a handle the caller brought along, even when creating the temporary
  // container failed, so no other copy of it may be used after an error.
  if (err != media::noErr && *field != nullptr) {
    media::DisposeHandle(*field);
    *field = nullptr;
  }
  return err;
}
