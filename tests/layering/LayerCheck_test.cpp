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
        "namespace {\n  class PenSaver {\n  };\nstruct Later;\nclass Saver2 {};\n"
        "struct CodecOwners {\n};\n}\n");
  const auto found = layer_check::PrivateOwners(root_, {"app/Old.cpp:WorldOwner"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].file, "components/New.cpp");
  EXPECT_EQ(found[0].line, 2);
  EXPECT_EQ(found[0].include, "PenSaver");
  // A holder of several owners is one too.
  EXPECT_EQ(found[1].line, 6);
  EXPECT_EQ(found[1].include, "CodecOwners");
  EXPECT_EQ(layer_check::PrivateOwners(root_, {}).size(), 3u);
}

TEST_F(FakeTree, AGlobalIsUsedOnlyBelowItsOwnerOrFromItsFirstUserUp) {
  Write("CMakeLists.txt",
        "add_subdirectory(platform/media)\nadd_subdirectory(app)\nadd_subdirectory(model)\n"
        "add_subdirectory(tables)\nadd_subdirectory(windows)\n");
  Write("app/Prefs.cpp", "Prefs* gThing = nullptr;\n");
  Write("model/Load.cpp",
        "// gThing is not read here\nint a = gThingy;\nint b = gThing->x;  // gThing\n");
  Write("model/Old.cpp", "int c = gThing->y;\n");
  Write("tables/Table.h", "#pragma once\nauto d = (gThing);\n");
  Write("windows/Win.cpp", "Open(gThing);\n");
  const auto found = layer_check::GlobalUses(root_, "gThing", "app", "windows", {"model/Old.cpp"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].file, "model/Load.cpp");
  EXPECT_EQ(found[0].line, 3);
  EXPECT_EQ(found[1].file, "tables/Table.h");
  EXPECT_EQ(found[1].line, 2);
  EXPECT_EQ(layer_check::GlobalUses(root_, "gThing", "app", "windows").size(), 3u);
  // Layers that are not in the list: nothing to check.
  EXPECT_TRUE(layer_check::GlobalUses(root_, "gThing", "app", "net").empty());
}

// The tree itself.
TEST(Layers, TheTreeKeepsItsLayers) {
  const auto found = layer_check::Check(OSTREL_SOURCE_DIR);
  for (const auto& v : found)
    ADD_FAILURE() << v.file << ":" << v.line << ": " << v.include << " (" << v.why << ")";
}

// The layers between the preferences' owner and the windows take the preferences from their
// callers; only the windows and the layers above them read the program's own.
TEST(Layers, OnlyTheWindowsAndAboveReadTheProgramsPreferences) {
  for (const auto& v : layer_check::GlobalUses(OSTREL_SOURCE_DIR, "gPrefs", "app", "windows", {}))
    ADD_FAILURE() << v.file << ":" << v.line << ": " << v.why;
}

// Owners and guards live in the owner headers; none is private to one source file.
TEST(Layers, NoPrivateOwners) {
  for (const auto& v : layer_check::PrivateOwners(OSTREL_SOURCE_DIR, {}))
    ADD_FAILURE() << v.file << ":" << v.line << ": " << v.include << " (" << v.why << ")";
}

}  // namespace
