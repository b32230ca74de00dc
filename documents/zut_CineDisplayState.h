#pragma once
// The frame a cine movie draws, before the viewer document's display stages: the movie draws
// each frame here as it is stored (unturned, in the raw offscreen's pixel format), and the
// viewer then puts it through the same stages as its still frame.

#include <memory>

#include "imaging/zut_Offscreen.h"

struct zut_CineFrameHolder {
  std::unique_ptr<zut_Offscreen> frame;
};
