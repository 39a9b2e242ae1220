/*
 * Changes how atoms, clients and images look by giving them other interned appearances. A setter
 * finds the current appearance id, alters a copy of the record or asks for a changed id, and hands
 * a differing result to SetLocsAppearance, which stores it in the right record and tells the
 * sessions or the map. Objs and mobs differ in that their pixel offsets and dir live in their own
 * record, next to several appearance ids that have to be kept in step. WriteAppearanceVar sits on
 * top and turns a variable number and a Value into one of these calls.
 */
#include "libvorn/server/world/setters.h"
#include "libvorn/server/world/changestamp.h"
#include "libvorn/server/world/world_services.h"

#include <new>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/appearancechange.h"
#include "libvorn/server/world/appearancelookup.h"
#include "libvorn/server/world/displayed.h"
#include "libvorn/server/world/iconresource.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/mapcells.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typepaths.h"
#include "libvorn/server/world/valueset.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/limitreport.h"

namespace {

enum class Kind { kNone, kTurf, kObj, kMob, kArea, kClient, kImage };

// The codes of an atom and of the list views that belong to it name the same atom.
Kind KindOf(uint8_t code) {
  switch (code) {
    case kValTurf: case kValTurfVerbs: case kValTurfOverlays: case kValTurfUnderlays: return Kind::kTurf;
    case kValObj: case kValObjVerbs: case kValObjOverlays: case kValObjUnderlays: return Kind::kObj;
    case kValMob: case kValMobVerbs: case kValMobOverlays: case kValMobUnderlays: return Kind::kMob;
    case kValArea: case kValAreaVerbs: case kValAreaOverlays: case kValAreaUnderlays: return Kind::kArea;
    case kValClient: case kValClientVerbs: return Kind::kClient;
    case kValImage: case kValImageOverlays: case kValImageUnderlays: case kValImageVerbs: return Kind::kImage;
    default: return Kind::kNone;
  }
}

// Codes and ids travel separately here, so they are joined into a Value for the lookup.
uint32_t Current(uint8_t code, uint32_t id) { return GetAppearance(MakeValue(id, code)); }

// Copy the atom's appearance, change it, intern the copy and install it when the id differs.
template <class Change>
void ChangeAppearance(uint8_t code, uint32_t id, bool offsets, Change change) {
  // Appearances are shared by id, so the change is made on a temporary copy; editing the interned
  // record would alter everything else that has the same id. A change that leaves the contents as
  // they were gives the same id back and nothing is installed or sent. Callers pass offsets as
  // true when they touch the icon or the pixel offsets, and the derived offsets are then computed
  // before interning.
  uint32_t current = Current(code, id);
  Appearance temp(GetAppearanceById(current));
  change(temp);
  if (offsets) ComputeAppearanceOffsets(&temp);
  uint32_t next = InternAppearance(&temp);
  if (next != current) SetLocsAppearance(code, id, next);
}

// For helpers that already return an interned id. Skipping equal ids matters because an install
// also notifies clients or redraws views.
void InstallIfChanged(uint8_t code, uint32_t id, uint32_t current, uint32_t next) {
  if (next != current) SetLocsAppearance(code, id, next);
}

// The obj's or mob's record fields the pixel and dir setters work on.
struct Movable {
  // All members point into the live record, so a write through them changes the atom at once. When
  // an appearance with its own pixel offsets is set, base holds it, while appearance and shown
  // hold its twin without offsets.
  uint32_t* appearance;
  uint32_t* shown;
  uint32_t* base;
  uint32_t* offset;
  int16_t* pixel[3];
  uint8_t* dir;
  uint8_t* facing;
};

// Takes only the plain obj and mob codes. A list view code such as kValObjVerbs gives false,
// unlike in KindOf, so callers that start from a kind pass the plain code. On false, m is not
// filled in.
bool GetMovable(uint8_t code, uint32_t id, Movable* m) {
  if (code == kValObj) {
    ObjRecord* o = GetObj(id);
    if (!o) return false;
    *m = {&o->appearance, &o->shown, &o->base, &o->offset, {&o->pixelX, &o->pixelY, &o->pixelZ}, &o->dir, &o->facing};
    return true;
  }
  if (code == kValMob) {
    MobRecord* r = GetMob(id);
    if (!r) return false;
    *m = {&r->appearance, &r->shown, &r->base, &r->offset, {&r->pixelX, &r->pixelY, &r->pixelZ}, &r->dir, &r->facing};
    return true;
  }
  return false;
}

// Goes by kind, so list view codes find their owner's dir too. Everything that is no obj or mob,
// or has no record, gives 0.
uint8_t OwnDir(uint8_t code, uint32_t id) {
  if (KindOf(code) == Kind::kObj) {
    ObjRecord* o = GetObj(id);
    return o ? o->dir : 0;
  }
  if (KindOf(code) == Kind::kMob) {
    MobRecord* m = GetMob(id);
    return m ? m->dir : 0;
  }
  return 0;
}

// Objs and mobs keep the offset in their record, so their stored appearance id stays as it is and
// only the ids derived from it are dropped. Other codes carry the offset in the appearance itself.
// The axis is 0 for x, 1 for y and 2 for z.
void SetPixel(uint8_t code, uint32_t id, int axis, int16_t value) {
  Movable m;
  if (code == kValObj || code == kValMob) {
    if (!GetMovable(code, id, &m) || *m.pixel[axis] == value) return;
    // Needed below, after the field has been overwritten, to see whether the atom crossed a tile
    // step.
    int16_t old = *m.pixel[axis];
    *m.pixel[axis] = value;
    // The base carries pixel offsets of its own, which no longer agree with the record once one of
    // its fields has changed.
    ReleaseAppearanceId(m.base);
    WorldContext* ctx = WorldCtx();
    uint16_t step = axis == 2 ? (ctx ? ctx->tileStepZ : 32) : (ctx ? ctx->tileStepXY : 32);
    // The offset appearance survives a small move: it is dropped only when appearance and shown
    // differ or when the count of whole tiles changes. The step is the z step for axis 2 and the
    // xy step otherwise, with 32 for both when there is no world context.
    if (*m.appearance != *m.shown || WholeTiles(value, step) != WholeTiles(old, step)) ReleaseAppearanceId(m.offset);
    return;
  }
  ChangeAppearance(code, id, true, [&](Appearance& a) {
    int16_t* field[3] = {&a.pixelX, &a.pixelY, &a.pixelZ};
    *field[axis] = value;
  });
}

// A pointer Value is kept as it is for texts, types, resources, appearances and null; things
// become their appearance; anything else (numbers too) is null.
Value PointerValue(const Value& v) {
  switch (v.type) {
    case kValNull: case kValText: case kValMobType: case kValObjType: case kValTurfType: case kValAreaType:
    case kValResource: case kValAppearance: case kValImageType:
      return v;
    case kValTurf: case kValObj: case kValMob: case kValArea: case kValImage: case kValDatum: case kValFile:
    case kValHeapObject:
      // The appearance is taken now, so the pointer keeps the id the thing has at this moment and
      // does not name the thing itself.
      return MakeValue(GetAppearance(v), kValAppearance);
    default:
      return kNullValue;
  }
}

// The slot is 0 for mouse over, 1 for drag and 2 for drop. Value and appearance id are written
// together so that the two arrays always describe the same pointer: a mob given as drag pointer
// becomes an appearance Value in pointers[1], with the matching id in pointerAppearances[1].
void SetPointer(uint8_t code, uint32_t id, int which, const Value& pointer) {
  Value stored = PointerValue(pointer);
  uint32_t appearance = GetAppearance(stored);
  ChangeAppearance(code, id, false, [&](Appearance& a) {
    a.pointers[which] = stored;
    a.pointerAppearances[which] = appearance;
  });
}

// The appearance an overlay or underlay holds for an item: its displayed appearance, turned to
// dir 0 when it has a dir that was not given at its creation, so that it turns with its owner.
uint32_t LayerItem(uint8_t itemCode, uint32_t itemId) {
  uint32_t item = GetDisplayedAppearance(itemCode, itemId);
  Appearance* a = GetAppearanceById(item);
  // Bit 0x200 marks an appearance that has a dir, and bit 0x20000 one whose dir was given at
  // creation; the latter keeps its dir as an overlay.
  if (a && (a->flags & 0x200) && !(a->flags & 0x20000)) item = SetAppearanceDirFlagged(item, 0);
  return item;
}

// 0xFFFF is the id for no array and also stands in for a missing appearance.
uint32_t ArrayOf(const Appearance* a, bool overlays) {
  if (!a) return 0xFFFF;
  return overlays ? a->overlays : a->underlays;
}

// Interned arrays are shared like appearances, so the list is copied, extended and interned anew.
// Items go at the end and duplicates are kept: adding 7 to {5, 7} gives {5, 7, 7}. False means the
// list was full or the appearance id did not change.
bool AddLayer(uint8_t code, uint32_t id, uint8_t itemCode, uint32_t itemId, bool overlays) {
  uint32_t item = LayerItem(itemCode, itemId);
  uint32_t current = Current(code, id);
  IdArrayRecord* list = GetIdArray(ArrayOf(GetAppearanceById(current), overlays));
  uint32_t count = list && list->elements ? list->count : 0;
  if (count >= 0xFFFF) return false;   // the element count is 16 bits
  std::vector<uint32_t> words(count + 1);
  for (uint32_t i = 0; i < count; ++i) words[i] = list->elements[i];
  words[count] = item;
  uint32_t array = InternIdWords(words.data(), count + 1);
  uint32_t next = overlays ? SetAppearanceOverlays(current, array) : SetAppearanceUnderlays(current, array);
  if (next == current) return false;
  SetLocsAppearance(code, id, next);
  return true;
}

bool RemoveLayer(uint8_t code, uint32_t id, uint8_t itemCode, uint32_t itemId, bool overlays) {
  // The item has to go through the same conversion as in AddLayer, or its id would not match the
  // one that was stored.
  uint32_t item = LayerItem(itemCode, itemId);
  uint32_t current = Current(code, id);
  uint32_t old = ArrayOf(GetAppearanceById(current), overlays);
  uint32_t array = IdArrayRemoveLast(old, item);
  // An unchanged array id means the item was not found. Overlays get a second try with the
  // displayed appearance as it is, without the turn to dir 0; underlays do not.
  if (overlays && array == old) {
    uint32_t displayed = GetDisplayedAppearance(itemCode, itemId);
    if (displayed != item) array = IdArrayRemoveLast(old, displayed);
  }
  uint32_t next = overlays ? SetAppearanceOverlays(current, array) : SetAppearanceUnderlays(current, array);
  if (next == current) return false;
  SetLocsAppearance(code, id, next);
  return true;
}

bool VerbsHold(const Appearance* a, uint32_t proc) {
  IdArrayRecord* verbs = a ? GetIdArray(a->verbs) : nullptr;
  if (!verbs || !verbs->elements) return false;
  for (uint32_t i = 0; i < verbs->count; ++i)
    if (verbs->elements[i] == proc) return true;
  return false;
}

// Decides whether NewVerbProc may reuse a table entry. A field added to ProcRecord that can differ
// between procs has to be compared here as well, or two different procs would be taken for one.
bool SameProc(const ProcRecord& a, const ProcRecord& b) {
  return a.path == b.path && a.name == b.name && a.desc == b.desc && a.category == b.category &&
         a.srcRange == b.srcRange && a.srcKind == b.srcKind && a.flags == b.flags &&
         a.invisibility == b.invisibility && a.code == b.code && a.locals == b.locals && a.arguments == b.arguments;
}

// Record of an obj or mob: the stored appearance has zero offsets; an appearance with offsets is
// kept as the base and its zero-offset twin stored.
void SetMovableAppearance(uint8_t code, uint32_t id, uint32_t appearance) {
  Movable m;
  if (!GetMovable(code, id, &m)) {
    RuntimeError(code == kValObj ? "bad obj" : "bad mob");
    return;
  }
  Appearance* a = GetAppearanceById(appearance);
  // One non-zero axis is enough. For an appearance with pixelX 8 and the others 0, base gets that
  // id, appearance and shown get the id of the twin with 0, 0, 0, and the old offset appearance is
  // released.
  if (a && (a->pixelX || a->pixelY || a->pixelZ)) {
    AssignAppearanceId(m.base, appearance);
    uint32_t zero = SetAppearancePixelOffsets(appearance, 0, 0, 0);
    AssignAppearanceId(m.appearance, zero);
    AssignAppearanceId(m.shown, zero);
    ReleaseAppearanceId(m.offset);
  } else {
    AssignAppearanceId(m.appearance, appearance);
  }
  // The listener gets the appearance as it was passed in, offsets included, and not the
  // zero-offset twin.
  NotifyAtomAppearance(MakeValue(id, code), appearance);
}

void SetImageAppearance(uint32_t id, uint32_t appearance) {
  ImageRecord* image = GetImage(id);
  if (!image) {
    RuntimeError("bad image");
    return;
  }
  // A large image can reach beyond its own tile, so clients that view the cell and are shown the
  // image rebuild their map view. Only the new appearance is tested.
  if (AppearanceIsLarge(appearance)) {
    int x = 0, y = 0, z = 0;
    if (image->loc.type == kValTurf && !TurfCoords(image->loc, &x, &y, &z)) x = y = z = 0;
    Value self = MakeValue(id, kValImage);
    // The visitor takes a plain function pointer, so the lambda captures nothing and gets the
    // image Value through the data argument. self only has to live until the call returns, as the
    // address is used during the visit.
    VisitClientsViewingCell(x, y, z, [](uint16_t, Link* link, void* image) {
      if (link->netConnected && ValueSetContains(&link->images, *static_cast<Value*>(image))) link->refreshMapView = 1;
    }, &self);
  }
  // The id is stored before the flag of the obj or mob is updated and before the broadcast, since
  // both work from the image's state.
  AssignAppearanceId(&image->appearance, appearance);
  if (image->loc.type == kValObj || image->loc.type == kValMob) UpdateLargeImageFlag(image->loc);
  BroadcastImage(id);
}

}  // namespace

