#include "kit/CP_GroupBox.h"

#include <algorithm>

#include "media/QuickDraw.h"

CP_GroupBox::CP_GroupBox(const CP_Frame& frame, const std::string& title)
    : CP_Pane(frame), title_(title) {}

void CP_GroupBox::SetTitle(const std::string& title) {
  title_ = title;
  InvalidateAll();
}

void CP_GroupBox::Draw(const CP_Frame& area) {
  const CP_Frame f = GetLocalFrame();
  const media::Rect r = media::MakeRect(7, 0, f.height, f.width);
  const media::RGBColor edge{0x8080, 0x8080, 0x8080};
  media::RGBForeColor(&edge);
  media::FrameRect(&r);
  if (title_.empty()) return;
  const int32_t w = media::UTF8Width(title_);
  const media::Rect gap = media::MakeRect(0, 6, 14, 10 + w);
  media::EraseRect(&gap);
  media::ForeColor(media::blackColor);
  media::MoveTo(8, 12);
  media::DrawUTF8(title_);
}

CP_TabGroup::CP_TabGroup(const CP_Frame& frame, std::vector<std::string> titles,
                         int32_t valueMessage)
    : CP_Control(frame), titles_(std::move(titles)), value_(titles_.empty() ? 0 : 1) {
  SetValueMessage(valueMessage);
}

int32_t CP_TabGroup::TabWidth() const {
  return titles_.empty() ? 0 : std::max(1, GetFrame().width / CountTabs());
}

void CP_TabGroup::SetValue(int32_t tab, bool broadcast) {
  if (titles_.empty()) return;
  const int32_t v = std::clamp(tab, 1, CountTabs());
  if (v == value_) return;
  value_ = v;
  InvalidateAll();
  if (broadcast) BroadcastValue(value_);
}

int32_t CP_TabGroup::TabAt(const CP_Point& where) const {
  if (where.v < 0 || where.v >= kTabHeight || where.h < 0 || titles_.empty()) return 0;
  const int32_t t = where.h / TabWidth() + 1;
  return t <= CountTabs() ? t : 0;
}

void CP_TabGroup::HandleMouseDown(const CP_Point& where, int32_t modifiers) {
  if (const int32_t t = TabAt(where)) SetValue(t);
}

void CP_TabGroup::Draw(const CP_Frame& area) {
  const CP_Frame f = GetLocalFrame();
  const int32_t tw = TabWidth();
  const media::Rect body = media::MakeRect(kTabHeight - 1, 0, f.height, f.width);
  media::ForeColor(media::blackColor);
  media::FrameRect(&body);
  for (int32_t k = 0; k < CountTabs(); ++k) {
    const media::Rect tab =
        media::MakeRect(k + 1 == value_ ? 0 : 3, k * tw, kTabHeight, (k + 1) * tw + 1);
    const media::RGBColor fill = k + 1 == value_ ? media::RGBColor{0xFFFF, 0xFFFF, 0xFFFF}
                                                 : media::RGBColor{0xD8D8, 0xD8D8, 0xD8D8};
    media::RGBForeColor(&fill);
    media::PaintRect(&tab);
    media::ForeColor(media::blackColor);
    media::FrameRect(&tab);
    media::MoveTo(static_cast<int16_t>(k * tw + 6), static_cast<int16_t>(kTabHeight - 7));
    media::DrawUTF8(titles_[k]);
  }
}
