// The engine facade: construction and destruction of the front end's object, and the public
// methods, each a thin entry into the part that does the work. Methods marked in vornclient.h
// write trace marks on entry and return while tracing is on.
#include "libvorn/client/vornclient.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/csend.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/clientoptions.h"
#include "libvorn/client/clink.h"
#include "libvorn/client/console.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/hublink.h"
#include "libvorn/client/keystore.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/client/prompts.h"
#include "libvorn/net/keyfile.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/streditor.h"
#include <strings.h>

namespace {

const char kFacadePath[] = "../libvorn/client/vornclient.cpp";

// Trace marks on entry and on return of a traced method.
struct FacadeTrace {
  int returnLine;
  explicit FacadeTrace(int line, int atReturn) : returnLine(atReturn) {
    if (TraceEnabled) TraceMark(0, kFacadePath, line);
  }
  ~FacadeTrace() {
    if (TraceEnabled) TraceMark(0, kFacadePath, returnLine);
  }
};
#define FACADE_TRACE() FacadeTrace facadeTrace_(__LINE__, __LINE__)

}  // namespace

VornClient::VornClient() : state(nullptr), ownedText(nullptr), guest(0) {
  state = new ClientState;
  state->frontEnd = this;
}

VornClient::~VornClient() {
  delete state;
  state = nullptr;
  free(ownedText);
  ownedText = nullptr;
}

void VornClient::DebugIO_Event(const char* text) { ErrorText_CIO(text); }

namespace {
template <class... A>
void IgnoreArgs(A&&...) {}
}  // namespace

// The default bodies that do nothing.
#define CIO_PURE(ret, Name, params, args, fwd)
#define CIO_NOOP(ret, Name, params, args, fwd) \
  ret VornClient::Name##_CIO params { IgnoreArgs args; }
#define CIO_ANSWER(ret, Name, params, args, fwd, v)
#include "libvorn/client/cio_ops.def"
#undef CIO_PURE
#undef CIO_NOOP
#undef CIO_ANSWER

void VornClient::StartClient() { ClientStartWorld(); }
void VornClient::Tick() { ClientTick(); }
void VornClient::ResetWorld() {
  FACADE_TRACE();
  ClientResetWorld();
}
void VornClient::BeginShutdown() { ClientBeginShutdown(); }
void VornClient::Cleanup() { ClientFinalCleanup(); }

void VornClient::SetShutdownClient(int flag) {
  FACADE_TRACE();
  if (TraceEnabled) TracePrintf("SetShutdownClient(%d)\n", flag);
  if (!state) return;
  if (state->shutdown == 0 && flag) ShutdownRequested_CIO();
  state->shutdown = flag ? 1 : 0;
}

int VornClient::IsShuttingDown() { return state ? (int)state->shutdown : 0; }

void VornClient::RunHeldMessages() { ClientRunDeferredMessages(); }

