#include "app/dk_Preferences.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <utility>

#include "app/dk_PreferencesBytes.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppHelpers.h"
#include "app/zut_AtomPaths.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_Strings.h"
#include "kit/CP_Idler.h"
#include "media/Files.h"
#include "resources/zut_Resources.h"

using media::FourCC;
using media::MakeFourCC;
using media::OSErr;
using media::QTAtomContainer;
using namespace prefs_bytes;

zut_Prefs* gPrefs = nullptr;

const PrefsRecord& RecordOrDefaults(const zut_Prefs* prefs) {
  static const PrefsRecord defaults;
  return prefs != nullptr && prefs->HasRecord() ? prefs->Record() : defaults;
}

void DisposePrefs() {
  delete gPrefs;
  gPrefs = nullptr;
}

OSErr SetPrefsFolderPath(PrefsFolderSpec& spec, const std::string& path) {
  if (path.size() > 255) return media::bdNamErr;
  spec.path = path;
  return media::noErr;
}

// ---------------------------------------------------------------------------------------------
// dk_Preferences

dk_Preferences::dk_Preferences(const std::string& appName, const std::string& fileName)
    : fileName_(fileName), appName_(appName) {}

dk_Preferences::~dk_Preferences() = default;

bool dk_Preferences::Read() {
  fileUnreadable_ = false;
  const OSErr err = file_.ReadAll(fileName_, &rawBlock_);
  if (err == media::noErr) return true;
  if (err == media::fnfErr) {
    // Best effort: a folder that cannot be made shows up again as a failed save.
    (void)file_.Create(fileName_);  // see above
  } else {
    fileUnreadable_ = true;
  }
  return false;
}

OSErr dk_Preferences::Save() {
  // A file that could not be read may still hold the user's settings (a permission or a disk
  // fault); this run keeps its preferences in memory rather than replace it.
  if (fileUnreadable_) return media::noErr;
  return file_.WriteAll(fileName_, rawBlock_);
}

void dk_Preferences::StoreRawBlock(size_t count, const void* bytes) {
  if (!bytes) count = 0;
  rawBlock_.assign(static_cast<const char*>(bytes), count);
}

size_t dk_Preferences::CopyRawBlock(size_t count, void* destination) const {
  if (!destination) return 0;
  const size_t n = std::min(count, rawBlock_.size());
  std::memcpy(destination, rawBlock_.data(), n);
  return n;
}

// ---------------------------------------------------------------------------------------------
// Tag helpers

namespace {

// The stored file's atoms, found once: a file of long lists is read in one pass.
using AtomIndex = media::QTAtomReader;

// Adds the record's atoms to a container and keeps the first failure, so that a record written
// in part is never taken for a whole one. The container is written once, at the end: a record
// of long lists costs its bytes once, not once per atom.
class AtomWriter {
 public:
  explicit AtomWriter(QTAtomContainer container) { Note(appender_.Start(container)); }
  void Insert(FourCC tag, media::QTAtomID id, int64_t size, const void* data) {
    Note(appender_.Append(tag, id, size, data));
  }
  void Note(OSErr err) {
    if (result_ == media::noErr) result_ = err;
  }
  // Writes the container; the first failure of all the steps.
  OSErr Finish() {
    Note(appender_.Finish());
    return result_;
  }

