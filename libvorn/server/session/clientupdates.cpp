/*
 * Brings a graphical client's picture of the world up to date by comparing copies kept on its link
 * with the present state and sending only the differences. Counter arithmetic first decides
 * whether the client is due, then the screen, stat and inventory, map and end-of-view steps run in
 * that order. List differences work in two halves: a sync marks entries as seen or changed, and
 * the writer uses up those marks, so a sync must come before each write. The link is looked up
 * again by generation after steps that may end it.
 */
#include "libvorn/server/session/clientupdates.h"

#include "libvorn/builder/value.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/appearancemsgs.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/output.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/appearancelookup.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/viewitems.h"
#include "libvorn/server/world/valueset.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// A message 118 body holds records until it reaches this size.
constexpr uint32_t kScreenMessageLimit = 1008;

// The first byte of a record in message 118. In the code that picks one, 0 means that the entry
// needs no record.
enum ScreenRecord : uint8_t { kScreenRemoved = 1, kScreenAdded = 2, kScreenUpdated = 3 };

// The search for an id starts at its position in the chain, so an entry that has moved back is
// missed and added again. With the list A, B and the chain B, A, B is found at 1, A is sought from
// 1 on and appended, and the old A stays unseen until the writer removes it, which leaves B, A.
template <uint32_t (*Next)(uint32_t), uint32_t (*AppearanceOf)(uint32_t)>
bool SyncList(std::vector<ListEntry>* list, uint32_t first) {
  bool changed = false;
  for (ListEntry& e : *list) e.flags &= ~kListEntrySeen;
  size_t i = 0;
  // No chain can hold more things than there are objs and mobs, so this bound ends the walk even
  // if the links form a circle.
  uint32_t guard = World().objs.Count() + World().mobs.Count();
  for (uint32_t id = first; id != 0xFFFF && guard--; id = Next(id), ++i) {
    uint32_t appearance = AppearanceOf(id);
    size_t at = i;
    while (at < list->size() && (*list)[at].id != id) ++at;
    if (at < list->size()) {
      ListEntry& e = (*list)[at];
      if (at != i) changed = true;
      if (e.appearance != appearance) {
        AssignAppearanceId(&e.appearance, appearance);
        e.flags |= kListEntryChanged;
        changed = true;
      }
      e.flags |= kListEntrySeen;
      continue;
    }
    ListEntry e{id, 0xFFFF, kListEntryChanged | kListEntrySeen};
    AssignAppearanceId(&e.appearance, appearance);
    list->push_back(e);
    changed = true;
  }
  for (const ListEntry& e : *list)
    if (!(e.flags & kListEntrySeen)) changed = true;
  return changed;
}

}  // namespace

bool SyncObjList(std::vector<ListEntry>* list, uint32_t firstObj) {
  return SyncList<NextObj, ObjAppearance>(list, firstObj);
}

bool SyncMobList(std::vector<ListEntry>* list, uint32_t firstMob) {
  return SyncList<NextMob, MobAppearance>(list, firstMob);
}

// Uses the marks of the last sync: unseen entries leave the list and changed marks are cleared, so
// a second call without a sync would write the same entries no more. Both counts are put as 0 and
// filled in once known.
void WriteIdAppearanceDiff(uint16_t index, std::vector<ListEntry>* list, NetMsg* msg) {
  uint32_t countAt = msg->length;
  msg->PutShort(0);
  uint16_t removed = 0;
  // Going from the back keeps the positions still to be visited valid while entries are erased.
  for (size_t i = list->size(); i-- > 0;) {
    ListEntry& e = (*list)[i];
    if (e.flags & kListEntrySeen) continue;
    msg->PutLong(e.id);
    ReleaseAppearanceId(&e.appearance);
    list->erase(list->begin() + (ptrdiff_t)i);
    ++removed;
  }
  msg->PutShort(removed, countAt);
  countAt = msg->length;
  msg->PutShort(0);
  uint16_t changed = 0;
  for (ListEntry& e : *list) {
    if (!(e.flags & kListEntryChanged)) continue;
    e.flags &= ~kListEntryChanged;
    if (e.appearance != 0xFFFF) SendAppearanceToClient(index, e.appearance, false, true);
    msg->PutLong(e.id);
    msg->PutLong(e.appearance);
    ++changed;
  }
  msg->PutShort(changed, countAt);
}

