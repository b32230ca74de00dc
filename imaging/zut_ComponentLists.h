#pragma once
// The installed graphics importers, graphics exporters and movie exporters, each described by
// a kind text, a MIME type and (importers) its file types and file-name extensions; and the
// one-line text of a movie exporter's settings.

#include <functional>
#include <string>
#include <vector>

#include "media/AtomContainer.h"
#include "media/Components.h"

constexpr uint32_t kComponentHasMimeListFlag = 0x4000;
constexpr uint32_t kExtensionSubTypeFlag = 0x1000;
constexpr uint32_t kMovieExportFromProceduresFlag = 0x8000;
constexpr uint32_t kMovieExportValidatesMovieFlag = 0x10000;
constexpr uint32_t kMovieExportAsksSourceMediaTypeFlag = 0x80000;
constexpr media::FourCC kMovieExportComponentType = media::MakeFourCC("spit");
constexpr int16_t kMovieExportFromProceduresSelect = 0x89;

struct ImporterRecord {
  media::Component component = nullptr;
  media::ComponentDescription description;  // the subtype is the importer's file type
  std::string kind;                         // never empty
  std::string mime;                         // empty when unknown
  std::vector<media::FourCC> fileTypes;
  std::vector<media::FourCC> extensions;  // 'JPG ', 'TIF ': upper case, padded with blanks
};

struct ExporterRecord {
  media::Component component = nullptr;
  uint32_t flags = 0;
  media::FourCC subType = 0;
  media::FourCC fileType = 0;
  media::FourCC creator = 0;
  std::string kind;
  std::string mime;  // empty for movie exporters
};

// The first importer registered for a file type wins.
std::vector<ImporterRecord> ListGraphicsImporters();
std::vector<ExporterRecord> ListGraphicsExporters();

// What a movie exporter must satisfy. The movie, when there is one, is asked through the two
// functions: whether one of its tracks has media of a type, and whether an exporter accepts it.
struct MovieExportRequest {
  uint32_t flags = 0;  // kMovieExportFromProceduresFlag, kMovieExportValidatesMovieFlag
  std::vector<media::FourCC> subTypes;  // empty: any
  bool hasMovie = false;
  std::function<bool(media::FourCC mediaType)> movieHasMediaType;
  std::function<bool(media::ComponentInstance exporter)> exporterAcceptsMovie;
};
std::vector<ExporterRecord> ListMovieExportersForMovie(const MovieExportRequest& request);

// The kind text: the MIME list's description, else the registered name, else the subtype's
// four characters and " image" (importers and exporters) or " file".
std::string ReadComponentTypeInfo(media::Component component,
                                  const media::ComponentDescription& description);
std::string ReadComponentMimeType(media::Component component,
                                  const media::ComponentDescription& description);
std::string ReadComponentName(media::Component component);

// "Codec: '<name>', Depth: <d>, <quality>, Frame Rate: <rate>, Key Frame Every: <n>, Data
// Rate: <r> kbit/s" (the last two when set) from a movie exporter's
// settings container; paramErr for data that is not an atom container.
[[nodiscard]] media::OSErr DescribeMovieExportSettings(media::QTAtomContainer settings,
                                                       std::string* text);

// The destination (made when null, else resized) receives a copy of the source's bytes.
[[nodiscard]] media::OSErr CopyHandleData(media::Handle source, media::Handle* destination);
[[nodiscard]] media::OSErr NewHandleAnyHeap(media::Size size, media::Handle* handle);
