// The image window's listener: tool-panel actions, grid notices, text-field requests and the
// cine.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_Notices.h"
#include "kit/CP_KeyState.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_ToolTipManager.h"
#include "resources/zut_Resources.h"
#include "windows/DOControllerPayloads.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ImageWin.h"
#include "windows/zut_ImageWinClose.h"
#include "windows/zut_SeriesCine.h"
#include "windows/zut_ToolPanel.h"

namespace {
// A cancel by the user counts as no failure here, since the user already knows about it.
bool ShowsAlert(media::OSErr err) { return err != media::noErr && err != media::userCanceledErr; }
}  // namespace

// Sorts incoming messages by family. A pane event is tried as a grid notice first and taken as a
// text field's id only if that fails, so a field id that GridNoticeOf also recognised would not
// reach OnFieldNotice. A family not named here is dropped.
void zut_ImageWin::ListenToMessage(const CP_Message& m) {
  if (m.family == kit_msg::PaneEvent) {
    if (const std::optional<GridNotice> notice = GridNoticeOf(m.code)) {
      OnGridNotice(*notice, m.payload);
    } else {
      OnFieldNotice(m.code, m.payload);
    }
    return;
  }
  // The cine rate's arrows.
  if (m.family == kit_msg::Arrows) {
    // The rate goes to the current sequence only, and not while the preferences fix the frame
    // rate. Missing preferences count as no fixed rate.
    if (panel_ && CanPlayCine() && hasCineControls_ && !(Prefs() && Prefs()->useFixedFrameRate)) {
      if (dk_SequenceBase* s = controller_->GetCurrentSequence())
        s->SetPlaybackRate(static_cast<float>(panel_->GetCineRate()));
    }
    return;
  }
  if (m.family != kit_msg::Control) return;
  using Handler = void (zut_ImageWin::*)(const CP_Message&);
  // The table is filled from the .def file, where each line pairs a control id with a member
  // function of the Handler signature. The first row with a matching id wins, so a second row for
  // the same id would have no effect; an id without a row is ignored.
  static constexpr struct {
    int32_t id;
    Handler handler;
  } kControls[] = {
#define IMAGE_WIN_CONTROL(id, handler) {id, &zut_ImageWin::handler},
#include "windows/zut_ImageWinCommands.def"
  };
  for (const auto& control : kControls) {
    if (control.id == m.code) {
      (this->*control.handler)(m);
      return;
    }
  }
}

// The handlers of the tool panel's controls.

void zut_ImageWin::RepressToolButton() {
  // A tool the window cannot take now: the buttons show the controller's tool again.
  PressToolButton(controller_->GetContentMode() == kContentImage ? controller_->GetTool()
                                                                 : Tool::None);
}

void zut_ImageWin::OnToolButton(const CP_Message& m) {
  static constexpr struct {
    int32_t control;
    Tool tool;
  } kTools[] = {{ctl::HandTool, Tool::Hand},       {ctl::DistanceTool, Tool::Distance},
                {ctl::SelectTool, Tool::Select},   {ctl::CalibrateTool, Tool::Calibrate},
                {ctl::AngleTool, Tool::Angle},     {ctl::RectangleTool, Tool::Rectangle},
                {ctl::EraserTool, Tool::Eraser},   {ctl::EllipseTool, Tool::Ellipse},
                {ctl::PolygonTool, Tool::Polygon}, {ctl::DensityTool, Tool::Density},
                {ctl::CommentTool, Tool::Comment}, {ctl::ArrowTool, Tool::Arrow}};
  for (const auto& t : kTools) {
    if (t.control != m.code) continue;
    // Without an image view the controller keeps its tool, but the clicked button may already look
    // pressed, so the buttons are set back to match the controller.
    if (HasImageView()) {
      controller_->SetTool(t.tool);
    } else {
      RepressToolButton();
    }
  }
}

void zut_ImageWin::OnOpenButton(const CP_Message& m) {
  // The payload tells what was chosen: 0 is the button itself and opens the usual Open command, a
  // positive number is passed on as an application command. A negative number or a missing sender
  // is answered with a parameter alert.
  if (!m.sender || m.payload.Number() < 0) {
    ShowAlert(media::paramErr);
  } else if (m.payload.Number() == 0) {
    (void)ProcessCommand(cmd::Open);  // it shows its own failures
  } else {
    app_->ObeyApplicationCommand(m.payload.Number32());
  }
}

void zut_ImageWin::OnCloseButton(const CP_Message&) {
  (void)AttemptClose();  // a refused close keeps the window
}

void zut_ImageWin::OnRevertButton(const CP_Message& m) {
  // The revert button's menu: Reset All, a separator, colours, orientation, position,
  // measurements.
  switch (m.payload.Number()) {
    // The numbers are menu positions with the separator counted, so 2 has no case and falls to the
    // default. Changing the order of the menu means changing these cases too.
    case 1:
      (void)ObeyCommand(cmd::Revert);  // it shows its own failures
      break;
    case 3:
      Broadcast(kMsgFamilyDisplayChanged, kMsgCodeResetAdjustments);
      break;
    case 4:
      if (HasImageView()) Broadcast(kMsgFamilyOrientation, kMsgCodeResetOrientation);
      break;
    case 5:
      if (controller_->GetContentMode() == kContentImage)
        (void)ObeyCommand(cmd::ResetFramePosition);  // it shows its own failures
      break;
    case 6:
      // The scope buttons decide how far the clearing reaches: the argument is false for the
      // current-frame scope and true for any other.
      if (HasImageView()) ClearMeasurements(controller_->GetScopeMode() != kScopeCurrentFrame);
      break;
    default:
      break;
  }
}

