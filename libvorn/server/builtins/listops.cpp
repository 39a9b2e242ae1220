// The operations on list-like values: one descriptor per list kind (what its elements are and
// which of reading, writing, appending, removing and cutting it allows), the element sequence of
// every kind, and on those the length, indexing, append, remove, copy, cut, find and the set
// operators. Ordinary lists (code 15) take the direct paths; views work on their owner.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/builtinvars.h"
#include "libvorn/server/builtins/builtinvars_internal.h"
#include "libvorn/server/builtins/locationlist.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/savefile/sfile_value.h"
#include "libvorn/server/session/clientsettings.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/images.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/placement.h"
#include "libvorn/server/world/setters.h"
#include "libvorn/server/world/world_services.h"

namespace {

// The storage behind a list-like value. The switches below branch on it instead of on the value
// codes, so several codes that keep their elements in the same place share one case. A code that
// KindOf doesn't know gets kNotList, and the operations either report an error for it or answer 0.
enum Family : uint8_t {
  kNotList,
  kOrdinary,
  kArgs,
  kVerbs,
  kClientVerbs,
  kSavefileDir,
  kTurfContents,
  kThingContents,   // objs and mobs
  kAreaContents,
  kWorldContents,
  kGroup,
  kVars,
  kOverlays,
  kUnderlays,
  kEmpty,           // images and image contents
  kClientImages,
  kClientScreen,
};

// Only ListCut reads this flag, and only after its own path for ordinary lists has returned. Args,
// client verbs, world contents, groups, vars and the empty kinds go without it, so cutting one of
// those reports an error before anything is removed.
enum KindFlag : uint8_t {
  kCanCut = 0x1,
};

struct ListKind {
  Family family;
  uint8_t flags;
};

// A container and its contents view land in the same family: a turf value indexes and appends just
// as its contents view does, and a savefile value as its current directory view. A new list code
// needs a case here, and in OwnerOf as well when it is a view that belongs to something else.
ListKind KindOf(uint8_t code) {
  switch (code) {
    case kValList: return {kOrdinary, kCanCut};
    case kValArgs: return {kArgs, 0};
    case kValMobVerbs: case kValObjVerbs: case kValTurfVerbs: case kValAreaVerbs: case kValImageVerbs:
      return {kVerbs, kCanCut};
    case kValClientVerbs: return {kClientVerbs, 0};
    case kValSavefileDir: case kValSavefile: return {kSavefileDir, kCanCut};
    case kValTurf: case kValTurfContents: return {kTurfContents, kCanCut};
    case kValObj: case kValMob: case kValObjContents: case kValMobContents: return {kThingContents, kCanCut};
    case kValArea: case kValAreaContents: return {kAreaContents, kCanCut};
    case kValWorld: case kValWorldContents: return {kWorldContents, 0};
    case kValMobGroup: return {kGroup, 0};
    case kValMobVars: case kValObjVars: case kValTurfVars: case kValAreaVars: case kValClientVars:
    case kValDatumVars: case kValImageVars: case kValSavefileVars: case kValTextVars:
      return {kVars, 0};
    case kValMobOverlays: case kValObjOverlays: case kValTurfOverlays: case kValAreaOverlays: case kValImageOverlays:
      return {kOverlays, kCanCut};
    case kValMobUnderlays: case kValObjUnderlays: case kValTurfUnderlays: case kValAreaUnderlays:
    case kValImageUnderlays:
      return {kUnderlays, kCanCut};
    case kValImage: case kValImageContents: return {kEmpty, 0};
    case kValClientImages: return {kClientImages, kCanCut};
    case kValClientScreen: return {kClientScreen, kCanCut};
    default: return {kNotList, 0};
  }
}

// The thing a view belongs to.
Value OwnerOf(const Value& list) {
  // A view carries its owner's id in its data, so only the type has to be exchanged. The default
  // returns the value unchanged, which is right for a plain obj, mob, turf or area used as a list:
  // it is its own owner.
  switch (list.type) {
    case kValMobVerbs: case kValMobContents: case kValMobOverlays: case kValMobUnderlays: case kValMobGroup:
      return MakeValue(list.data, kValMob);
    case kValObjVerbs: case kValObjContents: case kValObjOverlays: case kValObjUnderlays:
      return MakeValue(list.data, kValObj);
    case kValTurfVerbs: case kValTurfContents: case kValTurfOverlays: case kValTurfUnderlays:
      return MakeTurfValue(list.data);
    case kValAreaVerbs: case kValAreaContents: case kValAreaOverlays: case kValAreaUnderlays:
      return MakeValue(list.data, kValArea);
    case kValImageVerbs: case kValImageOverlays: case kValImageUnderlays: case kValImageContents:
      return MakeValue(list.data, kValImage);
    case kValClientVerbs: case kValClientImages: case kValClientScreen: return MakeValue(list.data, kValClient);
    case kValSavefileDir: return MakeValue(list.data, kValSavefile);
    default: return list;
  }
}

// The runtime error of a list operation: with a running proc it aborts it; without one it only
// reports and the caller returns its failure value.
bool Fail(const char* message) {
  // The constant false lets a caller report and leave in one statement, either directly or as the
  // left side of a comma that yields its own failure value.
  RuntimeError(message);
  return false;
}

// The error is already reported when this returns null, so callers just leave. Code that wants to
// stay quiet about a dead list, such as ListValueLength and Elements, calls GetList itself.
ListRecord* Ordinary(const Value& list) {
  ListRecord* l = GetList(list.data);
  if (!l) Fail("bad list");
  return l;
}

ProcInstance* ArgsInstance(uint32_t serial) {
  // An args value holds the serial of its proc instance, not a pointer. The search runs from the
  // current context up through its callers, so the args can be reached only while that proc is on
  // this chain. Later the value reads as an empty list, and writing to it is out of bounds.
  for (ExecContext* c = Interp.currentContext; c; c = c->caller)
    if (c->proc && c->proc->serial == serial) return c->proc;
  return nullptr;
}

// The appearance of a view's owner, and the field of the owner that holds it.
uint32_t OwnerAppearance(const Value& owner) {
  // An image has its appearance in its own record and is looked up here directly. 0xFFFF stands
  // for no appearance.
  if (owner.type == kValImage) {
    ImageRecord* im = GetImage(owner.data);
    return im ? im->appearance : 0xFFFF;
  }
  return GetAppearance(owner);
}

// The id array a verbs, overlays or underlays view shows.
uint32_t ViewArray(const Value& list, Family f) {
  // Underlays are the fallback of the last test, so this must be called only for the verbs,
  // overlays and underlays families.
  Appearance* a = GetAppearanceById(OwnerAppearance(OwnerOf(list)));
  if (!a) return 0xFFFF;
  return f == kVerbs || f == kClientVerbs ? a->verbs : f == kOverlays ? a->overlays : a->underlays;
}

// Appends to out and leaves it as it was when the array doesn't exist. A record that has an
// elements array is read through that, one without it through ids.
void ArrayIds(uint32_t array, std::vector<uint32_t>& out) {
  IdArrayRecord* r = GetIdArrayIds(array);
  if (!r) return;
  for (uint32_t i = 0; i < r->count; ++i) out.push_back(r->elements ? r->elements[i] : r->ids[i]);
}

// The range test has to come before the narrowing cast: an id of 0x10001 would otherwise be cut
// down to 1 and reach another client's link.
Link* ClientOf(const Value& list) { return list.data <= 0xFFFF ? GetLink((uint16_t)list.data) : nullptr; }

// The result points into the client's link and is null when there is none. Any family but
// kClientImages gives the screen set, so callers pass only the two client families.
ValueSet* SetOf(const Value& list, Family f) {
  Link* l = ClientOf(list);
  if (!l) return nullptr;
  return f == kClientImages ? &l->images : &l->screen;
}

// Objs come before mobs, and that order fixes the index of each element in a contents view. The
// counter n ends the walk after 0x1000000 steps, so a chain that links back to itself cannot hang
// the server.
void ChainInto(uint8_t code, uint32_t id, std::vector<Value>& out) {
  for (uint32_t o = FirstObjInside(code, id), n = 0; o != 0xFFFF && n < 0x1000000; o = NextObj(o), ++n)
    out.push_back(MakeValue(o, kValObj));
  for (uint32_t m = FirstMobInside(code, id), n = 0; m != 0xFFFF && n < 0x1000000; m = NextMob(m), ++n)
    out.push_back(MakeValue(m, kValMob));
}

// Every element of a list-like value in order, without references; false when the kind has no
// readable elements (its error is the caller's).
bool Elements(const Value& list, std::vector<Value>& out) {
  // The values are a snapshot that holds no references. A caller that goes on to run world code or
  // release values must count them first or hold them through a list. Args whose proc has ended
  // and views without an id array count as readable but empty, while a dead list or a client
  // without a link gives false.
  Family f = KindOf(list.type).family;
  switch (f) {
    case kOrdinary: {
      ListRecord* l = GetList(list.data);
      if (!l) return false;
      out.assign(l->items, l->items + l->count);
      return true;
    }
    case kArgs: {
      ProcInstance* p = ArgsInstance(list.data);
      if (p) out.assign(p->args, p->args + p->argCount);
      return true;
    }
    case kVerbs: case kClientVerbs: case kOverlays: case kUnderlays: {
      std::vector<uint32_t> ids;
      ArrayIds(ViewArray(list, f), ids);
      for (uint32_t id : ids) out.push_back(MakeValue(id, f == kVerbs || f == kClientVerbs ? kValProc : kValAppearance));
      return true;
    }
    case kSavefileDir: {
      uint32_t n = CountDirEntries(list.data);
      for (uint32_t i = 0; i < n; ++i) out.push_back(MakeValue(GetDirEntryName(list.data, i), kValText));
      return true;
    }
    case kTurfContents: {
      ChainInto(kValTurf, list.data, out);
      // Contents kept apart from the obj and mob chains follow them, so they get the highest
      // indices of the turf.
      Value* extra = nullptr;
      uint32_t n = 0;
      if (GetTurfExtraContents(list.data, &extra, &n)) out.insert(out.end(), extra, extra + n);
      return true;
    }
    case kThingContents:
      ChainInto(list.type == kValObj || list.type == kValObjContents ? kValObj : kValMob, list.data, out);
      return true;
    case kAreaContents: {
      // The area's turfs, each with what stands on it, then what the area holds itself: the
      // contents a loop over the area walks.
      OwnedLocList all;
      LocContentsList(MakeValue(list.data, kValArea), all.View(), 0);
      out.assign(all.items, all.items + all.count);
      return true;
    }
    case kWorldContents: {
      // Mobs, objs, areas and turfs follow each other in this order, and empty table slots are
      // skipped, so an index is not an id: with mobs 0 and 2 alive and slot 1 empty, mob 2 is
      // element 2. Each call builds the whole sequence, one value per map cell included.
      const WorldTables& w = World();
      for (uint32_t i = 0; i < w.mobs.Count(); ++i) if (w.mobs.Get(i)) out.push_back(MakeValue(i, kValMob));
      for (uint32_t i = 0; i < w.objs.Count(); ++i) if (w.objs.Get(i)) out.push_back(MakeValue(i, kValObj));
      for (uint32_t i = 0; i < w.areas.Count(); ++i) if (w.areas.Get(i)) out.push_back(MakeValue(i, kValArea));
      for (uint32_t cell = 0; cell < w.cells; ++cell) out.push_back(MakeTurfValue(cell));
      return true;
    }
    case kGroup: {
      MobRecord* m = GetMob(list.data);
      for (IdListNode* n = m ? m->idLists[0] : nullptr; n; n = n->next) out.push_back(MakeValue(n->id, kValMob));
      return true;
    }
    case kVars: {
      // The names are gathered in a scratch list, copied out, and the list is released again. When
      // no list can be allocated the view reads as empty instead of failing.
      Value owner = builtinvars::VarsViewOwner(list);
      uint32_t temp = AllocateList(0);
      if (temp == 0xFFFF) return true;
      Value tv = MakeValue(temp, kValList);
      CollectVarNames(owner, temp);
      if (ListRecord* l = GetList(temp)) out.assign(l->items, l->items + l->count);
      // The names are strings that the owner's type or the predefined table keep alive.
      DecRefCount(tv);
      return true;
    }
    case kEmpty: return true;
    case kClientImages: case kClientScreen: {
      ValueSet* set = SetOf(list, f);
      if (!set) return false;
      for (BagItem* it = set->entries.FirstSlot(); it; it = set->entries.NextSlot(it))
        out.push_back(QZListItem::Of(it)->key);
      return true;
    }
    default: return false;
  }
}

// The common bounds rule of ranges: false (reported) when out of bounds; *from, *to 0-based.
bool Range(uint32_t len, uint32_t start, uint32_t end, uint32_t* from, uint32_t* to) {
  // Positions are 1-based and the end is exclusive; 0 means the first item for start and one past
  // the last for end. With 5 items, start 2 and end 4 give from 1 and to 3, which is items 2 and
  // 3. Start 6 is still accepted and gives an empty range, start 7 is an error. An end before the
  // start also gives an empty range, with to equal to from.
  if (start == 0) start = 1;
  if (start - 1 > len || (end != 0 && end - 1 > len)) return Fail("list index out of bounds");
  if (end == 0) end = len + 1;
  *from = start - 1;
  *to = end - 1 > start - 1 ? end - 1 : start - 1;
  return true;
}

// The caller keeps its own references to the items; the list adds one for each counted item. On
// failure the error has been reported and the result is null, so callers test the type for
// kValList.
Value NewListOf(const Value* items, uint32_t n) {
  uint32_t id = AllocateList(n);
  ListRecord* l = GetList(id);
  if (!l) {
    Fail("Out of resources!");
    return kNullValue;
  }
  // The new list's items are nulls: each takes its value and a reference.
  for (uint32_t i = 0; i < n; ++i) {
    l->items[i] = items[i];
    if (ValueCountedOnOf(items[i].type) != kCountedNone) IncRefCount(items[i]);
  }
  return MakeValue(id, kValList);
}

// Compares type and raw data, so two numbers match only when their data is the same. ListFind uses
// the looser ValuesEquivalent, and the association scan uses SameKey.
bool SameIdentity(const Value& a, const Value& b) { return a.type == b.type && a.data == b.data; }

// The move of an obj, mob or image into a container (or out of every one, for null); false when
// it was refused.
bool MoveInto(const Value& thing, const Value& loc) {
  // Only objs, mobs and images can be moved; any other value gives false, which the callers turn
  // into their error. An image first leaves its old place and gets a new one only when the
  // target's code lies between kValTurf and kValArea, so a null target just takes it off the map.
  switch (thing.type) {
    case kValObj: return SetObjLoc(thing.data, loc);
    case kValMob: return SetMobLoc(thing.data, loc);
    case kValImage:
      ClearImageLoc(thing.data);
      if (loc.type >= kValTurf && loc.type <= kValArea) SetImageLoc(thing.data, loc);
      return true;
    default: return false;
  }
}

}  // namespace

