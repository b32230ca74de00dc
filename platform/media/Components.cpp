/*
 * Keeps a process-wide registry of components and their open instances, and delivers numbered
 * requests to the components' entry routines. Handles are ids looked up in one manager's tables,
 * and a single mutex guards these tables and the records in them. Registration places a component
 * in a search order, finding walks that order, and opening makes an instance that later requests
 * are addressed to. The mutex is released before an entry routine runs, because that routine may
 * call back into these functions and the mutex is not recursive.
 */
#include "media/Components.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace media {
namespace {

// One registered component. It is shared by the search order, the id table and its instances, so
// the record outlives its removal from any one of them. instanceCount covers instances between
// OpenAComponent and RemoveInstance, and live turns false once the component is retired.
struct ComponentEntry {
  uint64_t id = 0;
  ComponentDescription desc;
  ComponentRoutine entry = nullptr;
  std::string name;
  std::string info;
  intptr_t refcon = 0;
  int32_t instanceCount = 0;
  bool live = true;
};

// One open instance. The storage pointer belongs to the component; the manager only keeps it and
// hands it back with each request. closing is set once, by the first CloseComponent, and never
// cleared.
struct InstanceEntry {
  uint64_t id = 0;
  std::shared_ptr<ComponentEntry> component;
  void* storage = nullptr;
  uint64_t target = 0;  // 0: self
  bool closing = false;
  const void* interfaceKind = nullptr;  // see SetComponentInstanceInterface
  void* interfaceObject = nullptr;
};

// An unregistered component keeps its place in the search order for a while so that a walk
// that passes it on to FindNextComponent goes on from there; only this many are kept.
constexpr size_t kMaxRetiredInOrder = 256;

// Components and instances draw their ids from the same nextId, so a number found in one table
// can't also be in the other; GetComponentInfo relies on this. order may hold retired entries that
// components no longer has, and retiredInOrder counts them.
struct Manager {
  std::mutex mutex;
  uint64_t nextId = 0x10001;
  std::vector<std::shared_ptr<ComponentEntry>> order;
  size_t retiredInOrder = 0;
  std::unordered_map<uint64_t, std::shared_ptr<ComponentEntry>> components;
  std::unordered_map<uint64_t, std::shared_ptr<InstanceEntry>> instances;
};

// Never destroyed, so that components closed from static destructors still find the tables.
Manager& TheManager() {
  static Manager* manager = new Manager;
  return *manager;
}

// A handle is an id cast to a pointer type and must never be dereferenced. A stale or null handle
// simply finds no entry in the tables.
uint64_t IdOf(Component c) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(c)); }
uint64_t IdOf(ComponentInstance ci) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ci));
}
Component ComponentHandle(uint64_t id) {
  return reinterpret_cast<Component>(static_cast<uintptr_t>(id));
}
ComponentInstance InstanceHandle(uint64_t id) {
  return reinterpret_cast<ComponentInstance>(static_cast<uintptr_t>(id));
}

// Callers hold the lock.
std::shared_ptr<ComponentEntry> FindComponentLocked(Manager& m, Component c) {
  auto it = m.components.find(IdOf(c));
  return it == m.components.end() ? nullptr : it->second;
}
std::shared_ptr<InstanceEntry> FindInstanceLocked(Manager& m, ComponentInstance ci) {
  auto it = m.instances.find(IdOf(ci));
  return it == m.instances.end() ? nullptr : it->second;
}

// Type, subtype and manufacturer of 0 in looking match anything.
bool Matches(const ComponentDescription& have, const ComponentDescription& looking) {
  if (looking.componentType != 0 && looking.componentType != have.componentType) return false;
  if (looking.componentSubType != 0 && looking.componentSubType != have.componentSubType) {
    return false;
  }
  if (looking.componentManufacturer != 0 &&
      looking.componentManufacturer != have.componentManufacturer) {
    return false;
  }
  // Only flag bits in the mask are compared, so a mask of 0 ignores flags. With have 0x5, looking
  // 0x1 and mask 0x3, the xor is 0x4, the mask leaves 0, and the component matches.
  return ((have.componentFlags ^ looking.componentFlags) & looking.componentFlagsMask) == 0;
}

bool SameKind(const ComponentDescription& a, const ComponentDescription& b) {
  return a.componentType == b.componentType && a.componentSubType == b.componentSubType &&
         a.componentManufacturer == b.componentManufacturer;
}

