/*
 * Runs the built-in deletion of objs, mobs, areas and datums as one fixed sequence: block
 * re-entry, empty the container, cut the links to other records, free the vars, delete the record
 * and its slot, and last erase the references still held. Steps in between may run world code that
 * deletes the same thing, so records are looked up again after them and the deletion state is
 * asked whether the thing still exists. Emptying a container leads back into DelObj and DelMob
 * through a shared work list, which only the outermost call drains.
 */
#include "libvorn/server/world/deletion.h"

#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/changestamp.h"
#include "libvorn/server/world/creation.h"
#include "libvorn/server/world/mapcells.h"
#include "libvorn/server/world/placement.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/worldrsc.h"

namespace {

void* RecordOf(const Value& v) {
  switch (v.type) {
    case kValObj: return GetObj(v.data);
    case kValMob: return GetMob(v.data);
    case kValArea: return GetArea(v.data);
    default: return nullptr;
  }
}

// A count may carry the deletion marker on top of the real references: kDeletionMarker + 3 and
// plain 3 both give 3, and anything negative gives 0.
uint32_t RefsLessMarker(int32_t refs) {
  if (refs >= kDeletionMarker) refs -= kDeletionMarker;
  return refs > 0 ? (uint32_t)refs : 0;
}

// Frees a var chain taken off its record, dropping each Value's reference (which may run world
// code: the record is not touched again here).
void FreeVars(VarNode* v) {
  // The link and the value are copied and the node freed before DecRefCount, so code run by that
  // call cannot reach a half-freed node.
  while (v) {
    VarNode* next = v->next;
    Value held = v->value;
    delete v;
    DecRefCount(held);
    v = next;
  }
}

// Images attached to a deleted atom lose their loc (no reference changes).
void DetachImages(IdListNode** images) {
  for (IdListNode* n = *images; n; n = n->next)
    if (ImageRecord* im = GetImage(n->id)) im->loc = kNullValue;
  IdListFree(images);
}

// The contents that EmptyContainer hands to the built-in deletion, drained by the outermost
// call, so that nested containers are deleted one after another rather than one inside another.
std::vector<Value> pendingContents;
bool draining = false;

// With a box holding a bag that holds a coin, deleting the box drains the bag; the bag's own
// EmptyContainer only pushes the coin and returns, the bag's deletion finishes, and then the loop
// pops the coin.
void DeleteContained(const Value& thing) {
  pendingContents.push_back(thing);
  if (draining) return;
  draining = true;
  while (!pendingContents.empty()) {
    // Copied and popped first, because the deletion below may push more entries and move the
    // vector's storage.
    Value next = pendingContents.back();
    pendingContents.pop_back();
    if (next.type == kValObj)
      DelObj(next.data);
    else
      DelMob(next.data);
  }
  draining = false;
}

uint32_t FirstObjOf(const Value& c) { return FirstObjInside(c.type, c.data); }
uint32_t FirstMobOf(const Value& c) { return FirstMobInside(c.type, c.data); }

bool IsContainer(const Value& c) {
  return c.type == kValTurf || c.type == kValObj || c.type == kValMob || c.type == kValArea;
}

}  // namespace

HardCodedDelProcState::HardCodedDelProcState(Value thing) {
  held[1] = thing;
  record = RecordOf(thing);
}

// The base class goes first, since the test reads held[1] after the base has dealt with the erased
// value. Once record is null, the deletion functions stop at their next check.
void HardCodedDelProcState::EraseRef(Value erased) {
  HardCodedProcState::EraseRef(erased);
  if (!ValueIsTrue(held[1])) record = nullptr;
}

