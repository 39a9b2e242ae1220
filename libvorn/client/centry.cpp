// Entries for mobs, objs and areas: made when the server names one, replaced when another thing
// takes its id, given their appearances; their deletion; where a thing is; and the setters of an
// atom's box, offsets, steps and direction that keep the occupancy lists right.
#include "libvorn/client/centry.h"

#include <cstdlib>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/client/cappear.h"
#include "libvorn/client/catommsg.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/creport.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/cvaluetext.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/utils/debugio.h"

// Raised by ClientDeleteObj alone and not lowered here; deleting a mob raises ClientMapChanged
// instead.
uint8_t ClientDeletionFlag = 0;
uint8_t ClientEyeDir = 2;
uint8_t ClientEyeCardinal = 2;

namespace {

// Atom records come from chunks of 256, so that a world of a million mobs is made of few
// allocations that lie together; a freed record goes on a free list. When the last record of the
// process is freed the chunks go too.
struct AtomPool {
  static constexpr uint32_t kChunk = 256;
  // A free block holds the list link in the same bytes that hold the atom while it is in use, so a
  // record's contents are gone once it is freed.
  union Block {
    Block* nextFree;
    ClientAtom atom;
  };
  std::vector<Block*> chunks;
  Block* freeList = nullptr;
  // Starts at kChunk, as if a full chunk were in use, so the first allocation makes a chunk
  // without a special case.
  uint32_t used = kChunk;   // blocks handed out of the newest chunk
  uint64_t live = 0;
};

AtomPool& Pool() {
  static AtomPool pool;
  return pool;
}

// Returns raw memory: a reused block still holds its old link, so the caller must run
// ClientAtomInit before reading any field. Freed blocks go first. With none free, atoms 1 to 256
// come from one chunk and atom 257 makes the next. Returns null, with nothing counted, when a new
// chunk can't be had.
ClientAtom* AllocAtom() {
  AtomPool& p = Pool();
  AtomPool::Block* b = p.freeList;
  if (b) {
    p.freeList = b->nextFree;
  } else {
    if (p.used == AtomPool::kChunk) {
      AtomPool::Block* chunk = (AtomPool::Block*)malloc(sizeof(AtomPool::Block) * AtomPool::kChunk);
      if (!chunk) return nullptr;
      p.chunks.push_back(chunk);
      p.used = 0;
    }
    b = p.chunks.back() + p.used++;
  }
  p.live++;
  return &b->atom;
}

void FreeAtom(ClientAtom* atom) {
  AtomPool& p = Pool();
  AtomPool::Block* b = (AtomPool::Block*)atom;
  b->nextFree = p.freeList;
  p.freeList = b;
  // While other atoms live, their blocks may lie in any chunk, so no chunk can go before the count
  // reaches zero. The free list and the used count are then reset as well, since both would refer
  // to freed memory.
  if (--p.live) return;
  for (AtomPool::Block* chunk : p.chunks) free(chunk);
  p.chunks.clear();
  p.freeList = nullptr;
  p.used = AtomPool::kChunk;
}

// False both for an index without an appearance and for one whose definition is still pending.
bool Defined(uint32_t appearance) {
  const ClientAppearance* a = ClientAppearanceByIndex(appearance);
  return a && !(a->state & kAppearancePending);
}

// The occupancy kind of a value type: 2 obj, 3 mob.
uint8_t OccupantKind(uint8_t type) { return type == kCvMob ? kRunGridMobs : kRunGridObjs; }

// Steps 1 and 2 of a new appearance: what stays on screen meanwhile, and when it changed.
void ShowWhilePending(ClientAtom* atom, uint32_t appearance) {
  // Must run before the caller overwrites atom->appearance, because it reads the old one. If the
  // old one is itself still pending, shownAppearance is left alone: going from a known A to
  // pending B and then to C keeps A on screen. An atom whose moveTick is the current tick shows no
  // old picture.
  if (atom->moveTick == ClientTickCount) atom->shownAppearance = kClientNone;
  else if (Defined(atom->appearance)) atom->shownAppearance = atom->appearance;
  // Being given the same appearance again doesn't restart the change time.
  if (appearance != atom->appearance) {
    atom->changeTick = ClientTickCount;
    atom->changeTime = ClientAnimClock;
  }
}

// The entry of an atom under the tag rules: kept for tag 0 or its own tag (taking the tag when its
// own is 0), deleted and made again for another tag; made when missing. The table grows as needed.
ClientAtom* AtomEntry(uint8_t type, uint32_t id, uint16_t tag, bool* created) {
  // For an entry with tag 5, a message with tag 0 or 5 returns it, and one with tag 7 deletes it
  // and makes a new one. An entry with tag 0 takes the 7 and stays the same record. Null means no
  // slot or no memory.
  ClientAtomTable& table = type == kCvMob ? ClientMobTable : ClientObjTable;
  *created = false;
  ClientAtom** slot = table.Slot(id);
  if (!slot) return nullptr;
  if (*slot) {
    if (tag == 0 || tag == (*slot)->tag) return *slot;
    if ((*slot)->tag == 0) {
      (*slot)->tag = tag;
      return *slot;
    }
    if (type == kCvMob) ClientDeleteMob(id);
    else ClientDeleteObj(id);
    // The deletion emptied the slot through the table, so the slot is looked up again before it is
    // filled.
    slot = table.Slot(id);
  }
  ClientAtom* atom = AllocAtom();
  if (!atom) {
    ReportOutOfMemory();
    return nullptr;
  }
  ClientAtomInit(atom, id, tag);
  *slot = atom;
  *created = true;
  return atom;
}

void EnsureAtom(uint8_t type, uint32_t id, uint16_t tag, bool noCreate) {
  if (id == kClientNone) return;
  ClientAtom* atom = ClientAtomByRef(type, id);
  // A conflicting tag deletes the old entry even with noCreate set; noCreate only prevents the new
  // one from being made.
  if (atom && tag != 0 && tag != atom->tag && atom->tag != 0) {
    if (type == kCvMob) ClientDeleteMob(id);
    else ClientDeleteObj(id);
    atom = nullptr;
  }
  if (atom || noCreate) return;
  if (type == kCvMob) ClientSetMobAppearance(id, tag, kClientNone);
  else ClientObjEntry(id, tag);
  // Reached only when an entry had to be made; finding a fitting one leaves the flag alone.
  ClientMarkStateDirtyFlag();
}

// Replaces an existing entry by a blank one and does nothing for a missing id. The new entry has
// tag 0, so the next message with a nonzero tag gives it that tag instead of replacing it again.
void RenewAtom(uint8_t type, uint32_t id) {
  if (!ClientAtomByRef(type, id)) return;
  if (type == kCvMob) {
    ClientDeleteMob(id);
    ClientSetMobAppearance(id, 0, kClientNone);
  } else {
    ClientDeleteObj(id);
    ClientObjEntry(id, 0);
  }
  ClientMarkStateDirtyFlag();
}

// An id list holds the id.
bool Listed(int list, uint32_t id) {
  uint16_t position;
  return ClientIdListFind(ClientIdLists[list], id, &position);
}

void DeleteAtom(uint8_t type, uint32_t index) {
  ClientAtomTable& table = type == kCvMob ? ClientMobTable : ClientObjTable;
  ClientAtom* atom = table[index];
  if (!atom) return;
  // The order matters: the image list hangs from a field inside the record, and the occupant is
  // removed by index while the table still finds the atom. FreeAtom then overwrites the record,
  // and the slot is emptied last.
  ClientOrphanImages(&atom->imageHead);
  ClientRemoveOccupant(OccupantKind(type), index);
  FreeAtom(atom);
  table.slots[index] = nullptr;
}

// The atom of a setter, or none for 0xFFFF, an index past the table and an empty slot.
ClientAtom* SetterAtom(uint8_t type, uint32_t index) { return index == kClientNone ? nullptr : ClientAtomByRef(type, index); }

void SetBounds(uint8_t type, uint32_t index, int16_t x, int16_t y, uint16_t w, uint16_t h) {
  ClientAtom* atom = SetterAtom(type, index);
  if (!atom) return;
  // An unchanged box skips the occupancy work. Otherwise the atom leaves the lists while its old
  // box still stands, and is registered under the new one.
  if (atom->boundX != x || atom->boundY != y || atom->boundW != w || atom->boundH != h) {
    ClientRemoveOccupant(OccupantKind(type), index);
    atom->boundX = x;
    atom->boundY = y;
    atom->boundW = w;
    atom->boundH = h;
    ClientRegisterOccupant(OccupantKind(type), index);
  }
  ClientRedrawFlag = 1;
}

// Offsets are written without registering the atom again, unlike the box and the step position.
void SetOffsets(uint8_t type, uint32_t index, int16_t x, int16_t y, int16_t z) {
  ClientAtom* atom = SetterAtom(type, index);
  if (!atom) return;
  atom->offsetX = x;
  atom->offsetY = y;
  atom->offsetZ = z;
  ClientRedrawFlag = 1;
}

void Step(uint8_t type, uint32_t index, int16_t x, int16_t y) {
  ClientAtom* atom = SetterAtom(type, index);
  if (!atom) return;
  // Removal comes before the step position changes and registration after it, so each works with
  // the position that belongs to it.
  ClientRemoveOccupant(OccupantKind(type), index);
  atom->prevStepX = atom->stepX;
  atom->prevStepY = atom->stepY;
  atom->stepX = x;
  atom->stepY = y;
  ClientValue self = MakeClientValue(type, index);
  // Removing first keeps a second step from listing the same atom twice.
  GlideListRemove(self);
  GlideListAdd(self);
  // The move is stamped for the coming tick: a step made at tick 40 stores 41, so an appearance
  // arriving while the count is 41 makes ShowWhilePending drop the old picture.
  atom->moveTick = ClientTickCount + 1;
  ClientRegisterOccupant(OccupantKind(type), index);
  ClientRedrawFlag = 1;
}

// The directions the appearance's icon shows, cached in the appearance; 8 for a composed picture.
uint8_t AppearanceDirCount(ClientAppearance* a) {
  // If the icon's count is still unknown, the unknown value is stored back and the next call asks
  // again.
  if (a->dirCount == kDirCountUnknown) {
    if (a->overlayCount || a->underlayCount) a->dirCount = 8;
    else a->dirCount = ClientIconDirCount(a->icon);
  }
  return a->dirCount;
}

void SetDir(uint8_t type, uint32_t index, uint8_t dir) {
  ClientAtom* atom = SetterAtom(type, index);
  if (!atom) return;
  atom->dir = dir;
  atom->cardinal = CardinalFacing(atom->cardinal, dir);
  ClientRedrawFlag = 1;
  // The direction and cardinal are stored by now; the rest only decides whether a running glide
  // must stop. Turning to the direction already shown leaves it running.
  if (dir == atom->shownDir) return;
  const ClientAppearance* shown = ClientAppearanceByIndex(ClientShownAppearance(type, index));
  // A shown appearance with the value 1 in bits 14 and 15 of its flags keeps the glide whatever
  // the turn.
  if (shown && ((shown->flags >> 14) & 3) == 1) return;
  // The glide may go on when the two directions share a bit. From 4 to 5 they share 4, so it may;
  // from 4 to 8 they share none, so it stops.
  bool keep = (dir & atom->shownDir) != 0;
  if (keep) {
    ClientAppearance* current = ClientAppearanceByIndex(atom->appearance);
    if (current && !(current->state & kAppearancePending)) {
      uint8_t n = AppearanceDirCount(current);
      // Even with a shared bit, a picture with 8 directions can show the turn, so the glide stops.
      // With fewer, or an unknown count, it goes on, as it does when the current appearance is
      // missing or pending.
      keep = n < 8 || n == kDirCountUnknown;
    }
  }
  if (keep) return;
  atom->glideX = atom->glideY = 0;
  // An atom with a move recorded gets tick 1, long past in a running game; 0 stays 0.
  if (atom->moveTick) atom->moveTick = 1;
}

}  // namespace

