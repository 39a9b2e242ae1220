/*
 * Serves one web request as if it were a player of the world. HandleCgiRequest makes the client,
 * reads the request, hands cookies and parameters to a new /CGI object and then logs the user in
 * by web server name, by certificate or as a guest. What the world sends to that client comes back
 * through WriteMsg and WriteCgiFile, which both call SendHeader first so that the header block
 * precedes the body. World code can remove the client at several points, so the record is looked
 * up again by index and generation instead of being kept.
 */
#include "libvorn/server/session/cgilink.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/filexfer.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/srvsock.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/session/cgirequest.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/login.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/server/world/creation.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typepaths.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/cgicert.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paramlist.h"

namespace {

// The certificate cookie and query parameter, and the query parameter of its expiry.
constexpr char kCertParam[] = "qorvacert";
constexpr char kCertExpiryParam[] = "qorvacertexp";
// Worlds before this version look the authenticate var up by its text.
constexpr uint32_t kAuthenticateNamedBefore = 276;
// A /CGI object is a datum with this kind flag (its Login and Logout are the CGI ones).
constexpr uint32_t kDatumCgiFlag = 0x08;

// Null unless the record is marked CGI and its link really is a CgiLink, so callers can pass any
// index, 0xFFFF included.
CgiLink* CgiLinkOf(uint16_t index) {
  Link* r = GetLink(index);
  if (!r || !r->isCgi) return nullptr;
  return dynamic_cast<CgiLink*>(ClientLinkOf(index));
}

// The CGI run's client: the first record marked CGI.
uint16_t FindCgiClient() {
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i)
    if (Link* r = GetLink(i); r && r->isCgi) return i;
  return 0xFFFF;
}

void CountSent(ClientSocket* link, uint32_t bytes) { AddTrafficCounts(link->traffic.sent, bytes, 0, 0); }

// A new list of the pairs (text names and values) except those named in skip; null when no list
// can be made. One reference for the caller.
Value PairsToList(const ParamList& pairs, const char* skip1, const char* skip2) {
  uint32_t id = AllocateList(0);
  if (id == 0xFFFF) return kNullValue;
  Value list = MakeValue(id, kValList);
  // With skip1 naming the certificate, the pairs a=1 and qorvacert=x give a list holding only a. A
  // pair without a value is stored with the empty text.
  for (int32_t i = 0; i < pairs.count; ++i) {
    const char* name = pairs.names[i] ? pairs.names[i] : "";
    if ((skip1 && !strcmp(name, skip1)) || (skip2 && !strcmp(name, skip2))) continue;
    Value key = MakeValue(AddString(name), kValText);
    Value value = MakeValue(AddString(pairs.values[i] ? pairs.values[i] : ""), kValText);
    IncRefCount(value);   // passes to the list
    ListSetAssoc(list, key, value);
  }
  return list;
}

// Takes over the caller's reference to value. A null value, as when no list could be made, leaves
// the object's var as it was.
void StoreObjectVar(const Value& object, uint32_t name, Value value) {
  if (!IsNullValue(value)) WriteBuiltinVar(object, name, value);
  ClearValue(&value);
}

// The certificate check's answer: index and generation of the CGI record in the user data.
void CgiCertificateAnswer(ClassyCallback* callback) {
  // The user data is unpacked as HandleCgiRequest packed it: 0x30005 is index 5 of generation 3.
  // The generation keeps a late answer from logging in another client that has since taken the
  // same index.
  auto* answer = static_cast<CgiCertCallback*>(callback);
  auto packed = (uintptr_t)answer->userData;
  uint16_t index = (uint16_t)(packed & 0xFFFF);
  Link* r = GetLinkOfGeneration(index, (uint32_t)(packed >> 16));
  CgiLink* link = r ? CgiLinkOf(index) : nullptr;
  // No record, or a required login the user does not have (the login page went out already).
  if (!r || !link || (!answer->key && link->authRequired)) {
    ScheduleShutdown();
    return;
  }
  free(r->pp);
  // The text is copied because the record frees its own pp, as the line above does.
  r->pp = answer->pp ? strdup(answer->pp) : nullptr;
  std::string key = answer->key ? answer->key : "";
  std::string gender = answer->gender ? answer->gender : "";
  // Without a key, which gets here only when login was optional, the empty name makes the user a
  // guest.
  LoginNamedClient(index, key.c_str(), gender.c_str());
}

// The response stream of the certificate code and the login pages (the same stream as the host's
// standard output, so that their bytes keep their order with the texts).
FILE* ResponseStream() { return stdout; }

}  // namespace

// Made on first use and kept for the life of the process; CreateCgiClient hands it to the world
// port as the pattern for the real link.
CgiLink& CgiLink::Prototype() {
  static CgiLink* prototype = new CgiLink;
  return *prototype;
}

