// render_frame: a window/level drag on a decoded frame. A 512 x 512 and a 2048 x 2048 16-bit CT
// frame are decoded into the application's frame cache (as the program makes it at start-up,
// seen by the viewer document as the grid hands it over); then, per step, the window changes,
// the display stages run again and the frame is drawn scaled into a 1024 x 1024 32-bit port. The
// same for a full re-render of the cached frame (read back from the cache, not decoded). The
// baseline is a memory copy of the port's bytes or of the frame's stored bytes, whichever is
// larger, in the same run: a window step reads every stored sample of the frame (each port pixel
// of the large frame is the mean of four) and writes every pixel of the port, so a copy of the
// 4 MB port alone moves half of what the 8 MB frame holds. The cold first render (the
// frame decoded from its file, stored in the cache, through the display stages and drawn) is
// timed too, with the frame cache emptied before each run; it is held to the time a person takes
// as at once (100 ms) for the large frame and to a 60 Hz frame time for the small one. The draw
// into a 1024 x 1024 cell of a screen of device pixel ratio 2 (2048 x 2048 pixels) is timed
// against the same draw at ratio 1: the pixel count grows four times, the time may grow as much
// and a tenth more. Prints one goal line per frame size for each.

#include <dcmtk/dcmdata/dctk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/zut_App.h"
#include "bench/bench_dicom.h"
#include "dicom_model/dk_FrameInfo.h"
#include "documents/zut_ImageBufferCache.h"
#include "documents/zut_QTViewerDoc.h"
#include "imaging/zut_AppFrameCache.h"
#include "media/GWorld.h"
#include "media/PixMap.h"
#include "tests/documents/viewer_doc_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs `before` untimed ahead of every timed run of `fn`.
template <typename Fn, typename Before>
double MedianMilliseconds(int runs, Fn&& fn, Before&& before) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    before();
    const auto start = Clock::now();
    fn(i);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

