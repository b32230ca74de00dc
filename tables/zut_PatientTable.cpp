/*
 * Builds, draws and queries the tree of patients, studies, series and sequences. FillPatientTable
 * walks the node tree and adds a row per node, each row keeping its node in data; labels, marks
 * and the queries on the hit row read it back through GetNode. Rows are told apart by level:
 * patient 0, study 1, series 2, sequence 3, file 4. A sequence whose series has no row of its own
 * sits at level 2 instead, so code that handles level 2 must also look at the node.
 */
#include "tables/zut_PatientTable.h"

#include <memory>
#include <string>

#include "app/zut_Open.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "media/QuickDraw.h"
#include "tables/zut_TableIcons.h"

namespace {
constexpr size_t kTitleSize = 1024;

// Null when the node is of another kind or the row has no node, so callers must test the result.
dk_SequenceBase* SequenceOf(const zut_PatientTableItem* row) {
  return dynamic_cast<dk_SequenceBase*>(row->GetNode());
}

// Whether a sequence row shows the marked sign: a sequence under a series row, or one that
// stands for its series directly under the study.
bool MayShowMark(const zut_PatientTableItem* row) {
  const int32_t level = row->GetLevel();
  if (level == 3) return true;
  // Level 2 holds both series rows and sequences directly under a study, so the level alone cannot
  // decide; the node's modality does.
  return level == 2 && row->GetNode() != nullptr &&
         !dk_ModalityTable::IsPerFileModality(row->GetNode()->GetModality());
}

// Leaves the drawing colour black for the icon and text that follow.
void FillBackground(const zut_ColoredTable* table, const CP_Frame& r) {
  const CP_RGBColor bg = table->GetBackgroundColor();
  media::RGBForeColor(&bg);
  const media::Rect rect = media::MakeRect(r.top, r.left, r.Bottom(), r.Right());
  media::PaintRect(&rect);
  media::ForeColor(media::blackColor);
}
}  // namespace

zut_PatientTableItem::zut_PatientTableItem(dk_DicomBaseElem* node, int16_t icon,
                                           dk_M_Listener* controller) {
  data = node;
  iconIndex = icon;
  if (controller != nullptr) dk_M_Broadcaster::AddListener(this, controller);
}

void zut_PatientTableItem::Chosen() {
  dk_Message message(kMsgCodePatientRowChosen, kMsgFamilyPatientRowChosen, this, GetNode());
  BroadcastMessage(&message);
}

std::string zut_PatientTableItem::NewLabel() const {
  if (GetNode() == nullptr) return std::string();
  // Patients are tested first because their list title comes from a call of its own; the other
  // nodes fill a character buffer.
  if (auto* patient = dynamic_cast<dk_Patient*>(GetNode())) return patient->GetListTitle();
  char title[kTitleSize] = {};
  GetNode()->GetTitle(title);
  // The last byte is set again after the call, so the string ends within the 1024 bytes even if
  // the title filled the buffer.
  title[kTitleSize - 1] = '\0';
  return title;
}

CP_Frame zut_PatientTableFileItem::ContentRect(const CP_Frame& row) const {
  CP_Frame c = zut_TableItem::ContentRect(row);
  // Content narrower than 23 pixels gets width 0 rather than a negative one.
  c.width = std::max(0, c.width - 23);
  return c;
}

