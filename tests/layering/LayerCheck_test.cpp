// The layers include only the layers below them, and only platform/ includes Qt.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "layer_check.h"
#include "support/test_config.h"

namespace {

namespace fs = std::filesystem;

// A small tree: three layers, the lowest under platform/.
class FakeTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("ostrel_layers_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    Write("CMakeLists.txt",
          "add_subdirectory(platform/media)\nadd_subdirectory(app)\n"
          "add_subdirectory(components)\nif(X)\n  add_subdirectory(tests)\nendif()\n");
    Write("platform/media/Pixels.h", "#pragma once\n#include <QtGui/QImage>\n");
    Write("app/Thing.h", "#pragma once\n#include \"media/Pixels.h\"\n#include <vector>\n");
    Write("components/Codec.cpp",
          "#include \"app/Thing.h\"\n#include \"platform/media/Pixels.h\"\n");
    Write("tests/app/Thing_test.cpp",
          "#include \"components/Codec.h\"\n#include <QtCore/QString>\n");
  }
  void TearDown() override { fs::remove_all(root_); }
  void Write(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << text;
  }
  fs::path root_;
};

TEST_F(FakeTree, PassesWhenEveryIncludeGoesDownAndQtStaysInPlatform) {
  EXPECT_EQ(layer_check::LayerOrder(root_),
            (std::vector<std::string>{"platform/media", "app", "components"}));
  EXPECT_TRUE(layer_check::Check(root_).empty());
}

TEST_F(FakeTree, FailsOnAnUpwardIncludeOrAQtIncludeOutsidePlatform) {
  struct Case {
    const char* file;
    const char* text;
    const char* include;
    const char* why;
  };
  const Case cases[] = {
      {"app/Up.cpp", "#include \"components/Codec.h\"\n", "components/Codec.h",
       "reaches up to components"},
      {"platform/media/Up.h", "  #  include \"app/Thing.h\"\n", "app/Thing.h", "reaches up to app"},
      {"app/Gui.cpp", "#include <QtWidgets/QFileDialog>\n", "QtWidgets/QFileDialog",
       "Qt outside platform/"},
      {"components/Str.h", "#include <QString>\n", "QString", "Qt outside platform/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Write(c.file, c.text);
    const auto found = layer_check::Check(root_);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].file, c.file);
    EXPECT_EQ(found[0].line, 1);
    EXPECT_EQ(found[0].include, c.include);
    EXPECT_EQ(found[0].why, c.why);
    fs::remove(root_ / c.file);
  }
}

TEST_F(FakeTree, PrivateOwnersOutsideTheOwnerHeadersFail) {
  Write("platform/media/Owners.h", "struct WorldDisposer {\n};\n");
  Write("app/Old.cpp", "struct WorldOwner {\n};\n");
  Write("components/New.cpp",
        "namespace {\n  class PenSaver {\n  };\nstruct Later;\nclass Saver2 {};\n}\n");
  const auto found = layer_check::PrivateOwners(root_, {"app/Old.cpp:WorldOwner"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].file, "components/New.cpp");
  EXPECT_EQ(found[0].line, 2);
  EXPECT_EQ(found[0].include, "PenSaver");
  EXPECT_EQ(layer_check::PrivateOwners(root_, {}).size(), 2u);
}

// The tree itself.
TEST(Layers, TheTreeKeepsItsLayers) {
  const auto found = layer_check::Check(OSTREL_SOURCE_DIR);
  for (const auto& v : found)
    ADD_FAILURE() << v.file << ":" << v.line << ": " << v.include << " (" << v.why << ")";
}

// Owners and guards still private to one file, waiting to move into the owner headers; a new
// one goes there from the start.
TEST(Layers, NoNewPrivateOwners) {
  const std::set<std::string> known = {
      "components/DicomJpeg2000Decode.cpp:StreamCloser",
      "components/DicomJpeg2000Decode.cpp:ImageCloser",
      "dicom_model/dk_SequenceTiming.cpp:FreeDeleter",
      "documents/zut_FrameComposition.cpp:DestinationGuard",
      "documents/zut_FramePanes.cpp:PenSaver",
      "documents/zut_GridBaseView.cpp:BusyGuard",
      "export/zut_ExportRender.cpp:WorldOwner",
      "imaging/zut_ComponentLists.cpp:ContainerOwner",
      "imaging/zut_QTOverlays.cpp:WorldOwner",
      "imaging/zut_TempPixelStore.cpp:PixMapOwner",
      "platform/kit/CP_MouseTracker.cpp:CaptureGuard",
      "platform/media/JpegMemory.cpp:CacheCloser",
      "platform/media/Movies.cpp:UserDataDeleter",
      "platform/media/Movies.cpp:HandleDeleter",
      "platform/media/Picture.cpp:PortStateSaver",
      "tables/TextMeasurementEditor.cpp:TextMeasurementEditorDeleter",
      "windows/zut_ImageWin.cpp:zut_WindowCloser",
  };
  for (const auto& v : layer_check::PrivateOwners(OSTREL_SOURCE_DIR, known))
    ADD_FAILURE() << v.file << ":" << v.line << ": " << v.include << " (" << v.why << ")";
}

}  // namespace
