#include "windows/zut_SystemReport.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

#include "app/dk_Preferences.h"
#include "app/zut_AboutBox.h"
#include "app/zut_FormatHelpers.h"
#include "app/zut_MediaProbe.h"
#include "app/zut_Strings.h"
#include "app/zut_SystemInfo.h"
#include "components/DicomToolkitVersion.h"
#include "media/Components.h"
#include "media/LibraryVersions.h"
#include "media/MediaLayer.h"
#include "windows/zut_EnvironmentProbe.h"

namespace {

const std::string kSeparator(60, '-');

std::string Padded(const std::string& label, size_t width) {
  return label.size() >= width ? label : label + std::string(width - label.size(), ' ');
}

class ReportWriter {
 public:
  explicit ReportWriter(std::string& text) : text_(text) {}
  void Line(const std::string& line) { text_ += line + "\r\n"; }
  void Separator() { Line(kSeparator); }
  void Pair(const std::string& label, const std::string& value) { Line(Padded(label, 47) + value); }

 private:
  std::string& text_;
};

std::string Format(const char* format, int value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// What a component does, in words a reader of the report knows, for the codes whose component
// has no name of its own.
const std::pair<const char*, const char*> kComponentWords[] = {
    {"raw ", "Uncompressed pixels"},
    {"base", "Base image decoder"},
    {"qdrw", "PICT pictures"},
    {"b16g", "16-bit greyscale"},
    {"jpeg", "JPEG"},
    {"png ", "PNG"},
    {"tiff", "TIFF"},
    {"mjp2", "JPEG 2000"},
    {"avc1", "H.264"},
    {"mp4v", "MPEG-4 Video"},
    {"dvc ", "DV"},
    {"rle ", "Run-length encoded"},
};

std::string ComponentLine(int32_t n, const SystemReportEnvironment::Component& c) {
  char number[16];
  std::snprintf(number, sizeof number, "%3d) ", static_cast<int>(n));
  std::string name = c.name;
  if (name.empty()) {
    const std::string code = FourCCText(c.subtype);
    for (const auto& [known, words] : kComponentWords)
      if (code == known) name = words;
    // A code with no words is still told, trimmed of its padding.
    if (name.empty()) name = code.substr(0, code.find_last_not_of(' ') + 1);
  }
  return number + name;
}

// The file name extensions a format's files carry, for the file type codes of the exporters.
const std::pair<const char*, const char*> kFileTypeExtensions[] = {
    {"VfW ", ".avi"}, {"MooV", ".mov"}, {"mpg4", ".mp4"}, {"3gpp", ".3gp"},
    {"dvc!", ".dv"},  {"PNGf", ".png"}, {"JPEG", ".jpg"}, {"TIFF", ".tif"},
    {"BMPf", ".bmp"}, {"BMP ", ".bmp"}, {"PICT", ".pct"}, {"jp2 ", ".jp2"},
};

// "DCM , DCOM" (extensions as the media layer keeps them, in capitals and padded) as
// ".dcm, .dcom"; a file type code as its extension; what is neither stays as it is.
std::string ReadableDetail(const std::string& detail) {
  for (const auto& [code, extension] : kFileTypeExtensions)
    if (detail == code) return extension;
  std::string out, part;
  const auto flush = [&] {
    while (!part.empty() && part.back() == ' ') part.pop_back();
    while (!part.empty() && part.front() == ' ') part.erase(0, 1);
    if (part.empty()) return;
    for (char& ch : part)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (!out.empty()) out += ", ";
    out += (part.front() == '.' ? "" : ".") + part;
    part.clear();
  };
  for (char ch : detail) {
    if (ch == ',') {
      flush();
    } else {
      part += ch;
    }
  }
  flush();
  return out;
}

// A list section; false (with `error`) when its last entry could not be read.
bool WriteListSection(ReportWriter& out,
                      const std::vector<SystemReportEnvironment::ListEntry>& list,
                      const char* header, const char* none, media::OSErr* error) {
  if (list.empty()) {
    out.Line(none);
    out.Separator();
    return true;
  }
  out.Line(header + std::to_string(list.size()));
  out.Separator();
  int32_t n = 0;
  for (const auto& entry : list) {
    ++n;
    if (entry.error != media::noErr) continue;
    char number[16];
    std::snprintf(number, sizeof number, "%3d) ", static_cast<int>(n));
    const std::string detail = ReadableDetail(entry.detail);
    out.Line(number + entry.kind + (detail.empty() ? "" : ": " + detail));
  }
  out.Separator();
  if (list.back().error != media::noErr) {
    *error = list.back().error;
    return false;
  }
  return true;
}

std::string Switch(int32_t value, const char* on, const char* off) { return value == 1 ? on : off; }

void WritePreferences(ReportWriter& out, const SystemReportEnvironment& env) {
  const PrefsRecord& r = env.prefs->Record();
  out.Line("   USER PREFERENCES");
  out.Separator();
  std::string language = LanguageNameText(env.interfaceLanguage);
  const int32_t chosen = r.nextLanguage != -1 ? r.nextLanguage : r.language;
  if (chosen != -1 && env.preferredLanguage != env.interfaceLanguage)
    language += " / after restart: " + LanguageNameText(env.preferredLanguage);
  out.Pair("Program Language:", language);
  out.Pair("Tips:", Switch(r.showTips, "Enabled", "Disabled"));
  std::string thumbnails = "Off";
  if (r.showThumbnails == 1) {
    switch (r.thumbnailStripSide) {
      case 1:
        thumbnails = "At Top";
        break;
      case 2:
        thumbnails = "At Left";
        break;
      case 3:
        thumbnails = "At Bottom";
        break;
      case 4:
        thumbnails = "At Right";
        break;
      default:
        thumbnails = "Undefined";
    }
  }
  out.Pair("Show thumbnails:", thumbnails);
  out.Pair("Image interpolation:", "Better");
  out.Pair("Index strip frames:", r.indexStripFrame == 1   ? "1st frame"
                                  : r.indexStripFrame == 2 ? "Representative frame"
                                                           : "");
  out.Line("");
  out.Pair("Open DICOM CD automatically:",
           Switch(r.openDicomCDAutomatically, "Enabled", "Disabled"));
  out.Pair("Auto-play cine loops:", Switch(r.autoPlayCine, "Enabled", "Disabled"));
  out.Pair("Cine play loop level:", std::to_string(r.cineLoopLevel));
  out.Pair("Cine play loop mode:", std::to_string(r.cineLoopMode));
  out.Pair("Sort DICOM files by name:", Switch(r.sortFilesByName, "On", "Off"));
  out.Line("");
  out.Pair("Number of user defined summary fields:", std::to_string(r.summaryFieldCount));
  out.Pair("Number of user window center/width presets:", std::to_string(r.levelPresetCount));
  out.Separator();
}

void WriteComponents(ReportWriter& out, const std::vector<SystemReportEnvironment::Component>& all,
                     bool effects, int32_t count, const char* header, const char* none) {
  if (count > 0) {
    out.Line(header + std::to_string(count));
    out.Separator();
    int32_t n = 0;
    for (const auto& c : all) {
      if (c.isEffect != effects) continue;
      out.Line(ComponentLine(++n, c));
    }
  } else {
    out.Line(none);
  }
  out.Separator();
}

std::string ReadLinkName(const char* path) {
  char buffer[512];
  const ssize_t n = readlink(path, buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  buffer[n] = '\0';
  const std::string target(buffer);
  const size_t slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

std::vector<SystemReportEnvironment::Component> ListComponents(media::FourCC type,
                                                               bool markEffects) {
  std::vector<SystemReportEnvironment::Component> list;
  media::ComponentDescription wanted{};
  wanted.componentType = type;
  for (media::Component c = media::FindNextComponent(nullptr, wanted); c != nullptr;
       c = media::FindNextComponent(c, wanted)) {
    media::ComponentDescription cd;
    std::string name;
    if (media::GetComponentInfo(c, &cd, &name, nullptr) != media::noErr) continue;
    SystemReportEnvironment::Component entry;
    entry.subtype = cd.componentSubType;
    entry.manufacturer = cd.componentManufacturer;
    entry.name = name;
    entry.isEffect = markEffects && IsEffectType(cd.componentSubType);
    list.push_back(entry);
  }
  return list;
}

}  // namespace

SystemReportEnvironment ReadSystemReportEnvironment() {
  SystemReportEnvironment env;
  env.operatingSystem = GetSystemVersionName();
  env.is64BitOnWindows = IsWow64();
  env.userBlock = IsWindowsNT();
  env.userName = GetUserNameString();
  env.privilegeLevel = GetUserPrivilegeLevel();
  env.physicalMemoryBytes = GetMemoryStatus().totalBytes;
  const std::vector<ScreenDescription> screens = GetScreenDescriptions();
  if (!screens.empty()) {
    env.screenWidth = static_cast<int16_t>(screens.front().width);
    env.screenHeight = static_cast<int16_t>(screens.front().height);
    env.haveAdapter = true;
    env.adapter = ReadLinkName("/sys/class/drm/card0/device/driver");
    if (env.adapter.empty()) env.adapter = "Unknown";
    for (const ScreenDescription& s : screens) {
      char size[64];
      std::snprintf(size, sizeof size, " (%d x %d, %d bits)", s.width, s.height, s.depth);
      env.displays.push_back(s.name + size);
    }
  }
  env.versionError = media::Gestalt(media::MakeFourCC("qtim"), &env.mediaVersion);
  // The libraries the program runs on, by their own names and versions.
  for (auto& library : media::LinkedLibraryVersions()) {
    env.libraries.push_back(std::move(library));
    if (env.libraries.size() == 1) env.libraries.emplace_back("DCMTK", DicomToolkitVersionText());
  }
  auto readList = [](int32_t count, auto getter, bool importer) {
    std::vector<SystemReportEnvironment::ListEntry> list;
    for (int32_t n = 1; n <= count; ++n) {
      TaggedComponentEntry entry;
      SystemReportEnvironment::ListEntry line;
      line.error = getter(n, &entry);
      if (line.error == media::noErr) line.error = GetComponentKindText(&entry, &line.kind);
      if (line.error == media::noErr)
        line.error = importer ? GetImporterExtensionsText(&entry, &line.detail)
                              : GetComponentFileTypeText(&entry, &line.detail);
      list.push_back(line);
    }
    return list;
  };
  env.importers = readList(CountGraphicsImporters(), GetGraphicsImporterEntry, true);
  env.exporters = readList(CountGraphicsExporters(), GetGraphicsExporterEntry, false);
  env.movieExporters = readList(CountMovieExporters(), GetMovieExporterEntry, false);
  env.effectCount = CountEffectTypes();
  env.decompressors = ListComponents(media::MakeFourCC("imdc"), true);
  env.compressors = ListComponents(media::MakeFourCC("imco"), false);
  env.prefs = gPrefs != nullptr && gPrefs->HasRecord() ? gPrefs : nullptr;
  env.interfaceLanguage = gInterfaceLanguage;
  env.preferredLanguage = GetPreferredLanguage();
  return env;
}

media::OSErr BuildSystemInfoReport(const SystemReportEnvironment& env, std::string& text) {
  ReportWriter out(text);
  out.Separator();
  out.Line(std::string("Ostrel Medical Viewer version: ") + kProgramVersionText + " build #" +
           kProgramBuildText);
  out.Separator();
  out.Line("Operating System:    " + env.operatingSystem);
  if (env.is64BitOnWindows) out.Line("64-Bit:              On");
  if (env.userBlock) {
    out.Separator();
    const char* level = env.privilegeLevel == 2   ? " (Admin User)"
                        : env.privilegeLevel == 1 ? " (Normal User)"
                                                  : " (Guest User)";
    out.Line("User logged:         " + env.userName + level);
  }
  out.Separator();
  if (env.physicalMemoryBytes != 0)
    out.Line("Physical memory:     " +
             Format("%2.2d MB", static_cast<int>(env.physicalMemoryBytes / 1048576)));
  if (env.screenError != media::noErr) {
    out.Separator();
    out.Separator();
    return env.screenError;
  }
  char resolution[64];
  std::snprintf(resolution, sizeof resolution, "%d x %d", env.screenWidth, env.screenHeight);
  out.Line(std::string("Screen resolution:   ") + resolution);
  if (env.haveAdapter) {
    out.Line("Display adapter:     " + env.adapter);
    for (size_t i = 0; i < env.displays.size(); ++i)
      out.Line(Format("Display %d:           ", static_cast<int>(i)) + env.displays[i]);
  }
  out.Separator();
  if (env.versionError != media::noErr) {
    out.Separator();
    return env.versionError;
  }
  for (const auto& [name, version] : env.libraries) out.Pair(name + " version:", version);
  out.Separator();
  if (env.prefs) WritePreferences(out, env);
  media::OSErr error = media::noErr;
  if (!WriteListSection(out, env.importers, "   AVAILABLE GRAPHICS IMPORTERS:  ",
                        "   NO AVAILABLE GRAPHICS IMPORTERS", &error) ||
      !WriteListSection(out, env.exporters, "   AVAILABLE GRAPHICS EXPORTERS:  ",
                        "   NO AVAILABLE GRAPHICS EXPORTERS", &error) ||
      !WriteListSection(out, env.movieExporters, "   AVAILABLE MOVIE EXPORTERS:  ",
                        "   NO AVAILABLE MOVIE EXPORTERS", &error))
    return error;
  int32_t plainDecompressors = 0;
  for (const auto& c : env.decompressors)
    if (!c.isEffect) ++plainDecompressors;
  WriteComponents(out, env.decompressors, false, plainDecompressors,
                  "   AVAILABLE DECOMPRESSORS:  ", "   NO AVAILABLE DECOMPRESSORS");
  // The exporters above compress through their libraries, not through compressor components:
  // a section saying there is none would tell the reader nothing true.
  if (!env.compressors.empty())
    WriteComponents(out, env.compressors, false, static_cast<int32_t>(env.compressors.size()),
                    "   AVAILABLE COMPRESSORS:  ", "   NO AVAILABLE COMPRESSORS");
  int32_t effects = 0;
  for (const auto& c : env.decompressors)
    if (c.isEffect) ++effects;
  WriteComponents(out, env.decompressors, true, effects,
                  "   AVAILABLE EFFECTS:  ", "   NO AVAILABLE EFFECTS");
  return media::noErr;
}

media::OSErr BuildSystemInfoReport(std::string& text) {
  return BuildSystemInfoReport(ReadSystemReportEnvironment(), text);
}
