/*
 * Shows the name and summary of the front image window's current file in a floating window, and
 * gives the application the services that show, hide and refill it. The services find the window
 * through gApp; the first show creates it. UpdateFromFrontWindow goes from the front window
 * through controller and sequence to the current source, clears the table, has FillSummaryTable
 * add the groups, and remembers source and name to skip an unchanged DICOM file. On showing, the
 * filling has to precede PlaceInitially, which measures the table's texts.
 */
#include "windows/zut_FileInfoFloaterWin.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "app/dk_Preferences.h"
#include "app/zut_App.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_InterfaceColors.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "imaging/zut_ImageSource.h"
#include "kit/CP_ColorPane.h"
#include "kit/CP_ImageList.h"
#include "resources/zut_Resources.h"
#include "tables/zut_SummaryTable.h"
#include "tables/zut_TextView.h"
#include "windows/DOController.h"
#include "windows/zut_ImageListPane.h"
#include "windows/zut_ImageWin.h"

namespace {

constexpr CP_RGBColor kFloaterGrey = kColorGreyF7;
constexpr int16_t kNoOpenFilesEntry = 5;
constexpr int16_t kNameToolTipEntry = 56;
// Room left between the window and what it is placed against.
constexpr int32_t kPlacementMargin = 8;
constexpr int32_t kBesideGap = 2;

}  // namespace

zut_ImageWin* FrontImageWindow() {
  return dynamic_cast<zut_ImageWin*>(CP_Desktop::Get().GetFrontDocumentWindow());
}

std::string FileInfoNameText(const std::string& longName) {
  // \scan.dcm is shown as scan.dcm, while \data\a.dcm and \\server\a.dcm hold a second backslash
  // and stay whole. A lone backslash gives an empty text.
  if (!longName.empty() && longName[0] == '\\' && longName.find('\\', 1) == std::string::npos)
    return longName.substr(1);
  return longName;
}

// Adds groups without removing old rows, so the caller empties the table first, as
// UpdateFromFrontWindow does through Clear. `previous` starts null and goes by address from one
// fill function to the next, so the calls have to keep their order.
void FillSummaryTable(DOController& controller, zut_SummaryTable* table) {
  if (table == nullptr) return;
  dk_SequenceBase* sequence = controller.GetCurrentSequence();
  if (sequence == nullptr) return;
  auto* source = dynamic_cast<zut_ImageSource*>(sequence->GetCurrentImageSource());
  if (source == nullptr) return;
  const bool hasFrames = sequence->GetFrameCount() > 0;
  zut_SummaryGroup* previous = nullptr;
  if (controller.IsCurrentSequenceDicom()) {
    media::ComponentInstance parser = nullptr;
    // A failing GetParser does not stop the filling: the table gets a null parser and the groups
    // are still added. The parser is set before them because FillDicomInfoGroup is handed the
    // table but no source.
    if (source->GetParser(&parser) != media::noErr) parser = nullptr;
    table->SetParser(parser);
    FillFileInfoGroup(source, table, &previous);
    FillImageInfoGroup(source->GetImporter(), table, &previous, hasFrames);
    FillDicomInfoGroup(table, &previous, gPrefs);
  } else {
    // Drops the parser of a DICOM file shown earlier, which has nothing to do with this source.
    table->SetParser(nullptr);
    FillFileInfoGroup(source, table, &previous);
    if (hasFrames) FillImageInfoGroup(source->GetImporter(), table, &previous, false);
  }
  FillCameraGroup(&previous, source, table);
}

// ---------------------------------------------------------------------------------------------
// The window

zut_FileInfoFloaterWin::zut_FileInfoFloaterWin(CP_M_Commander* superCommander)
    : CP_FloatingWindow(superCommander, kDefaultTop, kDefaultLeft, kDefaultWidth, kDefaultHeight) {}

zut_FileInfoFloaterWin::~zut_FileInfoFloaterWin() = default;

