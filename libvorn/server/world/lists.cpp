/*
 * Keeps the world's lists and its interned arrays of 32-bit ids, and reads the location, bounds,
 * step size and contents chains of things. The functions that edit an id array build a new record
 * and pass it to InternIdArray, which returns the id of an equal live array or files the new one,
 * so an edit leaves the array it started from as it was. The hash index behind this has to stay in
 * step with the array table. Lists are not shared by contents, and slot 0 of their table belongs
 * to the temporary list. The accessors at the end look a record up by type code and id and give a
 * fallback when there is none.
 */
#include "libvorn/server/world/lists.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libvorn/builder/value.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/idhash.h"
#include "libvorn/utils/limitreport.h"

namespace {

const SlotTableLimit kListLimit{"lists", kLimitLists};
const SlotTableLimit kArrayLimit{"internal arrays", kLimitInternalArrays, true};

// Contents -> id of the live id arrays.
IdHashIndex& ArrayIndex() {
  // Allocated once and not deleted, so no destructor runs at exit and the index stays usable while
  // other statics are torn down.
  static auto* index = new IdHashIndex;
  return *index;
}

// Equal hashes don't prove equal contents, so the words are compared too. An empty array has null
// elements, which the n == 0 test keeps away from memcmp.
bool SameWords(const IdArrayRecord* r, const uint32_t* w, uint32_t n) {
  return r->count == n && (n == 0 || memcmp(r->elements, w, (size_t)n * sizeof(uint32_t)) == 0);
}

// The count is stored in 16 bits, so callers keep n at 65535 or less. The elements come back
// unset, and a failure is returned as null for the caller to report.
IdArrayRecord* NewArrayRecord(uint32_t n) {
  auto* r = new (std::nothrow) IdArrayRecord{};
  if (!r) return nullptr;
  r->count = (uint16_t)n;
  r->elements = n ? (uint32_t*)malloc((size_t)n * sizeof(uint32_t)) : nullptr;
  if (n && !r->elements) {
    delete r;
    return nullptr;
  }
  return r;
}

}  // namespace

// The hash is computed from the elements, so this has to run while they are still allocated and as
// they were when indexed.
void ForgetIdArray(uint32_t id, IdArray* r) { ArrayIndex().Erase(HashWords(r->elements, r->count), id); }

uint32_t AllocateList(uint32_t n) {
  auto& lists = World().lists;
  uint32_t id = lists.Choose(kListLimit);
  // Slot 0 is the temporary list's: a list asked for before it exists makes it first.
  if (id == 0) id = TemporaryList() ? lists.Choose(kListLimit) : 0xFFFF;
  if (id == 0xFFFF) return 0xFFFF;
  ListRecord* r = NewListRecord();
  if (!r) {
    ReportOutOfMemory();
    return 0xFFFF;
  }
  // The record enters the table only after its items exist, so a failure here just deletes it and
  // leaves the slot free.
  if (n) {
    r->items = (Value*)malloc((size_t)n * sizeof(Value));
    if (!r->items) {
      delete r;
      ReportOutOfMemory();
      return 0xFFFF;
    }
    // malloc leaves the items raw; each must be a valid Value before the list can be read.
    for (uint32_t i = 0; i < n; ++i) r->items[i] = kNullValue;
    r->capacity = r->count = n;
  }
  lists.Put(id, r);
  return id;
}

ListRecord* TemporaryList() {
  auto& lists = World().lists;
  if (ListRecord* l = lists.Get(0)) return l;
  if (lists.Count() == 0 && lists.Choose(kListLimit) == 0xFFFF) return nullptr;  // room for slot 0
  ListRecord* r = NewListRecord();
  if (!r) {
    ReportOutOfMemory();
    return nullptr;
  }
  lists.Put(0, r);
  return r;
}

ValueTreeNode* GetListValues(uint8_t code, uint32_t id) {
  if (code != kValList) return nullptr;
  ListRecord* r = GetList(id);
  return r ? r->assoc : nullptr;
}

// The Values are copied bit by bit and no references are added. Null means either n was 0 or
// memory ran out, so the caller tells them apart by n.
Value* CopyValueArray(const Value* values, uint32_t n) {
  if (n == 0) return nullptr;
  auto* copy = (Value*)malloc((size_t)n * sizeof(Value));
  if (!copy) {
    ReportOutOfMemory();
    return nullptr;
  }
  memcpy(copy, values, (size_t)n * sizeof(Value));
  return copy;
}

