#include "windows/zut_BrowserWin.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_App.h"
#include "app/zut_AppHelpers.h"
#include "app/zut_Commands.h"
#include "app/zut_InterfaceColors.h"
#include "app/zut_Open.h"
#include "app/zut_PopupMenus.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_FolderLoad.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_LoadProgress.h"
#include "dicom_model/dk_PatientListBuilder.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/GeometricTransDoc.h"
#include "documents/zut_BaseGridDoc.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_FrameGridView.h"
#include "documents/zut_FramePanes.h"
#include "documents/zut_GridBaseView.h"
#include "documents/zut_IndexGrid.h"
#include "documents/zut_IndexGridDoc.h"
#include "documents/zut_LocalizerViewer.h"
#include "imaging/zut_AppFrameCache.h"
#include "kit/CP_Idler.h"
#include "kit/CP_ImageList.h"
#include "kit/CP_KeyState.h"
#include "kit/CP_PaintState.h"
#include "kit/CP_Window.h"
#include "measure/USRegionMeasurement.h"
#include "measure/zut_ToolFrameGrid.h"
#include "media/GWorld.h"
#include "media/QuickDraw.h"
#include "resources/zut_Resources.h"
#include "tables/OstProgressLine.h"
#include "tables/TextMeasurementEditor.h"
#include "tables/zut_FileTable.h"
#include "tables/zut_PatientTable.h"
#include "tables/zut_ProgressDlog.h"
#include "tables/zut_SplitterView.h"
#include "tables/zut_TextView.h"
#include "windows/zut_BrowserWinLocalizerState.h"
#include "windows/zut_Dialogs.h"
#include "windows/zut_FrameGridWinPort.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ImageListPane.h"
#include "windows/zut_ImageWinAppServices.h"
#include "windows/zut_ToolPanel.h"

// The frame grid as the controller drives it.
class zut_BrowserWin::GridPort : public DOFrameGridPort {
 public:
  explicit GridPort(zut_FrameGrid& grid) : grid_(grid) {}
  dk_M_Broadcaster* Broadcaster() override { return &grid_; }
  void SetSequence(dk_SequenceBase* sequence) override {
    shown_ = sequence;
    grid_.SetSequence(sequence);
    (void)grid_.Update(kGridChangeCellSize);  // what it cannot lay out stays empty
  }
  void NotifyFramesChanged(const FramesChange& change) override {
    grid_.NotifyFramesChanged(change);
  }
  void UpdateFrames(int32_t kind, int32_t first, int32_t last) override {
    (void)grid_.UpdateFrames(kind, first, last, true, true);  // a failed item is redrawn next time
  }
  // A failed item is redrawn next time.
  void RedrawFramesWithShapes() override { (void)grid_.RedrawFramesWithShapes(); }
  int32_t GetViewToolCode() override {
    return grid_.GetFrameView() != nullptr ? grid_.GetFrameView()->GetToolCode() : 0;
  }
  void SetViewToolCode(int32_t code) override {
    if (grid_.GetFrameView() != nullptr && IsTool(ToolOfGridCode(code)))
      grid_.GetFrameView()->SetToolCode(code);
  }
  // A failed item is redrawn next time.
  void RefreshAllItems() override { (void)grid_.RefreshAllItems(); }
  void ClearShapeSelection() override { grid_.ClearShapeSelection(false, true); }
  void RefreshVisibleItems() override { grid_.RefreshVisibleItems(); }
  bool FlagCachedPictures(dk_SequenceBase* sequence, int32_t frame) override {
    return grid_.GetFrameDoc()->FlagFramePictures(sequence, frame);
  }
  void Notice(WindowNotice notice, void*) override {
    // A shape half drawn on the sequence's frame (a polygon, an angle's first leg) ends with it.
    if (notice == WindowNotice::SequenceLeaving) grid_.ClearShapeSelection(false, true);
  }
  void ApplyLayout() override { grid_.ApplyLayout(true, false); }
  // At an end: stays.
  void GoToPreviousFrame() override { (void)grid_.GoToPreviousFrame(); }
  // At an end: stays.
  void GoToNextFrame() override { (void)grid_.GoToNextFrame(); }
  // At an end: stays.
  void GoToFirstFrame() override { (void)grid_.GoToFirstFrame(); }
  // At an end: stays.
  void GoToLastFrame() override { (void)grid_.GoToLastFrame(); }
  bool GetCurrentItem(dk_SequenceBase** sequence, int32_t* frame) override {
    if (shown_ == nullptr) return false;
    *sequence = shown_;
    *frame = shown_->GetCurrentFrame();
    return true;
  }
  // Despite its name, true for any exportable image: an open source with a frame that is not
  // a DICOMDIR (a source made from memory has no file and counts).
  bool IsCurrentImageNonDicom() override {
    if (shown_ == nullptr) return false;
    dk_ImageSource* source = shown_->GetCurrentImageSource();
    if (source == nullptr || !source->IsUsable()) return false;
    int32_t frames = 0;
    if (source->GetFrameCount(&frames) != media::noErr || frames < 1) return false;
    dk_FileSpec spec;
    if (source->GetFileSpec(spec) != media::noErr) return true;
    return !IsDicomdirFile(spec, true);
  }
  bool GetClickImagePoint(int32_t point[2]) override {
    zut_FrameGridView* view = grid_.GetFrameView();
    zut_FrameGridDoc* doc = grid_.GetFrameDoc();
    if (view == nullptr || doc == nullptr) return false;
    int32_t item = 0;
    media::Point cell{};
    if (!view->ItemPointFromViewPoint(view->GetContextShapePoint(), &item, &cell)) return false;
    FrameGridTransDoc trans(item, doc, nullptr, nullptr);
    GridPoint image;
    if (!trans.TransformPoint(cell, &image)) return false;
    point[0] = image.v;
    point[1] = image.h;
    return true;
  }

 private:
  zut_FrameGrid& grid_;
  dk_SequenceBase* shown_ = nullptr;
};

// The thumbnail strip as the controller drives it: the sequences of the current sequence's
// scope (a series, a study or a folder).
class zut_BrowserWin::StripPort : public DOIndexStripPort {
 public:
  explicit StripPort(zut_IndexGrid& strip) : strip_(strip) {}
  dk_M_Broadcaster* Broadcaster() override { return &strip_; }
  dk_DicomBaseElem* GetScope() override { return scope_; }
  void SetScope(dk_DicomBaseElem* scope) override {
    scope_ = scope;
    strip_.SetSequence(dynamic_cast<dk_SequenceParent*>(scope));
    (void)strip_.Update(kGridChangeCellSize);  // what it cannot lay out stays empty
  }
  int32_t GetCurrentItem() override {
    zut_IndexGridDoc* doc = strip_.GetIndexDoc();
    return doc != nullptr ? doc->GetActiveItem() : 0;
  }
  int32_t GetContextItem() override {
    int32_t item = 0;
    strip_.GetContextItem(&item);
    return item > 0 ? item : GetCurrentItem();
  }
  // Out of range: stays.
  void SelectItem(int32_t item) override { (void)strip_.SelectItem(item, 0, true); }
  void Rebuild(dk_DicomBaseElem* scope) override {
    scope_ = scope;
    auto* parent = dynamic_cast<dk_SequenceParent*>(scope);
    zut_IndexGridDoc* doc = strip_.GetIndexDoc();
    if (doc != nullptr && doc->GetParent() == parent) {
      (void)doc->Rebuild(kGridChangeItemCount);  // what it cannot lay out stays empty
      if (strip_.GetView() != nullptr) strip_.GetView()->OnDocumentChanged(doc);
    } else {
      strip_.SetSequence(parent);
    }
    (void)strip_.Update(kGridChangeCellSize);  // what it cannot lay out stays empty
  }
  dk_DicomBaseElem* GetItemNode(int32_t item) override {
    auto* parent = dynamic_cast<dk_SequenceParent*>(scope_);
    return parent != nullptr ? parent->GetSequence(item) : nullptr;
  }

 private:
  zut_IndexGrid& strip_;
  dk_DicomBaseElem* scope_ = nullptr;
};

