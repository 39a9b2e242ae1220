/*
 * Works out which appearance an atom is drawn with and how far its drawing reaches. Obj and mob
 * records keep two derived appearances, one with pixel offsets applied and one with the offsets as
 * tiles; both are made on demand and dropped when the stored appearance changes. The display
 * lookup uses the pixel form, the bounds functions the tile form. Images build on a displayed
 * appearance, and a turf's bounds take in its area and the objs and mobs on it.
 */
#include "libvorn/server/world/displayed.h"

#include <algorithm>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/appearancechange.h"
#include "libvorn/server/world/appearancelookup.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/server/world/wtables.h"

namespace {

// The four appearance fields of an obj or mob record with its pixel offsets.
struct Cached {
  // Pointers into the live record, so Refresh updates the record itself; the offsets are plain
  // copies.
  uint32_t* appearance;
  uint32_t* shown;
  uint32_t* base;
  uint32_t* offset;
  int16_t x, y, z;
};

// A changed stored appearance drops both caches (the base first).
uint32_t Refresh(Cached c, bool tiles) {
  // shown remembers which appearance the caches were made from. Only that id is compared; the
  // offsets are read just when an empty cache is filled.
  if (*c.shown != *c.appearance) {
    AssignAppearanceId(c.shown, *c.appearance);
    ReleaseAppearanceId(c.base);
    ReleaseAppearanceId(c.offset);
  }
  if (*c.appearance == 0xFFFF) return 0xFFFF;
  uint32_t* cache = tiles ? c.offset : c.base;
  // 0xFFFF marks an empty cache. Only the form asked for is made, and the other waits for its own
  // first request.
  if (*cache != 0xFFFF) return *cache;
  uint32_t made = tiles ? SetAppearanceTileOffsets(*c.appearance, c.x, c.y, c.z)
                        : SetAppearancePixelOffsets(*c.appearance, c.x, c.y, c.z);
  AssignAppearanceId(cache, made);
  return *cache;
}

template <class Record>
Cached CacheOf(Record* r) {
  return {&r->appearance, &r->shown, &r->base, &r->offset, r->pixelX, r->pixelY, r->pixelZ};
}

uint32_t ObjCache(uint32_t id, bool tiles) {
  ObjRecord* o = GetObj(id);
  return o ? Refresh(CacheOf(o), tiles) : 0xFFFF;
}

uint32_t MobCache(uint32_t id, bool tiles) {
  MobRecord* m = GetMob(id);
  return m ? Refresh(CacheOf(m), tiles) : 0xFFFF;
}

// The verbs, overlays and underlays codes carry the id of the obj itself, so they lead to the same
// record and caches.
bool IsObjCode(uint8_t code) {
  return code == kValObj || code == kValObjVerbs || code == kValObjOverlays || code == kValObjUnderlays;
}
bool IsMobCode(uint8_t code) {
  return code == kValMob || code == kValMobVerbs || code == kValMobOverlays || code == kValMobUnderlays;
}

// The atom's own appearance for the drawing box: objs and mobs with their offsets as tiles.
uint32_t BoxAppearance(uint8_t code, uint32_t id) {
  if (IsObjCode(code)) return ObjCache(id, true);
  if (IsMobCode(code)) return MobCache(id, true);
  return GetAppearance(MakeValue(id, code));
}

bool ImageOn(uint32_t image, uint8_t code, uint32_t id) {
  ImageRecord* r = GetImage(image);
  return r && r->loc.type == code && r->loc.data == id;
}

void Raise(AppearanceBounds& box, const AppearanceBounds& other) {
  box.up = std::max(box.up, other.up);
  box.down = std::max(box.down, other.down);
  box.right = std::max(box.right, other.right);
  box.left = std::max(box.left, other.left);
  box.zUp = std::max(box.zUp, other.zUp);
  box.zDown = std::max(box.zDown, other.zDown);
  // Compared as unsigned, so a negative width or height wins over any positive one: -1 against 32
  // leaves -1.
  box.width = (int32_t)std::max((uint32_t)box.width, (uint32_t)other.width);
  box.height = (int32_t)std::max((uint32_t)box.height, (uint32_t)other.height);
}

// Calls visit with the code and id of the turf's area, then each obj and each mob on it.
template <class Visit>
bool ForTurfParts(uint32_t cell, Visit visit) {
  Value area = GetLoc(MakeValue(cell, kValTurf));
  if (area.type == kValArea && visit(kValArea, area.data)) return true;
  TurfNode* node = FindTurfNode(cell);
  if (!node) return false;
  for (uint32_t o = node->firstObj; o != 0xFFFF && GetObj(o); o = NextObj(o))
    if (visit(kValObj, o)) return true;
  for (uint32_t m = node->firstMob; m != 0xFFFF && GetMob(m); m = NextMob(m))
    if (visit(kValMob, m)) return true;
  return false;
}

}  // namespace

uint32_t GetObjPixelAppearance(uint32_t obj) { return ObjCache(obj, false); }
uint32_t GetObjTileAppearance(uint32_t obj) { return ObjCache(obj, true); }
uint32_t GetMobPixelAppearance(uint32_t mob) { return MobCache(mob, false); }
uint32_t GetMobTileAppearance(uint32_t mob) { return MobCache(mob, true); }

