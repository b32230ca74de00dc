#pragma once
// The Export Settings dialog of the image export: what is exported, as frames or as a movie,
// with which format and options (Source and Format), what is drawn into the frames and which
// frames (Details), the crop, the resolution and the size (Crop and Scale); then the question
// of where the files go.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_FileSpec.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "export/zut_ExportSettings.h"
#include "kit/CP_Broadcaster.h"
#include "media/Movies.h"

class CP_Dialog;
class CP_CheckBox;
class CP_Pane;
class CP_PopupMenu;
class CP_PushButton;
class CP_RadioButton;
class CP_TabbedView;
class zut_AutoApplyTxtField;
class zut_ImageWin;
class zut_RadioButtonGroup;
class zut_StaticText;
class zut_ThumbViewer;

// The 1-based place of the entry with `component` in the Format menu's order; 0 when absent.
int32_t FindExporterPosition(const std::vector<ExporterEntry>& entries, media::Component component);

// The line under the scope buttons: what the scope of the settings covers.
std::string DescribeExportScope(const zut_ExportSettings& settings);

// The line along the bottom of the dialog: how many frames, sequences or files, and whether
// they are cropped, scaled or at another resolution.
std::string ExportSummaryText(const zut_ExportSettings& settings);
// The size the export starts from: the crop when there is one, else the displayed frame.
void ExportBaseSize(const zut_ExportSettings& settings, int32_t* width, int32_t* height);
// The print size line: inches and centimetres at the settings' scale and resolution (72 dpi
// when the resolution cannot be set).
std::string ExportPrintSizeText(const zut_ExportSettings& settings, bool resolutionSettable);

// The Details page's frame range and selection as typed: "All" or a range from the two fields
// (an empty field keeps the earlier value; the range is put in order), and the selection
// button (1 all, 2 odd, 3 even, 4 n of every m) with its two fields.
void StoreExportFrameRange(zut_ExportSettings* settings, bool all, const std::string& fromText,
                           const std::string& toText);
void StoreExportSelection(zut_ExportSettings* settings, int32_t button,
                          const std::string& countText, const std::string& lengthText);

// Every movie exporter of the kinds the export writes (AVI, QuickTime, DV, MPEG-4, 3GPP,
// DICOM) that writes from procedures and, given a movie, accepts it by its own validation;
// empty while none is installed.
std::vector<ExporterEntry> ListExportMovieFormats(media::Movie movie = nullptr);

// The dialog: noErr for Export, userCanceledErr for Cancel, paramErr without a sequence.
[[nodiscard]] media::OSErr RunExportDialog(zut_ExportSettings* settings);
// Called with the dialog once it is built, before its modal run (tests operate it from there).
void SetExportDialogHook(std::function<void(CP_Dialog&)> hook);

// Where the export goes: a file, or a folder when it writes several files. Fills `output` and
// `extension` of the settings. Tests replace the system's dialogs; an empty function restores
// them.
using ExportOutputChooser =
    std::function<media::OSErr(const std::string& title, const std::string& message,
                               const std::string& name, bool folder, dk_FileSpec* chosen)>;
void SetExportOutputChooser(ExportOutputChooser chooser);
[[nodiscard]] media::OSErr AskForExportOutput(zut_ExportSettings* settings);

// The dialog and then the question; what the export command runs.
[[nodiscard]] media::OSErr RunExportDialogAndAskOutput(zut_ExportSettings* settings,
                                                       zut_ImageWin* window);

// One run of the dialog over one settings record, which it edits in place.
class zut_ExportDlog : public CP_M_Listener {
 public:
  explicit zut_ExportDlog(zut_ExportSettings* settings);
  ~zut_ExportDlog() override;
  zut_ExportDlog(const zut_ExportDlog&) = delete;
  zut_ExportDlog& operator=(const zut_ExportDlog&) = delete;

  [[nodiscard]] media::OSErr RunExportDialog();
  void ListenToMessage(const CP_Message& message) override;

