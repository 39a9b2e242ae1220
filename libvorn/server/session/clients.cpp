/*
 * Keeps the server's client records in a table of slots and hands them out by index. A slot is
 * reused once its client has left, so code that may outlive a client pairs the index with the
 * slot's generation. The ckey index, the telnet address index and the player count are derived
 * from record fields, and the Note functions bring them up to date after such a field changes.
 * Removal reports the departure, detaches the link, clears the record, which can run world code,
 * and then frees the slot. While session hooks are installed, lookups go to them and removal does
 * nothing.
 */
#include "libvorn/server/session/clients.h"

#include <strings.h>

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <new>
#include <set>
#include <string>
#include <unordered_map>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/clisock.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/traffic.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/interp/procstate.h"
#include "libvorn/server/session/clientsettings.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/timelib.h"
#include "libvorn/utils/worldrsc.h"

// The test hooks of world code (none in a running server).
SessionHooks* InstalledSessionHooks = nullptr;

namespace {

// count is the number of slots, empty ones included, and live the number of clients in them. The
// slot array grows one at a time and shrinks only when the whole table is freed.
struct ClientTable {
  Link** records = nullptr;
  uint16_t count = 0;
  uint16_t live = 0;
  uint16_t entered = 0;
  int players = 0;                   // records counted as players (see NotePlayerKind)
  std::unordered_multimap<uint32_t, uint16_t> byCkey;   // ckey -> index (see NoteClientCKey)
  // Address (lowered) -> telnet records filed under it, a superset (see NoteTelnetAddress).
  std::unordered_map<std::string, std::set<uint16_t>> telnetsByAddress;
  uint32_t* generations = nullptr;   // per slot; kept over a freed table, so never reused
  uint32_t generationCount = 0;
};

ClientTable& Table() {
  static ClientTable table;
  return table;
}

// The http and world flags rule a record out whatever else is set. Without them one of the kind
// flags or a login key is enough, so a fresh record with neither is not yet a player.
bool IsPlayer(const Link* r) {
  return r && !r->isHttp && !r->isWorld && (r->isCgi || r->isTelnet || r->isFlash || r->loginKey != 0xFFFF);
}

// Searches under filedCkey, not ckey, because ckey may already hold the new value. Several records
// can share a ckey, so the entry with this record's index is the one erased.
void UnfileCKey(ClientTable& t, Link* r) {
  auto range = t.byCkey.equal_range(r->filedCkey);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == r->index) {
      t.byCkey.erase(it);
      break;
    }
  r->filedCkey = 0xFFFF;
}

// Fixed at the first call, so hashes stored and checked later in the same process agree.
uint32_t IdentitySeed() {
  static uint32_t seed = (uint32_t)time(nullptr) ^ 0x9E3779B9u;
  return seed;
}

// 0xFFFF stands for no string. Setting it after the release makes a second call on the same field
// harmless.
void DropString(uint32_t* id) {
  if (*id != 0xFFFF) DecStringRef(*id);
  *id = 0xFFFF;
}

void FreeText(char** text) {
  free(*text);
  *text = nullptr;
}

// An unset id is hashed as an empty text, so 0xFFFF is not looked up in the string table. The
// terminating NUL is not part of the hash.
uint32_t CrcOfString(uint32_t crc, uint32_t id) {
  if (id == 0xFFFF) return ResourceCrc(crc, "", 0);
  const char* text = GetStringText(id);
  return ResourceCrc(crc, text, (int)strlen(text));
}

// Each node leaves the list before its value is cleared, so the list head does not point at a node
// that is being freed.
void FreeHeldValues(Link* r) {
  while (HeldValue* h = r->heldValues) {
    r->heldValues = h->next;
    ClearValue(&h->value);
    free(h);
  }
}

}  // namespace

// The count covers the table's own records; records that installed session hooks serve are
// walked instead.
void NotePlayerKind(Link* r) {
  ClientTable& t = Table();
  // A record that is not in its own table slot is ignored; this covers hook records and those
  // already taken out.
  if (!r || r->index >= t.count || t.records[r->index] != r) return;
  uint8_t player = IsPlayer(r);
  // countedPlayer remembers what the total already includes, so repeated calls for an unchanged
  // record do not count it twice.
  if (player == r->countedPlayer) return;
  t.players += player ? 1 : -1;
  r->countedPlayer = player;
}

