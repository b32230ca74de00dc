/*
 * Puts a real zut_ImageWin between a fake grid and a fake application and logs the messages it
 * broadcasts. Fixture's constructor connects the ports, moves the controller behind the Recorder
 * in the listener order, shows frame 2 of the grey clip and then empties the log, so that a test
 * sees only what its own action sends. Tests compare the Recorder's entries and the fakes'
 * counters and lists with what they expect. WatchedWin stands apart, for tests about the window's
 * lifetime.
 */
#pragma once
// An image window over a controller with a small patient list, its frame grid and
// application played by recording stand-ins, and a recorder of what the window broadcasts.

#include <cstdint>
#include <vector>

#include "controller_fixtures.h"
#include "dicom_model/dk_FrameInfo.h"
#include "windows/DOControllerPayloads.h"
#include "windows/zut_ImageWin.h"

namespace imagewintest {

using controllertest::PatientList;

// Queries answer with a fixed value or from a public field, and no command changes those fields.
// PlayCine, for one, leaves ready and clock alone, so a test that plays a clip moves the clock
// itself.
class FakeGrid : public ImageWinGridPort {
 public:
  bool IsViewActive() override { return true; }
  bool CanScrollCurrentImage() override { return scrolls; }
  bool scrolls = false;
  bool CanRunCine() override { return true; }
  bool IsReadyToPlay() override { return ready; }
  bool IsVoiWindowingActive() override { return voi; }
  bool voi = false;
  double GetMeasuredFrameRate() override { return rate; }
  int64_t GetCineClockMs() override { return clock; }
  double rate = 0;
  int64_t clock = 0;
  bool HasRenderedFrame() override { return true; }
  GridLayout GetLayout() override { return layout; }
  media::OSErr PlayCine(int32_t frame, bool forward, int32_t loopMode) override {
    // The direction becomes 1 or 0 to fit a row of integers: frame 2 played forward in loop mode 0
    // is stored as {2, 1, 0}.
    plays.push_back({frame, forward ? 1 : 0, loopMode});
    return media::noErr;
  }
  void StopCine() override { ++stops; }
  void NotifyFramesChanged(const FramesChange& change) override {
    changes.push_back({change.kind, change.frame, change.rerender ? 1 : 0});
  }
  std::vector<std::vector<int32_t>> changes;
  bool AllFramesCached(dk_SequenceBase*) override { return true; }
  BaseMeasurement* GetContextShape() override { return contextShape; }
  int32_t GetContextFrame() override { return contextFrame; }
  bool IsContextItemCurrent() override { return contextCurrent; }
  void RedrawCurrentItem(int32_t kind) override { redraws.push_back(kind); }
  media::OSErr CopyCurrentItemPicture() override {
    ++copies;
    return media::noErr;
  }
  bool ShowCurrentItem(bool keepStrip) override {
    // Recorded whatever the answer is; showsCurrent decides whether the window is told that the
    // item was shown.
    showCurrent.push_back(keepStrip);
    return showsCurrent;
  }
  std::vector<bool> showCurrent;
  bool showsCurrent = false;
  BaseMeasurement* contextShape = nullptr;
  int32_t contextFrame = 0;
  bool contextCurrent = false;
  std::vector<int32_t> redraws;
  int copies = 0;
  bool ready = true;
  GridLayout layout{1, 1};
  std::vector<std::vector<int32_t>> plays;
  int stops = 0;
};

class FakeApp : public ImageWinAppPort {
 public:
  // Only the first count can be set by a test; the second is fixed at 0.
  void CountUnsavedDerived(int32_t* mip, int32_t* mpr) override {
    *mip = mipImages;
    *mpr = 0;
  }
  void RunLayoutSetup(GridLayout* layout) override { *layout = setupAnswer; }
  void RunMakePreset() override { ++makePresets; }
  dk_DicomBaseElem* GetSelectedSequenceRow() override { return sequenceRow; }
  dk_DicomBaseElem* GetClickedThumbnail() override { return thumbnail; }
  void RefreshMarks(const dk_DicomBaseElem*) override { ++markRefreshes; }
  dk_DicomBaseElem* sequenceRow = nullptr;
  dk_DicomBaseElem* thumbnail = nullptr;
  int markRefreshes = 0;
  int makePresets = 0;
  int32_t mipImages = 0;
  // Differs from FakeGrid's starting layout of {1, 1}, so a layout taken from the setup can be
  // told from the old one.
  GridLayout setupAnswer{2, 1};
};

// A payload as the tests compare it: a number as itself, an object by its address.
inline intptr_t PayloadIdentity(const dk_Payload& p) {
  if (p.IsNumber()) return static_cast<intptr_t>(p.Number());
  // The address is that of the BaseMeasurement part, or of the dk_DicomBaseElem part below, so
  // convert an expected object to that type before comparing.
  if (const auto* shape = p.Object<const BaseMeasurement>())
    return reinterpret_cast<intptr_t>(shape);
  if (const auto* node = p.Object<const dk_DicomBaseElem>())
    return reinterpret_cast<intptr_t>(node);
  // Any other payload ends here, and so looks the same as the number 0.
  return 0;
}

struct Sent {
  int32_t family, code;
  intptr_t payload;
  int32_t zoom;  // of a 30/44 record, read before the controller frees it
  bool operator==(const Sent&) const = default;
};

// Copies what it needs while the message is being delivered, since neither a record nor a
// rectangle can be read afterwards.
class Recorder : public dk_M_Listener {
 public:
  int32_t ListenToMessage(dk_Message* m) override {
    int32_t zoom = 0;
    if (m->family == kMsgFamilyDisplayChanged && m->code == kMsgCodeZoom)
      zoom = m->payload.Object<DOZoomRecord>()->zoom;
    // A selection rectangle lives only while the message is sent.
    if (m->family == kMsgFamilyDisplayChanged && m->code == kMsgCodeSelectAll) {
      if (const auto* r = m->payload.Object<const media::Rect>())
        selection = {r->top, r->left, r->bottom, r->right};
    }
    // A zoom of 200 is stored as payload 0 and zoom 200, because the record's address would be of
    // no use to a test. Other messages have zoom 0 and their payload's identity.
    sent.push_back({m->family, m->code, zoom ? 0 : PayloadIdentity(m->payload), zoom});
    return 0;
  }
  std::vector<Sent> sent;
  std::vector<int16_t> selection;  // top, left, bottom, right of the last one sent
};

// A window whose destruction the test can see.
class WatchedWin : public zut_ImageWin {
 public:
  // The flag must outlive the window and be set to false by the caller, as the constructor leaves
  // it untouched.
  WatchedWin(bool* destroyed)
      : zut_ImageWin(nullptr, "CT Head", 800, 600, nullptr), destroyed_(destroyed) {}
  ~WatchedWin() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

struct Fixture {
  Fixture()
      : win(nullptr, "CT Head", 1100, 700, nullptr), list(win.GetController().GetPatientRoot()) {
    win.SetGridPort(&grid);
    win.SetAppPort(&app);
    // The recorder hears each message before the controller, which frees the records.
    dk_M_Broadcaster::RemoveListener(&win, &win.GetController());
    dk_M_Broadcaster::AddListener(&win, &recorder);
    dk_M_Broadcaster::AddListener(&win, &win.GetController());
    win.GetController().SelectSequence(list.usGrey);
    (void)list.usGrey->SetCurrentFrame(2);
    // Clears the messages only; calls that the grid and app received during the set-up stay
    // counted.
    recorder.sent.clear();
  }
  // Looks the frame up at each call, so a reference kept across a change of frame still belongs to
  // the earlier frame. It needs a selected sequence, which the constructor provides.
  FrameDisplayState& Display() { return win.GetController().GetCurrentFrameInfo()->display; }

  FakeGrid grid;
  FakeApp app;
  Recorder recorder;
  // Declared after the ports and the recorder so that they outlive it, and before the list, which
  // is built on its controller's root.
  zut_ImageWin win;
  PatientList list;
};

}  // namespace imagewintest
