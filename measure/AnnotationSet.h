#pragma once
// What a new annotation set of a sequence holds: the entries of the site's layout file that
// apply to the sequence's modality or, when the file gives none, the built-in set; then always
// the orientation letters and the ruler.

#include "dicom_model/dk_Annotations.h"
#include "media/MediaTypes.h"

class zut_Prefs;

namespace measure {

// Adds the built-in texts: patient, study, series, image and frame in the top left corner,
// institution and creation date and time in the top right, contrast agent and slice in the
// bottom left, window and positioner angles in the bottom right.
void AddBuiltInAnnotations(AnnotationManager& manager);
// Fills a new, empty set for a modality, every entry in the annotation colour of the
// preferences (null: the default colour).
void FillAnnotationSet(media::FourCC modality, AnnotationManager& manager, const zut_Prefs* prefs);
// Makes every new view state's annotation set through FillAnnotationSet, with these
// preferences (not owned; null: the defaults).
void InstallAnnotationSetBuilder(const zut_Prefs* prefs);

}  // namespace measure
