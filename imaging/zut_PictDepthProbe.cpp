#include "imaging/zut_PictDepthProbe.h"

#include <vector>

#include "imaging/zut_PictScanner.h"
#include "media/GraphicsImporter.h"

using namespace media;

namespace {
// Pictures larger than this are not read whole for a probe.
constexpr int64_t kMaxProbedPicture = int64_t{1} << 30;

// The walk over a buffer it may read (the deepest-depth walk never writes).
OSErr ProbeBuffer(uint8_t* data, int64_t length, int16_t* depth, CTabHandle* table) {
  if (length == 0) return eofErr;
  PictCursor c{data, 0, length};
  PictScanAnswers a;
  ScanPict(c, PictScanMode::kDeepest, &a);
  if (!a.reachedEnd) {
    DisposeCTab(a.colorTable);
    // Data that never started a picture is not one; one that stops early was cut short.
    return a.ranOut ? eofErr : paramErr;
  }
  *depth = a.depth;
  *table = a.colorTable;
  return noErr;
}

}  // namespace

OSErr ProbePictDataDepth(const uint8_t* data, int64_t length, int16_t* depth, CTabHandle* table) {
  if (!depth || !table) return paramErr;
  *depth = 0;
  *table = nullptr;
  if ((!data && length > 0) || length < 0) return paramErr;
  return ProbeBuffer(const_cast<uint8_t*>(data), length, depth, table);
}

OSErr ProbePictDepth(ComponentInstance importer, int16_t* depth, CTabHandle* table) {
  if (!depth || !table) return paramErr;
  *depth = 0;
  *table = nullptr;
  if (!importer) return paramErr;
  int64_t offset = 0, size = 0;
  if (OSErr err = GraphicsImportGetDataOffsetAndSize(importer, &offset, &size)) return err;
  if (size < 0 || offset < 0) return paramErr;
  if (size > kMaxProbedPicture) return memFullErr;
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  if (size > 0) {
    if (OSErr err = GraphicsImportReadData(importer, bytes.data(), offset, size)) return err;
  }
  OSErr err = ProbeBuffer(bytes.data(), size, depth, table);
  // A PICT file may begin with the 512-byte header that the picture itself does not have.
  if (err == paramErr && size > 512)
    err = ProbeBuffer(bytes.data() + 512, size - 512, depth, table);
  return err;
}
