// Flicks and pending flicks.
#include "libvorn/client/cflick.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "libvorn/client/cappear.h"
#include "libvorn/client/cicons.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cmovie.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/cresource.h"
#include "libvorn/client/ctick.h"
#include "libvorn/utils/debugio.h"

namespace {

// Atoms and cells refer to a flick by its slot number, so a live flick is never moved to another
// slot. A null slot is free for reuse.
ClientFlick** Flicks = nullptr;
uint32_t FlickSlots = 0;
PendingFlick* Pending = nullptr;
// Must match the length of the Pending list: code that links or unlinks a record adjusts it too.
uint32_t PendingCount = 0;

// The length of a tick in tenths of a second: a lag of 50 ms gives 0.5.
float TickTenths() { return (float)ClientTickLag.lag_ms / 100.0f; }

// Null has two meanings: nothing to copy, or no memory. Only the second sets *failed, which is
// never cleared here, so one flag can serve several copies.
uint32_t* CopyIds(const uint32_t* ids, uint16_t count, bool* failed) {
  if (!count || !ids) return nullptr;
  uint32_t* copy = (uint32_t*)malloc(count * sizeof(uint32_t));
  if (!copy) *failed = true;
  else memcpy(copy, ids, count * sizeof(uint32_t));
  return copy;
}

void FreeRecord(ClientFlick* f) {
  free(f->state);
  free(f->overlays);
  free(f->underlays);
  free(f);
}

// Frees the record only; the caller unlinks it and corrects PendingCount.
void FreePending(PendingFlick* p) {
  free(p->state);
  free(p);
}

// A zero tag on either side matches, so only two different nonzero tags fail.
bool TagPasses(const ClientAtom* a, uint16_t tag) { return tag == 0 || a->tag == 0 || a->tag == tag; }

// Starts a flick on an atom as its owner: its appearance's overlays and underlays, and with a state
// name and no icon the appearance's icon too.
uint32_t StartOnAtom(ClientAtom* a, uint32_t icon, const char* state) {
  const ClientAppearance* ap = ClientAppearanceTable[a->appearance];
  if (state && icon == kClientNone && ap) icon = ap->icon;
  uint32_t f = ClientStartFlick(icon, state, 0, a->appearance, ap ? ap->overlayCount : 0, ap ? ap->overlays : nullptr,
                                ap ? ap->underlayCount : 0, ap ? ap->underlays : nullptr);
  // When the start fails this stores kClientNone, leaving the atom free for another flick.
  a->flick = f;
  return f;
}

void FlickOnAtom(uint8_t kind, uint32_t index, uint16_t tag, uint32_t icon, const char* state) {
  ClientAtom* a = ClientAtomByRef(kind, index);
  // An atom that is missing, unplaced or of another tag can't show the flick yet, so the request
  // is queued for ClientAdvanceFlicks.
  if (a && !(a->flags & kAtomUnplaced) && TagPasses(a, tag)) {
    StartOnAtom(a, icon, state);
    return;
  }
  PendingFlick* p = (PendingFlick*)calloc(1, sizeof(PendingFlick));
  char* name = state ? strdup(state) : nullptr;
  // Either allocation may have failed alone; free accepts null, so both are released without
  // telling which.
  if (!p || (state && !name)) {
    free(p);
    free(name);
    ReportOutOfMemory();
    return;
  }
  *p = {kind, index, tag, icon, name, Pending, ClientTickCount};
  // New records go to the head, so the list runs from newest to oldest.
  Pending = p;
  // Bounded: past the limit the oldest (the tail) goes.
  if (++PendingCount > kMaxPendingFlicks) {
    PendingFlick** link = &Pending;
    while ((*link)->next) link = &(*link)->next;
    FreePending(*link);
    *link = nullptr;
    PendingCount--;
  }
}

// The movie of the flick's state in its icon, when the icon is loaded and the state found.
const IconMovie* FlickMovie(const ClientFlick* f) {
  const ClientResource* e = ClientResourceTable[f->icon];
  if (!e || !(e->flags & kIconEntryLoaded)) return nullptr;
  // The icon's own movie is the starting value; the state lookup may replace it when the icon has
  // a state table.
  uint32_t movie = e->movie, image = e->image;
  if (e->stateTable != kClientNone) {
    uint8_t missing = 0;
    ClientFindIconState(e->stateTable, f->state, false, &movie, &image, false, &missing);
  }
  return movie == kClientNone ? nullptr : ClientIconMovieTable[movie];
}

void ForWindowCells(void (*visit)(ClientMapCell&, uint32_t), uint32_t arg) {
  if (!ClientWindow.cells) return;
  uint32_t cols = (uint32_t)(ClientMap.windowWidth < 0 ? 0 : ClientMap.windowWidth);
  uint32_t rows = (uint32_t)(ClientMap.windowHeight < 0 ? 0 : ClientMap.windowHeight);
  // The window's size and the allocated grid can differ, so the smaller of each is walked. A
  // negative window size counts as 0.
  if (cols > ClientWindow.allocatedCols) cols = ClientWindow.allocatedCols;
  if (rows > ClientWindow.allocatedRows) rows = ClientWindow.allocatedRows;
  // Cells lie column by column with allocatedRows as the stride: with 20 allocated rows, column 2,
  // row 3 is cell 43.
  for (uint32_t c = 0; c < cols; c++)
    for (uint32_t r = 0; r < rows; r++) visit(ClientWindow.cells[c * ClientWindow.allocatedRows + r], arg);
}

}  // namespace

