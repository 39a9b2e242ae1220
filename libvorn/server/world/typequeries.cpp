/*
 * Answers questions about types: ancestry, the Value code of a type, path texts, initial values of
 * vars, and which proc a name leads to. Most queries first list the type and its ancestors,
 * nearest first, and then read the settings, var or proc arrays of those records.
 * BuildTypeProcTable sorts the table that FindTypeProc later searches. The world file version,
 * kept here, changes some answers and should be set before they are asked for.
 */
#include "libvorn/server/world/typequeries.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/builtinvars.h"
#include "libvorn/server/world/pixelbox.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/refobject.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/server/world/slots.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/cstr.h"

namespace {

// Starts as the version of worlds compiled now; SetWorldFileVersion replaces it.
uint32_t gWorldFileVersion = kCompiledWorldVersion;
// Indexed by proc id and grown on demand by GetProcProfile, so growth may move the elements.
std::vector<ProcProfile> gProfiles;

// The words of a live id array, none when it is dead or empty.
const uint32_t* ArrayWords(uint32_t id, uint32_t* count) {
  IdArrayRecord* r = GetIdArray(id);
  *count = r && r->elements ? r->count : 0;
  // An empty array gives null as well, so callers need to test just the pointer.
  return *count ? r->elements : nullptr;
}

// One setting of a settings array: key, then the Value in its compact words. False at the end or
// when the last entry is cut short.
bool NextSetting(const uint32_t* words, uint32_t count, uint32_t* at, uint32_t* key, Value* value) {
  // At least the key and the first Value word must be present; that word's low byte tells how many
  // words the Value takes. With a three-word Value at position 0, the entry covers words 0 to 3,
  // needs a count of 4 or more, and the next entry starts at 4.
  if (*at + 2 > count) return false;
  uint16_t w0 = (uint16_t)words[*at + 1];
  int n = ValueWordCount((uint8_t)w0);
  if (*at + 1 + n > count) return false;
  *key = words[*at];
  *value = ValueFromWords(w0, (uint16_t)words[*at + 2], n == 3 ? (uint16_t)words[*at + 3] : 0);
  *at += 1 + n;
  return true;
}

// The Value of the first setting with key in the type's settings array field; false for none.
bool FindSetting(uint32_t arrayId, uint32_t key, Value* out) {
  uint32_t count, at = 0, k;
  const uint32_t* words = ArrayWords(arrayId, &count);
  Value v;
  while (words && NextSetting(words, count, &at, &k, &v))
    if (k == key) {
      *out = v;
      return true;
    }
  return false;
}

// The type's pair {var-value id, flags} for the var named name; false for none.
bool FindVarPair(const ObjectTypeRecord* t, uint32_t name, uint32_t* varValue, uint32_t* flags) {
  uint32_t count;
  const uint32_t* words = ArrayWords(t->vars, &count);
  const auto& vv = World().varValues;
  // Steps over pairs and ignores an odd last word: with a count of 5, positions 0 and 2 are read.
  // Ids past the var-value table are passed over.
  for (uint32_t i = 0; words && i + 1 < count; i += 2)
    if (words[i] < vv.size() && vv[words[i]].name == name) {
      *varValue = words[i];
      *flags = words[i + 1];
      return true;
    }
  return false;
}

// The object type of a thing (mob types by their prototype, the client type as the world's).
uint16_t ObjectTypeOf(const Value& v) {
  Value t = TypePathOfValue(v);
  return t.type == kValObjType ? TypeIdOfData(t.data) : (uint16_t)0xFFFF;
}

// Shorthand for the many numeric answers below.
Value Number(float f) { return MakeFloatValue(f); }

// The cell index that places a thing: a turf's own, or the turf of the map instance of an obj or
// mob; -1 for none.
int64_t PlacingCell(const Value& v) {
  // Signed 64 bits hold the full range of 32-bit cell numbers beside -1.
  if (v.type == kValTurf) return v.data;
  uint32_t placement = 0xFFFF;
  if (ObjRecord* o = v.type == kValObj ? GetObj(v.data) : nullptr) placement = o->placement;
  if (MobRecord* m = v.type == kValMob ? GetMob(v.data) : nullptr) placement = m->placement;
  const auto& in = World().instances;
  if (placement == 0xFFFF || placement >= in.size()) return -1;
  return in[placement].turf.type == kValTurf ? (int64_t)in[placement].turf.data : -1;
}

// Uses the map instance that placed the thing, not the loc field of its record, which follows the
// thing's moves. A turf has no instance and answers with its own loc.
Value PlacingLoc(const Value& v) {
  if (v.type == kValTurf) return GetLoc(v);
  uint32_t placement = 0xFFFF;
  if (ObjRecord* o = v.type == kValObj ? GetObj(v.data) : nullptr) placement = o->placement;
  if (MobRecord* m = v.type == kValMob ? GetMob(v.data) : nullptr) placement = m->placement;
  const auto& in = World().instances;
  return placement != 0xFFFF && placement < in.size() ? in[placement].turf : kNullValue;
}

Value CellCoordinate(const Value& v, int axis) {
  const WorldTables& w = World();
  int64_t i = PlacingCell(v);
  if (i < 0 || i >= (int64_t)w.cells || w.maxx <= 0 || w.maxy <= 0) return Number(0);
  // Coordinates count from 1, with x running fastest. On a map 10 wide and 5 high, cell 73 has x =
  // 73 % 10 + 1 = 4, y = 7 % 5 + 1 = 3 and z = 73 / 50 + 1 = 2. Things without a valid cell have
  // answered 0 above.
  int64_t c = axis == 0 ? i % w.maxx + 1 : axis == 1 ? (i / w.maxx) % w.maxy + 1 : i / ((int64_t)w.maxx * w.maxy) + 1;
  return Number((float)c);
}

bool IsBuiltinSavedVar(uint32_t var) {
  // This var counts as saved for world versions up to 489 only; the others follow the general
  // table.
  if (var == kPredefPixelStepSize) return gWorldFileVersion <= 489;
  return BuiltinVarSaved(var);
}

}  // namespace

