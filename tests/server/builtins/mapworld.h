// A MiniWorld whose map comes from ASCII rows (the first row is the top, y = height - 1): '#' a
// dense opaque turf, 'o' an opaque turf that is not dense, '.' a clear turf, a digit a clear turf
// of that luminosity, '_' a cell without a turf record; a row's cells belong to the area of the
// letter given for them in an optional parallel area map ('A'..'Z', '-' none; 'L' is lit). Movers
// are made on turfs with real placement. Every world proc call by name is recorded by the
// MiniWorld's hooks, so the protocol's calls can be read back as a trace.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/world/mapcells.h"
#include "libvorn/server/world/placement.h"
#include "libvorn/server/world/world_services.h"
#include "tests/testlib/miniworld.h"

namespace vorntest {

inline constexpr uint32_t kOpaqueLook = 0x1, kDenseLook = 0x2;

class MapWorld {
public:
  explicit MapWorld(const std::vector<std::string>& rows, const std::vector<std::string>& areas = {})
      : world((int16_t)rows[0].size(), (int16_t)rows.size(), 1) {
    const int h = (int)rows.size(), w = (int)rows[0].size();
    World().cellIndex.assign(World().cells, 0xFFFF);
    for (int row = 0; row < h; ++row)
      for (int x = 0; x < w; ++x) {
        char c = rows[row][x];
        if (c == '_') continue;
        int y = h - 1 - row;
        uint32_t flags = c == '#' ? kOpaqueLook | kDenseLook : c == 'o' ? kOpaqueLook : 0;
        int8_t light = c >= '0' && c <= '9' ? (int8_t)(c - '0') : 0;
        MapCellRecord key;
        key.turfType = kTypeTurf;
        key.appearance = Look(flags, light);
        char a = areas.empty() ? '-' : areas[row][x];
        if (a != '-') key.area = Area(a);
        World().cellIndex[Turf(x, y).data] = FindOrAddCellRecord(key);
      }
  }

  // An interned appearance with the flags, light and invisibility, held once.
  uint32_t Look(uint32_t flags, int8_t light = 0, int8_t invisibility = 0, const char* name = nullptr) {
    Appearance a;
    a.flags = flags;
    a.luminosity = light;
    a.invisibility = invisibility;
    if (name) a.name = world.Text(name);
    uint32_t id = InternAppearance(&a);
    IncAppearanceRef(id);
    return id;
  }
  uint32_t Area(char letter) {
    auto it = areaIds.find(letter);
    if (it != areaIds.end()) return it->second;
    uint32_t id = world.NewArea();
    GetArea(id)->appearance = Look(0, letter == 'L' ? 3 : 0);
    areaIds[letter] = id;
    return id;
  }
  Value AreaValue(char letter) { return MakeValue(Area(letter), kValArea); }
  static Value Turf(int x, int y) { return TurfIndexOf((uint16_t)x, (uint16_t)y, 0); }

  // A mob (obj) with the appearance flags and box, placed on the turf at (x, y) or nowhere (x < 0).
  Value Mob(int x, int y, uint32_t flags = kDenseLook, int width = 32, int height = 32, int stepSize = 32) {
    uint32_t id = world.NewMob();
    MobRecord* m = GetMob(id);
    m->appearance = Look(flags);
    m->boundWidth = (uint16_t)width, m->boundHeight = (uint16_t)height, m->stepSize = (uint16_t)stepSize;
    if (x >= 0) SetMobLoc(id, Turf(x, y));
    return MakeValue(id, kValMob);
  }
  // A mob as Mob makes it, of a mob type of /mob as a loaded world's mobs are: a world proc called
  // on it is looked up in /mob's procs (none here, so the hooks answer), where a mob without a mob
  // type has no type to search and the call is the runtime error "Cannot execute null.<name>().".
  Value TypedMob(int x, int y, uint32_t flags = kDenseLook) {
    if (mobType == 0xFFFF) {
      MobTypeRecord mt;
      InitMobTypeRecord(&mt);
      mt.objectType = kTypeMob;
      World().mobTypes.push_back(mt);
      mobType = (uint16_t)(World().mobTypes.size() - 1);
    }
    Value m = Mob(x, y, flags);
    GetMob(m.data)->mobType = mobType;
    return m;
  }
  Value Obj(int x, int y, uint32_t flags = 0, int width = 32, int height = 32) {
    uint32_t id = world.NewObj();
    ObjRecord* o = GetObj(id);
    o->appearance = Look(flags);
    o->boundWidth = (uint16_t)width, o->boundHeight = (uint16_t)height, o->stepSize = 32;
    if (x >= 0) SetObjLoc(id, Turf(x, y));
    return MakeValue(id, kValObj);
  }

  // A short name of a thing: t<x>,<y>, area letters, m<id>, o<id>.
  std::string Label(const Value& v) {
    int x, y, z;
    if (v.type == kValTurf && TurfCoords(v, &x, &y, &z)) return "t" + std::to_string(x) + "," + std::to_string(y);
    if (v.type == kValArea)
      for (auto& [letter, id] : areaIds)
        if (id == v.data) return std::string(1, letter);
    if (v.type == kValMob) return "m" + std::to_string(v.data);
    if (v.type == kValObj) return "o" + std::to_string(v.data);
    if (v.type == kValNull) return "null";
    if (v.type == kValNumber) return std::to_string((int)ValueNumber(v));
    return "?" + std::to_string(v.type);
  }
  // The recorded calls of the names, as "Name(src:arg,arg)" joined by blanks; then forgotten.
  std::string Trace(const std::vector<uint32_t>& names) {
    std::string out;
    for (const auto& c : world.procs.calls) {
      bool wanted = false;
      for (uint32_t n : names) wanted |= c.byName && c.proc == n;
      if (!wanted) continue;
      if (!out.empty()) out += ' ';
      out += std::string(kPredefinedNames[c.proc]) + "(" + Label(c.src);
      for (size_t i = 0; i < c.args.size(); ++i) out += (i ? "," : ":") + Label(c.args[i]);
      out += ")";
    }
    world.procs.calls.clear();
    return out;
  }

  MiniWorld world;
  std::map<char, uint32_t> areaIds;
  uint16_t mobType = 0xFFFF;   // TypedMob's, made by its first call
};

}  // namespace vorntest
