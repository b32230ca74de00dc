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
    // The test's name is part of the path, so each test of the fixture has its own folder.
    root_ = fs::temp_directory_path() /
            ("ostrel_layers_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left, which would otherwise be checked along with
    // the new files.
    fs::remove_all(root_);
    // The tests folder is listed as in a real build, indented inside a condition, and LayerOrder()
    // must leave it out by name.
    Write("CMakeLists.txt",
          "add_subdirectory(platform/media)\nadd_subdirectory(app)\n"
          "add_subdirectory(components)\nif(X)\n  add_subdirectory(tests)\nendif()\n");
    Write("platform/media/Pixels.h", "#pragma once\n#include <QtGui/QImage>\n");
    // Reaches platform/media without the platform/ prefix, while Codec.cpp below writes it in
    // full; both spellings must lead to the same layer.
    Write("app/Thing.h", "#pragma once\n#include \"media/Pixels.h\"\n#include <vector>\n");
    Write("components/Codec.cpp",
          "#include \"app/Thing.h\"\n#include \"platform/media/Pixels.h\"\n");
    // Includes Qt outside platform/, yet must not be reported, because tests is not a layer and is
    // never searched.
    Write("tests/app/Thing_test.cpp",
          "#include \"components/Codec.h\"\n#include <QtCore/QString>\n");
  }
  void TearDown() override { fs::remove_all(root_); }
  // The stream is a temporary, closed at the end of its statement, so the file is complete before
  // a check reads it.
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
  // Each row breaks one rule. In app/Up.cpp the layer is number 1 and components is number 2, so
  // the include goes up. The spaces around the # in Up.h must not hide the include, and QString
  // shows that a Qt header is known without its folder.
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
    // Stops the test here on a wrong count, since found[0] is read next.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].file, c.file);
    EXPECT_EQ(found[0].line, 1);
    EXPECT_EQ(found[0].include, c.include);
    EXPECT_EQ(found[0].why, c.why);
    // Makes the tree faultless again, so that the next case also finds exactly one violation.
    fs::remove(root_ / c.file);
  }
}

TEST_F(FakeTree, PrivateOwnersOutsideTheOwnerHeadersFail) {
  // Not expected among the results: a header may define owners, and only .cpp files are searched.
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
  // With no known entries WorldOwner is reported as well, which makes 3.
  EXPECT_EQ(layer_check::PrivateOwners(root_, {}).size(), 3u);
}

// A guard is found by what it does, whatever its name: its destructor puts back what its
// constructor read, or undoes what its constructor did.
TEST_F(FakeTree, PrivateScopeGuardsAreFoundByWhatTheyDo) {
  struct Case {
    const char* what;
    const char* text;
    bool guard;
  };
  // The guards cover each way of being found: a member read and handed back, a function called or
  // a name assigned at both ends, and a write through a held pointer without a constructor. Source
  // is no guard because h_ is copied from a parameter, not read by a call, and its constructor
  // does nothing that Close undoes.
  const Case cases[] = {
      {"a value read into a member and set again",
       "namespace {\nclass Keep {\n public:\n  explicit Keep(Seq* s) : s_(s), frame_(s->Frame()) "
       "{}\n  ~Keep() { s_->SetFrame(frame_); }\n private:\n  Seq* s_;\n  int frame_;\n};\n}\n",
       true},
      {"a value filled through its address and handed back",
       "struct Pen {\n  Pen() {\n    GetPen(&pen_);  // the pen\n    SetPen(&kBlack);\n  }\n"
       "  ~Pen() { SetPen(&pen_); }\n  Colour pen_;\n};\n",
       true},
      {"an aggregate that writes back through what it holds",
       "void Draw(Shape* shape) {\n  struct X {\n    Shape* s;\n    int on;\n"
       "    ~X() { s->on = on; }\n  } x{shape, shape->on};\n}\n",
       true},
      {"a mode set by the constructor and unset by the destructor",
       "class Mode {\n public:\n  Mode(Doc* d) : d_(d) { Apply(true); }\n  ~Mode() { Apply(false); "
       "}\n"
       " private:\n  void Apply(bool on) { d_->Print(on); }\n  Doc* d_;\n};\n",
       true},
      {"a global installed and cleared",
       "class Dialog {\n public:\n  Dialog() {\n    if (gDialog) return;\n"
       "    gDialog = MakeDialog(1);\n    made_ = true;\n  }\n  ~Dialog() {\n"
       "    if (made_) {\n      Drop(gDialog);\n      gDialog = nullptr;\n    }\n  }\n"
       " private:\n  bool made_ = false;\n};\n",
       true},
      {"an owner closing what it was handed",
       "class Source final : public Base {\n public:\n  Source(Handle h) : h_(h) {}\n"
       "  ~Source() override { Close(h_); }\n private:\n  Handle h_;\n};\n",
       false},
      {"a class that frees what a later call made",
       "class Temp {\n public:\n  ~Temp() { if (fd_ >= 0) ::close(fd_); }\n"
       "  int Create() { fd_ = ::open(\"x\", 0); return fd_; }\n private:\n  int fd_ = -1;\n};\n",
       false},
      {"a class without a destructor",
       "class Walk {\n public:\n  Walk(Seq* s) : frame_(s->Frame()) {}\n  int frame_;\n};\n",
       false},
      {"a guard's words in a comment or a string",
       "// class Keep { Keep(Seq* s) : f_(s->F()) {} ~Keep() { s->Set(f_); } };\n"
       "const char* k = \"struct K { ~K() { a->b = c; } };\";\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("components/Guard.cpp", c.text);
    const auto found = layer_check::PrivateGuards(root_, {});
    if (!c.guard) {
      // The message is evaluated only when the expectation fails, and then found has an element to
      // read.
      EXPECT_TRUE(found.empty()) << found[0].include;
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].file, "components/Guard.cpp");
    // Compares the beginning only, because a guard without a constructor has "(aggregate)" after
    // these words.
    EXPECT_EQ(found[0].why.rfind("a private scope guard", 0), 0u);
    // Known ones wait; the same class in a header is where it belongs.
    EXPECT_TRUE(
        layer_check::PrivateGuards(root_, {"components/Guard.cpp:" + found[0].include}).empty());
    // The source file must go before the header is written, or it would still be found.
    fs::remove(root_ / "components/Guard.cpp");
    Write("components/Guard.h", c.text);
    EXPECT_TRUE(layer_check::PrivateGuards(root_, {}).empty());
    fs::remove(root_ / "components/Guard.h");
  }
}