ClientFlick* ClientFlickAt(uint32_t index) { return index < FlickSlots ? Flicks[index] : nullptr; }
uint32_t ClientFlickCount() { return FlickSlots; }
PendingFlick* ClientPendingFlicks() { return Pending; }

// Copies the name and both id lists, so the caller keeps its own. Returns the slot, or kClientNone
// with nothing left behind on failure.
uint32_t ClientStartFlick(uint32_t icon, const char* state, uint8_t extraLoops, uint32_t appearance,
                          uint16_t overlayCount, const uint32_t* overlays, uint16_t underlayCount,
                          const uint32_t* underlays) {
  ClientFlick* f = (ClientFlick*)calloc(1, sizeof(ClientFlick));
  if (!f) {
    ReportOutOfMemory();
    return kClientNone;
  }
  ClientRegisterIcon(icon);
  bool failed = false;
  f->icon = icon;
  if (state && !(f->state = strdup(state))) failed = true;
  f->overlays = CopyIds(overlays, overlayCount, &failed);
  // The count drops to 0 without a copy, so loops over the list never read through null.
  f->overlayCount = f->overlays ? overlayCount : 0;
  f->underlays = CopyIds(underlays, underlayCount, &failed);
  f->underlayCount = f->underlays ? underlayCount : 0;
  // Starts one tick early, so the first ClientAdvanceFlicks brings the time to 0 instead of using
  // up part of the first frame.
  f->timeInFrame = f->elapsed = -TickTenths();
  f->extraLoops = extraLoops;
  f->appearance = appearance;
  uint32_t slot = 0;
  while (slot < FlickSlots && Flicks[slot]) slot++;
  if (!failed && slot == FlickSlots) {
    // Grows by 10 slots up to kMaxFlicks. At the limit grown equals FlickSlots, no reallocation is
    // tried, and the start fails as it does without memory.
    uint32_t grown = FlickSlots + 10 > kMaxFlicks ? kMaxFlicks : FlickSlots + 10;
    ClientFlick** bigger = grown > FlickSlots ? (ClientFlick**)realloc(Flicks, grown * sizeof(ClientFlick*)) : nullptr;
    if (!bigger) {
      failed = true;
    } else {
      // New slots must be null, since the search above takes null as free.
      memset(bigger + FlickSlots, 0, (grown - FlickSlots) * sizeof(ClientFlick*));
      Flicks = bigger;
      FlickSlots = grown;
    }
  }
  if (failed) {
    ReportOutOfMemory();
    FreeRecord(f);
    return kClientNone;
  }
  Flicks[slot] = f;
  ClientRedrawFlag = 1;
  return slot;
}

void ClientFlickOnCell(uint16_t x, uint16_t y, uint32_t icon, const char* state) {
  ClientMapCell* cell = ClientCellAt(x, y, (uint16_t)ClientMap.level);
  if (!cell) return;
  const ClientAppearance* ap = nullptr;
  if (state && icon == kClientNone && (ap = ClientAppearanceTable[cell->appearance])) icon = ap->icon;
  cell->flick = ClientStartFlick(icon, state, 0, cell->appearance, ap ? ap->overlayCount : 0,
                                 ap ? ap->overlays : nullptr, ap ? ap->underlayCount : 0, ap ? ap->underlays : nullptr);
}

void ClientFlickOnObj(uint32_t index, uint16_t tag, uint32_t icon, const char* state) {
  FlickOnAtom(kCvObj, index, tag, icon, state);
}

void ClientFlickOnMob(uint32_t index, uint16_t tag, uint32_t icon, const char* state) {
  FlickOnAtom(kCvMob, index, tag, icon, state);
}

