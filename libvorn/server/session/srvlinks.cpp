#include "libvorn/server/session/srvlinks.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/filexfer.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/protocol.h"
#include "libvorn/net/serverhub.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/net/srvsock.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/icons/iconcache.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/dispatch.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/loader.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/timelib.h"
#include "libvorn/utils/url.h"
#include "libvorn/utils/worldrsc.h"

// Test seams: installed, they stand in for the real start and transmission.
bool (*StartChildServerHook)(const char* worldPath, const char* portText, uint32_t waitKey,
                             const char* const* options, int optionCount, int32_t* pid) = nullptr;
void (*ExportToAddressHook)(uint32_t address, const Value& value, uint32_t waitKey) = nullptr;

namespace {

// Transfers of a transmission's file, and the lowest receiver version a transmission needs.
constexpr uint32_t kLowestReceiverVersion = 475;

uint32_t RandomWord() { return (uint32_t)RandomInt() ^ ((uint32_t)RandomInt() << 16); }

bool IsLoopback(const char* address) {
  in_addr a{};
  return address && inet_pton(AF_INET, address, &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::vector<ServerToServerSocket*>& TransmissionLinks() {
  static std::vector<ServerToServerSocket*> links;
  return links;
}

ServerToServerSocket* FindTransmission(uint32_t serial) {
  for (ServerToServerSocket* s : TransmissionLinks())
    if (s->serial == serial) return s;
  return nullptr;
}

// ---- child servers ----

// A child started by startup(): its token, the wait key of the proc that waits for its address,
// and that address once reported.
struct ChildToken {
  uint32_t token;
  uint32_t waitKey;
  std::string address;
};
std::vector<ChildToken>& ChildTokens() {
  static std::vector<ChildToken> tokens;
  return tokens;
}

// The listener a master without a world port opens on 127.0.0.1 for its child's report; the
// factory is the prototype of the links it accepts.
class SlaveCallback : public ClientSocket {
public:
  explicit SlaveCallback(SlaveCallback* owner) : factory(owner) {}
  ClientSocket* New(uint16_t, ServerSocket*) override { return new SlaveCallback(this); }
  // Message 46 from this machine with a token of a started child; anything else ends only the
  // connection that sent it.
  void HandleMsg(NetMsg* msg) override;

  SlaveCallback* factory;        // null for the factory itself
  ServerSocket* listener = nullptr;
  void (*completion)(uint32_t port, uint32_t token) = nullptr;
  bool done = false;
  uint32_t token = 0;            // only this token's report counts (0: any child of a proc)
};

std::vector<SlaveCallback*>& Factories() {
  static std::vector<SlaveCallback*> list;
  return list;
}
int SweepTimer = -1;

void DeleteFactory(SlaveCallback* f) {
  delete f->listener;
  f->listener = nullptr;
  f->Destroy();
}

// Deletes the factories whose child reported, outside the handler of that report.
void SweepFactories(int = 0, void* = nullptr) {
  if (SweepTimer != -1) TimerTable::Remove(SweepTimer);
  SweepTimer = -1;
  auto& list = Factories();
  for (size_t i = list.size(); i-- > 0;)
    if (list[i]->done) {
      SlaveCallback* f = list[i];
      list.erase(list.begin() + (long)i);
      DeleteFactory(f);
    }
}

bool KnownToken(uint32_t token) {
  for (const ChildToken& c : ChildTokens())
    if (c.token == token) return true;
  return false;
}

void SlaveCallback::HandleMsg(NetMsg* msg) {
  SocketPin pin(this);
  if (msg->type == kMsgStartupReport && factory && IsLoopback(GetAddressText())) {
    uint32_t cur = 0, port = 0, token = 0;
    msg->GetString(cur);
    msg->GetLong(port, cur);
    msg->GetLong(token, cur);
    if (!msg->error && KnownToken(token) && (!factory->token || factory->token == token) && !factory->done) {
      factory->done = true;
      if (factory->listener) factory->listener->StopListening();
      if (factory->completion) factory->completion(port, token);
      if (SweepTimer == -1) TimerTable::Add(&SweepTimer, 0, 0, kTimerOneShot, SweepFactories, nullptr);
    }
  }
  Shutdown();
}

// The report a server started with -slave sends its master.
class SlaveToMasterSocket : public ClientSocket {
public:
  SlaveToMasterSocket(const char* name, uint32_t masterPort, uint32_t token)
      : name_(name ? name : ""), masterPort_(masterPort), token_(token) {}
  void Event_NetUp() override {
    NetMsg m(kMsgStartupReport);
    m.PutString(name_.c_str());
    m.PutLong(GetServerPort());
    m.PutLong(token_);
    WriteMsg(&m);
    // The master's address as its transmissions arrive here: the peer's address and its port.
    const char* peer = GetAddressText();
    if (!peer || !*peer) peer = SocketLib::GetLocalAddress();
    char text[300];
    snprintf(text, sizeof text, "%s:%lu", peer ? peer : "", (unsigned long)masterPort_);
    free(const_cast<char*>(MasterAddressText()));
    MasterAddressText() = strdup(text);
  }
  void HandleMsg(NetMsg*) override {}
  void Event_NetDown() override { Destroy(); }

private:
  std::string name_;
  uint32_t masterPort_, token_;
};

// The notice to a server on this machine that waits for the port.
class GoodbyeServer : public ClientSocket {
public:
  explicit GoodbyeServer(int32_t token) : token_(token) {}
  ~GoodbyeServer() override {
    auto& list = List();
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] == this) list.erase(list.begin() + (long)i);
  }
  void Event_NetUp() override {
    NetMsg m(kMsgGoodbyeToken);
    m.PutLong((uint32_t)token_);
    WriteMsg(&m);
    Shutdown();
  }
  void HandleMsg(NetMsg*) override {}
  void Event_NetDown() override { Destroy(); }
  static std::vector<GoodbyeServer*>& List() {
    static std::vector<GoodbyeServer*> list;
    return list;
  }

private:
  int32_t token_;
};

// ---- what a transmission sends ----

FileSender* FileOfPath(const char* text) {
  const char* full = text && *text ? MakeFullPath(text) : nullptr;
  std::string path = full ? full : "";
  std::string canonical;
  FILE* f = nullptr;
  if (!path.empty() && CheckFileAccess(path.c_str(), kFileRead, &canonical))
    f = fopen(canonical.empty() ? path.c_str() : canonical.c_str(), "rb");
  if (!f) return nullptr;
  return SenderOfFile(f, path.c_str(), kMsgTopicFile, 0);
}

// The file of the value: a savefile (flushed first), a path text, a resource file, an icon
// object as its resource, a datum through its RscFile; none for anything else.
FileSender* FileOfValue(ServerToServerSocket* link, const Value& v) {
  switch (v.type) {
    case kValDatum: {
      if (!(DatumFlagsByte(v.type, v.data) & 0x02)) return nullptr;
      Value file = CallProcByName(kNullValue, 0x02, kPredefRscFile, v, nullptr, 0, nullptr, nullptr);
      FileSender* s = file.type == kValDatum ? nullptr : FileOfValue(link, file);
      DecRefCount(file);
      return s;
    }
    case kValHeapObject: {
      uint16_t index = WorldCtx() ? GetIconResourceId(WorldCtx()->icons, v, false) : 0xFFFF;
      return index == 0xFFFF ? nullptr : FileOfValue(link, MakeValue(index, kValResource));
    }
    case kValSavefile: {
      FlushSavefile(v.data);
      uint32_t name = GetSavefileName(v.data);
      return name != 0xFFFF && IsLiveString(name) ? FileOfPath(GetStringText(name)) : nullptr;
    }
    case kValText:
    case kValFile: return IsLiveString(v.data) ? FileOfPath(GetStringText(v.data)) : nullptr;
    case kValResource: {
      WorldResources* w = WorldCtx() ? WorldCtx()->resources : nullptr;
      ResourceCache* cache = nullptr;
      CacheEntry* entry = w ? w->EntryAndCacheAt(v.data, &cache) : nullptr;
      if (!entry || !cache) return nullptr;
      FileSender* s = link->MakeCacheUpload(cache, kMsgTopicFile, entry->id, kNoFilePart, false, nullptr);
      if (s && !s->entry) {
        delete s;
        return nullptr;
      }
      return s;
    }
    default: return nullptr;
  }
}

// The token of the child server at host:port, for the master's proof; 0 when none.
uint32_t ChildTokenAt(const Url* u) {
  if (!u || !u->host || !u->port) return 0;
  std::string at = std::string(u->host) + ":" + u->port;
  for (const ChildToken& c : ChildTokens())
    if (!c.address.empty() && c.address == at) return c.token;
  return 0;
}

}  // namespace

