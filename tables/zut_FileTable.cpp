#include "tables/zut_FileTable.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/dk_FileUtils.h"
#include "app/dk_FolderIterator.h"
#include "app/zut_Open.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_Sequence.h"
#include "kit/CP_Cursor.h"
#include "media/QuickDraw.h"
#include "resources/zut_Resources.h"
#include "tables/zut_ProgressDlog.h"
#include "tables/zut_TableIcons.h"
#include "tables/zut_TextView.h"

namespace {

// Names as people order them: letters without regard to case, runs of digits by their value
// ("IMG_9" before "IMG_10"); names equal so are ordered by their bytes.
int CompareNamesForListing(const std::string& a, const std::string& b) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t ei = i, ej = j;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      size_t si = i, sj = j;  // leading zeros count for nothing here
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      const int c = a.compare(si, ei - si, b, sj, ej - sj);
      if (c != 0) return c < 0 ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    const unsigned char x = static_cast<unsigned char>(lower(a[i]));
    const unsigned char y = static_cast<unsigned char>(lower(b[j]));
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  return a < b ? -1 : (b < a ? 1 : 0);
}

constexpr int16_t kCreatingFileList = 7;
constexpr int16_t kDuplicateOf = 88;
constexpr int32_t kSignFromRight = 36;
constexpr int16_t kFolderIcon = zut_TableIcons::kGroup;
constexpr int16_t kFileIcon = zut_TableIcons::kSequence;

// The open image sources of a patient list by their whole paths: a file of the folder that the
// list already holds is shared, never opened twice. (Names alone would mix up equally named
// files of different folders.)
std::unordered_map<std::string, dk_ImageSource*> SourcesByPath(dk_DicomBaseElem* root) {
  std::unordered_map<std::string, dk_ImageSource*> out;
  if (root == nullptr) return out;
  std::vector<dk_DicomBaseElem*> pending{root};
  while (!pending.empty()) {
    dk_DicomBaseElem* e = pending.back();
    pending.pop_back();
    if (auto* file = dynamic_cast<dk_ImageFile*>(e)) {
      dk_FileSpec spec;
      if (dk_ImageSource* s = file->GetImageSource();
          s != nullptr && s->GetFileSpec(spec) == media::noErr)
        out.emplace(spec.Path(), s);
    }
    for (dk_DicomBaseElem* c = e->FirstChild(); c != nullptr; c = c->Next()) pending.push_back(c);
  }
  return out;
}

// The entries a folder node already lists, by their whole paths.
std::set<std::string> ListedPaths(dk_FolderElem* folder) {
  std::set<std::string> out;
  for (dk_DicomBaseElem* c = folder->FirstChild(); c != nullptr; c = c->Next()) {
    if (auto* sub = dynamic_cast<dk_FolderElem*>(c)) {
      out.insert(sub->folderSpec.Path());
    } else if (auto* s = dynamic_cast<dk_SequenceBase*>(c)) {
      dk_FileSpec spec;
      dk_ImageFile* file = s->GetCurrentFile();
      if (file != nullptr && file->GetImageSource() != nullptr &&
          file->GetImageSource()->GetFileSpec(spec) == media::noErr)
        out.insert(spec.Path());
    }
  }
  return out;
}

// A one-file sequence for the file, appended to the folder node; null when the file does not
// open as an image.
dk_SequenceBase* AddFileSequence(dk_FolderElem* folder, const dk_FileSpec& spec,
                                 const std::unordered_map<std::string, dk_ImageSource*>& shared) {
  if (spec.Path().empty()) return nullptr;
  auto file = std::make_unique<dk_ImageFile>();
  bool opened = false;
  if (auto it = shared.find(spec.Path()); it != shared.end()) {
    file->SetImageSource(it->second);
  } else {
    if (file->OpenImageSource(kOpenAnyImage, spec) != media::noErr ||
        file->GetImageSource() == nullptr)
      return nullptr;
    opened = true;
  }
  auto sequence = std::make_unique<dk_FileSequence>();
  dk_DicomBaseElem::AppendChild(sequence.get(), std::move(file));
  auto* s = sequence.get();
  dk_DicomBaseElem::AppendChild(folder, std::move(sequence));
  s->BuildFrameArray();
  (void)s->SetCurrentFrame(1);  // answers the frame count only
  // Only the chosen file needs its data set in memory; it is read again when shown. (Closed
  // after the frames are counted, which would otherwise read it a second time.)
  if (opened) s->GetCurrentFile()->GetImageSource()->CloseDataSet();
  return s;
}

