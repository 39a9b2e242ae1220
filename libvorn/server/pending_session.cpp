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

void ForgetImageInClients(uint32_t image) {
  VORN_PENDING();
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i)
    if (Link* link = GetLink(i)) ValueSetRemove(&link->images, MakeValue(image, kValImage));
}

void SetHostingGameState(bool on, bool notify) {
  VORN_PENDING();
  if (InstalledSessionHooks) InstalledSessionHooks->SetHostingGameState(on, notify);
}
