#include "windows/zut_ToolPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_App.h"
#include "app/zut_Commands.h"
#include "app/zut_InterfaceColors.h"
#include "app/zut_PopupMenus.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FramePanes.h"
#include "kit/CP_ColorPane.h"
#include "kit/CP_ImageList.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_StaticText.h"
#include "kit/CP_TextField.h"
#include "resources/zut_Resources.h"
#include "tables/OstProgressLine.h"
#include "tables/zut_LinePane.h"
#include "tables/zut_MeasurementsTable.h"
#include "tables/zut_StaticEditText.h"
#include "tables/zut_StaticEditWithArrows.h"
#include "windows/DOZoomLimits.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ImageListPane.h"
#include "windows/zut_ImageWin.h"
#include "windows/zut_ImageWinPanelRules.h"

namespace {
constexpr int32_t kFirstTabNumber = 301;
const CP_Bindings kBoundRight{false, true, true, false};

// A menu filled while the program runs, with its first items.
std::shared_ptr<CP_Menu> TextMenu(int16_t id, std::initializer_list<std::string> items) {
  auto menu = std::make_shared<CP_Menu>(id, "");
  for (const std::string& t : items) {
    CP_MenuItem item;
    item.text = t;
    menu->AppendItem(item);
  }
  return menu;
}

// A popup's menu from its resource, in the interface language; empty when the resource is
// missing, so that the control still works.
std::shared_ptr<CP_Menu> ResourceMenu(int16_t id) {
  auto menu = std::make_shared<CP_Menu>(id, "");
  if (LoadMenuFromResource(id, LanguageResourceOffset(gInterfaceLanguage), *menu) != media::noErr)
    *menu = CP_Menu(id, "");
  return menu;
}

// A group of controls on the panel colour.
CP_Pane* Section(CP_Pane& parent, const CP_Frame& frame) {
  auto* section = parent.MakeSubPane<zut_OSXThemePane>(frame, gDialogBackgroundColor);
  section->SetPaintInDraw(true);
  section->SetPaintBackground(true);
  return section;
}

// A field's frame, in the frame colour of the look the interface had when it was made; the
// field lies inside it, inset by one pixel.
CP_Pane* FieldFrame(CP_Pane& parent, const CP_Frame& frame) {
  return parent.MakeSubPane<zut_FramePane>(frame, kColorWhite);
}
CP_Frame InsideFrame(const CP_Pane& frame, int32_t inset) {
  const CP_Frame f = frame.GetFrame();
  return CP_Frame{inset, inset, std::max(f.width - 2 * inset, 1),
                  std::max(f.height - 2 * inset, 1)};
}

// The etched separator between two sections: a grey and a white line, one pixel apart.
void AddSeparatorLines(CP_Pane& parent, int32_t top, int32_t x, const CP_Bindings& b) {
  // One pixel wide each: a line pane does not paint the rest of its frame.
  const CP_RGBColor colours[2] = {kColorGrey80, kColorWhite};
  for (int32_t k = 0; k < 2; ++k) {
    auto* line = parent.MakeSubPane<zut_LinePane>(CP_Frame{top + k, x + 8 + k, 1, 21});
    line->SetLineColor(colours[k]);
    line->SetBindings(b);
  }
}
// The cine/zoom/frame bar. Its groups bound to the right edge (the window values, the zoom, the
// frame counter) never lie over the cine section at its left: in a bar too narrow for all of
// them beside it, the groups that do not fit, the leftmost first, go to a row of their own
// under it (the bar grows by a row), so that every control stays in reach.
class BottomBar : public zut_OSXThemePane {
 public:
  static constexpr int32_t kRowHeight = 33;
  explicit BottomBar(const CP_Frame& frame) : zut_OSXThemePane(frame, gDialogBackgroundColor) {}
  void SetSections(CP_Pane* cine, std::vector<CP_Pane*> rightGroups) {
    cine_ = cine;
    rightGroups_ = std::move(rightGroups);
    // The room each group keeps on its right, to the next group or to the bar's edge.
    const int32_t w = GetFrame().width;
    gaps_.clear();
    for (size_t k = 0; k < rightGroups_.size(); ++k) {
      const int32_t next = k + 1 < rightGroups_.size() ? rightGroups_[k + 1]->GetFrame().left : w;
      gaps_.push_back(next - rightGroups_[k]->GetFrame().Right());
    }
    FitGroups();
  }
  // The rows the bar takes at a width.
  int32_t RowsFor(int32_t width) const { return Arrange(width, nullptr); }
  void FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) override {
    zut_OSXThemePane::FrameChanged(oldFrame, newFrame);
    FitGroups();
  }

 private:
  // Places the groups (when asked to) for a bar of `width`; the rows it takes. From the right:
  // the groups beside the cine section while they clear it, then the others, in their order,
  // right-aligned on rows below.
  int32_t Arrange(int32_t width, std::vector<CP_Frame>* frames) const {
    if (cine_ == nullptr || rightGroups_.empty()) return 1;
    if (frames != nullptr) frames->assign(rightGroups_.size(), CP_Frame{});
    int32_t row = 0;
    int32_t cursor = width;  // the left edge of the row's leftmost group so far
    int32_t limit = cine_->GetFrame().Right();
    // The room a group keeps on its right: to the bar's edge when it starts a row.
    const auto leftOf = [&](size_t k) {
      return cursor - (cursor == width ? gaps_.back() : gaps_[k]) -
             rightGroups_[k]->GetFrame().width;
    };
    for (size_t k = rightGroups_.size(); k-- > 0;) {
      int32_t left = leftOf(k);
      // A row with no room left for it (the first row always has the cine section): the group
      // starts a row under it. A group wider than a row of its own stays, cut at the left.
      if (left < limit && (row == 0 || cursor != width)) {
        ++row;
        cursor = width;
        limit = 0;
        left = leftOf(k);
      }
      if (frames != nullptr) {
        const CP_Frame f = rightGroups_[k]->GetFrame();
        (*frames)[k] = CP_Frame{1 + row * kRowHeight, left, f.width, f.height};
      }
      cursor = left;
    }
    return row + 1;
  }
  void FitGroups() {
    std::vector<CP_Frame> frames;
    (void)Arrange(GetFrame().width, &frames);
    for (size_t k = 0; k < frames.size(); ++k) rightGroups_[k]->SetFrame(frames[k]);
  }
  CP_Pane* cine_ = nullptr;
  std::vector<CP_Pane*> rightGroups_;
  std::vector<int32_t> gaps_;
};

