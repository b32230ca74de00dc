// The browser window's localizer: the localizer images of the current sequence, one of them
// shown with the reference lines of the sequence's frames, and clicks on it that pick frames.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "app/dk_Preferences.h"
#include "app/zut_App.h"
#include "app/zut_AppHelpers.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_LocaliserElem.h"
#include "dicom_model/dk_ReferenceLines.h"
#include "dicom_model/dk_Sequence.h"
#include "documents/zut_LocaliserFrameDrawer.h"
#include "documents/zut_LocalizerClickPicker.h"
#include "documents/zut_LocalizerPlane.h"
#include "documents/zut_LocalizerViewer.h"
#include "imaging/zut_AppFrameCache.h"
#include "kit/CP_ImageList.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_Scroller.h"
#include "media/QuickDraw.h"
#include "resources/zut_Resources.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWinLocalizerState.h"
#include "windows/zut_ImageButton.h"

namespace {
// Picks the localizer images that belong to the current sequence, draws one of them with the
// sequence's frames as lines over it, and turns clicks on those lines into frame changes.
// UpdateLocalizer chooses the list and ends either in ShowLocalizerImage, which renders and draws,
// or in ClearLocalizer, which empties the viewer and says why. Both paths keep localizerList_, the
// 1-based localizerIndex_ and the plane in localizerState_ in step, and clicks, popup and buttons
// rely on these. BuildLocalizer has to run first, because it creates the state that the drawing
// and clearing code uses without a check.
const media::RGBColor kCurrentLine{0xFFFF, 0, 0};
// "%s [img. %d]" of the browser's list: a localizer series and the frame it shows.
constexpr int16_t kLocalizerFrameEntry = 99;
// Lines closer than this on the screen merge into one block over the localizer.
constexpr double kLeastLineGap = 3.0;

// Every how many frames a line is drawn so that neighbouring lines keep at least
// kLeastLineGap screen pixels between them, the localizer being shown at `screenScale`: the
// mean distance between the lines of the first and the last frame, per frame.
int32_t LocalizerLineStep(const dk_LocaliserPlane& plane, dk_SequenceBase* s, int32_t first,
                          int32_t last, double screenScale) {
  // A single frame has no distance to measure, and going on would divide by zero below.
  if (last <= first || screenScale <= 0) return 1;
  media::Point a[4], b[4];
  // If either end has no line on this plane, the spacing cannot be measured and the step stays 1.
  if (ComputeReferenceLine(a, plane, s, first) != media::noErr ||
      ComputeReferenceLine(b, plane, s, last) != media::noErr)
    return 1;
  // The mean shift of the four corner points stands for the shift of the whole line, so (dv, dh)
  // is one vector from the first frame's line to the last one's.
  double dv = 0, dh = 0;
  for (int i = 0; i < 4; ++i) {
    dv += (b[i].v - a[i].v) / 4.0;
    dh += (b[i].h - a[i].h) / 4.0;
  }
  const double gap = std::hypot(dv, dh) * screenScale / (last - first);
  if (gap >= kLeastLineGap) return 1;
  if (gap <= 0) return last - first;  // all in one place: the ends are enough
  // The upper limit keeps the step within the range: with a gap of 0.01 over 100 steps, 300 is cut
  // to 100 and just the first and last lines remain.
  return std::clamp(static_cast<int32_t>(std::ceil(kLeastLineGap / gap)), 1, last - first);
}
}  // namespace

