#pragma once
// Owners of the media layer's objects for the length of a scope or the life of a holder:
// each disposes of what it holds with the layer's own call. Handles have HandleOwner
// (Memory.h); the current port and a pixel map's lock state have GWorldSaver and
// PixelsStateSaver (GWorld.h).

#include <memory>

#include "media/AtomContainer.h"
#include "media/ColorTable.h"
#include "media/Components.h"
#include "media/GWorld.h"
#include "media/ImageDescription.h"
#include "media/PixMap.h"

namespace media {

// The base of a scope guard, which stays where it was made: it is never copied or assigned.
struct ScopeBound {
  ScopeBound() = default;
  ScopeBound(const ScopeBound&) = delete;
  ScopeBound& operator=(const ScopeBound&) = delete;
};

struct GWorldDisposer {
  void operator()(GrafPort* world) const { DisposeGWorld(world); }
};
using GWorldOwner = std::unique_ptr<GrafPort, GWorldDisposer>;

struct PixMapDisposer {
  void operator()(PixMap* pm) const { DisposePixMap(pm); }
};
using PixMapOwner = std::unique_ptr<PixMap, PixMapDisposer>;

struct ImageDescriptionDisposer {
  void operator()(ImageDescription* desc) const { DisposeImageDescription(desc); }
};
using ImageDescriptionOwner = std::unique_ptr<ImageDescription, ImageDescriptionDisposer>;

using ColorTableOwner = std::unique_ptr<ColorTable, ColorTableDeleter>;  // ImageDescription.h

struct RegionDisposer {
  void operator()(Region* region) const { DisposeRgn(region); }
};
using RegionOwner = std::unique_ptr<Region, RegionDisposer>;

// An atom container is a handle; the owner holds the handle itself.
struct AtomContainerDisposer {
  // A deleter has no one to tell.
  void operator()(char** container) const { (void)QTDisposeAtomContainer(container); }
};
using AtomContainerOwner = std::unique_ptr<char*, AtomContainerDisposer>;

struct ComponentInstanceCloser {
  // A deleter has no one to tell.
  void operator()(ComponentInstanceRecordOpaque* ci) const { (void)CloseComponent(ci); }
};
using ComponentInstanceOwner =
    std::unique_ptr<ComponentInstanceRecordOpaque, ComponentInstanceCloser>;

// Lets a call that hands out a new object through a pointer parameter fill an owner:
// NewGWorld(OutParam(world), ...). The owner takes what the call left there once the call's
// full expression ends, also when the call failed.
template <class Owner>
class OutParam {
 public:
  explicit OutParam(Owner& owner) : owner_(owner) {}
  ~OutParam() { owner_.reset(pointer_); }
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  operator typename Owner::pointer *() { return &pointer_; }

 private:
  Owner& owner_;
  typename Owner::pointer pointer_ = nullptr;
};

}  // namespace media