// Takes over the record on every path: it is either filed in the table or freed, so the caller
// must not touch it afterwards.
uint32_t InternIdArray(IdArrayRecord* record) {
  if (!record) return 0xFFFF;
  if (record->count == 0) {
    FreeIdArrayRecordMem(record);
    return 0xFFFF;
  }
  uint32_t h = HashWords(record->elements, record->count);
  uint32_t found = ArrayIndex().Find(h, [&](uint32_t i) {
    IdArrayRecord* r = GetIdArray(i);
    return r && SameWords(r, record->elements, record->count);
  });
  if (found != 0xFFFFFFFF) {
    FreeIdArrayRecordMem(record);
    return found;
  }
  auto& arrays = World().idArrays;
  uint32_t id = arrays.Choose(kArrayLimit);
  if (id == 0xFFFF) {
    FreeIdArrayRecordMem(record);
    return 0xFFFF;
  }
  // Indexing comes before Put, so when it fails the table doesn't yet hold the record and it can
  // be freed at once.
  if (!ArrayIndex().Insert(h, id)) {
    FreeIdArrayRecordMem(record);
    ServerPrintf("Out of memory!\n");
    return 0xFFFF;
  }
  // A new array starts with no references, unlike the compiled ones, which start with one.
  record->references = 0;
  arrays.Put(id, record);
  return id;
}

uint32_t InternIdWords(const uint32_t* words, uint32_t count) {
  if (count == 0) return 0xFFFF;
  if (count > 0xFFFF) return 0xFFFF;
  IdArrayRecord* r = NewArrayRecord(count);
  if (!r) {
    ServerPrintf("Out of memory!\n");
    return 0xFFFF;
  }
  memcpy(r->elements, words, (size_t)count * sizeof(uint32_t));
  return InternIdArray(r);
}

namespace {
// The interned array of r's elements without the one at index at (0xFFFF when none is left).
uint32_t IdArrayWithout(uint32_t id, const IdArrayRecord* r, int64_t at) {
  // The word was not found: the same id comes back and nothing is copied.
  if (at < 0) return id;
  if (r->count == 1) return 0xFFFF;
  IdArrayRecord* n = NewArrayRecord(r->count - 1u);
  if (!n) {
    ServerPrintf("Out of memory!\n");
    return 0xFFFF;
  }
  uint32_t k = 0;
  for (uint32_t i = 0; i < r->count; ++i)
    if ((int64_t)i != at) n->elements[k++] = r->elements[i];
  return InternIdArray(n);
}
}  // namespace

// Searches from the end: removing 5 from {5, 7, 5} gives {5, 7}.
uint32_t IdArrayRemoveLast(uint32_t id, uint32_t word) {
  IdArrayRecord* r = GetIdArray(id);
  if (!r) return 0xFFFF;
  int64_t at = -1;
  // The index is signed so that the loop can end below 0; -1 also marks a word that was not found.
  for (int64_t i = (int64_t)r->count - 1; i >= 0; --i)
    if (r->elements[i] == word) {
      at = i;
      break;
    }
  return IdArrayWithout(id, r, at);
}

// Searches from the start: removing 5 from {5, 7, 5} gives {7, 5}.
uint32_t IdArrayRemoveFirst(uint32_t id, uint32_t word) {
  IdArrayRecord* r = GetIdArray(id);
  if (!r) return 0xFFFF;
  int64_t at = -1;
  for (uint32_t i = 0; i < r->count; ++i)
    if (r->elements[i] == word) {
      at = i;
      break;
    }
  return IdArrayWithout(id, r, at);
}

// An id without a record counts as the empty array, so the result is then an array of just the
// word.
uint32_t IdArrayPrepend(uint32_t id, uint32_t word) {
  IdArrayRecord* r = GetIdArray(id);
  uint32_t count = r ? r->count : 0;
  // The count is 16 bits: an array of 65535 elements cannot grow.
  if (count >= 0xFFFF) return 0xFFFF;
  IdArrayRecord* n = NewArrayRecord(count + 1);
  if (!n) {
    ServerPrintf("Out of memory!\n");
    return 0xFFFF;
  }
  n->elements[0] = word;
  if (count) memcpy(n->elements + 1, r->elements, (size_t)count * sizeof(uint32_t));
  return InternIdArray(n);
}

IdArrayRecord* GetIdArrayIds(uint32_t id) {
  IdArrayRecord* r = GetIdArray(id);
  if (!r) return nullptr;
  // The 16-bit copy is made on the first request and kept on the record, which works because
  // interned elements don't change. Only the low 16 bits survive: 0x10005 becomes 5.
  if (!r->ids && r->count) {
    r->ids = (uint16_t*)malloc((size_t)r->count * sizeof(uint16_t));
    if (!r->ids) {
      ReportOutOfMemory();
      return nullptr;
    }
    for (uint32_t i = 0; i < r->count; ++i) r->ids[i] = (uint16_t)r->elements[i];
  }
  return r;
}