// Reports no error: a dead list, ended args or a value that is not a list have length 0. The kinds
// handled before the last lines are counted in place, while the others build their whole element
// sequence, so a loop should not ask for the length of such a view on each pass.
uint32_t ListValueLength(const Value& list) {
  ListKind k = KindOf(list.type);
  if (k.family == kOrdinary) {
    ListRecord* l = GetList(list.data);
    return l ? l->count : 0;
  }
  if (k.family == kNotList) return 0;
  if (k.family == kArgs) {
    ProcInstance* p = ArgsInstance(list.data);
    return p ? p->argCount : 0;
  }
  if (k.family == kClientImages || k.family == kClientScreen) {
    ValueSet* set = SetOf(list, k.family);
    uint32_t n = 0;
    for (BagItem* it = set ? set->entries.FirstSlot() : nullptr; it; it = set->entries.NextSlot(it)) ++n;
    return n;
  }
  std::vector<Value> items;
  Elements(list, items);
  return (uint32_t)items.size();
}

// The result is borrowed: no reference is added for the caller. ListReadIndexed adds one for
// callers that keep the value.
Value ListGetItem(const Value& list, uint32_t index) {
  ListKind k = KindOf(list.type);
  switch (k.family) {
    case kOrdinary: {
      ListRecord* l = Ordinary(list);
      if (!l) return kNullValue;
      // The unsigned subtraction covers both ends with one test: index 0 wraps to 0xFFFFFFFF,
      // which is at least any count. The same form guards the other index checks in this file.
      if (index - 1 >= l->count) return Fail("list index out of bounds"), kNullValue;
      return l->items[index - 1];
    }
    case kNotList: return Fail("cannot read from list"), kNullValue;
    case kEmpty: return Fail("list index out of bounds"), kNullValue;
    case kClientImages: case kClientScreen: {
      ValueSet* set = SetOf(list, k.family);
      if (!set) return Fail("cannot read from list"), kNullValue;
      // The free list is rebuilt before a changed set is addressed by slot. Clearing the mark lets
      // a run of reads pay for this once, until something marks the set as changed again.
      if (set->changed) {
        set->entries.RebuildFreeList();
        set->changed = false;
      }
      BagItem* it = index ? set->entries.ItemAtSlot(index - 1) : nullptr;
      if (!it || it->IsFree()) return Fail("list index out of bounds"), kNullValue;
      return QZListItem::Of(it)->key;
    }
    default: break;
  }
  std::vector<Value> items;
  if (!Elements(list, items)) return Fail("cannot read from list"), kNullValue;
  if (index - 1 >= items.size()) {
    // Reading past the end of a living mob's group gives null without an error. The error is left
    // for a group whose mob is gone.
    if (k.family == kGroup && GetMob(list.data)) return kNullValue;
    return Fail("list index out of bounds"), kNullValue;
  }
  Value v = items[index - 1];
  if ((k.family == kTurfContents || k.family == kThingContents || k.family == kAreaContents) && !ValueIsTrue(v))
    return Fail("list index out of bounds"), kNullValue;
  return v;
}