// The single place where a finished id reaches a record. Dispatch is by kind, so a list view code
// installs on its owner; a missing record is reported as a runtime error and leaves everything
// unchanged. It does not compare with the current id, which is left to the callers.
void SetLocsAppearance(uint8_t code, uint32_t id, uint32_t appearance) {
  switch (KindOf(code)) {
    case Kind::kTurf: SetTurfAppearance(appearance, id); return;
    case Kind::kObj: SetMovableAppearance(kValObj, id, appearance); return;
    case Kind::kMob: SetMovableAppearance(kValMob, id, appearance); return;
    case Kind::kArea: {
      AreaRecord* area = GetArea(id);
      if (!area) {
        RuntimeError("bad area");
        return;
      }
      AssignAppearanceId(&area->appearance, appearance);
      NoteCellsMayFree();
      RefreshAllClientViews();
      return;
    }
    case Kind::kClient: {
      // The range is checked before the cast, because an id such as 0x10001 would otherwise be cut
      // to 1 and change another client.
      Link* link = id <= 0xFFFF ? GetLink((uint16_t)id) : nullptr;
      if (!link) {
        RuntimeError("bad client");
        return;
      }
      AssignAppearanceId(&link->appearance, appearance);
      // Sent after the assignment, since the call takes only the client index and no appearance.
      SendClientAppearance((uint16_t)id);
      return;
    }
    case Kind::kImage: SetImageAppearance(id, appearance); return;
    case Kind::kNone: break;
  }
  BugPrintf("Unexpected type in SetLocsAppearance() (%hu)\n", (unsigned short)code);
}

