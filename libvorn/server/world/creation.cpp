/*
 * Makes things in a common order: the type's appearance is fetched, a record is allocated and
 * entered in its table, then the compiled initial values and init procs are applied. Turfs differ:
 * their map cell is pointed at another shared record. NewInstance adds the New call on top, while
 * NewFromMapPop and RepopInstances create what the map describes. Since world code can run at many
 * of these steps, records are fetched again by id and needed fields are copied out beforehand. An
 * id of 0xFFFF means that nothing was made.
 */
#include "libvorn/server/world/creation.h"

#include <new>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/appearancechange.h"
#include "libvorn/server/world/appearancelookup.h"
#include "libvorn/server/world/images.h"
#include "libvorn/server/world/instancevars.h"
#include "libvorn/server/world/mapcells.h"
#include "libvorn/server/world/placement.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"

namespace {

constexpr uint8_t kRunFlags = 0x16;   // procs searched, built-in fallback, result dropped

// The call hands back a counted result that nobody wants here, so its reference is dropped at
// once. A proc id of 0xFFFF means there is none to run.
void RunProcById(const Value& usr, uint16_t proc, const Value& src) {
  if (proc == 0xFFFF) return;
  Value r = CallProcByNameCopied(usr, kRunFlags, proc, src, nullptr, 0, nullptr, nullptr);
  DecRefCount(r);
}

void CallNew(const Value& usr, const Value& thing, const Value* args, uint16_t argc) {
  Value r = CallProcByName(usr, kRunFlags, kPredefNew, thing, args, argc, nullptr, nullptr);
  DecRefCount(r);
}

// The map pop of a placed instance, none when either is missing.
ReducedMapPop* PlacementPop(uint32_t placement) {
  const auto& in = World().instances;
  if (placement == 0xFFFF || placement >= in.size()) return nullptr;
  return GetMapPop(in[placement].mapPop);
}

void RunPlacementInit(const Value& usr, uint32_t placement, const Value& thing) {
  if (ReducedMapPop* pop = PlacementPop(placement)) RunProcById(usr, pop->initProc, thing);
}

// An index past the table yields the largest possible name, so such a node sorts to the end of a
// chain.
uint32_t VarName(uint16_t var) {
  const auto& vv = World().varValues;
  return var < vv.size() ? vv[var].name : 0xFFFFFFFF;
}

// Stores value in the node of var, inserted in name order (after equal names) when missing.
bool PutVar(VarNode** head, uint16_t var, const Value& value) {
  uint32_t name = VarName(var);
  VarNode** link = head;
  // The whole chain is searched by var index before a place is sought by name, because different
  // vars may share a name.
  for (VarNode* n = *head; n; n = n->next) {
    if (n->var == var) {
      AssignValue(&n->value, value);
      return true;
    }
  }
  while (*link && VarName((*link)->var) <= name) link = &(*link)->next;
  // The node starts as null and is linked before the counted store, so AssignValue has a valid old
  // value to replace.
  auto* node = new (std::nothrow) VarNode{var, kNullValue, *link};
  if (!node) {
    ReportOutOfMemory();
    return false;
  }
  *link = node;
  AssignValue(&node->value, value);
  return true;
}

// The pixel offsets of the type's appearance move into the thing: its own appearance is the one
// without offsets, the base keeps them and the offset appearance carries them in whole tiles.
// typeApp is looked up before the record is made: building it may run world code (a mouse
// pointer's icon proc), and no record pointer is held across that.
template <class R>
void SplitTypeAppearance(R* r, uint32_t typeApp) {
  // This one reference ends up with the record: in appearance when the type has no offsets,
  // otherwise in base. That is why both fields are set by plain assignment, while the derived
  // appearances go through AssignAppearanceId. A type with pixelX 8 leaves pixelX 8 in the record,
  // the type's appearance in base, and a copy with offset 0 in appearance and shown.
  IncAppearanceRef(typeApp);
  Appearance* a = GetAppearanceById(typeApp);
  if (!a || (!a->pixelX && !a->pixelY && !a->pixelZ)) {
    r->appearance = typeApp;
    return;
  }
  r->pixelX = a->pixelX, r->pixelY = a->pixelY, r->pixelZ = a->pixelZ;
  r->base = typeApp;
  uint32_t plain = SetAppearancePixelOffsets(typeApp, 0, 0, 0);
  AssignAppearanceId(&r->appearance, plain);
  AssignAppearanceId(&r->shown, plain);
  AssignAppearanceId(&r->offset, SetAppearanceTileOffsets(plain, r->pixelX, r->pixelY, r->pixelZ));
}

Value AreaHolding(const Value& loc) {
  if (loc.type == kValTurf) return MakeValue(AreaOfLoc(kValTurf, loc.data), kValArea);
  if (loc.type == kValArea) return loc;
  return kNullValue;
}

// Gives the lowest matching id. Index 0xFFFF is skipped because callers read that number as "no
// such area".
uint32_t FirstAreaOfType(uint16_t type) {
  for (uint32_t i = 0; i < World().areas.Count(); ++i)
    if (AreaRecord* a = GetArea(i))
      if (a->type == type && i != 0xFFFF) return i;
  return 0xFFFF;
}

// Only a turf can be moved into an area; other locations are left alone.
void GiveLocToArea(const Value& loc, uint32_t area) {
  if (loc.type == kValTurf) SetTurfArea(loc, area);
}

}  // namespace

