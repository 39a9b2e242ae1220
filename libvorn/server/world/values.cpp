/*
 * Raises and drops the reference counts behind Values, and starts the deletion of what runs out of
 * references. IncCountedRef and DecCountedRef pick the record by the counted kind of the Value's
 * type code; the field, array and node helpers go through them, and AssignMobKey applies the same
 * holding rules to mobs, clients and key strings. A drop can run world code, so a record pointer
 * taken before a drop has to be looked up again by id. Nested DeleteList calls share listFrames,
 * so that lists dying within a running deletion join its work.
 */
#include "libvorn/server/world/values.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/refobject.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/valuetree.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"

namespace {

constexpr uint32_t kNameLogin = 5, kNameLogout = 6;

// The Del protocol of an obj, mob or datum whose count just reached zero.
void StartDel(const Value& thing) { CallDel(kNullValue, thing); }

}  // namespace

void IncCountedRef(const Value& v) {
  switch (ValueCountedOnOf(v.type)) {
    case kCountedObj:
      if (ObjRecord* r = GetObj(v.data))
        ++r->refs;
      else
        ReportBadRef(kValObj, v.data, "IncRefCount");
      break;
    case kCountedMob:
      // The id 0xFFFF stands for no mob and passes without a report; another id that finds no
      // record is reported.
      if (MobRecord* r = GetMob(v.data))
        ++r->refs;
      else if (v.data != 0xFFFF)
        ReportBadRef(kValMob, v.data, "IncRefCount");
      break;
    case kCountedArea:
      IncAreaRef(v.data);
      break;
    case kCountedClient:
      IncClientRef(v.data);
      break;
    case kCountedString:
      IncStringRef(v.data);
      break;
    case kCountedImage:
      IncImageRef(v.data);
      break;
    case kCountedList:
      if (ListRecord* r = GetList(v.data))
        ++r->refs;
      else
        ReportBadRef(kValList, v.data, "IncRefCount");
      break;
    case kCountedSavefile:
      IncRefCount(SavefileId(v.data));
      break;
    case kCountedDatum:
      if (DatumRecord* r = GetDatum(v.data))
        ++r->refs;
      else
        ReportBadRef(kValDatum, v.data, "IncRefCount");
      break;
    case kCountedSavefileBuffer:
      if (SavefileBufRecord* r = GetSavefileBuf(v.data)) {
        // The buffer holds its savefile and path only while it is itself referenced: going from 0
        // to 1 takes both references, going from 1 to 2 takes none. DeallocateSavefileBuf gives
        // them back when the count is used up.
        if (r->refs++ == 0) {
          IncRefCount(SavefileId(r->savefile));
          IncStringRef(r->path);
        }
      }
      break;
    case kCountedAppearance:
      IncAppearanceRef(v.data);
      break;
    case kCountedHeapObject:
      if (RefObject* o = RefObjectOfHandleChecked(v.data))
        RefObjectAddRef(o);
      else
        ReportBadRef(kValHeapObject, v.data, "IncRefCount");
      break;
    case kCountedNone:
      break;
  }
}

// The count falls even when no world is loaded, but only a loaded world starts the Del; otherwise
// the obj stays in its table with count 0.
void DecObjRef(uint32_t id) {
  ObjRecord* r = GetObj(id);
  if (!r) {
    if (id != 0xFFFF) ReportBadRef(kValObj, id, "DecRefCount");
    return;
  }
  if (--r->refs == 0 && WorldLoaded()) StartDel(Value{kValObj, {0, 0, 0}, id});
}

void DecMobRef(uint32_t id) {
  MobRecord* r = GetMob(id);
  if (!r) {
    if (id != 0xFFFF) ReportBadRef(kValMob, id, "DecRefCount");
    return;
  }
  // A mob that still has a key outlives its last reference, so a player's mob is not deleted just
  // because nothing else names it.
  if (--r->refs == 0 && WorldLoaded() && r->key == 0xFFFF) StartDel(Value{kValMob, {0, 0, 0}, id});
}

