// The exporters' own settings dialogs as a person reaches them: File > Export, a format, then
// Options...; what is chosen there is in the written files (read back by ffmpeg, ffprobe and
// libtiff, not by the code that wrote them) and is there again after the preferences are read
// back from disk.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/dk_PreferencesFile.h"
#include "app/zut_Strings.h"
#include "components/BrightnessContrastEffect.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_QTViewerDoc.h"
#include "export/zut_Export.h"
#include "export/zut_ExportDlog.h"
#include "export/zut_MovieExport.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_LayoutCheck.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_SettingsDialog.h"
#include "kit/CP_Slider.h"
#include "kit/CP_StaticText.h"
#include "kit/CP_TabbedView.h"
#include "kit/CP_TextField.h"
#include "media/ExportSettingsDialogs.h"
#include "media/Owners.h"
#include "media/QtBridge.h"
#include "tests/export/export_test_support.h"

namespace {

// The controls under a pane, in the order they were made.
struct Controls {
  // The tests pick controls by index, such as radios[7] or boxes[2], so the order in these lists
  // is part of what they rely on. The pointers are borrowed from the pane tree and are good only
  // as long as the panes live.
  std::vector<CP_RadioButton*> radios;
  std::vector<CP_CheckBox*> boxes;
  std::vector<CP_Slider*> sliders;
  std::vector<CP_PopupMenu*> popups;
  std::vector<CP_TextField_SingleLine*> fields;
  std::vector<CP_PushButton*> buttons;
  std::vector<CP_StaticText*> texts;
};

Controls ControlsOf(CP_Pane* root) {
  Controls out;
  // Walks depth first, filing each pane before its children. The root itself is not filed, and a
  // pane whose class fits several lists goes into each of them, apart from the choice between
  // radio button and check box.
  std::function<void(CP_Pane*)> walk = [&](CP_Pane* p) {
    for (const auto& sub : p->GetSubPanes()) {
      CP_Pane* c = sub.get();
      // The radio button is tried first, so it cannot turn up among the check boxes even if its
      // class derives from theirs; that would shift the indices in boxes.
      if (auto* r = dynamic_cast<CP_RadioButton*>(c))
        out.radios.push_back(r);
      else if (auto* b = dynamic_cast<CP_CheckBox*>(c))
        out.boxes.push_back(b);
      if (auto* s = dynamic_cast<CP_Slider*>(c)) out.sliders.push_back(s);
      if (auto* m = dynamic_cast<CP_PopupMenu*>(c)) out.popups.push_back(m);
      if (auto* f = dynamic_cast<CP_TextField_SingleLine*>(c)) out.fields.push_back(f);
      if (auto* b = dynamic_cast<CP_PushButton*>(c)) out.buttons.push_back(b);
      if (auto* t = dynamic_cast<CP_StaticText*>(c)) out.texts.push_back(t);
      walk(c);
    }
  };
  walk(root);
  return out;
}

// Searches the whole pane tree and gives the last tabbed view it meets, or null when the dialog
// has none.
CP_TabbedView* TabsOf(CP_Dialog& d) {
  CP_TabbedView* tabs = nullptr;
  std::function<void(CP_Pane*)> walk = [&](CP_Pane* p) {
    for (const auto& sub : p->GetSubPanes()) {
      if (auto* t = dynamic_cast<CP_TabbedView*>(sub.get())) tabs = t;
      walk(sub.get());
    }
  };
  walk(d.GetRootPane());
  return tabs;
}

// The item of a popup with that text; 0 when there is none.
int32_t ItemOf(CP_PopupMenu* popup, const std::string& text) {
  // Menu items count from 1, which leaves 0 free to mean that no item has the text. With equal
  // texts the first one wins.
  for (int i = 1; i <= popup->GetMenu()->CountItems(); ++i)
    if (popup->GetMenu()->GetItem(i)->text == text) return i;
  return 0;
}
std::string ChosenText(CP_PopupMenu* popup) {
  // The popup's value is the number of the chosen item; if the menu has no item for it, the result
  // is an empty text.
  const CP_MenuItem* item = popup->GetMenu()->GetItem(popup->GetValue());
  return item ? item->text : std::string();
}

std::string RunTool(const std::vector<std::string>& args) {
  std::string out;
  // RunProgram reports success as an empty string; otherwise its message fails the test, with the
  // program's output beside it. Trailing line ends are stripped so that callers can compare bare
  // values.
  EXPECT_EQ("", testdata::RunProgram(args, out)) << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A CT slice of 96 x 96 whose grey levels vary everywhere inside the window (40/400): waves and
// a fine pattern, so that the JPEG quality shows.
std::string WriteTexturedCT(const testdata::TempDir& dir, const std::string& name) {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 96;
  spec.modality = "CT";
  spec.bitsAllocated = 16;
  spec.bitsStored = 12;
  spec.highBit = 11;
  spec.rescaleSlope = 1.0;
  spec.rescaleIntercept = -1024.0;
  spec.windowCenter = 40;
  spec.windowWidth = 400;
  // Stored 1064 with intercept -1024 is 40, the window centre. The waves add up to 150 either way
  // and the pattern 0 to 44, so values run from about -110 to 234, inside the window's range of
  // -160 to 240, and no grey is clipped.
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x)
      spec.samples.push_back(static_cast<int>(1064 + 150 * std::sin(x / 5.0) * std::cos(y / 7.0) +
                                              ((x * 31 + y * 17) % 23) * 2));
  const std::string path = dir.file(name);
  EXPECT_EQ("", testdata::WriteDicom(path, spec));
  return path;
}

// A run of `frames` grey XA frames of 32 x 32, 1/15 s each.
std::string WriteRun(const testdata::TempDir& dir, const std::string& name, int frames) {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 32;
  spec.frames = static_cast<uint32_t>(frames);
  spec.modality = "XA";
  spec.bitsAllocated = 8;
  spec.bitsStored = 8;
  spec.highBit = 7;
  spec.windowCenter = 128;
  spec.windowWidth = 256;
  // Frame Time (0018,1063) is in milliseconds: 1000 / 66.666667 gives 15 frames a second.
  spec.extra.push_back({testdata::Tag{0x0018, 0x1063}, "66.666667"});
  for (int f = 0; f < frames; ++f)
    for (int i = 0; i < 32 * 32; ++i) spec.samples.push_back((i * 3 + f * 17) % 256);
  const std::string path = dir.file(name);
  EXPECT_EQ("", testdata::WriteDicom(path, spec));
  return path;
}

// The current frame as the screen draws it, each pixel's grey level.
std::vector<int> RenderedGreys(dk_SequenceBase* sequence, int* width, int* height) {
  // The frame is loaded and drawn from a clone, and `copy` owns it. `doc` is declared later and so
  // destroyed first, while the sequence it was given still exists.
  std::unique_ptr<dk_DicomBaseElem> copy = sequence->Clone();
  auto* clone = dynamic_cast<dk_SequenceBase*>(copy.get());
  if (clone == nullptr) return {};
  if (clone->GetFrameCount() <= 0) clone->BuildFrameArray();
  zut_QTViewerDoc doc;
  // On any failure the result is empty and width and height keep the caller's values; the checks
  // on size in the tests then catch it.
  if (doc.SetSequence(clone) != media::noErr || doc.LoadFrame(1) != media::noErr ||
      doc.RenderFrame() != media::noErr)
    return {};
  *width = doc.GetWidth();
  *height = doc.GetHeight();
  const media::Rect bounds =
      media::MakeRect(0, 0, static_cast<int16_t>(*height), static_cast<int16_t>(*width));
  media::GWorldPtr world = nullptr;
  EXPECT_EQ(media::NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), media::noErr);
  // The owner disposes of the drawing world on every way out of the function.
  media::GWorldOwner owner(world);
  EXPECT_EQ(doc.DrawIntoGWorldWithQuality(world, nullptr, &bounds, kDocTransferMode,
                                          kDocBestQuality, nullptr),
            media::noErr);
  const QImage image = media::GWorldToQImage(world);
  std::vector<int> greys;
  // Row by row from the top, the same order as ffmpeg's raw output and the TIFF scanlines, so that
  // pixels can be compared by index.
  for (int y = 0; y < *height; ++y)
    for (int x = 0; x < *width; ++x) greys.push_back(qGray(image.pixel(x, y)));
  return greys;
}

