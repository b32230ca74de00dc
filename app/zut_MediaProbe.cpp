/*
 * Answers questions about the media layer by asking its Gestalt and component calls. The version
 * is cached and decides whether a decompressor search is made at all. Building and disposing of
 * the component lists is left to hooks in zut_AppServices, which may be unset.
 */
#include "app/zut_MediaProbe.h"

#include "app/zut_AppServices.h"
#include "media/Components.h"
#include "media/MediaLayer.h"

namespace {
int32_t gQuickTimeVersion = 0;
}

int32_t GetQuickTimeVersion() {
  if (gQuickTimeVersion == 0) {
    int32_t response = 0;
    // A failed query leaves the cache at 0, so the next call asks again.
    if (media::Gestalt(media::MakeFourCC("qtim"), &response) == media::noErr) {
      gQuickTimeVersion = response;
    }
  }
  return gQuickTimeVersion;
}

// 0x03FFFFFF is one below 0x04000000, so this is the same limit that IsDecompressorPresent
// applies.
bool IsQuickTime4OrLater() { return GetQuickTimeVersion() > 0x03FFFFFF; }

bool IsDecompressorPresent(media::FourCC subtype) {
  if (GetQuickTimeVersion() < 0x04000000) return false;
  media::ComponentDescription wanted{};
  wanted.componentType = media::MakeFourCC("imdc");
  wanted.componentSubType = subtype;
  return media::FindNextComponent(nullptr, wanted) != nullptr;
}

int32_t CountImageDecompressors() {
  media::ComponentDescription wanted{};
  wanted.componentType = media::MakeFourCC("imdc");
  return media::CountComponents(wanted);
}

int32_t CountImageCompressors() {
  media::ComponentDescription wanted{};
  wanted.componentType = media::MakeFourCC("imco");
  return media::CountComponents(wanted);
}

media::FourCC GetComponentSubType(media::Component component) {
  media::ComponentDescription cd;
  // A null component is caught before the query, and cd is read only after the query has
  // succeeded.
  if (component == nullptr || media::GetComponentInfo(component, &cd, nullptr, nullptr) != 0)
    return 0;
  return cd.componentSubType;
}

media::FourCC GetComponentSubType(media::ComponentInstance instance) {
  media::ComponentDescription cd;
  if (instance == nullptr || media::GetComponentInfo(instance, &cd, nullptr, nullptr) != 0)
    return 0;
  return cd.componentSubType;
}

media::OSErr ProbeQuickTimeEnvironment() {
  // Called for its effect: it fills the version cache.
  GetQuickTimeVersion();
  const auto& build = zut_AppServices::Get().buildComponentLists;
  // Without a hook there is nothing to build, and that counts as success.
  return build ? build() : media::noErr;
}

void DisposeEnvironmentProbeLists() {
  const auto& dispose = zut_AppServices::Get().disposeComponentLists;
  if (dispose) dispose();
}
