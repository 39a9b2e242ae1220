/*
 * Takes a connection from login to a player with a mob, and then keeps it supplied. StartClient
 * sends the settings and the resource list, and leads telnet and CGI clients on through
 * SendWorldSetup to SendWorldInfo, which calls the client's New. ClientNew finds or makes the mob
 * for the client's key, and UpdateClients sends what has changed on each pass. Many of these steps
 * can end the client, so records are looked up again after them, by index and generation where the
 * slot may have passed to a newcomer.
 */
#include "libvorn/server/session/clientstart.h"

#include <cstdio>
#include <cstring>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/proclookup.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/interp/interp_versions.h"
#include "libvorn/server/interp/procstate.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/debugaccess.h"
#include "libvorn/server/session/clientsettings.h"
#include "libvorn/server/session/clientupdates.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/mapview.h"
#include "libvorn/server/session/viewgeometry.h"
#include "libvorn/server/session/login.h"
#include "libvorn/server/session/output.h"
#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/session/verbcommands.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/server/world/appearancelookup.h"
#include "libvorn/server/world/creation.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// The world's resources, not a client's record; null without a world context, which the callers
// test for.
WorldResources* Record() { return WorldCtx() ? WorldCtx()->resources : nullptr; }

// A missing id and an id whose string is no longer live both read as the empty text.
const char* TextOrEmpty(uint32_t id) { return id != 0xFFFF && IsLiveString(id) ? GetStringText(id) : ""; }

bool IsAdministrator(Link* r) { return IsLocalClient(r) || IsKeyAdministrator(r); }

// False when the world has no client type; otherwise the proc is searched for from that type.
bool ClientTypeDefines(uint32_t name) {
  WorldResources* w = Record();
  if (!w || w->clientType == 0xFFFF) return false;
  uint8_t depth = 0;
  bool notOwner = false;
  return FindProcForValue(0, name, &depth, MakeValue(w->clientType, kValClientType), &notOwner, false) != 0xFFFF;
}

// The new reference is taken before the old one is dropped. In the other order, storing the same
// id again could free a string that only this field holds.
void HoldString(uint32_t* field, uint32_t id) {
  if (id != 0xFFFF) IncStringRef(id);
  if (*field != 0xFFFF) DecStringRef(*field);
  *field = id;
}

}  // namespace

// Handed out by reference, so a caller can change it; the new value reaches a client with its next
// settings message.
uint8_t& TileMovementFlags() {
  static uint8_t flags = 255;
  return flags;
}

void SendClientSettings(uint16_t index) {
  Link* r = GetLink(index);
  WorldResources* w = Record();
  if (!r) return;
  // The world flags with the client's own interface choices over them.
  uint32_t settings = WorldFlags & ~(0x100000u | 0x400u | 0x10000000u | 0x8000000u);
  // These bits mean "hidden". The world's own were masked out above, so a client can show what the
  // world hides: with 0x400 in the world flags but showVerbPanel 1, the bit stays clear and the
  // verb panel byte below is 1.
  if (!r->showMap) settings |= 0x100000;
  if (!r->showVerbPanel) settings |= 0x400;
  if (!r->showPopupMenus) settings |= 0x10000000;
  if (r->perspective & kEyePerspective) settings |= 0x8000000;
  NetMsg m(kMsgWorldSettings);
  // A world without the flag still counts as using clicks when its client type has a Click proc;
  // double clicks work alike.
  m.PutByte((WorldFlags & kWorldUsesClick) || ClientTypeDefines(kPredefClick) ? 1 : 0);
  m.PutByte((WorldFlags & kWorldUsesDblClick) || ClientTypeDefines(kPredefDblClick) ? 1 : 0);
  m.PutByte(r->showBanner);
  m.PutByte(settings & 0x40 ? 0 : 1);
  m.PutByte(r->macroMode);
  m.PutByte(settings & 0x400 ? 0 : 1);
  m.PutByte(settings & 0x800 ? 1 : 0);
  m.PutByte(settings & 0x1000 ? 1 : 0);
  // Without a world the tick is sent as 100.
  m.PutLong(w ? w->tick : 100);
  m.PutLong(settings);
  m.PutShort((uint16_t)kServerVersion);
  m.PutShort((uint16_t)kLowestClientVersion);
  bool admin = IsAdministrator(r);
  m.PutByte(admin ? 1 : 0);
  m.PutByte(admin && (WorldFlags & kWorldDebugBuild) ? 1 : 0);
  // preloadRsc holds either a number or a text; only a text is sent, and a number gives the empty
  // string.
  m.PutString(r->preloadRsc.type == kValText ? TextOrEmpty(r->preloadRsc.data) : "");
  const char* category = !WorldAtLeast(311) ? "Commands" : TextOrEmpty(r->defaultVerbCategory);
  m.PutString(category);
  // This byte is written only after an empty category and tells its two cases apart: 1 when there
  // is none (0xFFFF), 0 when the text itself is empty. "Commands" is never followed by it.
  if (!*category) m.PutByte(r->defaultVerbCategory == 0xFFFF ? 1 : 0);
  m.PutByte(TileMovementFlags());
  SendMsgToClient(&m, index);
}

