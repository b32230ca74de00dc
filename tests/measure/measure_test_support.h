#pragma once
// A white 32-bit world made current for a test's scope, read back pixel by pixel, and the
// transforms the measurement tests draw through.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/GeometricTransDoc.h"
#include "measure/LineMeasurement.h"
#include "media/GWorld.h"
#include "media/Owners.h"
#include "media/PixMap.h"
#include "media/QuickDraw.h"

namespace measure_test {

constexpr media::RGBColor kWhite{0xFFFF, 0xFFFF, 0xFFFF};
constexpr media::RGBColor kBlack{0, 0, 0};
constexpr media::RGBColor kYellow{0xFFFF, 0xFFFF, 0};  // the measurement colour by default
constexpr media::RGBColor kGreen{0, 0xFFFF, 0};        // the selection colour by default
constexpr media::RGBColor kRed{0xFFFF, 0, 0};

class Canvas {
 public:
  Canvas(int w, int h) {
    media::GWorldPtr g = nullptr;
    media::Rect r = media::MakeRect(0, 0, h, w);
    EXPECT_EQ(media::QTNewGWorld(&g, 32, &r, nullptr, nullptr, 0), media::noErr);
    world_.reset(g);
    media::SetGWorld(g, nullptr);
    media::RGBBackColor(&kWhite);
    media::RGBForeColor(&kBlack);
    media::EraseRect(&r);
  }
  media::GWorldPtr world() const { return world_.get(); }
  media::RGBColor At(int h, int v) const {
    media::RGBColor c{};
    media::GetPixelRGB(world_->portPixMap, h, v, &c);
    return c;
  }
  // One character per pixel: '.' white, '#' black, 'Y' yellow, 'G' green, 'R' red, 'W' any
  // other colour.
  char Code(int h, int v) const {
    const media::RGBColor c = At(h, v);
    const auto hi = [](uint16_t x) { return x >= 0x8000; };
    if (hi(c.red) && hi(c.green) && hi(c.blue)) return '.';
    if (!hi(c.red) && !hi(c.green) && !hi(c.blue)) return '#';
    if (hi(c.red) && hi(c.green)) return 'Y';
    if (hi(c.green)) return 'G';
    if (hi(c.red)) return 'R';
    return 'W';
  }
  std::vector<std::string> Rows(int left, int top, int w, int h) const {
    std::vector<std::string> rows;
    for (int v = top; v < top + h; ++v) {
      std::string s;
      for (int x = left; x < left + w; ++x) s += Code(x, v);
      rows.push_back(s);
    }
    return rows;
  }
  int Count(char code) const {
    int n = 0;
    for (int v = world_->portRect.top; v < world_->portRect.bottom; ++v)
      for (int h = world_->portRect.left; h < world_->portRect.right; ++h)
        n += Code(h, v) == code ? 1 : 0;
    return n;
  }
  int CountNotWhite() const {
    int n = 0;
    for (int v = world_->portRect.top; v < world_->portRect.bottom; ++v)
      for (int h = world_->portRect.left; h < world_->portRect.right; ++h)
        n += Code(h, v) != '.' ? 1 : 0;
    return n;
  }

 private:
  media::GWorldSaver saver_;
  media::GWorldOwner world_;
};

// A line between two image points, its label off so that only its strokes are drawn.
inline measure::LineMeasurement* NewLine(measure::ImagePoint a, measure::ImagePoint b) {
  auto* line = new measure::LineMeasurement;
  line->start = a;
  line->end = b;
  line->descriptionFlag = 0;
  return line;
}

// Image points taken as view points inside a w x h image: the active item.
inline SimpleAreaTransDoc Identity(int w, int h) {
  const media::Rect area = media::MakeRect(0, 0, h, w);
  return SimpleAreaTransDoc(&area);
}

// The same mapping for an item that is not the active one.
inline GenericTransDoc OtherItem(int w, int h) {
  const media::Rect area = media::MakeRect(0, 0, h, w);
  return GenericTransDoc(area, area, nullptr);
}

}  // namespace measure_test
