// The engine facade: construction and destruction of the front end's object, and the public
// methods, each a thin entry into the part that does the work. Methods marked in vornclient.h
// write trace marks on entry and return while tracing is on.
#include "libvorn/client/vornclient.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/ctick.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/paramlist.h"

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
