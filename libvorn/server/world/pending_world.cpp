// Provisional bodies of world-model services whose Parts come with later units. The unit that
// defines a function deletes its body here (the file goes with the last of them).
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/world_services.h"

// No appearance is swept until the appearance sweep lands.
void AppearanceTick() { VORN_PENDING(); }
