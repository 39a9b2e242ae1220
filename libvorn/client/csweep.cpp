// The usage sweep: marks everything the client still refers to, frees the appearances, mobs, objs
// and areas that nothing refers to (telling the server which appearances went), and unloads idle
// icons. Also the marks used by other parts and the release of every client table.
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "libvorn/client/cappear.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/cflick.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/csend.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/frontend.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"

namespace {

// Set while the closure runs: appearances that become live are queued to mark what they hold.
std::vector<uint32_t>* closureQueue = nullptr;

void MarkAppearance(uint32_t id) {
  ClientAppearance* a = ClientAppearanceByIndex(id);
  // An appearance already live is skipped, so each is queued once at most and the closure ends
  // even if appearances refer to each other in a circle.
  if (!a || (a->state & kAppearanceLive)) return;
  a->state |= kAppearanceLive;
  // Renewed only when the mark goes from clear to set. An appearance that was found in use
  // therefore gets a new grace period after its last reference goes.
  a->usedTick = ClientTickCount;
  if (closureQueue) closureQueue->push_back(id);
}

// What a live appearance holds alive: its overlays, underlays and referenced appearances.
void MarkHeld(const ClientAppearance* a) {
  for (uint16_t i = 0; i < a->overlayCount; i++) MarkAppearance(a->overlays[i]);
  for (uint16_t i = 0; i < a->underlayCount; i++) MarkAppearance(a->underlays[i]);
  // A reference slot holds an appearance id only when its kind is 2; other kinds are not followed.
  for (int i = 0; i < 3; i++)
    if (a->refKinds[i] == 2) MarkAppearance(a->refIds[i]);
}

void MarkValue(ClientValue v) { ClientMarkInUse(v.type, v.datum); }

void MarkIdList(const ClientIdList& list, uint8_t type) {
  for (uint16_t i = 0; i < list.count; i++) ClientMarkInUse(type, list.ids[i]);
}

void MarkCell(const ClientMapCell& cell) {
  MarkAppearance(cell.shownAppearance);
  MarkAppearance(cell.appearance);
  ClientMarkInUse(kCvArea, cell.area);
}

// Also frees the pages left empty, so that the table holds what its entries need.
template <class Delete>
void DeleteUnusedAtoms(ClientAtomTable& table, Delete remove) {
  uint32_t unused = 0;
  for (uint32_t i : table.Ids())
    if (!(table[i]->flags & kAtomInUse)) unused++;
  // Up to 32 unused things are left in place; from 33 on, all of them are deleted.
  if (unused > 32) {
    for (uint32_t i : table.Ids())
      if (!(table[i]->flags & kAtomInUse)) remove(i);
  }
  table.ReleaseEmptyPages();
}

}  // namespace

// Has the signature of ClientMarkFn, so it can be handed to other parts as their marking callback.
// Other types and ids that are not found are ignored. For a mob, obj or area it marks only the
// thing itself; the sweep marks their appearances in a separate step.
void ClientMarkInUse(uint8_t type, uint32_t id) {
  switch (type) {
    case kCvMob:
    case kCvObj:
      if (ClientAtom* atom = ClientAtomByRef(type, id)) atom->flags |= kAtomInUse;
      break;
    case kCvArea:
      if (ClientArea* area = ClientAreaByIndex(id)) area->flags |= 0x04;
      break;
    case kCvAppearance:
      MarkAppearance(id);
      break;
    default:
      break;
  }
}

void ClientMarkAllMobsNew() {
  for (uint32_t i : ClientMobTable.Ids())
    if (ClientAtom* atom = ClientMobTable[i]; atom->id != kClientNone) atom->flags |= kAtomNew;
}

void ClientMarkAllAppearancesRequested() {
  for (uint32_t i : ClientAppearanceTable.Ids())
    if (ClientAppearance* a = ClientAppearanceTable[i]; a->id != kClientNone) a->state |= kAppearanceRequested;
}

void ClientSendReleasedAppearances() {
  // For these versions nothing is freed either, since the server could not be told which ids went.
  if (setupVersion <= 280) return;
  // The body is a plain run of ids at the current id width, with no count in front.
  NetMsg msg(kMsgAppearancesReleased);
  uint32_t count = 0;
  for (uint32_t i : ClientAppearanceTable.IdsDescending()) {
    // Relies on the live marks being up to date: whatever lacks the mark is freed, so this belongs
    // after the closure in ClientSweepUnused.
    if (ClientAppearanceTable[i]->state & kAppearanceLive) continue;
    ClientFreeAppearance(i);
    ClientPutId(&msg, i);
    count++;
  }
  ClientAppearanceTable.ReleaseEmptyPages();
  // If everything was live, no message goes out.
  if (count) ClientSendMsg(&msg);
}

