/*
 * Builds the list of annotations that a new view state shows over its image.
 * InstallAnnotationSetBuilder registers a callback; for a given modality it tries the layout file
 * first and takes the built-in texts only when that yields nothing. The orientation letters and
 * the ruler follow in both cases. A last pass colours every entry, so anything added to the set
 * has to come before it.
 */
#include "measure/AnnotationSet.h"

#include <new>
#include <string>

#include "app/dk_Preferences.h"
#include "dicom_model/dk_DicomTags.h"
#include "measure/AnnotationLayoutFile.h"
#include "measure/OrientationAnnotation.h"
#include "measure/TextFieldAnnotation.h"

namespace measure {

void AddBuiltInAnnotations(AnnotationManager& set) {
  // The titles in the interface language; a null title is none.
  const auto text = [&set](media::FourCC corner, const char* title, dicom::DicomTag tag,
                           bool showWhenNoFit) {
    auto* a = new (std::nothrow) TextFieldAnnotation(title, corner, tag.group, tag.element);
    if (a != nullptr) a->showWhenNoFit = showWhenNoFit ? 1 : 0;
    set.AddAnnotation(a);
  };
  const auto field = [&set](media::FourCC corner, int32_t type) {
    set.AddAnnotation(new (std::nothrow) SequenceFieldAnnotation(corner, type));
  };
  const auto pair = [&set](media::FourCC corner, dicom::DicomTag first, const char* title1,
                           dicom::DicomTag second) {
    // Both values share one entry, joined by ", "; only the first can carry a title, as the second
    // is passed null.
    auto* a = new (std::nothrow) DoubleFieldAnnotation(corner, first.group, first.element, title1,
                                                       second.group, second.element, nullptr, ", ");
    if (a != nullptr) a->showWhenNoFit = 0;
    set.AddAnnotation(a);
  };
  // Slot 0 stays empty so that the numbers given to AnnotationWord serve as indices. The strings
  // are kept here because word() hands out pointers into them.
  std::string words[7];
  for (int16_t i = 1; i <= 6; ++i) words[i] = AnnotationWord(i);
  const auto word = [&words](int16_t i) { return words[i].c_str(); };
  text(kCornerTopLeft, nullptr, dicom::tag::PatientName, false);
  pair(kCornerTopLeft, dicom::tag::PatientSex, nullptr, dicom::tag::PatientID);
  text(kCornerTopLeft, word(1), dicom::tag::StudyID, true);
  text(kCornerTopLeft, word(2), dicom::tag::SeriesNumber, true);
  text(kCornerTopLeft, word(3), dicom::tag::InstanceNumber, true);
  field(kCornerTopLeft, kFieldFrameCounter);
  text(kCornerTopRight, nullptr, dicom::tag::InstitutionName, false);
  text(kCornerTopRight, nullptr, dicom::tag::InstanceCreationDate, true);
  text(kCornerTopRight, nullptr, dicom::tag::InstanceCreationTime, true);
  text(kCornerBottomLeft, nullptr, dicom::tag::ContrastBolusAgent, false);
  text(kCornerBottomLeft, word(4), dicom::tag::SliceLocation, true);
  text(kCornerBottomLeft, word(5), dicom::tag::SliceThickness, true);
  field(kCornerBottomRight, kFieldWindow);
  pair(kCornerBottomRight, dicom::tag::PositionerPrimaryAngle, word(6),
       dicom::tag::PositionerSecondaryAngle);
}

void FillAnnotationSet(media::FourCC modality, AnnotationManager& set, const zut_Prefs* prefs) {
  // LoadLayout answers how many entries it added, so a single one for this modality is enough to
  // suppress the whole built-in set.
  if (LoadLayout(set, modality) == 0) AddBuiltInAnnotations(set);
  set.AddAnnotation(new (std::nothrow) OrientationAnnotation);
  auto* ruler = new (std::nothrow) RulerAnnotation;
  set.AddAnnotation(ruler);
  set.SetRuler(ruler);
  // Each entry's own colour: the set's colour stays unset, so that a copy of the view state
  // takes the colour of the preferences at its own making.
  const PrefsColor& c = RecordOrDefaults(prefs).demographicsColor;
  for (int32_t i = 0; i < set.Count(); ++i) set.At(i)->color = dk_RGBColor{c.red, c.green, c.blue};
}

void InstallAnnotationSetBuilder(const zut_Prefs* prefs) {
  // The callback keeps the pointer and not the values: prefs must outlive the builder, and the
  // colour is looked up at each build.
  SetAnnotationSetBuilder([prefs](media::FourCC modality, AnnotationManager& set) {
    FillAnnotationSet(modality, set, prefs);
  });
}

}  // namespace measure
