#pragma once
// The index strip: a row or column of thumbnails, one per sequence of the element a browser
// window shows. A press on a thumbnail asks the window's controller to show that sequence. The
// strip can sit on any side of the window; moving it between a side and the top or bottom
// rebuilds its scroller with the other bar and keeps its context menu and colours.

#include <cstdint>

#include "dicom_model/dk_Message.h"
#include "documents/zut_BaseGridControl.h"
#include "documents/zut_IndexGridDoc.h"
#include "documents/zut_IndexStripView.h"

class dk_DicomBaseElem;
class dk_FileSpec;
class dk_SequenceBase;

// The message to the window's controller: show sequence N of the strip's element.
namespace index_strip_msg {
constexpr int32_t kFamily = 23;
constexpr int32_t kShowSequence = 18;
}  // namespace index_strip_msg

// Height of the title under each thumbnail.
constexpr int16_t kIndexCaptionHeight = 13;

// Change kind that asks for every rebuild at once.
constexpr int32_t kIndexChangeAll = 32;

// How thick a strip on `side` is with this frame: its width on the left or right, its height
// at the top or bottom.
int32_t StripThickness(int32_t side, const CP_Frame& frame);
// The strip's frame on `side` of `area` with the given thickness.
CP_Frame StripFrameForSide(int32_t side, int32_t thickness, const CP_Frame& area);

class zut_IndexGrid : public zut_BaseGridControl, public dk_M_Broadcaster {
 public:
  zut_IndexGrid();
  ~zut_IndexGrid() override;

  [[nodiscard]] media::OSErr Create(const zut_GridProps& props, CP_Pane* parent);

  bool Update(int32_t changeKind) override;
  [[nodiscard]] media::OSErr Relayout() override;
  void ShowScroller() override;
  void HideScroller() override;
  void ShowItemTip(int32_t item, const CP_Point& where) override;
  void FitCellsToView() override;
  void ListenToMessage(const CP_Message& message) override;
  // Opens the file of the thumbnail last clicked with the context button; paramErr when it has
  // none.
  [[nodiscard]] media::OSErr OpenContextItemFile() override;
  [[nodiscard]] media::OSErr GetContextItemFileSpec(dk_FileSpec* out) const;

  // Shows the sequences of this element (a patient, study, series or folder).
  void SetSequence(dk_SequenceParent* element);
  bool SelectItem(int32_t item, int32_t scrollKind, bool redraw);
  // The item under the last context click and its sequence (null and 0 when none).
  void GetContextSequence(dk_DicomBaseElem** sequence, int32_t* item) const;
  bool IsCurrentItemProjection() const;
  bool IsCurrentItemReformat() const;
  // Moves the strip to `side` of `area` (the room the window gives the strip's side), keeping
  // its thickness: a strip moved between the left and the right keeps its width, one moved
  // from a side to the top or bottom takes its width as its height.
  [[nodiscard]] media::OSErr MoveToSide(int32_t side, const CP_Frame& area);

  // A pane shown and hidden together with the strip (its title bar); not owned.
  void SetCompanionPane(CP_Pane* pane) { companion_ = pane; }

  zut_IndexGridDoc* GetIndexDoc() const { return static_cast<zut_IndexGridDoc*>(GetDocument()); }
  zut_IndexStripView* GetStripView() const { return static_cast<zut_IndexStripView*>(GetView()); }

 private:
  int32_t ContextSequenceType() const;

  CP_Pane* companion_ = nullptr;  // not owned
  CP_Pane* parent_ = nullptr;     // not owned; where the scroller lives
  zut_GridProps props_;
};