void ClientSweepUnused() {
  // 1. The counters of what came since the last sweep.
  ClientAppearancesSinceSweep = 0;
  ClientIconsSinceSweep = 0;

  // 2. What was made or used within the grace period stays; everything else starts unmarked.
  uint32_t now = ClientTickCount;
  // Two seconds in ticks: at 1 tick per 100 ms that is 20 ticks.
  uint32_t grace = 20u * ClientTickLag.ticks_per_100ms;
  for (uint32_t i : ClientAppearanceTable.Ids()) {
    ClientAppearance* a = ClientAppearanceTable[i];
    // The unsigned subtraction stays right when the tick counter wraps: now 5 and created
    // 0xfffffffe give an age of 7.
    bool recent = now - a->createdTick < grace || now - a->usedTick < grace;
    if (recent) a->state |= kAppearanceLive;
    else a->state &= (uint8_t)~kAppearanceLive;
  }
  ClientIconClearUseMarks();
  for (ClientAtomTable* table : {&ClientMobTable, &ClientObjTable}) {
    for (uint32_t i : table->Ids()) {
      ClientAtom* atom = (*table)[i];
      // A thing with a map position or linked into a cell counts as used without any other
      // reference. The rest must be reached from the roots or the cell records below.
      if (atom->x != -1 || atom->nextInCell != kClientNone) atom->flags |= kAtomInUse;
      else atom->flags &= (uint8_t)~kAtomInUse;
    }
  }
  // 0x04 is the in-use bit of an area. Areas get no grace period, so each must be marked again in
  // this sweep.
  for (uint32_t i : ClientAreaTable.Ids()) ClientAreaTable[i]->flags &= ~0x04u;

  // 3. The roots.
  ScreenListMark(ClientMarkInUse);
  MarkAppearance(ClientAppearanceId);
  ClientMarkInUse(kCvMob, ClientPlayerMob);
  MarkValue(ClientEyeValue);
  MarkStatValues(ClientMarkInUse);
  FrontEndMarkInUse(ClientMarkInUse);
  MarkIdList(ClientIdLists[kIdListEyeMobs], kCvMob);
  MarkIdList(ClientIdLists[kIdListEyeObjs], kCvObj);
  MarkIdList(ClientIdLists[kIdListInventory], kCvObj);
  MarkIdList(ClientIdLists[kIdListContents], kCvObj);
  for (uint32_t i = 0, n = ClientKeyListCount(); i < n; i++) ClientMarkInUse(kCvMob, ClientKeyListAt(i));

  // 4. What the things, cells, lists, flicks, images and effects show.
  for (ClientAtomTable* table : {&ClientMobTable, &ClientObjTable}) {
    // This covers every thing, even those deleted in step 7, so their appearances can go in a
    // later sweep at the earliest.
    for (uint32_t i : table->Ids()) {
      const ClientAtom* atom = (*table)[i];
      MarkAppearance(atom->appearance);
      MarkAppearance(atom->shownAppearance);
    }
  }
  for (uint32_t i : ClientAreaTable.Ids()) {
    const ClientArea* area = ClientAreaTable[i];
    MarkAppearance(area->appearance);
    MarkAppearance(area->shownAppearance);
  }
  if (ClientWindow.cells) {
    // A negative window size counts as 0, and the size is then limited to what is allocated, which
    // keeps the index below inside the array. Cells are stored column by column: with 10 allocated
    // rows, column 2, row 3 is cell 23.
    uint32_t cols = ClientMap.windowWidth < 0 ? 0 : (uint32_t)ClientMap.windowWidth;
    uint32_t rows = ClientMap.windowHeight < 0 ? 0 : (uint32_t)ClientMap.windowHeight;
    if (cols > ClientWindow.allocatedCols) cols = ClientWindow.allocatedCols;
    if (rows > ClientWindow.allocatedRows) rows = ClientWindow.allocatedRows;
    for (uint32_t c = 0; c < cols; c++)
      for (uint32_t r = 0; r < rows; r++) MarkCell(ClientWindow.cells[c * ClientWindow.allocatedRows + r]);
  }
  // Runs from the end so that removing a record does not disturb the indexes still to be visited.
  for (uint32_t i = ClientCellRecords.count; i-- > 0;) {
    const ClientCellRecord& r = *ClientCellRecords.records[i];
    // A dropped record of another level with no flick is no longer needed. It goes before its
    // contents are marked, so it keeps nothing alive, and r must not be used after the removal.
    if (r.dropped && r.z != (uint16_t)ClientMap.level && r.cell.flick == kClientNone) {
      ClientRemoveCellRecordAt(i);
      continue;
    }
    for (uint32_t k = 0; k < r.objs.size; k++) ClientMarkInUse(kCvObj, r.objs[k]);
    for (uint32_t k = 0; k < r.mobs.size; k++) ClientMarkInUse(kCvMob, r.mobs[k]);
    MarkCell(r.cell);
  }
  ClientAppearanceListsMark(ClientMarkInUse);
  ClientFlicksMark(ClientMarkInUse);
  for (uint32_t slot = 0; slot < ClientImageTable.count; slot++)
    if (const ClientImage* image = ClientImageAt(slot)) MarkAppearance(image->appearance);
  for (uint32_t i = 0; i < ClientMovingEffectTable.count; i++) {
    if (const ClientMovingEffect* e = ClientMovingEffectByIndex((uint16_t)i)) {
      ClientMarkInUse(e->ownerKind, e->owner);
      MarkAppearance(e->appearance);
    }
  }

  // 5. The closure through overlays, underlays and referenced appearances.
  std::vector<uint32_t> queue;
  // The queue starts with all live appearances, because those kept by the grace period or marked
  // by the roots have not had their overlays and references followed yet.
  for (uint32_t i : ClientAppearanceTable.Ids())
    if (ClientAppearanceTable[i]->state & kAppearanceLive) queue.push_back(i);
  closureQueue = &queue;
  while (!queue.empty()) {
    uint32_t id = queue.back();
    queue.pop_back();
    // MarkHeld pushes newly live appearances onto the same queue. If A has overlay B and B has
    // underlay C, handling A queues B, and handling B queues C.
    if (const ClientAppearance* a = ClientAppearanceByIndex(id)) MarkHeld(a);
  }
  // The queue is a local variable, so the pointer has to be cleared before it goes out of scope;
  // later marks would otherwise write to a dead vector.
  closureQueue = nullptr;

  // 6. Icons of live appearances stay; unmarked appearances go when there are enough of them.
  uint32_t unmarked = 0;
  for (uint32_t i : ClientAppearanceTable.Ids()) {
    const ClientAppearance* a = ClientAppearanceTable[i];
    // Has to follow the closure, or the icons of overlays and underlays would miss their use mark
    // and could be unloaded in step 8.
    if (a->state & kAppearanceLive) ClientIconMarkUsed(a->icon);
    else unmarked++;
  }
  // The same limit as for things: up to 32 unmarked appearances wait for a later sweep.
  if (unmarked > 32) ClientSendReleasedAppearances();

  // 7. Unused things, when there are enough of a kind.
  DeleteUnusedAtoms(ClientMobTable, ClientDeleteMob);
  DeleteUnusedAtoms(ClientObjTable, ClientDeleteObj);
  uint32_t unusedAreas = 0;
  for (uint32_t i : ClientAreaTable.Ids())
    if (!(ClientAreaTable[i]->flags & 0x04)) unusedAreas++;
  if (unusedAreas > 32) {
    for (uint32_t i : ClientAreaTable.Ids())
      if (!(ClientAreaTable[i]->flags & 0x04)) ClientFreeArea(i);
  }
  ClientAreaTable.ReleaseEmptyPages();

  // 8. Icons idle for 300 seconds of ticks.
  ClientUnloadIdleIcons(3000u * ClientTickLag.ticks_per_100ms);
}

