#include "windows/zut_ProgramServices.h"

#include <memory>
#include <string>
#include <vector>

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_AppServices.h"
#include "app/zut_OpenDialog.h"
#include "components/ComponentFrame.h"
#include "components/DicomGraphicsImporter.h"
#include "dicom_model/dk_Budgets.h"
#include "imaging/CImporter.h"
#include "imaging/zut_AppFrameCache.h"
#include "imaging/zut_ComponentLists.h"
#include "imaging/zut_ImageSource.h"
#include "kit/CP_Window.h"
#include "measure/AnnotationSet.h"
#include "measure/MeasurementTexts.h"
#include "media/DataRef.h"
#include "media/Memory.h"
#include "tables/zutToolTipManager.h"
#include "tables/zut_SaveTextFileDialog.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_EnvironmentProbe.h"
#include "windows/zut_FileInfoFloaterWin.h"
#include "windows/zut_ImageWin.h"
#include "windows/zut_PrefsDialog.h"
#include "windows/zut_SupportDialog.h"

namespace {

// The DICOM parser's own answer, for the Open dialog's classification of folders.
bool IsDicomFile(const std::string& path) {
  media::Handle dataRef = nullptr;
  media::FourCC type = 0;
  if (media::NewFileDataRef(media::FSSpec{path}, &dataRef, &type) != media::noErr) return false;
  media::HandleOwner owner(dataRef);
  bool isDicom = false;
  return dicom::IsDicomDataReference(dataRef, type, &isDicom) == media::noErr && isDicom;
}

std::vector<OpenFilterImporter> ListImportersForOpening() {
  std::vector<OpenFilterImporter> list;
  for (const ImporterRecord& record : ListGraphicsImporters()) {
    list.push_back({record.kind, record.description.componentSubType, record.extensions});
  }
  return list;
}

}  // namespace

void InstallProgramServices() {
  zut_AppServices& services = zut_AppServices::Get();
  // Files then fail to open, each saying so.
  services.setUpMediaComponents = [] { (void)dicom::SetUpMediaComponents(); };
  // Nothing to do at the end.
  services.unregisterDicomComponents = [] { (void)dicom::UnregisterDicomComponents(); };
  services.disposeAllImporters = [] { DisposeAllImporters(); };
  services.buildComponentLists = BuildComponentLists;
  services.disposeComponentLists = DisposeComponentLists;
  services.showSupportWindow = [] { ShowSupportInfoWindow(nullptr); };
  services.runPreferencesDialog = [](const std::string& title, int32_t width, int32_t height) {
    (void)RunPreferencesDialog(title, width, height);  // the dialog applies what it takes
  };
  services.makeFrameCache = [](uint64_t budgetBytes, uint64_t scratchBytes) {
    // The memory the image caches may keep, as the preferences set it.
    SetImageMemoryBudget(int64_t{RecordOrDefaults(gPrefs).imageMemoryMB} << 20);
    return MakeAppFrameCache(budgetBytes, scratchBytes);
  };
  services.makeToolTipManager = [] { return std::make_unique<zutToolTipManager>(); };
  services.isDicomFile = IsDicomFile;
  services.listImporters = ListImportersForOpening;
  // The element tree opens its files through real image sources.
  InstallImageSourceFactory();
  // Every sequence's annotation set: the layout file's entries or the built-in texts, in the
  // colour of the preferences in force when the set is made.
  SetAnnotationSetBuilder([](media::FourCC modality, AnnotationManager& set) {
    measure::FillAnnotationSet(modality, set, gPrefs);
  });
  // Shapes draw and measure with the preferences in force when they are drawn.
  measure::SetMeasurementSettingsSource([] { return measure::MeasurementSettingsFrom(gPrefs); });
  services.browserWindows = std::make_shared<zut_BrowserWindowList>(nullptr, nullptr);
  // No query into a window whose cine plays.
  services.frontWindowBlocksQuery = [] {
    const auto* front = dynamic_cast<const zut_ImageWin*>(CP_Desktop::Get().GetFrontWindow());
    return front != nullptr && front->IsPlaying();
  };
  InstallFileInfoWindowServices();
  // Text files (the system report) are saved through the Save dialog for text files.
  SetSaveFileChooser([](const std::string& name, const std::string& title, std::string& path) {
    zut_SaveTextFileDialog dialog;
    if (!dialog.Run(name, title)) return false;
    path = dialog.GetFileSpec().GetPath();
    return true;
  });
}