// The tool bar across the top of the window: its groups from the left, an etched line between
// two of them, and the measurements pane's button at the right end. In a window too narrow for
// them in one row, the groups that do not fit go, in their order, on rows under it (the bar
// grows by a row each), so that every control stays in reach; a hidden group takes no room.
class ToolBar : public CP_Pane {
 public:
  static constexpr int32_t kRowHeight = 32;
  explicit ToolBar(const CP_Frame& frame) : CP_Pane(frame) {}
  // A group, at its own top within a row, with the etched line that comes before it.
  void AddGroup(CP_Pane* group, CP_Pane* lineBefore) {
    groups_.push_back({group, lineBefore, group->GetFrame().top});
  }
  void SetHeightFollower(std::function<void(int32_t)> follower) { follower_ = std::move(follower); }
  int32_t RowsFor(int32_t width) const { return Arrange(width, nullptr); }
  // Lays the groups out again for the bar's width (a group shown or hidden); a change of
  // height is told to the follower.
  void Fit() {
    std::vector<Placed> placed;
    const int32_t rows = Arrange(GetFrame().width, &placed);
    for (size_t k = 0; k < groups_.size(); ++k) {
      const CP_Frame g = groups_[k].pane->GetFrame();
      groups_[k].pane->SetFrame(CP_Frame{placed[k].top, placed[k].left, g.width, g.height});
      if (groups_[k].line == nullptr) continue;
      if (placed[k].lineLeft < 0) {
        groups_[k].line->Hide();
      } else {
        const CP_Frame l = groups_[k].line->GetFrame();
        groups_[k].line->SetFrame(
            CP_Frame{placed[k].lineTop, placed[k].lineLeft, l.width, l.height});
        groups_[k].line->Show();
      }
    }
    const int32_t height = rows * kRowHeight;
    if (height == GetFrame().height) return;
    const CP_Frame f = GetFrame();
    SetFrame(CP_Frame{f.top, f.left, f.width, height});
    if (follower_) follower_(height);
  }
  void FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) override {
    if (oldFrame.width != newFrame.width) Fit();
  }

 private:
  static constexpr int32_t kStart = 6;      // the first group's left edge
  static constexpr int32_t kBetween = 17;   // from a group's end to the next group
  static constexpr int32_t kLineAfter = 8;  // from a group's end to the etched line
  static constexpr int32_t kEndRoom = 56;   // the measurements pane's button at the first row's end
  static constexpr int32_t kLineTop = 6;
  struct Group {
    CP_Pane* pane;
    CP_Pane* line;
    int32_t top;
  };
  struct Placed {
    int32_t top = 0, left = 0;
    int32_t lineTop = 0, lineLeft = -1;  // -1: the line is hidden
  };
  int32_t Arrange(int32_t width, std::vector<Placed>* placed) const {
    if (placed != nullptr) placed->assign(groups_.size(), Placed{});
    int32_t row = 0;
    int32_t limit = width - kEndRoom;
    int32_t end = -1;  // the right edge of the row's last group; -1 while the row is empty
    for (size_t k = 0; k < groups_.size(); ++k) {
      const Group& g = groups_[k];
      if (!g.pane->IsShownSelf()) continue;
      const int32_t w = g.pane->GetFrame().width;
      if (end >= 0 && end + kBetween + w > limit) {
        ++row;
        limit = width - kStart;
        end = -1;
      }
      const int32_t left = end < 0 ? kStart : end + kBetween;
      if (placed != nullptr) {
        Placed& p = (*placed)[k];
        p.top = row * kRowHeight + g.top;
        p.left = left;
        if (end >= 0) {
          p.lineTop = row * kRowHeight + kLineTop;
          p.lineLeft = end + kLineAfter;
        }
      }
      end = left + w;
    }
    return row + 1;
  }
  std::vector<Group> groups_;
  std::function<void(int32_t)> follower_;
};

// The etched line between two groups of the tool bar, its two lines in one pane.
CP_Pane* EtchedLine(CP_Pane& parent) {
  auto* pane = parent.MakeSubPane<CP_Pane>(CP_Frame{6, 0, 2, 22});
  AddSeparatorLines(*pane, 0, -8, CP_Bindings{});
  return pane;
}

// A group of the bottom bar bound to its right edge: the separator that AddSeparatorLines
// would put at `x`, then room for a section of `width` from kGroupSection on.
constexpr int32_t kGroupSection = 10;
CP_Pane* RightGroup(CP_Pane& bar, int32_t x, int32_t width) {
  auto* group = bar.MakeSubPane<CP_Pane>(
      CP_Frame{1, x + 8, kGroupSection + width, bar.GetFrame().height - 1});
  group->SetBindings(CP_Bindings{false, true, true, false});
  AddSeparatorLines(*group, 6, -8, CP_Bindings{});
  return group;
}

}  // namespace

zut_ToolPanel::zut_ToolPanel(CP_Pane& content, CP_Pane& gridArea, CP_Pane& measurements,
                             CP_M_Listener* listener)
    : listener_(listener), measurementsPane_(&measurements), gridArea_(&gridArea) {
  BuildMeasurementsPane(measurements);
  BuildBottomBar(gridArea);
  BuildToolBar(content);
}

std::shared_ptr<CP_ImageList> zut_ToolPanel::ImageList(int16_t bitmap, int32_t width,
                                                       int32_t height) {
  std::shared_ptr<CP_ImageList>& list = lists_[bitmap];
  if (!list) {
    list = GetToolbarImageList(bitmap, width, height);
    // Without its bitmap a button keeps the kit's plain face and an icon shows nothing.
    if (list->Count() == 0) list.reset();
  }
  return list;
}

zut_ImageListPane* zut_ToolPanel::AddIcon(CP_Pane& parent, const CP_Frame& frame, int16_t bitmap) {
  return parent.MakeSubPane<zut_ImageListPane>(frame, ImageList(bitmap, frame.width, frame.height));
}

CP_Pane* zut_ToolPanel::FixedRateMark() const { return fixedRateMark_; }

zut_ImageButton* zut_ToolPanel::AddButton(CP_Pane& parent, const CP_Frame& frame, int32_t id,
                                          int16_t bitmap, int16_t style, int16_t tip, bool radio) {
  std::shared_ptr<CP_ImageList> list = ImageList(bitmap, frame.width, frame.height);
  zut_ImageButton* b = radio ? parent.MakeSubPane<zut_RadioGroupedImageButton>(frame, id, list)
                             : parent.MakeSubPane<zut_ImageButton>(frame, id, list);
  if (style >= 0 && style <= 3) b->SetStyle(style);
  if (listener_) b->AddListener(listener_);
  b->SetPaneNumber(kFirstTabNumber + controlCounter_++);
  if (tip >= 0) b->SetToolTip(GetLocalizedString(res::ToolTips, tip));
  buttons_.emplace(id, b);
  return b;
}

