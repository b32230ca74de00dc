#pragma once
// The controls around an image window's frame grid: the tool bar across the top, the
// cine/zoom/frame bar under the grid and the measurements pane at the right edge, with the
// routines that bring them up to date from the window's state.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "documents/zut_Tool.h"
#include "kit/CP_Pane.h"

class BaseMeasurement;
class CP_CheckBox;
class CP_ImageList;
class CP_M_Listener;
class CP_PopupMenu;
class CP_StaticText;
class CP_TextField_SingleLine;
class OstProgressLine;
class zut_ImageListPane;
class zut_StaticEditText;
class zut_StaticEditWithArrows;
class zut_ImageButton;
class zut_ImageWin;
class zut_DicomElemTable;
class zut_MeasurementsTable;
struct UltrasoundRegion;

class zut_ToolPanel {
 public:
  // The ultrasound regions' block: its title, popup and three rows of texts of this height.
  static constexpr int32_t kRegionTextHeight = 17;
  static constexpr int32_t kUSBlockHeight = 113;
  static constexpr int32_t kTableTop = 80 + kUSBlockHeight;
  // The narrowest bottom bar in which the sections bound to its right edge (window values,
  // zoom, frame) leave the cine buttons uncovered.
  static constexpr int32_t kBottomBarLeast = 545;

  // Builds the top bar in `content` (its top 32 rows), the bottom bar at the bottom of
  // `gridArea`, and the measurements pane's content in `measurements`. Every control tells
  // `listener` when it is used.
  zut_ToolPanel(CP_Pane& content, CP_Pane& gridArea, CP_Pane& measurements,
                CP_M_Listener* listener);

  // Controls by command number or control id; null when there is none.
  zut_ImageButton* Button(int32_t id) const;
  // Every button of an id (the select and adjust-colours ids have two), in building order.
  std::vector<zut_ImageButton*> ButtonsWithId(int32_t id) const;
  CP_PopupMenu* Popup(int32_t id) const;
  // The buttons that open a menu of commands (the arrow buttons and the long-press ones).
  std::vector<zut_ImageButton*> ButtonsWithMenus() const;
  // The value popups (sequence, layout, colour table, region), by control id.
  const std::map<int32_t, CP_PopupMenu*>& Popups() const { return popups_; }
  CP_TextField_SingleLine* Field(int32_t id) const;
  // The colour section's presets button (the tool bar's adjust-colours button shares its id).
  zut_ImageButton* PresetsButton() const { return presetsButton_; }
  CP_Pane* RegionBlock() const { return regionBlock_; }
  // The cine/zoom/frame bar, and its height at a width: a row more for each row of groups that
  // no longer fit beside its cine section.
  CP_Pane* BottomBarPane() const { return bottomBar_; }
  int32_t BottomBarHeight(int32_t width) const;
  // The tool bar's height now: a row more for each row of groups that no longer fit in the
  // first; the follower hears of each change (the window lays out the rest under it).
  int32_t ToolBarHeight() const;
  // Its height at a width of the window's content.
  int32_t ToolBarHeightAt(int32_t width) const;
  void SetToolBarHeightFollower(std::function<void(int32_t)> follower);
  CP_Pane* ToolBarPane() const { return toolBar_; }
  // The cine rate: a text the user can edit in place, its arrows and, in their place when the
  // preferences fix the rate, a mark; the line under them shows how far the frames are ready.
  zut_StaticEditText* RateText() const { return rateText_; }
  zut_StaticEditWithArrows* RateArrows() const { return rateArrows_; }
  CP_Pane* FixedRateMark() const;
  OstProgressLine* ProgressLine() const { return progressLine_; }
  CP_Pane* TableFrame() const { return tableFrame_; }
  bool IsUSBlockShown() const { return usBlockShown_; }
  zut_MeasurementsTable* MeasurementsTable() const { return table_; }
  // The region block's values: 0 type, 1 units X, 2 units Y.
  std::string GetRegionValueText(int32_t k) const;