void zut_ImageWin::OnCommandButton(const CP_Message& m) {
  (void)ObeyCommand(m.code);  // it shows its own failures
}

// Alt turns a single step into a jump to the first or last frame, as Ctrl does for the Left and
// Right keys in MapImageWindowKey. The key is read at the moment the message is handled, not taken
// from the message.
void zut_ImageWin::OnFrameStepButton(const CP_Message& m) {
  if (m.code == cmd::PreviousFrame) {
    Broadcast(kMsgFamilyNavigation,
              CP_KeyState::IsDown(CP_Key::Alt) ? kMsgCodeFirstFrame : kMsgCodePreviousFrame);
  } else {
    Broadcast(kMsgFamilyNavigation,
              CP_KeyState::IsDown(CP_Key::Alt) ? kMsgCodeLastFrame : kMsgCodeNextFrame);
  }
}

void zut_ImageWin::OnZoomButton(const CP_Message& m) {
  // HandleZoomControl makes the same test and answers paramErr. Testing here first means that a
  // missing image view sets the buttons back instead of showing an alert.
  if (HasImageView()) {
    const media::OSErr err = HandleZoomControl(m.payload.Number32());
    if (ShowsAlert(err)) ShowAlert(err);
  } else {
    RepressToolButton();
  }
}

void zut_ImageWin::OnMarqueeTool(const CP_Message& m) {
  if (HasImageView()) {
    ChooseMarquee(m.payload.Number32());
  } else {
    RepressToolButton();
  }
}

void zut_ImageWin::OnColorsButton(const CP_Message& m) {
  if (!HasImageView()) {
    RepressToolButton();
  } else {
    const media::OSErr err = HandleColorsButton(m.payload.Number32(), m.sender);
    if (ShowsAlert(err)) ShowAlert(err);
  }
}

void zut_ImageWin::OnScopeButton(const CP_Message& m) {
  controller_->SetScopeMode(m.code == ctl::FrameScopeButton ? kScopeCurrentFrame
                                                            : kScopeWholeSequence);
}

void zut_ImageWin::OnSequencePopup(const CP_Message& m) {
  Broadcast(kMsgFamilyCine, kMsgCodeSequenceAtRow, m.payload.Number());
}

void zut_ImageWin::OnLayoutPopup(const CP_Message& m) { ChooseLayout(m.payload.Number32()); }

void zut_ImageWin::OnRegionPopup(const CP_Message&) {
  if (panel_) panel_->RegionPopupChanged(*this);
}

void zut_ImageWin::OnColorTablePopup(const CP_Message& m) {
  ChooseColorTable(m.payload.Number32());
}

void zut_ImageWin::OnOrientationButton(const CP_Message& m) {
  ChooseOrientation(m.payload.Number32());
}

void zut_ImageWin::OnPlayButton(const CP_Message&) {
  if (playing_) {
    // StopCine leaves the series direction alone, because it also runs between two sequences of a
    // series. A stop by the user must therefore clear the series state as well, or
    // AdvanceSeriesCine could still carry the series on.
    StopCine(true);
    ClearSeriesState();
  } else {
    (void)ObeyCommand(cmd::Play);  // it shows its own failures
  }
}

void zut_ImageWin::OnAutoPlayButton(const CP_Message&) { (void)ObeyAutoPlay(cmd::AutoPlayCine); }

void zut_ImageWin::OnPlaySeriesButton(const CP_Message&) {
  // Switching the scope does not stop or restart a running cine. StopCine allows for this by going
  // by drawingHeldForSeries_ and not by the scope when it puts the drawing settings back.
  playScope_ = playScope_ == kPlaySequence ? kPlaySeries : kPlaySequence;
  if (panel_) panel_->UpdateCinePanel(*this);
}

void zut_ImageWin::OnTreeButton(const CP_Message& m) {
  static constexpr dk_CodeFor kCodes[] = {{ctl::PrivateElementsBox, kMsgCodeTogglePrivateElements},
                                          {ctl::ExpandAllButton, kMsgCodeExpandAllElements},
                                          {ctl::CollapseAllButton, kMsgCodeCollapseAllElements}};
  if (const auto code = dk_CodeOf(kCodes, m.code)) Broadcast(kMsgFamilyTreeChanged, *code);
}

void zut_ImageWin::OnGridNotice(GridNotice notice, const CP_Payload& payload) {
  if (notice == GridNotice::CineEnded) {
    // The end of a run is the cine's business, panel or not.
    StopCine(NoticePayload<GridNotice::CineEnded>(payload) == 0);
    // Must follow StopCine: advancing may call StartCine at once, and that start needs the
    // finished run's play count, busy state and pinned size already undone.
    AdvanceSeriesCine();
    return;
  }
  if (!panel_ || !hasToolPanel_) return;
  // The grid's view may be shown, or its first frame come, after the window's activation: what
  // the tools showed before the grid view was active is set again.
  panel_->FollowGridActivity(*this);
  switch (notice) {
    case GridNotice::SelectionRect:
      // A notice without a rectangle means that there is no selection, and the fields are then
      // given an all-zero rectangle.
      if (const media::Rect* rect = NoticePayload<GridNotice::SelectionRect>(payload)) {
        ShowSelectionRect(*rect);
      } else {
        ShowSelectionRect(media::Rect{});
      }
      return;
    case GridNotice::EditOrCopy:
    case GridNotice::Updated:
      panel_->RefreshAll(*this);
      return;
    case GridNotice::LayoutApplied:
      panel_->UpdateLayoutPopup(*this);
      return;
    case GridNotice::ValuesChanged:
      panel_->UpdatePanelEnabling(*this);
      panel_->UpdateColourSection(*this);
      return;
    case GridNotice::CurrentItemChanged:
      UpdateZoomControls();
      panel_->UpdateFrameCounter(*this);
      panel_->UpdateColourSection(*this);
      return;
    case GridNotice::CineFrameDrawn:
      // While frames are being drawn just the counter and the measured rate are brought up to
      // date; a full RefreshAll here would repeat the whole panel's work during playback.
      panel_->UpdateFrameCounter(*this);
      panel_->UpdateMeasuredRate(*this, true);
      return;
    case GridNotice::CineRateChanged:
      // The rate changed with Up or Down while the cine plays.
      UpdateCineRate();
      return;
    case GridNotice::RenderFinished:
      panel_->UpdateCinePanel(*this);
      // A frame's window is known once it is drawn, and a list rebuilt while a folder is read
      // brings frames not drawn yet.
      panel_->UpdateColourSection(*this);
      return;
    case GridNotice::RenderProgress:
      // How far the background rendering has got (0 once it is done).
      panel_->ShowRenderProgress(
          static_cast<int32_t>(NoticePayload<GridNotice::RenderProgress>(payload)));
      panel_->UpdateColourSection(*this);
      return;
    case GridNotice::PointerLeftItem:
    case GridNotice::ViewHidden:
    case GridNotice::ViewInUse:
    // CineEnded has already returned above and is named here so that the switch lists it with the
    // notices that need no panel work.
    case GridNotice::CineEnded:
      return;
  }
}