// ---- transmissions ----

ServerToServerSocket::ServerToServerSocket() {
  static uint32_t next = 0;
  serial = ++next;
  TransmissionLinks().push_back(this);
}

ServerToServerSocket::~ServerToServerSocket() {
  delete first;
  delete current;
  if (file) file->Release();
  auto& list = TransmissionLinks();
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == this) list.erase(list.begin() + (long)i);
  // The proc waits at most until the link goes (null when no answer came).
  if (!replied && !failedEarly) DeliverRequestReply(reply, waitKey);
  ClearValue(&reply);
}

void ServerToServerSocket::ParseAddress(const Url& address, FileSender* newFile, int keep, const uint16_t* list,
                                        uint32_t count) {
  SocketPin pin(this);
  if (newFile) {
    if (file) file->Release();
    file = newFile;
    file->Retain();
  }
  if (keep != -1) keepOpen = (uint8_t)keep;
  if (count != 0xFFFF) players.assign(list, list + count);
  if (!first) first = address.Clone();
  Url* dest = address.Clone();
  if (!dest) {
    Destroy();
    return;
  }
  char* joined = JoinUrlPaths(current ? current->path : nullptr, address.path);
  free(dest->path);
  dest->path = joined;
  delete current;
  current = dest;
  if (address.port && *address.port) {
    ConnectTo(address.host ? address.host : "localhost", address.port, "");
    return;
  }
  // A world address without a port: the hub says where it runs (twice at most, so an answer
  // without a port cannot send the link round for ever).
  if (hubResolutions >= 2 || !address.host || !*address.host) {
    Destroy();
    return;
  }
  ++hubResolutions;
  resolving = 1;
  ServerHubLink().SendLogin(address.host, address.path ? address.path : "", retried != 0, ResolveAddressCompleted,
                            (void*)(uintptr_t)serial);
}

