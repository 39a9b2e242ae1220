// The client's state report: what it asks of the server (definitions of the ids it met without
// knowing them, resource downloads by priority) and its changed preference flags; the check for
// atoms left standing on crowded cells; the world's resource list (14), the indexes of web
// resources (119), and the hand-over of a loaded resource to the front end.
#include "libvorn/client/creport.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "libvorn/client/catommsg.h"
#include "libvorn/client/cappear.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/cresource.h"
#include "libvorn/client/csend.h"
#include "libvorn/client/cview.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/vornclient.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/debugio.h"

// Asks the server for what the client lacks and handles the resource lists that arrive. Wants are
// flag bits on table entries, with ClientStateDirty as the signal; ClientSendStateReport walks the
// tables, clears the bits as it writes the ids, and sends a message per kind. BasePriority weighs
// resources both when a list arrives and when a report picks downloads. ClientCheckFarAtoms feeds
// the same path by marking atoms as new again.
uint8_t ClientFlagsLastSent = 0;
// 0 means no check is pending; another value advances with each ClientCheckFarAtoms call.
uint8_t ClientFarAtomCountdown = 0;

namespace {

constexpr uint32_t kNeededNow = kIconEntryWanted | kIconEntrySound | kIconEntryReferenced;

// One id list message (103, 12, 11, 61, 133) at the id width; sent when not empty.
class IdList {
public:
  explicit IdList(uint16_t type) : msg(type) {}
  void Add(uint32_t id) {
    ClientPutId(&msg, id);
    any = true;
  }
  void Send() {
    if (any) ClientSendMsg(&msg);
  }
  NetMsg msg;
  bool any = false;
};

}  // namespace

namespace {

// The priority by type and media flags, and whether the entry gains 10 (a font, or needed now).
int BasePriority(const ClientResource* e, bool* boosted) {
  // The top bit is not part of the kind and is masked off first.
  uint8_t type = e->type & 0x7F;
  int priority;
  switch (type) {
    case 1: priority = (effectiveFlags & 0x04) ? 2 : 0; break;
    case 2: priority = (effectiveFlags & 0x08) ? 1 : 0; break;
    case 14: priority = 1; break;
    case 3:
    case 5:
    case 6:
    case 11:
    case 12:
    case 13: priority = (effectiveFlags & 0x02) ? 3 : 0; break;
    case 0:
    case 7:
    case 8:
    case 9:
    case 10: priority = 0; break;
    default:
      BugPrintf("Unrecognized file type: %hu.\n", (unsigned short)e->type);
      priority = 0;
      break;
  }
  *boosted = type == 14 || (priority && (e->flags & kNeededNow));
  // With its preference bit set, type 3 gives 3, or 13 when needed now; type 14 gives 11. A kind
  // that is turned off stays at 0 even when needed, since the boost requires a nonzero priority.
  return *boosted ? priority + 10 : priority;
}

}  // namespace

// 0 means do not download. An unboosted entry also needs server downloads on and, unless all
// resources are wanted, an index below the limit; a boosted one skips both tests.
int ClientResourcePriority(uint32_t index, const ClientResource* e) {
  bool boosted;
  int priority = BasePriority(e, &boosted);
  if (priority && !boosted && !(ClientDownloadFromServer && (ClientAllResources || index < ClientDownloadLimit))) return 0;
  return priority;
}