void zut_ToolPanel::BuildToolBar(CP_Pane& content) {
  const int32_t height = 29;
  const int32_t width = content.GetFrame().width;
  auto* bar = content.MakeSubPane<ToolBar>(CP_Frame{0, 0, width, ToolBar::kRowHeight});
  bar->SetBindings(CP_Bindings{true, true, true, false});
  toolBar_ = bar;
  // Each group is laid out in a section from its left edge; the bar places the sections.
  auto group = [&](const CP_Frame& frame) {
    CP_Pane* line = toolBar_->GetSubPanes().empty() ? nullptr : EtchedLine(*bar);
    CP_Pane* section = Section(*bar, frame);
    bar->AddGroup(section, line);
    return section;
  };
  // File group
  CP_Pane* file = group(CP_Frame{3, 6, 76, height});
  AddButtonGroupFrame(3, *file, 2, 0, CP_Bindings{});
  AddButton(*file, ButtonInGroup(2, 0, 0), cmd::Open, res::OpenButton, 1, 2)
      ->AttachPopupMenu(TextMenu(152, {}));
  AddButton(*file, ButtonInGroup(2, 0, 1), cmd::Revert, res::RevertButton, 1, 5)
      ->AttachPopupMenu(ResourceMenu(511));
  AddButton(*file, ButtonInGroup(2, 0, 2), cmd::FilePrint, res::PrintButton, 1, 4);
  for (int32_t id : {cmd::Open, cmd::Revert}) Button(id)->SetHoldDelay(0);
  // Navigation group
  CP_Pane* nav = group(CP_Frame{4, 99, 255, height - 1});
  AddButtonGroupFrame(2, *nav, 1, 0, CP_Bindings{});
  AddButton(*nav, ButtonInGroup(1, 0, 0), cmd::PreviousSequence, res::PreviousSequenceButton, 1,
            31);
  AddButton(*nav, ButtonInGroup(1, 0, 1), cmd::NextSequence, res::NextSequenceButton, 1, 32);
  auto* sequences =
      nav->MakeSubPane<CP_PopupMenu>(CP_Frame{1, 55, 200, 20}, TextMenu(0, {}), ctl::SequencePopup);
  sequences->SetCutsLongChoices(true);  // series titles of any length
  sequences->AddListener(listener_);
  popups_[ctl::SequencePopup] = sequences;
  // Scope group: one radio ring, frame scope pushed
  CP_Pane* scope = group(CP_Frame{3, 371, 51, height});
  AddButtonGroupFrame(2, *scope, 2, 0, CP_Bindings{});
  auto* frameScope = static_cast<zut_RadioGroupedImageButton*>(AddButton(
      *scope, ButtonInGroup(2, 0, 0), ctl::FrameScopeButton, res::FrameScopeButton, 3, 40, true));
  auto* sequenceScope = static_cast<zut_RadioGroupedImageButton*>(
      AddButton(*scope, ButtonInGroup(2, 0, 1), ctl::SequenceScopeButton, res::SequenceScopeButton,
                3, 41, true));
  LinkRadioButtons(*sequenceScope, *frameScope);
  frameScope->SetPushed(true);
  // Orientation group
  CP_Pane* orientation = group(CP_Frame{0, 439, 51, height + 3});
  AddButtonGroupFrame(2, *orientation, 5, 0, CP_Bindings{});
  AddButton(*orientation, ButtonInGroup(5, 0, 0), cmd::Invert, res::InvertButton, 3, 25);
  zut_ImageButton* flip = AddButton(*orientation, ButtonInGroup(5, 0, 1), ctl::OrientationButton,
                                    res::OrientationButton, 1, 26);
  flip->AttachPopupMenu(ResourceMenu(528));
  flip->SetHoldDelay(0);
  // Tool group
  CP_Pane* toolGroup = group(CP_Frame{0, 507, 126, height + 3});
  AddButtonGroupFrame(5, *toolGroup, 5, 0, CP_Bindings{});
  const struct {
    int32_t id;
    int16_t bitmap, tip;
  } tools[] = {{ctl::SelectTool, res::SelectToolButton, 12},
               {ctl::HandTool, res::HandToolButton, 6},
               {cmd::Zoom, res::ZoomToolButton, 7},
               {ctl::ColorsButton, res::ColorsToolButton, 10},
               {ctl::MarqueeTool, res::MarqueeToolButton, 11}};
  for (int32_t k = 0; k < 5; ++k)
    AddButton(*toolGroup, ButtonInGroup(5, 0, k), tools[k].id, tools[k].bitmap, 3, tools[k].tip);
  // The marquee keeps the 30-tick hold delay: a click picks the tool, holding opens the menu.
  Button(ctl::MarqueeTool)->AttachPopupMenu(ResourceMenu(518));
  // Layout group. Its popup and the colour tables' are as wide as their longest item in the
  // interface language (at least as wide as they were drawn for).
  CP_Pane* layout = group(CP_Frame{4, 650, 93, height - 1});
  AddIcon(*layout, CP_Frame{2, 1, 24, 20}, res::LayoutIcon);
  auto* layoutPopup = layout->MakeSubPane<CP_PopupMenu>(CP_Frame{1, 30, 60, 20}, ResourceMenu(520),
                                                        ctl::LayoutPopup);
  const int32_t layoutGrowth = std::max(layoutPopup->GetBestWidth() - 60, 0);
  layoutPopup->ResizeFrameTo(60 + layoutGrowth, 20);
  layout->ResizeFrameTo(93 + layoutGrowth, height - 1);
  layoutPopup->AddListener(listener_);
  popups_[ctl::LayoutPopup] = layoutPopup;
  // Colour-table group
  CP_Pane* tables = group(CP_Frame{4, 760, 129, height - 1});
  AddIcon(*tables, CP_Frame{2, 1, 24, 20}, res::ColorTableIcon);
  // The built-in tables and, after them, the user's own ".lut" tables; without preferences
  // (nothing read yet) the built-in tables of the menu resource.
  std::shared_ptr<CP_Menu> tableMenu = ResourceMenu(529);
  auto* tablePopup =
      tables->MakeSubPane<CP_PopupMenu>(CP_Frame{1, 30, 96, 20}, tableMenu, ctl::ColorTablePopup);
  // Sized to the built-in tables; a user's table of a longer name is shown cut.
  const int32_t tablesGrowth = std::max(tablePopup->GetBestWidth() - 96, 0);
  tablePopup->ResizeFrameTo(96 + tablesGrowth, 20);
  tables->ResizeFrameTo(129 + tablesGrowth, height - 1);
  tablePopup->SetCutsLongChoices(true);
  if (gPrefs) {
    tableMenu = std::make_shared<CP_Menu>(529, "");
    FillColorTablesMenu(tableMenu.get());
    tablePopup->SetMenu(tableMenu);
  }
  tablePopup->AddListener(listener_);
  popups_[ctl::ColorTablePopup] = tablePopup;
  // Selection groups, hidden until the marquee is the tool
  const int32_t ids[2][2] = {{ctl::SelectionLeftField, ctl::SelectionTopField},
                             {ctl::SelectionWidthField, ctl::SelectionHeightField}};
  const int16_t icons[2][2] = {{res::SelectionLeftIcon, res::SelectionTopIcon},
                               {res::SelectionWidthIcon, res::SelectionHeightIcon}};
  for (int32_t g = 0; g < 2; ++g) {
    CP_Pane* selection = group(CP_Frame{4, 906 + 146 * g, 146, height});
    for (int32_t k = 0; k < 2; ++k) {
      AddIcon(*selection, CP_Frame{3, 3 + 71 * k, 13, 17}, icons[g][k]);
      // As high as the zoom field: the desktop's text is whole in it.
      CP_Pane* box = FieldFrame(*selection, CP_Frame{1, 18 + 71 * k, 52, 22});
      auto* field = box->MakeSubPane<CP_TextField_SingleLine>(InsideFrame(*box, 1), "-0-");
      field->SetEndEditMessage(ids[g][k]);
      field->AddListener(listener_);
      fields_[ids[g][k]] = field;
    }
    selection->Hide();
    selectionGroups_[g] = selection;
  }
  // Measurements-pane button at the right end of the first row
  AddButtonGroupFrame(1, *bar, 5, width - 48, kBoundRight);
  AddButton(*bar, CP_Frame{6, width - 47, 24, 20}, cmd::ToggleMeasurementsPane,
            res::MeasurementsPaneButton, 1, 66)
      ->SetBindings(kBoundRight);
  bar->Fit();
}

