// big_inputs: reads the largest inputs of three readers as the program does and prints the time
// of each, with its goal (each under 2 s: one that held up a window for minutes must not hold it
// up for more than a moment):
//   - the annotation layout file at its largest (1 MiB, the most that is read), four ways: a
//     quarter of a million children under the root, one rule of 60,000 modalities, 10,000
//     entries of a top corner and 10,000 of a bottom corner; read as a new sequence's
//     annotations are made; and the bottom-corner file at half the size, whose time is half
//     (goal: the full file takes at most 2.5 times as long, as a reading linear in the entries
//     does);
//   - the preferences file with the longest lists it may hold (4,096 level presets), read as the
//     program's start reads it and saved back; and one of 30,000 presets, which is refused;
//   - 20,000 query responses (10,000 studies answered twice) read into the results table, sorted
//     and their duplicates dropped, as after a query.
// Build it in a Release tree (see README) for real numbers.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <unistd.h>

#include <QtWidgets/QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/dk_PreferencesFile.h"
#include "app/zut_Alerts.h"
#include "app/zut_SystemSettings.h"
#include "bench/bench_timing.h"
#include "dicom_model/dk_Annotations.h"
#include "measure/AnnotationLayoutFile.h"
#include "media/AtomContainer.h"
#include "media/ByteOrder.h"
#include "net/dk_QueryRuns.h"
#include "tables/zut_QueryResultsTable.h"

