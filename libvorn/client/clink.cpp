/*
 * Runs the client's side of a world link, from opening an address to the closing goodbye.
 * OpenClientLink makes a socket object current and connects it; for a ClientNet the server's hello
 * reply reaches HandleMsg, and ClientLinkConnect settles versions and the scrambler key before it
 * sends the login. The functions share CurrentClientLink, the one link that counts: events of a
 * link that is no longer current don't bring the connection up or down. Progress and failures go
 * to the current connection through its flags and its Close. Message order matters, because the
 * scrambler key moves at the hello, at its reply and at the rekey.
 */
#include "libvorn/client/clink.h"

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/console.h"
#include "libvorn/client/csend.h"
#include "libvorn/client/cweb.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/hostedworld.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/client/hublink.h"
#include "libvorn/client/keystore.h"
#include "libvorn/client/mwconn.h"
#include "libvorn/client/textlink.h"
#include "libvorn/icons/icon.h"
#include "libvorn/net/keytext.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/protocol.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/url.h"

ClientSocket* CurrentClientLink = nullptr;
uint8_t ClientFlagsSent = 0;
uint8_t ClientWideIds = 0;
uint32_t ClientServerVersion = 0;
void (*ClientSendCapture)(NetMsg* msg) = nullptr;

namespace {

// Count of nested write holds. It belongs to the process, not to a link: replacing the current
// link leaves it as it is, and ResetClientLinkState sets it to zero.
uint16_t writeHolds = 0;

constexpr int32_t kCloseRequestWaitSec = 10;

void TraceHere(int line) {
  if (TraceEnabled) TraceMark(0, "../libvorn/client/clink.cpp", line);
}

MWConnection* Conn() { return CurrentConnection; }

// With no front end the answer is false, so login code then takes the ordinary, non-guest path.
bool FrontEndIsGuest() {
  VornClient* fe = CurrentFrontEnd();
  return fe && fe->IsGuest();
}

// Servers below 455 send no map settings: the old defaults stand.
void UseOldMapDefaults() {
  ClientMap.iconWidth = ClientMap.iconHeight = 32;
  ClientMap.tileHeight = ClientMap.tileExtent = 32;
  ClientMap.mapFormat = 0;
  ClientMap.mapFormatFlag = 0;
  SetDefaultIconSize(32, 32);
  SetDefaultIconUntiled(false);
}

// Draws again on 0, so the scrambler key that ClientSendHello starts from is never zero.
uint32_t NonzeroRandom() {
  uint32_t r;
  do r = (uint32_t)RandomInt();
  while (r == 0);
  return r;
}

// Writes a message on one link, traced as ClientSendMsg traces.
bool WriteTraced(ClientSocket* link, NetMsg* msg) {
  if (TraceEnabled) TracePrintf("ClientSendMsg(%hu,%lu)\n", (unsigned short)msg->type, (unsigned long)msg->length);
  bool ok = link->WriteMsg(msg);
  TraceHere(__LINE__);
  return ok;
}

// The 16 bytes of the stored session id: hex digits two per byte, high nibble first, up to the
// first character that is not a hex digit or 32 digits. The lower-case hex of the bytes up to the
// last non-zero one is the text the server hashes for a guest's proof.
bool SessionIdBytes(uint8_t out[16], std::string* normalised) {
  char sid[100];
  GetSessionId(sid, sizeof sid);
  memset(out, 0, 16);
  for (int i = 0; i < 32 && isxdigit((unsigned char)sid[i]); ++i) {
    int c = tolower((unsigned char)sid[i]);
    int v = c <= '9' ? c - '0' : c - 'a' + 10;
    // Even positions fill the high nibble and odd ones the low. For the text "4F", '4' puts 0x40
    // in out[0] and 'f' ORs in 0x0f, giving 0x4f. An odd digit count leaves the last low nibble 0.
    out[i / 2] |= (uint8_t)(i % 2 ? v : v << 4);
  }
  explicit_bzero(sid, sizeof sid);
  // Only trailing zero bytes are cut; inner ones stay. Bytes 0a 00 05 followed by zeros give
  // "0a0005". If all 16 are zero, last ends at -1, the text is empty and the result is false,
  // which makes ClientSendLogin leave the session block out.
  int last = 15;
  while (last >= 0 && out[last] == 0) --last;
  normalised->clear();
  char hex[3];
  for (int i = 0; i <= last; ++i) {
    snprintf(hex, sizeof hex, "%02x", out[i]);
    *normalised += hex;
  }
  return last >= 0;
}

void CertificateArrived(ClassyCallback* callback) {
  LoginCertCallback* cert = static_cast<LoginCertCallback*>(callback);
  // Without a positive result there is no certificate to send, so the session is asked to end
  // rather than left waiting on the key check.
  if (cert->result <= 0) {
    ClientLinkRequestClose();
    return;
  }
  // The answer arrives later, when another key or no connection may be current. The certificate is
  // sent only if it was requested for the key the connection uses now.
  MWConnection* c = Conn();
  if (c && cert->authKey == c->authKeyId)
    ClientSendAuthCert(cert->certificate);
  else
    BugPrintf("Unexpected hub certificate.\n");
}

// Message 28: the server checks the client auth key, by the hub's certificate (mode 0) or by the
// password itself.
void HandleAuthKeyCheck(ClientNet* link, NetMsg* msg) {
  uint32_t cur = 0;
  uint8_t mode = 0;
  msg->GetByte(mode, cur);
  MWConnection* c = Conn();
  uint32_t id = 0;
  const char* password = nullptr;
  if (!c || !c->ReadAuthKey(&id, &password, true)) {
    ClientLinkRequestClose();
    return;
  }
  if (mode != 0) {
    // The key's certificate section, never the key text itself: that would hand every world the
    // password-scrambled key record.
    int32_t length = 0;
    const uint8_t* section = TheKeyStore().Section1(&length);
    ClientSendAuthKey(password, section ? (const char*)section : "");
    return;
  }
  // There is no delete here because the link passed as owner holds the callback. The key id
  // travels with it so that CertificateArrived can compare it.
  LoginCertCallback* cert = new LoginCertCallback(CertificateArrived, link, id);
  HubLinkRequest28(id, password, cert);
}

}  // namespace

