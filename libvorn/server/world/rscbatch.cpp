/*
 * Packs sets of resources into temporary files and shares one file between requests that want
 * nearly the same set. GetResourceBatch scores the listed batches first, and only without a good
 * match does it recycle or create one, fill its tree and write the file. Each resource goes into
 * the stream as a five-byte head followed by its cache entry, while the batch keeps a running
 * check and byte total. The list is global and holds batches by their initial reference.
 */
#include "libvorn/server/world/rscbatch.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/valuetree.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// A batch's link points at whichever pointer leads to it, this head or the previous batch's next,
// so it can leave the list without a search.
ResourceBatch* batchList = nullptr;

constexpr int kBatchLevel = 1;
constexpr uint32_t kBatchPiece = 1024;
constexpr int kReuseScore = 90;
constexpr size_t kRecycleAbove = 10;
constexpr uint64_t kIdleTenths = 1000;

// The cache entry of a resource Value and the cache that holds it.
CacheEntry* EntryOf(const Value& resource, ResourceCache** cache) {
  *cache = nullptr;
  WorldContext* ctx = WorldCtx();
  if (!ctx || !ctx->resources || resource.type != kValResource) return nullptr;
  CacheFile* item = ctx->resources->ItemAndCacheAt(resource.data, cache);
  if (!item || !*cache) return nullptr;
  return (*cache)->FindEntry(item->id);
}

// The tree's resources, each node before its greater keys, then its smaller ones.
template <class Visit>
bool ForEachResource(ValueTreeNode* root, Visit visit) {
  // An explicit stack keeps a deep tree from using up the call stack.
  std::vector<ValueTreeNode*> stack;
  if (root) stack.push_back(root);
  while (!stack.empty()) {
    ValueTreeNode* n = stack.back();
    stack.pop_back();
    if (!visit(n->key)) return false;
    if (n->left) stack.push_back(n->left);
    if (n->right) stack.push_back(n->right);
  }
  return true;
}

void Unlink(ResourceBatch* b) {
  // A batch not in the list has no link, so Destroy can call this for one that was never listed or
  // was already taken out.
  if (!b->link) return;
  *b->link = b->next;
  if (b->next) b->next->link = b->link;
  b->next = nullptr;
  b->link = nullptr;
}

void PushFront(ResourceBatch* b) {
  b->next = batchList;
  if (batchList) batchList->link = &b->next;
  batchList = b;
  b->link = &batchList;
}

bool Fill(ResourceBatch* b, ValueTreeNode* request) {
  ForEachResource(request, [&](const Value& v) {
    b->Add(v);
    return true;
  });
  return b->WriteFile();
}

}  // namespace

void ResourceBatch::Init() {
  file = nullptr;
  path = nullptr;
  uses = lastUse = 0;
  removeOnDestroy = written = false;
  check = 0xFFFFFFFFu;
  total = 0;
  fileSize = 0;
  spare = 0;
  // The first reference stands for the list, so a listed batch with refs 1 has no other counted
  // holder.
  refs = 1;
  resources = nullptr;
  next = nullptr;
  link = nullptr;
  stream.Init();
}

bool ResourceBatch::Add(const Value& resource) {
  ValueTreeNode* node = ValueTreeFindOrAdd(&resources, resource);
  if (!node) return false;
  // Keeps the resource alive while the batch names it; Reset and Destroy give the reference back.
  IncRefCount(resource);
  return true;
}

bool ResourceBatch::WriteResource(const Value& resource) {
  ResourceCache* cache;
  CacheEntry* entry = EntryOf(resource, &cache);
  if (!entry || !cache->file) return true;   // nothing stored: nothing to send
  uint32_t header = entry->dataOffset - entry->fptr;
  // The entry's header and data travel together. The sum is made in 64 bits because the length is
  // sent in 32, and a larger entry must fail instead of wrapping.
  uint64_t n64 = uint64_t{header} + entry->length;
  if (n64 > 0xFFFFFFFFu) return false;
  uint32_t n = (uint32_t)n64;
  uint8_t head[5];
  int at = 0;
  PackU32LE(n, head, &at);
  head[4] = 1;
  if (!stream.Write(head, 5)) return false;
  total += 5;
  if (fseeko(cache->file, (off_t)entry->fptr, SEEK_SET) != 0) return false;
  // Image kinds travel scrambled; an entry the cache already stores scrambled is copied as it is.
  int kind = entry->type & kResourceKindMask;
  bool scramble = IsScrambledKind(kind) && !cache->StoredScrambled(entry);
  StreamScrambler scrambler;
  scrambler.Seed(entry->id);
  uint8_t piece[kBatchPiece];
  // With a 20-byte header and 3000 data bytes, n is 3020: pieces of 1024, 1024 and 972 bytes, and
  // total grows by 3025 with the head.
  for (uint32_t done = 0; done < n;) {
    uint32_t want = n - done < kBatchPiece ? n - done : kBatchPiece;
    if (fread(piece, 1, want, cache->file) != want) return false;
    if (scramble) {
      // The fixed header starts the entry: the kind byte and the id in its stored form.
      if (done == 0 && want >= 5) {
        piece[0] = (uint8_t)(kind | kResourceScrambled);
        int pos = 1;
        PackU32LE(ScrambledResourceId(entry->id), piece, &pos);
      }
      // The header stays unscrambled even when it spans pieces. With 1500 header bytes the first
      // piece is left alone and encoding starts at byte 476 of the second.
      uint32_t dataFrom = done < header ? header - done : 0;
      if (dataFrom < want) scrambler.Encode(piece + dataFrom, (int)(want - dataFrom));
    }
    // The check covers the bytes as sent, after scrambling, but not the five-byte head.
    check = ResourceCrc(check, piece, (int)want);
    if (!stream.Write(piece, want)) return false;
    total += want;
    done += want;
  }
  return true;
}

