// Cine in a frame grid, headless, over the application's frame cache as the program makes it at
// start-up and hands it to the grid: a 96-frame 512 x 512 8-bit XA written as JPEG baseline and a
// 100-frame 512 x 512 16-bit CT series. Each is first played cold at 30 frames per second, as a
// user first plays a series just opened: from its files, each frame decoded as it is shown (and
// kept by the frame cache as the program keeps it). Then every frame still missing is decoded
// into the frame cache through the viewer pipeline, and each is played from the cache once at 30
// and at 60 frames per second requested, on the system clock served every millisecond as the
// precise timer does. Every frame goes the whole way a user sees it: from the movie's sample
// into the raw offscreen, through the display stages (VOI window) and into the grid cell of the
// view. Reports frames drawn per second and dropped frames (frames the shown sequence skipped),
// with the per-frame work beside the frame time of the rate requested (the baseline), and ends
// with goal lines per series: no frame dropped in the cold play at 30 fps, none from the cache at
// 60 fps. Every frame carries the annotations (patient and study lines, frame counter, window
// values, orientation letters and ruler), drawn again with each frame; each series is also played
// from the cache without them, for comparison.

#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrploss.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/zut_App.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "imaging/zut_AppFrameCache.h"
#include "imaging/zut_ImageBuffer.h"
#include "kit/CP_Application.h"
#include "measure/AnnotationSet.h"
#include "media/MovieClock.h"
#include "media/Resources.h"
#include "resources/resources_init.h"
#include "tests/documents/viewer_doc_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSize = 512;
constexpr const char* kUid = "1.2.826.0.1.3680043.9.7777.9.";

void PutCommon(DcmDataset* ds, const std::string& series, int index, const char* modality) {
  ds->putAndInsertString(DCM_SOPInstanceUID,
                         (std::string(kUid) + series + ".1." + std::to_string(index)).c_str());
  ds->putAndInsertString(DCM_StudyInstanceUID, (std::string(kUid) + "2").c_str());
  ds->putAndInsertString(DCM_SeriesInstanceUID, (std::string(kUid) + series).c_str());
  ds->putAndInsertString(DCM_Modality, modality);
  ds->putAndInsertString(DCM_PatientName, "Bench^Cine");
  ds->putAndInsertString(DCM_InstanceNumber, std::to_string(index + 1).c_str());
  ds->putAndInsertUint16(DCM_Rows, Uint16(kSize));
  ds->putAndInsertUint16(DCM_Columns, Uint16(kSize));
  ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
  ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
  // What the annotations show: every corner holds texts and the ruler is calibrated.
  ds->putAndInsertString(DCM_PatientID, "B-0042");
  ds->putAndInsertString(DCM_PatientSex, "O");
  ds->putAndInsertString(DCM_StudyID, "7");
  ds->putAndInsertString(DCM_SeriesNumber, series.c_str());
  ds->putAndInsertString(DCM_InstitutionName, "Bench Hospital");
  ds->putAndInsertString(DCM_InstanceCreationDate, "20240115");
  ds->putAndInsertString(DCM_InstanceCreationTime, "101530");
  ds->putAndInsertString(DCM_ContrastBolusAgent, "Iohexol");
  ds->putAndInsertString(DCM_SliceThickness, "2.5");
  ds->putAndInsertString(DCM_SliceLocation, std::to_string(index * 2.5).c_str());
  ds->putAndInsertString(DCM_PositionerPrimaryAngle, "-30.0");
  ds->putAndInsertString(DCM_PositionerSecondaryAngle, "0.5");
  ds->putAndInsertString(DCM_PixelSpacing, "0.5\\0.5");
  ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
}

// One multi-frame file: a vessel-like bright band that moves over a smooth ground.
bool WriteXa(const std::string& path, int frames) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  ds->putAndInsertString(DCM_SOPClassUID, UID_XRayAngiographicImageStorage);
  PutCommon(ds, "3", 0, "XA");
  ds->putAndInsertUint16(DCM_BitsAllocated, 8);
  ds->putAndInsertUint16(DCM_BitsStored, 8);
  ds->putAndInsertUint16(DCM_HighBit, 7);
  ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
  ds->putAndInsertString(DCM_FrameTime, "33.3");
  ds->putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_FrameTime);
  ds->putAndInsertString(DCM_WindowCenter, "128");
  ds->putAndInsertString(DCM_WindowWidth, "256");
  std::vector<Uint8> pixels(size_t(kSize) * kSize * frames);
  for (int f = 0; f < frames; ++f) {
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const int band = std::abs(x - (y / 2 + f * 4) % kSize);
        const int v = band < 12 ? 230 - band * 4 : 40 + (x + y) / 8 + ((x * y + f) & 7);
        pixels[(size_t(f) * kSize + y) * kSize + x] = Uint8(std::clamp(v, 0, 255));
      }
    }
  }
  ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), pixels.size());
  DJ_RPLossy quality(90);
  if (ds->chooseRepresentation(EXS_JPEGProcess1, &quality).bad() ||
      !ds->canWriteXfer(EXS_JPEGProcess1)) {
    return false;
  }
  return file.saveFile(path.c_str(), EXS_JPEGProcess1).good();
}