// Sends only the resources that this client has not been told of, and returns whether there were
// any. With 40 told and 43 in the list, items 40 to 42 go out and resourcesTold becomes 43. With
// nothing new, the message still goes out, without entries.
bool SendResourceList(uint16_t index) {
  Link* r = GetLink(index);
  WorldResources* w = Record();
  if (!r || !w) return false;
  NetMsg m(kMsgResourceList);
  uint32_t total = w->Count();
  bool any = false;
  for (; r->resourcesTold < total; ++r->resourcesTold) {
    const CacheFile* item = w->ItemAt(r->resourcesTold);
    // A gap is sent as a placeholder, so the entries after it keep their position in the list.
    if (!item) {
      BugPrintf("Discontinuous cache list\n");
      m.PutLong(0xFFFFFFFFu);
      m.PutByte(8);
    } else {
      m.PutLong(item->id);
      m.PutByte(item->type);
    }
    any = true;
  }
  SendMsgToClient(&m, index);
  return any;
}

void SendResourceListUpdate(uint16_t index) { SendResourceList(index); }

void SendCommandPrompt(uint16_t index) {
  Link* r = GetLink(index);
  WorldResources* w = Record();
  if (!r || !w) return;
  // Ids are compared, not texts. promptSent is needed as well, because a world without prompt or
  // text has 0xFFFF in both, which is a state to be sent once too.
  if (r->promptSent && r->commandPromptSent == w->command_prompt && r->commandTextSent == w->command_text) return;
  // Holding the strings last sent keeps their ids from passing to other texts, which would make a
  // changed prompt look already sent.
  HoldString(&r->commandPromptSent, w->command_prompt);
  HoldString(&r->commandTextSent, w->command_text);
  r->promptSent = 1;
  NetMsg m(kMsgWorldPrompt);
  m.PutString(TextOrEmpty(w->command_prompt));
  m.PutString(TextOrEmpty(w->command_text));
  SendMsgToClient(&m, index);
}

void SendClientAppearance(uint16_t index) { SendMousePointer(index); }

void SendMousePointer(uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  // The appearance goes first, so that the client knows it when the next message names it by id.
  // Without an appearance, 0xFFFF is still sent.
  if (r->appearance != 0xFFFF) SendAppearanceToClient(index, r->appearance, false);
  NetMsg m(kMsgClientAppearance);
  m.PutLong(r->appearance);
  SendMsgToClient(&m, index);
}

void ResetClientForWorld(uint16_t index) {
  Link* r = GetLink(index);
  WorldResources* w = Record();
  if (!r || !w) return;
  // The world's defaults come first, so that the initial values of the client type, applied below,
  // can override them.
  ApplyWorldClientDefaults(index);
  r = GetLink(index);
  if (!r) return;
  r->appearance = w->clientType != 0xFFFF ? GetTypeAppearance(w->clientType) : 0xFFFF;
  Value client = MakeValue(index, kValClient);
  if (w->clientType != 0xFFFF) {
    ApplyBuiltinVarInits(client, w->clientType);
    // The built-in variables are set before the type's own, and the record is tested in between
    // because setting them may end the client.
    if (GetLink(index)) ApplyTypeVarInits(kNullValue, client, w->clientType);
  }
}

