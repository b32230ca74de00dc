#include "app/dk_FolderIterator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;

std::set<std::string> Walk(dk_FolderIterator& it) {
  std::set<std::string> names;
  while (it.Next()) {
    dk_FileSpec spec;
    it.GetCurrent(spec);
    names.insert(spec.GetFileName() + (spec.GetFolderFlag() ? "/" : ""));
  }
  return names;
}

TEST(FolderIterator, EmptyFolderEndsAtTheFirstNext) {
  QTemporaryDir dir;
  dk_FolderIterator it(dk_FileSpec(dir.path().toStdString(), true));
  EXPECT_FALSE(it.Next());
  EXPECT_TRUE(it.Current().IsEmpty());
  EXPECT_FALSE(it.Next());
}

TEST(FolderIterator, GivesEntriesWithFullPathsAndFolderFlagsButNotDots) {
  QTemporaryDir dir;
  std::string root = dir.path().toStdString();
  std::ofstream(root + "/a.dcm") << "x";
  std::ofstream(root + "/b.jpg") << "x";
  std::ofstream(root + "/README") << "x";
  fs::create_directory(root + "/sub");
  dk_FolderIterator it(dk_FileSpec(root + "/", true));
  dk_FileSpec first;
  ASSERT_TRUE(it.Next());
  it.GetCurrent(first);
  EXPECT_EQ(first.GetPath().rfind(root + "/", 0), 0u);
  EXPECT_EQ(first.GetPath().find("//"), std::string::npos);
  std::set<std::string> names = Walk(it);
  names.insert(first.GetFileName() + (first.GetFolderFlag() ? "/" : ""));
  EXPECT_EQ(names, (std::set<std::string>{"a.dcm", "b.jpg", "README", "sub/"}));
}

TEST(FolderIterator, FilterKeepsOnlyListedTypeCodes) {
  QTemporaryDir dir;
  std::string root = dir.path().toStdString();
  std::ofstream(root + "/a.dcm") << "x";
  std::ofstream(root + "/B.DCM") << "x";
  std::ofstream(root + "/b.jpg") << "x";
  fs::create_directory(root + "/sub");
  dk_FolderIterator it(dk_FileSpec(root, true));
  it.SetTypeFilter({'.DCM', 'DIR '});
  EXPECT_EQ(Walk(it), (std::set<std::string>{"a.dcm", "B.DCM", "sub/"}));
}

TEST(FolderIterator, LeavesTheWorkingDirectoryAlone) {
  QTemporaryDir dir;
  fs::create_directory(dir.path().toStdString() + "/sub");
  std::string before = fs::current_path().string();
  {
    dk_FolderIterator it(dk_FileSpec(dir.path().toStdString(), true));
    while (it.Next()) {
      dk_FolderIterator inner(it.Current());
      while (inner.Next()) {
      }
    }
  }
  EXPECT_EQ(fs::current_path().string(), before);
}

TEST(FolderIterator, MissingFolderEndsAtOnce) {
  dk_FolderIterator none(dk_FileSpec("/nonexistent/folder/for/test", true));
  EXPECT_FALSE(none.Next());
  dk_FolderIterator empty;
  EXPECT_FALSE(empty.Next());
}

}  // namespace

namespace {

// Plain entries take their kind from the listing; a link is what it points to, and a dangling
// link is a file.
TEST(FolderIterator, LinksCountAsWhatTheyPointTo) {
  QTemporaryDir dir;
  const std::string root = dir.path().toStdString();
  std::ofstream(root + "/plain") << "x";
  fs::create_directory(root + "/folder");
  fs::create_directory_symlink(root + "/folder", root + "/to-folder");
  fs::create_symlink(root + "/plain", root + "/to-plain");
  fs::create_symlink(root + "/nowhere", root + "/dangling");
  dk_FolderIterator it(dk_FileSpec(root, true));
  EXPECT_EQ(Walk(it),
            (std::set<std::string>{"plain", "folder/", "to-folder/", "to-plain", "dangling"}));
}

}  // namespace

namespace {

// The entries come in the order of their names, whatever order the file system lists them in
// (its hash order, or the newest first): numbers within names as numbers, so that unpadded
// slice numbers keep their order.
TEST(FolderIterator, GivesEntriesInTheOrderOfTheirNamesWithNumbersAsNumbers) {
  QTemporaryDir dir;
  const std::string root = dir.path().toStdString();
  const std::vector<std::string> names = {"IM1",    "IM2",  "IM9", "IM10", "IM11",   "IM100",
                                          "a.dcm",  "b1",   "b2",  "b10",  "im0001", "im0002",
                                          "im0010", "z01x", "z1x", "z2x"};
  // Made backwards, so that a listing in the order of making is not the order looked for.
  for (auto n = names.rbegin(); n != names.rend(); ++n) std::ofstream(root + "/" + *n) << "x";
  dk_FolderIterator it(dk_FileSpec(root, true));
  std::vector<std::string> walked;
  while (it.Next()) walked.push_back(it.Current().GetFileName());
  EXPECT_EQ(walked, names);
}

}  // namespace