uint32_t WorldFileVersion() { return gWorldFileVersion; }
void SetWorldFileVersion(uint32_t version) { gWorldFileVersion = version; }

// A type counts as its own ancestor, and an id outside the table gives false.
bool TypeChainHas(uint32_t type, uint32_t ancestor) {
  const auto& types = World().objectTypes;
  // One step per type at most: a parent link back into the chain only revisits its types.
  for (size_t steps = 0; type < types.size() && steps < types.size(); type = types[type].parent, ++steps)
    if (type == ancestor) return true;
  return false;
}

std::vector<uint16_t> TypeChain(uint32_t type) {
  std::vector<uint16_t> chain;
  const auto& types = World().objectTypes;
  if (type >= types.size()) return chain;
  // A parent link back into the chain ends it, so each type is visited once. Chains are short:
  // the types met are looked for in the chain itself until it grows long, then in a bitmap.
  constexpr size_t kScanned = 32;
  std::vector<bool> seen;
  while (type < types.size()) {
    if (chain.size() < kScanned) {
      if (std::find(chain.begin(), chain.end(), (uint16_t)type) != chain.end()) break;
      // Builds the bitmap when 31 types are in the chain, just before the 32nd is added. From then
      // on the bitmap is kept up to date at each push and takes over the repeat check.
      if (chain.size() + 1 == kScanned) {
        seen.assign(types.size(), false);
        for (uint16_t t : chain) seen[t] = true;
      }
    } else if (seen[type]) {
      break;
    }
    if (!seen.empty()) seen[type] = true;
    chain.push_back((uint16_t)type);
    type = types[type].parent;
  }
  return chain;
}

// Finds the code by walking up to the first ancestor with a known kind or a root path, and
// remembers it in the records passed on the way. The answer for a client type depends on the world
// file version, so the version must be set before the first call.
uint8_t TypeValueCode(uint32_t type) {
  auto& types = World().objectTypes;
  if (type >= types.size()) return kValDatumType;
  std::vector<uint16_t> chain = TypeChain(type);
  uint8_t code = 0;
  size_t walked = 0;
  for (; walked < chain.size() && !code; ++walked) {
    ObjectTypeRecord& t = types[chain[walked]];
    // A remembered kind ends the walk. The record holding it is not counted in walked, as it needs
    // no update.
    if (t.kind) {
      code = t.kind;
      break;
    }
    switch (t.path) {
      case kPredefObjPath: case kPredefAtomMovablePath: code = kValObjType; break;
      case kPredefMobPath: code = kValMobType; break;
      case kPredefTurfPath: case kPredefAtomPath: code = kValTurfType; break;
      case kPredefAreaPath: code = kValAreaType; break;
      case kPredefImagePath: code = kValImageType; break;
      // Before version 308 the client path decides nothing here, so the walk goes on and may end
      // at the datum default.
      case kPredefClientPath: if (gWorldFileVersion >= 308) code = kValClientType; break;
      default: break;
    }
  }
  if (!code) code = kValDatumType;
  // When a root path matched, walked includes that record: for big sword, sword and /obj with no
  // kinds known, the match is at index 2, walked is 3 and three records get the code.
  for (size_t i = 0; i < walked && i < chain.size(); ++i) types[chain[i]].kind = code;
  return code;
}