void zut_ImageWin::OnWindowNotice(WindowNotice notice) {
  // StopCine and the controller can send notices while the window has no panel, or has one it does
  // not show, so both conditions are tested before panel_ is used.
  if (!panel_ || !hasToolPanel_) return;
  switch (notice) {
    case WindowNotice::SequenceLeaving:
    case WindowNotice::Reverted:
    case WindowNotice::FullRefresh:
    case WindowNotice::ContentModeChanged:
    case WindowNotice::ViewModeChanged:
      panel_->RefreshAll(*this);
      return;
    case WindowNotice::DisplayChanged:
      panel_->UpdatePanelEnabling(*this);
      panel_->UpdateColourSection(*this);
      return;
    case WindowNotice::AdjustmentsReset:
      // Only the invert button is redone for this notice; the wider changes above go through
      // RefreshAll or the colour section.
      UpdateInvertButton();
      return;
  }
}

void zut_ImageWin::OnFieldNotice(int32_t field, const CP_Payload& payload) {
  if (!panel_ || !hasToolPanel_) return;
  // Payload 1: the field is being edited, it shows the value to edit; else its text is applied.
  const bool editing = payload.Number() == 1;
  switch (field) {
    case ctl::SelectionLeftField:
    case ctl::SelectionTopField:
    case ctl::SelectionWidthField:
    case ctl::SelectionHeightField:
      if (HasImageView()) {
        if (editing) {
          ShowCropInSelectionFields();
        } else {
          ApplySelectionField(field, panel_->GetFieldText(field));
        }
      }
      return;
    case ctl::ZoomField:
      if (HasImageView()) {
        if (editing) {
          panel_->SetZoomFieldText(ZoomFieldEditText(GetCurrentZoom()));
        } else {
          ApplyZoomField(panel_->GetZoomFieldText());
        }
      }
      return;
    case ctl::FrameField:
      if (controller_->GetContentMode() == kContentImage) {
        dk_SequenceBase* s = controller_->GetCurrentSequence();
        if (editing) {
          // For editing, the field gets the bare number of the current frame. Without a current
          // sequence its text is left as it is.
          if (s) panel_->SetFrameFieldText(std::to_string(s->GetCurrentFrame()));
        } else {
          ApplyFrameField(panel_->GetFrameFieldText());
        }
      }
      return;
    default:
      return;
  }
}

void zut_ImageWin::ApplyZoomField(const std::string& text) {
  // Text that cannot be read as a zoom broadcasts nothing. The controls are updated in either
  // case, so rejected text is replaced by the zoom in force.
  if (const std::optional<int32_t> zoom = ParseZoomField(text)) BroadcastZoomChanged(*zoom);
  UpdateZoomControls();
}

void zut_ImageWin::ShowCropInSelectionFields() {
  // Without a current frame the rectangle stays all zero, and that is what the fields show.
  media::Rect rect{};
  if (dk_FrameInfo* f = controller_->GetCurrentFrameInfo()) rect = f->GetCropRect();
  if (panel_) panel_->ShowSelectionRect(*this, rect);
}

void zut_ImageWin::ApplySelectionField(int32_t field, const std::string& text) {
  // Text that does not start with a number counts as 0.
  const int32_t a = std::atoi(text.c_str());
  // The crop shown, moved by the one value typed.
  media::Rect rect{};
  if (dk_FrameInfo* f = controller_->GetCurrentFrameInfo()) rect = f->GetCropRect();
  // Rectangle edges are 16-bit. The sums below are made in 64 bits and then limited, so a large
  // entry stops at the edge of the range and does not wrap: with left at 100, a typed width of
  // 40000 gives 40100, which becomes 32767.
  const auto clamp16 = [](int64_t v) {
    return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
  };
  switch (field) {
    // Only the named edge changes; the opposite one stays. With a crop from 10 to 110, typing 30
    // here gives 30 to 110, so the width shown afterwards is 80.
    case ctl::SelectionLeftField:
      rect.left = clamp16(a);
      break;
    case ctl::SelectionTopField:
      rect.top = clamp16(a);
      break;
    case ctl::SelectionWidthField:
      // Width and height are measured from the present left and top edges: with left at 50, a
      // typed width of 200 puts the right edge at 250.
      rect.right = clamp16(int64_t{rect.left} + a);
      break;
    case ctl::SelectionHeightField:
      rect.bottom = clamp16(int64_t{rect.top} + a);
      break;
    default:
      return;
  }
  // The message carries the address of a local variable, which is good only until this method
  // returns; a listener must not keep it.
  Broadcast(kMsgFamilyDisplayChanged, kMsgCodeSelectAll, &rect);
  // The fields are filled again from the frame and not from the typed value, so they show the crop
  // that is really in force after the broadcast.
  ShowCropInSelectionFields();
}

