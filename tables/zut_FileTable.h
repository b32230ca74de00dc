#pragma once
// The browser window's file list: the opened folder in directory order, one row per
// sub-folder and per image file. A sub-folder is read when its row is first opened. Each file
// row stands for a one-file sequence of the controller's files view; a click on a row tells
// the window's controller which node was chosen (family 20, code 19, the node as payload).

#include <cstdint>

#include "app/dk_FileSpec.h"
#include "dicom_model/dk_Message.h"
#include "tables/zut_ColoredTable.h"
#include "tables/zut_TableItem.h"

class dk_DicomBaseElem;
class dk_FolderElem;
class dk_SequenceBase;

class zut_FileTableItem : public zut_TableListItem, public dk_M_Broadcaster {
 public:
  zut_FileTableItem(dk_DicomBaseElem* node, int16_t icon, dk_M_Listener* controller);
  dk_DicomBaseElem* GetNode() const { return static_cast<dk_DicomBaseElem*>(data); }
  void Chosen() override;
};

// A sub-folder: its node is a folder element under the parent folder's node.
class zut_FileTableDirItem : public zut_FileTableItem {
 public:
  zut_FileTableDirItem(dk_FolderElem* node, dk_M_Listener* controller);
  bool HasChildren() const override { return true; }
  bool IsFolder() const override { return true; }
  // Reads the folder the first time, then opens or closes the row.
  void ToggleExpand() override;
  // Lists the folder under this row once.
  void FillChildren();

 private:
  dk_M_Listener* controller_;
};

// An image file: its node is a one-file sequence under the parent folder's node.
class zut_FileTableFileItem : public zut_FileTableItem {
 public:
  using zut_FileTableItem::zut_FileTableItem;
  bool HasChildren() const override { return false; }
};

class zut_FileTable : public zut_TreeListTable {
 public:
  explicit zut_FileTable(const CP_Frame& frame);

  // Queries on the current row; false without one.
  bool IsFileSelected() const;
  bool SelectedFileHasFrames() const;
  bool SelectedFileIsDicom() const;
  dk_SequenceBase* SelectedSequence() const;
};

// Lists one folder under a parent row (null: at the top) into the folder node: a row and a
// folder node per sub-folder, a row and a one-file sequence per file that opens as an image.
// Hidden entries and files that do not open are left out. The node is marked as listed.
void ScanFolderIntoFileTable(zut_FileTableItem* parentRow, dk_M_Listener* controller,
                             dk_FolderElem* folder, zut_FileTable* table);
// The one row of a window opened on a single file.
void AddSingleFileRow(dk_FolderElem* folder, dk_M_Listener* controller, const dk_FileSpec& file,
                      zut_FileTable* table);
