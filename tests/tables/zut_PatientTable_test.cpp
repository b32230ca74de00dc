// The patient table: rows built from a loaded patient list, the current-path mark and sign,
// and the click that tells the window's controller which node was chosen.

#include "tables/zut_PatientTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_Message.h"
#include "dicom_model/dk_SequenceBase.h"
#include "media/GWorld.h"
#include "media/QuickDraw.h"
#include "tests/dicom_model/test_image_source.h"
#include "tests/tables/tables_test_support.h"

namespace {

using tablestest::FileDesc;

class Recorder : public dk_M_Listener {
 public:
  int32_t ListenToMessage(dk_Message* m) override {
    messages.push_back(*m);
    return 0;
  }
  std::vector<dk_Message> messages;
};

// One patient with a CT series of two slices and an ultrasound series of two files; a second
// patient with one CT slice.
class PatientTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto add = [&](const char* name, const char* modality, const char* patient, const char* id,
                   const char* study, const char* series, int number, int instance) {
      FileDesc d;
      d.name = name;
      d.modality = modality;
      d.patient = patient;
      d.patientID = id;
      d.studyUID = study;
      d.seriesUID = series;
      d.seriesNumber = number;
      d.instance = instance;
      ASSERT_EQ("", tablestest::WriteFile(dir_.path(), d)) << name;
    };
    add("ct1", "CT", "DOE^JANE", "P1", "1.2.1", "1.2.1.1", 1, 1);
    add("ct2", "CT", "DOE^JANE", "P1", "1.2.1", "1.2.1.1", 1, 2);
    add("us1", "US", "DOE^JANE", "P1", "1.2.1", "1.2.1.2", 2, 1);
    add("us2", "US", "DOE^JANE", "P1", "1.2.1", "1.2.1.2", 2, 2);
    add("mr1", "CT", "ROE^RICHARD", "P2", "1.3.1", "1.3.1.1", 1, 1);
    ASSERT_EQ(media::noErr, root_.LoadFileSet(nullptr, dk_FileSpec(dir_.path(), true), false));
    table_.SetFrame(CP_Frame{0, 0, 400, 300});
    FillPatientTable(&controller_, root_.FirstChild(), &table_);
  }

  // Each shown row as level:kind, kind being P(atient), S(tudy or series) or Q (sequence).
  std::string Shape() const {
    std::string out;
    for (CP_TreeTableItem* row : table_.GetShownItems()) {
      auto* item = static_cast<zut_PatientTableItem*>(row);
      const char kind = item->iconIndex == 1 ? 'P' : item->iconIndex == 2 ? 'S' : 'Q';
      out += std::to_string(item->GetLevel()) + kind + " ";
    }
    return out;
  }

  zut_PatientTableItem* Row(size_t shownIndex) const {
    return static_cast<zut_PatientTableItem*>(table_.GetShownItems().at(shownIndex));
  }

  // Whether the current-path sign (red) shows in the sign column of a row, `shift` pixels
  // further left.
  bool SignShownOn(CP_TreeTableItem* row, int32_t shift = 0) {
    return ColourIn(row, shift,
                    [](const media::RGBColor& c) { return c.red > 0xC000 && c.green < 0x4000; });
  }
  bool MarkedSignShownOn(CP_TreeTableItem* row) {
    return ColourIn(row, 0,
                    [](const media::RGBColor& c) { return c.green > 0x6000 && c.red < 0x2000; });
  }
  template <typename Pred>
  bool ColourIn(CP_TreeTableItem* row, int32_t shift, Pred pred) {
    table_.InvalidateAll();
    table_.UpdateNow();
    const CP_Frame r = table_.GetItemRect(row);
    media::PixMapHandle pm = media::GetGWorldPixMap(table_.GetPixelWorld());
    const int32_t left = table_.GetFrame().width - zut_PatientTable::kSignColumn - shift;
    for (int32_t v = r.top; v < r.Bottom(); ++v) {
      for (int32_t h = left; h < left + 15; ++h) {
        media::RGBColor c{};
        if (media::GetPixelRGB(pm, h, v, &c) && pred(c)) return true;
      }
    }
    return false;
  }

  modeltest::TestSourceFactory factory_;
  testdata::TempDir dir_;
  dk_PatientListRoot root_;  // without preferences: ultrasound files stay one sequence each
  Recorder controller_;
  zut_PatientTable table_{CP_Frame{0, 0, 400, 300}};
};