// The patient table as the controller drives it. Rows count from 1 in shown order.
class zut_BrowserWin::TablePort : public DOTablePort {
 public:
  explicit TablePort(zut_PatientTable& table) : table_(table) {}
  int32_t RowCount() override { return static_cast<int32_t>(table_.GetShownItems().size()); }
  int32_t SelectedRow() override {
    const auto& shown = table_.GetShownItems();
    auto it = std::find(shown.begin(), shown.end(), table_.GetCurrentRow());
    return it == shown.end() ? -1 : static_cast<int32_t>(it - shown.begin()) + 1;
  }
  void SelectRow(int32_t row) override {
    const auto& shown = table_.GetShownItems();
    if (row >= 1 && row <= static_cast<int32_t>(shown.size())) Select(shown[row - 1]);
  }
  dk_DicomBaseElem* SelectedNode() override {
    auto* item = dynamic_cast<zut_PatientTableItem*>(table_.GetCurrentRow());
    return item != nullptr ? item->GetNode() : nullptr;
  }
  int32_t SelectedRowLevel() override {
    auto* item = dynamic_cast<zut_PatientTableItem*>(table_.GetCurrentRow());
    return item != nullptr ? item->GetLevel() : -1;
  }
  void SelectNode(dk_DicomBaseElem* node) override {
    for (CP_TreeTableItem* row : table_.GetShownItems()) {
      auto* item = dynamic_cast<zut_PatientTableItem*>(row);
      if (item != nullptr && item->GetNode() == node) {
        Select(row);
        return;
      }
    }
  }
  // Drawn in the next paint: frame steps that come faster than paints draw the table once.
  void Redraw() override { table_.InvalidateAll(); }
  void AddRowAfter(dk_DicomBaseElem* after, dk_DicomBaseElem* node) override {
    auto* row =
        dynamic_cast<zut_PatientTableItem*>(zut_TreeListTable::FindItemByData(&table_, after));
    auto* parent = row != nullptr ? dynamic_cast<zut_PatientTableItem*>(row->GetParent()) : nullptr;
    if (parent == nullptr) return;
    // The row is not needed here.
    (void)zut_PatientTableFileItem::Create(row, &table_, parent, node, listener_, true);
  }
  void Deselect() override { zut_ColoredTable::SelectItem(&table_, nullptr); }
  void RemoveRowOf(dk_DicomBaseElem* node) override {
    CP_TreeTableItem* row = zut_TreeListTable::FindItemByData(&table_, node);
    if (row == nullptr) return;
    // The table's own marks must not outlive the row.
    if (table_.GetCurrentRow() == row) Deselect();
    if (table_.GetHitRow() == row) table_.SetHitRow(nullptr);
    table_.RemoveItem(row);
  }
  void SetListener(dk_M_Listener* listener) { listener_ = listener; }

 private:
  // The table's current row and its path mark.
  void Select(CP_TreeTableItem* row) {
    if (auto* item = dynamic_cast<zut_TableItem*>(row)) zut_ColoredTable::SelectItem(&table_, item);
  }

  zut_PatientTable& table_;
  dk_M_Listener* listener_ = nullptr;
};

// The window's application side, with the rows and thumbnails that the marks of the context
// menus act on.
class zut_BrowserWin::AppPort : public zut_ImageWinAppServices {
 public:
  AppPort(zut_BrowserWin& window, CP_M_Commander* application)
      : zut_ImageWinAppServices(window.GetController(), application, &window), window_(window) {}
  void RefreshMarks(const dk_DicomBaseElem* changed) override { window_.RefreshMarks(changed); }
  // The patient table's row under the context click, when it stands for a sequence.
  dk_DicomBaseElem* GetSelectedSequenceRow() override {
    zut_PatientTable* table = window_.table_;
    if (table == nullptr || !table->IsSeriesRowSelected()) return nullptr;
    auto* row = dynamic_cast<zut_PatientTableItem*>(table->GetHitRow());
    return row != nullptr ? dynamic_cast<dk_SequenceBase*>(row->GetNode()) : nullptr;
  }
  // The sequence of the thumbnail under the context click.
  dk_DicomBaseElem* GetClickedThumbnail() override {
    zut_IndexGrid* strip = window_.strip_.get();
    if (strip == nullptr || strip->GetIndexDoc() == nullptr) return nullptr;
    dk_DicomBaseElem* sequence = nullptr;
    int32_t item = 0;
    strip->GetContextSequence(&sequence, &item);
    return dynamic_cast<dk_SequenceBase*>(sequence);
  }

 private:
  zut_BrowserWin& window_;
};

// The file table as the controller drives it.
class zut_BrowserWin::FileTablePort : public DOTablePort {
 public:
  explicit FileTablePort(zut_FileTable& table) : table_(table) {}
  // The row under the last context click, as the file commands act on it.
  dk_DicomBaseElem* SelectedNode() override { return table_.HitNode(); }
  void SelectNode(dk_DicomBaseElem* node) override {
    CP_TreeTableItem* row = zut_TreeListTable::FindItemByData(&table_, node);
    if (auto* item = dynamic_cast<zut_TableItem*>(row)) zut_ColoredTable::SelectItem(&table_, item);
  }
  // Drawn in the next paint: frame steps that come faster than paints draw the table once.
  void Redraw() override { table_.InvalidateAll(); }
  bool SelectedFileHasFrames() override { return table_.SelectedFileHasFrames(); }
  bool SelectedFileIsDicom() override { return table_.SelectedFileIsDicom(); }
  void ReadFolder(dk_DicomBaseElem* folder) override {
    if (auto* row =
            dynamic_cast<zut_FileTableDirItem*>(zut_TreeListTable::FindItemByData(&table_, folder)))
      row->FillChildren();
  }

 private:
  zut_FileTable& table_;
};

// The image area beside the measurements pane: the thumbnail strip on its side, the frame grid
// in the rest and the tool panel's cine/zoom/frame bar along the bottom. Two splitters share
// the area, one for a strip at the top or bottom and one for a strip at the left or right; the
// one of the strip's axis shows, the strip in one of its panes and the grid in the other, so
// that the user drags the strip thicker or thinner as any pane. The strip keeps its thickness
// when the window is resized (its pane is the nailed one), as far as the grid keeps room for a
// frame. Without the strip both splitters hide and the grid takes the area above the bar.
class zut_BrowserWin::GridArea : public CP_Pane {
 public:
  using CP_Pane::CP_Pane;
  zut_FrameGrid* grid = nullptr;
  zut_IndexGrid* strip = nullptr;
  int32_t side = kGridSideLeft;
  bool stripShown = true;
  // The strip's thickness to place it at; kept while it is hidden, and while the window is too
  // small for it.
  int32_t thickness = kStripThickness;
  // Set while the area lays itself out: the splits it sets are not the user's.
  bool placing = false;
  // The tool panel's cine/zoom/frame bar; the pane tree's. Its height at a width: it grows by
  // a row where its groups no longer fit beside each other.
  CP_Pane* bar = nullptr;
  std::function<int32_t(int32_t)> barHeight;
  int32_t BarHeight(int32_t width) const {
    return barHeight ? barHeight(width) : static_cast<int32_t>(kBottomBarHeight);
  }
  zut_NailedPaneSplitterView* across = nullptr;  // top/bottom
  zut_NailedPaneSplitterView* beside = nullptr;  // left/right

