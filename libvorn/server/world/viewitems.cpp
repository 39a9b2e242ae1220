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
  if (dirs <= 7 && (a->overlays != 0xFFFF || a->underlays != 0xFFFF)) dirs = 8;
  return (uint8_t)dirs;
}

MapObject::MapObject() : boundWidth(TileWidth()), boundHeight(TileHeight()) {}

MapObject::~MapObject() { ReleaseAppearanceId(&appearance); }

int MapObject::Compare(BagItem* other) {
  uint32_t k = Of(other)->key;
  return key < k ? -1 : key > k ? 1 : 0;
}

void MapObject::Copy(BagItem* other) {
  const MapObject* s = Of(other);
  key = s->key;
  flags |= kMapObjRefreshed;
  if (s->identity != identity) {
    identity = s->identity;
    flags |= kMapObjDir | kMapObjLoc | kMapObjNext | kMapObjAppearance | kMapObjRefreshed | kMapObjPixels;
    boundX = boundY = 0;
    boundWidth = TileWidth();
    boundHeight = TileHeight();
    stepX = stepY = 0;
  }
  if (s->loc.type != loc.type || s->loc.data != loc.data) {
    loc = s->loc;
    flags |= kMapObjLoc;
  }
  if (s->next != next) {
    next = s->next;
    flags |= kMapObjNext;
  }
  if (s->appearance != appearance) {
    AssignAppearanceId(&appearance, s->appearance);
    flags |= kMapObjAppearance;
    dirs = AppearanceDrawDirs(appearance);
  }
  if (s->pixelX != pixelX || s->pixelY != pixelY || s->pixelZ != pixelZ) {
    pixelX = s->pixelX, pixelY = s->pixelY, pixelZ = s->pixelZ;
    flags |= kMapObjPixels;
  }
  if (s->boundX != boundX || s->boundY != boundY || s->boundWidth != boundWidth || s->boundHeight != boundHeight) {
    boundX = s->boundX, boundY = s->boundY, boundWidth = s->boundWidth, boundHeight = s->boundHeight;
    flags |= kMapObjBox;
  }
  if (s->stepX != stepX || s->stepY != stepY) {
    stepX = s->stepX, stepY = s->stepY;
    flags |= kMapObjStep;
  }
  if (s->dir != dir) {
    dir = s->dir;
    flags |= kMapObjDir;
  }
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

uint16_t UpdateMapObject(Bag& bag, const MapObjectUpdate& u) {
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
  BagItem* entry = bag.Find(&item);
  if (entry) {
    entry->Copy(&item);
  } else {
    entry = bag.Insert(&item);
    if (!entry) return 0;
  }
  return MapObject::Of(entry)->flags & kMapObjectChanges;
}

MapObject* FindMapObject(Bag& bag, uint32_t key) {
  MapObject item;
  item.key = key;
  return MapObject::Of(bag.Find(&item));
}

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

void RemoveUnmarkedMapObjects(Bag& bag) {
  for (BagItem* i = bag.First(); i;) {
    BagItem* next = bag.Next(i);
    if ((MapObject::Of(i)->flags & (kMapObjRefreshed | kMapObjKnown)) == kMapObjKnown) bag.RemoveSlot(i);
    i = next;
  }
}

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
  if (*at && !((*at)->flags & 1)) changed = true;
  return changed;
}