void EmptyContainer(const Value& container) {
  HardCodedProcState state;
  state.held[0] = container;
  // A reference into the state rather than a copy: when the container is erased while its contents
  // go, the IsContainer tests below see the change and end the loops.
  const Value& c = state.held[0];
  if (WorldLoaded()) {
    // One budget covers both phases. It ends the loop even when Del procs keep putting things back
    // into the container.
    int budget = 65535;
    for (int phase = 0; phase < 2; ++phase) {
      while (IsContainer(c) && --budget > 0) {
        bool obj = phase == 0;
        uint32_t id = obj ? FirstObjOf(c) : FirstMobOf(c);
        if (id == 0xFFFF) break;
        if (obj)
          SetObjLoc(id, kNullValue);
        else
          SetMobLoc(id, kNullValue);
        // The thing may have lost its record during the move, and then there is nothing left to
        // call Del on.
        if (obj ? !GetObj(id) : !GetMob(id)) continue;
        CallDel(kNullValue, MakeValue(id, obj ? kValObj : kValMob));
      }
      if (budget <= 0) break;
    }
  }
  // This pass runs no Del procs of the things themselves. It takes what the first pass left, or
  // all the contents when the world is not loaded.
  for (int phase = 0; phase < 2; ++phase)
    while (IsContainer(c)) {
      bool obj = phase == 0;
      uint32_t id = obj ? FirstObjOf(c) : FirstMobOf(c);
      if (id == 0xFFFF) break;
      if (obj)
        SetObjLoc(id, kNullValue);
      else
        SetMobLoc(id, kNullValue);
      // A thing that did not leave (it refused, or is being deleted further up) is not taken again.
      if ((obj ? FirstObjOf(c) : FirstMobOf(c)) == id) break;
      DeleteContained(MakeValue(id, obj ? kValObj : kValMob));
    }
}

void DelObj(uint32_t obj) {
  NoteWorldChange();
  Value self = MakeValue(obj, kValObj);
  HardCodedDelProcState state(self);
  WorldTables& w = World();
  if (!state.record || w.objs.Mark(obj) != 0) return;
  // Set before any world code can run, so that a nested DelObj of the same obj returns at the mark
  // test above.
  w.objs.SetMark(obj, CurrentFreeMark());
  EmptyContainer(self);
  StopWalking(self);
  if (!state.record) return;
  SetObjLoc(obj, kNullValue);
  ObjRecord* r = GetObj(obj);
  if (!r || !state.record) return;
  if (r->placement < w.instances.size()) w.instances[r->placement].repop = 1;
  DetachImages(&r->images);
  // The chain is taken off the record first, so code run while the values are dropped finds an obj
  // without vars instead of freed nodes.
  VarNode* vars = r->vars;
  r->vars = nullptr;
  FreeVars(vars);
  if (!(r = GetObj(obj)) || !state.record) return;
  for (uint32_t* a : {&r->appearance, &r->shown, &r->base, &r->offset}) ReleaseAppearanceId(a);
  // Read now because the record goes on the next line, while EraseObject needs the count after the
  // slot is gone.
  uint32_t refs = RefsLessMarker(r->refs);
  delete r;
  RemoveObjSlot(obj);
  EraseObject(self, refs);
}

void DelMob(uint32_t mob) {
  NoteWorldChange();
  Value self = MakeValue(mob, kValMob);
  HardCodedDelProcState state(self);
  WorldTables& w = World();
  if (!state.record || w.mobs.Mark(mob) != 0) return;
  w.mobs.SetMark(mob, CurrentFreeMark());
  EmptyContainer(self);
  StopWalking(self);
  if (!state.record) return;
  MobRecord* r = GetMob(mob);
  if (!r) return;
  if (r->placement < w.instances.size()) w.instances[r->placement].repop = 1;
  // Kept in a local, as the client is let go only after the record has been deleted.
  uint16_t client = r->clientIndex;
  SetMobLoc(mob, kNullValue);
  if (!(r = GetMob(mob)) || !state.record) return;
  // Groups: out of every group that holds the mob, then its own members let go.
  for (IdListNode* n = r->idLists[1]; n; n = n->next)
    if (MobRecord* other = GetMob(n->id)) IntListRemove(&other->idLists[0], mob);
  for (IdListNode* n = r->idLists[0]; n; n = n->next)
    if (MobRecord* member = GetMob(n->id)) IntListRemove(&member->idLists[1], mob);
  for (auto& list : r->idLists) IdListFree(&list);
  DetachImages(&r->images);
  VarNode* vars = r->vars;
  r->vars = nullptr;
  FreeVars(vars);
  if (!(r = GetMob(mob)) || !state.record) return;
  for (uint32_t* a : {&r->appearance, &r->shown, &r->base, &r->offset}) ReleaseAppearanceId(a);
  uint32_t key = r->key, ckey = r->ckey;
  // Cleared before the string references are dropped, so the record no longer names strings it has
  // given up.
  r->key = r->ckey = 0xFFFF;
  if (key != 0xFFFF) DecStringRef(key);
  if (ckey != 0xFFFF) DecStringRef(ckey);
  if (!(r = GetMob(mob)) || !state.record) return;
  uint32_t refs = RefsLessMarker(r->refs);
  delete r;
  RemoveMobSlot(mob);
  EraseObject(self, refs);
  if (client != 0xFFFF && GetLink(client)) {
    DecClientRef(client);
    if (!ServerRebooting()) KickClient(client, 1);
  }
}