int32_t zut_ToolPanel::ToolBarHeight() const {
  return toolBar_ != nullptr ? toolBar_->GetFrame().height : ToolBar::kRowHeight;
}

int32_t zut_ToolPanel::ToolBarHeightAt(int32_t width) const {
  const auto* bar = static_cast<const ToolBar*>(toolBar_);
  return bar != nullptr ? bar->RowsFor(width) * ToolBar::kRowHeight : ToolBar::kRowHeight;
}

void zut_ToolPanel::SetToolBarHeightFollower(std::function<void(int32_t)> follower) {
  if (toolBar_ != nullptr) static_cast<ToolBar*>(toolBar_)->SetHeightFollower(std::move(follower));
}

void zut_ToolPanel::BuildBottomBar(CP_Pane& gridArea) {
  const int32_t w = gridArea.GetFrame().width;
  auto* bar = gridArea.MakeSubPane<BottomBar>(CP_Frame{gridArea.GetFrame().height - 33, 0, w, 33});
  bar->SetPaintInDraw(true);
  bar->SetPaintBackground(true);
  bar->SetBindings(CP_Bindings{true, false, true, true});
  // The panel colour, not the black of the image area around it, on which the popups, fields
  // and window values would not show.
  bar->SetBackgroundColor(gDialogBackgroundColor);
  bar->MakeSubPane<CP_LinePane>(CP_Frame{0, 0, w, 1})
      ->SetBindings(CP_Bindings{true, true, true, false});
  // Cine section
  CP_Pane* cine = Section(*bar, CP_Frame{4, 7, 168, 29});
  AddButtonGroupFrame(2, *cine, 2, 0, CP_Bindings{});
  AddButton(*cine, ButtonInGroup(2, 0, 0), ctl::PlaySeriesButton, res::PlaySeriesButton, 3, 39);
  AddButton(*cine, ButtonInGroup(2, 0, 1), ctl::AutoPlayButton, res::AutoPlayButton, 3, 38);
  AddButtonGroupFrame(1, *cine, 2, 59, CP_Bindings{});
  AddButton(*cine, ButtonInGroup(2, 59, 0), ctl::PlayButton, res::PlayButton, 3, 36);
  CP_Pane* rate = Section(*cine, CP_Frame{0, 85, 84, 29});
  rate->SetToolTip(GetLocalizedString(res::ToolTips, 37));
  CP_Pane* rateFrame = FieldFrame(*rate, CP_Frame{4, 2, 60, 18});
  rateText_ = rateFrame->MakeSubPane<zut_StaticEditText>(InsideFrame(*rateFrame, 1));
  rateText_->SetToolTip(GetLocalizedString(res::ToolTips, 37));
  rateText_->AllowEditing(true);
  rateArrows_ = rate->MakeSubPane<zut_StaticEditWithArrows>(CP_Frame{2, 64, 18, 21}, rateText_);
  const std::string format = GetLocalizedString(res::CommonTexts, 24);
  rateArrows_->SetFormat(format.empty() ? " %u fps" : format.c_str());
  if (listener_) rateArrows_->AddListener(listener_);
  rateArrows_->UpdateText();
  fixedRateMark_ = AddIcon(*rate, CP_Frame{2, 64, 12, 21}, res::FixedRateMark);
  fixedRateMark_->Hide();
  progressLine_ = cine->MakeSubPane<OstProgressLine>(CP_Frame{27, 87, 60, 2});
  progressLine_->ResetRange();
  progressLine_->SetFillColor(CP_RGBColor{0xFFFF, 0, 0});
  AddSeparatorLines(*bar, 7, 176, CP_Bindings{});
  // The frame counter's field holds the longest counter of the interface language, "9999 of
  // 9999", whole; the frame section grows with it.
  constexpr int32_t kLeastCounterWidth = 70;
  const int32_t counterWidth =
      std::max(kLeastCounterWidth, CP_TextField_SingleLine::WidthToShow(FrameCounterText(
                                       GetLocalizedString(res::CommonTexts, 22), 9999, 9999)) +
                                       2);
  const int32_t frameWidth = 120 + counterWidth - kLeastCounterWidth;
  // Colour section and, in its place while a cine plays, the measured rate
  // Wider than the classic 34-pixel field: "1600%" must fit in this platform's font.
  const int32_t zoomWidth = 125;
  const int32_t x0 = w - 70 - 146 - frameWidth - zoomWidth;
  CP_Pane* colourGroup = RightGroup(*bar, x0, 146);
  colourSection_ = Section(*colourGroup, CP_Frame{4, kGroupSection, 146, 26});
  for (int32_t k = 0; k < 2; ++k) {
    // The letters the frames' window annotation uses in the interface language.
    colourLabels_[k] = colourSection_->MakeSubPane<CP_StaticText>(
        CP_Frame{4, 2 + 62 * k, 20, 18},
        GetLocalizedString(res::AnnotationTexts, static_cast<int16_t>(13 + k)));
    colourValues_[k] =
        colourSection_->MakeSubPane<CP_StaticText>(CP_Frame{4, 22 + 62 * k, 40, 18}, "--");
  }
  presetsButton_ = AddButton(*colourSection_, CP_Frame{3, 128, 15, 18}, ctl::ColorsButton,
                             res::PopupArrowButton, 1, 50);
  presetsButton_->AttachPopupMenu(std::make_shared<CP_Menu>(0, ""));
  presetsButton_->SetHoldDelay(0);
  measuredRateSection_ = Section(*colourGroup, CP_Frame{4, kGroupSection, 137, 26});
  // Room for two lines: the label wraps in the longer languages.
  measuredRateSection_->MakeSubPane<CP_StaticText>(CP_Frame{0, 3, 88, 26},
                                                   GetLocalizedString(res::CommonTexts, 23));
  CP_Pane* valueFrame = FieldFrame(*measuredRateSection_, CP_Frame{1, 89, 48, 24});
  valueFrame->SetToolTip(GetLocalizedString(res::ToolTips, 55));
  measuredRate_ = valueFrame->MakeSubPane<CP_StaticText>(InsideFrame(*valueFrame, 3), "");
  measuredRateSection_->Hide();
  // Zoom section
  const int32_t x1 = w - 53 - frameWidth - zoomWidth;
  CP_Pane* zoomGroup = RightGroup(*bar, x1, zoomWidth);
  CP_Pane* zoom = Section(*zoomGroup, CP_Frame{4, kGroupSection, zoomWidth, 26});
  AddButtonGroupFrame(1, *zoom, 1, 0, CP_Bindings{});
  AddButton(*zoom, ButtonInGroup(1, 0, 0), cmd::Reduce, res::ReduceButton, 1, 9);
  CP_Pane* zoomFrame = FieldFrame(*zoom, CP_Frame{1, 25, 56, 22});
  auto* zoomField = zoomFrame->MakeSubPane<CP_TextField_SingleLine>(InsideFrame(*zoomFrame, 1));
  zoomField->SetEndEditMessage(ctl::ZoomField);
  zoomField->AddListener(listener_);
  fields_[ctl::ZoomField] = zoomField;
  AddButtonGroupFrame(1, *zoom, 1, 80, CP_Bindings{});
  AddButton(*zoom, ButtonInGroup(1, 80, 0), cmd::Enlarge, res::EnlargeButton, 1, 8);
  zut_ImageButton* zoomPopup =
      AddButton(*zoom, CP_Frame{3, 110, 15, 18}, cmd::Zoom, res::PopupArrowButton, 1, 44);
  zoomPopup->AttachPopupMenu(ResourceMenu(512));
  zoomPopup->SetHoldDelay(0);
  // Frame section
  const int32_t x2 = x1 + 18 + zoomWidth + 1;
  CP_Pane* frameGroup = RightGroup(*bar, x2, frameWidth);
  CP_Pane* frame = Section(*frameGroup, CP_Frame{4, kGroupSection, frameWidth, 26});
  AddButtonGroupFrame(1, *frame, 1, 0, CP_Bindings{});
  AddButton(*frame, ButtonInGroup(1, 0, 0), cmd::PreviousFrame, res::PreviousFrameButton, 1, 28);
  CP_Pane* counterFrame = FieldFrame(*frame, CP_Frame{1, 25, counterWidth, 22});
  auto* counter = counterFrame->MakeSubPane<CP_TextField_SingleLine>(InsideFrame(*counterFrame, 1));
  counter->SetEndEditMessage(ctl::FrameField);
  counter->AddListener(listener_);
  fields_[ctl::FrameField] = counter;
  const int32_t next = 94 + counterWidth - kLeastCounterWidth;
  AddButtonGroupFrame(1, *frame, 1, next, CP_Bindings{});
  AddButton(*frame, ButtonInGroup(1, next, 0), cmd::NextFrame, res::NextFrameButton, 1, 29);
  bar->SetSections(cine, {colourGroup, zoomGroup, frameGroup});
  bottomBar_ = bar;
}