void zut_ImageWin::ApplyFrameField(const std::string& text) {
  dk_SequenceBase* s = controller_->GetCurrentSequence();
  if (!s) return;
  // The frame count goes along so that the parser can judge the number against the sequence. If it
  // answers nothing no navigation is sent, and the counter update below puts the current frame
  // back in place of the text.
  if (const std::optional<int32_t> n = ParseFrameField(text, s->GetFrameCount()))
    Broadcast(kMsgFamilyNavigation, kMsgCodeGoToFrameDialog, *n);
  if (panel_) panel_->UpdateFrameCounter(*this);
}

// ---------------------------------------------------------------------------------------------
// Tool-panel actions

void zut_ImageWin::ChooseLayout(int32_t item) {
  GridLayout layout;
  // Item 9 opens the layout setup, which starts from the grid's present layout and writes its
  // answer into the same variable. The popup is set to match before the test below, so it shows
  // the right item even when no usable layout comes back.
  if (item == 9) {
    layout = grid_->GetLayout();
    app_->RunLayoutSetup(&layout);
    if (panel_) panel_->ShowLayoutItem(LayoutItemOf(layout));
    if (layout.rows < 1 || layout.columns < 1) return;
  } else if (std::optional<GridLayout> l = LayoutOfItem(item)) {
    layout = *l;
    if (panel_) panel_->ShowLayoutItem(item);
  } else {
    // Item 8 changes no layout. It only sets the popup back to the item that matches the grid,
    // since the popup would otherwise keep showing the item clicked.
    if (item == 8 && panel_) panel_->ShowLayoutItem(LayoutItemOf(grid_->GetLayout()));
    return;
  }
  Broadcast(kMsgFamilyLayoutChosen, kMsgCodeLayoutChosen, LayoutPayload(layout));
}

int32_t zut_ImageWin::FirstGroupColorTables() const {
  // ChooseColorTableItem needs this count to tell the first group's items from those that follow.
  // Without a preferences record the group is empty and the count is 0.
  return prefs_ && prefs_->HasRecord() ? prefs_->BuiltInColorTableCount() : 0;
}

void zut_ImageWin::ChooseColorTable(int32_t item) {
  const ColorTableChoice choice = ChooseColorTableItem(item, FirstGroupColorTables());
  // The item chosen stands for no table, so the popup is put back to the table in use and nothing
  // is broadcast.
  if (choice.kind == ColorTableChoice::kRedisplay && panel_) panel_->UpdateColorTablePopup(*this);
  if (choice.kind == ColorTableChoice::kApply)
    Broadcast(kMsgFamilyDisplayChanged, kMsgCodeColorTable, choice.table);
}

void zut_ImageWin::ChooseOrientation(int32_t item) {
  if (!HasImageView()) return;
  // The numbers are menu positions; 3 has no action and falls to the default, like any number
  // outside the list.
  switch (item) {
    case 1:
      Broadcast(kMsgFamilyOrientation, kMsgCodeFlipHorizontal);
      break;
    case 2:
      Broadcast(kMsgFamilyOrientation, kMsgCodeFlipVertical);
      break;
    case 4:
      Broadcast(kMsgFamilyOrientation, kMsgCodeRotateLeft);
      break;
    case 5:
      Broadcast(kMsgFamilyOrientation, kMsgCodeRotateRight);
      break;
    default:
      break;
  }
}

// Item 0 picks the crop tool and item 2 does nothing. Items from 4 on stand for the sequence's
// ultrasound regions, so item 5 is index 1, the second region. The remaining items go out with an
// all-zero rectangle.
void zut_ImageWin::ChooseMarquee(int32_t item) {
  if (item == 0) {
    controller_->SetTool(Tool::Crop);
    return;
  }
  if (item == 2) return;
  media::Rect rect{};
  if (item >= 4) {
    dk_SequenceBase* s = controller_->GetCurrentSequence();
    const UltrasoundRegion* regions = s ? s->GetUltrasoundRegions() : nullptr;
    const int32_t index = item - 4;
    // A non-null region list also proves that `s` is not null, so the count may be asked for after
    // the first test; the two tests must stay in this order.
    if (!regions || index >= s->GetUltrasoundRegionCount()) return;
    const UltrasoundRegion& r = regions[index];
    rect.top = static_cast<int16_t>(r.regionLocationMinY0);
    rect.left = static_cast<int16_t>(r.regionLocationMinX0);
    // The region's maximum is its last pixel, while a rectangle's right and bottom edges lie just
    // past the last one, hence the added 1. A region from 100 to 499 becomes left 100, right 500,
    // which is 400 pixels wide.
    rect.bottom = static_cast<int16_t>(r.regionLocationMaxY1 + 1);
    rect.right = static_cast<int16_t>(r.regionLocationMaxX1 + 1);
  }
  Broadcast(kMsgFamilyDisplayChanged, kMsgCodeSelectAll, &rect);
}

