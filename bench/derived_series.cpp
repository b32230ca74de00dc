// Derived series of a generated CT of 300 slices of 512 x 512 16-bit pixels, timed beside their
// baselines in the same run:
//  - the MIP kernel (the fold of 299 decoded frames into the first) beside numpy's
//    max(axis=0) of the same array (when /usr/bin/python3 has numpy) and a memcpy of the volume;
//  - the cut of every X reslice frame out of the volume beside a memcpy of the volume;
//  - a whole MIP from the files (decoding, folding, writing the object) beside decoding the
//    frames alone.
// The frames are decoded and put in a frame cache first, as the viewer's grid would have them.
//
// Then end to end, on a generated CT of 600 slices of 512 x 512 loaded as the Open command loads
// a folder, each derived series made through the window controller's own calls (its derived
// series part, with the shared progress dialog of an offscreen Qt application), beside a floor
// measured in the same run:
//  - MPR (both reslices, from the command to the last reslice written and opened) beside
//    decoding the 600 frames one after the other plus one plain write of the reslices' bytes
//    (one file of twice the volume); first with the frame cache empty, then with the 600 frames
//    in it as the grid leaves them; and the peak resident memory the MPR adds
//    (/proc/self/status VmHWM, reset before it) over the volume's bytes;
//  - MIP from the files beside decoding the frames;
//  - mask subtraction (DSA), mask frame 1 over frames 2..600: what the window's command leaves
//    to the frame grid's work ahead, every frame of the range decoded with the mask through the
//    grid document into the frame cache, beside the same frames decoded and cached plainly.
//    Target 1.5: the plain frames cost one pass over the file's bytes and one spool write each;
//    the subtraction (about the middle of the mask's values) adds one pass over the frame and
//    the mask, shared out to every core, the mask's range being read once per mask;
//  - split into four parts and their rejoining through the window's commands beside making the
//    series' frame records once. Target 4: splitting makes each record once, rejoining once
//    more, and the tree gains and loses four sequences.
// Medians of several runs (--runs N, 5 by default), the floors and the measures taken in turns;
// --end-to-end leaves out the kernels. Goal lines name the core set when the program may run on
// fewer than all processors (taskset -c 0,1 gives "/cores_0,1"), as bench/peers names them.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_FileUtils.h"
#include "bench/bench_dicom.h"
#include "bench/bench_timing.h"
#include "components/ComponentFrame.h"
#include "components/MaskSubtraction.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_Message.h"
#include "dicom_model/dk_Sequence.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGridDoc.h"
#include "imaging/CImporterPlus.h"
#include "imaging/dk_DerivedFrames.h"
#include "imaging/dk_ProjectionEngine.h"
#include "imaging/dk_ResliceEngine.h"
#include "imaging/zut_ImageBuffer.h"
#include "imaging/zut_ImageSource.h"
#include "imaging/zut_Offscreen.h"
#include "media/GWorld.h"
#include "media/MediaLayer.h"
#include "resources/resources_init.h"
#include "windows/DOControllerDerived.h"

namespace {

struct Goal {
  std::string name;
  double measured;
  const char* target;
};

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

// The kernels on 300 slices.
bool RunKernels(std::vector<Goal>* goals) {
  char pattern[] = "/tmp/ostrel-derived-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  const std::filesystem::path folder = pattern;
  SetRunTempParentFolder(folder.string());

  auto sequence = std::make_unique<dk_Sequence>();
  for (int s = 0; s < kSlices; ++s) {
    const std::string path = (folder / ("CT" + std::to_string(s + 1) + ".dcm")).string();
    if (!WriteSlice(path, s)) {
      std::fprintf(stderr, "could not write the test files\n");
      return false;
    }
    auto file = std::make_unique<dk_ImageFile>();
    if (file->OpenImageSource(kOpenDicom, dk_FileSpec(path, false)) != media::noErr) return false;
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
    return false;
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
    return false;
  }
  std::printf("volume %zu bytes: memcpy %.1f ms\n", volumeBytes, memcpyMs);
  std::printf("MIP kernel %.1f ms, numpy max(axis=0) %.1f ms\n", kernelMs, numpyMs);
  std::printf("X reslice cut of %d frames %.1f ms\n", kSide, cutMs);
  std::printf("decoding %d frames %.1f ms, whole MIP from files %.1f ms, from the cache %.1f ms\n",
              kSlices, decodeMs, mipMs, cachedMipMs);
  if (numpyMs > 0) goals->push_back({"mip_kernel_vs_numpy_max", kernelMs / numpyMs, "<=1.5"});
  goals->push_back({"mip_kernel_vs_memcpy", kernelMs / memcpyMs, "<=2"});
  goals->push_back({"mpr_x_cut_vs_memcpy", cutMs / memcpyMs, "<=3"});
  goals->push_back({"mip_engine_from_files_vs_decode", mipMs / decodeMs, "<=1.2"});
  return true;
}

// --- end to end --------------------------------------------------------------------------------

constexpr int kE2ESlices = 600;
int gE2ERuns = 5;

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A /proc/self/status figure in bytes ("VmRSS", "VmHWM").
int64_t StatusBytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0)
      return std::atoll(line.c_str() + prefix.size()) * 1024;
  return -1;
}