// A JPEG decoded by ffmpeg's own decoder into grey levels.
std::vector<int> FfmpegGreys(const std::string& path) {
  std::string raw;
  // The "-" sends the frame to standard output as raw bytes, one per pixel in the gray format,
  // with no header to skip.
  EXPECT_EQ("", testdata::RunProgram({"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo",
                                      "-pix_fmt", "gray", "-"},
                                     raw));
  std::vector<int> greys;
  // Through unsigned char, since a plain char may be signed and would turn greys above 127
  // negative.
  for (char c : raw) greys.push_back(static_cast<unsigned char>(c));
  return greys;
}

struct Difference {
  // The starting values are huge so that pictures that could not be compared look as different as
  // possible and fail any upper limit.
  double mean = 1e9;
  int largest = 1 << 30;
};
Difference Compare(const std::vector<int>& a, const std::vector<int>& b) {
  Difference d;
  // Different sizes or empty input, such as a failed decode, return those starting values instead
  // of a misleading 0.
  if (a.size() != b.size() || a.empty()) return d;
  double sum = 0;
  d.largest = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const int e = std::abs(a[i] - b[i]);
    sum += e;
    d.largest = std::max(d.largest, e);
  }
  d.mean = sum / static_cast<double>(a.size());
  return d;
}

// Sets up the export path with the real dialogs and movie exporter but without a person. Export
// installs the hooks and runs the command; inside the dialog a test calls ChooseFormat, Options
// and FrameAlone, and the Export button then writes to the given path. Preferences live in a
// folder of the test's own.
class ExportOptions : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    // The folder is set before the preferences object is made, and the old object is disposed of
    // first because gPrefs is a plain pointer that the next line overwrites.
    SetPreferencesFolder(dir_.file("prefs"));
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-export-options-test", "prefs");
    media::SetSettingsDialogServices(CP_RunSettingsDialog, GetLocalizedString);
    SetExportDialogRunner(RunExportDialogAndAskOutput);
    SetMovieExportRunner(ExportSequenceMovie);
  }
  void TearDown() override {
    // Hooks and runners are global, and some hooks hold references to locals of a test body that
    // has already returned. They have to be emptied before anything else opens a dialog.
    SetExportDialogHook({});
    SetExportOutputChooser({});
    CP_SetSettingsDialogHook({});
    SetExportDialogRunner(nullptr);
    SetMovieExportRunner(nullptr);
    media::SetSettingsDialogServices({}, {});
    DisposePrefs();
    SetPreferencesFolder("");
  }

  // Runs File > Export on `sequence` as the window does; `operate` works the dialog's pages,
  // then Export is pressed and the output goes to `output`.
  void Export(dk_SequenceBase* sequence, int32_t scope, const std::string& output,
              std::function<void(CP_TabbedView*)> operate) {
    // Stands in for the question where to save: it fills in the path and reports success, ignoring
    // the names proposed.
    SetExportOutputChooser([output](const std::string&, const std::string&, const std::string&,
                                    bool, dk_FileSpec* chosen) {
      *chosen = dk_FileSpec(output, false);
      return media::noErr;
    });
    SetExportDialogHook([operate](CP_Dialog& d) {
      // A zero timer runs its work from the event loop rather than inside the hook, so the dialog
      // is operated while it is running, as a person would do it.
      QTimer::singleShot(0, [&d, operate] {
        CP_TabbedView* tabs = TabsOf(d);
        ASSERT_NE(nullptr, tabs);
        operate(tabs);
        d.GetDefaultButton()->Click();
      });
    });
    // The hooks must be in place by now, because this call runs the dialog and the export; callers
    // look at the written file as soon as it returns.
    RunExportCommand(scope, 1, nullptr, sequence, 1);
  }

  // The Source and Format page: frames or movies in the format named.
  static void ChooseFormat(CP_TabbedView* tabs, bool frames, const std::string& format) {
    const Controls source = ControlsOf(tabs->GetPage(1));
    // The indices below hold only for this layout of nine radio buttons; a change to the page
    // stops here instead of clicking the wrong one.
    ASSERT_EQ(source.radios.size(), 9u);
    // The click comes before the look-up because the same popup lists still formats or movie
    // formats depending on this choice.
    source.radios[frames ? 7 : 8]->ClickSelf();
    const int32_t item = ItemOf(source.popups[0], format);
    ASSERT_GT(item, 0) << format;
    source.popups[0]->SetValue(item);
  }
  // The patient data and the scale ruler left out, so that the file holds the frame alone.
  static void FrameAlone(CP_TabbedView* tabs) {
    // Callers turn to page 2 before this. Only the boxes at 0 and 2 are switched off; the one
    // between them keeps its state.
    const Controls details = ControlsOf(tabs->GetPage(2));
    details.boxes[0]->SetValue(CP_CheckBox::kOff);
    details.boxes[2]->SetValue(CP_CheckBox::kOff);
  }
  // Presses Options...; `work` operates the exporter's dialog and ends it.
  static void Options(CP_TabbedView* tabs, std::function<void(CP_Dialog&, Controls&)> work) {
    CP_PushButton* options = nullptr;
    // Found by its title rather than by index, so other buttons on the page do not matter.
    for (CP_PushButton* b : ControlsOf(tabs->GetPage(1)).buttons)
      if (b->GetTitle() == "Options...") options = b;
    ASSERT_NE(nullptr, options);
    ASSERT_TRUE(options->IsEnabled());
    bool ran = false;
    // The hook is replaced for this one dialog; `ran` shows afterwards that the click really
    // opened it.
    CP_SetSettingsDialogHook([&ran, work](CP_Dialog& d) {
      ran = true;
      QTimer::singleShot(0, [&d, work] {
        // The controls are gathered when the timer fires and are gone when `work` returns. Work
        // that posts a further timer may hold on to the dialog, but not to this list.
        Controls c = ControlsOf(d.GetRootPane());
        work(d, c);
      });
    });
    // The click returns after the settings dialog has closed, so `ran` is settled and the page's
    // summary can be read next. The hook is then cleared because it refers to that local.
    options->Click();
    CP_SetSettingsDialogHook({});
    EXPECT_TRUE(ran);
  }
  static std::string ExporterText(CP_TabbedView* tabs) {
    const Controls source = ControlsOf(tabs->GetPage(1));
    // The summary of the exporter's settings is recognised by its wording: the first text with
    // "Codec:" or "Depth:" in it. An empty result means that the page shows none.
    for (CP_StaticText* t : source.texts)
      if (t->GetText().find("Codec:") != std::string::npos ||
          t->GetText().find("Depth:") != std::string::npos)
        return t->GetText();
    return {};
  }

  testdata::TempDir dir_;
};