// Creates the state before looking at the pane, so that without a pane the state still exists with
// no controls in it. The other methods therefore test the popup, the buttons and the viewer for
// null one by one.
void zut_BrowserWin::BuildLocalizer() {
  localizerState_ = std::make_unique<LocalizerState>();
  if (localizerPane_ == nullptr) return;
  CP_Pane& pane = *localizerPane_;
  const CP_Frame f = pane.GetLocalFrame();
  // In the order of LocalizerState::kButtonIds.
  const struct {
    // The tip is an index into the res::ToolTips strings. The flag `right` marks the buttons
    // placed from the pane's right edge, which get other bindings than the two on the left.
    int16_t bitmap, style, tip;
    int32_t left;
    bool right;
  } buttons[] = {{res::AllLinesButton, 3, 61, 6, false},
                 {res::FirstLastLinesButton, 3, 62, 31, false},
                 {res::PreviousFrameButton, 1, 63, f.width - 55, true},
                 {res::NextFrameButton, 1, 64, f.width - 30, true}};
  for (size_t k = 0; k < std::size(buttons); ++k) {
    const auto& b = buttons[k];
    const int32_t id = LocalizerState::kButtonIds[k];
    std::shared_ptr<CP_ImageList> list = GetToolbarImageList(b.bitmap, 24, 20);
    // Without its bitmap a button keeps the kit's plain face.
    if (list->Count() == 0) list.reset();
    auto* button = pane.MakeSubPane<zut_ImageButton>(CP_Frame{5, b.left, 24, 20}, id, list);
    button->SetStyle(b.style);
    button->SetToolTip(GetLocalizedString(res::ToolTips, b.tip));
    button->SetBindings(b.right ? CP_Bindings{false, true, true, false}
                                : CP_Bindings{true, true, false, false});
    button->AddListener(this);
    localizerState_->buttons[k] = button;
  }
  // The popup fills the space between the button pairs. In a pane 300 wide it runs from 61 to 239,
  // six pixels clear of the left pair's end at 55 and of the right pair's start at 245; the
  // minimum width of 20 keeps a narrow pane from giving a negative one.
  localizerState_->popup =
      pane.MakeSubPane<CP_PopupMenu>(CP_Frame{4, 61, std::max(f.width - 122, 20), 24},
                                     std::make_shared<CP_Menu>(0, ""), ctl::LocalizerPopup);
  localizerState_->popup->SetBindings(CP_Bindings{true, true, true, false});
  // Its items are series titles, of any length.
  localizerState_->popup->SetCutsLongChoices(true);
  localizerState_->popup->AddListener(this);

  localizer_ = std::make_unique<zut_LocalizerViewer>();
  zut_ViewerProps props;
  props.top = static_cast<int16_t>(kLocalizerTop);
  props.left = 2;
  // In a very small pane the bottom and right edges are still held at least one pixel beyond the
  // top and left ones, so the viewer's rectangle is never empty or inverted.
  props.bottom = static_cast<int16_t>(std::max(f.height - 6, kLocalizerTop + 1));
  props.right = static_cast<int16_t>(std::max(f.width - 2, 3));
  props.centre = 1;
  if (localizer_->Create(&pane, props) != media::noErr) {
    // Dropping the viewer leaves the popup and buttons working; the code that shows or clears an
    // image tests localizer_ first.
    localizer_.reset();
  } else {
    localizer_->GetScroller()->SetBindings(CP_Bindings{true, true, true, true});
    localizer_->AddListener(this);
  }
  UpdateLocalizerButtons();
}

zut_ImageButton* zut_BrowserWin::GetLocalizerButton(int32_t id) const {
  return localizerState_ ? localizerState_->Button(id) : nullptr;
}

// Finds the list that applies to the current sequence and shows an entry of it, or clears the
// localizer when there is none. The image is rendered again even when the list is unchanged,
// because the highlighted line follows the current frame.
void zut_BrowserWin::UpdateLocalizer() {
  DOController& c = GetController();
  auto* s = dynamic_cast<dk_Sequence*>(c.GetCurrentSequence());
  dk_DicomBaseElem* list = nullptr;
  if (c.GetViewMode() == kViewPatientList && s != nullptr &&
      dk_ModalityTable::GetFlag6ByCode(s->GetModality()) != 0 && !s->IsLocaliserSequence()) {
    // A sequence that meets one of these tests uses its own referenced list or nothing: if that
    // list is empty, the search by geometry below is not tried.
    if (s->HasReferencedImages() || s->IsLocaliserImage() || s->StudyHasLocaliser()) {
      if (s->GetReferencedLocaliserCount() >= 1) list = s->GetReferencedLocaliserList();
    } else if (s->HasPlaneGeometry()) {
      auto* scope = dynamic_cast<dk_SequenceParent*>(s->GetLocaliserScope());
      if (scope != nullptr && scope->GetLocaliserCount() >= 1) list = scope->BuildLocaliserList();
    }
  }
  if (list == nullptr) {
    ClearLocalizer();
    return;
  }
  // The popup, the index and the picker are set up again just for a different list, so stepping
  // through frames keeps the user's chosen image and any click state.
  if (list != localizerList_) {
    localizerList_ = list;
    // The sequence's remembered choice counts only if it fits this list. A remembered 3 in a list
    // of two entries, or a 0, falls back on the perpendicular search.
    const int32_t remembered = s->GetRememberedLocaliser();
    localizerIndex_ = remembered >= 1 && remembered <= list->ChildCount()
                          ? remembered
                          : FindPerpendicularLocaliserFrame(s, list);
    localizerState_->picker.Reset();
    // The popup lists the localizer images by their series, with the image's number when the
    // localizer has several.
    auto menu = std::make_shared<CP_Menu>(0, "");
    for (dk_DicomBaseElem* e = list->FirstChild(); e != nullptr; e = e->Next()) {
      // The cast is unchecked, so the list must hold nothing but dk_LocaliserElem children.
      auto* l = static_cast<dk_LocaliserElem*>(e);
      // Every entry keeps its place: item n shows entry n.
      char title[256] = {};
      dk_DicomBaseElem* series = l->sequence != nullptr ? l->sequence->Parent() : nullptr;
      if (series != nullptr) series->GetTitle(title);
      title[sizeof title - 1] = '\0';
      CP_MenuItem item;
      item.text = title;
      if (l->sequence != nullptr && l->sequence->GetFrameCount() > 1)
        item.text = FillLocalizedString(res::MenuTexts, kLocalizerFrameEntry, {title}, {l->frame});
      // Commands count from 1 like the list's indexes: the third entry finds two items in the menu
      // and gets command 3.
      item.command = menu->CountItems() + 1;
      menu->AppendItem(item);
    }
    if (localizerState_->popup != nullptr) localizerState_->popup->SetMenu(menu);
    // Forgetting the old reason matters if ShowLocalizerImage falls back on ClearLocalizer: with
    // the reason still set, that would return early and leave the new entries in the popup.
    localizerEmptyReason_ = 0;
  }
  if (localizerState_->popup != nullptr) localizerState_->popup->Enable();
  ShowLocalizerImage(localizerIndex_);
}