// Has to run after each change of ckey, or lookups by ckey miss the record. Ckeys 0 and 0xFFFF are
// not filed, yet filedCkey still takes them, so the next call sees what was noted last.
void NoteClientCKey(Link* r) {
  ClientTable& t = Table();
  if (!r || r->index >= t.count || t.records[r->index] != r || r->filedCkey == r->ckey) return;
  UnfileCKey(t, r);
  if (r->ckey != 0 && r->ckey != 0xFFFF) t.byCkey.emplace(r->ckey, r->index);
  r->filedCkey = r->ckey;
}

// The lowest slot wins when several clients share a ckey: with slots 7 and 3 filed the answer is
// 3. The multimap gives no useful order within a key, hence the minimum, which starts from 0xFFFF
// as both "none" and the largest value.
uint16_t FindClientByCKey(uint32_t ckey) {
  if (ckey == 0 || ckey == 0xFFFF) return 0xFFFF;
  if (InstalledSessionHooks) {
    for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i) {
      Link* r = GetLink(i);
      if (r && r->ckey == ckey) return i;
    }
    return 0xFFFF;
  }
  ClientTable& t = Table();
  uint16_t found = 0xFFFF;
  auto range = t.byCkey.equal_range(ckey);
  for (auto it = range.first; it != range.second; ++it) found = it->second < found ? it->second : found;
#ifndef NDEBUG
  // Debug builds repeat the search by walking the table, which catches a ckey that was changed
  // without NoteClientCKey.
  uint16_t walked = 0xFFFF;
  for (uint16_t i = 0; i < t.count && walked == 0xFFFF; ++i)
    if (t.records[i] && t.records[i]->ckey == ckey) walked = i;
  assert(found == walked);
#endif
  return found;
}

std::vector<uint16_t> ClientsWithCKey(uint32_t ckey) {
  std::vector<uint16_t> found;
  if (ckey == 0xFFFF) return found;
  // The index files no empty key, and records that installed hooks serve are not in it.
  if (InstalledSessionHooks || ckey == 0) {
    for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i)
      if (Link* r = GetLink(i); r && r->ckey == ckey) found.push_back(i);
    return found;
  }
  auto range = Table().byCkey.equal_range(ckey);
  for (auto it = range.first; it != range.second; ++it) found.push_back(it->second);
  // Sorting gives the ascending slot order that the walk above produces by itself.
  std::sort(found.begin(), found.end());
  return found;
}

namespace {

// Lowers ASCII letters alone, so that keys of the map agree with the case-blind comparison in
// IsTelnetFrom.
std::string LoweredAddress(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return s;
}

bool IsTelnetFrom(const Link* r, const char* address) {
  return r && r->isTelnet && r->address != 0xFFFF && !strcasecmp(GetStringText(r->address), address);
}

}  // namespace

// Only adds. An entry under a former address stays behind until CountTelnetsFrom meets it, and the
// set absorbs a repeated call.
void NoteTelnetAddress(Link* r) {
  ClientTable& t = Table();
  if (!r || r->index >= t.count || t.records[r->index] != r || !r->isTelnet || r->address == 0xFFFF) return;
  t.telnetsByAddress[LoweredAddress(GetStringText(r->address))].insert(r->index);
}

// Counts and tidies in one pass: each filed slot is tested against its present record, and one
// that no longer matches is erased. A slot reused by a telnet client from the same address counts
// rightly, since the test looks at the record and not at who filed it.
int CountTelnetsFrom(const char* address) {
  int n = 0;
  if (InstalledSessionHooks) {
    for (uint16_t i = 0, count = ClientSlotCount(); i < count; ++i) n += IsTelnetFrom(GetLink(i), address);
    return n;
  }
  ClientTable& t = Table();
  auto it = t.telnetsByAddress.find(LoweredAddress(address));
  if (it == t.telnetsByAddress.end()) return 0;
  // Records that left, or took another address or kind, are dropped as they are met.
  for (auto i = it->second.begin(); i != it->second.end();) {
    if (IsTelnetFrom(GetLink(*i), address)) ++n, ++i;
    else i = it->second.erase(i);
  }
  if (it->second.empty()) t.telnetsByAddress.erase(it);
  return n;
}

