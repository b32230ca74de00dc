// Derived series of a generated CT of 300 slices of 512 x 512 16-bit pixels, timed beside their
// baselines in the same run:
//  - the MIP kernel (the fold of 299 decoded frames into the first) beside numpy's
//    max(axis=0) of the same array (when /usr/bin/python3 has numpy) and a memcpy of the volume;
//  - the cut of every X reslice frame out of the volume beside a memcpy of the volume;
//  - a whole MIP from the files (decoding, folding, writing the object) beside decoding the
//    frames alone.
// The frames are decoded and put in a frame cache first, as the viewer's grid would have them.
// Ends with one goal line per goal.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_FileUtils.h"
#include "bench/bench_dicom.h"
#include "bench/bench_timing.h"
#include "components/ComponentFrame.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_Sequence.h"
#include "imaging/CImporterPlus.h"
#include "imaging/dk_DerivedFrames.h"
#include "imaging/dk_ProjectionEngine.h"
#include "imaging/dk_ResliceEngine.h"
#include "imaging/zut_ImageBuffer.h"
#include "imaging/zut_ImageSource.h"
#include "imaging/zut_Offscreen.h"
#include "media/GWorld.h"
#include "media/MediaLayer.h"

namespace {

constexpr int kSlices = 300;
constexpr int kSide = 512;
constexpr int kRuns = 9;

bool WriteSlice(const std::string& path, int slice) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  char uid[100];
  ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid));
  ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.10.1469.9.1");
  ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.10.1469.9.2");
  ds->putAndInsertString(DCM_Modality, "CT");
  ds->putAndInsertString(DCM_SeriesNumber, "3");
  ds->putAndInsertString(DCM_InstanceNumber, std::to_string(slice + 1).c_str());
  ds->putAndInsertString(DCM_ImagePositionPatient,
                         ("0\\0\\" + std::to_string(slice * 1.25)).c_str());
  ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
  ds->putAndInsertString(DCM_PixelSpacing, "0.7\\0.7");
  ds->putAndInsertString(DCM_RescaleIntercept, "-1024");
  ds->putAndInsertString(DCM_RescaleSlope, "1");
  bench::PutGreyImage(ds, kSide, kSide, 16, 12);
  std::vector<Uint16> pixels(size_t(kSide) * kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      pixels[size_t(y) * kSide + x] =
          static_cast<Uint16>((x * 7 + y * 13 + slice * 29 + ((x * y) >> 5)) & 0x0FFF);
  ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
  return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

// numpy's max(axis=0) of the volume stored as native 16-bit samples, best of kRuns, in
// milliseconds; negative when numpy cannot be run.
double NumpyMaxMs(const std::string& rawPath) {
  const std::string script = rawPath + ".py";
  {
    std::ofstream out(script);
    out << "import sys, time\nimport numpy\n"
           "v = numpy.fromfile(sys.argv[1], dtype=numpy.uint16).reshape("
        << kSlices << ", " << kSide << ", " << kSide << ")\nbest = 1e30\nfor _ in range(" << kRuns
        << "):\n    t = time.perf_counter()\n    m = v.max(axis=0)\n"
           "    best = min(best, time.perf_counter() - t)\nprint(best * 1000)\n";
  }
  const std::string command = "/usr/bin/python3 '" + script + "' '" + rawPath + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double ms = -1;
  if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1;
  if (pclose(pipe) != 0) ms = -1;
  return ms;
}

}  // namespace

