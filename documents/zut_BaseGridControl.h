#pragma once
// A grid control: the non-visual owner of a grid document, and the grid's face to its window.
// It builds a scroller and a grid view from a props record, places the grid on a side of the
// window (which decides the document's orientation), relays what the view reports, and answers
// queries about the item last clicked with the context button.
//
// The view belongs to the pane tree and may go first: its destruction notice clears the
// control's pointers, and every operation checks them.

#include <cstdint>
#include <memory>
#include <string>

#include "documents/zut_BaseGridDoc.h"
#include "documents/zut_GridBaseView.h"
#include "documents/zut_GridProps.h"
#include "documents/zut_GridScroller.h"
#include "kit/CP_Broadcaster.h"

class CP_ToolTipManager;
class dk_ImageSource;

// Shows `text` as the tip of a grid's view `pane` for the cell under the pointer, through the
// manager (which may keep tips off); without a manager the pane simply takes the tip.
void ShowGridItemToolTip(CP_ToolTipManager* manager, const std::string& text, CP_Pane* pane);

class zut_BaseGridControl : public CP_M_Broadcaster, public CP_M_Listener {
 public:
  explicit zut_BaseGridControl(std::unique_ptr<zut_BaseGridDoc> document);
  ~zut_BaseGridControl() override;

  virtual bool Update(int32_t changeKind);
  [[nodiscard]] virtual media::OSErr Relayout() { return media::noErr; }
  virtual void ShowScroller();
  virtual void HideScroller();
  virtual void ShowItemTip(int32_t item, const CP_Point& where) {}
  // Takes the item's tip off the view.
  void HideItemTip();
  [[nodiscard]] virtual media::OSErr SetCellSize(int16_t width, int16_t height);
  virtual void SetFrame(const CP_Frame& frame, bool refresh);
  [[nodiscard]] virtual media::OSErr OpenContextItemFile() { return media::paramErr; }
  virtual void GetContextItem(int32_t* item) const;
  virtual void FitCellsToView() {}

  [[nodiscard]] media::OSErr SetPlacement(int32_t side, bool relayout);
  // The view shows the ready document; active, the window it lies in is the active one too.
  bool IsViewShown() const;
  bool IsViewActive() const;
  void RefreshViews();
  // Marks every item in sight for a redraw, active or not, and repaints.
  void RefreshVisibleItems();
  bool ScrollToItem(int32_t item);
  dk_ImageSource* GetCurrentImageSource() const;
  bool IsCurrentSourceDicom() const;
  // Despite its name, true for any exportable image: an open source with a frame that is not
  // a DICOMDIR (a source made from memory has no file and counts).
  bool IsCurrentImageNonDicom() const;
  bool CurrentImageHasFile() const;
  [[nodiscard]] media::OSErr SetCaptionHeight(int16_t height);
  void ListenToMessage(const CP_Message& message) override;

  // The preferences the grid follows (item tips, and what its document draws by); not owned,
  // null: the defaults. Handed on to the document.
  void SetPrefs(const zut_Prefs* prefs);
  const zut_Prefs* GetPrefs() const { return document_ ? document_->GetPrefs() : nullptr; }

  zut_BaseGridDoc* GetDocument() const { return document_.get(); }
  zut_GridBaseView* GetView() const { return view_; }
  zut_GridScroller* GetScroller() const { return scroller_; }
  bool IsCreated() const { return ready_; }
  int32_t GetSide() const { return side_; }
  const zut_GridProps& GetProps() const { return props_; }

 protected:
  // The shared steps of Create: checks the props, builds the scroller and the view (made by
  // `makeView` at the given frame), binds the document and places the grid. No panes are made
  // for invalid props.
  template <typename View>
  [[nodiscard]] media::OSErr CreateParts(const zut_GridProps& props, CP_Pane* parent,
                                         View** madeView);
  void SetReady(bool ready) { ready_ = ready; }

 private:
  [[nodiscard]] media::OSErr FinishParts(const zut_GridProps& props, zut_GridBaseView* view);
  [[nodiscard]] media::OSErr MakeScroller(const zut_GridProps& props, CP_Pane* parent);

  zut_GridScroller* scroller_ = nullptr;
  zut_GridBaseView* view_ = nullptr;
  std::unique_ptr<zut_BaseGridDoc> document_;
  bool ready_ = false;
  uint8_t showTips_ = 0;
  int32_t side_ = 0;
  zut_GridProps props_;
};

template <typename View>
media::OSErr zut_BaseGridControl::CreateParts(const zut_GridProps& props, CP_Pane* parent,
                                              View** madeView) {
  if (!props.IsValid() || parent == nullptr) return media::paramErr;
  props_ = props;
  media::OSErr err = MakeScroller(props, parent);
  if (err != media::noErr) return err;
  CP_Frame local = scroller_->GetLocalFrame();
  View* view = scroller_->MakeSubPane<View>(CP_Frame{0, 0, local.width, local.height});
  *madeView = view;
  return FinishParts(props, view);
}