 private:
  media::QTAtomAppender appender_;
  OSErr result_ = media::noErr;
};

void PutLong(AtomWriter& c, FourCC tag, int32_t value) {
  uint8_t bytes[4];
  PutBE32(bytes, static_cast<uint32_t>(value));
  c.Insert(tag, 0, 4, bytes);
}

void PutColor(AtomWriter& c, FourCC tag, const PrefsColor& color) {
  uint8_t bytes[6];
  PutLE16(bytes, color.red);
  PutLE16(bytes + 2, color.green);
  PutLE16(bytes + 4, color.blue);
  c.Insert(tag, 0, 6, bytes);
}

void PutFolder(AtomWriter& c, FourCC tag, const PrefsFolderSpec& spec) {
  uint8_t bytes[kFolderSpecStoredSize] = {};
  RowWriter out(bytes);
  out.Int16(spec.volume);
  out.Int32(spec.parentId);
  // A path that does not fit is never cut: the folder is stored as none.
  if (spec.path.size() <= 255) {
    out.Byte(static_cast<uint8_t>(spec.path.size()));
    std::memcpy(out.Take(spec.path.size()), spec.path.data(), spec.path.size());
  }
  c.Insert(tag, 0, kFolderSpecStoredSize, bytes);
}

// The atom of a tag at an index (from 1) and its data; false when there is none or it holds
// children rather than data.
bool FindData(const AtomIndex& c, FourCC tag, int32_t index, int64_t* size, const uint8_t** data) {
  const media::QTAtom atom = c.FindChildByIndex(0, tag, index, nullptr);
  return atom != 0 && c.GetAtomDataPtr(atom, size, data) == media::noErr;
}

// Up to the first four data bytes, big-endian, missing bytes counting as zero.
bool GetLong(const AtomIndex& c, FourCC tag, int32_t* value) {
  int64_t size = 0;
  const uint8_t* data = nullptr;
  if (!FindData(c, tag, 1, &size, &data)) return false;
  uint8_t b[4] = {};
  std::memcpy(b, data, static_cast<size_t>(std::min<int64_t>(size, 4)));
  *value = static_cast<int32_t>(GetBE32(b));
  return true;
}

template <typename T>
void ReadLong(const AtomIndex& c, FourCC tag, T& field, T missing) {
  int32_t v = 0;
  field = GetLong(c, tag, &v) ? static_cast<T>(v) : missing;
}

// The atom's data when it has exactly `size` bytes.
bool GetExact(const AtomIndex& c, FourCC tag, int32_t index, size_t size, uint8_t* out) {
  int64_t dataSize = 0;
  const uint8_t* data = nullptr;
  if (!FindData(c, tag, index, &dataSize, &data)) return false;
  if (dataSize != static_cast<int64_t>(size)) return false;
  if (size > 0) std::memcpy(out, data, size);
  return true;
}

// Up to `size` bytes of the atom's data (the rest zero); false when the atom is missing.
bool GetUpTo(const AtomIndex& c, FourCC tag, int32_t index, size_t size, uint8_t* out) {
  std::memset(out, 0, size);
  int64_t dataSize = 0;
  const uint8_t* data = nullptr;
  if (!FindData(c, tag, index, &dataSize, &data)) return false;
  std::memcpy(out, data,
              static_cast<size_t>(std::min<int64_t>(dataSize, static_cast<int64_t>(size))));
  return true;
}

// The whole data of the first atom of a tag; false without one, or with no data.
bool GetBytes(const AtomIndex& c, FourCC tag, std::string* out) {
  int64_t size = 0;
  const uint8_t* data = nullptr;
  if (!FindData(c, tag, 1, &size, &data) || size <= 0) return false;
  out->assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
  return true;
}

void ReadColor(const AtomIndex& c, FourCC tag, PrefsColor& color, PrefsColor missing) {
  uint8_t b[6];
  if (GetExact(c, tag, 1, 6, b)) {
    color = {GetLE16(b), GetLE16(b + 2), GetLE16(b + 4)};
  } else {
    color = missing;
  }
}

void ReadFolder(const AtomIndex& c, FourCC tag, PrefsFolderSpec& spec) {
  uint8_t b[kFolderSpecStoredSize];
  spec = PrefsFolderSpec{};
  if (!GetExact(c, tag, 1, kFolderSpecStoredSize, b)) return;
  RowReader in(b);
  spec.volume = in.Int16();
  spec.parentId = in.Int32();
  const size_t len = in.Byte();
  std::string path(reinterpret_cast<const char*>(in.Take(len)), len);
  // A stored path ends at its first zero byte.
  path.resize(std::strlen(path.c_str()));
  spec.path = path;
}

// The stored rows of the lists: each row type's fields in their stored order.
template <typename Row>
struct StoredRow;

// A name in 64 bytes and two numbers: the level presets and the summary fields.
template <typename Row, int32_t Row::*First, int32_t Row::*Second>
struct NamedPairRow {
  static constexpr size_t kSize = 72;
  static void Read(RowReader& in, Row& row) {
    in.Text(row.name);
    row.*First = in.Int32();
    row.*Second = in.Int32();
  }
  static void Write(RowWriter& out, const Row& row) {
    out.Text(row.name);
    out.Int32(row.*First);
    out.Int32(row.*Second);
  }
};

template <>
struct StoredRow<LevelPreset>
    : NamedPairRow<LevelPreset, &LevelPreset::width, &LevelPreset::centre> {};
template <>
struct StoredRow<SummaryField>
    : NamedPairRow<SummaryField, &SummaryField::group, &SummaryField::element> {};

template <>
struct StoredRow<PacsEntry> {
  static constexpr size_t kSize = kPacsEntryStoredSize;
  static void Read(RowReader& in, PacsEntry& node) {
    node = PacsEntryFromBytes(in.Take(kSize), kSize);
  }
  static void Write(RowWriter& out, const PacsEntry& node) {
    PacsEntryToBytes(node, out.Take(kSize));
  }
};

template <typename Row>
void PutRows(AtomWriter& c, FourCC tag, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    uint8_t b[StoredRow<Row>::kSize] = {};
    RowWriter out(b);
    StoredRow<Row>::Write(out, row);
    c.Insert(tag, 0, sizeof b, b);
  }
}

// The first `count` rows of a tag: a short row reads as ended by zeros, a missing one as a
// new row.
template <typename Row>
std::vector<Row> ReadRows(const AtomIndex& c, FourCC tag, int32_t count) {
  std::vector<Row> rows;
  for (int32_t i = 1; i <= count; ++i) {
    uint8_t b[StoredRow<Row>::kSize];
    Row row;
    if (GetUpTo(c, tag, i, sizeof b, b)) {
      RowReader in(b);
      StoredRow<Row>::Read(in, row);
    }
    rows.push_back(row);
  }
  return rows;
}

// A count from the file, bounded by the entries the file actually holds.
int32_t BoundedCount(const AtomIndex& c, FourCC countTag, FourCC entryTag, bool* present) {
  int32_t count = 0;
  *present = GetLong(c, countTag, &count);
  if (!*present || count < 0) return 0;
  const int32_t held = c.CountChildrenOfType(0, entryTag);
  return count < held ? count : held;
}

// The data of a nested container atom as a new container, or null when unusable.
QTAtomContainer ReadNestedContainer(const AtomIndex& c, FourCC tag) {
  media::QTAtom atom = c.FindChildByID(0, tag, 1);
  if (atom == 0) atom = c.FindChildByIndex(0, tag, 1, nullptr);
  if (atom == 0) return nullptr;
  int64_t size = 0;
  const uint8_t* data = nullptr;
  if (c.GetAtomDataPtr(atom, &size, &data) != media::noErr || size <= 0) return nullptr;
  if (!IsAtomContainerData(data, static_cast<size_t>(size))) return nullptr;
  QTAtomContainer nested = nullptr;
  if (media::QTNewAtomContainerFromBytes(data, size, &nested) != media::noErr) return nullptr;
  return nested;
}