// ---- places ----

bool ClientListHasPlace(const ClientValueNode* list, uint8_t type, uint32_t datum) {
  for (; list; list = list->next)
    if (ClientRefsSamePlace(list->value.type, list->value.datum, type, datum)) return true;
  return false;
}

ClientValue ClientRefLocation(uint8_t type, uint32_t datum) {
  if (type == kCvMob || type == kCvObj) {
    const ClientAtom* atom = ClientAtomByRef(type, datum);
    // An x of exactly -1 means not on the map and falls through to the lists below. Any other
    // negative x, or a negative y, still answers with a turf, but one with datum 0xFFFF.
    if (atom && atom->x != -1) return TurfValueRef(atom->x < 0 || atom->y < 0 ? kClientNone : PackTurfPos(atom->x, atom->y));
    uint16_t at;
    bool carried = type == kCvMob ? ClientIdListFind(ClientInventoryMobs, datum, &at) : Listed(kIdListInventory, datum);
    // Something carried while the player has no mob is nowhere, so the null value is returned.
    if (carried) return ClientPlayerMob == kClientNone ? NullValueRef() : ClientValueRef(ClientPlayerMob);
    bool inEye = type == kCvMob ? Listed(kIdListEyeMobs, datum) : Listed(kIdListEyeObjs, datum);
    if (inEye) return ClientEyeValue;
  } else if (type == kCvTurf) {
    return ClientEyeValue;
  } else if (type == kCvCell) {
    int x, y, z;
    // A cell on a level other than the map's falls through to the stat check and from there to the
    // empty reference.
    if (ClientValuePos(CellValueRef(datum), &x, &y, &z) && z == ClientMap.level) return ClientEyeValue;
  }
  // Asked last, so a stat object that is also on the map, carried or in the eye's contents gives
  // that place first.
  ClientValue stat = StatObject();
  if (ClientRefsSamePlace(stat.type, stat.datum, type, datum)) return SecondStatValue();
  return MakeClientValue(type, kClientNone);
}

