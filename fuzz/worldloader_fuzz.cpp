// Compiled world files from outside: the bytes are written as a world file, loaded and given
// their New calls (world procs run nothing here), then the world is torn down for the next input.
// A load either completes or stops with one of the loader's messages.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "libvorn/builder/worldflags.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/loader.h"
#include "libvorn/server/world/teardown.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/debugio.h"

namespace {
class QuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};

std::string WorldPath() {
  char dir[] = "/tmp/worldloader_fuzz.XXXXXX";
  if (!mkdtemp(dir)) abort();
  return std::string(dir) + "/w.qzb";
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink quiet;
  static WorldContext* context = new WorldContext;
  static const std::string path = WorldPath();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) fwrite(data, 1, size, f);
  fclose(f);
  LoadWorld(path.c_str(), nullptr);
  SetLoadedWorldPath(nullptr);
  FreeWorld();
  context->Reset();
  ResetWorldFlags();
  ClearStopRequest();
  return 0;
}
