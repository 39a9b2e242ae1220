// Proc lookup on a value by kind, and the built-in procs each kind answers.
#include "libvorn/server/builtins/proclookup.h"

#include <cstring>

#include "libvorn/builder/records.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/interp/interp_versions.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// For the path "/mob/proc/look" this gives "look"; a text without a slash is returned whole. The
// result points into the string table's text and is not a copy.
const char* LastPathSegment(uint32_t path) {
  if (path == 0xFFFF || !IsLiveString(path)) return nullptr;
  const char* text = GetStringText(path);
  if (!text) return nullptr;
  const char* slash = strrchr(text, '/');
  return slash ? slash + 1 : text;
}

// 0xFFFF means no id array, which FindProcInIdArray accepts and answers with no proc, so callers
// need no check of their own.
uint32_t AppearanceVerbs(uint32_t appearance) {
  Appearance* a = appearance == 0xFFFF ? nullptr : GetAppearanceById(appearance);
  return a ? a->verbs : 0xFFFF;
}

// The appearance whose verbs a thing carries and the object type searched after them; false for
// a dead id.
bool AtomParts(const Value& v, uint32_t* appearance, uint32_t* type) {
  // On false neither output has been written, so the caller's initial values stand.
  switch (v.type) {
    case kValTurf: {
      MapCellRecord* cell = GetTurfCell(v);
      if (!cell) return false;
      *appearance = cell->appearance;
      *type = TurfTypeOfLoc(v.type, v.data);
      return true;
    }
    case kValObj:
      if (ObjRecord* o = GetObj(v.data)) {
        *appearance = o->appearance;
        *type = o->type;
        return true;
      }
      return false;
    case kValMob:
      if (MobRecord* m = GetMob(v.data)) {
        // A mob reaches its object type through its mob type. If that record is gone the type is
        // 0xFFFF, but the result is still true so that the mob's own verbs can be searched.
        MobTypeRecord* mt = GetMobType(m->mobType);
        *appearance = m->appearance;
        *type = mt ? mt->objectType : 0xFFFF;
        return true;
      }
      return false;
    case kValArea:
      if (AreaRecord* a = GetArea(v.data)) {
        *appearance = a->appearance;
        *type = a->type;
        return true;
      }
      return false;
    case kValClient: {
      // The range check comes before the cast, which would otherwise cut an id such as 0x10001
      // down to 1 and find another client's link.
      Link* link = v.data <= 0xFFFF ? GetLink((uint16_t)v.data) : nullptr;
      if (!link) return false;
      // A client's type is one setting of the whole world, not something its link carries.
      WorldContext* ctx = WorldCtx();
      *appearance = link->appearance;
      *type = ctx && ctx->resources ? ctx->resources->clientType : 0xFFFF;
      return true;
    }
    default: return false;
  }
}

}  // namespace

// Two passes share the one counter: first by name id, then, unless exact, by the last part of the
// path. With exact set, depth 1 and two procs of the name, the first match lowers the counter to 0
// and the second is returned. The counter is tested before it is lowered, so it cannot wrap below
// 0.
uint16_t FindProcInIdArray(uint32_t idArray, uint32_t name, uint8_t* depth, bool exact) {
  IdArrayRecord* a = idArray == 0xFFFF ? nullptr : GetIdArrayIds(idArray);
  if (!a || !a->ids) return 0xFFFF;
  for (uint32_t i = 0; i < a->count; ++i) {
    ProcRecord* p = GetProc(a->ids[i]);
    if (!p || p->name != name) continue;
    if (*depth == 0) return a->ids[i];
    --*depth;
  }
  // The second pass compares texts, so a name without a live string ends the search here.
  if (exact || name == 0xFFFF || !IsLiveString(name)) return 0xFFFF;
  const char* text = GetStringText(name);
  for (uint32_t i = 0; i < a->count; ++i) {
    ProcRecord* p = GetProc(a->ids[i]);
    if (!p || StrCmpNull(LastPathSegment(p->path), text) != 0) continue;
    if (*depth == 0) return a->ids[i];
    --*depth;
  }
  return 0xFFFF;
}

