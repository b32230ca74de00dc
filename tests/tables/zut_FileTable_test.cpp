// The file table: what a folder lists and in which order, hidden entries, sub-folders read when
// opened, a read stopped in the progress dialog and finished on the next opening, the shared
// image sources of the patient list, and the current file's name drawn in red.

#include "tables/zut_FileTable.h"

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "components/ComponentFrame.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_Sequence.h"
#include "imaging/zut_ImageSource.h"
#include "kit/CP_DocumentWindow.h"
#include "kit/CP_PushButton.h"
#include "media/GWorld.h"
#include "media/MediaLayer.h"
#include "media/QuickDraw.h"
#include "tables/zut_ProgressDlog.h"
#include "tests/platform/kit/kit_test_support.h"
#include "tests/tables/tables_test_support.h"

namespace {

namespace fs = std::filesystem;

// The media layer has to be ready before the components, and a failure there skips them. Both are
// set up once for the whole process and the result is remembered, while the image source factory
// is installed again on each call.
bool SetUpComponents() {
  static const bool ready = [] {
    return media::InitializeMediaLayer() == media::noErr &&
           dicom::SetUpMediaComponents() == media::noErr;
  }();
  InstallImageSourceFactory();
  return ready;
}

// Files made here differ only in name and folder; patient, study and series are the defaults.
// Returns an empty string on success.
std::string WriteImage(const std::string& folder, const std::string& name) {
  tablestest::FileDesc d;
  d.name = name;
  return tablestest::WriteFile(folder, d);
}

std::vector<std::string> Labels(const std::vector<std::unique_ptr<CP_TreeTableItem>>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r->GetLabel());
  return out;
}

struct FileTableFixture : testing::Test {
  void SetUp() override { ASSERT_TRUE(SetUpComponents()); }
  // Looks among the top rows only. The result is null both for an unknown name and for a row that
  // is not a folder, and the table keeps ownership of the row.
  zut_FileTableDirItem* FolderRow(const std::string& name) {
    for (const auto& r : table.GetRootItems())
      if (r->GetLabel() == name) return dynamic_cast<zut_FileTableDirItem*>(r.get());
    return nullptr;
  }
  testdata::TempDir dir;
  zut_FileTable table{CP_Frame{0, 0, 300, 400}};
};

TEST_F(FileTableFixture, ImagesAndFoldersInNameOrderNeverHiddenOnes) {
  // Written out of order, so a sorted list cannot come from the order of creation.
  for (const char* name : {"b1", "a2", "c3", ".hidden"})
    ASSERT_EQ("", WriteImage(dir.path(), name));
  std::ofstream(dir.file("notes.txt")) << "not an image";
  ASSERT_TRUE(
      QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString(dir.file("photo.png"))));
  fs::create_directory(dir.file("sub"));
  fs::create_directory(dir.file(".secret"));
  ASSERT_EQ("", WriteImage(dir.file(".secret"), "x"));
  // This folder is listed although nothing in it can be: listing a folder does not look into its
  // sub-folders.
  fs::create_directory(dir.file("only_hidden"));
  ASSERT_EQ("", WriteImage(dir.file("only_hidden"), ".h"));
  for (const char* name : {"s1", "s2"}) ASSERT_EQ("", WriteImage(dir.file("sub"), name));

  dk_FolderElem folder{dk_FileSpec(dir.path(), true)};
  EXPECT_TRUE(ScanFolderIntoFileTable(nullptr, nullptr, &folder, &table));
  EXPECT_EQ(folder.contentsListed, 1);
  // The listable entries in the order of their names: images of any kind and folders.
  const std::vector<std::string> expected{"a2", "b1", "c3", "only_hidden", "photo.png", "sub"};
  EXPECT_EQ(Labels(table.GetRootItems()), expected);
  EXPECT_EQ(folder.ChildCount(), 6);

  // A sub-folder is read when it is opened, once.
  zut_FileTableDirItem* sub = FolderRow("sub");
  ASSERT_NE(sub, nullptr);
  // A sub-folder has no rows until it is expanded, so the listing above costs one folder and not
  // the whole tree.
  EXPECT_TRUE(sub->GetChildren().empty());
  table.Expand(sub);
  EXPECT_EQ(sub->GetChildren().size(), 2u);
  EXPECT_EQ(gProgressDlog, nullptr);  // the dialog of the opening is gone
  // A folder of hidden entries opens to nothing and is not read again.
  zut_FileTableDirItem* hidden = FolderRow("only_hidden");
  ASSERT_NE(hidden, nullptr);
  table.Expand(hidden);
  EXPECT_TRUE(hidden->GetChildren().empty());
  // The flag and not the number of rows says that a folder was read; otherwise an empty one would
  // look unread each time.
  EXPECT_EQ(static_cast<dk_FolderElem*>(hidden->GetNode())->contentsListed, 1);
}