// The files the patient list left out as copies of others, by their whole paths: the path of
// the file kept in each one's place.
std::unordered_map<std::string, std::string> DuplicatesByPath(dk_DicomBaseElem* root) {
  std::unordered_map<std::string, std::string> out;
  if (auto* list = dynamic_cast<dk_PatientListRoot*>(root))
    for (const dk_DuplicateFile& d : list->GetDuplicateFiles()) out.emplace(d.dropped, d.kept);
  return out;
}

// A file's name; a file that the patient list shows through another says so: "name (duplicate
// of other name)".
std::string FileRowLabel(const dk_FileSpec& spec,
                         const std::unordered_map<std::string, std::string>& duplicates) {
  const std::string name = spec.GetFileName();
  const auto it = duplicates.find(spec.Path());
  if (it == duplicates.end()) return name;
  std::string text = GetLocalizedString(res::MenuTexts, kDuplicateOf);
  if (text.empty()) text = "%s (duplicate of %s)";
  const std::string kept = dk_FileSpec(it->second, false).GetFileName();
  for (const std::string* part : {&name, &kept}) {
    const size_t at = text.find("%s");
    if (at == std::string::npos) break;
    text.replace(at, 2, *part);
  }
  return text;
}

void AddFileRow(zut_FileTable* table, zut_FileTableBaseItem* parent, dk_SequenceBase* sequence,
                dk_M_Listener* controller, const dk_FileSpec& spec,
                const std::unordered_map<std::string, std::string>& duplicates) {
  auto row = std::make_unique<zut_FileTableFileItem>(sequence, kFileIcon, controller);
  row->SetLabel(FileRowLabel(spec, duplicates));
  (void)zut_ColoredTable::AddRow(table, std::move(row), parent);  // the row is not needed here
}

}  // namespace

zut_FileTableBaseItem::zut_FileTableBaseItem(dk_DicomBaseElem* node, int16_t icon,
                                             dk_M_Listener* controller) {
  data = node;
  iconIndex = icon;
  if (controller != nullptr) dk_M_Broadcaster::AddListener(this, controller);
}

void zut_FileTableBaseItem::Chosen() {
  dk_Message message(kMsgCodeFileRowChosen, kMsgFamilyFileRowChosen, this, GetNode());
  BroadcastMessage(&message);
}

void zut_FileTableBaseItem::DrawRow(const CP_Frame& row) {
  auto* table = GetColoredTable();
  if (table == nullptr) return;
  const int32_t left = table->GetFrame().width - kSignFromRight;
  DrawExpandMark(row);
  DrawIcon(IconRect(row));
  CP_Frame text = TextRect(row);
  text.width = std::max(0, std::min(text.Right(), left - 2) - text.left);
  DrawText(text);
  if (ShowsCurrentPathSign()) {
    zut_TableIcons::DrawCurrentPathSign(left, row.top + 2);
  } else {
    const CP_RGBColor back = table->GetBackgroundColor();
    const media::RGBColor c{back.red, back.green, back.blue};
    media::RGBForeColor(&c);
    const media::Rect r =
        media::MakeRect(row.top, left, row.Bottom(), left + zut_TableIcons::kSignSize);
    media::PaintRect(&r);
    media::ForeColor(media::blackColor);
  }
}