  // The two splitters, each with its two empty panes, filling the area.
  void BuildSplitters() {
    const CP_Frame all = GetLocalFrame();
    for (int16_t orientation : {int16_t{1}, int16_t{0}}) {
      auto* s = MakeSubPane<zut_NailedPaneSplitterView>(kStripThickness, all, orientation, 0);
      CP_Pane* first = s->MakeSubPane<CP_Pane>(CP_Frame{});
      CP_Pane* second = s->MakeSubPane<CP_Pane>(CP_Frame{});
      s->SetPanes(first, second);
      s->SetMinimumSizes(zut_SplitterView::kSwappedMinimum, zut_SplitterView::kSwappedMinimum);
      s->SetAdorner(std::make_unique<zut_SplitterAdorner>(orientation == 0));
      s->SetBindings(CP_Bindings{true, true, true, true});
      s->SetBackgroundColor(kColorBlack);
      (orientation == 1 ? across : beside) = s;
    }
  }
  static bool IsAcross(int32_t s) { return s == kGridSideTop || s == kGridSideBottom; }
  static bool StripComesFirst(int32_t s) { return s == kGridSideTop || s == kGridSideLeft; }
  zut_NailedPaneSplitterView* Splitter() const { return IsAcross(side) ? across : beside; }
  CP_Pane* StripPane() const {
    return StripComesFirst(side) ? Splitter()->GetFirstPane() : Splitter()->GetSecondPane();
  }
  CP_Pane* GridPane() const {
    return StripComesFirst(side) ? Splitter()->GetSecondPane() : Splitter()->GetFirstPane();
  }
  // The strip's thickness as its splitter now has it: its pane's extent across the axis.
  int32_t Thickness() const {
    const CP_Frame f = StripPane()->GetFrame();
    return IsAcross(side) ? f.height : f.width;
  }
  // The thickness the split of the strip's splitter stands for.
  int32_t ThicknessOfSplit(int32_t split) const {
    zut_NailedPaneSplitterView* s = Splitter();
    const CP_Frame f = s->GetFrame();
    const int32_t extent = IsAcross(side) ? f.height : f.width;
    return StripComesFirst(side) ? split : extent - s->GetBarThickness() - split;
  }
  void FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) override {
    // A window made smaller takes room from the strip; made larger again, it gives it back.
    if (across != nullptr &&
        (oldFrame.width != newFrame.width || oldFrame.height != newFrame.height))
      Place(thickness);
  }
  // The bar lies under the grid, as wide as it; along the whole area's bottom (under the strip
  // too) when the strip lies at the bottom, or when a strip at the left or right at
  // `thickness` leaves the grid so narrow that the bar's right sections would cover its cine
  // buttons.
  bool BarAlongArea(int32_t thickness) const {
    return side == kGridSideBottom ||
           (!IsAcross(side) && GetFrame().width - beside->GetBarThickness() - thickness <
                                   zut_ToolPanel::kBottomBarLeast);
  }
  // Whether the bar was last placed along the whole area (with a strip shown).
  bool barAlongArea = false;
  // Whether the bar under the grid needs another number of rows at the grid's width now.
  bool BarRowsChanged() const {
    if (bar == nullptr || barAlongArea) return false;
    return BarHeight(GridPane()->GetFrame().width) != bar->GetFrame().height;
  }
  // Puts the strip on its side at `thickness` (or hides it), the grid beside it and the bar
  // under the grid or along the area (see BarAlongArea).
  void Place(int32_t thickness) {
    placing = true;
    PlaceParts(thickness);
    placing = false;
  }

 private:
  void PlaceParts(int32_t thickness) {
    const CP_Frame all = GetLocalFrame();
    const int32_t alongHeight = BarHeight(all.width);
    const int32_t barTop = std::max<int32_t>(all.height - alongHeight, 0);
    const CP_Bindings alongBottom{true, false, true, true};
    if (strip == nullptr || strip->GetScroller() == nullptr || !stripShown) {
      across->Hide();
      beside->Hide();
      if (grid != nullptr) PutScroller(grid, this, CP_Frame{0, 0, all.width, barTop});
      PutBar(this, CP_Frame{barTop, 0, all.width, alongHeight}, alongBottom);
      return;
    }
    zut_NailedPaneSplitterView* s = Splitter();
    (IsAcross(side) ? beside : across)->Hide();
    barAlongArea = BarAlongArea(thickness);
    s->SetFrame(barAlongArea ? CP_Frame{0, 0, all.width, barTop} : all);
    s->SetNailedPane(StripComesFirst(side) ? zut_NailedPaneSplitterView::kFirst
                                           : zut_NailedPaneSplitterView::kSecond);
    // The grid keeps room for a frame (and the bar under it, when both lie along that axis).
    const int32_t gridLeast =
        kLeastGridSide + (side == kGridSideTop ? static_cast<int32_t>(kBottomBarHeight) : 0);
    const int32_t stripLeast = kLeastStripSide;
    if (StripComesFirst(side)) {
      s->SetMinimumSizes(stripLeast, gridLeast);
    } else {
      s->SetMinimumSizes(gridLeast, stripLeast);
    }
    const CP_Frame sf = s->GetFrame();
    const int32_t extent = IsAcross(side) ? sf.height : sf.width;
    s->SetSplitPosition(StripComesFirst(side) ? thickness
                                              : extent - s->GetBarThickness() - thickness);
    s->Show();
    CP_Pane* stripPane = StripPane();
    CP_Pane* gridPane = GridPane();
    PutScroller(strip, stripPane, stripPane->GetLocalFrame());
    const CP_Frame g = gridPane->GetLocalFrame();
    const int32_t underHeight = BarHeight(g.width);
    const int32_t gridHeight =
        barAlongArea ? g.height : std::max<int32_t>(g.height - underHeight, 0);
    if (grid != nullptr) PutScroller(grid, gridPane, CP_Frame{0, 0, g.width, gridHeight});
    if (barAlongArea) {
      PutBar(this, CP_Frame{barTop, 0, all.width, alongHeight}, alongBottom);
    } else {
      PutBar(gridPane, CP_Frame{gridHeight, 0, g.width, underHeight}, alongBottom);
    }
  }
  static void PutScroller(zut_BaseGridControl* control, CP_Pane* pane, const CP_Frame& frame) {
    CP_Pane* scroller = control->GetScroller();
    if (scroller == nullptr) return;
    (void)scroller->MoveToSuperview(pane);  // a pane of this area: always taken
    control->SetFrame(frame, false);
    scroller->SetBindings(CP_Bindings{true, true, true, true});
  }
  void PutBar(CP_Pane* pane, const CP_Frame& frame, const CP_Bindings& bindings) {
    if (bar == nullptr) return;
    (void)bar->MoveToSuperview(pane);  // a pane of this area: always taken
    bar->SetFrame(frame);
    bar->SetBindings(bindings);
  }
};

namespace {
const CP_Bindings kAllSides{true, true, true, true};
const CP_RGBColor kColumnColour = kColorGridBackground;
// The list header's icons: one file, or a folder.
constexpr int16_t kPatientListMenu = 544;
constexpr int16_t kFileListMenu = 545;
constexpr int16_t kThumbnailMenu = 546;
}  // namespace

