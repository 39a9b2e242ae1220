// Dynamic icons stored as resources of the world's dynamic cache (a compiled stream of the
// operation list, or an icon file of the evaluated icon), and the size cache by resource index.
#include "libvorn/server/icons/iconcache.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/icons/icon.h"
#include "libvorn/icons/iconstream.h"
#include "libvorn/icons/imagelimits.h"
#include "libvorn/icons/imageload.h"
#include "libvorn/server/icons/iconops.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/flashitems.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// Longest operation list stored as a stream; anything longer is flattened and stored as an icon
// file.
constexpr int kStreamListLimit = 256;
constexpr int16_t kTiledIconMap = static_cast<int16_t>(0x8000);

// Only the kind bits of the type are compared, so other bits set in the same byte do not affect
// the answer.
bool IsImageType(uint8_t type) {
  switch (type & kResourceKindMask) {
    case 3: case 5: case 6: case 11: case 12: case 13: return true;
    default: return false;
  }
}

// A runtime error of the running proc, or a "BUG: " line where raising is not allowed.
void Fail(bool raise, const char* text) {
  if (raise) RuntimeError(text);
  else BugPrintf("%s\n", text);
}

// Gives 0 for an icon without states.
int LargestDirs(const Icon& icon) {
  int dirs = 0;
  for (const IconState* s : icon.states)
    if (s->dirs > dirs) dirs = s->dirs;
  return dirs;
}

}  // namespace

// Orders by index alone, so a key with only its index filled in is enough to find an entry.
int CacheIconSize::Compare(BagItem* other) {
  uint32_t b = Of(other)->index;
  return index < b ? -1 : index > b ? 1 : 0;
}

void CacheIconSize::Copy(BagItem* other) {
  const CacheIconSize* o = Of(other);
  index = o->index;
  width = o->width;
  height = o->height;
}

// On a miss the outputs are left untouched; either pointer may be null.
bool IconNodeTable::CachedSize(uint32_t index, int* width, int* height) {
  CacheIconSize key;
  key.index = index;
  BagItem* found = sizes.Find(&key);
  if (!found) return false;
  if (width) *width = CacheIconSize::Of(found)->width;
  if (height) *height = CacheIconSize::Of(found)->height;
  return true;
}

void IconNodeTable::CacheSize(uint32_t index, int width, int height) {
  CacheIconSize key;
  key.index = index;
  // Any earlier entry for the index is removed first, so a resource has at most one size and a new
  // one replaces the old.
  if (BagItem* found = sizes.Find(&key)) sizes.RemoveSlot(found);
  key.width = static_cast<int16_t>(width);
  key.height = static_cast<int16_t>(height);
  sizes.Insert(&key);
}

void IconNodeTable::ClearSizeCache() { sizes.Clear(); }

// Stores without raising, so a failure is only logged; the caller learns of it from the false
// result.
bool IconNodeTable::StoreEvicted(IconOpNode* node) {
  Value stored = IconCache::AddEntry(*this, node, false);
  return stored.type == kValResource;
}

// -- storing --