// Empties the tables whatever the use marks say. Unlike the sweep, it does not send the server a
// list of released appearances.
void ClientClearTables() {
  for (uint32_t i : ClientMobTable.Ids()) ClientDeleteMob(i);
  ClientMobTable.ReleaseArray();
  for (uint32_t i : ClientObjTable.Ids()) ClientDeleteObj(i);
  ClientObjTable.ReleaseArray();
  for (uint32_t i : ClientAreaTable.Ids()) ClientFreeArea(i);
  ClientAreaTable.ReleaseArray();
  for (uint32_t i : ClientAppearanceTable.Ids()) ClientFreeAppearance(i);
  ClientAppearanceTable.ReleaseArray();
  for (uint32_t i = 0; i < ClientVerbTable.count; i++) {
    // Slots may be empty. A verb owns its three texts and its argument list, so these are freed
    // before the verb itself.
    if (ClientVerb* verb = ClientVerbTable[i]) {
      free(verb->name);
      free(verb->description);
      free(verb->category);
      verb->args.Free();
      free(verb);
    }
  }
  ClientVerbTable.ReleaseArray();
  ClientFreeMovingEffects();
  ClientMovingEffectTable.ReleaseArray();
  ClientFreeIconMovies();
  ClientFreeImages();
  ClientFreeAppearanceLists();
  ClientFreeAllFlicks();
  ClientKeyedAppearancesClear();
  // The counters describe the tables just emptied, so they start again from 0 with them.
  ClientAppearancesSinceSweep = 0;
  ClientIconsSinceSweep = 0;
  ClientAppearancesCreated = 0;
}