TEST_F(ExportOptions, OptionsOpensTheDialogOfEveryFormat) {
  auto sequence = doctest::MakeSequence({WriteRun(dir_, "run", 4)});
  ASSERT_NE(nullptr, sequence);
  struct Seen {
    std::string format, title, first;
  };
  std::vector<Seen> seen;
  // Starts as true so that the check below also fails if the button is not found.
  bool pictOptions = true;
  // This test calls the dialog directly, without the command around it, so it fills in the
  // source's description itself and no file is written.
  zut_ExportSettings s(kExportScopeSequence, sequence.get());
  s.listMode = 1;
  s.hasDicomAnnotations = true;
  s.currentFrame = 1;
  s.imageWidth = s.imageHeight = 32;
  SetExportDialogHook([&](CP_Dialog& d) {
    QTimer::singleShot(0, [&] {
      CP_TabbedView* tabs = TabsOf(d);
      ASSERT_NE(nullptr, tabs);
      for (const char* format : {"JPEG", "PNG", "TIFF", "BMP", "JPEG 2000", "PICT"}) {
        ChooseFormat(tabs, true, format);
        if (std::string(format) == "PICT") {
          for (CP_PushButton* b : ControlsOf(tabs->GetPage(1)).buttons)
            if (b->GetTitle() == "Options...") pictOptions = b->IsEnabled();
          continue;
        }
        Options(tabs, [&](CP_Dialog& dialog, Controls& c) {
          // For still formats the first text of the dialog is recorded, which is the label of its
          // main setting. The movie dialogs share one title, so there the item chosen in the first
          // popup tells them apart.
          seen.push_back({format, dialog.GetTitle(),
                          !c.texts.empty() ? c.texts.front()->GetText() : std::string()});
          dialog.GetCancelButton()->Click();
        });
      }
      for (const char* format : {"AVI", "QuickTime Movie", "MPEG-4", "3G", "DV Stream"}) {
        ChooseFormat(tabs, false, format);
        Options(tabs, [&](CP_Dialog& dialog, Controls& c) {
          seen.push_back({format, dialog.GetTitle(), ChosenText(c.popups.front())});
          dialog.GetCancelButton()->Click();
        });
      }
      // Every exporter dialog was cancelled, but the export dialog itself is confirmed, which is
      // why it must return noErr.
      d.GetDefaultButton()->Click();
    });
  });
  ASSERT_EQ(RunExportDialog(&s), media::noErr);
  EXPECT_FALSE(pictOptions) << "PICT has no settings of its own";
  // Five still formats and five movie formats; PICT adds no entry because its button is not
  // pressed.
  ASSERT_EQ(seen.size(), 10u);
  const std::vector<std::pair<std::string, std::string>> titles = {
      {"JPEG Options", "Quality:"},
      {"PNG Options", "Compression:"},
      {"TIFF Options", "Compression:"},
      {"BMP Options", "Depth:"},
      {"JPEG 2000 Options", "Quality:"}};
  for (size_t i = 0; i < titles.size(); ++i) {
    EXPECT_EQ(seen[i].title, titles[i].first) << seen[i].format;
    EXPECT_EQ(seen[i].first, titles[i].second) << seen[i].format;
  }
  // The movie formats start on their own codecs; DV offers its video standard.
  const std::vector<std::string> codecs = {"Motion JPEG", "H.264", "MPEG-4 Video", "MPEG-4 Video",
                                           "PAL (720 x 576, 25 fps)"};
  for (size_t i = 0; i < codecs.size(); ++i) {
    // The movie entries follow the five still ones, hence the offset: i = 1 is seen[6], the
    // QuickTime movie with H.264.
    EXPECT_EQ(seen[5 + i].title, "Movie Settings") << seen[5 + i].format;
    EXPECT_EQ(seen[5 + i].first, codecs[i]) << seen[5 + i].format;
  }
}