// Only ordinary lists, args and savefile directories can be written by position. Views of
// contents, overlays and the like change through append and remove instead.
void ListSetItem(const Value& list, uint32_t index, const Value& value) {
  switch (KindOf(list.type).family) {
    case kOrdinary: {
      ListRecord* l = Ordinary(list);
      if (!l) return;
      if (index - 1 >= l->count) return (void)Fail("list index out of bounds");
      // The association belongs to the old item, so it is dropped before the item is replaced;
      // otherwise the tree would keep a key that the write took out of this position. The list is
      // then looked up and its bounds tested again, since the removal may have freed or shortened
      // it.
      if (l->assoc) ValueTreeRemove(&l->assoc, l->items[index - 1]);
      if ((l = GetList(list.data)) && index - 1 < l->count) AssignValue(&l->items[index - 1], value);
      return;
    }
    case kArgs: {
      ProcInstance* p = ArgsInstance(list.data);
      if (!p || index - 1 >= p->argCount) return (void)Fail("list index out of bounds");
      AssignValue(&p->args[index - 1], value);
      return;
    }
    case kSavefileDir:
      if (!RenameDirEntry(list.data, index - 1, builtinvars::TextIdOf(value)))
        Fail("cannot write to indexed value in this type of list");
      return;
    default: Fail("cannot write to indexed value in this type of list"); return;
  }
}