void ServerToServerSocket::ResolveAddressCompleted(int8_t result, const char* text, void* data) {
  ServerToServerSocket* s = FindTransmission((uint32_t)(uintptr_t)data);
  if (!s) return;
  SocketPin pin(s);
  s->resolving = 0;
  if (result < 0 || !text) {
    s->Destroy();
    return;
  }
  if (result == 0) {
    ServerPrintf("%s", text);
    s->Destroy();
    return;
  }
  ParamList params;
  params.ParseUrlParams(text);
  if (result == 2) s->mayRetry = 1;
  Url next;
  if (!next.Parse(params.Get("login", ""))) {
    s->Destroy();
    return;
  }
  s->ParseAddress(next, nullptr, -1, nullptr, 0xFFFF);
}

void ServerToServerSocket::Event_NetUp() {
  connectedOnce = 1;
  do helloKey = RandomWord();
  while (helloKey == 0);
  NetMsg hello(kMsgWorldHello);
  hello.PutLong(kServerVersion);
  hello.PutLong(kLowestReceiverVersion);
  hello.PutLong(RandomWord());
  for (int i = 0; i < 3; ++i)
    if (RandomInt() & 1) hello.PutLong(RandomWord());
  hello.PutLong(helloKey ^ kWorldHelloMask);
  hello.PutLong(RandomWord());
  WriteMsg(&hello);
  scrambleKey = helloKey;
}

void ServerToServerSocket::Event_NetDown() {
  SocketPin pin(this);
  if (mayRetry && !retried && !connectedOnce && !resolving && first) {
    retried = 1;
    delete current;
    current = nullptr;
    Url again;
    if (Url* copy = first->Clone()) {
      ParseAddress(*copy, nullptr, -1, nullptr, 0xFFFF);
      delete copy;
      return;
    }
  }
  if (starting) failedEarly = 1;
  Destroy();
}