// Every exporter's settings dialog lays out its texts in every language of the interface: no
// label, box or button cut, no two texts run together (the French "Fréquence d’images :" beside
// its menu, "Optimale" and "Sans perte" under the quality slider).
TEST_F(ExportOptions, EverySettingsDialogLaysOutItsTextsInEveryLanguage) {
  const int16_t saved = gInterfaceLanguage;
  std::vector<std::string> faults;
  int shown = 0;
  // One hook serves all the dialogs of this test. Each is checked while it is up and then
  // cancelled, so the calls below must return userCanceledErr.
  CP_SetSettingsDialogHook([&](CP_Dialog& d) {
    QTimer::singleShot(0, [&d, &faults, &shown] {
      ++shown;
      for (const std::string& f : CP_FindLayoutFaults(*d.GetRootPane()))
        faults.push_back(std::to_string(gInterfaceLanguage) + " " + d.GetTitle() + ": " + f);
      d.GetCancelButton()->Click();
    });
  });
  for (const int16_t language : {0, 1, 3, 6, 8}) {
    gInterfaceLanguage = language;
    for (const media::ImageFileFormat format :
         {media::ImageFileFormat::kJpeg, media::ImageFileFormat::kPng,
          media::ImageFileFormat::kTiff, media::ImageFileFormat::kBmp,
          media::ImageFileFormat::kJpeg2000}) {
      media::GraphicsExportChoices c;
      c.format = format;
      EXPECT_EQ(media::RunGraphicsExportSettingsDialog(&c), media::userCanceledErr);
    }
    for (const media::FourCC subType : {media::MakeFourCC("VfW "), media::MakeFourCC("MooV"),
                                        media::MakeFourCC("mpg4"), media::MakeFourCC("dvc!")}) {
      media::MovieExportChoices c;
      c.subType = subType;
      c.codecs = {media::MakeFourCC("jpeg"), media::MakeFourCC("avc1"), media::MakeFourCC("mp4v")};
      // The chosen codec is one of those offered, so the popup has an item to show.
      c.codecType = c.codecs.front();
      c.sourceFrameRate = 29.97;
      EXPECT_EQ(media::RunMovieExportSettingsDialog(&c), media::userCanceledErr);
    }
  }
  gInterfaceLanguage = saved;
  // Five languages times five still formats and four movie types, 45 dialogs. Without this count
  // the test would pass if the hook did not run.
  EXPECT_EQ(shown, 5 * 9);
  std::string all;
  for (const std::string& f : faults) all += f + "\n";
  EXPECT_TRUE(faults.empty()) << all;
}