void DecCountedRef(const Value& v) {
  switch (ValueCountedOnOf(v.type)) {
    case kCountedObj:
      DecObjRef(v.data);
      break;
    case kCountedMob:
      DecMobRef(v.data);
      break;
    case kCountedArea:
      DecAreaRef(v.data);
      break;
    case kCountedClient:
      DecClientRef(v.data);
      break;
    case kCountedString:
      DecStringRef(v.data);
      break;
    case kCountedImage:
      if (ImageRecord* r = GetImage(v.data)) {
        if (--r->refs == 0 && WorldLoaded()) DeleteImage(v.data);
      } else if (v.data != 0xFFFF) {
        ReportBadRef(kValImage, v.data, "DecRefCount");
      }
      break;
    case kCountedList:
      if (ListRecord* r = GetList(v.data)) {
        // List 0 stays in place at count zero and only leaves a log line; other lists are deleted
        // at once.
        if (--r->refs == 0 && WorldLoaded()) {
          if (v.data == 0)
            DebugPrintf("Temp list dropped!\n");
          else
            DeleteList(v.data);
        }
      } else if (v.data != 0xFFFF) {
        ReportBadRef(kValList, v.data, "DecRefCount");
      }
      break;
    case kCountedSavefile:
      DecRefCount(SavefileId(static_cast<uint16_t>(v.data)));
      break;
    case kCountedDatum:
      if (DatumRecord* r = GetDatum(v.data)) {
        if (--r->refs == 0 && WorldLoaded()) StartDel(Value{kValDatum, {0, 0, 0}, v.data});
      } else if (v.data != 0xFFFF) {
        ReportBadRef(kValDatum, v.data, "DecRefCount");
      }
      break;
    case kCountedSavefileBuffer:
      DeallocateSavefileBuf(v.data);
      break;
    case kCountedAppearance:
      DeallocateAppearance(v.data);
      break;
    case kCountedHeapObject:
      if (RefObject* o = RefObjectOfHandleChecked(v.data))
        RefObjectRelease(o);
      else
        ReportBadRef(kValHeapObject, v.data, "DecRefCount");
      break;
    case kCountedNone:
      break;
  }
}

// This is one drop, not an unconditional free: with a count of 2 it only lowers it to 1. Unlike
// the drops of lists and images, the release at zero does not wait for a loaded world.
void DeallocateSavefileBuf(uint32_t id) {
  auto& b = World().savefileBufs;
  if (id >= b.size()) return;
  SavefileBufRecord* r = b[id];
  if (!r) return;
  if (--r->refs > 0) return;
  DecRefCount(SavefileId(r->savefile));
  r->savefile = 0xFFFF;
  ReleaseStringId(&r->path);
  // The drops above can run nothing that frees the buffer, but keep the slot rule of the table.
  if (b[id] != r) {
    DebugPrintf("Invalid call to DeallocateSavefileBuf(%u).\n", (unsigned)id);
    b[id] = nullptr;
    return;
  }
  delete r;
  b[id] = nullptr;
}

// The field is emptied before the drop, so it never names a string that the drop has just freed.
void ReleaseStringId(uint32_t* field) {
  uint32_t id = *field;
  *field = 0xFFFF;
  DecStringRef(id);
}

void AssignStringId(uint32_t* field, uint32_t id) {
  uint32_t old = *field;
  *field = id;
  // The new id is counted before the old one is dropped, because both may be the same: a string
  // held once goes 1, 2, 1 and not 1, 0, which would free it while the field still names it.
  IncStringRef(id);
  DecStringRef(old);
}

void ClearValue(Value* field) {
  Value old = *field;
  *field = kNullValue;
  // The drop comes last, since it may run world code that reads this field or frees what contains
  // it; nothing touches the field afterwards.
  DecRefCount(old);
}

// Taking v by value matters: the argument may be a copy of the very field being overwritten, and
// it must survive the store.
void AssignValue(Value* field, Value v) {
  IncRefCount(v);
  Value old = *field;
  *field = v;
  DecRefCount(old);
}

void IncRefValues(const Value* values, uint32_t count) {
  while (count > 0) {
    const Value& v = values[--count];
    if (ValueCountedOnOf(v.type) != kCountedNone) IncRefCount(v);
  }
}

