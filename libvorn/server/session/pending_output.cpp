// Provisional bodies of the stat panels until the session's stat unit defines them: each call
// for a client that exists goes to the installed test hooks. The session unit deletes each body
// here when it defines the function (the file goes with the last of them).
#include "libvorn/server/session/output.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/appearancemsgs.h"
#include "libvorn/server/session/clientupdates.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/wtables.h"

// Until the missile and flick builders exist: the shared message gets the type and nothing
// else; the test hooks see the note.
bool BeginMissileMessage(uint32_t appearance, Value start, Value end) {
  VORN_PENDING();
  BeginSharedMessage(0);
  if (start.type != kValTurf || GetContainingTurf(end).type != kValTurf) return false;
  BroadcastNote& n = SharedNote();
  BroadcastMsg().type = n.type = 37;
  n.a = appearance;
  n.start = start;
  n.thing = end;
  return true;
}

bool BeginFlickMessage(Value state, Value atom) {
  VORN_PENDING();
  BeginSharedMessage(0);
  bool stateFits = (state.type >= kValTurf && state.type <= kValArea) || state.type == kValImage ||
                   state.type == kValResource || state.type == kValText ||
                   (state.type >= kValMobType && state.type <= kValAreaType);
  if (!stateFits || (atom.type != kValTurf && atom.type != kValObj && atom.type != kValMob)) return false;
  BroadcastNote& n = SharedNote();
  BroadcastMsg().type = n.type = 108;
  n.start = state;
  n.thing = atom;
  return true;
}

bool ClientStatPanel(uint16_t client, uint32_t name) {
  VORN_PENDING();
  return GetLink(client) && InstalledSessionHooks && InstalledSessionHooks->StatPanel(client, name);
}

void ClientStatLine(uint16_t client, uint32_t name, Value value) {
  VORN_PENDING();
  if (GetLink(client) && InstalledSessionHooks) InstalledSessionHooks->StatLine(client, name, value);
}