// The caller passes its own shared pointer and the storage it read under the lock. The pointer
// keeps the instance and its component record alive while the entry runs, even if the instance is
// removed meanwhile.
ComponentResult Deliver(const std::shared_ptr<InstanceEntry>& inst, const ComponentParameters& p,
                        void* storage) {
  return inst->component->entry(p, storage);
}

// Sends one request to an instance; the lock is not held while the entry runs.
ComponentResult DeliverTo(ComponentInstance ci, const ComponentParameters& p) {
  Manager& m = TheManager();
  std::shared_ptr<InstanceEntry> inst;
  void* storage = nullptr;
  {
    std::lock_guard lock(m.mutex);
    inst = FindInstanceLocked(m, ci);
    if (!inst) return badComponentInstance;
    // Storage is read once per request, so a change the entry makes through
    // SetComponentInstanceStorage shows up in the parameter from the next request on.
    storage = inst->storage;
  }
  return Deliver(inst, p, storage);
}

// Sends a standard request with its arguments.
template <class... Args>
ComponentResult SendSimple(ComponentInstance ci, int16_t what, Args... args) {
  // The parameter block only points into this array, which lives until the call returns; an entry
  // must not keep the span.
  const RequestSlots<Args...> arguments(args...);
  ComponentParameters p;
  p.what = what;
  p.params = arguments.Span();
  return DeliverTo(ci, p);
}

// The count drops only when the id is still in the table, so a second call for the same instance
// does nothing and can't lower it twice.
void RemoveInstance(uint64_t id) {
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  auto it = m.instances.find(id);
  if (it == m.instances.end()) return;
  it->second->component->instanceCount--;
  m.instances.erase(it);
}

void DropFromOrderLocked(Manager& m, const std::shared_ptr<ComponentEntry>& c) {
  auto it = std::find(m.order.begin(), m.order.end(), c);
  if (it != m.order.end()) m.order.erase(it);
}

// The entry leaves the id table at once but stays in the order, marked not live. The 257th retired
// entry exceeds the limit of 256 and sweeps all of them out, after which the count starts again at
// 0.
void RetireLocked(Manager& m, const std::shared_ptr<ComponentEntry>& c) {
  c->live = false;
  m.components.erase(c->id);
  if (++m.retiredInOrder > kMaxRetiredInOrder) {
    std::erase_if(m.order, [](const auto& e) { return !e->live; });
    m.retiredInOrder = 0;
  }
}

// Sends the register or unregister request through a temporary instance.
ComponentResult SendThroughTemporaryInstance(Component c, int16_t what) {
  ComponentInstance ci = nullptr;
  OSErr err = OpenAComponent(c, &ci);
  if (err != noErr) return err;
  ComponentResult result = SendSimple(ci, what);
  (void)CloseComponent(ci);  // closed even on error
  return result;
}

}  // namespace

// Adds the component to the tables first and only then sends the register request, since the
// temporary instance is opened through the new handle. Returns null for a missing entry routine, a
// refused duplicate, or a register request that does not answer noErr.
Component RegisterComponent(const ComponentDescription& cd, ComponentRoutine entry, int16_t global,
                            std::string_view name, std::string_view info) {
  if (entry == nullptr) return nullptr;
  Manager& m = TheManager();
  auto rec = std::make_shared<ComponentEntry>();
  rec->desc = cd;
  rec->entry = entry;
  rec->name = std::string(name);
  rec->info = std::string(info);
  {
    std::lock_guard lock(m.mutex);
    if ((global & registerComponentNoDuplicates) != 0) {
      // Looks at the id table rather than the order, so a retired component of the same kind does
      // not block a new registration.
      for (const auto& [id, c] : m.components) {
        if (SameKind(c->desc, cd)) return nullptr;
      }
    }
    rec->id = m.nextId++;
    m.components.emplace(rec->id, rec);
    auto pos = m.order.end();
    if ((global & registerComponentAfterExisting) == 0) {
      // Without the after-existing flag the newcomer goes just before the first live component of
      // its kind and so is found ahead of it; with none of its kind it goes to the end.
      pos = std::find_if(m.order.begin(), m.order.end(),
                         [&](const auto& e) { return e->live && SameKind(e->desc, cd); });
    }
    m.order.insert(pos, rec);
  }
  Component handle = ComponentHandle(rec->id);
  if ((cd.componentFlags & cmpWantsRegisterMessage) != 0) {
    ComponentResult answer = SendThroughTemporaryInstance(handle, kComponentRegisterSelect);
    if (answer != noErr) {
      std::lock_guard lock(m.mutex);
      // Removed from the order directly instead of being retired: the entry is still marked live,
      // so a search would find it if it stayed there.
      m.components.erase(rec->id);
      DropFromOrderLocked(m, rec);
      return nullptr;
    }
  }
  return handle;
}

