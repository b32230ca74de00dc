// The file-information window in the running program: Show File Info (command 1502, Ctrl+I)
// makes and shows it filled from the front browser window, it follows the current file (a step
// to another frame of the same DICOM file refills nothing, a step to another file does), its
// close box hides it through the same command, and hiding stores its frame.

#include "windows/zut_FileInfoFloaterWin.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_App.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "components/ComponentFrame.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_Message.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_FrameGrid.h"
#include "kit/CP_DeferredTask.h"
#include "kit/CP_Menu.h"
#include "kit/CP_Types.h"
#include "media/GWorld.h"
#include "media/ImageFileEncoders.h"
#include "media/MediaLayer.h"
#include "media/Owners.h"
#include "media/PixMap.h"
#include "media/QuickDraw.h"
#include "media/Resources.h"
#include "tables/zut_SummaryTable.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/exif_fixtures.h"
#include "tests/windows/scripted_app.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_ProgramServices.h"

namespace {

namespace fs = std::filesystem;

using ScriptedApp = program_test::ScriptedApp;

// Gives each test its own settings folders, temporary folder, preferences, services and alert
// recorder, then puts the process back as it was. A test writes images into images_, then calls
// RunProgramOn, which runs the real application on that folder and calls the test's lambda from
// inside the event loop. The checks on windows and menus must sit in that lambda, because the
// application is local to RunProgramOn and is gone once it returns.
class FileInfoWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // Closings that earlier tests asked for, of windows long gone, must not run in this loop.
    CP_M_DeferredTask::DiscardAll();
    // The old values are kept before they are replaced, with an empty string standing for a
    // variable that was not set. TearDown reads it the same way and unsets such a variable.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME"}) {
      saved_.push_back({name, getenv(name) ? getenv(name) : ""});
      fs::create_directories(home_.file(name));
      setenv(name, home_.file(name).c_str(), 1);
    }
    fs::create_directories(home_.file("tmp"));
    SetRunTempParentFolder(home_.file("tmp"));
    // A fatal failure here ends SetUp and skips the test body, but GoogleTest still calls
    // TearDown, so the environment variables are restored.
    ASSERT_EQ(media::InitializeMediaLayer(), media::noErr);
    (void)media::OpenProgramResourceFile();
    // This comes after the XDG variables have changed, so that preferences and services held over
    // from an earlier test are dropped before the program services are installed anew.
    DisposePrefs();
    zut_AppServices::Reset();
    InstallProgramServices();
    // Alerts are answered with 0 at once and only their numbers are kept, so a test can end by
    // checking that none came up. The lambda holds `this`, which is why TearDown must replace the
    // presenter before the fixture is destroyed.
    SetAlertPresenter([this](const AlertContent& content) {
      alerts_.push_back(content.number);
      return int16_t{0};
    });
  }
  void TearDown() override {
    // Windows go first, while the services, the preferences and the temporary folder they were
    // opened with are still in place.
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
    // The run's folder is removed before its parent setting is cleared on the next line.
    DisposeRunTemporaryFolder();
    SetRunTempParentFolder("");
    (void)dicom::SetUpMediaComponents();
    for (const auto& [name, value] : saved_) {
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
  }

  // Starts the program on the folder; once its browser window shows the first sequence, runs
  // `ready` with the application and the window, then quits. False when no window came up.
  bool RunProgramOn(const std::string& folder,
                    const std::function<void(ScriptedApp&, zut_BrowserWin*)>& ready) {
    bool ran = false;
    ScriptedApp app;
    app.SetCommandLine(folder);
    // Called on turns of the event loop, this polls until startup is done and the front window
    // shows its sequence. Capturing locals by reference is sound because Run returns before they
    // go out of scope.
    app.onTurn = [&](ScriptedApp& a) {
      if (ran || !gStartupDone || zut_BrowserWin::OpenWindows().empty()) return;
      zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
      if (!program_test::ShowsItsFirstSequence(win)) return;
      // Set before `ready` runs, so that a turn nested inside it, or one that comes before the
      // quit takes effect, cannot run the checks twice. A failed ASSERT inside `ready` leaves only
      // that lambda: Quit is still sent and the result is still true, so true means the checks
      // were started, not that they passed.
      ran = true;
      ready(a, win);
      a.DispatchCommand(kit_cmd::Quit);
    };
    app.Run();
    return ran;
  }

  // Searches the desktop's windows by type and gives null when there is none, which lets a test
  // tell a window not yet made from one that exists.
  static zut_FileInfoFloaterWin* FindFloater() {
    for (CP_Window* w : CP_Desktop::Get().GetWindows()) {
      if (auto* f = dynamic_cast<zut_FileInfoFloaterWin*>(w)) return f;
    }
    return nullptr;
  }

  testdata::TempDir home_;
  testdata::TempDir images_;
  std::vector<std::pair<std::string, std::string>> saved_;
  std::vector<int32_t> alerts_;
};