media::OSErr zut_ImageWin::HandleZoomControl(int32_t item) {
  if (!HasImageView()) return media::paramErr;
  if (item > 15) return media::noErr;
  if (item == 0) {
    controller_->SetTool(Tool::Zoom);
  } else if (item >= 1 && item <= 13) {
    // Items 1 to 13 map to entries 0 to 12, so ZoomLevels must hold at least 13 values in menu
    // order. Item 14 matches no branch and changes nothing.
    BroadcastZoomChanged(ZoomLevels()[static_cast<size_t>(item - 1)]);
  } else if (item == 15) {
    Broadcast(kMsgFamilyDisplayChanged, kMsgCodeFitToWindow, 1);
  }
  return media::noErr;
}

void zut_ImageWin::SetToolPanel(zut_ToolPanel* panel) {
  // The controller must not keep the data table of a panel the window lets go.
  if (panel_ && panel_ != panel && panel_->DataTable()) controller_->SetDataTable(nullptr);
  panel_ = panel;
  if (!panel_) return;
  // The menus are filled just before they open, so they reflect the frame shown at that moment.
  // The hooks hold a plain pointer to this window, so the panel's controls must not open a menu
  // after the window is gone.
  if (zut_ImageButton* presets = panel_->PresetsButton())
    presets->beforePopup = [this](CP_Menu& menu) { FillPresetsMenu(menu); };
  if (zut_ImageButton* revert = panel_->Button(cmd::Revert))
    revert->beforePopup = [this](CP_Menu& menu) { FillRevertMenu(menu); };
  if (zut_ImageButton* marquee = panel_->Button(ctl::MarqueeTool))
    marquee->beforePopup = [this](CP_Menu& menu) { UpdateCropRegionsMenu(menu); };
  // The open sequence popup shows the list's levels; closed, it shows the bare title.
  if (CP_PopupMenu* sequences = panel_->Popup(ctl::SequencePopup)) {
    // The hooks read panel_ again when they run instead of keeping the pointer they were set up
    // with, because the panel may have been let go by then.
    sequences->beforeOpen = [this] {
      if (panel_) panel_->FillSequencePopup(*this, true);
    };
    sequences->afterClose = [this] {
      if (panel_) panel_->FillSequencePopup(*this, false);
    };
  }
}

namespace {
dk_ImageSource* CurrentSource(DOController& c) {
  dk_SequenceBase* s = c.GetCurrentSequence();
  dk_ImageFile* file = s ? s->GetCurrentFile() : nullptr;
  return file ? file->GetImageSource() : nullptr;
}

int32_t FilePresetCount(dk_ImageSource* source) {
  media::ComponentInstance parser = source ? source->GetParser() : nullptr;
  const int32_t n = parser ? CountWindowPresets(parser) : 0;
  // The answer is at least 1 because FillPresetsMenu shows one plain item when the file has no
  // presets or just one. The count must match the menu's items, or the positions of the later
  // items would be misread.
  return n < 1 ? 1 : n;
}
// The menu texts the presets menu takes its words from.

}  // namespace

// Builds the presets menu anew each time. Its item positions are what HandleColorsButton later
// receives, so a change of order here must be matched in ClassifyColorsMenuItem. With 3 file
// presets and 2 user presets, items 1 to 3 are the file's, 5 and 6 the user's, 8, 9 and 11 the
// fixed commands, and 4, 7 and 10 separators.
void zut_ImageWin::FillPresetsMenu(CP_Menu& menu) {
  while (menu.CountItems() > 0) menu.RemoveItem(menu.CountItems());
  const FrameDisplayState* d = controller_->GetCurrentFrameDisplayState();
  // The old items are gone by now, so without a display state the menu stays empty.
  if (d == nullptr) return;
  // Each item's command is its position, separators counted.
  auto add = [&menu](const std::string& text, bool separator = false, bool enabled = true,
                     bool checked = false) {
    CP_MenuItem item;
    item.command = menu.CountItems() + 1;
    item.text = separator ? std::string() : text;
    item.separator = separator;
    item.enabled = enabled;
    // A disabled item is not shown as checked, even when its values are the ones in force.
    item.checked = enabled && checked;
    menu.AppendItem(item);
  };
  const std::string original = GetLocalizedString(res::MenuTexts, 45);
  dk_ImageSource* source = CurrentSource(*controller_);
  // Images that are not DICOM greyscale have no window presets. They get three items: the plain
  // one, checked while brightness and contrast are both 0, a separator and the last command.
  if (!source || !source->IsDicomGreyscale()) {
    add(original, false, true, d->brightness == 0 && d->contrast == 0);
    add("-", true);
    add(GetLocalizedString(res::MenuTexts, 83));
    return;
  }
  // The window in force, as whole numbers (halves away from zero).
  const long width = std::lround(d->windowWidth);
  const long centre = std::lround(d->windowCentre);
  // A preset outside the frame's limits cannot be applied to it; the one in force is checked.
  auto inLimits = [d](int32_t w, int32_t c) {
    return c >= d->minWindowCentre && c <= d->maxWindowCentre && w >= d->minWindowWidth &&
           w <= d->maxWindowWidth;
  };
  media::ComponentInstance parser = source->GetParser();
  const int32_t p = parser ? CountWindowPresets(parser) : 0;
  if (p > 1) {
    for (int32_t i = 1; i <= p; ++i) {
      int32_t w = 0, c = 0;
      char explanation[64] = {};
      // Unreadable: 0 and no text.
      (void)GetWindowPreset(parser, i, &w, &c, explanation);
      std::string text = original + " " + std::to_string(i);
      if (explanation[0]) text += std::string(" (") + explanation + ")";
      // If a file preset could not be read, its width and centre are 0 and this test decides on
      // those zeros. The item is added even so, which keeps the positions in step with the preset
      // count.
      const bool enabled = inLimits(w, c);
      add(text, false, enabled, w == width && c == centre);
    }
  } else {
    // This item stands for the frame's default window. It is checked only on an exact match with
    // the defaults, without rounding, and stays enabled because no limits are tested.
    add(original, false, true,
        d->windowWidth == d->defaultWindowWidth && d->windowCentre == d->defaultWindowCentre);
  }
  if (prefs_ && !prefs_->LevelPresets().empty()) {
    // This separator belongs to the user presets; without any presets it is left out, and the
    // positions after it move up.
    add("-", true);
    for (const LevelPreset& preset : prefs_->LevelPresets()) {
      add(preset.name, false, inLimits(preset.width, preset.centre),
          preset.width == width && preset.centre == centre);
    }
  }
  add("-", true);
  add(GetLocalizedString(res::MenuTexts, 81));
  add(GetLocalizedString(res::MenuTexts, 82), false,
      static_cast<bool>(zut_AppServices::Get().runPreferencesDialog));
  add("-", true);
  add(GetLocalizedString(res::MenuTexts, 83));
}

