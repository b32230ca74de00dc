#pragma once
// The application's frame cache: one disk-spooled frame image cache for the whole run, made by
// the application object at start-up and released before the run's temporary folder goes.
// Every window's grids, thumbnails, localizer and cine decode through it, so a frame decoded
// once in any of them is copied, not decoded, the next time. While it lives, what the image
// caches keep in memory and have not used for kImageMemoryRestMs is given back in idle time:
// the program at rest holds no more than its windows need.

#include <cstdint>
#include <memory>

#include "app/zut_AppServices.h"
#include "imaging/zut_ImageBuffer.h"

constexpr int64_t kImageMemoryRestMs = 2000;

class zut_AppFrameCache : public zut_AppOwnedObject {
 public:
  zut_AppFrameCache(uint64_t budgetBytes, uint64_t scratchBytes);
  ~zut_AppFrameCache() override;
  zut_ImageBuffer& Buffer() { return buffer_; }

 private:
  class Trimmer;
  zut_ImageBuffer buffer_;
  std::unique_ptr<Trimmer> trimmer_;
};

// What the application's start-up calls to make its frame cache.
std::unique_ptr<zut_AppOwnedObject> MakeAppFrameCache(uint64_t budgetBytes, uint64_t scratchBytes);
// The running application's frame cache; null before start-up, after shut-down or when the
// application was given another stand-in.
zut_ImageBuffer* GetAppFrameCache();