// JPEG quality 30 writes a smaller file than quality 95, and each decodes (by ffmpeg) to the
// frame as the screen draws it within what its quality allows.
TEST_F(ExportOptions, JpegQualityChosenInItsDialogIsTheQualityOfTheFile) {
  auto sequence = doctest::MakeSequence({WriteTexturedCT(dir_, "ct")});
  ASSERT_NE(nullptr, sequence);
  int width = 0, height = 0;
  // What the screen shows is taken before any export and is the yardstick for both files.
  const std::vector<int> screen = RenderedGreys(sequence.get(), &width, &height);
  ASSERT_EQ(width, 96);
  ASSERT_EQ(screen.size(), 96u * 96u);
  std::string words[2];
  for (int q : {30, 95}) {
    const std::string out = dir_.file("q" + std::to_string(q) + ".jpg");
    Export(sequence.get(), kExportScopeFrame, out, [&](CP_TabbedView* tabs) {
      ChooseFormat(tabs, true, "JPEG");
      Options(tabs, [&](CP_Dialog& dialog, Controls& c) {
        ASSERT_EQ(c.sliders.size(), 1u);
        EXPECT_EQ(c.sliders[0]->GetMinimum(), 0);
        EXPECT_EQ(c.sliders[0]->GetMaximum(), 100);
        c.sliders[0]->SetValue(q);
        // The dialog shows the words for the new value before it closes.
        QTimer::singleShot(0, [&dialog, &words, q] {
          // Searches the dialog afresh, since the list handed to the work is gone by now. The
          // index is 0 for quality 30 and 1 for 95.
          for (CP_StaticText* t : ControlsOf(dialog.GetRootPane()).texts)
            if (t->GetText().find("(" + std::to_string(q) + ")") != std::string::npos)
              words[q == 95] = t->GetText();
          dialog.GetDefaultButton()->Click();
        });
      });
      // Back on the first page, the summary must already carry the new quality, before anything is
      // exported.
      EXPECT_NE(ExporterText(tabs).find("(" + std::to_string(q) + ")"), std::string::npos)
          << ExporterText(tabs);
      tabs->SetCurrentTab(2);
      FrameAlone(tabs);
    });
  }
  EXPECT_EQ(words[0], "Low (30)");
  EXPECT_EQ(words[1], "Best (95)");
  const std::string low = dir_.file("q30.jpg"), high = dir_.file("q95.jpg");
  ASSERT_TRUE(std::filesystem::exists(low));
  ASSERT_TRUE(std::filesystem::exists(high));
  // The low file must be under two thirds of the high one: with 2000 bytes at quality 30, the file
  // at 95 has to exceed 3000.
  EXPECT_LT(std::filesystem::file_size(low) * 3 / 2, std::filesystem::file_size(high));
  // The error to expect at each quality: ImageMagick's own JPEG of the frame the screen shows,
  // at the same quality, decoded the same way.
  const std::string pgm = dir_.file("screen.pgm");
  {
    std::ofstream out(pgm, std::ios::binary);
    // A binary PGM: the size and the largest grey as text, then one byte for each pixel.
    out << "P5\n96 96\n255\n";
    for (int g : screen) out.put(static_cast<char>(g));
  }
  for (const auto& [q, written] : {std::pair{30, low}, std::pair{95, high}}) {
    SCOPED_TRACE(q);
    const std::string reference = dir_.file("reference" + std::to_string(q) + ".jpg");
    RunTool({"convert", pgm, "-quality", std::to_string(q), reference});
    const Difference expected = Compare(FfmpegGreys(reference), screen);
    const Difference got = Compare(FfmpegGreys(written), screen);
    // Guards the limits that follow. If the reference could not be made or decoded, its error
    // would be 1e9 and any file would pass.
    ASSERT_LT(expected.mean, 20.0);
    // Allows a tenth more than the reference plus 0.1, so a mean error of 4.0 there permits 4.5
    // here. The largest error gets four grey levels of room.
    EXPECT_LE(got.mean, expected.mean * 1.1 + 0.1) << expected.mean;
    EXPECT_LE(got.largest, expected.largest + 4) << expected.largest;
  }
  // Shows that the slider reaches the encoder: the coarse file must be more than twice as far from
  // the screen as the fine one.
  EXPECT_GT(Compare(FfmpegGreys(low), screen).mean, Compare(FfmpegGreys(high), screen).mean * 2);
}