void VornClient::ListInstalledWorlds(int flag) {
  FACADE_TRACE();
  if (!state) return;
  state->watchInstalledWorlds = flag ? 1 : 0;
  if (!flag) return;
  struct Row {
    std::string name, title, type, info;
    bool hasInfo = false;
    float installed = 0, newest = 0;
  };
  std::vector<Row> rows;
  Config& config = TheConfig();
  for (ConfigEntry* e = config.NextEntry(nullptr, kConfigMyHub, kConfigAny); e;
       e = config.NextEntry(e, kConfigMyHub, kConfigAny)) {
    if (e->deleted || !e->name || !*e->name) continue;
    ParamList params;
    params.ParseUrlParams(e->value);
    ConfigEntry* hub = config.Get(e->name, kConfigHub, kConfigAny);
    ParamList hubParams;
    if (hub) hubParams.ParseUrlParams(hub->value);
    Row row;
    row.name = e->name;
    row.title = params.Get("title", "");
    if (row.title.empty() && hub) row.title = hubParams.Get("title", "");
    if (row.title.empty()) {
      const char* dot = strrchr(e->name, '.');
      row.title = dot ? dot + 1 : e->name;
    }
    row.type = params.Get("type", "");
    const char* file = params.Get("file", "");
    if (row.type.empty() && *file) {
      size_t n = strlen(file);
      row.type = n >= 4 && strcmp(file + n - 4, ".qzb") == 0 ? "game" : "demo";
    }
    row.installed = (float)params.GetInt("version", 0);
    if (hub) {
      row.newest = (float)atof(hubParams.Get("version", "0"));
      row.info = hubParams.Get("info", "");
      row.hasInfo = true;
    }
    rows.push_back(std::move(row));
  }
  size_t n = rows.size() > 0xFFFF ? 0xFFFF : rows.size();
  std::vector<const char*> names(n), titles(n), types(n), infos(n);
  std::vector<float> installed(n), newest(n);
  for (size_t i = 0; i < n; i++) {
    names[i] = rows[i].name.c_str();
    titles[i] = rows[i].title.c_str();
    types[i] = rows[i].type.c_str();
    infos[i] = rows[i].hasInfo ? rows[i].info.c_str() : nullptr;
    installed[i] = rows[i].installed;
    newest[i] = rows[i].newest;
  }
  UpgradeList_CIO(names.data(), titles.data(), types.data(), installed.data(), newest.data(), infos.data(),
                  (uint16_t)n);
}

// ---- console and typed input ----

int VornClient::Input(const char* text, int32_t option1, int32_t option2) {
  FACADE_TRACE();
  return ConsoleInput(text, false, option1, option2) ? 1 : 0;
}

int VornClient::TypeLine(const char* text, int32_t option1, int32_t option2) {
  FACADE_TRACE();
  return ConsoleTypedLine(text, option1, option2) ? 1 : 0;
}

void VornClient::Complete(const char* text, int32_t position) {
  FACADE_TRACE();
  ConsoleComplete(text, position, 0);
}

void VornClient::CompleteArgument(const char* text, int32_t position) {
  FACADE_TRACE();
  ConsoleComplete(text, position, 1);
}

void VornClient::CompleteInFrontEnd(const char* text) {
  FACADE_TRACE();
  ConsoleComplete(text, text ? (int32_t)strlen(text) : 0, 2);
}

void VornClient::Help(const char* text) {
  FACADE_TRACE();
  ConsoleHelp(text);
}

void VornClient::SetInputMode(uint8_t mode, int32_t value, uint8_t flag) {
  SetConsoleInputMode(mode, (uint16_t)value, flag != 0);
}
void VornClient::HoldPrompt() { ConsoleSetPromptHeld(true); }
void VornClient::ReleasePrompt() {
  ConsoleSetPromptHeld(false);
  ConsoleRefreshPrompt();
}
const char* VornClient::PromptContext() { return ConsoleContextShown(); }

const char* VornClient::HistoryLine(int index) {
  FACADE_TRACE();
  if (index < 0 || index > 19) return nullptr;
  return HistoryEntry(index);
}

int VornClient::AtAddressPrompt() { return ConsoleState == 1; }
int VornClient::InWorld() { return ConsoleInWorldState() ? 1 : 0; }
const char* VornClient::InputPrefix() { return CurrentInputPrefix(); }
void VornClient::SetInputPrefix(const char* text) {
  FACADE_TRACE();
  ::SetInputPrefix(text);
}
int VornClient::HasAltPrefix() { return IsAltPrefix() ? 1 : 0; }
void VornClient::SetAltPrefix(int on) {
  FACADE_TRACE();
  ::SetAltPrefix(on != 0);
}
int VornClient::HasSayPrefix() { return IsSayPrefix() ? 1 : 0; }
void VornClient::SetSayPrefix(int on) {
  FACADE_TRACE();
  ::SetSayPrefix(on != 0);
}

char* VornClient::FormatColumns(const char* const* names, int count, int width) {
  return FormatInColumns(const_cast<char**>(names), count, width);
}