// The longest list of one kind the file holds: of the atoms of one tag, at the top or in a
// nested container.
int32_t LongestList(const AtomIndex& c) {
  int32_t longest = 0;
  for (const FourCC tag : {FourCC('LVMI'), FourCC('SFFD'), FourCC('PCPD'), FourCC('DRGB')})
    longest = std::max(longest, c.CountChildrenOfType(0, tag));
  for (const FourCC tag : {FourCC('RSNT'), FourCC('IMES'), FourCC('MVES')}) {
    const QTAtomContainer nested = ReadNestedContainer(c, tag);
    if (nested == nullptr) continue;
    // The children of the nested root, of whatever type.
    AtomIndex inner;
    if (inner.Open(nested) == media::noErr)
      longest = std::max(longest, inner.CountChildrenOfType(0, 0));
    (void)media::QTDisposeAtomContainer(nested);  // freed even on error
  }
  return longest;
}

void PutNestedContainer(AtomWriter& c, FourCC tag, QTAtomContainer nested) {
  if (!nested) return;
  if (media::QTCountChildren(nested, 0) <= 0) return;
  std::string bytes;
  const OSErr err = media::QTFlattenAtomContainer(nested, &bytes);
  if (err != media::noErr) return c.Note(err);
  c.Insert(tag, 1, static_cast<int64_t>(bytes.size()), bytes.data());
}

struct DefaultPreset {
  const char* name;
  int32_t width;
  int32_t centre;
};
constexpr DefaultPreset kDefaultPresets[] = {
    {"CT: Abdomen", 350, 40},      {"CT: Bone", 2500, 500},          {"CT: Cerebrum", 120, 40},
    {"CT: Liver", 150, 50},        {"CT: Lung", 1500, -500},         {"CT: Mediastinum", 300, 50},
    {"CT: Pelvis", 400, 40},       {"CT: Posterior fossa", 250, 80}, {"US: Low contrast", 190, 80},
    {"US: Med contrast", 160, 70}, {"US: High contrast", 120, 60},
};

struct DefaultField {
  const char* name;
  int32_t group;
  int32_t element;
};
constexpr DefaultField kDefaultFields[] = {
    {"Patient Name", 0x0010, 0x0010},         {"Patient Sex", 0x0010, 0x0040},
    {"Date of Birth", 0x0010, 0x0030},        {"Patient Weight", 0x0010, 0x1030},
    {"Patient ID", 0x0010, 0x0020},           {"Body part examined", 0x0018, 0x0015},
    {"Requesting Physician", 0x0032, 0x1032}, {"Modality", 0x0008, 0x0060},
    {"Images in file", 0x0028, 0x0008},       {"Photometric Interp", 0x0028, 0x0004},
    {"Bits stored", 0x0028, 0x0101},          {"Image comments", 0x0020, 0x4000},
};

std::string LocalizedOr(int16_t list, int16_t item, const char* english) {
  std::string text = GetLocalizedString(list, item);
  return text.empty() ? std::string(english) : text;
}

// The entry as LocalizedOr gives it in another interface language.
std::string LocalizedIn(int16_t language, int16_t list, int16_t item, const char* english) {
  const int16_t current = gInterfaceLanguage;
  gInterfaceLanguage = language;
  std::string text = LocalizedOr(list, item, english);
  gInterfaceLanguage = current;
  return text;
}

// "damaged 2026-12-15 041233": sorts by time and says why the copy is there.
std::string DamagedCopyStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32] = {};
  std::strftime(text, sizeof text, "damaged %Y-%m-%d %H%M%S", &local);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// zut_Prefs: life cycle

zut_Prefs::zut_Prefs(const std::string& appName, const std::string& fileName)
    : dk_Preferences(appName, fileName) {
  bool loaded = false;
  const bool read = Read();
  OSErr loadErr = media::noErr;
  if (read && rawBlock_.size() >= static_cast<size_t>(kPrefsRecordSize)) {
    loadErr = LoadFromStoredBlock();
    loaded = loadErr == media::noErr && record_;
  }
  if (!loaded) {
    // A damaged file may still hold recent items, presets and nodes a repair could rescue: it
    // is kept under a dated name before the defaults are saved over it. So is one with a list
    // too long to be read.
    std::string keptCopy;
    const bool damaged = read && !rawBlock_.empty();
    if (damaged) {
      keptCopy = file_.KeepCopy(fileName_, DamagedCopyStamp(), rawBlock_);
      if (keptCopy.empty()) fileUnreadable_ = true;
    }
    SetDefaults();
    if (!keptCopy.empty() && loadErr == kPrefsListTooLongErr) {
      ShowPlainMessageBox("The preferences file \"" + GetFilePath() +
                              "\" holds a list of more than " +
                              std::to_string(kMaxPrefsListEntries) +
                              " entries and is not read. A copy of it was kept as \"" + keptCopy +
                              "\"; this session starts with the default preferences.",
                          "Your preferences could not be loaded.");
      (void)Save();  // the next start tries again
    } else if (!keptCopy.empty()) {
      ShowPlainMessageBox("The preferences file \"" + GetFilePath() +
                              "\" is damaged. A copy of it was kept as \"" + keptCopy +
                              "\"; this session starts with the default preferences.",
                          "Your preferences could not be loaded.");
      (void)Save();  // the next start tries again
    } else if (FileUnreadable()) {
      ShowPlainMessageBox("The preferences file \"" + GetFilePath() +
                              "\" could not be read. It is left as it is; this session uses the "
                              "default preferences and does not save them.",
                          "Your preferences could not be loaded.");
    } else {
      // Missing, short, damaged or foreign: a fresh file with the defaults.
      (void)Save();  // the next start tries again
    }
  }
  LoadColorTables();
}

// Waits in the kit's idle passes until the save may go.
class zut_Prefs::IdleSave : public CP_M_Idler {
 public:
  explicit IdleSave(zut_Prefs& prefs) : prefs_(prefs) {}
  void Wait(std::function<bool()> holdWhile) {
    holdWhile_ = std::move(holdWhile);
    if (!IsIdling()) since_ = std::chrono::steady_clock::now();
    StartIdling();
  }
  void Idle() override {
    // A picture that never reaches the screen (a minimized window) holds the save only so long.
    constexpr std::chrono::seconds kLongestHold{1};
    if (holdWhile_ && holdWhile_() && std::chrono::steady_clock::now() - since_ < kLongestHold)
      return;
    (void)prefs_.Save();  // stops the waiting; still in memory if not saved
  }