uint32_t CurrentServerTick() { return Life().ticksSinceStart; }

// Null for an empty slot and for any index past the table, which includes 0xFFFF because the table
// stops growing below it.
Link* GetLink(uint16_t index) {
  if (InstalledSessionHooks) return InstalledSessionHooks->GetLink(index);
  ClientTable& t = Table();
  return index < t.count ? t.records[index] : nullptr;
}

// An upper bound for walking the slots, not a number of clients; GetLink may return null for any
// of them.
uint16_t ClientSlotCount() {
  if (InstalledSessionHooks) return InstalledSessionHooks->SlotCount();
  return Table().count;
}

uint16_t LiveClientCount() { return Table().live; }
// Returned by reference, so callers change the counter in place.
uint16_t& EnteredClientCount() { return Table().entered; }

uint32_t ClientGeneration(uint16_t index) {
  Link* r = GetLink(index);
  return r ? r->generation : 0;
}

// The way to find a record again after a call that may have run world code. If slot 4 was left by
// generation 2 and taken by generation 3, asking for 4 with generation 2 gives null and not the
// newcomer.
Link* GetLinkOfGeneration(uint16_t index, uint32_t generation) {
  Link* r = GetLink(index);
  return r && r->generation == generation ? r : nullptr;
}

// With store set the hash is written and the result is true; otherwise the result tells whether
// the hashed fields still match the stored hash. Code that changes such a field checks first, and
// stores anew only if the check passed, so a mismatch is not covered up by the change.
bool LinkIdentityHash(Link* r, bool store) {
  uint32_t crc = ResourceCrc(0xFFFFFFFFu, &r->createdAt, 4);
  uint32_t seed = IdentitySeed();
  crc = ResourceCrc(crc, &seed, 4);
  crc = CrcOfString(crc, r->key);
  crc = CrcOfString(crc, r->ckey);
  crc = CrcOfString(crc, r->loginKey);
  crc = CrcOfString(crc, r->address);
  crc = ResourceCrc(crc, &r->peerAddress, 4);
  crc = ResourceCrc(crc, &r->netConnected, 1);
  crc = ResourceCrc(crc, &r->certWord, 4);
  if (store) r->identityCheck = crc;
  return crc == r->identityCheck;
}

// Overwrites string ids without releasing them, so a used record must go through ClearClientRecord
// first. The generation, the reference count and the removing mark are left alone, since they
// belong to the slot's occupant and not to its login.
void InitClientRecord(Link* r, uint16_t index) {
  FreeText(&r->keyText);
  FreeText(&r->certText);
  FreeText(&r->hubParams);
  r->index = index;
  r->linkSlot = 0xFFFF;
  r->address = r->computerId = 0xFFFF;
  r->peerAddress = r->qorvaVersion = 0;
  r->isCgi = r->isTelnet = r->isFlash = r->isHttp = r->isWorld = 0;
  r->netConnected = r->handshakeFlag = r->noBatch = 0;
  r->state = kClientNew;
  r->certWord = 0;
  r->key = r->ckey = r->loginKey = 0xFFFF;
  r->gender = kPredefNeuter;
  r->resourcesTold = 0;
  r->inactivityCarry = 0;
  r->lastActivity = CurrentServerTick();
  r->silentPeriods = 0;
  r->updateFlags = 3;
  r->refreshMapView = 1;
  r->createdAt = (uint32_t)time(nullptr);
  InitClientViewState(r);
  FreeText(&r->pp);
  r->displayKey = r->loginPath = 0xFFFF;
  r->commandPromptSent = r->commandTextSent = 0xFFFF;
  r->computerIdHash = r->clientId = 0;
  r->issueDay = 0;
  r->clientFlags = r->certDone = r->verified = r->resetPending = r->promptSent = 0;
  r->clientSetting = r->broadcastSerial = 0;
  r->topicQuery = r->topicReply = r->topicMaster = 0;
  r->topicReplyKey = -1;
  r->topicReplyId = 0xFFFF;
  r->topicValues[0] = r->topicValues[1] = 0;
  // These three read the fields set above, so they come last.
  NotePlayerKind(r);
  NoteClientCKey(r);
  LinkIdentityHash(r, true);
}