// Resets the list, index and plane before the early return, so clicks and selections are ignored
// from here on and the next list found counts as a new one.
void zut_BrowserWin::ClearLocalizer() {
  localizerList_ = nullptr;
  localizerIndex_ = 0;
  localizerShownFor_ = nullptr;
  localizerShownFrame_ = 0;
  localizerState_->hasPlane = false;
  // Why there is none: a sequence with plane geometry has no localizer, or none applies.
  dk_SequenceBase* s = GetController().GetCurrentSequence();
  const bool applies = GetController().GetViewMode() == kViewPatientList && s != nullptr &&
                       dk_ModalityTable::GetFlag6ByCode(s->GetModality()) != 0;
  // The number serves twice: as the index of the popup's text in res::MenuTexts, and as the record
  // of what is already displayed. 0 means that an image is shown or about to be.
  const int16_t reason = applies ? 21 : 22;
  // Each frame step of a sequence without a localizer comes here: what the viewer, its popup
  // and its buttons show is already this, and drawing it again would only slow the step down.
  if (localizerEmptyReason_ == reason) return;
  localizerEmptyReason_ = reason;
  if (CP_PopupMenu* popup = localizerState_->popup) {
    auto menu = std::make_shared<CP_Menu>(0, "");
    CP_MenuItem none;
    none.text = GetLocalizedString(res::MenuTexts, reason);
    none.command = 1;
    menu->AppendItem(none);
    popup->SetMenu(menu);
    popup->SetValue(1, false);
    popup->Disable();
    popup->Refresh();
  }
  UpdateLocalizerButtons();
  if (localizer_) {
    (void)localizer_->SetImage(nullptr);  // clearing cannot fail
    localizer_->RefreshViews();
  }
}

// Takes any index and ignores those outside the list, so callers can pass the current index plus
// or minus one: at the first image, "previous" asks for 0 and nothing happens.
void zut_BrowserWin::SelectLocalizerImage(int32_t index) {
  if (GetController().GetViewMode() != kViewPatientList || localizerList_ == nullptr) return;
  if (index < 1 || index > localizerList_->ChildCount()) return;
  ShowLocalizerImage(index);
}

