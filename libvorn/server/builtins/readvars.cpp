// ReadBuiltinVar: the value of a var of an owner by name id, with the owner tables of turfs,
// objs, mobs, areas, images, appearances, lists, datums, savefiles and procs (the world and
// clients are worldvars.cpp's), and the table of built-in vars that every reader shares.
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/builtinvars.h"
#include "libvorn/server/builtins/builtinvars_internal.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/interp/waits.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/pixelbox.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/streditor.h"

using namespace builtinvars;

// ---- the table ----

namespace {

// The rows come from builtinvars.def through the macro. An id may have several rows, as when kinds
// differ in gate or flags, and such rows must stand next to each other.
constexpr BuiltinVarRow kRows[] = {
#define BUILTIN_VAR(id, kinds, gate, readOnly, saved) {id, (uint16_t)(kinds), gate, (uint16_t)(readOnly), saved != 0},
#include "libvorn/server/builtins/builtinvars.def"
#undef BUILTIN_VAR
};
constexpr uint32_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);

constexpr bool RowsInIdOrder() {
  // Equal neighbours are allowed. Since the ids ascend, checking the upper limit from the second
  // row on also covers the first, so FirstRows cannot write outside its array.
  for (uint32_t i = 1; i < kRowCount; ++i)
    if (kRows[i].id < kRows[i - 1].id || kRows[i].id >= kPredefinedNameCount) return false;
  return true;
}
static_assert(RowsInIdOrder(), "builtinvars.def lists predefined ids in ascending order");

// The first row of each predefined id, kRowCount for none.
struct FirstRows {
  uint16_t first[kPredefinedNameCount];
  constexpr FirstRows() : first() {
    for (uint32_t i = 0; i < kPredefinedNameCount; ++i) first[i] = kRowCount;
    // Running backwards lets the lowest row of an id be written last: for rows with ids 5, 5, 7
    // the entry of 5 becomes 1 and then 0. The row count must fit in 16 bits, as it is stored here
    // as the mark for none.
    for (uint32_t i = kRowCount; i-- > 0;) first[kRows[i].id] = (uint16_t)i;
  }
};
constexpr FirstRows kFirst;

}  // namespace

// Turns a value code into its bit in the rows' kinds mask. 0 matches no row, so codes without
// built-in vars find nothing.
uint16_t BuiltinVarKindOf(uint8_t code) {
  switch (code) {
    case kValTurf: return kBvTurf;
    case kValObj: return kBvObj;
    case kValMob: return kBvMob;
    case kValArea: return kBvArea;
    case kValImage: return kBvImage;
    case kValAppearance: return kBvAppearance;
    case kValClient: return kBvClient;
    case kValWorld: return kBvWorld;
    case kValDatum: return kBvDatum;
    case kValSavefile: return kBvSavefile;
    case kValProc: return kBvProc;
    default: return IsListLikeCode(code) ? kBvList : 0;
  }
}

const BuiltinVarRow* FindBuiltinVar(uint32_t id, uint16_t kind) {
  if (id >= kPredefinedNameCount) return nullptr;
  // An id without rows starts at kRowCount and ends the loop at once; the others stop at the first
  // row with a different id, which is why the table must be sorted.
  for (uint32_t i = kFirst.first[id]; i < kRowCount && kRows[i].id == id; ++i)
    if (kRows[i].kinds & kind) return &kRows[i];
  return nullptr;
}

// A row whose gate is above the world file's version does not count, so in such a world the name
// is read as an ordinary instance var.
bool IsBuiltinVarOf(uint32_t id, uint16_t kind) {
  const BuiltinVarRow* row = FindBuiltinVar(id, kind);
  return row && WorldFileVersion() >= row->gate;
}

// True when a row of any kind marks the id as saved; neither the owner's kind nor the version gate
// is considered.
bool BuiltinVarSaved(uint32_t id) {
  if (id >= kPredefinedNameCount) return false;
  for (uint32_t i = kFirst.first[id]; i < kRowCount && kRows[i].id == id; ++i)
    if (kRows[i].saved) return true;
  return false;
}

const BuiltinVarRow* BuiltinVarRows(uint32_t* count) {
  *count = kRowCount;
  return kRows;
}

// An id that is no live string gives an empty text, so error messages can use the result without a
// check.
const char* builtinvars::NameText(uint32_t id) { return IsLiveString(id) ? GetStringText(id) : ""; }

