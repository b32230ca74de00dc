/*
 * Draws a titled frame and a row of tabs with QuickDraw calls, and reports where their titles
 * appear. TabEdges is the one source of tab geometry: hit testing, drawing and the text report all
 * read it, so a click lands on the tab that is seen there. A click passes through TabAt to
 * SetValue, which redraws and broadcasts only when the choice changes. Tabs are numbered from 1,
 * with 0 for none, while the title and edge vectors are indexed from 0.
 */
#include "kit/CP_GroupBox.h"

#include <algorithm>

#include "media/GWorld.h"
#include "media/QuickDraw.h"

CP_GroupBox::CP_GroupBox(const CP_Frame& frame, const std::string& title)
    : CP_Pane(frame), title_(title) {}

void CP_GroupBox::SetTitle(const std::string& title) {
  title_ = title;
  InvalidateAll();
}

void CP_GroupBox::Draw(const CP_Frame& area) {
  const CP_Frame f = GetLocalFrame();
  // The top edge starts at 7 so that the title, with its baseline at 12, sits across it.
  const media::Rect r = media::MakeRect(7, 0, f.height, f.width);
  const media::RGBColor edge{0x8080, 0x8080, 0x8080};
  media::RGBForeColor(&edge);
  media::FrameRect(&r);
  if (title_.empty()) return;
  const int32_t w = media::UTF8Width(title_);
  // The gap is erased after the frame and before the title, leaving 2 units on either side of the
  // text: a title 40 wide clears 6 to 50 and is drawn from 8 to 48.
  const media::Rect gap = media::MakeRect(0, 6, 14, 10 + w);
  media::EraseRect(&gap);
  media::ForeColor(media::blackColor);
  media::MoveTo(8, 12);
  media::DrawUTF8(title_);
}

std::vector<CP_PaneText> CP_GroupBox::GetShownTexts() {
  media::GWorldPtr world = GetPixelWorld();
  if (title_.empty() || world == nullptr) return {};
  media::GWorldSaver saver(world);
  media::FontInfo fi;
  media::GetFontInfo(&fi);
  // The frame reported below repeats the position used in Draw (start 8, baseline 12); change both
  // together.
  const CP_Frame f = GetLocalFrame();
  // Drawn from 8 on; the edge's corner keeps the last 8 pixels.
  return {{title_, CP_Frame{12 - fi.ascent, 8, media::UTF8Width(title_), fi.ascent + fi.descent},
           CP_Frame{0, 0, std::max(f.width - 8, 0), f.height}}};
}

CP_TabGroup::CP_TabGroup(const CP_Frame& frame, std::vector<std::string> titles,
                         int32_t valueMessage)
    : CP_Control(frame), titles_(std::move(titles)), value_(titles_.empty() ? 0 : 1) {
  // value_ is initialised from the member titles_, not from the moved-from parameter, so titles_
  // must stay declared before value_.
  SetValueMessage(valueMessage);
}

void CP_TabGroup::SetFitsTitles(bool on) {
  fitsTitles_ = on;
  InvalidateAll();
}

void CP_TabGroup::SetTabTitle(int32_t tab, const std::string& title) {
  if (tab < 1 || tab > CountTabs()) return;
  titles_[static_cast<size_t>(tab - 1)] = title;
  InvalidateAll();
}

const std::string& CP_TabGroup::GetTabTitle(int32_t tab) const {
  // The result is a reference, so an unknown tab needs a string that outlives the call.
  static const std::string kNone;
  if (tab < 1 || tab > CountTabs()) return kNone;
  return titles_[static_cast<size_t>(tab - 1)];
}

std::vector<int32_t> CP_TabGroup::TabEdges() const {
  const int32_t n = CountTabs();
  std::vector<int32_t> edges(static_cast<size_t>(n) + 1, 0);
  // Leaving here with the single edge 0 also avoids the division by the count below.
  if (n == 0) return edges;
  const int32_t width = GetFrame().width;
  if (fitsTitles_) {
    // Measured in the pane's own port, so that the font is the one the titles are drawn in.
    media::GWorldPtr world = const_cast<CP_TabGroup*>(this)->GetPixelWorld();
    if (world) {
      media::GWorldSaver saver(world);
      constexpr int32_t kMargin = 16;
      int32_t h = 0;
      for (int32_t k = 0; k < n; ++k) {
        h += media::UTF8Width(titles_[static_cast<size_t>(k)]) + kMargin;
        edges[static_cast<size_t>(k) + 1] = h;
      }
      // Fitted edges are kept only if the last one is inside the pane. Titles 30 and 50 wide give
      // 0, 46, 112, which need a width of 112; in a narrower pane the loop below overwrites them
      // with equal shares.
      if (h <= width) return edges;
    }
  }
  // The remainder of the division belongs to no tab: 3 tabs in 100 units get the edges 0, 33, 66,
  // 99. The minimum of 1 keeps the edges increasing when the pane is narrower than the count.
  const int32_t share = std::max(1, width / n);
  for (int32_t k = 0; k <= n; ++k) edges[static_cast<size_t>(k)] = k * share;
  return edges;
}

