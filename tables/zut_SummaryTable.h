#pragma once
// The summary table of the file-information window: two columns (label, value) in up to four
// groups, "File Info", "Image Info", "DICOM Info" (the user's summary fields) and "Camera &
// Photo Info" (the image's EXIF, TIFF, GPS and maker-note entries). Each group kind keeps
// whether the user left it open or closed, across refills.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/Components.h"
#include "media/MediaTypes.h"
#include "tables/ExifTagTable.h"
#include "tables/zut_ColoredTable.h"
#include "tables/zut_TableItem.h"

class CImporter;
class zut_ImageSource;
class zut_Prefs;
struct SummaryField;

enum zut_SummaryGroupKind : int32_t {
  kSummaryFileInfo = 1,
  kSummaryImageInfo = 2,
  kSummaryDicomInfo = 3,
  kSummaryCamera = 4,
};

class zut_SummaryTable : public zut_ColoredTable {
 public:
  explicit zut_SummaryTable(const CP_Frame& frame);

  // The DICOM parser of the current file, for the DICOM Info group; null for other files.
  void SetParser(media::ComponentInstance parser) { parser_ = parser; }
  media::ComponentInstance GetParser() const { return parser_; }

  bool IsKindExpanded(int32_t kind) const;
  void SetKindExpanded(int32_t kind, bool expanded);

  // Two columns of (width - 16) / 2, set whenever the width changes.
  int32_t GetColumnWidth() const { return columnWidth_; }
  void FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) override;
  // Measures the labels first, so that the values line up just right of the widest one.
  void Draw(const CP_Frame& area) override;
  // Where the values start in a row whose text starts at `textLeft`: right of the widest label,
  // but not past three fifths of the row (nor past the second column, when that is further).
  int32_t ValueLeft(const CP_Frame& row, int32_t textLeft) const;
  // A click on a group's expand mark opens or closes it through the group, which remembers it.
  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;

  // The width the table needs to show every shown row's label and value whole, its scroll bar
  // included.
  int32_t WidthForTexts() const;

  // The rows as text, "label<TAB>value" (a group: its title), one per shown row; for tests and
  // the window's copy of what it shows.
  std::string ShownText() const;

 private:
  media::ComponentInstance parser_ = nullptr;
  bool expanded_[4] = {true, true, true, true};
  int32_t columnWidth_ = 0;
  int32_t widestLabel_ = 0;
};

class zut_SummaryGroup : public zut_TableItem {
 public:
  explicit zut_SummaryGroup(int32_t kind);
  bool HasChildren() const override { return true; }
  void DrawRow(const CP_Frame& row) override;
  void DrawIcon(const CP_Frame& iconRect) override;
  // Opens or closes the row and records it as the kept state of the group's kind.
  void Expand();
  void Collapse();

  int32_t kind;
  // The camera group's metadata, which its rows read.
  std::unique_ptr<ExifBlob> blob;
};

class zut_SummaryItem : public zut_TableItem {
 public:
  zut_SummaryItem(std::string label, std::string value);
  bool HasChildren() const override { return false; }
  void DrawRow(const CP_Frame& row) override;
  const std::string& GetValue() const { return value_; }

  // What the row shows (one flag each).
  bool dicomField = false;
  bool localizedValue = false;
  bool textValue = false;
  bool exifEntry = false;
  // A DICOM field's row: the field's place in the summary fields' list.
  int32_t fieldIndex = -1;

 private:
  std::string value_;
};

// The value text of a number row of list `list`, entry `entry`: sizes in KB or MB, the colour
// depth in bits, any other number plain.
std::string FormatSummaryNumber(int16_t list, int16_t entry, int64_t value);
// Resolution of 16.16 numbers: one number when both are equal, else "h x v", each whole or with
// two decimals, then " ppi".
std::string FormatSummaryResolution(int32_t hRes, int32_t vRes);

// Row makers: each appends one row under `group`.
zut_SummaryItem* AddNumberRow(zut_SummaryTable* table, zut_SummaryGroup* group, int16_t entry,
                              int16_t list, int64_t value);
zut_SummaryItem* AddTextRow(zut_SummaryTable* table, zut_SummaryGroup* group, int16_t entry,
                            int16_t list, const std::string& text);
zut_SummaryItem* AddLocalizedValueRow(zut_SummaryTable* table, zut_SummaryGroup* group,
                                      int16_t valueList, int16_t valueEntry);
// The user's summary field `index` of `fields`, its dates formatted when `formatDates`; no row
// when the file lacks it or its text is empty.
zut_SummaryItem* AddDicomFieldRow(zut_SummaryTable* table, zut_SummaryGroup* group,
                                  const std::vector<SummaryField>& fields, int32_t index,
                                  bool formatDates);
zut_SummaryItem* AddExifRow(zut_SummaryTable* table, zut_SummaryGroup* group, ExifBlob* blob,
                            int32_t n);

// The group fillers; each adds its group after `*previous` and sets `*previous` to it.
void FillFileInfoGroup(zut_ImageSource* source, zut_SummaryTable* table,
                       zut_SummaryGroup** previous);
void FillImageInfoGroup(CImporter* importer, zut_SummaryTable* table, zut_SummaryGroup** previous,
                        bool isDicom);
// The summary fields of the preferences (not owned; null: none) that the file has.
void FillDicomInfoGroup(zut_SummaryTable* table, zut_SummaryGroup** previous,
                        const zut_Prefs* prefs);
void FillCameraGroup(zut_SummaryGroup** previous, zut_ImageSource* source, zut_SummaryTable* table);
// The camera group from a blob already loaded (the source's importer does this for the
// window). No group when the blob holds no EXIF or TIFF entry.
void FillCameraGroupFromBlob(zut_SummaryGroup** previous, std::unique_ptr<ExifBlob> blob,
                             zut_SummaryTable* table);