media::OSErr zut_ImageWin::HandleColorsButton(int32_t item, const void* sender) {
  if (!HasImageView() || !sender) return media::paramErr;
  zut_ImageButton* presets = panel_ ? panel_->PresetsButton() : nullptr;
  // The sender is an untyped pointer, so the button is converted to CP_Control first: an object's
  // base part may lie at another address than the object itself, and the two would then not
  // compare equal.
  const bool withMenu = presets &&
                        sender == static_cast<const void*>(static_cast<CP_Control*>(presets)) &&
                        presets->GetPopupMenu();
  if (!withMenu) {
    // A sender without the presets menu can only pick the tool, so any item other than 0 is an
    // error. The tool is window/level where the image uses it, else brightness/contrast if that
    // can be adjusted.
    if (item != 0) return media::paramErr;
    if (UsesWindowLevel()) {
      controller_->SetTool(Tool::WindowLevel);
    } else if (CanAdjustBrightnessContrast()) {
      controller_->SetTool(Tool::BrightnessContrast);
    } else {
      return kAlertUnexpected;
    }
    return media::noErr;
  }
  dk_ImageSource* source = CurrentSource(*controller_);
  const bool greyscale = source && source->IsDicomGreyscale();
  if (!greyscale && !CanAdjustBrightnessContrast()) return kAlertUnexpected;
  const int32_t d = presets->GetPopupMenu()->CountItems();
  // The menu's own item count and the preset count together describe the layout FillPresetsMenu
  // built. An image that is not greyscale passes 0 presets, as its menu holds none.
  const ColorsMenuChoice choice =
      ClassifyColorsMenuItem(item, d, greyscale ? FilePresetCount(source) : 0, greyscale);
  // File presets and user presets both end here. The width and centre travel in a record whose
  // ownership is handed over with the message.
  auto apply = [this](float width, float centre) {
    dk_Message m(kMsgCodeWindowCenterWidth, kMsgFamilyDisplayChanged, this, 0);
    BroadcastRecord(*this, m, std::make_unique<DOWindowRecord>(DOWindowRecord{width, centre}));
  };
  switch (choice.kind) {
    case ColorsMenuChoice::kNothing:
      return media::noErr;
    case ColorsMenuChoice::kDefaultColors:
      (void)ObeyCommand(cmd::DefaultColors);  // it shows its own failures
      return media::noErr;
    case ColorsMenuChoice::kAdjustColors:
      (void)ObeyCommand(cmd::AdjustColors);  // it shows its own failures
      return media::noErr;
    case ColorsMenuChoice::kMakePreset:
      (void)ObeyCommand(cmd::MakePreset);  // it shows its own failures
      return media::noErr;
    case ColorsMenuChoice::kEditPresets:
      app_->OpenPreferencesAtPresets();
      return media::noErr;
    case ColorsMenuChoice::kFilePreset: {
      int32_t width = 0, centre = 0;
      char explanation[64] = {};
      const media::OSErr err =
          GetWindowPreset(source->GetParser(), choice.preset, &width, &centre, explanation);
      // Unlike the menu, which shows an unreadable preset with zeros, choosing one stops here: the
      // error goes back to the caller and no window is applied.
      if (err != media::noErr) return err;
      apply(static_cast<float>(width), static_cast<float>(centre));
      return media::noErr;
    }
    case ColorsMenuChoice::kUserPreset: {
      if (!prefs_) return media::paramErr;
      float width = 0, centre = 0;
      prefs_->GetLevelPreset(choice.preset, &width, &centre);
      apply(width, centre);
      return media::noErr;
    }
    case ColorsMenuChoice::kInvalid:
      break;
  }
  return media::paramErr;
}

// ---------------------------------------------------------------------------------------------
// Cine

