// The loader's questions to the host (server/world/loader.h), answered by the world server's host
// object; apart from the loader because the host's header and the world flags name some
// constants alike.
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/world/loader.h"

int LoaderPutsSplash(const char* text) { return GlobalServer ? (GlobalServer->PutsSplash_SIO(text) ? 1 : 0) : -1; }

void LoaderShowSysDialog() {
  if (GlobalServer) GlobalServer->ShowSysDialog_SIO(true);
}

int LoaderTrustLibs() { return GlobalServer ? GlobalServer->TrustLibs_SIO() : -1; }