// TIFF with LZW: libtiff reads compression 5 and the pixels the screen shows.
TEST_F(ExportOptions, TiffWithLzwIsReadBackByLibtiff) {
  auto sequence = doctest::MakeSequence({WriteTexturedCT(dir_, "ct")});
  ASSERT_NE(nullptr, sequence);
  int width = 0, height = 0;
  const std::vector<int> screen = RenderedGreys(sequence.get(), &width, &height);
  const std::string out = dir_.file("lzw.tif");
  Export(sequence.get(), kExportScopeFrame, out, [&](CP_TabbedView* tabs) {
    ChooseFormat(tabs, true, "TIFF");
    Options(tabs, [](CP_Dialog& dialog, Controls& c) {
      ASSERT_EQ(c.popups.size(), 1u);
      // Looked up by its text, so the test does not depend on where the popup lists it; 0 would
      // mean that it is not offered.
      const int32_t lzw = ItemOf(c.popups[0], "LZW");
      ASSERT_GT(lzw, 0);
      c.popups[0]->SetValue(lzw);
      dialog.GetDefaultButton()->Click();
    });
    const std::string line = ExporterText(tabs);
    EXPECT_NE(line.find("Compression: LZW"), std::string::npos);
    // The settings' lines run on as a list: each comma followed by a blank.
    for (size_t comma = line.find(','); comma != std::string::npos;
         comma = line.find(',', comma + 1))
      EXPECT_EQ(line.substr(comma, 2), ", ") << line;
    // Without at least one comma the loop above would have checked nothing.
    EXPECT_NE(line.find(','), std::string::npos) << line;
    tabs->SetCurrentTab(2);
    FrameAlone(tabs);
  });
  TIFF* tif = TIFFOpen(out.c_str(), "r");
  ASSERT_NE(nullptr, tif);
  uint16_t compression = 0, bits = 0, samples = 0;
  uint32_t w = 0, h = 0;
  ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression), 1);
  ASSERT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w), 1);
  ASSERT_EQ(TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h), 1);
  // The defaulted form also fills in a value when the file leaves the tag out.
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  EXPECT_EQ(compression, 5);
  ASSERT_EQ(w, 96u);
  ASSERT_EQ(h, 96u);
  // With 8 bits and one sample a pixel is one byte, so the first w bytes of a scanline are the
  // greys of that row.
  ASSERT_EQ(bits, 8);
  ASSERT_EQ(samples, 1);
  std::vector<int> read;
  std::vector<uint8_t> row(TIFFScanlineSize(tif));
  for (uint32_t y = 0; y < h; ++y) {
    ASSERT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1);
    read.insert(read.end(), row.begin(), row.begin() + w);
  }
  TIFFClose(tif);
  // LZW loses nothing, so the pixels must match exactly, without the tolerance a JPEG needs.
  EXPECT_EQ(read, screen);
}