// Changed preference flags go out even when nothing is marked dirty; the rest waits for the mark.
void ClientSendStateReport() {
  bool loggedIn = ClientPlayerMob != kClientNone;
  if (!loggedIn && !(ClientServerVersion > 401 && ClientResourceListCount > 0)) return;
  if (effectiveFlags != ClientFlagsLastSent) {
    ClientFlagsLastSent = effectiveFlags;
    NetMsg flags(kMsgClientCaps);
    flags.PutByte(effectiveFlags);
    ClientSendMsg(&flags);
  }
  if (!ClientStateDirty) return;
  // Cleared before the work, so a mark set by one of the calls below can remain for a later
  // report.
  ClientStateDirty = 0;
  if (CurrentClientState && CurrentClientState->pending.length) {
    NetMsg& pending = CurrentClientState->pending;
    ClientSendMsg(&pending);
    // Emptied but kept at its type; otherwise the next report would send the same contents again.
    pending.Init(pending.type);
  }

  // Resource downloads: the wanted entries of the highest priority, none while a transfer runs.
  std::vector<uint32_t> chosen;
  // With priorities 2, 13, 3 and 13, the first 13 discards the 2, the 3 is passed over, and both
  // 13s are requested.
  int best = 0;
  for (uint32_t i = 0; i < ClientResourceTable.count; i++) {
    ClientResource* e = ClientResourceTable[i];
    if (!e) continue;
    if (!(e->flags & kIconEntryRequested)) {
      if (e->flags & kIconEntryDownloading) {
        // The requested bits are still set at this point, so the discarded entries stay wanted.
        chosen.clear();
        break;
      }
      continue;
    }
    int priority = ClientResourcePriority(i, e);
    if (!priority) {
      ClientDropRequired(i);
      continue;
    }
    if (priority > best) {
      best = priority;
      chosen.clear();
    }
    if (priority == best) chosen.push_back(i);
  }
  if (!chosen.empty()) {
    // Older worlds take one resource per request.
    if (setupVersion < 303) chosen.resize(1);
    NetMsg want(kMsgWantResources);
    for (uint32_t i : chosen) {
      // Cleared just for entries that go into this message; the others are left for a later
      // report.
      ClientResourceTable[i]->flags &= ~kIconEntryRequested;
      want.PutLong(i);
    }
    ClientSendMsg(&want);
  }
  ClientResourcesReceived();

  // The lists are filled first and sent below in a fixed order. Clearing the bit while adding the
  // id makes one want produce one request.
  IdList lists(kMsgWantAppearanceLists), appearances(kMsgWantAppearances), mobs(kMsgWantMobs), objs(kMsgWantObjs),
      areas(kMsgWantAreas);
  for (uint32_t i : ClientAppearanceListTable.Ids())
    if (ClientAppearanceList* l = ClientAppearanceListTable[i]; l->flags & kAppearanceListWanted) {
      l->flags &= (uint8_t)~kAppearanceListWanted;
      lists.Add(i);
    }
  for (uint32_t i : ClientAppearanceTable.Ids())
    if (ClientAppearance* a = ClientAppearanceTable[i]; a->state & kAppearanceRequested) {
      a->state &= (uint8_t)~kAppearanceRequested;
      appearances.Add(i);
    }
  for (uint32_t i : ClientMobTable.Ids())
    if (ClientAtom* a = ClientMobTable[i]; a->flags & kAtomNew) {
      a->flags &= (uint8_t)~kAtomNew;
      mobs.Add(i);
    }
  for (uint32_t i : ClientObjTable.Ids())
    if (ClientAtom* a = ClientObjTable[i]; a->flags & kAtomNew) {
      a->flags &= (uint8_t)~kAtomNew;
      objs.Add(i);
    }
  for (uint32_t i : ClientAreaTable.Ids())
    if (ClientArea* a = ClientAreaTable[i]; a->flags & 0x02) {
      a->flags &= ~0x02u;
      areas.Add(i);
    }
  NetMsg verbs(kMsgWantVerbs);
  // Verb indexes travel as 16 bits, so the loop stops before 0xFFFF.
  for (uint32_t i = 0; i < ClientVerbTable.count && i < 0xFFFF; i++)
    if (ClientVerb* v = ClientVerbByIndex((uint16_t)i); v && (v->flags & kClientVerbPending)) {
      v->flags &= ~kClientVerbPending;
      verbs.PutShort((uint16_t)i);
    }
  lists.Send();
  appearances.Send();
  mobs.Send();
  objs.Send();
  areas.Send();
  if (verbs.length) ClientSendMsg(&verbs);
}

