// The layout-fault finder on dialogs built to show each fault: a button, a popup, a field, a
// check box, a label, a tab and a table's title and cell too narrow for their texts, a label
// that passes the pane around it, controls over one another, two texts over a picture over one
// another, and the same dialog laid out with room, which has none.

#include "kit/CP_LayoutCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/CP_CheckBox.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_EditableSimpleTable.h"
#include "kit/CP_GroupBox.h"
#include "kit/CP_Menu.h"
#include "kit/CP_Pane.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_StaticText.h"
#include "kit/CP_TextField.h"
#include "media/PixMap.h"

namespace {

std::shared_ptr<CP_Menu> MenuWith(const std::string& text) {
  auto menu = std::make_shared<CP_Menu>(1, "");
  CP_MenuItem item;
  item.text = text;
  menu->AppendItem(item);
  return menu;
}

bool Has(const std::vector<std::string>& faults, const std::string& fault) {
  return std::find(faults.begin(), faults.end(), fault) != faults.end();
}

std::string All(const std::vector<std::string>& faults) {
  std::string all;
  for (const std::string& f : faults) all += f + "\n";
  return all;
}

// The dialog of the listed faults, each control `room` pixels wider than it was.
struct Fixture {
  explicit Fixture(int32_t room) : dialog(nullptr, nullptr, 0, 0, 600, 400, "Layout") {
    CP_Pane* root = dialog.GetRootPane();
    // The subtraction dialog's button.
    dialog.MakeControl<CP_PushButton>(CP_ControlFrame{10, 10, 70 + room, 23}, "Retirer le masque",
                                      1);
    // The metadata export's format popup.
    auto* popup = root->MakeSubPane<CP_PopupMenu>(CP_Frame{40, 10, 90 + room, 20},
                                                  MenuWith("Texte séparé par des virgules"), 2);
    popup->SetValue(1, false);
    // The frame counter at frame 9999 of 9999.
    root->MakeSubPane<CP_TextField_SingleLine>(CP_Frame{70, 10, 70 + room, 22}, "9999 sur 9999");
    root->MakeSubPane<CP_CheckBox>(CP_Frame{100, 10, 80 + room, 18}, "Parcourir les sous-dossiers");
    dialog.MakeControl<CP_StaticText>(CP_ControlFrame{130, 10, 40 + room, 18}, "Cadence mesurée");
    auto* tabs = root->MakeSubPane<CP_TabGroup>(
        CP_Frame{160, 10, 120 + 2 * room, 60},
        std::vector<std::string>{"Général", "Infos patient de l’examen"});
    (void)tabs;
    // A label that passes the group around it.
    auto* group = root->MakeSubPane<CP_GroupBox>(CP_Frame{230, 10, 100 + room, 60}, "Aperçu");
    group->MakeSubPane<CP_StaticText>(CP_Frame{20, 10, 150, 18}, "Largeur de fenêtre");
  }
  CP_Dialog dialog;
};

TEST(LayoutCheck, FindsEveryKindOfFaultOfADeliberatelyCrowdedDialog) {
  Fixture crowded(0);
  // Two buttons over one another, and a button over a label's text.
  crowded.dialog.MakeControl<CP_PushButton>(CP_ControlFrame{300, 10, 80, 23}, "OK", 3);
  crowded.dialog.MakeControl<CP_PushButton>(CP_ControlFrame{305, 60, 80, 23}, "Annuler", 4);
  crowded.dialog.MakeControl<CP_StaticText>(CP_ControlFrame{340, 10, 200, 18},
                                            "Valeurs de 1 à 4096");
  crowded.dialog.MakeControl<CP_PushButton>(CP_ControlFrame{336, 60, 40, 23}, "...", 5);
  const std::vector<std::string> faults = CP_FindLayoutFaults(*crowded.dialog.GetRootPane());
  const std::string all = All(faults);
  for (const char* fault :
       {"cut: Retirer le masque", "cut: Texte séparé par des virgules", "cut: 9999 sur 9999",
        "cut: Parcourir les sous-dossiers", "cut: Cadence mesurée",
        "cut: Infos patient de l’examen", "outside: Largeur de fenêtre", "overlap: OK / Annuler",
        "overlap: ... / Valeurs de 1 à 4096"})
    EXPECT_TRUE(Has(faults, fault)) << fault << "\n" << all;
}

TEST(LayoutCheck, ADialogWithRoomForItsTextsHasNoFault) {
  Fixture roomy(140);
  const std::vector<std::string> faults = CP_FindLayoutFaults(*roomy.dialog.GetRootPane());
  EXPECT_TRUE(faults.empty()) << All(faults);
  // Hidden panes show nothing: nothing of theirs is a fault.
  Fixture crowded(0);
  for (const auto& pane : crowded.dialog.GetRootPane()->GetSubPanes()) pane->Hide();
  for (CP_Control* control : crowded.dialog.GetControls()) control->Hide();
  EXPECT_TRUE(CP_FindLayoutFaults(*crowded.dialog.GetRootPane()).empty());
}

// A pane that draws texts over a picture, as an image cell does, and a frame over them: each
// text reported with the cell it must stay in.
class DrawnOverPane : public CP_Pane {
 public:
  DrawnOverPane(const CP_Frame& frame, std::vector<CP_PaneText> texts, std::vector<CP_Frame> over,
                bool apart = false)
      : CP_Pane(frame), texts_(std::move(texts)), over_(std::move(over)), apart_(apart) {}
  std::vector<CP_PaneText> GetShownTexts() override { return texts_; }
  std::vector<CP_Frame> GetDrawnOverTexts() override { return over_; }
  bool KeepsOwnTextsApart() const override { return apart_; }

