#pragma once
// What the application object needs from the layers above it (media components, the frame
// cache, browser windows). The program's entry fills these in; until a layer exists, the
// defaults stand in for it.

#include <cstdint>
#include <functional>
#include <memory>

class dk_FileSpec;

// Something the application owns on behalf of an upper layer (the frame cache).
class zut_AppOwnedObject {
 public:
  virtual ~zut_AppOwnedObject() = default;
};

struct zut_AppServices {
  // Registers the program's DICOM media components and the brightness/contrast effect.
  std::function<void()> setUpMediaComponents;
  // Unregisters them again and releases what registering kept.
  std::function<void()> unregisterDicomComponents;
  // The application frame cache: disk-spooled, with its byte budget and scratch block.
  std::function<std::unique_ptr<zut_AppOwnedObject>(uint64_t budgetBytes, uint64_t scratchBytes)>
      makeFrameCache;
  // Opens a file specification in a browser window, or shows the Open dialog without one.
  std::function<void(const dk_FileSpec* spec, int32_t kind)> openDocument;
  // Closes the graphics importers left open.
  std::function<void()> disposeAllImporters;

  static zut_AppServices& Get();
  // Puts every service back to its stand-in.
  static void Reset();
};