zut_BrowserWin::zut_BrowserWin(CP_M_Commander* superCommander, const std::string& title,
                               int32_t width, int32_t height, zut_Prefs* prefs)
    : zut_ImageWin(superCommander, title, width, height, prefs), prefs_(prefs) {
  OpenWindows().insert(OpenWindows().begin(), this);
  appPort_ = std::make_unique<AppPort>(*this, superCommander);
  SetAppPort(appPort_.get());
  CP_Pane* content = GetContentPane();
  if (content == nullptr) return;
  const CP_Frame all = content->GetFrame();
  // The tool bar and the measurements pane are drawn on the panel colour, the desktop's own
  // for dialogs, so that their texts and popups show. The image area stays black.
  content->SetBackgroundColor(gDialogBackgroundColor);

  // The main splitter under the tool bar: the list column and the image side.
  splitter_ = content->MakeSubPane<zut_NailedPaneSplitterView>(
      kListWidth, CP_Frame{kToolBarHeight, 0, all.width, std::max(all.height - kToolBarHeight, 1)},
      int16_t{0}, zut_SplitterView::kClickCollapses);
  static_cast<zut_NailedPaneSplitterView*>(splitter_)->SetNailedPane(
      zut_NailedPaneSplitterView::kFirst);
  CP_Pane* left = splitter_->MakeSubPane<CP_Pane>(CP_Frame{});
  rightPane_ = splitter_->MakeSubPane<CP_Pane>(CP_Frame{});
  splitter_->SetPanes(left, rightPane_);
  splitter_->SetMinimumSizes(135, 200);
  splitter_->SetAdorner(std::make_unique<zut_SplitterAdorner>(true));
  splitter_->SetSplitPosition(kListWidth);
  // A window made larger on a first start gives the names the room they were short of.
  splitter_->SetResizeFollower([this] { FitListToNamesWithoutStoredWidth(); });
  splitter_->SetBindings(kAllSides);
  left->SetBackgroundColor(kColumnColour);

  // The left column: the list above the localizer.
  const CP_Frame l = left->GetFrame();
  leftSplitter_ = left->MakeSubPane<zut_SplitterView>(
      256, CP_Frame{0, 0, l.width, std::max(l.height, 1)}, int16_t{1}, 0);
  CP_Pane* listPane = leftSplitter_->MakeSubPane<CP_Pane>(CP_Frame{});
  localizerPane_ = leftSplitter_->MakeSubPane<CP_Pane>(CP_Frame{});
  leftSplitter_->SetPanes(listPane, localizerPane_);
  leftSplitter_->SetMinimumSizes(160, 30);
  leftSplitter_->SetAdorner(std::make_unique<zut_SplitterAdorner>(false));
  leftSplitter_->SetBindings(kAllSides);
  leftSplitter_->SetSplitPosition(256);
  localizerPane_->SetBackgroundColor(kColumnColour);
  const CP_Frame lp = listPane->GetFrame();
  BuildListHeader(*listPane);
  // The tables in a frame whose top line sets them off from the header.
  const int32_t framed = std::max(lp.height - kListHeaderHeight, 2);
  auto* tableFrame = listPane->MakeSubPane<zut_FramePane>(
      CP_Frame{kListHeaderHeight, 0, lp.width, framed}, kColorGreyEF);
  tableFrame->SetFrameColor(kColorClassicFrame);
  tableFrame->SetBindings(kAllSides);
  const CP_Frame tables{1, 0, lp.width, framed - 1};
  table_ = tableFrame->MakeSubPane<zut_PatientTable>(tables);
  table_->SetBindings(kAllSides);
  table_->SetContextMenu(GetSharedMenu(kPatientListMenu));
  fileTable_ = tableFrame->MakeSubPane<zut_FileTable>(tables);
  fileTable_->SetBindings(kAllSides);
  fileTable_->SetSharedSources(GetController().GetPatientRoot());
  fileTable_->SetContextMenu(GetSharedMenu(kFileListMenu));
  fileTable_->Hide();
  BuildLocalizer();

  // The image side: the image area (or the DICOM data view in its place) and the measurements
  // pane at the far right.
  const CP_Frame r = rightPane_->GetFrame();
  const int32_t rw = std::max(r.width, 1), rh = std::max(r.height, 1);
  const bool measurements = GetController().IsMeasurementsPaneShown();
  const int32_t areaWidth = std::max(measurements ? rw - kMeasurementsWidth : rw, 1);
  auto* area = rightPane_->MakeSubPane<GridArea>(CP_Frame{0, 0, areaWidth, rh});
  area->SetBindings(kAllSides);
  area->SetBackgroundColor(kColorBlack);
  gridArea_ = area;
  dataViewPane_ = rightPane_->MakeSubPane<CP_Pane>(CP_Frame{0, 0, areaWidth, rh});
  dataViewPane_->SetBindings(kAllSides);
  dataViewPane_->Hide();
  measurementsPane_ = rightPane_->MakeSubPane<CP_Pane>(
      CP_Frame{0, rw - kMeasurementsWidth, kMeasurementsWidth, rh});
  measurementsPane_->SetBindings(CP_Bindings{false, true, true, true});
  measurementsPane_->SetBackgroundColor(gDialogBackgroundColor);

  area->BuildSplitters();
  const CP_Frame room{0, 0, areaWidth, std::max<int32_t>(rh - kBottomBarHeight, 1)};
  auto toolGrid = std::make_unique<zut_ToolFrameGrid>();
  toolGrid->SetPrefs(prefs_);
  toolGrid->SetTextEditStarter(&StartTextMeasurementEdit);
  toolGrid->SetCalibrationRunner([this](dk_SequenceBase* sequence, float length) {
    float calibration = 0;
    if (!RunSequenceCalibrationDialog(this, sequence, length, &calibration)) return;
    Broadcast(kMsgFamilyDisplayChanged, kMsgCodeSequenceCalibration, calibration);
  });
  grid_ = std::move(toolGrid);
  zut_FrameGridProps props;
  props.bottom = static_cast<int16_t>(std::max<int32_t>(room.height, 1));
  props.right = static_cast<int16_t>(std::max<int32_t>(room.width, 1));
  props.barsBySide = 1;
  if (grid_->Create(props, area) != media::noErr) {
    grid_.reset();
    return;
  }
  grid_->GetScroller()->SetBindings(kAllSides);
  area->grid = grid_.get();
  // Frames decoded here are kept in the application's cache, shared with every other window.
  grid_->GetFrameDoc()->SetFrameCacheTarget(GetAppFrameCache());
  grid_->GetFrameDoc()->SetRegionShapeMaker(&measure::MakeUltrasoundRegionBox);
  if (grid_->GetView() != nullptr) grid_->GetView()->SetContextMenu(GetSharedMenu(541));
  if (zut_FrameGridView* view = grid_->GetFrameView()) view->SetMeasurementMenu(GetSharedMenu(547));

  strip_ = std::make_unique<zut_IndexGrid>();
  strip_->SetPrefs(prefs_);
  zut_GridProps stripProps;
  stripProps.side = kGridSideLeft;
  stripProps.barsBySide = 1;
  // A thumbnail's caption may be cut: its tip shows it whole.
  stripProps.showTips = 1;
  stripProps.captionHeight = kIndexCaptionHeight;
  stripProps.lineCount = 1;
  stripProps.right = static_cast<int16_t>(kStripThickness);
  stripProps.bottom = static_cast<int16_t>(std::max<int32_t>(room.height, 1));
  if (strip_->Create(stripProps, area->beside->GetFirstPane()) == media::noErr) {
    area->strip = strip_.get();
    // Thumbnails share the grid's decoded frames: the series shown costs no second decode.
    strip_->GetIndexDoc()->SetSharedFrameCache(GetAppFrameCache());
    if (strip_->GetView() != nullptr)
      strip_->GetView()->SetContextMenu(GetSharedMenu(kThumbnailMenu));
    stripPort_ = std::make_unique<StripPort>(*strip_);
  } else {
    strip_.reset();
  }
  // The tool bar in the content pane's top rows, the bottom bar in the image area and the
  // measurements pane's content.
  panel_ = std::make_unique<zut_ToolPanel>(*content, *area, *measurementsPane_, this);
  area->bar = panel_->BottomBarPane();
  area->barHeight = [panel = panel_.get()](int32_t width) { return panel->BottomBarHeight(width); };
  area->Place(kStripThickness);
  // The panes under the tool bar start where it ends, one row down for each row it grows by.
  const auto underToolBar = [this](int32_t barHeight) {
    const CP_Frame c = GetContentPane()->GetFrame();
    splitter_->SetFrame(CP_Frame{barHeight, 0, c.width, std::max(c.height - barHeight, 1)});
  };
  panel_->SetToolBarHeightFollower(underToolBar);
  underToolBar(panel_->ToolBarHeight());
  SetToolPanel(panel_.get());
  if (dataViewPane_ != nullptr) panel_->BuildDicomDataView(*this, *dataViewPane_);
  SetHasToolPanel(true);
  SetHasCineControls(true);
  if (!measurements) measurementsPane_->Hide();

  gridPort_ = std::make_unique<GridPort>(*grid_);
  winGridPort_ = std::make_unique<zut_FrameGridWinPort>(*grid_);
  // The grid's notices (a frame drawn, the end of a run) reach the window's cine handling.
  grid_->CP_M_Broadcaster::AddListener(this);
  tablePort_ = std::make_unique<TablePort>(*table_);
  tablePort_->SetListener(&GetController());
  fileTablePort_ = std::make_unique<FileTablePort>(*fileTable_);
  GetController().SetFrameGrid(gridPort_.get());
  GetController().SetPatientTable(tablePort_.get());
  GetController().SetFileTable(fileTablePort_.get());
  if (stripPort_) GetController().SetIndexStrip(stripPort_.get());
  SetGridPort(winGridPort_.get());
  ApplyStripPreferences();
}

CP_Pane* zut_BrowserWin::GetImageArea() const { return gridArea_; }

// Reads the folder in idle time, a slice per pass.
class zut_BrowserWin::FolderReader : public CP_M_Idler {
 public:
  explicit FolderReader(zut_BrowserWin& window) : window_(window) {}
  void Idle() override { window_.ContinueLoad(); }

 private:
  zut_BrowserWin& window_;
};

namespace {
// The first files are read before the window shows: enough for a first series, little enough
// that its first image never waits for a large folder.
constexpr std::chrono::milliseconds kFirstReadBudget{5};
std::chrono::milliseconds gFirstReadBudget = kFirstReadBudget;
// Then a slice per idle pass, short while the user is at work in the program; the list fills
// in with the files read meanwhile once a second.
zut_BrowserWin::ReadPacing gReadPacing{std::chrono::milliseconds(8), std::chrono::milliseconds(40),
                                       std::chrono::milliseconds(1000)};
constexpr int64_t kUserActiveMs = 250;
constexpr std::chrono::milliseconds kLongestWaitForPaint{100};
// The reading before the window shows puts up its progress dialog only when it lasts this long.
constexpr int32_t kFolderDialogDelayMs = 500;
}  // namespace

std::chrono::milliseconds zut_BrowserWin::SetFirstReadBudget(std::chrono::milliseconds budget) {
  return std::exchange(gFirstReadBudget, budget);
}

zut_BrowserWin::ReadPacing zut_BrowserWin::SetReadPacing(const ReadPacing& pacing) {
  return std::exchange(gReadPacing, pacing);
}

bool zut_BrowserWin::IsPictureOnItsWay() const {
  zut_GridBaseView* view = grid_ ? grid_->GetView() : nullptr;
  return view != nullptr && view->IsVisible() &&
         (view->HasInvalidArea() || CP_IsShowPending(*view) || view->FirstDirtyItem() != 0);
}

void zut_BrowserWin::ContinueLoad() {
  if (!folderLoad_) return;
  // The grid's paint comes first, and the cells it showed as placeholders: the first images
  // must not wait for the rest of the folder. A picture already drawn waits for its widget's
  // paint to reach the screen too. A paint that does not come (a minimized window) holds the
  // reading back only briefly.
  const auto now = std::chrono::steady_clock::now();
  if (!IsPictureOnItsWay()) {
    waitingForPaint_ = false;
  } else {
    if (!waitingForPaint_) {
      waitingForPaint_ = true;
      paintDueSince_ = now;
    }
    if (now - paintDueSince_ < kLongestWaitForPaint) return;
  }
  const bool busy = CP_KeyState::MillisecondsSinceInput() < kUserActiveMs;
  const media::OSErr err =
      folderLoad_->ReadFor(busy ? gReadPacing.busySlice : gReadPacing.quietSlice, true);
  // A stop, or a file that could not be read for want of memory, ends the reading with what
  // has been read.
  const bool done = err != media::noErr || folderLoad_->IsDone();
  if (done || (folderLoad_->HasNewFiles() &&
               std::chrono::steady_clock::now() - lastBuild_ >= gReadPacing.rebuildEvery)) {
    RebuildLoadedList(done);
    TellFramesLeftOut();
  }
  if (done) {
    folderLoad_->Finish();
    folderLoad_.reset();
    loadProgress_.reset();
    if (folderReader_) folderReader_->StopIdling();
  }
  ShowLoadProgress();
}

void zut_BrowserWin::TellFramesLeftOut() {
  dk_ImageFile* first = nullptr;
  DOController& controller = GetController();
  for (dk_SequenceBase* s = controller.GetFirstSequence(); s != nullptr; s = FindNextSequence(s)) {
    for (dk_DicomBaseElem* c = s->FirstChild(); c != nullptr; c = c->Next()) {
      auto* file = dynamic_cast<dk_ImageFile*>(c);
      if (file == nullptr || file->framesInFile == 0 || file->framesLeftOutTold) continue;
      file->framesLeftOutTold = true;
      if (first == nullptr) first = file;
    }
  }
  // One alert names one file: a folder of many such files is not a row of alerts.
  if (first == nullptr) return;
  dk_ImageSource* source = first->GetImageSource();
  SetAlertTextSlot(1, std::to_string(first->GetFrameCount()));
  SetAlertTextSlot(2, std::to_string(first->framesInFile));
  SetAlertTextSlot(3, source != nullptr ? source->GetLongFileName() : std::string());
  (void)ShowAlert(kAlertFramesLeftOut);  // a note: one button
}

