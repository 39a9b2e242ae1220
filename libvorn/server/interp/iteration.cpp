// The view, range and block instructions, which build their lists in the temporary list (list
// 0), and the for-in loop: setting up the current iteration, stepping it to the next admitted
// element, and saving and restoring an outer loop's iteration around an inner one. Loops over
// the world and its tables walk the tables by index and keep no list.
#include <cstdlib>
#include <cstring>
#include <new>

#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/viewlists.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/stackops.h"
#include "libvorn/server/interp/support.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/world_services.h"

using namespace interp;

namespace {

// Empties the temporary list for the next builder; its array then serves as a location list.
ListRecord* ClearedTemporaryList() {
  ListRecord* t = TemporaryList();
  if (!t) return nullptr;
  ReleaseValues(t->items, t->count);
  t->count = 0;
  return t;
}

Value TemporaryListValue() {
  Value v = MakeValue(0, kValList);
  IncRefCount(v);
  return v;
}

enum ListForm { kViewForm, kOViewForm, kRangeForm, kORangeForm };

// Fills the temporary list by a view-family builder with the two view arguments on the stack.
void FillView(ListForm form, uint32_t kind) {
  Value centre = kNullValue;
  int width = 0, height = 0;
  ViewArguments(Interp.currentContext, &centre, &width, &height);
  ListRecord* t = ClearedTemporaryList();
  if (t) {
    LocList list{&t->items, &t->capacity, &t->count};
    switch (form) {
      case kViewForm: ViewList(centre, list, width, height, kind); break;
      case kOViewForm: OViewList(centre, list, width, height, kind); break;
      case kRangeForm: RangeList(centre, list, width, height, kind); break;
      case kORangeForm: ORangeList(centre, list, width, height, kind); break;
    }
  }
  DecRefCount(centre);
}

// The list pushed is a copy (view, oview) or the temporary list itself.
int OpViewFamily(ExecContext* c) {
  uint16_t op = c->code[c->pc];
  ListForm form = op == qzop::kViewList || op == qzop::kViewIter ? kViewForm
                : op == qzop::kOViewList || op == qzop::kOViewIter ? kOViewForm
                : op == qzop::kRangeIter ? kRangeForm : kORangeForm;
  FillView(form, 0);
  Value temp = TemporaryListValue();
  if (op == qzop::kViewList || op == qzop::kOViewList) {
    PushContextValue(c, ListCopy(temp, 0, 0));
    DecRefCount(temp);
  } else {
    PushContextValue(c, temp);
  }
  return kOpNext;
}

// The list pushed is a copy of the temporary list.
int OpViewerFamily(ExecContext* c) {
  uint16_t op = c->code[c->pc];
  Value centre = kNullValue;
  int width = 0, height = 0;
  ViewArguments(c, &centre, &width, &height);
  if (ListRecord* t = ClearedTemporaryList()) {
    LocList list{&t->items, &t->capacity, &t->count};
    switch (op) {
      case qzop::kViewers: ViewersList(centre, list, width, height, 1); break;
      case qzop::kOViewers: OViewersList(centre, list, width, height, 1); break;
      case qzop::kHearers: HearersList(centre, list, width, height, 1); break;
      default: OHearersList(centre, list, width, height, 1); break;
    }
  }
  DecRefCount(centre);
  Value temp = TemporaryListValue();
  PushContextValue(c, ListCopy(temp, 0, 0));
  DecRefCount(temp);
  return kOpNext;
}

// A is replaced by the list.
int OpBlock(ExecContext* c) {
  Value b = Pop(c);
  if (ListRecord* t = ClearedTemporaryList()) BlockList(Top(c), b, LocList{&t->items, &t->capacity, &t->count});
  DecRefCount(b);
  Value temp = TemporaryListValue();
  if (c->code[c->pc] == qzop::kBlock) {
    ReplaceTop(c, ListCopy(temp, 0, 0));
    DecRefCount(temp);
  } else {
    ReplaceTop(c, temp);
  }
  return kOpNext;
}

// Drops the current iteration's values (the array is kept for reuse).
void ReleaseIterValues(ExecContext* c) {
  ReleaseValues(c->iterValues, c->iterCount);
  c->iterCount = 0;
  c->iterPos = 0;
}

void TakeArray(ExecContext* c, Value* items, uint32_t capacity, uint32_t count) {
  free(c->iterValues);
  c->iterValues = items;
  c->iterCapacity = capacity;
  c->iterCount = count;
}

LocList IterList(ExecContext* c) { return LocList{&c->iterValues, &c->iterCapacity, &c->iterCount}; }

// The loop's values: the list's items with their references, as a copy of the list would hand
// them over; false (nothing changed) when the array cannot be had. The copy's list id is taken
// and given back all the same, so the ids of the lists made later are as they were.
bool CopyListItems(ExecContext* c, uint32_t list) {
  uint32_t n = GetList(list)->count;
  Value* items = n ? static_cast<Value*>(malloc((size_t)n * sizeof(Value))) : nullptr;
  if (n && !items) return false;
  uint32_t copy = AllocateList(0);
  const ListRecord* l = GetList(list);
  if (copy == 0xFFFF || !l || l->count != n) {
    free(items);
    if (copy != 0xFFFF) DecRefCount(MakeValue(copy, kValList));
    return false;
  }
  if (n) {
    memcpy(items, l->items, (size_t)n * sizeof(Value));
    IncRefValues(items, n);
  }
  TakeArray(c, items, n, n);
  DecRefCount(MakeValue(copy, kValList));
  return true;
}

bool IsContainer(uint8_t code) {
  switch (code) {
    case kValTurf: case kValObj: case kValMob: case kValArea: case kValMobContents: case kValTurfContents:
    case kValAreaContents: case kValObjContents:
      return true;
    default:
      return false;
  }
}

// Kind 5: a container's contents, the world, or a copy of a list.
void SetUpContainer(ExecContext* c) {
  if (c->iterFlags == kFilterSubject) {
    c->iterKind = kIterInstances;
    StoreValue(&c->iterSubject, Pop(c));
  }
  Value container = Pop(c);
  if (IsContainer(container.type)) {
    LocContentsList(container, IterList(c), c->iterFlags);
    c->iterKind = kIterContents;
  } else if (container.type == kValWorld || container.type == kValWorldContents) {
    if (c->iterKind == kIterInstances) {
      c->iterFlags = 0;
    } else {
      c->iterKind = kIterWorld;
      switch (c->iterFlags) {
        case kFilterTurf: c->iterKind = kIterTurfs; break;
        case kFilterArea: c->iterKind = kIterAreas; break;
        case kFilterSubject: c->iterKind = kIterInstances; break;
        case kFilterMob: c->iterKind = kIterMobs; break;
        case kFilterObj: c->iterKind = kIterObjs; break;
        default: break;
      }
      if (c->iterKind != kIterWorld) c->iterFlags = 0;
    }
  } else if (container.type == kValList && container.data == 0 && c->iterKind != kIterInstances) {
    // The temporary list hands its items over: the view and block results are never copied.
    if (ListRecord* t = TemporaryList()) {
      TakeArray(c, t->items, t->capacity, t->count);
      t->items = nullptr;
      t->capacity = t->count = 0;
    }
  } else if (container.type == kValList && c->iterKind != kIterInstances && GetList(container.data) &&
             CopyListItems(c, container.data)) {
    // A plain list's items were taken as a copy of the list would hold them.
  } else if (c->iterKind != kIterInstances) {
    Value copy = ListCopy(container, 0, 0);
    if (ListRecord* r = copy.type == kValList ? GetList(copy.data) : nullptr) {
      TakeArray(c, r->items, r->capacity, r->count);
      r->items = nullptr;
      r->capacity = r->count = 0;
    }
    DecRefCount(copy);
  }
  DecRefCount(container);
}

// Kind 6: the three step counters, the x and y spans and the current turf.
void SetUpBlock(ExecContext* c) {
  Value b = Pop(c);
  Value a = Pop(c);
  Value corner;
  uint16_t sx, sy, sz;
  TurfRectangle(a, b, &corner, &sx, &sy, &sz);
  DecRefCount(a);
  DecRefCount(b);
  if (c->iterCapacity < 6) {
    auto* grown = (Value*)realloc(c->iterValues, 6 * sizeof(Value));
    if (!grown) RuntimeError("out of memory");
    c->iterValues = grown;
    c->iterCapacity = 6;
  }
  Value* v = c->iterValues;
  v[0] = MakeFloatValue((float)sx), v[1] = MakeFloatValue((float)sy), v[2] = MakeFloatValue((float)sz);
  v[3] = MakeFloatValue((float)sx), v[4] = MakeFloatValue((float)sy);
  v[5] = corner;
  IncRefCount(corner);
  c->iterCount = 6;
}

int OpBeginLoop(ExecContext* c) {
  c->iterKind = (uint8_t)c->code[++c->pc];
  c->iterFlags = c->code[++c->pc];
  ReleaseIterValues(c);
  switch (c->iterKind) {
    case kIterList: SetUpContainer(c); break;
    case kIterBlock: SetUpBlock(c); break;
    case kIterContents: case kIterView: {
      Value centre = kNullValue;
      int width = 0, height = 0;
      ViewArguments(Interp.currentContext, &centre, &width, &height);
      if (c->iterKind == kIterContents) ViewList(centre, IterList(c), width, height, c->iterFlags);
      else OViewList(centre, IterList(c), width, height, c->iterFlags);
      DecRefCount(centre);
      break;
    }
    case kIterCount: {
      StoreValue(&c->iterSubject, Pop(c));
      c->iterPos = ClampToInt(PopNumber(c));
      break;
    }
    default: break;
  }
  return kOpNext;
}

// The next live id of a table from *pos on (advancing past it); false at the end.
template <class Table>
bool NextLive(const Table& table, int32_t* pos, uint32_t* id) {
  for (; (uint32_t)*pos < table.Count(); ++*pos)
    if (table.Get((uint32_t)*pos)) {
      *id = (uint32_t)(*pos)++;
      return true;
    }
  return false;
}

bool NextInstance(ExecContext* c, Value* out) {
  const Value& s = c->iterSubject;
  uint32_t id = 0;
  switch (s.type) {
    case kValDatumType:
      while (NextLive(World().datums, &c->iterPos, &id)) {
        *out = MakeValue(id, kValDatum);
        if (IsOfType(*out, s)) return true;
      }
      return false;
    case kValListType:
      if (!NextLive(World().lists, &c->iterPos, &id)) return false;
      *out = MakeValue(id, kValList);
      return true;
    case kValSavefileType:
      for (; c->iterPos < 0xFFFF; ++c->iterPos)
        if (IsSavefileOpen((uint32_t)c->iterPos)) {
          *out = MakeValue((uint32_t)c->iterPos++, kValSavefile);
          return true;
        }
      return false;
    case kValClientType:
      for (uint32_t n = ClientSlotCount(); (uint32_t)c->iterPos < n; ++c->iterPos)
        if (GetLink((uint16_t)c->iterPos)) {
          *out = MakeValue((uint32_t)c->iterPos++, kValClient);
          return true;
        }
      return false;
    default:
      return false;
  }
}

// Kind 6: the current turf, then the counters move the position on.
bool NextBlockTurf(ExecContext* c, Value* out) {
  Value* v = c->iterValues;
  if (c->iterCount < 6 || !ValueIsTrue(v[5])) return false;
  *out = v[5];
  int64_t cell = v[5].data;
  int64_t width = World().maxx, plane = (int64_t)World().maxx * World().maxy;
  float x = ValueNumber(v[0]), y = ValueNumber(v[1]), z = ValueNumber(v[2]);
  Value next;
  if (x > 0) {
    v[0] = MakeFloatValue(x - 1);
    next = MakeTurfValue((uint32_t)(cell + 1));
  } else if (y > 0) {
    v[0] = v[3];
    v[1] = MakeFloatValue(y - 1);
    next = MakeTurfValue((uint32_t)(cell - (int64_t)ValueNumber(v[3]) + width));
  } else if (z > 0) {
    v[0] = v[3];
    v[1] = v[4];
    v[2] = MakeFloatValue(z - 1);
    next = MakeTurfValue((uint32_t)(cell - (int64_t)ValueNumber(v[3]) - (int64_t)ValueNumber(v[4]) * width + plane));
  } else {
    next = MakeFloatValue(0.0f);
  }
  v[5] = next;   // turfs and numbers hold no references
  return true;
}

// The next candidate of the current iteration (not counted); false when none is left.
bool NextCandidate(ExecContext* c, Value* out) {
  uint32_t id = 0;
  const WorldTables& w = World();
  switch (c->iterKind) {
    case kIterMobs:
      if (!NextLive(w.mobs, &c->iterPos, &id)) return false;
      *out = MakeValue(id, kValMob);
      return true;
    case kIterObjs:
      if (!NextLive(w.objs, &c->iterPos, &id)) return false;
      *out = MakeValue(id, kValObj);
      return true;
    case kIterAreas:
      if (!NextLive(w.areas, &c->iterPos, &id)) return false;
      *out = MakeValue(id, kValArea);
      return true;
    case kIterTurfs:
      if ((uint32_t)c->iterPos >= w.cells) return false;
      *out = MakeTurfValue((uint32_t)c->iterPos++);
      return true;
    case kIterList: case kIterContents: case kIterView:
      if ((uint32_t)c->iterPos >= c->iterCount) return false;
      *out = c->iterValues[c->iterPos++];
      return true;
    case kIterBlock:
      return NextBlockTurf(c, out);
    case kIterWorld: {
      // One index through the mob, obj and area ids and then the cells.
      int32_t at = c->iterPos;
      int32_t ranges[3] = {(int32_t)w.mobs.Count(), (int32_t)w.objs.Count(), (int32_t)w.areas.Count()};
      static constexpr uint8_t kCodes[3] = {kValMob, kValObj, kValArea};
      int32_t base = 0;
      for (int k = 0; k < 3; ++k) {
        for (int32_t local = at - base; local < ranges[k]; ++local) {
          bool live = k == 0 ? w.mobs.Get((uint32_t)local) != nullptr
                    : k == 1 ? w.objs.Get((uint32_t)local) != nullptr : w.areas.Get((uint32_t)local) != nullptr;
          if (live) {
            c->iterPos = base + local + 1;
            *out = MakeValue((uint32_t)local, kCodes[k]);
            return true;
          }
        }
        base += ranges[k];
        if (at < base) at = base;
      }
      if ((uint32_t)(at - base) >= w.cells) return false;
      c->iterPos = at + 1;
      *out = MakeTurfValue((uint32_t)(at - base));
      return true;
    }
    case kIterInstances:
      return NextInstance(c, out);
    case kIterCount:
      if ((float)c->iterPos > ValueNumber(c->iterSubject)) return false;
      *out = MakeFloatValue((float)c->iterPos++);
      return true;
    default:
      return false;
  }
}

uint16_t FilterBitOf(uint8_t code) {
  switch (code) {
    case kValNull: return kFilterNull;
    case kValTurf: return kFilterTurf;
    case kValObj: return kFilterObj;
    case kValMob: return kFilterMob;
    case kValArea: return kFilterArea;
    case kValText: return kFilterText;
    case kValResource: return kFilterResource;
    case kValNumber: return kFilterNumber;
    default: return 0;
  }
}

int OpNextItem(ExecContext* c) {
  c->testFlag = 0;
  Value e;
  while (NextCandidate(c, &e)) {
    if (c->iterFlags == 0 || (c->iterFlags & kFilterAnything) || (c->iterFlags & FilterBitOf(e.type))) {
      IncRefCount(e);
      PushContextValue(c, e);
      c->testFlag = 1;
      return kOpNext;
    }
  }
  c->iterPos = 0;
  PushContextValue(c, kNullValue);
  return kOpNext;
}

int OpSaveIteration(ExecContext* c) {
  auto* saved = new (std::nothrow) SavedIteration;
  if (!saved) RuntimeError("Out of memory!");
  saved->iterValues = c->iterValues;
  saved->iterCapacity = c->iterCapacity;
  saved->iterCount = c->iterCount;
  saved->iterPos = c->iterPos;
  saved->iterSubject = c->iterSubject;
  saved->iterKind = c->iterKind;
  saved->iterFlags = c->iterFlags;
  saved->next = c->savedIters;
  c->savedIters = saved;
  c->iterValues = nullptr;
  c->iterCapacity = c->iterCount = 0;
  c->iterPos = 0;
  c->iterSubject = kNullValue;
  c->iterKind = kIterNone;
  c->iterFlags = 0;
  return kOpNext;
}

int OpRestoreIteration(ExecContext* c) {
  ReleaseIterValues(c);
  free(c->iterValues);
  c->iterValues = nullptr;
  c->iterCapacity = 0;
  SavedIteration* saved = c->savedIters;
  ClearValue(&c->iterSubject);
  c->iterKind = kIterNone;
  c->iterFlags = 0;
  if (!saved) return kOpNext;
  c->savedIters = saved->next;
  c->iterValues = saved->iterValues;
  c->iterCapacity = saved->iterCapacity;
  c->iterCount = saved->iterCount;
  c->iterPos = saved->iterPos;
  c->iterSubject = saved->iterSubject;
  c->iterKind = saved->iterKind;
  c->iterFlags = saved->iterFlags;
  delete saved;
  return kOpNext;
}

const bool kIterationHandlersSet = [] {
  for (uint16_t op : {qzop::kViewList, qzop::kOViewList, qzop::kViewIter, qzop::kOViewIter, qzop::kRangeIter,
                      qzop::kOrange})
    OpHandlers[op] = OpViewFamily;
  for (uint16_t op : {qzop::kViewers, qzop::kOViewers, qzop::kHearers, qzop::kOHearers}) OpHandlers[op] = OpViewerFamily;
  OpHandlers[qzop::kBlock] = OpBlock;
  OpHandlers[qzop::kBlockIter] = OpBlock;
  OpHandlers[qzop::kBeginListLoop] = OpBeginLoop;
  OpHandlers[qzop::kNextItem] = OpNextItem;
  OpHandlers[qzop::kSaveIteration] = OpSaveIteration;
  OpHandlers[qzop::kRestoreIteration] = OpRestoreIteration;
  return true;
}();

}  // namespace
