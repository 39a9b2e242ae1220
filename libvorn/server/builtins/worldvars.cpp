// The world's variables (owner code 14) and the clients' (code 5): what their readers report of
// the server's settings, clocks and hub texts, and what their writers change.
#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/settings.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/builtinvars.h"
#include "libvorn/server/builtins/builtinvars_internal.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/session/appearancemsgs.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/clientsettings.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/login.h"
#include "libvorn/server/session/output.h"
#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/viewgeometry.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/loader.h"
#include "libvorn/server/world/setters.h"
#include "libvorn/server/world/teardown.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/server/world/worldcheck.h"
#include "libvorn/server/worldhubstate.h"
#include "libvorn/utils/md5crypt.h"
#include "libvorn/utils/sizetext.h"
#include "libvorn/utils/worldrsc.h"

using namespace builtinvars;

namespace {

constexpr float kProgramVersion = 493.0f;

WorldRecord* Record() { return EnsureWorldRecord(); }

// Stores a text id into a record field with the string references; true when it changed.
bool StoreText(uint32_t* field, uint32_t text) {
  if (*field == text) return false;
  AssignStringId(field, text);
  return true;
}

// The tick lag (tenths of a second) in milliseconds, the record's unit; 0 and non-numbers give
// 100.
uint32_t Hundredths(float tenths) {
  uint32_t n = ClampToUInt(tenths * 100.0f);
  if (n == 0) n = 100;
  return n;
}

void SetTickLag(uint32_t n) {
  WorldRecord* r = Record();
  uint32_t old = r && r->tick ? r->tick : (uint32_t)(View().tickLag * 100.0f + 0.5f);
  if (old == 0) old = 100;
  // The tick count is rescaled so that world.time keeps its value.
  uint64_t count = (uint64_t)WorldTick * old / n;
  WorldTick = count > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)count;
  if (r) r->tick = n;
  View().tickLag = (float)n / 100.0f;
  View().tickRate = 100.0f / (float)n;
  RestartTickTimer();
  // Players learn the new tick lag (milliseconds, the record's field) in message 55.
  NetMsg& m = BeginSharedMessage(kMsgTickLag);
  m.PutLong(n);
  SharedNote().a = n;
  BroadcastToAll();
}

// The stored address, else the server sockets' local address, stored first.
Value WorldAddress(WorldRecord* r) {
  if (r->address == 0xFFFF)
    if (const char* local = SocketLib::GetLocalAddress()) StoreText(&r->address, AddString(local));
  return TextOrNull(r->address);
}

// A hub field changed: the record's check value is renewed when it held before the change.
void StoreHubText(uint32_t* field, uint32_t text) {
  bool held = CheckWorldRecordCrc(false);
  if (!StoreText(field, text)) return;
  if (held) CheckWorldRecordCrc(true);
  WorldStatusChanged(false);
}

}  // namespace