Value IconCache::AddEntry(IconNodeTable& table, IconOpNode* node, bool raise) {
  (void)table;
  WorldContext* ctx = WorldCtx();
  WorldResources* rs = ctx ? ctx->resources : nullptr;
  uint8_t type = 12;
  // An empty, evaluated or overlong list cannot go out as a stream, so it is flattened and written
  // as an icon file, type 3. A list of 256 is still streamed as type 12.
  if (node->list.length == 0 || node->list.IsEvaluated() || node->list.length > kStreamListLimit) {
    FlattenIconNode(node);
    type = 3;
  }
  ResourceCache* cache = rs ? (rs->hasDynamic ? &rs->dynamicCache : &rs->mainCache) : nullptr;
  // The entry is begun before the data is written. From here on each failure must remove the entry
  // and release the cache, or a broken entry would stay behind.
  CacheEntry* entry = cache && cache->IsOpen() && cache->KeepOpen() ? cache->BeginEntry("", type) : nullptr;
  if (!entry) {
    if (cache) cache->Release();
    Fail(raise, "QORVA Error: failed to add new icon cache entry.");
    return kNullValue;
  }
  if (!cache->file || fseek(cache->file, entry->dataOffset, SEEK_SET) != 0) {
    cache->RemoveEntry(entry);
    cache->Release();
    Fail(raise, "QORVA Error: failed to access new icon entry.");
    return kNullValue;
  }
  // For an icon file the flush is part of the test, so a write that fails only when the buffer is
  // emptied is noticed as well.
  bool written = type == 3 ? Icon::SaveToFile(cache->file, 1, node->icon) && fflush(cache->file) == 0
                           : IconCacheEntry::Write(node->list, cache->file);
  if (!written) {
    cache->RemoveEntry(entry);
    cache->Release();
    Fail(raise, "QORVA Error: failed to write new icon.");
    return kNullValue;
  }
  // Decided now, while list and count still describe the old operations; the list is replaced
  // further down. When true, the node's icon gives exact directions and size, otherwise they are
  // estimated.
  const bool whole = node->icon && (type == 3 || node->evaluated == static_cast<uint32_t>(node->list.length));
  int dirs = node->icon && whole ? LargestDirs(*node->icon) : node->list.EstimateDirs();
  CacheFile ref;
  ref.type = type;
  bool finished = cache->FinishEntry(entry, &ref.id);
  cache->Release();
  uint32_t index = finished ? (ref.dirs = static_cast<int8_t>(dirs > 127 ? 127 : dirs), rs->IndexOf(ref)) : kNoResourceIndex;
  // Indexes stop at 0xFFFE because GetIconResourceId uses 0xFFFF for "no resource".
  if (index == kNoResourceIndex || index > 0xFFFE) {
    Fail(raise, rs->Count() >= 0xFFFF ? "Maximum number of rsc entries exceeded." : "Failed to get rsc id for saved icon.");
    return kNullValue;
  }
  int w = 0, h = 0;
  if (whole) {
    w = node->icon->Width();
    h = node->icon->Height();
  } else if (ctx->mapFormat & kTiledIconMap) {
    uint16_t dw = 0, dh = 0;
    GetDefaultIconSize(&dw, &dh);
    w = dw, h = dh;
  } else {
    node->list.EvaluateSize(&w, &h, CachedIconSizeHook);
  }
  table.CacheSize(index, w, h);
  if (type == 3 && node->icon && node->icon->TileCount() <= 1 && !FindFlashCacheInfo(index)) {
    FlashCacheInfo info;
    info.resource = index;
    info.flashResource = -1;
    info.kind = 1;
    info.lastUse = CacheNow();
    ctx->flashCache.Insert(&info);
  }
  Value stored = MakeValue(index, kValResource);
  // Done last, after every step that can fail, so a failed store leaves source unset. The list
  // then shrinks to one reference to the new resource, and later edits build on that.
  AssignValue(&node->source, stored);
  node->list.Clear();
  node->list.AppendIcon(index, static_cast<uint8_t>(dirs));
  // The icon stands for the stored resource only when it holds the whole result.
  node->evaluated = whole ? static_cast<uint32_t>(node->list.length) : 0;
  return stored;
}

uint16_t GetIconResourceId(IconNodeTable& table, const Value& value, bool raise) {
  if (value.type != kValHeapObject) {
    return value.type == kValResource && value.data < 0xFFFF ? static_cast<uint16_t>(value.data) : 0xFFFF;
  }
  IconOpNode* node = DynamicIconNode(value);
  if (!node) return 0xFFFF;
  // A dynamic icon is stored on first request only; afterwards its source answers. If storing
  // fails, the result is 0xFFFF and the next call tries again.
  if (IconSourceIsEmpty(node->source)) IconCache::AddEntry(table, node, raise);
  const Value& s = node->source;
  return s.type == kValResource && s.data < 0xFFFF ? static_cast<uint16_t>(s.data) : 0xFFFF;
}

bool GetCachedIconSize(IconNodeTable& table, uint32_t index, int* width, int* height) {
  int w = 0, h = 0;
  if (width) *width = 0;
  if (height) *height = 0;
  if (table.CachedSize(index, &w, &h)) {
    if (width) *width = w;
    if (height) *height = h;
    return true;
  }
  WorldContext* ctx = WorldCtx();
  CacheEntry* entry = ctx && ctx->resources ? ctx->resources->EntryAt(index) : nullptr;
  if (!entry) return false;
  // A resource that is not an image succeeds with size 0 by 0 and is not cached.
  if (!IsImageType(entry->type)) return true;
  FILE* f = OpenIconResource(index);
  if (!f) return false;
  bool ok = GetImageSize(f, &w, &h);
  CloseIconResource(f);
  if (!ok) return false;
  // Cached only after a successful read, so a file that could not be opened or measured is tried
  // again next time.
  table.CacheSize(index, w, h);
  if (width) *width = w;
  if (height) *height = h;
  return true;
}