void zut_BrowserWin::RebuildLoadedList(bool final) {
  DOController& controller = GetController();
  // Where the user is: the sequence's first file and the file of the frame shown, by their
  // paths: the build may free either (a copy read later kept in its place).
  const auto pathOf = [](dk_ImageFile* file) {
    dk_FileSpec spec;
    return file != nullptr && file->GetImageSource() != nullptr &&
                   file->GetImageSource()->GetFileSpec(spec) == media::noErr
               ? spec.Path()
               : std::string();
  };
  // The files of a sequence, frame by frame, by their paths.
  const auto framePaths = [&pathOf](dk_SequenceBase* s) {
    std::vector<std::string> paths;
    for (int32_t i = 1; i <= s->GetFrameCount(); ++i)
      paths.push_back(pathOf(s->GetFrameElement(i)));
    return paths;
  };
  std::string firstPath, shownPath;
  if (dk_SequenceBase* s = controller.GetCurrentSequence()) {
    firstPath = pathOf(s->GetFrameElement(1));
    // A user still at the first frame stays at the first frame, which the files read meanwhile
    // may have changed, as one load of the folder would show it; one who has moved stays with
    // the file shown.
    if (s->GetCurrentFrame() > 1) shownPath = pathOf(s->GetFrameElement(s->GetCurrentFrame()));
  }
  // The cells in sight that show pictures keep showing pictures through the build.
  zut_GridBaseView* view = grid_ ? grid_->GetView() : nullptr;
  const std::vector<int32_t> hadPictures =
      view != nullptr ? view->ItemsWithPictures() : std::vector<int32_t>();
  if (localizerList_ != nullptr) ClearLocalizer();
  localizerList_ = nullptr;
  localizerShownFor_ = nullptr;
  // The rows point into the list that the build makes anew.
  if (table_ != nullptr) table_->RemoveAllRows();
  // The build makes every sequence anew: what the user made of one (its layout, its frames'
  // window values, comments and measurements) goes to the sequence built of the same frames.
  struct Kept {
    std::vector<std::string> frames;
    SequenceViewState view;
    dk_SequenceFrameInfo records;
  };
  std::vector<std::unique_ptr<Kept>> kept;
  // The user's marks choose what is exported, anonymized and sent: a sequence built of any file
  // of a marked one is marked (a series still being read gains files).
  std::set<std::string> markedFiles;
  for (dk_SequenceBase* s = controller.GetFirstSequence(); s != nullptr; s = FindNextSequence(s)) {
    if (s->IsMarked()) {
      for (std::string& path : framePaths(s))
        if (!path.empty()) markedFiles.insert(std::move(path));
    }
    if (s->GetFrameCount() < 1 || s->GetFrameInfoArray() == nullptr) continue;
    auto k = std::make_unique<Kept>();
    k->frames = framePaths(s);
    if (std::find(k->frames.begin(), k->frames.end(), std::string()) != k->frames.end()) continue;
    k->view = std::move(*s->GetViewState());
    k->records.Swap(*s->GetFrameInfoArray());
    kept.push_back(std::move(k));
  }
  folderLoad_->Build();
  for (dk_SequenceBase* s = controller.GetFirstSequence(); s != nullptr && !markedFiles.empty();
       s = FindNextSequence(s)) {
    for (const std::string& path : framePaths(s))
      if (markedFiles.count(path) != 0) s->SetMark(true);
  }
  for (dk_SequenceBase* s = controller.GetFirstSequence(); s != nullptr && !kept.empty();
       s = FindNextSequence(s)) {
    if (s->GetFrameCount() < 1) continue;
    const std::vector<std::string> frames = framePaths(s);
    const auto same = std::find_if(kept.begin(), kept.end(),
                                   [&frames](const auto& k) { return k->frames == frames; });
    if (same == kept.end()) continue;
    Kept& k = **same;
    SequenceViewState* view = s->GetViewState();
    *view = std::move(k.view);
    if (view->annotations != nullptr) view->annotations->SetSequence(s);
    for (int32_t i = 1; i <= s->GetFrameCount(); ++i) {
      dk_FrameInfo* to = s->GetFrameInfo(i);
      const dk_FrameInfo* from = k.records.At(i);
      if (to != nullptr && from != nullptr) to->CopyFrom(*from);
    }
    kept.erase(same);
  }
  lastBuild_ = std::chrono::steady_clock::now();
  dk_PatientListRoot* root = controller.GetPatientRoot();
  dk_ImageFile* firstFile =
      root != nullptr && !firstPath.empty() ? root->FindFileByPath(firstPath) : nullptr;
  dk_ImageFile* shownFile =
      root != nullptr && !shownPath.empty() ? root->FindFileByPath(shownPath) : nullptr;
  // While reading, the user stays with the sequence shown; the last build selects as a whole
  // load does, the first sequence.
  if (!final && firstFile != nullptr) {
    if (auto* s = dynamic_cast<dk_SequenceBase*>(firstFile->Parent()))
      if (s != controller.GetCurrentSequence()) controller.SelectSequence(s);
  }
  if (dk_SequenceBase* s = controller.GetCurrentSequence(); s != nullptr && shownFile != nullptr) {
    for (int32_t i = 1; i <= s->GetFrameCount(); ++i) {
      if (s->GetFrameElement(i) == shownFile) {
        if (i != s->GetCurrentFrame()) controller.GoToFrame(i);
        break;
      }
    }
  }
  if (grid_) (void)grid_->Update(kGridChangeItemCount);  // what it cannot lay out stays empty
  ShowBuiltList();
  if (view != nullptr && grid_ && grid_->GetView() == view) view->KeepPicturesInSight(hadPictures);
}

void zut_BrowserWin::ShowLoadProgress() {
  if (listHeader_ == nullptr) return;
  const bool reading = folderLoad_ != nullptr && loadProgress_ != nullptr;
  if (reading && loadBar_ == nullptr) {
    // A panel in the header beside the view buttons, which stay; the bar keeps its distance
    // to the panel's every edge.
    constexpr int32_t kBarWidth = 136, kBarHeight = 16;
    const int32_t width = std::max(kBarWidth + 6, listHeader_->GetFrame().width - 56);
    auto* panel = listHeader_->MakeSubPane<CP_Pane>(CP_Frame{0, 0, width, kListHeaderHeight});
    panel->SetBindings(CP_Bindings{true, true, true, false});
    const CP_Frame bar{(kListHeaderHeight - kBarHeight) / 2 + 1, 3, kBarWidth, kBarHeight};
    if (CreatePaneProgressControl(panel, bar, &loadBar_) != media::noErr) return;
  }
  if (loadBar_ == nullptr) return;
  if (reading) {
    const int32_t maximum = std::max(loadProgress_->GetMaximum(), 1);
    // The bar's numbers are 16-bit: large folders are shown in proportion.
    const int32_t scale = maximum / 30000 + 1;
    loadBar_->SetRange(0, static_cast<int16_t>(maximum / scale));
    loadBar_->SetValue(
        static_cast<int16_t>(std::clamp(loadProgress_->GetValue(), 0, maximum) / scale));
    if (listHeaderText_ != nullptr) listHeaderText_->Hide();
  } else {
    loadBar_->GetSuperView()->Hide();
    if (listHeaderText_ != nullptr) listHeaderText_->Show();
    return;
  }
  loadBar_->GetSuperView()->Show();
}

void zut_BrowserWin::BuildListHeader(CP_Pane& listPane) {
  listHeader_ = &listPane;
  const int32_t w = listPane.GetFrame().width;
  // The opened file's or folder's path, after its icon, in a frame beside the view buttons.
  auto* header = listPane.MakeSubPane<zut_FramePane>(
      CP_Frame{0, 0, std::max(w - 48, 31), kListHeaderHeight}, kColorGridBackground);
  header->SetFrameColor(kColorClassicFrame);
  header->SetBindings(CP_Bindings{true, true, true, false});
  header->SetToolTip(GetLocalizedString(res::ToolTips, 60));
  listHeaderIcon_ =
      header->MakeSubPane<zut_ImageListPane>(CP_Frame{(kListHeaderHeight - 16) / 2, 8, 16, 16},
                                             GetToolbarImageList(res::FileIcon, 16, 16));
  const int32_t hw = header->GetFrame().width;
  auto* text = header->MakeSubPane<zut_TruncTextView>(
      CP_Frame{(kListHeaderHeight - 12) / 2 + 1, 30, std::max(hw - 30 - 2, 1), 13}, std::string());
  text->SetBindings(CP_Bindings{true, true, true, false});
  listHeaderText_ = text;
  const struct {
    int32_t id;
    int16_t bitmap, tip;
    int32_t left;
  } buttons[] = {{cmd::PatientListView, res::PatientListViewButton, 67, w - 48},
                 {cmd::FilesView, res::FilesViewButton, 68, w - 23}};
  for (const auto& b : buttons) {
    std::shared_ptr<CP_ImageList> list = GetToolbarImageList(b.bitmap, 24, 20);
    // Without its bitmap a button keeps the kit's plain face.
    if (list->Count() == 0) list.reset();
    auto* button = listPane.MakeSubPane<zut_ImageButton>(CP_Frame{1, b.left, 24, 20}, b.id, list);
    button->SetStyle(1);
    button->SetToolTip(GetLocalizedString(res::ToolTips, b.tip));
    button->SetBindings(CP_Bindings{false, true, true, false});
    button->AddListener(this);
    (b.id == cmd::PatientListView ? patientListButton_ : filesButton_) = button;
  }
  patientListButton_->SetPushed(true);
}