int32_t zut_ToolPanel::BottomBarHeight(int32_t width) const {
  const auto* bar = static_cast<const BottomBar*>(bottomBar_);
  return bar != nullptr ? bar->RowsFor(width) * BottomBar::kRowHeight : BottomBar::kRowHeight;
}

CP_Pane* zut_ToolPanel::MeasuredRateValue() const { return measuredRate_; }

void zut_ToolPanel::BuildMeasurementsPane(CP_Pane& pane) {
  const int32_t w = pane.GetFrame().width;
  const int32_t h = pane.GetFrame().height;
  const struct {
    int32_t id;
    int32_t top, left;
    int16_t bitmap, tip;
  } tools[] = {{ctl::SelectTool, 5, 5, res::SelectToolButton, 12},
               {ctl::DistanceTool, 5, 42, res::DistanceToolButton, 14},
               {ctl::AngleTool, 5, 67, res::AngleToolButton, 15},
               {ctl::RectangleTool, 5, 92, res::RectangleToolButton, 16},
               {ctl::EraserTool, 5, 117, res::EraserToolButton, 17},
               {ctl::EllipseTool, 5, 142, res::EllipseToolButton, 18},
               {ctl::PolygonTool, 5, 167, res::PolygonToolButton, 19},
               {ctl::CalibrateTool, 33, 5, res::CalibrateToolButton, 13},
               {ctl::DensityTool, 33, 117, res::DensityToolButton, 20},
               {ctl::CommentTool, 33, 142, res::CommentToolButton, 21},
               {ctl::ArrowTool, 33, 167, res::ArrowToolButton, 22}};
  AddButtonGroupFrame(1, pane, 4, 4, CP_Bindings{});
  AddButtonGroupFrame(6, pane, 4, 41, CP_Bindings{});
  AddButtonGroupFrame(1, pane, 32, 4, CP_Bindings{});
  AddButtonGroupFrame(3, pane, 32, 116, CP_Bindings{});
  for (const auto& t : tools)
    AddButton(pane, CP_Frame{t.top, t.left, 24, 20}, t.id, t.bitmap, 3, t.tip);
  pane.MakeSubPane<CP_LinePane>(CP_Frame{75, 0, w, 1})
      ->SetBindings(CP_Bindings{true, true, true, false});
  regionBlock_ = Section(pane, CP_Frame{83, 1, w - 1, kUSBlockHeight - 11});
  const int32_t b = w - 1;
  regionBlock_->MakeSubPane<CP_StaticText>(CP_Frame{0, 4, b - 8, kRegionTextHeight},
                                           GetLocalizedString(res::MeasurementTexts, 61));
  auto* regions = regionBlock_->MakeSubPane<CP_PopupMenu>(
      CP_Frame{20, 4, b - 8, 24}, TextMenu(499, {GetLocalizedString(res::MeasurementTexts, 65)}),
      ctl::RegionPopup);
  regions->SetCutsLongChoices(true);
  regions->AddListener(listener_);
  popups_[ctl::RegionPopup] = regions;
  // Type, units X and units Y, a row each, their values after the widest of the three labels.
  CP_StaticText* labels[3];
  int32_t labelWidth = 40;
  for (int32_t k = 0; k < 3; ++k) {
    labels[k] = regionBlock_->MakeSubPane<CP_StaticText>(
        CP_Frame{48 + 18 * k, 4, 40, kRegionTextHeight},
        GetLocalizedString(res::MeasurementTexts, static_cast<int16_t>(62 + k)));
    labelWidth = std::max(labelWidth, labels[k]->GetTextWidth());
  }
  for (int32_t k = 0; k < 3; ++k) {
    labels[k]->ResizeFrameTo(labelWidth, kRegionTextHeight);
    regionValues_[k] = regionBlock_->MakeSubPane<CP_StaticText>(
        CP_Frame{48 + 18 * k, 10 + labelWidth, b - 14 - labelWidth, kRegionTextHeight},
        GetLocalizedString(res::MeasurementTexts, 65));
  }
  // The block starts hidden with the table under the pane's tools; an ultrasound sequence
  // with regions moves the table down to make room.
  regionBlock_->Hide();
  auto* tableFrame = pane.MakeSubPane<zut_FramePane>(
      CP_Frame{kTableTop - kUSBlockHeight, 4, w - 8, h - (kTableTop - kUSBlockHeight) - 4},
      kColorWhite);
  tableFrame->SetFrameColor(AreVisualThemesActive() ? kColorThemedFrame : kColorClassicFrame);
  tableFrame_ = tableFrame;
  tableFrame_->SetBindings(CP_Bindings{true, true, true, true});
  const CP_Frame t = tableFrame_->GetFrame();
  table_ =
      tableFrame_->MakeSubPane<zut_MeasurementsTable>(CP_Frame{1, 1, t.width - 2, t.height - 2});
  table_->SetBindings(CP_Bindings{true, true, true, true});
}