uint32_t GetDisplayedAppearance(uint8_t code, uint32_t id) {
  uint32_t result;
  if (IsObjCode(code)) result = GetObjPixelAppearance(id);
  else if (IsMobCode(code)) result = GetMobPixelAppearance(id);
  else return GetAppearance(MakeValue(id, code));
  uint8_t dir = 0;
  // Only the plain obj and mob codes take the direction from the record; the verbs, overlays and
  // underlays codes keep that of the appearance. A dir of 0 also leaves it as it is.
  if (code == kValObj) {
    if (ObjRecord* o = GetObj(id)) dir = o->dir;
  } else if (code == kValMob) {
    if (MobRecord* m = GetMob(id)) dir = m->dir;
  }
  Appearance* a = GetAppearanceById(result);
  if (dir != 0 && a && a->dir != dir) result = SetAppearanceDir(result, dir);
  return result;
}

void SetAreaDir(uint32_t area, uint8_t dir) {
  AreaRecord* r = GetArea(area);
  if (!r) {
    RuntimeError("bad area");
    return;
  }
  uint32_t next = SetAppearanceDir(r->appearance, dir);
  // An unchanged direction ends here, which spares the refresh of every client's view.
  if (next == r->appearance) return;
  AssignAppearanceId(&r->appearance, next);
  RefreshAllClientViews();
}

// Starts from a source appearance and overrides the fields whose arguments are not null. Null
// keeps the source's value, whereas the number 0 is written. The returned appearance carries one
// reference that the caller owns, whether it is new or the source itself.
uint32_t BuildImageAppearance(uint16_t imageType, const Value& base, const Value& iconState, const Value& layer,
                              const Value& dir, const Value& pixelX, const Value& pixelY, const Value& pixelZ) {
  // With an image type given, a null or resource base only supplies the icon, if anything, and the
  // type's appearance supplies the rest.
  Value source = base;
  if (imageType != 0xFFFF && (base.type == kValNull || base.type == kValResource))
    source = MakeValue(imageType, kValImageType);
  uint32_t current = GetDisplayedAppearance(source.type, source.data);
  Appearance temp(GetAppearanceById(current));
  bool changed = false;
  if (current == 0xFFFF) {
    temp.flags = 4;
    changed = true;
  } else {
    IncAppearanceRef(current);
  }
  if (base.type != kValNull && (source.type != base.type || source.data != base.data)) {
    temp.icon = base.type == kValResource ? base.data : 0xFFFF;
    changed = true;
  }
  if (iconState.type != kValNull) {
    // A value that is not text clears the icon state instead of being converted.
    temp.iconState = iconState.type == kValText ? iconState.data : 0xFFFF;
    changed = true;
  }
  if (layer.type != kValNull) {
    temp.layer = ValueNumber(layer);
    changed = true;
  }
  if (dir.type != kValNull) {
    temp.dir = ClampToByte(ValueNumber(dir));
    // The two bits follow the direction: set for a nonzero dir, cleared for 0.
    temp.flags = temp.dir ? temp.flags | 0x20200u : temp.flags & ~0x20200u;
    changed = true;
  }
  const Value* pixels[3] = {&pixelX, &pixelY, &pixelZ};
  int16_t* fields[3] = {&temp.pixelX, &temp.pixelY, &temp.pixelZ};
  for (int i = 0; i < 3; ++i) {
    if (pixels[i]->type == kValNull) continue;
    *fields[i] = ClampToShort(ValueNumber(*pixels[i]));
    changed = true;
  }
  // Reached only with a valid current, as a missing one sets changed; the reference taken above
  // goes to the caller.
  if (!changed) return current;
  ComputeAppearanceOffsets(&temp);
  uint32_t made = InternAppearance(&temp);
  // Interning may return current again, for instance when dir 2 is set on a source that already
  // had it. Taking the new reference before dropping the old one keeps that appearance alive.
  IncAppearanceRef(made);
  if (current != 0xFFFF) DeallocateAppearance(current);
  return made;
}

AppearanceBounds ComputeAtomBounds(uint8_t code, uint32_t id, const uint32_t* images, uint32_t count) {
  Value atom = MakeValue(id, code);
  std::vector<uint32_t> extra;
  for (uint32_t i = 0; i < count; ++i) {
    // An image counts only on the exact code and id it is attached to, so one on an obj is picked
    // up when the turf's parts are visited.
    if (!ImageOn(images[i], code, id)) continue;
    extra.push_back(AdjustImageAppearance(atom, GetImage(images[i])->appearance));
  }
  AppearanceBounds box = ComputeAppearanceBounds(BoxAppearance(code, id), extra.data(), (uint32_t)extra.size());
  if (code == kValTurf) {
    ForTurfParts(id, [&](uint8_t partCode, uint32_t part) {
      // The recursion ends after one level, since the parts are areas, objs and mobs and never
      // turfs. The visitor returns false so that every part is measured.
      Raise(box, ComputeAtomBounds(partCode, part, images, count));
      return false;
    });
  }
  return box;
}

// Gives only a yes or no, so it stops at the first part that qualifies. An attached image is
// enough by itself, whatever its size.
bool AtomExceedsTile(uint8_t code, uint32_t id, const uint32_t* images, uint32_t count) {
  Appearance* a = GetAppearanceById(BoxAppearance(code, id));
  if (a && (a->extents & 0xA)) return true;
  for (uint32_t i = 0; i < count; ++i)
    if (ImageOn(images[i], code, id)) return true;
  if (code != kValTurf) return false;
  return ForTurfParts(id, [&](uint8_t partCode, uint32_t part) { return AtomExceedsTile(partCode, part, images, count); });
}
