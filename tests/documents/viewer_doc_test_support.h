#pragma once
// Shared by the document tests and the render benchmark: the media layer and the DICOM
// components set up once, sequences over files, and a picture cache held in memory that counts
// what it is asked.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/ComponentFrame.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_Sequence.h"
#include "documents/zut_PictureCache.h"
#include "imaging/zut_ImageSource.h"
#include "media/GWorld.h"
#include "media/MediaLayer.h"
#include "media/PixMap.h"

namespace doctest {

inline bool SetUpComponents() {
  static const bool ready = [] {
    return media::InitializeMediaLayer() == media::noErr &&
           dicom::SetUpMediaComponents() == media::noErr;
  }();
  InstallImageSourceFactory();
  return ready;
}

// A sequence of the files, in order, with its first frame current; null when a file does not
// open.
inline std::unique_ptr<dk_Sequence> MakeSequence(const std::vector<std::string>& paths) {
  auto sequence = std::make_unique<dk_Sequence>();
  for (const std::string& path : paths) {
    auto file = std::make_unique<dk_ImageFile>();
    if (file->OpenImageSource(kOpenDicom, dk_FileSpec(path, false)) != media::noErr) return nullptr;
    dk_DicomBaseElem::AppendChild(sequence.get(), std::move(file));
  }
  sequence->BuildFrameArray();
  (void)sequence->SetCurrentFrame(1);
  return sequence;
}

// Frames kept as plain bytes of their pixel map, with their VOI records.
class MemoryPictureCache : public zut_PictureCache {
 public:
  bool HasFrame(int32_t frameKey, uint32_t ownerKey) override {
    return ownerKey != 0 && entries_.count({frameKey, ownerKey}) != 0;
  }
  media::OSErr GetFrame(int32_t frameKey, uint32_t ownerKey,
                        media::GWorldPtr destination) override {
    auto it = entries_.find({frameKey, ownerKey});
    if (it == entries_.end() || destination == nullptr) return media::paramErr;
    media::PixMapHandle pm = media::GetGWorldPixMap(destination);
    const Entry& e = it->second;
    if (media::GetPixMapPixelFormat(pm) != e.format || RowBytes(pm) * Height(pm) != e.bytes.size())
      return media::paramErr;
    std::memcpy(media::GetPixBaseAddr(pm), e.bytes.data(), e.bytes.size());
    ++gets;
    return media::noErr;
  }
  media::OSErr StoreFrame(media::GWorldPtr source, int32_t frameKey, uint32_t ownerKey, uint32_t,
                          uint32_t) override {
    media::PixMapHandle pm = media::GetGWorldPixMap(source);
    Entry& e = entries_[{frameKey, ownerKey}];
    e.format = media::GetPixMapPixelFormat(pm);
    const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm));
    e.bytes.assign(base, base + RowBytes(pm) * Height(pm));
    ++stores;
    return media::noErr;
  }
  bool GetFrameInfo(int32_t frameKey, uint32_t ownerKey, FrameVoiRecord* out) override {
    auto it = entries_.find({frameKey, ownerKey});
    if (it == entries_.end() || !it->second.hasInfo) return false;
    *out = it->second.info;
    return true;
  }
  bool SetFrameInfo(int32_t frameKey, uint32_t ownerKey, const FrameVoiRecord& record) override {
    auto it = entries_.find({frameKey, ownerKey});
    if (it == entries_.end()) return false;
    it->second.info = record;
    it->second.hasInfo = true;
    return true;
  }

  int stores = 0;
  int gets = 0;

 private:
  struct Entry {
    media::OSType format = 0;
    std::vector<uint8_t> bytes;
    FrameVoiRecord info;
    bool hasInfo = false;
  };
  static size_t RowBytes(media::PixMapHandle pm) {
    return static_cast<size_t>(media::QTGetPixMapHandleRowBytes(pm));
  }
  static size_t Height(media::PixMapHandle pm) {
    return static_cast<size_t>(pm->bounds.bottom - pm->bounds.top);
  }
  std::map<std::pair<int32_t, uint32_t>, Entry> entries_;
};

}  // namespace doctest