uint16_t NewClientRecord(uint16_t linkSlot) {
  ClientTable& t = Table();
  uint16_t index = 0;
  while (index < t.count && t.records[index]) ++index;
  if (index == t.count) {
    // The highest index handed out is 0xFFFD, which keeps 0xFFFF free to mean no client.
    if (t.count >= 0xFFFE) {
      ServerPrintf("Server out of memory\n");
      return 0xFFFF;
    }
    auto** grown = (Link**)realloc(t.records, (t.count + 1) * sizeof(Link*));
    if (grown) t.records = grown;
    // The generations outlive a freed table, so they may already cover this slot; growing them
    // again would reset its number to 0.
    if (grown && t.generationCount <= t.count) {
      auto* gens = (uint32_t*)realloc(t.generations, (t.count + 1) * sizeof(uint32_t));
      if (gens) {
        t.generations = gens;
        t.generations[t.count] = 0;
        t.generationCount = t.count + 1u;
      } else {
        // Treated like a failed record array. The larger record array is kept, but count stays as
        // it was, so the extra slot is not used.
        grown = nullptr;
      }
    }
    if (!grown) {
      ServerPrintf("Server out of memory\n");
      return 0xFFFF;
    }
    t.records[t.count] = nullptr;
    ++t.count;
  }
  Link* r = new (std::nothrow) Link;
  if (!r) {
    ServerPrintf("Server out of memory\n");
    return 0xFFFF;
  }
  // The table's own reference, which RemoveClient subtracts again before it erases the others.
  r->refs = 1;
  // Raised before the record is in the table, so the first client of a slot has generation 1 and 0
  // can mean no client.
  r->generation = ++t.generations[index];
  t.records[index] = r;
  InitClientRecord(r, index);
  // Set after the initialization, which resets it to 0xFFFF.
  r->linkSlot = linkSlot;
  ++t.live;
  PlayerCountChanged(CountPlayers());
  RestartTickTimer();
  return index;
}

// Empties the record but leaves it in its slot. World code runs twice here, Del before the fields
// are released and Logout after the record is blank, and either may remove the client.
void ClearClientRecord(uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  uint32_t generation = r->generation;
  Value client = MakeValue(index, kValClient);
  Value mob = r->mob;
  if (r->state == kClientInWorld || r->state == kClientNamedLogin || r->state == kClientRebooting) {
    // Changed before the call, so that a nested clear of the same record does not call Del again.
    r->state = kClientNew;
    Value none = CallProcByName(mob, 0x12, kPredefDel, client, nullptr, 0, nullptr, nullptr);
    ClearValue(&none);
    // Del may have removed this client, so the old pointer is not used until the slot and
    // generation are confirmed.
    r = GetLinkOfGeneration(index, generation);
    if (!r) return;
  }
  // The mob that was bound stays held across its Logout as a counted proc state: a Logout that
  // deletes its own mob (or anything else that does) erases it there, and nothing is released
  // twice.
  CountedProcState bound;
  if (r->mob.type == kValMob) {
    MobRecord* m = GetMob(r->mob.data);
    // A mob that has meanwhile been bound to another client keeps that binding and gets no Logout
    // from here.
    if (m && m->clientIndex == index) {
      // The mob's hold on the client goes with the binding.
      m->clientIndex = 0xFFFF;
      DecClientRef(index);
      bound.held[0] = r->mob;
      IncRefCount(bound.held[0]);
    }
  }
  FreeText(&r->keyText);
  FreeText(&r->certText);
  FreeText(&r->hubParams);
  DropString(&r->address);
  DropString(&r->computerId);
  DropString(&r->key);
  DropString(&r->ckey);
  // ckey is 0xFFFF by now, so this takes the record out of the ckey index.
  NoteClientCKey(r);
  DropString(&r->loginKey);
  NotePlayerKind(r);
  DropString(&r->displayKey);
  DropString(&r->loginPath);
  DropString(&r->commandPromptSent);
  DropString(&r->commandTextSent);
  ClearValue(&r->mob);
  ReleaseClientViewState(r);
  FreeHeldValues(r);
  InitClientRecord(r, index);
  // Last, because Logout may delete the mob or remove the client; r is not touched after it.
  if (bound.held[0].type == kValMob) {
    Value none = CallProcByName(bound.held[0], 0x16, kPredefLogout, bound.held[0], nullptr, 0, nullptr, nullptr);
    ClearValue(&none);
  }
}

