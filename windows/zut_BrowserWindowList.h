#pragma once
// The program's browser windows behind the application's interface: it makes, fills, shows,
// finds and closes them. Open windows delete themselves when they close.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/zut_BrowserWindows.h"

class CP_M_Commander;
class zut_BrowserWin;
class zut_Prefs;

class zut_BrowserWindowList : public zut_BrowserWindows {
 public:
  // A null commander or preferences: the application's, when a window is made. `show` false
  // keeps new windows hidden (headless tests).
  zut_BrowserWindowList(CP_M_Commander* superCommander, zut_Prefs* prefs, bool show = true);
  ~zut_BrowserWindowList() override = default;
  // Deletes every open window at once, without asking (tests; the program's windows go with
  // the process, after the kit that draws them has ended).
  static void DeleteAll();

  std::vector<zut_BrowserWindowInfo> List() override;
  void BringToFront(int32_t id) override;
  [[nodiscard]] media::OSErr ProbeDicomdir(const dk_FileSpec& dicomdir, bool* isDicom) override;
  [[nodiscard]] media::OSErr Open(const zut_BrowserOpenRequest& request,
                                  std::string* title) override;
  void AttemptClose(int32_t id) override;
  bool IsPictureOnItsWay() override;

  zut_BrowserWin* Find(int32_t id) const;
  size_t Count() const;

 private:
  CP_M_Commander* superCommander_;
  zut_Prefs* prefs_;
  bool show_;
  int32_t nextId_ = 1;
};
