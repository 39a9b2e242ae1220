// Provisional bodies of built-in services until their units define them. The built-ins' unit
// deletes each body here when it defines the function (the file goes with the last of them).
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/proclookup.h"
#include "libvorn/builder/predef.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/deletion.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/worldrsc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>


Value CallOutsideBuiltinProc(Value usr, uint32_t name, Value src, const Value* args, uint32_t argc,
                             ProcResultCallback callback, void* data, bool* callbackTaken) {
  VORN_PENDING();
  (void)usr, (void)name, (void)src, (void)args, (void)argc, (void)callback, (void)data;
  *callbackTaken = false;
  return kNullValue;
}
