#include "media/Modules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "media/Components.h"
#include "media/ImageFileEncoders.h"
#include "media/MediaLayer.h"
#include "media/MovieExporter.h"
#include "tests/platform/media/media_test_support.h"
#include "tests/support/mapped_libraries.h"

namespace media {
namespace {

using test_support::Instance;

using testdata::IsMapped;

// The start lists the movie exporters and asks each whether it exports from procedures; that
// must not load FFmpeg, whose hundred libraries would cost every start. The check runs in a
// process of its own, where no other test has loaded the module yet.
TEST(ModulesDeathTest, ListingTheMovieExportersLeavesFFmpegUnloaded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (InitializeMediaLayer() != noErr) std::_Exit(2);
        ComponentDescription looking;
        looking.componentType = MovieExportType;
        int listed = 0;
        for (Component c = FindNextComponent(nullptr, looking); c != nullptr;
             c = FindNextComponent(c, looking)) {
          ComponentInstance ci = nullptr;
          if (OpenAComponent(c, &ci) != noErr) std::_Exit(3);
          const bool takes =
              ComponentFunctionImplemented(ci, kMovieExportFromProceduresToDataRefSelect) &&
              ComponentFunctionImplemented(ci, kMovieExportValidateSelect);
          if (CloseComponent(ci) != noErr || !takes) std::_Exit(4);
          ++listed;
        }
        if (listed != 5) std::_Exit(5);
        std::_Exit(IsMapped("libavcodec") || IsMapped("movie_export.so") ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

// The first request that needs an exporter's work opens the module behind the instance, which
// answers as the exporter; closing without such a request leaves nothing open.
TEST(Modules, TheFirstRealRequestOpensTheExporterInTheModule) {
  ASSERT_EQ(InitializeMediaLayer(), noErr);
  {
    Instance closedUnused(OpenDefaultComponent(MovieExportType, MakeFourCC("VfW ")));
    ASSERT_NE(closedUnused.get(), nullptr);
  }
  Instance ex(OpenDefaultComponent(MovieExportType, MakeFourCC("MooV")));
  ASSERT_NE(ex.get(), nullptr);
  EXPECT_GT(GetComponentVersion(ex.get()), 0);
  OSType extension = 0;
  ASSERT_EQ(MovieExportGetFileNameExtension(ex.get(), &extension), noErr);
  EXPECT_EQ(extension, MakeFourCC("mov "));
  OSType mediaType = 0;
  ASSERT_EQ(MovieExportGetSourceMediaType(ex.get(), &mediaType), noErr);
  EXPECT_EQ(mediaType, VideoMediaType);
  EXPECT_TRUE(IsMapped("movie_export.so"));
  EXPECT_EQ(CallComponentFunction(ex.get(), 0x7777), badComponentSelector);
}

// libtiff and the libraries it brings serve TIFF export only: a process opens the TIFF writer
// the first time it writes a TIFF file, and the file comes out of the module whole. (This test
// program has libtiff through DCMTK's image library; the viewer's start test shows that the
// viewer maps neither.) The exit code says what went wrong.
int WriteTheFirstTiffFile() {
  if (IsMapped("tiff_writer.so")) return 1;
  ExportImage image;
  image.width = 3;
  image.height = 2;
  image.channels = 1;
  image.bitsPerSample = 8;
  image.samples = {0, 50, 100, 150, 200, 250};
  std::vector<uint8_t> file;
  if (EncodeImageFile(ImageFileFormat::kTiff, image, codecNormalQuality, &file, {}) != noErr)
    return 2;
  // A little-endian TIFF header, then the six samples uncompressed somewhere after it.
  const std::vector<uint8_t> header{'I', 'I', 42, 0};
  if (file.size() < 14 || !std::equal(header.begin(), header.end(), file.begin())) return 3;
  if (std::search(file.begin(), file.end(), image.samples.begin(), image.samples.end()) ==
      file.end())
    return 4;
  return IsMapped("tiff_writer.so") ? 0 : 5;
}

TEST(ModulesDeathTest, TheFirstTiffFileOpensTheTiffWriter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(WriteTheFirstTiffFile()), testing::ExitedWithCode(0), "");
}

TEST(Modules, AModuleOrEntryThatIsMissingGivesNull) {
  EXPECT_EQ(ModuleSymbol("no_such_module", "ostrel_movie_exporter_entry"), nullptr);
  EXPECT_EQ(ModuleSymbol("no_such_module", "ostrel_movie_exporter_entry"), nullptr);
  EXPECT_EQ(ModuleSymbol("movie_export", "ostrel_no_such_entry"), nullptr);
  EXPECT_NE(ModuleSymbol("movie_export", "ostrel_movie_exporter_entry"), nullptr);
}

}  // namespace
}  // namespace media