void ServerToServerSocket::HandleSrv2SrvHello(NetMsg* msg) {
  SocketPin pin(this);
  uint32_t cur = 0, word = 0;
  uint8_t verdict = 0;
  msg->GetByte(verdict, cur);
  msg->GetLong(remoteVersion, cur);
  uint32_t words[8];
  int n = 0;
  while (n < 8 && cur + 4 <= msg->length && msg->GetLong(word, cur)) words[n++] = word - kWorldHelloAddend1;
  if (verdict != 0) {
    static bool reported[3] = {false, false, false};
    if (verdict <= 2 && !reported[verdict]) {
      reported[verdict] = true;
      ServerPrintf(verdict == 1 ? "QORVA Error: your QORVA system is too far out of date\n"
                                : "QORVA Error: remote Wendrake is too far out of date\n");
    }
    Close();
    return;
  }
  uint32_t at = helloKey & 3;
  if ((int)at >= n) {
    Close();
    return;
  }
  scrambleKey = words[at] - kWorldHelloAddend2;
  // The transmission.
  uint32_t token = ChildTokenAt(current);
  std::vector<std::string> keys;
  for (uint16_t index : players) {
    Link* r = GetLink(index);
    if (r && r->state == kClientInWorld && LinkIdentityHash(r, false) && r->displayKey != 0xFFFF)
      keys.push_back(GetStringText(r->displayKey));
  }
  players.clear();
  uint8_t flags = (file ? 1 : 0) | (keys.empty() ? 0 : 2) | (token ? 4 : 0);
  NetMsg m(kMsgTopicQuery);
  m.PutByte(flags);
  if (file) {
    m.PutLong(file->id);
    m.PutLong(file->length);
  }
  m.PutLong(GetServerPort());
  m.PutString(current && current->path ? current->path : "");
  if (!keys.empty()) {
    m.PutShort((uint16_t)keys.size());
    for (const std::string& k : keys) m.PutString(k.c_str());
  }
  if (token) m.PutLong(token);
  // The encoded host key, when the world has one, to the end.
  if (Loader().keyData && Loader().keyLength > 0) m.PutBytes(Loader().keyData, (uint32_t)Loader().keyLength);
  WriteMsg(&m);
}

void ServerToServerSocket::HandleMsg(NetMsg* msg) {
  SocketPin pin(this);
  switch (msg->type) {
    case kMsgKick: Close(); break;
    case kMsgWorldHello: HandleSrv2SrvHello(msg); break;
    case kMsgTopicFile: HandleFileAck(msg, 0); break;
    case kMsgTopicQuery: {
      uint32_t cur = 0, bits = 0;
      uint8_t type = 0;
      msg->GetByte(type, cur);
      Value value = kNullValue;
      if (type == kValText) {
        value = MakeValue(AddString(msg->GetString(cur)), kValText);
      } else if (type == kValNumber) {
        msg->GetLong(bits, cur);
        value = MakeNumberValue(bits);
      } else if (type != kValNull) {
        BugPrintf("Unexpected type in SRV2SRV_MSG (%hu)\n", (unsigned short)type);
      }
      if (replied) {
        BugPrintf("Double response in SRV2SRV_MSG\n");
      } else {
        replied = 1;
        IncRefCount(value);
        AssignValue(&reply, value);
        DecRefCount(value);
        DeliverRequestReply(reply, waitKey);
      }
      if (!keepOpen) Shutdown();
      break;
    }
    case kMsgPing: {
      NetMsg pong(kMsgPingReply);
      WriteMsg(&pong);
      ServerPrintf("Received PING from remote server\n");
      break;
    }
    default:
      BugPrintf("ServerToServer received unexpected msg %hu\n", (unsigned short)msg->type);
      Close();
      break;
  }
}

void ServerToServerSocket::Event_RequestForFile(uint16_t type, uint32_t id, int32_t, uint8_t) {
  if (!file || file->type != type || file->id != id) return;
  FileSender* s = file;
  file = nullptr;
  QueueUpload(s);
  s->Release();
}

// ---- exports to web addresses ----

namespace {
// The request being started inside ExportToAddress; it may end before Start returns.
WorldExportHttpRequest* StartingHttpExport = nullptr;
bool HttpExportEndedEarly = false;
}  // namespace

WorldExportHttpRequest::~WorldExportHttpRequest() {
  if (StartingHttpExport == this) HttpExportEndedEarly = true;
  else if (!replied) DeliverRequestReply(reply, waitKey);
  ClearValue(&reply);
}

