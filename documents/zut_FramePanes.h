#pragma once
// The flat coloured areas and frames of the program's windows: a colour pane that paints
// itself, one with a rectangular frame, one whose frame is an embossed 3-D edge, and one with
// a tape-like edge.

#include <cstdint>

#include "kit/CP_ColorPane.h"

// The classic 3-D colours and the themed ones, as the interface shows them.
struct zut_EdgeColors {
  CP_RGBColor classic[6];
  CP_RGBColor themedFrame;
  CP_RGBColor themedTape;
  CP_RGBColor classicTape;
};
const zut_EdgeColors& GetEdgeColors();
// Whether visual themes are active; panes read it when they are made.
bool AreVisualThemesActive();
void SetVisualThemesActive(bool active);

class zut_OSXThemePane : public CP_ColorPane {
 public:
  zut_OSXThemePane(const CP_Frame& frame, const CP_RGBColor& color);
  void Draw(const CP_Frame& area) override;
  void DrawBackground(const CP_Frame& area) override;
  void SetPaintInDraw(bool on) { paintInDraw_ = on; }
  void SetPaintBackground(bool on) { paintBackground_ = on; }

 protected:
  void Fill(const CP_Frame& area, const CP_RGBColor& color);

 private:
  bool paintInDraw_ = false;
  bool paintBackground_ = false;
};

class zut_FramePane : public zut_OSXThemePane {
 public:
  zut_FramePane(const CP_Frame& frame, const CP_RGBColor& color);
  virtual int32_t GetContentWidth() const { return GetFrame().width - 2 * frameWidth_; }
  virtual int32_t GetContentHeight() const { return GetFrame().height - 2 * frameWidth_; }
  void Draw(const CP_Frame& area) override;
  void FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) override;

  int16_t GetFrameWidth() const { return frameWidth_; }
  void SetFrameWidth(int16_t width, bool refresh);
  const CP_RGBColor& GetFrameColor() const { return frameColor_; }
  void SetFrameColor(const CP_RGBColor& color);
  void SetFillColor(const CP_RGBColor& color) { fillColor_ = color; }

 protected:
  int16_t frameWidth_ = 1;
  CP_RGBColor frameColor_;
  CP_RGBColor fillColor_;
};

class zut_EmbossPane : public zut_FramePane {
 public:
  zut_EmbossPane(const CP_Frame& frame, const CP_RGBColor& color);
  void Draw(const CP_Frame& area) override;

 protected:
  bool innerEdge_ = true;
};

class zut_TapePane : public zut_EmbossPane {
 public:
  using zut_EmbossPane::zut_EmbossPane;
  int32_t GetContentWidth() const override { return zut_EmbossPane::GetContentWidth() + 2; }
  void Draw(const CP_Frame& area) override;
};
