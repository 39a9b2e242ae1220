// The console's events of the text links, of addresses a world offers and of a changed location.
#include <cstring>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/clientoptions.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/console.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/hublink.h"
#include "libvorn/client/prompts.h"
#include "libvorn/client/cscript.h"
#include "libvorn/client/cstat.h"
#include "libvorn/script/cmdalias.h"
#include "libvorn/utils/url.h"

namespace {

// Whether the client script defines a command alias the command panel shows (not a '.' one).
bool ScriptHasPanelAliases() {
  ClientScript* script = ClientScriptInstance();
  if (!script) return false;
  for (uint16_t i = 0; i < script->aliasCount; ++i) {
    const CommandAlias* a = script->aliases[i].definition;
    if (a && a->name && a->name[0] != '.') return true;
  }
  return false;
}

// What a world, telnet or IRC link coming up does first: progress ends, the state is set.
void LinkIsUp(MWGlobalCon* c, uint8_t state) {
  c->closingByRequest = 0;
  if (c->linker.timer.IsRunning()) {
    c->linker.timer.Stop();
    ClientPrintStatus("connected\n");
  }
  c->savedState = state;
  ConsoleSetState(state);
}

// A text link has no map and no stat panels.
void TextLinkIsUp(MWGlobalCon* c, uint8_t state, const char* script, bool hooks) {
  LinkIsUp(c, state);
  ClientClearStatPanels();
  c->RefreshTitle();
  ConsoleRememberUrl();
  RunConnectionScript(script);
  if (hooks) ClientTelnetScriptHooks();
  if (CurrentStatPanels) CurrentStatPanels->SetStatAliasFlag(ScriptHasPanelAliases() ? 1 : 0);
  FrontEndSetMapView(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

}  // namespace

void MWGlobalCon::TelnetConnected() { TextLinkIsUp(this, kConsoleTelnetInput, "telnet.qzs", true); }

void MWGlobalCon::IrcConnected() { TextLinkIsUp(this, kConsoleIrcInput, "irc.qzs", false); }

void MWGlobalCon::LinkOffered(const char* address, Url* url) {
  if (!address) return;
  uint32_t kind = url ? url->type : kUrlOther;
  if (!offerDuringConnect && kind != kUrlOther && !(effectiveFlags & 0x20)) {
    ClientPrintf("Link not accepted: %s\n", address);
    return;
  }
  if (ClientQueryLinks && kind != kUrlOther) {
    ConsoleAcceptUrl(address);
    return;
  }
  // Flags bit 0: the address did not come from the user (a local file is asked about first).
  ConsoleOpenUrl(address, 1);
}

void MWGlobalCon::LocationChanged() {
  HubLinkSetCurrentWorld();
  FrontEndNewConnection(title, infoVersion);
}

void ConsoleReportLocation() { HubLinkSetCurrentWorld(); }