// The text setters store the string id as given, with 0xFFFF for no text. TextId supplies that for
// values that are not texts.
void SetAtomName(uint8_t code, uint32_t id, uint32_t text) {
  ChangeAppearance(code, id, false, [&](Appearance& a) { a.name = text; });
}
void SetAtomDesc(uint8_t code, uint32_t id, uint32_t text) {
  ChangeAppearance(code, id, false, [&](Appearance& a) { a.desc = text; });
}
void SetAtomSuffix(uint8_t code, uint32_t id, uint32_t text) {
  ChangeAppearance(code, id, false, [&](Appearance& a) { a.suffix = text; });
}
void SetAtomText(uint8_t code, uint32_t id, uint32_t text) {
  ChangeAppearance(code, id, false, [&](Appearance& a) { a.text = text; });
}
void SetAtomIconState(uint8_t code, uint32_t id, uint32_t text) {
  ChangeAppearance(code, id, false, [&](Appearance& a) { a.iconState = text; });
}

void SetAtomIcon(uint8_t code, uint32_t id, const Value& icon) {
  // Stays 0xFFFF, meaning no icon, when the value is neither a resource nor something
  // GetIconResource turns into one; setting null therefore clears the icon.
  uint32_t index = 0xFFFF;
  if (icon.type == kValResource) {
    index = icon.data;
  } else {
    Value resource = GetIconResource(icon);
    if (resource.type == kValResource) index = resource.data;
  }
  // Offsets are recomputed along with the icon, as for a pixel change.
  ChangeAppearance(code, id, true, [&](Appearance& a) { a.icon = index; });
}

