// Client appearances, keyed appearances, verb placeholders and the moving-effect table.
#include "libvorn/client/cappear.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <unordered_map>

#include "libvorn/client/clientverb.h"
#include "libvorn/client/cscreen.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/ctick.h"
#include "libvorn/utils/cellprn.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/screenloc.h"

// Owns the life cycle of client appearances, verb placeholders and moving effects in their global
// tables. A reference to an unknown appearance or verb id creates a pending placeholder and marks
// the client state dirty; the definition message later fills an appearance in and clears its
// pending bit. Until then several lookups here answer a fallback or the last shown appearance, so
// a thing can keep its old look. Creating an appearance also counts towards the sweep, which may
// run inside the creation, so pointers to other entries must be looked up again afterwards.
uint32_t ClientAppearancesSinceSweep = 0;
uint32_t ClientIconsSinceSweep = 0;
uint32_t ClientAppearancesCreated = 0;

namespace {

// The appearance remembered for each key of the keyed appearances.
std::unordered_map<uint32_t, uint32_t>& KeyedAppearances() {
  static std::unordered_map<uint32_t, uint32_t> keyed;
  return keyed;
}

bool Defined(const ClientAppearance* a) { return a && !(a->state & kAppearancePending); }

const char* TextOr(const char* text) { return text ? text : ""; }

// The appearance of id, or the fallback's while id is pending and its own field is missing.
template <class Field>
auto FieldWithFallback(uint32_t id, uint32_t fallbackId, Field field) -> decltype(field(nullptr)) {
  // An id without any entry gives null, not the fallback: the fallback counts only while an
  // existing entry is pending.
  ClientAppearance* a = ClientAppearanceByIndex(id);
  auto value = a ? field(a) : nullptr;
  bool missing = !value;
  // An empty text counts as missing too; a screen location has no such empty form, so it is
  // compared with null alone.
  if constexpr (std::is_same_v<decltype(value), char*>) missing = missing || !*value;
  if (missing && a && (a->state & kAppearancePending) && fallbackId != id) {
    if (ClientAppearance* f = ClientAppearanceByIndex(fallbackId)) return field(f);
  }
  return value;
}

}  // namespace

// ---- appearances ----

void ClientAppearanceInit(ClientAppearance* a, uint32_t id) {
  // Zeroing leaves the owned pointers null and the counts 0, so a placeholder can be freed before
  // its definition arrives.
  memset(a, 0, sizeof *a);
  a->id = id;
  a->icon = kClientNone;
  a->dirCount = kDirCountUnknown;
  a->dir = a->cardinal = 2;
  a->layer = -1.0f;
  a->resource = kClientNone;
  for (int i = 0; i < 3; i++) a->refIds[i] = kClientNone;
  a->createdTick = a->usedTick = ClientTickCount;
  a->state = kAppearanceRequested | kAppearancePending;
}

ClientAppearance* ClientNewAppearance(uint32_t id) {
  if (id == kClientNone) return nullptr;
  ClientAppearance** slot = ClientAppearanceTable.Slot(id);
  if (!slot) return nullptr;
  // An entry already under this id is freed with its texts and arrays and replaced, so pointers to
  // it become stale here.
  if (*slot) ClientFreeAppearance(id);
  ClientAppearance* a = (ClientAppearance*)malloc(sizeof(ClientAppearance));
  if (!a) {
    ReportOutOfMemory();
    return nullptr;
  }
  ClientAppearanceInit(a, id);
  *slot = a;
  ClientAppearancesCreated++;
  ClientAppearancesSinceSweep++;
  // Either counter passing 500 starts the sweep, so the 501st appearance since the last one can
  // trigger it.
  if (ClientAppearancesSinceSweep > 500 || ClientIconsSinceSweep > 500) ClientSweepUnused();
  // The sweep keeps what was created this tick, so the entry is still there.
  return ClientAppearanceTable[id];
}

void ClientWantAppearance(uint32_t id) {
  if (id == kClientNone) return;
  if (ClientAppearance* a = ClientAppearanceByIndex(id)) {
    // A known id needs no new request, so the state is not marked dirty; dropping the flag is
    // enough.
    a->state &= (uint8_t)~kAppearanceUnreferenced;
    return;
  }
  if (ClientNewAppearance(id)) ClientMarkStateDirtyFlag();
}