void StartClient(uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  PlayerCountChanged(CountPlayers());
  // The record counted as no player when it was made (the tick may have stopped then): it does now.
  RestartTickTimer();
  r = GetLink(index);
  if (!r) return;
  // A client marked for reset is told to restart and does not enter: it is not counted, gets no
  // settings and keeps its connection.
  if (r->resetPending) {
    r->resetPending = 0;
    NetMsg m(kMsgRestart);
    SendMsgToClient(&m, index);
    ResetClientRecord(index);
    return;
  }
  FillLinkInfo(index);
  ++EnteredClientCount();
  // The settings go out before the state changes; until then UpdateClients passes the client over.
  SendClientSettings(index);
  r = GetLink(index);
  if (!r) return;
  // A named login (the CGI request) keeps its state: the record goes once its New has run.
  if (r->state != kClientNamedLogin) r->state = kClientInWorld;
  LiftLoginBounds(index);
  SendResourceList(index);
  r = GetLink(index);
  // Telnet and CGI clients go straight on to the world setup; for the other kinds this function
  // ends with the resource list.
  if (r && (r->isTelnet || r->isCgi)) SendWorldSetup(index);
}

void SendWorldSetup(uint16_t index) {
  Link* r = GetLink(index);
  WorldResources* w = Record();
  if (!r || !w) return;
  // A client with an address has evidently come in through the port, so the port is marked
  // reachable before the hub is told the status.
  if (r->address != 0xFFFF && r->address != 0 && !IsPortReachable()) {
    SetPortReachable(true);
    SetReachabilityKnown(true);
    SendHubStatus(false);
    WorldStatusChanged(true);
  } else {
    SendHubStatus(false);
  }
  NetMsg& stamp = BeginSharedMessage(kMsgTickLag);
  stamp.PutLong(w->tick);
  SendBroadcastToLink(&stamp, index);
  uint16_t W = (uint16_t)w->iconWidth, H = (uint16_t)w->iconHeight;
  NetMsg sizes(kMsgIconSize);
  sizes.PutShort(W);
  sizes.PutShort(H);
  sizes.PutShort((uint16_t)w->mapFormat);
  SendMsgToClient(&sizes, index);
  SendViewGeometry(index);
  SendClientScript(index);
  SendClientSkin(index);
  if (GetLink(index)) SendWorldInfo(index);
}

void SendWorldInfo(uint16_t index) {
  // This comes first because it sets the client's variables before New runs, and because it can
  // lose the record, which is fetched only afterwards.
  ResetClientForWorld(index);
  Link* r = GetLink(index);
  WorldResources* w = Record();
  if (!r || !w) return;
  NetMsg m(kMsgWorldInfo);
  m.PutString(TextOrEmpty(w->hub));
  m.PutString("SR");
  m.PutString(TextOrEmpty(w->name));
  m.PutLong(w->hubNumber);
  m.PutLong(0);
  m.PutLong(GetWorldUrlId());
  m.PutByte(WorldFlags & 0x82000 ? 1 : 0);
  m.PutString(TextOrEmpty(w->status));
  // Visibility is reported as 0 for as long as the port is not known to be reachable.
  m.PutByte(IsPortReachable() ? (uint8_t)GetWorldVisibility() : 0);
  m.PutString(WorldAtLeast(305) ? TextOrEmpty(w->channel) : "default");
  m.PutLong(kServerVersion);
  m.PutLong(0);
  m.PutLong(0);
  m.PutString("");
  m.PutLong(WorldFileVersion());
  SendMsgToClient(&m, index);
  r = GetLink(index);
  if (!r) return;
  Value mob = MakeValue(FindMobByCkey(r->ckey), kValMob);
  Value topic = MakeValue(r->loginPath, kValText);
  bool hasTopic = r->loginPath != 0xFFFF;
  // The topic gets its own reference for the call, because New may end the client and with it the
  // reference in loginPath.
  if (hasTopic) IncRefCount(topic);
  Value none = CallProcByName(mob, 22, kPredefNew, MakeValue(index, kValClient), hasTopic ? &topic : nullptr,
                              hasTopic ? 1 : 0, ClientNewCompleted, (void*)(uintptr_t)index);
  ClearValue(&none);
  if (hasTopic) ClearValue(&topic);
  // The topic serves one New only: if the record is still there, its reference is dropped and the
  // field emptied.
  if ((r = GetLink(index))) {
    if (r->loginPath != 0xFFFF) DecStringRef(r->loginPath);
    r->loginPath = 0xFFFF;
  }
}

