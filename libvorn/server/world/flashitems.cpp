/*
 * Keeps two bags of the world context for a client that draws flat images: interned frame items,
 * equal keys sharing one item, and a record per converted resource. The items of a group form a
 * grid, nextDirection leading from one direction's first item to the next and nextFrame along a
 * direction, and the group's head alone carries the count. Dropping the last reference removes
 * items and clears the record's inUse. The conversion functions look for a record first; without
 * one they load the icon, write it to the flash cache and record the new id.
 */
#include "libvorn/server/world/flashitems.h"

#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/icons/icon.h"
#include "libvorn/icons/imageload.h"
#include "libvorn/server/icons/iconops.h"
#include "libvorn/server/world/rscdata.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/limitreport.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/worldrsc.h"

namespace {

template <class T>
int Order(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

uint32_t Now() { return (uint32_t)time(nullptr); }

Bag* FlashIcons() { return WorldCtx() ? &WorldCtx()->flashIcons : nullptr; }
Bag* FlashInfos() { return WorldCtx() ? &WorldCtx()->flashCache : nullptr; }
WorldResources* Resources() { return WorldCtx() ? WorldCtx()->resources : nullptr; }

// The head of the item's group, or none.
FlashIcon* HeadOf(uint16_t id) {
  // An item whose groupHead is still 0xFFFF belongs to no group; it yields no head, so the
  // reference calls do nothing for it.
  FlashIcon* item = GetFlashIcon(id);
  if (!item) return nullptr;
  return item->groupHead == id ? item : GetFlashIcon(item->groupHead);
}

FlashCacheInfo* AddInfo(uint32_t resource, int32_t flash, uint8_t kind, uint8_t inUse) {
  Bag* infos = FlashInfos();
  if (!infos) return nullptr;
  FlashCacheInfo key;
  key.resource = resource;
  key.flashResource = flash;
  key.kind = kind;
  key.inUse = inUse;
  key.lastUse = Now();
  BagItem* item = infos->Insert(&key);
  return item ? FlashCacheInfo::Of(item) : nullptr;
}

// Reads the cache entry's icon (untiled as the world says).
bool LoadEntryIcon(ResourceCache* cache, CacheEntry* entry, Icon* icon) {
  std::vector<uint8_t> data;
  FILE* f = OpenEntryData(cache, entry, data);
  // icon is first touched after this, so data that cannot be opened leaves the caller's icon as it
  // was; a failed load does not promise that.
  if (!f) return false;
  icon->Clear();
  icon->untiled = GetDefaultIconUntiled();
  LoadRequest request;
  request.file = f;
  request.target = icon;
  request.worldVersion = IconWorldVersion();
  bool ok = Icon::LoadFromFile(request);
  fclose(f);
  return ok;
}

// Writes the icon as an icon file into a new entry of the flash cache; its id, or -1.
int32_t StoreFlashIcon(Icon* icon) {
  WorldResources* r = Resources();
  if (!r) return -1;
  ResourceCache& cache = r->flashCache;
  CacheEntry* entry = cache.BeginEntry("", kResourceIcon);
  if (!entry) return -1;
  Icon* written = icon;
  std::unique_ptr<Icon> flat;
  if (icon->TileCount() > 1) {
    // A client of flat images gets the whole image in every frame, not tiles.
    flat.reset(new (std::nothrow) Icon(*icon));
    if (!flat) {
      cache.RemoveEntry(entry);
      return -1;
    }
    for (IconState* s : flat->states) s->flags &= (uint8_t)~kIconStateTile;
    written = flat.get();
  }
  // The icon is written straight into the cache's file at the place BeginEntry gave the entry.
  // Each way out after BeginEntry either finishes the entry or removes it, so no half-written one
  // stays.
  bool ok = cache.file && fseeko(cache.file, (off_t)entry->dataOffset, SEEK_SET) == 0 &&
            Icon::SaveToFile(cache.file, 1, written);
  uint32_t id = 0;
  if (!ok || !cache.FinishEntry(entry, &id)) {
    cache.RemoveEntry(entry);
    return -1;
  }
  return (int32_t)id;
}

}  // namespace

// Only these five fields identify an item. A candidate that differs just in delay or size finds
// the stored item, which keeps its own values.
int FlashIcon::Compare(BagItem* other) {
  const FlashIcon* o = Of(other);
  if (int c = Order(resource, o->resource)) return c;
  if (int c = Order(stateName, o->stateName)) return c;
  if (int c = Order(movement, o->movement)) return c;
  if (int c = Order(direction, o->direction)) return c;
  return Order(frame, o->frame);
}

void FlashIcon::Copy(BagItem* other) {
  const FlashIcon* o = Of(other);
  resource = o->resource;
  stateName = o->stateName;
  movement = o->movement;
  direction = o->direction;
  frame = o->frame;
  stateFlags = o->stateFlags;
  loop = o->loop;
  delay = o->delay;
  directions = o->directions;
  frames = o->frames;
  totalDelay = o->totalDelay;
  sequence = o->sequence;
  width = o->width;
  height = o->height;
  hotspotX = o->hotspotX;
  hotspotY = o->hotspotY;
  spare = o->spare;
  // The new link is counted before the old one is dropped: if both name the same group, its count
  // cannot touch 0 in between and free it.
  uint16_t old = nextGroup;
  nextGroup = o->nextGroup;
  IncFlashGroupRef(nextGroup);
  DecFlashGroupRef(old);
}

// The link is cleared before its reference is dropped, because the drop can free the next group
// and come back here for that group's items.
void FlashIcon::AfterRemoval() {
  uint16_t old = nextGroup;
  nextGroup = 0xFFFF;
  DecFlashGroupRef(old);
}

int FlashCacheInfo::Compare(BagItem* other) { return Order(resource, Of(other)->resource); }

void FlashCacheInfo::Copy(BagItem* other) {
  const FlashCacheInfo* o = Of(other);
  resource = o->resource;
  flashResource = o->flashResource;
  inUse = o->inUse;
  lastUse = o->lastUse;
  kind = o->kind;
}

// No group reference is taken here for the returned id; IncFlashGroupRef does that, and it counts
// only once the item has a group head.
uint16_t InternFlashImage(WorldContext* ctx, const FlashIcon& candidate) {
  if (!ctx) return 0xFFFF;
  Bag& bag = ctx->flashIcons;
  FlashIcon* key = const_cast<FlashIcon*>(&candidate);
  if (BagItem* found = bag.Find(key)) return (uint16_t)found->slot;
  BagItem* item = bag.Insert(key);
  if (item && item->slot == 0xFFFF) {
    // Slot 0xFFFF means none: a default item holds it for good.
    bag.RemoveSlot(item);
    FlashIcon placeholder;
    placeholder.spare = -2;
    bag.Insert(&placeholder);
    item = bag.Insert(key);
  }
  if (!item) {
    ServerPrintf("Out of memory!\n");
    return 0xFFFF;
  }
  // Slot 0x10000 would be cut to 0 by the cast and pass for another item, so a slot beyond the
  // usable 16-bit range is given back and the limit reported.
  if (item->slot >= 0xFFFF) {
    bag.RemoveSlot(item);
    ReportLimitOnce("unique Flash images", kLimitFlashImages, 65535);
    return 0xFFFF;
  }
  return (uint16_t)item->slot;
}

FlashIcon* GetFlashIcon(uint16_t id) {
  Bag* bag = FlashIcons();
  // 0xFFFF is refused before the bag is asked, as the placeholder can occupy that very slot.
  if (!bag || id == 0xFFFF) return nullptr;
  BagItem* item = bag->ItemAtSlot(id);
  return item ? FlashIcon::Of(item) : nullptr;
}

FlashCacheInfo* FindFlashCacheInfo(uint32_t resource) {
  Bag* infos = FlashInfos();
  if (!infos) return nullptr;
  FlashCacheInfo key;
  key.resource = resource;
  BagItem* item = infos->Find(&key);
  return item ? FlashCacheInfo::Of(item) : nullptr;
}

void IncFlashGroupRef(uint16_t id) {
  Bag* bag = FlashIcons();
  // Each group passes its reference on to the groups chained after it; a chain that came back
  // to itself stops after one round of the bag.
  for (uint32_t steps = 0; bag && id != 0xFFFF && steps <= bag->count; ++steps) {
    FlashIcon* head = HeadOf(id);
    if (!head) return;
    if (head->refs++ == 0 && head->stateName != 0xFFFF) IncRefCount(MakeValue(head->stateName, kValText));
    id = head->nextGroup;
  }
}

void DecFlashGroupRef(uint16_t id) {
  // A freed group drops the reference of its next-group link, which may free the next group:
  // the chain is worked off here rather than by nested calls.
  static std::vector<uint16_t>* pending = nullptr;
  if (id == 0xFFFF) return;
  // Removing items below runs AfterRemoval, which calls this function again; those ids join the
  // outer call's list.
  if (pending) {
    pending->push_back(id);
    return;
  }
  std::vector<uint16_t> work{id};
  pending = &work;
  while (!work.empty()) {
    uint16_t next = work.back();
    work.pop_back();
    FlashIcon* head = HeadOf(next);
    if (!head || head->refs == 0) continue;
    // Mirrors IncFlashGroupRef, which counted the chained group too. With A (one item) linked to
    // B, the link and one use of A give A 1 and B 2. Dropping A queues B here and again when A's
    // item is removed, so B goes 2, 1, 0 and is freed as well.
    if (head->nextGroup != 0xFFFF) work.push_back(head->nextGroup);
    if (--head->refs > 0) continue;
    if (head->stateName != 0xFFFF) DecRefCount(MakeValue(head->stateName, kValText));
    ReleaseFlashCacheUse((uint16_t)head->slot);
  }
  pending = nullptr;
}

void ReleaseFlashCacheUse(uint16_t id) {
  Bag* bag = FlashIcons();
  FlashIcon* head = HeadOf(id);
  if (!bag || !head) return;
  uint32_t resource = head->resource;
  uint16_t direction = (uint16_t)head->slot;
  for (uint32_t steps = 0; direction != 0xFFFF && steps <= bag->count; ++steps) {
    FlashIcon* d = GetFlashIcon(direction);
    if (!d) break;
    uint16_t nextDirection = d->nextDirection;
    uint16_t frame = d->nextFrame;
    bag->RemoveSlot(d);
    for (uint32_t n = 0; frame != 0xFFFF && n <= bag->count; ++n) {
      FlashIcon* f = GetFlashIcon(frame);
      if (!f) break;
      frame = f->nextFrame;
      bag->RemoveSlot(f);
    }
    direction = nextDirection;
  }
  if (resource == 0xFFFF) return;
  if (FlashCacheInfo* info = FindFlashCacheInfo(resource)) info->inUse = 0;
}

int32_t FlashSoundResource(uint32_t index) {
  WorldResources* r = Resources();
  if (!r) return -1;
  if (FlashCacheInfo* info = FindFlashCacheInfo(index)) {
    info->lastUse = Now();
    // A sound's record holds -1, which here means that the resource is served under its own id.
    if (info->flashResource != -1) return info->flashResource;
    CacheEntry* e = r->EntryAt(index);
    return e ? (int32_t)e->id : -1;
  }
  CacheEntry* e = r->EntryAt(index);
  if (!e || e->id == 0 || !e->name) return -1;
  int type = e->type & kResourceKindMask;
  if (type > kResourceSound) return -1;
  if (type == kResourceMusic && HasExtension(e->name, ".mid|.midi|.mod|.xm|.s3m|.it")) return -1;
  if (!HasExtension(e->name, ".mp3|.ogg")) return -1;
  // Rejected names leave no record and are tested again on the next call. The id is returned even
  // if the record cannot be added; the record only spares the tests.
  AddInfo(index, -1, 2, 0);
  return (int32_t)e->id;
}

int32_t FlashIconResource(uint32_t index) {
  WorldResources* r = Resources();
  if (!r) return -1;
  if (FlashCacheInfo* info = FindFlashCacheInfo(index)) {
    if (info->flashResource != -1) return info->flashResource;
    CacheEntry* e = r->EntryAt(index);
    return e ? (int32_t)e->id : -1;
  }
  ResourceCache* cache = nullptr;
  CacheEntry* e = r->EntryAndCacheAt(index, &cache);
  Icon icon;
  if (!LoadEntryIcon(cache, e, &icon)) return -1;
  int32_t id = StoreFlashIcon(&icon);
  if (id == -1) return -1;
  AddInfo(index, id, 1, 0);
  return id;
}

bool FlashResource(uint32_t index, Icon* icon) {
  WorldResources* r = Resources();
  if (!r || !icon) return false;
  FlashCacheInfo* info = FindFlashCacheInfo(index);
  if (info) {
    // A dynamic icon (stored by the icon cache, no flat form yet) is evaluated from its list.
    if (info->flashResource == -1) {
      IconNodeRef node = WorldCtx()->icons.NodeForValue(MakeValue(index, kValResource));
      if (!node) return false;
      ResolveIconNode(node.get());
      if (!node->icon || node->icon->Count() == 0) return false;
      icon->Assign(*node->icon);
      info->inUse = 1;
      return true;
    }
    ResourceCache* flash = &r->flashCache;
    // A flash entry that does not load is not the end: control falls through and converts the
    // source again.
    if (LoadEntryIcon(flash, flash->FindEntry((uint32_t)info->flashResource), icon)) {
      info->inUse = 1;
      return true;
    }
  }
  ResourceCache* cache = nullptr;
  CacheEntry* e = r->EntryAndCacheAt(index, &cache);
  if (!e) return false;
  uint32_t prepared = PrepareFlashResource(e->id);
  if (prepared != e->id) e = r->FindEntry(prepared, &cache);
  if (!LoadEntryIcon(cache, e, icon)) return false;
  int32_t id = StoreFlashIcon(icon);
  if (id == -1) return false;
  // Present after a failed reload; it then gets the new id in place, as the bag is keyed by
  // resource alone.
  info = FindFlashCacheInfo(index);
  if (info) {
    info->flashResource = id;
    info->lastUse = Now();
    info->kind = 1;
    info->inUse = 1;
    return true;
  }
  return AddInfo(index, id, 1, 1) != nullptr;
}