 private:
  void BuildSourcePage(CP_Pane* page);
  void BuildDetailsPage(CP_Pane* page);
  [[nodiscard]] media::OSErr BuildCropPage(CP_Pane* page);

  // Stores the page of `code` (1 Source and Format, 2 Details; 0 the current one), then
  // brings the current page and the two texts up to date.
  void Refresh(int32_t code);
  void RefreshCurrentPage();
  void RefreshTexts();
  void StoreSourcePage();
  void RefreshSourcePage();
  void StoreDetailsPage();
  void RefreshDetailsPage();
  void RefreshCropPage();

  void ChooseExporter(bool frames, int32_t position);
  [[nodiscard]] media::OSErr ExporterOptions();
  void CropChosen(int32_t item);
  void CropDrawn();
  void SetCrop(const media::Rect& crop);
  void ResolutionEnded();
  void ScaleEnded(zut_AutoApplyTxtField* field);
  bool ResolutionSettable() const;

  zut_ExportSettings* s_;
  // The source file's movie (the image source keeps it) and its duration, -1 until asked.
  media::Movie sourceMovie_ = nullptr;
  media::TimeValue movieDuration_ = -1;
  std::vector<ExporterEntry> graphics_;
  std::vector<ExporterEntry> movies_;
  std::vector<UltrasoundRegion> regions_;
  bool hasUserCrop_ = false;
  std::unique_ptr<CP_Dialog> dialog_;
  CP_TabbedView* tabs_ = nullptr;
  zut_StaticText* description_ = nullptr;
  zut_StaticText* summary_ = nullptr;

  // Source and Format
  bool files_ = false;
  std::unique_ptr<zut_RadioButtonGroup> scopeGroup_;
  std::vector<CP_RadioButton*> scopes_;
  std::unique_ptr<zut_RadioButtonGroup> kindGroup_;
  CP_RadioButton* framesButton_ = nullptr;
  CP_RadioButton* moviesButton_ = nullptr;
  CP_PopupMenu* format_ = nullptr;
  int32_t formatTag_ = 0;
  CP_PushButton* options_ = nullptr;
  zut_StaticText* exporterText_ = nullptr;
  CP_CheckBox* appendSummary_ = nullptr;

  // Details
  CP_CheckBox* demographics_ = nullptr;
  CP_CheckBox* overlays_ = nullptr;
  CP_CheckBox* scaleBox_ = nullptr;
  CP_CheckBox* userObjects_ = nullptr;
  CP_CheckBox* colorTable_ = nullptr;
  CP_CheckBox* mask_ = nullptr;
  CP_CheckBox* adjustments_ = nullptr;
  CP_CheckBox* rotation_ = nullptr;
  zut_StaticText* framesLabel_ = nullptr;
  std::unique_ptr<zut_RadioButtonGroup> rangeGroup_;
  CP_RadioButton* allButton_ = nullptr;
  CP_RadioButton* fromButton_ = nullptr;
  zut_AutoApplyTxtField* from_ = nullptr;
  zut_StaticText* toLabel_ = nullptr;
  zut_AutoApplyTxtField* to_ = nullptr;
  zut_StaticText* selectLabel_ = nullptr;
  std::unique_ptr<zut_RadioButtonGroup> selectGroup_;
  std::vector<CP_RadioButton*> selects_;
  zut_AutoApplyTxtField* count_ = nullptr;
  zut_StaticText* everyLabel_ = nullptr;
  zut_AutoApplyTxtField* length_ = nullptr;

  // Crop and Scale
  std::unique_ptr<zut_ThumbViewer> thumb_;
  CP_PopupMenu* cropChoice_ = nullptr;
  zut_StaticText* cropReadout_ = nullptr;
  zut_StaticText* croppedSize_ = nullptr;
  zut_AutoApplyTxtField* resolution_ = nullptr;
  zut_StaticText* dpiLabel_ = nullptr;
  zut_StaticText* printSize_ = nullptr;
  zut_AutoApplyTxtField* width_ = nullptr;
  zut_AutoApplyTxtField* height_ = nullptr;
  zut_AutoApplyTxtField* percent_ = nullptr;
};
