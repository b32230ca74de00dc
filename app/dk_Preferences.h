#pragma once
// The application-wide settings object: the record of settings, its lists, the colour tables
// and archive nodes, kept in the preferences file as an atom container of tagged atoms.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_PreferencesFile.h"
#include "app/zut_ColorTables.h"
#include "app/zut_PacsNodes.h"
#include "media/AtomContainer.h"
#include "media/Files.h"
#include "media/MediaTypes.h"

struct PrefsColor {
  uint16_t red = 0;
  uint16_t green = 0;
  uint16_t blue = 0;
  friend bool operator==(const PrefsColor&, const PrefsColor&) = default;
};

// A folder as stored: volume, parent id and a native path of at most 255 bytes.
struct PrefsFolderSpec {
  int16_t volume = 0;
  int32_t parentId = 0;
  std::string path;
  friend bool operator==(const PrefsFolderSpec&, const PrefsFolderSpec&) = default;
};
constexpr size_t kFolderSpecStoredSize = 262;
// Sets the path; -37 (and nothing changed) when it is longer than the stored field holds.
[[nodiscard]] media::OSErr SetPrefsFolderPath(PrefsFolderSpec& spec, const std::string& path);

struct LevelPreset {
  char name[64] = {};
  int32_t width = 0;
  int32_t centre = 0;
};

struct SummaryField {
  char name[64] = {};
  int32_t group = 0;
  int32_t element = 0;
};

constexpr int32_t kPrefsRecordSize = 1096;
constexpr int32_t kDefaultIncomingPort = 11113;
constexpr uint32_t kPrefsVersion = 0x04098003;
inline constexpr const char* kDefaultUpdateCheckAddress =
    "https://ostrel.example/update/version.txt";
// The longest update-check address kept; a longer stored one is not used.
constexpr size_t kMaxUpdateCheckAddress = 1024;
// The most entries a stored list may hold (level presets, summary fields, archive nodes,
// colours, recent items): far more than anyone keeps, and little enough to read at once. A
// file with a longer list is not read (kPrefsListTooLongErr); it is kept aside like a damaged one.
constexpr int32_t kMaxPrefsListEntries = 4096;
// The largest memory budget for images a file may set (MB): 1 TB.
constexpr int32_t kMaxImageMemoryMB = 1 << 20;

