/*
 * Works out which field groups of a thing differ from what a client was last sent. UpdateMapObject
 * finds an entry by key and merges into it, or inserts a new item that the bag fills through Copy;
 * both ways end in MergeFields, which compares, stores and sets change bits. A pass clears the
 * refreshed marks, applies its updates and then removes the known entries left unmarked. The
 * screen mirror does similar work on a linked list, matching its nodes to the screen list in
 * order.
 */
#include "libvorn/server/world/viewitems.h"

#include <cstdio>
#include <vector>

#include "libvorn/icons/imageload.h"
#include "libvorn/server/builtins/atomiter.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/appearancelookup.h"
#include "libvorn/server/world/rscdata.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// The result is held to 0..127 because the caller keeps it in an int8_t whose negative values mean
// not yet read: 200 gives 127, not -56. A failed read gives 0, which is kept too, so it is not
// tried again.
int ReadResourceDirs(WorldResources* resources, const CacheFile& item) {
  ResourceCache* cache = nullptr;
  CacheEntry* entry = resources->FindEntry(item.id, &cache);
  std::vector<uint8_t> data;
  FILE* f = OpenEntryData(cache, entry, data);
  if (!f) return 0;
  int dirs = 0;
  if (!GetImageMaxDirs(f, &dirs)) dirs = 0;
  fclose(f);
  return dirs < 0 ? 0 : dirs > 127 ? 127 : dirs;
}

}  // namespace

uint8_t AppearanceDrawDirs(uint32_t appearance) {
  Appearance* a = GetAppearanceById(appearance);
  if (!a) return 0;
  int dirs = 0;
  WorldContext* ctx = WorldCtx();
  CacheFile* item = ctx && ctx->resources ? ctx->resources->ItemAt(a->icon) : nullptr;
  if (item) {
    if (item->dirs < 0) item->dirs = (int8_t)ReadResourceDirs(ctx->resources, *item);
    dirs = item->dirs;
  }
  // A 4-direction icon with an overlay gives 8, without one 4; counts above 7 are left alone.
  if (dirs <= 7 && (a->overlays != 0xFFFF || a->underlays != 0xFFFF)) dirs = 8;
  return (uint8_t)dirs;
}

MapObject::MapObject() : boundWidth(TileWidth()), boundHeight(TileHeight()) {}

MapObject::~MapObject() { ReleaseAppearanceId(&appearance); }

int MapObject::Compare(BagItem* other) {
  uint32_t k = Of(other)->key;
  return key < k ? -1 : key > k ? 1 : 0;
}

namespace {

// The merge of one update's fields into an entry: each field group that differs is taken and its
// change bit set; a new identity resets the entry's box and step first.
template <class Source>
void MergeFields(MapObject* o, const Source& s) {
  // Set even when nothing differs, since this mark keeps the entry from RemoveUnmarkedMapObjects.
  o->flags |= kMapObjRefreshed;
  if (s.identity != o->identity) {
    o->identity = s.identity;
    // These groups are reported even where the values are the same. Box and step go back to their
    // defaults instead, so the comparisons below set their bits when the update differs from those
    // defaults.
    o->flags |= kMapObjDir | kMapObjLoc | kMapObjNext | kMapObjAppearance | kMapObjRefreshed | kMapObjPixels;
    o->boundX = o->boundY = 0;
    o->boundWidth = TileWidth();
    o->boundHeight = TileHeight();
    o->stepX = o->stepY = 0;
  }
  if (s.loc.type != o->loc.type || s.loc.data != o->loc.data) {
    o->loc = s.loc;
    o->flags |= kMapObjLoc;
  }
  if (s.next != o->next) {
    o->next = s.next;
    o->flags |= kMapObjNext;
  }
  if (s.appearance != o->appearance) {
    AssignAppearanceId(&o->appearance, s.appearance);
    o->flags |= kMapObjAppearance;
    o->dirs = AppearanceDrawDirs(o->appearance);
  }
  if (s.pixelX != o->pixelX || s.pixelY != o->pixelY || s.pixelZ != o->pixelZ) {
    o->pixelX = s.pixelX, o->pixelY = s.pixelY, o->pixelZ = s.pixelZ;
    o->flags |= kMapObjPixels;
  }
  if (s.boundX != o->boundX || s.boundY != o->boundY || s.boundWidth != o->boundWidth ||
      s.boundHeight != o->boundHeight) {
    o->boundX = s.boundX, o->boundY = s.boundY, o->boundWidth = s.boundWidth, o->boundHeight = s.boundHeight;
    o->flags |= kMapObjBox;
  }
  if (s.stepX != o->stepX || s.stepY != o->stepY) {
    o->stepX = s.stepX, o->stepY = s.stepY;
    o->flags |= kMapObjStep;
  }
  if (s.dir != o->dir) {
    o->dir = s.dir;
    o->flags |= kMapObjDir;
  }
}

// The item that lookups by key compare with (only its key is read); never destroyed, so that no
// release runs after the world's tables are gone.
MapObject& LookupKey() {
  static MapObject* key = new MapObject;
  return *key;
}

}  // namespace

