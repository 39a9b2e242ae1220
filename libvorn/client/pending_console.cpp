// Provisional bodies of the client console and links that the engine calls, and the state-only
// values of the world link and the console, real already (their owners move them to their own
// files). Each body does what its operation does while no link, hub link, key store or console
// command set exists. An owner deletes a body here when it defines the function.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clink.h"
#include "libvorn/client/console.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/frontend.h"
#include "libvorn/utils/url.h"
#include "libvorn/client/hublink.h"
#include "libvorn/client/keystore.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/client/prompts.h"
#include "libvorn/utils/cmdwords.h"
#include "libvorn/net/netmsg.h"

// ---- console ----
void ConsoleFreePendingPrompts() { VORN_PENDING(); }

// ---- console command sets, the address opener, the parser ----

// ---- connection events and hub lookups of the other link kinds ----

// ---- the facade's console, key, link, hub and transfer services ----
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "libvorn/client/facade_services.h"
#include "libvorn/utils/cstr.h"









// No web-resource requests wait for an index yet.