void ClientFreeAppearance(uint32_t index) {
  ClientAppearance* a = ClientAppearanceTable[index];
  if (!a) return;
  free(a->name);
  free(a->description);
  free(a->iconState);
  if (a->textMovie) {
    FreeTextMovie(a->textMovie);
    free(a->textMovie);
  }
  free(a->overlays);
  free(a->underlays);
  free(a->verbs);
  // Allocated with new, unlike the malloc'ed fields around it, so free must not be used.
  delete a->screenLoc;
  free(a);
  ClientAppearanceTable.Clear(index);
  // The counter is unsigned: the test stops it at 0 instead of letting it wrap round.
  if (ClientAppearancesCreated) ClientAppearancesCreated--;
}

void ClientSetKeyedAppearance(uint32_t key, uint32_t id) {
  ClientWantAppearance(id);
  KeyedAppearances()[key] = id;
}

ClientValue ClientKeyedAppearanceValue(uint32_t key) {
  auto& keyed = KeyedAppearances();
  auto it = keyed.find(key);
  return it == keyed.end() ? NullValueRef() : AppearanceValueRef(it->second);
}

void ClientKeyedAppearancesClear() { KeyedAppearances().clear(); }

const char* ClientAppearanceName(uint32_t id, uint32_t fallbackId) {
  return TextOr(FieldWithFallback(id, fallbackId, [](ClientAppearance* a) { return a ? a->name : nullptr; }));
}

const char* ClientAppearanceDesc(uint32_t id, uint32_t fallbackId) {
  return TextOr(FieldWithFallback(id, fallbackId, [](ClientAppearance* a) { return a ? a->description : nullptr; }));
}

const ClientScreenLoc* ClientAppearanceScreenLoc(uint32_t id, uint32_t fallbackId) {
  return FieldWithFallback(id, fallbackId, [](ClientAppearance* a) { return a ? a->screenLoc : nullptr; });
}

ClientAppearance* ClientObjAppearance(uint32_t obj) {
  const ClientAtom* atom = ClientObjByIndex(obj);
  if (!atom) return nullptr;
  ClientAppearance* a = ClientAppearanceByIndex(atom->appearance);
  if (Defined(a)) return a;
  a = ClientAppearanceByIndex(atom->shownAppearance);
  // The shown appearance must be defined as well, so callers never get a pending entry.
  return Defined(a) ? a : nullptr;
}

uint8_t ClientObjAppearancePending(uint32_t obj) {
  if (obj == kClientNone) return 0;
  ClientAppearance* a = ClientObjAppearance(obj);
  return !a ? 1 : (a->state & kAppearancePending) ? 1 : 0;
}

uint8_t ClientAppearancePending(uint32_t index) {
  if (index == kClientNone) return 0;
  ClientAppearance* a = ClientAppearanceByIndex(index);
  return !a ? 1 : (a->state & kAppearancePending) ? 1 : 0;
}

uint8_t ClientMobAppearancePending(uint32_t mob) {
  const ClientAtom* atom = ClientMobByIndex(mob);
  // A mob still flagged new counts as pending whatever its appearance says; ClientMsgMobAppearance
  // clears that flag.
  if (!atom || (atom->flags & kAtomNew)) return 1;
  return ClientAppearancePending(atom->appearance);
}

uint8_t ClientAreaAppearancePending(uint32_t area) {
  const ClientArea* entry = ClientAreaByIndex(area);
  if (!entry || (entry->flags & 3) == 1) return 1;
  return ClientAppearancePending(entry->appearance);
}

uint32_t ClientShownAppearance(uint8_t type, uint32_t index) {
  uint32_t current = kClientNone, shown = kClientNone;
  if (type == kCvMob || type == kCvObj) {
    const ClientAtom* atom = ClientAtomByRef(type, index);
    if (!atom) return kClientNone;
    current = atom->appearance;
    shown = atom->shownAppearance;
  } else if (type == kCvArea) {
    const ClientArea* area = ClientAreaByIndex(index);
    if (!area) return kClientNone;
    current = area->appearance;
    shown = area->shownAppearance;
  } else {
    return kClientNone;
  }
  if (Defined(ClientAppearanceByIndex(current))) return current;
  // Unlike ClientObjAppearance, this accepts a shown appearance that exists but is still pending.
  return ClientAppearanceByIndex(shown) ? shown : kClientNone;
}

ClientAppearance* ClientAppearanceOrFallback(uint32_t index, uint32_t fallback) {
  ClientAppearance* a = ClientAppearanceByIndex(index);
  return Defined(a) ? a : ClientAppearanceByIndex(fallback);
}