// Checks for open instances twice, because the lock is released for the unregister request and
// another thread may open an instance or unregister the component in that time. The component's
// answer to the request does not stop the removal.
OSErr UnregisterComponent(Component aComponent) {
  Manager& m = TheManager();
  std::shared_ptr<ComponentEntry> rec;
  {
    std::lock_guard lock(m.mutex);
    rec = FindComponentLocked(m, aComponent);
    if (!rec) return invalidComponentID;
    if (rec->instanceCount > 0) return validInstancesExist;
  }
  if ((rec->desc.componentFlags & cmpWantsRegisterMessage) != 0) {
    SendThroughTemporaryInstance(aComponent, kComponentUnregisterSelect);
  }
  std::lock_guard lock(m.mutex);
  if (!rec->live) return invalidComponentID;  // another caller was quicker
  if (rec->instanceCount > 0) return validInstancesExist;
  RetireLocked(m, rec);
  return noErr;
}

// Returns the first live match after previous, or from the start when previous is null. A retired
// previous still marks its place; once it has been swept from the order the walk ends with null.
Component FindNextComponent(Component previous, const ComponentDescription& looking) {
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  size_t start = 0;
  if (previous != nullptr) {
    const uint64_t prevId = IdOf(previous);
    auto it = std::find_if(m.order.begin(), m.order.end(),
                           [&](const auto& e) { return e->id == prevId; });
    if (it == m.order.end()) return nullptr;
    start = static_cast<size_t>(it - m.order.begin()) + 1;
  }
  for (size_t i = start; i < m.order.size(); ++i) {
    const auto& e = m.order[i];
    if (e->live && Matches(e->desc, looking)) return ComponentHandle(e->id);
  }
  return nullptr;
}

int32_t CountComponents(const ComponentDescription& looking) {
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  int32_t count = 0;
  for (const auto& e : m.order) {
    if (e->live && Matches(e->desc, looking)) ++count;
  }
  return count;
}

// Moves the component ahead of the first live rival that precedes it. Rivals share its type and,
// unless the matching flag lifts the condition, also its subtype, manufacturer and exact component
// flags.
OSErr SetDefaultComponent(Component aComponent, int16_t flags) {
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  auto rec = FindComponentLocked(m, aComponent);
  if (!rec) return invalidComponentID;
  const ComponentDescription& d = rec->desc;
  auto rivals = [&](const std::shared_ptr<ComponentEntry>& e) {
    if (!e->live || e == rec) return false;
    if (e->desc.componentType != d.componentType) return false;
    if ((flags & defaultComponentAnySubType) == 0 &&
        e->desc.componentSubType != d.componentSubType) {
      return false;
    }
    if ((flags & defaultComponentAnyManufacturer) == 0 &&
        e->desc.componentManufacturer != d.componentManufacturer) {
      return false;
    }
    if ((flags & defaultComponentAnyFlags) == 0 && e->desc.componentFlags != d.componentFlags) {
      return false;
    }
    return true;
  };
  auto self = std::find(m.order.begin(), m.order.end(), rec);
  if (self == m.order.end()) return noErr;
  auto first = std::find_if(m.order.begin(), self, rivals);
  // Rotating shifts the entries between by one place and keeps their relative order: A, B, C, self
  // with A as first rival becomes self, A, B, C. When no rival comes earlier, nothing moves.
  if (first != self) std::rotate(first, self, self + 1);
  return noErr;
}

