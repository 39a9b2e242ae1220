// Provisional bodies of world-model services whose Parts come with later units: images are not
// created yet, so no image can be deleted. The unit that defines a function deletes its body here
// (the file goes with the last of them).
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/world_services.h"

void DeleteImage(uint32_t id) {
  VORN_PENDING();
  (void)id;
}
