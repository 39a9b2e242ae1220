// Erasure of a deleted thing's references and the walk over every Value the world holds: the
// built-in proc states, images at an atom, the runs (sleeping, running and waiting, whose src
// becomes the erased reference), the clients' mobs and eyes, then the full scan; and the release
// of every run at world shutdown.
//
// Erasures nest (a deletion during an erasure saves and restores the state); the waits whose run
// lost its src are released when the outermost erasure ends. The scan stops counting once every
// expected reference was found; only references of counted codes count.
#include "libvorn/server/interp/erasure.h"

#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/server/world/valuetree.h"
#include "libvorn/server/builtins/walkers.h"
#include "libvorn/server/interp/childproc.h"
#include "libvorn/server/interp/extcall.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/procstate.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/interp/waits.h"
#include "libvorn/server/preparedrsc.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/session/mapview.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/images.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/worldrsc.h"

// The visitors of the walk under way (none outside one).
ValueVisitor CurrentValueVisitor = nullptr;
IdVisitor CurrentIdVisitor = nullptr;

namespace {

struct EraseState {
  Value target = kNullValue;
  uint32_t remaining = 0;
};

EraseState Erasing;
int EraseDepth = 0;
// Waits whose run lost its src (or whose held values named the thing): released at the end.
std::vector<uint16_t> MarkedWaits;
// Associations keyed by an erased thing, taken out of their trees during a scan: their values
// are released when the outermost erasure ends (a release may delete, and so erase, again).
std::vector<ValueTreeNode*> DeferredNodes;
// A client's stat object was erased: the clients get theirs again at the end.
bool StatObjErased = false;

const Value kErasedSrc{kValErased, {0, 0, 0}, 0};

// The list views that belong to a thing of each kind.
bool IsViewOf(uint8_t view, uint8_t owner) {
  switch (owner) {
    case kValTurf:
      return view == kValTurfVerbs || view == kValTurfContents || view == kValTurfVars || view == kValTurfOverlays ||
             view == kValTurfUnderlays;
    case kValObj:
      return view == kValObjVerbs || view == kValObjContents || view == kValObjVars || view == kValObjOverlays ||
             view == kValObjUnderlays;
    case kValMob:
      return view == kValMobVerbs || view == kValMobContents || view == kValMobGroup || view == kValMobVars ||
             view == kValMobOverlays || view == kValMobUnderlays;
    case kValArea:
      return view == kValAreaVerbs || view == kValAreaContents || view == kValAreaVars || view == kValAreaOverlays ||
             view == kValAreaUnderlays;
    case kValClient: return view == kValClientVars || view == kValClientImages || view == kValClientScreen;
    case kValImage: return view >= kValImageOverlays && view <= kValImageContents;
    case kValDatum: return view == kValDatumVars;
    case kValSavefile: return view == kValSavefileDir || view == kValSavefileVars;
    default: return false;
  }
}

bool NamesErased(const Value& v) {
  const Value& e = Erasing.target;
  if (v.type == e.type) return v.data == e.data;
  if (IsViewOf(v.type, e.type)) {
    bool narrow = e.type == kValClient || e.type == kValSavefile;
    return narrow ? (uint16_t)v.data == (uint16_t)e.data : v.data == e.data;
  }
  if (v.type == kValSavefileBuffer && e.type == kValSavefile) {
    uint16_t savefile = 0xFFFF;
    uint32_t path = 0xFFFF;
    GetSavefileBufInfo(v, &savefile, &path);
    return savefile == (uint16_t)e.data;
  }
  return false;
}

void CountFound(const Value& v) {
  if (ValueCountedOnOf(v.type) != kCountedNone && Erasing.remaining) --Erasing.remaining;
}

// The src of every instance of a chain (from the context along its callee links).
uint32_t EraseChainSrc(ExecContext* c) {
  uint32_t found = 0;
  for (; c; c = c->caller)
    if (c->proc && ValuesEqual(c->proc->src, Erasing.target)) {
      c->proc->src = kErasedSrc;
      ++found;
    }
  return found;
}

void Found(uint32_t n) {
  for (; n && Erasing.remaining; --n) --Erasing.remaining;
}

void EraseRuns() {
  const Value& e = Erasing.target;
  Found(EraseSrcInSleepQueue(e, kErasedSrc));
  // The running chain, outwards from the current context.
  for (ExecContext* c = Interp.currentContext; c; c = c->caller)
    if (c->proc && ValuesEqual(c->proc->src, e)) {
      c->proc->src = kErasedSrc;
      Found(1);
    }
  for (uint16_t i = 0; i < WaitEntryCount(); ++i) {
    WaitEntry* w = GetWaitEntry(i);
    bool mark = false;
    if (w->waiter) {
      uint32_t n = EraseChainSrc(w->waiter->context);
      Found(n);
      mark = n != 0;
    }
    // A held value that names the thing is cleared; a held client ends the wait.
    if (NamesErased(w->heldA)) {
      CountFound(w->heldA);
      w->heldA = kNullValue;
    }
    if (NamesErased(w->heldB)) {
      CountFound(w->heldB);
      w->heldB = kNullValue;
      mark = true;
    }
    if (mark && w->waiter) MarkedWaits.push_back(i);
  }
}

void EraseFromClients() {
  const Value& e = Erasing.target;
  for (uint16_t i = 0, n = ClientSlotCount(); i < n && Erasing.remaining; ++i) {
    Link* link = GetLink(i);
    if (!link) continue;
    bool mob = ValuesEqual(link->mob, e);
    if (!mob && !ValuesEqual(link->eye, e)) continue;
    if (ValuesEqual(link->eye, e)) {
      link->eye = kErasedSrc;
      CountFound(e);
    }
    // The view follows the eye: its centre and the lazy eye go with it, before the mob's
    // replacement moves the eye (which drops what they held).
    ClearErasedRef(&link->virtualEye);
    ClearErasedRef(&link->lazyEye);
    if (mob) {
      link->mob = kErasedSrc;
      CountFound(e);
      SetClientMob(i, kNullValue);
    }
  }
  for (uint16_t i = 0, n = ClientSlotCount(); i < n && Erasing.remaining; ++i) {
    Link* link = GetLink(i);
    if (!link || !ValuesEqual(link->statObj, e)) continue;
    link->statObj = kErasedSrc;
    CountFound(e);
    StatObjErased = true;
  }
}

// Every list's association keyed by the thing leaves its tree (keys hold no reference; the value
// is visited like any other before it waits for the end of the erasure).
void UnlinkErasedKeys() {
  WorldTables& w = World();
  for (uint32_t i = w.lists.Count(); i-- > 0;) {
    ListRecord* l = w.lists.Get(i);
    if (!l || !l->assoc) continue;
    if (ValueTreeNode* node = ValueTreeUnlink(&l->assoc, Erasing.target)) {
      ClearErasedRef(&node->value);
      DeferredNodes.push_back(node);
    }
  }
}

// What the outermost erasure leaves to its end: the deferred associations, the marked waits and
// the stat objects of the clients whose one was erased (they take their mob's place again).
void FinishErasures() {
  std::vector<ValueTreeNode*> nodes;
  nodes.swap(DeferredNodes);
  for (ValueTreeNode* node : nodes) ValueTreeFree(&node);
  std::vector<uint16_t> marked;
  marked.swap(MarkedWaits);
  for (size_t i = marked.size(); i-- > 0;) ReleaseWaitEntry(marked[i]);
  if (!StatObjErased) return;
  StatObjErased = false;
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i) {
    Link* link = GetLink(i);
    if (!link || link->statObj.type != kValErased) continue;
    link->statObj = kNullValue;
    SetClientStatObj(i, link->mob.type == kValMob ? link->mob : kNullValue);
  }
}