uint32_t NewObj(const Value& usr, uint16_t type, uint32_t placement, const Value& loc) {
  if (!GetObjectType(type)) return 0xFFFF;
  uint32_t typeApp = GetTypeAppearance(type);
  auto* r = new (std::nothrow) ObjRecord;
  if (!r) {
    ReportOutOfMemory();
    return 0xFFFF;
  }
  // Until a world is loaded the record keeps its default bounds and step size instead of the tile
  // size.
  if (WorldCtx() && WorldCtx()->loaded) {
    r->boundWidth = TileWidth();
    r->boundHeight = TileHeight();
    r->stepSize = TileWidth();
  }
  r->serial = NextSerial();
  uint32_t id = AddObjRecord(r);
  if (id == 0xFFFF) {
    // A record the table did not accept is still owned here and must be deleted.
    delete r;
    return 0xFFFF;
  }
  SplitTypeAppearance(r, typeApp);
  r->type = type;
  r->placement = placement;
  r->dir = GetObjectType(type)->dir;
  r->facing = CardinalFacing(2, r->dir);
  Value self = MakeValue(id, kValObj);
  // An obj is placed before its initial values and settings are applied; NewMob places its mob
  // after them. Init procs of the type therefore already see an obj's location but not a mob's.
  // The record pointer is not used past this point, since world code may delete the obj.
  SetObjLoc(id, loc);
  ApplyTypeVarInits(usr, self, type);
  ApplyBuiltinSettings(2, self, type);
  RunPlacementInit(usr, placement, self);
  return id;
}