// Uses the mob that already has the client's key, or makes one of the world's mob type; a world
// without such a type gives null. Each way out hands the completion on, through finish or through
// HandleClientTopic. The returned value carries a reference that the caller must drop.
Value ClientNew(uint16_t index, uint32_t topic, void (*completion)(Value, void*), void* data) {
  Link* r = GetLink(index);
  WorldResources* w = Record();
  // The completion reads the result as every result callback does (it takes no reference); the
  // result keeps the caller's.
  auto finish = [&](Value v) {
    if (completion) completion(v, data);
    return v;
  };
  if (!r || !w) return finish(kNullValue);
  // Kept because making or naming a mob can run world code that ends this client; the index alone
  // would then also match a newcomer in the slot.
  uint32_t generation = r->generation;
  Value result = kNullValue;
  uint32_t found = FindMobByCkey(r->ckey);
  if (found != 0xFFFF) {
    MobRecord* m = GetMob(found);
    // A mob without a client is taken over by assigning it the key, and has to point to this
    // client afterwards. A mob that already has a client is returned without assigning the key
    // again.
    if (m && m->clientIndex == 0xFFFF) {
      AssignMobKey(found, r->key, r->ckey);
      r = GetLinkOfGeneration(index, generation);
      m = GetMob(found);
      if (!r || !m || m->clientIndex != index) {
        KickClient(index, 2);
        return finish(kNullValue);
      }
    }
    result = MakeValue(found, kValMob);
    IncRefCount(result);
  } else if (w->mob != 0xFFFF) {
    // The state holds the new mob while its name and gender are set: a mob deleted meanwhile
    // comes back as null instead of a dead id.
    ClientNewProc state(NewInstance(kNullValue, kValMobType, w->mob, 0xFFFFFFFFu, nullptr, 0));
    r = GetLinkOfGeneration(index, generation);
    if (!r || state.held[0].type != kValMob) return finish(kNullValue);
    WriteBuiltinVar(state.held[0], kPredefName, MakeValue(r->key, kValText));
    r = GetLinkOfGeneration(index, generation);
    if (r && state.held[0].type == kValMob)
      WriteBuiltinVar(state.held[0], kPredefGender, MakeValue(r->gender, kValText));
    r = GetLinkOfGeneration(index, generation);
    // The reference moves from the state to made, so from here each path must clear it or pass it
    // on to result.
    Value made = state.Take();
    if (!r || made.type != kValMob) {
      ClearValue(&made);
      return finish(kNullValue);
    }
    // Searched again because the key may have found a mob while the new one was being made. In
    // that case the reference to the new mob is dropped and the holder becomes the result.
    uint32_t holder = FindMobByCkey(r->ckey);
    if (holder == 0xFFFF) {
      AssignMobKey(made.data, r->key, r->ckey);
      result = made;
    } else {
      ClearValue(&made);
      result = MakeValue(holder, kValMob);
      IncRefCount(result);
      MobRecord* m = GetMob(holder);
      if (m && m->clientIndex != index) AssignMobKey(holder, r->key, r->ckey);
    }
  }
  r = GetLinkOfGeneration(index, generation);
  if (r && result.type == kValMob) SendMobInfo(index, result.data);
  r = GetLinkOfGeneration(index, generation);
  // The login topic (or, for a CGI request, the empty one) runs as the client's Topic, which
  // then finishes the New in the completion's place.
  if (r && (topic != 0xFFFF || ValueIsTrue(r->cgi))) {
    HandleClientTopic(topic != 0xFFFF ? topic : AddString(""), index, completion, data);
    return result;
  }
  if (r && result.type == kValMob) return finish(result);
  // Reached when the client is gone or has no mob; the reference taken for result is dropped
  // before null is returned.
  ClearValue(&result);
  return finish(kNullValue);
}

Value CallClientNew(uint16_t index, uint32_t text, ProcResultCallback callback, void* data) {
  Value mob = ClientNew(index, text, callback, data);
  if (!callback) return mob;
  // The callback has already had the mob, so the caller's reference is dropped and null returned.
  // Without a callback the mob and its reference pass to the caller.
  DecRefCount(mob);
  return kNullValue;
}