void VisitRun(ProcInstance* run) { VisitContextValues(run->context); }

// The view bag of a client that shows things of a kind (objs, mobs, areas), else null.
Bag* ViewBagOf(Link* link, uint8_t type) {
  switch (type) {
    case kValObj: return &link->mapObjects;
    case kValMob: return &link->mobView;
    case kValArea: return &link->areaView;
    default: return nullptr;
  }
}

// The erased thing leaves every client's view items (from the last client to the first); a client
// that showed it redraws its view at the next update. The items hold no reference of the thing.
void DropErasedFromViews() {
  const Value& e = Erasing.target;
  for (uint16_t i = ClientSlotCount(); i-- > 0;) {
    Link* link = GetLink(i);
    Bag* bag = link ? ViewBagOf(link, e.type) : nullptr;
    if (!bag) continue;
    if (MapObject* item = FindMapObject(*bag, e.data)) {
      bag->RemoveSlot(item);
      RequestTurfRefresh(link);
    }
  }
}

// The Values the clients' view items keep (the things' locations).
void VisitClientViewItems() {
  for (uint16_t i = ClientSlotCount(); i-- > 0;)
    if (Link* link = GetLink(i))
      for (Bag* bag : {&link->mapObjects, &link->mobView, &link->areaView}) VisitMapObjectValues(*bag);
}

}  // namespace

