#include "libvorn/net/hubstate.h"

#include <cstdlib>

#include "libvorn/net/serverhubhost.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"

namespace {

uint32_t g_openPort = 0;
char* g_hubInfoText = nullptr;

}  // namespace

uint32_t WorldOpenPort() { return g_openPort; }
void SetWorldOpenPort(uint32_t port) { g_openPort = port; }

const char* GetHubInfoText() { return g_hubInfoText ? g_hubInfoText : ""; }

void SetHubInfoText(const char* text) {
  char* copy = StrDup(text ? text : "");
  if (!copy) {
    ReportOutOfMemory();
    return;
  }
  free(g_hubInfoText);
  g_hubInfoText = copy;
}

bool IsGuestKey(const char* keyName) {
  if (!keyName || StrNCaseCmpNull(keyName, "Guest", 5) != 0) return false;
  const char* rest = keyName + 5;
  if (!*rest) return true;
  if (*rest != '-') return false;
  // "Guest-" may be followed only by digits (or nothing): "Guest-Bob" is somebody's own key.
  for (++rest; *rest; ++rest)
    if (!AsciiIsDigit(*rest)) return false;
  return true;
}

void ResetWorldHubState() {
  g_openPort = 0;
  free(g_hubInfoText);
  g_hubInfoText = nullptr;
}

// ---- the server's host of the hub links ----

namespace {
ServerHubHost* g_hubHost = nullptr;
}

void InstallServerHubHost(ServerHubHost* host) { g_hubHost = host; }

ServerHubHost& HubHost() {
  static ServerHubHost none;
  return g_hubHost ? *g_hubHost : none;
}
