/*
 * The timer's existence is the running flag: Start creates it, its callback Advance moves step_
 * and asks for a repaint, and Draw paints the ring just while it exists.
 */
#include "kit/CP_ChasingArrows.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kit/CP_Timer.h"
#include "media/QuickDraw.h"

CP_ChasingArrows::CP_ChasingArrows(const CP_Frame& frame) : CP_Control(frame) {}

CP_ChasingArrows::~CP_ChasingArrows() = default;

void CP_ChasingArrows::Start() {
  if (timer_) return;
  step_ = 0;
  timer_ = std::make_unique<CP_Timer>(kStepMs, [this] { Advance(); });
  InvalidateAll();
}

void CP_ChasingArrows::Stop() {
  if (!timer_) return;
  timer_.reset();
  InvalidateAll();
}

void CP_ChasingArrows::Advance() {
  step_ = (step_ + 1) % kDots;
  InvalidateAll();
}

void CP_ChasingArrows::Draw(const CP_Frame&) {
  if (!timer_) return;
  const CP_Frame f = GetLocalFrame();
  const int32_t size = std::min(f.width, f.height);
  // A 16-pixel square gets dots 3 pixels wide with centres on a radius of 6.5, so the ring's outer
  // edge meets the pane's edge.
  const int32_t dot = std::max(2, size / 5);
  const double radius = (size - dot) / 2.0;
  const double cx = f.width / 2.0;
  const double cy = f.height / 2.0;
  for (int32_t i = 0; i < kDots; ++i) {
    // Taking off a quarter turn puts dot 0 at the top; as vertical coordinates grow downwards,
    // higher numbers follow clockwise.
    const double angle = 2 * std::numbers::pi * i / kDots - std::numbers::pi / 2;
    const auto left = static_cast<int16_t>(std::lround(cx + radius * std::cos(angle) - dot / 2.0));
    const auto top = static_cast<int16_t>(std::lround(cy + radius * std::sin(angle) - dot / 2.0));
    const media::Rect r = media::MakeRect(top, left, static_cast<int16_t>(top + dot),
                                          static_cast<int16_t>(left + dot));
    const uint16_t grey = i == step_ ? 0x2000 : 0xB000;
    const media::RGBColor c{grey, grey, grey};
    media::RGBForeColor(&c);
    media::PaintOval(&r);
  }
}
