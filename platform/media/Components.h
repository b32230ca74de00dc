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
#include <type_traits>

#include "media/MediaTypes.h"

namespace media {

using ComponentResult = int32_t;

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

// One request: its number and its arguments in the client's order, one pointer-sized slot
// each. Delegation passes the same block on unchanged.
struct ComponentParameters {
  uint8_t flags = 0;
  int16_t what = 0;
  std::span<const intptr_t> params;

  size_t ParamCount() const { return params.size(); }
  // Argument i, or 0 when the caller passed fewer arguments.
  intptr_t Param(size_t i) const { return i < params.size() ? params[i] : 0; }
};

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

namespace detail {
template <class T>
intptr_t ToSlot(T value) {
  if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
    return reinterpret_cast<intptr_t>(value);
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<intptr_t>(static_cast<std::underlying_type_t<T>>(value));
  } else {
    static_assert(std::is_integral_v<T>, "component arguments are integers or pointers");
    return static_cast<intptr_t>(value);
  }
}

template <class T>
T FromSlot(intptr_t slot) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(slot);
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<T>(static_cast<std::underlying_type_t<T>>(slot));
  } else {
    static_assert(std::is_integral_v<T>, "component arguments are integers or pointers");
    return static_cast<T>(slot);
  }
}

template <class S, class... Args, size_t... I>
[[nodiscard]] ComponentResult InvokeWithStorage(S* storage, const ComponentParameters& p,
                                                ComponentResult (*fn)(S*, Args...),
                                                std::index_sequence<I...>) {
  return fn(storage, FromSlot<Args>(p.params[I])...);
}
}  // namespace detail

// Calls a request with its arguments (integers, enums or pointers) in client order.
template <class... Args>
[[nodiscard]] ComponentResult CallComponentFunction(ComponentInstance ci, int16_t what,
                                                    Args... args) {
  const intptr_t argSlots[sizeof...(Args) + 1] = {detail::ToSlot(args)..., 0};
  return CallComponent(ci, what, std::span<const intptr_t>(argSlots, sizeof...(Args)));
}

// Inside an entry routine: calls a handler with the instance storage followed by the request's
// arguments converted to the handler's parameter types. A block with fewer arguments than the
// handler takes gives paramErr and the handler is not called.
template <class S, class... Args>
[[nodiscard]] ComponentResult CallComponentFunctionWithStorage(
    void* storage, const ComponentParameters& params, ComponentResult (*handler)(S*, Args...)) {
  if (handler == nullptr || params.ParamCount() < sizeof...(Args)) return paramErr;
  return detail::InvokeWithStorage(static_cast<S*>(storage), params, handler,
                                   std::index_sequence_for<Args...>{});
}

}  // namespace media
