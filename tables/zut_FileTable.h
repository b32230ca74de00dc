#pragma once
// The browser window's file list: the opened folder in directory order, one row per
// sub-folder and per file that opens as an image (DICOM or any picture the media layer reads).
// A sub-folder is read when its row is first opened. Each file row stands for a one-file
// sequence of the controller's files view; a click on a row tells the window's controller which
// node was chosen (family 20, code 19, the node as payload).
//
// A long folder is read under the shared progress dialog ("Creating file list..."); a stop
// leaves the rows read so far, and the folder is read again, for the entries still missing,
// when it is next opened.

#include <cstdint>
#include <string>

#include "app/dk_FileSpec.h"
#include "dicom_model/dk_Message.h"
#include "tables/zut_ColoredTable.h"
#include "tables/zut_TableItem.h"

class dk_DicomBaseElem;
class dk_FolderElem;
class dk_SequenceBase;

class zut_FileTableBaseItem : public zut_TableListItem, public dk_M_Broadcaster {
 public:
  zut_FileTableBaseItem(dk_DicomBaseElem* node, int16_t icon, dk_M_Listener* controller);
  dk_DicomBaseElem* GetNode() const { return static_cast<dk_DicomBaseElem*>(data); }
  void Chosen() override;
  // The kit's row with the label ending before the sign, then the current-path sign near the
  // right edge.
  void DrawRow(const CP_Frame& row) override;

 protected:
  bool CutsLabelToRoom() const override { return true; }
  virtual bool ShowsCurrentPathSign() const = 0;
};

// A sub-folder: its node is a folder element under the parent folder's node.
class zut_FileTableDirItem : public zut_FileTableBaseItem {
 public:
  zut_FileTableDirItem(dk_FolderElem* node, dk_M_Listener* controller);
  bool HasChildren() const override { return true; }
  bool IsFolder() const override { return true; }
  // Reads the folder (again, when a stopped read left it unfinished) before the row opens.
  void InsertChildrenIntoView() override { FillChildren(); }
  // Lists the folder under this row unless it was read whole before.
  void FillChildren();

 protected:
  bool ShowsCurrentPathSign() const override { return onCurrentPath == 1 && !IsExpanded(); }

 private:
  dk_M_Listener* controller_;
};

// A file: its node is a one-file sequence under the parent folder's node.
class zut_FileTableFileItem : public zut_FileTableBaseItem {
 public:
  using zut_FileTableBaseItem::zut_FileTableBaseItem;
  bool HasChildren() const override { return false; }
  // The file's name, in red while the row is the current row.
  void DrawText(const CP_Frame& rect) override;

 protected:
  bool ShowsCurrentPathSign() const override { return onCurrentPath == 1; }
};

class zut_FileTable : public zut_TreeListTable {
 public:
  explicit zut_FileTable(const CP_Frame& frame);

  // The patient list whose open files the table shares instead of opening them again.
  void SetSharedSources(dk_DicomBaseElem* patientList) { sharedSources_ = patientList; }
  dk_DicomBaseElem* GetSharedSources() const { return sharedSources_; }

  // Queries on the row under the last context click; false without one.
  bool IsFileSelected() const;
  bool SelectedFileHasFrames() const;
  bool SelectedFileIsDicom() const;
  // The node of the row under the last context click, null without one.
  dk_DicomBaseElem* HitNode() const;
  // Opens the hit row in a window of its own: a folder row's folder, a file row's file. 0, or
  // -50 without a hit row.
  int32_t OpenSelectedInNewWindow();
  // The sequence of the current row, null when it is not a file row.
  dk_SequenceBase* SelectedSequence() const;

 private:
  dk_DicomBaseElem* sharedSources_ = nullptr;
};

// Lists one folder under a parent row (null: at the top) into the folder node: a row and a
// folder node per sub-folder, a row and a one-file sequence per file that opens as an image.
// Hidden entries and files that do not open are left out; entries already listed are kept.
// A running progress dialog moves one step per entry, and its stop ends the listing with the
// folder marked as not read whole. Answers whether the folder was read whole.
bool ScanFolderIntoFileTable(zut_FileTableBaseItem* parentRow, dk_M_Listener* controller,
                             dk_FolderElem* folder, zut_FileTable* table);
// The same under the shared progress dialog, which is made (and removed at the end) when none is
// running: "Creating file list..." with a step per entry of the folder.
bool ScanFolderWithProgress(zut_FileTableBaseItem* parentRow, dk_M_Listener* controller,
                            dk_FolderElem* folder, zut_FileTable* table);
// The one row of a window opened on a single file.
void AddSingleFileRow(dk_FolderElem* folder, dk_M_Listener* controller, const dk_FileSpec& file,
                      zut_FileTable* table);