// ---- ClientNet ----

ClientNet::ClientNet() : closeRequestTime{0, 0}, sequenceStartPending(1) {
  closeTimer.Bind(this, &ClientNet::CloseTimerFired);
}

// The timer is bound to this object, so it must not outlive it and call CloseTimerFired on freed
// memory.
ClientNet::~ClientNet() { closeTimer.Stop(); }

void ClientNet::CloseTimerFired() {
  closeTimer.Stop();
  Close();
}

void ClientNet::HandleMsg(NetMsg* msg) {
  if (TraceEnabled) TracePrintf("msg type=%hu, length=%lu\n", (unsigned short)msg->type, (unsigned long)msg->length);
  // Types listed here are handled at link level and never reach ClientMessageDispatch; a new
  // link-level type needs its own case.
  switch (msg->type) {
    case kMsgHello: ClientLinkConnect(this, msg); break;
    case kMsgKeyCheck: HandleAuthKeyCheck(this, msg); break;
    case kMsgPushedFile:
    case kMsgOfferedFile: HandleFileAck(msg, 0); break;
    case kMsgCertificate: ClientLinkRekey(this); break;
    case kMsgResourceFile:
    case kMsgClientFile: ReceiveFilePacket(msg); break;
    case kMsgGoodbye:
      // The server's goodbye: the link closes once its output has drained.
      if (CurrentClientLink == this) ClientLinkShutdown();
      break;
    default: ClientMessageDispatch(msg); break;
  }
  TraceHere(__LINE__);
}

void ClientNet::Event_NetUp() {
  TraceHere(__LINE__);
  if (CurrentClientLink == this)
    if (MWConnection* c = Conn()) c->Connected();
  TraceHere(__LINE__);
}

void ClientNet::Event_NetDown() {
  closeTimer.Stop();
  // A link that was replaced reports to nobody: its connection has moved on.
  if (CurrentClientLink != this) return;
  if (MWConnection* c = Conn()) c->Close(nullptr);
}

void ClientNet::Event_DecodeFailed() {
  MWConnection* c = Conn();
  if (c && c->address) {
    StringEditor name;
    if (GenCauthKey(c, &name)) {
      DeleteConfig(name.Terminate(), kConfigCauth);
      SaveConfig();
    }
  }
  ClientPrintf("Network connection shutting down due to read error.\n");
  // A reconnect is wanted only if the link had worked, a flag ClientLinkRekey sets. A link that
  // fails before that is not retried on this path.
  if (c && c->linkWorked) c->reconnectWanted = 1;
}

// ---- Sending ----

void ClientSendMsg(NetMsg* msg) {
  if (!msg) return;
  // The capture comes before the link test, so it gets messages even when no link exists. The
  // hello, the login and the close request go through WriteTraced directly and bypass it.
  if (ClientSendCapture) {
    ClientSendCapture(msg);
    return;
  }
  ClientSocket* link = CurrentClientLink;
  if (!link) return;
  SocketPin pin(link);
  WriteTraced(link, msg);
}