void ClearErasedRef(Value* v) {
  if (!Erasing.remaining || !NamesErased(*v)) return;
  CountFound(*v);
  *v = kNullValue;
}

void NoteErasedReference() {
  if (Erasing.remaining) --Erasing.remaining;
}

void VisitContextValues(ExecContext* c) {
  ValueVisitor visit = CurrentValueVisitor;
  if (!visit) return;
  for (; c; c = c->caller) {
    if (ProcInstance* p = c->proc) {
      for (uint32_t i = p->argCount; i-- > 0;) visit(&p->args[i]);
    }
    for (uint32_t i = c->localCount; i-- > 0;) visit(&c->locals[i]);
    for (uint32_t i = c->stackTop; i-- > 0;) visit(&c->stack[i]);
    if (c->result) visit(c->result);
    if (c->scratch) visit(c->scratch);
    for (uint32_t i = c->iterCount; i-- > 0;) visit(&c->iterValues[i]);
    for (SavedIteration* s = c->savedIters; s; s = s->next) {
      for (uint32_t i = s->iterCount; i-- > 0;) visit(&s->iterValues[i]);
      visit(&s->iterSubject);
    }
    if (ProcInstance* p = c->proc) {
      visit(&p->src);
      visit(&p->usr);
    }
    visit(&c->container);
    visit(&c->dot);
    visit(&c->chainKey);
    visit(&c->iterSubject);
  }
}

void WalkAllValues(ValueVisitor values, IdVisitor ids, int flag) {
  ValueVisitor savedValues = CurrentValueVisitor;
  IdVisitor savedIds = CurrentIdVisitor;
  CurrentValueVisitor = values;
  CurrentIdVisitor = ids;
  if (flag & kWalkErasing) DropErasedFromViews();
  if (flag & kWalkViewItems) VisitClientViewItems();
  VisitWorldModelValues((flag & kWalkErasing) || !(flag & kWalkSkipLists));
  if (flag & kWalkAppearances) VisitAppearanceReferences();
  VisitSleepQueueRuns(VisitRun);
  VisitContextValues(Interp.currentContext);
  for (uint16_t i = 0; i < WaitEntryCount(); ++i)
    if (ProcInstance* w = GetWaitEntry(i)->waiter) VisitContextValues(w->context);
  VisitWaitValues(values);
  for (Value& v : WorldGlobals) values(&v);
  ScanWalkerRefs(WorldWalkers());
  // The values a savefile read or write holds while it runs (objects decoded so far), and the
  // sources of the dynamic icons.
  VisitSavefileReferences();
  if (WorldContext* world = WorldCtx()) world->icons.VisitValues(values);
  CurrentValueVisitor = savedValues;
  CurrentIdVisitor = savedIds;
}

