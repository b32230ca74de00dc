#include "components/DicomDataRefSource.h"

#include <cstring>
#include <string>

#include "app/dk_FileSpec.h"
#include "components/DicomParser.h"
#include "components/DicomVR.h"
#include "media/DataHandler.h"
#include "media/DataRef.h"
#include "media/Memory.h"

namespace dicom {

namespace {

// Reads through an open data handler, which it closes at the end.
class DataHandlerByteSource final : public DicomByteSource {
 public:
  DataHandlerByteSource(media::ComponentInstance dh, uint64_t size) : dh_(dh), size_(size) {}
  ~DataHandlerByteSource() override {
    (void)media::DataHCloseForRead(dh_);  // nothing to tell in a destructor
    (void)media::CloseComponent(dh_);     // closed even on error
  }
  uint64_t Size() const override { return size_; }
  media::OSErr ReadAt(uint64_t offset, size_t n, void* buffer) override {
    if (offset > size_ || n > size_ - offset) return media::eofErr;
    if (n == 0) return media::noErr;
    int64_t got = 0;
    const media::OSErr err = media::DataHReadAt(dh_, buffer, static_cast<int64_t>(offset),
                                                static_cast<int64_t>(n), &got);
    if (err != media::noErr) return err;
    return got == static_cast<int64_t>(n) ? media::noErr : media::eofErr;
  }

 private:
  media::ComponentInstance dh_;
  uint64_t size_;
};

}  // namespace

media::OSErr OpenDataRefSource(void* dataRef, media::FourCC type,
                               std::unique_ptr<DicomByteSource>* out) {
  out->reset();
  if (dataRef == nullptr) return media::dataNoDataRef;
  if (type == 0) return kNoDataRefType;
  if (type == kFileSpecDataRef) {
    const auto* spec = static_cast<const dk_FileSpec*>(dataRef);
    // A folder is refused by the open itself (it is no regular file): no look-up by path first.
    if (spec->IsEmpty()) return media::fnfErr;
    return OpenFileByteSource(spec->Path(), out);
  }
  if (type == media::AliasDataHandlerSubType) {
    // A file named by an alias is read as one named by its path: its descriptor is then one of
    // the few that file sources share (a series of thousands of files drawn one after another
    // must not hold one each). A file that cannot be opened so goes to the data handler, which
    // says why.
    std::string path;
    if (media::GetAliasPath(static_cast<media::Handle>(dataRef), &path) == media::noErr &&
        !path.empty() && OpenFileByteSource(path, out) == media::noErr)
      return media::noErr;
  }
  // Any other kind goes through the media layer's data handler for it.
  media::ComponentInstance dh = nullptr;
  media::OSErr err =
      media::OpenADataHandler(static_cast<media::Handle>(dataRef), type, media::kDataHCanRead, &dh);
  if (err == media::noDataHandler) return media::codecUnimpErr;
  if (err != media::noErr) return err;
  int64_t size = 0;
  err = media::DataHGetFileSize64(dh, &size);
  if (err != media::noErr || size < 0) {
    (void)media::CloseComponent(dh);  // closed even on error
    return err != media::noErr ? err : media::ioErr;
  }
  *out = std::make_unique<DataHandlerByteSource>(dh, static_cast<uint64_t>(size));
  return media::noErr;
}

}  // namespace dicom
