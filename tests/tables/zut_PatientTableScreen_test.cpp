// The patient table as a person sees it: filled from pydicom's test files in a window. With
// OSTREL_SCREENSHOT_HOLD_MS set the window stays on the screen that long, so that a screenshot
// under Xvfb can be taken of it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "app/dk_Preferences.h"
#include "dicom_model/dk_DicomElem.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_DocumentWindow.h"
#include "media/GWorld.h"
#include "media/QuickDraw.h"
#include "tables/zut_PatientTable.h"
#include "tests/dicom_model/test_image_source.h"
#include "tests/support/dicom_fixtures.h"

namespace {

class NoController : public dk_M_Listener {
 public:
  int32_t ListenToMessage(dk_Message*) override { return 0; }
};

// Whether a row shows anything but the table's background (its icon and label).
bool RowIsDrawn(zut_PatientTable& table, CP_TreeTableItem* row) {
  const CP_Frame r = table.GetItemRect(row);
  media::PixMapHandle pm = media::GetGWorldPixMap(table.GetPixelWorld());
  int dark = 0;
  for (int32_t v = r.top; v < r.Bottom(); ++v) {
    for (int32_t h = 0; h < r.width; ++h) {
      media::RGBColor c{};
      if (media::GetPixelRGB(pm, h, v, &c) && c.red < 0x8000) ++dark;
    }
  }
  return dark > 20;
}

TEST(PatientTableScreen, ShowsEveryPatientAndStudyOfThePydicomFolder) {
  SKIP_WITHOUT_PYDICOM();
  modeltest::TestSourceFactory factory;
  struct Prefs {
    Prefs() {
      DisposePrefs();
      gPrefs = new zut_Prefs("ostrel-test", "unused-prefs");
      gPrefs->SetDefaults();
    }
    ~Prefs() { DisposePrefs(); }
  } prefs;
  dk_PatientListRoot root;
  ASSERT_EQ(media::noErr, root.LoadFileSet(nullptr, dk_FileSpec(OSTREL_PYDICOM_DIR, true), false));
  std::set<dk_DicomBaseElem*> patients, studies;
  for (dk_DicomBaseElem* p = root.FirstChild(); p != nullptr; p = p->Next()) {
    patients.insert(p);
    for (dk_DicomBaseElem* s = p->FirstChild(); s != nullptr; s = s->Next()) studies.insert(s);
  }
  ASSERT_GT(patients.size(), 3u);

  // Tall enough for every patient and study row once the series are closed.
  const int32_t height =
      static_cast<int32_t>(patients.size() + studies.size()) * zut_ColoredTable::kRowHeight + 4;
  CP_DocumentWindow window(nullptr, "Patients", 420, height);
  auto* table = window.GetRootPane()->MakeSubPane<zut_PatientTable>(CP_Frame{0, 0, 420, height});
  NoController controller;
  FillPatientTable(&controller, root.FirstChild(), table);
  ASSERT_EQ(0, zut_TreeListTable::CollapseAll(table));
  ASSERT_EQ(0, zut_TreeListTable::ExpandRootRows(table));
  window.Show();
  table->UpdateNow();

  std::set<dk_DicomBaseElem*> patientRows, studyRows;
  for (CP_TreeTableItem* row : table->GetShownItems()) {
    auto* item = static_cast<zut_PatientTableItem*>(row);
    if (item->GetLevel() == 0) patientRows.insert(item->GetNode());
    if (item->GetLevel() == 1) studyRows.insert(item->GetNode());
    EXPECT_LE(table->GetItemRect(row).Bottom(), height);
    EXPECT_TRUE(RowIsDrawn(*table, row)) << item->GetLabel();
  }
  EXPECT_EQ(patients.size() + studies.size(), table->GetShownItems().size());
  EXPECT_EQ(patients, patientRows);
  EXPECT_EQ(studies, studyRows);
  EXPECT_NE(nullptr, table->GetCurrentRow());

  if (const char* hold = std::getenv("OSTREL_SCREENSHOT_HOLD_MS")) {
    CP_Dialog pump(nullptr, nullptr, 0, 0, 10, 10);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(hold));
    while (std::chrono::steady_clock::now() < end) {
      (void)pump.PumpOneStep();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  window.Hide();
}

}  // namespace
