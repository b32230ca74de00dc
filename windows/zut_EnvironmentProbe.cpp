/*
 * Keeps one process-wide record of the installed import, export and effect components and turns
 * single entries into short texts for display. The effect queries answer false or 0 until
 * BuildComponentLists has succeeded. A caller takes a count, fetches entries 1 to that count as
 * tagged copies and hands a copy to the text functions, which choose the record to read by its
 * tag. As copies, the entries stay usable after the lists are rebuilt or disposed of.
 */
#include "windows/zut_EnvironmentProbe.h"

#include <vector>

#include "app/zut_MediaProbe.h"
#include "components/BrightnessContrastEffect.h"
#include "media/Effects.h"

namespace {

struct ProbeLists {
  std::vector<ImporterRecord> importers;
  std::vector<ExporterRecord> exporters;
  std::vector<ExporterRecord> movieExporters;
  std::vector<media::FourCC> effects;
  bool ready = false;
};

ProbeLists& Lists() {
  static ProbeLists lists;
  return lists;
}

constexpr size_t kMaxText = 255;

// Cuts to at most 255 bytes, going back to the start of a character. With a two-byte character in
// bytes 254 and 255, text[255] is a continuation byte, so n drops to 254 and the resize removes
// the character whole.
void CutText(std::string& text) {
  if (text.size() <= kMaxText) return;
  size_t n = kMaxText;
  // Never inside a UTF-8 character.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
}

}  // namespace

std::string FourCCText(media::FourCC code) {
  std::string s(4, ' ');
  // The highest byte comes first: 0x44434D20 gives "DCM " with its trailing space. A byte outside
  // printable ASCII becomes '?', so the result has four characters for every code.
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    s[static_cast<size_t>(i)] = (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return s;
}

media::OSErr BuildComponentLists() {
  // Emptied before the version check, so a refused build leaves nothing of an earlier one behind;
  // `ready` stays false until the last list is in place.
  DisposeComponentLists();
  ProbeLists& lists = Lists();
  if (GetQuickTimeVersion() < 0x04000000) return media::paramErr;
  // An empty list is a machine without such components, not a failure: the report says so.
  lists.importers = ListGraphicsImporters();
  for (ImporterRecord& r : lists.importers) {
    if (r.description.componentSubType == media::MakeFourCC("DICM") && r.extensions.empty())
      r.extensions = {media::MakeFourCC("DCM "), media::MakeFourCC("DCOM")};
  }
  lists.exporters = ListGraphicsExporters();
  MovieExportRequest request;
  request.flags = kMovieExportFromProceduresFlag | kMovieExportValidatesMovieFlag;
  request.subTypes = {media::MakeFourCC("VfW "), media::MakeFourCC("MooV"),
                      media::MakeFourCC("dvc!"), media::MakeFourCC("mpg4"),
                      media::MakeFourCC("3gpp"), media::MakeFourCC("RMDI")};
  lists.movieExporters = ListMovieExportersForMovie(request);
  // The effects are the generic effect and the viewer's own brightness/contrast effect.
  lists.effects = {media::kGenericEffectType, dicom::kBrightnessContrastSubtype};
  lists.ready = true;
  return media::noErr;
}

void DisposeComponentLists() { Lists() = ProbeLists{}; }

bool AreProbeListsReady() { return Lists().ready; }

int32_t CountGraphicsImporters() { return static_cast<int32_t>(Lists().importers.size()); }
int32_t CountGraphicsExporters() { return static_cast<int32_t>(Lists().exporters.size()); }
int32_t CountMovieExporters() { return static_cast<int32_t>(Lists().movieExporters.size()); }

// Entry 1 is importers[0]. Only the tag and the importer record are written: a reused entry keeps
// its old exporter record, which the text functions pass over because they go by the tag.
media::OSErr GetGraphicsImporterEntry(int32_t n, TaggedComponentEntry* entry) {
  if (!entry || n < 1 || n > CountGraphicsImporters()) return media::paramErr;
  entry->tag = kImporterEntryTag;
  entry->importer = Lists().importers[static_cast<size_t>(n - 1)];
  return media::noErr;
}

media::OSErr GetGraphicsExporterEntry(int32_t n, TaggedComponentEntry* entry) {
  if (!entry || n < 1 || n > CountGraphicsExporters()) return media::paramErr;
  entry->tag = kExporterEntryTag;
  entry->exporter = Lists().exporters[static_cast<size_t>(n - 1)];
  return media::noErr;
}

media::OSErr GetMovieExporterEntry(int32_t n, TaggedComponentEntry* entry) {
  if (!entry || n < 1 || n > CountMovieExporters()) return media::paramErr;
  entry->tag = kMovieExporterEntryTag;
  entry->exporter = Lists().movieExporters[static_cast<size_t>(n - 1)];
  return media::noErr;
}

media::OSErr GetComponentKindText(const TaggedComponentEntry* entry, std::string* text) {
  if (!entry || !text) return media::paramErr;
  if (entry->tag == kImporterEntryTag) {
    *text = entry->importer.kind;
  } else if (entry->tag == kExporterEntryTag || entry->tag == kMovieExporterEntryTag) {
    *text = entry->exporter.kind;
  } else {
    return media::paramErr;
  }
  CutText(*text);
  return media::noErr;
}

media::OSErr GetComponentFileTypeText(const TaggedComponentEntry* entry, std::string* text) {
  if (!entry || !text) return media::paramErr;
  if (entry->tag == kImporterEntryTag) {
    *text = FourCCText(entry->importer.description.componentSubType);
    // Duplicates are not filtered, so a file type equal to the subtype appears twice. Each further
    // code adds six bytes: 42 codes take 4 + 41 * 6 = 250 and fit, 43 take 256 and lose their last
    // character in CutText.
    for (media::FourCC t : entry->importer.fileTypes) *text += ", " + FourCCText(t);
  } else if (entry->tag == kExporterEntryTag || entry->tag == kMovieExporterEntryTag) {
    *text = FourCCText(entry->exporter.fileType);
  } else {
    return media::paramErr;
  }
  CutText(*text);
  return media::noErr;
}

media::OSErr GetImporterExtensionsText(const TaggedComponentEntry* entry, std::string* text) {
  if (!entry || !text || entry->tag != kImporterEntryTag) return media::paramErr;
  text->clear();
  for (media::FourCC e : entry->importer.extensions) {
    // The separator goes in front of every code but the first. 'DCM ' and 'DCOM' give "DCM ,
    // DCOM", the space before the comma being part of the code; no extensions give an empty text
    // and noErr.
    if (!text->empty()) *text += ", ";
    *text += FourCCText(e);
  }
  CutText(*text);
  return media::noErr;
}

bool IsEffectType(media::FourCC subtype) {
  const ProbeLists& lists = Lists();
  // A listed effect type still answers false when no decompressor for it is present on this
  // machine.
  if (!lists.ready || !IsDecompressorPresent(subtype)) return false;
  for (media::FourCC e : lists.effects)
    if (e == subtype) return true;
  return false;
}

int32_t CountEffectTypes() {
  const ProbeLists& lists = Lists();
  if (!lists.ready) return 0;
  int32_t n = 0;
  for (media::FourCC e : lists.effects)
    if (IsDecompressorPresent(e)) ++n;
  return n;
}
