#include "windows/zut_BrowserWin.h"

#include <algorithm>

#include "app/dk_Preferences.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_LoadProgress.h"
#include "dicom_model/dk_PatientListBuilder.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_BaseGridDoc.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_IndexGrid.h"
#include "documents/zut_IndexGridDoc.h"
#include "tables/zut_PatientTable.h"
#include "tables/zut_ProgressDlog.h"
#include "tables/zut_SplitterView.h"
#include "windows/zut_FrameGridWinPort.h"

// The frame grid as the controller drives it.
class zut_BrowserWin::GridPort : public DOFrameGridPort {
 public:
  explicit GridPort(zut_FrameGrid& grid) : grid_(grid) {}
  dk_M_Broadcaster* Broadcaster() override { return &grid_; }
  void SetSequence(dk_SequenceBase* sequence) override {
    shown_ = sequence;
    grid_.SetSequence(sequence);
    (void)grid_.Update(kGridChangeCellSize);
  }
  void NotifyFramesChanged(int32_t kind, int32_t target, bool redrawItems,
                           bool redrawCurrent) override {
    grid_.NotifyFramesChanged(target, kind, redrawItems, redrawCurrent);
  }
  void UpdateFrames(int32_t kind, int32_t first, int32_t last) override {
    (void)grid_.UpdateFrames(kind, first, last, true, true);
  }
  void RedrawFramesWithShapes() override { (void)grid_.RedrawFramesWithShapes(); }
  void RefreshAllItems() override { (void)grid_.RefreshAllItems(); }
  void ClearShapeSelection() override { grid_.ClearShapeSelection(false, true); }
  void ApplyLayout() override { grid_.ApplyLayout(true, false); }
  void GoToPreviousFrame() override { (void)grid_.GoToPreviousFrame(); }
  void GoToNextFrame() override { (void)grid_.GoToNextFrame(); }
  void GoToFirstFrame() override { (void)grid_.GoToFirstFrame(); }
  void GoToLastFrame() override { (void)grid_.GoToLastFrame(); }
  bool GetCurrentItem(dk_SequenceBase** sequence, int32_t* frame) override {
    if (shown_ == nullptr) return false;
    *sequence = shown_;
    *frame = shown_->GetCurrentFrame();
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
    (void)strip_.Update(kGridChangeCellSize);
  }
  int32_t GetCurrentItem() override {
    zut_IndexGridDoc* doc = strip_.GetIndexDoc();
    return doc != nullptr ? doc->GetActiveItem() : 0;
  }
  void SelectItem(int32_t item) override { (void)strip_.SelectItem(item, 0, true); }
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
  void Redraw() override { table_.Refresh(); }

 private:
  // The table's current row and its path mark.
  void Select(CP_TreeTableItem* row) {
    if (auto* item = dynamic_cast<zut_TableItem*>(row)) zut_ColoredTable::SelectItem(&table_, item);
  }

  zut_PatientTable& table_;
};

// The splitter's second pane: the frame grid fills it whenever the splitter or the window
// changes its size.
class zut_BrowserWin::GridArea : public CP_Pane {
 public:
  using CP_Pane::CP_Pane;
  zut_FrameGrid* grid = nullptr;
  zut_IndexGrid* strip = nullptr;
  int32_t stripThickness = 0;  // 0: the thumbnails are hidden
  void FrameChanged(const CP_Frame&, const CP_Frame& newFrame) override { Layout(newFrame); }
  // The strip on the left at its thickness, the frame grid in the rest.
  void Layout(const CP_Frame& f) {
    if (f.width <= 0 || f.height <= 0) return;
    const int32_t strip = std::min(stripThickness, f.width / 2);
    if (this->strip != nullptr && strip > 0)
      this->strip->SetFrame(CP_Frame{0, 0, strip, f.height}, true);
    if (grid != nullptr) grid->SetFrame(CP_Frame{0, strip, f.width - strip, f.height}, true);
  }
};