// Files the records one by one without merging equal ones, so each keeps an id of its own. On
// failure the records filed so far stay in the table and firstRuntimeIdArray is not set.
bool LoadCompiledIdArrays(IdArrayRecord** records, uint32_t n) {
  auto& arrays = World().idArrays;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t id = arrays.Choose(kArrayLimit, true);
    if (id == 0xFFFF) return false;
    IdArrayRecord* r = records[i];
    r->references = 1;
    arrays.Put(id, r);
    // Indexed as well, so that an equal array made at run time resolves to a compiled id.
    if (!ArrayIndex().Insert(HashWords(r->elements, r->count), id)) return false;
  }
  World().firstRuntimeIdArray = n;
  return true;
}

void SetIdArraySlotCountForTest(uint32_t n) {
  // The index holds ids of the table's slots, so it is emptied before their number changes.
  ArrayIndex().Clear();
  World().idArrays.SetSlotCountForTest(n);
}

void SetListSlotCountForTest(uint32_t n) { World().lists.SetSlotCountForTest(n); }

// ---- thing accessors ----

bool IsPersistentThing(uint8_t code, uint32_t id) {
  switch (code) {
    case kValTurf: case kValArea: case kValClient: case kValWorld:
      return true;
    // A mob counts only while it has a key; a dead id does not.
    case kValMob: {
      MobRecord* m = GetMob(id);
      return m && m->key != 0xFFFF;
    }
    default:
      return false;
  }
}

Value GetMobLoc(uint32_t id) {
  MobRecord* m = GetMob(id);
  return m ? m->loc : kNullValue;
}

Value GetObjLoc(uint32_t id) {
  ObjRecord* o = GetObj(id);
  return o ? o->loc : kNullValue;
}

namespace {
// The bound fields of an obj or mob, or none.
struct Bounds {
  int16_t x, y;
  uint16_t width, height;
  int16_t stepX, stepY;
  uint16_t stepSize;
};
// When this returns false, *b is left unset, so callers test the result before reading it.
bool BoundsOf(uint8_t code, uint32_t id, Bounds* b) {
  if (code == kValObj) {
    if (ObjRecord* o = GetObj(id)) {
      *b = {o->boundX, o->boundY, o->boundWidth, o->boundHeight, o->stepX, o->stepY, o->stepSize};
      return true;
    }
  } else if (code == kValMob) {
    if (MobRecord* m = GetMob(id)) {
      *b = {m->boundX, m->boundY, m->boundWidth, m->boundHeight, m->stepX, m->stepY, m->stepSize};
      return true;
    }
  }
  return false;
}
}  // namespace

int32_t GetBoundVar(uint8_t code, uint32_t id, uint16_t var) {
  if (code != kValObj && code != kValMob) return 0;
  Bounds b;
  // Without a live record the width and height read as one tile and the offsets as 0.
  if (!BoundsOf(code, id, &b)) return var == 228 ? TileWidth() : var == 229 ? TileHeight() : 0;
  switch (var) {
    case 226: return b.x;
    case 227: return b.y;
    case 228: return b.width;
    case 229: return b.height;
    default: return 0;
  }
}

uint16_t GetStepSize(const Value& v) {
  Bounds b;
  return BoundsOf(v.type, v.data, &b) ? b.stepSize : TileWidth();
}

int16_t GetStepX(const Value& v) {
  Bounds b;
  return BoundsOf(v.type, v.data, &b) ? b.stepX : 0;
}

int16_t GetStepY(const Value& v) {
  Bounds b;
  return BoundsOf(v.type, v.data, &b) ? b.stepY : 0;
}

bool AtomHasCustomBounds(uint8_t code, uint32_t id) {
  Bounds b;
  if (!BoundsOf(code, id, &b)) return false;
  // The step size is compared last, when the width is already known to equal the tile's. With 32
  // by 32 tiles, an obj of that size with zero offsets and step size 32 has no custom bounds; step
  // size 8 gives it some.
  return b.stepX || b.stepY || b.x || b.y || b.width != TileWidth() || b.height != TileHeight() ||
         b.stepSize != b.width;
}

Value BoundsText(uint8_t code, uint32_t id) {
  Bounds b;
  if (!BoundsOf(code, id, &b)) return kNullValue;
  char text[64];
  // With an offset the text names both corners, counted from 1 and inclusive: x 4, y 0, width 24,
  // height 32 gives "5,1 to 28,32". Without one it is only the size, "24,32".
  if (b.x || b.y)
    snprintf(text, sizeof text, "%hd,%hd to %hu,%hu", (short)(b.x + 1), (short)(b.y + 1),
             (unsigned short)(b.x + b.width), (unsigned short)(b.y + b.height));
  else
    snprintf(text, sizeof text, "%hu,%hu", b.width, b.height);
  return MakeValue(AddString(text), kValText);
}

