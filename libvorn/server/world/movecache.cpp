/*
 * Remembers what Enter and Exit answered for one mover, and which turfs a search has met, in a
 * single sorted bag per cache. A question builds a key item, looks it up, and on a miss runs the
 * test and stores the answer. Constructors and the destructor keep the process-wide registry in
 * step, which VisitMoveCacheValues walks to reach the Values held by live caches.
 */
#include "libvorn/server/world/movecache.h"

#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/values.h"

namespace {

struct Registry {
  std::vector<MoveCache*> slots;   // grows by 4; the count of slots in use never shrinks
  uint32_t count = 0;
};

Registry& Caches() {
  // Never deleted, so a cache destroyed late in the process can still unregister.
  static auto* r = new Registry;
  return *r;
}

// Takes the first empty slot, or the one after the last. With three slots in use and slot 1 empty,
// the cache goes to slot 1 and the count stays 3.
void Register(MoveCache* cache) {
  Registry& r = Caches();
  uint32_t slot = 0;
  while (slot < r.count && r.slots[slot]) ++slot;
  if (slot >= r.slots.size()) r.slots.resize(r.slots.size() + 4, nullptr);
  if (slot >= r.count) r.count = slot + 1;
  r.slots[slot] = cache;
}

void Unregister(MoveCache* cache) {
  Registry& r = Caches();
  for (uint32_t i = 0; i < r.count; ++i)
    if (r.slots[i] == cache) {
      r.slots[i] = nullptr;
      return;
    }
}

void CopyItems(Bag& to, Bag& from) {
  for (BagItem* i = from.First(); i; i = from.Next(i)) to.Insert(i);
}

}  // namespace

MoveCacheItem::MoveCacheItem(const Value& v, uint8_t k) : value(v), kind(k) { IncRefCount(value); }

MoveCacheItem::~MoveCacheItem() { DecRefCount(value); }

MoveCacheItem& MoveCacheItem::operator=(const MoveCacheItem& other) {
  Copy(const_cast<MoveCacheItem*>(&other));
  return *this;
}

// Kind sorts before value, so the Enter, Exit and seen entries of one turf live side by side. The
// result is left out, which lets a key without an answer find the stored one.
int MoveCacheItem::Compare(BagItem* other) {
  MoveCacheItem* o = Of(other);
  if (kind != o->kind) return (int)kind - (int)o->kind;
  return CompareValues(value, o->value);
}

void MoveCacheItem::Copy(BagItem* other) {
  MoveCacheItem* o = Of(other);
  if (o == this) return;
  AssignValue(&value, o->value);
  kind = o->kind;
  result = o->result;
}

void MoveCacheItem::Set(const Value& v, uint8_t answer) {
  AssignValue(&value, v);
  result = answer;
}

MoveCache::MoveCache(const Value& m) : mover(m) {
  IncRefCount(mover);
  Register(this);
}

MoveCache::MoveCache(const MoveCache& other) : mover(other.mover) {
  IncRefCount(mover);
  CopyItems(items, const_cast<Bag&>(other.items));
  // A copy is a live cache of its own and needs its own slot.
  Register(this);
}

MoveCache& MoveCache::operator=(const MoveCache& other) {
  if (&other == this) return *this;
  // Assignment leaves the registration alone, since both caches registered when they were
  // constructed.
  AssignValue(&mover, other.mover);
  items.Clear();
  CopyItems(items, const_cast<Bag&>(other.items));
  return *this;
}

MoveCache::~MoveCache() {
  ClearValue(&mover);
  // The bag is destroyed after this body, so the cache is already off the registry when its items
  // go.
  Unregister(this);
}

bool MoveCache::TestEnterCached(const Value& turf) {
  MoveCacheItem key(turf, 1);
  if (BagItem* hit = items.Find(&key)) return MoveCacheItem::Of(hit)->result != 0;
  Value m = mover;   // the cache may be reached by the walk while Enter runs; keep a copy
  // The first argument is the mover if it is a mob, and null otherwise.
  bool answer = TestEnter(m.type == kValMob ? m : kNullValue, m, turf, kNullValue);
  key.result = answer ? 1 : 0;
  items.Insert(&key);
  return answer;
}

bool MoveCache::TestExitCached(const Value& turf) {
  MoveCacheItem key(turf, 2);
  if (BagItem* hit = items.Find(&key)) return MoveCacheItem::Of(hit)->result != 0;
  Value m = mover;
  bool answer = TestExit(m.type == kValMob ? m : kNullValue, m, turf, kNullValue);
  key.result = answer ? 1 : 0;
  items.Insert(&key);
  return answer;
}

// The entry's presence is the answer: the first call for a turf stores it and gives false, later
// ones give true.
bool MoveCache::Seen(const Value& turf) {
  MoveCacheItem key(turf, 3);
  if (items.Find(&key)) return true;
  key.result = 1;
  items.Insert(&key);
  return false;
}

void VisitMoveCacheValues() {
  // Without a visitor set there is nothing to do. Slots emptied by Unregister are skipped.
  if (!CurrentValueVisitor) return;
  Registry& r = Caches();
  for (uint32_t i = 0; i < r.count; ++i)
    if (MoveCache* c = r.slots[i]) {
      CurrentValueVisitor(&c->mover);
      for (BagItem* item = c->items.First(); item; item = c->items.Next(item))
        CurrentValueVisitor(&MoveCacheItem::Of(item)->value);
    }
}

uint32_t MoveCacheRegistryCount() { return Caches().count; }
