/*
 * Runs the server's end of a framed connection, from the client record made on accept to its
 * removal. Incoming messages enter HandleMsg, which deals with handshakes, transfers and goodbyes
 * and passes the rest on by client index. Outgoing ones go through SendMsgToClient to the link's
 * WriteMsg, which first brings the client's resource list up to date. Record and link find each
 * other through linkSlot and clientIndex, and 0xFFFF in either means they are separated. A write
 * can take the connection down, so code that goes on afterwards holds a reference and looks the
 * record up again.
 */
#include "libvorn/server/session/slink.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/net/filexfer.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/protocol.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/net/srvsock.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/login.h"
#include "libvorn/server/session/output.h"
#include "libvorn/server/session/telnet.h"
#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/timelib.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// The second draw is shifted and mixed in so that the top bits vary even when RandomInt returns
// only non-negative values.
uint32_t RandomWord() { return (uint32_t)RandomInt() ^ ((uint32_t)RandomInt() << 16); }

// Whether the peer is this machine's loopback (a waiting server on the same machine).
bool IsLoopbackPeer(const char* address) {
  in_addr a{};
  // In host order the first octet is the top byte, so the whole 127 block counts as loopback. Null
  // or text that is not IPv4 gives false.
  return address && inet_pton(AF_INET, address, &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// Host byte order; null and text that is not IPv4 both give 0, so callers can't tell a failure
// from the all-zero address.
uint32_t IPv4Number(const char* text) {
  in_addr a{};
  if (!text || inet_pton(AF_INET, text, &a) != 1) return 0;
  return ntohl(a.s_addr);
}

// The timer owns one reference to the link, taken in New. offerTimer is cleared before the offer
// so that a link going down during it does not give that reference back a second time, and Release
// comes last because it may free the link.
void OfferTelnetTimer(int id, void* data) {
  auto* link = static_cast<ServerSideLink*>(data);
  if (link->offerTimer == id) link->offerTimer = -1;
  link->OfferTelnet();
  link->Release();
}

struct ConnectAttempt {
  uint32_t address;
  time_t when;
};
// In order of arrival, which GuardDenialOfService relies on to find the oldest attempt of an
// address.
std::vector<ConnectAttempt>& Attempts() {
  static std::vector<ConnectAttempt> list;
  return list;
}

time_t SystemClock() { return time(nullptr); }

}  // namespace

time_t (*DosGuardClock)() = SystemClock;
void ResetDosGuard() { Attempts().clear(); }

GoodbyeNotice& PendingGoodbye() {
  static GoodbyeNotice notice;
  return notice;
}

ServerSideLink::ServerSideLink(uint16_t index) : clientIndex(index) { connectTime = (uint32_t)time(nullptr); }

// Never deleted, and its clientIndex stays 0xFFFF: it has no client record and serves only to have
// New called on it.
ServerSideLink& ServerSideLink::Prototype() {
  static ServerSideLink* prototype = new ServerSideLink;
  return *prototype;
}

// The record comes first, so a refused record (0xFFFF) leaves no link to undo. The login bounds
// are set before the link is returned and stay until LiftLoginBounds.
ClientSocket* ServerSideLink::New(uint16_t slot, ServerSocket*) {
  uint16_t index = NewClientRecord(slot);
  if (index == 0xFFFF) return nullptr;
  auto* link = new ServerSideLink(index);
  link->inboundLimit = kPreLoginFrameLimit;
  ClientSocket::SetInboundPoolLimit(kPreLoginInputPool);
  link->SetInboundPooled(true);
  // A silent connection is offered telnet after 2 seconds, whether or not the tick runs.
  if (WorldFlags & kWorldUsesCommand) {
    // This reference belongs to the timer. If the timer can't be added it is given back here,
    // otherwise by OfferTelnetTimer or Event_NetDown, whichever comes first.
    link->Retain();
    if (!TimerTable::Add(&link->offerTimer, 2, 10000, kTimerOneShot, OfferTelnetTimer, link)) link->Release();
  }
  return link;
}

uint32_t ClientOutputLimit() {
  long long n = atoll(GetConfigValue("client-output-limit", "", kConfigQorva));
  // Less than a few frames could not carry a world's start.
  if (n <= 0) return kDefaultClientOutputLimit;
  // Clamped at both ends: a setting of 1000 becomes 65536, and one above kNetMsgMaxBody becomes
  // kNetMsgMaxBody. Text without a number reads as 0 and has already taken the default.
  return n < 65536 ? 65536u : n > kNetMsgMaxBody ? (uint32_t)kNetMsgMaxBody : (uint32_t)n;
}

void ServerSideLink::Event_OutputOverflow() {
  Link* r = GetLink(clientIndex);
  const char* who = r && r->keyText && *r->keyText ? r->keyText : GetAddressText() ? GetAddressText() : "";
  ServerPrintf("Dropped the connection of %s: more than %lu bytes of its output unread\n", who,
               (unsigned long)outputLimit);
}

// Must stand being run repeatedly, since RestartClientLinks calls it on links that are already up;
// each run reads the output limit afresh.
void ServerSideLink::Event_NetUp() {
  if (descriptor >= 0) SocketLib::SetDelay(descriptor, false);
  delayMode = 1;
  outputLimit = ClientOutputLimit();
  SetClientAddress(clientIndex, GetAddressText());
  if (Link* r = GetLink(clientIndex)) {
    r->netConnected = 1;
    r->peerAddress = IPv4Number(GetAddressText());
  }
}

// Members are still read after the timer's reference is released, so the caller must hold one of
// its own.
void ServerSideLink::Event_NetDown() {
  if (offerTimer != -1) {
    TimerTable::Remove(offerTimer);
    offerTimer = -1;
    Release();
  }
  uint16_t index = clientIndex;
  // Cleared before the removal, so a second down event, or one raised by the removal itself, finds
  // no record and returns.
  clientIndex = 0xFFFF;
  if (index == 0xFFFF) return;
  // Found dead by a write: the writer (a broadcast, a proc) is still on the stack.
  if (SendDepth() > 0)
    DeferClientRemoval(index);
  else
    RemoveClient(index);
}

void ServerSideLink::Event_DecodeFailed() {
  Link* r = GetLink(clientIndex);
  if (!r) return;
  bool deleted = false;
  if (r->ckey != 0xFFFF) {
    char name[512];
    // The entry is named by the ckey, a dot and certWord in hex: ckey "bob" with certWord 31 gives
    // "bob.1f". The configuration is saved only when an entry was really deleted.
    snprintf(name, sizeof name, "%s.%lx", GetStringText(r->ckey), (unsigned long)r->certWord);
    if (GetConfig(name, kConfigSauth, kConfigUser)) {
      deleted = DeleteConfig(name, kConfigSauth);
      if (deleted) SaveConfig();
    }
  }
  BugPrintf("Network connection for %s shutting down due to read error. (%d,%d)\n", r->keyText ? r->keyText : "",
            (int)r->state, deleted ? 1 : 0);
  NetMsg msg(kMsgKick);
  msg.PutShort(11);
  WriteMsg(&msg);
}

void ServerSideLink::HandleMsg(NetMsg* msg) {
  // Any message, even one refused below, shows that the peer speaks the binary protocol and so
  // stops the telnet offer.
  messageSeen = 1;
  Link* r = GetLink(clientIndex);
  switch (msg->type) {
    case kMsgKick: KickClient(clientIndex, 0); break;
    case kMsgHello: HandleVersion(msg); break;
    case kMsgWorldHello: HandleWorldHello(msg); break;
    case kMsgPushedFile:
    case kMsgOfferedFile:
    case kMsgTopicFile:
    case kMsgResourceFile:
    case kMsgClientFile:
      // Transfers only for players in the world (or a world link's own requests).
      if (!r || (r->state != kClientInWorld && !r->isWorld)) {
        BadClientMessage(clientIndex, "Unexpected transfer message %hu before login\n", (unsigned short)msg->type);
        break;
      }
      // An incoming topic file counts as activity and restarts the inactivity count; the other
      // transfer types do not.
      if (msg->type == kMsgTopicFile) {
        r->lastActivity = CurrentServerTick();
        r->inactivityCarry = 0;
      }
      if (msg->type == kMsgResourceFile || msg->type == kMsgClientFile)
        HandleFileAck(msg, 1);
      else
        ReceiveFilePacket(msg);
      break;
    case kMsgCertificate: HandleCertificate(msg); break;
    case kMsgGoodbyeRequest: HandleGoodbyeRequest(msg); break;
    // The client takes its leave: it gets the server's goodbye and its record goes.
    case kMsgGoodbye: SendGoodbye(clientIndex); break;
    default: HandleClientMessage(msg, clientIndex); break;
  }
}

// Only a record in the new state is served, so a repeated hello can't change the key or the
// sequence of a running connection.
void ServerSideLink::HandleVersion(NetMsg* msg) {
  Link* r = GetLink(clientIndex);
  if (!r || r->state != kClientNew) return;
  uint32_t cur = 0, version = 0, needed = 0, seed = 0;
  uint16_t first = 0;
  msg->GetLong(version, cur);
  msg->GetLong(needed, cur);
  msg->GetLong(seed, cur);
  bool seqOff = sequenceMode == kSeqOff;
  if (seqOff) msg->GetShort(first, cur);
  clientVersion = version;
  peerVersion = version;
  scrambleKey = seed;
  // The key is seed + version + needed * 65536: seed 100, version 400 and needed 2 give 131572.
  scrambleKey += version + (needed << 16);
  uint32_t minimum = WorldCtx() && WorldCtx()->resources ? WorldCtx()->resources->minClientVersion : 0;
  if (version < kLowestClientVersion || version < minimum) {
    KickClient(clientIndex, 5);
    return;
  }
  if (needed > kServerVersion) {
    KickClient(clientIndex, 4);
    return;
  }
  if (seqOff) {
    // Sequence checking starts only after both version tests have passed, from the number that the
    // hello carried when the mode was off.
    sequenceNumber = first;
    sequenceMode = batchAllowed ? kSeqReceiveDone : kSeqReceive;
    stepVersion = version < kServerVersion ? version : kServerVersion;
  }
  r->state = kClientVersionDone;
  r->qorvaVersion = version;
  NetMsg reply(kMsgHello);
  reply.PutLong(kServerVersion);
  reply.PutLong(kLowestClientVersion);
  reply.PutByte(IsPortFixed() ? 1 : 0);
  reply.PutByte(1);
  reply.PutByte(1);
  r->handshakeFlag = 1;
  (void)RandomWord();
  // Words that fail the test are written too, so the filler varies in length and its end is marked
  // by the first word that passes.
  uint32_t w;
  do {
    w = RandomWord();
    reply.PutLong(w);
  } while (!HelloWordPasses(w, kHelloFillAdd1, kHelloFillMask1));
  uint32_t delta;
  // Drawn again when it would bring the key to 0, so the key set after the reply is never 0.
  do delta = RandomWord();
  while (scrambleKey + delta == 0);
  reply.PutLong(delta);
  // A running sum that starts from needed: each word written is the one before it plus a new draw,
  // up to the first that passes.
  uint32_t sum = needed;
  do {
    sum += RandomWord();
    reply.PutLong(sum);
  } while (!HelloWordPasses(sum, kHelloFillAdd2, kHelloFillMask2));
  // Writing the reply can remove the client and let its slot be taken again, so the record is
  // looked up afterwards by index and generation, while Retain keeps the link itself alive.
  uint16_t index = clientIndex;
  uint32_t generation = r->generation;
  Retain();
  WriteMsg(&reply);
  // The peer learns delta from the reply, so the reply has to be written while the key still lacks
  // it. Batching likewise starts only after the reply.
  scrambleKey += delta;
  Link* still = GetLinkOfGeneration(index, generation);
  if (still && !still->noBatch) batchEnabled = batchAllowed = 1;
  Release();
}

void ServerSideLink::HandleWorldHello(NetMsg* msg) {
  Link* r = GetLink(clientIndex);
  if (!r) return;
  r->isWorld = 1;
  NotePlayerKind(r);
  addressCheckOn = 1;
  if (banned) return;
  // CheckAddressBan has already run the refusal when it returns true, so nothing more is sent from
  // here.
  if (!addressChecked && CheckAddressBan()) return;
  FillLinkInfo(clientIndex);
  uint32_t cur = 0, version = 0, needed = 0;
  msg->GetLong(version, cur);
  msg->GetLong(needed, cur);
  clientVersion = version;
  // 2: the peer needs a newer server; 1: the peer's version is 275 or lower; 0: accepted. The
  // first test wins when both apply.
  uint8_t verdict = needed > kServerVersion ? 2 : version <= 275 ? 1 : 0;
  // Keeps the last two words, and next ends on the older one. For words A, B, C the slots hold C
  // and B and next is 1, so source is B, the second to last. With fewer than two words source is
  // 0.
  uint32_t slots[2] = {0, 0};
  int next = 0;
  uint32_t w;
  while (cur + 4 <= msg->length && msg->GetLong(w, cur)) {
    slots[next] = w;
    next ^= 1;
  }
  uint32_t source = slots[next];
  scrambleKey = source ^ kWorldHelloMask1;
  uint32_t R;
  do R = RandomWord();
  while (R == 0);
  scrambleKey ^= kWorldHelloMask2;
  NetMsg reply(kMsgWorldHello);
  reply.PutByte(verdict);
  reply.PutLong(kServerVersion);
  // The two low bits of the key pick which of the four words carries R: a key ending in binary 10
  // puts it in the third. The others are random.
  for (uint32_t i = 0; i < 4; ++i) reply.PutLong(i == (scrambleKey & 3) ? R + kWorldHelloAddend : RandomWord());
  // Adds between zero and four more random words, so the reply's length varies.
  for (int i = 0; i < 4; ++i)
    if (RandomInt() & 1) reply.PutLong(RandomWord());
  Retain();
  WriteMsg(&reply);
  // R becomes the key only once the reply that carries it has been written. A refused peer gets
  // the reply too, and with it the verdict, before the link shuts.
  scrambleKey = R;
  if (verdict) {
    Shutdown();
  } else {
    // A world's link carries exports: whole savefiles.
    LiftLoginBounds(clientIndex);
    PlayerConnection(GetAddressText() && *GetAddressText() ? GetAddressText() : "localhost", 33);
  }
  Release();
}

void ServerSideLink::HandleCertificate(NetMsg* msg) {
  Link* r = GetLink(clientIndex);
  if (!r) return;
  if (r->state != kClientCertWait) {
    BadClientMessage(clientIndex, "Unexpected certificate (%hu)\n", (unsigned short)r->state);
    return;
  }
  // The state moves on before the certificate is handled, so a second one is refused by the test
  // above.
  r->state = kClientCertCheck;
  HandleClientCertificate(msg, clientIndex);
}

void ServerSideLink::PollPrompt() { OfferTelnet(); }

// False only when the world does not take telnet. When no telnet link can be had, because the
// address already has five or no slot is free, the connection is shut and the answer is still
// true.
bool ServerSideLink::SwitchToTelnetClient(const char* text, const char* bytes, uint32_t count) {
  SocketPin pin(this);
  if (!(WorldFlags & kWorldUsesCommand)) {
    Shutdown();
    return false;
  }
  const char* address = GetAddressText() ? GetAddressText() : "";
  int telnets = CountTelnetsFrom(address);
  ServerSocket* port = WorldPortSocket(false);
  uint16_t slot = telnets < 5 && port ? port->AddLocalLink(&TelnetLink::TelnetPrototype()) : kNoLinkSlot;
  if (slot == kNoLinkSlot) {
    Shutdown();
    return true;
  }
  auto* telnet = static_cast<TelnetLink*>(port->GetLink(slot));
  // Descriptor and address are saved before this link lets go of the socket, so that the Close at
  // the end does not take it from the telnet link.
  int fd = descriptor;
  std::string peer = address;
  ReleaseDescriptor();
  // The bytes already read are handed over before Attach, so the telnet link has them when it
  // starts.
  if (text) telnet->terminator = text;
  if (bytes && count) telnet->raw.assign(bytes, count);
  uint16_t old = clientIndex;
  clientIndex = 0xFFFF;
  telnet->Attach(fd, peer.c_str());
  if (old != 0xFFFF) RemoveClient(old);
  Close();
  return true;
}

void ServerSideLink::HandleGoodbyeRequest(NetMsg* msg) {
  // Only a waiting server on this machine may ask for the hand-over.
  if (!IsLoopbackPeer(GetAddressText())) {
    BadClientMessage(clientIndex, "Goodbye request from %s ignored\n", GetAddressText() ? GetAddressText() : "");
    return;
  }
  uint32_t cur = 0, token = 0, port = 0;
  msg->GetLong(token, cur);
  msg->GetLong(port, cur);
  GoodbyeNotice& g = PendingGoodbye();
  g.token = (int32_t)token;
  g.port = (uint16_t)port;
  UseLocalAddress();
  // The notice owns its address text, so the one from an earlier request is freed before the new
  // copy is stored.
  free(g.address);
  g.address = GetAddressText() ? strdup(GetAddressText()) : nullptr;
  Close();
}

// A client in the world is told of new resources before the message itself goes out, as the
// message may refer to them. The updates come back through this method, and reentry keeps them
// from starting another catch-up.
bool ServerSideLink::WriteMsg(NetMsg* msg) {
  Link* r = GetLink(clientIndex);
  if (r && r->state == kClientInWorld && !reentry && msg->type != kMsgResourceList && WorldCtx() && WorldCtx()->resources) {
    reentry = 1;
    // The resource-list catch-up; a pass that tells nothing more ends it.
    uint32_t total = WorldCtx()->resources->Count();
    while (r && r->resourcesTold < total) {
      uint32_t before = r->resourcesTold;
      SendResourceListUpdate(clientIndex);
      // Looked up again because sending the update may have removed the client.
      r = GetLink(clientIndex);
      if (!r || r->resourcesTold == before) break;
    }
    reentry = 0;
  }
  return ClientSocket::WriteMsg(msg);
}

void ServerSideLink::OfferTelnet() {
  if (messageSeen || telnetOffered || !(WorldFlags & kWorldUsesCommand)) return;
  if ((uint32_t)time(nullptr) < connectTime + 2) return;
  telnetOffered = 1;
  static const unsigned char offer[] = "\b\b(Hit enter to continue.)\xff\xfc\x01\xff\xfd\x1f\r\n";
  // Sent as plain bytes, not as a message, and without the literal's closing zero byte.
  QueueOutput(offer, sizeof offer - 1);
}

// Only a passed check is remembered, in addressChecked. A banned address is looked up again on
// each call, while the banned flag keeps the refusal to a single run.
bool ServerSideLink::CheckAddressBan() {
  Link* r = GetLink(clientIndex);
  if (!r) return false;
  uint32_t ip = IPv4Number(GetAddressText());
  if (ip == 0x7F000001u) ip = 0;
  if (HostBanMatchesAddress(ip)) {
    if (!banned) {
      banned = 1;
      RefuseBannedAddress();
    }
    return true;
  }
  addressChecked = 1;
  return false;
}

void ServerSideLink::RefuseBannedAddress() {
  // The kick and the shutdown may drop other references to the link. The record is read before the
  // kick, which may remove it.
  Retain();
  if (Link* r = GetLink(clientIndex)) {
    if (r->keyText) PlayerConnection(r->keyText, 4);
    if (r->isWorld) PlayerConnection(GetAddressText() && *GetAddressText() ? GetAddressText() : "localhost", 36);
  }
  KickClient(clientIndex, 10);
  Shutdown();
  Release();
}

void LiftLoginBounds(uint16_t index) {
  if (ClientSocket* link = ClientLinkOf(index)) {
    link->inboundLimit = 0;
    link->SetInboundPooled(false);
  }
}

// None also for a record whose link was detached, since DetachClientLink sets linkSlot to 0xFFFF.
ClientSocket* ClientLinkOf(uint16_t index) {
  Link* r = GetLink(index);
  ServerSocket* s = WorldPortSocket(false);
  if (!r || !s || r->linkSlot == 0xFFFF) return nullptr;
  return s->GetLink(r->linkSlot);
}

namespace {
int g_sendDepth = 0;
}

int SendDepth() { return g_sendDepth; }

// Replies that a link writes directly do not pass here and do not raise the depth, so a link that
// goes down in one has its record removed at once.
void SendMsgToClient(NetMsg* msg, uint16_t index) {
  if (Life().loading) return;
  if (InstalledSessionHooks) {
    InstalledSessionHooks->SentToClient(index, msg);
    return;
  }
  if (ClientSocket* link = ClientLinkOf(index)) {
    ++g_sendDepth;
    link->WriteMsg(msg);
    --g_sendDepth;
  }
}

bool QueueUploadToClient(uint16_t index, FileSender* sender) {
  if (!sender) return false;
  // Holds the sender for the length of the call; on a false return, letting go of it frees a
  // sender that nobody else holds.
  FileSenderPin pin(sender);
  if (InstalledSessionHooks) return GetLink(index) && InstalledSessionHooks->QueuedUpload(index, sender);
  ClientSocket* link = ClientLinkOf(index);
  if (!GetLink(index) || !link) return false;
  link->QueueUpload(sender);
  return true;
}

FileSender* RequestFileFromClient(uint16_t index, uint32_t id, uint16_t type) {
  if (!GetLink(index)) return nullptr;
  if (InstalledSessionHooks) {
    InstalledSessionHooks->RequestedDownload(index, id, type);
    return nullptr;
  }
  WorldResources* w = WorldCtx() ? WorldCtx()->resources : nullptr;
  ClientSocket* link = ClientLinkOf(index);
  if (!w || !link) return nullptr;
  ResourceCache* cache = nullptr;
  w->FindIndexAndCache(id, &cache);
  // A file the world lacks is stored where the world adds files while it runs.
  if (!cache) cache = w->hasDynamic ? &w->dynamicCache : &w->mainCache;
  return link->RequestDownload(cache, type, id, kNoFilePart, nullptr);
}

// The link is fetched before linkSlot is cleared, since it is found through that slot. Held output
// is flushed first, and clientIndex is cleared before the shutdown so that the down event does not
// remove the record.
void DetachClientLink(uint16_t index) {
  Link* r = GetLink(index);
  ClientSocket* link = ClientLinkOf(index);
  if (!r) return;
  r->linkSlot = 0xFFFF;
  if (!link) return;
  link->FlushHeld();
  static_cast<ServerSideLink*>(link)->clientIndex = 0xFFFF;
  link->Shutdown();
}

void FlushClientLink(uint16_t index) {
  if (ClientSocket* link = ClientLinkOf(index)) link->FlushHeld();
}

bool ClientHasUnsentOutput(uint16_t index) {
  if (InstalledSessionHooks) return InstalledSessionHooks->HasUnsentOutput(index);
  ClientSocket* link = ClientLinkOf(index);
  return link && link->HasUnsentOutput();
}

void RestartClientLinks() {
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i)
    if (ClientSocket* link = ClientLinkOf(i)) link->Event_NetUp();
}

