// Dynamic icons stored as resources of the world's dynamic cache (a compiled stream of the
// operation list, or an icon file of the evaluated icon), the size cache by resource index, and
// the reader of compiled streams that fetches the resources a stream names before evaluating it.
#include "libvorn/icons/iconcache.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/icons/icon.h"
#include "libvorn/icons/imagelimits.h"
#include "libvorn/icons/imageload.h"
#include "libvorn/icons/iconops.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/flashitems.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/worldrsc.h"

namespace {

constexpr int kStreamListLimit = 256;
constexpr int16_t kTiledIconMap = static_cast<int16_t>(0x8000);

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

int LargestDirs(const Icon& icon) {
  int dirs = 0;
  for (const IconState* s : icon.states)
    if (s->dirs > dirs) dirs = s->dirs;
  return dirs;
}

}  // namespace

// Orders by index alone, so a key with just its index set finds the record whatever its size. The
// comparison is spelled out because a difference of two 32-bit unsigned values may not fit the int
// result.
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

bool IconNodeTable::CachedSize(uint32_t index, int* width, int* height) {
  CacheIconSize key;
  key.index = index;
  BagItem* found = sizes.Find(&key);
  if (!found) return false;
  if (width) *width = CacheIconSize::Of(found)->width;
  if (height) *height = CacheIconSize::Of(found)->height;
  return true;
}

// Removes any record of the index before inserting, so an index has one record and a later size
// replaces the earlier one. Sizes are held as 16-bit values.
void IconNodeTable::CacheSize(uint32_t index, int width, int height) {
  CacheIconSize key;
  key.index = index;
  if (BagItem* found = sizes.Find(&key)) sizes.RemoveSlot(found);
  key.width = static_cast<int16_t>(width);
  key.height = static_cast<int16_t>(height);
  sizes.Insert(&key);
}

void IconNodeTable::ClearSizeCache() { sizes.Clear(); }

// Stores without raising, so a failure shows as a "BUG: " line and the false result. AddEntry
// returns kNullValue on its failure paths, so the type of the value tells the outcome.
bool IconNodeTable::StoreEvicted(IconOpNode* node) {
  Value stored = IconCache::AddEntry(*this, node, false);
  return stored.type == kValResource;
}

// -- stored streams --

bool IconCacheEntry::Write(const IconOpList& list, FILE* file) {
  char header[8];
  memcpy(header, "DQZI", 4);
  int at = 4;
  PackU32LE(static_cast<uint32_t>(list.length), header, &at);
  if (fwrite(header, 1, 8, file) != 8) return false;
  if (list.length > 0 && fwrite(list.bytes, 1, list.length, file) != static_cast<size_t>(list.length)) return false;
  return fflush(file) == 0 && !ferror(file);
}

bool IconCacheEntry::Read(IconOpList* list, FILE* file) {
  unsigned char raw[4];
  if (fread(raw, 1, 4, file) != 4) return false;
  int at = 0;
  uint32_t n = UnpackU32LE(reinterpret_cast<const char*>(raw), &at);
  // The list can be no longer than what is left of the file, nor than the stream limit.
  long here = ftell(file);
  if (here < 0 || fseek(file, 0, SEEK_END) != 0) return false;
  long end = ftell(file);
  if (end < here || fseek(file, here, SEEK_SET) != 0) return false;
  // Checked before Reserve, so a damaged length cannot ask for memory the file has no data for.
  if (n > kMaxIconStreamList || n > static_cast<uint64_t>(end - here)) return false;
  list->Clear();
  if (!list->Reserve(static_cast<int>(n))) return false;
  if (n > 0 && fread(list->bytes, 1, n, file) != n) return false;
  list->length = static_cast<int>(n);
  // A zero past the list, not counted in length; it relies on Reserve leaving room for one byte
  // more than asked.
  list->bytes[n] = 0;
  return true;
}

// -- storing --