struct PrefsRecord {
  uint32_t version = kPrefsVersion;
  int32_t recordSize = kPrefsRecordSize;
  int16_t openDialogAtStart = 1;
  PrefsColor backgroundColor = {0x9D9D, 0x9D9D, 0x9D9D};
  int16_t splhFlag = 1;
  int16_t showTips = 1;
  int16_t sfedFlag = 1;
  int16_t ndcdFlag = 0;
  int16_t redsFlag = 0;
  int16_t igndFlag = 0;
  int16_t formatDates = 1;
  int32_t dtfmValue = 0;
  int16_t autoPlayCine = 1;
  int32_t cineLoopLevel = 0;
  int32_t cineLoopMode = 2;
  int16_t useFixedFrameRate = 0;
  float fixedFrameRate = 15.0f;
  float frameTimeMs = 66.667f;
  int16_t sortFilesByName = 0;
  int16_t cineReadinessMode = 1;
  int32_t fixedThree = 3;
  int16_t mergeSingleFrameXA = 0;
  int16_t mergeSingleFrameUS = 0;
  int32_t iwinValue = 0;
  // Top, left, height, width (all 0: not saved yet).
  int16_t mainWindowRect[4] = {0, 0, 0, 0};
  int16_t fileInfoWindowRect[4] = {0, 0, 0, 0};
  int16_t lcdsFlag = 1;
  int16_t showFirstLastLocalizerLines = 1;
  int16_t showAllLocalizerLines = 1;
  PrefsColor localizerColor1 = {0xFFFF, 0x8888, 0x0000};
  PrefsColor localizerColor2 = {0xFFFF, 0x8888, 0x0000};
  int16_t lastExportWasImages = 0;
  int32_t lastExportSource = 3;
  int16_t lastExportFlag = 1;
  int32_t updateCheckInterval = 2;
  uint64_t lastUpdateCheck = 0;
  uint64_t nextUpdateRetry = 0;
  // The page that the update check reads (https only); its scheme and host also make the
  // address of the download page.
  std::string updateCheckAddress = kDefaultUpdateCheckAddress;
  PrefsColor demographicsColor = {0xFFFF, 0xFFFF, 0x0000};
  PrefsColor measurementColor = {0xFFFF, 0xFFFF, 0x0000};
  PrefsColor currentMeasurementColor = {0x0000, 0xFFFF, 0x0000};
  int16_t showUSRegions = 1;
  int16_t usloFlag = 1;
  int32_t indexStripFrame = 2;
  int32_t paletteCount = 6;
  int32_t paletteMax = 32;
  int32_t language = -1;
  int32_t nextLanguage = -1;
  std::string pageFormat;  // opaque page-setup bytes; empty: none
  int16_t winpFlag = 0;
  int16_t showToolsPanel = 1;
  int16_t tmtsFlag = 1;
  int32_t prszValue = 0x1000000;
  int16_t openDicomCDAutomatically = 1;
  int16_t cdupFlag = 1;
  int16_t explorerPaneWidth = -1;
  int16_t listPaneHeight = -1;
  int16_t showThumbnails = 1;
  int32_t thumbnailStripSide = 2;
  int16_t thumbnailSize = 150;
  int32_t displayScope = 2;
  int32_t levelPresetCount = 11;
  int32_t levelPresetMax = 32;
  int32_t summaryFieldCount = 12;
  int32_t summaryFieldMax = 120;
  char stationAETitle[32] = {};
  int32_t storedNodeCount = 0;
  int32_t storedNodeMax = 99;
  int32_t defaultSendNode = 0;
  int16_t stationAETitleSource = -1;
  int16_t registryNodeState = -1;
  int32_t registryNodeCount = 0;
  std::vector<PacsEntry> registryNodes;
  int16_t plogFlag = 0;
  int16_t extendedDebugInfo = 0;
  int32_t queryNode = 0;
  int16_t oretFlag = 1;
  PrefsFolderSpec queryFolder;
  // The folder of the DICOM network tools (empty: "Tools" beside the program, else PATH) and
  // the port on which a retrieve receives its images (above 1024: no privileges needed).
  PrefsFolderSpec networkToolsFolder;
  int32_t incomingPort = kDefaultIncomingPort;
  // Fit in Window may enlarge an image smaller than its cell (0: it only reduces).
  int16_t fitMayMagnify = 0;
  // The memory the image caches may keep, in MB (0: the machine's share).
  int32_t imageMemoryMB = 0;
  int32_t recentFolderMax = 16;
  int32_t recentFileMax = 16;
  int32_t recentAddressMax = 16;
  media::FourCC imageExporterType = 0;
  media::FourCC movieExporterType = 0;
  PrefsFolderSpec openDialogFolder;
  PrefsFolderSpec saveDialogFolder;
  // Set while the program runs, cleared at a normal end; not stored.
  int16_t shutdownMarker = 0;
};

// Recent-item list types.
constexpr media::FourCC kRecentFileType = media::MakeFourCC("rFIL");
constexpr media::FourCC kRecentFolderType = media::MakeFourCC("rFL2");
constexpr media::FourCC kRecentAddressType = media::MakeFourCC("rURL");

// Recent-item kinds.
constexpr int32_t kRecentKindDicomDir = 1;
constexpr int32_t kRecentKindCdRom = 2;
constexpr int32_t kRecentKindDisk = 4;
constexpr int32_t kRecentKindSubFolders = 8;

// The storage base: the file's bytes as last read or about to be written.
class dk_Preferences {
 public:
  dk_Preferences(const std::string& appName, const std::string& fileName);
  virtual ~dk_Preferences();
  dk_Preferences(const dk_Preferences&) = delete;
  dk_Preferences& operator=(const dk_Preferences&) = delete;