bool ClientLinkExists() { return CurrentClientLink != nullptr; }

// Stricter than ClientLinkExists, which is already true for a link that is still connecting.
bool ClientLinkIsUp() { return CurrentClientLink && CurrentClientLink->state == kSockOpen && CurrentClientLink->descriptor != -1; }

// ---- Current link ----

void SetCurrentClientLink(ClientSocket* link) {
  ClientSocket* old = CurrentClientLink;
  // The pointer is cleared before Destroy, so an Event_NetDown raised meanwhile sees that the old
  // link is not current and does not close the connection the new link will use. Passing the link
  // that is already current destroys nothing.
  CurrentClientLink = nullptr;
  if (old && old != link) old->Destroy();
  CurrentClientLink = link;
}

void ClientLinkDestroy() {
  ClientSocket* old = CurrentClientLink;
  CurrentClientLink = nullptr;
  if (old) old->Destroy();
}

const char* ClientLinkAddressText() { return CurrentClientLink ? CurrentClientLink->GetAddressText() : nullptr; }
void ClientLinkAbortTransfers() {
  if (CurrentClientLink) CurrentClientLink->AbortTransfers();
}
void ClientLinkClose() {
  if (CurrentClientLink) CurrentClientLink->Close();
}
void ClientLinkShutdown() {
  if (CurrentClientLink) CurrentClientLink->Shutdown();
}

void ClientCancelUpload() {
  ClientSocket* link = CurrentClientLink;
  if (!link) return;
  // One upload is removed per call: the head of the active list, or the head of the queue when
  // none is active.
  FileSender* head = link->activeUploads ? link->activeUploads : link->queuedUploads;
  if (head) link->RemoveUpload(head);
}

// Every download under way ends: the hub link's, the web resource's, and the head of the world
// link's download list.
void ClientCancelDownloads() {
  HubLinkDropDownload();
  CancelWebDownload();
  if (CurrentClientLink) CurrentClientLink->FreeFirstDownload();
}

void ClientLinkDropSequence() {
  ClientNet* link = dynamic_cast<ClientNet*>(CurrentClientLink);
  // The pending flag is 1 before the first hello and again after a reply from a server of version
  // 474 or lower. In any other state the sequence is in use and its mode is left alone.
  if (link && link->sequenceStartPending == 1) link->sequenceMode = kSeqOff;
}

void ClientLinkHoldWrites() {
  // Only the change from 0 to 1 touches the socket. After two holds, one release leaves the count
  // at 1 and the link still held.
  if (writeHolds++ == 0 && CurrentClientLink) CurrentClientLink->RequestWritable();
}

void ClientLinkReleaseWrites() {
  // A release without a hold is ignored; decrementing would wrap the unsigned count to 65535.
  if (writeHolds == 0) return;
  if (--writeHolds == 0 && CurrentClientLink) CurrentClientLink->ClearWritable();
}

void ResetClientLinkState() {
  ClientLinkDestroy();
  writeHolds = 0;
}

long ClientLocalServerPort() { return HostedWorldPort(); }

// ---- Hello and login ----

void ClientSendHello(ClientNet* link) {
  if (!link) return;
  NetMsg hello(kMsgHello);
  hello.PutLong(kClientVersion);
  hello.PutLong(kClientNeededVersion);
  uint32_t key = NonzeroRandom();
  hello.PutLong(key - kHelloKeyOffset);
  // The number goes out once per arming. ClientLinkConnect arms the flag again for servers up to
  // 474, so a further hello to one of them carries a fresh number.
  if (link->sequenceStartPending == 1) {
    link->sequenceNumber = (uint16_t)RandomInt();
    hello.PutShort(link->sequenceNumber);
    link->sequenceStartPending = 0;
  }
  SocketPin pin(link);
  WriteTraced(link, &hello);
  // The key is installed after the write because the hello is itself what tells the server the
  // key.
  link->scrambleKey = key;
}

void ClientSendHello() {
  if (ClientNet* link = dynamic_cast<ClientNet*>(CurrentClientLink)) ClientSendHello(link);
}

