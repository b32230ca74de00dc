/*
 * Draws each small picture from a few filled or outlined shapes in the current port, with every
 * coordinate an offset from the caller's top-left corner (h, v). Later shapes cover earlier ones,
 * so the order of calls within a picture decides what shows. Both public functions start from a
 * normal pen and leave the foreground colour black, because the port's colour and pen outlast the
 * call.
 */
#include "tables/zut_TableIcons.h"

#include "media/QuickDraw.h"

namespace zut_TableIcons {
namespace {
// Takes its edges in the order top, left, bottom, right, so vertical values come first, unlike the
// (h, v) of the callers. The bottom and right edges are not painted themselves, and the colour
// stays set afterwards.
void Paint(int32_t t, int32_t l, int32_t b, int32_t r, const media::RGBColor& c) {
  media::RGBForeColor(&c);
  const media::Rect rect = media::MakeRect(t, l, b, r);
  media::PaintRect(&rect);
}
void Frame(int32_t t, int32_t l, int32_t b, int32_t r, const media::RGBColor& c) {
  media::RGBForeColor(&c);
  const media::Rect rect = media::MakeRect(t, l, b, r);
  media::FrameRect(&rect);
}
}  // namespace

void DrawIcon(int16_t index, int32_t h, int32_t v) {
  media::PenNormal();
  const media::RGBColor dark{0x3000, 0x3000, 0x3000};
  switch (index) {
    case kPatient: {  // a head and shoulders
      const media::RGBColor skin{0x4000, 0x7000, 0xB000};
      media::RGBForeColor(&skin);
      const media::Rect head = media::MakeRect(v + 2, h + 5, v + 8, h + 11);
      media::PaintOval(&head);
      const media::Rect body = media::MakeRect(v + 9, h + 2, v + 16, h + 14);
      media::PaintRoundRect(&body, 6, 6);
      break;
    }
    case kGroup: {  // a folder
      const media::RGBColor face{0xE800, 0xC000, 0x5000};
      Paint(v + 3, h + 1, v + 6, h + 7, face);
      Paint(v + 5, h + 1, v + 15, h + 15, face);
      // The outline comes after both fills, or the face would paint over it.
      Frame(v + 5, h + 1, v + 15, h + 15, dark);
      break;
    }
    case kSequence: {  // a stack of frames
      const media::RGBColor back{0x9000, 0x9000, 0x9000};
      const media::RGBColor front{0x2000, 0x2000, 0x2000};
      Frame(v + 2, h + 5, v + 11, h + 15, back);
      Paint(v + 6, h + 1, v + 15, h + 11, front);
      const media::RGBColor lit{0xC000, 0xC000, 0xC000};
      Paint(v + 8, h + 4, v + 13, h + 8, lit);
      break;
    }
    case kMarked: {  // a tick
      const media::RGBColor green{0x0000, 0x9000, 0x2000};
      media::RGBForeColor(&green);
      // The pen hangs right of and below its point, so the stroke reaches one pixel beyond these
      // coordinates.
      media::PenSize(2, 2);
      media::MoveTo(static_cast<int16_t>(h + 2), static_cast<int16_t>(v + 8));
      media::LineTo(static_cast<int16_t>(h + 6), static_cast<int16_t>(v + 12));
      media::LineTo(static_cast<int16_t>(h + 13), static_cast<int16_t>(v + 3));
      media::PenNormal();
      break;
    }
    case kOpenFolder: {  // a folder with its front leaf folded down
      const media::RGBColor back{0xD000, 0xA800, 0x4000};
      const media::RGBColor face{0xF400, 0xD400, 0x7000};
      Paint(v + 3, h + 1, v + 6, h + 7, back);
      Paint(v + 5, h + 1, v + 15, h + 15, back);
      Paint(v + 8, h + 3, v + 15, h + 16, face);
      Frame(v + 5, h + 1, v + 15, h + 15, dark);
      break;
    }
    case kElement: {  // a sheet with lines of text
      const media::RGBColor sheet{0xFFFF, 0xFFFF, 0xFFFF};
      Paint(v + 1, h + 3, v + 16, h + 13, sheet);
      Frame(v + 1, h + 3, v + 16, h + 13, dark);
      const media::RGBColor ink{0x6000, 0x6000, 0x6000};
      // Gives four lines one pixel high, at v + 4, 7, 10 and 13.
      for (int32_t y = v + 4; y < v + 14; y += 3) Paint(y, h + 5, y + 1, h + 11, ink);
      break;
    }
    case kItem: {  // a blue diamond
      const media::RGBColor blue{0x2000, 0x5000, 0xC000};
      // Each pass paints one row of the upper half and one of the lower, working inwards and
      // widening by a pixel on both sides: 2 pixels wide at i = 0, 12 at i = 5.
      for (int32_t i = 0; i < 6; ++i) {
        Paint(v + 2 + i, h + 7 - i, v + 3 + i, h + 9 + i, blue);
        Paint(v + 14 - i, h + 7 - i, v + 15 - i, h + 9 + i, blue);
      }
      break;
    }
    default:
      break;
  }
  media::ForeColor(media::blackColor);
}

void DrawCurrentPathSign(int32_t h, int32_t v) {
  // A solid red triangle pointing right.
  const media::RGBColor red{0xE000, 0x1000, 0x1000};
  media::RGBForeColor(&red);
  media::PenNormal();
  // Rows 1..13, widest (to column 13) at row 7; everything stays inside the 15 by 15 cell.
  for (int32_t i = 0; i < 6; ++i) {
    // Integer division sets the slope: i = 0 gives a strip 1 pixel wide, i = 5 adds 45 / 6 = 7 and
    // gives 8.
    const int32_t right = h + 4 + (i * 9) / 6;
    const media::Rect line = media::MakeRect(v + 1 + i, h + 3, v + 2 + i, right);
    media::PaintRect(&line);
    const media::Rect mirror = media::MakeRect(v + 13 - i, h + 3, v + 14 - i, right);
    media::PaintRect(&mirror);
  }
  // The loop paints rows 1 to 6 and 13 to 8, so the middle row is added here.
  const media::Rect tip = media::MakeRect(v + 7, h + 3, v + 8, h + 14);
  media::PaintRect(&tip);
  media::ForeColor(media::blackColor);
}

}  // namespace zut_TableIcons