// The source's flags are not taken: change bits come from comparing with what this entry held,
// which in a fresh slot is the defaults.
void MapObject::Copy(BagItem* other) {
  const MapObject* s = Of(other);
  key = s->key;
  MergeFields(this, *s);
}

void MapObject::Reset() {
  ReleaseAppearanceId(&appearance);
  key = 0xFFFF;
  identity = 0;
  loc = kNullValue;
  next = 0xFFFF;
  dir = 2;
  spare = 0;
  dirs = 0;
  flags = kMapObjRefreshed | kMapObjKnown;
  pixelX = pixelY = pixelZ = 0;
  boundX = boundY = 0;
  boundWidth = TileWidth();
  boundHeight = TileHeight();
  stepX = stepY = 0;
}

void MapObject::AfterRemoval() { Reset(); }

// The 0 sizes are replaced before the merge; otherwise, with 32-pixel tiles, a 0 would differ from
// the stored 32 and report a box change. The key of u is not checked, so the caller must pass the
// entry that belongs to it. The answer includes bits from earlier merges that were not cleared.
uint16_t MergeMapObject(MapObject* o, const MapObjectUpdate& u) {
  MapObjectUpdate s = u;
  if (!s.boundWidth) s.boundWidth = TileWidth();
  if (!s.boundHeight) s.boundHeight = TileHeight();
  MergeFields(o, s);
  return o->flags & kMapObjectChanges;
}

uint16_t UpdateMapObject(Bag& bag, const MapObjectUpdate& u) {
  if (MapObject* found = FindMapObject(bag, u.key)) return MergeMapObject(found, u);
  MapObject item;
  item.key = u.key;
  item.identity = u.identity;
  item.loc = u.loc;
  item.next = u.next;
  item.dir = u.dir;
  item.spare = u.spare;
  AssignAppearanceId(&item.appearance, u.appearance);
  item.pixelX = u.pixelX, item.pixelY = u.pixelY, item.pixelZ = u.pixelZ;
  item.boundX = u.boundX, item.boundY = u.boundY;
  item.boundWidth = u.boundWidth ? u.boundWidth : TileWidth();
  item.boundHeight = u.boundHeight ? u.boundHeight : TileHeight();
  item.stepX = u.stepX, item.stepY = u.stepY;
  BagItem* entry = bag.Insert(&item);
  if (!entry) return 0;
  // Read from the bag's entry, as the local item's own flags hold no change bits.
  return MapObject::Of(entry)->flags & kMapObjectChanges;
}

MapObject* FindMapObject(Bag& bag, uint32_t key) {
  MapObject& item = LookupKey();
  item.key = key;
  return MapObject::Of(bag.Find(&item));
}