void DelArea(uint32_t area) {
  Value self = MakeValue(area, kValArea);
  HardCodedDelProcState state(self);
  AreaRecord* r = GetArea(area);
  if (!r) return;
  bool running = WorldLoaded();
  uint32_t replacement = 0xFFFF;
  bool moving = false;
  Value firstTurf = kNullValue;
  if (running) {
    // Called for its effect on the record, whose firstTurf is read after a new lookup.
    AreaFirstTurf(area);
    r = GetArea(area);
    if (r && r->firstTurf.type == kValTurf) {
      firstTurf = r->firstTurf;
      moving = true;
      WorldResources* rec = EnsureWorldResources();
      uint16_t defaultType = rec ? rec->area : 0xFFFF;
      // Turfs pass to an area of the world's default type. An area that is itself of that type
      // gets no replacement, and its turfs end up with area 0xFFFF.
      if (r->type != defaultType) {
        if (defaultType != 0xFFFF) replacement = FindOrNewAreaWithNew(kNullValue, defaultType);
      }
    }
  }
  EmptyContainer(self);
  if (!state.record || !(r = GetArea(area))) return;
  VarNode* vars = r->vars;
  r->vars = nullptr;
  FreeVars(vars);
  if (!(r = GetArea(area)) || !state.record) return;
  ReleaseAppearanceId(&r->appearance);
  uint32_t refs = RefsLessMarker(r->refs);
  if (moving && refs) --refs;
  delete r;
  RemoveAreaSlot(area);
  if (moving) {
    WorldTables& w = World();
    for (uint32_t cell = firstTurf.data; cell < w.cells; ++cell) {
      MapCellRecord* c = GetMapCell(cell);
      if (!c || c->area != area) continue;
      // Cells refer to records by index and may share one, so a changed copy is looked up or added
      // and the cell pointed at it. Editing the record in place would change other cells too.
      MapCellRecord key = *c;
      key.area = replacement;
      key.mapLoad = 0;
      key.chainNext = 0xFFFF;
      uint16_t index = FindOrAddCellRecord(key);
      if (index != 0xFFFF) w.cellIndex[cell] = index;
      RefreshClientsSeeingTurf(cell);
    }
  }
  EraseObject(self, refs);
}

void DeleteDatum(uint32_t datum) {
  DatumRecord* r = GetDatum(datum);
  if (!r || (r->flags & kDatumBeingDeleted)) return;
  // Plays the part that the mark plays for objs and mobs: a nested call for this datum returns at
  // the test above.
  r->flags |= kDatumBeingDeleted;
  VarNode* vars = r->vars;
  r->vars = nullptr;
  FreeVars(vars);
  if (!(r = GetDatum(datum))) return;
  uint32_t refs = RefsLessMarker(r->refs);
  delete r;
  RemoveDatumSlot(datum);
  EraseObject(MakeValue(datum, kValDatum), refs);
}

void HardCodedDel(const Value& thing) {
  switch (thing.type) {
    case kValObj: DelObj(thing.data); break;
    case kValMob: DelMob(thing.data); break;
    case kValArea: DelArea(thing.data); break;
    case kValDatum: DeleteDatum(thing.data); break;
    case kValImage: DeleteImage(thing.data); break;
    default: break;
  }
}