// Ends the running proc by exception once its src has been erased. Outside a running proc it does
// nothing.
void builtinvars::AbortIfSrcErased() {
  ExecContext* c = Interp.currentContext;
  if (c && c->proc && c->proc->src.type == kValErased) throw QZException(-1);
}

// ---- the readers ----

namespace {

// The "Cannot read <owner>.<name>" error of kinds without built-in vars.
Value CannotRead(const Value& owner, uint32_t var) {
  StringEditor text;
  text.Append("Cannot read ");
  ValueToMessageText(owner, &text);
  text.Append(".");
  text.Append(NameText(var));
  RuntimeError(text.Terminate());
  return kNullValue;
}

// For an owner whose record is gone: the error is raised and the read yields null.
Value Bad(const char* kind) {
  RuntimeErrorF("QORVA Error: bad %s", kind);
  return kNullValue;
}

const char* KindName(uint8_t code) {
  switch (code) {
    case kValTurf: return "turf";
    case kValObj: return "obj";
    case kValMob: return "mob";
    case kValArea: return "area";
    default: return "image";
  }
}

// A stored two-bit field read back as ((stored + 1) AND 3).
Value TwoBits(uint32_t flags, int shift) { return Num((float)((((flags >> shift) & 3) + 1) & 3)); }

// The appearance fields shared by atoms, images and appearances; false for other names.
bool ReadAppearanceField(const Appearance* a, uint32_t var, Value* out) {
  // Without an appearance the known names still count as found and read as null, so the caller
  // does not look them up as instance vars. This list must name the same vars as the switch below.
  if (!a) {
    switch (var) {
      case kPredefName: case kPredefDesc: case kPredefSuffix: case kPredefText: case kPredefIcon:
      case kPredefIconState: case kPredefVisibility: case kPredefLuminosity: case kPredefOpacity:
      case kPredefDensity: case kPredefDir: case kPredefGender: case kPredefLayer: case kPredefMouseOverPointer:
      case kPredefMouseDragPointer: case kPredefMouseDropPointer: case kPredefMouseDropZone:
      case kPredefAnimateMovement: case kPredefScreenLoc: case kPredefInfraLuminosity: case kPredefInvisibility:
      case kPredefMouseOpacity: case kPredefOverride:
        *out = kNullValue;
        return true;
      default: return false;
    }
  }
  switch (var) {
    case kPredefName: *out = TextOrNull(a->name); return true;
    case kPredefDesc: *out = TextOrNull(a->desc); return true;
    case kPredefSuffix: *out = TextOrNull(a->suffix); return true;
    case kPredefText: *out = TextOrNull(a->text); return true;
    case kPredefScreenLoc: *out = TextOrNull(a->screenLoc); return true;
    case kPredefIcon: *out = MakeValue(a->icon, kValResource); return true;
    case kPredefIconState: *out = TextOrNull(a->iconState); return true;
    case kPredefVisibility: *out = Bool(a->flags & 0x4); return true;
    case kPredefLuminosity: *out = Num(a->luminosity); return true;
    case kPredefOpacity: *out = Bool(a->flags & 0x1); return true;
    case kPredefDensity: *out = Bool(a->flags & 0x2); return true;
    case kPredefDir: *out = Num(a->dir); return true;
    // The two stored bits are added to the id of the neuter name: 0 gives that name itself, 3 the
    // third one after it. The four predefined names must therefore stay in a row and in order.
    case kPredefGender: *out = TextOrNull(kPredefNeuter + ((a->flags >> 6) & 3)); return true;
    case kPredefLayer: *out = Num(a->layer); return true;
    case kPredefMouseOverPointer: *out = a->pointers[0]; return true;
    case kPredefMouseDragPointer: *out = a->pointers[1]; return true;
    case kPredefMouseDropPointer: *out = a->pointers[2]; return true;
    case kPredefMouseDropZone: *out = Bool(a->flags & 0x100); return true;
    // The stored value is one less than the one read, modulo 4: stored 0 reads as 1, and stored 3
    // as 0.
    case kPredefAnimateMovement: *out = TwoBits(a->flags, 14); return true;
    case kPredefMouseOpacity: *out = TwoBits(a->flags, 12); return true;
    case kPredefInfraLuminosity: *out = Num(a->infraLuminosity); return true;
    case kPredefInvisibility: *out = Num(a->invisibility); return true;
    case kPredefOverride: *out = Bool(a->flags & 0x40000); return true;
    default: return false;
  }
}

// The 1-based coordinates of a movable's or image's turf; 0 when it stands on none.
Value LocCoord(const Value& loc, uint32_t var) {
  int c[3] = {0, 0, 0};
  // The loc itself must be a turf. An obj carried by a mob reads 0 for x, y and z.
  if (loc.type != kValTurf || !TurfCoords(loc, &c[0], &c[1], &c[2])) return Num(0);
  // Stored coordinates start at 0 and those of world code at 1, so a stored 4 reads as 5. The
  // index needs the ids of x, y and z to be consecutive.
  return Num((float)(c[var - kPredefX] + 1));
}

// The list of the turfs an obj or mob covers, each counted by the list.
Value LocsList(const Value& atom) {
  Value* turfs = nullptr;
  uint32_t n = 0;
  uint32_t list = AllocateList(0);
  ListRecord* l = GetList(list);
  if (TurfsUnderAtom(atom, &turfs, &n) && l) {
    ResizeList(l, n);
    // The bound on the list's own count keeps the loop inside the items should the list be shorter
    // than asked for.
    for (uint32_t i = 0; l && i < n && i < l->count; ++i) AssignValue(&l->items[i], turfs[i]);
  }
  // The array belongs to this function once TurfsUnderAtom has filled the pointer; it stays null
  // otherwise, which free accepts.
  free(turfs);
  // The reader hands out no reference of its own: the new list waits at no reference for the
  // holder that takes the value (dropping its first reference would free it at once).
  if (l) l->refs = 0;
  return MakeValue(list, kValList);
}

// The parent of an object type as a type value of the given code.
Value ParentTypeOf(uint16_t type, uint8_t code) {
  ObjectTypeRecord* t = GetObjectType(type);
  // A type without a valid parent, such as one at the root of the tree, has null as its parent
  // type.
  if (!t || !GetObjectType(t->parent)) return kNullValue;
  return MakeValue(t->parent, code);
}

// A mob type value holds an index into the mob type table, not an object type id. The parent's
// object type must therefore be searched for in that table, and null is returned when no mob type
// has it.
Value MobParentType(const MobRecord* m) {
  ObjectTypeRecord* t = GetObjectType(m->type);
  if (!t) return kNullValue;
  const auto& types = World().mobTypes;
  for (uint32_t i = 0; i < types.size(); ++i)
    if (types[i].objectType == t->parent) return MakeValue(i, kValMobType);
  return kNullValue;
}

// What turfs, objs, mobs and areas share; false for names that are not among them.
bool ReadAtomVar(const Value& owner, uint32_t var, uint16_t kind, Value* out) {
  // These tables are indexed by the owner's value code, so turf, obj, mob and area must be the
  // codes 1 to 4 in this order, and no other kind may be passed in.
  static const uint8_t kVerbs[] = {0, kValTurfVerbs, kValObjVerbs, kValMobVerbs, kValAreaVerbs};
  static const uint8_t kContents[] = {0, kValTurfContents, kValObjContents, kValMobContents, kValAreaContents};
  static const uint8_t kVars[] = {0, kValTurfVars, kValObjVars, kValMobVars, kValAreaVars};
  static const uint8_t kOverlays[] = {0, kValTurfOverlays, kValObjOverlays, kValMobOverlays, kValAreaOverlays};
  static const uint8_t kUnderlays[] = {0, kValTurfUnderlays, kValObjUnderlays, kValMobUnderlays, kValAreaUnderlays};
  uint8_t code = owner.type;
  switch (var) {
    case kPredefType: *out = TypeOfValue(owner); return true;
    // Reading this name is an error, yet it counts as handled, so the callers do not go on to an
    // instance var.
    case kPredefPublic:
      RuntimeErrorF("Cannot read from %s.%s.", KindName(code), NameText(var));
      *out = kNullValue;
      return true;
    // No list is built for this or the similar names below: the value carries the owner's id under
    // a code of its own and stands for the owner's list.
    case kPredefVerbs: *out = MakeValue(owner.data, kVerbs[code]); return true;
    case kPredefContents: *out = MakeValue(owner.data, kContents[code]); return true;
    case kPredefVars: *out = MakeValue(owner.data, kVars[code]); return true;
    case kPredefOverlays: *out = MakeValue(owner.data, kOverlays[code]); return true;
    case kPredefUnderlays: *out = MakeValue(owner.data, kUnderlays[code]); return true;
    case kPredefTag: *out = GetTagText(owner); return true;
    case kPredefParentType: {
      // Mobs take a separate way because their parent must be given as a mob type index; the other
      // kinds reuse the code of their own type value.
      if (code == kValMob) {
        MobRecord* m = GetMob(owner.data);
        *out = m ? MobParentType(m) : kNullValue;
        return true;
      }
      Value type = TypeOfValue(owner);
      *out = type.type == kValNull ? kNullValue : ParentTypeOf(TypeIdOfData(type.data), type.type);
      return true;
    }
    default: break;
  }
  (void)kind;
  // An atom without an appearance of its own shows the default one.
  static const Appearance kDefault;
  const Appearance* a = GetAppearanceById(GetAppearance(owner));
  if (!a) a = &kDefault;
  // Objs and mobs keep their direction in the record, so this must come before the appearance is
  // asked. Turfs and areas go on to the appearance's direction.
  if (var == kPredefDir && (code == kValObj || code == kValMob)) {
    ObjRecord* o = code == kValObj ? GetObj(owner.data) : nullptr;
    MobRecord* m = code == kValMob ? GetMob(owner.data) : nullptr;
    *out = Num(o ? o->dir : m ? m->dir : 0);
    return true;
  }
  // Movables have their offsets read through the getters; the same names on turfs and areas come
  // from the appearance in the next test.
  if ((var == kPredefPixelX || var == kPredefPixelY || var == kPredefPixelZ) && (code == kValObj || code == kValMob)) {
    *out = Num(var == kPredefPixelX ? GetPixelX(owner) : var == kPredefPixelY ? GetPixelY(owner) : GetPixelZ(owner));
    return true;
  }
  if ((var == kPredefPixelX || var == kPredefPixelY || var == kPredefPixelZ)) {
    *out = Num(var == kPredefPixelX ? a->pixelX : var == kPredefPixelY ? a->pixelY : a->pixelZ);
    return true;
  }
  return ReadAppearanceField(a, var, out);
}

Value ReadTurf(const Value& owner, uint32_t var) {
  if (!TurfIndexValid(owner)) return Bad("turf");
  // Names that are not built-in for turfs in this world's version go straight to the instance
  // vars. The obj, mob and area readers start in the same way.
  if (!IsBuiltinVarOf(var, kBvTurf)) return ReadInstanceVar(owner, var);
  switch (var) {
    // A turf's loc is the area it lies in.
    case kPredefLoc: return MakeValue(AreaOfLoc(kValTurf, owner.data), kValArea);
    case kPredefX: case kPredefY: case kPredefZ: {
      int c[3] = {0, 0, 0};
      TurfCoords(owner, &c[0], &c[1], &c[2]);
      return Num((float)(c[var - kPredefX] + 1));
    }
    default: break;
  }
  Value out = kNullValue;
  if (ReadAtomVar(owner, var, kBvTurf, &out)) return out;
  // Reached by names that the table lists for turfs but no switch handles.
  return ReadInstanceVar(owner, var);
}

Value ReadArea(const Value& owner, uint32_t var) {
  AreaRecord* a = GetArea(owner.data);
  if (!a) return Bad("area");
  if (!IsBuiltinVarOf(var, kBvArea)) return ReadInstanceVar(owner, var);
  switch (var) {
    case kPredefLoc: return kNullValue;
    case kPredefX: case kPredefY: case kPredefZ: {
      AreaFirstTurf(owner.data);
      // The record is fetched again because AreaFirstTurf may have changed it; firstTurf is read
      // after that call. An area has the coordinates of its first turf, and null, not 0 as for
      // movables, when it has none.
      a = GetArea(owner.data);
      int c[3] = {0, 0, 0};
      if (!a || a->firstTurf.type != kValTurf || !TurfCoords(a->firstTurf, &c[0], &c[1], &c[2])) return kNullValue;
      return Num((float)(c[var - kPredefX] + 1));
    }
    default: break;
  }
  Value out = kNullValue;
  if (ReadAtomVar(owner, var, kBvArea, &out)) return out;
  return ReadInstanceVar(owner, var);
}

// The names objs and mobs share beyond the atoms'; false for others.
bool ReadMovableVar(const Value& owner, uint32_t var, const Value& loc, Value* out) {
  // Asked before ReadAtomVar. The caller passes the loc from its own record, so objs and mobs can
  // share this switch.
  switch (var) {
    case kPredefLoc: *out = loc; return true;
    case kPredefX: case kPredefY: case kPredefZ: *out = LocCoord(loc, var); return true;
    case kPredefStepX: *out = Num(GetStepX(owner)); return true;
    case kPredefStepY: *out = Num(GetStepY(owner)); return true;
    case kPredefStepSize: *out = Num(GetStepSize(owner)); return true;
    case kPredefBoundX: case kPredefBoundY: case kPredefBoundWidth: case kPredefBoundHeight:
      *out = Num((float)GetBoundVar(owner.type, owner.data, (uint16_t)var));
      return true;
    case kPredefBounds: *out = BoundsText(owner.type, owner.data); return true;
    case kPredefLocs: *out = LocsList(owner); return true;
    // Two names for one stored value.
    case kPredefPixelStepSize: case kPredefGlideSize: *out = Num(GetPixelStepSize(owner)); return true;
    default: return false;
  }
}

Value ReadObj(const Value& owner, uint32_t var) {
  ObjRecord* o = GetObj(owner.data);
  if (!o) return Bad("obj");
  if (!IsBuiltinVarOf(var, kBvObj)) return ReadInstanceVar(owner, var);
  Value out = kNullValue;
  // The order goes from the narrower set of names to the wider one, and the instance vars come
  // last.
  if (ReadMovableVar(owner, var, o->loc, &out)) return out;
  if (ReadAtomVar(owner, var, kBvObj, &out)) return out;
  return ReadInstanceVar(owner, var);
}

Value ReadMob(const Value& owner, uint32_t var) {
  MobRecord* m = GetMob(owner.data);
  if (!m) return Bad("mob");
  if (!IsBuiltinVarOf(var, kBvMob)) return ReadInstanceVar(owner, var);
  switch (var) {
    // 0xFFFF in the record marks a mob without a client, which reads as null.
    case kPredefClient: return m->clientIndex == 0xFFFF ? kNullValue : MakeValue(m->clientIndex, kValClient);
    case kPredefKey: return TextOrNull(m->key);
    case kPredefCkey: return TextOrNull(m->ckey);
    case kPredefGroup: return MakeValue(owner.data, kValMobGroup);
    // The low 16 bits are the sight flags, and bit 16 is read as a var of its own below: a stored
    // 0x10005 gives 5 here and true for kPredefSeeInfrared.
    case kPredefSight: return Num((float)(m->sight & 0xFFFF));
    case kPredefSeeInDark: return Num(m->seeInDark);
    case kPredefSeeInvisible: return Num(m->seeInvisible);
    case kPredefSeeInfrared: return Bool(m->sight & 0x10000);
    default: break;
  }
  Value out = kNullValue;
  if (ReadMovableVar(owner, var, m->loc, &out)) return out;
  if (ReadAtomVar(owner, var, kBvMob, &out)) return out;
  return ReadInstanceVar(owner, var);
}

// Appearances (code 58) and the names of images that are no image's own.
Value ReadAppearanceOwner(const Value& owner, uint32_t var, uint32_t appearance, uint16_t kind) {
  if (!IsBuiltinVarOf(var, kind)) return ReadInstanceVar(owner, var);
  // This may be null. Unlike atoms, which fall back on a default appearance, the names taken from
  // it then read as null.
  Appearance* a = GetAppearanceById(appearance);
  switch (var) {
    case kPredefType: return TypeOfValue(owner);
    case kPredefPublic:
      // The text says image for both kinds of owner.
      RuntimeErrorF("Cannot read from image.%s.", NameText(var));
      return kNullValue;
    case kPredefTag: return GetTagText(owner);
    case kPredefParentType: {
      Value type = TypePathOfValue(owner);
      // The parent is given under the obj type code, whatever code the path itself has.
      return type.type == kValNull ? kNullValue : ParentTypeOf(TypeIdOfData(type.data), kValObjType);
    }
    case kPredefPixelX: return a ? Num(a->pixelX) : kNullValue;
    case kPredefPixelY: return a ? Num(a->pixelY) : kNullValue;
    case kPredefPixelZ: return a ? Num(a->pixelZ) : kNullValue;
    case kPredefPixelStepSize: case kPredefGlideSize: return a ? Num(a->pixelStepSize) : kNullValue;
    default: break;
  }
  Value out = kNullValue;
  if (ReadAppearanceField(a, var, &out)) return out;
  return ReadInstanceVar(owner, var);
}

Value ReadImage(const Value& owner, uint32_t var) {
  ImageRecord* im = GetImage(owner.data);
  if (!im) return Bad("image");
  // The names in this switch are the image's own. The rest, and names that are not built-in for
  // images, fall through to ReadAppearanceOwner, which repeats the test and reads the latter as
  // instance vars.
  if (IsBuiltinVarOf(var, kBvImage)) {
    switch (var) {
      case kPredefVerbs: return MakeValue(owner.data, kValImageVerbs);
      case kPredefContents: return MakeValue(owner.data, kValImageContents);
      case kPredefVars: return MakeValue(owner.data, kValImageVars);
      case kPredefOverlays: return MakeValue(owner.data, kValImageOverlays);
      case kPredefUnderlays: return MakeValue(owner.data, kValImageUnderlays);
      case kPredefLoc: return im->loc;
      // The containing turf is used here, not the loc itself: an image attached to a mob has the
      // coordinates of the mob's turf.
      case kPredefX: case kPredefY: case kPredefZ: return LocCoord(GetContainingTurf(im->loc), var);
      // The offsets must be answered here, since ReadAppearanceOwner would take them from the
      // appearance.
      case kPredefPixelX: return Num(GetPixelX(owner));
      case kPredefPixelY: return Num(GetPixelY(owner));
      case kPredefPixelZ: return Num(GetPixelZ(owner));
      case kPredefPixelStepSize: case kPredefGlideSize: return Num(GetPixelStepSize(owner));
      default: break;
    }
  }
  return ReadAppearanceOwner(owner, var, im->appearance, kBvImage);
}

// Lists have no instance vars, so an unknown name reads as null without an error. The table and
// its version gates are not consulted.
Value ReadList(const Value& owner, uint32_t var) {
  switch (var) {
    case kPredefType: return MakeValue(0, kValListType);
    case kPredefLen: return Num((float)ListValueLength(owner));
    case kPredefTag: return GetTagText(owner);
    case kPredefVars: {
      char key[32];
      // The list's vars are named by a text of its code and data in hex, the code padded with a
      // space to two places: code 0xf with data 0x2a gives " f:2a". Both are needed because lists
      // of different codes can share the same data.
      snprintf(key, sizeof key, "%2lx:%lx", (unsigned long)owner.type, (unsigned long)owner.data);
      return MakeValue(AddString(key), kValTextVars);
    }
    default: return kNullValue;
  }
}

Value ReadDatum(const Value& owner, uint32_t var) {
  DatumRecord* d = GetDatum(owner.data);
  if (!d) return Bad("datum");
  // These five names are computed from the datum and are answered before its own vars.
  // PeekDatumVar must leave out the same five.
  switch (var) {
    case kPredefType: return TypeOfValue(owner);
    case kPredefPublic: RuntimeError("reading from non-readable variable"); return kNullValue;
    case kPredefTag: return GetTagText(owner);
    case kPredefVars: return MakeValue(owner.data, kValDatumVars);
    case kPredefParentType: return ParentTypeOf(d->type, kValDatumType);
    // Other names are looked up in the datum's own vars together with its type.
    default: return ReadRecordVar(owner, d->vars, d->type, var);
  }
}

}  // namespace