void WorldExportHttpRequest::Event_HttpRequestCompleted() {
  if (!ownBody.file) ownBody.OpenTemp();
  FILE* file = body == &ownBody ? ownBody.Flush() : nullptr;
  if (error && error != kHttpCancelled) {
    const char* text = errorText.Terminate();
    BugPrintf("Http error: %s\n", text ? text : "");
  }
  if (!statusCode || StartingHttpExport == this) return;
  uint32_t id = AllocateList(0);
  if (id == 0xFFFF) return;
  Value list = MakeValue(id, kValList);
  auto put = [&](const char* key, Value value) {
    IncRefCount(value);   // passes to the list
    ListSetAssoc(list, MakeValue(AddString(key), kValText), value);
  };
  char status[320];
  snprintf(status, sizeof status, "%ld %s", (long)statusCode, statusText ? statusText : "");
  put("STATUS", MakeValue(AddString(status), kValText));
  for (HttpHeader* h = headers; h; h = h->next)
    if (h->name) put(h->name, MakeValue(AddString(h->value ? h->value : ""), kValText));
  Value content = kNullValue;
  if (bodyReceived > 0 && file) {
    WorldResources* w = WorldCtx() ? WorldCtx()->resources : nullptr;
    if (!fileName.length) MakeFileName();
    const char* name = fileName.Terminate();
    uint32_t index = w ? w->AddFile(name && *name ? name : "http", file) : kNoResourceIndex;
    if (index == kNoResourceIndex || index == 0xFFFF) {
      const char* cache = w ? (w->hasDynamic ? w->dynamicCache.path : w->mainCache.path) : nullptr;
      ServerPrintf("QORVA Error: failed to add http file %s to %s\n", name ? name : "", cache ? cache : "");
    } else {
      content = MakeValue(index, kValResource);
    }
  }
  put("CONTENT", content);
  replied = 1;
  IncRefCount(list);
  AssignValue(&reply, list);
  DecRefCount(list);
  DeliverRequestReply(reply, waitKey);
}

// Starts the request; false when it ended inside Start (the proc then takes null at once).
bool StartHttpExport(const char* address, uint32_t waitKey) {
  auto* request = new WorldExportHttpRequest(waitKey);
  if (!request->SetUrl(address, true)) {
    request->replied = 1;
    delete request;
    return false;
  }
  StartingHttpExport = request;
  HttpExportEndedEarly = false;
  request->Start();
  StartingHttpExport = nullptr;
  return !HttpExportEndedEarly;
}

// The clients the players value names (a mob's, a client, those of a list's mobs and clients, of
// a turf's or an area's mobs), each once, only those that exist.
std::vector<uint16_t> NamedPlayers(const Value& players) {
  std::vector<uint16_t> found;
  if (IsNullValue(players)) return found;
  ForEachRecipient(
      players,
      [](uint16_t client, void* data) {
        auto* list = static_cast<std::vector<uint16_t>*>(data);
        if (GetLink(client) && std::find(list->begin(), list->end(), client) == list->end()) list->push_back(client);
      },
      &found);
  return found;
}

bool ExportToAddress(uint32_t address, const Value& value, uint32_t waitKey, uint16_t port, const Value& players) {
  (void)port;
  if (ExportToAddressHook) {
    ExportToAddressHook(address, value, waitKey);
    return true;
  }
  const char* text = address != 0xFFFF && IsLiveString(address) ? GetStringText(address) : "";
  Url url;
  if (!url.Parse(text) || url.type != kUrlWorld) {
    Url web;
    if (web.ParseHttp(text)) return StartHttpExport(text, waitKey);
    ServerPrintf("Invalid network address in transmission (%s)\n", text);
    return false;
  }
  auto* link = new ServerToServerSocket;
  link->waitKey = waitKey;
  link->Retain();
  link->starting = 1;
  std::vector<uint16_t> named = NamedPlayers(players);
  link->ParseAddress(url, FileOfValue(link, value), 0, named.data(), (uint32_t)named.size());
  link->starting = 0;
  bool failed = link->failedEarly;
  link->Release();
  return !failed;
}

// ---- child servers ----

bool StartChildServer(const char* worldPath, const char* portText, uint32_t waitKey, const char* const* options,
                      int optionCount, int32_t* pid) {
  if (StartChildServerHook) return StartChildServerHook(worldPath, portText, waitKey, options, optionCount, pid);
  SweepFactories();
  uint32_t masterPort = GetServerPort();
  SlaveCallback* factory = nullptr;
  if (!IsPortOpen()) {
    factory = new SlaveCallback(nullptr);
    factory->completion = ChildReportReceived;
    factory->listener = new ServerSocket(factory);
    int listening = factory->listener->Listen(0, "127.0.0.1");
    if (listening <= 0) {
      DeleteFactory(factory);
      return false;
    }
    masterPort = (uint32_t)listening;
  }
  uint32_t token;
  do token = RandomWord();
  while (token == 0 || token == 0xFFFFFFFFu || KnownToken(token));
  std::vector<const char*> args(options, options + optionCount);
  char portArg[16], tokenArg[16];
  snprintf(portArg, sizeof portArg, "%lu", (unsigned long)masterPort);
  snprintf(tokenArg, sizeof tokenArg, "%lu", (unsigned long)token);
  for (const char* a : {"-master", (const char*)portArg, "-slave", (const char*)tokenArg}) args.push_back(a);
  if (!SpawnServer(worldPath, portText, args.data(), (int)args.size(), pid)) {
    if (factory) DeleteFactory(factory);
    return false;
  }
  if (factory) Factories().push_back(factory);
  ChildTokens().push_back({token, waitKey, std::string()});
  return true;
}