zut_FileTableDirItem::zut_FileTableDirItem(dk_FolderElem* node, dk_M_Listener* controller)
    : zut_FileTableBaseItem(node, kFolderIcon, controller), controller_(controller) {
  if (node != nullptr) SetLabel(node->folderSpec.GetFileName());
}

void zut_FileTableDirItem::FillChildren() {
  auto* folder = dynamic_cast<dk_FolderElem*>(GetNode());
  auto* table = dynamic_cast<zut_FileTable*>(GetColoredTable());
  if (folder == nullptr || table == nullptr || folder->contentsListed != 0) return;
  // What it cannot scan stays unlisted.
  (void)ScanFolderWithProgress(this, controller_, folder, table);
}

void zut_FileTableFileItem::DrawText(const CP_Frame& rect) {
  if (rect.width <= 0 || rect.height <= 0) return;
  auto* table = GetColoredTable();
  media::FontInfo fi;
  media::GetFontInfo(&fi);
  const media::Rect clip = media::MakeRect(rect.top, rect.left, rect.Bottom(), rect.Right());
  media::ClipRect(&clip);
  const bool current = table != nullptr && table->GetCurrentRow() == this;
  const media::RGBColor red{0xFFFF, 0, 0};
  if (current) {
    media::RGBForeColor(&red);
  } else {
    media::ForeColor(media::blackColor);
  }
  media::MoveTo(static_cast<int16_t>(rect.left + 3),
                static_cast<int16_t>(rect.top + 2 + fi.ascent));
  shownLabel_ = CutTextToWidth(GetLabel(), rect.width - 3);
  media::DrawUTF8(shownLabel_);
  media::ForeColor(media::blackColor);
  const media::Rect all = media::MakeRect(-32767, -32767, 32767, 32767);
  media::ClipRect(&all);
}

zut_FileTable::zut_FileTable(const CP_Frame& frame) : zut_TreeListTable(frame) {}

dk_DicomBaseElem* zut_FileTable::HitNode() const {
  auto* row = dynamic_cast<zut_FileTableBaseItem*>(GetHitRow());
  return row != nullptr ? row->GetNode() : nullptr;
}

dk_SequenceBase* zut_FileTable::SelectedSequence() const {
  auto* row = dynamic_cast<zut_FileTableFileItem*>(GetCurrentRow());
  return row != nullptr ? dynamic_cast<dk_SequenceBase*>(row->GetNode()) : nullptr;
}

bool zut_FileTable::IsFileSelected() const {
  return GetHitRow() != nullptr && !GetHitRow()->IsFolder();
}

bool zut_FileTable::SelectedFileHasFrames() const {
  auto* s = dynamic_cast<dk_SequenceBase*>(IsFileSelected() ? HitNode() : nullptr);
  return s != nullptr && s->GetFrameCount() > 0;
}

bool zut_FileTable::SelectedFileIsDicom() const {
  auto* s = dynamic_cast<dk_SequenceBase*>(IsFileSelected() ? HitNode() : nullptr);
  return s != nullptr && s->IsDicom();
}

int32_t zut_FileTable::OpenSelectedInNewWindow() {
  dk_DicomBaseElem* node = HitNode();
  if (node == nullptr) return media::paramErr;
  if (auto* folder = dynamic_cast<dk_FolderElem*>(node)) {
    OpenDocument(&folder->folderSpec, kOpenFolder);
    return media::noErr;
  }
  auto* s = dynamic_cast<dk_SequenceBase*>(node);
  dk_ImageFile* file = s != nullptr ? s->GetCurrentFile() : nullptr;
  dk_FileSpec spec;
  if (file == nullptr || file->GetImageSource() == nullptr ||
      file->GetImageSource()->GetFileSpec(spec) != media::noErr)
    return media::paramErr;
  OpenDocument(&spec, kOpenImageFile);
  return media::noErr;
}

