// WriteBuiltinVar and StoreIndexed: assignments to the vars of an owner by name id with their
// side effects on the world (appearance re-interned, movables placed directly, list views
// assigned), and the interpreter's indexed store.
#include <cstdio>

#include "libvorn/builder/predef.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/builtinvars.h"
#include "libvorn/server/builtins/builtinvars_internal.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/savefile/sfile_value.h"
#include "libvorn/server/world/creation.h"
#include "libvorn/server/world/pixelbox.h"
#include "libvorn/server/world/placement.h"
#include "libvorn/server/world/setters.h"
#include "libvorn/server/world/world_services.h"

using namespace builtinvars;

namespace {

void Bad(const char* kind) { RuntimeErrorF("QORVA Error: bad %s", kind); }

void SetTag(const Value& owner, const Value& value) { SetObjectTag(owner, value); }

// The list views a name assigns to, per owner code; 0 for none.
uint8_t ViewOf(uint8_t code, uint32_t var) {
  switch (var) {
    case kPredefOverlays:
      return code == kValTurf ? kValTurfOverlays : code == kValObj ? kValObjOverlays : code == kValMob ? kValMobOverlays
           : code == kValArea ? kValAreaOverlays : code == kValImage ? kValImageOverlays : 0;
    case kPredefUnderlays:
      return code == kValTurf ? kValTurfUnderlays : code == kValObj ? kValObjUnderlays : code == kValMob ? kValMobUnderlays
           : code == kValArea ? kValAreaUnderlays : code == kValImage ? kValImageUnderlays : 0;
    case kPredefContents:
      return code == kValTurf ? kValTurfContents : code == kValObj ? kValObjContents : code == kValMob ? kValMobContents
           : code == kValArea ? kValAreaContents : code == kValImage ? kValImageContents : 0;
    default: return 0;
  }
}

// The atom writer: turfs, areas and what the movable writer passes on.
void WriteAtomVar(const Value& atom, uint32_t var, const Value& value) {
  float f = ValueNumber(value);
  bool movable = atom.type == kValObj || atom.type == kValMob;
  if (var != kPredefDir && var != kPredefScreenLoc && WriteAppearanceVar(atom.type, atom.data, var, value)) return;
  switch (var) {
    case kPredefBoundX: case kPredefBoundY: case kPredefBoundWidth: case kPredefBoundHeight:
      if (movable) SetBoundVar(atom, var, f);
      return;
    case kPredefBounds:
      if (movable) SetBoundsVar(atom, value);
      else SetInstanceVar(atom, var, value);
      return;
    case kPredefStepX: case kPredefStepY:
      if (!movable) break;
      if (var == kPredefStepX) SetStepX(atom, ClampToShort(f));
      else SetStepY(atom, ClampToShort(f));
      return;
    case kPredefStepSize:
      if (!movable) break;
      SetStepSize(atom, ClampToUShort(f));
      return;
    case kPredefType: case kPredefVerbs: case kPredefLoc: case kPredefX: case kPredefY: case kPredefZ:
    case kPredefLocs: case kPredefScreenLoc:
      RuntimeErrorF("Cannot write to atom.%s.", NameText(var));
      return;
    case kPredefPublic: case kPredefVars: case kPredefParentType:
      RuntimeErrorF("Cannot write to datum.%s.", NameText(var));
      return;
    case kPredefTag: SetTag(atom, value); return;
    case kPredefDir:
      if (atom.type == kValTurf) {
        SetTurfDir(atom.data, (uint8_t)ClampToUShort(f));
        Value turf = atom;
        RefreshClientsSeeingTurf(turf);
        return;
      }
      SetAtomDir(atom.type, atom.data, (uint8_t)ClampToUShort(f));
      return;
    default: break;
  }
  SetInstanceVar(atom, var, value);
}

// Places an obj, mob or image directly (no Move protocol).
void PlaceDirectly(const Value& atom, const Value& loc) {
  switch (atom.type) {
    case kValObj: SetObjLoc(atom.data, loc); return;
    case kValMob: SetMobLoc(atom.data, loc); return;
    case kValImage:
      ClearImageLoc(atom.data);
      if (loc.type >= kValTurf && loc.type <= kValArea) SetImageLoc(atom.data, loc);
      return;
    default: return;
  }
}

Value LocOf(const Value& atom) {
  if (ObjRecord* o = atom.type == kValObj ? GetObj(atom.data) : nullptr) return o->loc;
  if (MobRecord* m = atom.type == kValMob ? GetMob(atom.data) : nullptr) return m->loc;
  if (ImageRecord* i = atom.type == kValImage ? GetImage(atom.data) : nullptr) return i->loc;
  return kNullValue;
}

void SetDir(const Value& atom, uint8_t dir) {
  if (ObjRecord* o = atom.type == kValObj ? GetObj(atom.data) : nullptr) {
    if (o->dir == dir) return;
    o->dir = dir;
    o->facing = CardinalFacing(o->facing, dir);
  } else if (MobRecord* m = atom.type == kValMob ? GetMob(atom.data) : nullptr) {
    if (m->dir == dir) return;
    m->dir = dir;
    m->facing = CardinalFacing(m->facing, dir);
  } else {
    SetAtomDir(atom.type, atom.data, dir);
    return;
  }
  Value turf = GetContainingTurf(atom);
  if (turf.type == kValTurf) RefreshClientsSeeingTurf(turf);
}

// The movable writer: objs, images and what the mob writer passes on.
void WriteMovableVar(const Value& atom, uint32_t var, const Value& value) {
  float f = ValueNumber(value);
  switch (var) {
    case kPredefLoc: PlaceDirectly(atom, value); return;
    case kPredefX: case kPredefY: case kPredefZ: {
      int c[3] = {0, 0, 0};
      Value turf = GetContainingTurf(LocOf(atom));
      if (LocOf(atom).type != kValTurf || !TurfCoords(turf, &c[0], &c[1], &c[2])) c[0] = c[1] = c[2] = 0;
      c[var - kPredefX] = ClampToInt(f) - 1;
      const WorldTables& w = World();
      bool inside = c[0] >= 0 && c[1] >= 0 && c[2] >= 0 && c[0] < w.maxx && c[1] < w.maxy && c[2] < w.maxz;
      PlaceDirectly(atom, inside ? TurfAt((uint16_t)c[0], (uint16_t)c[1], (uint16_t)c[2]) : kNullValue);
      return;
    }
    case kPredefDir: SetDir(atom, ClampToByte(f)); return;
    case kPredefScreenLoc: SetScreenLoc(atom.type, atom.data, TextIdOf(value)); return;
    default: WriteAtomVar(atom, var, value); return;
  }
}

void WriteMobVar(const Value& mob, uint32_t var, const Value& value) {
  MobRecord* m = GetMob(mob.data);
  float f = ValueNumber(value);
  switch (var) {
    case kPredefSight:
      m->sight = (m->sight & 0xFFFF0000u) | ClampToUShort(f);
      if (WorldFileVersion() < 311) m->seeInvisible = (ClampToUShort(f) >> 1) & 1;
      return;
    case kPredefClient: {
      if (value.type != kValClient || value.data > 0xFFFF) return;
      Link* link = GetLink((uint16_t)value.data);
      if (!link) return;
      AssignMobKey(mob.data, link->key, link->ckey);
      AbortIfSrcErased();
      return;
    }
    case kPredefKey: case kPredefCkey: {
      uint32_t key = TextIdOf(value);
      AssignMobKey(mob.data, key, key == 0xFFFF ? 0xFFFF : CanonicalKeyString(key));
      AbortIfSrcErased();
      return;
    }
    case kPredefGroup: RuntimeErrorF("Cannot write to mob.%s.", NameText(var)); return;
    case kPredefSeeInDark: m->seeInDark = ClampToByte(f); return;
    case kPredefSeeInvisible: m->seeInvisible = ClampToByte(f); return;
    case kPredefSeeInfrared:
      m->sight = ValueIsTrue(value) ? m->sight | 0x10000 : m->sight & ~0x10000u;
      return;
    default: WriteMovableVar(mob, var, value); return;
  }
}

void WriteList(const Value& list, uint32_t var, const Value& value) {
  switch (var) {
    case kPredefLen: {
      uint32_t n = ClampToUInt(ValueNumber(value));
      ListRecord* l = list.type == kValList ? GetList(list.data) : nullptr;
      if (list.type == kValList && !l) {
        RuntimeError("bad list");
        return;
      }
      if (l && l->count <= n) {
        ResizeList(l, n);
        return;
      }
      if (n < 0xFFFFFFFFu) ListCut(list, n + 1, 0);
      return;
    }
    case kPredefTag: SetTag(list, value); return;
    default: RuntimeErrorF("Cannot write to list.%s.", NameText(var)); return;
  }
}

void WriteDatum(const Value& datum, uint32_t var, const Value& value) {
  DatumRecord* d = GetDatum(datum.data);
  if (!d) return Bad("datum");
  switch (var) {
    case kPredefTag: SetTag(datum, value); return;
    case kPredefPublic: case kPredefVars: case kPredefParentType:
      RuntimeErrorF("Cannot write to datum.%s.", NameText(var));
      return;
    default: SetRecordVar(datum, &d->vars, d->type, var, value); return;
  }
}

void WriteSavefile(const Value& sf, uint32_t var, const Value& value) {
  if (!IsSavefileOpen(sf.data)) return Bad("savefile");
  switch (var) {
    case kPredefCd: SetSavefileCd(sf.data, TextIdOf(value)); return;
    case kPredefEof: SetSavefileEof(sf.data, ClampToSByte(ValueNumber(value))); return;
    case kPredefName: OpenSavefile(sf.data, value, 0, nullptr); return;
    case kPredefTag: SetTag(sf, value); return;
    case kPredefType: case kPredefDir: case kPredefVars: case kPredefParentType:
      RuntimeErrorF("Cannot write to file.%s.", NameText(var));
      return;
    default: return;
  }
}

// Atoms and images: the dead-id check, the version gate and the list views.
bool AtomWritePrelude(const Value& owner, uint32_t var, const Value& value, uint16_t kind) {
  bool live = owner.type == kValTurf ? TurfIndexValid(owner) : owner.type == kValObj ? GetObj(owner.data) != nullptr
            : owner.type == kValMob ? GetMob(owner.data) != nullptr : owner.type == kValArea ? GetArea(owner.data) != nullptr
            : GetImage(owner.data) != nullptr;
  if (!live) {
    static const char* const kNames[] = {"", "turf", "obj", "mob", "area"};
    Bad(owner.type <= kValArea ? kNames[owner.type] : "image");
    return true;
  }
  if (!IsBuiltinVarOf(var, kind)) {
    SetInstanceVar(owner, var, value);
    return true;
  }
  if (uint8_t view = ViewOf(owner.type, var)) {
    ListAssignContents(MakeValue(owner.data, view), value);
    return true;
  }
  return false;
}

}  // namespace

