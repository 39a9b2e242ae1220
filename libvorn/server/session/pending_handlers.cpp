// Provisional bodies of the client-message handlers and one-client senders that the dispatcher,
// the login and the output call, until their units define them: each ignores its message or
// sends nothing. The unit that defines a function deletes its body here (the file goes with the
// last of them).
#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/session/dispatch.h"
#include "libvorn/server/session/session_services.h"

void ForgetClientAppearance(uint16_t index, uint32_t appearance) { VORN_PENDING(); (void)index, (void)appearance; }