TEST_F(FileTableFixture, AWindowOnOneFileListsJustThatFile) {
  ASSERT_EQ("", WriteImage(dir.path(), "one"));
  ASSERT_EQ("", WriteImage(dir.path(), "two"));
  // The folder node has no path of its own. The row comes from the file given, and the folder is
  // marked as listed so that the neighbouring file stays out.
  dk_FolderElem folder{dk_FileSpec()};
  AddSingleFileRow(&folder, nullptr, dk_FileSpec(dir.file("one"), false), &table);
  EXPECT_EQ(Labels(table.GetRootItems()), std::vector<std::string>{"one"});
  EXPECT_EQ(folder.contentsListed, 1);
}

// Presses Stop at the n-th step of the read.
class StoppingDlog : public zut_SingleProgressDlog {
 public:
  // The dialog supplies the progress clock itself. The source captures this object, so the
  // destructor has to remove it before the object goes.
  explicit StoppingDlog(int stopAt) : stopAt_(stopAt) {
    SetProgressTickSource([this] { return now_; });
  }
  ~StoppingDlog() override { SetProgressTickSource(nullptr); }
  bool Update(const char* text, const char* text2, int32_t value, int32_t value2) override {
    // The clock jumps a full second per step, so no step falls within the polling interval.
    now_ += 1000;  // every step polls
    // The click comes before the base class's Update, so the very step that presses Stop can
    // already notice it. Comparing for equality presses the button just once, even if more steps
    // follow.
    if (++steps_ == stopAt_) GetStopButton()->Click();
    return zut_SingleProgressDlog::Update(text, text2, value, value2);
  }

 private:
  int stopAt_;
  int steps_ = 0;
  uint32_t now_ = 1000;
};

TEST_F(FileTableFixture, AStoppedReadLeavesAPartialListThatTheNextOpeningFinishes) {
  fs::create_directory(dir.file("big"));
  // Twelve files against a stop at the sixth step leave some read and some not.
  for (int i = 0; i < 12; ++i) ASSERT_EQ("", WriteImage(dir.file("big"), "f" + std::to_string(i)));
  dk_FolderElem folder{dk_FileSpec(dir.path(), true)};
  ASSERT_TRUE(ScanFolderIntoFileTable(nullptr, nullptr, &folder, &table));
  zut_FileTableDirItem* big = FolderRow("big");
  ASSERT_NE(big, nullptr);
  auto* bigNode = static_cast<dk_FolderElem*>(big->GetNode());

  // Allocated with new because DeleteProgressDlog disposes of it below.
  auto* dlog = new StoppingDlog(6);
  dlog->Open("Creating file list...", 1, 1, 14, 0, 0, 0);
  // Set before the folder is opened, so the read reports to this dialog.
  gProgressDlog = dlog;
  table.Expand(big);
  EXPECT_TRUE(dlog->IsStopped());
  DeleteProgressDlog(gProgressDlog);
  // Cleared along with the deletion, so the second opening does not find a pointer to a dialog
  // that is gone.
  gProgressDlog = nullptr;
  const size_t partial = big->GetChildren().size();
  EXPECT_GT(partial, 0u);
  EXPECT_LT(partial, 12u);
  // A stopped read must leave the folder marked as not listed, as that is what makes the next
  // opening carry on.
  EXPECT_EQ(bigNode->contentsListed, 0);

  // Closed and opened again: the rest is read, nothing twice.
  table.Collapse(big);
  table.Expand(big);
  EXPECT_EQ(bigNode->contentsListed, 1);
  // A set drops repeats, so 12 rows together with 12 different names show that the second read
  // added only what was missing.
  std::set<std::string> names;
  for (const auto& r : big->GetChildren()) names.insert(r->GetLabel());
  EXPECT_EQ(big->GetChildren().size(), 12u);
  EXPECT_EQ(names.size(), 12u);
  EXPECT_EQ(bigNode->ChildCount(), 12);
}