// The order of the tests decides what a key means. A text key on a savefile loads that entry, and
// on a vars view it reads the variable. A number is a position in any kind of list, so it never
// reaches the associations here. Any other key of an ordinary list is looked up in its
// associations, where a missing one gives null. The results that reach the end carry a new
// reference that the caller must release.
Value ListReadIndexed(const Value& list, const Value& index) {
  Value out = kNullValue;
  if (index.type == kValText && list.type == kValSavefile) return LoadSavefileValue(list.data, index.data);
  if (index.type == kValText && KindOf(list.type).family == kVars) {
    out = ReadBuiltinVar(builtinvars::VarsViewOwner(list), index.data);
  } else if (index.type == kValNumber) {
    out = ListGetItem(list, ClampToUInt(ValueNumber(index)));
  } else if (list.type == kValList) {
    ListRecord* l = Ordinary(list);
    if (!l) return kNullValue;
    ValueTreeNode* n = l->assoc ? ValueTreeFind(l->assoc, index) : nullptr;
    out = n ? n->value : kNullValue;
  } else {
    Fail("bad index");
    return kNullValue;
  }
  IncRefCount(out);
  return out;
}

// The caller gets a borrowed value and must use or count it before it changes the container.
Value ReadListElement(const Value& container, const Value& key) {
  Value v = ListReadIndexed(container, key);
  // The element keeps a holder of its own for the caller's read (its container).
  DecRefCount(v);
  return v;
}

void WriteListElement(const Value& container, const Value& key, const Value& value) {
  StoreIndexed(container, key, value);
}

namespace {

// The reference is taken before the array can move and given back when growing fails. The list's
// id is passed along because the record has to be looked up again after ResizeList.
void AppendOrdinary(ListRecord* l, uint32_t id, const Value& value) {
  IncRefCount(value);
  uint32_t n = l->count;
  if (n < l->capacity) {
    // Room left by an earlier growth: the slot past the count is null.
    l->items[n] = value;
    l->count = n + 1;
    return;
  }
  // Appends grow the array by half again, so that a list built item by item costs linear time.
  uint32_t room = n < 8 ? 8 : n + n / 2;
  if (room < n || room > 0x7FFFFFFF / sizeof(Value)) room = n + 1;
  ResizeList(l, room);
  l = GetList(id);
  // ResizeList reports nothing itself, so a count that differs from the requested room is the sign
  // that it failed.
  if (!l || l->count != room) {
    DecRefCount(value);
    Fail("Out of resources!");
    return;
  }
  // The resize counted the spare slots as items. The count is put back to the items really held,
  // and the slots beyond it stay null for the quick path of later appends.
  l->count = n + 1;
  l->items[n] = value;
}

}  // namespace

// What appending does depends on the kind: an ordinary list stores the value with a reference of
// its own, a contents view moves the thing into its owner, and a savefile directory creates an
// entry of that name.
void ListAppend(const Value& list, const Value& value) {
  // A plain list with room: the item goes in at once.
  if (list.type == kValList) {
    ListRecord* l = GetList(list.data);
    if (l && l->count < l->capacity) {
      if (ValueCountedOnOf(value.type) != kCountedNone) IncRefCount(value);
      l->items[l->count++] = value;
      return;
    }
  }
  Family f = KindOf(list.type).family;
  switch (f) {
    case kOrdinary: {
      ListRecord* l = Ordinary(list);
      if (l) AppendOrdinary(l, list.data, value);
      return;
    }
    case kTurfContents: case kThingContents: {
      Value owner = OwnerOf(list);
      if (!MoveInto(value, owner)) Fail("cannot append to list");
      return;
    }
    case kAreaContents:
      // A turf isn't moved into an area but assigned to it, which takes it out of the area it was
      // in. Objs, mobs and images go through MoveInto as for the other containers.
      if (value.type == kValTurf) {
        SetTurfArea(value, list.data);
        return;
      }
      if (!MoveInto(value, MakeValue(list.data, kValArea))) Fail("cannot append to list");
      return;
    case kVerbs: case kClientVerbs: {
      Value owner = OwnerOf(list);
      if (value.type != kValProc || !AddAtomVerb(owner.type, owner.data, value)) Fail("wrong type of value for list");
      return;
    }
    case kSavefileDir: {
      uint32_t name = builtinvars::TextIdOf(value);
      if (!MakeSavefilePath(list.data, name)) Fail("cannot append to list");
      return;
    }
    case kGroup: {
      MobRecord* m = GetMob(list.data);
      if (!m || value.type != kValMob || !GetMob(value.data)) return;
      // A group holds a mob once, and new members go to the front: adding mob 4 and then mob 7
      // gives the order 7, 4. A value that isn't a living mob is ignored without an error.
      if (!IntListContains(m->idLists[0], value.data)) IntListPrepend(&m->idLists[0], value.data);
      return;
    }
    case kOverlays: case kUnderlays: {
      Value owner = OwnerOf(list);
      if (f == kOverlays) AddAtomOverlay(owner.type, owner.data, value.type, value.data);
      else AddAtomUnderlay(owner.type, owner.data, value.type, value.data);
      return;
    }
    case kClientImages: {
      if (!SetOf(list, f) || value.type != kValImage) return (void)Fail("wrong type of value for list");
      AddClientImage((uint16_t)list.data, value);
      return;
    }
    case kClientScreen:
      // Only objs and mobs can stand on a player's screen.
      if (list.data > 0xFFFF || !AddScreenObject(value, (uint16_t)list.data)) Fail("wrong type of value for list");
      return;
    default: Fail("cannot append to list"); return;
  }
}

