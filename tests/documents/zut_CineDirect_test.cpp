/*
 * Runs CanDrawMovieDirect over a table of cases that start from a ready grid and document, a
 * neutral display state and a recent media layer. Each case changes the query or the state before
 * asking, and names the answer expected. Together they show which settings force a frame to be
 * drawn by the longer way, and that scaling counts only on older media layers.
 */
#include "documents/zut_CineDirect.h"

#include <gtest/gtest.h>

#include "documents/zut_CinePlayer.h"

namespace {

TEST(CineDirectTest, OnlyAFrameShownAsStoredDrawsStraightIntoTheWindow) {
  struct Case {
    const char* name;
    void (*change)(zut_CineDirectQuery&, FrameDisplayState&);
    bool direct;
  };
  const Case cases[] = {
      {"neutral", [](zut_CineDirectQuery&, FrameDisplayState&) {}, true},
      {"grid not ready", [](zut_CineDirectQuery& q, FrameDisplayState&) { q.gridReady = false; },
       false},
      {"document not ready",
       [](zut_CineDirectQuery& q, FrameDisplayState&) { q.documentReady = false; }, false},
      {"cached 16-bit VOI",
       [](zut_CineDirectQuery& q, FrameDisplayState&) {
         // It takes both settings to rule direct drawing out: the next case has the same VOI with
         // frames from the files and stays direct.
         q.drawMode = kCineDrawFromCache;
         q.voiFromSixteenBitGrey = true;
       },
       false},
      {"16-bit VOI from the files",
       [](zut_CineDirectQuery& q, FrameDisplayState&) { q.voiFromSixteenBitGrey = true; }, true},
      {"flipped", [](zut_CineDirectQuery&, FrameDisplayState& s) { s.flipHorizontal = 1; }, false},
      {"inverted", [](zut_CineDirectQuery&, FrameDisplayState& s) { s.invert = 1; }, false},
      {"turned", [](zut_CineDirectQuery&, FrameDisplayState& s) { s.rotation = 90; }, false},
      {"brightness", [](zut_CineDirectQuery&, FrameDisplayState& s) { s.brightness = 5; }, false},
      {"contrast", [](zut_CineDirectQuery&, FrameDisplayState& s) { s.contrast = -5; }, false},
      {"colour table", [](zut_CineDirectQuery& q, FrameDisplayState&) { q.colorTableIndex = 3; },
       false},
      {"zoomed on a trusted layer",
       [](zut_CineDirectQuery&, FrameDisplayState& s) { s.zoom = 0x20000; }, true},
      {"zoomed on 6.0",
       [](zut_CineDirectQuery& q, FrameDisplayState& s) {
         // Zoom and aspect are 16.16 fixed point, so this is a zoom of 2.0. It is refused for the
         // old version only; the case before has the same zoom on the default version.
         q.mediaLayerVersion = 0x06008000;
         s.zoom = 0x20000;
       },
       false},
      {"odd aspect on 6.1",
       [](zut_CineDirectQuery& q, FrameDisplayState&) {
         // The last value below 0x06020000, with an aspect of 1.5 that needs scaling even without
         // a zoom.
         q.mediaLayerVersion = 0x0601FFFF;
         q.pixelAspect = 0x18000;
       },
       false},
      {"1:1 on 6.0",
       [](zut_CineDirectQuery& q, FrameDisplayState&) { q.mediaLayerVersion = 0x06000001; }, true},
      {"zoomed on 6.2",
       [](zut_CineDirectQuery& q, FrameDisplayState& s) {
         // The first version for which scaled drawing is accepted, here with a zoom of 0.5.
         q.mediaLayerVersion = 0x06020000;
         s.zoom = 0x8000;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameDisplayState state;
    zut_CineDirectQuery q;
    q.gridReady = true;
    q.documentReady = true;
    q.drawMode = kCineDrawFromFiles;
    // The query only points at the state, so what a case changes in it afterwards is seen by the
    // call. Both are made anew for each case.
    q.state = &state;
    q.mediaLayerVersion = 0x07608000;
    c.change(q, state);
    EXPECT_EQ(CanDrawMovieDirect(q), c.direct);
  }
}

}  // namespace