// A quick look at a plain datum var that raises no error of its own. False means that the caller
// has to take another way, such as ReadBuiltinVar, which handles the computed names and reports a
// dead datum.
bool PeekDatumVar(const Value& datum, uint32_t var, Value* out) {
  // With a reader installed this declines, so that the read cannot go past it.
  if (BuiltinVarReader || datum.type != kValDatum) return false;
  switch (var) {
    case kPredefType: case kPredefPublic: case kPredefTag: case kPredefVars: case kPredefParentType: return false;
    default: break;
  }
  DatumRecord* d = GetDatum(datum.data);
  return d && FindRecordVar(d->vars, d->type, var, out);
}

namespace {

Value ReadSavefile(const Value& owner, uint32_t var) {
  // The file must still be open; a closed one is reported as bad before its name or directory is
  // asked for.
  if (!IsSavefileOpen(owner.data)) return Bad("savefile");
  switch (var) {
    case kPredefType: return MakeValue(0, kValSavefileType);
    case kPredefName: return TextOrNull(GetSavefileName(owner.data));
    // The directory is a value with the savefile's own id under another code, not a list made
    // here.
    case kPredefDir: return MakeValue(owner.data, kValSavefileDir);
    case kPredefCd: return TextOrNull(GetSavefileCd(owner.data));
    case kPredefEof: return Bool(SavefileEof(owner.data));
    case kPredefTag: return GetTagText(owner);
    case kPredefVars: return MakeValue(owner.data, kValSavefileVars);
    default: return kNullValue;
  }
}

Value ReadProc(const Value& owner, uint32_t var) {
  ProcRecord* p = GetProc(owner.data);
  if (!p) return Bad("proc");
  switch (var) {
    case kPredefName: return TextOrNull(p->name);
    case kPredefDesc: return TextOrNull(p->desc);
    case kPredefCategory: return TextOrNull(p->category);
    case kPredefInvisibility: return Num(p->invisibility);
    // Procs have no instance vars: names other than the four above read as null, without an error.
    default: return kNullValue;
  }
}

}  // namespace

