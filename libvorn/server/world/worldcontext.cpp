/*
 * Keeps the process-wide context pointer, which the constructor sets and the destructor clears,
 * and the operations on the state behind it. Functions outside the class look the context up on
 * each call and fall back to a plain answer when there is none. Resources are found by id or list
 * index, and tags tie an object to a string id with a counted reference on both. Reset has to run
 * between worlds, because tags and prepared ids refer to the old world's data.
 */
#include "libvorn/server/world/worldcontext.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/builder/value.h"
#include "libvorn/icons/icon.h"
#include "libvorn/server/icons/iconops.h"
#include "libvorn/server/world/valuetree.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/preparedrsc.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/script/qzsobject.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/worldrsc.h"

namespace {
WorldContext* current = nullptr;
}

WorldContext* WorldCtx() { return current; }

uint32_t WorldTickLagMs() {
  WorldRecord* r = current ? current->resources : nullptr;
  return r ? r->tick : 100;
}

WorldContext::WorldContext() {
  resources = new WorldResources;
  current = this;
}

// Reset leaves a fresh resource list behind, so the list is deleted after it. The pointer is
// cleared last, so code run by Reset can still use WorldCtx(), and it is left alone if a later
// context has taken over.
WorldContext::~WorldContext() {
  if (file) fclose(file);
  free(path);
  free(serverText);
  Reset();
  delete resources;
  if (current == this) current = nullptr;
}

void WorldContext::Reset() {
  if (resources) {
    delete resources;
    resources = new WorldResources;
  }
  scriptKernel.Release();
  appearances.Clear();
  flashIcons.Clear();
  unusedBag.Clear();
  flashCache.Clear();
  // This map is process-wide and its ids belong to the list just replaced, so it must be emptied
  // along with it.
  PreparedResourceMap().Clear();
  ClearTags(&tags);
  icons.Clear();
  for (auto& t : extents) t.Free();
}

// The top bit of format is ignored for the choice but kept in mapFormat. For 64 by 32, formats 1
// and 2 give tile height, view sizes and XY step 64 and Z step 32; others give tile height 32,
// view sizes 32 and 64, and both steps 32.
void WorldContext::SetTileGeometry(uint16_t width, uint16_t height, int16_t format) {
  mapFormat = format;
  int f = (uint16_t)format & 0x7FFF;
  iconWidth = width;
  mapTileHeight = f == 1 || f == 2 ? width : height;
  if (f == 1 || f == 2) {
    viewSizeA = viewSizeB = width;
    tileStepXY = width;
    tileStepZ = height;
  } else {
    viewSizeA = height;
    viewSizeB = width > height ? width : height;
    tileStepXY = tileStepZ = width < height ? width : height;
  }
}

WorldResources* EnsureWorldResources() {
  WorldContext* ctx = WorldCtx();
  if (!ctx) return nullptr;
  if (!ctx->resources) ctx->resources = new (std::nothrow) WorldResources;
  return ctx->resources;
}

uint16_t AddResourceFile(const char* path) {
  WorldResources* resources = EnsureWorldResources();
  if (!resources || !path || !*path) return 0xFFFF;
  const char* full = MakeFullPath(path);
  if (!full || !*full) return 0xFFFF;
  std::string copy;
  if (!CheckFileAccess(full, kFileRead, &copy)) return 0xFFFF;
  FILE* f = fopen(copy.c_str(), "rb");
  if (!f) return 0xFFFF;
  uint32_t index = resources->AddFile(copy.c_str(), f);
  fclose(f);
  // An index too large for 16 bits is a failure rather than cut, since 0x10000 would turn into the
  // valid index 0.
  return index > 0xFFFF ? 0xFFFF : (uint16_t)index;
}

QZSKernelData* GetScriptKernel() {
  WorldContext* ctx = WorldCtx();
  if (!ctx) return nullptr;
  if (ctx->scriptKernel.IsNull()) ctx->scriptKernel.SetData(new QZSKernelData);
  return ctx->scriptKernel.AsKernel();
}

namespace {

// A compiled icon stream (resource type 12) evaluated and written as an icon file into the cache
// that dynamic icons go to; the new entry's id. Any other resource stands for itself.
uint32_t RenderDynamicIcon(uint32_t id) {
  // Each failure falls back to the id passed in. KeepOpen is the last test before the work, so the
  // early returns have no hold to give back, and the Release below matches it.
  WorldContext* ctx = WorldCtx();
  WorldResources* rs = ctx ? ctx->resources : nullptr;
  ResourceCache* found = nullptr;
  CacheEntry* e = rs ? rs->FindEntry(id, &found) : nullptr;
  if (!e || (e->type & kResourceKindMask) != kResourceDynIcon) return id;
  uint32_t index = rs->FindIndex(id);
  ResourceCache* cache = rs->hasDynamic ? &rs->dynamicCache : &rs->mainCache;
  if (index == kNoResourceIndex || !cache->IsOpen() || !cache->KeepOpen()) return id;
  uint32_t rendered = id;
  if (CacheEntry* entry = cache->BeginEntry("", kResourceIcon)) {
    IconNodeRef node = ctx->icons.NodeForValue(MakeValue(index, kValResource));
    if (node) ResolveIconNode(node.get());
    if (node && node->icon && cache->file && fseek(cache->file, entry->dataOffset, SEEK_SET) == 0)
      Icon::SaveToFile(cache->file, 1, node->icon);
    // Buffered icon data must reach the file before the entry is finished.
    if (cache->file) fflush(cache->file);
    uint32_t made = 0;
    if (cache->FinishEntry(entry, &made)) rendered = made;
  }
  cache->Release();
  return rendered;
}

}  // namespace

