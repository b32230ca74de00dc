#pragma once
// What the viewer's media components share: their registration records, the removal of older
// installed copies, the dispatch tables with the dispatcher, and the component set kept for the
// application's lifetime.

#include <cstdint>

#include "components/DicomVR.h"
#include "media/Components.h"

namespace dicom {

// A handler adapted to the component manager's calling convention: it unpacks the request's
// arguments into the typed handler (the typed thunk stands in for a call description).
using ComponentHandler = media::ComponentResult (*)(void* storage,
                                                    const media::ComponentParameters& params);

template <auto Fn>
[[nodiscard]] media::ComponentResult HandlerThunk(void* storage,
                                                  const media::ComponentParameters& params) {
  return media::CallComponentFunctionWithStorage(storage, params, Fn);
}

struct DispatchEntry {
  enum Kind : int8_t { kNone = 0, kUnimplemented = -1, kAccepted = -2, kHandler = 1 };
  Kind kind = kNone;
  ComponentHandler handler = nullptr;
};

constexpr DispatchEntry Handler(ComponentHandler h) { return {DispatchEntry::kHandler, h}; }
constexpr DispatchEntry Unimplemented() { return {DispatchEntry::kUnimplemented, nullptr}; }
constexpr DispatchEntry Accepted() { return {DispatchEntry::kAccepted, nullptr}; }
constexpr DispatchEntry NoEntry() { return {DispatchEntry::kNone, nullptr}; }

struct DispatchRange {
  const DispatchEntry* entries;
  int count;
};

struct DispatchTables {
  const DispatchEntry* standard;  // index = request number + standardCount
  int standardCount;
  const DispatchRange* ranges;
  int rangeCount;
  int rangeSize;  // 256 (128 for the movie importer)
};

// The entry of a request number, or null when the tables have none.
const DispatchEntry* LookUpDispatchEntry(const DispatchTables& tables, int16_t what);

// The dispatcher of every component: no entry (or an entry without handler) goes to `base` when
// one is given, else answers badComponentSelector; -1 answers badComponentSelector, -2 answers 0.
[[nodiscard]] media::ComponentResult DispatchComponentRequest(
    const DispatchTables& tables, const media::ComponentParameters& params, void* storage,
    media::ComponentInstance base);
// The can-do answer: a real handler or an accepted entry; with a base component, also what the
// base implements.
bool DispatchCanDo(const DispatchTables& tables, int16_t what, media::ComponentInstance base);

// Registration record of one component.
struct ComponentRegistration {
  media::FourCC type;
  media::FourCC subType;
  media::FourCC manufacturer;
  uint32_t flags;
  uint32_t version;
  const char* name;
  const char* info;
};

extern const ComponentRegistration kParserRegistration;

// The application-wide set of registered DICOM components (0 when not registered).
struct DicomComponentSet {
  media::Component graphicsImporter = nullptr;
  media::Component movieImporter = nullptr;
  media::Component decompressor = nullptr;
  media::Component parser = nullptr;
  media::Component exporter = nullptr;
  media::Component voiBlitter = nullptr;
  media::Component movieExporter = nullptr;
};

// Null before SetUpMediaComponents.
DicomComponentSet* GetDicomComponentSet();

// Registers one component for this process; componentDontRegister when nothing was registered.
[[nodiscard]] media::OSErr RegisterMediaComponent(const ComponentRegistration& reg,
                                                  media::ComponentRoutine entry,
                                                  media::Component* out);
// Registers the DICOM components that this build carries, in the fixed order; stops at the first
// failure.
[[nodiscard]] media::OSErr RegisterDicomComponents();
// The first installed component of this type with subtype 'DICM' whose version is below
// 0x00030000, or null.
media::Component FindOldDicomComponent(media::FourCC type);
[[nodiscard]] media::OSErr SetUpMediaComponents();
[[nodiscard]] media::OSErr UnregisterDicomComponents();

}  // namespace dicom