 private:
  zut_Prefs& prefs_;
  std::function<bool()> holdWhile_;
  std::chrono::steady_clock::time_point since_;
};

void zut_Prefs::SaveWhenIdle(std::function<bool()> holdWhile) {
  if (!idleSave_) idleSave_ = std::make_unique<IdleSave>(*this);
  idleSave_->Wait(std::move(holdWhile));
}

bool zut_Prefs::IsSaveWaiting() const { return idleSave_ != nullptr && idleSave_->IsIdling(); }

zut_Prefs::~zut_Prefs() {
  // A save still waiting for idle time is made now: the changes are not lost.
  if (IsSaveWaiting()) (void)Save();  // at worst the file keeps the previous preferences
  if (recentItems_) (void)media::QTDisposeAtomContainer(recentItems_);  // freed even on error
  if (imageExportSettings_)
    (void)media::QTDisposeAtomContainer(imageExportSettings_);  // freed even on error
  if (movieExportSettings_)
    (void)media::QTDisposeAtomContainer(movieExportSettings_);  // freed even on error
}

void zut_Prefs::BuildDefaultLists() {
  defaultListsLanguage_ = gInterfaceLanguage;
  levelPresets_.clear();
  int16_t item = 1;
  for (const DefaultPreset& p : kDefaultPresets) {
    LevelPreset preset;
    std::string name = LocalizedOr(res::LevelPresetNames, item++, p.name);
    CopyText(preset.name, sizeof preset.name, name.c_str(), 63);
    preset.width = p.width;
    preset.centre = p.centre;
    levelPresets_.push_back(preset);
  }
  summaryFields_.clear();
  item = 1;
  for (const DefaultField& f : kDefaultFields) {
    SummaryField field;
    std::string name = LocalizedOr(res::SummaryFieldNames, item++, f.name);
    CopyText(field.name, sizeof field.name, name.c_str(), 63);
    field.group = f.group;
    field.element = f.element;
    summaryFields_.push_back(field);
  }
}

void zut_Prefs::NameDefaultListsInInterfaceLanguage() {
  const int16_t was = defaultListsLanguage_;
  if (was == kNoDefaultLists || was == gInterfaceLanguage || !record_) return;
  defaultListsLanguage_ = gInterfaceLanguage;
  bool renamed = false;
  auto rename = [&](char* name, size_t size, int16_t list, int16_t item, const char* english) {
    if (LocalizedIn(was, list, item, english) != name) return;  // the user's own by now
    const std::string now = LocalizedOr(list, item, english);
    CopyText(name, size, now.c_str(), 63);
    renamed = true;
  };
  for (size_t k = 0; k < levelPresets_.size() && k < std::size(kDefaultPresets); ++k) {
    LevelPreset& p = levelPresets_[k];
    const DefaultPreset& d = kDefaultPresets[k];
    if (p.width == d.width && p.centre == d.centre)
      rename(p.name, sizeof p.name, res::LevelPresetNames, static_cast<int16_t>(k + 1), d.name);
  }
  for (size_t k = 0; k < summaryFields_.size() && k < std::size(kDefaultFields); ++k) {
    SummaryField& f = summaryFields_[k];
    const DefaultField& d = kDefaultFields[k];
    if (f.group == d.group && f.element == d.element)
      rename(f.name, sizeof f.name, res::SummaryFieldNames, static_cast<int16_t>(k + 1), d.name);
  }
  if (renamed) (void)Save();  // still named in memory if not saved
}

void zut_Prefs::SetDefaults() {
  record_ = std::make_unique<PrefsRecord>();
  BuildDefaultLists();
  record_->levelPresetCount = static_cast<int32_t>(levelPresets_.size());
  record_->summaryFieldCount = static_cast<int32_t>(summaryFields_.size());
  storedNodes_.clear();
  ResetColorPalette();
  (void)MakeEmptyAtomContainer(&recentItems_);  // a null list reads as empty
  if (imageExportSettings_)
    (void)media::QTDisposeAtomContainer(imageExportSettings_);  // freed even on error
  imageExportSettings_ = nullptr;
  if (movieExportSettings_)
    (void)media::QTDisposeAtomContainer(movieExportSettings_);  // freed even on error
  movieExportSettings_ = nullptr;
  rawBlock_.assign(static_cast<size_t>(kPrefsRecordSize), '\0');
}

OSErr zut_Prefs::Save() {
  ++saveCount_;
  if (idleSave_) idleSave_->StopIdling();
  if (!record_ || record_->recordSize <= 0) return media::noErr;
  QTAtomContainer container = nullptr;
  OSErr err = media::QTNewAtomContainer(&container);
  if (err != media::noErr) return err;
  err = WriteTags(container);
  std::string bytes;
  if (err == media::noErr) err = media::QTFlattenAtomContainer(container, &bytes);
  (void)media::QTDisposeAtomContainer(container);  // freed even on error
  if (err == media::noErr && !bytes.empty()) {
    StoreRawBlock(bytes.size(), bytes.data());
    err = dk_Preferences::Save();
  }
  if (err != media::noErr) RECORD_ERROR(err);
  return err;
}

