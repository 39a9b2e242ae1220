// Provisional bodies of client-session services that lower code already calls. Each does what
// its operation does while no world server runs (no clients; notices go to the installed test
// hooks, if any); the session unit deletes a body here when it defines the function (the file
// goes with the last of them).
#include "libvorn/server/session/link.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/worldhubstate.h"

SessionHooks* InstalledSessionHooks = nullptr;

#include "libvorn/server/session/viewgeometry.h"

bool ClientMapRectContains(uint16_t index, int x, int y, int z) {
  VORN_PENDING();
  Link* link = GetLink(index);
  return link && ClientScanContains(link, x - 1, y - 1, z - 1);
}

// Until the per-tick update exists: the whole-view redraw and bit 0 of the update flags.
void MarkClientMapResend(Link* link) {
  VORN_PENDING();
  link->refreshMapView = 1;
  link->updateFlags |= 0x1;
}

void MarkClientMapChanged(Link* link) {
  VORN_PENDING();
  link->updateFlags |= 0x1;
}

void ForgetImageInClients(uint32_t image) {
  VORN_PENDING();
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i)
    if (Link* link = GetLink(i)) ValueSetRemove(&link->images, MakeValue(image, kValImage));
}

bool ServerRebooting() {
  VORN_PENDING();
  return InstalledSessionHooks && InstalledSessionHooks->Rebooting();
}

void SetHostingGameState(bool on, bool notify) {
  VORN_PENDING();
  if (InstalledSessionHooks) InstalledSessionHooks->SetHostingGameState(on, notify);
}
