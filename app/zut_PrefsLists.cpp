// The preference lists that live in atom containers: recent items and exporter settings.

#include <algorithm>
#include <cstring>

#include "app/dk_Preferences.h"
#include "app/dk_PreferencesBytes.h"
#include "app/zut_AppHelpers.h"
#include "app/zut_AtomPaths.h"
#include "app/zut_Strings.h"
#include "resources/zut_Resources.h"

using media::FourCC;
using media::OSErr;
using media::QTAtom;
using media::QTAtomContainer;

namespace {

// A type that is neither the file nor the folder list gets the address limit.
int32_t LimitFor(const PrefsRecord& r, FourCC type) {
  if (type == kRecentFileType) return r.recentFileMax;
  if (type == kRecentFolderType) return r.recentFolderMax;
  return r.recentAddressMax;
}

// Builds the text shown for an item by putting the path in place of the first "%s" of a localized
// format. The replacement is done by hand, so percent signs in the path stay as they are. Kinds
// without a format, and formats without "%s", give the bare path.
std::string Decorate(const std::string& path, int32_t kind) {
  int16_t item = 0;
  switch (kind) {
    case kRecentKindDicomDir:
      item = 30;
      break;
    case kRecentKindCdRom:
      item = 31;
      break;
    case kRecentKindDisk:
      item = 32;
      break;
    case kRecentKindSubFolders:
      item = 33;
      break;
    default:
      return path;
  }
  std::string format = GetLocalizedString(res::MenuTexts, item);
  const size_t at = format.find("%s");
  if (at == std::string::npos) return path;
  std::string text = format.substr(0, at) + path + format.substr(at + 2);
  return text;
}

// An item's data split into path, kind and locator; false when the data is unusable.
struct RecentItem {
  std::string path;
  int32_t kind = 0;
  bool hasKind = false;
  std::string locator;
};

// Takes the n-th atom of a type apart. The data is the path, a zero byte, four little-endian bytes
// of kind and then the locator. For the path "ab" the zero is at 2, the kind at 3 to 6 and the
// locator starts at 7, so at least 7 bytes are needed for a kind. Shorter data still succeeds with
// its path, leaving hasKind false and the locator empty; data without a zero byte is refused. The
// index is checked first because it is narrowed to 16 bits for the lookup.
bool ReadItem(QTAtomContainer c, FourCC type, int32_t n, RecentItem* item) {
  if (!c || n < 1 || n > 32767) return false;
  QTAtom atom = media::QTFindChildByIndex(c, 0, type, static_cast<int16_t>(n), nullptr);
  if (atom == 0) return false;
  int64_t size = 0;
  if (media::QTGetAtomDataSize(c, atom, &size) != media::noErr || size <= 0) return false;
  std::string data(static_cast<size_t>(size), '\0');
  int64_t got = 0;
  if (media::QTCopyAtomDataToPtr(c, atom, false, size, data.data(), &got) != media::noErr)
    return false;
  const size_t zero = data.find('\0');
  if (zero == std::string::npos) return false;
  item->path = data.substr(0, zero);
  if (item->path.size() > 255) item->path.resize(255);
  if (data.size() >= zero + 5) {
    item->kind = static_cast<int32_t>(
        prefs_bytes::GetLE32(reinterpret_cast<const uint8_t*>(data.data()) + zero + 1));
    item->hasKind = true;
    item->locator = data.substr(zero + 5);
  }
  return true;
}

}  // namespace

// A missing container and a failed count both read as an empty list, so callers can loop up to the
// result without a separate check.
int32_t zut_Prefs::CountRecentItems(FourCC type) const {
  if (!recentItems_) return 0;
  int32_t count = 0;
  return CountAtomsAtPath(recentItems_, type, &count) == media::noErr ? count : 0;
}

// Serves the file and folder lists; another type is refused with paramErr. The text is cleared
// first, so it is empty after every failure.
OSErr zut_Prefs::GetRecentItemText(int32_t n, FourCC type, std::string* text) const {
  if (text) text->clear();
  if (!text || (type != kRecentFileType && type != kRecentFolderType)) return media::paramErr;
  if (n < 1 || n > CountRecentItems(type)) return media::paramErr;
  RecentItem item;
  if (!ReadItem(recentItems_, type, n, &item)) return media::paramErr;
  *text = Decorate(item.path, item.kind);
  return media::noErr;
}

// Answers the kind of a recent folder, not its path. An item stored without a kind is an error
// here, although its text can still be read.
OSErr zut_Prefs::GetRecentFolder(int32_t n, int32_t* kind) const {
  if (kind) *kind = 0;
  RecentItem item;
  if (!kind || !ReadItem(recentItems_, kRecentFolderType, n, &item) || !item.hasKind)
    return media::paramErr;
  *kind = item.kind;
  return media::noErr;
}

