#pragma once
// The enabling, check marks and texts of the image window's commands, read from a snapshot
// of the window's state. The window fills the snapshot once per request; nothing changes.

#include <cstdint>

#include "kit/CP_Commander.h"
#include "windows/DOModes.h"
#include "windows/zut_ImageWinPanelRules.h"

struct ImageWinStatusInputs {
  // The current sequence
  bool hasSequence = false;
  int32_t frameCount = 0;    // N
  int32_t currentFrame = 0;  // k, from 1
  bool playing = false;
  bool dicom = false;  // the current file has a DICOM image source
  bool exportAvailable = false;
  bool anonymizeAvailable = false;
  bool sequenceModified = false;
  bool sequenceMarked = false;
  int32_t markedSequences = 0;
  int32_t sequenceCount = 0;
  bool hasViewState = false;
  bool showsDemographics = false, showsScale = false, showsOverlays = false,
       showsMeasurements = false;
  bool hasPixelSpacing = false;
  float calibration = 0;
  bool hasOverlayData = false;
  bool hasFrameShapes = false;  // some frame of the sequence holds shapes
  bool isUltrasound = false;
  int32_t ultrasoundRegions = 0;
  int32_t derivedKind = 0;
  bool isSplitPart = false;
  bool dicomGreyscale = false;
  // The current frame
  bool hasFrameInfo = false;
  bool inverted = false;
  bool reoriented = false;
  bool hasCropRect = false;
  media::Rect cropRect;
  int32_t imageWidth = 0, imageHeight = 0;
  bool hasDisplayState = false;
  int32_t zoom = 0;  // 16.16
  // The frame's zoom range (16.16); without an image size no level is out of reach.
  int32_t zoomMinimum = 0, zoomMaximum = INT32_MAX;
  bool fitToWindow = false;
  bool fitMayMagnify = false;  // the preference: Fit in Window may enlarge
  bool centred = true;
  bool colorsAtDefault = true;  // window at default, or brightness and contrast neutral
  int32_t frameShapeCount = 0;
  GridLayout layout{1, 1};
  // The controller
  int32_t displayMode = 1;  // 1 image view, 2 DICOM data view
  int32_t viewMode = 1;     // 1 patient list, 2 files
  int32_t changeScope = 2;  // 1 frame, 2 sequence
  int32_t playScope = kPlaySequence;
  bool autoPlay = false;
  bool measurementsPane = false;
  bool imageViewPaneVisible = true;
  bool dataViewPaneVisible = false;
  // The window's tests
  bool hasImageView = false, isImageViewIdle = false, canAdjustImage = false,
       canPlayCineNow = false, canAdjustBrightnessContrast = false, canAdjustWindowLevel = false,
       isGridViewActive = false;
  // The context measurement: the shape the grid's context menu is about, when the current
  // frame holds it.
  bool hasContextShape = false;
  bool contextCanDescribe = false, contextDescriptionShown = false, contextShortDescription = false;
  int32_t contextLabelPosition = 0;
  bool contextIsPolygon = false, contextSideLabels = false;
  bool contextIsLine = false, contextIsAngle = false;
  bool contextIsFirst = false, contextIsLast = false;  // in the current frame's drawing order
  bool contextPropagatable = false;
  bool topSelectedPropagatable = false;  // the current frame's topmost selected shape
  // The grid item under the context click
  bool contextItemIsCurrent = false;
  bool contextFrameInverted = false;
  // Rows and thumbnails under a context click
  bool sequenceRowSelected = false, sequenceRowMarked = false;
  bool thumbnailsShown = false, hasClickedThumbnail = false, clickedThumbnailMarked = false;
  bool canAddSummaryField = false;
  // The preferences and the application
  int32_t loopMode = 2;
  bool usRegionsShown = false, usCalibration = false, fullScreen = false;
};

// Answers for the image window's commands; false for a command it leaves to the next
// handler.
bool FindImageWinCommandStatus(int32_t command, const ImageWinStatusInputs& in,
                               CP_CommandStatus& status);
