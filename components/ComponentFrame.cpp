/*
 * Registers the viewer's media components with the component manager and routes the requests they
 * receive to handlers. Setup creates one process-wide set, registers each DICOM component into its
 * own slot, adds the brightness and contrast effect, and only then looks for older DICOM
 * components to unregister. A filled slot means that component is registered, so setup can be
 * repeated after a failure and teardown knows what is left to remove. Dispatching keeps no state:
 * a request number is turned into a table entry, and the entry's kind decides between a handler, a
 * fixed answer and the base component.
 */
#include "components/ComponentFrame.h"

#include <memory>

#include "app/zut_Alerts.h"
#include "app/zut_ErrorCodes.h"
#include "components/BrightnessContrastEffect.h"
#include "components/DicomDecompressor.h"
#include "components/DicomExporter.h"
#include "components/DicomGraphicsImporter.h"
#include "components/DicomMovieExporter.h"
#include "components/DicomMovieImporter.h"
#include "components/DicomParser.h"
#include "components/DicomReader.h"
#include "components/VoiBlitter.h"
#include "dicom_model/dk_Budgets.h"

namespace dicom {

namespace {
// Created by the first setup call. Teardown empties the slots but keeps the object, so a pointer
// from GetDicomComponentSet stays valid after unregistering.
std::unique_ptr<DicomComponentSet> gComponentSet;
}

const ComponentRegistration kParserRegistration = {
    'PRSR', 'DICM', 'OST ', 0, 0x00030002, "DICOM Parser", "Parses DICOM files."};

const DispatchEntry* LookUpDispatchEntry(const DispatchTables& tables, int16_t what) {
  if (what < 0) {
    // Negative request numbers count back from the end of the standard table: with standardCount
    // 8, -1 gives entry 7, -8 gives entry 0 and -9 gives null.
    const int index = what + tables.standardCount;
    return index >= 0 ? &tables.standard[index] : nullptr;
  }
  // The quotient picks the range and the remainder the entry: request 515 is range 2, entry 3 with
  // rangeSize 256, but range 4, entry 3 with rangeSize 128. Ranges differ in length, so the
  // remainder is checked against the count of its own range.
  const int range = what / tables.rangeSize;
  const int index = what % tables.rangeSize;
  if (range >= tables.rangeCount || index >= tables.ranges[range].count) return nullptr;
  return &tables.ranges[range].entries[index];
}

media::ComponentResult DispatchComponentRequest(const DispatchTables& tables,
                                                const media::ComponentParameters& params,
                                                void* storage, media::ComponentInstance base) {
  const DispatchEntry* entry = LookUpDispatchEntry(tables, params.what);
  // Only a missing or kNone entry reaches the base. A kUnimplemented entry is answered below
  // without asking it, so a table can withhold a request that the base would serve.
  if (entry == nullptr || entry->kind == DispatchEntry::kNone) {
    if (base != nullptr) return media::DelegateComponentCall(params, base);
    return media::badComponentSelector;
  }
  switch (entry->kind) {
    case DispatchEntry::kUnimplemented:
      return media::badComponentSelector;
    case DispatchEntry::kAccepted:
      return media::noErr;
    default:
      break;
  }
  if (entry->handler == nullptr) return media::badComponentSelector;
  return entry->handler(storage, params);
}

// Follows the same routing as DispatchComponentRequest, and the two have to change together. A
// kUnimplemented entry, or a kHandler entry with a null handler, answers false even when the base
// implements the request.
bool DispatchCanDo(const DispatchTables& tables, int16_t what, media::ComponentInstance base) {
  const DispatchEntry* entry = LookUpDispatchEntry(tables, what);
  if (entry != nullptr && ((entry->kind == DispatchEntry::kHandler && entry->handler != nullptr) ||
                           entry->kind == DispatchEntry::kAccepted))
    return true;
  if (base != nullptr && (entry == nullptr || entry->kind == DispatchEntry::kNone))
    return media::ComponentFunctionImplemented(base, what);
  return false;
}

DicomComponentSet* GetDicomComponentSet() { return gComponentSet.get(); }

// The out slot is written on failure too and then holds null, which leaves it open for another
// attempt by RegisterDicomComponents.
media::OSErr RegisterMediaComponent(const ComponentRegistration& reg, media::ComponentRoutine entry,
                                    media::Component* out) {
  media::ComponentDescription cd;
  cd.componentType = reg.type;
  cd.componentSubType = reg.subType;
  cd.componentManufacturer = reg.manufacturer;
  cd.componentFlags = reg.flags;
  cd.componentFlagsMask = 0;
  media::Component c =
      media::RegisterComponent(cd, entry, media::registerComponentGlobal, reg.name, reg.info);
  if (out != nullptr) *out = c;
  return c == nullptr ? media::componentDontRegister : media::noErr;
}

// Each slot is tested first, so a repeated call registers only what is still absent. Components
// registered before a failure stay registered until UnregisterDicomComponents.
media::OSErr RegisterDicomComponents() {
  if (!gComponentSet) gComponentSet = std::make_unique<DicomComponentSet>();
  // A file refused for what it would take names the limit it met.
  SetAlertHeldLimit(kInflatedTooLargeErr, [] { return SpoolDiskBudget(); });
  // The limits are passed as functions, not numbers, so a budget is read when the function runs
  // and not at registration.
  SetAlertHeldLimit(kDataSetTooLargeErr,
                    [] { return static_cast<int64_t>(DataSetRecordBudget()); });
  SetAlertHeldLimit(kNestedTooDeepErr, [] { return int64_t{kMostNestingLevels}; });
  if (gComponentSet->graphicsImporter == nullptr) {
    media::OSErr err = RegisterMediaComponent(kGraphicsImporterRegistration, DicomImporterDispatch,
                                              &gComponentSet->graphicsImporter);
    if (err != media::noErr) return err;
  }
  if (gComponentSet->movieImporter == nullptr) {
    media::OSErr err = RegisterMediaComponent(
        kMovieImporterRegistration, DicomMovieImporterDispatch, &gComponentSet->movieImporter);
    if (err != media::noErr) return err;
  }
  if (gComponentSet->decompressor == nullptr) {
    // This registration routine returns the component itself instead of an error code, so null is
    // turned into componentDontRegister here.
    gComponentSet->decompressor = RegisterDicomDecompressor();
    if (gComponentSet->decompressor == nullptr) return media::componentDontRegister;
  }
  if (gComponentSet->parser == nullptr) {
    media::OSErr err =
        RegisterMediaComponent(kParserRegistration, DicomParserDispatch, &gComponentSet->parser);
    if (err != media::noErr) return err;
  }
  if (gComponentSet->exporter == nullptr) {
    media::OSErr err = RegisterMediaComponent(kExporterRegistration, DicomExporterDispatch,
                                              &gComponentSet->exporter);
    if (err != media::noErr) return err;
  }
  if (gComponentSet->voiBlitter == nullptr) {
    gComponentSet->voiBlitter = RegisterVoiBlitter();
    if (gComponentSet->voiBlitter == nullptr) return media::componentDontRegister;
  }
  if (gComponentSet->movieExporter == nullptr) {
    media::OSErr err = RegisterMediaComponent(
        kDicomMovieExporterRegistration, DicomMovieExporterDispatch, &gComponentSet->movieExporter);
    if (err != media::noErr) return err;
  }
  return media::noErr;
}

media::Component FindOldDicomComponent(media::FourCC type) {
  media::ComponentDescription looking;
  looking.componentType = type;
  looking.componentSubType = 'DICM';
  media::Component c = nullptr;
  // Handing back the last component found continues the search after it, so a component that does
  // not open is passed over without ending the loop.
  while ((c = media::FindNextComponent(c, looking)) != nullptr) {
    media::ComponentInstance ci = nullptr;
    if (media::OpenAComponent(c, &ci) != media::noErr || ci == nullptr) continue;
    const media::ComponentResult version = media::GetComponentVersion(ci);
    (void)media::CloseComponent(ci);  // closed even on error
    // The unsigned comparison also sorts out failed version calls: an error of -1 becomes
    // 0xFFFFFFFF and does not count as old. Version 0x00020005 would be returned, while 0x00030002
    // is passed over.
    if (static_cast<uint32_t>(version) < 0x00030000u) return c;
  }
  return nullptr;
}

// Older components are removed last, so a failed registration returns early and leaves them
// installed.
media::OSErr SetUpMediaComponents() {
  if (!gComponentSet) gComponentSet = std::make_unique<DicomComponentSet>();
  media::OSErr err = RegisterDicomComponents();
  if (err != media::noErr) return err;
  err = RegisterBrightnessContrast();
  if (err != media::noErr) return err;
  for (media::FourCC type : {media::FourCC{'grip'}, media::FourCC{'eat '}, media::FourCC{'imdc'}}) {
    // Best effort: ours are found first.
    if (media::Component old = FindOldDicomComponent(type)) (void)media::UnregisterComponent(old);
  }
  return media::noErr;
}

media::OSErr UnregisterDicomComponents() {
  (void)UnregisterBrightnessContrast();  // nothing to do if never registered
  if (!gComponentSet) return media::noErr;
  DicomComponentSet& set = *gComponentSet;
  for (media::Component* c : {&set.graphicsImporter, &set.movieImporter, &set.decompressor,
                              &set.voiBlitter, &set.parser, &set.exporter, &set.movieExporter}) {
    // A slot is cleared only when its component was really unregistered. One that failed keeps its
    // value, so a later call tries it again and RegisterDicomComponents does not register a second
    // copy.
    if (*c != nullptr && media::UnregisterComponent(*c) == media::noErr) *c = nullptr;
  }
  return media::noErr;
}

}  // namespace dicom
