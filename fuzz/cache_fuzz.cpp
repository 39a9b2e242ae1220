// Resource cache files from outside (caches are downloaded with worlds): the bytes become a cache
// file that is loaded, looked up, read, verified and compacted. The first byte picks the flags
// (scrambling, obliteration of a damaged file) so that both readings of the type byte run.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "libvorn/utils/cache.h"
#include "libvorn/utils/debugio.h"

namespace {
// Reports of bad input are expected by the thousand; they go nowhere.
class QuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink quiet;
  static FILE* sink = fopen("/dev/null", "wb");
  if (!sink || size == 0) return 0;
  uint8_t mode = data[0];
  data++;
  size--;
  FILE* f = tmpfile();
  if (!f) return 0;
  if (size && fwrite(data, 1, size, f) != size) {
    fclose(f);
    return 0;
  }
  fflush(f);
  // Obliteration only ever cuts this temporary file; without it a damaged file would be copied
  // to "buggy.rsc" in the current directory.
  uint32_t flags = kCacheBorrowed | kCacheMayObliterate;
  if (mode & 1) flags |= kCacheScrambling;
  SetCacheClock(1700000000);
  {
    ResourceCache cache;
    cache.OpenOnFile(f, flags);
    uint8_t buffer[64];
    for (CacheEntry* e = cache.FirstEntry(); e; e = cache.NextEntry(e)) {
      cache.FindEntry(e->id);
      cache.FindEntryByName(e->name);
      uint32_t n = e->length < sizeof buffer ? e->length : sizeof buffer;
      cache.ReadEntryData(e, buffer, n, e->length - n);
      cache.DumpEntry(e, sink, e->length / 2);
    }
    if (CacheEntry* first = cache.FirstEntry()) {
      cache.CheckCrcClash(first);
      cache.VerifyEntry(first->id, (mode & 2) != 0);
    }
    if (mode & 4) cache.Compact(30, true);
  }
  ResetCacheClock();
  fclose(f);
  return 0;
}