Value builtinvars::ReadWorldVar(uint32_t var) {
  WorldRecord* r = Record();
  if (!r) return kNullValue;
  switch (var) {
    case kPredefName: return TextOrNull(r->name);
    case kPredefKey: return TextOrNull(r->keyName);
    case kPredefDomain: return TextOrNull(r->domain);
    case kPredefStatus: return TextOrNull(r->status);
    case kPredefHub: return TextOrNull(r->hub);
    case kPredefChannel: return TextOrNull(r->channel);
    case kPredefInternetAddress: return TextOrNull(r->internet_address);
    case kPredefVisibility: return Bool(!(WorldFlags & kWorldInvisible));
    case kPredefMaxx: return Num(World().maxx);
    case kPredefMaxy: return Num(World().maxy);
    case kPredefMaxz: return Num(World().maxz);
    case kPredefAddress: return WorldAddress(r);
    case kPredefContents: return MakeValue(0, kValWorldContents);
    case kPredefTickLag: return Num(View().tickLag);
    case kPredefLog: return Value{kValFile, {0, 0, 0}, 0};
    case kPredefTime: return Num((float)WorldTick * View().tickLag);
    case kPredefMob: return MakeValue(r->mob, kValMobType);
    case kPredefTurf: return MakeValue(r->turf, kValTurfType);
    case kPredefArea: return MakeValue(r->area, kValAreaType);
    case kPredefRealtime: return Num((float)((double)(time(nullptr) - 946684800) * 10.0));
    case kPredefLoopChecks: return Bool(!(WorldFlags & kWorldNoLoopChecks));
    case kPredefSleepOffline: return Bool(WorldFlags & kWorldSleepOffline);
    case kPredefView:
      if (r->viewText != 0xFFFF && View().width != View().height) return TextOrNull(r->viewText);
      return Num(r->viewRadius);
    case kPredefPort: return Num((float)WorldOpenPort());
    case kPredefParams: return Loader().params;
    case kPredefUrl: return TextOrNull(GetWorldUrlId());
    case kPredefCpu: return Num(Life().cpu);
    case kPredefExecutor: RuntimeErrorF("Cannot read from world.%s.", NameText(var)); return kNullValue;
    case kPredefVersion: return Num((float)r->version);
    case kPredefQorvaVersion: return Num(kProgramVersion);
    case kPredefSystemType: return TextOrNull(kPredefUnix);
    case kPredefTimeofday: {
      timeval tv;
      gettimeofday(&tv, nullptr);
      return Num((float)((tv.tv_sec % 86400) * 10 + tv.tv_usec / 100000));
    }
    case kPredefHubPassword: {
      const char* stored = r->hubPassword != 0xFFFF ? GetStringText(r->hubPassword) : "";
      return TextOrNull(AddString(Md5Hex(stored)));
    }
    case kPredefHost: {
      const char* key = GetHostKeyName();
      if (key && *key) StoreText(&r->host, AddString(key));
      return TextOrNull(r->host);
    }
    case kPredefGameState: return Num(World().gameState);
    case kPredefIconSize: {
      uint16_t w = (uint16_t)r->iconWidth, h = (uint16_t)r->iconHeight;
      if (w == h) return Num(w);
      char text[32];
      snprintf(text, sizeof text, "%ux%u", (unsigned)w, (unsigned)h);
      return TextOrNull(AddString(text));
    }
    case kPredefMapFormat: return Num((uint16_t)r->mapFormat);
    case kPredefFps: return Num((float)(uint16_t)std::floor(10.0f / View().tickLag + 0.5f));
    default: return kNullValue;
  }
}

void builtinvars::WriteWorldVar(uint32_t var, const Value& value) {
  WorldRecord* r = Record();
  if (!r) return;
  float f = ValueNumber(value);
  uint32_t text = TextIdOf(value);
  switch (var) {
    case kPredefName: if (StoreText(&r->name, text)) WorldStatusChanged(true); return;
    case kPredefKey: if (StoreText(&r->keyName, text)) WorldStatusChanged(false); return;
    case kPredefChannel: if (StoreText(&r->channel, text)) WorldStatusChanged(false); return;
    case kPredefStatus: if (StoreText(&r->status, text)) WorldStatusChanged(false); return;
    case kPredefHub: StoreHubText(&r->hub, text); return;
    case kPredefHubPassword:
      StoreHubText(&r->hubPassword, AddString(HubPasswordDigest(text != 0xFFFF ? GetStringText(text) : "")));
      return;
    case kPredefVersion: {
      uint32_t v = (uint32_t)ClampToInt(f);
      if (v != r->version) {
        r->version = v;
        WorldStatusChanged(false);
      }
      return;
    }
    case kPredefVisibility: {
      uint32_t old = WorldFlags;
      if (ValueIsTrue(value)) WorldFlags &= ~kWorldInvisible;
      else WorldFlags |= kWorldInvisible;
      if (old != WorldFlags) WorldStatusChanged(false);
      return;
    }
    case kPredefMaxx: case kPredefMaxy: case kPredefMaxz: {
      uint16_t size[3] = {(uint16_t)World().maxx, (uint16_t)World().maxy, (uint16_t)World().maxz};
      int16_t n = ClampToShort(f);
      size[var - kPredefMaxx] = (uint16_t)(n < 0 ? 0 : n);
      ResizeMap(size[0], size[1], size[2]);
      return;
    }
    case kPredefAddress: StoreText(&r->address, text); return;
    case kPredefTickLag: SetTickLag(Hundredths(f < 0 ? 0 : f)); return;
    case kPredefFps: {
      uint32_t n = f > 0 ? ClampToUInt(1000.0f / f) : 100;
      SetTickLag(n == 0 ? 1 : n);
      return;
    }
    case kPredefLog: {
      const char* path = value.type == kValText || value.type == kValFile ? GetStringText(value.data)
                       : value.type == kValNull ? "" : nullptr;
      if (!path) return;
      std::string canonical;
      if (*path && CheckFileAccess(path, kFileWrite, &canonical)) ReopenServerLog(canonical.c_str());
      else if (!*path) ReopenServerLog("");
      return;
    }
    case kPredefTime: WorldTick = ClampToUInt(f * View().tickRate); return;
    case kPredefMob: r->mob = value.type == kValMobType ? (uint16_t)value.data : 0xFFFF; return;
    case kPredefSleepOffline:
      if (ValueIsTrue(value)) WorldFlags |= kWorldSleepOffline;
      else WorldFlags &= ~kWorldSleepOffline;
      return;
    case kPredefParams: AssignValue(&Loader().params, value); return;
    case kPredefGameState: SetGameState((uint32_t)ClampToShort(f) & 1, true); return;
    case kPredefContents: case kPredefDomain: case kPredefCpu: case kPredefTurf: case kPredefArea:
    case kPredefRealtime: case kPredefLoopChecks: case kPredefPort: case kPredefExecutor: case kPredefQorvaVersion:
    case kPredefSystemType: case kPredefTimeofday: case kPredefInternetAddress: case kPredefHost:
    case kPredefIconSize: case kPredefMapFormat:
      RuntimeErrorF("Cannot write to world.%s.", NameText(var));
      return;
    default: return;
  }
}

