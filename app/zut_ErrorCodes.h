#pragma once
// The application layer's result codes, and the number of every alert, each under one name.
// A failure that has an alert of its own is reported with the alert's number as its code, so
// that ShowAlert(err) shows it; numbers without a row in the alert table show the unexpected-
// error alert with the number.

#include "media/MediaTypes.h"

// ---------------------------------------------------------------------------------------------
// Alerts with a row in the alert table.

constexpr media::OSErr kAlertUnexpected = 19999;
constexpr media::OSErr kAlertNoGraphicExporters = 20001;
constexpr media::OSErr kAlertNoMovieExporters = 20002;
constexpr media::OSErr kAlertNoHelp = 20006;
constexpr media::OSErr kAlertRecentItemMissing = 20007;
constexpr media::OSErr kAlertNoBrightnessFilter = 20010;
constexpr media::OSErr kAlertFileNotOpened = 20012;
// The output file is locked or busy.
constexpr media::OSErr kExportFileBusyAlert = 20013;
constexpr media::OSErr kAlertPrefsDamaged = 20014;
// One file that did not make it into the list.
constexpr media::OSErr kAlertFileNotLoaded = 20015;
constexpr media::OSErr kAlertFileCannotBeOpened = 20016;
constexpr media::OSErr kAlertFolderHasNoImages = 20017;
constexpr media::OSErr kAlertPatientListError = 20018;
// A DICOMDIR that leads to no image; the caller then scans the DICOMDIR's folder.
constexpr media::OSErr kNoImageInDicomDir = 20019;
constexpr media::OSErr kAlertFrameOutOfRange = 20050;
constexpr media::OSErr kAlertSeriesInconsistent = 20052;
constexpr media::OSErr kAlertNoCineDiskSpace = 20054;
// The chosen output is the source file itself, or a folder inside a source's own folder.
constexpr media::OSErr kAnonymizeIntoSourceErr = 20064;
// Some files of an anonymize or export walk were not written: how many, and why.
constexpr media::OSErr kAlertFilesNotWritten = 20065;
// Some files of a DICOM send did not reach the peer: how many, to whom, and the tool's reason.
constexpr media::OSErr kAlertFilesNotSent = 20228;
constexpr media::OSErr kAlertPrintingError = 20070;  // any printing failure without its own
constexpr media::OSErr kAlertPrintNoPrinter = 20071;
constexpr media::OSErr kPageSetupNoPrinter = 20072;  // page setup found no printer to set up
constexpr media::OSErr kAlertMediaTooOld = 20101;
constexpr media::OSErr kAlertMediaMissing = 20102;
constexpr media::OSErr kAlertNoDeepGrey = 20103;
constexpr media::OSErr kAlertUnsavedMip = 20212;
constexpr media::OSErr kAlertUnsavedMpr = 20213;
constexpr media::OSErr kAlertUnsavedBoth = 20214;
constexpr media::OSErr kAlertNotProper3D = 20215;
constexpr media::OSErr kAlertMixedOrientations = 20216;
constexpr media::OSErr kAlertIrregularSlices = 20217;
constexpr media::OSErr kResliceMemoryAlert = 20218;  // a volume that memory cannot hold
constexpr media::OSErr kAlertNoNetTools = 20220;
constexpr media::OSErr kAlertNoSendTool = 20221;
constexpr media::OSErr kAlertNoEchoTool = 20222;
constexpr media::OSErr kAlertNoNodeForEcho = 20223;
constexpr media::OSErr kAlertNoNodeForSend = 20224;
constexpr media::OSErr kAlertNoFindTool = 20225;
constexpr media::OSErr kAlertNoMoveTool = 20226;
constexpr media::OSErr kAlertNetValueRefused = 20227;
// Preferences with changes are about to be closed without them: Discard, or go on editing.
constexpr media::OSErr kAlertDiscardPrefsChanges = 20229;
constexpr media::OSErr kAlertLayoutFile = 20260;  // the annotation layout file cannot be used
constexpr media::OSErr kAlertUpToDate = 20502;
constexpr media::OSErr kAlertNewVersion = 20503;
constexpr media::OSErr kAlertNoVersionData = 20504;
constexpr media::OSErr kAlertUpdateCheckFailed = 20505;

// ---------------------------------------------------------------------------------------------
// Failures reported by number.

constexpr media::OSErr kAlertNameTooLong = 20020;      // a file name or path too long to use
constexpr media::OSErr kCineFlaggedFramesErr = 20051;  // a frame is flagged as not fit for cine
// The frame cache cannot make room, or its disk stays full.
constexpr media::OSErr kFrameCacheFullErr = 20053;
constexpr media::OSErr kAnonymizeRefusedErr = 20060;   // the exporter refused a parameter
constexpr media::OSErr kNoImageSourceErr = 20062;      // a file element without an image source
constexpr media::OSErr kAnonymizeNoFileErr = 20063;    // the source reads no file
constexpr media::OSErr kFolderNotWritableErr = 20066;  // a chosen output folder takes no file
constexpr media::OSErr kPrintNoDevice = 20073;         // the printer or its output could not be had
constexpr media::OSErr kEmptyDirectoryRecord = 20120;  // a directory record without elements
// Nothing to show: the window has told the user why (an unreadable file, a folder without
// images) and is gone; the opener reports nothing more.
constexpr media::OSErr kNothingToShowErr = 50001;

// ---------------------------------------------------------------------------------------------
// The application layer's own codes.

constexpr media::OSErr kCreateFolderErr = -28;
constexpr media::OSErr kPointOutsideErr = -190;
constexpr media::OSErr kNameTooLongErr = -2110;
// A preferences file with a list far longer than any user keeps (kMaxPrefsListEntries).
constexpr media::OSErr kPrefsListTooLongErr = -2111;

// Tagged heaps (zut_TaggedHeap.h).
constexpr media::OSErr kTaggedHeapEmptyErr = -41001;
constexpr media::OSErr kTaggedHeapMemoryErr = -41002;
constexpr media::OSErr kTaggedHeapBadHeapErr = -41003;
constexpr media::OSErr kTaggedHeapNegativeSizeErr = -41004;
constexpr media::OSErr kTaggedHeapBadBlockErr = -41006;
constexpr media::OSErr kTaggedHeapForeignBlockErr = -41007;