void ConnectLocalClient(ClientSocket* peer) {
  ServerSocket* s = WorldPortSocket(true);
  if (!s || !peer) return;
  uint16_t slot = s->AddLocalLink(&ServerSideLink::Prototype());
  if (slot == kNoLinkSlot) return;
  ClientSocket* link = s->GetLink(slot);
  // Marked as local before the two ends are joined, so whatever the joining sets off already sees
  // the flag.
  if (Link* r = GetLink(static_cast<ServerSideLink*>(link)->clientIndex)) r->isLocal = 1;
  link->ConnectLocal(peer);
  peer->ConnectLocal(link);
}

// Refuses an index without a record. The machine's own addresses are never counted.
bool GuardDenialOfService(uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return true;
  const char* peer = r->address != 0xFFFF ? GetStringText(r->address) : "";
  const char* own = SocketLib::GetLocalAddress();
  WorldRecord* w = WorldCtx() ? WorldCtx()->resources : nullptr;
  const char* external = w && w->internet_address != 0xFFFF ? GetStringText(w->internet_address) : nullptr;
  if (!*peer || !strcmp(peer, "127.0.0.1") || (own && !strcasecmp(peer, own)) ||
      (external && !strcasecmp(peer, external)))
    return false;
  uint32_t address = IPv4Number(peer);
  time_t now = DosGuardClock();
  // Starts at 1 for the present attempt, which is added to the list only at the end and only when
  // it is let through.
  int count = 1;
  time_t first = -1;
  auto& list = Attempts();
  size_t keep = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    // Drops attempts of every address older than 10 seconds, closing the gaps in place, so the
    // list holds no more than that window.
    if (now - list[i].when > 10) continue;
    list[keep++] = list[i];
    if (list[i].address == address) {
      ++count;
      if (first == -1) first = list[i].when;
    }
  }
  list.resize(keep);
  // True when the oldest attempt still in the window is at most 4 seconds old, meaning that they
  // all came in a burst.
  bool recent = first != -1 && now - first <= 4;
  if (count == 20 && recent) ServerPrintf("Possible denial of service attempt from %s\n", peer);
  // With 99 earlier attempts the count is 100: that bans if the oldest was 3 seconds ago, but if
  // it was 8 seconds ago the ban waits for a count of 200.
  if (count >= 100 && (recent || count >= 200)) {
    ServerPrintf("Banned IP address %s for this session for denial of service attempt\n", peer);
    unsigned long session = (unsigned long)HostSessionId();
    char name[300], params[100];
    // The ban's name and parameters both carry the session id: session 7 gives "!7!$" followed by
    // the peer's address, and "flags=1&pid=7".
    snprintf(name, sizeof name, "!%lu!$%s", session, peer);
    snprintf(params, sizeof params, "flags=%d&pid=%lu", 1, session);
    SetHostBan(name, params);
    return true;
  }
  list.push_back({address, now});
  return false;
}