// The path's string id, 0xFFFF when the thing is dead or has none. No reference is taken, so a
// caller that keeps the id must count it.
uint32_t GetTypePath(const Value& v) {
  auto typePath = [](uint32_t type) -> uint32_t {
    ObjectTypeRecord* t = GetObjectType(TypeIdOfData(type));
    return t ? t->path : 0xFFFF;
  };
  uint8_t c = v.type;
  if ((c >= 15 && c <= 28) || c == 40 || (c >= 44 && c <= 57) || (c >= 64 && c <= 68) || (c >= 70 && c <= 73))
    return AddMacroString("/list");
  switch (c) {
    case kValTurf: {
      MapCellRecord* r = GetTurfCell(v);
      return r ? typePath(r->turfType) : 0xFFFF;
    }
    case kValObj: if (ObjRecord* o = GetObj(v.data)) return typePath(o->type); return 0xFFFF;
    case kValArea: if (AreaRecord* a = GetArea(v.data)) return typePath(a->type); return 0xFFFF;
    case kValDatum: if (DatumRecord* d = GetDatum(v.data)) return typePath(d->type); return 0xFFFF;
    case kValMob: {
      MobRecord* m = GetMob(v.data);
      // A mob reaches its path in two steps, through its mob type to that type's object type.
      MobTypeRecord* mt = m ? GetMobType(m->mobType) : nullptr;
      return mt ? typePath(mt->objectType) : 0xFFFF;
    }
    case kValMobType: {
      MobTypeRecord* mt = GetMobType(TypeIdOfData(v.data));
      return mt ? typePath(mt->objectType) : 0xFFFF;
    }
    case kValObjType: case kValTurfType: case kValAreaType: case kValDatumType: case kValImageType:
      return typePath(v.data);
    case kValClient: case kValClientType:
      return gWorldFileVersion >= 308 ? (uint32_t)kPredefClientPath : AddMacroString("/client");
    case kValSavefile: case kValSavefileType: return AddMacroString("/savefile");
    case kValProc: if (ProcRecord* p = GetProc(TypeIdOfData(v.data))) return p->path; return 0xFFFF;
    case kValHeapObject: {
      RefObject* o = (RefObject*)ValuePointerOfType(v, kValHeapObject);
      return o && o->kind == 2 ? (uint32_t)kPredefIconPath : 0xFFFF;
    }
    default: return 0xFFFF;
  }
}

bool IsSavedVar(const Value& v, uint32_t var) {
  uint32_t varValue, flags;
  // The nearest type that declares the var decides: either flag bit 0x1 or 0x4 makes it unsaved,
  // so flags 0x2 are saved and 0x4 are not. Vars declared nowhere in the chain are judged as
  // built-in ones.
  for (uint16_t t : TypeChain(ObjectTypeOf(v)))
    if (FindVarPair(GetObjectType(t), var, &varValue, &flags)) return !(flags & 0x5);
  return IsBuiltinSavedVar(var);
}

