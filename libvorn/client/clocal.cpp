// Links that open something on this machine: a compiled world file run inside this process and
// paired in-process with the client's link, and a connection script that names the address to
// open.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clink.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/hostedworld.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/url.h"

namespace {

// Runs a world file in this process, follows a script link to the address it defines, or starts a
// child server. For a world file, OpenWorldFileLink packs path and port into a heap request that
// travels through CloseHostedWorldThen and the thunk to ClientRunWorldFile, which frees it. A
// script link ends in Connect or Abort on CurrentConnection. A child server reports to a listener,
// which passes its port to the front end.
struct WorldFileRequest {
  char* path;
  char* port;
};

void RunWorldFileThunk(void* data) { ClientRunWorldFile(data); }

}  // namespace

// Takes over the request: both strings and the struct are freed at the end whichever branch ran,
// so the caller must not touch them afterwards.
void ClientRunWorldFile(void* data) {
  WorldFileRequest* request = static_cast<WorldFileRequest*>(data);
  if (!request) return;
  std::string path = request->path ? request->path : "";
  std::string file = path;
  bool found = !path.empty();
  size_t slash = path.rfind('/');
  // Splits at the last slash: "/games/a/w" gives directory "/games/a" and file "w". A slash at
  // index 0 needs "/" itself, as the text before it is empty. A successful chdir stays in force
  // for the whole process.
  if (found && slash != std::string::npos) {
    std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    file = path.substr(slash + 1);
    found = chdir(dir.c_str()) == 0;
  }
  if (found) {
    static const char* const kOptions[] = {"-once", "-quiet", "-nologdates"};
    StartHostedWorld(file.c_str(), request->port ? request->port : "AUTO", kOptions, 3);
  } else {
    ClientPrintf("File not found: %s\n", path.c_str());
    if (HostsWorldServer()) StopHostedWorld();
  }
  // The outcome is read from the hosted world's state, not from the start call, so a missing file,
  // a failed start and a world already stopping all reach the branch that closes the current
  // connection.
  if (HostsWorldServer() && !HostedWorldStopRequested() && HostedWorldRunning()) {
    ClientNet* link = new ClientNet;
    SetCurrentClientLink(link);
    SocketPin pin(link);
    ConnectToHostedWorld(link);
  } else if (CurrentConnection) {
    CurrentConnection->Close(nullptr);
  }
  free(request->path);
  free(request->port);
  free(request);
}

void OpenWorldFileLink(Url* url) {
  WorldFileRequest* request = static_cast<WorldFileRequest*>(calloc(1, sizeof(WorldFileRequest)));
  // calloc leaves both pointers null, so after a failed strdup path is either null or valid, and
  // free accepts both; port is the last allocation and needs no cleanup.
  if (!request || !(request->path = strdup(url->host ? url->host : "")) ||
      !(request->port = strdup(url->port && *url->port ? url->port : "AUTO"))) {
    if (request) free(request->path);
    free(request);
    ReportOutOfMemory();
    if (CurrentConnection) CurrentConnection->Close(nullptr);
    return;
  }
  // A world this process runs already is shut down first.
  CloseHostedWorldThen(RunWorldFileThunk, request);
}

void OpenScriptLink(Url* url) {
  MWConnection* c = CurrentConnection;
  if (!c) return;
  std::string script = url->host ? url->host : "";
  const char* defined = ClientRunScript(script.c_str(), nullptr, false);
  if (!defined || !*defined) {
    ClientPrintf("Script '%s' does not contain a URL definition.\n", script.c_str());
    if (script.find("Temporary Internet Files") != std::string::npos || script.find("Content.IE") != std::string::npos)
      ClientPrintf("Perhaps you need to delete temporary internet files in Internet Explorer?\n");
    c->Abort(nullptr);
    return;
  }
  std::string text = defined;
  Url target;
  if (target.Parse(text.c_str()) && target.host && *target.host) {
    // A script may name an address but not another script, so links cannot chain or loop here;
    // that case drops to the Abort below.
    if (target.type != kUrlScriptFile) {
      c->Connect(&target);
      return;
    }
    ClientPrintf("Error: script '%s' attempted to execute another script '%s'\n", script.c_str(), text.c_str());
  } else {
    ClientPrintf("Invalid network address '%s' in script '%s'.\n", text.c_str(), script.c_str());
  }
  c->Abort(nullptr);
}

void ClientLocalServerReady(const char* address, uint32_t port) { FrontEndLocalServerReady(address, (uint16_t)port); }

namespace {

// The child reports over loopback only (the listener takes nothing else).
void LocalServerReported(uint32_t port, uint32_t) { ClientLocalServerReady("127.0.0.1", port); }

}  // namespace

bool ClientStartLocalServer(const char* worldPath, uint16_t port) {
  if (!worldPath || !*worldPath) return false;
  uint32_t listening = 0, token = 0;
  // The listener comes first because its port and token go on the child's command line. True means
  // only that the child was spawned; the front end hears of it when the report arrives. If the
  // spawn fails, the token is withdrawn.
  if (!ListenForWorldServerReport(LocalServerReported, &listening, &token)) return false;
  // The child's port as a plain number; its report comes back to the listener under the token.
  char portText[16], masterText[16], tokenText[16];
  snprintf(portText, sizeof portText, "%hu", port);
  snprintf(masterText, sizeof masterText, "%lu", (unsigned long)listening);
  snprintf(tokenText, sizeof tokenText, "%lu", (unsigned long)token);
  const char* options[] = {"-master", masterText, "-slave", tokenText};
  int32_t pid = 0;
  if (SpawnWorldServer(worldPath, portText, options, 4, &pid)) return true;
  DropWorldServerReport(token);
  return false;
}