void SetScreenLoc(uint8_t code, uint32_t id, uint32_t text) {
  uint8_t dir = OwnDir(code, id);
  ChangeAppearance(code, id, false, [&](Appearance& a) {
    // String id 0 is the empty text and is stored as no screen location. The dir is copied from
    // the atom's record into the appearance in the same step, and bit 0x200 is set only for a
    // non-zero dir.
    a.screenLoc = text == 0 ? 0xFFFF : text;
    a.dir = dir;
    if (dir) a.flags |= 0x200;
  });
}

void SetAtomInvisibility(uint8_t code, uint32_t id, int8_t invisibility) {
  ChangeAppearance(code, id, false, [&](Appearance& a) {
    a.invisibility = invisibility;
    // Bit 4 mirrors the sign of the level and has to change with it: 0 or less sets the bit, 1 or
    // more clears it.
    a.flags = invisibility <= 0 ? a.flags | 4u : a.flags & ~4u;
  });
}

void SetAtomLuminosity(uint8_t code, uint32_t id, int8_t luminosity) {
  ChangeAppearance(code, id, false, [&](Appearance& a) {
    a.luminosity = luminosity;
    // Bits 3 to 5 repeat the low three bits of the luminosity. For 6 this is 6 << 3 = 0x30; -1
    // becomes 255 as a byte and gives 7 << 3 = 0x38. The cast through uint8_t keeps the sign from
    // spreading into higher bits.
    a.flags = (a.flags & ~0x38u) | (((uint32_t)(uint8_t)luminosity & 7u) << 3);
  });
}