// A new item has the key 0xFFFF, so this removes an entry stored under that key.
bool RemoveUnkeyedMapObject(Bag& bag) {
  MapObject item;
  return bag.Remove(&item);
}

void ClearMapObjectMarks(Bag& bag) {
  for (BagItem* i = bag.First(); i; i = bag.Next(i)) MapObject::Of(i)->flags &= ~kMapObjRefreshed;
}

bool HasUnmarkedMapObjects(Bag& bag) {
  for (BagItem* i = bag.First(); i; i = bag.Next(i))
    if (!(MapObject::Of(i)->flags & kMapObjRefreshed)) return true;
  return false;
}

// With flags 0x20 (known, not refreshed) an entry goes; with 0x30 or 0 it stays. The next entry is
// fetched before the removal, while i is still in the bag.
void RemoveUnmarkedMapObjects(Bag& bag) {
  for (BagItem* i = bag.First(); i;) {
    BagItem* next = bag.Next(i);
    if ((MapObject::Of(i)->flags & (kMapObjRefreshed | kMapObjKnown)) == kMapObjKnown) bag.RemoveSlot(i);
    i = next;
  }
}

// The visitor gets a temporary, so a change it makes does not reach the entry;
// VisitMapObjectValues passes the stored loc itself.
void VisitMapObjectAppearances(Bag& bag) {
  if (!CurrentValueVisitor) return;
  for (BagItem* i = bag.First(); i; i = bag.Next(i)) {
    Value v = MakeValue(MapObject::Of(i)->appearance, kValAppearance);
    CurrentValueVisitor(&v);
  }
}

void VisitMapObjectValues(Bag& bag) {
  if (!CurrentValueVisitor) return;
  for (BagItem* i = bag.First(); i; i = bag.Next(i)) CurrentValueVisitor(&MapObject::Of(i)->loc);
}

void ClearItemBag(Bag& bag) { bag.Clear(); }

AppearanceChainVisitor CurrentAppearanceVisitor() { return CurrentValueVisitor; }

void ScreenMirror::Clear() {
  while (head) {
    ScreenMirrorNode* n = head;
    head = n->next;
    delete n;
  }
}

// The search for each value starts after the last match, so nodes passed over count as gone. With
// a mirror of A, B and a list of B, A, the search for B passes A, and A is then appended as a new
// node while the old one stays unseen.
bool SyncScreenMirror(ScreenMirror& mirror, const Value& list) {
  for (ScreenMirrorNode* n = mirror.head; n; n = n->next) n->flags &= ~1u;
  bool changed = false;
  ScreenMirrorNode** at = &mirror.head;
  AtomIterState state;
  AtomIterInit(&state, list.type, list.data);
  Value v;
  while (AtomIterNext(&state, &v, 0)) {
    if (ValueIsFalse(v)) continue;   // null, erased, "" and 0 are not on the screen
    ScreenMirrorNode* found = nullptr;
    for (ScreenMirrorNode* n = *at; n; n = n->next) {
      if (n->value.type == v.type && n->value.data == v.data) {
        found = n;
        break;
      }
      changed = true;
    }
    if (!found) {
      // The new node goes to the end and at stays put, so later list values can still match the
      // old nodes from there on.
      ScreenMirrorNode** end = at;
      while (*end) end = &(*end)->next;
      *end = new ScreenMirrorNode{v, GetAppearance(v), nullptr, 3};
      changed = true;
      continue;
    }
    uint32_t appearance = GetAppearance(v);
    if (appearance != found->appearance) {
      found->appearance = appearance;
      found->flags |= 4;
      changed = true;
    } else if (found->flags & 6) {
      changed = true;
    }
    found->flags |= 1;
    at = &found->next;
  }
  // Catches removals at the tail, which no search passes over: mirror A, B with list A ends with
  // at on the unseen B.
  if (*at && !((*at)->flags & 1)) changed = true;
  return changed;
}