uint32_t CountObjChain(uint32_t first) {
  uint32_t n = 0;
  // A chain is never longer than the table: a broken (cyclic) chain ends there.
  uint32_t limit = World().objs.Count();
  for (uint32_t id = first; id != 0xFFFF && n <= limit; ++n) {
    ObjRecord* o = GetObj(id);
    // A dead id still counts as one entry and ends the chain: 3 followed by a dead 9 gives 2.
    if (!o) return n + 1;
    id = o->next;
  }
  return n;
}

uint32_t CountMobChain(uint32_t first) {
  uint32_t n = 0;
  uint32_t limit = World().mobs.Count();
  // Bounded by the mob table's count, so a cyclic chain ends here too.
  for (uint32_t id = first; id != 0xFFFF && n <= limit; ++n) {
    MobRecord* m = GetMob(id);
    if (!m) return n + 1;
    id = m->next;
  }
  return n;
}

// n counts from 0 through the objs and then on into the mobs: with objs 3 and 9 and mob 4, n = 2
// gives mob 4. A dead id ends its own chain without being counted, and both chains share one step
// limit.
Value NthContentsItem(uint32_t firstObj, uint32_t firstMob, uint32_t n) {
  uint32_t limit = World().objs.Count() + World().mobs.Count();
  uint32_t steps = 0;
  for (uint32_t id = firstObj; id != 0xFFFF && steps++ <= limit;) {
    ObjRecord* o = GetObj(id);
    if (!o) break;
    if (n-- == 0) return Value{kValObj, {0, 0, 0}, id};
    id = o->next;
  }
  for (uint32_t id = firstMob; id != 0xFFFF && steps++ <= limit;) {
    MobRecord* m = GetMob(id);
    if (!m) break;
    if (n-- == 0) return Value{kValMob, {0, 0, 0}, id};
    id = m->next;
  }
  return kNullValue;
}

uint8_t DatumFlagsByte(uint8_t code, uint32_t id) {
  if (code != kValDatum) return 0;
  DatumRecord* d = GetDatum(id);
  return d ? (uint8_t)d->flags : 0;
}

// The outputs are written only for a live savefile buffer, so callers set their defaults
// beforehand. Either pointer may be null.
void GetSavefileBufInfo(const Value& v, uint16_t* savefile, uint32_t* path) {
  if (v.type != kValSavefileBuffer) return;
  SavefileBufRecord* r = GetSavefileBuf(v.data);
  if (!r) return;
  if (savefile) *savefile = r->savefile;
  if (path) *path = r->path;
}

bool AppearanceExceedsTile(uint32_t appearance) {
  Appearance* a = GetAppearanceById(appearance);
  return a && (a->extents & 0xA);
}

// Zero stands for a size not set yet, and only zeros are replaced, so sizes already given survive.
// The tile size must be known before this runs.
void FillDefaultBounds() {
  uint16_t w = TileWidth(), h = TileHeight();
  auto& objs = World().objs;
  for (uint32_t i = objs.Count(); i-- > 0;)
    if (ObjRecord* o = objs.Get(i)) {
      if (!o->boundWidth) o->boundWidth = w;
      if (!o->boundHeight) o->boundHeight = h;
      if (!o->stepSize) o->stepSize = w;
    }
  auto& mobs = World().mobs;
  for (uint32_t i = mobs.Count(); i-- > 0;)
    if (MobRecord* m = mobs.Get(i)) {
      if (!m->boundWidth) m->boundWidth = w;
      if (!m->boundHeight) m->boundHeight = h;
      if (!m->stepSize) m->stepSize = w;
    }
}

void SetStepSize(const Value& v, uint16_t size) {
  uint16_t w = TileWidth();
  if (size == 0) size = w;
  if (v.type == kValObj) {
    ObjRecord* o = GetObj(v.data);
    if (!o) return;
    o->stepSize = size;
  } else if (v.type == kValMob) {
    MobRecord* m = GetMob(v.data);
    if (!m) return;
    m->stepSize = size;
  } else {
    return;
  }
  // A step that is no whole multiple of the tile width ends whole-tile movement for the entire
  // map: with 32-pixel tiles, 64 keeps the flag and 48 or 8 clears it. Testing w first avoids a
  // division by zero. Once the flag is clear, later calls skip the client update.
  if ((MapFlags & kMapWholeTile) && w && size % w) {
    MapFlags &= (uint8_t)~kMapWholeTile;
    UpdateAllClientVerbs();
  }
}

// Drops only the lookup entries; the array records stay in their table.
void ClearIdArrayIndex() { ArrayIndex().Clear(); }