TEST_F(PatientTableTest, SliceSeriesSitUnderTheStudyAndUltrasoundFilesUnderASeriesRow) {
  // Patient, study, the CT sequence at level 2, the ultrasound series with one sequence per
  // file; then the second patient.
  EXPECT_EQ("0P 1S 2Q 2S 3Q 3Q 0P 1S 2Q ", Shape());
  EXPECT_EQ(root_.FirstChild(), Row(0)->GetNode());
  EXPECT_NE(nullptr, dynamic_cast<dk_SequenceBase*>(Row(2)->GetNode()));
  EXPECT_NE(nullptr, dynamic_cast<dk_Series*>(Row(3)->GetNode()));
  EXPECT_EQ(Row(4)->GetNode()->Next(), Row(5)->GetNode());
}

TEST_F(PatientTableTest, FirstSequenceCarriesTheSignUntilItsStudyIsClosed) {
  zut_PatientTableItem* sequence = Row(2);
  zut_PatientTableItem* study = Row(1);
  EXPECT_EQ(sequence, table_.GetCurrentRow());
  EXPECT_EQ(GetFirstSequence(&root_), sequence->GetNode());
  // The mark runs up the path, and only there.
  std::string marks;
  for (size_t i = 0; i < table_.GetShownItems().size(); ++i)
    marks += char('0' + Row(i)->onCurrentPath);
  EXPECT_EQ("111000000", marks);
  EXPECT_TRUE(SignShownOn(sequence));
  EXPECT_FALSE(SignShownOn(study));
  EXPECT_FALSE(SignShownOn(Row(0)));

  study->ToggleExpand();
  EXPECT_EQ(-1, table_.IndexOfShown(sequence));
  EXPECT_TRUE(SignShownOn(study));
  EXPECT_FALSE(SignShownOn(Row(0)));

  study->ToggleExpand();
  EXPECT_TRUE(SignShownOn(sequence));
  EXPECT_FALSE(SignShownOn(study));
}

TEST_F(PatientTableTest, MovingTheCurrentRowMovesTheMark) {
  zut_PatientTableItem* other = Row(8);
  zut_ColoredTable::SelectItem(&table_, other);
  EXPECT_EQ(0, Row(2)->onCurrentPath);
  EXPECT_EQ(0, Row(0)->onCurrentPath);
  EXPECT_EQ(1, Row(6)->onCurrentPath);
  EXPECT_TRUE(SignShownOn(other));
  EXPECT_FALSE(SignShownOn(Row(2)));
  // Null clears the mark only.
  zut_ColoredTable::SelectItem(&table_, nullptr);
  EXPECT_EQ(0, other->onCurrentPath);
  EXPECT_EQ(nullptr, table_.GetCurrentRow());
}

TEST_F(PatientTableTest, MarkedSequenceShowsBothSignsSideBySide) {
  zut_PatientTableItem* current = Row(2);
  zut_PatientTableItem* other = Row(4);
  EXPECT_FALSE(MarkedSignShownOn(current));
  current->GetNode()->SetMark(true);
  other->GetNode()->SetMark(true);
  EXPECT_TRUE(MarkedSignShownOn(current));
  EXPECT_TRUE(SignShownOn(current, 17));
  EXPECT_FALSE(SignShownOn(current));
  EXPECT_TRUE(MarkedSignShownOn(other));
  EXPECT_FALSE(SignShownOn(other, 17));
}