void SetAtomInfraLuminosity(uint8_t code, uint32_t id, int8_t luminosity) {
  ChangeAppearance(code, id, false, [&](Appearance& a) { a.infraLuminosity = luminosity; });
}

void SetAtomLayer(uint8_t code, uint32_t id, float layer) {
  ChangeAppearance(code, id, false, [&](Appearance& a) { a.layer = layer; });
}

void SetPixelStepSize(uint8_t code, uint32_t id, uint16_t size) {
  ChangeAppearance(code, id, false, [&](Appearance& a) { a.pixelStepSize = size; });
}

// The mask names the bits to replace and value holds them already shifted into place, so several
// small variables can share the flags word.
void SetAppearanceFlagVar(uint8_t code, uint32_t id, uint32_t mask, uint32_t value) {
  uint32_t current = Current(code, id);
  InstallIfChanged(code, id, current, SetAppearanceFlags(current, mask, value));
}

void SetAtomDir(const Value& atom, uint8_t dir) { SetAtomDir(atom.type, atom.data, dir); }

void SetAtomDir(uint8_t code, uint32_t id, uint8_t dir) {
  if (code == kValObj || code == kValMob) {
    Movable m;
    // A dir of 0 is ignored for objs and mobs, whereas the image branch below passes it on.
    if (!GetMovable(code, id, &m) || dir == 0 || dir == *m.dir) return;
    *m.facing = CardinalFacing(*m.facing, dir);
    *m.dir = dir;
    uint32_t next = SetAppearanceDirFlagged(*m.appearance, dir);
    // The record's dir and facing are already updated here, so they hold even when the appearance
    // stays the same.
    if (next == *m.appearance) return;
    // shown is not touched, so appearance and shown may differ from here on, which is what
    // SetPixel tests before it keeps the offset appearance.
    AssignAppearanceId(m.appearance, next);
    NotifyAtomAppearance(MakeValue(id, code), next);
    return;
  }
  // Other kinds, turfs and areas among them, fall through without any effect.
  if (code == kValImage) {
    ImageRecord* image = GetImage(id);
    if (!image) {
      RuntimeError("bad image");
      return;
    }
    InstallIfChanged(code, id, image->appearance, SetAppearanceDirFlagged(image->appearance, dir));
  }
}