// Renders the entry into an offscreen image, draws the reference lines into that same image and
// then hands it to the viewer. The lines are part of the picture, so a new current frame or
// another choice of lines needs a fresh rendering.
void zut_BrowserWin::ShowLocalizerImage(int32_t index) {
  auto* s = dynamic_cast<dk_Sequence*>(GetController().GetCurrentSequence());
  auto* entry = localizerList_ != nullptr
                    ? dynamic_cast<dk_LocaliserElem*>(localizerList_->GetChild(index))
                    : nullptr;
  if (s == nullptr || entry == nullptr || entry->sequence == nullptr) {
    ClearLocalizer();
    return;
  }
  zut_LocaliserFrameDrawer drawer(GetAppFrameCache(), nullptr);
  drawer.GetDocument().SetPrefs(prefs_);
  media::GWorldPtr image = nullptr;
  media::Rect frameRect{};
  const double pixelRatio = localizer_ != nullptr && localizer_->GetView() != nullptr
                                ? localizer_->GetView()->GetBackingScale()
                                : 1.0;
  const media::OSErr err = RenderLocaliserWithReferenceLines(entry->sequence, entry->frame, drawer,
                                                             &image, &frameRect, pixelRatio);
  // Takes ownership at once, so the image is released even if it never reaches the viewer. The raw
  // pointer stays usable for drawing until `owned` is moved.
  OwnedGWorld owned(image);
  // An entry without a frame number of its own, that is one below 1, stands for its sequence's
  // current frame; the plane has to be read for that actual frame.
  const int32_t frame = entry->frame >= 1 ? entry->frame : entry->sequence->GetCurrentFrame();
  // The stored plane is valid only while hasPlane is true. If rendering or reading the plane
  // fails, no lines are drawn and LocalizerClicked ignores clicks.
  localizerState_->hasPlane =
      err == media::noErr && ReadLocalizerPlane(entry->sequence, frame, frameRect,
                                                &localizerState_->plane) == media::noErr;
  if (localizerState_->hasPlane) {
    const PrefsRecord* r = prefs_ != nullptr && prefs_->HasRecord() ? &prefs_->Record() : nullptr;
    // Without a preferences record all lines are shown, the same default as in
    // UpdateLocalizerButtons.
    const bool all = r == nullptr || r->showAllLocalizerLines == 1;
    const bool ends = r != nullptr && r->showFirstLastLocalizerLines == 1;
    const media::RGBColor lineColour =
        r != nullptr ? media::RGBColor{r->localizerColor1.red, r->localizerColor1.green,
                                       r->localizerColor1.blue}
                     : media::RGBColor{0xFFFF, 0x8888, 0};
    int32_t first = 0, last = 0;
    LocalizerFrameRange(s, &first, &last);
    // The saver's block ends before the image is moved into the viewer below; keep that order.
    media::GWorldSaver saver(image);
    media::RGBColor fore;
    media::GetForeColor(&fore);
    const dk_LocaliserPlane& plane = localizerState_->plane;
    media::RGBForeColor(&lineColour);
    if (all) {
      // The localizer is shown shrunk to its view, never enlarged.
      double scale = 1;
      const int32_t width = frameRect.right - frameRect.left;
      const int32_t height = frameRect.bottom - frameRect.top;
      if (localizer_ != nullptr && localizer_->GetView() != nullptr && width > 0 && height > 0) {
        const CP_Frame view = localizer_->GetView()->GetFrame();
        if (view.width > 0 && view.height > 0)
          scale = std::min({1.0, double(view.width) / width, double(view.height) / height});
      }
      // With frames 1 to 10 and a step of 4, lines are drawn for frames 1, 5, 9 and 10.
      const int32_t step = LocalizerLineStep(plane, s, first, last, scale);
      // A frame off the plane has no line. Thinned out, the ends keep theirs.
      for (int32_t f = first; f <= last; ++f)
        if ((f - first) % step == 0 || f == last) (void)ComputeReferenceLineForFrame(plane, s, f);
    } else if (ends) {
      (void)ComputeReferenceLineForFrame(plane, s, first);  // off the plane: no line
      (void)ComputeReferenceLineForFrame(plane, s, last);   // off the plane: no line
    }
    // The current frame's line comes last so that it lies on top of the others, and it is drawn
    // even if thinning skipped that frame. A current frame outside the range gets none.
    const int32_t current = s->GetCurrentFrame();
    if (current >= first && current <= last) {
      media::RGBForeColor(&kCurrentLine);
      (void)ComputeReferenceLineForFrame(plane, s, current);  // off the plane: no line
    }
    media::RGBForeColor(&fore);
  }
  // Stored in the sequence, so UpdateLocalizer can return to this image when its list is set up
  // again.
  s->SetRememberedLocaliser(index);
  localizerEmptyReason_ = 0;
  localizerIndex_ = index;
  localizerShownFor_ = s;
  localizerShownFrame_ = s->GetCurrentFrame();
  // Else the view stays empty.
  if (localizer_ && err == media::noErr) (void)localizer_->SetImage(std::move(owned));
  if (CP_PopupMenu* popup = localizerState_->popup) {
    popup->SetValue(index, false);
    popup->Refresh();
  }
  UpdateLocalizerButtons();
  if (localizer_) localizer_->RefreshViews();
}

