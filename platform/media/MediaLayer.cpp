#include "media/MediaLayer.h"

#include <mutex>

#include "media/Components.h"

namespace media {
namespace {

constexpr FourCC kImageDecompressorType = MakeFourCC("imdc");
constexpr FourCC kAppleManufacturer = MakeFourCC("appl");
constexpr int32_t kBuiltInDecompressorVersion = 0x00010000;

struct BuiltIn {
  FourCC subType;
  const char* name;
  const char* info;
  Component registered;
};

// The decompressors that the program checks for at start-up. Their decoding arrives with the
// image-compression services; until then they answer only the standard requests.
BuiltIn gBuiltIns[] = {
    {MakeFourCC("raw "), "Raw", "Decompresses uncompressed images.", nullptr},
    {MakeFourCC("base"), "Base Image Decompressor", "Serves other image decompressors.", nullptr},
    {MakeFourCC("qdrw"), "Picture", "Decompresses pictures.", nullptr},
    {MakeFourCC("b16g"), "16-bit Grayscale", "Decompresses 16-bit grayscale images.", nullptr},
};

std::mutex gStateMutex;
bool gInitialized = false;

ComponentResult BuiltInDecompressorEntry(const ComponentParameters& params, void* storage) {
  switch (params.what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
      return noErr;
    case kComponentVersionSelect:
      return kBuiltInDecompressorVersion;
    case kComponentCanDoSelect: {
      const intptr_t what = params.Param(0);
      return (what >= kComponentVersionSelect && what <= kComponentOpenSelect) ? 1 : 0;
    }
    default:
      return badComponentSelector;
  }
}

bool IsRegistered(Component c) {
  return c != nullptr && GetComponentInfo(c, nullptr, nullptr, nullptr) == noErr;
}

OSErr RegisterBuiltInsLocked() {
  OSErr result = noErr;
  for (BuiltIn& b : gBuiltIns) {
    if (IsRegistered(b.registered)) continue;
    ComponentDescription cd;
    cd.componentType = kImageDecompressorType;
    cd.componentSubType = b.subType;
    cd.componentManufacturer = kAppleManufacturer;
    b.registered = RegisterComponent(cd, BuiltInDecompressorEntry, 0, b.name, b.info);
    if (b.registered == nullptr && result == noErr) result = componentDontRegister;
  }
  return result;
}

}  // namespace

OSErr InitializeMediaLayer() {
  std::lock_guard lock(gStateMutex);
  if (gInitialized) return noErr;
  OSErr err = RegisterBuiltInsLocked();
  if (err != noErr) return err;
  gInitialized = true;
  return noErr;
}

void TerminateMediaLayer() {
  std::lock_guard lock(gStateMutex);
  for (BuiltIn& b : gBuiltIns) {
    if (b.registered != nullptr && UnregisterComponent(b.registered) != validInstancesExist) {
      b.registered = nullptr;
    }
  }
  gInitialized = false;
}

bool IsMediaLayerInitialized() {
  std::lock_guard lock(gStateMutex);
  return gInitialized;
}

OSErr EnterMovies() {
  // The movie services keep no state of their own beyond the running layer.
  return InitializeMediaLayer();
}

void ExitMovies() {}

OSErr RegisterBuiltInComponents() {
  std::lock_guard lock(gStateMutex);
  return RegisterBuiltInsLocked();
}

OSErr Gestalt(FourCC selector, int32_t* response) {
  if (response == nullptr) return paramErr;
  if (selector == MakeFourCC("qtim")) {
    *response = kMediaLayerVersion;
    return noErr;
  }
  return gestaltUndefSelectorErr;
}

}  // namespace media
