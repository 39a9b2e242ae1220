// Provisional bodies of the stat panels until the session's stat unit defines them: each call
// for a client that exists goes to the installed test hooks. The session unit deletes each body
// here when it defines the function (the file goes with the last of them).
#include "libvorn/server/session/output.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/wtables.h"

bool ClientStatPanel(uint16_t client, uint32_t name) {
  VORN_PENDING();
  return GetLink(client) && InstalledSessionHooks && InstalledSessionHooks->StatPanel(client, name);
}

void ClientStatLine(uint16_t client, uint32_t name, Value value) {
  VORN_PENDING();
  if (GetLink(client) && InstalledSessionHooks) InstalledSessionHooks->StatLine(client, name, value);
}