uint32_t ClientAppearanceIdOrFallback(uint32_t index, uint32_t fallback) {
  if (Defined(ClientAppearanceByIndex(index))) return index;
  return ClientAppearanceByIndex(fallback) ? fallback : kClientNone;
}

uint32_t ClientEffectiveAppearance(uint32_t fallback, uint32_t index, uint32_t tick) {
  if (tick == ClientTickCount) return kClientNone;
  // The fallback is returned unchecked, so it may name a missing or pending entry.
  return Defined(ClientAppearanceByIndex(index)) ? index : fallback;
}

uint8_t ClientAppearanceHighPair(uint32_t index, uint32_t fallback) {
  const ClientAppearance* a = ClientAppearanceOrFallback(index, fallback);
  // Bit pairs 0, 1, 2 and 3 become 1, 2, 3 and 0. Flag word 0x8000 holds pair 2 and gives 3; with
  // no appearance the answer is 1, as for pair 0.
  return a ? (uint8_t)((((a->flags >> 14) & 3) + 1) % 4) : 1;
}

// ---- verbs ----

void ClientInitVerb(ClientVerb* verb) {
  memset(verb, 0, sizeof *verb);
  verb->id = 0xFFFF;
  verb->flags = kClientVerbPending;
}

ClientVerb* ClientNewVerb(uint16_t id) {
  if (id == 0xFFFF) return nullptr;
  ClientVerb** slot = ClientVerbTable.Slot(id);
  if (!slot) return nullptr;
  // An existing verb is answered untouched, where ClientNewAppearance would replace the entry.
  if (*slot) return *slot;
  ClientVerb* verb = (ClientVerb*)malloc(sizeof(ClientVerb));
  if (!verb) {
    ReportOutOfMemory();
    return nullptr;
  }
  ClientInitVerb(verb);
  verb->id = id;
  *slot = verb;
  return verb;
}

void ClientRefVerb(uint16_t id) {
  if (id == 0xFFFF || ClientVerbByIndex(id)) return;
  if (ClientNewVerb(id)) ClientMarkStateDirtyFlag();
}

// ---- moving effects ----

void ClientMovingEffectInit(ClientMovingEffect* e) {
  memset(e, 0, sizeof *e);
  e->appearance = kClientNone;
  e->owner = kClientNone;
  e->dir = e->shownDir = 2;
  e->startTick = ClientTickCount;
  e->startTime = ClientAnimClock;
}

ClientMovingEffect* ClientNewMovingEffect(uint16_t* index) {
  // Takes the lowest empty slot; when all are filled, i equals count and Slot is asked for one
  // more.
  uint32_t i = 0;
  while (i < ClientMovingEffectTable.count && ClientMovingEffectTable[i]) i++;
  ClientMovingEffect** slot = ClientMovingEffectTable.Slot(i);
  if (!slot) return nullptr;
  ClientMovingEffect* e = (ClientMovingEffect*)malloc(sizeof(ClientMovingEffect));
  if (!e) {
    ReportOutOfMemory();
    return nullptr;
  }
  ClientMovingEffectInit(e);
  *slot = e;
  if (index) *index = (uint16_t)i;
  return e;
}

void ClientFreeMovingEffect(uint16_t index) {
  if (index >= ClientMovingEffectTable.count) return;
  // An empty slot holds null, which free ignores. The slot itself stays in the table for
  // ClientNewMovingEffect to reuse.
  free(ClientMovingEffectTable.slots[index]);
  ClientMovingEffectTable.slots[index] = nullptr;
}

void ClientFreeMovingEffects() {
  for (uint32_t i = 0; i < ClientMovingEffectTable.count; i++) ClientFreeMovingEffect((uint16_t)i);
}

// ---- lists ----

void RemoveListRange(ClientValueNode** head, uint32_t skip, uint32_t count) {
  // at points to the link that leads to the current node, so removing the head needs no special
  // case. For A B C D with skip 1 and count 2, at stops on A's link, B and C are freed and A leads
  // to D.
  ClientValueNode** at = head;
  for (uint32_t i = 0; i < skip && *at; i++) at = &(*at)->next;
  for (uint32_t i = 0; i < count && *at; i++) {
    ClientValueNode* gone = *at;
    *at = gone->next;
    // Cut off first, so that FreeClientValueNodes gets this one node and not the rest of the list.
    gone->next = nullptr;
    FreeClientValueNodes(gone);
  }
}