Value IconCache::AddEntry(IconNodeTable& table, IconOpNode* node, bool raise) {
  (void)table;
  WorldContext* ctx = WorldCtx();
  WorldResources* rs = ctx ? ctx->resources : nullptr;
  uint8_t type = 12;
  // A list of 1 to 256 bytes that is not evaluated keeps type 12 and is written as operations; an
  // empty, evaluated or longer one is flattened and written as an icon file, type 3. So a 40-byte
  // list stays a stream and a 300-byte one does not.
  if (node->list.length == 0 || node->list.IsEvaluated() || node->list.length > kStreamListLimit) {
    IconOpList::Flatten(node);
    type = 3;
  }
  ResourceCache* cache = rs ? (rs->hasDynamic ? &rs->dynamicCache : &rs->mainCache) : nullptr;
  CacheEntry* entry = cache && cache->IsOpen() && cache->KeepOpen() ? cache->BeginEntry("", type) : nullptr;
  if (!entry) {
    if (cache) cache->Release();
    Fail(raise, "QORVA Error: failed to add new icon cache entry.");
    return kNullValue;
  }
  // The data goes straight into the cache file at the entry's offset. A failed seek or write
  // removes the begun entry before the cache is released, or a half-written entry would stay
  // behind.
  if (!cache->file || fseek(cache->file, entry->dataOffset, SEEK_SET) != 0) {
    cache->RemoveEntry(entry);
    cache->Release();
    Fail(raise, "QORVA Error: failed to access new icon entry.");
    return kNullValue;
  }
  bool written = type == 3 ? Icon::SaveToFile(cache->file, 1, node->icon) && fflush(cache->file) == 0
                           : IconCacheEntry::Write(node->list, cache->file);
  if (!written) {
    cache->RemoveEntry(entry);
    cache->Release();
    Fail(raise, "QORVA Error: failed to write new icon.");
    return kNullValue;
  }
  // Whether node->icon shows the result of the whole list: after flattening, or when evaluation
  // had reached the list's end. Otherwise directions and size are worked out without the icon.
  const bool whole = node->icon && (type == 3 || node->evaluated == static_cast<uint32_t>(node->list.length));
  int dirs = node->icon && whole ? LargestDirs(*node->icon) : node->list.EstimateDirs();
  CacheFile ref;
  ref.type = type;
  bool finished = cache->FinishEntry(entry, &ref.id);
  cache->Release();
  // The directions, capped at 127 to fit the signed byte, must be set before IndexOf is given the
  // reference, hence the comma expression.
  uint32_t index = finished ? (ref.dirs = static_cast<int8_t>(dirs > 127 ? 127 : dirs), rs->IndexOf(ref)) : kNoResourceIndex;
  // 0xFFFF is the "no resource" answer of GetIconResourceId, so 0xFFFE is the highest index
  // accepted.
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
  // The node is rebound after the last failure return, so a failed store does not point it at a
  // resource.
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
  // AddEntry sets the source on success, so the source is read again below instead of using the
  // returned value.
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
  // Not cached, unlike an image's size: the entry's type answers it without opening the data.
  if (!IsImageType(entry->type)) return true;
  FILE* f = OpenIconResource(index);
  if (!f) return false;
  bool ok = GetImageSize(f, &w, &h);
  CloseIconResource(f);
  if (!ok) return false;
  table.CacheSize(index, w, h);
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

// -- reading streams --

namespace {

// Shared by the fetches of one stream. remaining counts those still under way; the list, target
// and hooks have to last until it reaches 0 and ReleaseJob evaluates the list and deletes the job.
struct IconStreamJob {
  int remaining = 0;
  Icon* target = nullptr;
  IconOpList list;
  ClassyCallback* loader = nullptr;
  IconResourceHooks hooks;
};

// One resource the stream names, and the icon a nested stream is read into. It travels as the
// callback's userData and is deleted by the callback that ends the fetch.
struct IconStreamFetch {
  uint32_t index = 0;
  Icon icon;
  IconStreamJob* job = nullptr;
};

// Ends one fetch; the last one runs the evaluation. The loader is copied out because the job is
// deleted before it fires. A loader without a function is deleted instead of fired.
void ReleaseJob(IconStreamJob* job) {
  if (--job->remaining > 0) return;
  job->list.Evaluate(0, job->target, &job->hooks, false, false);
  ClassyCallback* loader = job->loader;
  delete job;
  if (loader && loader->function) loader->Fire();
  else delete loader;
}

// The icon is a member of the fetch, so iconReady has to see it before the fetch is deleted.
void NestedReady(ClassyCallback* cb) {
  IconStreamFetch* s = static_cast<IconStreamFetch*>(cb->userData);
  IconStreamJob* job = s->job;
  if (job->hooks.iconReady) job->hooks.iconReady(s->index, &s->icon);
  delete s;
  ReleaseJob(job);
}

void ResourceArrived(ClassyCallback* cb) {
  IconStreamFetch* s = static_cast<IconStreamFetch*>(cb->userData);
  IconStreamJob* job = s->job;
  const IconResourceHooks& h = job->hooks;
  // A nested stream is read ahead only for a loader that keeps what it reads; otherwise the
  // evaluation reads the resource itself when an operation needs it.
  if (!(h.iconById && h.iconById(s->index)) && h.iconReady && h.open && BeginIconRead(s->index)) {
    FILE* f = h.open(s->index);
    uint32_t type = kImageEmpty;
    if (f && DetectImageType(f, &type) && type == kImageIconStream) {
      LoadRequest request;
      request.file = f;
      request.target = &s->icon;
      request.worldVersion = h.worldVersion;
      request.delayPercent = h.delayPercent;
      request.callback = new IconContextCallback(NestedReady, nullptr, s, &h);
      bool ok = Icon::LoadFromFile(request);
      EndIconRead();
      if (h.close) h.close(f);
      if (ok) {
        delete request.callback;  // none: the stream reader took it
        return;
      }
      delete request.callback;
    } else {
      EndIconRead();
      if (f && h.close) h.close(f);
    }
  }
  // Reached when nothing was read ahead or the nested read failed. The fetch still counts down, or
  // the job would wait for ever.
  delete s;
  ReleaseJob(job);
}

}  // namespace

bool ReadIconStream(FILE* file, Icon* target, ClassyCallback* loader) {
  if (!file || !target) return false;
  char magic[4];
  if (fread(magic, 1, 4, file) != 4 || memcmp(magic, "DQZI", 4) != 0) return false;
  IconStreamJob* job = new (std::nothrow) IconStreamJob;
  if (!job || !IconCacheEntry::Read(&job->list, file)) {
    delete job;
    return false;
  }
  job->target = target;
  job->loader = loader;
  if (IconContextCallback* context = dynamic_cast<IconContextCallback*>(loader)) job->hooks = context->hooks;
  std::vector<uint32_t> indices;
  int cursor = 0;
  for (int64_t id; (id = job->list.NextIconId(&cursor)) >= 0;) indices.push_back(static_cast<uint32_t>(id));
  // A count of 1 lets ReleaseJob drop to 0 and evaluate at once.
  if (indices.empty()) {
    job->remaining = 1;
    ReleaseJob(job);
    return true;
  }
  // Set to the full count before the first fetch, since a callback may fire at once: counted up
  // one by one, three indices would reach 0 after the first.
  job->remaining = static_cast<int>(indices.size());
  // Copied out because the job may be gone once the last callback has fired; the loop reads
  // nothing from it.
  IconResourceHooks::FetchHook fetch = job->hooks.fetch;
  for (uint32_t index : indices) {
    IconStreamFetch* s = new IconStreamFetch;
    s->index = index;
    s->job = job;
    ClassyCallback* arrived = new ClassyCallback(ResourceArrived, nullptr, s);
    if (fetch) fetch(index, arrived);
    else arrived->Fire();
  }
  return true;
}