void ClientAdvanceFlicks() {
  // link points at the pointer that leads to the current record, so the head and later records are
  // unlinked alike.
  for (PendingFlick** link = &Pending; *link;) {
    PendingFlick* p = *link;
    ClientAtom* a = ClientAtomByRef(p->kind, p->index);
    bool resolved = a && !(a->flags & kAtomUnplaced) && TagPasses(a, p->tag);
    // A request still waiting stays through tick queuedTick + kPendingFlickTicks and is dropped
    // after it. One whose atom has turned up is taken whatever its age.
    if (!resolved && p->queuedTick + kPendingFlickTicks >= ClientTickCount) {
      link = &p->next;
      continue;
    }
    *link = p->next;
    PendingCount--;
    // An atom already showing a flick isn't interrupted; the request is discarded. As the newest
    // comes first, it wins when several wait for one atom.
    if (resolved && a->flick == kClientNone) {
      uint32_t f = StartOnAtom(a, p->icon, p->state);
      if (ClientFlick* started = ClientFlickAt(f)) {
        // Catches up on the time spent waiting: 3 ticks at 50 ms add 1.5, taking the start value
        // from -0.5 to 1.0.
        float ahead = (float)(ClientTickCount - p->queuedTick) * TickTenths();
        started->timeInFrame += ahead;
        started->elapsed += ahead;
      }
    }
    FreePending(p);
  }
  float dt = TickTenths();
  for (uint32_t i = 0; i < FlickSlots; i++) {
    ClientFlick* f = Flicks[i];
    if (!f) continue;
    const IconMovie* m = FlickMovie(f);
    // Without a usable movie the flick ends once its time passes 0. With 100 ms ticks it goes from
    // -1 to 0 and then to 1, so the second advance ends it.
    if (!m || !m->frameCount || !m->frames) {
      f->timeInFrame += dt;
      if (f->timeInFrame > 0) ClientEndFlick(i);
      continue;
    }
    f->timeInFrame += dt;
    f->elapsed += dt;
    // The movie is looked up again on each advance and may now have fewer frames than the stored
    // position.
    if (f->frame >= 0 && (uint32_t)f->frame >= m->frameCount) f->frame = 0;
    // A long tick can pass several frames, and the remainder carries over. With delays 2 and 3 and
    // a time of 4.5 in frame 0, it moves to frame 1 with 2.5 left and stops there.
    while (f->frame >= 0 && f->timeInFrame > 0.000001f && f->timeInFrame >= m->frames[f->frame].delay) {
      ClientRedrawFlag = 1;
      f->timeInFrame -= m->frames[f->frame].delay;
      if ((uint32_t)++f->frame >= m->frameCount) {
        f->frame = 0;
        // With extraLoops 0 the flick ends after its first pass. ClientEndFlick frees f, so the
        // loop must be left at once.
        if (++f->loopsDone > f->extraLoops) {
          ClientEndFlick(i);
          break;
        }
      }
    }
  }
}

// Doesn't touch the atom or cell that holds the index; the callers here clear that themselves.
void ClientFreeFlick(uint32_t index) {
  if (index < FlickSlots && Flicks[index]) {
    FreeRecord(Flicks[index]);
    Flicks[index] = nullptr;
  }
  ClientRedrawFlag = 1;
}

// Looks for the holder among mobs, objs, window cells and cell records, and stops at the first
// found. The flick is freed even if nothing holds it.
void ClientEndFlick(uint32_t index) {
  bool cleared = false;
  for (ClientAtomTable* table : {&ClientMobTable, &ClientObjTable}) {
    for (uint32_t i : table->Ids()) {
      ClientAtom* a = (*table)[i];
      if (a->flick == index) {
        a->flick = kClientNone;
        cleared = true;
        break;
      }
    }
    if (cleared) break;
  }
  if (!cleared && ClientWindow.cells) {
    // Static because the visitor is a plain function pointer and its lambda can't capture; it is
    // reset on each call.
    static bool found;
    found = false;
    ForWindowCells(
        [](ClientMapCell& cell, uint32_t flick) {
          if (!found && cell.flick == flick) {
            cell.flick = kClientNone;
            found = true;
          }
        },
        index);
    cleared = found;
  }
  for (uint32_t i = 0; !cleared && i < ClientCellRecords.count; i++) {
    ClientCellRecord* r = ClientCellRecords.records[i];
    if (r->cell.flick != index) continue;
    r->cell.flick = kClientNone;
    cleared = true;
    // The flick is cleared before the dropped record goes. The loop ends after this, as cleared is
    // set, so changes to the record list don't disturb it.
    if (r->dropped) ClientDropCellRecordAt(i);
  }
  ClientFreeFlick(index);
}

void ClientFreeCellFlicks() {
  ForWindowCells(
      [](ClientMapCell& cell, uint32_t) {
        if (cell.flick != kClientNone) ClientFreeFlick(cell.flick);
        cell.flick = kClientNone;
      },
      0);
}

// Reports each appearance a live flick refers to, its own and those in its copied lists.
void ClientFlicksMark(ClientMarkFn mark) {
  for (uint32_t i = 0; i < FlickSlots; i++) {
    const ClientFlick* f = Flicks[i];
    if (!f) continue;
    mark(kCvAppearance, f->appearance);
    for (uint16_t k = 0; k < f->overlayCount; k++) mark(kCvAppearance, f->overlays[k]);
    for (uint16_t k = 0; k < f->underlayCount; k++) mark(kCvAppearance, f->underlays[k]);
  }
}

void ClientFreePendingFlicks() {
  while (PendingFlick* p = Pending) {
    Pending = p->next;
    FreePending(p);
  }
  PendingCount = 0;
}


void ClientFreeAllFlicks() {
  for (uint32_t i = 0; i < FlickSlots; i++)
    if (Flicks[i]) FreeRecord(Flicks[i]);
  free(Flicks);
  // With no slots left, ClientFlickAt returns null for an index kept from before, and the next
  // start allocates the table afresh.
  Flicks = nullptr;
  FlickSlots = 0;
  ClientFreePendingFlicks();
}