void EraseObject(Value thing, uint32_t expected) {
  EraseState saved = Erasing;
  Erasing.target = thing;
  Erasing.remaining = expected;
  ++EraseDepth;
  // The holders of running C++ code first: what they held reads as null after their call.
  EraseFromProcStates(thing);
  if (thing.type == kValTurf || thing.type == kValObj || thing.type == kValMob || thing.type == kValArea)
    DeleteImagesAt(thing);
  if (Erasing.remaining && WorldCtx() && WorldCtx()->loaded) {
    // The tag entry goes with its text; its object reference counts.
    RemoveObjectTag(thing);
    if (Erasing.remaining) ClearWalkerTargets(WorldWalkers(), thing.type);
    if (Erasing.remaining) EraseRuns();
    if (Erasing.remaining) EraseFromClients();
    if (Erasing.remaining) {
      UnlinkErasedKeys();
      WalkAllValues(ClearErasedRef, nullptr, kWalkErasing);
    }
    if (Erasing.remaining)
      BugPrintf("Finished erasure with refcount=%lu (ref=%hx:%lu) QZ (%s:%lu)\n", (unsigned long)Erasing.remaining,
                (unsigned short)thing.type, (unsigned long)thing.data, CurrentSourceFile(),
                (unsigned long)CurrentSourceLine());
  }
  Erasing = saved;
  if (--EraseDepth == 0) FinishErasures();
}

void ReleaseAllProcs() {
  // The runs on the C stack end at their next instruction.
  for (ExecContext* c = Interp.currentContext; c; c = c->caller) {
    c->code = HaltCode;
    c->pc = 0;
    if (c->proc) {
      DecRefCount(c->proc->src);
      c->proc->src = kErasedSrc;
    }
  }
  ReleaseAllWaits();
  ReleaseSleepQueue();
  ReleaseChildServers();
  // A library is resolved, and asked about, anew in the next world run.
  ReleaseExternalLibraries();
  Interp.backgroundSlice = TimeStamp{0, 50000};
}

namespace {

// Marks the cache entry of a resource index in use.
void MarkResourceIndex(WorldResources* world, uint32_t index) {
  ResourceCache* cache = nullptr;
  CacheEntry* entry = world->EntryAndCacheAt(index, &cache);
  if (entry && cache) cache->VerifyEntry(entry, true);
}

// A resource value, and the icon of an appearance: things, images and overlays hold their icons in
// their appearances, as indexes that no value names.
void MarkResourceValue(Value* v) {
  WorldResources* world = EnsureWorldResources();
  if (!world) return;
  if (v->type == kValResource) {
    MarkResourceIndex(world, v->data);
  } else if (v->type == kValAppearance) {
    if (Appearance* a = GetAppearanceById(v->data)) MarkResourceIndex(world, a->icon);
  }
}

}  // namespace

void MarkResourcesInUse() {
  WalkAllValues(MarkResourceValue, nullptr, kWalkAppearances);
  WorldResources* world = EnsureWorldResources();
  if (!world) return;
  // What the world itself keeps: the client's script and skin files, and the prepared forms of
  // resources (rendered icons, browser packs) in the dynamic cache.
  for (uint32_t index : {(uint32_t)world->scriptFile, (uint32_t)world->skinFile})
    if (index != 0xFFFF) MarkResourceIndex(world, index);
  Bag& prepared = PreparedResourceMap();
  for (BagItem* i = prepared.First(); i; i = prepared.Next(i)) {
    ResourceCache* cache = nullptr;
    if (CacheEntry* entry = world->FindEntry(CRCMap::Of(i)->value, &cache); entry && cache)
      cache->VerifyEntry(entry, true);
  }
  // The compiled resources are checked too. The dynamic ones are not: a check renews an entry's
  // time stamp, which would keep every unused one from ever expiring.
  uint32_t compiled = world->hasDynamic ? world->mainCount : world->Count();
  for (uint32_t i = 0; i < compiled; ++i) {
    ResourceCache* cache = nullptr;
    if (CacheEntry* entry = world->EntryAndCacheAt(i, &cache); entry && cache) cache->VerifyEntry(entry, false);
  }
}