// When set, it answers the reads of ReadBuiltinVar for all kinds of owner, and the readers above
// are not reached from there.
Value (*BuiltinVarReader)(const Value& thing, uint32_t var) = nullptr;

Value ReadBuiltinVar(const Value& thing, uint32_t var) {
  if (BuiltinVarReader) return BuiltinVarReader(thing, var);
  switch (thing.type) {
    case kValTurf: return ReadTurf(thing, var);
    case kValObj: return ReadObj(thing, var);
    case kValMob: return ReadMob(thing, var);
    case kValArea: return ReadArea(thing, var);
    // A client index has 16 bits. Larger data becomes 0xFFFF, the mark for no client, because
    // cutting it off would turn 0x10003 into client 3.
    case kValClient: return ReadClientVar((uint16_t)(thing.data <= 0xFFFF ? thing.data : 0xFFFF), var);
    case kValImage: return ReadImage(thing, var);
    case kValWorld: return ReadWorldVar(var);
    case kValDatum: return ReadDatum(thing, var);
    case kValSavefile: return ReadSavefile(thing, var);
    case kValProc: return ReadProc(thing, var);
    case kValAppearance: return ReadAppearanceOwner(thing, var, thing.data, kBvAppearance);
    default:
      // Tested after the exact codes, so a list-like code gets here only when no case above claims
      // it.
      if (IsListLikeCode(thing.type)) return ReadList(thing, var);
      return CannotRead(thing, var);
  }
}