// Ends the login but keeps the connection: what belongs to the link is saved, the record is
// cleared, and the saved values are put back.
void ResetClientRecord(uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  uint32_t generation = r->generation;
  // Taken before any field changes, since the clearing stores a new hash of its own.
  bool verified = LinkIdentityHash(r, false);
  char* keyText = r->keyText;
  char* certText = r->certText;
  char* hubParams = r->hubParams;
  // Detached so that the clearing does not free the texts saved above.
  r->keyText = r->certText = r->hubParams = nullptr;
  uint8_t netConnected = r->netConnected, handshake = r->handshakeFlag;
  uint32_t certWord = r->certWord, version = r->qorvaVersion;
  uint8_t resetPending = r->resetPending, isTelnet = r->isTelnet;
  uint16_t linkSlot = r->linkSlot;
  // Idle time survives the reset. At tick 500 with a carry of 40 and the last activity at 450 this
  // gives 90; lastActivity then becomes 500, so at tick 510 the same sum gives 100.
  uint32_t inactivity = CurrentServerTick() + r->inactivityCarry - r->lastActivity;
  ClearClientRecord(index);
  r = GetLinkOfGeneration(index, generation);
  if (!r) {
    // The record is gone, so the detached texts have no other owner left.
    free(keyText), free(certText), free(hubParams);
    return;
  }
  r->keyText = keyText;
  r->certText = certText;
  r->hubParams = hubParams;
  r->netConnected = netConnected;
  r->handshakeFlag = handshake;
  r->certWord = certWord;
  r->qorvaVersion = version;
  r->resetPending = resetPending;
  r->isTelnet = isTelnet;
  // The clearing set isTelnet to 0 and counted the record accordingly, so its kind is noted again.
  NotePlayerKind(r);
  NoteTelnetAddress(r);
  r->linkSlot = linkSlot;
  r->inactivityCarry = inactivity;
  r->lastActivity = CurrentServerTick();
  if (verified) LinkIdentityHash(r, true);
}

namespace {

// The link's traffic joins the finished connections.
void FinishLinkTraffic(uint16_t index) {
  // FillLinkInfo puts the connection kind in extraText; a link without one is not recorded.
  if (ClientSocket* link = ClientLinkOf(index); link && link->traffic.extraText) {
    link->traffic.endTime = time(nullptr);
    AddFinishedConnection(link->traffic);
  }
}

// Clients waiting to be removed. running marks that the queue is being worked off, so a nested
// call leaves the work to the outer one.
struct Departures {
  std::deque<std::pair<uint16_t, uint32_t>> queue;   // index, generation
  GlobalTimer timer;
  bool running = false;
};

Departures& PendingDepartures() {
  // Allocated and not deleted, so it stays usable while static objects are destroyed at exit.
  static auto* d = new Departures;
  return *d;
}

void DeparturesDue(GlobalTimer*) { RunDeferredDepartures(); }

}  // namespace

void BadClientMessage(uint16_t index, const char* format, ...) {
  Link* r = GetLink(index);
  if (!r || r->removing) return;
  // Counts messages that are not printed too; RemoveClient reports how many those were.
  uint32_t n = ++r->badMessages;
  if (n <= kBadMessagesShown) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // Passed as an argument, so percent signs in the finished text are not read as format codes.
    BugPrintf("%s", text);
  }
  // A client in the world is not kicked for this; its further messages merely go unprinted. The
  // kick may free the record, so nothing follows it.
  if (n >= kBadMessagesShown && r->state != kClientInWorld) KickClient(index, 2);
}

