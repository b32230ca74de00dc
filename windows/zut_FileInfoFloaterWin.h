#pragma once
// The floating file-information window: the name of the front image window's current file in
// a header, and below it the summary table of that file. It follows the front window as the
// user moves between files (a move between frames of one DICOM file refills nothing), passes
// menu commands to the front image window, keeps its place and size in the preferences, and
// its close box hides it through the application's Show/Hide File Info command.

#include <cstdint>
#include <string>

#include "kit/CP_FloatingWindow.h"

class DOController;
class dk_ImageSource;
class zut_ImageWin;
class zut_SummaryTable;
class zut_TextView;

class zut_FileInfoFloaterWin : public CP_FloatingWindow {
 public:
  static constexpr int32_t kCommand = 1502;
  static constexpr int32_t kHeaderHeight = 27;
  static constexpr int32_t kDefaultWidth = 236;
  static constexpr int32_t kDefaultHeight = 520;
  static constexpr int32_t kDefaultTop = 50;
  static constexpr int32_t kDefaultLeft = 50;
  // The header's bottom strip: its height and its picture's width.
  static constexpr int32_t kHeaderStripHeight = 6;
  static constexpr int32_t kHeaderStripWidth = 1600;

  // A hidden window at its default place; MakeContent fills it.
  explicit zut_FileInfoFloaterWin(CP_M_Commander* superCommander);
  ~zut_FileInfoFloaterWin() override;

  std::string GetKitClassName() const override { return "zut_FileInfoFloaterWin"; }

  // The header with the name view, and the summary table; 0, or -50 when a part could not be
  // made.
  [[nodiscard]] int32_t MakeContent();
  // The stored size (236 by 520 when none is stored) at the stored place, or else beside the
  // front window when the work area has room for it there, else at the right of the work area.
  void PlaceInitially();
  // Refreshes from the front image window's current file: nothing while hidden unless
  // `evenWhenHidden`; the same DICOM file is not refilled unless `alwaysRefill`. Answers the
  // source now shown, null when there is no front image window or current file.
  dk_ImageSource* UpdateFromFrontWindow(bool evenWhenHidden, bool alwaysRefill);
  // "No open files", an empty table, and no file remembered.
  void Clear();
  // Stores the window's place and size in the preferences, then hides it.
  void HideAndStore();

  const std::string& GetNameText() const;
  zut_SummaryTable* GetSummaryTable() const { return table_; }
  dk_ImageSource* GetShownSource() const { return shown_; }
  // How often the table was filled (the window's own tests read it).
  int32_t GetFillCount() const { return fillCount_; }

  // Commander: commands and their status go to the front image window, else to the
  // application; Close hides this window.
  int32_t ObeyCommand(CommandT cmd) override;
  bool FindCommandStatus(CommandT cmd, CP_CommandStatus& status) override;
  void CloseBoxClicked() override;
  // Keys typed in the window go to the front image window first: a user who clicked into it
  // steps that window's frames with the arrows as before.
  bool FilterKeyPress(int32_t key, char32_t ch, int32_t modifiers) override;
  // The strip along the header's bottom edge.
  CP_Pane* GetHeaderStrip() const { return strip_; }
  // The application owns the window and deletes it as it ends: quitting leaves it be.
  bool AttemptClose() override { return true; }

 private:
  CP_M_Commander* CommandTarget() const;

  zut_TextView* name_ = nullptr;
  CP_Pane* strip_ = nullptr;
  zut_SummaryTable* table_ = nullptr;
  dk_ImageSource* shown_ = nullptr;  // not owned
  std::string shownName_;
  int32_t fillCount_ = 0;
};

// The front image window, null when the front document window is none.
zut_ImageWin* FrontImageWindow();
// Fills the table for the controller's current file: File Info, Image Info when the sequence
// has frames, DICOM Info for DICOM files, and the camera group.
void FillSummaryTable(DOController& controller, zut_SummaryTable* table);
// The name as the header shows it: without the backslash of a name that starts with one and
// holds no other.
std::string FileInfoNameText(const std::string& longName);

// Gives the application its file-information window: made on first use, shown filled from the
// front window, hidden with its frame stored, refreshed when the front window's file changes.
void InstallFileInfoWindowServices();
