// What the interpreter, the built-ins and the server call on the world model: its public units,
// included here so that a caller needs this one header, and the names other units use for some
// of its operations. The value helpers below the world model use builder/refhandle.h alone.
#pragma once

#include <cstdint>

#include "libvorn/builder/refhandle.h"
#include "libvorn/utils/value.h"

// Deletes an image whose count reached zero (images are freed without a proc).
void DeleteImage(uint32_t id);

// Sets the dir of an obj or mob (its record and its appearance).
void SetAtomDir(const Value& atom, uint8_t dir);

// The appearance pass of every tick (unused appearances swept every 600 ticks).
void AppearanceTick();

#include "libvorn/server/interp/procstate.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/appearancechange.h"
#include "libvorn/server/world/appearancelookup.h"
#include "libvorn/server/world/creation.h"
#include "libvorn/server/world/idreftable.h"
#include "libvorn/server/world/images.h"
#include "libvorn/server/world/instancevars.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/mapcells.h"
#include "libvorn/server/world/movecache.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/rangeset.h"
#include "libvorn/server/world/refobject.h"
#include "libvorn/server/world/smallarray.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/tags.h"
#include "libvorn/server/world/typepaths.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/valueset.h"
#include "libvorn/server/world/valuetree.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"

// ---- the names other units use for the operations above ----

inline int32_t RefCountOf(uint8_t code, uint32_t id) { return GetRefCount(code, id); }
inline uint32_t CanonicalKeyExString(uint32_t id) { return KeyCharsString(id); }
// Turfs, areas, clients, the world and keyed mobs are deleted only by name.
inline bool NeedsExplicitDelete(uint8_t code, uint32_t id) { return IsPersistentThing(code, id); }
inline Value GetBoundsText(uint8_t code, uint32_t id) { return BoundsText(code, id); }
// A delete by world code: the marker at count 0, then the thing's Del.
inline void DeleteAtom(Value usr, Value thing) { CallDel(usr, thing); }
// Adds key with its associated value (ValueSetPut's answers).
inline int ValueSetAdd(ValueSet* set, const Value& key, const Value& value) { return ValueSetPut(set, key, value); }
inline void ResetWorldContext() {
  if (WorldCtx()) WorldCtx()->Reset();
}
// The server's destruction of the context.
inline void ClearWorldCaches() { delete WorldCtx(); }
// The server's idle hook: deletions are eager, so there is nothing pending.
inline void FreePendingDeletions() {}