// Looks first for a var declared by world code, then for a built-in one read from the type's
// record. The Value is returned without a reference for the caller.
Value GetTypeVarInitial(const Value& v, uint32_t var) {
  uint16_t type = ObjectTypeOf(v);
  std::vector<uint16_t> chain = TypeChain(type);
  const auto& vv = World().varValues;
  uint32_t varValue, flags;
  for (uint16_t t : chain) {
    if (!FindVarPair(GetObjectType(t), var, &varValue, &flags)) continue;
    if (!(flags & 0x1)) {
      Value set;
      // Overrides are keyed by the var-value id, not by the name. The search starts again at the
      // type itself, so the nearest override wins over the declared value; vars with flag 0x1 skip
      // it.
      for (uint16_t s : chain)
        if (FindSetting(GetObjectType(s)->varSettings, varValue, &set)) return set;
    }
    return vv[varValue].value;
  }
  ObjectTypeRecord* t = GetObjectType(type);
  if (!t) return kNullValue;
  Value set;
  bool hasSetting = FindSetting(t->builtinSettings, var, &set);
  auto settingOr = [&](Value fallback) { return hasSetting ? set : fallback; };
  auto text = [](uint16_t id) { return MakeValue(id, kValText); };
  auto bit = [&](uint32_t mask) { return Number(t->flags & mask ? 1.0f : 0.0f); };
  MobRecord* mob = v.type == kValMob ? GetMob(v.data) : nullptr;
  // Set for a live mob only; the mob vars below answer null for other things.
  MobTypeRecord* mt = mob ? GetMobType(mob->mobType) : nullptr;
  switch (var) {
    case kPredefType: case kPredefVars: case kPredefParentType: return ReadBuiltinVar(v, var);
    case kPredefName: return text(t->name);
    case kPredefDesc: return text(t->desc);
    case kPredefSuffix: return text(t->suffix);
    case kPredefText: return text(t->text);
    case kPredefIconState: return text(t->icon_state);
    case kPredefIcon: return MakeValue(t->icon, kValResource);
    case kPredefVisibility: return bit(0x4);
    case kPredefOpacity: return bit(0x1);
    case kPredefDensity: return bit(0x2);
    case kPredefMouseDropZone: return bit(0x100);
    // The type's own setting wins; otherwise flag bits 3 to 5 hold the number, so flags 0x28 give
    // 5.
    case kPredefLuminosity: return settingOr(Number((float)((t->flags >> 3) & 7)));
    // The two stored bits are shifted by one so that a zero field means 1: stored 0, 1, 2 and 3
    // read as 1, 2, 3 and 0.
    case kPredefMouseOpacity: return Number((float)((((t->flags >> 12) & 3) + 1) & 3));
    // The two flag bits are an offset from the neuter text's id, so the predefined gender strings
    // must keep consecutive ids in this order.
    case kPredefGender: return text((uint16_t)(kPredefNeuter + ((t->flags >> 6) & 3)));
    case kPredefDir: return Number((float)t->dir);
    case kPredefLayer: return Number(t->layer);
    case kPredefLoc: return PlacingLoc(v);
    case kPredefX: return CellCoordinate(v, 0);
    case kPredefY: return CellCoordinate(v, 1);
    case kPredefZ: return CellCoordinate(v, 2);
    case kPredefSight: return mt ? Number((float)(mt->flags & 0xFFFF)) : kNullValue;
    case kPredefSeeInDark: return mt ? Number((float)mt->see_in_dark) : kNullValue;
    case kPredefSeeInvisible: return mt ? Number((float)mt->see_invisible) : kNullValue;
    case kPredefSeeInfrared: return mt ? Number((float)((mt->flags >> 16) & 1)) : kNullValue;
    case kPredefKey: return mt ? text(mt->key) : kNullValue;
    case kPredefCkey: return mt ? MakeValue(CanonicalKeyString(mt->key), kValText) : kNullValue;
    case kPredefMouseOverPointer: case kPredefMouseDragPointer: case kPredefScreenLoc: return settingOr(kNullValue);
    case kPredefMouseDropPointer: return settingOr(Number(1));
    case kPredefInfraLuminosity: case kPredefInvisibility: case kPredefPixelX: case kPredefPixelY:
    case kPredefPixelStepSize: case kPredefPixelZ: case kPredefStepX: case kPredefStepY: case kPredefBoundX:
    case kPredefBoundY: case kPredefGlideSize:
      return settingOr(Number(0));
    case kPredefStepSize: case kPredefBoundWidth: return settingOr(Number((float)TileWidth()));
    case kPredefBoundHeight: return settingOr(Number((float)IconHeightOfWorld()));
    case kPredefBounds: {
      if (hasSetting) return set;
      // Two unsigned shorts need at most 11 characters and a NUL ("65535,65535"), which fits the
      // 16 bytes.
      char buf[16];
      snprintf(buf, sizeof buf, "%hu,%hu", (unsigned short)TileWidth(), (unsigned short)IconHeightOfWorld());
      return MakeValue(AddString(buf), kValText);
    }
    default: return kNullValue;
  }
}