// Brings the four buttons in line with the preferences and the list position. It can also change
// and save the preferences, see below.
void zut_BrowserWin::UpdateLocalizerButtons() {
  if (!localizerState_) return;
  PrefsRecord* r = prefs_ != nullptr && prefs_->HasRecord() ? &prefs_->Record() : nullptr;
  // Exactly one of the two choices may be on. If both are, all lines wins; if neither is, first
  // and last is switched on.
  if (r != nullptr && (r->showAllLocalizerLines == 1) == (r->showFirstLastLocalizerLines == 1)) {
    r->showFirstLastLocalizerLines = r->showAllLocalizerLines == 1 ? 0 : 1;
    (void)prefs_->Save();  // still in memory if not saved
  }
  const bool all = r == nullptr || r->showAllLocalizerLines == 1;
  if (zut_ImageButton* b = localizerState_->Button(ctl::AllLinesButton)) b->SetPushed(all);
  if (zut_ImageButton* b = localizerState_->Button(ctl::FirstLastLinesButton)) b->SetPushed(!all);
  const bool list = localizerList_ != nullptr;
  const int32_t count = list ? localizerList_->ChildCount() : 0;
  // The order is that of LocalizerState::kButtonIds, in which BuildLocalizer stored the buttons.
  // At image 1 of 3 "previous" is disabled and "next" enabled.
  const bool enable[4] = {list, list, list && localizerIndex_ >= 2,
                          list && localizerIndex_ < count};
  for (int32_t k = 0; k < 4; ++k) {
    zut_ImageButton* b = localizerState_->buttons[k];
    if (b == nullptr) continue;
    EnablePane(false, b, enable[k]);
    b->Refresh();
  }
}

// The picker chooses among the frames in the range, using the test passed to it for whether a
// frame's line runs near the point. A result below 1 means no frame was picked, and nothing is
// sent.
void zut_BrowserWin::LocalizerClicked(int16_t v, int16_t h) {
  auto* s = dynamic_cast<dk_Sequence*>(GetController().GetCurrentSequence());
  if (s == nullptr || localizerList_ == nullptr || !localizerState_->hasPlane) return;
  int32_t first = 0, last = 0;
  LocalizerFrameRange(s, &first, &last);
  const dk_LocaliserPlane& plane = localizerState_->plane;
  const int32_t frame = localizerState_->picker.Click(
      media::Point{v, h}, first, last,
      [&](int32_t f, media::Point p) { return ReferenceLinePassesNear(plane, s, f, p); });
  if (frame >= 1) BroadcastToController(kMsgFamilyGoToFrame, kMsgCodeFrameItem, frame);
}

// The choice lives in the preferences record, so without one nothing changes. Pressing the choice
// that is already on does nothing either.
void zut_BrowserWin::ApplyLocalizerLinesChoice(bool allLines) {
  PrefsRecord* r = prefs_ != nullptr && prefs_->HasRecord() ? &prefs_->Record() : nullptr;
  if (r == nullptr) return;
  const int16_t want = allLines ? r->showAllLocalizerLines : r->showFirstLastLocalizerLines;
  if (want == 1) return;
  r->showAllLocalizerLines = allLines ? 1 : 0;
  r->showFirstLastLocalizerLines = allLines ? 0 : 1;
  (void)prefs_->Save();  // still in memory if not saved
  SelectLocalizerImage(localizerIndex_);
  // Needed as well as the call above, which returns without touching the buttons when there is no
  // localizer list.
  UpdateLocalizerButtons();
}

void zut_BrowserWin::ResetLocalizerClicks() {
  if (localizerState_) localizerState_->picker.Reset();
}

// Gives the text of the chosen item, or an empty string when the popup, its menu or the item is
// missing. After ClearLocalizer it is the text that says why there is no localizer.
std::string zut_BrowserWin::GetLocalizerPopupText() const {
  CP_PopupMenu* popup = localizerState_ ? localizerState_->popup : nullptr;
  if (popup == nullptr || popup->GetMenu() == nullptr) return std::string();
  const CP_MenuItem* item = popup->GetMenu()->GetItem(popup->GetValue());
  return item != nullptr ? item->text : std::string();
}