uint32_t NewMob(const Value& usr, uint16_t mobType, uint32_t placement, const Value& loc) {
  MobTypeRecord* known = GetMobType(mobType);
  // A bad mob type asks for type 0xFFFF, which yields the default appearance.
  uint32_t typeApp = GetTypeAppearance(known && GetObjectType(known->objectType) ? known->objectType : 0xFFFF);
  auto* r = new (std::nothrow) MobRecord;
  if (!r) {
    ReportOutOfMemory();
    return 0xFFFF;
  }
  InitMobRecord(r);
  uint32_t id = AddMobRecord(r);
  if (id == 0xFFFF) {
    delete r;
    return 0xFFFF;
  }
  // Fetched again, since building the appearance may have run world code since the first lookup.
  MobTypeRecord* mt = GetMobType(mobType);
  // Unlike NewObj, an unknown type does not fail: the caller gets a bare mob with the default
  // appearance, and no placement, initial values or key.
  if (!mt || !GetObjectType(mt->objectType)) {
    AssignAppearanceId(&r->appearance, typeApp);
    return id;
  }
  uint16_t type = mt->objectType;
  // The key is copied now because it is used only after the init procs, when mt may no longer be
  // valid.
  uint32_t key = mt->key;
  r->type = type;
  r->mobType = mobType;
  r->placement = placement;
  r->sight = mt->flags;
  r->seeInDark = mt->see_in_dark;
  r->seeInvisible = mt->see_invisible;
  r->dir = GetObjectType(type)->dir;
  r->facing = CardinalFacing(2, r->dir);
  SplitTypeAppearance(r, typeApp);
  Value self = MakeValue(id, kValMob);
  ApplyTypeVarInits(usr, self, type);
  ApplyBuiltinSettings(3, self, type);
  SetMobLoc(id, loc);
  RunPlacementInit(usr, placement, self);
  // An init proc or the placement may have deleted the mob; its id is returned all the same.
  if (!GetMob(id)) return id;
  uint32_t k = CanonicalKeyString(key);
  if (k == 0xFFFF || k == 0) return id;
  // Holds the canonical key string until the end, through the key assignments below.
  IncStringRef(k);
  uint32_t holder = FindMobByCkey(k);
  if (MobRecord* m = GetMob(id)) {
    // A free key is stored directly. A key held by a mob without a client goes through
    // AssignMobKey, and one held by a mob with a client stays there, leaving the new mob without a
    // key.
    if (holder == 0xFFFF) {
      AssignStringId(&m->key, key);
      AssignStringId(&m->ckey, k);
      NoteMobCkey(id);
    } else if (GetMob(holder)->clientIndex == 0xFFFF) {
      AssignMobKey(id, key, k);
    }
  }
  DecStringRef(k);
  return id;
}

void NewTurf(const Value& usr, uint16_t type, const Value& turf) {
  MapCellRecord* r = GetTurfCell(turf);
  if (!r) {
    RuntimeError("bad loc");
    return;
  }
  if (!GetObjectType(type)) {
    RuntimeError("bad turf");
    return;
  }
  if (r->turfType != 0xFFFF) {
    Value d = CallProcByName(usr, 0x12, kPredefDel, turf, nullptr, 0, nullptr, nullptr);
    DecRefCount(d);
  }
  // The Del may have changed the cell: its record is read only now.
  r = GetTurfCell(turf);
  if (!r) return;
  // Records are shared between cells, so a copy is edited and looked up; writing through r would
  // change other cells too. Clearing mapLoad lets AppearanceTick free the record once no cell uses
  // it.
  MapCellRecord key = *r;
  key.turfType = type;
  key.mapLoad = 0;
  uint32_t typeApp = GetTypeAppearance(type);
  if (typeApp != key.appearance) {
    key.appearance = typeApp;
    RefreshClientsSeeingTurf(turf.data);
  }
  uint16_t index = FindOrAddCellRecord(key);
  // When no record could be found or added, the cell keeps its old one.
  if (index != 0xFFFF) World().cellIndex[turf.data] = index;
  // The turf Value stays the same across the replacement, so the old turf's vars must go before
  // the new type's values are stored.
  if (VarNode** vars = TurfVarsOf(turf.data, false)) FreeVarList(vars);
  ApplyTypeVarInits(usr, turf, type);
}

uint32_t NewArea(const Value& usr, uint16_t type, uint16_t mapPop) {
  uint32_t appearance = AreaTypeAppearance(type);
  auto* r = new (std::nothrow) AreaRecord;
  if (!r) {
    ServerPrintf("Out of memory!\n");
    return 0xFFFF;
  }
  uint32_t id = AddAreaRecord(r);
  if (id == 0xFFFF) {
    delete r;
    return 0xFFFF;
  }
  r->type = type;
  AssignAppearanceId(&r->appearance, appearance);
  // Remembered so that AreaForMapPop finds this area again instead of making another.
  r->mapPop = mapPop;
  ApplyTypeVarInits(usr, MakeValue(id, kValArea), type);
  return id;
}