// The counter carries over from type to type. If the first two types of the chain each define the
// name once, depth 1 passes the first definition and returns the second. With both flags set, the
// method table is asked only after the id arrays gave nothing, with whatever is left of the depth.
uint16_t FindProcInTypeChain(uint32_t type, uint8_t flags, uint32_t name, uint8_t* depth, bool exact) {
  if (flags & kSearchIdArrays) {
    for (uint16_t t : TypeChain(type)) {
      ObjectTypeRecord* rec = GetObjectType(t);
      uint16_t found = rec ? FindProcInIdArray(rec->procs, name, depth, exact) : (uint16_t)0xFFFF;
      if (found != 0xFFFF) return found;
    }
  }
  if (!(flags & kSearchMethodTable)) return 0xFFFF;
  const auto& tables = World().typeProcs;
  // Method tables are indexed by type id, so this check must precede the access below. A type of
  // 0xFFFF, as AtomParts may report, normally ends here too.
  if (type >= tables.size()) {
    const char* text = name != 0xFFFF && IsLiveString(name) ? GetStringText(name) : "";
    RuntimeErrorF("Cannot execute null.%s().", text ? text : "");
    return 0xFFFF;
  }
  const TypeProcTable& table = tables[type];
  return FindTypeProc(table.entries.data(), (uint32_t)table.entries.size(), name, *depth, exact);
}

// The value's kind decides where the search starts. notOwner may be null and is only ever set,
// never cleared, so a caller that reads it must set it to false first.
uint16_t FindProcForValue(uint8_t flags, uint32_t name, uint8_t* depth, const Value& v, bool* notOwner, bool exact) {
  switch (v.type) {
    case kValTurf: case kValObj: case kValMob: case kValArea: case kValClient: {
      uint32_t appearance = 0xFFFF, type = 0xFFFF;
      if (!AtomParts(v, &appearance, &type)) return 0xFFFF;
      if (flags & kSearchIdArrays) {
        // Verbs on the appearance are met before the type's procs and so hide those of the same
        // name at depth 0; at greater depths they use up the counter first.
        uint16_t found = FindProcInIdArray(AppearanceVerbs(appearance), name, depth, exact);
        if (found != 0xFFFF) return found;
      }
      // With the id array flag alone, an atom or client is answered from its own verbs and its
      // type chain is not searched. Images and datums below do search the chain with that flag.
      if (!(flags & kSearchMethodTable)) return 0xFFFF;
      return FindProcInTypeChain(type, flags, name, depth, exact);
    }
    case kValImage:
      if (ImageRecord* im = GetImage(v.data)) return FindProcInTypeChain(im->type, flags, name, depth, exact);
      return 0xFFFF;
    case kValDatum:
      if (DatumRecord* d = GetDatum(v.data)) return FindProcInTypeChain(d->type, flags, name, depth, exact);
      return 0xFFFF;
    case kValWorld: {
      // The world's procs lie in an id array, yet they are searched under the method table flag.
      if (!(flags & kSearchMethodTable)) return 0xFFFF;
      WorldContext* ctx = WorldCtx();
      uint32_t procs = ctx && ctx->resources ? ctx->resources->worldProcs : 0xFFFF;
      return FindProcInIdArray(procs, name, depth, exact);
    }
    case kValList: case kValSavefile: case kValSavefileBuffer:
      return 0xFFFF;
    default:
      if (IsListViewType(v.type)) return 0xFFFF;
      if (notOwner) *notOwner = true;
      return 0xFFFF;
  }
}