void ClientLinkConnect(ClientNet* link, NetMsg* msg) {
  MWConnection* c = Conn();
  // All reads share the cursor cur, so their order is the message layout. The wide-id byte must be
  // read exactly when the version is above 432, or every later word is taken from the wrong place.
  uint32_t cur = 0, version = 0, ignored = 0;
  msg->GetLong(version, cur);
  msg->GetLong(ignored, cur);
  ClientServerVersion = version;
  link->peerVersion = version;
  uint8_t offers = 0, authKeys = 0;
  msg->GetByte(offers, cur);
  msg->GetByte(authKeys, cur);
  if (c) {
    c->linkOffersAllowed = offers;
    c->authKeysEnabled = authKeys;
  }
  if (version <= 474) link->sequenceStartPending = 1;
  if (version < 455) UseOldMapDefaults();
  if (version > 346) {
    link->sequenceMode = kSeqSend;
    // Takes the lower of the two versions: with client version 493, a 480 server gives 480 and a
    // 500 server gives 493.
    link->stepVersion = version < kClientVersion ? version : kClientVersion;
  }
  if (version > 432) {
    uint8_t wide = 0;
    msg->GetByte(wide, cur);
    ClientWideIds = wide;
  }
  uint32_t w = 0;
  // Skips filler words up to and including the first one that passes the test, so the next long is
  // the key increment. The loop also stops when the message runs out.
  while (msg->GetLong(w, cur) && !HelloWordPasses(w, kHelloFillAdd1, kHelloFillMask1)) {
  }
  uint32_t delta = 0;
  msg->GetLong(delta, cur);
  // Unsigned addition wraps by design of the type: key 0xFFFFFFF0 with increment 0x20 becomes
  // 0x10.
  link->scrambleKey += delta;
  while (msg->GetLong(w, cur) && !HelloWordPasses(w, kHelloFillAdd2, kHelloFillMask2)) {
  }
  if (version <= 420 && FrontEndIsGuest()) {
    ClientPrintf("The server you are trying to connect to does not support guest logins.\n");
    ClientLinkRequestClose();
    return;
  }
  ClientSendLogin(link);
}

void ClientSendLogin(ClientNet* link) {
  MWConnection* c = Conn();
  NetMsg login(kMsgLogin);
  const char* path = "";
  if (c && c->linkUrl && c->linkUrl->path && *c->linkUrl->path) {
    c->linkUrl->ParsePath();
    path = c->linkUrl->PathText();
    if (!path) path = "";
  }
  login.PutString(path);
  UserKeyStore& keys = TheKeyStore();
  // 0xFFFF means no key is selected; the login then carries no ticket bytes, not even an empty
  // field.
  if (keys.currentKey != 0xFFFF) {
    const uint8_t* ticket = nullptr;
    int32_t length = 0;
    keys.keyText.GetEncoded(&ticket, &length);
    if (ticket && length > 0) login.PutBytes(ticket, (uint32_t)length);
  }
  uint32_t id = 0;
  // Without an auth key the partly built login is dropped and a close is requested instead.
  if (!c || !c->ReadAuthKey(&id, nullptr, false)) {
    ClientLinkRequestClose();
    return;
  }
  login.PutByte(0);
  login.PutLong(id);
  login.PutByte(effectiveFlags);
  ClientFlagsSent = effectiveFlags;
  // The trailer is 1 + 4 + 1 = 6 bytes so far. The session block adds 16 + 1 + 4 + 1 = 22 for 28
  // in all, and a guest's checksum adds 4 more for 32. The byte written as 22 or 26 equals the
  // size of the added block, so a change to its fields must change that number too.
  if (ClientServerVersion > 360) {
    uint8_t sid[16];
    std::string hex;
    if (SessionIdBytes(sid, &hex)) {
      login.PutBytes(sid, 16);
      if (ClientServerVersion > 420 && FrontEndIsGuest()) {
        std::string proof = "Guest" + hex;
        login.PutLong(ResourceCrc(0xFFFFFFFFu, proof.data(), (int)proof.size()));
        login.PutByte(26);
      } else {
        login.PutByte(22);
      }
      login.PutLong(0);
      login.PutByte(0);
    }
  }
  SocketPin pin(link);
  WriteTraced(link, &login);
}