int main() {
  if (media::InitializeMediaLayer() != media::noErr ||
      dicom::RegisterDicomComponents() != media::noErr) {
    std::fprintf(stderr, "the media layer could not be set up\n");
    return 1;
  }
  EnsureImporterPlusFactory();
  InstallImageSourceFactory();
  char pattern[] = "/tmp/ostrel-derived-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path folder = pattern;
  SetRunTempParentFolder(folder.string());

  auto sequence = std::make_unique<dk_Sequence>();
  for (int s = 0; s < kSlices; ++s) {
    const std::string path = (folder / ("CT" + std::to_string(s + 1) + ".dcm")).string();
    if (!WriteSlice(path, s)) {
      std::fprintf(stderr, "could not write the test files\n");
      return 1;
    }
    auto file = std::make_unique<dk_ImageFile>();
    if (file->OpenImageSource(kOpenDicom, dk_FileSpec(path, false)) != media::noErr) return 1;
    dk_DicomBaseElem::AppendChild(sequence.get(), std::move(file));
  }
  sequence->BuildFrameArray();

  bool ok = true;
  // Decoded frames, kept and put in the frame cache.
  zut_ImageBuffer cache;
  cache.EnsureScratchBuffer();
  std::vector<std::unique_ptr<zut_Offscreen>> frames(kSlices);
  for (int s = 0; s < kSlices; ++s) {
    ok = ok && DecodeSequenceFrame(s + 1, sequence.get(), &frames[s]) == media::noErr &&
         frames[s] != nullptr;
    if (!ok) break;
    int32_t frameKey = 0;
    uint32_t ownerKey = 0;
    sequence->GetFrameCacheKey(s + 1, &frameKey, &ownerKey);
    FrameStoreRequest request;
    request.world = frames[s]->GetGWorld();
    request.frameKey = frameKey;
    request.ownerKey = static_cast<int32_t>(ownerKey);
    ok = ok && cache.StoreFrame(&request) == media::noErr;
  }
  if (!ok) {
    std::fprintf(stderr, "the frames could not be decoded or cached\n");
    return 1;
  }
  const int64_t rowBytes = frames[0]->GetPixMap()->rowBytesFull;
  const size_t sliceBytes = size_t(rowBytes) * kSide;
  const size_t volumeBytes = sliceBytes * kSlices;

  // The volume as one block, and its copy's baseline.
  dk_ResliceVolume volume;
  volume.bytes.reset(new uint8_t[volumeBytes]);
  volume.size = volumeBytes;
  for (int s = 0; s < kSlices; ++s)
    std::memcpy(volume.bytes.get() + s * sliceBytes, frames[s]->GetPixMap()->baseAddr, sliceBytes);
  std::vector<uint8_t> copy(volumeBytes);
  const double memcpyMs = bench::BestMs(kRuns, [&] {
    std::memcpy(copy.data(), volume.bytes.get(), volumeBytes);
    asm volatile("" : : "r"(copy.data()) : "memory");
  });

  // The MIP kernel over the decoded frames.
  zut_Offscreen accumulator;
  ok = ok && accumulator.Create(kDerivedGrey16, kSide, kSide, 0) == media::noErr;
  const double kernelMs = bench::BestMs(kRuns, [&] {
    std::memcpy(accumulator.GetPixMap()->baseAddr, frames[0]->GetPixMap()->baseAddr, sliceBytes);
    for (int s = 1; s < kSlices; ++s)
      ok = ok && FoldFrame(&accumulator, frames[s].get(), kProjectionMax) == media::noErr;
  });

  // numpy on the same values, as native samples.
  const std::string raw = (folder / "volume.u16").string();
  {
    std::vector<uint16_t> values(size_t(kSlices) * kSide * kSide);
    for (int s = 0; s < kSlices; ++s) {
      const auto* p = reinterpret_cast<const uint8_t*>(frames[s]->GetPixMap()->baseAddr);
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
          const uint8_t* b = p + y * rowBytes + 2 * x;
          values[(size_t(s) * kSide + y) * kSide + x] = static_cast<uint16_t>((b[0] << 8) | b[1]);
        }
    }
    std::ofstream out(raw, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()),
              std::streamsize(values.size() * sizeof(uint16_t)));
  }
  const double numpyMs = NumpyMaxMs(raw);

  // The cut of every X reslice frame out of the volume.
  dk_SliceGeometry g;
  ok = ok && ReadSliceGeometry(sequence.get(), 1, &g) == media::noErr;
  zut_Offscreen output;
  ok = ok && output.Create(kDerivedGrey16, kSide, kSlices, 0) == media::noErr;
  const double cutMs = bench::BestMs(kRuns, [&] {
    for (int j = 1; j <= kSide; ++j)
      CutResliceFrame(volume.bytes.get(), g, kResliceX, j, kSlices, output.GetPixMap());
  });

  // A whole MIP from the files beside decoding the frames alone.
  frames.clear();
  const double decodeMs = bench::BestMs(kRuns, [&] {
    for (int s = 1; s <= kSlices; ++s) {
      std::unique_ptr<zut_Offscreen> frame;
      ok = ok && DecodeSequenceFrame(s, sequence.get(), &frame) == media::noErr;
    }
  });
  const double mipMs = bench::BestMs(kRuns, [&] {
    ok = ok && MakeProjectionImage(1, kProjectionMax, sequence.get(), kSlices) != nullptr;
  });
  const double cachedMipMs = bench::BestMs(kRuns, [&] {
    ok = ok && MakeProjectionImage(1, kProjectionMax, sequence.get(), kSlices, &cache) != nullptr;
  });

  sequence.reset();
  DisposeRunTemporaryFolder();
  std::filesystem::remove_all(folder);
  if (!ok) {
    std::fprintf(stderr, "a derived series step failed\n");
    return 1;
  }
  std::printf("volume %zu bytes: memcpy %.1f ms\n", volumeBytes, memcpyMs);
  std::printf("MIP kernel %.1f ms, numpy max(axis=0) %.1f ms\n", kernelMs, numpyMs);
  std::printf("X reslice cut of %d frames %.1f ms\n", kSide, cutMs);
  std::printf("decoding %d frames %.1f ms, whole MIP from files %.1f ms, from the cache %.1f ms\n",
              kSlices, decodeMs, mipMs, cachedMipMs);
  if (numpyMs > 0)
    std::printf("goal\tderived_series/mip_kernel_vs_numpy_max\t%.2f\t<=1.5\n", kernelMs / numpyMs);
  std::printf("goal\tderived_series/mip_kernel_vs_memcpy\t%.2f\t<=2\n", kernelMs / memcpyMs);
  std::printf("goal\tderived_series/mpr_x_cut_vs_memcpy\t%.2f\t<=3\n", cutMs / memcpyMs);
  std::printf("goal\tderived_series/mip_from_files_vs_decode\t%.2f\t<=1.2\n", mipMs / decodeMs);
  return 0;
}