media::OSErr zut_ImageWin::StartCine(bool forward) {
  // What the user pointed at or picked belongs to the frame shown before the run: its tip
  // goes, the frame's shapes are let go, and the window takes the keys that stop the run.
  if (CP_ToolTipManager* tips = CP_ToolTipManager::GetCurrent()) tips->HideTip();
  grid_->HideItemTip();
  MakeTarget();
  grid_->ClearShapeSelection();
  // The tests come after the tip and the selection have been dealt with, so a start refused here
  // has still cleared the selected shapes.
  if (!CanPlayCine()) return media::paramErr;
  dk_SequenceBase* s = controller_->GetCurrentSequence();
  if (!s) return media::paramErr;
  int32_t c = s->GetCurrentFrame();
  const int32_t n = s->GetFrameCount();
  // A run needs at least two frames and a current frame that is not negative. Nothing has been
  // counted or pinned yet, so this return needs no clean-up.
  if (n <= 1 || c < 0) return media::paramErr;
  // From here on the run counts as started: a failure must go through StopCine, which lowers the
  // count again only if playing_ was set.
  CinePlayCount::Increase();
  playing_ = true;
  // A series run shows sequence after sequence: each one's frames are drawn as they come, not
  // left as placeholders for idle time that a playing cine does not leave.
  if (playScope_ == kPlaySeries && !drawingHeldForSeries_) {
    // The flag guards the two saved settings. A second start without a stop in between would
    // otherwise save the value set by the run itself, and the original could not be put back.
    drawingHeldForSeries_ = true;
    gridDeferredBeforeSeries_ = grid_->SetDeferredDrawing(false);
    stripDeferredBeforeSeries_ = SetStripDeferredDrawing(false);
  }
  // The window can be neither resized nor maximised while it plays.
  SetPinnedSize(true);
  int32_t loopMode = Prefs() ? Prefs()->cineLoopMode : kLoopRepeat;
  // A series plays sequence after sequence only where each file is a sequence of its own.
  const bool series = playScope_ == kPlaySeries && controller_->GetViewMode() == kViewPatientList &&
                      dk_ModalityTable::IsPerFileModality(s->GetModality()) && s->Parent() &&
                      s->Parent()->ChildCount() > 1;
  seriesDirection_ = kSeriesNone;
  if (series) {
    // Within a series each sequence is played once without looping, so that its run ends and
    // AdvanceSeriesCine can choose the next. The loop mode from the preferences is applied there,
    // to the series as a whole.
    loopMode = kLoopNone;
    seriesDirection_ = forward ? kSeriesForward : kSeriesBackward;
    // Remembers the frame shown before the run, to be put back when the series leaves this
    // sequence. 0 means that nothing is remembered, so a frame already held is not overwritten.
    if (seriesFirstFrame_ == 0) seriesFirstFrame_ = c;
  } else {
    seriesFirstFrame_ = 0;
    // A single sequence that stands at its end starts over from the other side: forward from frame
    // 20 of 20 begins at 1, backward from 1 begins at 20. Without this the run would have nothing
    // left to show in its direction.
    if (forward && c >= n) c = 1;
    if (!forward && c <= 1) c = n;
  }
  if (panel_) panel_->UpdateCinePanel(*this);
  SetCineBusy(true);
  const media::OSErr err = grid_->PlayCine(c, forward, loopMode);
  // StopCine undoes the play count, the pinned size, the busy state and the held drawing. A cancel
  // is then reported as success, so callers show no alert for it.
  if (err != media::noErr) {
    StopCine(true);
    ClearSeriesState();
    return err == media::userCanceledErr ? media::noErr : err;
  }
  return media::noErr;
}

// May also be called when nothing plays. With `notify` the panel is refreshed through the same
// path as a grid update; the series state is left to the caller.
void zut_ImageWin::StopCine(bool notify) {
  grid_->StopCine();
  // Put back as the run found it, even when the play scope changed meanwhile.
  if (drawingHeldForSeries_) {
    drawingHeldForSeries_ = false;
    (void)grid_->SetDeferredDrawing(gridDeferredBeforeSeries_);  // the held setting is known
    (void)SetStripDeferredDrawing(stripDeferredBeforeSeries_);   // the held setting is known
  }
  // The old value is kept because playing_ must be false before the panel is updated, while the
  // count and busy state below may be released only for a run that had really started.
  const bool was = playing_;
  playing_ = false;
  SetPinnedSize(false);
  if (panel_) panel_->UpdateCinePanel(*this);
  if (notify) OnGridNotice(GridNotice::Updated);
  if (was) {
    SetCineBusy(false);
    CinePlayCount::Decrease();
  }
}

void zut_ImageWin::AdvanceSeriesCine() {
  // Runs after the end of every cine, so a run of a single sequence leaves here: StartCine has set
  // its direction to kSeriesNone. The scope and view are tested again because either may have
  // changed during the run.
  if (seriesDirection_ == kSeriesNone || playScope_ != kPlaySeries ||
      controller_->GetViewMode() != kViewPatientList)
    return;
  dk_SequenceBase* s0 = controller_->GetCurrentSequence();
  dk_DicomBaseElem* series = s0 ? s0->Parent() : nullptr;
  if (!series) {
    ClearSeriesState();
    return;
  }
  // The two lists are filled side by side, so an index found in the entries is also the index of
  // its sequence.
  std::vector<dk_SequenceBase*> sequences;
  std::vector<SeriesCineEntry> entries;
  int32_t current = -1;
  for (dk_DicomBaseElem* e = series->FirstChild(); e; e = e->Next()) {
    // The cast is not checked at run time; it relies on a series having nothing but sequences as
    // children.
    auto* s = static_cast<dk_SequenceBase*>(e);
    if (s == s0) current = static_cast<int32_t>(sequences.size());
    sequences.push_back(s);
    entries.push_back(
        SeriesCineEntry{s->GetFrameCount(), s->HasFrameRange(), grid_->AllFramesCached(s)});
  }
  const int32_t loopMode = Prefs() ? Prefs()->cineLoopMode : kLoopNone;
  const SeriesCineStep step =
      FindNextSeriesCineSequence(entries, current, seriesDirection_, loopMode);
  // The search found no sequence to go on with, so the series is over. Its state is cleared so
  // that the end of a later cine does not continue it.
  if (!step.found) {
    ClearSeriesState();
    return;
  }
  dk_SequenceBase* s1 = sequences[static_cast<size_t>(step.index)];
  // The direction is taken from the step because the search may answer another one than it was
  // given; the start frame below follows the new direction.
  seriesDirection_ = step.direction;
  // Leaving a sequence puts back the frame it showed before the run, so playing through a series
  // does not move it.
  if (s1 != s0) {
    // Answers the frame count only.
    if (seriesFirstFrame_ != 0) (void)s0->SetCurrentFrame(seriesFirstFrame_);
    // Must be read before the next sequence is set to its start frame below, or the wrong frame
    // would be put back later.
    seriesFirstFrame_ = s1->GetCurrentFrame();
  }
  // Answers the frame count only.
  (void)s1->SetCurrentFrame(step.direction == kSeriesForward ? 1 : s1->GetFrameCount());
  // The step can lead back to the same sequence. It is already current, so nothing would change by
  // choosing its row, and the cine is started directly.
  if (s1 == s0) {
    const media::OSErr err = StartCine(step.direction != kSeriesBackward);
    if (ShowsAlert(err)) ShowAlert(err);
    return;
  }
  // The sequence made current plays on when auto play is on (the controller queues Play).
  Broadcast(kMsgFamilyCine, kMsgCodeSequenceAtRow, controller_->GetRowOfSequence(s1));
}