void SetPixelX(uint8_t code, uint32_t id, int16_t value) { SetPixel(code, id, 0, value); }
void SetPixelY(uint8_t code, uint32_t id, int16_t value) { SetPixel(code, id, 1, value); }
void SetPixelZ(uint8_t code, uint32_t id, int16_t value) { SetPixel(code, id, 2, value); }

void SetMouseOverPointer(uint8_t code, uint32_t id, const Value& pointer) { SetPointer(code, id, 0, pointer); }
void SetMouseDragPointer(uint8_t code, uint32_t id, const Value& pointer) { SetPointer(code, id, 1, pointer); }
void SetMouseDropPointer(uint8_t code, uint32_t id, const Value& pointer) { SetPointer(code, id, 2, pointer); }

bool AddAtomVerb(uint8_t code, uint32_t id, const Value& proc) {
  if (proc.type != kValProc) return false;
  uint32_t current = Current(code, id);
  Appearance* a = GetAppearanceById(current);
  // A verb the atom already has counts as added, and the list keeps a single entry and its order.
  if (VerbsHold(a, proc.data)) return true;
  uint32_t array = IdArrayPrepend(a ? a->verbs : 0xFFFF, proc.data);
  if (array == 0xFFFF) return false;   // full: the verb is not added
  InstallIfChanged(code, id, current, SetAppearanceVerbs(current, array));
  return true;
}

bool RemoveAtomVerb(uint8_t code, uint32_t id, const Value& proc) {
  // 0xFFFF matches no proc that NewVerbProc hands out, as its ids end at 0xFFFE. Text is read as a
  // path and is used only when it names a proc.
  uint32_t procId = 0xFFFF;
  if (proc.type == kValProc) {
    procId = proc.data;
  } else if (proc.type == kValText) {
    Value path = TextToPath(proc.data);
    if (path.type == kValProc) procId = path.data;
  }
  uint32_t current = Current(code, id);
  Appearance* a = GetAppearanceById(current);
  uint32_t next = SetAppearanceVerbs(current, IdArrayRemoveFirst(a ? a->verbs : 0xFFFF, procId));
  if (next == current) return false;
  SetLocsAppearance(code, id, next);
  return true;
}