// ---- mobs ----

ClientAtom* ClientSetMobAppearance(uint32_t mob, uint16_t tag, uint32_t appearance) {
  bool created;
  ClientAtom* atom = AtomEntry(kCvMob, mob, tag, &created);
  if (!atom) return nullptr;
  ShowWhilePending(atom, appearance);
  atom->appearance = appearance;
  ClientWantAppearance(appearance);
  ClientAdoptImages(kCvMob, mob);
  // Read from the table again, so the caller gets what the slot holds after the appearance and
  // image calls.
  return ClientMobByIndex(mob);
}

void ClientPlaceMob(uint32_t mob, uint16_t tag, uint32_t appearance) {
  if (mob == kClientNone) return;
  ClientSetMobAppearance(mob, tag, appearance);
  ClientAddRefreshFlags(0x40);
}

void ClientEnsureMob(uint32_t mob, uint16_t tag, bool noCreate) { EnsureAtom(kCvMob, mob, tag, noCreate); }
void ClientEnsureMob(uint32_t mob) { EnsureAtom(kCvMob, mob, 0, false); }
void ClientRenewMob(uint32_t mob) { RenewAtom(kCvMob, mob); }

void ClientDeleteMob(uint32_t index) {
  // Checked before the flags are raised, so deleting an id without an entry causes no map work.
  if (!ClientMobByIndex(index)) return;
  ClientFarAtomCountdown = 1;
  ClientMapChanged = 1;
  DeleteAtom(kCvMob, index);
}