// The elements still show their old Values afterwards though their references are gone, so the
// caller must discard or overwrite the array. ReleaseValues is the form for an array that stays in
// use.
void DecRefValues(const Value* values, uint32_t count) {
  while (count > 0) {
    const Value& v = values[--count];
    if (ValueCountedOnOf(v.type) != kCountedNone) DecRefCount(v);
  }
}

int ReleaseValues(Value* values, uint32_t count) {
  while (count > 0) {
    Value& v = values[--count];
    // Counted elements go through ClearValue, so world code run by the drop finds this slot
    // already null; uncounted ones are simply overwritten.
    if (ValueCountedOnOf(v.type) != kCountedNone) ClearValue(&v);
    else v = kNullValue;
  }
  return 0;
}

// The result is null both for a count of 0 and when memory is short, so a caller has to look at
// count to tell them apart.
Value* CopyValuesWithRefs(const Value* values, uint32_t count, uint32_t n) {
  if (count == 0) return nullptr;
  auto* copy = (Value*)malloc((size_t)count * sizeof(Value));
  if (!copy) {
    ReportOutOfMemory();
    return nullptr;
  }
  memcpy(copy, values, (size_t)count * sizeof(Value));
  // A larger n is cut to count. With count 5 and n 3, elements 2, 1 and 0 gain a reference while 3
  // and 4 are bare copies, which must not be released as if they were held.
  IncRefValues(copy, n < count ? n : count);
  return copy;
}

void FreeVarList(VarNode** head) {
  // The head is read again on each pass and the node is unlinked and freed before its Value is
  // dropped, so world code run by the drop meets a list that is whole.
  while (VarNode* n = *head) {
    *head = n->next;
    Value v = n->value;
    delete n;
    DecRefCount(v);
  }
}

// A result of 0 is ambiguous: the id names nothing, the count is zero, or the code is one not
// handled here, such as a string.
int32_t GetRefCount(uint8_t code, uint32_t id) {
  switch (code) {
    case kValObj: if (ObjRecord* r = GetObj(id)) return r->refs; break;
    case kValMob: if (MobRecord* r = GetMob(id)) return r->refs; break;
    case kValArea: if (AreaRecord* r = GetArea(id)) return r->refs; break;
    case kValImage: if (ImageRecord* r = GetImage(id)) return r->refs; break;
    case kValList: if (ListRecord* r = GetList(id)) return r->refs; break;
    case kValDatum: if (DatumRecord* r = GetDatum(id)) return r->refs; break;
    case kValHeapObject: if (RefObject* o = RefObjectOfHandleChecked(id)) return o->count; break;
    default: break;
  }
  return 0;
}

// ---- player keys ----