void VornClient::Configure(const char* option, const char* value) {
  FACADE_TRACE();
  ConfigureClientOption(option, value);
}

int VornClient::RunMacro(const char* name) {
  FACADE_TRACE();
  return RunMacroByName(name) ? 1 : 0;
}

const char* VornClient::CommandHelp(const char* text) {
  FACADE_TRACE();
  return ConsoleVerbHelp(text);
}

void VornClient::ReloadScript(const char* file) {
  FACADE_TRACE();
  ReloadConnectionScript(file);
}

// ---- connections ----

void VornClient::OpenUrl(const char* url) {
  FACADE_TRACE();
  ConsoleOpenUrl(url, 0);
}

void VornClient::OpenUrlCommand(const char* url) {
  FACADE_TRACE();
  ConsoleOpenUrl(url, 0);
}

void VornClient::AcceptUrl(const char* url) {
  FACADE_TRACE();
  ConsoleAcceptUrl(url);
}

uint32_t VornClient::ImportResources(const char* path) {
  FACADE_TRACE();
  uint32_t gained = ClientImportResourceFile(path);
  if (!gained && TraceEnabled) TraceMark(0, kFacadePath, __LINE__);
  return gained;
}

int VornClient::StartLocalServer(const char* worldPath, int32_t port) {
  FACADE_TRACE();
  return ClientStartLocalServer(worldPath, (uint16_t)port) ? 1 : 0;
}

int VornClient::LocationHidden() { return CurrentConnection && CurrentConnection->HasPrivateLocation() ? 1 : 0; }

int VornClient::RecentWorld(uint32_t index, const char** url, const char** title, const char** keyName) {
  FACADE_TRACE();
  return UrlHistoryInfo(index, url, title, keyName) ? 1 : 0;
}

// ---- keys ----

uint16_t VornClient::FindKey(const char* name) {
  FACADE_TRACE();
  return FindUserKeys(name);
}

int VornClient::OpenKey(const char* name, const char* password, void* data) {
  FACADE_TRACE();
  guest = name && strcmp(name, "Guest") == 0 ? 1 : 0;
  return KeySwitchCommand(FindUserKeys(name), password, data) ? 1 : 0;
}

namespace {

// The built-in Guest key: one printable line and the password that opens it. Both are settings of
// the "qorva" configuration, these are their defaults.
// (an MD5-form key with an empty ticket, made with the key text encoder under the password below)
const char kGuestKeyDefault[] = "FzE=W$YRIJG3/ V13=T0KO_%G\\^$?\\Q G\\Q5.L\\";
const char kGuestPasswordDefault[] = "guest";

const char* QorvaSetting(const char* name, const char* fallback) {
  ConfigEntry* e = TheConfig().Get(name, kConfigQorva, kConfigAny);
  return e && e->value && *e->value ? e->value : fallback;
}

}  // namespace

int VornClient::OpenGuestKey() {
  FACADE_TRACE();
  if (FindUserKeys("Guest") == 0xFFFF) {
    FILE* file = KeyFile::Open("r+t");
    if (!file) file = KeyFile::Open("w+t");
    if (!file) return 0;
    std::string body = std::string(QorvaSetting("guest-key", kGuestKeyDefault)) + "\n`\n";
    bool stored = KeyFile::StoreBlock(file, "Guest", body.c_str());
    fclose(file);
    if (!stored) return 0;
  }
  guest = 1;
  int opened = OpenKey("Guest", QorvaSetting("guest-password", kGuestPasswordDefault), nullptr);
  guest = 1;
  return opened;
}

uint32_t VornClient::KeyNames(const char** names, uint32_t maximum) {
  FACADE_TRACE();
  return GetUserKeyNames(names, (uint16_t)(maximum > 0xFFFF ? 0xFFFF : maximum));
}

int32_t VornClient::KeyPasswordLevel(const char* name) {
  FACADE_TRACE();
  return ReadKeyLevel(name);
}