void zut_PatientTableFileItem::DrawRow(const CP_Frame& row) {
  auto* table = GetColoredTable();
  if (table == nullptr) return;
  const int32_t right = table->GetFrame().width;
  FillBackground(table, row);
  DrawIcon(IconRect(row));
  // Each sign that will be shown takes one kSignReserve from the label's room, so a marked row on
  // the current path loses two. This has to be known before the text is drawn.
  int32_t reserved = 0;
  bool marked = false;
  if (MayShowMark(this)) {
    if (dk_SequenceBase* s = SequenceOf(this); s != nullptr && s->IsMarked()) {
      marked = true;
      reserved += zut_PatientTable::kSignReserve;
    }
  }
  if (onCurrentPath == 1) reserved += zut_PatientTable::kSignReserve;
  // The label is made once and then kept, so a title that changes later shows only after the label
  // is set anew.
  if (GetLabel().empty()) SetLabel(NewLabel());
  CP_Frame text = TextRect(row);
  const int32_t textRight = right - zut_PatientTable::kUsableMargin - reserved;
  text.width = std::max(0, textRight - text.left);
  DrawText(text);
  // Signs are placed from the right edge inwards. The marked sign takes the outer column and
  // pushes the current-path sign left by its size plus 2 pixels; without a mark the current-path
  // sign takes the outer column itself.
  int32_t signLeft = right - zut_PatientTable::kSignColumn;
  if (marked) {
    zut_TableIcons::DrawIcon(zut_TableIcons::kMarked, signLeft,
                             row.top + (row.height - zut_TableIcons::kIconHeight) / 2);
    signLeft -= zut_TableIcons::kSignSize + 2;
  }
  if (onCurrentPath == 1) zut_TableIcons::DrawCurrentPathSign(signLeft, row.top + 2);
}

CP_Frame zut_PatientTableGroupItem::ContentRect(const CP_Frame& row) const {
  CP_Frame c = zut_TableItem::ContentRect(row);
  // A closed row gives up 23 pixels on the right, where its current-path sign may stand; an open
  // row shows no sign and keeps the full width.
  const int32_t right = IsExpanded() ? row.Right() : row.Right() - 23;
  c.width = std::max(0, right - c.left);
  return c;
}

void zut_PatientTableGroupItem::DrawRow(const CP_Frame& row) {
  auto* table = GetColoredTable();
  if (table == nullptr) return;
  FillBackground(table, row);
  DrawExpandMark(row);
  DrawIcon(IconRect(row));
  // Unlike a file row, a group row makes its label again at each drawing, so a changed title
  // appears with the next redraw.
  SetLabel(NewLabel());
  CP_Frame text = TextRect(row);
  const int32_t textRight =
      table->GetFrame().width - zut_PatientTable::kUsableMargin - zut_PatientTable::kSignReserve;
  // The text ends at the content's edge or at the sign's reserve, whichever is further left. The
  // reserve is kept even when no sign is drawn.
  text.width = std::max(0, std::min(text.Right(), textRight) - text.left);
  DrawText(text);
  // A closed branch that holds the current sequence shows the sign on its own row.
  const int32_t signLeft = table->GetFrame().width - zut_PatientTable::kSignColumn;
  if (!IsExpanded() && onCurrentPath == 1)
    zut_TableIcons::DrawCurrentPathSign(signLeft, row.top + 2);
}

zut_PatientTable::zut_PatientTable(const CP_Frame& frame) : zut_TreeListTable(frame) {}

bool zut_PatientTable::IsFileRowSelected() const {
  return GetHitRow() != nullptr && GetHitRow()->GetLevel() == 4;
}

bool zut_PatientTable::IsSeriesRowSelected() const {
  const auto* row = dynamic_cast<zut_PatientTableItem*>(GetHitRow());
  // The cast gives null both without a hit row and for a row of another class, so one test covers
  // the two cases.
  if (row == nullptr) return false;
  const int32_t level = row->GetLevel();
  if (level == 3) return true;
  return level == 2 && row->GetNode() != nullptr &&
         !dk_ModalityTable::IsPerFileModality(row->GetNode()->GetModality());
}

bool zut_PatientTable::SelectionIsMIPSequence() const {
  const auto* row = dynamic_cast<zut_PatientTableItem*>(GetHitRow());
  // Level 2 is accepted because a sequence may sit directly under its study; a series row at that
  // level drops out below, unless its node is a sequence.
  if (row == nullptr || (row->GetLevel() != 2 && row->GetLevel() != 3)) return false;
  const dk_SequenceBase* s = SequenceOf(row);
  if (s == nullptr) return false;
  const int32_t kind = s->GetSequenceType();
  return kind == kSequenceMIP || kind == kSequenceMinIP || kind == kSequenceProjection;
}