void SetClientMob(uint16_t index, Value mob) {
  // An installed hook replaces the whole function; nothing below runs then.
  if (InstalledSessionHooks) {
    InstalledSessionHooks->SetClientMob(index, mob);
    return;
  }
  Link* r = GetLink(index);
  if (!r) return;
  uint32_t generation = r->generation;
  Value old = r->mob;
  // The old mob is held until the comparisons with it are done, since replacing the stat object
  // may drop another reference to it.
  IncRefCount(old);
  // The stat panels and the eye that followed the old mob follow the new one.
  if (ValuesEqual(r->statObj, old) && !ValuesEqual(mob, old)) {
    ClearStatPanels(index);
    if (!(r = GetLinkOfGeneration(index, generation))) return DecRefCount(old);
    AssignValue(&r->statObj, mob);
    r->statObjChanged = 1;
  }
  if (ValuesEqual(r->eye, old)) SetClientEye(index, mob);
  DecRefCount(old);
  ClearInventoryLists(r);
  AssignValue(&r->mob, mob);
  Value lazy = r->lazyEye;
  // The lazy eye is set again to its own value now that the mob has changed, and is held meanwhile
  // because the setter writes the field it came from.
  IncRefCount(lazy);
  SetClientLazyEye(index, lazy);
  DecRefCount(lazy);
  // The client learns which mob is its own.
  NetMsg m(kMsgPlayerMob);
  m.PutLong(mob.type == kValMob ? mob.data : 0xFFFFFFFFu);
  SendMsgToClient(&m, index);
}

// A mob that no longer exists is reported as deleted. Otherwise its appearance goes ahead of the
// message that refers to it.
void SendMobInfo(uint16_t index, uint32_t mob) {
  if (!GetLink(index)) return;
  MobRecord* m = GetMob(mob);
  if (!m) {
    NetMsg gone(kMsgMobsDeletedRecount);
    gone.PutLong(mob);
    SendMsgToClient(&gone, index);
    return;
  }
  uint32_t appearance = m->appearance;
  if (appearance != 0xFFFF) SendAppearanceToClient(index, appearance, false);
  NetMsg info(kMsgMobInfo);
  info.PutLong(mob);
  info.PutLong(appearance);
  info.PutByte(0);
  SendMsgToClient(&info, index);
}

void HandleCommandText(NetMsg* msg, uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  // A typed line counts as activity, so the inactivity starts again from zero, including what was
  // carried over.
  r->lastActivity = CurrentServerTick();
  r->inactivityCarry = 0;
  // The line is the whole body: a client sends its bytes and CR LF without a NUL (a telnet line
  // handed on in process has one, which ends it).
  const char* body = reinterpret_cast<const char*>(msg->body);
  const void* nul = msg->length ? memchr(body, 0, msg->length) : nullptr;
  size_t n = nul ? (size_t)(static_cast<const char*>(nul) - body) : msg->length;
  // At most one line end is taken off, LF first and then CR: "say hi" with CR LF is 8 bytes and
  // leaves 6.
  if (n && body[n - 1] == '\n') --n;
  if (n && body[n - 1] == '\r') --n;
  char* line = (char*)malloc(n + 1);
  if (!line) return;
  if (n) memcpy(line, body, n);
  line[n] = 0;
  Value text = MakeValue(AddStringOwned(line), kValText);
  // This reference keeps the text alive during the call, whatever the Command proc does with it;
  // ClearValue below drops it.
  IncRefCount(text);
  Value none = CallProcByName(r->mob, 22, kPredefCommand, MakeValue(index, kValClient), &text, 1, nullptr, nullptr);
  ClearValue(&none);
  ClearValue(&text);
}

void UpdateClients() {
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i) {
    // Prompts are polled before the state is tested, so links that are not yet in the world get
    // this as well.
    if (auto* link = static_cast<ServerSideLink*>(ClientLinkOf(i))) link->PollPrompt();
    Link* r = GetLink(i);
    // A client with output still waiting is left out of this pass, so updates do not pile up
    // behind a slow connection.
    if (!r || r->state != kClientInWorld || ClientHasUnsentOutput(i)) continue;
    if (r->isTelnet || r->isCgi || r->isHttp) {
      SendCommandPrompt(i);
      FlushClientLink(i);
      continue;
    }
    if (r->isFlash) {
      FlushClientLink(i);
      continue;
    }
    uint32_t generation = r->generation;
    SendImageRemovals(i);
    // Sending the image removals may find the link dead, so the record has to be the same one
    // before more is sent.
    if (!GetLinkOfGeneration(i, generation)) continue;
    SendCommandPrompt(i);
    UpdateGraphicalClient(i, ClientUpdatePass());
    FlushClientLink(i);
  }
  // Advanced once, after the loop, so the graphical clients of one run all see the same pass
  // number.
  ++ClientUpdatePass();
}