int VornClient::RemoveKey(const char* name) {
  FACADE_TRACE();
  return TheKeyStore().Remove(name) ? 1 : 0;
}

int VornClient::FetchKey(const char* name, const char* password, const char* text, int download, void* data) {
  FACADE_TRACE();
  guest = 0;
  return KeyCommand(name, text, password, download != 0, data) ? 1 : 0;
}

// ---- hub and pager ----

int VornClient::PagerRelay(const char* text, const char* second, uint8_t flag) {
  return PagerRelayText(text, second, flag) ? 1 : 0;
}
int VornClient::ConnectProxyPager() { return HubLinkConnectProxyPager() ? 1 : 0; }
void VornClient::HubRemoveKey(const char* key) {
  FACADE_TRACE();
  HubLinkEditKeyList(key, 1);
}
void VornClient::HubAddKey(const char* key) {
  FACADE_TRACE();
  HubLinkEditKeyList(key, 0);
}
void VornClient::HubKeyListAction3(const char* key) {
  FACADE_TRACE();
  HubLinkEditKeyList(key, 3);
}
void VornClient::HubKeyListAction2(const char* key) {
  FACADE_TRACE();
  HubLinkEditKeyList(key, 2);
}
void VornClient::RefreshPager() {
  FACADE_TRACE();
  HubLinkRefreshPager();
}

int VornClient::SendPage(const char* text, const char* const* names, int count, int location, uint8_t hubFlag,
                         const char* further) {
  FACADE_TRACE();
  char* compiled = nullptr;
  if (!ClientCompileText(text, &compiled, nullptr)) {
    free(compiled);
    if (TraceEnabled) TraceMark(0, kFacadePath, __LINE__);
    return 0;
  }
  // Each recipient once, by its canonical key name, in the form first given.
  std::vector<std::string> seen;
  std::vector<const char*> recipients;
  for (int i = 0; names && i < count && recipients.size() < 0xFFFF; i++) {
    if (!names[i]) continue;
    StringEditor canonical;
    canonical.AppendCanonicalKey(names[i]);
    const char* key = canonical.Terminate();
    std::string k = key ? key : "";
    bool again = false;
    for (const std::string& s : seen) again = again || s == k;
    if (again) continue;
    seen.push_back(k);
    recipients.push_back(names[i]);
  }
  const char* where = location && CurrentConnection ? CurrentConnection->LocationText() : nullptr;
  PageRecord page;
  InitPageRecord(&page, compiled ? compiled : "", recipients.data(), (uint16_t)recipients.size(), hubFlag & 1,
                 (hubFlag & 2) != 0, further ? further : "", where);
  free(compiled);
  HubLinkSendPageRecord(&page);
  FreePageRecord(&page);
  return 1;
}

int VornClient::HasProxyPager() { return HubLinkHasProxyPager() ? 1 : 0; }
void VornClient::UninstallWorld(const char* text) { HubLinkUninstallWorld(text); }
void VornClient::SetPagerEnabled(int flag) {
  FACADE_TRACE();
  HubLinkSetPagerEnabled(flag ? 1 : 0);
}

std::string PagerTextFromHtml(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p;) {
    if (*p == '\r') {
      p++;
    } else if (*p == '\n') {
      out += "<br>";
      p++;
    } else if (*p == '<') {
      const char* end = strchr(p, '>');
      if (!end) break;   // an unclosed tag runs to the end
      if (end - p == 3 && strncasecmp(p, "<li>", 4) == 0) out += "- ";
      p = end + 1;
    } else {
      out += *p++;
    }
  }
  return out;
}

int VornClient::SendPagerText(const char* text, int html) {
  if (!html) return PagerRelayText(text ? text : "", "", 0) ? 1 : 0;
  return PagerRelayText(PagerTextFromHtml(text).c_str(), "", 0) ? 1 : 0;
}

int VornClient::LeavePager() {
  ShowClient_CIO(1);
  return PagerRelayText("<close>", "", 0) ? 1 : 0;
}

// ---- file transfers ----