// Turns an item into a file specification. The two failures differ: paramErr means a bad index or
// unusable data and leaves the list alone, while fnfErr means the target is gone and the item has
// been removed and the list saved. After fnfErr the later items have moved down by one, so indexes
// and menus made earlier no longer match.
OSErr zut_Prefs::ResolveRecentItem(FourCC type, int32_t n, media::FSSpec* spec) {
  if (!recentItems_ || n < 1 || n > CountRecentItems(type)) return media::paramErr;
  RecentItem item;
  if (!ReadItem(recentItems_, type, n, &item) || item.locator.empty()) return media::paramErr;
  // The locator is the item's native path; the item is gone when nothing is there any more.
  media::FSSpec found;
  // AddRecentItem stores a terminator after the locator; it is cut off here so that it does not
  // become part of the path name.
  std::string locator = item.locator.substr(0, item.locator.find('\0'));
  if (locator.empty() || media::NativePathNameToFSSpec(locator, &found) != media::noErr ||
      !media::FSpExists(found)) {
    (void)RemoveRecentItem(type, n);  // gone already is fine
    Save();
    return media::fnfErr;
  }
  if (spec) *spec = found;
  return media::noErr;
}

// Puts an item at the head of its list. The order matters: an equal item is removed before the
// insertion, so the new one is not mistaken for it, and the list is cut to its limit afterwards,
// so the new item counts too. With save false the change stays in memory until something else
// saves.
OSErr zut_Prefs::AddRecentItem(FourCC type, const media::FSSpec& spec, int32_t kind,
                               const std::string& path, bool save) {
  if (!record_) return media::paramErr;
  if (!recentItems_ && MakeEmptyAtomContainer(&recentItems_) != media::noErr)
    return media::memFullErr;
  if (spec.IsEmpty()) return media::paramErr;
  // Items are compared by the text they show, not by their locator, so one path added under two
  // kinds with different formats makes two items.
  const std::string shown = Decorate(path, kind);
  for (int32_t i = 1; i <= CountRecentItems(type); ++i) {
    std::string text;
    if (GetRecentItemText(i, type, &text) != media::noErr) break;
    if (text == shown) {
      (void)RemoveRecentItem(type, i);  // gone already is fine
      break;
    }
  }
  // The layout must match what ReadItem takes apart: the path "ab" with the locator "/x" makes 2 +
  // 1 + 4 + 2 + 1 = 10 bytes.
  std::string data = path;
  data.push_back('\0');
  uint8_t kindBytes[4];
  prefs_bytes::PutLE32(kindBytes, static_cast<uint32_t>(kind));
  data.append(reinterpret_cast<const char*>(kindBytes), 4);
  data.append(spec.path);
  data.push_back('\0');
  // Index 1 makes this the first atom of its type, so the newest item is number 1 and the oldest
  // are at the end, where the trimming below takes them.
  OSErr err = media::QTInsertChild(recentItems_, 0, type, 0, 1, static_cast<int64_t>(data.size()),
                                   data.data(), nullptr);
  if (err != media::noErr) return err;
  // A negative limit counts as 0, and with 0 the item just inserted is removed again.
  const int32_t limit = std::max<int32_t>(LimitFor(*record_, type), 0);
  while (CountRecentItems(type) > limit) {
    // Leaving on failure matters: the count would not drop and the loop would not end.
    if (RemoveRecentItem(type, CountRecentItems(type)) != media::noErr) break;
  }
  return save ? Save() : media::noErr;
}

// Changes the container in memory and does not save, so callers can remove several items and save
// once. An n past the end finds no atom and gives paramErr.
OSErr zut_Prefs::RemoveRecentItem(FourCC type, int32_t n) {
  if (!recentItems_ || n < 1 || n > 32767) return media::paramErr;
  QTAtom atom = media::QTFindChildByIndex(recentItems_, 0, type, static_cast<int16_t>(n), nullptr);
  if (atom == 0) return media::paramErr;
  return media::QTRemoveAtom(recentItems_, atom) == media::noErr ? media::noErr : media::paramErr;
}

// Removes item 1 repeatedly, since the following items move up each time. Other types in the same
// container are untouched.
void zut_Prefs::ClearRecentList(FourCC type) {
  while (CountRecentItems(type) > 0) {
    if (RemoveRecentItem(type, 1) != media::noErr) break;
  }
  Save();
}

// ---------------------------------------------------------------------------------------------
// Exporter settings

namespace {

// Makes an independent copy by flattening the container to bytes and building a new one from them.
// The caller owns the result and must dispose of it; null stands for no source as well as for a
// failed copy.
QTAtomContainer CopyContainer(QTAtomContainer source) {
  if (!source) return nullptr;
  std::string bytes;
  if (media::QTFlattenAtomContainer(source, &bytes) != media::noErr) return nullptr;
  QTAtomContainer copy = nullptr;
  if (media::QTNewAtomContainerFromBytes(bytes.data(), static_cast<int64_t>(bytes.size()), &copy) !=
      media::noErr) {
    return nullptr;
  }
  return copy;
}

}  // namespace

