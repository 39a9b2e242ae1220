/*
 * Finds the appearance id that belongs to a value of nearly any type, and answers name, gender and
 * pixel questions on top of it. GetAppearance dispatches on the value type: instances answer from
 * their records, while texts, icons and types may intern an appearance on the spot.
 * GetTypeAppearance builds a type's appearance once from its record, its settings and its chain's
 * verbs, then keeps it in the world's typeAppearance table with a reference. A type's pointer
 * settings call back into GetAppearance, so that build can be re-entered, and inPointerLookup
 * holds the nesting to one level. 0xFFFF stands for no appearance or no string throughout.
 */
#include "libvorn/server/world/appearancelookup.h"

#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/icons/iconcache.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/appearancechange.h"
#include "libvorn/server/world/instancevars.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// Set while a mouse pointer's appearance is looked up, so that it cannot start another.
bool inPointerLookup = false;

uint32_t DefaultAppearance() {
  Appearance a;
  return InternAppearance(&a);
}

// A turf value's data is its map cell index, so the appearance sits in the cell record.
uint32_t TurfCellAppearance(uint32_t cell) {
  MapCellRecord* r = GetMapCell(cell);
  return r ? r->appearance : 0xFFFF;
}

// Applies one stored setting to a type appearance under construction. Settings run in stored
// order, so a later one for the same field wins, and variables not listed are ignored.
void ApplyTypeSetting(Appearance& a, uint32_t var, const Value& value) {
  float f = ValueNumber(value);
  int pointer = -1;
  switch (var) {
    case kPredefLuminosity:
      a.luminosity = ClampToSByte(f);
      // The low three bits of the luminosity are mirrored in flag bits 3 to 5: 5 becomes 0x28, and
      // -1 becomes 7 and so 0x38. Both must change together, since GetTypeAppearance derives the
      // field from these bits.
      a.flags = (a.flags & ~0x38u) | (((uint32_t)a.luminosity & 7) << 3);
      break;
    case kPredefMouseOverPointer: case kPredefMousePointerIcon: pointer = 0; break;
    case kPredefMouseDragPointer: pointer = 1; break;
    case kPredefMouseDropPointer: pointer = 2; break;
    // Anything but a text with a non-zero string id means no screen location.
    case kPredefScreenLoc: a.screenLoc = value.type == kValText && value.data != 0 ? value.data : 0xFFFF; break;
    case kPredefInfraLuminosity: a.infraLuminosity = ClampToSByte(f); break;
    case kPredefInvisibility: a.invisibility = ClampToSByte(f); break;
    case kPredefPixelX: a.pixelX = ClampToShort(f); break;
    case kPredefPixelY: a.pixelY = ClampToShort(f); break;
    case kPredefPixelZ: a.pixelZ = ClampToShort(f); break;
    case kPredefPixelStepSize: a.pixelStepSize = ClampToUShort(f); break;
    // Shares its field with the pixel step size, and counts only in worlds of version 490 or
    // later.
    case kPredefGlideSize: if (WorldFileVersion() >= 490) a.pixelStepSize = ClampToUShort(f); break;
    default: break;
  }
  // During a nested lookup the pointer slot keeps its defaults, both value and appearance. Without
  // this, two types naming each other as pointers would recurse without end.
  if (pointer < 0 || inPointerLookup) return;
  a.pointers[pointer] = value;
  inPointerLookup = true;
  a.pointerAppearances[pointer] = GetAppearance(value);
  inPointerLookup = false;
}

uint32_t DatumAppearance(uint32_t id) {
  DatumRecord* d = GetDatum(id);
  // Both bits of 0x300 must be set; one alone gives no appearance.
  if (!d || (d->flags & 0x300) != 0x300) return 0xFFFF;
  Value result = CallProcByName(kNullValue, 18, kPredefRscFile, MakeValue(id, kValDatum), nullptr, 0, nullptr, nullptr);
  // Only a resource result yields an appearance. It is interned before the result's reference is
  // dropped.
  uint32_t appearance = result.type == kValResource ? IconAppearance(result.data) : 0xFFFF;
  DecRefCount(result);
  return appearance;
}

}  // namespace