// ---- clients ----

Value builtinvars::ReadClientVar(uint16_t index, uint32_t var) {
  Link* link = GetLink(index);
  if (!link) {
    RuntimeError("QORVA Error: bad client");
    return kNullValue;
  }
  Value client = MakeValue(index, kValClient);
  if (!IsBuiltinVarOf(var, kBvClient)) return ReadInstanceVar(client, var);
  WorldRecord* r = Record();
  Appearance* a = GetAppearanceById(link->appearance);
  switch (var) {
    case kPredefType: return MakeValue(r ? r->clientType : 0xFFFF, kValClientType);
    case kPredefVerbs: return MakeValue(index, kValClientVerbs);
    case kPredefVars: return MakeValue(index, kValClientVars);
    case kPredefScreen: return MakeValue(index, kValClientScreen);
    case kPredefImages: return MakeValue(index, kValClientImages);
    case kPredefDir: return Num(link->dir);
    case kPredefShowBanner: return Num(link->showBanner);
    case kPredefMacroMode: return Num(link->macroMode);
    case kPredefShowVerbPanel: return Num(link->showVerbPanel);
    case kPredefShowPopupMenus: return Num(link->showPopupMenus);
    case kPredefPerspective: return Num(link->perspective);
    case kPredefShowMap: return Num(link->showMap);
    case kPredefEye: return link->eye;
    case kPredefStatobj: return link->statObj;
    case kPredefLazyEye: return link->lazyEye;
    case kPredefCgi: return link->cgi;
    case kPredefPreloadRsc: return link->preloadRsc;
    case kPredefVirtualEye: return link->virtualEye;
    case kPredefView: return link->view;
    case kPredefStatpanel: return TextOrNull(link->statPanel);
    case kPredefGender: return TextOrNull(link->gender);
    case kPredefKey: return TextOrNull(link->key);
    case kPredefCkey: return TextOrNull(link->ckey);
    case kPredefCommandText: return TextOrNull(link->commandText);
    case kPredefCommandPrompt: return TextOrNull(link->commandPrompt);
    case kPredefEdgeLimit: return TextOrNull(link->edgeLimit);
    case kPredefComputerId: return TextOrNull(link->computerId);
    case kPredefDefaultVerbCategory: return TextOrNull(link->defaultVerbCategory);
    case kPredefMob: return link->mob;
    case kPredefTag: return GetTagText(client);
    case kPredefAddress: return TextOrNull(link->address);
    case kPredefScript:
      if (r && r->scriptText != 0xFFFF) return TextOrNull(r->scriptText);
      return r ? MakeValue(r->scriptFile, kValResource) : kNullValue;
    case kPredefInactivity: return Num((float)(WorldTick - link->lastActivity) * View().tickLag);
    case kPredefAuthenticate: return Bool(!(WorldFlags & kWorldNoAuthenticate));
    case kPredefParentType: return kNullValue;
    case kPredefMousePointerIcon: return a ? a->pointers[0] : kNullValue;
    case kPredefQorvaVersion: return Num((float)link->qorvaVersion);
    case kPredefPixelX: return Num(link->pixelX);
    case kPredefPixelY: return Num(link->pixelY);
    case kPredefPixelZ: return Num(link->pixelZ);
    case kPredefPixelStepSize: case kPredefGlideSize: return Num(a ? a->pixelStepSize : 0);
    case kPredefControlFreak:
      // A client that has none yet takes the world's default, stored in the client first.
      if (link->controlFreak < 0) link->controlFreak = r ? r->control_freak : 0;
      return Num((float)link->controlFreak);
    case kPredefConnection: {
      const char* kind = ConnectionKindName(index);
      return kind ? TextOrNull(AddString(kind)) : kNullValue;
    }
    default: return ReadInstanceVar(client, var);
  }
}