void VornClient::CancelDownloads() {
  FACADE_TRACE();
  ClientCancelDownloads();
}
void VornClient::CancelAllDownloads() {
  FACADE_TRACE();
  ClientCancelDownloads();
}
void VornClient::AcceptTransfer(uint8_t flag, FileSender* transfer) {
  FACADE_TRACE();
  ClientAcceptDownload(flag != 0, transfer);
}
void VornClient::CancelUpload() {
  FACADE_TRACE();
  ClientCancelUpload();
}
void VornClient::SaveDownload(const char* path, uint8_t flag, FileSender* transfer) {
  FACADE_TRACE();
  (void)flag;   // the world link opens the path itself
  ClientSaveDownloadTo(path, transfer);
}

// ---- resources and media ----

namespace {
char* resourcePrefix = nullptr;
}  // namespace

const char* ClientResourcePrefix() { return resourcePrefix; }

int VornClient::LoadResource(uint16_t resource) {
  FACADE_TRACE();
  return LoadResourceFlag(resource) ? 1 : 0;
}
void VornClient::UnloadIcons() { ClientUnloadIcons(); }
void VornClient::SetResourcePrefix(const char* text) {
  free(resourcePrefix);
  resourcePrefix = text ? StrDup(text) : nullptr;
}
uint8_t VornClient::ClearUserMedia(uint8_t mask) { return ClearUserFlags(mask); }
uint8_t VornClient::SetUserMedia(uint8_t mask) { return SetUserFlags(mask); }
uint8_t VornClient::ClearFrontEndMedia(uint8_t mask) { return ClearAllowedFlags(mask); }
uint8_t VornClient::SetFrontEndMedia(uint8_t mask) { return SetAllowedFlags(mask); }

// ---- world queries and actions ----

ClientValue VornClient::ThingLocation(ClientValue v) { return ClientRefLocation(v); }
ClientValue VornClient::PlayerMob() { return PlayerMobValue(); }
int VornClient::SamePlace(ClientValue a, ClientValue b) { return ClientRefsSamePlace(a, b) ? 1 : 0; }
StatPanelSet* VornClient::StatPanels() {
  FACADE_TRACE();
  return RefreshedStatPanels();
}
const char* VornClient::ThingDescription(ClientValue v) {
  FACADE_TRACE();
  return ClientValueDesc(v);
}
const char* VornClient::ValueText(ClientValue v) {
  FACADE_TRACE();
  return ClientValueText(v);
}
int VornClient::Walk(uint8_t direction) {
  FACADE_TRACE();
  return WalkCommand(direction) ? 1 : 0;
}
int VornClient::Step(uint8_t direction) {
  FACADE_TRACE();
  return StepCommand(direction) ? 1 : 0;
}
uint8_t VornClient::ThingDirBits(ClientValue v) {
  FACADE_TRACE();
  return ClientAppearanceMidPair(v);
}
uint8_t VornClient::ThingFlagBit(ClientValue v) {
  FACADE_TRACE();
  return ClientAppearanceFlagBit8(v);
}
int VornClient::MousePointerOf(ClientValue v, uint8_t which, uint8_t* kind, uint32_t* image) {
  FACADE_TRACE();
  return ClientValueMouseIcon(v, which, kind, image) ? 1 : 0;
}

#define MOUSE_DRAG_BODY(command)                                                                         \
  FACADE_TRACE();                                                                                        \
  return MouseDragMessage(value, command, second, textA, third, textB, n1, n2, n3, parameters, textC, textD)
int32_t VornClient::MouseDragAction(ClientValue value, ClientValue second, const char* textA, ClientValue third,
                                    const char* textB, int32_t n1, int32_t n2, int32_t n3, const char* parameters,
                                    const char* textC, const char* textD) {
  MOUSE_DRAG_BODY(8);
}
int32_t VornClient::MouseDropAction(ClientValue value, ClientValue second, const char* textA, ClientValue third,
                                    const char* textB, int32_t n1, int32_t n2, int32_t n3, const char* parameters,
                                    const char* textC, const char* textD) {
  MOUSE_DRAG_BODY(7);
}
#undef MOUSE_DRAG_BODY