// Removes the client later, from a timer, so the caller does not run world code in the middle of
// its own work. If the timer cannot be started the removal happens at once, so the record may be
// gone on return.
void DeferClientRemoval(uint16_t index) {
  Link* r = GetLink(index);
  if (!r || r->removing || InstalledSessionHooks) return;
  FinishLinkTraffic(index);
  // The dead link's slot may serve a new connection before the departure runs.
  r->linkSlot = 0xFFFF;
  Departures& d = PendingDepartures();
  // The generation goes along because the client may leave by another path and its slot be reused
  // before the queue is run.
  d.queue.emplace_back(index, r->generation);
  if (!d.running && !d.timer.IsRunning() && !d.timer.StartNow(DeparturesDue)) RunDeferredDepartures();
}

void RunDeferredDepartures() {
  Departures& d = PendingDepartures();
  // A removal can run world code that defers further clients; they join the queue and the outer
  // loop takes them.
  if (d.running) return;
  d.running = true;
  while (!d.queue.empty()) {
    auto [index, generation] = d.queue.front();
    d.queue.pop_front();
    if (GetLinkOfGeneration(index, generation)) RemoveClient(index);
  }
  d.running = false;
}

void RemoveClient(uint16_t index) {
  ClientTable& t = Table();
  Link* r = GetLink(index);
  if (!r || r->removing || InstalledSessionHooks) return;
  // Set before anything that may run world code, so a nested removal of the same client returns at
  // once.
  r->removing = 1;
  uint32_t generation = r->generation;
  if (r->keyText && *r->keyText) {
    // The hub hears of the player count that changed with the world's next status report.
    PlayerConnection(r->keyText, 0);
    SendHubStatus(false);
  }
  if (r->isWorld) PlayerConnection(r->address != 0xFFFF ? GetStringText(r->address) : "localhost", 32);
  if (r->badMessages > kBadMessagesShown)
    ServerPrintf("%lu more bad messages from %s were not shown\n", (unsigned long)(r->badMessages - kBadMessagesShown),
                 r->keyText && *r->keyText ? r->keyText : r->address != 0xFFFF ? GetStringText(r->address) : "");
  // Has to come before the link is detached, while its traffic record can still be reached.
  FinishLinkTraffic(index);
  DetachClientLink(index);
  ClearClientRecord(index);
  r = GetLinkOfGeneration(index, generation);
  if (r) {
    // References other than the table's own: with refs at 3, two remain and are erased below.
    uint32_t remaining = r->refs > 0 ? (uint32_t)(r->refs - 1) : 0;
    // The slot is emptied before the record is deleted, so GetLink gives null while the remaining
    // references are erased.
    t.records[index] = nullptr;
    // Adjusted by hand, because NotePlayerKind ignores a record that is no longer in its slot.
    if (r->countedPlayer) --t.players;
    UnfileCKey(t, r);
    delete r;
    if (remaining) EraseObject(MakeValue(index, kValClient), remaining);
  }
  if (t.live) --t.live;
  PlayerCountChanged(CountPlayers());
  AfterClientRemoved();
}

int CountPlayers() {
  if (InstalledSessionHooks) {
    int n = 0;
    for (uint16_t i = 0, c = ClientSlotCount(); i < c; ++i) n += IsPlayer(GetLink(i));
    return n;
  }
#ifndef NDEBUG
  // Debug builds recount the table, which catches a kind flag or login key changed without
  // NotePlayerKind.
  int n = 0;
  ClientTable& t = Table();
  for (uint16_t i = 0; i < t.count; ++i) n += IsPlayer(t.records[i]);
  assert(n == t.players);
#endif
  return Table().players;
}

bool AnyPlayer() { return CountPlayers() > 0; }

void NotePlayerKind(uint16_t index) { NotePlayerKind(GetLink(index)); }

// The first match decides, so a telnet client with a login key is still "telnet". The names are
// literals, so FillLinkInfo can store the pointer without a copy.
const char* ConnectionKindName(uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return nullptr;
  if (r->isTelnet) return "telnet";
  if (r->isCgi) return "cgi";
  if (r->isHttp) return "http";
  if (r->isFlash) return "flash";
  if (r->isWorld) return "world";
  if (r->loginKey != 0xFFFF) return "mirrowen";
  return nullptr;
}