// A movie exported with H.264 at 10 frames a second: ffprobe finds that codec, that rate and
// every frame. The frame rate the dialog starts from is the source's, which the DICOM movie
// importer reads from the file's frame time.
TEST_F(ExportOptions, AMovieWithH264AtTenFramesASecond) {
  auto sequence = doctest::MakeSequence({WriteRun(dir_, "run", 12)});
  ASSERT_NE(nullptr, sequence);
  const std::string out = dir_.file("run.mov");
  std::string sourceRate, text;
  Export(sequence.get(), kExportScopeSequence, out, [&](CP_TabbedView* tabs) {
    ChooseFormat(tabs, false, "QuickTime Movie");
    Options(tabs, [&](CP_Dialog& dialog, Controls& c) {
      ASSERT_EQ(c.popups.size(), 2u);
      // The first item of the rate popup names the source's own rate, here from the 66.67 ms frame
      // time. It is read before another rate is chosen.
      sourceRate = c.popups[1]->GetMenu()->GetItem(1)->text;
      c.popups[0]->SetValue(ItemOf(c.popups[0], "H.264"));
      c.popups[1]->SetValue(ItemOf(c.popups[1], "10 fps"));
      // Pressed in a later turn of the event loop, after both new values are set. Only the dialog
      // is captured, because the control list is gone by then.
      QTimer::singleShot(0, [&dialog] { dialog.GetDefaultButton()->Click(); });
    });
    text = ExporterText(tabs);
    tabs->SetCurrentTab(2);
    FrameAlone(tabs);
  });
  EXPECT_EQ(sourceRate, "As the source (15 fps)");
  EXPECT_NE(text.find("Codec: 'H.264'"), std::string::npos) << text;
  EXPECT_NE(text.find("Frame Rate: 10.00"), std::string::npos) << text;
  ASSERT_TRUE(std::filesystem::exists(out));
  // Asks ffprobe for one property of the first video stream. The output options drop the section
  // marks and the key, leaving the bare value, and -count_frames makes it decode the stream to
  // count its frames.
  auto field = [&](const std::string& name) {
    return RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                    "-show_entries", "stream=" + name, "-of", "default=nw=1:nk=1", out});
  };
  EXPECT_EQ(field("codec_name"), "h264");
  EXPECT_EQ(field("r_frame_rate"), "10/1");
  // The rate changes the timing and not the number of frames: twelve frames last 1.2 seconds at 10
  // a second, against 0.8 at the source's 15.
  EXPECT_EQ(field("nb_read_frames"), "12");
}