TEST_F(PatientTableTest, RowsForNewSequencesGoWhereTheControllerSays) {
  zut_PatientTableItem* series = Row(3);
  zut_PatientTableItem* first = Row(4);
  dk_DicomBaseElem* node = Row(5)->GetNode();
  series->ToggleExpand();
  auto* row = zut_PatientTableFileItem::Create(first, &table_, series, node, &controller_, true);
  ASSERT_NE(nullptr, row);
  EXPECT_TRUE(series->IsExpanded());
  EXPECT_EQ(table_.IndexOfShown(first) + 1, table_.IndexOfShown(row));
  EXPECT_EQ(3, row->GetLevel());
  EXPECT_EQ("0P 1S 2Q 2S 3Q 3Q 3Q 0P 1S 2Q ", Shape());
  // The new row tells the same controller.
  row->Chosen();
  ASSERT_EQ(1u, controller_.messages.size());
  EXPECT_EQ(node, controller_.messages[0].payload.Object<dk_DicomBaseElem>());

  // The parts of a split sequence follow one another; a sequence that is not split makes none.
  EXPECT_EQ(first,
            zut_PatientTableFileItem::CreateChain(&controller_, series, node, &table_, first));
  auto* parts = static_cast<dk_SequenceBase*>(Row(4)->GetNode());
  parts->SetSplit(1, 2);
  static_cast<dk_SequenceBase*>(parts->Next())->SetSplit(2, 2);
  zut_PatientTableItem* last =
      zut_PatientTableFileItem::CreateChain(&controller_, series, parts, &table_, row);
  EXPECT_EQ(table_.IndexOfShown(row) + 2, table_.IndexOfShown(last));
  EXPECT_EQ(parts->Next(), last->GetNode());
}

TEST_F(PatientTableTest, ClickingASequenceRowTellsTheController) {
  zut_PatientTableItem* sequence = Row(4);
  const CP_Frame r = table_.GetItemRect(sequence);
  table_.HandleMouseDown(CP_Point{r.top + r.height / 2, 200}, 0);
  ASSERT_EQ(1u, controller_.messages.size());
  const dk_Message& m = controller_.messages[0];
  EXPECT_EQ(19, m.family);
  EXPECT_EQ(1, m.code);
  EXPECT_EQ(sequence, m.sender);
  EXPECT_EQ(sequence->GetNode(), m.payload.Object<dk_DicomBaseElem>());
  // The click selects nothing by itself: the controller moves the current row.
  EXPECT_EQ(Row(2), table_.GetCurrentRow());
}

TEST_F(PatientTableTest, ClickOnTheExpandMarkClosesTheRowWithoutChoosing) {
  zut_PatientTableItem* study = Row(1);
  const CP_Frame r = table_.GetItemRect(study);
  table_.HandleMouseDown(CP_Point{r.top + r.height / 2, study->GetIndent() + 4}, 0);
  EXPECT_FALSE(study->IsExpanded());
  EXPECT_TRUE(controller_.messages.empty());
}

TEST_F(PatientTableTest, CollapseAllThenExpandRootRows) {
  EXPECT_EQ(0, zut_TreeListTable::CollapseAll(&table_));
  EXPECT_EQ("0P 0P ", Shape());
  // The current sequence's branch is closed: its patient row carries the sign.
  EXPECT_TRUE(SignShownOn(Row(0)));
  EXPECT_EQ(0, zut_TreeListTable::ExpandRootRows(&table_));
  // Only the top level opens; the studies below stay closed.
  EXPECT_EQ("0P 1S 0P 1S ", Shape());
  EXPECT_TRUE(SignShownOn(Row(1)));
  EXPECT_FALSE(SignShownOn(Row(0)));
}

TEST_F(PatientTableTest, FindsRowsByNodeAlsoUnderClosedRows) {
  dk_DicomBaseElem* usSequence = Row(5)->GetNode();
  zut_PatientTableItem* usRow = Row(5);
  Row(0)->ToggleExpand();
  EXPECT_EQ(usRow, zut_TreeListTable::FindItemByData(&table_, usSequence));
  EXPECT_EQ(nullptr, zut_TreeListTable::FindItemByData(&table_, &root_));
}