namespace {

// Marks 1 the atoms of the table that another atom names as the next in its cell.
void MarkNamedAsNext(const ClientAtomTable& table, ClientIdMarks* named) {
  named->Reset(table);
  for (uint32_t i : table.Ids())
    if (uint8_t* mark = named->Of(table[i]->nextInCell)) *mark = 1;
}

// Finds atoms that share a cell with others but hang in no chain: no next, no predecessor and no
// holder. Such an atom is marked new, so the state report asks for its definition again.
void CheckFar(ClientAtomTable& table, bool mobs) {
  if (!table.count) return;
  ClientIdMarks named;
  MarkNamedAsNext(table, &named);
  int16_t gx = mobs ? ClientMap.mobGridX : ClientMap.objGridX, gy = mobs ? ClientMap.mobGridY : ClientMap.objGridY;
  for (uint32_t i : table.IdsDescending()) {
    ClientAtom* a = table[i];
    if (a->x < 0 || (a->flags & kAtomUnplaced)) continue;
    int x = a->x - gx, y = a->y - gy;
    // Positions outside the 16-bit grid range keep a count of 0 and are skipped. With a grid
    // origin of 10, x 12 becomes 2 and is counted, while x 8 becomes -2.
    uint32_t count = 0;
    if (x >= 0 && y >= 0 && x <= 0xFFFF && y <= 0xFFFF)
      count = mobs ? ClientMobCountAt((uint16_t)x, (uint16_t)y) : ClientObjCountAt(a->x, a->y, nullptr);
    if (count <= 1) continue;
    if (a->nextInCell != kClientNone || *named.Of(i) || a->holder != kClientNone) continue;
    a->flags |= kAtomNew;
    ClientMarkStateDirtyFlag();
  }
}

}  // namespace

void ClientCheckFarAtoms() {
  if (!ClientFarAtomCountdown) return;
  // Compares the old value: starting from 1, four calls return here and the fifth runs the check.
  if (ClientFarAtomCountdown++ != 5) return;
  ClientFarAtomCountdown = 0;
  CheckFar(ClientMobTable, true);
  CheckFar(ClientObjTable, false);
  if (ClientStateDirty) ClientSendStateReport();
}

// ---- the world's resource list and web resources ----

void ClientMsgResourceList(NetMsg* msg) {
  ClientResourceListCount++;
  if (ClientResourceListCount == 1) ClientRequired.announce = 1;
  ClientRequired.waiting = 1;
  uint32_t cur = 0;
  int required = 0, available = 0;
  while (!msg->error && cur < msg->length) {
    uint32_t id = 0;
    uint8_t type = 0;
    msg->GetLong(id, cur);
    msg->GetByte(type, cur);
    if (msg->error) break;
    // The running count across messages is the index, so entries must be registered in the order
    // they arrive.
    uint32_t index = ClientResourcesListed;
    ClientResource* e = ClientRegisterResource(index, id, type);
    if (!e) break;
    ClientResourcesListed++;
    if (e->flags & kIconEntryRequested) {
      bool boosted;
      int priority = BasePriority(e, &boosted);
      // Compares the limit with the size of the table, not with the index: a limit of 100 drops
      // unboosted entries once the table holds 101.
      bool dropped = !ClientDownloadFromServer || (!ClientAllResources && ClientDownloadLimit < ClientResourceTable.count);
      if (!priority || (dropped && !boosted)) ClientDropRequired(index);
      else required++;
    } else {
      available++;
      if ((e->type & 0x7F) == 14 && !(e->flags & kIconEntryDownloading)) ClientDeliverFont(index);
    }
  }
  if (required + available)
    DebugPrintf("Resource list received: %d of %d are already available.\n", available, required + available);
  ClientResourcesReceived();
}

void ClientMsgWebResources(NetMsg* msg) {
  uint32_t cur = 0;
  while (!msg->error && cur < msg->length) {
    const char* url = nullptr;
    uint32_t index = 0;
    msg->GetStringRef(url, cur);
    msg->GetLong(index, cur);
    if (msg->error) break;
    // All ones on the wire is turned into the client's own none value.
    SetUrlResourceIndex(url, index == 0xFFFFFFFFu ? kClientNone : index);
  }
}

bool ClientLoadResource(uint32_t index) {
  ClientResource* e = ClientResourceEntry(index);
  if (!e || (e->flags & kIconEntryDownloading)) return false;
  CacheEntry* entry = nullptr;
  ResourceCache* cache = nullptr;
  FILE* file = nullptr;
  if (!ClientOpenResource(e->id, &entry, &cache, &file, false) || !file) return false;
  uint32_t size = entry ? entry->length : 0;
  VornClient* fe = CurrentFrontEnd();
  if (fe) fe->ResourceReady_CIO((uint16_t)index, e->type, file, size);
  // Released with or without a front end, so ResourceReady_CIO must be done with the file when it
  // returns.
  ClientReleaseResourceFile(file);
  return fe != nullptr;
}

bool LoadResourceFlag(uint16_t resource) { return ClientLoadResource(resource); }