// The choices of the dialogs are kept in the preferences file: read back from disk, the next
// export starts on them and writes with them.
TEST_F(ExportOptions, TheChoicesSurviveAReloadOfThePreferences) {
  auto still = doctest::MakeSequence({WriteTexturedCT(dir_, "ct")});
  auto run = doctest::MakeSequence({WriteRun(dir_, "run", 6)});
  ASSERT_NE(nullptr, still);
  ASSERT_NE(nullptr, run);
  // The first export of each kind stores the choices. Values away from the usual ones, 42 and 12
  // fps, make it clear later that they were read back.
  Export(still.get(), kExportScopeFrame, dir_.file("first.jpg"), [](CP_TabbedView* tabs) {
    ChooseFormat(tabs, true, "JPEG");
    Options(tabs, [](CP_Dialog& dialog, Controls& c) {
      c.sliders[0]->SetValue(42);
      c.boxes[0]->SetValue(CP_CheckBox::kOn);  // progressive
      dialog.GetDefaultButton()->Click();
    });
  });
  Export(run.get(), kExportScopeSequence, dir_.file("first.mov"), [](CP_TabbedView* tabs) {
    ChooseFormat(tabs, false, "QuickTime Movie");
    Options(tabs, [](CP_Dialog& dialog, Controls& c) {
      c.popups[0]->SetValue(ItemOf(c.popups[0], "MPEG-4 Video"));
      c.popups[1]->SetValue(ItemOf(c.popups[1], "12 fps"));
      dialog.GetDefaultButton()->Click();
    });
  });
  // The last export was a movie; the JPEG settings are kept beside it.
  ASSERT_EQ(gPrefs->Save(), media::noErr);
  // The object in memory has to go, or the next dialogs could take their settings from it rather
  // than from the file. The new one is made with the same two names so that it finds what was
  // saved.
  DisposePrefs();
  ASSERT_FALSE(std::filesystem::is_empty(dir_.file("prefs")));
  gPrefs = new zut_Prefs("ostrel-export-options-test", "prefs");

  // -1 is no value the slider or the box can show, so a dialog that did not open cannot pass for
  // one with the right settings.
  int32_t quality = -1, progressive = -1;
  const std::string again = dir_.file("again.jpg");
  Export(still.get(), kExportScopeFrame, again, [&](CP_TabbedView* tabs) {
    ChooseFormat(tabs, true, "JPEG");
    Options(tabs, [&](CP_Dialog& dialog, Controls& c) {
      quality = c.sliders[0]->GetValue();
      progressive = c.boxes[0]->GetValue();
      // Cancelled, so the export that follows works with the settings as they were loaded.
      dialog.GetCancelButton()->Click();
    });
  });
  EXPECT_EQ(quality, 42);
  EXPECT_EQ(progressive, CP_CheckBox::kOn);
  // A progressive JPEG starts its frame with SOF2.
  const std::string bytes = ReadFile(again);
  EXPECT_NE(bytes.find("\xFF\xC2"), std::string::npos);
  // FF C0 would start a baseline frame. JPEG follows an FF in the compressed data with a zero byte
  // or a restart marker, so neither pair can arise there by chance.
  EXPECT_EQ(bytes.find("\xFF\xC0"), std::string::npos);

  std::string codec, rate;
  const std::string movie = dir_.file("again.mov");
  Export(run.get(), kExportScopeSequence, movie, [&](CP_TabbedView* tabs) {
    ChooseFormat(tabs, false, "QuickTime Movie");
    Options(tabs, [&](CP_Dialog& dialog, Controls& c) {
      codec = ChosenText(c.popups[0]);
      rate = ChosenText(c.popups[1]);
      // As with the JPEG, cancelling means that the codec and rate in the file come from the
      // preferences.
      dialog.GetCancelButton()->Click();
    });
  });
  EXPECT_EQ(codec, "MPEG-4 Video");
  EXPECT_EQ(rate, "12 fps");
  // Both properties come in one call, each on its own line; RunTool strips only the line end after
  // the last.
  EXPECT_EQ(RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                     "stream=codec_name,r_frame_rate", "-of", "default=nw=1:nk=1", movie}),
            "mpeg4\n12/1");
}

// While the export dialog runs, the viewer's brightness and contrast effect is not registered
// (exporter dialogs would offer it); afterwards it is there again for the export.
TEST_F(ExportOptions, TheBrightnessContrastEffectStepsAsideWhileTheDialogRuns) {
  auto sequence = doctest::MakeSequence({WriteTexturedCT(dir_, "ct")});
  ASSERT_NE(nullptr, sequence);
  // Looks the effect up afresh on each call by type and subtype, so the same question can be put
  // before, during and after the dialog.
  auto registered = [] {
    media::ComponentDescription cd{};
    cd.componentType = media::decompressorComponentType;
    cd.componentSubType = dicom::kBrightnessContrastSubtype;
    return media::FindNextComponent(nullptr, cd) != nullptr;
  };
  ASSERT_TRUE(registered());
  // Starts as true so that the test fails if the hook is not reached.
  bool during = true;
  zut_ExportSettings s(kExportScopeFrame, sequence.get());
  s.listMode = 1;
  s.currentFrame = 1;
  s.imageWidth = s.imageHeight = 96;
  SetExportDialogHook([&](CP_Dialog& d) {
    QTimer::singleShot(0, [&] {
      during = registered();
      d.GetCancelButton()->Click();
    });
  });
  // The dialog is cancelled, so the last check shows that the effect comes back on that way out as
  // well.
  EXPECT_EQ(RunExportDialog(&s), media::userCanceledErr);
  EXPECT_FALSE(during);
  EXPECT_TRUE(registered());
}

}  // namespace