// ---- objs ----

ClientAtom* ClientObjEntry(uint32_t obj, uint16_t tag) {
  bool created;
  ClientAtom* atom = AtomEntry(kCvObj, obj, tag, &created);
  // An obj takes waiting images only when its entry is made, whereas ClientSetMobAppearance does
  // so on each call. The entry is then read again from the table.
  if (atom && created) {
    ClientAdoptImages(kCvObj, obj);
    atom = ClientObjByIndex(obj);
  }
  return atom;
}

void ClientPlaceObj(uint32_t obj, uint16_t tag, uint32_t appearance) {
  if (obj == kClientNone) return;
  if (ClientAtom* atom = ClientObjEntry(obj, tag)) {
    ClientAddRefreshFlags(0x40);
    ShowWhilePending(atom, appearance);
    atom->appearance = appearance;
    // Clearing kAtomUnplaced also lets flicks start: cflick.cpp holds back a flick for an atom
    // that still has this bit.
    atom->flags &= (uint8_t)~(kAtomNew | kAtomUnplaced);
  }
  // Outside the branch, so the appearance is asked for even when no entry could be made.
  ClientWantAppearance(appearance);
}

void ClientEnsureObj(uint32_t obj, uint16_t tag, bool noCreate) { EnsureAtom(kCvObj, obj, tag, noCreate); }
void ClientRenewObj(uint32_t obj) { RenewAtom(kCvObj, obj); }