OSErr zut_Prefs::LoadFromStoredBlock() {
  if (rawBlock_.empty()) return media::paramErr;
  if (!IsAtomContainerData(rawBlock_.data(), rawBlock_.size())) return media::paramErr;
  // The container's own root size says how much of the file it is; bytes after it are an
  // older file's tail.
  const auto* b = reinterpret_cast<const uint8_t*>(rawBlock_.data());
  const uint64_t rootSize = GetBE32(b + media::kAtomContainerHeaderSize);
  const uint64_t total = rootSize + media::kAtomContainerHeaderSize;
  if (total > rawBlock_.size()) return media::paramErr;
  QTAtomContainer container = nullptr;
  if (media::QTNewAtomContainerFromBytes(rawBlock_.data(), static_cast<int64_t>(total),
                                         &container) != media::noErr) {
    return media::paramErr;
  }
  record_ = std::make_unique<PrefsRecord>();
  OSErr err = ReadTags(container);
  (void)media::QTDisposeAtomContainer(container);  // freed even on error
  if (err != media::noErr) record_.reset();
  return err;
}

// ---------------------------------------------------------------------------------------------
// Writing and reading the tags

OSErr zut_Prefs::WriteTags(QTAtomContainer container) {
  if (!record_) return media::paramErr;
  AtomWriter c(container);
  PrefsRecord& r = *record_;
  PutColor(c, 'bkgC', r.backgroundColor);
  PutLong(c, 'TULT', r.showTips);
  PutLong(c, 'SPLH', r.splhFlag);
  PutLong(c, 'vBCD', static_cast<int32_t>(r.version));
  PutLong(c, 'tMEG', r.recordSize);
  PutLong(c, 'PRSZ', r.prszValue);
  PutLong(c, 'UFTM',
          static_cast<int32_t>(std::isfinite(r.frameTimeMs) && std::fabs(r.frameTimeMs) < 2.0e9f
                                   ? std::trunc(r.frameTimeMs)
                                   : 0.0f));
  PutLong(c, 'CDAO', r.openDicomCDAutomatically);
  PutLong(c, 'CDUP', r.cdupFlag);
  PutLong(c, 'WINP', r.winpFlag);
  PutLong(c, 'TLPL', r.showToolsPanel);
  PutLong(c, 'TMTS', r.tmtsFlag);
  PutLong(c, 'SFED', r.sfedFlag);
  PutLong(c, 'NDCD', r.ndcdFlag);
  PutLong(c, 'REDS', r.redsFlag);
  PutLong(c, 'IGND', r.igndFlag);
  PutLong(c, 'DTCN', r.formatDates);
  PutLong(c, 'DTFM', r.dtfmValue);
  PutLong(c, 'APLP', r.autoPlayCine);
  PutLong(c, 'APSR', r.cineLoopLevel);
  PutLong(c, 'CNST', r.useFixedFrameRate);
  {
    uint8_t bytes[4];
    PutLE32(bytes, std::bit_cast<uint32_t>(r.fixedFrameRate));
    c.Insert('CNMX', 0, 4, bytes);
  }
  PutLong(c, 'LPMD', r.cineLoopMode);
  PutColor(c, 'annC', r.demographicsColor);
  PutColor(c, 'mesC', r.measurementColor);
  PutColor(c, 'smsC', r.currentMeasurementColor);
  PutLong(c, 'XAMR', r.mergeSingleFrameXA);
  PutLong(c, 'USMR', r.mergeSingleFrameUS);
  PutLong(c, 'IWIN', r.iwinValue);
  PutLong(c, 'IWTX', r.mainWindowRect[1]);
  PutLong(c, 'IWTY', r.mainWindowRect[0]);
  PutLong(c, 'IWBX', r.mainWindowRect[3]);
  PutLong(c, 'IWBY', r.mainWindowRect[2]);
  PutLong(c, 'XPFR', r.lastExportWasImages);
  PutLong(c, 'XPTY', r.lastExportSource);
  PutLong(c, 'XPAM', r.lastExportFlag);
  PutLong(c, 'FITX', r.fileInfoWindowRect[1]);
  PutLong(c, 'FITY', r.fileInfoWindowRect[0]);
  PutLong(c, 'FIBX', r.fileInfoWindowRect[3]);
  PutLong(c, 'FIBY', r.fileInfoWindowRect[2]);
  PutLong(c, 'UUCI', r.updateCheckInterval);
  PutLong(c, 'UULH', static_cast<int32_t>(r.lastUpdateCheck >> 32));
  PutLong(c, 'UULL', static_cast<int32_t>(r.lastUpdateCheck & 0xFFFFFFFFu));
  PutLong(c, 'UUNH', static_cast<int32_t>(r.nextUpdateRetry >> 32));
  PutLong(c, 'UUNL', static_cast<int32_t>(r.nextUpdateRetry & 0xFFFFFFFFu));
  // Kept only when the user's file names another server than the program's own.
  if (r.updateCheckAddress != kDefaultUpdateCheckAddress && !r.updateCheckAddress.empty()) {
    c.Insert('UPDU', 0, static_cast<int64_t>(r.updateCheckAddress.size()),
             r.updateCheckAddress.data());
  }
  PutLong(c, 'LCDS', r.lcdsFlag);
  PutLong(c, 'LCFL', r.showFirstLastLocalizerLines);
  PutLong(c, 'LCAL', r.showAllLocalizerLines);
  PutColor(c, 'LCDC', r.localizerColor1);
  PutColor(c, 'LCSC', r.localizerColor2);
  PutLong(c, 'USMA', r.showUSRegions);
  PutLong(c, 'USLO', r.usloFlag);
  PutLong(c, 'SRTF', r.sortFilesByName);
  PutLong(c, 'RLXC', r.cineReadinessMode);
  if (r.nextLanguage == -1) r.nextLanguage = r.language;
  PutLong(c, 'LANG', r.nextLanguage);
  if (!r.pageFormat.empty()) {
    c.Insert('PGFM', 0, static_cast<int64_t>(r.pageFormat.size()), r.pageFormat.data());
  }
  PutLong(c, 'EXOP', r.explorerPaneWidth);
  PutLong(c, 'LCHT', r.listPaneHeight);
  PutLong(c, 'IGOP', r.showThumbnails);
  PutLong(c, 'IGPS', r.thumbnailStripSide);
  PutLong(c, 'IGSZ', r.thumbnailSize);
  PutLong(c, 'SCPT', r.displayScope);
  r.levelPresetCount = static_cast<int32_t>(levelPresets_.size());
  PutLong(c, 'LVPO', r.levelPresetCount);
  PutLong(c, 'LVMX', r.levelPresetMax);
  PutRows(c, 'LVMI', levelPresets_);
  r.summaryFieldCount = static_cast<int32_t>(summaryFields_.size());
  PutLong(c, 'SFPO', r.summaryFieldCount);
  PutLong(c, 'SFMX', r.summaryFieldMax);
  PutRows(c, 'SFFD', summaryFields_);
  {
    // A title from the configuration is never stored; the one the user typed is kept.
    char title[sizeof r.stationAETitle] = {};
    if (r.stationAETitleSource == 1) {
      typedStationTitle_.copy(title, std::min<size_t>(typedStationTitle_.size(), sizeof title - 1));
    } else {
      std::memcpy(title, r.stationAETitle, sizeof title);
    }
    uint8_t b[34] = {};
    RowWriter out(b);
    out.Text(title);
    out.Int16(static_cast<int16_t>(storedNodes_.size()));
    c.Insert('STAE', 0, 34, b);
  }
  PutLong(c, 'ORET', r.oretFlag);
  PutLong(c, 'PCQR', r.queryNode);
  PutLong(c, 'PCDF', r.defaultSendNode);
  if (r.registryNodeState == -1) ReadRegistryNodes();
  r.storedNodeCount = static_cast<int32_t>(storedNodes_.size());
  PutLong(c, 'PCPO', r.storedNodeCount);
  PutLong(c, 'PCMX', r.storedNodeMax);
  PutRows(c, 'PCPD', storedNodes_);
  PutLong(c, 'PLOG', r.plogFlag);
  PutLong(c, 'DBGG', r.extendedDebugInfo);
  PutFolder(c, 'QSLC', r.queryFolder);
  PutFolder(c, 'TOOL', r.networkToolsFolder);
  PutLong(c, 'INPT', r.incomingPort);
  PutLong(c, 'FTMG', r.fitMayMagnify);
  // Only a size the user chose: a file of an earlier build saves as it did.
  if (r.imageMemoryMB != 0) PutLong(c, 'IMEM', r.imageMemoryMB);
  PutLong(c, 'DOVN', r.paletteCount);
  PutLong(c, 'DOVX', r.paletteMax);
  for (const PrefsColor& color : palette_) PutColor(c, 'DRGB', color);
  PutLong(c, 'rFDT', r.recentFolderMax);
  PutLong(c, 'rFLT', r.recentFileMax);
  PutLong(c, 'rURT', r.recentAddressMax);
  PutLong(c, 'DIET', static_cast<int32_t>(r.imageExporterType));
  PutLong(c, 'DMET', static_cast<int32_t>(r.movieExporterType));
  PutFolder(c, 'ODSL', r.openDialogFolder);
  PutFolder(c, 'SDSL', r.saveDialogFolder);
  PutNestedContainer(c, 'RSNT', recentItems_);
  PutNestedContainer(c, 'IMES', imageExportSettings_);
  PutNestedContainer(c, 'MVES', movieExportSettings_);
  return c.Finish();
}

