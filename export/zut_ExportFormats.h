#pragma once
// The formats the export dialog offers: the graphics exporters for images (the viewer's own
// DICOM exporter left out) and the Format popup filled in the order of their names.

#include <cstdint>
#include <string>
#include <vector>

#include "export/zut_ExportSettings.h"

class CP_PopupMenu;

// What the popup holds: graphics or movie exporters.
constexpr int32_t kGraphicsFormatTag = 'GEFP';
constexpr int32_t kMovieFormatTag = 'MEFP';

// Every graphics exporter component but the base exporter and the viewer's DICOM exporter.
std::vector<ExporterEntry> ListExportGraphicsFormats();

// The name of an entry (its length-prefixed name field) as text.
std::string ExporterEntryName(const ExporterEntry& entry);

// The entries' indices in the order of their names, as the Format menu lists them.
std::vector<size_t> ExportFormatsByName(const std::vector<ExporterEntry>& entries);

// Empties the popup and lists the entries by name, choosing the first; "JP2" shows as its own
// name for people ("JPEG 2000"). Answers the popup's new tag (kGraphicsFormatTag or
// kMovieFormatTag); an empty list leaves the popup as it was and answers 0.
int32_t FillGraphicsFormatPopup(CP_PopupMenu* popup, const std::vector<ExporterEntry>& entries);
int32_t FillMovieFormatPopup(CP_PopupMenu* popup, const std::vector<ExporterEntry>& entries);
