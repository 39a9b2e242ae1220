/*
 * Opens, moves and closes the world's listening port and keeps the hub, the host and the connected
 * clients informed. All state sits in one PortState record behind Port(), and the port number is
 * mirrored through SetWorldOpenPort whenever it changes. OpenWorldPort also starts the periodic
 * check that kicks silent clients; ClosePortAndLinks removes that timer, deletes the socket and
 * winds up the links. SetPortAndVisibility does not open the port itself: it runs the world's
 * OpenPort proc.
 */
#include "libvorn/server/session/worldport.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/net/clisock.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/net/srvsock.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/hubstatus.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/session/srvlinks.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/worldhubstate.h"
#include "libvorn/utils/cgicert.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/timelib.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// Port 0 means closed, masterPort 0 no master, and -1 in slaveToken or idleTimer none. The socket
// is owned here and can exist while the port is 0, so test the port, not the pointer, to learn
// whether the world is open.
struct PortState {
  ServerSocket* socket = nullptr;
  uint16_t port = 0;
  bool fixed = false;
  bool freeChoice = false;
  uint32_t masterPort = 0;
  int32_t slaveToken = -1;
  int idleTimer = -1;
};

PortState& Port() {
  static PortState state;
  return state;
}

void SetOpenPort(uint16_t port) {
  Port().port = port;
  SetWorldOpenPort(port);
}

// The socket object stays for a later Listen; only its listening ends.
void StopListening() {
  if (Port().socket) Port().socket->StopListening();
  SetOpenPort(0);
}

// Listening binds to the "bind-address" of the owner's settings, every address without one.
bool Listen(uint32_t wanted) {
  ServerSocket* s = WorldPortSocket(true);
  if (!s) return false;
  const char* bind = GetConfigValueAtLevels("bind-address", nullptr, kConfigWendrake,
                                            ConfigLevelBit(kConfigSystem) | ConfigLevelBit(kConfigUser));
  int port = s->Listen((int)wanted, bind && *bind ? bind : nullptr);
  // The number Listen returns is stored, not the wanted one, since a wanted 0 names no port. A
  // failure leaves the recorded port alone, which is 0 by then because the callers run
  // StopListening first.
  if (port <= 0) return false;
  SetOpenPort((uint16_t)port);
  return true;
}

void TellClientsPort(uint16_t port) {
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i) {
    if (!GetLink(i)) continue;
    NetMsg msg(kMsgPortChanged);
    msg.PutLong(port);
    SendMsgToClient(&msg, i);
  }
}

}  // namespace

uint16_t GetServerPort() { return Port().port; }
int32_t SlaveToken() { return Port().slaveToken; }
bool IsPortOpen() { return Port().port != 0; }
bool IsPortFixed() { return Port().fixed; }
bool IsPortFreeChoice() { return Port().freeChoice; }

ServerSocket* WorldPortSocket(bool create) {
  PortState& p = Port();
  if (!p.socket && create) p.socket = new ServerSocket(&ServerSideLink::Prototype());
  return p.socket;
}

WorldVisibilityEnum GetWorldVisibility() {
  // Invisible is tested first because SetPortAndVisibility sets the private flag along with it; in
  // the other order an invisible world would be reported as private.
  if (WorldFlags & kWorldInvisible) return kVisibilityInvisible;
  if (WorldFlags & kWorldPrivate) return kVisibilityPrivate;
  return kVisibilityPublic;
}

