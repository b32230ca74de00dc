// Menu enabling, check marks and texts of the browser window's own commands, from snapshots
// of the window's state without a window.

#include "windows/zut_BrowserWinStatus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/zut_Commands.h"
#include "tests/support/command_status_recorder.h"

namespace {

using Recorder = CommandStatusRecorder;

// Puts the commands to one snapshot and gathers the answers in one recorder, returned by value so
// a test can look up several commands from a single pass. A command the function does not answer
// is reported with its number, and the loop still goes on to the others.
Recorder Ask(const BrowserWinStatusInputs& in, std::initializer_list<int32_t> commands) {
  Recorder r;
  for (int32_t c : commands) EXPECT_TRUE(FindBrowserWinCommandStatus(c, in, r)) << c;
  return r;
}

// A CT series in the patient list, its image shown, the strip on its left, nothing running.
BrowserWinStatusInputs ListedSeries() {
  // The common starting point: the tests change the few flags they are about and leave the rest.
  // Flags not named here keep the struct's own defaults, and the tests count on those being off:
  // "beside the rows" sets nothing and expects its command disabled. Turning on another flag here
  // can therefore change what cases far below prove.
  BrowserWinStatusInputs in;
  in.patientListView = true;
  in.imageShown = true;
  in.hasFiles = true;
  // Sides count from 1 in the order top, left, bottom, right, so 2 is the left side.
  in.stripSide = 2;
  in.hasSequence = true;
  in.hasStrip = true;
  in.patientListVisible = true;
  // Both runners are present from the start, so a case about a missing one has to switch off just
  // that flag.
  in.exportAvailable = in.anonymizeAvailable = true;
  return in;
}

// Takes the snapshot by value, so the caller's own stays as it was until the result is assigned
// back. The two view flags change together to keep one view on at a time; everything else carries
// over, including patientListVisible, which in this view decides the "Hide File List" text.
BrowserWinStatusInputs FilesView(BrowserWinStatusInputs in) {
  in.patientListView = false;
  in.filesView = true;
  return in;
}

TEST(BrowserWindowStatus, AnswersItsOwnCommandsAndLeavesTheImageWindowsAlone) {
  const BrowserWinStatusInputs in = ListedSeries();
  Recorder r;
  // Only the return value counts here: it says whether the command belongs to this function, not
  // whether it is enabled.
  for (int32_t c : {cmd::PreviousSequence, cmd::CalculateMPR, cmd::PatientListAnonymize,
                    cmd::FilesExport, cmd::ThumbnailOpenFile, cmd::ExpandToImages,
                    cmd::ThumbnailsAtRight, cmd::TogglePatientList})
    EXPECT_TRUE(FindBrowserWinCommandStatus(c, in, r)) << c;
  // A false return means the command is left to someone else. A command moved into or out of this
  // function has to change lists here.
  for (int32_t c : {cmd::Play, cmd::NextFrame, cmd::ImageView, cmd::PatientListMark})
    EXPECT_FALSE(FindBrowserWinCommandStatus(c, in, r)) << c;
  // The recorder has seen both loops by now. Asking for the count, not the value, shows that a
  // declined command wrote no entry at all, which a plain "off" would not tell apart.
  EXPECT_EQ(r.enabled.count(cmd::Play), 0u);
}

// The sequence steps move through the list's sequences while the image shows; in the files
// view they are named for files.
TEST(BrowserWindowStatus, SequenceStepsStopAtTheEndsOfTheList) {
  // The five flags after the name go into the snapshot; the last two are the expected enabling of
  // the two steps.
  struct Case {
    const char* name;
    bool files, image, sequence, first, last;
    bool previous, next;
  } cases[] = {
      {"middle", false, true, true, false, false, true, true},
      {"first", false, true, true, true, false, false, true},
      {"last", false, true, true, false, true, true, false},
      {"only one", false, true, true, true, true, false, false},
      {"no sequence", false, true, false, false, false, false, false},
      {"data view", false, false, true, false, false, false, false},
      {"files view", true, true, true, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserWinStatusInputs in = ListedSeries();
    if (c.files) in = FilesView(in);
    // The data view differs from "middle" in this flag alone, so it shows that both steps need the
    // image even with neighbours on each side.
    in.imageShown = c.image;
    in.hasSequence = c.sequence;
    // With no sequence both end flags are false, the same as in the middle of the list, so
    // hasSequence has to be what turns the two steps off.
    in.sequenceIsFirst = c.first;
    in.sequenceIsLast = c.last;
    Recorder r = Ask(in, {cmd::PreviousSequence, cmd::NextSequence});
    EXPECT_EQ(r.enabled[cmd::PreviousSequence], c.previous);
    EXPECT_EQ(r.enabled[cmd::NextSequence], c.next);
    // The wording is expected in each case, also where the step is disabled: "no sequence" still
    // reads "Previous Sequence".
    EXPECT_EQ(r.texts[cmd::PreviousSequence], c.files ? "Previous File" : "Previous Sequence");
    EXPECT_EQ(r.texts[cmd::NextSequence], c.files ? "Next File" : "Next Sequence");
  }
}

// The derived-series commands act on the current sequence of the patient list's image: each
// only on the kind of sequence it makes or removes.
TEST(BrowserWindowStatus, DerivedSeriesCommandsFollowTheCurrentSequence) {
  // The position in this list ties a command to its expected value in `on`. Inserting or
  // reordering a command means changing the vector of each case in the same way.
  const std::vector<int32_t> commands = {cmd::CalculateMPR, cmd::DeleteMPR, cmd::CalculateMIP,
                                         cmd::DeleteMIP, cmd::SaveMIP};
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each changes the
    // ListedSeries snapshot in place, so a case states only its difference from that.
    void (*set)(BrowserWinStatusInputs&);
    std::vector<bool> on;  // in the order of `commands`
  } cases[] = {
      {"a volume",
       [](BrowserWinStatusInputs& in) { in.canCalculateMPR = in.canCalculateMIP = true; },
       {true, false, true, false, false}},
      {"a reformat",
       [](BrowserWinStatusInputs& in) { in.sequenceIsReformat = true; },
       {false, true, false, false, false}},
      {"a projection",
       [](BrowserWinStatusInputs& in) { in.sequenceIsProjection = true; },
       {false, false, false, true, true}},
      {"a volume in the files view",
       [](BrowserWinStatusInputs& in) {
         in = FilesView(in);
         // The same two flags enable both Calculate commands in "a volume", so here the files view
         // alone accounts for their being off.
         in.canCalculateMPR = in.canCalculateMIP = true;
       },
       {false, false, false, false, false}},
      {"a projection in the data view",
       [](BrowserWinStatusInputs& in) {
         // Compare "a projection": Delete MIP and Save MIP are on there with this flag, and hiding
         // the image is what turns them off.
         in.sequenceIsProjection = true;
         in.imageShown = false;
       },
       {false, false, false, false, false}},
      {"no sequence",
       [](BrowserWinStatusInputs& in) {
         // The kind flags below enable the delete and save commands when there is a sequence.
         // Setting them anyway shows that a missing sequence overrides them.
         in.hasSequence = false;
         in.canCalculateMPR = in.sequenceIsReformat = in.sequenceIsProjection = true;
       },
       {false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserWinStatusInputs in = ListedSeries();
    c.set(in);
    Recorder r;
    for (size_t i = 0; i < commands.size(); ++i) {
      // Stops the test at an unanswered command, since the enabled value read next would then mean
      // nothing.
      ASSERT_TRUE(FindBrowserWinCommandStatus(commands[i], in, r));
      EXPECT_EQ(r.enabled[commands[i]], c.on[i]) << commands[i];
    }
  }
}

// Delete and Save on a row name what the row holds; a row of neither kind leaves them off.
TEST(BrowserWindowStatus, DerivedRowCommandsNameTheRowsSeries) {
  struct Case {
    bool mpr, mip, thumbDerived;
    const char* deleteText;  // empty: the menu keeps its own
  } cases[] = {{false, false, false, ""}, {true, false, true, ""}, {false, true, true, ""}};
  for (const Case& c : cases) {
    BrowserWinStatusInputs in = ListedSeries();
    in.tableSelectionIsMPR = c.mpr;
    in.tableSelectionIsMIP = c.mip;
    in.stripItemIsDerived = c.thumbDerived;
    Recorder r = Ask(in, {cmd::PatientListDeleteImage, cmd::PatientListSaveImage,
                          cmd::ThumbnailDeleteImage, cmd::ThumbnailSaveImage});
    // Either kind of derived row turns on both commands, hence the OR: the third case has mpr
    // false and mip true, and expects true.
    EXPECT_EQ(r.enabled[cmd::PatientListDeleteImage], c.mpr || c.mip);
    EXPECT_EQ(r.enabled[cmd::PatientListSaveImage], c.mpr || c.mip);
    EXPECT_EQ(r.enabled[cmd::ThumbnailDeleteImage], c.thumbDerived);
    EXPECT_EQ(r.enabled[cmd::ThumbnailSaveImage], c.thumbDerived);
    // The texts of these rows are not in the list: the menu's own stay.
    EXPECT_EQ(r.texts.count(cmd::PatientListDeleteImage), 0u);
  }
  // A hidden strip or the files view leaves the thumbnail's commands off.
  BrowserWinStatusInputs hidden = ListedSeries();
  // The loop above shows this flag enabling the command while the strip is visible, so the hidden
  // strip is the one reason left for it to be off.
  hidden.stripItemIsDerived = true;
  hidden.thumbnailsHidden = true;
  EXPECT_FALSE(Ask(hidden, {cmd::ThumbnailDeleteImage}).enabled[cmd::ThumbnailDeleteImage]);
  BrowserWinStatusInputs files = FilesView(ListedSeries());
  // Both the strip's and the table's flags are set, so the files view has to be what disables the
  // two commands.
  files.stripItemIsDerived = files.tableSelectionIsMPR = true;
  Recorder r = Ask(files, {cmd::ThumbnailSaveImage, cmd::PatientListSaveImage});
  EXPECT_FALSE(r.enabled[cmd::ThumbnailSaveImage]);
  EXPECT_FALSE(r.enabled[cmd::PatientListSaveImage]);
}

// The context menus of the three lists: each acts on what was clicked in its own list, and
// Anonymize and Export wait for the runners that can do them.
TEST(BrowserWindowStatus, ContextCommandsWantTheirListsItemAndARunner) {
  struct Case {
    const char* name;
    // Where a lambda joins assignments with commas they run from left to right, so the switch to
    // the files view is done before the case's own flags are set on the result.
    void (*set)(BrowserWinStatusInputs&);
    int32_t command;
    bool on;
  } cases[] = {
      {"row hit", [](BrowserWinStatusInputs& in) { in.patientRowHit = true; },
       cmd::PatientListAnonymize, true},
      {"row hit, no anonymizer",
       [](BrowserWinStatusInputs& in) { in.patientRowHit = true, in.anonymizeAvailable = false; },
       cmd::PatientListAnonymize, false},
      {"row hit, no exporter",
       [](BrowserWinStatusInputs& in) { in.patientRowHit = true, in.exportAvailable = false; },
       cmd::PatientListExport, false},
      {"row hit, no exporter, data",
       [](BrowserWinStatusInputs& in) { in.patientRowHit = true, in.exportAvailable = false; },
       cmd::PatientListExportDicomData, true},
      {"beside the rows", [](BrowserWinStatusInputs&) {}, cmd::PatientListExportDicomData, false},
      {"row hit in the files view",
       [](BrowserWinStatusInputs& in) { in = FilesView(in), in.patientRowHit = true; },
       cmd::PatientListExport, false},
      {"DICOM file",
       [](BrowserWinStatusInputs& in) { in = FilesView(in), in.selectedFileIsDicom = true; },
       cmd::FilesAnonymize, true},
      {"DICOM file, no anonymizer",
       [](BrowserWinStatusInputs& in) {
         in = FilesView(in), in.selectedFileIsDicom = true, in.anonymizeAvailable = false;
       },
       cmd::FilesAnonymize, false},
      {"DICOM file, no anonymizer, data",
       [](BrowserWinStatusInputs& in) {
         in = FilesView(in), in.selectedFileIsDicom = true, in.anonymizeAvailable = false;
       },
       cmd::FilesExportDicomData, true},
      {"DICOM file in the patient list",
       [](BrowserWinStatusInputs& in) { in.selectedFileIsDicom = true; }, cmd::FilesExportDicomData,
       false},
      {"file with frames",
       [](BrowserWinStatusInputs& in) { in = FilesView(in), in.selectedFileHasFrames = true; },
       cmd::FilesExport, true},
      {"file with frames, no exporter",
       [](BrowserWinStatusInputs& in) {
         in = FilesView(in), in.selectedFileHasFrames = true, in.exportAvailable = false;
       },
       cmd::FilesExport, false},
      {"DICOM thumbnail", [](BrowserWinStatusInputs& in) { in.stripSourceIsDicom = true; },
       cmd::ThumbnailAnonymize, true},
      {"DICOM thumbnail, strip hidden",
       [](BrowserWinStatusInputs& in) { in.stripSourceIsDicom = in.thumbnailsHidden = true; },
       cmd::ThumbnailExportDicomData, false},
      {"DICOM thumbnail, no anonymizer, data",
       [](BrowserWinStatusInputs& in) {
         // Exporting the DICOM data needs no anonymizer, as it needs no exporter in the patient
         // list's case above.
         in.stripSourceIsDicom = true, in.anonymizeAvailable = false;
       },
       cmd::ThumbnailExportDicomData, true},
      {"picture thumbnail", [](BrowserWinStatusInputs& in) { in.stripImageIsNonDicom = true; },
       cmd::ThumbnailExport, true},
      {"picture thumbnail, no exporter",
       [](BrowserWinStatusInputs& in) {
         // Differs from "picture thumbnail" in the exporter alone, so the pair shows that the
         // picture by itself is not enough.
         in.stripImageIsNonDicom = true, in.exportAvailable = false;
       },
       cmd::ThumbnailExport, false},
      {"strip shown", [](BrowserWinStatusInputs&) {}, cmd::ThumbnailOpenFile, true},
      {"strip hidden", [](BrowserWinStatusInputs& in) { in.thumbnailsHidden = true; },
       cmd::ThumbnailOpenFile, false},
      {"no strip", [](BrowserWinStatusInputs& in) { in.hasStrip = false; }, cmd::ThumbnailOpenFile,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserWinStatusInputs in = ListedSeries();
    c.set(in);
    // One command per case, read straight from the temporary recorder, which lives until the end
    // of this statement.
    EXPECT_EQ(Ask(in, {c.command}).enabled[c.command], c.on);
  }
}

// Open in New Window: a file row or a folder row in the files view, named for which; a file
// row of the patient list.
TEST(BrowserWindowStatus, OpenInNewWindowNamesWhatTheRowOpens) {
  // Neither fileRowHit nor selectedIsFile is set yet; the two are added one at a time below to
  // show what each does.
  BrowserWinStatusInputs files = FilesView(ListedSeries());
  Recorder beside = Ask(files, {cmd::FilesOpenInNewWindow});
  EXPECT_FALSE(beside.enabled[cmd::FilesOpenInNewWindow]);
  EXPECT_EQ(beside.texts[cmd::FilesOpenInNewWindow], "Open folder in new window");
  // The hit alone enables the command. The text stays that of a folder until selectedIsFile is set
  // too.
  files.fileRowHit = true;
  Recorder folder = Ask(files, {cmd::FilesOpenInNewWindow});
  EXPECT_TRUE(folder.enabled[cmd::FilesOpenInNewWindow]);
  EXPECT_EQ(folder.texts[cmd::FilesOpenInNewWindow], "Open folder in new window");
  files.selectedIsFile = true;
  EXPECT_EQ(Ask(files, {cmd::FilesOpenInNewWindow}).texts[cmd::FilesOpenInNewWindow],
            "Open file in new window");

  BrowserWinStatusInputs list = ListedSeries();
  list.fileRowHit = list.selectedIsFile = true;  // the file table's, not looked at here
  Recorder series = Ask(list, {cmd::PatientListOpenInNewWindow});
  EXPECT_FALSE(series.enabled[cmd::PatientListOpenInNewWindow]);
  EXPECT_EQ(series.texts.count(cmd::PatientListOpenInNewWindow), 0u);
  // The patient list goes by this flag of its own table, and the file table's two flags, still
  // set, had no effect without it.
  list.tableFileRowSelected = true;
  EXPECT_TRUE(
      Ask(list, {cmd::PatientListOpenInNewWindow}).enabled[cmd::PatientListOpenInNewWindow]);
}

// The view commands: what shows is checked or named, and nothing is switched during a cine.
TEST(BrowserWindowStatus, ViewCommandsFollowWhatShowsAndWaitForTheCine) {
  // listVisible stands for whichever list the view has, patient list or file list; `files` picks
  // the word used in the text.
  struct Case {
    bool files, listVisible, thumbsHidden;
    const char* toggleListText;
    const char* toggleThumbsText;
  } cases[] = {
      {false, true, false, "Hide Patient List", "Hide Thumbnails"},
      {false, false, true, "Show Patient List", "Show Thumbnails"},
      {true, true, false, "Hide File List", "Hide Thumbnails"},
      {true, false, false, "Show File List", "Hide Thumbnails"},
  };
  for (const Case& c : cases) {
    // Each case runs stopped and playing, eight snapshots in all. The texts must come out the same
    // both times; the cine affects enabling and one check mark.
    for (bool playing : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.toggleListText << (playing ? ", playing" : ""));
      BrowserWinStatusInputs in = ListedSeries();
      if (c.files) in = FilesView(in);
      in.patientListVisible = c.listVisible;
      in.thumbnailsHidden = c.thumbsHidden;
      in.playing = playing;
      Recorder r = Ask(in, {cmd::TogglePatientList, cmd::ToggleThumbnails, cmd::PatientListView,
                            cmd::FilesView, cmd::ExpandToStudies});
      EXPECT_EQ(r.texts[cmd::TogglePatientList], c.toggleListText);
      EXPECT_EQ(r.texts[cmd::ToggleThumbnails], c.toggleThumbsText);
      for (int32_t command :
           {cmd::TogglePatientList, cmd::ToggleThumbnails, cmd::PatientListView, cmd::FilesView})
        EXPECT_EQ(r.enabled[command], !playing) << command;
      // The two check marks differ during a cine: the patient list's goes away while playing, the
      // files view's stays. With files true and playing true the expected values are false here
      // and true on the next check.
      EXPECT_EQ(r.checked[cmd::PatientListView], !c.files && !playing);
      EXPECT_EQ(r.checked[cmd::FilesView], c.files);
      // Kept out of the loop above because the cine does not disable it; the files view does.
      EXPECT_EQ(r.enabled[cmd::ExpandToStudies], !c.files);
    }
  }
  // Without a file there is no patient list to show; the data view has no thumbnails.
  BrowserWinStatusInputs empty = ListedSeries();
  // patientListView is still true from ListedSeries, so having no files is enough to take away
  // both the enabling and the check mark.
  empty.hasFiles = false;
  Recorder r = Ask(empty, {cmd::PatientListView});
  EXPECT_FALSE(r.enabled[cmd::PatientListView]);
  EXPECT_FALSE(r.checked[cmd::PatientListView]);
  BrowserWinStatusInputs data = ListedSeries();
  data.imageShown = false;
  EXPECT_FALSE(Ask(data, {cmd::ToggleThumbnails}).enabled[cmd::ToggleThumbnails]);
}

// The strip's four sides: the one it is on is checked; a hidden strip offers none.
TEST(BrowserWindowStatus, StripSideChecksTheSideInUse) {
  for (int32_t side = 1; side <= 4; ++side) {
    for (bool hidden : {false, true}) {
      BrowserWinStatusInputs in = ListedSeries();
      in.stripSide = side;
      in.thumbnailsHidden = hidden;
      Recorder r = Ask(in, {cmd::ThumbnailsAtTop, cmd::ThumbnailsAtLeft, cmd::ThumbnailsAtBottom,
                            cmd::ThumbnailsAtRight});
      for (int32_t i = 0; i < 4; ++i) {
        // At counts from 0 and stripSide from 1, hence i + 1 below: with side 2 the check falls on
        // i = 1, the left. The answers are looked up by command, so the order in the call to Ask
        // does not matter.
        const int32_t command = cmd::StripSides.At(i);
        EXPECT_EQ(r.enabled[command], !hidden) << command;
        // A hidden strip still has its side in the snapshot, yet none of the four may be checked.
        EXPECT_EQ(r.checked[command], !hidden && i + 1 == side) << command << " side " << side;
      }
    }
  }
}

}  // namespace