bool WriteCt(const std::string& path, int index) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
  PutCommon(ds, "4", index, "CT");
  ds->putAndInsertUint16(DCM_BitsAllocated, 16);
  ds->putAndInsertUint16(DCM_BitsStored, 12);
  ds->putAndInsertUint16(DCM_HighBit, 11);
  ds->putAndInsertString(DCM_WindowCenter, "1024");
  ds->putAndInsertString(DCM_WindowWidth, "2048");
  std::vector<Uint16> pixels(size_t(kSize) * kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      pixels[size_t(y) * kSize + x] = Uint16(((x * 7 + y * 13 + index * 29) ^ (x * y)) & 0x0FFF);
  ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
  return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

// Records the sequence's frame each time the grid reports a drawn frame, and the run's end.
class Recorder : public CP_M_Listener {
 public:
  explicit Recorder(dk_SequenceBase* sequence) : sequence_(sequence) {}
  void ListenToMessage(const CP_Message& m) override {
    if (m.family != 17) return;
    if (GridNoticeOf(m.code) == kCineMessageFrameDrawn)
      shown.push_back(sequence_->GetCurrentFrame());
    if (GridNoticeOf(m.code) == kCineMessageEnded) ended = true;
  }
  std::vector<int32_t> shown;
  bool ended = false;

 private:
  dk_SequenceBase* sequence_;
};

struct Result {
  double drawnPerSecond = 0;
  int32_t dropped = -1;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

Result Play(const char* name, zut_FrameGrid& grid, dk_SequenceBase* sequence, float rate,
            int32_t drawMode) {
  Result result;
  const int32_t count = sequence->GetFrameCount();
  Recorder recorder(sequence);
  grid.CP_M_Broadcaster::AddListener(&recorder);
  (void)sequence->SetCurrentFrame(1);
  grid.SyncActiveItem(1, false);
  sequence->SetPlaybackRate(rate);
  if (grid.PlayCine(1, true, kCinePlayOnce) != media::noErr || !grid.IsCineRunning()) {
    std::printf("%s: the run did not start\n", name);
    grid.CP_M_Broadcaster::RemoveListener(&recorder);
    return result;
  }
  if (grid.GetCinePlayer()->State().drawMode != drawMode) {
    std::printf("%s: played in mode %d rather than %d\n", name,
                grid.GetCinePlayer()->State().drawMode, drawMode);
  }
  // A 1 ms precise timer: one turn at each millisecond; a turn that drew a frame times the
  // frame's whole way into the cell.
  std::vector<double> frameWorkMs;
  double longestTurnGapMs = 0;
  auto next = Clock::now();
  auto last = next;
  while (grid.IsCineRunning() && !recorder.ended) {
    const auto now = Clock::now();
    longestTurnGapMs =
        std::max(longestTurnGapMs, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
    const size_t before = recorder.shown.size();
    grid.ServeCine();
    if (recorder.shown.size() != before) {
      frameWorkMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - now).count());
    }
    next += std::chrono::milliseconds(1);
    std::this_thread::sleep_until(next);
  }
  result.drawnPerSecond = grid.GetMeasuredFrameRate();
  grid.StopCine(false);
  grid.CP_M_Broadcaster::RemoveListener(&recorder);

  result.dropped = 0;
  const std::vector<int32_t>& shown = recorder.shown;
  for (size_t i = 1; i < shown.size(); ++i) {
    const int32_t step = shown[i] - shown[i - 1];
    if (step > 1) {
      result.dropped += step - 1;
      std::printf("%s: after frame %d came frame %d\n", name, shown[i - 1], shown[i]);
    }
  }
  if (shown.empty()) {
    result.dropped = count;
  } else {
    result.dropped += shown.front() - 1 + count - shown.back();
  }
  std::printf(
      "%-3s %4.0f fps requested: %6.2f frames drawn per second, %d dropped of %d; "
      "per-frame work median %.2f ms, worst %.2f ms, beside a frame time of %.2f ms; "
      "longest wait between timer turns %.1f ms\n",
      name, rate, result.drawnPerSecond, result.dropped, count, Percentile(frameWorkMs, 0.5),
      Percentile(frameWorkMs, 1.0), 1000.0 / rate, longestTurnGapMs);
  return result;
}

// Every text and the ruler shown, or none.
void ShowAnnotations(dk_SequenceBase* sequence, bool on) {
  SequenceViewState* state = sequence->GetViewState();
  state->showDemographics = state->showScale = on ? 1 : 0;
  if (state->annotations != nullptr)
    state->annotations->showText = state->annotations->showRuler = on ? 1 : 0;
}

// A grid of one 512 x 512 cell over the sequence and the frame cache, as a browser window makes
// it.
bool Show(zut_FrameGrid& grid, CP_Pane& root, dk_SequenceBase* sequence, zut_ImageBuffer& frames) {
  sequence->GetViewState()->layoutRows = 1;
  sequence->GetViewState()->layoutColumns = 1;
  ShowAnnotations(sequence, true);
  zut_FrameGridProps props;
  props.bottom = kSize + 4;
  props.right = kSize + 24;
  props.barsBySide = 1;
  if (grid.Create(props, &root) != media::noErr) return false;
  grid.SetFrame(CP_Frame{0, 0, kSize + 4 + grid.GetScroller()->GetBarThickness(), kSize + 4},
                false);
  grid.GetFrameDoc()->SetFrameCacheTarget(&frames);
  grid.SetSequence(sequence);
  grid.SetCineClock(&media::SystemMovieClock());
  return grid.Update(kGridChangeCellSize);
}

// Every frame still missing decoded into the grid's frame cache through the viewer pipeline.
bool Cache(zut_FrameGrid& grid) {
  zut_GridBaseView* view = grid.GetView();
  view->SetSliceLimits(1000, 1000);
  view->Refresh();
  for (int pass = 0; pass < 10000 && view->FindItemToRender(1, false) != 0; ++pass) {
    view->DoBackgroundWork();
  }
  return grid.AreAllFramesCached();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  CP_KitStart kit(argc, argv);
  ostrel::InitResources();
  measure::InstallAnnotationSetBuilder(nullptr);
  if (!doctest::SetUpComponents() || media::OpenProgramResourceFile() != media::noErr) {
    std::fprintf(stderr, "the components could not be set up\n");
    return 1;
  }
  const auto dir =
      std::filesystem::temp_directory_path() / ("cine_play_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  OFLog::configure(OFLogger::WARN_LOG_LEVEL);
  DJEncoderRegistration::registerCodecs();
  const std::string xa = (dir / "xa.dcm").string();
  const bool xaWritten = WriteXa(xa, 96);
  DJEncoderRegistration::cleanup();
  std::vector<std::string> ct;
  bool ctWritten = true;
  for (int i = 0; i < 100 && ctWritten; ++i) {
    ct.push_back((dir / ("ct" + std::to_string(1000 + i) + ".dcm")).string());
    ctWritten = WriteCt(ct.back(), i);
  }
  if (!xaWritten || !ctWritten) {
    std::fprintf(stderr, "the series could not be written\n");
    std::filesystem::remove_all(dir);
    return 1;
  }
  int status = 0;
  std::vector<std::pair<const char*, Result>> cold, at60;
  {
    // One frame cache for the run, as the program has.
    const auto appCache = MakeAppFrameCache(kFrameCacheBudget, kFrameCacheStagingSize);
    zut_ImageBuffer& frames = static_cast<zut_AppFrameCache&>(*appCache).Buffer();
    struct Series {
      const char* name;
      std::vector<std::string> paths;
    };
    const Series all[] = {{"xa", {xa}}, {"ct", ct}};
    for (const Series& s : all) {
      auto sequence = doctest::MakeSequence(s.paths);
      if (sequence == nullptr || sequence->GetFrameCount() < 2) {
        std::fprintf(stderr, "%s could not be opened\n", s.name);
        status = 1;
        continue;
      }
      CP_Pane root(CP_Frame{0, 0, kSize + 40, kSize + 8});
      zut_FrameGrid grid;
      if (!Show(grid, root, sequence.get(), frames)) {
        std::fprintf(stderr, "%s: the grid could not be laid out\n", s.name);
        status = 1;
        continue;
      }
      // Cold: from the files, each frame decoded as it is shown.
      const std::string files = std::string(s.name) + " cold, from the files";
      cold.emplace_back(s.name, Play(files.c_str(), grid, sequence.get(), 30, kCineDrawFromFiles));
      const auto fillStart = Clock::now();
      if (!Cache(grid)) {
        std::fprintf(stderr, "%s: the frames could not all be cached\n", s.name);
        status = 1;
        continue;
      }
      std::printf("%-3s %d frames decoded into the cache in %.2f s\n", s.name,
                  sequence->GetFrameCount(),
                  std::chrono::duration<double>(Clock::now() - fillStart).count());
      ShowAnnotations(sequence.get(), false);
      const std::string bare = std::string(s.name) + " without annotations";
      (void)Play(bare.c_str(), grid, sequence.get(), 60, kCineDrawFromCache);
      ShowAnnotations(sequence.get(), true);
      (void)Play(s.name, grid, sequence.get(), 30, kCineDrawFromCache);
      at60.emplace_back(s.name, Play(s.name, grid, sequence.get(), 60, kCineDrawFromCache));
      grid.SetSequence(nullptr);
    }
  }
  for (const auto& [name, r] : cold) {
    std::printf("goal\tcine_play/%s_cold_dropped_at_30fps\t%d\t<=0\n", name, r.dropped);
  }
  for (const auto& [name, r] : at60) {
    std::printf("goal\tcine_play/%s_dropped_at_60fps\t%d\t<=0\n", name, r.dropped);
  }
  std::filesystem::remove_all(dir);
  return status;
}
