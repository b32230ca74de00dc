#pragma once
// The process-local component manager: components are registered with a description and an
// entry routine, found by description, opened into instances with storage of their own and
// called by request number.
//
// Handles are opaque pointer-sized values that are never dereferenced: every call looks the
// handle up, so a stale, closed or made-up handle gets an error code, never a crash. Handles
// are never reused within a process.
//
// The tables are guarded by a lock, which is never held while an entry routine runs; an entry
// may therefore call back into the manager (open a delegate, call its target, ...). One
// instance must not be called from two threads at the same time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "media/ComponentSlots.h"
#include "media/MediaTypes.h"

namespace media {

// Unregistering a component that still has open instances is refused (validInstancesExist);
// the component stays registered and usable until its instances are closed.

// Standard requests every component receives.
constexpr int16_t kComponentOpenSelect = -1;        // argument: the new instance (self)
constexpr int16_t kComponentCloseSelect = -2;       // argument: the instance being closed
constexpr int16_t kComponentCanDoSelect = -3;       // argument: a request number; non-zero = yes
constexpr int16_t kComponentVersionSelect = -4;     // no argument; the result is the version
constexpr int16_t kComponentRegisterSelect = -5;    // no argument; non-zero refuses registration
constexpr int16_t kComponentTargetSelect = -6;      // argument: the new target instance
constexpr int16_t kComponentUnregisterSelect = -7;  // no argument
constexpr int16_t kComponentGetMPWorkFunctionSelect = -8;
constexpr int16_t kComponentExecuteWiredActionSelect = -9;
constexpr int16_t kComponentGetPublicResourceSelect = -10;

// Flags of a registered description. A component with this flag receives the register
// request (through a temporary instance) before it is added and the unregister request when
// it is removed.
constexpr uint32_t cmpWantsRegisterMessage = 0x80000000u;

// The `global` argument of RegisterComponent. Registration is always for this process only.
constexpr int16_t registerComponentGlobal = 1;
// Refuse when a component of the same type, subtype and manufacturer is registered.
constexpr int16_t registerComponentNoDuplicates = 2;
// Search order: by default a new component is placed before the components of the same type,
// subtype and manufacturer; with this flag it goes after all components.
constexpr int16_t registerComponentAfterExisting = 4;

// The flags of SetDefaultComponent: which fields may differ in the components that the
// preferred one is moved in front of.
constexpr int16_t defaultComponentIdentical = 0;
constexpr int16_t defaultComponentAnyFlags = 1;
constexpr int16_t defaultComponentAnyManufacturer = 2;
constexpr int16_t defaultComponentAnySubType = 4;
constexpr int16_t defaultComponentAnyFlagsAnyManufacturer = 3;
constexpr int16_t defaultComponentAnyFlagsAnyManufacturerAnySubType = 7;

struct ComponentDescription {
  FourCC componentType = 0;          // 0 in a search matches any
  FourCC componentSubType = 0;       // 0 in a search matches any
  FourCC componentManufacturer = 0;  // 0 in a search matches any
  uint32_t componentFlags = 0;
  uint32_t componentFlagsMask = 0;  // in a search: the flag bits that must equal componentFlags
};

struct ComponentRecordOpaque;
struct ComponentInstanceRecordOpaque;
using Component = ComponentRecordOpaque*;
using ComponentInstance = ComponentInstanceRecordOpaque*;

// The entry routine of a component: every request to one of its instances arrives here with
// that instance's storage.
using ComponentRoutine = ComponentResult (*)(const ComponentParameters& params, void* storage);

// Registration. Returns null when nothing was registered: no entry routine, a duplicate under
// registerComponentNoDuplicates, or a refusal of the register request.
Component RegisterComponent(const ComponentDescription& cd, ComponentRoutine entry, int16_t global,
                            std::string_view name, std::string_view info);
// invalidComponentID for an unknown component, validInstancesExist while instances are open.
[[nodiscard]] OSErr UnregisterComponent(Component aComponent);

// Search in search order, starting after `previous` (null: from the start). A previous
// component that has been unregistered meanwhile still continues the walk where it was.
Component FindNextComponent(Component previous, const ComponentDescription& looking);
int32_t CountComponents(const ComponentDescription& looking);
// Moves the component in front of the first component in search order that matches it under
// `flags` (see defaultComponent...), so that OpenDefaultComponent and searches find it first.
[[nodiscard]] OSErr SetDefaultComponent(Component aComponent, int16_t flags);

// Opening sends the open request; when it fails the close request follows (with whatever
// storage the component left set) and the instance is gone.
[[nodiscard]] OSErr OpenAComponent(Component aComponent, ComponentInstance* ci);
ComponentInstance OpenComponent(Component aComponent);
// The first component in search order of this type and subtype (0: any subtype).
[[nodiscard]] OSErr OpenADefaultComponent(FourCC componentType, FourCC componentSubType,
                                          ComponentInstance* ci);
ComponentInstance OpenDefaultComponent(FourCC componentType, FourCC componentSubType);
// Sends the close request and ends the instance; the close request's result is answered.
// A close request that closes the same instance again gets badComponentInstance.
[[nodiscard]] OSErr CloseComponent(ComponentInstance ci);

// Description, name and information text of a component or of the component of an instance;
// any out argument may be null.
[[nodiscard]] OSErr GetComponentInfo(Component aComponent, ComponentDescription* cd,
                                     std::string* name, std::string* info);
[[nodiscard]] OSErr GetComponentInfo(ComponentInstance ci, ComponentDescription* cd,
                                     std::string* name, std::string* info);
// The component an instance belongs to; null for a bad instance.
Component GetComponentOfInstance(ComponentInstance ci);
int32_t CountComponentInstances(Component aComponent);
intptr_t GetComponentRefcon(Component aComponent);
void SetComponentRefcon(Component aComponent, intptr_t refcon);

// The version request's answer; badComponentInstance for a bad instance.
[[nodiscard]] ComponentResult GetComponentVersion(ComponentInstance ci);
// The can-do request: whether the instance implements the request number.
bool ComponentFunctionImplemented(ComponentInstance ci, int16_t what);

// Null for a bad instance.
void* GetComponentInstanceStorage(ComponentInstance ci);
[[nodiscard]] OSErr SetComponentInstanceStorage(ComponentInstance ci, void* storage);

// Records `target` as the instance that `ci` names as "self" in the calls it makes, and sends
// it the target request; the request's result is answered (badComponentSelector when the
// component does not take it; the target is recorded all the same). A null target restores
// self. A target that is not an open instance gives badComponentInstance.
[[nodiscard]] ComponentResult SetComponentInstanceTarget(ComponentInstance ci,
                                                         ComponentInstance target);
// The recorded target, or `ci` itself when none is set; null for a bad instance.
ComponentInstance GetComponentInstanceTarget(ComponentInstance ci);

// Delivers a request to an instance. Unknown and closed instances give badComponentInstance.
[[nodiscard]] ComponentResult CallComponent(ComponentInstance ci,
                                            const ComponentParameters& params);
[[nodiscard]] ComponentResult CallComponent(ComponentInstance ci, int16_t what,
                                            std::span<const intptr_t> args);
// Opens the default component of a type and subtype as the delegate of `self` (its target is
// `self`); a delegate that does not take the target request still counts. On failure nothing
// stays open and *delegate is null.
[[nodiscard]] OSErr OpenDelegateComponent(ComponentInstance self, FourCC type, FourCC subType,
                                          ComponentInstance* delegate);
// Passes a request block on unchanged to another instance (a base component, a delegate).
[[nodiscard]] ComponentResult DelegateComponentCall(const ComponentParameters& originalParams,
                                                    ComponentInstance ci);

// Typed calls without a request block. A component may record with an instance, when it opens
// it, the object that implements its kind's interface (media/ComponentRequests.h); the typed
// calls of that kind then go straight to the object's methods. Requests by number still go
// through the entry routine. The record ends with the instance; badComponentInstance for a bad
// instance.
[[nodiscard]] OSErr SetComponentInstanceInterface(ComponentInstance ci, const void* kind,
                                                  void* object);
// The object recorded for this kind, or null (a bad instance, none recorded, another kind).
void* GetComponentInstanceInterface(ComponentInstance ci, const void* kind);

namespace detail {
// One address per interface type names its kind.
template <class Interface>
inline constexpr char kInterfaceKind = 0;
}  // namespace detail

template <class Interface>
[[nodiscard]] OSErr SetComponentInstanceInterface(ComponentInstance ci, Interface* object) {
  return SetComponentInstanceInterface(ci, &detail::kInterfaceKind<Interface>, object);
}
template <class Interface>
Interface* GetComponentInstanceInterface(ComponentInstance ci) {
  return static_cast<Interface*>(
      GetComponentInstanceInterface(ci, &detail::kInterfaceKind<Interface>));
}

// Calls a request with its arguments (integers, enums or pointers) in client order.
template <class... Args>
[[nodiscard]] ComponentResult CallComponentFunction(ComponentInstance ci, int16_t what,
                                                    Args... args) {
  const RequestSlots<Args...> arguments(args...);
  return CallComponent(ci, what, arguments.Span());
}

// Inside an entry routine: calls a handler with the instance storage followed by the request's
// arguments converted to the handler's parameter types. A block with fewer arguments than the
// handler takes gives paramErr and the handler is not called.
template <class S, class... Args>
[[nodiscard]] ComponentResult CallComponentFunctionWithStorage(
    void* storage, const ComponentParameters& params, ComponentResult (*handler)(S*, Args...)) {
  if (handler == nullptr) return paramErr;
  return UnpackRequest<Args...>(
      params, [&](Args... args) { return handler(static_cast<S*>(storage), args...); });
}

}  // namespace media