int32_t zut_FileInfoFloaterWin::MakeContent() {
  // Exceptions end here as an error code. Panes made before the failure stay in the window, so the
  // caller has to discard it after a nonzero answer, as CreateFileInfoWindow does.
  try {
    CP_Pane* root = GetRootPane();
    if (root == nullptr) return media::paramErr;
    root->SetBackgroundColor(gDialogBackgroundColor);
    const int32_t width = GetContentWidth();
    const int32_t height = GetContentHeight();
    auto* header = root->MakeSubPane<CP_ColorPane>(CP_Frame{0, 0, width, kHeaderHeight},
                                                   CP_RGBColor{0xE4E4, 0xE4E4, 0xE4E4});
    header->SetBindings(CP_Bindings{true, true, true, false});
    name_ = header->MakeSubPane<zut_TextView>(
        CP_Frame{4, 4, std::max(1, width - 8), kHeaderHeight - 14 + 6},
        GetLocalizedString(res::CommonTexts, kNoOpenFilesEntry));
    name_->SetBindings(CP_Bindings{true, true, true, false});
    name_->SetToolTip(GetLocalizedString(res::ToolTips, kNameToolTipEntry));
    // The strip that closes the header off from the table below it.
    auto strip = std::make_shared<CP_ImageList>(kHeaderStripWidth, kHeaderStripHeight);
    // A picture that does not load is no reason to fail: the pane is then made with a null list.
    if (strip->AddBitmapResource(res::FileInfoHeaderStrip) != media::noErr) strip.reset();
    // The top is 27 - 6 = 21, so the strip takes the header's last 6 rows. Its 1600 columns reach
    // far beyond the default width of 236, which leaves picture to show when the window is
    // widened.
    strip_ = header->MakeSubPane<zut_ImageListPane>(
        CP_Frame{kHeaderHeight - kHeaderStripHeight, 0, kHeaderStripWidth, kHeaderStripHeight},
        strip);
    strip_->SetBindings(CP_Bindings{true, true, true, false});
    // The table gets what the header leaves, 520 - 27 = 493 rows for a content height of 520, and
    // at least 1 in a very low window.
    table_ = root->MakeSubPane<zut_SummaryTable>(
        CP_Frame{kHeaderHeight, 0, width, std::max(1, height - kHeaderHeight)});
    table_->SetBindings(CP_Bindings{true, true, true, true});
    zut_ColoredTable::SetDefaultBackground(table_);
    table_->SetScrollUnit(16, 16);
    table_->SetBackgroundColor(kFloaterGrey);
    SetMinimumContentSize(120, kHeaderHeight + 40);
    return 0;
  } catch (const std::exception&) {
    return media::paramErr;
  }
}

void zut_FileInfoFloaterWin::PlaceInitially() {
  int32_t top = 0, left = 0, height = 0, width = 0;
  if (gPrefs != nullptr) {
    // The order is top, left, height, width, as HideAndStore writes it, and not four edges.
    const int16_t* r = gPrefs->Record().fileInfoWindowRect;
    top = r[0];
    left = r[1];
    height = r[2];
    width = r[3];
  }
  if (width <= 0 || height <= 0) {
    width = kDefaultWidth;
    height = kDefaultHeight;
  }
  // Wide enough for what it shows, and never wider or taller than the screen.
  const CP_WindowRect area = CP_Desktop::Get().GetWorkArea();
  const int32_t areaWidth = area.right - area.left - 2 * kPlacementMargin;
  const int32_t areaHeight = area.bottom - area.top - 2 * kPlacementMargin;
  // The limit of the work area is applied after the width of the texts and so wins: an area 1000
  // wide allows 1000 - 16 = 984 even if the texts want 1100.
  if (table_ != nullptr) width = std::max(width, table_->WidthForTexts());
  if (areaWidth > 0) width = std::min(width, areaWidth);
  if (areaHeight > 0) height = std::min(height, areaHeight);
  // Has to come before the GetWindowRect calls below, which read the outer size that goes with the
  // new content size.
  ResizeContent(width, height);
  // 0, 0 counts as no stored place. With an outer width of 250 and an area ending at 1920, left
  // starts as 1920 - 8 - 250 = 1662. A front window ending at 1500 leaves 1920 - 1502 = 418,
  // enough, so left becomes 1502; one ending at 1700 leaves 218 and left stays 1662. Either way
  // the top is the front window's.
  if (top == 0 && left == 0) {
    const CP_WindowRect outer = GetWindowRect();
    const int32_t outerWidth = std::max(width, outer.right - outer.left);
    top = area.top + kPlacementMargin;
    left = area.right - kPlacementMargin - outerWidth;
    if (CP_Window* front = CP_Desktop::Get().GetFrontDocumentWindow()) {
      const CP_WindowRect f = front->GetScreenRect();
      top = f.top;
      if (area.right - (f.right + kBesideGap) >= outerWidth) left = f.right + kBesideGap;
    }
  }
  // A place kept from another screen, or beside a window at its edge, is brought inside.
  const CP_WindowRect outer = GetWindowRect();
  const int32_t outerWidth = std::max(width, outer.right - outer.left);
  const int32_t outerHeight = std::max(height, outer.bottom - outer.top);
  if (area.right > area.left && area.bottom > area.top) {
    // The outer max decides when the window is larger than the area: for an area from 0 to 800 and
    // an outer width of 820, min gives -20 and max brings it back to 0, so the top left corner
    // stays visible.
    left = std::max(area.left, std::min(left, area.right - outerWidth));
    top = std::max(area.top, std::min(top, area.bottom - outerHeight));
  }
  MoveTo(top, left);
}

