#pragma once
// The browser window's patient table: patients, studies, series and sequences as a tree in
// the patient list's own order. A click on a row tells the window's controller which node was
// chosen (family 19, code 1, the node as payload); the controller shows it and moves the
// current-path mark.

#include <cstdint>

#include "dicom_model/dk_Message.h"
#include "tables/zut_ColoredTable.h"
#include "tables/zut_TableItem.h"

class dk_DicomBaseElem;

// A row of the patient table; its broadcaster's listener is the window's controller.
class zut_PatientTableItem : public zut_TableListItem, public dk_M_Broadcaster {
 public:
  zut_PatientTableItem(dk_DicomBaseElem* node, int16_t icon, dk_M_Listener* controller);

  dk_DicomBaseElem* GetNode() const { return static_cast<dk_DicomBaseElem*>(data); }
  // Tells the listeners that the row was chosen.
  void Chosen() override;
  // The node's title.
  std::string NewLabel() const;

 protected:
  bool CutsLabelToRoom() const override { return true; }
};

// Sequence rows (and file rows under a sequence).
class zut_PatientTableFileItem : public zut_PatientTableItem {
 public:
  using zut_PatientTableItem::zut_PatientTableItem;
  bool HasChildren() const override { return false; }
  void DrawRow(const CP_Frame& row) override;
  CP_Frame ContentRect(const CP_Frame& row) const override;

  // One sequence row under a group row, right after `insertAfter` (null: last). Shown at once
  // when `showNow`; a collapsed parent is opened. Answers the new row.
  static zut_PatientTableFileItem* Create(zut_PatientTableItem* insertAfter,
                                          zut_ColoredTable* table, zut_PatientTableItem* parent,
                                          dk_DicomBaseElem* node, dk_M_Listener* controller,
                                          bool showNow);
  // Rows for the parts of a split sequence, each right after the previous one; answers the
  // last row made (`insertAfter` when none).
  static zut_PatientTableItem* CreateChain(dk_M_Listener* controller, zut_PatientTableItem* parent,
                                           dk_DicomBaseElem* firstPart, zut_ColoredTable* table,
                                           zut_PatientTableItem* insertAfter);
};

// Patient, study and series rows.
class zut_PatientTableGroupItem : public zut_PatientTableItem {
 public:
  using zut_PatientTableItem::zut_PatientTableItem;
  bool HasChildren() const override { return true; }
  void DrawRow(const CP_Frame& row) override;
  CP_Frame ContentRect(const CP_Frame& row) const override;
};

class zut_PatientTable : public zut_TreeListTable {
 public:
  static constexpr int32_t kSignColumn = 36;    // signs sit this far left of the right edge
  static constexpr int32_t kSignReserve = 19;   // a sign takes this much of the label
  static constexpr int32_t kUsableMargin = 19;  // labels end this far left of the right edge

  explicit zut_PatientTable(const CP_Frame& frame);

  // Queries on the row under the last context click; false without one.
  bool IsFileRowSelected() const;
  bool IsSeriesRowSelected() const;
  bool SelectionIsMIPSequence() const;
  bool SelectionIsMPRSequence() const;
  // Opens the file of the file row under the last context click in a browser window of its
  // own; paramErr when that row is not a file row.
  int32_t OpenSelectedFileInNewWindow();
};

// Rows for the node and every following sibling under `parent`; answers the last row made.
zut_PatientTableItem* AddSequenceRows(dk_M_Listener* controller, zut_PatientTableItem* parent,
                                      dk_DicomBaseElem* first, zut_ColoredTable* table);
// Builds every row of the patient list starting at its first patient, then marks the first
// sequence of the first patient as the current row.
void FillPatientTable(dk_M_Listener* controller, dk_DicomBaseElem* firstPatient,
                      zut_PatientTable* table);
