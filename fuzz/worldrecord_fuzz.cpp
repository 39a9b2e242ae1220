// The tail of a compiled world from outside (worlds are downloaded): the bytes give the file
// version and the minimum server version, then a world record of that version and the world's
// resource list, which is loaded against a small resource cache beside a world in a directory
// of this process, looked up and written back.
//
//   offset  size  field
//   0       2     file version, folded into 222 .. 493
//   2       1     bit 0: minimum server version 455 (else 454)
//   3       ...   world record, then resource list
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "libvorn/utils/cache.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/worldrecord.h"
#include "libvorn/utils/worldrsc.h"
#include "fuzz/fuzz_tempdir.h"

namespace {

class QuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};

// A directory holding "w.rsc" with two resources, made once per process and removed at its exit.
const std::string& WorldDir() {
  static std::string dir = [] {
    std::string d = FuzzProcessDir("worldrecord_fuzz");
    if (!d.empty()) {
      ResourceCache c;
      c.Open((d + "/w.rsc").c_str(), 0);
      for (const char* data : {"first resource", "second"}) {
        FILE* f = tmpfile();
        if (!f) continue;
        fputs(data, f);
        c.AddFile(f, data, kResourcePng, static_cast<uint32_t*>(nullptr));
        fclose(f);
      }
    }
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink quiet;
  static FILE* sink = fopen("/dev/null", "wb");
  if (!sink || WorldDir().empty() || size < 3) return 0;
  uint32_t version = 222 + (data[0] | (data[1] << 8)) % (493 - 222 + 1);
  uint32_t minServer = (data[2] & 1) ? 455 : 454;
  FILE* f = fmemopen(const_cast<uint8_t*>(data + 3), size - 3, "rb");
  if (!f) return 0;

  std::string world = WorldDir() + "/w.qzb";
  {
    WorldResources w;
    w.minServerVersion = minServer;
    ReadWorldRecord(&w, f, version);
    WriteWorldRecord(&w, sink);
    if (w.Load(f, world.c_str())) {
      uint32_t count = w.Count();
      for (uint32_t i = 0; i < count && i < 4096; i++) {
        ResourceCache* cache = nullptr;
        if (CacheEntry* e = w.EntryAndCacheAt(i, &cache)) w.FindIndexByName(e->name);
        if (CacheFile* item = w.ItemAt(i)) w.FindIndex(item->id);
      }
      for (uint32_t i = 0; i < 3; i++) w.AddReference(CacheFile(0x12345678u + i, 3));
      w.ItemAt(kNoResourceIndex);
    }
    w.Write(sink);
  }
  fclose(f);
  return 0;
}
