// Provisional bodies of the client-message handlers and one-client senders that the dispatcher,
// the login and the output call, until their units define them: each ignores its message or
// sends nothing. The unit that defines a function deletes its body here (the file goes with the
// last of them).
#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/session/dispatch.h"
#include "libvorn/server/session/session_services.h"

void HandleResourceRequest(NetMsg* msg, uint16_t index) { VORN_PENDING(); (void)msg, (void)index; }

void ForgetClientAppearance(uint16_t index, uint32_t appearance) { VORN_PENDING(); (void)index, (void)appearance; }
bool SendFileToClient(uint16_t index, uint8_t kind, uint32_t a, uint32_t b, uint32_t c, uint8_t mode) {
  VORN_PENDING();
  (void)index, (void)kind, (void)a, (void)b, (void)c, (void)mode;
  return false;
}

// No child server is started yet: no proc waits for a start report.
void DeliverStartupAddress(uint32_t port, uint32_t token) { VORN_PENDING(); (void)port, (void)token; }
