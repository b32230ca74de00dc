#pragma once
// The DICOM data view's table: the header of one file as a tree, one row per group of the data
// set, the group's elements under it, the items of a sequence under the sequence's row and the
// groups of an item's elements under the item. Only the groups are made when the table fills;
// every other row is made when its parent is first opened. Private groups (odd numbers) are
// listed only while asked for. Choosing a row shows its description and its contents in the
// two texts the table is given.

#include <cstdint>
#include <string>

#include "dicom_model/dk_DicomParserCalls.h"
#include "media/MediaTypes.h"
#include "tables/zut_ColoredTable.h"
#include "tables/zut_TableItem.h"
#include "windows/DOControllerPorts.h"

class CP_StaticText;
class dk_DicomBaseElem;
class zut_MultiLine;
class zut_DicomElemTable;

// A group of elements under the data set or under an item.
class zut_DicomGroupItem : public zut_TableItem {
 public:
  zut_DicomGroupItem(dicom::DicomElementRef parent, uint16_t group, bool showPrivate);
  bool HasChildren() const override { return elementCount > 0; }
  // Makes the group's element rows the first time.
  void InsertChildrenIntoView() override;
  void Chosen() override { ShowDetails(); }
  void DrawIcon(const CP_Frame& iconRect) override;
  void ShowDetails();

  int32_t elementCount = 0;  // shown elements of the group under the same parent
  dicom::DicomElementRef firstElement = nullptr;
  dicom::DicomElementRef parentRef;  // null for the data set's top level
  uint16_t group;
  uint16_t firstElementNumber = 0;
  std::string description;
  media::FourCC vrCode = 'VRND';
  bool showPrivate;
};

// An element, or an item of a sequence.
class zut_DicomElemItem : public zut_TableItem {
 public:
  zut_DicomElemItem(dicom::DicomElementRef element, dicom::DicomElementRef parent, uint16_t group,
                    uint16_t elementNumber, bool showPrivate);
  bool HasChildren() const override { return vrCode == 'VRSQ' || vrCode == 'VRS1'; }
  // Makes the items of a sequence, or the groups of an item, the first time.
  void InsertChildrenIntoView() override;
  void Chosen() override { ShowDetails(); }
  void DrawIcon(const CP_Frame& iconRect) override;
  void ShowDetails();

  dicom::DicomElementRef elementRef;
  dicom::DicomElementRef parentRef;
  uint16_t group;
  uint16_t elementNumber;
  media::FourCC vr = 'VRND';  // as the dictionary gives it
  std::string description;    // the dictionary's name of the element
  int32_t itemIndex = 0;      // 1-based, for the items of a sequence
  media::FourCC vrCode = 'VRND';
  bool showPrivate;
};

class zut_DicomElemTable : public zut_ColoredTable, public DOTablePort {
 public:
  // The icons of the table's rows.
  enum : int16_t { kIconClosed = 1, kIconOpenGroup = 2, kIconElement = 3, kIconItem = 4 };

  explicit zut_DicomElemTable(const CP_Frame& frame);

  // Where the chosen element's description and contents are shown; either may be null. While no
  // row is chosen they show the two hints.
  void SetDetailViews(CP_StaticText* description, zut_MultiLine* contents,
                      const std::string& descriptionHint = {},
                      const std::string& contentsHint = {});
  std::string GetDescriptionText() const;
  std::string GetContentsText() const;
  // Writes the two texts (lines separated by "\r\n" or "\n").
  void ShowTexts(const std::string& description, const std::string& contents);

  media::ComponentInstance GetParser() const { return parser_; }
  bool GetShowPrivate() const { return showPrivate_; }
  bool NeedsRefill() const { return needsRefill_; }
  // Makes the top-level group rows of the current parser; nothing without one.
  void Fill();

  // DOTablePort
  int32_t RowCount() override { return static_cast<int32_t>(GetShownItems().size()); }
  int32_t SelectedRow() override;
  void SelectRow(int32_t row) override;
  void Deselect() override;
  int32_t SelectedRowLevel() override;
  void Redraw() override { Refresh(); }
  void ScrollToTop() override;
  void SetFile(dk_DicomBaseElem* file) override;
  void SetShowPrivate(bool show) override;
  // Clears the table and fills it again from the file's parser.
  void Refill() override;
  void ExpandRootRows() override;
  void CollapseAll() override { CP_TreeTable::CollapseAll(); }
  bool SelectedElement(uint16_t* group, uint16_t* element, uint32_t* vr) override;

  // The kit's selection, then the chosen row shows its texts.
  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  bool HandleKeyPress(int32_t key, char32_t ch, int32_t modifiers) override;
  // Shows the selected row's texts, or the hints without one.
  void ShowSelection();

 private:
  dk_DicomBaseElem* file_ = nullptr;
  media::ComponentInstance parser_ = nullptr;
  bool showPrivate_ = true;
  bool needsRefill_ = true;
  CP_StaticText* description_ = nullptr;
  zut_MultiLine* contents_ = nullptr;
  std::string descriptionHint_;
  std::string contentsHint_;
};