std::string zut_BrowserWin::GetListHeaderText() const {
  auto* text = dynamic_cast<zut_TextView*>(listHeaderText_);
  return text != nullptr ? text->GetText() : std::string();
}

int32_t zut_BrowserWin::GetStripThickness() const {
  if (strip_ == nullptr || gridArea_ == nullptr || !gridArea_->stripShown) return 0;
  return gridArea_->Thickness();
}

zut_SplitterView* zut_BrowserWin::GetStripSplitter() const {
  return gridArea_ != nullptr && gridArea_->across != nullptr ? gridArea_->Splitter() : nullptr;
}

bool zut_BrowserWin::SetStripDeferredDrawing(bool on) {
  zut_IndexGridDoc* doc = strip_ ? strip_->GetIndexDoc() : nullptr;
  if (doc == nullptr) return false;
  const bool before = doc->zut_BaseGridDoc::IsDeferredDrawing();
  doc->SetDeferredDrawingFlag(on);
  return before;
}

void zut_BrowserWin::SetCineBusy(bool busy) {
  // The list column keeps its width and state, and the strip its thickness: the bars that
  // would take room from the playing grid hold still until the cine stops.
  const std::vector<zut_SplitterView*> held = {splitter_,
                                               gridArea_ != nullptr ? gridArea_->across : nullptr,
                                               gridArea_ != nullptr ? gridArea_->beside : nullptr};
  for (zut_SplitterView* s : held) {
    if (s == nullptr) continue;
    if (busy) {
      s->Lock();
    } else {
      s->Unlock();
    }
  }
}

void zut_BrowserWin::PlaceStrip() {
  if (gridArea_ == nullptr || gridArea_->across == nullptr) return;
  // The window lays its panes out: no split of the user's to keep.
  const bool keep = std::exchange(keepSplits_, false);
  gridArea_->Place(gridArea_->thickness);
  keepSplits_ = keep;
}

void zut_BrowserWin::KeepSplitsFromNowOn() {
  auto store = [this](int16_t PrefsRecord::*field, int32_t value) {
    if (!keepSplits_ || prefs_ == nullptr || !prefs_->HasRecord()) return;
    prefs_->Record().*field = media::Clamp16(value);
    (void)prefs_->Save();  // still in memory if not saved
  };
  if (splitter_ != nullptr) {
    splitter_->SetSplitKeeper(
        [store](int32_t split) { store(&PrefsRecord::explorerPaneWidth, split); });
  }
  if (leftSplitter_ != nullptr) {
    leftSplitter_->SetSplitKeeper(
        [store](int32_t split) { store(&PrefsRecord::listPaneHeight, split); });
  }
  if (gridArea_ != nullptr && gridArea_->across != nullptr) {
    for (zut_NailedPaneSplitterView* s : {gridArea_->across, gridArea_->beside}) {
      s->SetSplitKeeper([this, s, store](int32_t split) {
        if (!keepSplits_ || gridArea_->placing || gridArea_->Splitter() != s ||
            !gridArea_->stripShown)
          return;
        gridArea_->thickness = gridArea_->ThicknessOfSplit(split);
        store(&PrefsRecord::thumbnailSize, gridArea_->thickness);
        if (gridArea_->BarAlongArea(gridArea_->thickness) != gridArea_->barAlongArea ||
            gridArea_->BarRowsChanged())
          gridArea_->Place(gridArea_->thickness);
        // What it cannot lay out stays empty.
        if (strip_) (void)strip_->Update(kGridChangeCellSize);
      });
    }
  }
  keepSplits_ = true;
}

std::vector<zut_BrowserWin*>& zut_BrowserWin::OpenWindows() {
  static std::vector<zut_BrowserWin*> windows;
  return windows;
}

zut_BrowserWin::~zut_BrowserWin() {
  std::erase(OpenWindows(), this);
  SetAppPort(nullptr);
  // A folder still being read stops here, its progress with it.
  folderReader_.reset();
  folderLoad_.reset();
  loadProgress_.reset();
  // The grid and the table point into the controller's patient list: both let go first.
  GetController().SetFrameGrid(nullptr);
  GetController().SetPatientTable(nullptr);
  GetController().SetFileTable(nullptr);
  GetController().SetIndexStrip(nullptr);
  SetGridPort(nullptr);
  SetToolPanel(nullptr);
  SetHasToolPanel(false);
  localizerList_ = nullptr;
  if (gridArea_ != nullptr) {
    gridArea_->grid = nullptr;
    gridArea_->strip = nullptr;
  }
  if (strip_) strip_->SetSequence(nullptr);
  strip_.reset();
  if (grid_) grid_->SetSequence(nullptr);
  grid_.reset();
  if (splitter_ != nullptr && splitter_->GetSuperView() != nullptr) {
    splitter_->GetSuperView()->DeleteSubPane(splitter_);
    splitter_ = nullptr;
    table_ = nullptr;
    fileTable_ = nullptr;
  }
  localizer_.reset();
}

void zut_BrowserWin::ShowCurrentItem() {
  zut_ImageWin::ShowCurrentItem();
  FollowCurrentFrame();
}

void zut_BrowserWin::ShowSteppedFrame() {
  zut_ImageWin::ShowSteppedFrame();
  FollowCurrentFrame();
}

void zut_BrowserWin::FollowCurrentFrame() {
  if (grid_) grid_->SyncActiveItem(0, false);
  // The localizer's red line follows the current frame, but not frame by frame while a cine
  // runs: each drawing renders the localizer again.
  dk_SequenceBase* s = GetController().GetCurrentSequence();
  if (!IsPlaying() && s != nullptr &&
      (s != localizerShownFor_ || s->GetCurrentFrame() != localizerShownFrame_))
    UpdateLocalizer();
  UpdateSequenceButtons();
}

void zut_BrowserWin::UpdateSequencePopup() {
  zut_ImageWin::UpdateSequencePopup();
  UpdateLocalizer();
  UpdateSequenceButtons();
}

media::OSErr zut_BrowserWin::Load(const zut_BrowserOpenRequest& request) {
  request_ = request;
  DOController& controller = GetController();
  controller.SetFileSpec(request.window);
  dk_PatientListRoot* root = controller.GetPatientRoot();
  if (root == nullptr || !grid_) return media::memFullErr;

  media::OSErr err = media::noErr;
  if (request.list == zut_BrowserList::SingleFile) {
    // One file needs no progress dialog. One that does not open is told once, as a file that
    // cannot be opened, rather than also as a file left out of the list.
    dk_DicomBaseElem probe;
    err = AddFileToList(request.source, &probe);
    if (err == media::noErr && probe.ChildCount() == 1) {
      // A DICOM file without an image has had its own alert: the user who answered Open sees
      // it in the DICOM data view, one who cancelled gets no second alert.
      err = root->LoadSingleFile(request.source, &controller);
    } else if (err == media::noErr) {
      err = kNothingToShowErr;
    }
  } else if (request.list == zut_BrowserList::Folder) {
    loadProgress_ = std::make_unique<zut_SingleProgressDlog>();
    // A folder whose first series is found at once shows its window, not a dialog first.
    loadProgress_->SetShowDelay(kFolderDialogDelayMs);
    folderLoad_ = std::make_unique<dk_FolderLoad>(root, &controller, loadProgress_.get());
    err = folderLoad_->Start(request.source, request.recursive);
    if (err == media::noErr) err = folderLoad_->ReadFor(gFirstReadBudget);
    if (err == media::noErr) folderLoad_->Build();
    // The first files listed may hold no image (a report, a DICOMDIR, a damaged file): read on,
    // in growing slices, until a series can be shown or the folder is read whole; a folder is
    // only called empty once every file of it has been read.
    for (auto slice = std::max(gFirstReadBudget, std::chrono::milliseconds(1));
         err == media::noErr && !folderLoad_->IsDone() && controller.GetFirstSequence() == nullptr;
         slice *= 2) {
      err = folderLoad_->ReadFor(slice);
      if (err == media::noErr) folderLoad_->Build();
    }
    if (err == media::noErr) lastBuild_ = std::chrono::steady_clock::now();
    if (err != media::noErr || folderLoad_->IsDone()) {
      folderLoad_.reset();
      loadProgress_.reset();
    } else {
      folderReader_ = std::make_unique<FolderReader>(*this);
      folderReader_->SetIdlerWindow(this);
      folderReader_->StartIdling();
      ShowLoadProgress();
    }
  } else {
    zut_SingleProgressDlog progress;
    dk_LoadProgress* previous = GetLoadProgress();
    SetLoadProgress(&progress);
    if (request.list == zut_BrowserList::FileSet) {
      err = root->LoadFileList(&controller, request.files);
    } else {
      dicomdir_ = std::make_unique<dk_ImageFile>();
      err = dicomdir_->OpenImageSource(kOpenDicom, request.source);
      if (err == media::noErr)
        err = root->LoadDicomdirOrFolder(&controller, dicomdir_->GetImageSource());
    }
    SetLoadProgress(previous);
    progress.Close();
  }
  if (err == media::userCanceledErr) return err;
  const bool singleFile = request.list == zut_BrowserList::SingleFile;
  // A file refused for its size is told as such, with the limit it met; so is a DICOMDIR, whose
  // folder is not read in its place.
  if ((singleFile || request.list == zut_BrowserList::Dicomdir) && IsSizeRefusal(err)) {
    ShowAlert(err);
    return kNothingToShowErr;
  }
  // A file that would not open: the user is told which.
  if (err != media::noErr) return ReportNothingToShow(singleFile);
  if (controller.GetFirstSequence() == nullptr && request.list == zut_BrowserList::Folder &&
      ShowPicturesOfFolder()) {
    KeepSplitsFromNowOn();
    return media::noErr;
  }
  // A list without a single image: the files are shown as files (reports, presentation states
  // and other DICOM objects without an image among them); with no file to show either, the
  // user is told.
  const bool withoutImages = controller.GetFirstSequence() == nullptr;
  if (withoutImages) {
    FillFileTable();
    if (controller.GetCurrentFilesSequence() == nullptr) return ReportNothingToShow(singleFile);
  }

  FitToScreen();
  ApplyStripPreferences();
  ApplyColumnPreference(singleFile);
  ApplyLocalizerSplitPreference();
  if (auto* text = dynamic_cast<zut_TextView*>(listHeaderText_))
    text->SetText(request.source.GetLongPathText());
  // A folder (or a DICOMDIR's folder) shows the folder's icon, one file the file's.
  if (listHeaderIcon_ != nullptr && !singleFile)
    listHeaderIcon_->SetImageList(GetToolbarImageList(res::FolderIcon, 16, 16));
  if (withoutImages) {
    ShowFilesWithoutImages();
  } else {
    ShowBuiltList();
    PrepareCurrentPicture();
  }
  // From here on the user's own changes of the splits are the next window's.
  KeepSplitsFromNowOn();
  return media::noErr;
}