// The verbs, overlays and underlays views of an atom answer with the atom's own appearance. The id
// carries no reference for the caller, who must take one to keep it.
uint32_t GetAppearance(const Value& v) {
  switch (v.type) {
    case kValTurf: case kValTurfVerbs: case kValTurfOverlays: case kValTurfUnderlays: return TurfCellAppearance(v.data);
    case kValObj: case kValObjVerbs: case kValObjOverlays: case kValObjUnderlays: return ObjAppearance(v.data);
    case kValMob: case kValMobVerbs: case kValMobOverlays: case kValMobUnderlays: return MobAppearance(v.data);
    case kValArea: case kValAreaVerbs: case kValAreaOverlays: case kValAreaUnderlays: return AreaAppearance(v.data);
    case kValClient: case kValClientVerbs: {
      Link* link = GetLink((uint16_t)v.data);
      // The lookup narrows the id to 16 bits, so the range test is what stops 0x10001 from
      // answering as link 1.
      return link && v.data <= 0xFFFF ? link->appearance : 0xFFFF;
    }
    case kValText: {
      Appearance a;
      a.iconState = v.data;
      return InternAppearance(&a);
    }
    case kValMobType: {
      // A mob type has its own record, which leads to the object type that holds the look.
      MobTypeRecord* mt = GetMobType(TypeIdOfData(v.data));
      return mt ? GetTypeAppearance(mt->objectType) : 0xFFFF;
    }
    case kValObjType: case kValTurfType: case kValImageType: return GetTypeAppearance(TypeIdOfData(v.data));
    case kValAreaType: return AreaTypeAppearance(TypeIdOfData(v.data));
    case kValResource: return IconAppearance(v.data);
    case kValImage: case kValImageOverlays: case kValImageUnderlays: case kValImageVerbs: {
      ImageRecord* im = GetImage(v.data);
      return im ? im->appearance : 0xFFFF;
    }
    case kValDatum: return DatumAppearance(v.data);
    case kValFile: {
      // The file's name is a string id, checked for life before its text is used to enter the file
      // as a resource.
      if (!IsLiveString(v.data)) return 0xFFFF;
      uint16_t index = AddResourceFile(GetStringText(v.data));
      return index == 0xFFFF ? 0xFFFF : IconAppearance(index);
    }
    // The data already is an appearance id and is passed on without a check that it is live.
    case kValAppearance: return v.data;
    case kValHeapObject: {
      WorldContext* ctx = WorldCtx();
      uint16_t index = ctx ? GetIconResourceId(ctx->icons, v) : 0xFFFF;
      return index == 0xFFFF ? 0xFFFF : IconAppearance(index);
    }
    default: return 0xFFFF;
  }
}

uint32_t GetTypeAppearance(uint32_t type) {
  WorldTables& w = World();
  // A type outside the table gets the plain default appearance, and nothing is cached for it.
  if (type >= w.objectTypes.size()) return DefaultAppearance();
  if (type < w.typeAppearance.size() && w.typeAppearance[type] != 0xFFFF) return w.typeAppearance[type];
  Appearance a;
  {
    const ObjectTypeRecord& t = w.objectTypes[type];
    a.name = t.name;
    a.desc = t.desc;
    a.icon = t.icon;
    a.iconState = t.icon_state;
    a.dir = t.dir;
    a.text = t.text;
    a.flags = t.flags;
    a.layer = t.layer;
    // Flags 0x28 give 5. This reads as 0 to 7 only; a luminosity setting applied later can store a
    // negative or larger value.
    a.luminosity = (int8_t)((t.flags >> 3) & 7);
    a.suffix = t.suffix;
    a.pointers[2] = MakeFloatValue(1.0f);
  }
  // The settings are read by index: a pointer's lookup may build other types' appearances.
  for (uint32_t at = 0;;) {
    // Fetched anew on each pass, since applying a setting can intern and build other appearances
    // in between.
    ObjectTypeRecord* t = GetObjectType(type);
    IdArrayRecord* s = t ? GetIdArray(t->builtinSettings) : nullptr;
    // An entry is the variable, a word whose low byte is the value type, then the value's
    // remaining words. With n = 3 it fills four elements, so the next entry starts at at + 4. A
    // list too short for another entry ends the loop, as does an entry cut off at the end.
    if (!s || !s->elements || at + 2 > s->count) break;
    uint16_t w0 = (uint16_t)s->elements[at + 1];
    int n = ValueWordCount((uint8_t)w0);
    if (at + 1 + n > s->count) break;
    uint32_t var = s->elements[at];
    Value value = ValueFromWords(w0, (uint16_t)s->elements[at + 2], n == 3 ? (uint16_t)s->elements[at + 3] : 0);
    at += 1 + n;
    ApplyTypeSetting(a, var, value);
  }
  // Must follow the settings, which can change the pixel offsets.
  ComputeAppearanceOffsets(&a);
  std::vector<uint32_t> verbs;
  // The verbs of every type in the chain are joined in chain order, without removing duplicates.
  for (uint16_t t : TypeChain(type)) {
    IdArrayRecord* r = GetIdArray(w.objectTypes[t].verbs);
    if (r && r->elements) verbs.insert(verbs.end(), r->elements, r->elements + r->count);
  }
  if (!verbs.empty()) {
    if (verbs.size() > 0xFFFF) verbs.resize(0xFFFF);
    a.verbs = InternIdWords(verbs.data(), (uint32_t)verbs.size());
    if (a.verbs == 0xFFFF) return 0xFFFF;   // the shortage is reported; nothing is cached
  }
  uint32_t id = InternAppearance(&a);
  // A failed intern is not cached, so a later call tries again.
  if (id == 0xFFFF || type >= w.typeAppearance.size()) return id;
  if (w.typeAppearance[type] != 0xFFFF) return w.typeAppearance[type];   // built during a pointer lookup
  // The table owns one reference, which keeps the id live for the early return above. Overwriting
  // an id cached by a nested build would lose the reference taken for it.
  w.typeAppearance[type] = id;
  IncAppearanceRef(id);
  return id;
}