// Writes a type's built-in settings onto a thing. Kind 5 takes the client list, kinds 2 and 3 the
// movable list, and another kind writes nothing.
void ApplyBuiltinSettings(int kind, const Value& thing, uint32_t type) {
  static const uint16_t kClientVars[] = {kPredefLazyEye, kPredefView, kPredefPreloadRsc, kPredefScreen,
                                         kPredefDefaultVerbCategory, kPredefPerspective, kPredefPixelX,
                                         kPredefPixelY, kPredefEdgeLimit, kPredefPixelZ};
  static const uint16_t kMovableVars[] = {kPredefBounds, kPredefStepX, kPredefStepY, kPredefStepSize,
                                          kPredefBoundX, kPredefBoundY, kPredefBoundWidth, kPredefBoundHeight};
  const uint16_t* vars = kind == 5 ? kClientVars : kMovableVars;
  size_t n = kind == 5 ? std::size(kClientVars) : std::size(kMovableVars);
  if (kind != 5 && kind != 2 && kind != 3) return;
  std::vector<uint16_t> chain = TypeChain(type);
  // The chain's ids are kept, not its records: the writer may run world code.
  for (size_t c = chain.size(); c-- > 0;) {
    ObjectTypeRecord* t = GetObjectType(chain[c]);
    uint32_t arrayId = t ? t->builtinSettings : 0xFFFF;
    for (uint32_t at = 0;;) {
      uint32_t count, key;
      Value value;
      // Fetched again for each entry, because the write below may run world code that moves or
      // frees the array. Only the position is carried over.
      const uint32_t* words = ArrayWords(arrayId, &count);
      if (!words || !NextSetting(words, count, &at, &key, &value)) break;
      if (std::find(vars, vars + n, key) != vars + n) WriteBuiltinVar(thing, key, value);
    }
  }
}

// ---- proc tables ----

void BuildTypeProcTable(uint32_t type) {
  TypeProcTable* table = GetTypeProcTable(type);
  if (!table) return;
  InitTypeProcTable(table);
  // Procs are added from the type itself upwards, so a type's own version of a proc comes ahead of
  // its ancestors' versions.
  for (uint16_t t : TypeChain(type)) {
    uint32_t count;
    const uint32_t* words = ArrayWords(GetObjectType(t)->procs, &count);
    for (uint32_t i = 0; words && i < count; ++i) TypeProcTableAdd(table, (uint16_t)words[i]);
  }
  // FindTypeProc searches by halving and relies on this order by name id. The order is by id, not
  // by spelling.
  std::stable_sort(table->entries.begin(), table->entries.end(),
                   [](const TypeProcEntry& a, const TypeProcEntry& b) { return a.name < b.name; });
}

// The proc for a name at the given depth of its overrides, counted from 0; 0xFFFF when there is
// none. Entries must be sorted by name id.
uint16_t FindTypeProc(const TypeProcEntry* entries, uint32_t count, uint32_t name, uint32_t depth, bool exact) {
  uint32_t lo = 0, hi = count;
  // Ends at the first entry whose name is not below the one sought. For names 3, 7, 9 and a search
  // for 7, the range goes from 0-3 to 0-1 to 1-1, and entry 1 matches.
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (entries[mid].name < name) lo = mid + 1;
    else hi = mid;
  }
  if (lo < count && entries[lo].name == name)
    return depth < entries[lo].procs.size() ? entries[lo].procs[depth] : (uint16_t)0xFFFF;
  // A name with an entry never gets here, even when the depth is too great. Otherwise, unless
  // exact is set, a name containing an underscore is compared with the last part of the procs'
  // paths, so "do_it" finds a proc whose path ends in "/do_it".
  if (exact || !IsLiveString(name)) return 0xFFFF;
  const char* text = GetStringText(name);
  if (!text || !strchr(text, '_')) return 0xFFFF;
  for (uint32_t i = 0; i < count; ++i) {
    if (depth >= entries[i].procs.size()) continue;
    ProcRecord* p = GetProc(entries[i].procs[depth]);
    if (!p || !IsLiveString(p->path)) continue;
    const char* path = GetStringText(p->path);
    const char* last = path ? strrchr(path, '/') : nullptr;
    if (StrCmpNull(last ? last + 1 : path, text) == 0) return entries[i].procs[depth];
  }
  return 0xFFFF;
}

// The counters of a proc, null for an unknown id or when memory runs out. The pointer should not
// be kept across another call, since growing the vector may move the counters.
ProcProfile* GetProcProfile(uint32_t proc) {
  size_t n = World().procs.size();
  if (proc >= n) return nullptr;
  if (gProfiles.size() < n) {
    // New procs get zeroed counters; the counters already there stay.
    try {
      if (WorldAllocRefused()) throw std::bad_alloc();
      gProfiles.resize(n, ProcProfile{});
    } catch (const std::bad_alloc&) {
      ServerPrintf("Out of memory!\n");
      return nullptr;
    }
  }
  return &gProfiles[proc];
}

// Zeroes the counters but keeps the vector's size, so pointers into it stay valid.
void ClearProcProfiles() {
  for (ProcProfile& p : gProfiles) p = ProcProfile{};
}

void FreeProcProfiles() {
  // Swapping with an empty vector gives the memory back, which clear alone would not do.
  std::vector<ProcProfile>().swap(gProfiles);
}