// ---- pending procs ----

namespace {

// Procs in the order first met, with their counts.
struct PendingCounts {
  // A plain vector searched from the front keeps the order in which the procs were met, which a
  // map sorted by id would lose.
  std::vector<std::pair<uint16_t, uint32_t>> procs;
  void Add(uint16_t proc) {
    for (auto& p : procs)
      if (p.first == proc) {
        ++p.second;
        return;
      }
    procs.emplace_back(proc, 1);
  }
  // Every frame of a parked run: the run and the callers detached with it.
  void AddRun(const ProcInstance* run) {
    if (!run) return;
    // A run without a context has no caller chain to follow, so its own proc is counted alone.
    if (!run->context) return Add(run->procId);
    // When A calls B and B sleeps, both are counted once for this run. A proc that called itself
    // counts once per frame.
    for (const ExecContext* c = run->context; c; c = c->caller)
      if (c->proc) Add(c->proc->procId);
  }
};

}  // namespace

uint32_t CountPendingProcs() {
  PendingCounts counts;
  // The lambda captures nothing and gets the counts through the data pointer. Sleeping runs come
  // first, so their procs stand first in the list.
  VisitSleepQueueInOrder([](ProcInstance* run, void* data) { static_cast<PendingCounts*>(data)->AddRun(run); },
                         &counts);
  for (uint16_t i = 0, n = WaitEntryCount(); i < n; ++i) {
    const WaitEntry* e = GetWaitEntry(i);
    // Free entries and those without a waiter hold no run to count.
    if (e && !e->isFree && e->waiter) counts.AddRun(e->waiter);
  }
  uint32_t list = AllocateList(0);
  // 0xFFFF is the id of a failed allocation and is passed on, so the caller must check for it
  // before using the list.
  if (list == 0xFFFF) return list;
  // The proc is the key and its count the associated value: two sleeping runs of one proc give one
  // entry with 2.
  for (const auto& p : counts.procs) ListAssocAdd(list, MakeValue(p.first, kValProc), Num((float)p.second));
  return list;
}