  virtual void SetDefaults() {}
  // True when the file existed and was read whole; a missing file is created empty. A file that
  // exists but cannot be read (permissions, an I/O error, larger than the size cap) answers
  // false and marks the file as unreadable.
  virtual bool Read();
  // Writes the raw stored block; the error of writing, else 0. Writes nothing (and answers 0)
  // while the file is marked unreadable, so that it is never replaced.
  [[nodiscard]] virtual media::OSErr Save();
  bool FileUnreadable() const { return fileUnreadable_; }

  void StoreRawBlock(size_t count, const void* bytes);
  // Copies at most `count` bytes of the block; answers how many it copied.
  size_t CopyRawBlock(size_t count, void* destination) const;
  const std::string& RawBlock() const { return rawBlock_; }
  const std::string& GetFileName() const { return fileName_; }
  const std::string& GetAppName() const { return appName_; }
  std::string GetFilePath() const { return file_.PathOf(fileName_); }

 protected:
  std::string rawBlock_;
  dk_PreferencesFile file_;
  media::FourCC creator_ = media::MakeFourCC("ZUTW");
  media::FourCC fileType_ = media::MakeFourCC("pref");
  std::string fileName_;
  std::string appName_;
  bool fileUnreadable_ = false;
};

class zut_Prefs : public dk_Preferences {
 public:
  zut_Prefs(const std::string& appName, const std::string& fileName);
  ~zut_Prefs() override;

  PrefsRecord& Record() { return *record_; }
  const PrefsRecord& Record() const { return *record_; }
  bool HasRecord() const { return record_ != nullptr; }

  void SetDefaults() override;
  // Writes every tag; the error of building the container or of writing the file, else 0.
  [[nodiscard]] media::OSErr Save() override;
  int GetSaveCount() const { return saveCount_; }
  // Saves in idle time, once `holdWhile` (if any) no longer answers true or a second has
  // passed, and at the latest when these preferences go: a change the user does not wait for
  // is written without holding up what the user does wait for. A Save meanwhile takes it along.
  void SaveWhenIdle(std::function<bool()> holdWhile = {});
  bool IsSaveWaiting() const;
  [[nodiscard]] media::OSErr LoadFromStoredBlock();
  [[nodiscard]] media::OSErr ReadTags(media::QTAtomContainer container);
  [[nodiscard]] media::OSErr WriteTags(media::QTAtomContainer container);

  void LoadSharedMenus() {}

  // Level presets and summary fields.
  const std::vector<LevelPreset>& LevelPresets() const { return levelPresets_; }
  const std::vector<SummaryField>& SummaryFields() const { return summaryFields_; }
  [[nodiscard]] media::OSErr AddLevelPreset(const char* name, int32_t width, int32_t centre);
  void GetLevelPreset(int32_t n, float* width, float* centre) const;
  [[nodiscard]] media::OSErr AddSummaryField(const char* name, int32_t group, int32_t element);
  bool IsSummaryField(int32_t group, int32_t element) const;
  // Replace the whole lists (the preferences dialog's tables), with their counts.
  void SetLevelPresets(std::vector<LevelPreset> presets);
  // The default presets and summary fields are named in the interface language of the moment
  // they are made. A first start makes them before it has chosen that language (the choice is
  // stored in them): once it has, the defaults still unchanged take its names, and the file is
  // saved when any did.
  void NameDefaultListsInInterfaceLanguage();
  void SetSummaryFields(std::vector<SummaryField> fields);

  // Colour palette.
  void ResetColorPalette();
  const PrefsColor& GetColorEntry(int32_t n) const;

  // Recent items.
  int32_t CountRecentItems(media::FourCC type) const;
  [[nodiscard]] media::OSErr GetRecentItemText(int32_t n, media::FourCC type,
                                               std::string* text) const;
  [[nodiscard]] media::OSErr ResolveRecentItem(media::FourCC type, int32_t n, media::FSSpec* spec);
  [[nodiscard]] media::OSErr GetRecentFolder(int32_t n, int32_t* kind) const;
  // Saves the file too unless `save` is false (the caller saves, at once or when idle).
  [[nodiscard]] media::OSErr AddRecentItem(media::FourCC type, const media::FSSpec& spec,
                                           int32_t kind, const std::string& path, bool save = true);
  [[nodiscard]] media::OSErr RemoveRecentItem(media::FourCC type, int32_t n);
  void ClearRecentList(media::FourCC type);
  media::QTAtomContainer RecentItems() const { return recentItems_; }

