/*
 * Gathers facts about the machine, libraries, media components and preferences and writes them as
 * text in columns. ReadSystemReportEnvironment collects them into one struct, and
 * BuildSystemInfoReport formats that struct through a ReportWriter, which appends to the caller's
 * string. Some errors recorded in the struct end the report early: the lines written so far stay
 * in the string and the error is returned. The overload without an environment does both steps in
 * one call.
 */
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
#include "resources/zut_Resources.h"
#include "windows/zut_EnvironmentProbe.h"

namespace {

const std::string kSeparator(60, '-');

// Entries of the support texts' list.
enum ReportText : int16_t {
  // Some entries are reached by arithmetic, such as header + 1, kAtTop + side - 1 and
  // kUncompressedPixels + 4, so the texts in those runs must stay next to each other and in this
  // order.
  kVersionLine = 23,  // "Ostrel Medical Viewer version: %s build #%s"
  kOperatingSystem = 24,
  kSixtyFourBit = 25,
  kOn = 26,
  kUserLogged = 27,
  kAdminUser = 28,
  kNormalUser = 29,
  kGuestUser = 30,
  kPhysicalMemory = 31,
  kMegabytes = 32,  // "%s MB"
  kScreenResolution = 33,
  kDisplayAdapter = 34,
  kDisplay = 35,         // "Display %d:"
  kLibraryVersion = 36,  // "%s version:"
  kPreferencesHeader = 37,
  kProgramLanguage = 38,
  kAfterRestart = 39,
  kTips = 40,
  kEnabled = 41,
  kDisabled = 42,
  kShowThumbnails = 43,
  kOff = 44,
  kAtTop = 45,  // then at left, at bottom, at right
  kUndefined = 49,
  kInterpolation = 50,
  kBetter = 51,
  kIndexStripFrames = 52,
  kFirstFrame = 53,
  kRepresentativeFrame = 54,
  kOpenDicomCD = 55,
  kAutoPlayCine = 56,
  kCineLoopLevel = 57,
  kCineLoopMode = 58,
  kSortByName = 59,
  kSummaryFieldCount = 60,
  kPresetCount = 61,
  // Each section's header with its count, then its line without any: importers, exporters,
  // movie exporters, decompressors, compressors, effects.
  kImportersHeader = 62,
  kExportersHeader = 64,
  kMovieExportersHeader = 66,
  kDecompressorsHeader = 68,
  kCompressorsHeader = 70,
  kEffectsHeader = 72,
  kUncompressedPixels = 74,  // then the base decoder, PICT, 16-bit grey, run-length
  kUnknown = 79,
};

std::string Text(int16_t entry) { return GetLocalizedString(res::SupportTexts, entry); }

// A label padded with blanks to `width` characters, or followed by one blank when it is as
// long: the report's values line up in a fixed-pitch font.
std::string Padded(const std::string& label, size_t width) {
  // Counts characters, not bytes, by skipping UTF-8 continuation bytes, whose top two bits are 10.
  // A label of 10 characters with one two-byte letter has 11 bytes and still gets 11 blanks for a
  // width of 21.
  size_t characters = 0;
  for (const char c : label) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return characters >= width ? label + ' ' : label + std::string(width - characters, ' ');
}

// Holds a reference to the caller's string and only adds to it, so the string must outlive the
// writer, and text already in it stays in front.
class ReportWriter {
 public:
  explicit ReportWriter(std::string& text) : text_(text) {}
  void Line(const std::string& line) { text_ += line + "\r\n"; }
  void Separator() { Line(kSeparator); }
  // Values of the preferences and library lines start at the 48th character, or one blank after a
  // label that is longer than the column.
  void Pair(const std::string& label, const std::string& value) { Line(Padded(label, 47) + value); }
  // A line of the machine's block, whose values start at the 22nd character.
  void Short(const std::string& label, const std::string& value) {
    Line(Padded(label, 21) + value);
  }