bool AddAtomOverlay(uint8_t code, uint32_t id, uint8_t itemCode, uint32_t itemId) {
  return AddLayer(code, id, itemCode, itemId, true);
}
bool RemoveAtomOverlay(uint8_t code, uint32_t id, uint8_t itemCode, uint32_t itemId) {
  return RemoveLayer(code, id, itemCode, itemId, true);
}
bool AddAtomUnderlay(uint8_t code, uint32_t id, uint8_t itemCode, uint32_t itemId) {
  return AddLayer(code, id, itemCode, itemId, false);
}
bool RemoveAtomUnderlay(uint8_t code, uint32_t id, uint8_t itemCode, uint32_t itemId) {
  return RemoveLayer(code, id, itemCode, itemId, false);
}

uint16_t NewVerbProc(uint16_t proc, const Value& destination, uint32_t name, uint32_t desc) {
  auto& procs = World().procs;
  if (proc >= procs.size() || !procs[proc]) return 0xFFFF;
  // A copy by value, so the name and description can be replaced without touching the proc that
  // running code may be using. For both arguments 0xFFFF means keep the original text.
  ProcRecord copy = *procs[proc];
  if (name != 0xFFFF) copy.name = name;
  if (desc != 0xFFFF) copy.desc = desc;
  uint16_t result = 0xFFFF;
  // An equal proc is reused, so asking repeatedly for the same name does not grow the table. With
  // neither text changed, the source proc itself matches, unless an equal one comes earlier.
  for (size_t i = 0; i < procs.size(); ++i) {
    if (procs[i] && SameProc(*procs[i], copy)) {
      result = (uint16_t)i;
      break;
    }
  }
  if (result == 0xFFFF) {
    // Keeps 0xFFFF free as the id for no proc: the last one that can be added gets index 65534.
    if (procs.size() >= 0xFFFF) {
      ReportLimitOnce("procs", kLimitProcs, 65535);
      return 0xFFFF;
    }
    // The table keeps every proc it has when it cannot grow: running code holds its records.
    ProcRecord* added = new (std::nothrow) ProcRecord(copy);
    if (!added) {
      ReportOutOfMemory();
      return 0xFFFF;
    }
    try {
      procs.push_back(added);
    } catch (const std::bad_alloc&) {
      delete added;
      ReportOutOfMemory();
      return 0xFFFF;
    }
    // References are taken only once the record is in the table, so the failure paths above have
    // none to give back. A reused proc takes no new ones.
    for (uint32_t text : {copy.path, copy.name, copy.desc, copy.category})
      if (text != 0xFFFF) IncStringRef(text);
    result = (uint16_t)(procs.size() - 1);
  }
  // The proc is returned whether or not the destination accepted it as a verb; a null destination
  // just makes the proc.
  if (ValueIsTrue(destination)) AddAtomVerb(destination.type, destination.data, MakeValue(result, kValProc));
  return result;
}

namespace {

// Writing a number or null to a text variable therefore clears it.
uint32_t TextId(const Value& v) { return v.type == kValText ? v.data : 0xFFFF; }
uint32_t Truth(const Value& v, uint32_t bits) { return ValueIsTrue(v) ? bits : 0; }

}  // namespace