uint32_t NewDatum(const Value& usr, uint16_t type, uint32_t placement) {
  auto* r = new (std::nothrow) DatumRecord;
  if (!r) {
    ReportOutOfMemory();
    return 0xFFFF;
  }
  uint32_t id = AddDatumRecord(r);
  if (id == 0xFFFF) {
    delete r;
    return 0xFFFF;
  }
  r->type = type;
  ObjectTypeRecord* t = GetObjectType(type);
  if (t) r->flags = t->interface;
  Value self = MakeValue(id, kValDatum);
  ApplyTypeVarInits(usr, self, type);
  // An unknown type still gives a datum, but the placement's init proc is skipped. Only the null
  // test uses t here, so it is not read after world code has run.
  if (t) RunPlacementInit(usr, placement, self);
  return id;
}

uint32_t NewImage(uint32_t appearance, uint16_t type, const Value& loc) {
  auto* r = new (std::nothrow) ImageRecord;
  if (!r) {
    ReportOutOfMemory();
    return 0xFFFF;
  }
  uint32_t id = AddImageRecord(r);
  if (id == 0xFFFF) {
    delete r;
    return 0xFFFF;
  }
  AssignAppearanceId(&r->appearance, appearance);
  r->type = type;
  // A location outside the range from kValTurf to kValArea is replaced by null.
  SetImageLoc(id, loc.type >= kValTurf && loc.type <= kValArea ? loc : kNullValue);
  ApplyTypeVarInits(kNullValue, MakeValue(id, kValImage), type);
  return id;
}

Value NewInstance(const Value& usr, uint8_t kind, uint16_t type, uint32_t placement, const Value* args, uint16_t argc) {
  HardCodedNewProc state;
  state.held[0] = usr;
  Value loc = argc > 0 ? args[0] : kNullValue;
  Value result = kNullValue;
  switch (kind) {
    case kValMobType:
      result = MakeValue(NewMob(usr, type, placement, loc), kValMob);
      // A mob created without a usr becomes the usr of its own New.
      if (!ValueIsTrue(usr)) state.held[0] = result;
      break;
    case kValObjType: result = MakeValue(NewObj(usr, type, placement, loc), kValObj); break;
    case kValTurfType:
      NewTurf(usr, type, loc);
      result = loc;
      break;
    case kValAreaType:
      // Without a location a new area is made each time, even if the type already has one, and New
      // runs on it here.
      if (argc == 0 || !ValueIsTrue(loc)) {
        state.held[1] = MakeValue(NewArea(usr, type, 0xFFFF), kValArea);
        if (ValueIsTrue(state.held[1])) CallNew(state.held[0], state.held[1], nullptr, 0);
        return state.held[1];
      }
      // PlaceAreaAt runs New itself, and only when it had to make the area, so this case returns
      // before the shared call below.
      PlaceAreaAt(usr, type, loc);
      return AreaHolding(loc);
    case kValDatumType: result = MakeValue(NewDatum(usr, type, placement), kValDatum); break;
    case kValImageType: result = MakeValue(NewImage(GetTypeAppearance(type), type, loc), kValImage); break;
    default: return kNullValue;
  }
  state.held[1] = result;
  if (ValueIsTrue(result)) CallNew(state.held[0], result, args, argc);
  // The slot is returned rather than the local copy, because a thing deleted during its New is
  // null there.
  return state.held[1];
}

void PlaceAreaAt(const Value& usr, uint16_t type, const Value& loc) {
  uint32_t area = FirstAreaOfType(type);
  if (area != 0xFFFF) {
    GiveLocToArea(loc, area);
    return;
  }
  area = NewArea(usr, type, 0xFFFF);
  GiveLocToArea(loc, area);
  Value holder = AreaHolding(loc);
  // New runs after the turf has joined the area, and not at all when the location is neither turf
  // nor area.
  if (ValueIsTrue(holder)) CallNew(usr, holder, nullptr, 0);
}