bool ResourceBatch::WriteFile() {
  // A recycled batch still has its open file and writes into it again.
  if (!file) {
    const char* name = TempFileName();
    if (!name || !(path = strdup(name))) {
      BugPrintf("Unable to allocate file for resource batching\n");
      return false;
    }
    file = fopen(path, "w+b");
    if (!file) {
      BugPrintf("Unable to open file for resource batching (%s)\n", strerror(errno));
      return false;
    }
    // When the name cannot be removed while the file is open, Destroy removes it after closing.
    if (!RemoveFile(path)) removeOnDestroy = true;
  }
  bool ok = stream.BeginWrite(kBatchLevel, file) != 0;
  if (ok) ok = ForEachResource(resources, [&](const Value& v) { return WriteResource(v); });
  // The stream is ended even after a failed write, and both results must be good for success.
  bool streamOk = stream.EndWrite() != 0;
  stream.Init();
  written = true;
  fflush(file);
  long size = ftell(file);
  fileSize = size > 0 ? (uint64_t)size : 0;
  return ok && streamOk;
}

void ResourceBatch::Reset() {
  ForEachResource(resources, [](const Value& v) {
    DecRefCount(v);
    return true;
  });
  ValueTreeFree(&resources);
  uses = lastUse = 0;
  check = 0xFFFFFFFFu;
  total = 0;
  fileSize = 0;
  spare = 0;
  written = false;
  stream.Init();
  if (file) {
    // Both steps are needed: truncating drops the old bytes, and rewinding makes the next write
    // start at 0 instead of at the old position.
    TruncateFile(file, 0);
    rewind(file);
  }
}

void ResourceBatch::Release() {
  if (--refs <= 0) delete this;
}

void ResourceBatch::Destroy() {
  Unlink(this);
  ForEachResource(resources, [](const Value& v) {
    DecRefCount(v);
    return true;
  });
  ValueTreeFree(&resources);
  if (file) fclose(file);
  file = nullptr;
  if (path && removeOnDestroy) RemoveFile(path);
  free(path);
  path = nullptr;
  stream.Init();
}

// Scores 0 unless the batch holds everything requested, else 100 less the percentage of
// unrequested data. With total 1000, 80 unused bytes score 92 and the batch is reused; 150 score
// 85 and it is not.
int ResourceBatch::MatchScore(ValueTreeNode* request, ResourceBatch* batch) {
  bool all = ForEachResource(request, [&](const Value& v) { return ValueTreeFind(batch->resources, v) != nullptr; });
  if (!all) return 0;
  // Also keeps the division below from dividing by zero.
  if (!batch->resources || batch->total == 0) return 100;
  uint64_t unused = 0;
  ForEachResource(batch->resources, [&](const Value& v) {
    if (ValueTreeFind(request, v)) return true;
    ResourceCache* cache;
    if (CacheEntry* e = EntryOf(v, &cache)) unused += e->length;
    return true;
  });
  uint64_t lost = unused * 100 / batch->total;
  return lost >= 100 ? 0 : (int)(100 - lost);
}

ResourceBatch* GetResourceBatch(ValueTreeNode* request) {
  size_t count = 0;
  for (ResourceBatch* b = batchList; b; b = b->next, ++count) {
    int score = ResourceBatch::MatchScore(request, b);
    if (score >= kReuseScore && score <= 100) {
      // No reference is added for the caller, here or for a new batch. One who keeps the batch
      // must take its own, or a later call may recycle it.
      ++b->uses;
      b->lastUse = WorldTick;
      return b;
    }
  }
  ResourceBatch* batch = nullptr;
  if (count > kRecycleAbove) {
    uint64_t lagMs = WorldTickLagMs();
    for (ResourceBatch* b = batchList; b; b = b->next) {
      uint64_t idle = uint64_t{WorldTick - b->lastUse} * lagMs / 100;   // tenths of a second
      // The first request leaves uses at 0, so fewer than 2 means reused at most once. At 100 ms
      // per tick, 1001 idle ticks pass the limit of 1000 tenths, or 100 seconds. Batches join at
      // the front, so the last match is the one listed longest ago.
      if (b->refs == 1 && (b->uses < 2 || idle > kIdleTenths)) batch = b;   // the last such one
    }
    if (batch) {
      // Taken out before it is refilled, so a failed fill leaves no half-written batch in the list
      // and Release can free it.
      Unlink(batch);
      batch->Reset();
    }
  }
  if (!batch) batch = new (std::nothrow) ResourceBatch;
  if (!batch) {
    BugPrintf("Failed to create rsc batch\n");
    return nullptr;
  }
  if (!Fill(batch, request)) {
    BugPrintf("Failed to create rsc batch\n");
    batch->Release();
    return nullptr;
  }
  batch->lastUse = WorldTick;
  PushFront(batch);
  return batch;
}

void FreeResourceBatches() {
  while (batchList) {
    ResourceBatch* b = batchList;
    // Also moves batchList on to the next batch, which is what ends the loop.
    Unlink(b);
    // The count is overridden, so batches go even when others hold references; no holder may use
    // its pointer after this call.
    b->refs = 0;
    delete b;
  }
}

ResourceBatch* FirstResourceBatch() { return batchList; }
