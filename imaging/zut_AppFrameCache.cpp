#include "imaging/zut_AppFrameCache.h"

#include <algorithm>
#include <limits>

#include "app/zut_App.h"
#include "app/zut_IdleManager.h"
#include "dicom_model/dk_Budgets.h"

// Awake while a cache keeps memory it may give back; each turn gives back what has not been
// used for the rest time, and the heap's free pages with it once nothing is left.
class zut_AppFrameCache::Trimmer : public dk_Idler {
 public:
  Trimmer() {
    (void)Register();  // without the idle manager memory goes only by the budget
    Rest();
    SetImageMemoryChangedHook([this] { Wake(); });
  }
  ~Trimmer() override { SetImageMemoryChangedHook({}); }
  Trimmer(const Trimmer&) = delete;
  Trimmer& operator=(const Trimmer&) = delete;

  void SpendTime() override {
    ReleaseImageMemoryUnusedSince(CacheClockMs() - kImageMemoryRestMs);
    if (AnyReleasableImageMemory()) {
      ScheduleNext();
      return;
    }
    ReleaseFreeHeapMemory();
    Rest();
  }
};

zut_AppFrameCache::zut_AppFrameCache(uint64_t budgetBytes, uint64_t scratchBytes)
    : trimmer_(std::make_unique<Trimmer>()) {
  // Held in 64 bits: the budget must not turn negative on the way in.
  buffer_.SetBudget(static_cast<int64_t>(
      std::min<uint64_t>(budgetBytes, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))));
  // The staging block has one size; a maker that asks for none gets rows moved one at a time.
  if (scratchBytes > 0) buffer_.EnsureScratchBuffer();
}

zut_AppFrameCache::~zut_AppFrameCache() = default;

std::unique_ptr<zut_AppOwnedObject> MakeAppFrameCache(uint64_t budgetBytes, uint64_t scratchBytes) {
  return std::make_unique<zut_AppFrameCache>(budgetBytes, scratchBytes);
}

zut_ImageBuffer* GetAppFrameCache() {
  if (gApp == nullptr) return nullptr;
  auto* cache = dynamic_cast<zut_AppFrameCache*>(gApp->frameCache.get());
  return cache != nullptr ? &cache->Buffer() : nullptr;
}
