#pragma once
// The DICOM data view's table: the elements of one file as a tree, one root row per group
// and one row per element under it, the items and elements of a sequence below its row.
// Private groups (odd numbers) are listed only when asked for. Choosing a row shows the
// element's description and its values in the two texts the table is given.

#include <cstdint>
#include <string>

#include "kit/CP_TreeTable.h"
#include "media/MediaTypes.h"
#include "windows/DOControllerPorts.h"

class CP_StaticText;
class dk_DicomBaseElem;
class zut_MultiLine;

class zut_DicomElemTable : public CP_TreeTable, public DOTablePort {
 public:
  // At most this many values of one element are shown, and this many rows below a sequence.
  static constexpr uint32_t kMaxValuesShown = 64;
  static constexpr int32_t kMaxDepth = 16;

  explicit zut_DicomElemTable(const CP_Frame& frame);

  // Where the chosen element's description and contents are shown; either may be null. While no
  // element is chosen they show the two hints.
  void SetDetailViews(CP_StaticText* description, zut_MultiLine* contents,
                      const std::string& descriptionHint = {},
                      const std::string& contentsHint = {});
  std::string GetDescriptionText() const;
  std::string GetContentsText() const;

  // DOTablePort
  int32_t RowCount() override { return static_cast<int32_t>(GetShownItems().size()); }
  int32_t SelectedRow() override;
  void SelectRow(int32_t row) override;
  void Deselect() override;
  int32_t SelectedRowLevel() override;
  void Redraw() override { Refresh(); }
  void ScrollToTop() override;
  void SetFile(dk_DicomBaseElem* file) override { file_ = file; }
  void SetShowPrivate(bool show) override { showPrivate_ = show; }
  // Reads the file's elements again; a file that cannot be read leaves the table empty.
  void Refill() override;
  void ExpandRootRows() override;
  void CollapseAll() override { CP_TreeTable::CollapseAll(); }
  bool SelectedElement(uint16_t* group, uint16_t* element, uint32_t* vr) override;

  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  // Shows the selected row's description and contents.
  void ShowSelection();

 private:
  dk_DicomBaseElem* file_ = nullptr;
  bool showPrivate_ = false;
  CP_StaticText* description_ = nullptr;
  zut_MultiLine* contents_ = nullptr;
  std::string descriptionHint_;
  std::string contentsHint_;
};