void ClientDeleteObj(uint32_t index) {
  if (!ClientObjByIndex(index)) return;
  ClientFarAtomCountdown = 1;
  ClientDeletionFlag = 1;
  DeleteAtom(kCvObj, index);
}

// ---- areas ----

ClientArea* ClientSetAreaAppearance(uint32_t area, uint32_t appearance) {
  ClientArea** slot = ClientAreaTable.Slot(area);
  if (!slot) return nullptr;
  if (!*slot) {
    ClientArea* entry = (ClientArea*)malloc(sizeof(ClientArea));
    if (!entry) {
      ReportOutOfMemory();
      return nullptr;
    }
    ClientAreaInit(entry, area);
    *slot = entry;
  }
  ClientArea* entry = *slot;
  // An area has no move tick to compare, so only tick 0 drops the old picture.
  if (ClientTickCount == 0) entry->shownAppearance = kClientNone;
  else if (Defined(entry->appearance)) entry->shownAppearance = entry->appearance;
  if (appearance != entry->appearance) {
    entry->changeTick = ClientTickCount;
    entry->changeTime = ClientAnimClock;
  }
  entry->appearance = appearance;
  ClientAdoptImages(kCvArea, area);
  // Both low bits are set for an area without an appearance and cleared for one with it; the other
  // bits are kept.
  entry->flags = (entry->flags & ~3u) | (appearance == kClientNone ? 3u : 0u);
  return entry;
}

void ClientPlaceArea(uint32_t area, uint32_t appearance) {
  if (area == kClientNone) return;
  ClientSetAreaAppearance(area, appearance);
  // ClientSetAreaAppearance doesn't ask for the appearance itself, unlike its mob counterpart, so
  // it is done here.
  ClientWantAppearance(appearance);
}

void ClientEnsureArea(uint32_t area) {
  if (area == kClientNone || ClientAreaByIndex(area)) return;
  ClientSetAreaAppearance(area, kClientNone);
  ClientMarkStateDirtyFlag();
}

void ClientFreeArea(uint32_t index) {
  ClientArea* area = ClientAreaByIndex(index);
  // The image list hangs from the area's record, so it must be detached before the record is
  // freed.
  if (!area) return;
  // Its images wait for the area to come back, as a deleted mob's do.
  ClientOrphanImages(&area->imageHead);
  free(area);
  ClientAreaTable.slots[index] = nullptr;
}

// ---- setters ----

void ClientSetMobBounds(uint32_t mob, int16_t x, int16_t y, uint16_t w, uint16_t h) { SetBounds(kCvMob, mob, x, y, w, h); }
void ClientSetObjBounds(uint32_t obj, int16_t x, int16_t y, uint16_t w, uint16_t h) { SetBounds(kCvObj, obj, x, y, w, h); }
void ClientSetMobOffsets(uint32_t mob, int16_t x, int16_t y, int16_t z) { SetOffsets(kCvMob, mob, x, y, z); }
void ClientSetObjOffsets(uint32_t obj, int16_t x, int16_t y, int16_t z) { SetOffsets(kCvObj, obj, x, y, z); }
void ClientStepMob(uint32_t mob, int16_t x, int16_t y) { Step(kCvMob, mob, x, y); }
void ClientStepObj(uint32_t obj, int16_t x, int16_t y) { Step(kCvObj, obj, x, y); }
void ClientSetMobDir(uint32_t mob, uint8_t dir) { SetDir(kCvMob, mob, dir); }
void ClientSetObjDir(uint32_t obj, uint8_t dir) { SetDir(kCvObj, obj, dir); }

void ClientSetViewDir(uint8_t dir) {
  ClientEyeDir = dir;
  // The new cardinal is worked out from the old one as well as from dir, so the result depends on
  // the facing before the call.
  ClientEyeCardinal = CardinalFacing(ClientEyeCardinal, dir);
  ClientRedrawFlag = 1;
}

ClientValue ClientRefLocation(ClientValue v) { return ClientRefLocation(v.type, v.datum); }

const char* ClientMobDisplayName(uint32_t mob) {
  const char* name = ClientValueText(ClientValueRef(mob));
  // An empty name becomes null, leaving callers one case to test.
  return name && *name ? name : nullptr;
}
