#pragma once
// Keeps the pixels of a pixel map in a temporary file so that a large image can leave memory
// and come back later into a pixel map or world of any supported depth. The file is made
// exclusively in the run's temporary folder; its bytes are the rows exactly as a pixel map of
// the store's row length lays them out. They count in the spool's disk budget, where they make
// room for themselves (dicom_model/dk_Budgets.h). The owner closes and deletes the file
// (TempPixelStoreDispose).

#include <cstdint>

#include "dicom_model/dk_Budgets.h"
#include "media/Files.h"
#include "media/GWorld.h"

enum : int32_t {
  kTempPixelStoreEmpty = 0,
  kTempPixelStoreOpen = 1,
  kTempPixelStoreSized = 2,
  kTempPixelStoreWritten = 3,
};

struct TempPixelStore {
  media::FSSpec file;
  int16_t fileRef = -1;
  media::OSType pixelFormat = 0;
  int16_t pixelSize = 0;
  int64_t rowBytes = 0;
  media::Rect bounds;
  media::CTabHandle colorTable = nullptr;  // borrowed from the pixel map that set the geometry
  int32_t state = kTempPixelStoreEmpty;
  BudgetAccount disk{Budget::kDisk};  // the file's length
};

[[nodiscard]] media::OSErr TempPixelStoreCreateFile(TempPixelStore* store);
[[nodiscard]] media::OSErr TempPixelStoreSetGeometry(TempPixelStore* store, media::PixMapHandle pm);
[[nodiscard]] media::OSErr TempPixelStoreWriteFromPixMap(TempPixelStore* store,
                                                         media::PixMapHandle pm);
[[nodiscard]] media::OSErr TempPixelStoreReadIntoPixMap(TempPixelStore* store,
                                                        media::PixMapHandle pm);
[[nodiscard]] media::OSErr TempPixelStoreReadIntoGWorld(media::GWorldPtr world,
                                                        TempPixelStore* store);
// `storeRect` of the store from or to `pmRect` of the pixel map, which has the store's depth.
[[nodiscard]] media::OSErr TempPixelStoreWritePixMap(const media::Rect& storeRect,
                                                     TempPixelStore* store, media::PixMapHandle pm,
                                                     const media::Rect& pmRect);
[[nodiscard]] media::OSErr TempPixelStoreReadPixMap(const media::Rect& storeRect,
                                                    TempPixelStore* store, media::PixMapHandle pm,
                                                    const media::Rect& pmRect);
// Closes and deletes the file; the store is empty again.
void TempPixelStoreDispose(TempPixelStore* store);
