#pragma once
// The browser window: the patient list of a file, a folder or a DICOMDIR in a table on the
// left, and the frames of the current sequence in a frame grid on the right, with a splitter
// between them. A click on a row of the table shows that row's sequence in the grid.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/zut_BrowserWindows.h"
#include "media/MediaTypes.h"
#include "windows/zut_ImageWin.h"

class dk_ImageFile;
class zut_FrameGrid;
class zut_FrameGridWinPort;
class zut_IndexGrid;
class zut_PatientTable;
class zut_SplitterView;

class zut_BrowserWin : public zut_ImageWin {
 public:
  static constexpr int32_t kDefaultWidth = 1100;
  static constexpr int32_t kDefaultHeight = 720;
  static constexpr int32_t kListWidth = 258;
  // The thumbnail strip's width beside the frame grid.
  static constexpr int32_t kStripThickness = 150;
  // The list column's width when the preferences hold none.
  static constexpr int32_t kDefaultListWidth = 247;

  zut_BrowserWin(CP_M_Commander* superCommander, const std::string& title, int32_t width,
                 int32_t height, zut_Prefs* prefs);
  ~zut_BrowserWin() override;

  // Reads the request's list under the shared progress dialog, fills the table and shows the
  // first sequence. userCanceledErr when the user stopped the load; kNothingToShowErr, told to
  // the user, when the source would not open or holds no image.
  [[nodiscard]] media::OSErr Load(const zut_BrowserOpenRequest& request);

  // The open browser windows, front first. A window closes itself (the kit deletes it); it
  // leaves this list as it goes.
  static std::vector<zut_BrowserWin*>& OpenWindows();

  int32_t GetId() const { return id_; }
  void SetId(int32_t id) { id_ = id; }
  const zut_BrowserOpenRequest& GetRequest() const { return request_; }
  zut_FrameGrid* GetFrameGrid() const { return grid_.get(); }
  zut_PatientTable* GetPatientTable() const { return table_; }
  zut_IndexGrid* GetIndexStrip() const { return strip_.get(); }
  zut_SplitterView* GetSplitter() const { return splitter_; }

  // The list column as the preferences want it: its stored width (the default when negative),
  // collapsed when that is 0 or the window shows a single file.
  void ApplyColumnPreference(bool singleFile);

  // DOWindowPort
  void ShowCurrentItem() override;

 private:
  class GridArea;
  class GridPort;
  class StripPort;
  class TablePort;

  zut_Prefs* prefs_ = nullptr;
  int32_t id_ = 0;
  zut_BrowserOpenRequest request_;
  zut_SplitterView* splitter_ = nullptr;
  GridArea* gridArea_ = nullptr;
  zut_PatientTable* table_ = nullptr;
  std::unique_ptr<zut_FrameGrid> grid_;
  std::unique_ptr<dk_ImageFile> dicomdir_;  // the DICOMDIR source while the list uses it
  std::unique_ptr<GridPort> gridPort_;
  std::unique_ptr<TablePort> tablePort_;
  std::unique_ptr<zut_IndexGrid> strip_;
  std::unique_ptr<StripPort> stripPort_;
  std::unique_ptr<zut_FrameGridWinPort> winGridPort_;
};