// ---------------------------------------------------------------------------------------------
// Controller port

void zut_ImageWin::Notice(WindowNotice notice) { OnWindowNotice(notice); }

void zut_ImageWin::PressToolButton(Tool tool) {
  if (panel_) panel_->PressToolButton(tool);
}

void zut_ImageWin::UpdateZoomControls() {
  if (panel_ && hasToolPanel_) panel_->UpdateZoomControls(*this);
}

void zut_ImageWin::UpdateInvertButton() {
  if (panel_ && hasToolPanel_) panel_->UpdateInvertButton(*this);
}

void zut_ImageWin::ShowMeasurementsPane(bool show) {
  // Hiding the pane also goes back to the selection tool, and does so even when the window has no
  // panel.
  if (!show) controller_->SetTool(Tool::Select);
  if (panel_) panel_->ShowMeasurementsPane(*this, show);
}

void zut_ImageWin::ShowSelectionFields(bool show) {
  if (panel_) panel_->ShowSelectionGroups(show);
}

void zut_ImageWin::ShowSelectionRect(const media::Rect& rect) {
  if (panel_) panel_->ShowSelectionRect(*this, rect);
}

void zut_ImageWin::UpdateToolPanel() {
  if (panel_ && hasToolPanel_) panel_->RefreshAll(*this);
}

void zut_ImageWin::SetInBackground(bool behind) {
  // Repeated calls with the same value do nothing, so each suspend is matched by one resume.
  // Without an idle manager the flag stays unchanged, and a later call can still take effect.
  if (behind == suspendedInBackground_ || gIdleManager == nullptr) return;
  suspendedInBackground_ = behind;
  if (behind) {
    gIdleManager->SuspendWindow(this);
  } else {
    gIdleManager->ResumeWindow(this);
  }
}

void zut_ImageWin::ActivateWindow() {
  CP_DocumentWindow::ActivateWindow();
  // The image windows behind this one rest: no pre-rendering, no cine until they come to the
  // front again; this one's work held while it was behind goes on.
  for (CP_Window* w : CP_Desktop::Get().GetWindows()) {
    if (auto* other = dynamic_cast<zut_ImageWin*>(w); other != nullptr && other != this)
      other->SetInBackground(true);
  }
  // Comes after the loop, so the other windows are already suspended when this one's idle work is
  // resumed.
  SetInBackground(false);
  // The preferred scope is applied only if it differs from the controller's and is one of the two
  // known values; any other stored number is ignored.
  if (Prefs() && Prefs()->displayScope != controller_->GetScopeMode() &&
      (Prefs()->displayScope == kScopeCurrentFrame || Prefs()->displayScope == kScopeWholeSequence))
    controller_->SetScopeMode(Prefs()->displayScope);
  if (panel_ && hasToolPanel_) {
    panel_->UpdateScopeButtons(*this);
    // Cine needs an active grid view, so the cine buttons follow the window's activation;
    // the zoom controls, blank while the window was in the background, show its zoom again.
    panel_->UpdateCinePanel(*this);
    panel_->UpdateZoomControls(*this);
    // The tools and the layout popup need an active grid view too: refreshed while the
    // window was still behind (its first frame drawn before it came to the front), they
    // would stay grey.
    panel_->UpdatePanelEnabling(*this);
    panel_->UpdateLayoutPopup(*this);
  }
  RefreshFileInfo();
}

void zut_ImageWin::RefreshFileInfo() {
  const zut_AppServices& services = zut_AppServices::Get();
  // The services are optional function objects, and calling an empty one would throw, so each is
  // tested before its call. Nothing is refreshed while the file information is not shown.
  if (services.isFileInfoShown && services.isFileInfoShown() && services.refreshFileInfo)
    services.refreshFileInfo();
}

void zut_ImageWin::RefillFileInfo() {
  const zut_AppServices& services = zut_AppServices::Get();
  // Follows the same rule as RefreshFileInfo but calls the refill service, which is set separately
  // and may be absent on its own.
  if (services.isFileInfoShown && services.isFileInfoShown() && services.refillFileInfo)
    services.refillFileInfo();
}

void zut_ImageWin::DeactivateWindow() {
  // A window goes behind when another one comes to the front (ActivateWindow), not when the
  // program as a whole, or the file-information window, takes the keyboard.
  CP_DocumentWindow::DeactivateWindow();
  // The cine buttons depend on the window being active, so they are redone here after the base
  // class has dealt with the deactivation.
  if (panel_ && hasToolPanel_) panel_->UpdateCinePanel(*this);
}

void zut_ImageWin::SwitchContentPanes(int32_t mode) {
  // Without a panel there are no panes to switch and the call does nothing; hasToolPanel_ is not
  // asked here, unlike in UpdateToolPanel.
  if (panel_) panel_->SwitchDisplayPanes(*this, mode);
}
