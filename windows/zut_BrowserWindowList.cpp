/*
 * Works on the list that zut_BrowserWin::OpenWindows() holds; no second list is kept here, so ids,
 * counts and searches follow what is open. Open builds a window, gives it an id, loads the request
 * and only then lets go of ownership and shows it. The other calls find a window by that id and
 * treat an unknown id as nothing to do.
 */
#include "windows/zut_BrowserWindowList.h"

#include <algorithm>
#include <cstdio>

#include "app/dk_Preferences.h"
#include "app/zut_AppServices.h"
#include "kit/CP_Application.h"
#include "windows/zut_BrowserWin.h"

zut_BrowserWindowList::zut_BrowserWindowList(CP_M_Commander* superCommander, zut_Prefs* prefs,
                                             bool show)
    : superCommander_(superCommander), prefs_(prefs), show_(show) {}

// Each deletion has to take the window out of OpenWindows(), since the loop goes by the front
// entry until the list is empty.
void zut_BrowserWindowList::DeleteAll() {
  while (!zut_BrowserWin::OpenWindows().empty()) delete zut_BrowserWin::OpenWindows().front();
}

size_t zut_BrowserWindowList::Count() const { return zut_BrowserWin::OpenWindows().size(); }

zut_BrowserWin* zut_BrowserWindowList::Find(int32_t id) const {
  for (zut_BrowserWin* w : zut_BrowserWin::OpenWindows())
    if (w->GetId() == id) return w;
  return nullptr;
}

std::vector<zut_BrowserWindowInfo> zut_BrowserWindowList::List() {
  std::vector<zut_BrowserWindowInfo> list;
  for (zut_BrowserWin* w : zut_BrowserWin::OpenWindows()) {
    const zut_BrowserOpenRequest& r = w->GetRequest();
    list.push_back(
        {w->GetId(), r.window.GetPath(), r.list == zut_BrowserList::SingleFile, r.recursive});
  }
  return list;
}

void zut_BrowserWindowList::BringToFront(int32_t id) {
  zut_BrowserWin* w = Find(id);
  if (w == nullptr) return;
  auto& open = zut_BrowserWin::OpenWindows();
  // The order changes in hidden runs too; only the selection depends on show_.
  std::erase(open, w);
  open.insert(open.begin(), w);
  if (show_) w->Select();
}

media::OSErr zut_BrowserWindowList::ProbeDicomdir(const dk_FileSpec& dicomdir, bool* isDicom) {
  if (isDicom == nullptr) return media::paramErr;
  // On an error *isDicom stays unwritten. Without an installed probe the answer is false with
  // noErr.
  if (media::OSErr err = dicomdir.CheckExists(); err != media::noErr) return err;
  const auto& probe = zut_AppServices::Get().isDicomFile;
  *isDicom = probe && probe(dicomdir.GetPath());
  return media::noErr;
}

media::OSErr zut_BrowserWindowList::Open(const zut_BrowserOpenRequest& request,
                                         std::string* title) {
  std::string name = request.window.GetTitleText();
  if (name.empty()) name = request.window.GetFileName();
  // Without a commander of its own a window hands its commands to the application.
  CP_M_Commander* commander = superCommander_;
  if (commander == nullptr)
    commander = dynamic_cast<CP_M_Commander*>(CP_Application::GetApplication());
  auto window = std::make_unique<zut_BrowserWin>(commander, name, zut_BrowserWin::kDefaultWidth,
                                                 zut_BrowserWin::kDefaultHeight,
                                                 prefs_ != nullptr ? prefs_ : gPrefs);
  // The id is used up even when Load fails, so a later window does not get it again.
  window->SetId(nextId_++);
  // A failed load returns while the unique_ptr still owns the window, which deletes it; *title is
  // left as it was.
  if (media::OSErr err = window->Load(request); err != media::noErr) return err;
  if (title != nullptr) *title = name;
  // Named on the error stream too: a trace of what the program opened, whoever asked.
  std::fprintf(stderr, "ostrel-viewer: showing '%s'\n", request.window.GetPath().c_str());
  zut_BrowserWin* shown = window.release();  // it deletes itself when it closes
  if (show_) {
    shown->PlaceAsNewWindow();
    shown->Show();
    shown->Select();
    shown->GiveKeyboardToFrames();
  }
  shown->TellFramesLeftOut();
  return media::noErr;
}

void zut_BrowserWindowList::AttemptClose(int32_t id) {
  if (zut_BrowserWin* w = Find(id)) (void)w->AttemptClose();  // a refused close keeps the window
}

bool zut_BrowserWindowList::IsPictureOnItsWay() {
  // With no window open the answer is false.
  const auto& open = zut_BrowserWin::OpenWindows();
  return std::any_of(open.begin(), open.end(),
                     [](const zut_BrowserWin* w) { return w->IsPictureOnItsWay(); });
}