// All the files share one study and one series UID and differ in instance number, so they open as
// a single sequence. Slice s = 0 becomes file ct100 with instance number 1, s = 1 becomes ct101
// with number 2, which keeps file names and frame order in step.
void WriteSlices(const testdata::TempDir& dir, int count) {
  for (int s = 0; s < count; ++s) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 32;
    spec.modality = "CT";
    spec.extra = {{{0x0010, 0x0010}, "DOE^JANE"},
                  {{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.44"},
                  {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.44.1"},
                  {{0x0020, 0x0013}, std::to_string(s + 1)}};
    // In this helper a failed ASSERT returns from WriteSlices only; the calling test is marked
    // failed but carries on.
    ASSERT_EQ("", testdata::WriteDicom(dir.file("ct" + std::to_string(100 + s)), spec));
  }
}

// Gives the raw item text, with the & of its mnemonic and the tab before its shortcut. A missing
// bar or item gives an empty string, so a comparison fails instead of dereferencing null.
std::string MenuText(ScriptedApp& app) {
  CP_MenuBar* bar = app.GetMenuBar();
  CP_MenuItem* item = bar != nullptr ? bar->FindCommandItem(cmd::ShowFileInfo) : nullptr;
  return item != nullptr ? item->text : std::string();
}

TEST_F(FileInfoWindowTest, ShowFileInfoOpensTheWindowThatFollowsTheCurrentFile) {
  WriteSlices(images_, 3);
  const bool ran = RunProgramOn(images_.path(), [&](ScriptedApp& app, zut_BrowserWin* win) {
    // The window must not exist before the command: it is made on first use, not at startup.
    EXPECT_EQ(FindFloater(), nullptr);
    app.DispatchCommand(cmd::ShowFileInfo);
    zut_FileInfoFloaterWin* floater = FindFloater();
    ASSERT_NE(floater, nullptr);
    EXPECT_TRUE(floater->IsVisible());
    EXPECT_EQ(MenuText(app), "Hide File &Info\tCtrl+I");
    EXPECT_EQ(floater->GetNameText(), "ct100");
    // The table's text has a group title on a line of its own and each entry as label, tab, value.
    // Searching across the newline therefore also proves that the entry is the first one under its
    // title.
    const std::string shown = floater->GetSummaryTable()->ShownText();
    EXPECT_NE(shown.find("File Info\nSize\t"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Image Info\nSize (WxH)\t32x32 pixels\n"), std::string::npos) << shown;
    // The file holds DOE^JANE; the caret that separates name parts in DICOM is shown as a space.
    EXPECT_NE(shown.find("DICOM Info\nPatient Name\tDOE JANE\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Camera"), std::string::npos) << shown;
    // Later checks count from this baseline, so they do not depend on how many fills opening the
    // window took.
    const int32_t fills = floater->GetFillCount();

    // Each slice is a file of its own: every step refills.
    EXPECT_TRUE(win->HandleKeyPress(kit_key::Right, 0));
    EXPECT_EQ(floater->GetNameText(), "ct101");
    EXPECT_EQ(floater->GetFillCount(), fills + 1);
    EXPECT_TRUE(win->HandleKeyPress(kit_key::Right, 0));
    EXPECT_EQ(floater->GetNameText(), "ct102");
    EXPECT_EQ(floater->GetFillCount(), fills + 2);

    // The close box hides it through the command; its frame goes into the preferences.
    floater->CloseBoxClicked();
    EXPECT_FALSE(floater->IsVisible());
    // Hiding also empties the window: the name falls back to its idle text and the table loses its
    // rows.
    EXPECT_EQ(floater->GetNameText(), "No open files");
    EXPECT_TRUE(floater->GetSummaryTable()->GetRootItems().empty());
    EXPECT_EQ(MenuText(app), "Show File &Info\tCtrl+I");
    ASSERT_NE(gPrefs, nullptr);
    // Elements 2 and 3 of the stored rectangle are the content height and width, in that order,
    // not a bottom and a right edge.
    EXPECT_EQ(gPrefs->Record().fileInfoWindowRect[2], floater->GetContentHeight());
    EXPECT_EQ(gPrefs->Record().fileInfoWindowRect[3], floater->GetContentWidth());
    // Hidden, it follows nothing.
    EXPECT_TRUE(win->HandleKeyPress(kit_key::Left, 0));
    // The step back from ct102 to ct101 did happen in the browser window, but the hidden window
    // must not spend a fill on it.
    EXPECT_EQ(floater->GetFillCount(), fills + 2);

    app.DispatchCommand(cmd::ShowFileInfo);
    // The same object comes back, so pointers to it stay good across hiding and showing, and no
    // second window is made.
    EXPECT_EQ(FindFloater(), floater);
    EXPECT_TRUE(floater->IsVisible());
    // Showing it fills it afresh from the current file: ct101, reached by the step made while it
    // was hidden.
    EXPECT_EQ(floater->GetNameText(), "ct101");
  });
  ASSERT_TRUE(ran) << "no browser window opened";
  EXPECT_TRUE(alerts_.empty());
}

// A user who clicked into the file-information window steps the front window's frames with the
// arrows as before: the keys go to that window.
TEST_F(FileInfoWindowTest, ArrowKeysTypedInItStepTheFrontWindowsFrames) {
  WriteSlices(images_, 3);
  const bool ran = RunProgramOn(images_.path(), [&](ScriptedApp& app, zut_BrowserWin* win) {
    app.DispatchCommand(cmd::ShowFileInfo);
    zut_FileInfoFloaterWin* floater = FindFloater();
    ASSERT_NE(floater, nullptr);
    dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
    ASSERT_NE(sequence, nullptr);
    // Frames count from 1, so ct100 is frame 1 and ct101 is frame 2 in the checks below.
    ASSERT_EQ(sequence->GetCurrentFrame(), 1);
    QWidget* table = floater->GetSummaryTable()->GetWidget();
    // The events go to the table's own widget, inside the information window, and not to the
    // browser window. sendEvent delivers before it returns, so the frame can be checked on the
    // next line and the events can live on the stack.
    auto type = [table](Qt::Key key) {
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QCoreApplication::sendEvent(table, &press);
      QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
      QCoreApplication::sendEvent(table, &release);
    };
    type(Qt::Key_Right);
    EXPECT_EQ(sequence->GetCurrentFrame(), 2);
    EXPECT_EQ(floater->GetNameText(), "ct101");
    type(Qt::Key_Right);
    EXPECT_EQ(sequence->GetCurrentFrame(), 3);
    type(Qt::Key_Left);
    EXPECT_EQ(sequence->GetCurrentFrame(), 2);
    EXPECT_EQ(floater->GetNameText(), "ct101");
    // The header's strip is the program's picture, along the header's bottom edge.
    CP_Pane* strip = floater->GetHeaderStrip();
    ASSERT_NE(strip, nullptr);
    // Starting 6 above the header's height and being 6 high, the strip ends exactly at the
    // header's lower edge.
    EXPECT_EQ(strip->GetFrame().top, zut_FileInfoFloaterWin::kHeaderHeight - 6);
    EXPECT_EQ(strip->GetFrame().height, 6);
    strip->Refresh();
    media::GWorldPtr world = strip->GetPixelWorld();
    ASSERT_NE(world, nullptr);
    // Its top row is the header's light grey, its bottom row the dark edge.
    media::RGBColor top{}, bottom{};
    // Column 10 is sampled in rows 0 and 5, the first and last of the strip's six rows.
    ASSERT_TRUE(media::GetPixelRGB(media::GetGWorldPixMap(world), 10, 0, &top));
    ASSERT_TRUE(media::GetPixelRGB(media::GetGWorldPixMap(world), 10, 5, &bottom));
    // Colour components are 16 bits wide; the shift keeps the high byte, so 0xF2F2 compares as
    // 0xF2.
    EXPECT_EQ(top.red >> 8, 0xF2);
    EXPECT_EQ(bottom.red >> 8, 0x7C);
  });
  ASSERT_TRUE(ran) << "no browser window opened";
  EXPECT_TRUE(alerts_.empty());
}

// Four frames in one file means that each step changes the frame but not the source, the opposite
// of the slices above, where each step changes the file.
TEST_F(FileInfoWindowTest, AnotherFrameOfTheSameDicomFileRefillsNothing) {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 16;
  spec.frames = 4;
  spec.modality = "XA";
  ASSERT_EQ("", testdata::WriteDicom(images_.file("xa"), spec));
  const bool ran = RunProgramOn(images_.path(), [&](ScriptedApp& app, zut_BrowserWin* win) {
    // The clip plays as it opens (the preferences' auto-play); the steps are made on it still.
    if (win->IsPlaying()) win->StopCine(true);
    win->SetPendingCommand(0);
    app.DispatchCommand(cmd::ShowFileInfo);
    zut_FileInfoFloaterWin* floater = FindFloater();
    ASSERT_NE(floater, nullptr);
    dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
    ASSERT_NE(sequence, nullptr);
    ASSERT_EQ(sequence->GetFrameCount(), 4);
    (void)sequence->SetCurrentFrame(1);
    // Taken after the return to frame 1, so that whatever that step causes is not counted.
    const int32_t fills = floater->GetFillCount();
    // Three steps from frame 1 end on frame 4, the last one, so none of them runs past the end.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(win->HandleKeyPress(kit_key::Right, 0));
    EXPECT_EQ(sequence->GetCurrentFrame(), 4);
    // With its second argument false, an update that finds the same source returns it and leaves
    // the fill count alone; with true, below, it fills again.
    EXPECT_EQ(floater->UpdateFromFrontWindow(false, false), floater->GetShownSource());
    EXPECT_EQ(floater->GetFillCount(), fills);
    // Asked to, it refills the same file.
    (void)floater->UpdateFromFrontWindow(false, true);
    EXPECT_EQ(floater->GetFillCount(), fills + 1);
  });
  ASSERT_TRUE(ran) << "no browser window opened";
}

TEST_F(FileInfoWindowTest, APhotoShowsItsCameraEntries) {
  media::ExportImage image;
  image.width = 40;
  image.height = 30;
  image.channels = 3;
  image.bitsPerSample = 8;
  // One RGB triple for each pixel: 40 x 30 pixels give 3600 samples, matching the width, height
  // and channels set above.
  for (int i = 0; i < 40 * 30; ++i) image.samples.insert(image.samples.end(), {200, 80, 30});
  std::vector<uint8_t> jpeg;
  ASSERT_EQ(media::EncodeImageFile(media::ImageFileFormat::kJpeg, image, media::codecNormalQuality,
                                   &jpeg),
            media::noErr);
  // The camera entries are added to the finished JPEG, since the encoder is given only pixels.
  jpeg = exif_fixtures::JpegWithExif(jpeg, exif_fixtures::CameraTiff().bytes);
  const std::string path = images_.file("photo.jpg");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the program reads the folder.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  // A DICOM file beside the photo makes the window open on ct1, so the photo's entries can appear
  // only after the change of file made below.
  testdata::ImageSpec ct;
  ct.rows = ct.columns = 16;
  ct.modality = "CT";
  ASSERT_EQ("", testdata::WriteDicom(images_.file("ct1"), ct));
  // The photo is one of the folder's files: the files view shows it.
  const bool ran = RunProgramOn(images_.path(), [&](ScriptedApp& app, zut_BrowserWin* win) {
    app.DispatchCommand(cmd::ShowFileInfo);
    zut_FileInfoFloaterWin* floater = FindFloater();
    ASSERT_NE(floater, nullptr);
    EXPECT_EQ(floater->GetNameText(), "ct1");
    DOController& controller = win->GetController();
    EXPECT_EQ(win->ObeyCommand(cmd::FilesView), 0);
    dk_DicomBaseElem* photo = nullptr;
    dk_DicomBaseElem* files = controller.GetFilesRoot();
    ASSERT_NE(files, nullptr);
    dk_DicomBaseElem* c = files->FirstChild();
    // The walk stops at a null link or after ChildCount steps, whichever comes first. Children
    // that are not sequences, or have no current image source, are passed over.
    for (int32_t i = 0; c != nullptr && i < files->ChildCount(); ++i, c = c->Next()) {
      auto* s = dynamic_cast<dk_SequenceBase*>(c);
      if (s != nullptr && s->GetCurrentImageSource() != nullptr &&
          s->GetCurrentImageSource()->GetLongFileName() == "photo.jpg")
        photo = c;
    }
    ASSERT_NE(photo, nullptr);
    // Stands in for a click on the photo's row: the message goes straight to the controller with
    // the chosen element as its payload.
    dk_Message choose(0, kMsgFamilyFileRowChosen, nullptr, photo);
    (void)controller.ListenToMessage(&choose);
    EXPECT_EQ(floater->GetNameText(), "photo.jpg");
    const std::string shown = floater->GetSummaryTable()->ShownText();
    EXPECT_NE(shown.find("MIME Type\timage/jpeg\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Image Info\nSize (WxH)\t40x30 pixels\n"), std::string::npos) << shown;
    // The groups follow the kind of file: a JPEG gets camera entries and no DICOM group, the
    // reverse of the slices in the first test.
    EXPECT_EQ(shown.find("DICOM Info"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Camera & Photo Info\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Shutter Speed\t1/125 sec\nF-Number\tF 2.8\n"), std::string::npos)
        << shown;
    // GPS parts are shown as raw numerator:denominator pairs, unlike the shutter speed and
    // F-number, which are formatted for reading.
    EXPECT_NE(shown.find("GPS Latitude\t(48:1, 51:1, 30:1)\n"), std::string::npos) << shown;
  });
  ASSERT_TRUE(ran) << "no browser window opened; alerts " << alerts_.size() << " windows "
                   << zut_BrowserWin::OpenWindows().size() << " first "
                   << (alerts_.empty() ? 0 : alerts_[0]);
}

// A photo's dates read as every date of the program, its ISO speed as a number; the window
// opens wide enough for its labels and values, inside the screen; the files view lists the
// folder's photos in the order of their names.
TEST_F(FileInfoWindowTest, APhotosEntriesReadWholeInAWindowInsideTheScreen) {
  media::ExportImage image;
  image.width = 40;
  image.height = 30;
  image.channels = 3;
  image.bitsPerSample = 8;
  for (int i = 0; i < 40 * 30; ++i) image.samples.insert(image.samples.end(), {90, 160, 30});
  std::vector<uint8_t> plain;
  ASSERT_EQ(media::EncodeImageFile(media::ImageFileFormat::kJpeg, image, media::codecNormalQuality,
                                   &plain),
            media::noErr);
  using namespace exif_fixtures;
  // Both date tags, 0x0132 and 0x9003, carry the same moment, so the two date rows checked below
  // must show the same text. Tag 0x8827 holds the ISO speed as a short.
  const std::vector<uint8_t> jpeg = JpegWithExif(
      plain, BuildTiff({Ascii(0x010F, "NIKON CORPORATION"), Ascii(0x0110, "NIKON D70s"),
                        Ascii(0x0132, "2024:03:05 10:15:00")},
                       {Shorts(0x8827, {400}), Ascii(0x9003, "2024:03:05 10:15:00"),
                        Rationals(0x829A, {{1, 125}})},
                       {})
                 .bytes);
  // Written in an order that is not the names' order.
  const std::vector<int> order = {7, 2, 11, 5, 1, 9, 12, 3, 8, 6, 10, 4};
  // The numbers 1 to 12 are each used once, so a listing sorted by name must have IMG_0001.jpg at
  // index 0 and IMG_0012.jpg at index 11. Zero padding makes name order and number order agree.
  for (const int n : order) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.jpg", n);
    std::ofstream(images_.file(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()),
               static_cast<std::streamsize>(jpeg.size()));
  }
  const bool ran = RunProgramOn(images_.path(), [&](ScriptedApp& app, zut_BrowserWin* win) {
    DOController& controller = win->GetController();
    std::vector<std::string> listed;
    dk_DicomBaseElem* files = controller.GetFilesRoot();
    ASSERT_NE(files, nullptr);
    dk_DicomBaseElem* c = files->FirstChild();
    for (int32_t i = 0; c != nullptr && i < files->ChildCount(); ++i, c = c->Next()) {
      auto* s = dynamic_cast<dk_SequenceBase*>(c);
      if (s != nullptr && s->GetCurrentImageSource() != nullptr)
        listed.push_back(s->GetCurrentImageSource()->GetLongFileName());
    }
    // Fatal, because the loop below checks only the entries that were listed and would pass with
    // files missing.
    ASSERT_EQ(listed.size(), order.size());
    for (size_t i = 0; i < listed.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04zu.jpg", i + 1);
      EXPECT_EQ(listed[i], name);
    }
    app.DispatchCommand(cmd::ShowFileInfo);
    zut_FileInfoFloaterWin* floater = FindFloater();
    ASSERT_NE(floater, nullptr);
    EXPECT_EQ(floater->GetNameText(), "IMG_0001.jpg");
    const std::string shown = floater->GetSummaryTable()->ShownText();
    EXPECT_NE(shown.find("ISO Speed\t400\n"), std::string::npos) << shown;
    // Exif's 2024:03:05 comes out day first, as 05/03/2024.
    EXPECT_NE(shown.find("Date and Time of Original\t05/03/2024 10:15:00\n"), std::string::npos)
        << shown;
    // The tab right after the label keeps this search from matching the "Date and Time of
    // Original" row.
    EXPECT_NE(shown.find("Date and Time\t05/03/2024 10:15:00\n"), std::string::npos) << shown;
    // Every label and value whole: the widest of each, measured as the table draws them.
    int32_t labels = 0, values = 0;
    {
      // Text can be measured only against a current drawing world with its font and size set; one
      // pixel is enough, as nothing is drawn.
      media::GWorldPtr world = nullptr;
      const media::Rect one = media::MakeRect(0, 0, 1, 1);
      ASSERT_EQ(media::NewGWorld(&world, 32, &one, nullptr, nullptr, 0), media::noErr);
      media::GWorldOwner owned(world);
      // Declared after the owner, the saver is destroyed first, while the world still exists.
      media::GWorldSaver saver(world);
      media::TextFont(media::applFont);
      media::TextSize(12);
      size_t at = 0;
      while (at < shown.size()) {
        const size_t end = shown.find('\n', at);
        // On a last line without a newline, `end` is npos; the count is then huge and substr cuts
        // it to what is left, and the next line ends the loop.
        const std::string line = shown.substr(at, end - at);
        at = end == std::string::npos ? shown.size() : end + 1;
        const size_t tab = line.find('\t');
        // Group titles have no tab and are not measured.
        if (tab == std::string::npos) continue;
        labels = std::max(labels, media::UTF8Width(line.substr(0, tab)));
        values = std::max(values, media::UTF8Width(line.substr(tab + 1)));
      }
    }
    // Keeps the width check from passing on an empty table, where both maxima would be 0.
    ASSERT_GT(values, 0);
    // The widest label and the widest value may sit in different rows. Each column must hold its
    // own widest text, so the two are added, with 10 more between them.
    EXPECT_GE(floater->GetContentWidth(), labels + 10 + values) << labels << " " << values;
    const CP_WindowRect area = CP_Desktop::Get().GetWorkArea();
    const CP_WindowRect r = floater->GetWindowRect();
    EXPECT_GE(r.left, area.left);
    EXPECT_GE(r.top, area.top);
    EXPECT_LE(r.right, area.right);
    EXPECT_LE(r.bottom, area.bottom);
  });
  ASSERT_TRUE(ran) << "no browser window opened; alerts " << alerts_.size();
}

// The leading backslash is dropped only when no other follows: \scan.dcm loses it, while \a\b.dcm,
// a path with a folder in it, stays whole. The doubled backslashes are C++ escapes for single
// ones. The function needs no running program, so this test does without the fixture.
TEST(FileInfoName, ABackslashBeforeAPlainNameGoes) {
  EXPECT_EQ(FileInfoNameText("\\scan.dcm"), "scan.dcm");
  EXPECT_EQ(FileInfoNameText("\\a\\b.dcm"), "\\a\\b.dcm");
  EXPECT_EQ(FileInfoNameText("scan.dcm"), "scan.dcm");
  EXPECT_EQ(FileInfoNameText(""), "");
}

}  // namespace