bool AssignMobKey(uint32_t m, uint32_t k, uint32_t ck) {
  if (k == 0xFFFF || !IsLiveString(k) || GetString(k)->text[0] == 0) k = 0xFFFF;
  uint16_t c = FindClientByCKey(ck);
  MobRecord* mob = GetMob(m);
  uint16_t cur = mob ? mob->clientIndex : 0xFFFF;

  // Here b becomes the mob that holds this player now: the connected client's mob if it has one,
  // else a mob found by the canonical key.
  uint32_t b = 0xFFFF;
  Link* clink = c != 0xFFFF ? GetLink(c) : nullptr;
  if (clink && ValueIsTrue(clink->mob))
    b = clink->mob.type == kValMob ? clink->mob.data : 0xFFFF;
  else if (ck != 0xFFFF)
    b = FindMobByCkey(ck);
  MobRecord* bm = GetMob(b);
  // With the same mob and the same client already bound, nothing is changed, not even the key
  // text.
  if (bm && b == m && bm->clientIndex == c) return true;

  // These temporary references keep both strings and the client alive while the old holders let go
  // of them below; they are returned after the new mob has its own.
  IncStringRef(k);
  IncStringRef(ck);
  if (c != 0xFFFF) IncClientRef(c);

  bool movedFrom = false;
  // The previous mob gives up its client, then its key, then its canonical key. It is looked up
  // before each step because the drop before may have deleted it.
  if (bm && b != m) {
    uint16_t bc = bm->clientIndex;
    bm->clientIndex = 0xFFFF;
    DecClientRef(bc);
    if ((bm = GetMob(b))) {
      ReleaseStringId(&bm->key);
      if ((bm = GetMob(b))) ReleaseStringId(&bm->ckey);
    }
    movedFrom = true;
  }
  // Mob m was run by another client. That client's mob is cleared before the kick, so the link no
  // longer names m when the client goes.
  if (cur != 0xFFFF && cur != c) {
    if (Link* curLink = GetLink(cur)) ClearValue(&curLink->mob);
    DecClientRef(cur);
    KickClient(cur, 0);
    if ((mob = GetMob(m))) mob->clientIndex = 0xFFFF;
    cur = 0xFFFF;
  }
  if ((mob = GetMob(m))) {
    AssignStringId(&mob->key, k);
    if ((mob = GetMob(m))) AssignStringId(&mob->ckey, ck);
    NoteMobCkey(m);
    // When c already runs m, its reference is in place and must not be taken twice.
    if ((mob = GetMob(m)) && c != 0xFFFF && c != cur) {
      mob->clientIndex = c;
      IncClientRef(c);
      SetClientMob(c, Value{kValMob, {0, 0, 0}, m});
    }
  }

  DecStringRef(k);
  DecStringRef(ck);
  if (c != 0xFFFF) DecClientRef(c);

  // Without a connected client only the key has moved, so neither Logout nor Login is called.
  if (c == 0xFFFF) return true;
  // Moving a connected player from mob 7 to mob 12 gives b = 7 and m = 12: Logout runs on 7, then
  // Login on 12 if it still exists. Both run after the binding is complete, and their results are
  // dropped at once.
  if (movedFrom) {
    Value bv{kValMob, {0, 0, 0}, b};
    DecRefCount(CallProcByName(bv, 0x12, kNameLogout, bv, nullptr, 0, nullptr, nullptr));
  }
  if (GetMob(m)) {
    Value mv{kValMob, {0, 0, 0}, m};
    DecRefCount(CallProcByName(mv, 0x12, kNameLogin, mv, nullptr, 0, nullptr, nullptr));
  }
  return true;
}

bool AssignMobKeyText(uint32_t mob, uint32_t key) { return AssignMobKey(mob, key, CanonicalKeyString(key)); }

// ---- list deletion ----

namespace {

// One list being taken apart. A list of 3 items starts with next at 3, releases items 2, 1 and 0,
// and is freed when next is 0.
struct ListFrame {
  ListRecord* list;
  uint32_t next;   // items still to release: [0, next)
};

std::vector<ListFrame>* listFrames = nullptr;   // the running cascade, none outside one

}  // namespace

void DeleteList(uint32_t id) {
  ListRecord* r = GetList(id);
  if (!r) return;
  // Erasing the remaining references can itself end the list, hence the second lookup. A list
  // already under the deletion marker skips this step.
  if (r->refs != 0 && r->refs != kDeletionMarker) {
    EraseObject(Value{kValList, {0, 0, 0}, id}, (uint32_t)r->refs);
    if (!(r = GetList(id))) return;
  }
  World().lists.Clear(id);
  bool outermost = listFrames == nullptr;
  std::vector<ListFrame> frames;
  if (outermost) listFrames = &frames;
  // The frame goes in before the associations are dropped, so lists that die with those land above
  // it and are finished before its items.
  listFrames->push_back({r, r->count});
  ValueTreeFree(&r->assoc);
  if (!outermost) return;
  // Each item drop may push the frame of a list it kills; that list is finished before the
  // next item of the outer one, as a recursive deletion would do.
  while (!frames.empty()) {
    ListFrame& f = frames.back();
    if (f.next > 0) {
      // The index is lowered first, because ClearValue may push a frame and move the vector's
      // storage, after which f is no longer valid.
      --f.next;
      // The array goes with the list: only counted items need their release.
      Value& item = f.list->items[f.next];
      if (ValueCountedOnOf(item.type) != kCountedNone) ClearValue(&item);
      continue;
    }
    ListRecord* done = f.list;
    frames.pop_back();
    free(done->items);
    delete done;
  }
  // The pointer names a local vector of the outermost call, so it has to be reset before that call
  // returns.
  listFrames = nullptr;
}
