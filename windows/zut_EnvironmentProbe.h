#pragma once
// The process-wide lists of installed graphics importers, graphics exporters and movie
// exporters, and the effect types, built once at start-up for the system report; with the
// getters that read one entry and its texts.

#include <cstdint>
#include <string>

#include "imaging/zut_ComponentLists.h"
#include "media/MediaTypes.h"

constexpr media::FourCC kImporterEntryTag = media::MakeFourCC("grip");
constexpr media::FourCC kExporterEntryTag = media::MakeFourCC("grex");
constexpr media::FourCC kMovieExporterEntryTag = media::MakeFourCC("spit");

// One entry as the getters hand it out: its tag and a copy of its record.
struct TaggedComponentEntry {
  media::FourCC tag = 0;
  ImporterRecord importer;  // 'grip'
  ExporterRecord exporter;  // 'grex', 'spit'
};

// Builds the four lists again; paramErr (and no lists) below media-layer version 4. A list
// may be empty. DICOM importers without file-name extensions get 'DCM ' and 'DCOM'.
[[nodiscard]] media::OSErr BuildComponentLists();
void DisposeComponentLists();
bool AreProbeListsReady();

int32_t CountGraphicsImporters();
int32_t CountGraphicsExporters();
int32_t CountMovieExporters();
// n counts from 1; paramErr (the entry untouched) outside 1..count or without an entry.
[[nodiscard]] media::OSErr GetGraphicsImporterEntry(int32_t n, TaggedComponentEntry* entry);
[[nodiscard]] media::OSErr GetGraphicsExporterEntry(int32_t n, TaggedComponentEntry* entry);
[[nodiscard]] media::OSErr GetMovieExporterEntry(int32_t n, TaggedComponentEntry* entry);

// Texts of an entry, at most 255 bytes; paramErr for a missing argument or a foreign tag.
[[nodiscard]] media::OSErr GetComponentKindText(const TaggedComponentEntry* entry,
                                                std::string* text);
[[nodiscard]] media::OSErr GetComponentFileTypeText(const TaggedComponentEntry* entry,
                                                    std::string* text);
[[nodiscard]] media::OSErr GetImporterExtensionsText(const TaggedComponentEntry* entry,
                                                     std::string* text);

// Whether an image decompressor subtype is an effect; false until the lists are ready.
bool IsEffectType(media::FourCC subtype);
// How many effect types the lists know; 0 until they are ready.
int32_t CountEffectTypes();

// A four-character code as its four characters.
std::string FourCCText(media::FourCC code);
