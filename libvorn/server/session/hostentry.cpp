// Host-facing entry points that a richer host than the command-line program calls: a topic sent
// by the host with its answer printed, the host's friends and host-ban lists walked and edited,
// the world restarted, the safety level set, the guests counted, and the check for a newer
// version of an installed world. (The proc profile for the host is in debugaccess.cpp, beside
// the other profiler reports.)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/serverhub.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/hostbans.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// The next visible name of the kind's user-level entries after name (the first when null),
// skipping the names skip refuses; null at the end.
const char* NextUserEntry(const char* name, int kind, bool (*skip)(const char*)) {
  for (const char* n = NextConfigName(name, kind); n; n = NextConfigName(n, kind))
    if (GetConfig(n, kind, kConfigUser) && !(skip && skip(n))) return n;
  return nullptr;
}

bool IsSettingsEntry(const char* name) { return !strcmp(name, "settings"); }

void OnWorldUpdateReply(int8_t result, const char* text, void*) { OnWorldUpdateInfo(result > 0, text); }

}  // namespace

void HostTopicResultPrinter(Value result, void*) {
  char line[64];
  if (result.type == kValText) {
    std::string text = std::string("Return value: ") + GetStringText(result.data) + "\n";
    WriteLogText(text.c_str());
  } else if (result.type == kValNumber) {
    snprintf(line, sizeof line, "Return value: %g\n", (double)ValueNumber(result));
    WriteLogText(line);
  }
}

void SendTopicFromHost(const char* text) {
  if (!WorldCtx() || !WorldCtx()->resources) return;
  Value topic = MakeValue(AddString(text ? text : ""), kValText);
  IncRefCount(topic);
  Value args[4] = {topic, kNullValue, MakeFloatValue(1), kNullValue};
  Value none = CallProcByName(kNullValue, 2, kPredefTopic, MakeValue(0, kValWorld), args, 4, HostTopicResultPrinter,
                              nullptr);
  ClearValue(&none);
  ClearValue(&topic);
}

void RestartWorldFromHost() { RestartWorld(); }

void SetSafetyLevel(ServerSafetyLevel level) {
  if (level == kSafetyUndecided) {
    Life().safety = kSafetyUndecided;
    ApplySafetyMode(GetWorldPath());
  } else {
    Life().safety = level;
  }
  if (GlobalServer) GlobalServer->ServerSafetyLevelChanged_SIO(Life().safety);
}

// ---- friends and host bans ----

const char* GetFriend(const char* name) { return name ? GetConfigValue(name, nullptr, kConfigFriends) : nullptr; }

void SetFriend(const char* name, const char* value) {
  if (!name || !*name) return;
  if (value) {
    SetConfigValue(name, value, kConfigFriends);
  } else {
    if (!GetConfig(name, kConfigFriends, kConfigUser)) return;
    DeleteConfig(name, kConfigFriends);
  }
  SaveConfig();
  ReloadInvitationLists();
}

const char* NextFriend(const char* name) { return NextUserEntry(name, kConfigFriends, IsSettingsEntry); }

const char* NextHostBan(const char* name) { return NextUserEntry(name, kConfigHostban, nullptr); }

// ---- state ----

uint32_t CountGuestPlayers() {
  uint32_t n = 0;
  for (uint16_t i = 0, slots = ClientSlotCount(); i < slots; ++i) {
    Link* r = GetLink(i);
    if (r && r->state == kClientInWorld && !r->removing && r->keyText && IsGuestKey(r->keyText)) ++n;
  }
  return n;
}

const char* GetChannelText() {
  WorldRecord* w = WorldCtx() ? WorldCtx()->resources : nullptr;
  return w && w->channel != 0xFFFF ? GetStringText(w->channel) : "";
}

// ---- world updates ----

void CheckWorldUpdate(const char* hubPath) {
  if (!hubPath || !*hubPath) return;
  HubLookupWorld(hubPath, nullptr, false, OnWorldUpdateReply, nullptr);
}

void OnWorldUpdateInfo(bool success, const char* reply) {
  if (!success || !reply) return;
  ParamList answer;
  answer.ParseUrlParams(reply);
  std::string hubPath = answer.Get("hubpath", "");
  if (hubPath.empty()) return;
  const char* installed = GetConfigValue(hubPath.c_str(), nullptr, kConfigMyHub);
  if (!installed) return;
  ParamList mine;
  mine.ParseUrlParams(installed);
  if (strtol(mine.Get("installing", "0"), nullptr, 10) != 0) return;
  if (strtod(mine.Get("version", "0"), nullptr) >= strtod(answer.Get("version", "0"), nullptr)) return;
  if (GlobalServer) GlobalServer->UpdateFound_SIO(hubPath.c_str(), answer.Get("title", ""));
}