bool ScanFolderIntoFileTable(zut_FileTableBaseItem* parentRow, dk_M_Listener* controller,
                             dk_FolderElem* folder, zut_FileTable* table) {
  if (folder == nullptr || table == nullptr) return false;
  CP_BusyCursor wait;
  const auto shared = SourcesByPath(table->GetSharedSources());
  const auto duplicates = DuplicatesByPath(table->GetSharedSources());
  // A folder read before, but not to its end, keeps what it listed.
  const std::set<std::string> listed = ListedPaths(folder);
  // Listed in the order of their names, as a file manager lists them: the folder's own order
  // on disk is no order a user knows.
  std::vector<dk_FileSpec> sorted;
  {
    dk_FolderIterator entries(folder->folderSpec);
    while (entries.Next() && !entries.Current().Path().empty()) sorted.push_back(entries.Current());
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const dk_FileSpec& a, const dk_FileSpec& b) {
    return CompareNamesForListing(a.GetFileName(), b.GetFileName()) < 0;
  });
  bool whole = true;
  for (const dk_FileSpec& entry : sorted) {
    if (gProgressDlog != nullptr) {
      // A bar at its maximum ends every walk: a folder with more entries than the bar has
      // steps leaves it just below.
      const int32_t value = gProgressDlog->GetValue();
      const int32_t next = value + 1 < gProgressDlog->GetMaximum() ? value + 1 : value;
      if (gProgressDlog->IsStopped() ||
          !gProgressDlog->Update(nullptr, nullptr, next, gProgressDlog->GetSecondValue())) {
        whole = false;
        break;
      }
    }
    const std::string name = entry.GetFileName();
    // Hidden entries are those whose names start with a dot; only they need asking.
    if (name.empty() || (name[0] == '.' && entry.IsHidden()) || listed.count(entry.Path()) != 0)
      continue;
    // The listing says whether the entry is a folder (asking the file system when it cannot).
    if (entry.GetFolderFlag()) {
      auto node = std::make_unique<dk_FolderElem>(entry);
      auto* f = node.get();
      dk_DicomBaseElem::AppendChild(folder, std::move(node));
      // The row is not needed here.
      (void)zut_ColoredTable::AddRow(table, std::make_unique<zut_FileTableDirItem>(f, controller),
                                     parentRow);
    } else if (dk_SequenceBase* s = AddFileSequence(folder, entry, shared)) {
      AddFileRow(table, parentRow, s, controller, entry, duplicates);
    }
  }
  if (whole) folder->contentsListed = 1;
  return whole;
}

bool ScanFolderWithProgress(zut_FileTableBaseItem* parentRow, dk_M_Listener* controller,
                            dk_FolderElem* folder, zut_FileTable* table) {
  if (folder == nullptr || table == nullptr) return false;
  if (gProgressDlog != nullptr)
    return ScanFolderIntoFileTable(parentRow, controller, folder, table);
  int32_t count = 0;
  if (CountFolderEntries(folder->folderSpec, count) != media::noErr) count = 0;
  std::string title = GetLocalizedString(res::ProgressTexts, kCreatingFileList);
  if (title.empty()) title = "Creating file list...";
  // The bar's range is 16-bit; a larger folder moves it to its end and stays there.
  const int16_t last = static_cast<int16_t>(std::min<int32_t>(count + 1, INT16_MAX));
  zut_ProgressScope progress(zut_ProgressScope::kSingle, title, 1, last);
  return ScanFolderIntoFileTable(parentRow, controller, folder, table);
}

void AddSingleFileRow(dk_FolderElem* folder, dk_M_Listener* controller, const dk_FileSpec& file,
                      zut_FileTable* table) {
  if (folder == nullptr || table == nullptr) return;
  CP_BusyCursor wait;
  if (!file.IsHidden()) {
    if (dk_SequenceBase* s =
            AddFileSequence(folder, file, SourcesByPath(table->GetSharedSources())))
      AddFileRow(table, nullptr, s, controller, file, {});
  }
  folder->contentsListed = 1;
}
