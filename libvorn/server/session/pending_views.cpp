// Provisional bodies of the view notices the appearance setters send, until the session's
// update code defines them: without them a changed area or image is seen at the client's next
// full update. The session deletes each body here when it defines the function (the file goes
// with the last of them).
#include <cstdint>

#include "libvorn/server/session/session_services.h"

void SendClientAppearance(uint16_t index) {
  VORN_PENDING();
  (void)index;
}