TEST_F(PatientTableTest, ContextRowQueries) {
  struct Case {
    size_t row;
    bool series;
  };
  // The CT sequence stands for its series; the ultrasound series row is a group row; the
  // ultrasound sequences sit at level 3.
  for (const Case& c : {Case{2, true}, Case{3, false}, Case{4, true}, Case{0, false}}) {
    table_.SetHitRow(Row(c.row));
    EXPECT_EQ(c.series, table_.IsSeriesRowSelected()) << c.row;
    EXPECT_FALSE(table_.IsFileRowSelected());
  }
  auto* ct = static_cast<dk_SequenceBase*>(Row(2)->GetNode());
  table_.SetHitRow(Row(2));
  EXPECT_FALSE(table_.SelectionIsMIPSequence());
  ct->SetSequenceType(kSequenceMIP);
  EXPECT_TRUE(table_.SelectionIsMIPSequence());
  EXPECT_FALSE(table_.SelectionIsMPRSequence());  // level 2 does not count for reslices
  ct->SetSequenceType(kSequenceOrdinary);
  table_.SetHitRow(nullptr);
  EXPECT_FALSE(table_.IsSeriesRowSelected());
}

// In the browser's narrow list a long patient name or study title ends with dots before the
// sign column instead of running under it, cut in the middle of a character.
TEST_F(PatientTableTest, LabelsTooWideForTheListEndWithDotsWithinTheirRoom) {
  testdata::TempDir dir;
  FileDesc d;
  d.name = "long";
  d.modality = "CT";
  d.patient = "VERYLONGFAMILYNAMEOFTHEPATIENT^WITHMANYGIVENNAMES";
  d.patientID = "P9";
  d.studyUID = "1.2.826.0.1.3680043.9.7.1.20261215.123456789.1";
  d.studyDate = "";  // the study is titled by its UID
  d.seriesUID = "1.2.826.0.1.3680043.9.7.1.20261215.123456789.1.1";
  d.seriesNumber = 1;
  d.instance = 1;
  ASSERT_EQ("", tablestest::WriteFile(dir.path(), d));
  dk_PatientListRoot root;
  ASSERT_EQ(media::noErr, root.LoadFileSet(nullptr, dk_FileSpec(dir.path(), true), false));
  const int32_t width = 258;
  zut_PatientTable table(CP_Frame{0, 0, width, 200});
  FillPatientTable(&controller_, root.FirstChild(), &table);
  table.InvalidateAll();
  table.UpdateNow();
  ASSERT_GE(table.GetShownItems().size(), 2u);
  const int32_t roomRight =
      width - zut_PatientTable::kUsableMargin - zut_PatientTable::kSignReserve;
  media::PixMapHandle pm = media::GetGWorldPixMap(table.GetPixelWorld());
  int cutRows = 0;
  for (CP_TreeTableItem* shownRow : table.GetShownItems()) {
    auto* row = static_cast<zut_PatientTableItem*>(shownRow);
    const std::string& shown = row->GetShownLabel();
    if (shown != row->GetLabel()) {
      ++cutRows;
      ASSERT_GT(shown.size(), 3u) << row->GetLabel();
      EXPECT_EQ("...", shown.substr(shown.size() - 3)) << row->GetLabel();
      EXPECT_EQ(0u, row->GetLabel().rfind(shown.substr(0, shown.size() - 3), 0)) << shown;
    }
    // Nothing of the label is drawn between its room and the sign column.
    const CP_Frame r = table.GetItemRect(row);
    int dark = 0, darkBeyond = 0;
    for (int32_t v = r.top; v < r.Bottom(); ++v) {
      for (int32_t h = 0; h < width - zut_PatientTable::kSignColumn; ++h) {
        media::RGBColor c{};
        if (!media::GetPixelRGB(pm, h, v, &c) || c.red >= 0x8000 || c.green >= 0x8000) continue;
        ++dark;
        if (h >= roomRight) ++darkBeyond;
      }
    }
    EXPECT_GT(dark, 20) << shown;
    EXPECT_EQ(0, darkBeyond) << shown;
  }
  // The patient's long name at least.
  EXPECT_GE(cutRows, 1);
}

TEST(PatientTable, EmptyListLeavesTheTableEmpty) {
  Recorder controller;
  zut_PatientTable table(CP_Frame{0, 0, 300, 200});
  FillPatientTable(&controller, nullptr, &table);
  EXPECT_TRUE(table.GetShownItems().empty());
  EXPECT_EQ(nullptr, table.GetCurrentRow());
}

}  // namespace
