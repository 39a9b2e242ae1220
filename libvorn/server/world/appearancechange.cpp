/*
 * Turns one appearance id into another through Changed, which the setters hand a small edit to run
 * on a private copy. Larger operations chain the setters and feed each returned id into the next,
 * so an id held from before a step may no longer be the current one. The last functions store no
 * appearance: they read the extents kept in an interned one to decide which clients to flag and
 * whether an obj or mob carries a large image. The one piece of state kept here is the flag that
 * limits a warning to one print.
 */
#include "libvorn/server/world/appearancechange.h"

#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/changestamp.h"
#include "libvorn/server/world/appearancelookup.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/valueset.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"

namespace {

// Copies the source (the defaults for none), lets change edit the copy and interns it.
template <class F>
uint32_t Changed(uint32_t id, bool reach, F change) {
  // A dead id gives a null source, so the edit then starts from the field defaults.
  Appearance copy(GetAppearanceById(id));
  copy.refs = 0;
  change(copy);
  // Only edits to overlays, underlays or pixel offsets ask for this; flags, verbs and dir leave
  // the copied reach as it was.
  if (reach) ComputeAppearanceOffsets(&copy);
  return InternAppearance(&copy);
}

bool badUnderlayReported = false;

}  // namespace

// With flags 5 and mask 6, value 2 gives (5 & ~6) | 2 = 3, value 1 shares no bit with the mask and
// gives 5 | 6 = 7, and value 0 gives 1. In the replacing case, bits of value outside the mask are
// set as well.
uint32_t SetAppearanceFlags(uint32_t id, uint32_t mask, uint32_t value) {
  return Changed(id, false, [&](Appearance& a) {
    if (value == 0) a.flags &= ~mask;
    else if (value & mask) a.flags = (a.flags & ~mask) | value;
    else a.flags |= mask;
  });
}

uint32_t SetAppearanceUnderlays(uint32_t id, uint32_t array) {
  return Changed(id, true, [&](Appearance& a) { a.underlays = array; });
}

uint32_t SetAppearanceOverlays(uint32_t id, uint32_t array) {
  Appearance* source = GetAppearanceById(id);
  // Needs a live source: a dead id goes on to Changed and comes back as a default appearance with
  // the array.
  if (source && source->overlays == array) return id;
  return Changed(id, true, [&](Appearance& a) { a.overlays = array; });
}

uint32_t SetAppearanceVerbs(uint32_t id, uint32_t array) {
  return Changed(id, false, [&](Appearance& a) { a.verbs = array; });
}

uint32_t SetAppearanceDirFlagged(uint32_t id, uint8_t dir) {
  return Changed(id, false, [&](Appearance& a) {
    a.dir = dir;
    if (dir) a.flags |= 0x200;
    else a.flags &= ~0x200u;
  });
}

uint32_t SetAppearanceDir(uint32_t id, uint8_t dir) {
  return Changed(id, false, [&](Appearance& a) { a.dir = dir; });
}

uint32_t SetAppearancePixelOffsets(uint32_t id, int16_t x, int16_t y, int16_t z) {
  return Changed(id, true, [&](Appearance& a) {
    a.pixelX = x;
    a.pixelY = y;
    a.pixelZ = z;
  });
}

int16_t WholeTiles(int16_t v, uint16_t unit) {
  // A unit of 0 returns the pixels unchanged, which also keeps the division below from dividing by
  // zero.
  if (!unit || v == 0) return v;
  int32_t u = unit;
  // Adding unit - 1 away from zero before the truncating division rounds outwards: with unit 32,
  // 33 gives 64 / 32 = 2, 32 gives 63 / 32 = 1 and -1 gives -32 / 32 = -1.
  return (int16_t)(v > 0 ? (v + u - 1) / u : (v - u + 1) / u);
}

uint32_t SetAppearanceTileOffsets(uint32_t id, int16_t x, int16_t y, int16_t z) {
  WorldContext* ctx = WorldCtx();
  uint16_t ux = ctx ? ctx->tileStepXY : 32, uz = ctx ? ctx->tileStepZ : 32;
  return SetAppearancePixelOffsets(id, WholeTiles(x, ux), WholeTiles(y, ux), WholeTiles(z, uz));
}

uint32_t IconAppearance(uint32_t icon) {
  Appearance a;
  a.icon = icon;
  a.flags = 4;
  ComputeAppearanceOffsets(&a);
  return InternAppearance(&a);
}