TEST_F(FileTableFixture, FilesThePatientListHoldsAreSharedByWholePath) {
  fs::create_directory(dir.file("other"));
  // The two files share their name and all their identifiers, so only the whole path can tell them
  // apart.
  ASSERT_EQ("", WriteImage(dir.path(), "same"));
  ASSERT_EQ("", WriteImage(dir.file("other"), "same"));
  // The patient list holds the file of the sub-folder only.
  dk_DicomBaseElem patients;
  auto held = std::make_unique<dk_ImageFile>();
  ASSERT_EQ(media::noErr,
            held->OpenImageSource(kOpenDicom, dk_FileSpec(dir.file("other/same"), false)));
  // Taken before the file is moved into the patient list, which owns it from then on. The pointer
  // stays good for the comparison at the end.
  dk_ImageSource* heldSource = held->GetImageSource();
  dk_DicomBaseElem::AppendChild(&patients, std::move(held));
  // Has to be set before the scan, because the sources are chosen while the rows are being made.
  table.SetSharedSources(&patients);

  dk_FolderElem folder{dk_FileSpec(dir.path(), true)};
  ASSERT_TRUE(ScanFolderIntoFileTable(nullptr, nullptr, &folder, &table));
  // Gives null when the row's node is not a sequence or has no current file.
  auto sourceOf = [](CP_TreeTableItem* row) {
    auto* s = dynamic_cast<dk_SequenceBase*>(static_cast<zut_FileTableBaseItem*>(row)->GetNode());
    return s != nullptr && s->GetCurrentFile() != nullptr ? s->GetCurrentFile()->GetImageSource()
                                                          : nullptr;
  };
  CP_TreeTableItem* top = nullptr;
  for (const auto& r : table.GetRootItems())
    if (r->GetLabel() == "same") top = r.get();
  ASSERT_NE(top, nullptr);
  EXPECT_NE(sourceOf(top), heldSource);  // same name, other folder
  zut_FileTableDirItem* other = FolderRow("other");
  ASSERT_NE(other, nullptr);
  // The row of the held file exists only after its folder is opened.
  table.Expand(other);
  ASSERT_EQ(other->GetChildren().size(), 1u);
  // Comparing the pointers shows that the source itself is shared and not opened a second time.
  EXPECT_EQ(sourceOf(other->GetChildren().front().get()), heldSource);
}

TEST_F(FileTableFixture, ContextRowQueriesFollowTheRowUnderTheClick) {
  ASSERT_EQ("", WriteImage(dir.path(), "image"));
  ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString(dir.file("p.png"))));
  fs::create_directory(dir.file("folder"));
  dk_FolderElem folder{dk_FileSpec(dir.path(), true)};
  ASSERT_TRUE(ScanFolderIntoFileTable(nullptr, nullptr, &folder, &table));
  // No row has been clicked yet, so there is nothing to ask about and nothing to open.
  EXPECT_FALSE(table.IsFileSelected());
  EXPECT_EQ(table.OpenSelectedInNewWindow(), media::paramErr);
  for (CP_TreeTableItem* row : table.GetShownItems()) {
    // A point 2 pixels below the row's top edge, so the click falls on this row and not on a
    // neighbour.
    table.HandleContextClick(CP_Point{table.GetItemRect(row).top + 2, 40});
    ASSERT_EQ(table.GetHitRow(), row);
    const std::string& name = row->GetLabel();
    // The three rows tell the queries apart: the DICOM image answers yes to all of them, the PNG
    // is a file with frames but not DICOM, and the folder answers no throughout.
    EXPECT_EQ(table.IsFileSelected(), name != "folder") << name;
    EXPECT_EQ(table.SelectedFileIsDicom(), name == "image") << name;
    EXPECT_EQ(table.SelectedFileHasFrames(), name != "folder") << name;
  }
}

// Pixels of a row that are clearly red, and those that are dark.
std::pair<int, int> RedAndDark(zut_FileTable& table, CP_TreeTableItem* row) {
  const CP_Frame r = table.GetItemRect(row);
  media::PixMapHandle pm = media::GetGWorldPixMap(table.GetPixelWorld());
  int red = 0, dark = 0;
  for (int32_t v = r.top; v < r.Bottom(); ++v) {
    // Leaves out 40 pixels at either side, so that signs at the edges do not count as part of the
    // name.
    for (int32_t h = 40; h < r.width - 40; ++h) {
      media::RGBColor c{};
      if (!media::GetPixelRGB(pm, h, v, &c)) continue;
      // Channels run to 0xFFFF. The limits lie far apart, so the blended pixels at the edges of
      // letters mostly count as neither red nor dark.
      if (c.red > 0xC000 && c.green < 0x6000 && c.blue < 0x6000) ++red;
      if (c.red < 0x6000 && c.green < 0x6000 && c.blue < 0x6000) ++dark;
    }
  }
  return {red, dark};
}