bool AddTurfToAreaOfType(const Value& usr, uint16_t type, const Value& loc) {
  uint32_t area = FirstAreaOfType(type);
  bool made = area == 0xFFFF;
  if (made) area = NewArea(usr, type, 0xFFFF);
  GiveLocToArea(loc, area);
  return made;
}

uint32_t NewAreaWithNew(const Value& usr, uint16_t type) {
  uint32_t area = NewArea(usr, type, 0xFFFF);
  if (area != 0xFFFF) CallNew(usr, MakeValue(area, kValArea), nullptr, 0);
  return area;
}

uint32_t FindOrNewAreaWithNew(const Value& usr, uint16_t type) {
  uint32_t area = FirstAreaOfType(type);
  return area != 0xFFFF ? area : NewAreaWithNew(usr, type);
}

uint32_t AreaForMapPop(const Value& usr, uint16_t mapPop) {
  // Matched by map pop and not by type, so two pops of one area type get separate areas.
  for (uint32_t i = 0; i < World().areas.Count(); ++i)
    if (AreaRecord* a = GetArea(i))
      if (a->mapPop == mapPop) return i;
  ReducedMapPop* pop = GetMapPop(mapPop);
  if (!pop) return NewArea(usr, 0xFFFF, mapPop);
  uint16_t initProc = pop->initProc;
  uint32_t area = NewArea(usr, TypeIdOfData(pop->value.data), mapPop);
  if (area != 0xFFFF && initProc != 0xFFFF) {
    Value r = CallProcByNameCopied(usr, 0x12, initProc, MakeValue(area, kValArea), nullptr, 0, nullptr, nullptr);
    DecRefCount(r);
  }
  return area;
}

Value NewFromMapPop(const Value& usr, uint16_t mapPop, uint32_t placement, const Value& loc) {
  ReducedMapPop* pop = GetMapPop(mapPop);
  if (!pop) return kNullValue;
  uint8_t code = pop->value.type;
  uint16_t type = TypeIdOfData(pop->value.data);
  uint16_t initProc = pop->initProc;
  // With a placement, the constructors run the pop's init proc themselves, before New, so this
  // path must not go on to run it again below.
  if (placement != 0xFFFF) return NewInstance(usr, code, type, placement, &loc, 1);
  Value result = kNullValue;
  switch (code) {
    case kValMobType: result = MakeValue(NewMob(usr, type, 0xFFFF, loc), kValMob); break;
    case kValObjType: result = MakeValue(NewObj(usr, type, 0xFFFF, loc), kValObj); break;
    case kValTurfType:
      NewTurf(usr, type, loc);
      result = loc;
      break;
    case kValAreaType:
      if (!ValueIsTrue(loc)) {
        result = MakeValue(NewArea(usr, type, 0xFFFF), kValArea);
      } else {
        uint32_t area = FirstAreaOfType(type);
        if (area == 0xFFFF) area = NewArea(usr, type, 0xFFFF);
        GiveLocToArea(loc, area);
        result = AreaHolding(loc);
      }
      break;
    case kValDatumType: result = MakeValue(NewDatum(usr, type, 0xFFFF), kValDatum); break;
    case kValImageType: result = MakeValue(NewImage(GetTypeAppearance(type), type, loc), kValImage); break;
    default: return kNullValue;
  }
  if (!ValueIsTrue(result)) return result;
  // The creation reference is held while the init proc runs: a thing deleted there comes back
  // as null, its reference counted by the erasure.
  CountedProcState hold;
  hold.held[0] = result;
  RunProcById(usr, initProc, result);
  return hold.Take();
}