void zut_BrowserWin::ShowFilesWithoutImages() {
  DOController& controller = GetController();
  BroadcastToController(kMsgFamilySequenceShown, kMsgCodeSequenceShown, kViewFiles);
  // The patient list has nothing to show.
  if (patientListButton_ != nullptr) patientListButton_->Disable();
  // A DICOM file without an image has nothing for the image view: its elements are what it
  // holds.
  dk_SequenceBase* s = controller.GetCurrentSequence();
  if (s != nullptr && s->IsDicom() && s->GetFrameCount() == 0)
    controller.SetContentMode(kContentDicomData);
  controller.SetTool(controller.IsCurrentFileDicomGreyscale() ? Tool::WindowLevel
                                                              : Tool::BrightnessContrast);
  UpdateToolPanel();
  UpdateLocalizer();
}

void zut_BrowserWin::ShowBuiltList() {
  DOController& controller = GetController();
  FillPatientTable(&controller, controller.GetPatientRoot()->FirstChild(), table_);
  FitListToNamesWithoutStoredWidth();
  if (dk_SequenceBase* current = controller.GetCurrentSequence()) {
    tablePort_->SelectNode(current);
  } else {
    controller.SelectSequence(controller.GetFirstSequence());
  }
  table_->Refresh();
  // The tool for the first image: window and level for DICOM greyscale, else brightness.
  controller.SetTool(controller.IsCurrentFileDicomGreyscale() ? Tool::WindowLevel
                                                              : Tool::BrightnessContrast);
  UpdateToolPanel();
  UpdateLocalizer();
  UpdateSequenceButtons();
}

void zut_BrowserWin::PrepareCurrentPicture() {
  zut_FrameGridDoc* doc = grid_ ? grid_->GetFrameDoc() : nullptr;
  if (doc == nullptr || doc->GetState() != kGridDocReady || !doc->UsesItemCache()) return;
  const int32_t item = doc->GetCurrentFrame();
  if (item < 1 || doc->IsItemPictureValid(item)) return;
  // A cell that cannot be drawn now shows why at its paint.
  const media::OSErr err = doc->CacheItemFrame(item, kFramePriorityRender, kFramePriorityRender);
  if (err != media::noErr) RECORD_ERROR(err);
}

void zut_BrowserWin::GiveKeyboardToFrames() {
  if (grid_ && grid_->GetFrameView() != nullptr) grid_->GetFrameView()->TakeKeyboard();
}

bool zut_BrowserWin::ShowPicturesOfFolder() {
  FillFileTable();
  DOController& controller = GetController();
  dk_FolderElem* files = controller.GetFilesRoot();
  dk_SequenceBase* picture = nullptr;
  for (dk_DicomBaseElem* node = files != nullptr ? files->GetFirstNonFolderChild() : nullptr;
       node != nullptr && picture == nullptr; node = controller.NextFilesViewItem(node)) {
    auto* s = dynamic_cast<dk_SequenceBase*>(node);
    dk_ImageSource* source = s != nullptr ? s->GetCurrentImageSource() : nullptr;
    if (source != nullptr && source->IsUsable() && s->GetFrameCount() > 0) picture = s;
  }
  if (picture == nullptr) return false;
  FitToScreen();
  ApplyStripPreferences();
  ApplyColumnPreference(false);
  ApplyLocalizerSplitPreference();
  if (auto* text = dynamic_cast<zut_TextView*>(listHeaderText_))
    text->SetText(request_.source.GetLongPathText());
  FillPatientTable(&controller, controller.GetPatientRoot()->FirstChild(), table_);
  BroadcastToController(kMsgFamilySequenceShown, kMsgCodeSequenceShown, kViewFiles);
  BroadcastToController(kMsgFamilyFileRowChosen, kMsgCodeFileRowChosen,
                        static_cast<dk_DicomBaseElem*>(picture));
  controller.SetTool(Tool::BrightnessContrast);
  UpdateToolPanel();
  return true;
}

void zut_BrowserWin::FillFileTable() {
  DOController& controller = GetController();
  dk_FolderElem* files = controller.GetFilesRoot();
  if (fileTable_ == nullptr || files == nullptr || files->contentsListed != 0) return;
  if (request_.list == zut_BrowserList::SingleFile) {
    AddSingleFileRow(files, &controller, request_.source, fileTable_);
  } else {
    // A DICOMDIR's files view lists the folder that holds it.
    files->folderSpec =
        request_.list == zut_BrowserList::Dicomdir ? request_.source.GetParent() : request_.source;
    // A stopped read leaves the folder unfinished; showing the files again reads the rest.
    (void)ScanFolderWithProgress(nullptr, &controller, files, fileTable_);  // see above
  }
  auto* first = dynamic_cast<dk_SequenceBase*>(files->GetFirstNonFolderChild());
  controller.SetCurrentFilesSequence(first);
  zut_TableItem* current = nullptr;
  if (first != nullptr) {
    current = dynamic_cast<zut_TableItem*>(zut_TreeListTable::FindItemByData(fileTable_, first));
  } else if (!fileTable_->GetShownItems().empty()) {
    current = dynamic_cast<zut_TableItem*>(fileTable_->GetShownItems().front());
  }
  if (current != nullptr) zut_ColoredTable::SelectItem(fileTable_, current);
}

void zut_BrowserWin::ApplyColumnPreference(bool singleFile) {
  if (splitter_ == nullptr) return;
  zut_Prefs* prefs = prefs_;
  const int32_t stored =
      prefs != nullptr && prefs->HasRecord() ? prefs->Record().explorerPaneWidth : -1;
  splitter_->SetSplitPosition(stored < 0 ? kDefaultListWidth : stored);
  // One file has no list worth a column, nor thumbnails.
  if (singleFile) GetController().SetThumbnailsHidden(true);
  if (GetController().AreThumbnailsHidden() && strip_ && gridArea_ != nullptr &&
      gridArea_->stripShown) {
    gridArea_->thickness = gridArea_->Thickness();
    strip_->HideScroller();
    gridArea_->stripShown = false;
    PlaceStrip();
  }
  if (singleFile || stored == 0) {
    if (!splitter_->IsCollapsed()) splitter_->Collapse();
  } else if (splitter_->IsCollapsed()) {
    splitter_->Expand();
  }
}

