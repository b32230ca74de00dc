#pragma once
// Pixel worlds for tests, held by the media layer's owners.

#include <gtest/gtest.h>

#include <memory>

#include "media/Components.h"
#include "media/GWorld.h"
#include "media/ImageDescription.h"
#include "media/Owners.h"

namespace media::test_support {

using World = GWorldOwner;
using Desc = ImageDescriptionOwner;
using Instance = ComponentInstanceOwner;

inline World MakeWorld(OSType format, int w, int h, CTabHandle table = nullptr) {
  GWorldPtr g = nullptr;
  Rect r = MakeRect(0, 0, h, w);
  EXPECT_EQ(QTNewGWorld(&g, format, &r, table, nullptr, 0), noErr);
  return World(g);
}

}  // namespace media::test_support