// Replaces the data of the first atom of the type, or inserts one when there is none. The handle
// is locked while its pointer is in use, because an allocation could move an unlocked block, and
// its earlier state is put back afterwards, so a handle that came in locked stays locked. The
// handle remains the caller's.
OSErr SetAtomDataFromHandle(QTAtomContainer container, FourCC type, media::Handle data) {
  if (!container || !data) return media::paramErr;
  const int64_t size = media::GetHandleSize(data);
  const int8_t state = media::HGetState(data);
  media::HLock(data);
  QTAtom atom = media::QTFindChildByIndex(container, 0, type, 1, nullptr);
  OSErr err = atom != 0 ? media::QTSetAtomData(container, atom, size, *data)
                        : media::QTInsertChild(container, 0, type, 0, 1, size, *data, nullptr);
  media::HSetState(data, state);
  return err;
}

// A locked handle is refused because the copy has to resize it. A missing atom gives
// cannotFindAtomErr, apart from the paramErr for bad arguments.
OSErr GetAtomDataIntoHandle(QTAtomContainer container, FourCC type, media::Handle data) {
  if (!container || !data || (media::HGetState(data) & media::kHandleLockedBit))
    return media::paramErr;
  QTAtom atom = media::QTFindChildByIndex(container, 0, type, 1, nullptr);
  if (atom == 0) return media::cannotFindAtomErr;
  return media::QTCopyAtomDataToHandle(container, atom, data);
}

// Null settings change the exporter type and leave the kept settings in place. Otherwise the kept
// container is disposed of before the new one is copied, so the argument must be a different
// container; the copies from GetImageExportSettings meet that. When the copy fails, no settings
// are left and nothing is saved.
OSErr zut_Prefs::SetImageExportSettings(FourCC subtype, QTAtomContainer settings) {
  if (!record_) return media::paramErr;
  record_->imageExporterType = subtype;
  if (settings) {
    if (imageExportSettings_)
      (void)media::QTDisposeAtomContainer(imageExportSettings_);  // freed even on error
    imageExportSettings_ = CopyContainer(settings);
    if (!imageExportSettings_) return media::memFullErr;
  }
  return Save();
}

// The caller gets its own copy to dispose of, or null when there are no settings.
QTAtomContainer zut_Prefs::GetImageExportSettings() const {
  return CopyContainer(imageExportSettings_);
}

// Unlike the image settings, these are kept per exporter: one container holds an atom for each
// subtype, whose data is the flattened settings. Storing one subtype therefore leaves the others'
// settings alone. An error on the way returns before the save, with the new type already set in
// memory.
OSErr zut_Prefs::SetMovieExportSettings(QTAtomContainer settings, FourCC subtype) {
  if (!record_) return media::paramErr;
  record_->movieExporterType = subtype;
  if (settings) {
    if (!movieExportSettings_) {
      OSErr err = media::QTNewAtomContainer(&movieExportSettings_);
      if (err != media::noErr) return err;
      if (!movieExportSettings_) return media::paramErr;
    }
    std::string bytes;
    OSErr err = media::QTFlattenAtomContainer(settings, &bytes);
    if (err != media::noErr) return err;
    media::Handle h = nullptr;
    err = media::PtrToHand(bytes.data(), &h, static_cast<media::Size>(bytes.size()));
    if (err != media::noErr) return err;
    err = SetAtomDataFromHandle(movieExportSettings_, subtype, h);
    // The atom has its own copy of the bytes, so the handle is freed before the error is looked
    // at, on both outcomes.
    media::DisposeHandle(h);
    if (err != media::noErr) return err;
  }
  return Save();
}

// Answers the flattened bytes stored for the subtype, not a container. The handle starts empty, is
// sized by the copy and belongs to the caller; null means nothing is stored or memory ran out.
media::Handle zut_Prefs::GetMovieExportSettings(FourCC subtype) const {
  if (!movieExportSettings_) return nullptr;
  media::Handle h = media::NewHandle(0);
  if (!h) return nullptr;
  if (GetAtomDataIntoHandle(movieExportSettings_, subtype, h) != media::noErr) {
    media::DisposeHandle(h);
    return nullptr;
  }
  return h;
}

// The list and the count in the record must agree, so both are set here. Nothing is saved; that is
// left to the caller.
void zut_Prefs::SetLevelPresets(std::vector<LevelPreset> presets) {
  levelPresets_ = std::move(presets);
  if (record_) record_->levelPresetCount = static_cast<int32_t>(levelPresets_.size());
}

// Keeps the record's count in step with the list, as for the level presets, and likewise does not
// save.
void zut_Prefs::SetSummaryFields(std::vector<SummaryField> fields) {
  summaryFields_ = std::move(fields);
  if (record_) record_->summaryFieldCount = static_cast<int32_t>(summaryFields_.size());
}