TEST_F(FileTableFixture, TheCurrentFilesNameIsRedAndTurnsBlackWhenTheRowMoves) {
  for (const char* name : {"first", "second"}) ASSERT_EQ("", WriteImage(dir.path(), name));
  CP_DocumentWindow window(nullptr, "Files", 300, 200);
  auto* files = window.GetRootPane()->MakeSubPane<zut_FileTable>(CP_Frame{0, 0, 300, 200});
  dk_FolderElem folder{dk_FileSpec(dir.path(), true)};
  ASSERT_TRUE(ScanFolderIntoFileTable(nullptr, nullptr, &folder, files));
  ASSERT_EQ(files->GetShownItems().size(), 2u);
  CP_TreeTableItem* a = files->GetShownItems()[0];
  CP_TreeTableItem* b = files->GetShownItems()[1];
  window.Show();
  zut_ColoredTable::SelectItem(files, static_cast<zut_TableItem*>(a));
  // The pixels are read from the table's own world, so each change of the selection has to be
  // drawn before it is measured.
  files->UpdateNow();
  EXPECT_GT(RedAndDark(*files, a).first, 10);
  // The other row must have no red at all, while its dark pixels prove that its name was really
  // drawn.
  EXPECT_EQ(RedAndDark(*files, b).first, 0);
  EXPECT_GT(RedAndDark(*files, b).second, 10);
  zut_ColoredTable::SelectItem(files, static_cast<zut_TableItem*>(b));
  files->UpdateNow();
  // The old row keeps only the name in black; the sign of the current path moved too.
  EXPECT_EQ(RedAndDark(*files, a).first, 0);
  EXPECT_GT(RedAndDark(*files, a).second, 10);
  EXPECT_GT(RedAndDark(*files, b).first, 10);
  kit_test::ShowWhileAsked(window, "FILE_TABLE_SECONDS");
  window.Hide();
}

// A file name wider than the list ends with dots before the sign column.
TEST_F(FileTableFixture, ALongFileNameEndsWithDotsBeforeTheSign) {
  // Much wider than the 200 pixels of the list, so it has to be cut.
  const std::string name = "a_very_long_file_name_of_a_ct_slice_1.2.826.0.1.3680043.9.dcm";
  ASSERT_EQ("", WriteImage(dir.path(), name));
  const int32_t width = 200;
  CP_DocumentWindow window(nullptr, "Files", width, 100);
  auto* files = window.GetRootPane()->MakeSubPane<zut_FileTable>(CP_Frame{0, 0, width, 100});
  dk_FolderElem folder{dk_FileSpec(dir.path(), true)};
  ASSERT_TRUE(ScanFolderIntoFileTable(nullptr, nullptr, &folder, files));
  ASSERT_EQ(files->GetShownItems().size(), 1u);
  auto* row = static_cast<zut_TableItem*>(files->GetShownItems()[0]);
  window.Show();
  files->InvalidateAll();
  // The shown label is read only after this forced drawing, when the name has been fitted to the
  // list's width.
  files->UpdateNow();
  const std::string& shown = row->GetShownLabel();
  ASSERT_GT(shown.size(), 3u);
  EXPECT_EQ("...", shown.substr(shown.size() - 3));
  EXPECT_EQ(0u, name.rfind(shown.substr(0, shown.size() - 3), 0)) << shown;
  // Text pixels stop before the sign's place (36 pixels left of the edge).
  const CP_Frame r = files->GetItemRect(row);
  media::PixMapHandle pm = media::GetGWorldPixMap(files->GetPixelWorld());
  int dark = 0, darkBeyond = 0;
  for (int32_t v = r.top; v < r.Bottom(); ++v) {
    for (int32_t h = 0; h < width; ++h) {
      media::RGBColor c{};
      // Red and green both have to be low, so light background and red text are passed over.
      if (!media::GetPixelRGB(pm, h, v, &c) || c.red >= 0x6000 || c.green >= 0x6000) continue;
      ++dark;
      // Starts at 200 - 38 = 162, two pixels before the sign's place at 164, so the text has to
      // keep a small gap.
      if (h >= width - 38) ++darkBeyond;
    }
  }
  // Makes sure that text was drawn at all; an empty row would pass the next check as well.
  EXPECT_GT(dark, 20);
  EXPECT_EQ(0, darkBeyond);
  window.Hide();
}

}  // namespace