// Whether something was removed is told only for ordinary lists, verbs, savefile directories and
// groups. Contents, overlays, underlays, client images and the screen give false even when the
// value left, so the result can't be used as a test for those.
bool ListRemove(const Value& list, const Value& value) {
  Family f = KindOf(list.type).family;
  switch (f) {
    case kOrdinary: {
      ListRecord* l = Ordinary(list);
      if (!l) return false;
      // The scan starts at the end, so of several equal items the last one goes: removing a from
      // (a, b, a) cuts position 3 and leaves (a, b).
      for (uint32_t i = l->count; i-- > 0;)
        if (SameIdentity(l->items[i], value)) {
          ListCut(list, i + 1, i + 2);
          return true;
        }
      return false;
    }
    case kTurfContents: case kThingContents: case kAreaContents: {
      Value owner = OwnerOf(list);
      if (f == kAreaContents && value.type == kValTurf) {
        // The turf is taken out only if it lies in this very area; otherwise the removal would
        // strip it from another one.
        if (AreaOfLoc(kValTurf, value.data) == owner.data) SetTurfArea(value, 0xFFFF);
        return false;
      }
      Value loc = GetLoc(value);
      // The thing must stand in this owner before it is moved to null. Without the test, removing
      // something from one container's contents would pull it out of whatever other container
      // holds it. A thing that is elsewhere is left alone without an error.
      if (!SameIdentity(GetTrueLoc(loc.type, loc.data), owner) &&
          !(owner.type == kValArea && loc.type == kValArea && loc.data == owner.data))
        return false;
      if (!MoveInto(value, kNullValue)) Fail("cannot remove from list");
      return false;
    }
    case kVerbs: case kClientVerbs: {
      Value owner = OwnerOf(list);
      return RemoveAtomVerb(owner.type, owner.data, value);
    }
    case kSavefileDir: return RemoveSavefilePath(list.data, builtinvars::TextIdOf(value));
    case kGroup: {
      MobRecord* m = GetMob(list.data);
      return m && value.type == kValMob && IntListRemove(&m->idLists[0], value.data);
    }
    case kOverlays: case kUnderlays: {
      Value owner = OwnerOf(list);
      if (f == kOverlays) RemoveAtomOverlay(owner.type, owner.data, value.type, value.data);
      else RemoveAtomUnderlay(owner.type, owner.data, value.type, value.data);
      return false;
    }
    case kClientImages:
      // The client hears of the image's removal with its next update.
      if (list.data <= 0xFFFF) RemoveClientImage((uint16_t)list.data, value);
      return false;
    case kClientScreen:
      if (list.data <= 0xFFFF) RemoveScreenObject(value, (uint16_t)list.data);
      return false;
    default: Fail("cannot remove from list"); return false;
  }
}

// The result is a new ordinary list whatever the source was, so a copied view no longer follows
// its owner. On failure it is null with the error reported.
Value ListCopy(const Value& list, uint32_t start, uint32_t end) {
  Family f = KindOf(list.type).family;
  if (f == kOrdinary) {
    ListRecord* l = Ordinary(list);
    if (!l) return kNullValue;
    uint32_t from, to;
    if (!Range(l->count, start, end, &from, &to)) return kNullValue;
    std::vector<Value> items(l->items + from, l->items + to);
    Value copy = NewListOf(items.data(), (uint32_t)items.size());
    if (copy.type != kValList) return kNullValue;
    // The record is looked up again because building the copy allocated a list. Only keys inside
    // the copied range bring their associations along, each with a new reference to its value.
    l = GetList(list.data);
    if (l && l->assoc)
      for (const Value& key : items)
        if (ValueTreeNode* n = ValueTreeFind(l->assoc, key)) {
          ListRecord* c = GetList(copy.data);
          if (ValueTreeNode* added = c ? ValueTreeFindOrAdd(&c->assoc, key) : nullptr) {
            added->value = n->value;
            IncRefCount(added->value);
          }
        }
    return copy;
  }
  std::vector<Value> items;
  if (f == kNotList || !Elements(list, items)) {
    Fail("cannot read from list");
    return kNullValue;
  }
  // A group ignores start and end and is copied whole, so no range given for it is out of bounds.
  if (f == kGroup) return NewListOf(items.data(), (uint32_t)items.size());
  uint32_t from, to;
  if (!Range((uint32_t)items.size(), start, end, &from, &to)) return kNullValue;
  return NewListOf(items.data() + from, to - from);
}

// Positions follow Range: cutting 2 to 4 from (a, b, c, d, e) leaves (a, d, e). An empty range
// returns without touching the list.
void ListCut(const Value& list, uint32_t start, uint32_t end) {
  ListKind k = KindOf(list.type);
  if (k.family == kOrdinary) {
    ListRecord* l = Ordinary(list);
    if (!l) return;
    uint32_t from, to;
    if (!Range(l->count, start, end, &from, &to) || to <= from) return;
    if (l->assoc) {
      // Cutting everything frees the whole association tree at once. A partial cut removes the
      // keys one by one from the end, and looks the list up again after each because a removal may
      // have freed it.
      if (from == 0 && to == l->count) ValueTreeFree(&l->assoc);
      else
        for (uint32_t i = to; i-- > from;) {
          ValueTreeRemove(&l->assoc, l->items[i]);
          if (!(l = GetList(list.data))) return;
        }
    }
    // The cut items leave the array before their references go (their Del may look at the list).
    std::vector<Value> cut(l->items + from, l->items + to);
    std::move(l->items + to, l->items + l->count, l->items + from);
    uint32_t n = l->count - (to - from);
    // The slots past the new end still show values that have moved down or now belong to cut.
    // Nulling them means that no value sits in two places when the array shrinks.
    for (uint32_t i = n; i < l->count; ++i) l->items[i] = kNullValue;
    ResizeList(l, n);
    for (size_t i = cut.size(); i-- > 0;) DecRefCount(cut[i]);
    return;
  }
  if (!(k.flags & kCanCut)) return (void)Fail("special list may not be cut");
  // Removing from a view changes the view itself, so its elements are first copied into a list
  // that keeps them referenced. The removals then work from that snapshot, last element first,
  // through ListRemove, so each kind applies its own rules.
  Value copy = ListCopy(list, start, end);
  if (copy.type != kValList) return;
  CountedProcState hold;   // the copy's reference, released when the removals are done
  hold.held[0] = copy;
  if (ListRecord* c = GetList(copy.data)) {
    std::vector<Value> items(c->items, c->items + c->count);
    for (size_t i = items.size(); i-- > 0;) ListRemove(list, items[i]);
  }
}