OSErr zut_Prefs::ReadTags(QTAtomContainer container) {
  if (!record_) record_ = std::make_unique<PrefsRecord>();
  // A container that fails its check reads as one without any tag.
  AtomIndex c;
  (void)c.Open(container);  // see above
  if (LongestList(c) > kMaxPrefsListEntries) return kPrefsListTooLongErr;
  PrefsRecord& r = *record_;
  const PrefsRecord fresh;
  int32_t v = 0;
  ReadColor(c, 'bkgC', r.backgroundColor, fresh.backgroundColor);
  ReadLong<int16_t>(c, 'TULT', r.showTips, 1);
  r.openDialogAtStart = 1;
  ReadLong<int16_t>(c, 'SPLH', r.splhFlag, 1);
  r.version = kPrefsVersion;
  ReadLong<int32_t>(c, 'tMEG', r.recordSize, 0);
  ReadLong<int32_t>(c, 'PRSZ', r.prszValue, 0x1000000);
  r.frameTimeMs = GetLong(c, 'UFTM', &v) ? static_cast<float>(v) : 66.667f;
  int32_t cdup = 0, cdao = 0;
  const bool hasCdup = GetLong(c, 'CDUP', &cdup);
  const bool hasCdao = GetLong(c, 'CDAO', &cdao);
  if (hasCdup && hasCdao) {
    r.cdupFlag = static_cast<int16_t>(cdup);
    r.openDicomCDAutomatically = static_cast<int16_t>(cdao);
  } else {
    r.cdupFlag = 1;
    r.openDicomCDAutomatically = 1;
  }
  ReadLong<int16_t>(c, 'WINP', r.winpFlag, 0);
  ReadLong<int16_t>(c, 'TLPL', r.showToolsPanel, 1);
  ReadLong<int16_t>(c, 'TMTS', r.tmtsFlag, 0);
  ReadLong<int16_t>(c, 'SFED', r.sfedFlag, 1);
  if (GetLong(c, 'NDCD', &v)) r.ndcdFlag = static_cast<int16_t>(v);
  ReadLong<int16_t>(c, 'REDS', r.redsFlag, 0);
  ReadLong<int16_t>(c, 'IGND', r.igndFlag, 0);
  ReadLong<int16_t>(c, 'DTCN', r.formatDates, 1);
  ReadLong<int32_t>(c, 'DTFM', r.dtfmValue, 0);
  ReadLong<int16_t>(c, 'APLP', r.autoPlayCine, 1);
  ReadLong<int32_t>(c, 'APSR', r.cineLoopLevel, 0);
  ReadLong<int16_t>(c, 'CNST', r.useFixedFrameRate, 0);
  {
    uint8_t b[4];
    if (GetExact(c, 'CNMX', 1, 4, b)) {
      uint32_t bits = GetLE32(b);
      r.fixedFrameRate = std::bit_cast<float>(bits);
    } else {
      r.fixedFrameRate = 15.0f;
    }
  }
  ReadLong<int32_t>(c, 'LPMD', r.cineLoopMode, 2);
  ReadColor(c, 'annC', r.demographicsColor, fresh.demographicsColor);
  ReadColor(c, 'mesC', r.measurementColor, fresh.measurementColor);
  ReadColor(c, 'smsC', r.currentMeasurementColor, fresh.currentMeasurementColor);
  r.indexStripFrame = 2;
  r.fixedThree = 3;
  ReadLong<int16_t>(c, 'XAMR', r.mergeSingleFrameXA, 0);
  ReadLong<int16_t>(c, 'USMR', r.mergeSingleFrameUS, 0);
  ReadLong<int32_t>(c, 'IWIN', r.iwinValue, 0);
  ReadLong<int16_t>(c, 'IWTX', r.mainWindowRect[1], 0);
  ReadLong<int16_t>(c, 'IWTY', r.mainWindowRect[0], 0);
  ReadLong<int16_t>(c, 'IWBX', r.mainWindowRect[3], 0);
  ReadLong<int16_t>(c, 'IWBY', r.mainWindowRect[2], 0);
  ReadLong<int16_t>(c, 'XPFR', r.lastExportWasImages, 0);
  ReadLong<int32_t>(c, 'XPTY', r.lastExportSource, 3);
  ReadLong<int16_t>(c, 'XPAM', r.lastExportFlag, 1);
  ReadLong<int16_t>(c, 'FITX', r.fileInfoWindowRect[1], 0);
  ReadLong<int16_t>(c, 'FITY', r.fileInfoWindowRect[0], 0);
  ReadLong<int16_t>(c, 'FIBX', r.fileInfoWindowRect[3], 0);
  ReadLong<int16_t>(c, 'FIBY', r.fileInfoWindowRect[2], 0);
  ReadLong<int32_t>(c, 'UUCI', r.updateCheckInterval, 0);
  {
    int32_t hi = 0, lo = 0;
    GetLong(c, 'UULH', &hi);
    GetLong(c, 'UULL', &lo);
    r.lastUpdateCheck = (uint64_t{static_cast<uint32_t>(hi)} << 32) | static_cast<uint32_t>(lo);
    hi = lo = 0;
    GetLong(c, 'UUNH', &hi);
    GetLong(c, 'UUNL', &lo);
    r.nextUpdateRetry = (uint64_t{static_cast<uint32_t>(hi)} << 32) | static_cast<uint32_t>(lo);
  }
  r.updateCheckAddress = kDefaultUpdateCheckAddress;
  {
    std::string bytes;
    // Only an https address is taken: the check never goes out in the clear.
    if (GetBytes(c, 'UPDU', &bytes) && bytes.size() <= kMaxUpdateCheckAddress &&
        bytes.rfind("https://", 0) == 0 && bytes.find('\0') == std::string::npos)
      r.updateCheckAddress = std::move(bytes);
  }
  ReadLong<int16_t>(c, 'LCDS', r.lcdsFlag, 1);
  ReadLong<int16_t>(c, 'LCFL', r.showFirstLastLocalizerLines, 1);
  ReadLong<int16_t>(c, 'LCAL', r.showAllLocalizerLines, 1);
  ReadColor(c, 'LCDC', r.localizerColor1, fresh.localizerColor1);
  ReadColor(c, 'LCSC', r.localizerColor2, fresh.localizerColor2);
  ReadLong<int16_t>(c, 'USMA', r.showUSRegions, 1);
  ReadLong<int16_t>(c, 'USLO', r.usloFlag, 1);
  ReadLong<int16_t>(c, 'SRTF', r.sortFilesByName, 0);
  ReadLong<int16_t>(c, 'RLXC', r.cineReadinessMode, 1);
  ReadLong<int32_t>(c, 'LANG', r.language, -1);
  r.nextLanguage = -1;
  r.pageFormat.clear();
  {
    std::string bytes;
    if (GetBytes(c, 'PGFM', &bytes)) r.pageFormat = std::move(bytes);
  }
  ReadLong<int16_t>(c, 'EXOP', r.explorerPaneWidth, -1);
  ReadLong<int16_t>(c, 'LCHT', r.listPaneHeight, -1);
  ReadLong<int16_t>(c, 'IGOP', r.showThumbnails, 1);
  ReadLong<int32_t>(c, 'IGPS', r.thumbnailStripSide, 2);
  ReadLong<int16_t>(c, 'IGSZ', r.thumbnailSize, 150);
  ReadLong<int32_t>(c, 'SCPT', r.displayScope, 2);

  bool present = false;
  int32_t count = BoundedCount(c, 'LVPO', 'LVMI', &present);
  levelPresets_ = ReadRows<LevelPreset>(c, 'LVMI', count);
  r.levelPresetCount = count;
  ReadLong<int32_t>(c, 'LVMX', r.levelPresetMax, 32);

  count = BoundedCount(c, 'SFPO', 'SFFD', &present);
  summaryFields_ = ReadRows<SummaryField>(c, 'SFFD', count);
  r.summaryFieldCount = count;
  defaultListsLanguage_ = kNoDefaultLists;
  ReadLong<int32_t>(c, 'SFMX', r.summaryFieldMax, 120);

  count = BoundedCount(c, 'PCPO', 'PCPD', &present);
  storedNodes_ = ReadRows<PacsEntry>(c, 'PCPD', count);
  r.storedNodeCount = count;
  ReadLong<int32_t>(c, 'PCMX', r.storedNodeMax, 99);

  {
    // The two bytes after the title repeat the node count at the time of writing; the count
    // read above is the one that matches the nodes.
    uint8_t b[34];
    std::memset(r.stationAETitle, 0, sizeof r.stationAETitle);
    if (GetUpTo(c, 'STAE', 1, 34, b)) {
      RowReader in(b);
      in.Text(r.stationAETitle);
    }
  }
  r.registryNodeCount = 0;
  r.registryNodes.clear();
  r.stationAETitleSource = -1;
  r.registryNodeState = -1;

  ReadLong<int32_t>(c, 'PCDF', r.defaultSendNode, 0);
  ReadLong<int16_t>(c, 'ORET', r.oretFlag, 0);
  ReadLong<int32_t>(c, 'PCQR', r.queryNode, 0);
  ReadLong<int16_t>(c, 'PLOG', r.plogFlag, 0);
  ReadLong<int16_t>(c, 'DBGG', r.extendedDebugInfo, 0);
  ReadFolder(c, 'QSLC', r.queryFolder);
  ReadFolder(c, 'TOOL', r.networkToolsFolder);
  ReadLong<int32_t>(c, 'INPT', r.incomingPort, kDefaultIncomingPort);
  ReadLong<int16_t>(c, 'FTMG', r.fitMayMagnify, 0);
  // A size that no machine has is not taken: the machine's share instead.
  ReadLong<int32_t>(c, 'IMEM', r.imageMemoryMB, 0);
  if (r.imageMemoryMB < 0 || r.imageMemoryMB > kMaxImageMemoryMB) r.imageMemoryMB = 0;
  ReadLong<int32_t>(c, 'rFDT', r.recentFolderMax, 16);
  ReadLong<int32_t>(c, 'rFLT', r.recentFileMax, 16);
  ReadLong<int32_t>(c, 'rURT', r.recentAddressMax, 16);
  ReadLong<FourCC>(c, 'DIET', r.imageExporterType, 0);
  ReadLong<FourCC>(c, 'DMET', r.movieExporterType, 0);
  ReadFolder(c, 'ODSL', r.openDialogFolder);
  ReadFolder(c, 'SDSL', r.saveDialogFolder);

  if (recentItems_) (void)media::QTDisposeAtomContainer(recentItems_);  // freed even on error
  recentItems_ = nullptr;
  if (imageExportSettings_)
    (void)media::QTDisposeAtomContainer(imageExportSettings_);  // freed even on error
  imageExportSettings_ = nullptr;
  if (movieExportSettings_)
    (void)media::QTDisposeAtomContainer(movieExportSettings_);  // freed even on error
  movieExportSettings_ = nullptr;
  OSErr result = media::noErr;
  if (c.FindChildByIndex(0, 'SDSL', 1, nullptr) == 0) {
    result = media::paramErr;
  } else {
    recentItems_ = ReadNestedContainer(c, 'RSNT');
    imageExportSettings_ = ReadNestedContainer(c, 'IMES');
    movieExportSettings_ = ReadNestedContainer(c, 'MVES');
  }
  if (!recentItems_) (void)MakeEmptyAtomContainer(&recentItems_);  // a null list reads as empty
  // The file's settings are in; a missing tail is not a reason to discard them.
  return result == media::paramErr ? media::noErr : result;
}