// True means the variable belongs to this function, not that something changed: a bad gender or a
// screen location on a turf is also answered with true. False is left for variables it does not
// know.
bool WriteAppearanceVar(uint8_t code, uint32_t id, uint32_t var, const Value& value) {
  bool movable = KindOf(code) == Kind::kObj || KindOf(code) == Kind::kMob;
  switch (var) {
    case kPredefName: SetAtomName(code, id, TextId(value)); return true;
    case kPredefDesc: SetAtomDesc(code, id, TextId(value)); return true;
    case kPredefSuffix: SetAtomSuffix(code, id, TextId(value)); return true;
    case kPredefText: SetAtomText(code, id, TextId(value)); return true;
    case kPredefIconState: SetAtomIconState(code, id, TextId(value)); return true;
    case kPredefIcon: SetAtomIcon(code, id, value); return true;
    case kPredefScreenLoc:
      if (movable) SetScreenLoc(code, id, TextId(value));
      return true;
    case kPredefInvisibility: SetAtomInvisibility(code, id, ClampToSByte(ValueNumber(value))); return true;
    // The inverse of invisibility, squeezed into two levels: a false value gives 1 and a true one
    // 0.
    case kPredefVisibility: SetAtomInvisibility(code, id, ValueIsFalse(value) ? 1 : 0); return true;
    case kPredefLuminosity: SetAtomLuminosity(code, id, ClampToSByte(ValueNumber(value))); return true;
    case kPredefInfraLuminosity: SetAtomInfraLuminosity(code, id, ClampToSByte(ValueNumber(value))); return true;
    case kPredefLayer: SetAtomLayer(code, id, ValueNumber(value)); return true;
    case kPredefPixelStepSize: case kPredefGlideSize:
      if (movable) SetPixelStepSize(code, id, ClampToUShort(ValueNumber(value)));
      return true;
    case kPredefPixelX: SetPixelX(code, id, ClampToShort(ValueNumber(value))); return true;
    case kPredefPixelY: SetPixelY(code, id, ClampToShort(ValueNumber(value))); return true;
    case kPredefPixelZ: SetPixelZ(code, id, ClampToShort(ValueNumber(value))); return true;
    case kPredefMouseOverPointer: SetMouseOverPointer(code, id, value); return true;
    case kPredefMouseDragPointer: SetMouseDragPointer(code, id, value); return true;
    case kPredefMouseDropPointer: SetMouseDropPointer(code, id, value); return true;
    case kPredefOpacity: SetAppearanceFlagVar(code, id, 0x1, Truth(value, 1)); return true;
    case kPredefDensity: SetAppearanceFlagVar(code, id, 0x2, Truth(value, 2)); return true;
    case kPredefMouseDropZone: SetAppearanceFlagVar(code, id, 0x100, Truth(value, 0x100)); return true;
    case kPredefOverride: SetAppearanceFlagVar(code, id, 0x40000, Truth(value, 0x40000)); return true;
    case kPredefGender: {
      uint32_t text = TextId(value);
      if (text < kPredefNeuter || text > kPredefPlural) {
        RuntimeError("bad gender");
        return true;
      }
      // Relies on the gender texts having consecutive ids from kPredefNeuter to kPredefPlural.
      // Their distance goes into bits 6 and 7, so kPredefNeuter gives 0 and the id after it 0x40.
      SetAppearanceFlagVar(code, id, 0xC0, (text - kPredefNeuter) << 6);
      return true;
    }
    case kPredefAnimateMovement: {
      int64_t n = ClampToInt(ValueNumber(value));
      // Zero has a bit of its own, and bits 14 and 15 hold n - 1 modulo 4: 1 gives 0, 2 gives
      // 0x4000, 3 gives 0x8000 and 0 wraps to 0xC000. Each call installs separately.
      SetAppearanceFlagVar(code, id, 0x400, n == 0 ? 0x400 : 0);
      SetAppearanceFlagVar(code, id, 0xC000, ((uint32_t)(n - 1) << 14) & 0xC000);
      return true;
    }
    case kPredefMouseOpacity: {
      int64_t n = ClampToInt(ValueNumber(value));
      // Same coding in bits 12 and 13: 1 gives 0, 2 gives 0x1000 and 0 wraps to 0x3000. The shift
      // leaves the low twelve bits zero, so the wider mask lets nothing else through.
      SetAppearanceFlagVar(code, id, 0x3000, ((uint32_t)(n - 1) << 12) & 0x3FFF);
      return true;
    }
    default: return false;
  }
}