 private:
  std::string& text_;
};

// The result is cut to 63 characters, and the format must take exactly one int.
std::string Format(const char* format, int value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// What a component does, in words a reader of the report knows, for the codes whose component
// has no name of its own: the format's name, or an entry of the support texts.
struct ComponentWords {
  // Four characters including trailing blanks, since it is compared with the whole code text:
  // "raw" without its blank would not match.
  const char* code;
  // When null, the words come from the support texts at `entry`; otherwise `entry` is not read.
  const char* name;
  int16_t entry;
};
constexpr ComponentWords kComponentWords[] = {
    {"raw ", nullptr, kUncompressedPixels},
    {"base", nullptr, kUncompressedPixels + 1},
    {"qdrw", nullptr, kUncompressedPixels + 2},
    {"b16g", nullptr, kUncompressedPixels + 3},
    {"jpeg", "JPEG", 0},
    {"png ", "PNG", 0},
    {"tiff", "TIFF", 0},
    {"mjp2", "JPEG 2000", 0},
    {"avc1", "H.264", 0},
    {"mp4v", "MPEG-4 Video", 0},
    {"dvc ", "DV", 0},
    {"rle ", nullptr, kUncompressedPixels + 4},
};

// Numbers are right-aligned in three places, so 7 gives "  7) " and the names line up up to 999.
// The component's own name comes first, then the words for its code, then the code itself, so "abc
// " without words is shown as "abc".
std::string ComponentLine(int32_t n, const SystemReportEnvironment::Component& c) {
  char number[16];
  std::snprintf(number, sizeof number, "%3d) ", static_cast<int>(n));
  std::string name = c.name;
  if (name.empty()) {
    const std::string code = FourCCText(c.subtype);
    for (const ComponentWords& w : kComponentWords)
      if (code == w.code) name = w.name != nullptr ? std::string(w.name) : Text(w.entry);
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
  // The table is searched before the text is split, because a file type code would otherwise pass
  // for an extension: "MooV" would become ".moov" instead of ".mov".
  for (const auto& [code, extension] : kFileTypeExtensions)
    if (detail == code) return extension;
  std::string out, part;
  const auto flush = [&] {
    while (!part.empty() && part.back() == ' ') part.pop_back();
    while (!part.empty() && part.front() == ' ') part.erase(0, 1);
    // A piece that is empty after trimming adds nothing, so doubled or trailing commas leave no
    // stray separators in the result.
    if (part.empty()) return;
    for (char& ch : part)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (!out.empty()) out += ", ";
    // A dot is added only where the piece has none, so "DCM" and ".DCM" both give ".dcm".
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
  // The last piece has no comma after it and would be lost without this call.
  flush();
  return out;
}

// A list section; false (with `error`) when its last entry could not be read.
bool WriteListSection(ReportWriter& out,
                      const std::vector<SystemReportEnvironment::ListEntry>& list, int16_t header,
                      media::OSErr* error) {
  // Each header's text is followed in the list by its line for an empty section, hence header + 1.
  if (list.empty()) {
    out.Line(Text(static_cast<int16_t>(header + 1)));
    out.Separator();
    return true;
  }
  out.Line(Text(header) + std::to_string(list.size()));
  out.Separator();
  int32_t n = 0;
  for (const auto& entry : list) {
    ++n;
    // An entry that failed leaves no line but keeps its number and its place in the count: with
    // three entries and the second failed, the header says 3 and the lines are numbered 1 and 3.
    if (entry.error != media::noErr) continue;
    char number[16];
    std::snprintf(number, sizeof number, "%3d) ", static_cast<int>(n));
    const std::string detail = ReadableDetail(entry.detail);
    out.Line(number + entry.kind + (detail.empty() ? "" : ": " + detail));
  }
  out.Separator();
  // A failure earlier in the list does not stop the report. `error` is written only here, so it
  // keeps its value on success.
  if (list.back().error != media::noErr) {
    *error = list.back().error;
    return false;
  }
  return true;
}

// Only the value 1 counts as on; 0, -1 or anything else gives the `off` text.
std::string Switch(int32_t value, int16_t on, int16_t off) { return Text(value == 1 ? on : off); }

// Needs env.prefs to be non-null; the caller checks that.
void WritePreferences(ReportWriter& out, const SystemReportEnvironment& env) {
  const PrefsRecord& r = env.prefs->Record();
  out.Line(Text(kPreferencesHeader));
  out.Separator();
  std::string language = LanguageNameText(env.interfaceLanguage);
  // A pending language takes precedence over the stored one, and -1 in both means none was chosen.
  // The value only decides whether the restart note may appear; the name in the note comes from
  // env.preferredLanguage.
  const int32_t chosen = r.nextLanguage != -1 ? r.nextLanguage : r.language;
  if (chosen != -1 && env.preferredLanguage != env.interfaceLanguage)
    language += Text(kAfterRestart) + LanguageNameText(env.preferredLanguage);
  out.Pair(Text(kProgramLanguage), language);
  out.Pair(Text(kTips), Switch(r.showTips, kEnabled, kDisabled));
  int16_t thumbnails = kOff;
  if (r.showThumbnails == 1) {
    const int32_t side = r.thumbnailStripSide;
    // Sides 1 to 4 map to entries 45 to 48, so side 3 gives 47, the text for the bottom. Any other
    // side reads as undefined.
    thumbnails = side >= 1 && side <= 4 ? static_cast<int16_t>(kAtTop + side - 1) : kUndefined;
  }
  out.Pair(Text(kShowThumbnails), Text(thumbnails));
  out.Pair(Text(kInterpolation), Text(kBetter));
  // A value other than 1 or 2 leaves the column empty but keeps the line.
  out.Pair(Text(kIndexStripFrames), r.indexStripFrame == 1   ? Text(kFirstFrame)
                                    : r.indexStripFrame == 2 ? Text(kRepresentativeFrame)
                                                             : std::string());
  out.Line("");
  out.Pair(Text(kOpenDicomCD), Switch(r.openDicomCDAutomatically, kEnabled, kDisabled));
  out.Pair(Text(kAutoPlayCine), Switch(r.autoPlayCine, kEnabled, kDisabled));
  out.Pair(Text(kCineLoopLevel), std::to_string(r.cineLoopLevel));
  out.Pair(Text(kCineLoopMode), std::to_string(r.cineLoopMode));
  out.Pair(Text(kSortByName), Switch(r.sortFilesByName, kOn, kOff));
  out.Line("");
  out.Pair(Text(kSummaryFieldCount), std::to_string(r.summaryFieldCount));
  out.Pair(Text(kPresetCount), std::to_string(r.levelPresetCount));
  out.Separator();
}

// Writes the entries of `all` whose effect mark equals `effects`. The caller counts them
// beforehand because the header comes before the lines, so `count` must follow the same test as
// the loop or the header and the numbering disagree.
void WriteComponents(ReportWriter& out, const std::vector<SystemReportEnvironment::Component>& all,
                     bool effects, int32_t count, int16_t header) {
  if (count > 0) {
    out.Line(Text(header) + std::to_string(count));
    out.Separator();
    int32_t n = 0;
    for (const auto& c : all) {
      if (c.isEffect != effects) continue;
      out.Line(ComponentLine(++n, c));
    }
  } else {
    out.Line(Text(static_cast<int16_t>(header + 1)));
  }
  out.Separator();
}

// Gives the last part of a symbolic link's target: "../drivers/abc" becomes "abc". A missing or
// unreadable link gives an empty string.
std::string ReadLinkName(const char* path) {
  char buffer[512];
  // readlink adds no terminating zero, so one byte is kept free for the one set below. A longer
  // target is cut at 511 bytes.
  const ssize_t n = readlink(path, buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  buffer[n] = '\0';
  const std::string target(buffer);
  const size_t slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

std::vector<SystemReportEnvironment::Component> ListComponents(media::FourCC type,
                                                               bool markEffects) {
  // Components whose information cannot be read are left out, so the list may be shorter than the
  // number of components found.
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

// Problems met here are stored in the struct rather than returned, so a failed version query or
// list entry does not stop the collecting; the builder decides later how far the report goes.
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
    // The first screen gives the resolution line, while the displays list below covers all
    // screens, the first included.
    env.screenWidth = static_cast<int16_t>(screens.front().width);
    env.screenHeight = static_cast<int16_t>(screens.front().height);
    env.haveAdapter = true;
    // This sysfs link on Linux leads to the kernel driver of the first graphics card, so the
    // adapter is told by its driver's name.
    env.adapter = ReadLinkName("/sys/class/drm/card0/device/driver");
    if (env.adapter.empty()) env.adapter = Text(kUnknown);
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
    // Puts DCMTK second, right after the first library. The size is 1 only once, as this line
    // makes it 2, so the entry is added a single time.
    if (env.libraries.size() == 1) env.libraries.emplace_back("DCMTK", DicomToolkitVersionText());
  }
  auto readList = [](int32_t count, auto getter, bool importer) {
    std::vector<SystemReportEnvironment::ListEntry> list;
    for (int32_t n = 1; n <= count; ++n) {
      TaggedComponentEntry entry;
      SystemReportEnvironment::ListEntry line;
      // Each step runs only if the one before succeeded, and the first error is kept. The line is
      // stored even then, so its place in the list still equals its number n.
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
  // Effects are found among the decompressor components, so they are marked here and the report
  // later splits this one list into two sections.
  env.decompressors = ListComponents(media::MakeFourCC("imdc"), true);
  env.compressors = ListComponents(media::MakeFourCC("imco"), false);
  // Without a loaded record the pointer stays null and the report leaves out the preferences
  // section.
  env.prefs = gPrefs != nullptr && gPrefs->HasRecord() ? gPrefs : nullptr;
  env.interfaceLanguage = gInterfaceLanguage;
  env.preferredLanguage = GetPreferredLanguage();
  return env;
}

// Writes the machine's block, the library versions, the preferences and then the component
// sections. The string is not cleared first, so pass an empty one for a report on its own.
media::OSErr BuildSystemInfoReport(const SystemReportEnvironment& env, std::string& text) {
  ReportWriter out(text);
  out.Separator();
  out.Line(FillLocalizedString(res::SupportTexts, kVersionLine,
                               {kProgramVersionText, kProgramBuildText}));
  out.Separator();
  out.Short(Text(kOperatingSystem), env.operatingSystem);
  if (env.is64BitOnWindows) out.Short(Text(kSixtyFourBit), Text(kOn));
  if (env.userBlock) {
    out.Separator();
    // Level 2 is an administrator and 1 a normal user; every other value is told as a guest.
    const int16_t level = env.privilegeLevel == 2   ? kAdminUser
                          : env.privilegeLevel == 1 ? kNormalUser
                                                    : kGuestUser;
    out.Short(Text(kUserLogged), env.userName + Text(level));
  }
  out.Separator();
  if (env.physicalMemoryBytes != 0)
    out.Short(Text(kPhysicalMemory),
              FillLocalizedString(
                  res::SupportTexts, kMegabytes,
                  {Format("%2.2d", static_cast<int>(env.physicalMemoryBytes / 1048576))}));
  // The closing separators are written before returning, so a shortened report still ends with a
  // rule.
  if (env.screenError != media::noErr) {
    out.Separator();
    out.Separator();
    return env.screenError;
  }
  char resolution[64];
  std::snprintf(resolution, sizeof resolution, "%d x %d", env.screenWidth, env.screenHeight);
  out.Short(Text(kScreenResolution), resolution);
  if (env.haveAdapter) {
    out.Short(Text(kDisplayAdapter), env.adapter);
    for (size_t i = 0; i < env.displays.size(); ++i)
      out.Short(FillLocalizedString(res::SupportTexts, kDisplay, {}, {static_cast<int64_t>(i)}),
                env.displays[i]);
  }
  out.Separator();
  // A failed media version query ends the report here, before the libraries, preferences and
  // component lists.
  if (env.versionError != media::noErr) {
    out.Separator();
    return env.versionError;
  }
  for (const auto& [name, version] : env.libraries)
    out.Pair(FillLocalizedString(res::SupportTexts, kLibraryVersion, {name}), version);
  out.Separator();
  if (env.prefs) WritePreferences(out, env);
  media::OSErr error = media::noErr;
  // The || stops at the first section that fails, so the sections after it are not written and
  // `error` holds that section's code.
  if (!WriteListSection(out, env.importers, kImportersHeader, &error) ||
      !WriteListSection(out, env.exporters, kExportersHeader, &error) ||
      !WriteListSection(out, env.movieExporters, kMovieExportersHeader, &error))
    return error;
  // Counted without the effects, which get a section of their own at the end.
  int32_t plainDecompressors = 0;
  for (const auto& c : env.decompressors)
    if (!c.isEffect) ++plainDecompressors;
  WriteComponents(out, env.decompressors, false, plainDecompressors, kDecompressorsHeader);
  // The exporters above compress through their libraries, not through compressor components:
  // a section saying there is none would tell the reader nothing true.
  if (!env.compressors.empty())
    WriteComponents(out, env.compressors, false, static_cast<int32_t>(env.compressors.size()),
                    kCompressorsHeader);
  int32_t effects = 0;
  for (const auto& c : env.decompressors)
    if (c.isEffect) ++effects;
  // Goes over the decompressor list a second time, now taking the marked entries, and numbers them
  // from 1 again.
  WriteComponents(out, env.decompressors, true, effects, kEffectsHeader);
  return media::noErr;
}

// Reads the environment anew on each call, so the report shows the state at that moment.
media::OSErr BuildSystemInfoReport(std::string& text) {
  return BuildSystemInfoReport(ReadSystemReportEnvironment(), text);
}