#define MOUSE_TARGET(Method, command)                                                                        \
  int32_t VornClient::Method(ClientValue value, const char* textA, int32_t x, int32_t y, int32_t n1, int32_t n2, \
                             int32_t n3, const char* parameters, const char* textB) {                      \
    FACADE_TRACE();                                                                                          \
    return MouseTargetMessage(command, value, textA, x, y, n1, n2, n3, parameters, textB);                   \
  }
MOUSE_TARGET(MouseOverAction, 9)
MOUSE_TARGET(MouseDownAction, 6)
MOUSE_TARGET(MouseUpAction, 5)
MOUSE_TARGET(DoubleClickAction, 4)
MOUSE_TARGET(ClickAction, 3)
#undef MOUSE_TARGET

const char* VornClient::CommandText(const char* verb, const char* text) {
  FACADE_TRACE();
  return CommandWithText(verb, text);
}
const char* VornClient::CommandWithValue(const char* verb, ClientValue v) {
  FACADE_TRACE();
  return ::CommandWithValue(verb, v);
}
const char* VornClient::VerbText(const char* verb) {
  FACADE_TRACE();
  return VerbCommandText(verb);
}
void VornClient::UpdateMapView() { ClientUpdateViewGeometry(); }
int VornClient::DrawMap(const char* map, MapIcon** entries, uint32_t* count, int32_t rebuild, int32_t textMode) {
  return ClientMapIcons(map, entries, count, rebuild, textMode) ? 1 : 0;
}

uint32_t VornClient::DrawItemsInLayerOrder(ClientValue v, uint32_t* ids, uint32_t maximum) {
  FACADE_TRACE();
  std::vector<std::pair<uint32_t, float>> items;
  ClientDrawValueItems(v, &items);
  if (items.empty()) return 0;
  for (auto& item : items)
    if (item.second == -1.0f) item.second = items[0].second;
  // Neighbours swap until a pass swaps nothing: equal layers keep their order.
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (size_t i = 1; i < items.size(); i++) {
      if (items[i - 1].second > items[i].second) {
        std::swap(items[i - 1], items[i]);
        swapped = true;
      }
    }
  }
  uint32_t n = (uint32_t)(items.size() < maximum ? items.size() : maximum);
  for (uint32_t i = 0; ids && i < n; i++) ids[i] = items[i].first;
  return n;
}

namespace {

uint32_t CopyTexts(const InlineArray<const char*>& names, const InlineArray<const char*>& categories,
                   const char** outNames, const char** outCategories, uint32_t maximum) {
  uint32_t n = names.size < maximum ? names.size : maximum;
  for (uint32_t i = 0; i < n; i++) {
    if (outNames) outNames[i] = names[i];
    if (outCategories) outCategories[i] = i < categories.size ? categories[i] : "";
  }
  return n;
}

}  // namespace

uint32_t VornClient::UsableCommands(const char** names, const char** categories, uint32_t maximum) {
  FACADE_TRACE();
  InlineArray<const char*> n, c;
  UsableCommandTexts(&n, &c);
  return CopyTexts(n, c, names, categories, maximum);
}
uint32_t VornClient::CommandsFor(ClientValue v, const char** names, const char** categories, uint32_t maximum) {
  FACADE_TRACE();
  InlineArray<const char*> n, c;
  ContextCommandTexts(v, &n, &c);
  return CopyTexts(n, c, names, categories, maximum);
}
uint32_t VornClient::PanelCommands(const char** names, const char** categories, uint32_t maximum) {
  FACADE_TRACE();
  InlineArray<const char*> n, c;
  PanelCommandTexts(&n, &c);
  return CopyTexts(n, c, names, categories, maximum);
}

void VornClient::SendProfileCommand(const char* text, uint8_t flag) { ClientSendProfileRequest(text ? text : "", flag); }