bool zut_PatientTable::SelectionIsMPRSequence() const {
  const auto* row = dynamic_cast<zut_PatientTableItem*>(GetHitRow());
  if (row == nullptr) return false;
  // A file row answers for the sequence it belongs to, so the test moves to its parent. Other rows
  // must be at level 3.
  if (row->GetLevel() == 4)
    row = dynamic_cast<zut_PatientTableItem*>(row->GetParent());
  else if (row->GetLevel() != 3)
    return false;
  const dk_SequenceBase* s = row != nullptr ? SequenceOf(row) : nullptr;
  if (s == nullptr) return false;
  const int32_t kind = s->GetSequenceType();
  return kind == kSequenceMPRX || kind == kSequenceMPRY;
}

int32_t zut_PatientTable::OpenSelectedFileInNewWindow() {
  if (!IsFileRowSelected()) return media::paramErr;
  const auto* row = dynamic_cast<zut_PatientTableItem*>(GetHitRow());
  auto* file = row != nullptr ? dynamic_cast<dk_ImageFile*>(row->GetNode()) : nullptr;
  dk_FileSpec spec;
  // The checks run in this order because each needs the one before it, and GetFileSpec must
  // succeed before spec is passed on. A failure at any step gives the same paramErr.
  if (file == nullptr || file->GetImageSource() == nullptr ||
      file->GetImageSource()->GetFileSpec(spec) != media::noErr)
    return media::paramErr;
  OpenDocument(&spec, kOpenImageFile);
  return media::noErr;
}

zut_PatientTableFileItem* zut_PatientTableFileItem::Create(
    zut_PatientTableItem* insertAfter, zut_ColoredTable* table, zut_PatientTableItem* parent,
    dk_DicomBaseElem* node, dk_M_Listener* controller, bool showNow) {
  if (table == nullptr || parent == nullptr) return nullptr;
  // The table takes ownership of the new row; the returned pointer is for use only and must not be
  // deleted. The static cast relies on AddRow handing back the very row it was given.
  auto* row = static_cast<zut_PatientTableFileItem*>(zut_ColoredTable::AddRow(
      table,
      std::make_unique<zut_PatientTableFileItem>(node, zut_TableIcons::kSequence, controller),
      parent, insertAfter));
  // Both ways place the row after `insertAfter`; only a shown row is drawn at once.
  if (!parent->IsExpanded()) (void)ExpandTableItem(parent);  // already shown is fine
  if (showNow) table->RedrawRow(row);
  return row;
}

zut_PatientTableItem* zut_PatientTableFileItem::CreateChain(dk_M_Listener* controller,
                                                            zut_PatientTableItem* parent,
                                                            dk_DicomBaseElem* firstPart,
                                                            zut_ColoredTable* table,
                                                            zut_PatientTableItem* insertAfter) {
  auto* first = dynamic_cast<dk_SequenceBase*>(firstPart);
  zut_PatientTableItem* last = insertAfter;
  if (first == nullptr || table == nullptr || parent == nullptr) return last;
  // The first part's count limits the walk: with a count of 3 at most three rows are added, even
  // if more siblings follow. A node that is no sequence, or has a count of 0, ends it sooner.
  int32_t count = first->GetSplitPartCount();
  dk_DicomBaseElem* node = firstPart;
  while (count > 0 && node != nullptr) {
    auto* part = dynamic_cast<dk_SequenceBase*>(node);
    if (part == nullptr || part->GetSplitPartCount() == 0) break;
    // Each new row becomes the insertion point of the next, which keeps the parts in node order.
    // The parent is not opened here, unlike in Create.
    last = static_cast<zut_PatientTableItem*>(zut_ColoredTable::AddRow(
        table,
        std::make_unique<zut_PatientTableFileItem>(node, zut_TableIcons::kSequence, controller),
        parent, last));
    --count;
    node = node->Next();
  }
  // When no part was added this is still insertAfter, so a caller can go on inserting from the
  // result either way.
  return last;
}

