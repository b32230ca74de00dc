#pragma once
// The enabling, check marks and texts of the browser window's own commands, read from a
// snapshot of the window's state. The window fills the snapshot once per request; nothing
// changes.

#include <cstdint>

#include "kit/CP_Commander.h"

struct BrowserWinStatusInputs {
  // The controller
  bool patientListView = true;  // the patient list, not the files view
  bool filesView = false;
  bool imageShown = true;  // the image, not the DICOM data
  bool hasFiles = false;   // some file is listed
  bool thumbnailsHidden = false;
  int32_t stripSide = 0;  // 1-based, as the strip-side commands run
  // The current sequence
  bool hasSequence = false;
  bool sequenceIsFirst = false, sequenceIsLast = false;
  bool canCalculateMPR = false, canCalculateMIP = false;
  bool sequenceIsReformat = false, sequenceIsProjection = false;
  // The patient table and its row under the context click
  bool patientRowHit = false;
  bool tableSelectionIsMPR = false, tableSelectionIsMIP = false;
  bool tableFileRowSelected = false;
  // The file table
  bool selectedFileIsDicom = false, selectedFileHasFrames = false;
  bool fileRowHit = false;      // a click on a row, not beside the rows
  bool selectedIsFile = false;  // the row is a file, not a folder
  // The thumbnail strip's current item
  bool hasStrip = false;            // the window has a strip and it is shown
  bool stripItemIsDerived = false;  // a projection or a reformat
  bool stripSourceIsDicom = false, stripImageIsNonDicom = false;
  // The window and the application
  bool patientListVisible = false;  // the list's pane is not collapsed
  bool playing = false;
  bool exportAvailable = false, anonymizeAvailable = false;
};

// Answers for the browser window's own commands; false for a command that is not one of them
// (the image window's).
bool FindBrowserWinCommandStatus(int32_t command, const BrowserWinStatusInputs& in,
                                 CP_CommandStatus& status);