bool OpenWorldPort(const char* portText, const char* worldPath, const char* masterText, const char* slaveText) {
  PortState& p = Port();
  if (!WorldCtx() || StopRequested()) return false;
  // The token stays for the server's run: the world's own OpenPort at start passes no master, and
  // the master proves itself with the token later.
  if (masterText) {
    p.masterPort = (uint32_t)strtoul(masterText, nullptr, 10);
    // The step through uint32_t keeps all 32 bits of a large token: "4294967294" is stored as -2.
    // The value -1 is reserved for no token.
    p.slaveToken = slaveText ? (int32_t)(uint32_t)strtoul(slaveText, nullptr, 10) : -1;
  }
  WorldPortSocket(true);
  bool result = false;
  uint32_t wanted = 0;
  bool opened = false;
  bool decided = false;
  const char* text = portText ? portText : "";
  if (!strcasecmp(text, "local") || !strcasecmp(text, "none")) {
    StopListening();
    if (!Life().quiet) ServerPrintf("World no longer opened to new users.\n");
    result = decided = true;
  } else if (!strcasecmp(text, "auto")) {
    p.freeChoice = true;
    result = decided = true;
  } else if (strcasecmp(text, "any") != 0) {
    // Text that does not start with a number gives 0 here and is then treated like "any".
    wanted = (uint32_t)strtoul(text, nullptr, 10);
  }
  if (!decided) {
    RangeSet& ports = Life().ports;
    // An open port that satisfies the request is kept, and neither clients nor master are told
    // again. With 8080 open, "any" and "8080" end here, while "8081" goes on to move the port.
    if (IsPortOpen() && (wanted == 0 || wanted == p.port)) {
      result = true;
      decided = true;
    } else if (IsPortOpen()) {
      // This sets the port to 0, so the IsPortOpen test further down answers for the new attempt
      // alone. A number outside the allowed ports is not tried and leaves the world closed.
      StopListening();
      p.fixed = true;
      if (ports.Contains(wanted)) opened = Listen(wanted);
    } else {
      StopListening();
      p.fixed = wanted != 0;
      if (wanted) {
        if (ports.Contains(wanted)) opened = Listen(wanted);
      } else if (ports.ranges) {
        if (!p.masterPort) p.freeChoice = true;
        // The allowed ports are tried in list order until one binds. The 0xFFFF bound keeps
        // numbers that do not fit a 16-bit port from being tried when a range runs higher.
        for (RangeNode* r = ports.ranges; r && !opened; r = r->next)
          for (uint32_t n = r->low; n <= r->high && n <= 0xFFFF && !opened; ++n) opened = Listen(n);
      } else if (ports.Contains(0)) {
        opened = Listen(0);
      }
    }
    if (!decided) {
      if (IsPortOpen()) {
        TellClientsPort(p.port);
        result = true;
        if (!Life().quiet) ServerPrintf("World opened on network port %lu.\n", (unsigned long)p.port);
      } else {
        ServerPrintf("Wendrake FAILED to open port %ld!\n", (long)wanted);
        result = false;
      }
      // A child server tells its master where it runs (once, when started with the master's port).
      if (masterText && p.slaveToken != -1 && p.masterPort)
        StartSlaveReport(worldPath, p.masterPort, (uint32_t)p.slaveToken);
    }
  }
  // The timer is added even after "none" or a failed open, so existing clients are still checked.
  // The -1 test keeps repeated calls from adding a second one.
  if (p.idleTimer == -1) TimerTable::Add(&p.idleTimer, 300, 0, kTimerPeriodic, PortIdleCheck, nullptr);
  ReportServerStatus();
  return result;
}

void PortIdleCheck(int, void*) {
  FreePendingDeletions();
  Lifecycle& L = Life();
  // A world run with the once flag ends itself when nobody is left; the client checks are then
  // skipped.
  if (L.once && CountPlayers() == 0 && EnteredClientCount() == 0) {
    ScheduleShutdown();
    return;
  }
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i) {
    Link* r = GetLink(i);
    if (!r) continue;
    ExpireHeldValues(i);
    // A client whose count is not reset meanwhile passes the first check (0 becomes 1), gets a
    // probe at the second (1 becomes 2) and is kicked at the third, as 2 exceeds 1. A telnet
    // client is kicked only at a count of 72, about six hours of 300-second periods.
    uint32_t limit = r->isTelnet ? 71 : 1;
    if (r->silentPeriods > limit) {
      KickClient(i, 8);
      continue;
    }
    if (r->silentPeriods++ != 0) SendIdleProbe(i);
  }
}

// The host is given -1 when no world path is set, which keeps that case apart from 0, a world
// whose port is closed.
void ReportServerStatus() {
  SendHubStatus(true);
  if (GlobalServer)
    GlobalServer->ServerPortChanged_SIO(Life().worldPath ? (int32_t)GetServerPort() : -1, GetWorldVisibility());
}