void FillLinkInfo(uint16_t index) {
  Link* r = GetLink(index);
  ClientSocket* link = ClientLinkOf(index);
  if (!r || !link) return;
  TrafficRecord& t = link->traffic;
  t.SetAddressText(r->address != 0xFFFF && IsLiveString(r->address) ? GetStringText(r->address) : nullptr);
  t.SetNameText(r->loginKey != 0xFFFF && IsLiveString(r->loginKey) ? GetStringText(r->loginKey) : nullptr);
  t.number = r->peerAddress;
  t.extraText = ConnectionKindName(index);
}

void SetClientAddress(uint16_t index, const char* text) {
  Link* r = GetLink(index);
  if (!r) return;
  bool verified = LinkIdentityHash(r, false);
  uint32_t id = text && *text ? AddString(text) : 0xFFFF;
  // The new id is referenced before the old one is dropped, so setting the same address again
  // cannot release the string in between.
  if (id != 0xFFFF) IncStringRef(id);
  DropString(&r->address);
  r->address = id;
  NoteTelnetAddress(r);
  if (verified) LinkIdentityHash(r, true);
}

// Takes over the caller's reference to v: it is either stored in the list or cleared. A value
// already held is not added twice; its tick is renewed, which extends its stay.
void HoldValueForClient(uint16_t index, Value v) {
  Link* r = GetLink(index);
  if (!r) {
    ClearValue(&v);
    return;
  }
  for (HeldValue* h = r->heldValues; h; h = h->next)
    if (h->value.type == v.type && h->value.data == v.data) {
      ClearValue(&v);
      h->tick = CurrentServerTick();
      return;
    }
  auto* node = (HeldValue*)malloc(sizeof(HeldValue));
  if (!node) {
    static bool reported = false;
    if (!reported) ServerPrintf("Out of memory.\n");
    reported = true;
    ClearValue(&v);
    return;
  }
  *node = {v, CurrentServerTick(), r->heldValues};
  r->heldValues = node;
}

void ExpireHeldValues(uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  uint32_t lag = WorldTickLagMs();
  // About 100 seconds expressed in ticks: at 100 ms per tick that is 1000. A lag of 0 is taken as
  // 1 to avoid dividing by zero.
  uint32_t limit = 100000 / (lag ? lag : 1);
  uint32_t now = CurrentServerTick();
  // The ticks are unsigned, so now - limit would wrap to a huge number early on and expire
  // everything.
  if (now < limit) return;
  // p points at the link that leads to the current node, so the head and later nodes are unlinked
  // alike. With now at 5000 and a limit of 1000, a value of tick 3999 goes and one of tick 4000
  // stays.
  for (HeldValue** p = &r->heldValues; *p;) {
    HeldValue* h = *p;
    if (h->tick < now - limit) {
      *p = h->next;
      ClearValue(&h->value);
      free(h);
    } else {
      p = &h->next;
    }
  }
}

void KickClient(uint16_t index, uint16_t reason) {
  if (InstalledSessionHooks) {
    InstalledSessionHooks->KickClient(index, reason);
    return;
  }
  if (!GetLink(index)) return;
  NetMsg msg = KickMessage(reason);
  // Sent before the removal, which detaches the link. The caller's record pointer must not be used
  // after a kick.
  SendMsgToClient(&msg, index);
  RemoveClient(index);
}

NetMsg KickMessage(uint16_t reason) {
  NetMsg msg(kMsgKick);
  msg.PutShort(reason);
  return msg;
}

void SendIdleProbe(uint16_t index) {
  NetMsg msg(kMsgPing);
  SendMsgToClient(&msg, index);
}

void FreeClientTable() {
  ClientTable& t = Table();
  // count is read afresh each time round, because a removal can run world code.
  for (uint16_t i = 0; i < t.count; ++i)
    if (t.records[i]) RemoveClient(i);
  // Frees what RemoveClient declined, such as a record already being removed.
  for (uint16_t i = 0; i < t.count; ++i) {
    if (t.records[i] && t.records[i]->countedPlayer) --t.players;
    delete t.records[i];
  }
  t.byCkey.clear();
  t.telnetsByAddress.clear();
  // The generations are kept, so records of a later table do not repeat the numbers of this one.
  free(t.records);
  t.records = nullptr;
  t.count = t.live = 0;
}
