// Provisional bodies of later parts of the client engine: each does what its operation does
// while that part holds nothing (no map view, appearances, stat panels, resources or scripts).
// An owner deletes a body here when it defines the function; a message handler's owner also
// flips its row in cmsgtable.def from P to R.
#include <cstring>
#include <string>

#include "libvorn/client/cglide.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/icons/icon.h"



// No flicks, glides, icons, appearance lists, stat panels or screen objects yet: nothing to free,
// mark or unload; an icon's direction count is not known yet.
// No drawing, icon sizes or state names yet: nothing drawn, every icon the default size.


// The handlers of the messages whose parts are not built yet: the message is read by nobody.
#define CLIENT_MSG_P(Handler) \
  void Handler(NetMsg*) { VORN_PENDING(); }
#define CLIENT_MSG_R(Handler)
#define CLIENT_MSG(type, Handler, held, state) CLIENT_MSG_##state(Handler)
#include "libvorn/client/cmsgtable.def"
#undef CLIENT_MSG
#undef CLIENT_MSG_P
#undef CLIENT_MSG_R

// ---- the facade's resource, query, text and command services ----
#include "libvorn/client/clientstate.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/consolecmds.h"

// ---- the typed-command parser's engine services ----
#include "libvorn/client/clientverb.h"
#include "libvorn/client/cmdparser.h"
#include "libvorn/client/verbsource.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/script/cmdalias.h"
#include "libvorn/client/cappear.h"
#include "libvorn/client/cscript.h"
#include "libvorn/utils/cmdwords.h"