// Values other than a live obj or mob get the id back untouched.
uint32_t AdjustImageAppearance(const Value& atom, uint32_t id) {
  uint8_t dir;
  int16_t px, py, pz;
  if (ObjRecord* o = atom.type == kValObj ? GetObj(atom.data) : nullptr) {
    dir = o->dir, px = o->pixelX, py = o->pixelY, pz = o->pixelZ;
  } else if (MobRecord* m = atom.type == kValMob ? GetMob(atom.data) : nullptr) {
    dir = m->dir, px = m->pixelX, py = m->pixelY, pz = m->pixelZ;
  } else {
    return id;
  }
  Appearance* a = GetAppearanceById(id);
  // An atom dir of 0 keeps the image's own dir. The 2 is the default dir of an appearance, which
  // is what a dead id would be copied from.
  if (dir != 0 && dir != (a ? a->dir : 2)) id = SetAppearanceDir(id, dir);
  if (px || py || pz) {
    // Looked up again because the dir step may have replaced the id. The offsets add up: 4 on the
    // image and 8 on the atom give 12.
    a = GetAppearanceById(id);
    id = SetAppearancePixelOffsets(id, (int16_t)(px + (a ? a->pixelX : 0)), (int16_t)(py + (a ? a->pixelY : 0)),
                                   (int16_t)(pz + (a ? a->pixelZ : 0)));
  }
  return id;
}

void AddMapUnderlays(uint32_t* id, uint32_t instances) {
  IdArrayRecord* list = GetIdArray(instances);
  if (!list || !list->elements || list->count == 0) return;
  // Both lists are copied out first, so the loop holds no pointer into the id arrays while it
  // looks up and interns appearances.
  std::vector<uint32_t> instanceIds(list->elements, list->elements + list->count);
  std::vector<uint32_t> words;
  Appearance* a = GetAppearanceById(*id);
  if (IdArrayRecord* under = a ? GetIdArray(a->underlays) : nullptr)
    if (under->elements) words.assign(under->elements, under->elements + under->count);
  const auto& pops = World().mapPops;
  // Runs from the last instance to the first, behind the underlays already there: instances 5 and
  // 9 are appended as 9, then 5.
  for (size_t i = instanceIds.size(); i-- > 0;) {
    if (instanceIds[i] >= pops.size()) {
      // Only the message is limited to once; each instance id outside the table is still skipped.
      if (!badUnderlayReported) {
        badUnderlayReported = true;
        ServerPrintf("Bad turf underlay!\n");
      }
      continue;
    }
    uint32_t u = GetAppearance(pops[instanceIds[i]].value);
    // Worlds up to version 331 need bit 0x10000 on these underlays. Testing it first spares an
    // intern when it is already set.
    if (WorldFileVersion() <= 331) {
      Appearance* ua = GetAppearanceById(u);
      if (!ua || !(ua->flags & 0x10000)) u = SetAppearanceFlags(u, 0x10000, 0x10000);
    }
    words.push_back(u);
  }
  // The list is cut at 65535 entries from the end, so the existing underlays survive before the
  // added ones.
  if (words.size() > 0xFFFF) words.resize(0xFFFF);
  uint32_t array = InternIdWords(words.data(), (uint32_t)words.size());
  *id = SetAppearanceUnderlays(*id, array);
}

bool AppearanceIsLarge(uint32_t id) {
  Appearance* a = GetAppearanceById(id);
  return a && (a->extents & 0xA);
}

void NotifyAtomAppearance(const Value& atom, uint32_t id) {
  NoteWorldChange();
  Appearance* a = GetAppearanceById(id);
  // Runs for an appearance without flag 0x2 and also for an id that names none, hence before the
  // early return.
  if (!a || !(a->flags & 0x2)) NoteCellsMayFree();
  if (!a) return;
  bool hasScreenLoc = a->screenLoc != 0xFFFF;
  bool refresh = false;
  int x = 0, y = 0, z = 0;
  if (AppearanceIsLarge(id)) {
    Value loc = GetLoc(atom);
    // A large appearance matters to cell viewers only when its atom lies directly on a turf with
    // known coordinates; inside another atom it causes no refresh.
    refresh = loc.type == kValTurf && TurfCoords(loc, &x, &y, &z);
  }
  if (!refresh && !hasScreenLoc) return;
  // Only the clients that can see the cell or that hold the atom on their screen are visited.
  if (refresh) RefreshClientsViewingCell(x, y, z);
  // A list view value is replaced by what GetTrueLoc gives for it before the screens are searched.
  if (hasScreenLoc) MarkScreenHolders(IsListViewType(atom.type) ? GetTrueLoc(atom.type, atom.data) : atom);
}

void UpdateLargeImageFlag(const Value& atom) {
  IdListNode* images;
  uint32_t* flags;
  if (ObjRecord* o = atom.type == kValObj ? GetObj(atom.data) : nullptr) images = o->images, flags = &o->flags;
  else if (MobRecord* m = atom.type == kValMob ? GetMob(atom.data) : nullptr) images = m->images, flags = &m->flags;
  else return;
  bool large = false;
  // The bit is worked out afresh from the whole list, so it clears when the last large image goes
  // or the list is empty. The walk stops at the first large image and passes over ids with no live
  // image.
  for (IdListNode* n = images; n && !large; n = n->next)
    if (ImageRecord* im = GetImage(n->id)) large = AppearanceIsLarge(im->appearance);
  if (large) *flags |= 1;
  else *flags &= ~1u;
}
