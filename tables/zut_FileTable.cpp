#include "tables/zut_FileTable.h"

#include <memory>
#include <string>

#include "app/dk_FolderIterator.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_PatientListBuilder.h"
#include "dicom_model/dk_Sequence.h"
#include "tables/zut_TableIcons.h"

namespace {

// A one-file sequence for the file, appended to the folder node; null when the file does not
// open as an image.
dk_SequenceBase* AddFileSequence(dk_FolderElem* folder, const dk_FileSpec& spec) {
  dk_DicomBaseElem opened;
  if (AddFileToList(spec, &opened) != media::noErr || opened.FirstChild() == nullptr)
    return nullptr;
  std::unique_ptr<dk_DicomBaseElem> file =
      dk_DicomBaseElem::RemoveChild(&opened, opened.FirstChild());
  auto sequence = std::make_unique<dk_FileSequence>();
  dk_DicomBaseElem::AppendChild(sequence.get(), std::move(file));
  auto* s = sequence.get();
  dk_DicomBaseElem::AppendChild(folder, std::move(sequence));
  s->BuildFrameArray();
  (void)s->SetCurrentFrame(1);
  return s;
}

void AddFileRow(zut_FileTable* table, zut_FileTableItem* parent, dk_SequenceBase* sequence,
                dk_M_Listener* controller, const dk_FileSpec& spec) {
  auto row =
      std::make_unique<zut_FileTableFileItem>(sequence, zut_TableIcons::kSequence, controller);
  row->SetLabel(spec.GetFileName());
  (void)zut_ColoredTable::AddRow(table, std::move(row), parent);
}

}  // namespace

zut_FileTableItem::zut_FileTableItem(dk_DicomBaseElem* node, int16_t icon,
                                     dk_M_Listener* controller) {
  data = node;
  iconIndex = icon;
  if (controller != nullptr) dk_M_Broadcaster::AddListener(this, controller);
}

void zut_FileTableItem::Chosen() {
  dk_Message message(kMsgCodeFileRowChosen, kMsgFamilyFileRowChosen, this,
                     reinterpret_cast<intptr_t>(GetNode()));
  BroadcastMessage(&message);
}

zut_FileTableDirItem::zut_FileTableDirItem(dk_FolderElem* node, dk_M_Listener* controller)
    : zut_FileTableItem(node, zut_TableIcons::kGroup, controller), controller_(controller) {
  if (node != nullptr) SetLabel(node->folderSpec.GetFileName());
}

void zut_FileTableDirItem::FillChildren() {
  auto* folder = dynamic_cast<dk_FolderElem*>(GetNode());
  auto* table = dynamic_cast<zut_FileTable*>(GetColoredTable());
  if (folder == nullptr || table == nullptr || folder->contentsListed != 0 ||
      !GetChildren().empty())
    return;
  ScanFolderIntoFileTable(this, controller_, folder, table);
}

void zut_FileTableDirItem::ToggleExpand() {
  FillChildren();
  zut_FileTableItem::ToggleExpand();
}

zut_FileTable::zut_FileTable(const CP_Frame& frame) : zut_TreeListTable(frame) {}

dk_SequenceBase* zut_FileTable::SelectedSequence() const {
  auto* row = dynamic_cast<zut_FileTableFileItem*>(GetCurrentRow());
  return row != nullptr ? dynamic_cast<dk_SequenceBase*>(row->GetNode()) : nullptr;
}

bool zut_FileTable::IsFileSelected() const { return SelectedSequence() != nullptr; }

bool zut_FileTable::SelectedFileHasFrames() const {
  dk_SequenceBase* s = SelectedSequence();
  return s != nullptr && s->GetFrameCount() > 0;
}

bool zut_FileTable::SelectedFileIsDicom() const {
  dk_SequenceBase* s = SelectedSequence();
  return s != nullptr && s->IsDicom();
}

void ScanFolderIntoFileTable(zut_FileTableItem* parentRow, dk_M_Listener* controller,
                             dk_FolderElem* folder, zut_FileTable* table) {
  if (folder == nullptr || table == nullptr) return;
  dk_FolderIterator entries(folder->folderSpec);
  while (entries.Next()) {
    const dk_FileSpec& entry = entries.Current();
    const std::string name = entry.GetFileName();
    if (name.empty() || entry.IsHidden()) continue;
    if (entry.IsFolder()) {
      auto node = std::make_unique<dk_FolderElem>(entry);
      auto* f = node.get();
      dk_DicomBaseElem::AppendChild(folder, std::move(node));
      (void)zut_ColoredTable::AddRow(table, std::make_unique<zut_FileTableDirItem>(f, controller),
                                     parentRow);
    } else if (dk_SequenceBase* s = AddFileSequence(folder, entry)) {
      AddFileRow(table, parentRow, s, controller, entry);
    }
  }
  folder->contentsListed = 1;
}

void AddSingleFileRow(dk_FolderElem* folder, dk_M_Listener* controller, const dk_FileSpec& file,
                      zut_FileTable* table) {
  if (folder == nullptr || table == nullptr) return;
  if (dk_SequenceBase* s = AddFileSequence(folder, file))
    AddFileRow(table, nullptr, s, controller, file);
  folder->contentsListed = 1;
}