zut_ImageButton* zut_ToolPanel::Button(int32_t id) const {
  auto it = buttons_.find(id);
  return it == buttons_.end() ? nullptr : it->second;
}

std::vector<zut_ImageButton*> zut_ToolPanel::ButtonsWithId(int32_t id) const {
  std::vector<zut_ImageButton*> out;
  auto range = buttons_.equal_range(id);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

std::vector<zut_ImageButton*> zut_ToolPanel::ButtonsWithMenus() const {
  std::vector<zut_ImageButton*> withMenus;
  for (const auto& [id, button] : buttons_)
    if (button->GetPopupMenu() != nullptr) withMenus.push_back(button);
  return withMenus;
}

CP_PopupMenu* zut_ToolPanel::Popup(int32_t id) const {
  auto it = popups_.find(id);
  return it == popups_.end() ? nullptr : it->second;
}

CP_TextField_SingleLine* zut_ToolPanel::Field(int32_t id) const {
  auto it = fields_.find(id);
  return it == fields_.end() ? nullptr : it->second;
}

void zut_ToolPanel::EnableButton(int32_t id, bool on) {
  auto range = buttons_.equal_range(id);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second->IsEnabled() == on) continue;
    if (on) {
      it->second->Enable();
    } else {
      it->second->Disable();
    }
  }
}

void zut_ToolPanel::RefreshAll(zut_ImageWin& w) {
  UpdateLayoutPopup(w);
  UpdateFrameButtons(w);
  UpdateZoomControls(w);
  UpdateColorTablePopup(w);
  UpdateFrameCounter(w);
  UpdateInvertButton(w);
  UpdatePanelEnabling(w);
  UpdateColourSection(w);
  UpdateMeasuredRate(w, false);
  UpdateUSRegionsBlock(w);
  FillMeasurementsTable(w);
  UpdateSequencePopup(w);
  UpdateCineRate(w);
}

void zut_ToolPanel::UpdatePanelEnabling(zut_ImageWin& w) {
  toolsSetForActiveGrid_ = w.IsGridViewActive() ? 1 : 0;
  const bool a = w.CanAdjustImage();
  EnableButton(cmd::ToggleMeasurementsPane, !w.IsPlaying());
  UpdateScopeButtons(w);
  const int32_t imageButtons[] = {ctl::SelectTool,        ctl::HandTool,      cmd::Zoom,
                                  ctl::ColorsButton,      ctl::MarqueeTool,   cmd::Invert,
                                  ctl::OrientationButton, cmd::Enlarge,       cmd::Reduce,
                                  ctl::DistanceTool,      ctl::CalibrateTool, ctl::AngleTool,
                                  ctl::RectangleTool,     ctl::EraserTool,    ctl::EllipseTool,
                                  ctl::PolygonTool,       ctl::DensityTool,   ctl::CommentTool,
                                  ctl::ArrowTool};
  for (int32_t id : imageButtons) EnableButton(id, a);
}

void zut_ToolPanel::UpdateScopeButtons(zut_ImageWin& w) {
  DOController& c = w.GetController();
  const int32_t scope = c.GetScopeMode();
  if (zut_ImageButton* b = Button(ctl::FrameScopeButton)) b->SetPushed(scope == kScopeCurrentFrame);
  if (zut_ImageButton* b = Button(ctl::SequenceScopeButton)) {
    b->SetPushed(scope == kScopeWholeSequence);
    b->SetToolTip(GetLocalizedString(res::ToolTips, c.GetViewMode() == 1 ? 41 : 42));
  }
  dk_SequenceBase* s = c.GetCurrentSequence();
  const bool on = !(s && s->GetFrameCount() == 1) && w.CanAdjustImage();
  EnableButton(ctl::FrameScopeButton, on);
  EnableButton(ctl::SequenceScopeButton, on);
}

void zut_ToolPanel::PressToolButton(Tool tool) {
  static const std::map<Tool, int32_t> kButtonOfTool = {
      {Tool::Hand, ctl::HandTool},
      {Tool::Zoom, cmd::Zoom},
      {Tool::WindowLevel, ctl::ColorsButton},
      {Tool::BrightnessContrast, ctl::ColorsButton},
      {Tool::Crop, ctl::MarqueeTool},
      {Tool::Select, ctl::SelectTool},
      {Tool::Calibrate, ctl::CalibrateTool},
      {Tool::Distance, ctl::DistanceTool},
      {Tool::Angle, ctl::AngleTool},
      {Tool::Rectangle, ctl::RectangleTool},
      {Tool::Eraser, ctl::EraserTool},
      {Tool::Ellipse, ctl::EllipseTool},
      {Tool::Polygon, ctl::PolygonTool},
      {Tool::Density, ctl::DensityTool},
      {Tool::Comment, ctl::CommentTool},
      {Tool::Arrow, ctl::ArrowTool}};
  const auto it = kButtonOfTool.find(tool);
  for (auto& [id, b] : buttons_) {
    if (b->GetStyle() != 3 || id == cmd::Invert || id == ctl::FrameScopeButton ||
        id == ctl::SequenceScopeButton || id == ctl::PlayButton || id == ctl::AutoPlayButton ||
        id == ctl::PlaySeriesButton)
      continue;
    b->SetPushed(it != kButtonOfTool.end() && id == it->second);
  }
}