void CP_TabGroup::SetValue(int32_t tab, bool broadcast) {
  if (titles_.empty()) return;
  const int32_t v = std::clamp(tab, 1, CountTabs());
  if (v == value_) return;
  // The new value is stored before the broadcast, so a listener that calls GetValue sees the new
  // choice.
  value_ = v;
  InvalidateAll();
  if (broadcast) BroadcastValue(value_);
}

int32_t CP_TabGroup::TabAt(const CP_Point& where) const {
  if (where.v < 0 || where.v >= kTabHeight || where.h < 0 || titles_.empty()) return 0;
  const std::vector<int32_t> edges = TabEdges();
  for (int32_t k = 0; k < CountTabs(); ++k) {
    // The left edge is included and the right one is not, so a shared edge belongs to the tab on
    // its right: with edges 0, 33, 66, a click at 33 gives tab 2.
    if (where.h >= edges[static_cast<size_t>(k)] && where.h < edges[static_cast<size_t>(k) + 1])
      return k + 1;
  }
  return 0;
}

void CP_TabGroup::HandleMouseDown(const CP_Point& where, int32_t modifiers) {
  // A miss must stop here, because SetValue would clamp 0 to 1 and choose the first tab.
  if (const int32_t t = TabAt(where)) SetValue(t);
}

std::vector<CP_PaneText> CP_TabGroup::GetShownTexts() {
  media::GWorldPtr world = GetPixelWorld();
  if (world == nullptr) return {};
  const std::vector<int32_t> edges = TabEdges();
  media::GWorldSaver saver(world);
  media::FontInfo fi;
  media::GetFontInfo(&fi);
  std::vector<CP_PaneText> texts;
  for (int32_t k = 0; k < CountTabs(); ++k) {
    const int32_t left = edges[static_cast<size_t>(k)];
    const int32_t right = edges[static_cast<size_t>(k) + 1];
    const std::string& title = titles_[static_cast<size_t>(k)];
    if (title.empty()) continue;
    // The start and the baseline (kTabHeight - 7) must match those in Draw. With fitted tabs, 8 is
    // half the 16 units of margin, which centres the title.
    const int32_t start = left + (fitsTitles_ ? 8 : 6);
    texts.push_back({title,
                     CP_Frame{kTabHeight - 7 - fi.ascent, start, media::UTF8Width(title),
                              fi.ascent + fi.descent},
                     CP_Frame{0, left, right - left, kTabHeight}});
  }
  return texts;
}

void CP_TabGroup::Draw(const CP_Frame& area) {
  const CP_Frame f = GetLocalFrame();
  const std::vector<int32_t> edges = TabEdges();
  const media::Rect body = media::MakeRect(kTabHeight - 1, 0, f.height, f.width);
  media::ForeColor(media::blackColor);
  media::FrameRect(&body);
  for (int32_t k = 0; k < CountTabs(); ++k) {
    const int32_t left = edges[static_cast<size_t>(k)];
    const int32_t right = edges[static_cast<size_t>(k) + 1];
    // The chosen tab is 3 units taller than the others. The extra unit on the right makes
    // neighbours share one border line, and the bottom border falls on the body's top edge at
    // kTabHeight - 1.
    const media::Rect tab = media::MakeRect(k + 1 == value_ ? 0 : 3, left, kTabHeight, right + 1);
    const media::RGBColor fill = k + 1 == value_ ? media::RGBColor{0xFFFF, 0xFFFF, 0xFFFF}
                                                 : media::RGBColor{0xD8D8, 0xD8D8, 0xD8D8};
    media::RGBForeColor(&fill);
    media::PaintRect(&tab);
    media::ForeColor(media::blackColor);
    media::FrameRect(&tab);
    media::MoveTo(static_cast<int16_t>(left + (fitsTitles_ ? 8 : 6)),
                  static_cast<int16_t>(kTabHeight - 7));
    media::DrawUTF8(titles_[k]);
  }
}