// ---------------------------------------------------------------------------------------------
// Level presets, summary fields, palette

OSErr zut_Prefs::AddLevelPreset(const char* name, int32_t width, int32_t centre) {
  if (!name || !record_) return media::paramErr;
  LevelPreset p;
  CopyText(p.name, sizeof p.name, name, 63);
  p.width = width;
  p.centre = centre;
  levelPresets_.push_back(p);
  record_->levelPresetCount = static_cast<int32_t>(levelPresets_.size());
  return Save();
}

void zut_Prefs::GetLevelPreset(int32_t n, float* width, float* centre) const {
  if (width) *width = 0.0f;
  if (centre) *centre = 0.0f;
  if (!record_ || n < 1 || n > record_->levelPresetCount ||
      n > static_cast<int32_t>(levelPresets_.size())) {
    return;
  }
  if (width) *width = static_cast<float>(levelPresets_[n - 1].width);
  if (centre) *centre = static_cast<float>(levelPresets_[n - 1].centre);
}

OSErr zut_Prefs::AddSummaryField(const char* name, int32_t group, int32_t element) {
  if (!record_) return media::paramErr;
  SummaryField f;
  CopyText(f.name, sizeof f.name, name ? name : "", 63);
  f.group = group;
  f.element = element;
  summaryFields_.push_back(f);
  record_->summaryFieldCount = static_cast<int32_t>(summaryFields_.size());
  return Save();
}

bool zut_Prefs::IsSummaryField(int32_t group, int32_t element) const {
  if (!record_) return false;
  const size_t n =
      std::min(summaryFields_.size(), static_cast<size_t>(std::max(record_->summaryFieldCount, 0)));
  for (size_t i = 0; i < n; ++i) {
    if (summaryFields_[i].group == group && summaryFields_[i].element == element) return true;
  }
  return false;
}

void zut_Prefs::ResetColorPalette() {
  palette_ = {{0, 0xFFFF, 0xFFFF}, {0xFFFF, 0, 0xFFFF}, {0xFFFF, 0xFFFF, 0},
              {0xFFFF, 0, 0},      {0, 0xFFFF, 0},      {0, 0, 0xFFFF}};
  if (record_) {
    record_->paletteCount = 6;
    record_->paletteMax = 32;
  }
}

const PrefsColor& zut_Prefs::GetColorEntry(int32_t n) const {
  static PrefsColor fallback;
  if (record_ && n >= 1 && n <= record_->paletteCount && n <= static_cast<int32_t>(palette_.size()))
    return palette_[n - 1];
  fallback = {0xFCFC, 0x7676, 0x1010};
  return fallback;
}