void (*BuiltinVarWriter)(const Value& thing, uint32_t var, const Value& value) = nullptr;

void WriteBuiltinVar(const Value& thing, uint32_t var, const Value& value) {
  if (BuiltinVarWriter) return BuiltinVarWriter(thing, var, value);
  uint16_t kind = BuiltinVarKindOf(thing.type);
  switch (thing.type) {
    case kValTurf: case kValArea:
      if (AtomWritePrelude(thing, var, value, kind)) return;
      if (var == kPredefDir && thing.type == kValArea) {
        SetAtomDir(kValArea, thing.data, (uint8_t)ClampToUShort(ValueNumber(value)));
        return;
      }
      return WriteAtomVar(thing, var, value);
    case kValObj: case kValImage:
      if (AtomWritePrelude(thing, var, value, kind)) return;
      return WriteMovableVar(thing, var, value);
    case kValMob:
      if (AtomWritePrelude(thing, var, value, kind)) return;
      return WriteMobVar(thing, var, value);
    case kValClient: return WriteClientVar((uint16_t)(thing.data <= 0xFFFF ? thing.data : 0xFFFF), var, value);
    case kValWorld: return WriteWorldVar(var, value);
    case kValDatum: return WriteDatum(thing, var, value);
    case kValSavefile: return WriteSavefile(thing, var, value);
    case kValAppearance:
      RuntimeErrorF("Images created at loc=null are not modifiable.  (Attempted to assign %s.)", NameText(var));
      return;
    default:
      if (IsListLikeCode(thing.type)) return WriteList(thing, var, value);
      {
        uint32_t name = GetNameString(thing);
        const char* owner = name != 0xFFFF && name != 0 && IsLiveString(name) ? GetStringText(name) : "null";
        RuntimeErrorF("Cannot modify %s.%s.", owner, NameText(var));
      }
      return;
  }
}

