#pragma once
// Scope guards that save a piece of a graphics importer's drawing state, set a new one, and put
// the saved one back at the end of the scope. Each does nothing when the importer or its
// instance is missing. (The current port and a pixel map's pixel state have their guards in
// the media layer: media::GWorldSaver, media::PixelsStateSaver.)

#include <cstdint>

#include "media/GraphicsImporter.h"
#include "media/Matrix.h"
#include "media/Memory.h"
#include "media/Owners.h"

class CImporter;

class ImporterGraphicsModeSaver : media::ScopeBound {
 public:
  ImporterGraphicsModeSaver(CImporter* importer, int32_t mode, const media::RGBColor* colour);
  ~ImporterGraphicsModeSaver();

 private:
  media::ComponentInstance ci_ = nullptr;
  int32_t mode_ = 0;
  media::RGBColor colour_{};
};

class ImporterQualitySaver : media::ScopeBound {
 public:
  ImporterQualitySaver(CImporter* importer, media::CodecQ quality);
  ~ImporterQualitySaver();

 private:
  media::ComponentInstance ci_ = nullptr;
  media::CodecQ quality_ = 0;
};

// Sets the given world as the importer's destination, with no device.
class ImporterGWorldSaver : media::ScopeBound {
 public:
  ImporterGWorldSaver(CImporter* importer, media::GWorldPtr world);
  ~ImporterGWorldSaver();

 private:
  media::ComponentInstance ci_ = nullptr;
  media::CGrafPtr port_ = nullptr;
  media::GDHandle device_ = nullptr;
};

// Keeps the matrix, bounds rectangle and source rectangle; puts back the matrix when it is not
// all zero, else the bounds, then the source rectangle.
class ImporterGeometrySaver : media::ScopeBound {
 public:
  explicit ImporterGeometrySaver(CImporter* importer);
  ~ImporterGeometrySaver();

 private:
  CImporter* importer_ = nullptr;
  media::MatrixRecord matrix_{};
  media::Rect bounds_{};
  media::Rect source_{};
};

// Locks a handle for a scope; Restore (and the end of the scope) puts its lock state back.
class HandleLocker : media::ScopeBound {
 public:
  explicit HandleLocker(media::Handle h);
  ~HandleLocker() { Restore(); }
  void Restore();
  bool wasLocked() const { return wasLocked_; }

 private:
  media::Handle h_ = nullptr;
  bool wasLocked_ = false;
};