void zut_BrowserWin::FitListToNamesWithoutStoredWidth() {
  if (splitter_ == nullptr || table_ == nullptr || splitter_->IsCollapsed()) return;
  if (prefs_ != nullptr && prefs_->HasRecord() && prefs_->Record().explorerPaneWidth >= 0) return;
  media::GWorldPtr world = table_->GetPixelWorld();
  if (world == nullptr) return;
  int32_t wanted = 0;
  {
    media::GWorldSaver saver(world);
    media::DrawStateSaver state;
    media::TextFont(media::applFont);  // as the table draws its rows
    media::TextSize(12);
    for (CP_TreeTableItem* shown : table_->GetShownItems()) {
      auto* row = dynamic_cast<zut_PatientTableGroupItem*>(shown);
      if (row == nullptr || row->GetLevel() != 0) continue;
      const CP_Frame text = row->TextRect(CP_Frame{0, 0, 1000, table_->GetRowHeight()});
      // A group row's text ends short of the signs column, and the list may need a scroll bar.
      wanted = std::max(wanted, text.left + media::UTF8Width(row->NewLabel()) +
                                    zut_PatientTable::kUsableMargin +
                                    zut_PatientTable::kSignReserve + kListScrollBarRoom);
    }
  }
  // The image side keeps room for the strip, a grid and the tool panel with its texts.
  const int32_t whole = splitter_->GetFrame().width;
  const int32_t most =
      std::max<int32_t>(kDefaultListWidth, std::min(whole * 2 / 5, whole - kImageSideLeastWidth));
  if (wanted <= splitter_->GetSplit()) return;
  // The window's own widening, not the user's: nothing to keep for the next window.
  const bool keep = std::exchange(keepSplits_, false);
  splitter_->SetSplitPosition(std::min(wanted, most));
  keepSplits_ = keep;
}

void zut_BrowserWin::ApplyLocalizerSplitPreference() {
  if (leftSplitter_ == nullptr) return;
  const int32_t stored =
      prefs_ != nullptr && prefs_->HasRecord() ? prefs_->Record().listPaneHeight : -1;
  const int32_t height = leftSplitter_->GetFrame().height;
  leftSplitter_->SetSplitPosition(stored < 0 ? height * 3 / 5 : stored);
}

void zut_BrowserWin::ApplyStripPreferences() {
  if (!strip_ || gridArea_ == nullptr) return;
  int32_t side = GetController().GetStripSide();
  if (side < kGridSideTop || side > kGridSideRight) side = kGridSideLeft;
  const int32_t stored =
      prefs_ != nullptr && prefs_->HasRecord() ? prefs_->Record().thumbnailSize : kStripThickness;
  gridArea_->thickness = stored > 0 ? stored : kStripThickness;
  const bool hidden = GetController().AreThumbnailsHidden();
  if (hidden && gridArea_->stripShown) {
    strip_->HideScroller();
  } else if (!hidden && !gridArea_->stripShown) {
    strip_->ShowScroller();
  }
  gridArea_->stripShown = !hidden;
  const bool moved = side != gridArea_->side;
  gridArea_->side = side;
  PlaceStrip();
  if (moved) (void)strip_->SetPlacement(side, true);  // the old placement stays
}

void zut_BrowserWin::ApplyPreferenceChanges(int32_t flags) {
  GetController().ApplyPreferenceChanges(flags);
  // The auto-play preference may have changed the controller's switch that the bar shows.
  if (GetPanel() != nullptr) GetPanel()->UpdateCinePanel(*this);
  if (prefs_ != nullptr && prefs_->HasRecord()) {
    const PrefsRecord& r = prefs_->Record();
    GetController().SetThumbnailsHidden(r.showThumbnails != 1);
    if (r.showThumbnails == 1) GetController().SetStripSide(r.thumbnailStripSide);
  }
  ApplyStripPreferences();
  // What it cannot lay out stays empty.
  if (strip_ && !GetController().AreThumbnailsHidden()) (void)strip_->Update(kGridChangeCellSize);
}

void zut_BrowserWin::SetStripSide(int32_t side) {
  if (side < kGridSideTop || side > kGridSideRight || gridArea_ == nullptr) return;
  PrefsRecord* r = prefs_ != nullptr && prefs_->HasRecord() ? &prefs_->Record() : nullptr;
  if (GetController().AreThumbnailsHidden()) {
    if (r != nullptr) r->showThumbnails = 0;
  } else {
    if (strip_ && side != gridArea_->side) {
      // The strip keeps its thickness whichever axis it moves to.
      gridArea_->thickness = GetStripThickness();
      gridArea_->side = side;
      PlaceStrip();
      (void)strip_->SetPlacement(side, true);     // the old placement stays
      (void)strip_->Update(kGridChangeCellSize);  // what it cannot lay out stays empty
      if (zut_IndexGridDoc* doc = strip_->GetIndexDoc())
        (void)strip_->ScrollToItem(doc->GetActiveItem());  // none: stays where it is
    }
    if (r != nullptr) {
      r->thumbnailStripSide = side;
      r->showThumbnails = 1;
    }
  }
  GetController().SetStripSide(side);
  if (r != nullptr) (void)prefs_->Save();  // still in memory if not saved
}

void zut_BrowserWin::ToggleThumbnails() {
  if (!strip_ || gridArea_ == nullptr) return;
  const bool show = GetController().AreThumbnailsHidden();
  GetController().SetThumbnailsHidden(!show);
  if (show) {
    strip_->ShowScroller();
  } else {
    gridArea_->thickness = gridArea_->Thickness();
    strip_->HideScroller();
  }
  gridArea_->stripShown = show;
  PlaceStrip();
  if (show) (void)strip_->Update(kGridChangeCellSize);  // what it cannot lay out stays empty
  if (prefs_ != nullptr && prefs_->HasRecord()) {
    prefs_->Record().showThumbnails = show ? 1 : 0;
    (void)prefs_->Save();  // still in memory if not saved
  }
}

void zut_BrowserWin::RefreshMarks(const dk_DicomBaseElem* changed) {
  if (zut_IndexGridDoc* doc = strip_ ? strip_->GetIndexDoc() : nullptr) {
    // A thumbnail's picture holds its sign: the pictures of the sequences concerned are made
    // and drawn again in the view's idle work, the old ones shown meanwhile.
    const auto redraw = [doc](int32_t item) {
      doc->ForgetItemPicture(item);
      doc->MarkItemDirty(item);
    };
    if (changed == nullptr) {
      for (int32_t item = 1; item <= doc->GetCachedItemCount(); ++item) redraw(item);
    } else if (dk_SequenceParent* parent = doc->GetParent()) {
      const int32_t item = parent->IndexOfSequence(changed);
      if (item > 0) redraw(item);
    }
    strip_->RefreshViews();
    if (zut_GridBaseView* view = strip_->GetView()) view->WakeIdleWork();
  }
  if (table_ != nullptr) table_->InvalidateAll();
}

BrowserWindowSize zut_BrowserWin::PreferredSize(bool thumbnailsShown, int32_t side) {
  // The grid keeps room for a frame beside the measurements column: a window cascaded or
  // dragged to its least size still shows an image. A strip takes at most half of the room it
  // shares with the grid.
  BrowserWindowSize s{kListWidth + 25 + kMeasurementsWidth + kLeastGridSide,
                      29 + 18 + kToolBarHeight + kBottomBarHeight + kLeastGridSide};
  if (thumbnailsShown) {
    if (side == kGridSideTop || side == kGridSideBottom) {
      s.height += kLeastGridSide;
    } else {
      s.width += kLeastGridSide;
      s.height += 1;
    }
  }
  return s;
}

BrowserWindowSize zut_BrowserWin::FitSize(const BrowserWindowSize& preferred,
                                          const BrowserWindowSize& workArea,
                                          const BrowserWindowSize& frameInsets) {
  // The insets are the window frame's: the side border and the caption's height.
  const int32_t side = frameInsets.width, caption = frameInsets.height;
  const int32_t maxWidth = workArea.width - 4 * side - 2;
  const int32_t maxHeight = workArea.height - 2 * caption - 4 * side - 22;
  BrowserWindowSize s{std::max(preferred.width, kMinimumWidth),
                      std::max(preferred.height, kMinimumHeight)};
  s.width = std::max(std::min(s.width, maxWidth), kMinimumWidth);
  s.height = std::max(std::min(s.height, maxHeight), kMinimumHeight);
  return s;
}

void zut_BrowserWin::FitToScreen() {
  const CP_WindowRect work = CP_Desktop::Get().GetWorkArea();
  const BrowserWindowSize area{work.right - work.left, work.bottom - work.top};
  if (area.width <= 0 || area.height <= 0) return;
  const bool shown = !GetController().AreThumbnailsHidden();
  BrowserWindowSize least =
      FitSize(PreferredSize(shown, GetController().GetStripSide()), area, BrowserWindowSize{4, 24});
  // The window opens as large as the screen allows: the tool bar alone is over a thousand
  // pixels wide, and the list, the strip and the images all want the room.
  const BrowserWindowSize open = FitSize(area, area, BrowserWindowSize{4, 24});
  // At the least width the bars take more rows (the bottom one under a grid of the least
  // width at worst): the grid keeps its least height under them, as far as the screen allows.
  if (panel_ != nullptr) {
    const int32_t rows = panel_->ToolBarHeightAt(least.width) - kToolBarHeight +
                         panel_->BottomBarHeight(kLeastGridSide) - kBottomBarHeight;
    least.height = std::max(least.height, std::min(least.height + rows, open.height));
  }
  SetSizeLimits(CP_WindowSizeLimits{least.width, least.height, 4096, 4096});
  ResizeContent(std::max(open.width, least.width), std::max(open.height, least.height));
}
