#pragma once
// Whether a cine movie may draw straight into the window, with no per-frame processing: only
// when the frame is shown as stored (no flip, inversion, turn, brightness, contrast or colour
// table) and the movie's own scaling can be trusted with the frame's zoom and pixel aspect.

#include <cstdint>

#include "dicom_model/dk_FrameDisplayState.h"

struct zut_CineDirectQuery {
  bool gridReady = false;
  bool documentReady = false;
  int32_t drawMode = 0;
  // The viewer renders 16-bit grey through VOI windowing: the cached raw frames are not what
  // the window shows.
  bool voiFromSixteenBitGrey = false;
  const FrameDisplayState* state = nullptr;
  int32_t colorTableIndex = 0;
  int32_t pixelAspect = 0x10000;  // 16.16
  int32_t mediaLayerVersion = 0;  // as Gestalt answers it
};

bool CanDrawMovieDirect(const zut_CineDirectQuery& query);