ClientSocket* CgiLink::New(uint16_t slot, ServerSocket*) {
  uint16_t index = NewClientRecord(slot);
  if (index == 0xFFFF) return nullptr;
  auto* link = new CgiLink(index);
  link->headerSent = 0;
  link->messageSeen = 1;
  return link;
}

void CgiLink::HandleMsg(NetMsg* msg) {
  BugPrintf("CgiLink::HandleMsg(%hu,%u) called\n", (unsigned short)msg->type, (unsigned)msg->length);
}

void CgiLink::Event_NetDown() {
  uint16_t index = clientIndex;
  // Cleared before the record is removed, so a second call during the removal finds 0xFFFF and
  // does nothing.
  clientIndex = 0xFFFF;
  if (index != 0xFFFF) RemoveClient(index);
}

void CgiLink::SendHeader() {
  if (headerSent) return;
  Link* r = GetLink(clientIndex);
  // Leaves headerSent at 0 when there is no CGI object yet, so a later output can still send the
  // header.
  if (!r || !ValueIsTrue(r->cgi)) return;
  SocketPin pin(this);
  // Set before HttpHeader runs: the texts that proc prints come back through WriteMsg, and
  // SendHeader must then return at once instead of calling the proc again.
  headerSent = 1;
  Value object = r->cgi, usr = r->mob;
  // The proc may change the record or remove the client, so object and mob are held by references
  // of their own until the call is over.
  IncRefCount(object);
  IncRefCount(usr);
  Value none = CallProcByName(usr, 2, AddString("HttpHeader"), object, nullptr, 0, nullptr, nullptr);
  ClearValue(&none);
  ClearValue(&usr);
  ClearValue(&object);
  CountSent(this, 1);
  PutsStdout("\n");
}

bool CgiLink::WriteMsg(NetMsg* msg) {
  // Other message types are dropped but still answered with true, so the caller does not take them
  // for a failed send.
  if (msg->type != kMsgTextLine && msg->type != kMsgBrowse && msg->type != kMsgControlText) return true;
  SocketPin pin(this);
  uint32_t cur = 0;
  // A copy: the shared broadcast message is built again by what HttpHeader prints.
  std::string text = msg->GetString(cur);
  SendHeader();
  CountSent(this, (uint32_t)text.size());
  PutsStdout(text.c_str());
  return true;
}

uint16_t CreateCgiClient() {
  ServerSocket* s = WorldPortSocket(true);
  if (!s) return 0xFFFF;
  uint16_t slot = s->AddLocalLink(&CgiLink::Prototype());
  if (slot == kNoLinkSlot) return 0xFFFF;
  auto* link = static_cast<CgiLink*>(s->GetLink(slot));
  uint16_t index = link ? link->clientIndex : 0xFFFF;
  Link* r = GetLink(index);
  if (!r) return 0xFFFF;
  // The mark must be set before CgiLinkOf or FindCgiClient can find this client.
  r->isCgi = 1;
  NotePlayerKind(r);
  // The web user's address from the start: admission and bans see it, and it never counts as
  // this machine.
  SetCgiClientAddress(index);
  return index;
}

void SetCgiClientAddress(uint16_t index) {
  if (!GetLink(index)) return;
  SetClientAddress(index, getenv("REMOTE_ADDR"));
}

bool WriteCgiFile(uint16_t index, FileSender* sender) {
  CgiLink* link = CgiLinkOf(index);
  if (!link || !sender) return false;
  SocketPin pin(link);
  FileSenderPin senderPin(sender);
  link->SendHeader();
  FILE* file = sender->file;
  int64_t offset = sender->offset;
  uint64_t length = sender->length;
  // A transfer from a cache reads the cache's file at the entry's data; otherwise the sender's own
  // file, offset and length apply.
  if (sender->cache && sender->entry && sender->cache->file) {
    file = sender->cache->file;
    offset = sender->entry->dataOffset;
    length = sender->entry->length;
  }
  if (!file || fseeko(file, offset, SEEK_SET) != 0) return false;
  char buffer[16384];
  // A length of 40000 is copied as 16384, 16384 and 7232 bytes. A file that ends early leaves
  // length above 0, and the answer is false although part of it went out.
  while (length > 0) {
    size_t want = length < sizeof buffer ? (size_t)length : sizeof buffer;
    size_t got = fread(buffer, 1, want, file);
    if (got == 0) break;
    CountSent(link, (uint32_t)got);
    if (GlobalServer) GlobalServer->WriteStdout(buffer, (uint32_t)got);
    length -= got;
  }
  return length == 0;
}

