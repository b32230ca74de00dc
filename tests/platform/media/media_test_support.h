#pragma once
// Owners for the media layer's pixel worlds, image descriptions and component instances in tests.

#include <gtest/gtest.h>

#include <memory>

#include "media/Components.h"
#include "media/GWorld.h"
#include "media/ImageDescription.h"

namespace media::test_support {

struct WorldDeleter {
  void operator()(GrafPort* w) const { DisposeGWorld(w); }
};
using World = std::unique_ptr<GrafPort, WorldDeleter>;

struct DescDeleter {
  void operator()(ImageDescription* d) const { DisposeImageDescription(d); }
};
using Desc = std::unique_ptr<ImageDescription, DescDeleter>;

struct InstanceCloser {
  void operator()(ComponentInstanceRecordOpaque* ci) const { (void)CloseComponent(ci); }
};
using Instance = std::unique_ptr<ComponentInstanceRecordOpaque, InstanceCloser>;

inline World MakeWorld(OSType format, int w, int h, CTabHandle table = nullptr) {
  GWorldPtr g = nullptr;
  Rect r = MakeRect(0, 0, h, w);
  EXPECT_EQ(QTNewGWorld(&g, format, &r, table, nullptr, 0), noErr);
  return World(g);
}

}  // namespace media::test_support
