// A window holding every kind of control the kit offers, each checked to have drawn
// itself. With KIT_GALLERY_SECONDS set the window stays on screen that long, so that
// scripts/screenshot_kit can photograph it under Xvfb.

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cstdlib>
#include <memory>
#include <string>

#include "kit/CP_Button.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_ColorPane.h"
#include "kit/CP_DocumentWindow.h"
#include "kit/CP_EditableSimpleTable.h"
#include "kit/CP_GroupBox.h"
#include "kit/CP_ImageList.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_ProgressIndicator.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_Scroller.h"
#include "kit/CP_Slider.h"
#include "kit/CP_SplitterView.h"
#include "kit/CP_StaticText.h"
#include "kit/CP_TextField.h"
#include "kit/CP_TreeTable.h"
#include "kit/CP_UpDownArrows.h"

namespace {

// A two-column table, 70 and 90 wide, that makes up its text from the cell values, so the gallery
// needs no other data source.
class GalleryTable : public CP_EditableSimpleTable {
 public:
  GalleryTable(const CP_Frame& f) : CP_EditableSimpleTable(f, {70, 90}) {}
  std::string GetCellText(const CP_TableCell& c) const override {
    // A cell value of 3 reads "Preset 3" in column 1 and "300" in the other column.
    return c.column == 1 ? "Preset " + std::to_string(GetCellValue(c))
                         : std::to_string(GetCellValue(c) * 100);
  }
  std::string GetColumnTitle(int32_t column) const override {
    return column == 1 ? "Name" : "Width";
  }
};

// Builds the strip for the two image buttons: 5 * 24 = 120 pixels wide and 20 high, one cell after
// another.
std::shared_ptr<CP_ImageList> ToolImages() {
  // Five 24 x 20 faces: a dark square on light, pressed darker, disabled grey, hot blue.
  QImage strip(5 * 24, 20, QImage::Format_RGB32);
  // Magenta is the mask colour when AddBitmap is given no other, so what the squares leave
  // uncovered becomes transparent.
  strip.fill(qRgb(255, 0, 255));
  const QRgb faces[5] = {qRgb(40, 40, 40), qRgb(0, 0, 0), qRgb(150, 150, 150), qRgb(120, 120, 120),
                         qRgb(20, 60, 200)};
  // Each square is 12 by 12 and centred in its cell, with 6 pixels free left and right and 4 above
  // and below; cell 2 has its square at x 54 to 65.
  for (int k = 0; k < 5; ++k) {
    for (int y = 4; y < 16; ++y) {
      for (int x = 6; x < 18; ++x) strip.setPixel(k * 24 + x, y, faces[k]);
    }
  }
  // The cell size has to match the 24 by 20 layout used above, or the strip would be cut across
  // the faces.
  auto list = std::make_shared<CP_ImageList>(24, 20);
  (void)list->AddBitmap(strip);
  return list;
}

// True when the pane's pixel world holds a pixel that differs from its top-left corner's.
bool DrewSomething(CP_Pane* pane) {
  // Redraws first, so that the pixels read below come from the pane's present state.
  pane->Refresh();
  media::PixMapHandle pm = media::GetGWorldPixMap(pane->GetPixelWorld());
  uint64_t first = 0, v = 0;
  // A pane without a pixel map, or whose corner can't be read, counts as not drawn.
  if (!pm || !media::GetPixelValue(pm, 0, 0, &first)) return false;
  for (int y = 0; y < pane->GetFrame().height; ++y) {
    for (int x = 0; x < pane->GetFrame().width; ++x) {
      // The mask compares the low 24 bits, the colour, and ignores the top byte. Pixels that can't
      // be read are passed over, and the first difference ends the search.
      if (media::GetPixelValue(pm, x, y, &v) && (v & 0xFFFFFF) != (first & 0xFFFFFF)) return true;
    }
  }
  return false;
}

// Fills one window with controls in varied states, then reads their pixel worlds. The window isn't
// shown for this, so the checks don't depend on anything appearing on screen.
TEST(KitGallery, EveryControlDrawsItself) {
  CP_DocumentWindow window(nullptr, "Kit gallery", 660, 440);
  CP_Pane* root = window.GetRootPane();
  root->SetBackgroundColor(CP_RGBColor{0xEEEE, 0xEEEE, 0xEEEE});

  std::vector<CP_Pane*> drawn;
  auto* push = root->MakeSubPane<CP_Button>(CP_Frame{10, 10, 90, 24}, 1, "Push");
  // Frames are top, left, width, height: this one starts 110 across, 10 to the right of the push
  // button, which ends at 10 + 90 = 100.
  auto* tool = root->MakeSubPane<CP_ImageButton>(CP_Frame{10, 110, 24, 20}, 2, ToolImages());
  auto* toolDown = root->MakeSubPane<CP_ImageButton>(CP_Frame{10, 136, 24, 20}, 3, ToolImages());
  toolDown->SetPushed(true);
  root->MakeSubPane<CP_PushButton>(CP_Frame{10, 170, 90, 26}, "Native", 4);
  auto* check =
      root->MakeSubPane<CP_CheckBox>(CP_Frame{44, 10, 150, 20}, "Three-state box", 0, true);
  check->SetValue(CP_CheckBox::kMixed, false);
  auto* checkOn = root->MakeSubPane<CP_CheckBox>(CP_Frame{66, 10, 150, 20}, "Plain box");
  checkOn->SetValue(CP_CheckBox::kOn, false);
  CP_RadioButtonGroup group;
  auto* r1 = root->MakeSubPane<CP_RadioButton>(CP_Frame{88, 10, 90, 20}, "Series");
  auto* r2 = root->MakeSubPane<CP_RadioButton>(CP_Frame{88, 100, 90, 20}, "Study");
  group.AddButton(r1);
  group.AddButton(r2);
  group.SetChosen(r2);
  auto* field = root->MakeSubPane<CP_TextField_SingleLine>(CP_Frame{114, 10, 60, 22}, "");
  field->SetFilter(std::make_shared<CP_KeyInputFilter_Numeric>());
  // Left edge 72 puts the arrows 2 units beyond the field, which ends at 10 + 60 = 70.
  auto* arrows = root->MakeSubPane<CP_UpDownArrows>(CP_Frame{114, 72, 16, 22}, 1, 120, 15);
  arrows->SetBuddy(field);
  root->MakeSubPane<CP_StaticText>(CP_Frame{116, 96, 160, 20}, "Frames per second");
  auto* box = root->MakeSubPane<CP_GroupBox>(CP_Frame{144, 10, 250, 70}, "Group box");
  // A sub-pane of the root, not of the group box, so its frame is in the root's coordinates: rows
  // 164 to 194 fall inside the box's 144 to 214.
  auto* slider = root->MakeSubPane<CP_Slider>(CP_Frame{164, 20, 200, 30}, 0, 1000, 250, 5);
  auto menu = std::make_shared<CP_Menu>(520, "Layout");
  for (const char* t : {"1 x 1", "1 x 2", "2 x 2", "3 x 3"}) menu->AppendItem(CP_MenuItem{0, t});
  auto* popup = root->MakeSubPane<CP_PopupMenu>(CP_Frame{224, 10, 100, 22}, menu, 'LAYO');
  popup->SetValue(3, false);
  auto* progress = root->MakeSubPane<CP_ProgressIndicator>(CP_Frame{256, 10, 200, 14});
  progress->SetValue(60);
  auto* line = root->MakeSubPane<CP_LinePane>(CP_Frame{280, 10, 250, 2},
                                              CP_RGBColor{0x6600, 0x6600, 0x7E00});
  auto* color = root->MakeSubPane<CP_ColorPane>(CP_Frame{290, 10, 40, 40},
                                                CP_RGBColor{0x2020, 0x8080, 0xC0C0});
  auto* tabs = root->MakeSubPane<CP_TabGroup>(CP_Frame{290, 60, 200, 60},
                                              std::vector<std::string>{"Image", "DICOM", "Info"});
  root->MakeSubPane<CP_TextField_MS_MultiLine>(CP_Frame{360, 10, 250, 66},
                                               "Element contents\nsecond line", true);

  // Right side: a splitter with a scrolled tree table over a flat table.
  auto* splitter = root->MakeSubPane<CP_SplitterView>(CP_Frame{10, 280, 370, 420}, 1, 200, 8);
  // Bound on all four sides, the splitter keeps its 10-unit margin in the 660 by 440 content when
  // the window is resized: 280 + 370 = 650 and 10 + 420 = 430.
  splitter->SetBindings(CP_Bindings{true, true, true, true});
  // The empty frames here and below are placeholders; the scroller and the splitter lay out what
  // they hold.
  auto* scroller = splitter->MakeSubPane<CP_Scroller>(CP_Frame{}, false, true);
  auto* tree = scroller->MakeSubPane<CP_TreeTable>(CP_Frame{});
  scroller->InstallView(tree);
  for (int p = 1; p <= 3; ++p) {
    auto* patient = tree->InsertItem(
        std::make_unique<CP_TreeTableItem>("Patient " + std::to_string(p)), nullptr);
    for (int s = 1; s <= 3; ++s) {
      auto* study = tree->InsertItem(
          std::make_unique<CP_TreeTableItem>("Study " + std::to_string(s)), patient);
      for (int r = 1; r <= 2; ++r) {
        // Three patients with three studies of two series each make 3 + 9 + 18 = 30 items.
        tree->InsertItem(std::make_unique<CP_TreeTableItem>("Series " + std::to_string(r)), study);
      }
    }
  }
  tree->ExpandAll();
  tree->SelectItem(tree->GetShownItems()[2]);
  auto* table = splitter->MakeSubPane<GalleryTable>(CP_Frame{});
  for (intptr_t k = 1; k <= 4; ++k) table->AppendRow(k);
  table->SelectCell(CP_TableCell{2, 2});
  // DrewSomething finds nothing in a pane of zero size, so the checks on the tree and the table
  // also prove that they were given real frames by now.
  splitter->SetPanes(scroller, table);

  for (CP_Pane* p :
       std::vector<CP_Pane*>{push, tool, toolDown, check, checkOn, r1, r2, arrows, box, slider,
                             popup, progress, line, tabs, tree, table, splitter}) {
    EXPECT_TRUE(DrewSomething(p)) << "pane at " << p->GetFrame().top << "," << p->GetFrame().left;
  }
  // The counter-check: it shows that DrewSomething can tell a flat pane from a drawn one.
  EXPECT_FALSE(DrewSomething(color));  // one colour all over, as it should be
  // A maximum above 0 means there is something to scroll to, which the expanded tree is there to
  // provide.
  EXPECT_GT(scroller->GetBarState(false).maximum, 0);

  // getenv gives null when the variable is unset, and the test then ends without showing the
  // window.
  if (const char* secs = std::getenv("KIT_GALLERY_SECONDS")) {
    window.Show();
    QElapsedTimer t;
    t.start();
    // Turns the event loop by hand so that the window keeps painting; "5" holds it for 5000 ms,
    // and text that is no number reads as 0 and ends the loop at once.
    while (t.elapsed() < std::atoi(secs) * 1000)
      QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
}

}  // namespace