void zut_FileInfoFloaterWin::HideAndStore() {
  // A hidden window stores nothing, so a second call keeps the place saved by the first. For the
  // same reason Hide comes last.
  if (gPrefs != nullptr && IsVisible()) {
    const CP_WindowRect r = GetWindowRect();
    int16_t* stored = gPrefs->Record().fileInfoWindowRect;
    // The record holds 16-bit numbers: 40000 is stored as 32767, where a plain cast would turn it
    // negative.
    auto clamp16 = [](int32_t v) {
      return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
    };
    // The place comes from the outer rectangle and the size from the content, matching MoveTo and
    // ResizeContent in PlaceInitially. Storing the outer size would make the window grow by its
    // frame with each hide and show.
    stored[0] = clamp16(r.top);
    stored[1] = clamp16(r.left);
    stored[2] = clamp16(GetContentHeight());
    stored[3] = clamp16(GetContentWidth());
    (void)gPrefs->Save();  // still in memory if not saved
  }
  Hide();
}

void zut_FileInfoFloaterWin::Clear() {
  if (name_ != nullptr) name_->SetText(GetLocalizedString(res::CommonTexts, kNoOpenFilesEntry));
  if (table_ != nullptr) {
    table_->RemoveAllRows();
    table_->SetParser(nullptr);
    table_->ScrollTo(0, 0, false);
    if (IsVisible()) table_->Refresh();
  }
  // With no source remembered, the next update fills the table even for the same file.
  shown_ = nullptr;
  shownName_.clear();
}

dk_ImageSource* zut_FileInfoFloaterWin::UpdateFromFrontWindow(bool evenWhenHidden,
                                                              bool alwaysRefill) {
  if (!evenWhenHidden && !IsVisible()) return nullptr;
  zut_ImageWin* window = FrontImageWindow();
  // The null returns above Clear leave the name and rows as they were.
  if (window == nullptr || table_ == nullptr) return nullptr;
  DOController& controller = window->GetController();
  dk_SequenceBase* sequence = controller.GetCurrentSequence();
  if (sequence == nullptr) return nullptr;
  dk_ImageSource* source = sequence->GetCurrentImageSource();
  if (source == nullptr) return nullptr;
  const std::string longName = source->GetLongFileName();
  // The name guards against a new source made where a closed window's one was.
  if (!alwaysRefill && source == shown_ && longName == shownName_ && source->IsDicomSource())
    return source;
  Clear();
  FillSummaryTable(controller, table_);
  ++fillCount_;
  name_->SetText(FileInfoNameText(longName));
  shown_ = source;
  shownName_ = longName;
  if (IsVisible()) table_->Refresh();
  return source;
}

const std::string& zut_FileInfoFloaterWin::GetNameText() const {
  // The result is a reference, so the empty text has to outlive the call.
  static const std::string kNone;
  return name_ != nullptr ? name_->GetText() : kNone;
}

CP_M_Commander* zut_FileInfoFloaterWin::CommandTarget() const {
  if (zut_ImageWin* window = FrontImageWindow()) return window;
  return GetSuperCommander();
}