  // Panel routines
  void RefreshAll(zut_ImageWin& w);
  void UpdatePanelEnabling(zut_ImageWin& w);
  void UpdateScopeButtons(zut_ImageWin& w);
  void PressToolButton(Tool tool);
  void UpdateFrameButtons(zut_ImageWin& w);
  void UpdateCinePanel(zut_ImageWin& w);
  // The rate arrows take the current sequence's playback rate.
  void UpdateCineRate(zut_ImageWin& w);
  void UpdateLayoutPopup(zut_ImageWin& w);
  // The tools and the layout popup need an active grid view: set again when the grid view
  // became active, or stopped being, since they were last set (the window's activation and
  // the grid's first frame come in either order).
  void FollowGridActivity(zut_ImageWin& w);
  void ShowLayoutItem(int32_t item);
  void UpdateZoomControls(zut_ImageWin& w);
  void UpdateFrameCounter(zut_ImageWin& w);
  void UpdateInvertButton(zut_ImageWin& w);
  void UpdateColorTablePopup(zut_ImageWin& w);
  void UpdateColourSection(zut_ImageWin& w);
  void UpdateUSRegionsBlock(zut_ImageWin& w);
  // The sequence popup: filled from the patient list (titles indented by level when
  // `indent`), showing the current sequence's row.
  void FillSequencePopup(zut_ImageWin& w, bool indent);
  void UpdateSequencePopup(zut_ImageWin& w);
  // The measurements table and the region block (for the selected measurement).
  void FillMeasurementsTable(zut_ImageWin& w);
  void SelectMeasurementRow(zut_ImageWin& w, int32_t row);
  void ClearRegionsMenu();
  void UpdateRegionInfo(zut_ImageWin& w);
  void RegionPopupChanged(zut_ImageWin& w);
  void ShowSelectionRect(zut_ImageWin& w, const media::Rect& rect);
  void ShowSelectionGroups(bool show);
  void ShowMeasurementsPane(zut_ImageWin& w, bool show);
  void SwitchDisplayPanes(zut_ImageWin& w, int32_t mode);
  // The DICOM data view in `pane` (hidden until the window switches to it); its element table
  // becomes the controller's data table.
  void BuildDicomDataView(zut_ImageWin& w, CP_Pane& pane);
  zut_DicomElemTable* DataTable() const { return dataTable_; }
  CP_Pane* DataViewPane() const { return dataViewPane_; }
  CP_CheckBox* PrivateElementsBox() const { return privateBox_; }
  int32_t GetCineRate() const;
  // While a cine runs (forced) the measured rate takes the colour section's place and is
  // renewed at most every 500 ms of cine time; otherwise the colour section comes back.
  void UpdateMeasuredRate(zut_ImageWin& w, bool forced);
  std::string GetMeasuredRateText() const;
  bool IsMeasuredRateShown() const;

  // The cine bar's progress line shows how far the background rendering has got (percent;
  // 0 once it is done).
  void ShowRenderProgress(int32_t percent);
  // The text of a field by its id; empty without one.
  std::string GetFieldText(int32_t id) const;

  void SetZoomFieldText(const std::string& text);
  std::string GetZoomFieldText() const;
  // The colour section's value k (0 width or brightness, 1 centre or contrast) as shown.
  std::string GetColourValueText(int32_t k) const;
  // Its label: the width's or the centre's letter.
  std::string GetColourLabelText(int32_t k) const;
  void SetFrameFieldText(const std::string& text);
  std::string GetFrameFieldText() const;
  CP_Pane* MeasuredRateValue() const;

 private:
  std::shared_ptr<CP_ImageList> ImageList(int16_t bitmap, int32_t width, int32_t height);
  zut_ImageListPane* AddIcon(CP_Pane& parent, const CP_Frame& frame, int16_t bitmap);
  zut_ImageButton* AddButton(CP_Pane& parent, const CP_Frame& frame, int32_t id, int16_t bitmap,
                             int16_t style, int16_t tip, bool radio = false);
  void BuildToolBar(CP_Pane& content);
  void BuildBottomBar(CP_Pane& gridArea);
  void BuildMeasurementsPane(CP_Pane& pane);
  void EnableButton(int32_t id, bool on);
  void FillRegionsMenu(int32_t count, const UltrasoundRegion* regions);
  void SetRegionValues(const std::string& type, const std::string& unitsX,
                       const std::string& unitsY);

  CP_M_Listener* listener_;
  int32_t controlCounter_ = 0;
  std::map<int32_t, std::shared_ptr<CP_ImageList>> lists_;
  std::multimap<int32_t, zut_ImageButton*> buttons_;
  std::map<int32_t, CP_PopupMenu*> popups_;
  std::map<int32_t, CP_TextField_SingleLine*> fields_;
  CP_Pane* selectionGroups_[2] = {nullptr, nullptr};
  CP_Pane* regionBlock_ = nullptr;
  CP_Pane* bottomBar_ = nullptr;
  CP_Pane* toolBar_ = nullptr;
  CP_Pane* tableFrame_ = nullptr;
  CP_Pane* colourSection_ = nullptr;
  CP_Pane* measuredRateSection_ = nullptr;
  CP_Pane* measurementsPane_ = nullptr;
  CP_Pane* gridArea_ = nullptr;
  CP_StaticText* colourValues_[2] = {nullptr, nullptr};
  CP_StaticText* colourLabels_[2] = {nullptr, nullptr};
  zut_StaticEditText* rateText_ = nullptr;
  zut_StaticEditWithArrows* rateArrows_ = nullptr;
  zut_ImageListPane* fixedRateMark_ = nullptr;
  OstProgressLine* progressLine_ = nullptr;
  CP_StaticText* measuredRate_ = nullptr;
  int64_t lastReadoutMs_ = 0;
  zut_ImageButton* presetsButton_ = nullptr;
  bool usBlockShown_ = false;
  // Whether the grid view was active when the tools and when the layout popup were last set
  // (-1: not yet set).
  int32_t toolsSetForActiveGrid_ = -1;
  int32_t layoutSetForActiveGrid_ = -1;
  zut_MeasurementsTable* table_ = nullptr;
  // What the measurements table was last filled with: a row's shape, whether it was selected
  // and its label.
  struct ListedMeasurement {
    BaseMeasurement* shape = nullptr;
    bool selected = false;
    std::string label;
    bool operator==(const ListedMeasurement&) const = default;
  };
  std::vector<ListedMeasurement> listedMeasurements_;
  CP_Pane* dataViewPane_ = nullptr;
  zut_DicomElemTable* dataTable_ = nullptr;
  CP_CheckBox* privateBox_ = nullptr;
  CP_StaticText* regionValues_[3] = {nullptr, nullptr, nullptr};
};