// The peak resident set starts again from the present one.
bool ResetPeakMemory() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return out.good();
}

// What the derived series part asks of the window: the current sequence, nothing else shown.
class BenchHost final : public DODerivedSeries::Host {
 public:
  dk_SequenceBase* GetCurrentSequence() const override { return current; }
  void ShowAsCurrent(dk_SequenceBase* sequence) override { current = sequence; }
  void ShowInDataView(dk_SequenceBase*) override {}
  void SequencesChanged(dk_DicomBaseElem*) override {}
  void CountsStale() override {}
  void SequenceLeaving(dk_SequenceBase*) override {}

  dk_SequenceBase* current = nullptr;
};

// Slice n (from 0) of the end-to-end CT: a body with a sphere along the stack.
std::vector<Uint16> E2ESlicePixels(int n) {
  std::vector<Uint16> pixels(size_t(kSide) * kSide);
  const double t = (n - (kE2ESlices - 1) / 2.0) / ((kE2ESlices - 1) / 2.0);
  const double r2 = std::max(0.0, 1 - t * t) * 150.0 * 150.0;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const int dx = x - kSide / 2, dy = y - kSide / 2;
      Uint16 v = Uint16((x * 3 + y * 5 + n) % 64);
      if (dx * dx + dy * dy * 2 < 230 * 230) v = Uint16(1024 + 40 + (x * 7 + y * 13 + n * 5) % 97);
      if (dx * dx + dy * dy < r2) v = Uint16(1024 + 600 + (x + y) % 31);
      pixels[size_t(y) * kSide + x] = v;
    }
  return pixels;
}

// Every sequence below the element, depth first.
void CollectSequences(dk_DicomBaseElem* e, std::vector<dk_SequenceBase*>* out) {
  for (dk_DicomBaseElem* c = e->FirstChild(); c != nullptr; c = c->Next()) {
    if (auto* s = dynamic_cast<dk_SequenceBase*>(c)) {
      out->push_back(s);
      continue;
    }
    CollectSequences(c, out);
  }
}

std::vector<dk_SequenceBase*> DerivedOf(dk_PatientListRoot& root, dk_SequenceBase* source) {
  std::vector<dk_SequenceBase*> all, derived;
  CollectSequences(&root, &all);
  for (dk_SequenceBase* s : all)
    if (s != source && s->GetSourceSequence() == source) derived.push_back(s);
  return derived;
}

int64_t FolderBytes(const std::filesystem::path& folder) {
  int64_t bytes = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec)) bytes += int64_t(it->file_size(ec));
  return bytes;
}

