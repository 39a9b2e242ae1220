// A resource cache sent by a server, merged into the client's own cache: the bytes become the
// received file, which ClientMergeCacheFile loads, checks entry by entry against the ids and
// copies. The user's cache lives in a private HOME and starts empty for every input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "libvorn/client/cresource.h"
#include "libvorn/client/crsccache.h"
#include "libvorn/client/ctick.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/dirs.h"
#include "libvorn/utils/posixlayer.h"
#include "fuzz/fuzz_tempdir.h"

namespace {
// Reports of bad input are expected by the thousand; they go nowhere.
class QuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};

std::string mainCache;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& home = FuzzProcessDir("clientcache_fuzz");
  if (home.empty()) abort();
  setenv("HOME", home.c_str(), 1);
  const char* p = UserCachePath("qorva.rsc");
  if (!p) abort();
  mainCache = p;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink quiet;
  const char* main = mainCache.c_str();
  FILE* f = tmpfile();
  if (!f) return 0;
  if (size && fwrite(data, 1, size, f) != size) {
    fclose(f);
    return 0;
  }
  fflush(f);
  rewind(f);
  SetCacheClock(1700000000);
  RemoveFile(main);
  ClientOpenResourceCache();
  // One awaited resource, so that the arrival check walks the registry.
  ClientRegisterResource(1, 0x12345678, kResourceIcon);
  ClientMergeCacheFile(f, true);
  ClientClearResources();
  ClientCloseResourceCache();
  ResetCacheClock();
  fclose(f);
  return 0;
}