zut_BrowserWin::zut_BrowserWin(CP_M_Commander* superCommander, const std::string& title,
                               int32_t width, int32_t height, zut_Prefs* prefs)
    : zut_ImageWin(superCommander, title, width, height, prefs), prefs_(prefs) {
  OpenWindows().insert(OpenWindows().begin(), this);
  CP_Pane* content = GetContentPane();
  if (content == nullptr) return;
  const CP_Frame all = content->GetFrame();
  splitter_ = content->MakeSubPane<zut_SplitterView>(
      kListWidth, CP_Frame{0, 0, all.width, all.height}, int16_t{0},
      zut_SplitterView::kClickCollapses);
  CP_Pane* left = splitter_->MakeSubPane<CP_Pane>(CP_Frame{});
  auto* right = splitter_->MakeSubPane<GridArea>(CP_Frame{});
  splitter_->SetPanes(left, right);
  splitter_->SetMinimumSizes(120, 200);
  splitter_->SetAdorner(std::make_unique<zut_SplitterAdorner>(true));
  splitter_->SetSplitPosition(kListWidth);

  const CP_Frame l = left->GetFrame();
  table_ = left->MakeSubPane<zut_PatientTable>(CP_Frame{0, 0, l.width, l.height});
  splitter_->SetBindings(CP_Bindings{true, true, true, true});
  table_->SetBindings(CP_Bindings{true, true, true, true});

  const CP_Frame r = right->GetFrame();
  grid_ = std::make_unique<zut_FrameGrid>();
  zut_FrameGridProps props;
  props.bottom = static_cast<int16_t>(std::max<int32_t>(r.height, 1));
  props.right = static_cast<int16_t>(std::max<int32_t>(r.width, 1));
  props.barsBySide = 1;
  if (grid_->Create(props, right) != media::noErr) {
    grid_.reset();
    return;
  }
  grid_->SetFrame(CP_Frame{0, 0, r.width, r.height}, false);
  right->grid = grid_.get();
  gridArea_ = right;

  strip_ = std::make_unique<zut_IndexGrid>();
  zut_GridProps stripProps;
  stripProps.side = kGridSideLeft;
  stripProps.barsBySide = 1;
  stripProps.captionHeight = kIndexCaptionHeight;
  stripProps.lineCount = 1;
  stripProps.right = static_cast<int16_t>(kStripThickness);
  stripProps.bottom = static_cast<int16_t>(std::max<int32_t>(r.height, 1));
  if (strip_->Create(stripProps, right) == media::noErr) {
    right->strip = strip_.get();
    right->stripThickness = kStripThickness;
    stripPort_ = std::make_unique<StripPort>(*strip_);
  } else {
    strip_.reset();
  }
  right->Layout(right->GetFrame());
  gridPort_ = std::make_unique<GridPort>(*grid_);
  winGridPort_ = std::make_unique<zut_FrameGridWinPort>(*grid_);
  // The grid's notices (a frame drawn, the end of a run) reach the window's cine handling.
  grid_->CP_M_Broadcaster::AddListener(this);
  tablePort_ = std::make_unique<TablePort>(*table_);
  GetController().SetFrameGrid(gridPort_.get());
  GetController().SetPatientTable(tablePort_.get());
  if (stripPort_) GetController().SetIndexStrip(stripPort_.get());
  SetGridPort(winGridPort_.get());
}

std::vector<zut_BrowserWin*>& zut_BrowserWin::OpenWindows() {
  static std::vector<zut_BrowserWin*> windows;
  return windows;
}

zut_BrowserWin::~zut_BrowserWin() {
  std::erase(OpenWindows(), this);
  // The grid and the table point into the controller's patient list: both let go first.
  GetController().SetFrameGrid(nullptr);
  GetController().SetPatientTable(nullptr);
  GetController().SetIndexStrip(nullptr);
  SetGridPort(nullptr);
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
  }
}

void zut_BrowserWin::ShowCurrentItem() {
  if (grid_) grid_->SyncActiveItem(0, false);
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
    if (err == media::noErr && probe.ChildCount() == 1)
      err = root->LoadSingleFile(request.source, &controller);
    else if (err == media::noErr)
      err = kNothingToShowErr;
  } else {
    zut_SingleProgressDlog progress;
    dk_LoadProgress* previous = GetLoadProgress();
    SetLoadProgress(&progress);
    if (request.list == zut_BrowserList::Folder) {
      err = root->LoadFileSet(&controller, request.source, request.recursive);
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
  // A file that would not open, or a list without a single image: the user is told which.
  if (err != media::noErr || controller.GetFirstSequence() == nullptr)
    return ReportNothingToShow(request.list == zut_BrowserList::SingleFile);

  ApplyColumnPreference(request.list == zut_BrowserList::SingleFile);
  FillPatientTable(&controller, root->FirstChild(), table_);
  if (dk_SequenceBase* current = controller.GetCurrentSequence()) {
    tablePort_->SelectNode(current);
  } else {
    controller.SelectSequence(controller.GetFirstSequence());
  }
  table_->Refresh();
  return media::noErr;
}

void zut_BrowserWin::ApplyColumnPreference(bool singleFile) {
  if (splitter_ == nullptr) return;
  zut_Prefs* prefs = prefs_;
  const int32_t stored =
      prefs != nullptr && prefs->HasRecord() ? prefs->Record().explorerPaneWidth : -1;
  splitter_->SetSplitPosition(stored < 0 ? kDefaultListWidth : stored);
  // One file has no list worth a column, nor thumbnails.
  if (singleFile) GetController().SetThumbnailsHidden(true);
  if (gridArea_ != nullptr && GetController().AreThumbnailsHidden() && strip_) {
    strip_->HideScroller();
    gridArea_->stripThickness = 0;
    gridArea_->Layout(gridArea_->GetFrame());
  }
  if (singleFile || stored == 0) {
    if (!splitter_->IsCollapsed()) splitter_->Collapse();
  } else if (splitter_->IsCollapsed()) {
    splitter_->Expand();
  }
}