namespace {

// One bit per kind, so that a set of kinds fits in a mask. kScoresWorld is not a kind: KindOf
// never returns it, and it only marks procs whose presence depends on the world's version.
enum KindBit : uint16_t {
  kTurf = 1, kObj = 2, kMob = 4, kArea = 8, kClient = 0x10, kImage = 0x20, kDatum = 0x40, kWorld = 0x80,
  kLists = 0x100, kSavefile = 0x200, kScoresWorld = 0x400,
};
constexpr uint16_t kAtoms = kTurf | kObj | kMob | kArea;
constexpr uint16_t kHasNewDel = kAtoms | kClient | kDatum | kImage;

// Null, numbers, texts and other kinds not listed give 0, which matches no mask, so they have no
// built-in procs.
uint16_t KindOf(const Value& v) {
  switch (v.type) {
    case kValTurf: return kTurf;
    case kValObj: return kObj;
    case kValMob: return kMob;
    case kValArea: return kArea;
    case kValClient: return kClient;
    case kValImage: return kImage;
    case kValDatum: return kDatum;
    case kValWorld: return kWorld;
    case kValSavefile: return kSavefile;
    case kValList: return kLists;
    default: return IsListViewType(v.type) ? kLists : 0;
  }
}

// The kinds that have the built-in proc of a predefined name id.
uint16_t BuiltinKinds(uint32_t id) {
  // An id without a row gives 0, meaning no kind has it; 13 to 21 are handled as a range in the
  // default case.
  switch (id) {
    case 1: case 2: case 7: case 117: case 118: return kAtoms;
    case 5: case 6: case 12: return kMob;
    case 8: return kObj | kMob | kClient | kImage;
    case 9: case 10: case 144: case 145: case 146: case 147: case 172: case 173: return kAtoms | kClient;
    case 103: case 108: case 126: case 171: return kClient;
    case 22: case 23: case 24: case 25: case 26: case 190: case 191: return kLists;
    case 27: case 36: return kWorld;
    case 30: case 31: return kAtoms | kDatum | kImage;
    case 32: case 33: return kClient | kWorld;
    case 35: return kWorld | kHasNewDel;
    case 3: case 4: return kHasNewDel;
    case 138: case 139: case 185: case 186: return kSavefile;
    case 210: case 211: case 212: case 213: case 214: return kScoresWorld;
    case 230: case 231: case 232: case 233: return kObj | kMob;
    default: return id >= 13 && id <= 21 ? kClient : 0;
  }
}

}  // namespace

bool HasProc(const Value& v, uint32_t name) {
  uint8_t depth = 0;
  bool notOwner = false;
  // Depth 0 asks for the first match, and the path's last part counts as well as the name id.
  if (FindProcForValue(kSearchIdArrays | kSearchMethodTable, name, &depth, v, &notOwner, false) != 0xFFFF) return true;
  return HasBuiltinProc(v, name);
}

bool WorldDefinesProcNamed(uint32_t name) {
  // If the name has no live string, only equal name ids count.
  const char* text = name != 0xFFFF && IsLiveString(name) ? GetStringText(name) : nullptr;
  for (const ProcRecord* p : World().procs)
    if (p && (p->name == name || (text && StrCmpNull(LastPathSegment(p->path), text) == 0))) return true;
  return false;
}

bool HasBuiltinProc(const Value& v, uint32_t name) {
  uint16_t kinds = BuiltinKinds(name);
  uint16_t kind = KindOf(v);
  // The marker needs its own test, since the mask test below would compare 0x400 with the world's
  // 0x80 and fail.
  if (kinds & kScoresWorld) return kind == kWorld && !WorldAtMost(qzver::kScoreProcsAfter);
  // Id 8, for example, has the mask 0x36 (obj, mob, client, image): a mob's 4 is in it, a turf's 1
  // is not.
  return (kinds & kind) != 0;
}

// Without the id array flag, verbs added to an atom's appearance do not count.
bool HasTypeProc(const Value& v, uint32_t name) {
  uint8_t depth = 0;
  bool notOwner = false;
  return FindProcForValue(kSearchMethodTable, name, &depth, v, &notOwner, true) != 0xFFFF;
}