  // Exporter settings. The Get functions answer new handles that the caller disposes of.
  [[nodiscard]] media::OSErr SetImageExportSettings(media::FourCC subtype,
                                                    media::QTAtomContainer settings);
  media::QTAtomContainer GetImageExportSettings() const;
  [[nodiscard]] media::OSErr SetMovieExportSettings(media::QTAtomContainer settings,
                                                    media::FourCC subtype);
  media::Handle GetMovieExportSettings(media::FourCC subtype) const;

  // Colour tables: 1..built-in count selects a built-in table, -1..-user count a user table.
  void LoadColorTables();
  const ColorTableEntry* GetColorTable(int32_t index) const;
  int32_t BuiltInColorTableCount() const { return builtInTableCount_; }
  int32_t UserColorTableCount() const { return userTableCount_; }
  const std::vector<ColorTableRecord>& BuiltInColorTables() const { return builtInTables_; }
  const std::vector<ColorTableRecord>& UserColorTables() const { return userTables_; }

  // Archive nodes: the configuration file's first, then the stored ones.
  const char* GetStationAETitle();
  void ReadRegistryNodes();
  int32_t GetRegistryPacsCount();
  int32_t GetPacsCount();
  const PacsEntry* GetPacsEntry(int32_t n);
  int16_t CountPacsEntries(bool send);
  const PacsEntry* GetQueryPacsEntry(int32_t n);
  const PacsEntry* GetSendPacsEntry(int32_t n);
  std::vector<PacsEntry>& StoredNodes() { return storedNodes_; }

 private:
  void BuildDefaultLists();
  const PacsEntry* GetFlaggedEntry(int32_t n, bool send);

  std::unique_ptr<PrefsRecord> record_;
  // The interface language the default lists were named in; kNoDefaultLists when the lists
  // were read from the file.
  static constexpr int16_t kNoDefaultLists = -2;
  int16_t defaultListsLanguage_ = kNoDefaultLists;
  std::vector<SummaryField> summaryFields_;
  std::vector<LevelPreset> levelPresets_;
  std::vector<PacsEntry> storedNodes_;
  std::vector<PrefsColor> palette_;
  media::QTAtomContainer recentItems_ = nullptr;
  media::QTAtomContainer imageExportSettings_ = nullptr;
  media::QTAtomContainer movieExportSettings_ = nullptr;
  int32_t builtInTableCount_ = -1;
  std::vector<ColorTableRecord> builtInTables_;
  int32_t userTableCount_ = -1;
  std::vector<ColorTableRecord> userTables_;
  // The title the user typed, kept in the file while the configuration's title is in force.
  std::string typedStationTitle_;
  int saveCount_ = 0;
  class IdleSave;
  std::unique_ptr<IdleSave> idleSave_;
};

// The data of the root's child of `type` at index 1, replaced or inserted; -50 for a missing
// container or handle.
[[nodiscard]] media::OSErr SetAtomDataFromHandle(media::QTAtomContainer container,
                                                 media::FourCC type, media::Handle data);
// -50 for a missing container or handle or a locked handle; -2101 when there is no such child.
[[nodiscard]] media::OSErr GetAtomDataIntoHandle(media::QTAtomContainer container,
                                                 media::FourCC type, media::Handle data);

extern zut_Prefs* gPrefs;

// The record of `prefs` when it has one, else the defaults. The layers below the windows are
// handed the preferences (null when there are none) and read them through this.
const PrefsRecord& RecordOrDefaults(const zut_Prefs* prefs);

// Deletes the run's preferences object (at the program's end, and between tests).
void DisposePrefs();