// Differs from GetTypeAppearance only for a type outside the table, where the default carries
// flags 12.
uint32_t AreaTypeAppearance(uint32_t type) {
  if (type < World().objectTypes.size()) return GetTypeAppearance(type);
  Appearance a;
  a.flags = 12;
  return InternAppearance(&a);
}

uint32_t GetNameString(const Value& v) {
  switch (v.type) {
    case kValTurf: case kValObj: case kValMob: case kValArea: {
      Appearance* a = GetAppearanceById(GetAppearance(v));
      return a ? a->name : 0xFFFF;
    }
    case kValClient: {
      Link* link = v.data <= 0xFFFF ? GetLink((uint16_t)v.data) : nullptr;
      return link ? link->key : 0xFFFF;
    }
    case kValText: case kValFile: return v.data;
    case kValResource: {
      WorldContext* ctx = WorldCtx();
      CacheEntry* e = ctx && ctx->resources ? ctx->resources->EntryAt(v.data) : nullptr;
      // The entry's name is plain text, so it is entered in the string table to obtain an id.
      return e && e->name ? AddString(e->name) : 0xFFFF;
    }
    case kValDatum: {
      // A datum whose name variable is not a text is named by its type path.
      Value name = ReadObjectVarByName(v, kPredefName);
      if (name.type == kValText) return name.data;
      return GetTypePath(v);
    }
    case kValSavefile: return GetSavefileName(v.data);
    // These value types have no name; other types below kValueTypeCount without a case here fall
    // back to their type path.
    case 0: case 7: case 13: case 14: case 29: case 30: case 31: case 34: case 37: case 41: case 42: case 43: case 58:
    case 60: case 61: case 62: case 69:
      return 0xFFFF;
    default: return v.type < kValueTypeCount ? GetTypePath(v) : 0xFFFF;
  }
}

// Gives an empty text, not null, when there is no name or its string is no longer live.
const char* GetNameText(const Value& v) {
  uint32_t id = GetNameString(v);
  return id != 0xFFFF && IsLiveString(id) ? GetStringText(id) : "";
}

int GetGender(const Value& v) {
  if (v.type >= kValTurf && v.type <= kValArea) {
    Appearance* a = GetAppearanceById(GetAppearance(v));
    // Flag bits 6 and 7 hold the gender as 0 to 3: flags 0x80 give 2.
    return a ? (int)((a->flags >> 6) & 3) : 0;
  }
  if (v.type == kValClient) {
    Link* link = v.data <= 0xFFFF ? GetLink((uint16_t)v.data) : nullptr;
    // A client's gender is a predefined name id, turned into the same numbering by its distance
    // from neuter, which is 0. Values outside the range fall through to 0.
    if (link && link->gender >= kPredefNeuter && link->gender <= kPredefPlural) return (int)(link->gender - kPredefNeuter);
  }
  return 0;
}

namespace {
// Objs and mobs keep their offsets in their own records, so these are read there; other values use
// their appearance. The field callback picks the axis, and a dead value gives 0.
template <class F>
int16_t PixelOf(const Value& v, F field) {
  if (v.type == kValObj) {
    ObjRecord* o = GetObj(v.data);
    return o ? field(o->pixelX, o->pixelY, o->pixelZ) : 0;
  }
  if (v.type == kValMob) {
    MobRecord* m = GetMob(v.data);
    return m ? field(m->pixelX, m->pixelY, m->pixelZ) : 0;
  }
  Appearance* a = GetAppearanceById(GetAppearance(v));
  return a ? field(a->pixelX, a->pixelY, a->pixelZ) : 0;
}
}  // namespace

int16_t GetPixelX(const Value& v) { return PixelOf(v, [](int16_t x, int16_t, int16_t) { return x; }); }
int16_t GetPixelY(const Value& v) { return PixelOf(v, [](int16_t, int16_t y, int16_t) { return y; }); }
int16_t GetPixelZ(const Value& v) { return PixelOf(v, [](int16_t, int16_t, int16_t z) { return z; }); }

// Unlike the offsets, the step size comes from the appearance for objs and mobs too.
uint16_t GetPixelStepSize(const Value& v) {
  Appearance* a = GetAppearanceById(GetAppearance(v));
  return a ? a->pixelStepSize : 0;
}