void ClientLinkRequestClose() {
  ClientNet* link = dynamic_cast<ClientNet*>(CurrentClientLink);
  // A text link has no close message to send, so it is closed at once.
  if (!link) {
    if (CurrentClientLink) CurrentClientLink->Close();
    return;
  }
  // The first call sends the request and starts the timer; later calls only measure the wait.
  // Transfers are dropped before the message is written, and the timer starts only if the link is
  // still current after the write.
  if (TimevalIsZero(link->closeRequestTime)) {
    link->closeRequestTime = CurrentTimeval();
    SocketPin pin(link);
    ClientCancelUpload();
    link->FreeFirstDownload();
    NetMsg bye(kMsgKick);
    WriteTraced(link, &bye);
    // A server that never answers must not keep the console waiting.
    if (CurrentClientLink == link) link->closeTimer.Start(kCloseRequestWaitSec, 0, kTimerOneShot);
    return;
  }
  TimeVal32 now = CurrentTimeval();
  // Computed in 64 bits, since microseconds overflow 32 bits after about 35 minutes. From 100 s
  // 900000 to 111 s 100000 is 11000000 - 800000 = 10200000, which is over the limit, so the link
  // closes.
  int64_t waited = ((int64_t)now.sec - link->closeRequestTime.sec) * 1000000 +
                   ((int64_t)now.usec - link->closeRequestTime.usec);
  if (waited > (int64_t)kCloseRequestWaitSec * 1000000) link->Close();
}

void ClientLinkRekey(ClientNet* link) {
  MWConnection* c = Conn();
  if (!c) return;
  uint32_t id = 0;
  const char* password = nullptr;
  if (c->ReadAuthKey(&id, &password, false) && password) {
    uint32_t key = link->scrambleKey + ParseHubCert(password, link->scrambleKey);
    // A sum that wraps to exactly 0 is replaced, so a rekey never leaves a zero key.
    link->scrambleKey = key ? key : kRekeyFallbackKey;
  }
  // Set even when no password was found and the key stayed the same.
  c->linkWorked = 1;
}

// ---- Opening a link by address ----

void (*OpenClientLinkCapture)(Url* url) = nullptr;

void OpenClientLink(Url* url) {
  MWConnection* c = Conn();
  if (!url || !c) return;
  if (OpenClientLinkCapture) {
    OpenClientLinkCapture(url);
    return;
  }
  switch (url->type) {
    case kUrlWorld:
      // A port means the world can be reached directly, with localhost for an empty host. Without
      // one the hub has to look the address up.
      if (url->port && *url->port) {
        ClientNet* link = new ClientNet;
        // The link is made current before connecting, so that Event_NetUp finds it current and
        // reports to the connection. From here SetCurrentClientLink or ClientLinkDestroy ends its
        // life.
        SetCurrentClientLink(link);
        SocketPin pin(link);
        link->ConnectTo(url->host && *url->host ? url->host : "localhost", url->port, "");
      } else {
        c->LookupHubPath(url);
      }
      return;
    case kUrlClient: c->LookupHubPath(url); return;
    case kUrlFile: {
      // Compose returns text the caller must free. It is built before Abort, so the console gets
      // its own copy of the address.
      char* text = url->Compose();
      c->Abort(nullptr);
      ConsoleOpenUrl(text, 0);
      free(text);
      return;
    }
    case kUrlOther:
    case kUrlResourceFile:
      if (url->scheme && (!strcasecmp(url->scheme, "http") || !strcasecmp(url->scheme, "https"))) {
        char* text = url->Compose();
        ConsoleOpenUrl(text, 0);
        free(text);
        c->Abort(nullptr);
      } else {
        BugPrintf("Unknown protocol in OpenClientLink(%s)\n", url->scheme ? url->scheme : "");
        c->Close(nullptr);
      }
      return;
    case kUrlTelnet: {
      TelnetClient* link = new TelnetClient;
      SetCurrentClientLink(link);
      SocketPin pin(link);
      link->ConnectTo(url->host ? url->host : "", url->port && *url->port ? url->port : "23", "");
      FrontEndLoadSkin(nullptr, nullptr, 0);
      return;
    }
    case kUrlIrc: {
      IrcClient* link = new IrcClient;
      SetCurrentClientLink(link);
      // Unlike telnet, which falls back to port 23, this kind has no default: a missing host or
      // port closes the connection.
      if (!(url->host && *url->host && url->port && *url->port)) {
        c->Close(nullptr);
        return;
      }
      link->serverName = url->host;
      UserKeyStore& keys = TheKeyStore();
      const char* key = keys.KeyName(keys.currentKey);
      // The nick is the name of the selected key, or empty when it has none.
      link->nick = key ? key : "";
      SocketPin pin(link);
      link->ConnectTo(url->host, url->port, "");
      FrontEndLoadSkin(nullptr, nullptr, 0);
      return;
    }
    case kUrlWorldFile: OpenWorldFileLink(url); return;
    case kUrlScriptFile: OpenScriptLink(url); return;
    default: c->Close(nullptr); return;
  }
}
