// The system report and the Support Info dialog that shows it: the whole text for a given
// machine, the places where it stops, and the dialog's Copy, Save and OK.

#include "windows/zut_SystemReport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <gtest/gtest.h>
#include <openjpeg.h>
extern "C" {
#include <libavutil/avutil.h>
}

#include <QtCore/QTimer>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_AppServices.h"
#include "app/zut_MediaProbe.h"
#include "app/zut_Strings.h"
#include "components/BrightnessContrastEffect.h"
#include "components/ComponentFrame.h"
#include "kit/CP_Clipboard.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_FileSaveAs_Dialog.h"
#include "kit/CP_PushButton.h"
#include "media/MediaLayer.h"
#include "media/MediaTypes.h"
#include "tables/zut_MultiLine.h"
#include "windows/zut_EnvironmentProbe.h"
#include "windows/zut_ProgramServices.h"
#include "windows/zut_SupportDialog.h"

namespace {

// Builds the report from hand-filled environments and from the running machine, and compares the
// text, the error code and the point where a failed step cuts it off. FakeMachine supplies a fixed
// machine; each report test changes a few fields of its own copy and passes it to
// BuildSystemInfoReport, which appends to the caller's string. The probe test works on the
// installed media components, whose lists must be built before entries are read. The dialog test
// drives Copy, Save and OK through hooks. Interface language, component lists, hooks and clipboard
// outlive a single test, so the tests put back or clear the language, lists and hooks they set.
SystemReportEnvironment FakeMachine() {
  SystemReportEnvironment env;
  env.operatingSystem = "Debian GNU/Linux 12 (bookworm), kernel 6.1.0 x86_64";
  env.userName = "radiology";
  // Level 1 is what the golden text shows as "Normal User" after the user name.
  env.privilegeLevel = 1;
  // The 5 extra bytes show that the report drops the remainder: 8 * 1024 * 1048576 + 5 bytes come
  // out as 8192 MB.
  env.physicalMemoryBytes = 8ull * 1024 * 1048576 + 5;
  env.screenWidth = 1920;
  env.screenHeight = 1080;
  // This flag also governs the display lines below: with it false the report names neither the
  // adapter nor a display, even when the list is filled.
  env.haveAdapter = true;
  env.adapter = "i915";
  env.displays = {"HDMI-1 (1920 x 1080, 24 bits)", "DP-2 (1280 x 1024, 24 bits)"};
  env.mediaVersion = 0x07608000;
  // The names go into the report in this order, each followed by "version:" and padded to a common
  // column.
  env.libraries = {{"Qt", "6.4.2"},
                   {"DCMTK", "3.6.7"},
                   {"OpenJPEG", "2.5.0"},
                   {"libjpeg-turbo", "2.1.5"},
                   {"FFmpeg", "5.1.6"}};
  // Extensions are held as four-character codes padded with blanks. The report trims and
  // lower-cases them, so "DCM , DCOM" is printed as ".dcm, .dcom".
  env.importers = {{"DICOM image", "DCM , DCOM"}, {"PNG image", "PNG "}};
  // The exporter's "JPEG" is printed as ".jpg", so the text is not simply the code in lower case.
  env.exporters = {{"JPEG image", "JPEG"}};
  // An empty list gives a single "NO AVAILABLE" heading instead of a heading with a count of 0.
  env.movieExporters = {};
  // The last field sends an entry to the effects section instead of the decompressors, so these
  // three give two decompressors and one effect. The third has no name of its own and is printed
  // as "16-bit greyscale".
  env.decompressors = {{media::MakeFourCC("raw "), media::MakeFourCC("appl"), "None", false},
                       {media::MakeFourCC("BrCn"), media::MakeFourCC("Ostr"), "Brightness", true},
                       {media::MakeFourCC("b16g"), media::MakeFourCC("appl"), "", false}};
  env.compressors = {{media::MakeFourCC("png "), media::MakeFourCC("appl"), "PNG", false}};
  env.effectCount = 1;
  return env;
}

// The whole expected text, with CRLF line ends and rules of 60 dashes. Values start after 21
// characters in the machine block and after 47 in the version and preference blocks: "Qt version:"
// takes 11, so 36 blanks follow. A new label or a changed width has to be carried through here by
// hand.
const char* const kGolden =
    "------------------------------------------------------------\r\n"
    "Ostrel Medical Viewer version: 4.0.9 build #1480\r\n"
    "------------------------------------------------------------\r\n"
    "Operating System:    Debian GNU/Linux 12 (bookworm), kernel 6.1.0 x86_64\r\n"
    "------------------------------------------------------------\r\n"
    "User logged:         radiology (Normal User)\r\n"
    "------------------------------------------------------------\r\n"
    "Physical memory:     8192 MB\r\n"
    "Screen resolution:   1920 x 1080\r\n"
    "Display adapter:     i915\r\n"
    "Display 0:           HDMI-1 (1920 x 1080, 24 bits)\r\n"
    "Display 1:           DP-2 (1280 x 1024, 24 bits)\r\n"
    "------------------------------------------------------------\r\n"
    "Qt version:                                    6.4.2\r\n"
    "DCMTK version:                                 3.6.7\r\n"
    "OpenJPEG version:                              2.5.0\r\n"
    "libjpeg-turbo version:                         2.1.5\r\n"
    "FFmpeg version:                                5.1.6\r\n"
    "------------------------------------------------------------\r\n"
    "   USER PREFERENCES\r\n"
    "------------------------------------------------------------\r\n"
    "Program Language:                              English / after restart: Italiano\r\n"
    "Tips:                                          Enabled\r\n"
    "Show thumbnails:                               Undefined\r\n"
    "Image interpolation:                           Better\r\n"
    "Index strip frames:                            \r\n"
    "\r\n"
    "Open DICOM CD automatically:                   Disabled\r\n"
    "Auto-play cine loops:                          Enabled\r\n"
    "Cine play loop level:                          0\r\n"
    "Cine play loop mode:                           2\r\n"
    "Sort DICOM files by name:                      On\r\n"
    "\r\n"
    "Number of user defined summary fields:         12\r\n"
    "Number of user window center/width presets:    11\r\n"
    "------------------------------------------------------------\r\n"
    "   AVAILABLE GRAPHICS IMPORTERS:  2\r\n"
    "------------------------------------------------------------\r\n"
    "  1) DICOM image: .dcm, .dcom\r\n"
    "  2) PNG image: .png\r\n"
    "------------------------------------------------------------\r\n"
    "   AVAILABLE GRAPHICS EXPORTERS:  1\r\n"
    "------------------------------------------------------------\r\n"
    "  1) JPEG image: .jpg\r\n"
    "------------------------------------------------------------\r\n"
    "   NO AVAILABLE MOVIE EXPORTERS\r\n"
    "------------------------------------------------------------\r\n"
    "   AVAILABLE DECOMPRESSORS:  2\r\n"
    "------------------------------------------------------------\r\n"
    "  1) None\r\n"
    "  2) 16-bit greyscale\r\n"
    "------------------------------------------------------------\r\n"
    "   AVAILABLE COMPRESSORS:  1\r\n"
    "------------------------------------------------------------\r\n"
    "  1) PNG\r\n"
    "------------------------------------------------------------\r\n"
    "   AVAILABLE EFFECTS:  1\r\n"
    "------------------------------------------------------------\r\n"
    "  1) Brightness\r\n"
    "------------------------------------------------------------\r\n";

TEST(SystemReport, AFakeMachineGivesTheGoldenText) {
  zut_Prefs prefs("ostrel-test", "unused-prefs");
  // The file may hold what earlier tests in this process saved; the golden text counts defaults.
  prefs.SetDefaults();
  prefs.Record().showThumbnails = 1;
  // With thumbnails on, side 0 matches no named side and is reported as "Undefined".
  prefs.Record().thumbnailStripSide = 0;
  // Value 3 has no text in the report: the label is printed with its padding and nothing after it.
  prefs.Record().indexStripFrame = 3;
  prefs.Record().openDicomCDAutomatically = 0;
  prefs.Record().sortFilesByName = 1;
  prefs.Record().nextLanguage = 3;
  SystemReportEnvironment env = FakeMachine();
  env.prefs = &prefs;
  env.interfaceLanguage = 0;
  // A preferred language that differs from the interface language adds the "after restart" part: 0
  // and 3 give "English / after restart: Italiano".
  env.preferredLanguage = 3;
  // The text already there must survive, because the builder appends to the string and does not
  // replace it.
  std::string text = "before\r\n";
  EXPECT_EQ(BuildSystemInfoReport(env, text), media::noErr);
  EXPECT_EQ(text, std::string("before\r\n") + kGolden);
}

// In French every label and every word of the report's own is French, its columns still line
// up by characters (a label as long as its column keeps a blank after it), and what the machine
// and the components tell stays as they tell it.
TEST(SystemReport, TheReportSpeaksTheInterfaceLanguage) {
  // The language is global to the process. It is put back straight after the report is built,
  // before any check, so later tests find it as it was.
  const int16_t saved = gInterfaceLanguage;
  gInterfaceLanguage = 1;
  zut_Prefs prefs("ostrel-test", "unused-prefs");
  prefs.SetDefaults();
  prefs.Record().showThumbnails = 1;
  prefs.Record().thumbnailStripSide = 3;
  prefs.Record().indexStripFrame = 2;
  SystemReportEnvironment env = FakeMachine();
  env.prefs = &prefs;
  env.interfaceLanguage = 1;
  // Same language as the interface, so the line reads just "Français", with no part about a
  // restart.
  env.preferredLanguage = 1;
  std::string text;
  EXPECT_EQ(BuildSystemInfoReport(env, text), media::noErr);
  gInterfaceLanguage = saved;
  // French puts a no-break space before the colon. It is two bytes in UTF-8 but one column, so
  // padding counted in bytes would come out short.
  const std::string nbsp = "\u00a0";
  // The subtracted number is the label's length in characters with the no-break space and colon:
  // "Version de Qt" is 13, plus 2 makes 15, leaving 32 blanks. "Utilisateur connecté" makes 22,
  // more than the 21 of its column, and so gets a single blank.
  const std::string lines[] = {
      "Version d\u2019Ostrel Medical Viewer" + nbsp + ": 4.0.9, compilation n\u00b0" + nbsp +
          "1480",
      "Syst\u00e8me d\u2019exploitation" + nbsp + ": " + env.operatingSystem,
      "Utilisateur connect\u00e9" + nbsp + ": radiology (utilisateur standard)",
      "M\u00e9moire physique" + nbsp + ":   8192 Mo",
      "\u00c9cran 1" + nbsp + ":            DP-2 (1280 x 1024, 24 bits)",
      "Version de Qt" + nbsp + ":" + std::string(47 - 15, ' ') + "6.4.2",
      "   PR\u00c9F\u00c9RENCES DE L\u2019UTILISATEUR",
      "Langue du programme" + nbsp + ":" + std::string(47 - 21, ' ') + "Fran\u00e7ais",
      "Afficher les vignettes" + nbsp + ":" + std::string(47 - 24, ' ') + "En bas",
      "Images des vignettes" + nbsp + ":" + std::string(47 - 22, ' ') + "Image repr\u00e9sentative",
      "   IMPORTATEURS D\u2019IMAGES DISPONIBLES" + nbsp + ":  2",
      "   AUCUN EXPORTATEUR DE VID\u00c9OS DISPONIBLE",
      "  2) Niveaux de gris sur 16 bits",
  };
  // The CRLF is part of the search, so nothing may follow the expected value on its line.
  for (const std::string& line : lines)
    EXPECT_NE(text.find(line + "\r\n"), std::string::npos) << line << "\n" << text;
  // The search is case-sensitive: "Version de Qt" passes, while a leftover "version" would be
  // found.
  for (const char* english : {"Operating", "version", "Enabled", "Disabled", "AVAILABLE", "User"})
    EXPECT_EQ(text.find(english), std::string::npos) << english;
}

// No preferences are set in this environment, so the preference block has to drop out as well as
// the lines switched off here.
TEST(SystemReport, OptionalLinesFollowTheMachine) {
  SystemReportEnvironment env = FakeMachine();
  env.userBlock = false;
  env.is64BitOnWindows = true;
  // Zero bytes means the amount is unknown to the report, and the line is left out instead of
  // showing 0 MB.
  env.physicalMemoryBytes = 0;
  env.haveAdapter = false;
  std::string text;
  ASSERT_EQ(BuildSystemInfoReport(env, text), media::noErr);
  EXPECT_NE(text.find("64-Bit:              On\r\n"), std::string::npos);
  EXPECT_EQ(text.find("User logged"), std::string::npos);
  EXPECT_EQ(text.find("Physical memory"), std::string::npos);
  // FakeMachine still lists two displays; they vanish together with the adapter line.
  EXPECT_EQ(text.find("Display"), std::string::npos);
  // Without preferences the block is left out, the rest is there.
  EXPECT_EQ(text.find("USER PREFERENCES"), std::string::npos);
  EXPECT_NE(text.find("AVAILABLE EFFECTS"), std::string::npos);
  // Without effects every decompressor is one and the effects section says there are none.
  for (auto& d : env.decompressors) d.isEffect = false;
  // The builder appends, so the first report must go or the searches below could match its text.
  text.clear();
  ASSERT_EQ(BuildSystemInfoReport(env, text), media::noErr);
  // The effects are counted from the entries' flags: effectCount is still 1 here, yet all three
  // entries count as decompressors and the effects section reports none.
  EXPECT_NE(text.find("AVAILABLE DECOMPRESSORS:  3"), std::string::npos);
  EXPECT_NE(text.find("   NO AVAILABLE EFFECTS\r\n"), std::string::npos);
}

TEST(SystemReport, AFailedStepStopsTheReportAfterItsSeparators) {
  const std::string sep = std::string(60, '-') + "\r\n";
  // Each case spoils one step, then names the error to be returned and the exact tail of the text.
  // A failed screen or version step leaves two rules at the end; an unreadable last exporter
  // leaves one, after the entries that could be read.
  struct Case {
    const char* name;
    void (*spoil)(SystemReportEnvironment&);
    media::OSErr error;
    std::string ending;
  } cases[] = {
      {"screen", [](SystemReportEnvironment& e) { e.screenError = -50; }, -50,
       "Physical memory:     8192 MB\r\n" + sep + sep},
      {"version", [](SystemReportEnvironment& e) { e.versionError = -5551; }, -5551,
       "Display 1:           DP-2 (1280 x 1024, 24 bits)\r\n" + sep + sep},
      {"last exporter",
       [](SystemReportEnvironment& e) {
         e.exporters.push_back({"", "", -108});
       },
       -108, "  1) JPEG image: .jpg\r\n" + sep},
  };
  for (const Case& c : cases) {
    SystemReportEnvironment env = FakeMachine();
    c.spoil(env);
    std::string text;
    EXPECT_EQ(BuildSystemInfoReport(env, text), c.error) << c.name;
    // Must stop the test on failure: with a shorter text the subtraction below would wrap around
    // and substr would throw.
    ASSERT_GE(text.size(), c.ending.size()) << c.name;
    EXPECT_EQ(text.substr(text.size() - c.ending.size()), c.ending) << c.name;
  }
  // An unreadable entry that is not the last is left out and the report goes on.
  SystemReportEnvironment env = FakeMachine();
  // The bad entry goes between DICOM and PNG. It still counts towards the total of 3 and uses up
  // number 2, so PNG keeps number 3.
  env.importers.insert(env.importers.begin() + 1, {"", "", -108});
  std::string text;
  EXPECT_EQ(BuildSystemInfoReport(env, text), media::noErr);
  EXPECT_NE(text.find("   AVAILABLE GRAPHICS IMPORTERS:  3\r\n"), std::string::npos);
  EXPECT_NE(text.find("  3) PNG image: .png\r\n"), std::string::npos);
  // The first "  2) " of the whole report must be the decompressor's, which shows that no importer
  // line carries the skipped number.
  EXPECT_EQ(text.find("  2) "), text.find("  2) 16-bit greyscale"));
}

TEST(EnvironmentProbe, ListsTheInstalledComponentsWithTheirTexts) {
  // The components have to be registered before the lists are built, as the lists are made from
  // what is installed. Each step is asserted because the later ones rest on it.
  ASSERT_EQ(media::EnterMovies(), media::noErr);
  ASSERT_EQ(dicom::SetUpMediaComponents(), media::noErr);
  ASSERT_EQ(BuildComponentLists(), media::noErr);
  ASSERT_TRUE(AreProbeListsReady());
  ASSERT_GT(CountGraphicsImporters(), 0);
  TaggedComponentEntry entry;
  // Entries are numbered from 1, so 0 and count + 1 are both refused. The tag is cleared first to
  // show that a refused call leaves the entry untouched.
  entry.tag = 0;
  EXPECT_EQ(GetGraphicsImporterEntry(0, &entry), media::paramErr);
  EXPECT_EQ(GetGraphicsImporterEntry(CountGraphicsImporters() + 1, &entry), media::paramErr);
  EXPECT_EQ(entry.tag, 0u);
  bool sawPng = false, sawDicom = false;
  for (int32_t n = 1; n <= CountGraphicsImporters(); ++n) {
    ASSERT_EQ(GetGraphicsImporterEntry(n, &entry), media::noErr);
    EXPECT_EQ(entry.tag, kImporterEntryTag);
    std::string kind, extensions, types;
    ASSERT_EQ(GetComponentKindText(&entry, &kind), media::noErr);
    ASSERT_EQ(GetImporterExtensionsText(&entry, &extensions), media::noErr);
    ASSERT_EQ(GetComponentFileTypeText(&entry, &types), media::noErr);
    EXPECT_FALSE(kind.empty());
    if (entry.importer.description.componentSubType == media::MakeFourCC("DICM")) {
      sawDicom = true;
      EXPECT_FALSE(extensions.empty());
    }
    if (entry.importer.description.componentSubType == media::MakeFourCC("PNGf")) {
      sawPng = true;
      // The extension code is blank-padded to four characters, hence the blank inside the quotes.
      EXPECT_NE(extensions.find("PNG "), std::string::npos) << extensions;
      EXPECT_EQ(types.substr(0, 4), "PNGf");
    }
  }
  EXPECT_TRUE(sawPng);
  EXPECT_TRUE(sawDicom);
  EXPECT_TRUE(IsEffectType(dicom::kBrightnessContrastSubtype));
  EXPECT_FALSE(IsEffectType(media::MakeFourCC("raw ")));
  ASSERT_GT(CountGraphicsExporters(), 0);
  ASSERT_EQ(GetGraphicsExporterEntry(1, &entry), media::noErr);
  std::string text;
  // The tag in the entry tells the text functions what they were given: an exporter has no
  // extension list and is refused, but its file type is still read, as one four-character code.
  EXPECT_EQ(GetImporterExtensionsText(&entry, &text), media::paramErr);
  EXPECT_EQ(GetComponentFileTypeText(&entry, &text), media::noErr);
  EXPECT_EQ(text.size(), 4u);
  // The real report of this machine is complete.
  std::string report;
  EXPECT_EQ(BuildSystemInfoReport(report), media::noErr);
  EXPECT_NE(report.find("AVAILABLE GRAPHICS IMPORTERS"), std::string::npos);
  DisposeComponentLists();
  EXPECT_FALSE(AreProbeListsReady());
  // Once disposed, the lists answer as empty: a count of 0 and no effect types.
  EXPECT_EQ(CountGraphicsImporters(), 0);
  EXPECT_FALSE(IsEffectType(media::MakeFourCC("geff")));
}

// Save asks through the program's Save dialog for text files.
TEST(SupportDialog, CopiesSavesAndCloses) {
  const std::string folder = ::testing::TempDir() + "support_dialog";
  std::string chosenName, chosenFilter, savedPath = folder + "/saved.txt";
  (void)std::system(("mkdir -p '" + folder + "'").c_str());
  InstallProgramServices();
  // Answers the Save dialog with a fixed path and keeps the proposed name and filter. The hook
  // refers to locals of this test, so it must be removed before the test ends.
  CP_FileSaveAs_Dialog::SetAnswerHook(
      [&](const std::string& name, const std::string&, const std::string& filter) {
        chosenName = name;
        chosenFilter = filter;
        return std::optional<std::string>(savedPath);
      });
  // A known old text, so the later comparison proves that Copy replaced it.
  CP_Clipboard::PutText("old");
  std::string shown;
  int runs = 0;
  SetSupportDialogHook([&](zut_SupportDialogParts& parts) {
    ++runs;
    // This string is the reference that the clipboard and the saved file are both compared with.
    shown = parts.text;
    EXPECT_NE(parts.report->GetText().find("Ostrel Medical Viewer version"), std::string::npos);
    // The clicks are queued so that they run once the dialog's modal loop is turning. Clicked
    // directly in the hook, they would come before it. The parts are held by reference and must
    // live until then.
    QTimer::singleShot(0, [&parts] {
      parts.copy->Click();
      parts.save->Click();
      // Copy and Save leave the dialog open; OK ends it.
      EXPECT_TRUE(parts.dialog->IsRunningModal());
      parts.ok->Click();
    });
  });
  // Returns after the queued click on OK has ended the modal loop, so the results can be checked
  // from here on.
  ShowSupportInfoWindow(nullptr);
  SetSupportDialogHook({});
  CP_FileSaveAs_Dialog::SetAnswerHook(nullptr);
  SetSaveFileChooser({});
  zut_AppServices::Reset();
  // Guards the checks below: had the hook not run, nothing would have been copied or saved.
  EXPECT_EQ(runs, 1);
  EXPECT_NE(shown.find("Ostrel Medical Viewer version: 4.0.9 build #1480"), std::string::npos);
  // The libraries the program runs on, each by its own name and the version it reports.
  auto line = [](const std::string& name, const std::string& version) {
    // The 9 is the length of " version:", and 47 the column where values start: "Qt" gives 47 - 2
    // - 9 = 36 blanks.
    return name + " version:" + std::string(47 - name.size() - 9, ' ') + version + "\r\n";
  };
  EXPECT_NE(shown.find(line("Qt", qVersion())), std::string::npos) << shown;
  EXPECT_NE(shown.find(line("DCMTK", OFFIS_DCMTK_VERSION_STRING)), std::string::npos) << shown;
  EXPECT_NE(shown.find(line("OpenJPEG", opj_version())), std::string::npos) << shown;
  // Just the label is checked for this library, not its version.
  EXPECT_NE(shown.find("libjpeg-turbo version:"), std::string::npos) << shown;
  EXPECT_NE(shown.find(line("FFmpeg", av_version_info())), std::string::npos) << shown;
  for (const char* old : {"ZUT", "QuickTime", "QUICKTIME", "DICOM Toolkit"})
    EXPECT_EQ(shown.find(old), std::string::npos) << old;
  // Components by names a reader knows, not by the codes the program keeps them under; no
  // section that says there is nothing beside the exporters that are there.
  for (const char* code :
       {" : appl]", "[qdrw", "[raw ", ": VfW", ": MooV", "NO AVAILABLE COMPRESSORS"})
    EXPECT_EQ(shown.find(code), std::string::npos) << code << "\n" << shown;
  EXPECT_EQ(CP_Clipboard::GetText(), shown);
  EXPECT_EQ(chosenName, "Ostrel Medical Viewer System Info.txt");
  EXPECT_EQ(chosenFilter, "Text Files (*.txt)");
  // Opened in binary so that the CRLF line ends are compared exactly as they were written.
  std::ifstream in(savedPath, std::ios::binary);
  std::stringstream saved;
  saved << in.rdbuf();
  EXPECT_EQ(saved.str(), shown);
}

}  // namespace