namespace {

namespace fs = std::filesystem;

constexpr double kGoalMs = 2000;

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Goal(const char* name, double ms) {
  std::printf("goal\tbig_inputs/%s_ms\t%.0f\t<=%.0f\n", name, ms, kGoalMs);
}

// Whole pieces up to `bytes`.
std::string Repeat(const std::string& piece, size_t bytes) {
  std::string text;
  while (text.size() + piece.size() <= bytes) text += piece;
  return text;
}

std::string Layout(const std::string& entries) {
  return "<?xml version=\"1.0\"?>\n<annotations>\n" + entries + "\n</annotations>\n";
}

const std::string kEntry =
    "<DICOMElement><group>0x0020</group><element>0x0010</element><position>TopLeft</position>";
const std::string kBottomEntry =
    "<DICOMElement><group>0x0020</group><element>0x0010</element><position>BottomLeft</position>";

bool Layouts(const fs::path& root) {
  const fs::path path = root / "zut_annotations.xml";
  measure::SetAnnotationLayoutPaths({path.string()});
  const size_t room = measure::kMaxLayoutFileBytes - 300;
  const struct {
    const char* name;
    std::string text;
  } files[] = {
      {"layout_1MiB_many_children",
       Layout(Repeat("<x/>", room - 150) + kEntry + "</DICOMElement>")},
      {"layout_1MiB_long_rule",
       Layout(kEntry + "<modalities><apply>all</apply>" + Repeat("<deny>MR</deny>", room - 200) +
              "</modalities></DICOMElement>")},
      {"layout_1MiB_many_entries", Layout(Repeat(kEntry + "</DICOMElement>", room))},
      {"layout_1MiB_many_bottom_entries", Layout(Repeat(kBottomEntry + "</DICOMElement>", room))},
      {"layout_512KiB_many_bottom_entries",
       Layout(Repeat(kBottomEntry + "</DICOMElement>", room / 2))},
  };
  bool ok = true;
  double bottomMs[2] = {};
  for (const auto& f : files) {
    WriteFile(path, f.text);
    int32_t added = 0;
    const double ms = bench::BestMs(3, [&] {
      AnnotationManager set;
      added = measure::LoadLayout(set, media::MakeFourCC("  CT"));
    });
    std::printf("%s\t%zu bytes\t%d entries\t%.1f ms\n", f.name, f.text.size(), added, ms);
    Goal(f.name, ms);
    ok = ok && added > 0;
    if (std::string(f.name) == "layout_1MiB_many_bottom_entries") bottomMs[0] = ms;
    if (std::string(f.name) == "layout_512KiB_many_bottom_entries") bottomMs[1] = ms;
  }
  std::printf("goal\tbig_inputs/layout_bottom_entries_double_size_time_ratio\t%.2f\t<=2.5\n",
              bottomMs[1] > 0 ? bottomMs[0] / bottomMs[1] : 0.0);
  measure::SetAnnotationLayoutPaths({});
  return ok;
}

// The stored preferences with `extra` level presets after the default ones.
std::string PreferencesWithPresets(const std::string& defaults, int32_t extra) {
  media::QTAtomContainer c = nullptr;
  if (media::QTNewAtomContainerFromBytes(defaults.data(), static_cast<int64_t>(defaults.size()),
                                         &c) != media::noErr)
    return {};
  if (media::QTAtom count = media::QTFindChildByIndex(c, 0, 'LVPO', 1, nullptr)) {
    uint8_t b[4];
    media::PutBE32(b, static_cast<uint32_t>(11 + extra));
    (void)media::QTSetAtomData(c, count, 4, b);
  }
  media::QTAtomAppender appender;
  std::string preset(72, '\0');
  preset.replace(0, 6, "Preset");
  bool ok = appender.Start(c) == media::noErr;
  for (int32_t i = 0; i < extra && ok; ++i)
    ok = appender.Append('LVMI', 0, 72, preset.data()) == media::noErr;
  ok = ok && appender.Finish() == media::noErr;
  std::string bytes;
  ok = ok && media::QTFlattenAtomContainer(c, &bytes) == media::noErr;
  (void)media::QTDisposeAtomContainer(c);
  return ok ? bytes : std::string();
}

bool Preferences(const fs::path& root) {
  SetPreferencesFolder((root / "prefs").string());
  const std::string file = PreferencesFolder() + "/" + PreferencesFileName();
  { zut_Prefs fresh(ApplicationName(), PreferencesFileName()); }
  const std::string defaults = ReadFile(file);
  const std::string longest = PreferencesWithPresets(defaults, kMaxPrefsListEntries - 11);
  const std::string refused = PreferencesWithPresets(defaults, 30000 - 11);
  if (longest.empty() || refused.empty()) return false;
  bool ok = true;
  WriteFile(file, longest);
  const double readMs = bench::BestMs(3, [&] {
    zut_Prefs p(ApplicationName(), PreferencesFileName());
    ok = ok && p.LevelPresets().size() == static_cast<size_t>(kMaxPrefsListEntries);
  });
  zut_Prefs kept(ApplicationName(), PreferencesFileName());
  const double saveMs = bench::BestMs(3, [&] { ok = ok && kept.Save() == media::noErr; });
  std::printf("preferences_4096_presets\t%zu bytes\tread %.1f ms\tsave %.1f ms\n", longest.size(),
              readMs, saveMs);
  Goal("preferences_4096_presets_read", readMs);
  Goal("preferences_4096_presets_save", saveMs);
  double refusedMs = 0;
  SetAlertPresenter([](const AlertContent&) { return int16_t{0}; });
  refusedMs = bench::BestMs(3, [&] {
    WriteFile(file, refused);
    zut_Prefs p(ApplicationName(), PreferencesFileName());
    ok = ok && p.LevelPresets().size() == 11u;
  });
  SetAlertPresenter({});
  std::printf("preferences_30000_presets\t%zu bytes\trefused in %.1f ms\n", refused.size(),
              refusedMs);
  Goal("preferences_30000_presets_refused", refusedMs);
  SetPreferencesFolder("");
  return ok;
}

bool QueryResponses(const fs::path& root) {
  SetRunTempParentFolder(root.string());
  dk_FileSpec folder;
  if (GetQueryResultsFolder(folder) != media::noErr || folder.IsEmpty()) return false;
  DcmFileFormat response;
  response.getDataset()->putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
  constexpr int kStudies = 10000;
  char text[80];
  for (int i = 0; i < kStudies; ++i) {
    std::snprintf(text, sizeof text, "PATIENT^%05d", kStudies - 1 - i);
    response.getDataset()->putAndInsertString(DCM_PatientName, text);
    std::snprintf(text, sizeof text, "1.2.826.0.1.3680043.9.7433.77.%d", i);
    response.getDataset()->putAndInsertString(DCM_StudyInstanceUID, text);
    for (const char* copy : {"a", "b"}) {
      const std::string path = folder.Path() + "/" + copy + std::to_string(i);
      if (response.saveFile(path.c_str(), EXS_LittleEndianExplicit).bad()) return false;
    }
  }
  int32_t rows = 0;
  const double ms = bench::BestMs(3, [&] {
    zut_QueryResultsTable table(CP_Frame{0, 0, 700, 300});
    ReadQueryResults(&table);
    rows = table.CountRows();
  });
  std::printf("query_responses_20000\t%d rows\t%.1f ms\n", rows, ms);
  Goal("query_responses_20000_read", ms);
  DisposeRunTemporaryFolder();
  SetRunTempParentFolder("");
  return rows == kStudies;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const fs::path root = fs::temp_directory_path() / ("big_inputs." + std::to_string(getpid()));
  fs::create_directories(root);
  const bool layouts = Layouts(root);
  const bool preferences = Preferences(root);
  const bool responses = QueryResponses(root);
  fs::remove_all(root);
  if (!layouts || !preferences || !responses) {
    std::fprintf(stderr, "a reader did not read what it was given\n");
    return 1;
  }
  return 0;
}