bool RunEndToEnd(std::vector<Goal>* goals) {
  char pattern[] = "/tmp/ostrel-derived-e2e-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  const std::filesystem::path made = pattern;
  const std::filesystem::path images = made / "ct", temp = made / "temp";
  std::filesystem::create_directories(images);
  std::filesystem::create_directories(temp);
  SetRunTempParentFolder(temp.string());
  const bench::CtSeries series{"1.2.826.0.1.3680043.10.1469.84", "E2E^CT", "E2E"};
  for (int n = 0; n < kE2ESlices; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "CT%04d.dcm", n + 1);
    if (!bench::WriteCtSlice((images / name).string(), series, n + 1, kSide, E2ESlicePixels(n))) {
      std::fprintf(stderr, "could not write the end-to-end files\n");
      return false;
    }
  }
  bool ok = true;
  {
    dk_PatientListRoot root;
    ok = root.LoadFileSet(nullptr, dk_FileSpec(images.string(), true), false) == media::noErr;
    std::vector<dk_SequenceBase*> sequences;
    if (ok) CollectSequences(&root, &sequences);
    dk_SequenceBase* source = sequences.size() == 1 ? sequences[0] : nullptr;
    if (source == nullptr || source->GetFrameCount() != kE2ESlices) {
      std::fprintf(stderr, "the end-to-end folder did not load as one sequence of %d frames\n",
                   kE2ESlices);
      return false;
    }
    zut_ImageBuffer cache;
    cache.EnsureScratchBuffer();
    zut_ImageBuffer* cacheLink = &cache;
    DOTablePort* table = nullptr;
    DOIndexStripPort* strip = nullptr;
    DOWindowPort* window = nullptr;
    BenchHost host;
    DODerivedSeries derived(host, DODerivedSeries::Links{table, strip, cacheLink, window});

    // Floors.
    const uint64_t volumeBytes = uint64_t(kSide) * kSide * 2 * kE2ESlices;
    std::vector<uint8_t> written(volumeBytes, 1);
    auto decodeAll = [&] {
      const auto start = Clock::now();
      for (int f = 1; f <= kE2ESlices; ++f) {
        std::unique_ptr<zut_Offscreen> frame;
        ok = ok && DecodeSequenceFrame(f, source, &frame) == media::noErr && frame != nullptr;
      }
      return MsSince(start);
    };
    auto writeReslices = [&] {
      const std::string path = (temp / "floor.raw").string();
      const auto start = Clock::now();
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ok = ok && fd >= 0;
      for (int k = 0; k < 2 && fd >= 0; ++k) {
        size_t done = 0;
        while (done < written.size()) {
          const ssize_t n = ::write(fd, written.data() + done, written.size() - done);
          if (n <= 0) {
            ok = false;
            break;
          }
          done += size_t(n);
        }
      }
      if (fd >= 0) ::close(fd);
      const double ms = MsSince(start);
      ::unlink(path.c_str());
      return ms;
    };
    auto deleteDerived = [&] {
      for (dk_SequenceBase* d : DerivedOf(root, source)) {
        host.current = d;
        derived.Delete(d);
      }
      host.current = source;
    };
    const int64_t mprPayload = int64_t(1) * 1000000 + int64_t(kE2ESlices) * 10 + 3;
    auto mpr = [&](double* peakRatio, int64_t* tempBytes) {
      host.current = source;
      const int64_t before = StatusBytes("VmRSS");
      const bool reset = ResetPeakMemory();
      const auto start = Clock::now();
      derived.OnReformat(kMsgCodeCalculateMPR, dk_Payload(mprPayload));
      const double ms = MsSince(start);
      const int64_t peak = StatusBytes("VmHWM");
      if (peakRatio != nullptr)
        *peakRatio = reset && before > 0 ? double(peak - before) / double(volumeBytes) : -1;
      const auto made = DerivedOf(root, source);
      int32_t frames = 0;
      for (dk_SequenceBase* d : made) frames += d->GetFrameCount();
      ok = ok && made.size() == 2 && frames == 2 * kSide;
      if (tempBytes != nullptr) *tempBytes = FolderBytes(temp);
      deleteDerived();
      return ms;
    };
    auto mip = [&] {
      host.current = source;
      const auto start = Clock::now();
      derived.OnProjection(kMsgCodeCalculateMIP, dk_Payload(int64_t(1) * 100000 + kE2ESlices));
      const double ms = MsSince(start);
      ok = ok && DerivedOf(root, source).size() == 1;
      deleteDerived();
      return ms;
    };

    std::vector<double> decodeMs, writeMs, mprMs, mprPeak, mipMs, cachedMprMs, cachedPeak;
    int64_t tempBytes = 0;
    for (int run = 0; run < gE2ERuns && ok; ++run) {
      decodeMs.push_back(decodeAll());
      writeMs.push_back(writeReslices());
      double peak = 0;
      mprMs.push_back(mpr(&peak, &tempBytes));
      mprPeak.push_back(peak);
      mipMs.push_back(mip());
    }
    // The frames in the frame cache, as the grid's work ahead leaves them.
    for (int f = 1; f <= kE2ESlices && ok; ++f) {
      std::unique_ptr<zut_Offscreen> frame;
      ok = DecodeSequenceFrame(f, source, &frame) == media::noErr && frame != nullptr;
      int32_t frameKey = 0;
      uint32_t ownerKey = 0;
      source->GetFrameCacheKey(f, &frameKey, &ownerKey);
      FrameStoreRequest request;
      request.world = ok ? frame->GetGWorld() : nullptr;
      request.frameKey = frameKey;
      request.ownerKey = static_cast<int32_t>(ownerKey);
      ok = ok && cache.StoreFrame(&request) == media::noErr;
    }
    for (int run = 0; run < gE2ERuns && ok; ++run) {
      double peak = 0;
      cachedMprMs.push_back(mpr(&peak, nullptr));
      cachedPeak.push_back(peak);
    }
    cache.RemoveAll();

    // Mask subtraction over the series as the frame grid's work ahead renders it once the
    // window's command has set the sequence's subtraction: every frame of the range through the
    // grid document into the frame cache; the floor, the same frames rendered plain.
    auto renderAll = [&](bool subtract, float shift) {
      SequenceViewState* state = source->GetViewState();
      ok = ok && state != nullptr;
      if (!ok) return 0.0;
      state->subtractionOn = subtract ? 1 : 0;
      state->maskFrame = 1;
      state->contrastFirst = 2;
      state->contrastLast = kE2ESlices;
      state->maskShift[0] = state->maskShift[1] = shift;
      double ms = 0;
      {
        zut_FrameGridDoc doc;
        doc.SetFrameCacheTarget(&cache);
        doc.SetSequence(source);
        doc.SetLineCount(3);
        doc.SetOrientation(1);
        ok = ok && doc.SetCellSize(128, 128) == media::noErr && doc.Rebuild(kGridChangeItemCount);
        const auto start = Clock::now();
        for (int32_t item = 1; item <= kE2ESlices && ok; ++item)
          ok = doc.CacheItemFrame(item, kFramePriorityRender, kFramePriorityRender) == media::noErr;
        ms = MsSince(start);
      }
      state->subtractionOn = 0;
      state->maskFrame = state->contrastFirst = state->contrastLast = 0;
      state->maskShift[0] = state->maskShift[1] = 0;
      cache.RemoveAll();
      return ms;
    };
    std::vector<double> plainMs, dsaMs, shiftedMs;
    const uint64_t maskPassesBefore = dicom::MaskRangePassCount();
    for (int run = 0; run < gE2ERuns && ok; ++run) {
      plainMs.push_back(renderAll(false, 0));
      dsaMs.push_back(renderAll(true, 0));
      shiftedMs.push_back(renderAll(true, 0.5f));
    }
    const uint64_t maskPasses = dicom::MaskRangePassCount() - maskPassesBefore;

    // Split into four parts and rejoined, through the window's commands; the floor, the frame
    // records of the whole series made once.
    std::vector<double> splitMs, recordsMs;
    for (int run = 0; run < gE2ERuns && ok; ++run) {
      {
        const auto start = Clock::now();
        dk_Sequence records;
        records.BuildSubset(source, 1, 1, 1);
        recordsMs.push_back(MsSince(start));
        ok = records.GetFrameCount() == kE2ESlices;
      }
      host.current = source;
      const auto start = Clock::now();
      derived.OnSplit(4);
      dk_SequenceBase* part = host.current;
      ok = ok && part != nullptr && part != source && part->GetSplitPartCount() == 4;
      if (ok) derived.OnSplit(0);
      splitMs.push_back(MsSince(start));
      // The rejoined sequence stands where the source stood.
      source = host.current;
      ok = ok && source != nullptr && source->GetSplitPart() == 0 &&
           source->GetFrameCount() == kE2ESlices;
    }
    if (!ok) {
      std::fprintf(stderr, "an end-to-end step failed\n");
      return false;
    }
    const double floorMs = Median(decodeMs) + Median(writeMs);
    std::printf("end to end, %d slices of %d x %d (%.0f MB), medians of %d runs:\n", kE2ESlices,
                kSide, kSide, volumeBytes / 1048576.0, gE2ERuns);
    std::printf("  floor: decoding the frames %.0f ms + writing the reslices' bytes %.0f ms\n",
                Median(decodeMs), Median(writeMs));
    std::printf(
        "  MPR from the files %.0f ms (peak memory added %.2f x the volume, temporary "
        "folder %.0f MB), from the cache %.0f ms (%.2f x)\n",
        Median(mprMs), Median(mprPeak), tempBytes / 1048576.0, Median(cachedMprMs),
        Median(cachedPeak));
    std::printf("  MIP from the files %.0f ms\n", Median(mipMs));
    std::printf(
        "  mask subtraction of %d frames into the frame cache %.0f ms (shifted by half a "
        "pixel %.0f ms), the frames plain %.0f ms\n",
        kE2ESlices - 1, Median(dsaMs), Median(shiftedMs), Median(plainMs));
    std::printf("  the masks read for their value range %llu times in %d subtracted series\n",
                static_cast<unsigned long long>(maskPasses), 2 * gE2ERuns);
    std::printf("  split into 4 and rejoined %.1f ms, the frame records made once %.2f ms\n",
                Median(splitMs), Median(recordsMs));
    goals->push_back({"mpr_end_to_end_vs_floor", Median(mprMs) / floorMs, "<=2"});
    goals->push_back({"mpr_from_cache_end_to_end_vs_floor", Median(cachedMprMs) / floorMs, "<=2"});
    goals->push_back({"mpr_peak_memory_vs_volume", Median(mprPeak), "<=1.3"});
    goals->push_back({"mpr_from_cache_peak_memory_vs_volume", Median(cachedPeak), "<=1.3"});
    goals->push_back({"mip_from_files_vs_decode", Median(mipMs) / Median(decodeMs), "<=1.2"});
    goals->push_back({"dsa_vs_plain_frames", Median(dsaMs) / Median(plainMs), "<=1.5"});
    goals->push_back({"split_rejoin_vs_frame_records", Median(splitMs) / Median(recordsMs), "<=4"});
  }
  DisposeRunTemporaryFolder();
  std::error_code ec;
  std::filesystem::remove_all(made, ec);
  return true;
}

