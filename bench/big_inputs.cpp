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
// And the program itself (ostrel-viewer, started with a home of its own, offscreen) opening files
// that claim much in little: 200 frames of 16384 x 16384 16-bit samples in JPEG-LS and in HTJ2K
// (a few hundred kilobytes), a million real one-bit frames of 3 x 5 pixels (1.9 MB), and deflated
// data sets that inflate to 350 MiB of ones, to 47 million empty items, to 47 million empty
// elements. For each, its peak memory while it opens the file and shows it (goal: 300 MB at most),
// and the time it takes to end when SIGTERM comes while it does so (goal: a second at most).
// `--reproducers DIR` takes the files of these names from DIR instead of making them.
// Build it in a Release tree (see README) for real numbers.

#include <charls/charls.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <openjph/ojph_arch.h>  // defines what the other headers use
#include <openjph/ojph_codestream.h>
#include <openjph/ojph_file.h>
#include <openjph/ojph_mem.h>
#include <openjph/ojph_params.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <QtWidgets/QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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

// ---------------------------------------------------------------------------------------------
// The program opening files that claim much in little

// A DICOM file (preamble, meta group) written by hand in explicit VR little endian: what the
// files below hold is far from what DCMTK would write in memory at once.
class DicomFileWriter {
 public:
  void Element(uint16_t group, uint16_t element, const char vr[2], const std::string& value) {
    std::string v = value;
    if (v.size() % 2 != 0) v.push_back(std::string(vr, 2) == "UI" ? '\0' : ' ');
    Tag(group, element);
    bytes_.append(vr, 2);
    const std::string vrs(vr, 2);
    if (vrs == "OB" || vrs == "OW" || vrs == "SQ" || vrs == "UN" || vrs == "UT") {
      bytes_.append(2, '\0');
      U32(static_cast<uint32_t>(v.size()));
    } else {
      U16(static_cast<uint16_t>(v.size()));
    }
    bytes_ += v;
  }
  void US(uint16_t group, uint16_t element, uint16_t value) {
    std::string v(2, '\0');
    v[0] = static_cast<char>(value & 0xFF);
    v[1] = static_cast<char>(value >> 8);
    Element(group, element, "US", v);
  }
  void Tag(uint16_t group, uint16_t element) {
    U16(group);
    U16(element);
  }
  void U16(uint16_t v) {
    bytes_.push_back(static_cast<char>(v & 0xFF));
    bytes_.push_back(static_cast<char>(v >> 8));
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void Raw(const std::string& raw) { bytes_ += raw; }
  std::string& Bytes() { return bytes_; }

  // The preamble and the meta group of a file of this syntax.
  static std::string Meta(const std::string& syntax, const std::string& instance) {
    DicomFileWriter m;
    m.Element(0x0002, 0x0001, "OB", std::string("\0\1", 2));
    m.Element(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7.3");
    m.Element(0x0002, 0x0003, "UI", instance);
    m.Element(0x0002, 0x0010, "UI", syntax);
    m.Element(0x0002, 0x0012, "UI", "1.2.826.0.1.3680043.9.7433.1");
    DicomFileWriter head;
    head.Raw(std::string(128, '\0') + "DICM");
    std::string length(4, '\0');
    const auto n = static_cast<uint32_t>(m.Bytes().size());
    for (int i = 0; i < 4; ++i) length[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    head.Element(0x0002, 0x0000, "UL", length);
    return head.Bytes() + m.Bytes();
  }

  // The image attributes of a grey multi-frame secondary capture.
  void Image(const std::string& instance, uint16_t rows, uint16_t columns, uint32_t frames,
             uint16_t bits) {
    Element(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7.3");
    Element(0x0008, 0x0018, "UI", instance);
    Element(0x0008, 0x0060, "CS", "OT");
    Element(0x0010, 0x0010, "PN", "Big^Inputs");
    Element(0x0010, 0x0020, "LO", "BIG");
    Element(0x0020, 0x000D, "UI", instance + ".1");
    Element(0x0020, 0x000E, "UI", instance + ".2");
    Element(0x0020, 0x0013, "IS", "1");
    US(0x0028, 0x0002, 1);
    Element(0x0028, 0x0004, "CS", "MONOCHROME2");
    Element(0x0028, 0x0008, "IS", std::to_string(frames));
    US(0x0028, 0x0010, rows);
    US(0x0028, 0x0011, columns);
    US(0x0028, 0x0100, bits);
    US(0x0028, 0x0101, bits);
    US(0x0028, 0x0102, static_cast<uint16_t>(bits - 1));
    US(0x0028, 0x0103, 0);
  }

 private:
  std::string bytes_;
};

// `frames` frames of one encapsulated fragment each, the same fragment every time.
bool WriteEncapsulated(const fs::path& path, const std::string& syntax, uint16_t side,
                       uint32_t frames, const std::string& fragment) {
  const std::string instance = "1.2.826.0.1.3680043.9.7433.90." + std::to_string(frames);
  DicomFileWriter d;
  d.Image(instance, side, side, frames, 16);
  d.Tag(0x7FE0, 0x0010);
  d.Raw("OB");
  d.U16(0);
  d.U32(0xFFFFFFFFu);
  d.Tag(0xFFFE, 0xE000);
  d.U32(0);
  std::string item;
  {
    DicomFileWriter i;
    i.Tag(0xFFFE, 0xE000);
    i.U32(static_cast<uint32_t>(fragment.size() + fragment.size() % 2));
    item = i.Bytes() + fragment + (fragment.size() % 2 != 0 ? std::string(1, '\0') : "");
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << DicomFileWriter::Meta(syntax, instance) << d.Bytes();
  for (uint32_t f = 0; f < frames; ++f) out << item;
  DicomFileWriter end;
  end.Tag(0xFFFE, 0xE0DD);
  end.U32(0);
  out << end.Bytes();
  return static_cast<bool>(out);
}

constexpr uint16_t kHugeSide = 16384;
constexpr uint32_t kHugeFrames = 200;

// One frame of zeros, JPEG-LS (CharLS) and HTJ2K (OpenJPH, reversible, HT code blocks).
std::string ZeroFrameJpegLs() {
  // The samples as bytes: the encoder returns a container of the kind it is given.
  const std::vector<uint8_t> zeros(size_t{kHugeSide} * kHugeSide * 2, 0);
  const std::vector<uint8_t> stream = charls::jpegls_encoder::encode(
      zeros, charls::frame_info{kHugeSide, kHugeSide, 16, 1}, charls::interleave_mode::none);
  return std::string(stream.begin(), stream.end());
}

std::string ZeroFrameHtj2k() {
  ojph::codestream cs;
  ojph::param_siz siz = cs.access_siz();
  siz.set_image_extent(ojph::point(kHugeSide, kHugeSide));
  siz.set_num_components(1);
  siz.set_component(0, ojph::point(1, 1), 16, false);
  siz.set_image_offset(ojph::point(0, 0));
  siz.set_tile_size(ojph::size(kHugeSide, kHugeSide));
  siz.set_tile_offset(ojph::point(0, 0));
  ojph::param_cod cod = cs.access_cod();
  cod.set_num_decomposition(5);
  cod.set_block_dims(64, 64);
  cod.set_progression_order("RPCL");
  cod.set_color_transform(false);
  cod.set_reversible(true);
  cs.set_planar(false);
  ojph::mem_outfile out;
  out.open();
  cs.write_headers(&out);
  ojph::ui32 component = 0;
  ojph::line_buf* line = cs.exchange(nullptr, component);
  for (uint32_t y = 0; y < kHugeSide; ++y) {
    for (uint32_t x = 0; x < kHugeSide; ++x) line->i32[x] = 0;
    line = cs.exchange(line, component);
  }
  cs.flush();
  const std::string stream(reinterpret_cast<const char*>(out.get_data()),
                           static_cast<size_t>(out.tell()));
  cs.close();
  return stream;
}

// A million frames of 3 x 5 one-bit pixels, native; frame n holds the bits of n.
bool WriteOneBitMillion(const fs::path& path) {
  constexpr uint32_t kFrames = 1000000;
  constexpr uint32_t kPixels = 15;
  const std::string instance = "1.2.826.0.1.3680043.9.7433.91";
  std::string bits((uint64_t{kFrames} * kPixels + 15) / 16 * 2, '\0');
  uint64_t at = 0;
  for (uint32_t f = 0; f < kFrames; ++f)
    for (uint32_t p = 0; p < kPixels; ++p, ++at)
      if ((((f + 1) >> (kPixels - 1 - p)) & 1) != 0)
        bits[at / 8] |= static_cast<char>(1 << (at % 8));
  DicomFileWriter d;
  d.Image(instance, 3, 5, kFrames, 1);
  d.Element(0x7FE0, 0x0010, "OB", bits);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << DicomFileWriter::Meta("1.2.840.10008.1.2.1", instance) << d.Bytes();
  return static_cast<bool>(out);
}

// A deflated data set (raw deflate after the meta group): its attributes, then `body` called
// with a sink that takes the rest of the data set in pieces.
bool WriteDeflated(
    const fs::path& path, const std::string& instance, const std::string& head,
    const std::function<void(const std::function<void(const std::string&)>&)>& body) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << DicomFileWriter::Meta("1.2.840.10008.1.2.1.99", instance);
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  std::vector<char> buffer(1 << 16);
  auto pump = [&](const std::string& piece, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    zs.avail_in = static_cast<uInt>(piece.size());
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
      zs.avail_out = static_cast<uInt>(buffer.size());
      (void)deflate(&zs, flush);
      out.write(buffer.data(), static_cast<std::streamsize>(buffer.size() - zs.avail_out));
    } while (zs.avail_out == 0);
  };
  pump(head, Z_NO_FLUSH);
  body([&](const std::string& piece) { pump(piece, Z_NO_FLUSH); });
  pump(std::string(), Z_FINISH);
  deflateEnd(&zs);
  return static_cast<bool>(out);
}

bool WriteDeflatedOnes(const fs::path& path) {
  const std::string instance = "1.2.826.0.1.3680043.9.7433.92";
  constexpr uint32_t kFrames = 350;  // of 1024 x 1024 bytes: 350 MiB
  DicomFileWriter d;
  d.Image(instance, 1024, 1024, kFrames, 8);
  d.Tag(0x7FE0, 0x0010);
  d.Raw("OB");
  d.U16(0);
  d.U32(uint32_t{kFrames} << 20);
  const std::string ones(size_t{1} << 20, '\1');
  return WriteDeflated(path, instance, d.Bytes(), [&](const auto& sink) {
    for (uint32_t f = 0; f < kFrames; ++f) sink(ones);
  });
}

// 47 million empty items of one sequence, or 47 million empty private elements, before a small
// image.
bool WriteDeflatedRecords(const fs::path& path, bool items) {
  constexpr uint32_t kRecords = 47000000;
  const std::string instance =
      items ? "1.2.826.0.1.3680043.9.7433.93" : "1.2.826.0.1.3680043.9.7433.94";
  DicomFileWriter head;
  head.Image(instance, 8, 8, 1, 8);
  // The image attributes run to (0028,0103); the records come in group 0029 after them.
  head.Element(0x0029, 0x0010, "LO", "RECORDS");
  if (items) {
    head.Tag(0x0029, 0x1001);
    head.Raw("SQ");
    head.U16(0);
    head.U32(0xFFFFFFFFu);
  }
  DicomFileWriter one;
  if (items) {
    one.Tag(0xFFFE, 0xE000);
    one.U32(0);
  } else {
    one.Tag(0x0029, 0x1002);
    one.Raw("LO");
    one.U16(0);
  }
  std::string block;
  for (int i = 0; i < 65536; ++i) block += one.Bytes();
  DicomFileWriter tail;
  if (items) {
    tail.Tag(0xFFFE, 0xE0DD);
    tail.U32(0);
  }
  tail.Element(0x7FE0, 0x0010, "OB", std::string(64, '\x40'));
  return WriteDeflated(path, instance, head.Bytes(), [&](const auto& sink) {
    uint32_t left = kRecords;
    while (left >= 65536) {
      sink(block);
      left -= 65536;
    }
    sink(block.substr(0, size_t{left} * one.Bytes().size()));
    sink(tail.Bytes());
  });
}

// The program started on a folder with a home of its own; its messages come through `errFd`.
struct Program {
  pid_t pid = -1;
  int errFd = -1;
};

// The viewer of this build: the benchmarks are built into the build's bench/ folder.
std::string ViewerProgram() {
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "ostrel-viewer")
      .string();
}

Program StartProgram(const fs::path& folder, const fs::path& home) {
  const std::string viewer = ViewerProgram();
  fs::remove_all(home);
  for (const char* name : {"config", "cache", "data", "runtime", "tmp"}) {
    fs::create_directories(home / name);
    fs::permissions(home / name, fs::perms::owner_all);
  }
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    setenv("TMPDIR", (home / "tmp").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execl(viewer.c_str(), viewer.c_str(), folder.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  return Program{pid, fds[0]};
}

// Waits (at most `seconds`) until the program says it shows the folder.
bool WaitUntilShowing(const Program& p, double seconds) {
  std::string said;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    pollfd in{p.errFd, POLLIN, 0};
    if (poll(&in, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t n = read(p.errFd, buffer, sizeof buffer);
      if (n <= 0) return false;
      said.append(buffer, static_cast<size_t>(n));
      if (said.find("showing '") != std::string::npos) return true;
    }
  }
  return false;
}

long long StatusKb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field) + 1);
  return -1;
}

// SIGTERM, and the milliseconds until the program has ended.
double EndWithSigterm(Program& p) {
  const auto start = std::chrono::steady_clock::now();
  (void)kill(p.pid, SIGTERM);
  int status = 0;
  (void)waitpid(p.pid, &status, 0);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  close(p.errFd);
  p = Program{};
  return took.count();
}

// Opens the file's folder in the program: its peak memory once its memory has not grown for
// three seconds (at most a minute), then SIGTERM; and in a second run, the time SIGTERM takes
// while the program opens the file (300 ms after it says it shows the folder, or two seconds
// after its start if it does not say so by then: it may be refusing the file).
bool OpenInTheProgram(const fs::path& root, const std::string& name, const fs::path& file) {
  const fs::path folder = root / ("folder " + name);
  fs::create_directories(folder);
  std::error_code ec;
  fs::copy_file(file, folder / file.filename(), fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  const fs::path home = root / "home";
  Program p = StartProgram(folder, home);
  if (p.pid <= 0) return false;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long long peak = StatusKb(p.pid, "VmHWM:");
  auto steady = std::chrono::steady_clock::now();
  const auto end = steady + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end &&
         std::chrono::steady_clock::now() - steady < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long long now = StatusKb(p.pid, "VmHWM:");
    if (now < 0) break;  // it ended by itself
    if (now > peak) {
      peak = now;
      steady = std::chrono::steady_clock::now();
    }
  }
  (void)EndWithSigterm(p);

  p = StartProgram(folder, home);
  if (p.pid <= 0) return false;
  if (WaitUntilShowing(p, 2.0)) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double sigtermMs = EndWithSigterm(p);
  const bool spoolLeft =
      fs::exists(home / "cache" / "OstrelOE") && !fs::is_empty(home / "cache" / "OstrelOE");
  fs::remove_all(home, ec);
  fs::remove_all(folder, ec);
  std::printf("%s\t%ju bytes\tpeak %.0f MB\tSIGTERM answered in %.0f ms%s\n", name.c_str(),
              static_cast<uintmax_t>(fs::file_size(file)), peak / 1024.0, sigtermMs,
              spoolLeft ? "\tspool left behind" : "");
  std::printf("goal\tbig_inputs/open_%s_peak_mb\t%.0f\t<=300\n", name.c_str(), peak / 1024.0);
  std::printf("goal\tbig_inputs/open_%s_sigterm_ms\t%.0f\t<=1000\n", name.c_str(), sigtermMs);
  return !spoolLeft;
}

bool ClaimsOpenedByTheProgram(const fs::path& root, const std::string& reproducers) {
  struct Input {
    const char* name;
    std::function<bool(const fs::path&)> make;
  };
  const Input inputs[] = {
      {"jpegls_200_frames_16384sq",
       [](const fs::path& path) {
         return WriteEncapsulated(path, "1.2.840.10008.1.2.4.80", kHugeSide, kHugeFrames,
                                  ZeroFrameJpegLs());
       }},
      {"htj2k_200_frames_16384sq",
       [](const fs::path& path) {
         return WriteEncapsulated(path, "1.2.840.10008.1.2.4.201", kHugeSide, kHugeFrames,
                                  ZeroFrameHtj2k());
       }},
      {"one_bit_million_frames", WriteOneBitMillion},
      {"deflate_350MiB_ones", WriteDeflatedOnes},
      {"deflate_47M_empty_items",
       [](const fs::path& path) { return WriteDeflatedRecords(path, true); }},
      {"deflate_47M_empty_elements",
       [](const fs::path& path) { return WriteDeflatedRecords(path, false); }},
  };
  bool ok = true;
  for (const Input& input : inputs) {
    const fs::path made = root / (std::string(input.name) + ".dcm");
    fs::path file = made;
    if (!reproducers.empty()) {
      file = fs::path(reproducers) / (std::string(input.name) + ".dcm");
    } else if (!input.make(made)) {
      std::fprintf(stderr, "%s could not be made\n", input.name);
      ok = false;
      continue;
    }
    if (!OpenInTheProgram(root, input.name, file)) {
      std::fprintf(stderr, "%s: the program did not start, or left its spool behind\n", input.name);
      ok = false;
    }
    std::error_code ec;
    fs::remove(made, ec);
  }
  return ok;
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
  std::string reproducers;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--reproducers") reproducers = argv[i + 1];
  const bool claims = ClaimsOpenedByTheProgram(root, reproducers);
  fs::remove_all(root);
  if (!layouts || !preferences || !responses || !claims) {
    std::fprintf(stderr, "a reader did not read what it was given\n");
    return 1;
  }
  return 0;
}
