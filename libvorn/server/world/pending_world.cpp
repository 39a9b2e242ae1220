// Provisional bodies of world-model services until the world model defines them: no heap object
// is registered yet, so no object has a handle and no handle names an object. The world model
// deletes each body here when it defines the function (the file goes with the last of them).
#include "libvorn/server/world/world_services.h"

uint32_t RefObjectHandle(const void* object) {
  (void)object;
  return 0;
}

void* RefObjectOfHandle(uint32_t handle) {
  (void)handle;
  return nullptr;
}