// The result is a 1-based position, or 0 for nothing found. Unlike ListRemove, an ordinary list is
// searched from the front and compared with ValuesEquivalent, so the two may settle on different
// items.
uint32_t ListFind(const Value& list, const Value& value, uint32_t start, uint32_t end) {
  Family f = KindOf(list.type).family;
  if (f == kClientImages || f == kClientScreen) {
    ValueSet* set = SetOf(list, f);
    if (!set) return 0;
    QZListItem probe;
    probe.key = value;
    // The set finds the item by its key but not its position, so the slots are then walked to
    // count up to it. When the key isn't in the set, it is null, no slot equals it, and the loop
    // ends in 0.
    BagItem* it = set->entries.Find(&probe);
    // The slot index of an item is its place in its block array.
    uint32_t slot = 0;
    for (BagItem* s = set->entries.FirstSlot(); s; s = set->entries.NextSlot(s), ++slot)
      if (s == it) return slot + 1;
    return 0;
  }
  std::vector<Value> items;
  if (f == kNotList || !Elements(list, items)) return 0;
  // Start 0 and 1 both mean the first item, and a start past the end just finds nothing. The end
  // is stricter: with 3 items, end 4 covers them all and end 5 is an error.
  uint32_t from = start < 1 ? 0 : start - 1;
  uint32_t to = (uint32_t)items.size();
  if (end != 0) {
    if (end - 1 > items.size()) return Fail("list index out of bounds"), 0;
    to = end - 1;
  }
  for (uint32_t i = from; i < to; ++i)
    if (ValuesEquivalent(items[i], value)) return i + 1;
  return 0;
}

namespace {

// A copy of other's elements as a new list, held with its reference while the operator runs.
struct CopyHold {
  explicit CopyHold(const Value& other) {
    // Copying first matters when both operands are the same list, or views of the same owner: the
    // operator would otherwise read what it is changing. A value that isn't a list is held as
    // null, so Items is empty and the operator adds or removes nothing on its account.
    hold.held[0] = IsListLikeCode(other.type) || other.type == kValList ? ListCopy(other, 1, 0) : kNullValue;
  }
  const Value& Copy() const { return hold.held[0]; }
  // A plain array of the copied items, so that a loop over it isn't disturbed when the copy itself
  // is changed. The held list is what keeps the values alive, so the array must not outlive this
  // object.
  std::vector<Value> Items() const {
    const Value& copy = Copy();
    ListRecord* l = copy.type == kValList ? GetList(copy.data) : nullptr;
    return l ? std::vector<Value>(l->items, l->items + l->count) : std::vector<Value>();
  }
  CountedProcState hold;
};

// Associations are carried over only when both sides are ordinary lists. If the target already
// associates the key with something, the source's value replaces it.
void AppendWithAssocs(const Value& list, const Value& source, const std::vector<Value>& items) {
  ListRecord* src = source.type == kValList ? GetList(source.data) : nullptr;
  bool assocs = list.type == kValList && src && src->assoc;
  for (const Value& v : items) {
    ListAppend(list, v);
    if (!assocs) continue;
    // The source is looked up again after each append, since adding to a view can move things and
    // change other lists.
    src = GetList(source.data);
    if (ValueTreeNode* n = src ? ValueTreeFind(src->assoc, v) : nullptr) {
      // ListSetAssoc takes over the reference it is given, so the source's node needs one of its
      // own to remain.
      IncRefCount(n->value);
      ListSetAssoc(list, v, n->value);
    }
  }
}

}  // namespace

// An ordinary list compares by identity, while the views go through ListFind and its looser
// comparison.
void ListAddUnique(const Value& list, const Value& value) {
  if (list.type == kValList) {
    ListRecord* l = Ordinary(list);
    if (!l) return;
    for (uint32_t i = 0; i < l->count; ++i)
      if (SameIdentity(l->items[i], value)) return;
    AppendOrdinary(l, list.data, value);
    return;
  }
  if (!ListFind(list, value, 1, 0)) ListAppend(list, value);
}

// Adding a list to itself doubles it once: (a, b) becomes (a, b, a, b), because the items come
// from the copy and not from the growing list.
void ListAddList(const Value& list, const Value& other) {
  CopyHold c(other);
  AppendWithAssocs(list, c.Copy(), c.Items());
}

bool ListRemoveList(const Value& list, const Value& other) {
  CopyHold c(other);
  bool any = false;
  // The removal stands to the left of the or, so it runs for each item even after any has become
  // true. Each item takes away one occurrence: (a, a, b) without (a) leaves (a, b).
  for (const Value& v : c.Items()) any = ListRemove(list, v) || any;
  return any;
}

// Each item of the list cancels one equal item of the copied operand, and what is left is
// appended. For (a, b) and (b, c, c) the b is cancelled and the result is (a, b, c, c): repeats
// within the operand are kept.
void ListUnionList(const Value& list, const Value& other) {
  CopyHold c(other);
  CopyHold mine(list);
  for (const Value& v : mine.Items()) ListRemove(c.Copy(), v);
  AppendWithAssocs(list, c.Copy(), c.Items());
}

// Works by exclusion: the copy of the list loses what the operand holds, and what remains in it is
// then removed from the list itself. For (a, b, c) and (b, c, d) the copy shrinks to (a), so the
// list ends as (b, c). An operand that isn't a list empties the list.
void ListIntersectList(const Value& list, const Value& other) {
  CopyHold c(list);
  CopyHold o(other);
  for (const Value& v : o.Items()) ListRemove(c.Copy(), v);
  for (const Value& v : c.Items()) ListRemove(list, v);
}

void ListIntersectValue(const Value& list, const Value& value) {
  if (list.type == kValList) {
    ListRecord* l = Ordinary(list);
    if (!l) return;
    uint32_t found = 0xFFFFFFFF;
    // The loop goes down to 0 without stopping, so found ends as the lowest matching index and the
    // first occurrence is the one kept.
    for (uint32_t i = l->count; i-- > 0;)
      if (SameIdentity(l->items[i], value)) found = i;
    if (found == 0xFFFFFFFF) {
      ListCut(list, 1, 0);
      return;
    }
    // The tail is cut before the head so that found stays valid for the second cut. For (a, b, c,
    // b) and b, found is 1: cutting from 3 leaves (a, b), then cutting 1 to 2 leaves (b).
    ListCut(list, found + 2, 0);
    ListCut(list, 1, found + 1);
    return;
  }
  CopyHold c(list);
  for (const Value& v : c.Items())
    if (!SameIdentity(v, value)) ListRemove(list, v);
}

// The items found only in the operand must be worked out in d before the list changes. For (a, b)
// and (b, c), d becomes (c), the list loses b, and appending d gives (a, c).
void ListXorList(const Value& list, const Value& other) {
  CopyHold c(other);
  CopyHold d(c.Copy());
  CopyHold mine(list);
  for (const Value& v : mine.Items()) ListRemove(d.Copy(), v);
  for (const Value& v : c.Items()) ListRemove(list, v);
  AppendWithAssocs(list, d.Copy(), d.Items());
}