// The answer is stored even when rendering failed and gave back the same id, so it is not tried
// again until Reset empties the map.
uint32_t PrepareFlashResource(uint32_t id) {
  Bag& map = PreparedResourceMap();
  CRCMap key(id, 0);
  if (BagItem* found = map.Find(&key)) return CRCMap::Of(found)->value;
  uint32_t rendered = RenderDynamicIcon(id);
  CRCMap entry(id, rendered);
  map.Insert(&entry);
  return rendered;
}

void FreeListAssoc(ListRecord* list, bool keepRefs) { ValueTreeFree(&list->assoc, keepRefs); }

// ---- tags ----

Value GetTagText(const Value& object) {
  if (!WorldCtx()) return kNullValue;
  return MakeValue(TagOfObject(&WorldCtx()->tags, object), kValText);
}

// The new references are taken before the old entry's are dropped. Setting the same text again
// when the entry holds its last reference goes 1, 2, 1; the other order would pass through 0 and
// could free it.
void SetObjectTag(const Value& object, const Value& tag) {
  WorldContext* ctx = WorldCtx();
  if (!ctx) return;
  uint32_t text = tag.type == kValText ? tag.data : 0xFFFF;
  IncRefCount(object);
  IncStringRef(text);
  uint32_t old = RemoveTag(&ctx->tags, object);
  if (old != 0xFFFF) {
    DecStringRef(old);
    DecRefCount(object);
  }
  // On success the entry keeps the two references taken above; otherwise they are given back
  // below.
  if (text != 0xFFFF && text != 0 && AddTag(&ctx->tags, object, text)) return;
  DecStringRef(text);
  DecRefCount(object);
}

void RemoveObjectTag(const Value& object) {
  WorldContext* ctx = WorldCtx();
  if (!ctx) return;
  uint32_t old = RemoveTag(&ctx->tags, object);
  if (old == 0xFFFF) return;
  DecStringRef(old);
  // The entry's object reference is one the running erasure expects to find.
  Value held = object;
  ClearErasedRef(&held);
}

Value LocateByTagText(const char* text) {
  WorldContext* ctx = WorldCtx();
  if (!text || !ctx) return kNullValue;
  // The top byte is the code and the low 24 bits the id: "[0x3000005]" gives code 3, id 5. The
  // range test matters where unsigned long has 64 bits and errno stays 0 for larger numbers.
  if (strncmp(text, "[0x", 3) == 0) {
    char* end;
    errno = 0;
    unsigned long n = strtoul(text + 1, &end, 16);
    if (*end != ']' || errno || n > 0xFFFFFFFFul) return kNullValue;
    Value v = MakeValue((uint32_t)(n & 0xFFFFFF), (uint8_t)(n >> 24));
    return IsValidRef(v) ? v : kNullValue;
  }
  if (*text == '[') ++text;
  const char* close = strchr(text, ']');
  // A cut text that starts with "[" holds no "]", so as a reference it names nothing.
  if (!close || *text == '[') return kNullValue;
  std::string cut(text, close - text);
  // A text that is not in the string table can't be a tag, so the lookup ends here without adding
  // it.
  uint32_t id = FindString(cut.c_str());
  return id == 0xFFFF ? kNullValue : FindTagged(&ctx->tags, id);
}

// Without a leading "[" the whole text is the tag: "foo" finds the thing tagged foo here, while
// LocateByTagText gives null for it as it has no "]".
Value LocateByText(const Value& text) {
  WorldContext* ctx = WorldCtx();
  if (!ctx || text.type != kValText) return kNullValue;
  const char* s = GetStringText(text.data);
  if (s[0] == '[') return LocateByTagText(s);
  return FindTagged(&ctx->tags, text.data);
}

void VisitTagReferences() {
  WorldContext* ctx = WorldCtx();
  if (!ctx) return;
  for (BagItem* i = ctx->tags.tags.First(); i; i = ctx->tags.tags.Next(i)) {
    QZTag* t = QZTag::Of(i);
    if (CurrentIdVisitor) CurrentIdVisitor(&t->tag);
    if (CurrentValueVisitor) CurrentValueVisitor(&t->object);
  }
}