void SetPortAndVisibility(VornServer* server, const char* portText, WorldVisibilityEnum visibility,
                          const char* channel) {
  bool changed = visibility != GetWorldVisibility();
  if (changed) {
    WorldFlags &= ~(uint32_t)(kWorldInvisible | kWorldPrivate);
    if (visibility == kVisibilityPrivate) WorldFlags |= kWorldPrivate;
    if (visibility == kVisibilityInvisible) WorldFlags |= kWorldInvisible | kWorldPrivate;
  }
  if (server) server->ClientSetHostingVisibility(visibility);
  SetVisibilitySetting(visibility);
  // A null channel keeps the current one (a -channel option stays in force).
  if (channel && WorldCtx() && WorldCtx()->resources) {
    uint32_t id = AddString(channel);
    IncStringRef(id);
    WorldCtx()->resources->channel = id;
  }
  uint16_t before = GetServerPort();
  const char* text = portText ? portText : "";
  bool digits = true;
  for (const char* c = text; *c; ++c)
    if (*c < '0' || *c > '9') digits = false;
  // A number Value carries the bits of a float: "8080" becomes 0x45FC8000. Empty or null text has
  // no non-digit, so it is passed as the number 0; words such as "none" go as text.
  Value arg = digits ? MakeNumberValue(std::bit_cast<uint32_t>((float)atof(text))) : MakeValue(AddString(text), kValText);
  if (arg.type == kValText) IncStringRef(arg.data);
  Value none = CallProcByName(kNullValue, 0x12, kPredefOpenPort, MakeValue(0, kValWorld), &arg, 1, nullptr, nullptr);
  ClearValue(&none);
  ClearValue(&arg);
  // OpenWorldPort reports a port that moved. If the port is the same as before, the new visibility
  // has to be announced here.
  if (changed && GetServerPort() == before) {
    SendHubStatus(true);
    if (server) server->ServerPortChanged_SIO(Life().worldPath ? (int32_t)GetServerPort() : -1, visibility);
    WorldStatusChanged(true);
  }
}

void ClosePortAndLinks() {
  PortState& p = Port();
  if (p.idleTimer != -1) TimerTable::Remove(p.idleTimer);
  p.idleTimer = -1;
  if (p.socket) {
    // The port is zeroed before the report so that the hub and the host hear of a closed port, and
    // the socket is deleted after it.
    SetOpenPort(0);
    ReportServerStatus();
    delete p.socket;
    p.socket = nullptr;
  }
  GoodbyeNotice& g = PendingGoodbye();
  if (g.token != -1) {
    StartGoodbye(g.token, g.address, g.port);
    // Resetting the token makes the goodbye a one-time step: a second call of this function finds
    // -1 and starts none.
    g.token = -1;
    free(g.address);
    g.address = nullptr;
  }
  FinishServerLinks(false);
}

bool IsNetworkIdle() { return Port().idleTimer == -1 && !Port().socket && !ServerLinksBusy(); }

// The result is a string id on which no reference is taken here; a caller that keeps it must add
// one.
uint32_t GetWorldUrlId() {
  if (Life().cgi) return AddString(CgiRequestUrl(false).c_str());
  WorldRecord* r = WorldCtx() ? WorldCtx()->resources : nullptr;
  if (!IsPortOpen() || !r || r->internet_address == 0xFFFF) return 0xFFFF;
  char text[300];
  snprintf(text, sizeof text, "qorva://%s:%d", GetStringText(r->internet_address), (int)GetServerPort());
  return AddString(text);
}

void PrintNetworkDiagnostics() {
  ServerPrintf("Wendrake network diagnostics:\n");
  if (const char* address = SocketLib::GetLocalAddress()) ServerPrintf("IP Address: %s\n", address);
  ServerPrintf("Port: %d\n", (int)GetServerPort());
  ServerPrintf("Users:\n");
  uint32_t lag = WorldTickLagMs();
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i) {
    Link* r = GetLink(i);
    if (!r) continue;
    ServerPrintf("   %s\n", r->keyText ? r->keyText : "");
    // Ticks are turned into seconds by the tick length in milliseconds: 600 ticks at 100 ms print
    // as 60s.
    uint32_t ticks = CurrentServerTick() + r->inactivityCarry - r->lastActivity;
    ServerPrintf("      inactivity: %ds\n", (int)((double)ticks * lag / 1000.0));
    if (r->address != 0xFFFF) ServerPrintf("      IP Address: %s\n", GetStringText(r->address));
    if (ClientSocket* link = ClientLinkOf(i)) {
      if (link->IsReading()) ServerPrintf("      read in progress\n");
      if (link->HasUnsentOutput()) ServerPrintf("      write in progress\n");
    }
  }
}

void ResetWorldPort() {
  // This comes first because it needs the timer id and the socket pointer that the next line
  // wipes. The mirrored port is cleared separately, as ClosePortAndLinks does so only when a
  // socket exists.
  ClosePortAndLinks();
  Port() = PortState();
  SetWorldOpenPort(0);
}