// The instance is entered in the table before the open request goes out, so that the component can
// already store its state under the handle it receives. *ci stays null unless opening succeeds.
OSErr OpenAComponent(Component aComponent, ComponentInstance* ci) {
  if (ci == nullptr) return paramErr;
  *ci = nullptr;
  Manager& m = TheManager();
  std::shared_ptr<InstanceEntry> inst;
  {
    std::lock_guard lock(m.mutex);
    auto rec = FindComponentLocked(m, aComponent);
    if (!rec) return invalidComponentID;
    inst = std::make_shared<InstanceEntry>();
    inst->id = m.nextId++;
    inst->component = rec;
    // Raised under the same lock as the lookup, so UnregisterComponent either sees this instance
    // or has already made the lookup fail.
    rec->instanceCount++;
    m.instances.emplace(inst->id, inst);
  }
  ComponentInstance self = InstanceHandle(inst->id);
  ComponentResult result = SendSimple(self, kComponentOpenSelect, self);
  if (result != noErr) {
    // The component may have made part of its storage before failing; its close request
    // releases what is left.
    (void)CloseComponent(self);  // closed even on error
    // Does nothing when CloseComponent has already taken the instance out.
    RemoveInstance(inst->id);
    return result;
  }
  *ci = self;
  return noErr;
}

ComponentInstance OpenComponent(Component aComponent) {
  ComponentInstance ci = nullptr;
  (void)OpenAComponent(aComponent, &ci);  // null tells the failure
  return ci;
}

OSErr OpenADefaultComponent(FourCC componentType, FourCC componentSubType, ComponentInstance* ci) {
  if (ci == nullptr) return paramErr;
  *ci = nullptr;
  ComponentDescription looking;
  looking.componentType = componentType;
  looking.componentSubType = componentSubType;
  // The first match in the search order wins, which is how registration order and
  // SetDefaultComponent decide the default.
  Component c = FindNextComponent(nullptr, looking);
  if (c == nullptr) return invalidComponentID;
  return OpenAComponent(c, ci);
}

ComponentInstance OpenDefaultComponent(FourCC componentType, FourCC componentSubType) {
  ComponentInstance ci = nullptr;
  (void)OpenADefaultComponent(componentType, componentSubType, &ci);  // null tells the failure
  return ci;
}

// The instance stays in the table while the close request runs, so the component can still use its
// handle, for example to clear its storage. It is removed afterwards whatever the component
// answers.
OSErr CloseComponent(ComponentInstance ci) {
  Manager& m = TheManager();
  std::shared_ptr<InstanceEntry> inst;
  void* storage = nullptr;
  {
    std::lock_guard lock(m.mutex);
    inst = FindInstanceLocked(m, ci);
    // The closing mark turns away a second close, whether from another thread or from inside the
    // component's own close handling.
    if (!inst || inst->closing) return badComponentInstance;
    inst->closing = true;
    storage = inst->storage;
  }
  const RequestSlots<ComponentInstance> arguments(ci);
  ComponentParameters p;
  p.what = kComponentCloseSelect;
  p.params = arguments.Span();
  ComponentResult result = Deliver(inst, p, storage);
  RemoveInstance(inst->id);
  return result;
}

// Any of the three outputs may be null and is then skipped. An unknown handle leaves them all
// untouched.
OSErr GetComponentInfo(Component aComponent, ComponentDescription* cd, std::string* name,
                       std::string* info) {
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  auto rec = FindComponentLocked(m, aComponent);
  if (!rec) {
    // An instance handle stands for its component, as callers of the description expect.
    auto inst = FindInstanceLocked(m, reinterpret_cast<ComponentInstance>(aComponent));
    if (!inst) return invalidComponentID;
    rec = inst->component;
  }
  if (cd != nullptr) *cd = rec->desc;
  if (name != nullptr) *name = rec->name;
  if (info != nullptr) *info = rec->info;
  return noErr;
}

OSErr GetComponentInfo(ComponentInstance ci, ComponentDescription* cd, std::string* name,
                       std::string* info) {
  return GetComponentInfo(reinterpret_cast<Component>(ci), cd, name, info);
}

Component GetComponentOfInstance(ComponentInstance ci) {
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  auto inst = FindInstanceLocked(m, ci);
  return inst ? ComponentHandle(inst->component->id) : nullptr;
}

int32_t CountComponentInstances(Component aComponent) {
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  auto rec = FindComponentLocked(m, aComponent);
  return rec ? rec->instanceCount : 0;
}

intptr_t GetComponentRefcon(Component aComponent) {
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  auto rec = FindComponentLocked(m, aComponent);
  return rec ? rec->refcon : 0;
}