// Adds a row for the given node and each sibling after it, then opens the parent once. With no
// nodes the parent stays as it was and the result is null.
zut_PatientTableItem* AddSequenceRows(dk_M_Listener* controller, zut_PatientTableItem* parent,
                                      dk_DicomBaseElem* first, zut_ColoredTable* table) {
  zut_PatientTableItem* last = nullptr;
  if (table == nullptr || parent == nullptr) return last;
  for (dk_DicomBaseElem* node = first; node != nullptr; node = node->Next()) {
    last = static_cast<zut_PatientTableItem*>(zut_ColoredTable::AddRow(
        table,
        std::make_unique<zut_PatientTableFileItem>(node, zut_TableIcons::kSequence, controller),
        parent));
  }
  // Already shown is fine.
  if (last != nullptr && !parent->IsExpanded()) (void)ExpandTableItem(parent);
  return last;
}

// Does not empty the table first, so a second call adds its rows to those already there.
void FillPatientTable(dk_M_Listener* controller, dk_DicomBaseElem* firstPatient,
                      zut_PatientTable* table) {
  if (table == nullptr) return;
  for (dk_DicomBaseElem* patient = firstPatient; patient != nullptr; patient = patient->Next()) {
    auto* patientRow = zut_ColoredTable::AddRow(
        table,
        std::make_unique<zut_PatientTableGroupItem>(patient, zut_TableIcons::kPatient, controller),
        nullptr);
    auto* patientItem = static_cast<zut_PatientTableItem*>(patientRow);
    for (dk_DicomBaseElem* study = patient->FirstChild(); study != nullptr; study = study->Next()) {
      auto* studyItem = static_cast<zut_PatientTableItem*>(zut_ColoredTable::AddRow(
          table,
          std::make_unique<zut_PatientTableGroupItem>(study, zut_TableIcons::kGroup, controller),
          patientItem));
      // The patient is opened as soon as its first study row exists; a patient without studies is
      // not opened.
      if (!patientItem->IsExpanded()) (void)ExpandTableItem(patientItem);  // already shown is fine
      for (dk_DicomBaseElem* series = study->FirstChild(); series != nullptr;
           series = series->Next()) {
        auto* s = dynamic_cast<dk_Series*>(series);
        // A series that answers true gets its own row and its sequences land at level 3.
        // Otherwise, also for a node that is no dk_Series, they go under the study at level 2,
        // which is the case MayShowMark and the series query allow for.
        if (s != nullptr && s->HasNoSliceSequences()) {
          auto* seriesItem = static_cast<zut_PatientTableItem*>(
              zut_ColoredTable::AddRow(table,
                                       std::make_unique<zut_PatientTableGroupItem>(
                                           series, zut_TableIcons::kGroup, controller),
                                       studyItem));
          if (!studyItem->IsExpanded()) (void)ExpandTableItem(studyItem);  // already shown is fine
          // The last row it made is not needed here.
          (void)AddSequenceRows(controller, seriesItem, series->FirstChild(), table);
        } else {
          // The last row it made is not needed here.
          (void)AddSequenceRows(controller, studyItem, series->FirstChild(), table);
        }
      }
    }
  }
  // The selection waits until the rows are in place, since it starts from the first shown item; an
  // empty table selects nothing.
  const auto& shown = table->GetShownItems();
  if (!shown.empty()) {
    zut_ColoredTable::SelectItem(table, dynamic_cast<zut_TableItem*>(FirstLeafItem(shown.front())));
  }
}