void RepopInstances() {
  // Instances are read by index each time: the procs run here may resize the map.
  for (uint32_t i = 0; i < World().instances.size(); ++i) {
    PlacedInstance& p = World().instances[i];
    if (p.mapPop == 0xFFFF || i == 0xFFFF) continue;
    // Counts down one per pass: a state of 3 becomes 2, then 1, and the third pass creates the
    // instance.
    if (p.repop >= 2) {
      --p.repop;
      continue;
    }
    if (p.repop != 1) continue;
    HardCodedProcState state;
    // Copied out because p may dangle once the creation runs world code.
    Value turf = p.turf;
    state.held[1] = NewFromMapPop(kNullValue, p.mapPop, i, turf);
    bool made = ValueIsTrue(state.held[1]);
    DecRefCount(state.held[1]);
    // A failed creation leaves the state at 1, so the next pass tries again.
    if (made && i < World().instances.size()) World().instances[i].repop = 0;
  }
}

void ApplyTypeVarInits(const Value& usr, const Value& instance, uint16_t type) {
  std::vector<uint16_t> chain = TypeChain(type);
  // Walked from the root down, so a descendant's value for the same var overwrites its ancestor's.
  for (size_t c = chain.size(); c-- > 0;) {
    ObjectTypeRecord* t = GetObjectType(chain[c]);
    if (!t) continue;
    uint16_t settings = t->varSettings, initProc = t->initProc;
    // The settings' words are read afresh at each step, so nothing holds the array across a store.
    for (size_t i = 0;;) {
      IdArrayRecord* list = GetIdArray(settings);
      if (!list || !list->elements || i + 1 >= list->count) break;
      const uint32_t* words = list->elements;
      uint32_t count = list->count;
      uint16_t var = (uint16_t)words[i];
      uint16_t code = (uint16_t)words[i + 1];
      // Each entry is a var, a value code and one or two data words. A value of two words, code
      // included, advances i by 3, and one of three words by 4; data words past the end read as 0.
      int more = ValueWordCount((uint8_t)code) - 1;
      uint16_t d1 = i + 2 < count ? (uint16_t)words[i + 2] : 0;
      uint16_t d2 = more == 2 && i + 3 < count ? (uint16_t)words[i + 3] : 0;
      i += 2 + more;
      if (VarNode** head = InstanceVarChain(instance, true)) PutVar(head, var, ValueFromWords(code, d1, d2));
    }
    RunProcById(usr, initProc, instance);
  }
}

void ApplyBuiltinVarInits(const Value& client, uint16_t type) { ApplyBuiltinSettings(5, client, type); }

bool SetInstanceVar(const Value& instance, uint32_t name, const Value& value) {
  // The chain is looked up without creating one, so a failed set leaves no empty chain behind.
  Value type = TypePathOfValue(instance);
  return SetRecordVar(instance, InstanceVarChain(instance, false),
                      type.type == kValObjType ? TypeIdOfData(type.data) : 0xFFFFFFFFu, name, value);
}

bool SetRecordVar(const Value& instance, VarNode** head, uint32_t type, uint32_t name, const Value& value) {
  // A var that already has a node is stored without consulting the declarations; only a first
  // assignment needs FindDeclaredVar.
  if (VarNode* n = AssignedVarNode(head ? *head : nullptr, name)) {
    AssignValue(&n->value, value);
    return true;
  }
  if (const DeclaredVarEntry* e = FindDeclaredVar(type, name)) {
    if (!e->global) {
      uint16_t var = e->var;
      // The chain is created only now, when a declared instance var really has to be stored.
      if (!head) head = InstanceVarChain(instance, true);
      if (head && PutVar(head, var, value)) return true;
      RuntimeError(nullptr);
      return false;
    }
    // A global goes to the shared table; an index past its end falls through to the undefined
    // variable report.
    if (e->var < WorldGlobals.size()) {
      AssignValue(&WorldGlobals[e->var], value);
      return true;
    }
  }
  uint32_t path = GetTypePath(instance);
  ServerPrintf("Undefined variable %s/var/%s\n", path != 0xFFFF && IsLiveString(path) ? GetStringText(path) : "",
               IsLiveString(name) ? GetStringText(name) : "");
  RuntimeError(nullptr);
  return false;
}