void DeliverStartupAddress(uint32_t port, uint32_t token) {
  for (ChildToken& c : ChildTokens()) {
    if (c.token != token || !c.address.empty()) continue;
    const char* own = SocketLib::GetLocalAddress();
    char text[300];
    snprintf(text, sizeof text, "%s:%lu", own ? own : "", (unsigned long)port);
    c.address = text;
    StartupReturn(AddString(text), c.waitKey);
    return;
  }
}

void ChildReportReceived(uint32_t port, uint32_t token) { DeliverStartupAddress(port, token); }

bool ListenForChildReport(void (*completion)(uint32_t port, uint32_t token), uint32_t* listenPort,
                          uint32_t* token) {
  SweepFactories();
  auto* factory = new SlaveCallback(nullptr);
  factory->completion = completion;
  factory->listener = new ServerSocket(factory);
  int listening = factory->listener->Listen(0, "127.0.0.1");
  if (listening <= 0) {
    DeleteFactory(factory);
    return false;
  }
  uint32_t drawn;
  do drawn = SecureRandomU32();
  while (drawn == 0 || drawn == 0xFFFFFFFFu || KnownToken(drawn));
  factory->token = drawn;
  Factories().push_back(factory);
  ChildTokens().push_back({drawn, 0xFFFFFFFFu, std::string()});
  *listenPort = (uint32_t)listening;
  *token = drawn;
  return true;
}

void DropChildReport(uint32_t token) {
  auto& list = Factories();
  for (size_t i = list.size(); i-- > 0;)
    if (list[i]->token == token) {
      SlaveCallback* f = list[i];
      list.erase(list.begin() + (long)i);
      DeleteFactory(f);
    }
  auto& tokens = ChildTokens();
  for (size_t i = tokens.size(); i-- > 0;)
    if (tokens[i].token == token) tokens.erase(tokens.begin() + (long)i);
}

void StartSlaveReport(const char* worldPath, uint32_t masterPort, uint32_t token) {
  auto* link = new SlaveToMasterSocket(worldPath, masterPort, token);
  char port[16];
  snprintf(port, sizeof port, "%lu", (unsigned long)masterPort);
  link->ConnectTo("localhost", port, "");
}

void StartGoodbye(int32_t token, const char* address, uint16_t port) {
  auto* link = new GoodbyeServer(token);
  GoodbyeServer::List().push_back(link);
  // As an unsigned number: a port above 32767 as a signed one would name no port at all.
  char text[16];
  snprintf(text, sizeof text, "%hu", (unsigned short)port);
  link->ConnectTo(address && *address ? address : "localhost", text, "");
}

bool ServerLinksBusy() {
  SweepFactories();
  return !TransmissionLinks().empty() || !GoodbyeServer::List().empty() || !Factories().empty();
}

namespace {
int RetryTimer = -1;
int Retries = 0;

void RetryFinish(int, void*) {
  if (RetryTimer != -1) TimerTable::Remove(RetryTimer);
  RetryTimer = -1;
  ++Retries;
  FinishServerLinks(Retries > 14);
}
}  // namespace

bool FinishServerLinks(bool force) {
  // Copies: a link leaves the list as it is destroyed.
  std::vector<ServerToServerSocket*> links = TransmissionLinks();
  for (ServerToServerSocket* s : links)
    if (force || s->replied) s->Destroy();
  if (TransmissionLinks().empty()) {
    Retries = 0;
    return true;
  }
  if (RetryTimer == -1) TimerTable::Add(&RetryTimer, 2, 0, kTimerOneShot, RetryFinish, nullptr);
  return false;
}

int FinishLinksRetryTimer() { return RetryTimer; }
const std::vector<ServerToServerSocket*>& OpenTransmissions() { return TransmissionLinks(); }
int FinishLinksRetries() { return Retries; }

void FinishAllServerLinks() {
  if (RetryTimer != -1) TimerTable::Remove(RetryTimer);
  RetryTimer = -1;
  Retries = 0;
  while (!TransmissionLinks().empty()) TransmissionLinks().back()->Destroy();
  while (!GoodbyeServer::List().empty()) GoodbyeServer::List().back()->Destroy();
  for (SlaveCallback* f : Factories()) DeleteFactory(f);
  Factories().clear();
  ChildTokens().clear();
}