// Walks the mirror once, writing records, deleting nodes that are gone and clearing the marks of
// those handled, so a walk that stops early does not repeat them.
bool SendScreenChanges(uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return true;
  uint32_t generation = r->generation;
  NetMsg m(kMsgScreenList);
  uint32_t kept = 0;
  // The mirror's bits: 0x1 seen in this sync, 0x2 new, 0x4 appearance changed.
  for (ScreenMirrorNode** at = &r->screenMirror.head; *at;) {
    ScreenMirrorNode* n = *at;
    bool present = n->flags & 0x1;
    // An entry that is both new and gone was never told to the client, so it is dropped without a
    // record.
    uint8_t code = !present ? (n->flags & 0x2 ? 0 : kScreenRemoved)
                   : n->flags & 0x2 ? kScreenAdded : n->flags & 0x4 ? kScreenUpdated : 0;
    if (code) {
      // The size is tested before a record begins, so no record is split between messages, though
      // the last one may carry the message past the limit.
      if (m.length >= kScreenMessageLimit) {
        SendMsgToClient(&m, index);
        m.Clear();
        if (!(r = GetLinkOfGeneration(index, generation))) return true;
        if (ClientHasUnsentOutput(index)) {
          // This bit makes the client's next turn do the screen step whatever its turn number is.
          r->updateFlags |= 0x2;
          return false;
        }
      }
      m.PutByte(code);
      // The short is filled in afterwards with the message length behind the record, which is
      // where the next record begins.
      uint32_t nextAt = m.length;
      m.PutShort(0);
      if (code == kScreenRemoved) {
        // A removal names a position, not a value: of A, B, C with B gone, one entry is kept
        // before it, so the record holds 1 and a count of 1.
        m.PutLong(kept);
        m.PutShort(1);
      } else {
        PutClientValueRef(&m, n->value, index);
      }
      m.PutShort((uint16_t)m.length, nextAt);
    }
    if (!present) {
      *at = n->next;
      delete n;
      continue;
    }
    n->flags &= ~0x6;
    ++kept;
    at = &n->next;
  }
  if (m.length) SendMsgToClient(&m, index);
  return true;
}

uint8_t& ClientUpdatePass() {
  static uint8_t pass = 0;
  return pass;
}

void UpdateGraphicalClient(uint16_t index, uint8_t pass) {
  Link* r = GetLink(index);
  if (!r) return;
  uint32_t generation = r->generation;
  uint32_t p = r->updatePeriod ? r->updatePeriod : 1;
  // With index 5 and period 4, pass 3 gives 8, so the client is due and t is 2; at pass 4 it is
  // skipped.
  if ((index + pass) % p) return;
  uint32_t t = (index + pass) / p;
  if (t % 16 == 0 || (r->updateFlags & 0x2)) {
    r->updateFlags &= ~0x2;
    if (SyncScreenMirror(r->screenMirror, MakeValue(index, kValClientScreen)) && !SendScreenChanges(index)) return;
    if (!(r = GetLinkOfGeneration(index, generation))) return;
  }
  if (t % 8 == 0) {
    r->updateFlags &= ~0x1;
    RunClientStat(index);
    if (!(r = GetLinkOfGeneration(index, generation))) return;
    // Read after the stat run, since that code may have given the client another mob. Without a
    // mob both chains are empty and the client's lists drain.
    Value mob = r->mob;
    uint32_t firstObj = mob.type == kValMob ? FirstObjInside(kValMob, mob.data) : 0xFFFF;
    uint32_t firstMob = mob.type == kValMob ? FirstMobInside(kValMob, mob.data) : 0xFFFF;
    // Both syncs must run before the test, as a change in either list writes the differences of
    // both.
    bool objs = SyncObjList(&r->inventoryObjs, firstObj);
    bool mobs = SyncMobList(&r->inventoryMobs, firstMob);
    if (objs || mobs) {
      NetMsg m(kMsgInventory);
      WriteIdAppearanceDiff(index, &r->inventoryObjs, &m);
      if (!(r = GetLinkOfGeneration(index, generation))) return;
      WriteIdAppearanceDiff(index, &r->inventoryMobs, &m);
      SendMsgToClient(&m, index);
    }
  } else if (r->updateFlags & 0x1) {
    r->updateFlags &= ~0x1;
    RunClientStat(index);
  }
  if (!(r = GetLinkOfGeneration(index, generation))) return;
  if (World().maxx > 0 && World().maxy > 0) {
    UpdateClientMap(index);
    if (!(r = GetLinkOfGeneration(index, generation))) return;
  }
  if (!r->viewSent) {
    NetMsg m(kMsgViewDone);
    SendMsgToClient(&m, index);
    r->viewSent = 1;
  }
}

void HandleResourceLookup(NetMsg* msg, uint16_t index) {
  if (!GetLink(index)) return;
  WorldResources* world = WorldCtx() ? WorldCtx()->resources : nullptr;
  NetMsg reply(kMsgResourceLookup);
  uint32_t cur = 0;
  while (cur < msg->length) {
    const char* name = msg->GetString(cur);
    uint32_t found = world ? world->FindIndexByName(name) : 0xFFFFFFFF;
    // The name is echoed before its index, so the client can match answers to its requests by
    // name.
    reply.PutString(name);
    reply.PutLong(found == kNoResourceIndex ? 0xFFFFFFFF : found);
  }
  SendMsgToClient(&reply, index);
}