TEST_F(FakeTree, AGuardIsReportedAtItsLine) {
  // Replaces the fixture's list, which has no documents folder; a folder not listed is not
  // searched.
  Write("CMakeLists.txt", "add_subdirectory(platform/media)\nadd_subdirectory(documents)\n");
  Write("documents/Grid.cpp",
        "#include \"documents/Grid.h\"\n\nnamespace {\n\n// Black on white.\nclass Colours {\n"
        " public:\n  Colours() {\n    GetForeColor(&fore_);\n    RGBForeColor(&black);\n  }\n"
        "  ~Colours() { RGBForeColor(&fore_); }\n\n private:\n  RGBColor fore_;\n};\n\n}\n");
  const auto found = layer_check::PrivateGuards(root_, {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].file, "documents/Grid.cpp");
  // The comment above the class is stripped before the search but its line break is kept, so the
  // line is still that of the file.
  EXPECT_EQ(found[0].line, 6);
  EXPECT_EQ(found[0].include, "Colours");
}

TEST_F(FakeTree, AGlobalIsUsedOnlyBelowItsOwnerOrFromItsFirstUserUp) {
  // The owner, app, and the first user, windows, are both free to use the global; the layers
  // strictly between them, model and tables, are checked.
  Write("CMakeLists.txt",
        "add_subdirectory(platform/media)\nadd_subdirectory(app)\nadd_subdirectory(model)\n"
        "add_subdirectory(tables)\nadd_subdirectory(windows)\n");
  Write("app/Prefs.cpp", "Prefs* gThing = nullptr;\n");
  Write("model/Load.cpp",
        "// gThing is not read here\nint a = gThingy;\nint b = gThing->x;  // gThing\n");
  Write("model/Old.cpp", "int c = gThing->y;\n");
  // Headers are searched too, and parentheses bound a word.
  Write("tables/Table.h", "#pragma once\nauto d = (gThing);\n");
  Write("windows/Win.cpp", "Open(gThing);\n");
  const auto found = layer_check::GlobalUses(root_, "gThing", "app", "windows", {"model/Old.cpp"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].file, "model/Load.cpp");
  EXPECT_EQ(found[0].line, 3);
  EXPECT_EQ(found[1].file, "tables/Table.h");
  EXPECT_EQ(found[1].line, 2);
  // Without the known list model/Old.cpp is reported too.
  EXPECT_EQ(layer_check::GlobalUses(root_, "gThing", "app", "windows").size(), 3u);
  // Layers that are not in the list: nothing to check.
  EXPECT_TRUE(layer_check::GlobalUses(root_, "gThing", "app", "net").empty());
}

// The tree itself.
TEST(Layers, TheTreeKeepsItsLayers) {
  // No set of permitted files is passed, so no source outside platform/ is excused from the Qt
  // rule.
  const auto found = layer_check::Check(OSTREL_SOURCE_DIR);
  for (const auto& v : found)
    ADD_FAILURE() << v.file << ":" << v.line << ": " << v.include << " (" << v.why << ")";
}

// The layers between the preferences' owner and the windows take the preferences from their
// callers; only the windows and the layers above them read the program's own.
TEST(Layers, OnlyTheWindowsAndAboveReadTheProgramsPreferences) {
  // Both layer names must match add_subdirectory entries in the top CMakeLists.txt; if either is
  // not found, the result is empty and nothing is checked.
  for (const auto& v : layer_check::GlobalUses(OSTREL_SOURCE_DIR, "gPrefs", "app", "windows", {}))
    ADD_FAILURE() << v.file << ":" << v.line << ": " << v.why;
}

// Owners and guards live in the owner headers; none is private to one source file.
TEST(Layers, NoPrivateOwners) {
  // The empty set means no class is excused: a new owner in a .cpp file of a layer fails at once.
  for (const auto& v : layer_check::PrivateOwners(OSTREL_SOURCE_DIR, {}))
    ADD_FAILURE() << v.file << ":" << v.line << ": " << v.include << " (" << v.why << ")";
}

// A scope's put-back is a saver from the owner headers or a scope-exit, never a class of its own.
TEST(Layers, NoPrivateScopeGuards) {
  for (const auto& v : layer_check::PrivateGuards(OSTREL_SOURCE_DIR, {}))
    ADD_FAILURE() << v.file << ":" << v.line << ": " << v.include << " (" << v.why << ")";
}

}  // namespace