void builtinvars::WriteClientVar(uint16_t index, uint32_t var, const Value& value) {
  Link* link = GetLink(index);
  if (!link) {
    RuntimeError("QORVA Error: bad client");
    return;
  }
  Value client = MakeValue(index, kValClient);
  if (!IsBuiltinVarOf(var, kBvClient)) {
    SetInstanceVar(client, var, value);
    return;
  }
  const BuiltinVarRow* row = FindBuiltinVar(var, kBvClient);
  if (row && (row->readOnly & kBvClient)) {
    RuntimeErrorF("Cannot write to client.%s.", NameText(var));
    return;
  }
  float f = ValueNumber(value);
  uint32_t text = TextIdOf(value);
  uint8_t truth = ValueIsTrue(value) ? 1 : 0;
  switch (var) {
    case kPredefDir: {
      uint8_t dir = ClampToByte(f);
      if (dir != link->dir) {
        link->dir = dir;
        SendClientDir(index, dir);
      }
      return;
    }
    case kPredefEye: SetClientEye(index, value); return;
    case kPredefStatobj: SetClientStatObj(index, value); return;
    case kPredefStatpanel: SetClientStatPanel(index, text == 0xFFFF ? nullptr : GetStringText(text)); return;
    case kPredefLazyEye: SetClientLazyEye(index, value); return;
    case kPredefMob:
      SetClientMob(index, value.type == kValMob ? value : kNullValue);
      AbortIfSrcErased();
      return;
    case kPredefKey: case kPredefCkey:
      SetClientKey(index, text);
      AbortIfSrcErased();
      return;
    case kPredefTag: SetObjectTag(client, value); return;
    case kPredefShowBanner: SetClientShowBanner(index, truth); return;
    case kPredefMacroMode: SetClientMacroMode(index, truth); return;
    case kPredefShowVerbPanel: SetClientShowVerbPanel(index, truth); return;
    case kPredefShowPopupMenus: SetClientShowPopupMenus(index, truth); return;
    case kPredefShowMap: SetClientShowMap(index, truth); return;
    case kPredefView: {
      int w = -1, h = -1;
      ViewSizeOfValue(value, &w, &h);
      if (w >= 0) SetClientView(index, w, h, value);
      return;
    }
    case kPredefCgi: AssignValue(&link->cgi, value); return;
    case kPredefPreloadRsc: SetPreloadRsc(index, value); return;
    case kPredefCommandText: AssignStringId(&link->commandText, text); return;
    case kPredefCommandPrompt: AssignStringId(&link->commandPrompt, text); return;
    case kPredefMousePointerIcon: SetMouseOverPointer(kValClient, index, value); return;
    case kPredefScreen: ListAssignContents(MakeValue(index, kValClientScreen), value); return;
    case kPredefImages: ListAssignContents(MakeValue(index, kValClientImages), value); return;
    case kPredefDefaultVerbCategory: SetDefaultVerbCategory(index, text); return;
    case kPredefPerspective: SetClientPerspective(index, value); return;
    case kPredefPixelX: case kPredefPixelY: case kPredefPixelZ: {
      int16_t p[3] = {link->pixelX, link->pixelY, link->pixelZ};
      p[var == kPredefPixelX ? 0 : var == kPredefPixelY ? 1 : 2] = ClampToShort(f);
      SetClientPixelOffset(index, p[0], p[1], p[2]);
      return;
    }
    case kPredefPixelStepSize: case kPredefGlideSize: SetPixelStepSize(kValClient, index, ClampToUShort(f)); return;
    case kPredefEdgeLimit: SetClientEdgeLimit(index, text == 0xFFFF ? nullptr : GetStringText(text)); return;
    case kPredefControlFreak: {
      int32_t n = ClampToUShort(f);
      if (n != link->controlFreak) {
        link->controlFreak = n;
        SendControlFreak(index);
      }
      return;
    }
    default: SetInstanceVar(client, var, value); return;
  }
}
