#pragma once
// What a new annotation set of a sequence holds: the entries of the site's layout file that
// apply to the sequence's modality or, when the file gives none, the built-in set; then always
// the orientation letters and the ruler.

#include "dicom_model/dk_Annotations.h"
#include "media/MediaTypes.h"

namespace measure {

// Adds the built-in texts: patient, study, series, image and frame in the top left corner,
// institution and creation date and time in the top right, contrast agent and slice in the
// bottom left, window and positioner angles in the bottom right.
void AddBuiltInAnnotations(AnnotationManager& manager);
// Fills a new, empty set for a modality.
void FillAnnotationSet(media::FourCC modality, AnnotationManager& manager);
// Makes every new view state's annotation set through FillAnnotationSet.
void InstallAnnotationSetBuilder();

}  // namespace measure
