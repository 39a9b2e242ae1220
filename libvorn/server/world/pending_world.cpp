// Provisional bodies of world-model services whose Parts come with later units: the creation
// steps the loader calls. The unit that defines a function deletes its body here (the file goes
// with the last of them).
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/world_services.h"

uint32_t AreaForMapPop(uint32_t mapPop) {
  VORN_PENDING();
  (void)mapPop;
  return 0xFFFF;
}

void ApplyTypeVarInits(Value thing, uint32_t type) {
  VORN_PENDING();
  (void)thing, (void)type;
}

void RepopInstances() { VORN_PENDING(); }