void SetComponentRefcon(Component aComponent, intptr_t refcon) {
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  auto rec = FindComponentLocked(m, aComponent);
  if (rec) rec->refcon = refcon;
}

ComponentResult GetComponentVersion(ComponentInstance ci) {
  return SendSimple(ci, kComponentVersionSelect);
}

bool ComponentFunctionImplemented(ComponentInstance ci, int16_t what) {
  // Error codes are negative, so a component without a can-do request answers "no".
  return SendSimple(ci, kComponentCanDoSelect, what) > 0;
}

void* GetComponentInstanceStorage(ComponentInstance ci) {
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  auto inst = FindInstanceLocked(m, ci);
  return inst ? inst->storage : nullptr;
}

OSErr SetComponentInstanceStorage(ComponentInstance ci, void* storage) {
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  auto inst = FindInstanceLocked(m, ci);
  if (!inst) return badComponentInstance;
  inst->storage = storage;
  return noErr;
}

OSErr SetComponentInstanceInterface(ComponentInstance ci, const void* kind, void* object) {
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  auto inst = FindInstanceLocked(m, ci);
  if (!inst) return badComponentInstance;
  // A null object clears the record, kind included, so later lookups return null and typed calls
  // go by request number again.
  inst->interfaceKind = object != nullptr ? kind : nullptr;
  inst->interfaceObject = object;
  return noErr;
}

// Kinds are compared by address. The object comes back only for the very pointer it was recorded
// with, so a caller that asks for another kind gets null instead of an object of the wrong type.
void* GetComponentInstanceInterface(ComponentInstance ci, const void* kind) {
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  auto inst = FindInstanceLocked(m, ci);
  return inst && kind != nullptr && inst->interfaceKind == kind ? inst->interfaceObject : nullptr;
}

// Records the target before telling the component, and the record stays even when the component
// answers with an error. A null target means the instance itself, and the component is then sent
// its own handle.
ComponentResult SetComponentInstanceTarget(ComponentInstance ci, ComponentInstance target) {
  Manager& m = TheManager();
  {
    std::lock_guard lock(m.mutex);
    auto inst = FindInstanceLocked(m, ci);
    if (!inst) return badComponentInstance;
    if (target != nullptr && !FindInstanceLocked(m, target)) return badComponentInstance;
    inst->target = target == nullptr ? 0 : IdOf(target);
  }
  ComponentInstance effective = target == nullptr ? ci : target;
  return SendSimple(ci, kComponentTargetSelect, effective);
}

ComponentInstance GetComponentInstanceTarget(ComponentInstance ci) {
  Manager& m = TheManager();
  std::lock_guard lock(m.mutex);
  auto inst = FindInstanceLocked(m, ci);
  if (!inst) return nullptr;
  return inst->target == 0 ? ci : InstanceHandle(inst->target);
}

ComponentResult CallComponent(ComponentInstance ci, const ComponentParameters& params) {
  return DeliverTo(ci, params);
}

ComponentResult CallComponent(ComponentInstance ci, int16_t what, std::span<const intptr_t> args) {
  ComponentParameters p;
  p.what = what;
  p.params = args;
  return DeliverTo(ci, p);
}

ComponentResult DelegateComponentCall(const ComponentParameters& originalParams,
                                      ComponentInstance ci) {
  // The caller's block goes on unchanged, so request number, flags and arguments are the same, but
  // the entry gets the storage of ci.
  return DeliverTo(ci, originalParams);
}

// Opens the default component of the given kind and makes self its target. On failure *delegate is
// null and nothing is left open; on success the caller has to close the delegate.
OSErr OpenDelegateComponent(ComponentInstance self, FourCC type, FourCC subType,
                            ComponentInstance* delegate) {
  if (delegate == nullptr) return paramErr;
  *delegate = nullptr;
  OSErr err = OpenADefaultComponent(type, subType, delegate);
  if (err != noErr) return err;
  err = SetComponentInstanceTarget(*delegate, self);
  // The component manager records the target whether or not the delegate takes the request.
  if (err == badComponentSelector) err = noErr;
  if (err != noErr) {
    (void)CloseComponent(*delegate);  // closed even on error
    *delegate = nullptr;
  }
  return err;
}

}  // namespace media
