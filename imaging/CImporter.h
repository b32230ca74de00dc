#pragma once
// One graphics importer instance of the media layer with the current image's description
// cached: selects images of multi-image files, draws the current image into an offscreen with
// the importer's settings saved and restored, and decodes its raw data through a decompressor.
// PICT files get their depth and colour table corrected from the picture data.
//
// Importer objects are made by the process-wide factory, so that the image source can use its
// own subclass. The objects that the image source opens, and the instances it opens for them,
// are listed process-wide so that whatever is still open at the end of the run gets closed.

#include <cstdint>
#include <memory>

#include "imaging/COffscreen.h"
#include "media/Components.h"
#include "media/GraphicsImporter.h"
#include "media/ImageDescription.h"
#include "media/Matrix.h"

class CImporter {
 public:
  CImporter() = default;
  virtual ~CImporter();
  CImporter(const CImporter&) = delete;
  CImporter& operator=(const CImporter&) = delete;

  // An object without an instance answers every request with badComponentInstance.
  [[nodiscard]] virtual media::OSErr GetImageCount(int32_t* count);
  // Selecting the current image again keeps the cached description.
  [[nodiscard]] virtual media::OSErr SetImageIndex(int32_t index);
  [[nodiscard]] virtual media::OSErr GetImageIndex(int32_t* index);
  // Loads the current image's description once (with the PICT corrections).
  [[nodiscard]] virtual media::OSErr GetImageDescription();

  // A copy of the description for the caller, who disposes of it; null first.
  [[nodiscard]] media::OSErr CopyImageDescription(media::ImageDescriptionHandle* out);
  [[nodiscard]] media::OSErr GetNaturalBounds(media::Rect* bounds);
  [[nodiscard]] media::OSErr SetBoundsRect(const media::Rect* bounds);
  [[nodiscard]] media::OSErr SetMatrix(const media::MatrixRecord* matrix);
  // Identity first, then the importer's matrix.
  [[nodiscard]] media::OSErr GetMatrix(media::MatrixRecord* matrix);
  // Draws into the importer's destination; an aborted drawing answers userCanceledErr.
  [[nodiscard]] media::OSErr Draw();
  // Draws the current image into the offscreen: straight in for the identity or a pure scale,
  // through a copy at natural size for any other matrix.
  [[nodiscard]] media::OSErr DrawIntoOffscreen(COffscreen* offscreen);
  // Reads the current image's data and decompresses it into the offscreen (the cached
  // description without one; the media layer's choice of decompressor without one).
  [[nodiscard]] media::OSErr DecodeIntoOffscreen(COffscreen* offscreen,
                                                 media::ImageDescriptionHandle desc,
                                                 media::ComponentInstance decompressor);
  bool IsPict();
  // Whether the component (an alias resolved) has this subtype; false when it cannot be asked.
  bool HasSubType(media::FourCC subType);

  media::ComponentInstance instance() const { return instance_; }
  void SetInstance(media::ComponentInstance ci) { instance_ = ci; }
  // The cached description (owned by the object), or null.
  media::ImageDescriptionHandle description() const { return desc_.get(); }
  // Drops the instance (closing it through the open-instance list) and the description.
  void CloseInstance();

 protected:
  [[nodiscard]] media::OSErr ReadComponentDescription();
  [[nodiscard]] media::OSErr CorrectPictDescription();

  media::ComponentInstance instance_ = nullptr;  // closed through CloseImporterInstance
  OwnedImageDescription desc_;
  media::ComponentDescription componentDesc_{};  // type 0: not read yet
};

class CImporterFactory {
 public:
  virtual ~CImporterFactory() = default;
  // A new, empty object; null when memory is short.
  virtual std::unique_ptr<CImporter> MakeImporter();
};

// The process-wide factory (null until installed).
CImporterFactory* GetImporterFactory();
void SetImporterFactory(std::unique_ptr<CImporterFactory> factory);

// The open-importer list: importer objects made for image sources. The list does not own them;
// an object leaves it when it is deleted.
void AddOpenImporter(CImporter* importer);
void RemoveOpenImporter(CImporter* importer);
bool IsOpenImporter(const CImporter* importer);
// The open-instance list: graphics importer instances opened for image sources.
void AddOpenImporterInstance(media::ComponentInstance ci);
bool IsOpenImporterInstance(media::ComponentInstance ci);
int32_t CountOpenImporterInstances();
// Closes the instance when it is listed (removing it first); an unlisted one is left alone.
void CloseImporterInstance(media::ComponentInstance ci);
// At the end of the run: closes the instance of every listed importer object (the objects stay
// with their owners, answering badComponentInstance from then on), then every listed instance,
// and empties both lists.
void DisposeAllImporters();