// The order matters: the client comes first, since the login needs its record, and the /CGI object
// gets its vars before any login can run world code that reads them.
void HandleCgiRequest() {
  VornCGI cgi;
  uint16_t index = CreateCgiClient();
  Value cgiType = TextToPath(AddString("/CGI"));
  if (!cgi.ReadRequest(stdin)) {
    BugPrintf("Aborting CGI\n");
    // Written straight to the output with its own blank line, because HttpHeader is not called for
    // a request that could not be read.
    PutsStdout("Status: 400 Bad Request\n");
    PutsStdout("Content-type: text/plain\n\n");
    PutsStdout("Malformed HTTP request.\n");
    ScheduleShutdown();
    return;
  }
  Link* r = GetLink(index);
  if (!r) {
    ScheduleShutdown();
    return;
  }
  // Remembered so that after the steps below a record freed, or reused for another client, is
  // recognised and the run ends.
  uint32_t generation = r->generation;
  uint32_t query = AddString(cgi.query ? cgi.query : "");
  // The new text is counted before the old one is released; if both are the same string, its count
  // cannot drop to zero in between.
  IncStringRef(query);
  if (r->loginPath != 0xFFFF) DecStringRef(r->loginPath);
  r->loginPath = query;
  r->state = kClientNamedLogin;

  Value object = kNullValue;
  // A world without a /CGI type leaves object null: no header is sent, no certificate is looked
  // for, and the user logs in by REMOTE_USER or as a guest.
  if (cgiType.type == kValDatumType) object = NewInstance(kNullValue, kValDatumType, TypeIdOfData(cgiType.data), 0xFFFF, nullptr, 0);
  if (!(r = GetLinkOfGeneration(index, generation))) {
    ClearValue(&object);
    ScheduleShutdown();
    return;
  }
  bool certificate = false;
  if (object.type == kValDatum) {
    if (DatumRecord* d = GetDatum(object.data)) d->flags |= kDatumCgiFlag;
    AssignValue(&r->cgi, object);
    ParamList cookies;
    cookies.ParseSemicolonParams(cgi.cookies);
    for (int32_t i = 0; i < cookies.count; ++i)
      if (cookies.names[i] && !strcmp(cookies.names[i], kCertParam) && cookies.values[i] && *cookies.values[i])
        certificate = true;
    // The certificate is withheld from the world's list. A cookie counts as a certificate only
    // with a value, while the query parameter below counts by its name alone.
    StoreObjectVar(object, AddString("cookies"), PairsToList(cookies, kCertParam, nullptr));
    ParamList params;
    params.ParseUrlParams(cgi.query);
    for (int32_t i = 0; i < params.count; ++i)
      if (params.names[i] && !strcmp(params.names[i], kCertParam)) certificate = true;
    StoreObjectVar(object, kPredefParams, PairsToList(params, kCertParam, kCertExpiryParam));
  }
  if (!(r = GetLinkOfGeneration(index, generation))) {
    ClearValue(&object);
    ScheduleShutdown();
    return;
  }
  const char* remoteUser = cgi.RemoteUser();
  // A user the web server has already authenticated takes precedence over a certificate, and the
  // authenticate var is not consulted.
  if (*remoteUser) {
    ClearValue(&object);
    LoginNamedClient(index, remoteUser, "");
    return;
  }
  bool required = false;
  if (object.type == kValDatum) {
    // A world of version 275 uses the text lookup, one of version 276 the predefined name.
    uint32_t name = WorldFileVersion() < kAuthenticateNamedBefore ? AddString("authenticate") : (uint32_t)kPredefAuthenticate;
    required = ValueIsTrue(ReadBuiltinVar(object, name));
  }
  ClearValue(&object);
  if (!(r = GetLinkOfGeneration(index, generation))) {
    ScheduleShutdown();
    return;
  }
  if (!required && !certificate) {
    LoginNamedClient(index, "", "");
    return;
  }
  CgiLink* link = CgiLinkOf(index);
  if (!link) {
    ScheduleShutdown();
    return;
  }
  // Set before the check starts, because CgiCertificateAnswer reads it to decide whether a missing
  // key ends the run.
  link->authRequired = required ? 1 : 0;
  auto* answer = new (std::nothrow) CgiCertCallback(CgiCertificateAnswer, link,
                                                    (void*)(((uintptr_t)generation << 16) | index));
  if (!answer) {
    ScheduleShutdown();
    return;
  }
  fflush(ResponseStream());
  StartCgiCertificate(answer, ResponseStream(), nullptr, nullptr, required ? 0 : 1);
}

// The login page brings its own header block, so headerSent is set first; otherwise a later text
// would print HttpHeader into the body. An empty url is passed on as null.
void CgiObjectLogin(const char* url) {
  if (!Life().cgi) return;
  uint16_t index = FindCgiClient();
  if (CgiLink* link = CgiLinkOf(index)) link->headerSent = 1;
  LoginRedirectUrl(ResponseStream(), url && *url ? url : nullptr, true);
}

void CgiObjectLogout(const char* url) {
  if (!Life().cgi) return;
  uint16_t index = FindCgiClient();
  // As for the login, keeps HttpHeader from being printed after the logout page's own header.
  if (CgiLink* link = CgiLinkOf(index)) link->headerSent = 1;
  CgiLogout(ResponseStream(), url && *url ? url : nullptr, false, nullptr);
}