// The new contents are copied before the cut, because other may be this very view or depend on it
// and would be empty afterwards. Associations are not carried over.
void ListAssignContents(const Value& view, const Value& other) {
  CopyHold c(other);
  ListCut(view, 1, 0);
  for (const Value& v : c.Items()) ListAppend(view, v);
}

// ---- associations ----

void ListSetAssoc(const Value& list, const Value& key, const Value& value) {
  // Takes over the caller's reference to value: it is either stored or released, also when the
  // list is gone. A key that isn't in the list yet is appended by ListAssocAdd.
  ListRecord* l = list.type == kValList ? GetList(list.data) : nullptr;
  if (!l) {
    DecRefCount(value);
    Fail("bad list");
    return;
  }
  if (ValueTreeNode* n = l->assoc ? ValueTreeFind(l->assoc, key) : nullptr) {
    // The new value is in place before the old reference goes, because releasing it may run world
    // code that reads this list.
    Value old = n->value;
    n->value = value;
    DecRefCount(old);
    return;
  }
  ListAssocAdd(list.data, key, value);
}

namespace {

// Whether an item is the key as the association scan sees it (-0 and +0 alike).
bool SameKey(const Value& a, const Value& b) {
  if (a.type != b.type) return false;
  return a.type == kValNumber ? CompareValueKeys(a, b) == 0 : a.data == b.data;
}

}  // namespace

// The caller must have found that the key has no node yet, and hands over its reference to value.
// A value stored here does not replace an older one under release.
void ListAssocAdd(uint32_t list, const Value& key, const Value& value) {
  ListRecord* l = GetList(list);
  if (!l) {
    DecRefCount(value);
    Fail("bad list");
    return;
  }
  bool present = false;
  // Every item that has a node is found by the tree; an item without one needs the scan.
  if (!l->assoc || ValueTreeSize(l->assoc) != l->count)
    for (uint32_t i = l->count; i-- > 0 && !present;) present = SameKey(l->items[i], key);
  if (!present) {
    AppendOrdinary(l, list, key);
    l = GetList(list);
    // AppendOrdinary reports a failure but returns nothing, so the last item is checked to see
    // whether the key arrived. If not, no node is made and the value's reference is released.
    if (!l || !l->count || !SameKey(l->items[l->count - 1], key)) {
      DecRefCount(value);
      return;
    }
  }
  ValueTreeNode* n = ValueTreeFindOrAdd(&l->assoc, key);
  if (!n) {
    DecRefCount(value);
    Fail("Out of resources!");
    return;
  }
  n->value = value;
}

// Collects repeated values under one key. Accumulating 1, 2 and 3 stores first 1, then a list of
// (1, 2), then appends 3 to that list. If the first value is itself list-like, the later ones are
// appended to it. The caller's reference to value is used up in each case.
void ListAssocAccumulate(uint32_t list, const Value& key, const Value& value) {
  ListRecord* l = GetList(list);
  ValueTreeNode* n = l && l->assoc ? ValueTreeFind(l->assoc, key) : nullptr;
  if (!n) return ListAssocAdd(list, key, value);
  if (IsListLikeCode(n->value.type)) {
    Value target = n->value;
    ListAppend(target, value);
    DecRefCount(value);
    return;
  }
  Value pair[2] = {n->value, value};
  Value both = NewListOf(pair, 2);
  // The pair list has counted both values for itself, so the caller's reference can go. The node
  // is looked up again afterwards, since the allocation and the release may have changed the list;
  // if the node has gone, the new list is released too.
  DecRefCount(value);
  l = GetList(list);
  n = l && l->assoc ? ValueTreeFind(l->assoc, key) : nullptr;
  if (!n || both.type != kValList) {
    DecRefCount(both);
    return;
  }
  Value old = n->value;
  n->value = both;
  DecRefCount(old);
}

// ---- typesof ----

namespace {

void AppendToList(uint32_t list, const Value& v) {
  if (ListRecord* l = GetList(list)) AppendOrdinary(l, list, v);
}

}  // namespace

// Mob types have a table of their own with other ids. They are noted during the pass and appended
// after the other types, the whole table once. TypesOf filters mob types itself and so doesn't
// send them here.
void AddSubtypesToList(uint32_t type, uint32_t list) {
  const auto& types = World().objectTypes;
  bool mobs = false;
  for (uint32_t t = 0; t < types.size(); ++t) {
    if (!TypeChainHas((uint16_t)t, (uint16_t)type)) continue;
    uint8_t code = TypeValueCode(t);
    if (code == kValMobType) {
      mobs = true;
      continue;
    }
    AppendToList(list, MakeValue(t, code));
  }
  if (mobs)
    for (uint32_t m = 0; m < World().mobTypes.size(); ++m) AppendToList(list, MakeValue(m, kValMobType));
}

void TypesOf(const Value* values, uint32_t count, uint32_t list) {
  for (uint32_t i = 0; i < count; ++i) {
    Value v = values[i];
    switch (v.type) {
      case kValObjType: case kValTurfType: case kValAreaType: case kValImageType: case kValDatumType:
        AddSubtypesToList(TypeIdOfData(v.data), list);
        break;
      case kValMobType: {
        MobTypeRecord* mt = GetMobType(v.data);
        if (!mt) break;
        // The ids of mob types index their own table, so ancestry is tested through the object
        // type that each record names.
        for (uint32_t m = 0; m < World().mobTypes.size(); ++m)
          if (TypeChainHas(World().mobTypes[m].objectType, mt->objectType)) AppendToList(list, MakeValue(m, kValMobType));
        break;
      }
      case kValText: {
        // A text that names a type path is handled by a second call with the resolved value. The
        // call goes no deeper, because a path that is still a text is not passed on.
        Value path = TextToPath(v.data);
        if (ValueIsTrue(path) && path.type != kValText) {
          TypesOf(&path, 1, list);
          break;
        }
        std::string text = GetStringText(v.data);
        // The length test protects the subtraction in the two compares, which would wrap for a
        // text shorter than 5 characters.
        bool procs = text.size() >= 5 && (text.compare(text.size() - 5, 5, "/verb") == 0 ||
                                          text.compare(text.size() - 5, 5, "/proc") == 0 ||
                                          text.find("/verb/") != std::string::npos ||
                                          text.find("/proc/") != std::string::npos);
        if (!procs) break;
        // The text is brought to exactly one closing slash and then used as a prefix: "/mob/verb"
        // becomes "/mob/verb/", which matches "/mob/verb/say" but not "/mob/verbose/say".
        if (!text.empty() && text.back() == '/') text.pop_back();
        text += '/';
        const auto& all = World().procs;
        for (uint32_t p = 0; p < all.size(); ++p) {
          ProcRecord* r = all[p];
          if (r && IsLiveString(r->path) && strncmp(GetStringText(r->path), text.c_str(), text.size()) == 0)
            AppendToList(list, MakeValue(p, kValProc));
        }
        break;
      }
      default: break;
    }
  }
}

