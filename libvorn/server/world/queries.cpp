/*
 * Answers questions about Values by switching on their type code and looking the id up in the
 * matching world table. GetLoc makes one step outward, and GetContainingOfType repeats it until it
 * meets the wanted code or an end. TypePathOfValue builds on TypeOfValue and turns most of its
 * answers into object types. The lookups change no table.
 */
#include "libvorn/server/world/queries.h"

#include "libvorn/builder/value.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/worldrsc.h"

bool IsValidRef(const Value& v) {
  WorldTables& w = World();
  switch (v.type) {
    case kValTurf: return v.data < w.cells;
    case kValObj: return GetObj(v.data) != nullptr;
    case kValMob: return GetMob(v.data) != nullptr;
    case kValArea: return GetArea(v.data) != nullptr;
    // Only the low 16 bits of a client Value select the link.
    case kValClient: return GetLink((uint16_t)v.data) != nullptr;
    case kValText: case kValFile: case kValTextVars: return IsLiveString(v.data);
    case kValMobType: return v.data < w.mobTypes.size();
    case kValObjType: case kValTurfType: case kValAreaType: case kValDatumType:
      return v.data < w.objectTypes.size();
    case kValResource:
      // Without a world context or a resource table no resource id is valid.
      return WorldCtx() && WorldCtx()->resources && v.data < WorldCtx()->resources->Count();
    case kValImage: return GetImage(v.data) != nullptr;
    case kValList: return GetList(v.data) != nullptr;
    case kValDatum: return GetDatum(v.data) != nullptr;
    case kValSavefile: return GetSavefileName(v.data) != 0xFFFF;
    case kValProc: return v.data < w.procs.size();
    case kValMapInstance: return v.data < w.mapPops.size();
    case kValAppearance: return GetAppearanceById(v.data) != nullptr;
    case kValWorld: case kValSavefileType: case kValListType: case kValNumber: case kValClientType:
      return true;
    default:
      return false;
  }
}

// Returns the stored loc as it stands, without checking that the container still exists.
Value GetLoc(const Value& v) {
  switch (v.type) {
    case kValTurf: return MakeValue(AreaOfLoc(kValTurf, v.data), kValArea);
    case kValObj: if (ObjRecord* o = GetObj(v.data)) return o->loc; break;
    case kValMob: if (MobRecord* m = GetMob(v.data)) return m->loc; break;
    case kValImage: if (ImageRecord* i = GetImage(v.data)) return i->loc; break;
    default: break;
  }
  return kNullValue;
}

Value GetContainingOfType(const Value& start, uint8_t code) {
  Value v = start;
  uint64_t limit = (uint64_t)World().objs.Count() + World().mobs.Count() + World().images.Count() + 2;
  for (uint64_t steps = 0; steps <= limit; ++steps) {
    // Tested before the first step, so a start of the wanted code is its own answer. The ending
    // Value is returned as found, not turned into null: starting from the number 0 gives the
    // number 0, so callers should check the type. For a mob inside an obj on a turf, a search for
    // the turf takes two steps.
    if (v.type == code || IsNullValue(v) || v.type == kValErased || (v.type == kValText && v.data == 0) ||
        (v.type == kValNumber && ValueNumber(v) == 0.0f))
      return v;
    v = GetLoc(v);
  }
  BugPrintf("Broken loc chain of (%hx:%lu)\n", (unsigned short)start.type, (unsigned long)start.data);
  return kNullValue;
}

Value TypeOfValue(const Value& v) {
  // The data is not looked at for these codes, so even a dead id gets the list type here.
  if (v.type >= 15 && v.type <= 28) return Value{kValListType, {0, 0, 0}, 0};
  if ((v.type >= 44 && v.type <= 57) || (v.type >= 64 && v.type <= 68) || (v.type >= 70 && v.type <= 73))
    return Value{kValListType, {0, 0, 0}, 0};
  switch (v.type) {
    case kValTurf: {
      uint32_t t = TurfTypeOfLoc(kValTurf, v.data);
      return MakeValue(t, kValTurfType);
    }
    case kValObj: if (ObjRecord* o = GetObj(v.data)) return MakeValue(o->type, kValObjType); return kNullValue;
    case kValMob: if (MobRecord* m = GetMob(v.data)) return MakeValue(m->mobType, kValMobType); return kNullValue;
    case kValArea: if (AreaRecord* a = GetArea(v.data)) return MakeValue(a->type, kValAreaType); return kNullValue;
    case kValClient: return Value{kValClientType, {0, 0, 0}, 0};
    case kValImage: if (ImageRecord* i = GetImage(v.data)) return MakeValue(i->type, kValImageType); return kNullValue;
    case kValDatum: if (DatumRecord* d = GetDatum(v.data)) return MakeValue(d->type, kValDatumType); return kNullValue;
    case kValSavefile: return Value{kValSavefileType, {0, 0, 0}, 0};
    case kValAppearance: {
      WorldContext* ctx = WorldCtx();
      // Without a context or resources the answer is still an image type, with 0xFFFF as its id,
      // rather than null.
      return MakeValue(ctx && ctx->resources ? ctx->resources->imageType : 0xFFFF, kValImageType);
    }
    default:
      return v;
  }
}

Value TypePathOfValue(const Value& v) {
  Value t = TypeOfValue(v);
  switch (t.type) {
    case kValMobType: {
      // A mob type indexes its own table, so its object type has to be read from the record.
      MobTypeRecord* m = GetMobType(t.data);
      return m ? MakeValue(m->objectType, kValObjType) : kNullValue;
    }
    case kValTurfType: case kValAreaType: case kValDatumType: case kValImageType:
      // These ids already index the object types, so only the code changes.
      return MakeValue(t.data, kValObjType);
    case kValClientType: {
      WorldContext* ctx = WorldCtx();
      return MakeValue(ctx && ctx->resources ? ctx->resources->clientType : 0xFFFF, kValObjType);
    }
    default:
      // Obj types already have the right code; list and savefile types, null and Values without a
      // type pass through unchanged.
      return t;
  }
}