int32_t zut_FileInfoFloaterWin::ObeyCommand(CommandT cmd) {
  // Closing this window is hiding it, as the menu item does.
  if (cmd == cmd::Close) cmd = kCommand;
  // Handled before CommandTarget is asked, so that Close, turned into kCommand above, does not
  // reach the front image window as an order to close it. Without a super commander the window
  // hides itself.
  if (cmd == kCommand) {
    if (CP_M_Commander* app = GetSuperCommander()) return app->ObeyCommand(cmd);
    HideAndStore();
    return 0;
  }
  CP_M_Commander* target = CommandTarget();
  return target != nullptr ? target->ObeyCommand(cmd) : kCommandNotHandled;
}

bool zut_FileInfoFloaterWin::FindCommandStatus(CommandT cmd, CP_CommandStatus& status) {
  CP_M_Commander* target = CommandTarget();
  return target != nullptr && target->FindCommandStatus(cmd, status);
}

// Unhandled: nothing to do.
void zut_FileInfoFloaterWin::CloseBoxClicked() { (void)ObeyCommand(cmd::Close); }

bool zut_FileInfoFloaterWin::FilterKeyPress(int32_t key, char32_t ch, int32_t modifiers) {
  zut_ImageWin* front = FrontImageWindow();
  return front != nullptr && front->HandleContentKey(key, ch, modifiers);
}

// ---------------------------------------------------------------------------------------------
// The application's services

namespace {

// Lets gApp own the window through a zut_AppOwnedObject pointer; the window is deleted together
// with its holder, and Floater casts back to reach it.
struct FloaterHolder : zut_AppOwnedObject {
  std::unique_ptr<zut_FileInfoFloaterWin> window;
};

zut_FileInfoFloaterWin* Floater() {
  if (gApp == nullptr) return nullptr;
  auto* holder = dynamic_cast<FloaterHolder*>(gApp->fileInfoFloater.get());
  return holder != nullptr ? holder->window.get() : nullptr;
}

zut_FileInfoFloaterWin* CreateFileInfoWindow() {
  if (gApp == nullptr) return nullptr;
  try {
    auto window = std::make_unique<zut_FileInfoFloaterWin>(gApp);
    if (window->MakeContent() != 0) return nullptr;
    auto holder = std::make_unique<FloaterHolder>();
    holder->window = std::move(window);
    zut_FileInfoFloaterWin* made = holder->window.get();
    // Only a complete window is handed over. A failed one is deleted on return and leaves gApp
    // unchanged, so the next show tries again. `made` is read beforehand because the move empties
    // `holder`.
    gApp->fileInfoFloater = std::move(holder);
    return made;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

void InstallFileInfoWindowServices() {
  zut_AppServices& services = zut_AppServices::Get();
  // The services look the window up on each call and capture no pointer, so none of them can hold
  // on to a deleted window.
  services.isFileInfoShown = [] {
    zut_FileInfoFloaterWin* w = Floater();
    return w != nullptr && w->IsVisible();
  };
  services.showFileInfo = [](bool show) {
    zut_FileInfoFloaterWin* w = Floater();
    if (!show) {
      if (w != nullptr && w->IsVisible()) {
        w->HideAndStore();
        // Comes after hiding, so Clear skips its redraw.
        w->Clear();
      }
      return;
    }
    if (w == nullptr) w = CreateFileInfoWindow();
    if (w == nullptr || w->IsVisible()) return;
    (void)w->UpdateFromFrontWindow(true, false);  // unreadable: an empty window
    w->PlaceInitially();
    w->Show();
  };
  services.refreshFileInfo = [] {
    // Unreadable: an empty window.
    if (zut_FileInfoFloaterWin* w = Floater()) (void)w->UpdateFromFrontWindow(false, false);
  };
  // Differs from refreshFileInfo in one flag: the same DICOM file is filled again too. Neither
  // service creates the window, and both leave a hidden one alone.
  services.refillFileInfo = [] {
    // Unreadable: an empty window.
    if (zut_FileInfoFloaterWin* w = Floater()) (void)w->UpdateFromFrontWindow(false, true);
  };
}