// "/cores_0,1" when the program may run on fewer than all processors, else nothing.
std::string CoreSetSuffix() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "";
  const long all = sysconf(_SC_NPROCESSORS_ONLN);
  if (CPU_COUNT(&set) >= all) return "";
  std::string list;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) list += (list.empty() ? "" : ",") + std::to_string(c);
  return "/cores_" + list;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  ostrel::InitResources();
  if (media::InitializeMediaLayer() != media::noErr ||
      dicom::RegisterDicomComponents() != media::noErr) {
    std::fprintf(stderr, "the media layer could not be set up\n");
    return 1;
  }
  EnsureImporterPlusFactory();
  InstallImageSourceFactory();
  // --end-to-end: the end-to-end measures alone; --runs N: that many runs of each.
  bool kernels = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--end-to-end") == 0) kernels = false;
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      gE2ERuns = std::max(1, std::atoi(argv[++i]));
  }
  std::vector<Goal> goals;
  FILE* load = std::fopen("/proc/loadavg", "r");
  char loadText[64] = "";
  if (load != nullptr) {
    if (std::fgets(loadText, sizeof loadText, load) == nullptr) loadText[0] = 0;
    std::fclose(load);
  }
  std::printf("load at the start: %s", loadText);
  if (kernels && !RunKernels(&goals)) return 1;
  if (!RunEndToEnd(&goals)) return 1;
  const std::string suffix = CoreSetSuffix();
  for (const Goal& g : goals)
    std::printf("goal\tderived_series/%s%s\t%.2f\t%s\n", g.name.c_str(), suffix.c_str(), g.measured,
                g.target);
  return 0;
}