void zut_ToolPanel::UpdateFrameButtons(zut_ImageWin& w) {
  dk_SequenceBase* s = w.GetController().GetCurrentSequence();
  const int32_t n = s ? s->GetFrameCount() : 0;
  const int32_t k = s ? s->GetCurrentFrame() : 0;
  const bool ok = w.GetController().GetContentMode() == kContentImage && !w.IsPlaying() && n >= 2;
  EnableButton(cmd::PreviousFrame, ok && k >= 2);
  EnableButton(cmd::NextFrame, ok && k < n);
  UpdateCinePanel(w);
}

void zut_ToolPanel::UpdateCinePanel(zut_ImageWin& w) {
  const bool playing = w.IsPlaying();
  const bool c = w.CanPlayCine();
  const bool p = w.CanPlayCineNow() || playing;
  EnableButton(ctl::PlayButton, p);
  if (zut_ImageButton* b = Button(ctl::PlayButton); b && p) b->SetPushed(playing);
  EnableButton(ctl::AutoPlayButton, c);
  if (zut_ImageButton* b = Button(ctl::AutoPlayButton)) b->SetPushed(w.IsAutoPlay());
  EnableButton(ctl::PlaySeriesButton, c && w.GetController().GetViewMode() == 1);
  if (zut_ImageButton* b = Button(ctl::PlaySeriesButton))
    b->SetPushed(w.GetPlayScope() == kPlaySeries);
  if (rateArrows_ && rateText_) {
    const bool fixed = w.UsesFixedFrameRate();
    auto enable = [](CP_Pane* pane, bool on) {
      if (on) {
        pane->Enable();
      } else {
        pane->Disable();
      }
    };
    if (fixed) {
      enable(rateArrows_, p);
      rateArrows_->Hide();
      if (fixedRateMark_) fixedRateMark_->Show();
      enable(rateText_, false);
    } else {
      if (fixedRateMark_) fixedRateMark_->Hide();
      rateArrows_->Show();
      enable(rateArrows_, p);
      enable(rateText_, p);
    }
    // Frames still being made ready: the arrows say so instead of the rate.
    if (c && !w.CanPlayCineNow() && !playing) {
      SequenceViewState* v = w.GetController().GetCurrentViewState();
      const std::string text =
          GetLocalizedString(res::CommonTexts, v && v->subtractionOn ? 46 : 45);
      rateArrows_->SetOverrideText(text.c_str());
    } else {
      rateArrows_->SetOverrideText(nullptr);
    }
    rateText_->AllowEditing(!playing && !fixed);
  }
}

void zut_ToolPanel::UpdateCineRate(zut_ImageWin& w) {
  dk_SequenceBase* s = w.GetController().GetCurrentSequence();
  if (!rateArrows_ || !s) return;
  const float rate = s->GetPlaybackRate(w.GetPrefs());
  // Half away from zero; a rate the arrows cannot show is brought into their range by them.
  const double rounded = std::round(static_cast<double>(rate));
  // Showing the rate must not hand the rounded value back to the sequence as a new rate.
  if (listener_) rateArrows_->RemoveListener(listener_);
  if (std::isfinite(rounded) && rounded >= -1e6 && rounded <= 1e6)
    rateArrows_->SetValue(static_cast<int32_t>(rounded));
  if (listener_) rateArrows_->AddListener(listener_);
  rateArrows_->UpdateText();
}

void zut_ToolPanel::UpdateLayoutPopup(zut_ImageWin& w) {
  CP_PopupMenu* p = Popup(ctl::LayoutPopup);
  if (!p) return;
  ShowLayoutItem(LayoutItemOf(w.GatherStatusInputs().layout));
  layoutSetForActiveGrid_ = w.IsGridViewActive() ? 1 : 0;
  if (w.IsImageViewIdle() && w.IsGridViewActive()) {
    p->Enable();
  } else {
    p->Disable();
  }
}

void zut_ToolPanel::FollowGridActivity(zut_ImageWin& w) {
  const int32_t active = w.IsGridViewActive() ? 1 : 0;
  if (toolsSetForActiveGrid_ != active) UpdatePanelEnabling(w);
  if (layoutSetForActiveGrid_ != active) UpdateLayoutPopup(w);
}

void zut_ToolPanel::ShowLayoutItem(int32_t item) {
  if (CP_PopupMenu* p = Popup(ctl::LayoutPopup)) p->SetValue(item, false);
}

void zut_ToolPanel::UpdateZoomControls(zut_ImageWin& w) {
  const bool a = w.CanAdjustImage();
  for (int32_t id : {cmd::Enlarge, cmd::Reduce, cmd::Zoom}) EnableButton(id, a);
  dk_FrameInfo* frame = w.GetController().GetCurrentFrameInfo();
  dk_FrameSize size;
  if (a && frame && frame->GetImageSize(&size) == media::noErr) {
    int32_t minimum = 0, maximum = 0;
    ComputeZoomLimits(size.width, size.height, &minimum, &maximum);
    for (zut_ImageButton* b : ButtonsWithId(cmd::Zoom)) {
      if (std::shared_ptr<CP_Menu> menu = b->GetPopupMenu())
        UpdateZoomMenu(*menu, frame->display.zoom, frame->display.fitToWindow != 0, minimum,
                       maximum);
    }
  }
  if (CP_TextField_SingleLine* f = Field(ctl::ZoomField)) {
    f->SetText(a ? ZoomFieldText(w.GetCurrentZoom()) : std::string());
    f->SetReadOnly(!a);
  }
}

void zut_ToolPanel::UpdateFrameCounter(zut_ImageWin& w) {
  CP_TextField_SingleLine* f = Field(ctl::FrameField);
  if (!f) return;
  dk_SequenceBase* s = w.GetController().GetCurrentSequence();
  const bool image = w.GetController().GetContentMode() == kContentImage;
  const int32_t n = s ? s->GetFrameCount() : 0;
  f->SetText(image && s ? FrameCounterText(GetLocalizedString(res::CommonTexts, 22),
                                           static_cast<uint32_t>(s->GetCurrentFrame()),
                                           static_cast<uint32_t>(n))
                        : std::string());
  f->SetReadOnly(!(n >= 2 && !w.IsPlaying()));
}

void zut_ToolPanel::UpdateInvertButton(zut_ImageWin& w) {
  if (zut_ImageButton* b = Button(cmd::Invert)) {
    dk_FrameInfo* f = w.GetController().GetCurrentFrameInfo();
    b->SetPushed(w.HasImageView() && f && f->display.invert != 0);
  }
  UpdateColorTablePopup(w);
}

void zut_ToolPanel::UpdateColorTablePopup(zut_ImageWin& w) {
  CP_PopupMenu* p = Popup(ctl::ColorTablePopup);
  if (!p) return;
  dk_FrameInfo* f = w.GetController().GetCurrentFrameInfo();
  const bool on = w.CanAdjustImage() && w.GatherStatusInputs().canAdjustBrightnessContrast && f;
  // The built-in tables are the first group, the user's tables the second.
  const int32_t firstGroup = gPrefs ? gPrefs->BuiltInColorTableCount() : 10;
  const int32_t secondGroup = gPrefs ? std::max(0, gPrefs->UserColorTableCount()) : 0;
  p->SetValue(on ? ColorTablePopupItem(f->colorTable, firstGroup, secondGroup) : 1, false);
  if (on) {
    p->Enable();
  } else {
    p->Disable();
  }
}