namespace {

// The owner a vars view stands for; null for other codes.
Value VarsOwner(const Value& view) {
  switch (view.type) {
    case kValMobVars: return MakeValue(view.data, kValMob);
    case kValObjVars: return MakeValue(view.data, kValObj);
    case kValTurfVars: return MakeTurfValue(view.data);
    case kValAreaVars: return MakeValue(view.data, kValArea);
    case kValClientVars: return MakeValue(view.data, kValClient);
    case kValDatumVars: return MakeValue(view.data, kValDatum);
    case kValImageVars: return MakeValue(view.data, kValImage);
    case kValSavefileVars: return MakeValue(view.data, kValSavefile);
    case kValTextVars: {
      unsigned long code = 0, data = 0;
      if (sscanf(GetStringText(view.data), "%2lx:%lx", &code, &data) != 2 || code > 0xFF || data > 0xFFFFFFFFul)
        return kNullValue;
      return Value{(uint8_t)code, {0, 0, 0}, (uint32_t)data};
    }
    default: return kNullValue;
  }
}

}  // namespace

Value builtinvars::VarsViewOwner(const Value& view) { return VarsOwner(view); }

void StoreIndexed(const Value& container, const Value& index, const Value& value) {
  if (index.type == kValText) {
    if (container.type == kValSavefile) {
      if (!StoreSavefileValue(container.data, value, index.data)) RuntimeError("bad file output");
      return;
    }
    Value owner = VarsOwner(container);
    if (owner.type != kValNull || container.type == kValTextVars) {
      WriteBuiltinVar(owner, index.data, value);
      return;
    }
  }
  if (index.type == kValNumber) {
    ListSetItem(container, ClampToUInt(ValueNumber(index)), value);
    return;
  }
  if (container.type != kValList) {
    RuntimeError("bad index");
    return;
  }
  if (!GetList(container.data)) {
    RuntimeError("bad list");
    return;
  }
  IncRefCount(value);
  ListSetAssoc(container, index, value);
}
