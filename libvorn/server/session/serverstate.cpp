/*
 * Holds the server's hub key name in one static editor and passes the two reachability marks
 * through to the global server object, reading false and ignoring writes while there is none.
 */
#include "libvorn/server/session/serverstate.h"

#include "libvorn/server/session/vornserver.h"
#include "libvorn/utils/streditor.h"

namespace {

StringEditor& HostKeyName() {
  static StringEditor name;
  return name;
}

}  // namespace

const char* GetHostKeyName() {
  const char* text = HostKeyName().Terminate();
  return text ? text : "";
}

void SetHostKeyName(const char* name) {
  // The copy is complete before the old text is replaced, so name may even be the pointer
  // GetHostKeyName returned.
  StringEditor copy;
  copy.Append(name ? name : "");
  if (!copy.Terminate()) return;
  HostKeyName().Adopt(copy.TakeBuffer());
}

bool IsPortReachable() { return GlobalServer && GlobalServer->portReachable; }

void SetPortReachable(bool reachable) {
  if (GlobalServer) GlobalServer->portReachable = reachable;
}

bool IsReachabilityKnown() { return GlobalServer && GlobalServer->reachabilityKnown; }

void SetReachabilityKnown(bool known) { SetReachabilityKnownOf(GlobalServer, known); }

void SetReachabilityKnownOf(VornServer* server, bool known) {
  if (server) server->reachabilityKnown = known;
}

void ResetServerState() { HostKeyName().Free(); }