// ---- the list procs ----

uint32_t CopyIdArraySlice(uint32_t idArray, uint32_t start, uint32_t end, uint8_t code) {
  // Turns part of an id array into an ordinary list, giving each id the type code passed in. A
  // missing array and an empty range both give 0xFFFF, so no empty list is made; only positions
  // outside the array report an error.
  std::vector<uint32_t> ids;
  ArrayIds(idArray, ids);
  if (ids.empty() && !GetIdArrayIds(idArray)) return 0xFFFF;
  uint32_t from, to;
  if (!Range((uint32_t)ids.size(), start, end, &from, &to) || to <= from) return 0xFFFF;
  std::vector<Value> items;
  for (uint32_t i = from; i < to; ++i) items.push_back(MakeValue(ids[i], code));
  Value list = NewListOf(items.data(), (uint32_t)items.size());
  return list.type == kValList ? list.data : 0xFFFF;
}

namespace {

Value Arg(const Value* args, uint32_t argc, uint32_t i) { return i < argc ? args[i] : kNullValue; }

// A plain list with a position gets the items in the middle, while index 0 or any other kind of
// list gets them at its end. The result is the position just after what was inserted, 0 for index
// 0, and the new length for a view.
void Insert(const Value& list, uint32_t index, const Value* items, uint32_t n, Value* result) {
  ListRecord* l = list.type == kValList ? GetList(list.data) : nullptr;
  if (list.type == kValList && !l) return (void)Fail("bad list");
  if (!l || index == 0) {
    for (uint32_t i = 0; i < n; ++i) {
      if (IsListLikeCode(items[i].type)) ListAddList(list, items[i]);
      else ListAppend(list, items[i]);
    }
    if (index) index = ListValueLength(list);
    *result = MakeFloatValue((float)index);
    return;
  }
  if (index - 1 > l->count) return (void)Fail("list index out of bounds");
  // The index moves on with each argument so that they keep their order. Inserting c and the list
  // (d, e) at 2 in (a, b) gives (a, c, b), then (a, c, d, e, b), and the result is 5. A list
  // argument is read into add first, so a list can be inserted into itself.
  for (uint32_t i = 0; i < n; ++i) {
    std::vector<Value> add;
    if (IsListLikeCode(items[i].type)) Elements(items[i], add);
    else add.push_back(items[i]);
    l = GetList(list.data);
    if (!l || add.empty()) continue;
    uint32_t old = l->count, at = std::min(index - 1, old);
    // The new references are taken before the array is resized and given back if that fails, which
    // leaves the counts as they were.
    IncRefValues(add.data(), (uint32_t)add.size());
    ResizeList(l, old + (uint32_t)add.size());
    l = GetList(list.data);
    if (!l || l->count != old + add.size()) {
      DecRefValues(add.data(), (uint32_t)add.size());
      return (void)Fail("Out of resources!");
    }
    // The items behind the position move up from the end, because the old and new places overlap
    // and a forward move would overwrite items not yet moved.
    std::move_backward(l->items + at, l->items + old, l->items + l->count);
    std::copy(add.begin(), add.end(), l->items + at);
    index += (uint32_t)add.size();
  }
  *result = MakeFloatValue((float)index);
}

}  // namespace

// False means that src is not a list or that the name is no list proc. True means the call was
// dealt with, also when it ended in an error. The result stays null for procs that give none.
bool CallListProc(uint32_t name, const Value& src, const Value* args, uint32_t argc, Value* result) {
  *result = kNullValue;
  if (!IsListLikeCode(src.type)) return false;
  auto uarg = [&](uint32_t i) { return ClampToUInt(ValueNumber(Arg(args, argc, i))); };
  // A negative bound becomes 0, which Range and ListFind read as the default. Copy(2, -1)
  // therefore runs from the second item to the end.
  auto sarg = [&](uint32_t i) {
    int32_t n = ClampToInt(ValueNumber(Arg(args, argc, i)));
    return n < 0 ? 0u : (uint32_t)n;
  };
  switch (name) {
    case kPredefAdd:
      // List arguments are taken apart one level: adding (1, 2) and 3 appends three items, while a
      // list inside such a list stays one item.
      for (uint32_t i = 0; i < argc; ++i) {
        if (IsListLikeCode(args[i].type)) ListAddList(src, args[i]);
        else ListAppend(src, args[i]);
      }
      return true;
    case kPredefRemove: {
      bool any = false;
      for (uint32_t i = 0; i < argc; ++i)
        any = (IsListLikeCode(args[i].type) ? ListRemoveList(src, args[i]) : ListRemove(src, args[i])) || any;
      *result = MakeFloatValue(any ? 1.0f : 0.0f);
      return true;
    }
    case kPredefFind: *result = MakeFloatValue((float)ListFind(src, Arg(args, argc, 0), sarg(1), sarg(2))); return true;
    case kPredefCopy: *result = ListCopy(src, sarg(0), sarg(1)); return true;
    case kPredefCut: ListCut(src, sarg(0), sarg(1)); return true;
    case kPredefSwap: {
      if (src.type != kValList) return true;
      ListRecord* l = Ordinary(src);
      uint32_t a = uarg(0), b = uarg(1);
      if (!l) return true;
      if (a - 1 >= l->count || b - 1 >= l->count) return Fail("list index out of bounds"), true;
      // Associations are keyed by the item, not its position, so the tree and the reference counts
      // stay as they are when two items change places.
      std::swap(l->items[a - 1], l->items[b - 1]);
      return true;
    }
    case kPredefInsert:
      Insert(src, uarg(0), argc > 1 ? args + 1 : nullptr, argc > 1 ? argc - 1 : 0, result);
      return true;
    default: return false;
  }
}