 private:
  std::vector<CP_PaneText> texts_;
  std::vector<CP_Frame> over_;
  bool apart_;
};

// The texts over two images side by side, the left one chosen: the first line of a name under
// the selection frame of its cell, and a probe's value that passes the right cell's right edge,
// are found; texts clear of both are not.
TEST(LayoutCheck, FindsATextUnderItsCellsFrameAndALabelOutsideItsCell) {
  CP_Dialog dialog(nullptr, nullptr, 0, 0, 800, 400, "Cells");
  const CP_Frame chosen{0, 0, 300, 200};
  const CP_Frame other{0, 300, 300, 200};
  const std::vector<CP_Frame> frame{
      {0, 0, 300, 2}, {198, 0, 300, 2}, {0, 0, 2, 200}, {0, 298, 2, 200}};
  dialog.GetRootPane()->MakeSubPane<DrawnOverPane>(
      CP_Frame{10, 10, 600, 200},
      std::vector<CP_PaneText>{{"LEFÈVRE^ANNE", CP_Frame{1, 4, 90, 12}, chosen},
                               {"F, 1942", CP_Frame{16, 4, 50, 12}, chosen},
                               {"(x : 12, y : 12) 40", CP_Frame{60, 150, 110, 12}, chosen},
                               {"LEFÈVRE^ANNE", CP_Frame{1, 304, 90, 12}, other},
                               {"(x : 64, y : 12) 1024", CP_Frame{40, 550, 110, 12}, other}},
      frame);
  const std::vector<std::string> faults = CP_FindLayoutFaults(*dialog.GetRootPane());
  EXPECT_EQ(faults,
            (std::vector<std::string>{"covered: LEFÈVRE^ANNE", "cut: (x : 64, y : 12) 1024"}))
      << All(faults);
}

// A measurement's label past its cell's right edge and over the ruler's "5 cm": found cut
// always, and over the other text where the pane keeps its texts apart (texts over a picture),
// not where its texts are laid out by other means.
TEST(LayoutCheck, FindsTwoTextsOfOnePaneOverOneAnotherWhereThePaneKeepsThemApart) {
  const CP_Frame cell{0, 0, 300, 200};
  const std::vector<CP_PaneText> texts{{"E1, Aire = 75,43 cm²", CP_Frame{170, 150, 160, 12}, cell},
                                       {"5 cm", CP_Frame{175, 200, 30, 10}, cell},
                                       {"LEFÈVRE^ANNE", CP_Frame{1, 4, 90, 12}, cell}};
  for (const bool apart : {false, true}) {
    SCOPED_TRACE(apart);
    CP_Dialog dialog(nullptr, nullptr, 0, 0, 400, 300, "Cell");
    dialog.GetRootPane()->MakeSubPane<DrawnOverPane>(CP_Frame{10, 10, 320, 210}, texts,
                                                     std::vector<CP_Frame>{}, apart);
    const std::vector<std::string> faults = CP_FindLayoutFaults(*dialog.GetRootPane());
    std::vector<std::string> expected{"cut: E1, Aire = 75,43 cm²"};
    if (apart) expected.push_back("overlap: E1, Aire = 75,43 cm² / 5 cm");
    EXPECT_EQ(faults, expected) << All(faults);
  }
}

// A table of two columns: a column title and a cell's text longer than their column are found
// cut, and are drawn only inside their own cell (the next column's cell shows none of them);
// with columns wide enough, nothing is found.
TEST(LayoutCheck, FindsATableTitleAndCellTooNarrowForTheirTexts) {
  class Table : public CP_EditableSimpleTable {
   public:
    using CP_EditableSimpleTable::CP_EditableSimpleTable;
    std::string GetColumnTitle(int32_t column) const override {
      return column == 1 ? "Date de l’examen" : "Mod.";
    }
    std::string GetCellText(const CP_TableCell& cell) const override {
      return cell.column == 1 ? "Partie du corps examinée" : "";
    }
  };
  for (const int32_t width : {60, 220}) {
    SCOPED_TRACE(width);
    CP_Dialog dialog(nullptr, nullptr, 0, 0, 500, 300, "Table");
    auto* table = dialog.GetRootPane()->MakeSubPane<Table>(CP_Frame{10, 10, 400, 200},
                                                           std::vector<int32_t>{width, 100});
    table->AppendRow(1);
    const std::vector<std::string> faults = CP_FindLayoutFaults(*dialog.GetRootPane());
    if (width == 60) {
      EXPECT_EQ(faults, (std::vector<std::string>{"cut: Date de l’examen",
                                                  "cut: Partie du corps examinée"}))
          << All(faults);
    } else {
      EXPECT_TRUE(faults.empty()) << All(faults);
    }
    // What the pane draws of the second column's cell: its title "Mod." alone, on white.
    table->InvalidateAll();
    table->UpdateNow();
    const CP_Frame second = table->GetCellRect(CP_TableCell{1, 2});
    media::PixMapHandle pm = media::GetGWorldPixMap(table->GetPixelWorld());
    int dark = 0;
    for (int32_t v = second.top + 1; v < second.Bottom() - 1; ++v)
      for (int32_t h = second.left + 1; h < second.Right() - 1; ++h) {
        media::RGBColor c{};
        if (media::GetPixelRGB(pm, static_cast<int16_t>(h), static_cast<int16_t>(v), &c) &&
            c.red < 0x8000)
          ++dark;
      }
    EXPECT_EQ(dark, 0) << "the first column's text runs into the second's cell";
  }
}

}  // namespace