void zut_ToolPanel::UpdateColourSection(zut_ImageWin& w) {
  if (!colourValues_[0]) return;
  FrameDisplayState* d = w.GetController().GetCurrentFrameDisplayState();
  if (!w.CanAdjustImage() || !d) {
    for (CP_StaticText* t : colourLabels_) t->Disable();
    for (CP_StaticText* t : colourValues_) t->SetText(" ");
    return;
  }
  for (CP_StaticText* t : colourLabels_) t->Enable();
  char text[2][32];
  if (w.UsesWindowLevel()) {
    // Four digits of real values fit the fields ("1.025"); the window dialog shows them all.
    std::snprintf(text[0], sizeof text[0], "%s", WindowValueText(*d, d->windowWidth, 4).c_str());
    std::snprintf(text[1], sizeof text[1], "%s", WindowValueText(*d, d->windowCentre, 4).c_str());
    colourLabels_[0]->SetToolTip(GetLocalizedString(res::ToolTips, 46));
    colourLabels_[1]->SetToolTip(GetLocalizedString(res::ToolTips, 47));
  } else {
    std::snprintf(text[0], sizeof text[0], d->brightness > 0 ? "+%d%%" : "%d%%", d->brightness);
    std::snprintf(text[1], sizeof text[1], d->contrast > 0 ? "+%d%%" : "%d%%", d->contrast);
    colourLabels_[0]->SetToolTip(GetLocalizedString(res::ToolTips, 48));
    colourLabels_[1]->SetToolTip(GetLocalizedString(res::ToolTips, 49));
  }
  colourValues_[0]->SetText(text[0]);
  colourValues_[1]->SetText(text[1]);
}

void zut_ToolPanel::ShowSelectionRect(zut_ImageWin& w, const media::Rect& rect) {
  if (!w.HasImageView()) return;
  const std::array<std::string, 4> texts = SelectionFieldTexts(rect);
  const int32_t ids[4] = {ctl::SelectionLeftField, ctl::SelectionTopField, ctl::SelectionWidthField,
                          ctl::SelectionHeightField};
  for (int k = 0; k < 4; ++k) {
    if (CP_TextField_SingleLine* f = Field(ids[k])) f->SetText(texts[static_cast<size_t>(k)]);
  }
}

void zut_ToolPanel::ShowSelectionGroups(bool show) {
  for (CP_Pane* g : selectionGroups_) {
    if (!g) continue;
    if (show) {
      g->Show();
    } else {
      g->Hide();
    }
  }
  // Shown, they take room in the tool bar; hidden, they give it back.
  if (toolBar_ != nullptr) static_cast<ToolBar*>(toolBar_)->Fit();
}

void zut_ToolPanel::ShowMeasurementsPane(zut_ImageWin& w, bool show) {
  if (measurementsPane_) {
    if (show) {
      measurementsPane_->Show();
    } else {
      measurementsPane_->Hide();
    }
  }
  if (gridArea_) {
    const CP_Frame g = gridArea_->GetFrame();
    const int32_t shown = measurementsPane_ && show;
    gridArea_->ResizeFrameTo(g.width + (shown ? -200 : 200), g.height);
  }
  if (zut_ImageButton* b = Button(cmd::ToggleMeasurementsPane)) b->SetPushed(show);
  UpdatePanelEnabling(w);
}

void zut_ToolPanel::UpdateMeasuredRate(zut_ImageWin& w, bool forced) {
  if (!measuredRateSection_ || !measuredRate_ || !w.CanPlayCine()) return;
  const bool marquee = w.GetController().GetTool() == Tool::Crop &&
                       w.GetController().GetContentMode() == kContentImage;
  zut_ImageButton* colours = nullptr;
  for (zut_ImageButton* b : ButtonsWithId(ctl::ColorsButton))
    if (b != presetsButton_) colours = b;
  if (!forced) {
    measuredRateSection_->Hide();
    if (colourSection_) colourSection_->Show();
    if (marquee) ShowSelectionGroups(true);
    if (colours) colours->Show();
    lastReadoutMs_ = 0;
    return;
  }
  if (!measuredRateSection_->IsShownSelf()) {
    if (colourSection_) colourSection_->Hide();
    if (marquee) ShowSelectionGroups(false);
    if (colours) colours->Hide();
    measuredRateSection_->Show();
    measuredRate_->SetText("");
  }
  const int64_t now = w.GetCineClock();
  if (lastReadoutMs_ != 0 && now - lastReadoutMs_ < 500) return;
  char text[32];
  std::snprintf(text, sizeof text, "%4.1f", w.GetMeasuredFrameRate());
  measuredRate_->SetText(text);
  lastReadoutMs_ = now != 0 ? now : 1;
}

std::string zut_ToolPanel::GetMeasuredRateText() const {
  return measuredRate_ ? measuredRate_->GetText() : std::string();
}

bool zut_ToolPanel::IsMeasuredRateShown() const {
  return measuredRateSection_ && measuredRateSection_->IsShownSelf();
}

int32_t zut_ToolPanel::GetCineRate() const {
  if (!rateArrows_) return 15;
  return rateArrows_->GetValue();
}

void zut_ToolPanel::ShowRenderProgress(int32_t percent) {
  if (progressLine_) progressLine_->SetValue(percent);
}

std::string zut_ToolPanel::GetFieldText(int32_t id) const {
  CP_TextField_SingleLine* f = Field(id);
  return f ? f->GetText() : std::string();
}

void zut_ToolPanel::SetZoomFieldText(const std::string& text) {
  if (CP_TextField_SingleLine* f = Field(ctl::ZoomField)) f->SetText(text);
}

std::string zut_ToolPanel::GetColourLabelText(int32_t k) const {
  return k >= 0 && k < 2 && colourLabels_[k] != nullptr ? colourLabels_[k]->GetText() : "";
}

std::string zut_ToolPanel::GetColourValueText(int32_t k) const {
  return k >= 0 && k < 2 && colourValues_[k] != nullptr ? colourValues_[k]->GetText() : "";
}

std::string zut_ToolPanel::GetZoomFieldText() const {
  CP_TextField_SingleLine* f = Field(ctl::ZoomField);
  return f ? f->GetText() : std::string();
}

void zut_ToolPanel::SetFrameFieldText(const std::string& text) {
  if (CP_TextField_SingleLine* f = Field(ctl::FrameField)) f->SetText(text);
}

std::string zut_ToolPanel::GetFrameFieldText() const {
  CP_TextField_SingleLine* f = Field(ctl::FrameField);
  return f ? f->GetText() : std::string();
}
