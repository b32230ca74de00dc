#pragma once
// What a press of the select or angle tool does on the current frame before (or instead of) a
// drag: the selection changes, two lines clicked one after the other make an angle, and a press
// on a part of the selected shape hands the drag to the sketcher of that shape's kind.

#include <memory>

#include "kit/CP_Types.h"

class BaseMeasurement;
class CP_Pane;
class zut_FrameGrid;
class zut_QTViewerDoc;
class zut_ShapeSketcher;

// The sketcher that edits a shape of this kind; null for kinds drawn otherwise (angles,
// calibration lines, ultrasound regions) and for a null shape.
std::unique_ptr<zut_ShapeSketcher> SketcherForMeasurement(const BaseMeasurement* shape,
                                                          CP_Pane* view);

// The press of the select tool at a view point; the sketcher that moves the part pressed, or
// null when the press only changed the selection.
std::unique_ptr<zut_ShapeSketcher> BeginSelectTool(zut_FrameGrid* grid, zut_QTViewerDoc* viewer,
                                                   const CP_Point& point);

// The press of the angle tool: the first line clicked is marked, the second one makes the
// angle between them (or selects the one they already have).
void BeginAngleTool(zut_FrameGrid* grid, zut_QTViewerDoc* viewer, const CP_Point& point);

// The press of the crop tool: a press on the frame's crop edits it; anywhere else the crop is
// cleared and a new one drawn.
std::unique_ptr<zut_ShapeSketcher> BeginCropTool(zut_FrameGrid* grid, zut_QTViewerDoc* viewer,
                                                 const CP_Point& point);