template <typename Fn>
double MedianMilliseconds(int runs, Fn&& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn(i);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

bool WriteCt(const std::string& path, int size) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.9.7777.2.1");
  ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.9.7777.2.2");
  ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.9.7777.2.3");
  ds->putAndInsertString(DCM_Modality, "CT");
  ds->putAndInsertString(DCM_PatientName, "Bench^Render");
  bench::PutGreyImage(ds, Uint16(size), Uint16(size), 16, 12);
  ds->putAndInsertString(DCM_RescaleIntercept, "-1024");
  ds->putAndInsertString(DCM_RescaleSlope, "1");
  std::vector<Uint16> pixels(size_t(size) * size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      pixels[size_t(y) * size + x] = Uint16(((x * 7 + y * 13) ^ (x * y)) & 0x0FFF);
  ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
  return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

struct Result {
  double cold = 0, window = 0, stages = 0, draw = 0, rerender = 0, copy = 0, frameCopy = 0;
  // The draws into the cell of a screen of ratio 1 and of ratio 2, each from out of the caches.
  double coldDraw = 0, denseDraw = 0;
};

bool Measure(const std::string& path, int size, int runs, Result* out) {
  auto sequence = doctest::MakeSequence({path});
  if (sequence == nullptr) return false;
  const auto appCache = MakeAppFrameCache(kFrameCacheBudget, kFrameCacheStagingSize);
  zut_ImageBuffer& frames = static_cast<zut_AppFrameCache&>(*appCache).Buffer();
  zut_ImageBufferCache cache(&frames);
  zut_QTViewerDoc doc;
  doc.SetPictureCache(&cache);
  if (doc.SetSequence(sequence.get()) != media::noErr) return false;

  media::GWorldPtr port = nullptr;
  const media::Rect bounds = media::MakeRect(0, 0, 1024, 1024);
  if (media::QTNewGWorld(&port, 32, &bounds, nullptr, nullptr, 0) != media::noErr) return false;
  media::PixMapHandle pm = media::GetGWorldPixMap(port);
  const size_t bytes = size_t(media::QTGetPixMapHandleRowBytes(pm)) * 1024;
  std::vector<uint8_t> copy(bytes);
  bool ok = true;

  // Cold: nothing of the frame cached. The last run leaves the frame in the cache.
  out->cold = MedianMilliseconds(std::max(3, runs / 4), [&](int) {
    frames.RemoveAll();
    ok &= doc.RenderFrame() == media::noErr;
    ok &= doc.DrawIntoGWorld(port, nullptr, nullptr, kDocTransferMode, nullptr) == media::noErr;
  });
  ok &= frames.Entries().size() == 1;

  out->window = MedianMilliseconds(runs, [&](int i) {
    ok &= doc.SetWindow(uint32_t(400 + 8 * (i % 100)), 1000 + 5 * (i % 200), true) == media::noErr;
    ok &= doc.RefreshDisplayStages() == media::noErr;
    ok &= doc.DrawIntoGWorld(port, nullptr, nullptr, kDocTransferMode, nullptr) == media::noErr;
  });
  out->stages = MedianMilliseconds(runs, [&](int i) {
    ok &= doc.SetWindow(uint32_t(400 + 8 * (i % 100)), 1000 + 5 * (i % 200), true) == media::noErr;
    ok &= doc.RefreshDisplayStages() == media::noErr;
  });
  out->draw = MedianMilliseconds(runs, [&](int) {
    ok &= doc.DrawIntoGWorld(port, nullptr, nullptr, kDocTransferMode, nullptr) == media::noErr;
  });
  // The cell's draws at the two ratios as in a drag's step: the window changed and the stages
  // run again (untimed; their cost does not depend on the screen), then the draw into the cell,
  // whose pixels are out of the caches as a window's are by then (it has since read them all
  // and written its own): else a 4 MB port that the caches hold from the draw before would be
  // set against one of 16 MB that they cannot.
  media::GWorldPtr dense = nullptr;
  if (media::NewGWorldForScreen(&dense, 32, &bounds, 2.0) != media::noErr) return false;
  std::vector<uint8_t> evict(size_t{96} << 20);
  uint8_t pass = 0;
  int step = 0;
  auto evictCaches = [&] {
    std::memset(evict.data(), ++pass, evict.size());
    asm volatile("" : : "r"(evict.data()) : "memory");
    ++step;
    ok &= doc.SetWindow(uint32_t(400 + 8 * (step % 100)), 1000 + 5 * (step % 200), true) ==
          media::noErr;
    ok &= doc.RefreshDisplayStages() == media::noErr;
  };
  out->denseDraw = MedianMilliseconds(
      runs,
      [&](int) {
        ok &=
            doc.DrawIntoGWorld(dense, nullptr, nullptr, kDocTransferMode, nullptr) == media::noErr;
      },
      evictCaches);
  out->coldDraw = MedianMilliseconds(
      runs,
      [&](int) {
        ok &= doc.DrawIntoGWorld(port, nullptr, nullptr, kDocTransferMode, nullptr) == media::noErr;
      },
      evictCaches);
  media::DisposeGWorld(dense);
  out->rerender = MedianMilliseconds(runs, [&](int) {
    ok &= doc.RenderFrame() == media::noErr;
    ok &= doc.DrawIntoGWorld(port, nullptr, nullptr, kDocTransferMode, nullptr) == media::noErr;
  });
  out->copy = MedianMilliseconds(runs * 4, [&](int) {
    std::memcpy(copy.data(), media::GetPixBaseAddr(pm), bytes);
    asm volatile("" : : "r"(copy.data()) : "memory");
  });
  const size_t frameBytes = size_t(size) * size * 2;
  std::vector<uint8_t> frameFrom(frameBytes, 1), frameTo(frameBytes);
  out->frameCopy = MedianMilliseconds(runs * 4, [&](int) {
    std::memcpy(frameTo.data(), frameFrom.data(), frameBytes);
    asm volatile("" : : "r"(frameTo.data()) : "memory");
  });
  media::DisposeGWorld(port);
  return ok && frames.Entries().size() == 1;
}

}  // namespace

int main() {
  if (!doctest::SetUpComponents()) {
    std::fprintf(stderr, "the components could not be set up\n");
    return 1;
  }
  const auto dir =
      std::filesystem::temp_directory_path() / ("render_frame_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  int status = 0;
  for (int size : {512, 2048}) {
    const std::string path = (dir / ("ct" + std::to_string(size) + ".dcm")).string();
    Result r;
    if (!WriteCt(path, size) || !Measure(path, size, size == 512 ? 60 : 20, &r)) {
      std::fprintf(stderr, "%d x %d: the frame could not be rendered\n", size, size);
      status = 1;
      continue;
    }
    std::printf(
        "render_frame/%d\tcold render+draw %.3f ms\twindow+draw %.3f ms (stages %.3f, draw %.3f)\t"
        "re-render+draw %.3f ms\tport copy %.3f ms\tframe copy %.3f ms\n",
        size, r.cold, r.window, r.stages, r.draw, r.rerender, r.copy, r.frameCopy);
    std::printf("render_frame/%d\tcell draw at ratio 1 %.3f ms\tat ratio 2 %.3f ms\n", size,
                r.coldDraw, r.denseDraw);
    // A small frame within one frame of a 60 Hz display, a large one within what a person
    // takes as at once.
    const double coldMs = size == 512 ? 1000.0 / 60 : 100.0;
    std::printf("goal\trender_frame/cold_%d_vs_%s\t%.2f\t<=1\n", size,
                size == 512 ? "60hz_frame" : "100ms", r.cold / coldMs);
    std::printf("goal\trender_frame/window_%d_vs_larger_copy\t%.2f\t<=4\n", size,
                r.window / std::max(r.copy, r.frameCopy));
    std::printf("goal\trender_frame/cell_1024_ratio2_vs_ratio1_%d\t%.2f\t<=4.4\n", size,
                r.denseDraw / r.coldDraw);
  }
  std::filesystem::remove_all(dir);
  return status;
}
