// Density, entry tests, light and obstacles over a 3 x 3 map with 32 x 32 tiles: dense and clear
// turfs and areas, whole-tile and pixel movers, a box past the map's edge.
#include <gtest/gtest.h>

#include "libvorn/builder/value.h"
#include "libvorn/server/world/density.h"
#include "libvorn/server/world/mapcells.h"
#include "libvorn/server/world/world_services.h"
#include "tests/testlib/miniworld.h"

namespace {

// Values for Appearance::flags. A look made with 0 is neither opaque nor dense, which is what the
// tests call clear.
constexpr uint32_t kOpaqueFlag = 0x1, kDenseFlag = 0x2;

// Starts each test with the nine cells sharing one clear turf record. Tests then change single
// tiles and stand objs and mobs on them.
class Density : public ::testing::Test {
protected:
  Density() : world(3, 3, 1) {
    clear = Look(0);
    MapCellRecord key;
    key.turfType = vorntest::kTypeTurf;
    key.appearance = clear;
    uint16_t index = FindOrAddCellRecord(key);
    World().cellIndex.assign(World().cells, index);
  }

  // An interned appearance with the flags and lights, held once.
  uint32_t Look(uint32_t flags, int8_t luminosity = 0, int8_t infra = 0) {
    Appearance a;
    a.flags = flags;
    a.luminosity = luminosity;
    a.infraLuminosity = infra;
    uint32_t id = InternAppearance(&a);
    // Without a held reference an interned appearance can be dropped as soon as a query lets go of
    // it, and the ids kept by the tests would go stale.
    IncAppearanceRef(id);
    return id;
  }
  Value Turf(int x, int y) { return TurfIndexOf((uint16_t)x, (uint16_t)y, 0); }
  void SetTurfLook(int x, int y, uint32_t look, uint32_t area = 0xFFFF) {
    // Works on a copy because cells share records: writing through the pointer would change every
    // tile that has the same index. Leaving out the area argument also resets the tile to no area.
    MapCellRecord key = *GetTurfCell(Turf(x, y));
    key.appearance = look;
    key.area = area;
    World().cellIndex[Turf(x, y).data] = FindOrAddCellRecord(key);
  }
  // An obj or mob placed on the turf (front of its chain) with the appearance and a box.
  template <class R>
  void Place(R* r, uint32_t id, bool obj, int x, int y, uint32_t look) {
    // Sets the location and chain by hand and touches no reference counts. The newest arrival
    // comes first, so two mobs placed on one turf are met in reverse order.
    r->loc = Turf(x, y);
    r->appearance = look;
    TurfNode* node = TurfNodeOf(r->loc.data);
    uint32_t& head = obj ? node->firstObj : node->firstMob;
    r->next = head;
    head = id;
  }
  uint32_t Obj(int x, int y, uint32_t look, int width = 32, int height = 32, int stepX = 0) {
    uint32_t id = world.NewObj();
    ObjRecord* o = GetObj(id);
    o->boundWidth = (uint16_t)width;
    o->boundHeight = (uint16_t)height;
    o->stepX = (int16_t)stepX;
    // The step size is the same for every obj and mob here, so whole-tile and pixel movers differ
    // only by their box and step offset.
    o->stepSize = 32;
    Place(o, id, true, x, y, look);
    return id;
  }
  uint32_t Mob(int x, int y, uint32_t look, int width = 32, int height = 32, int stepX = 0) {
    uint32_t id = world.NewMob();
    MobRecord* m = GetMob(id);
    m->boundWidth = (uint16_t)width;
    m->boundHeight = (uint16_t)height;
    m->stepX = (int16_t)stepX;
    m->stepSize = 32;
    Place(m, id, false, x, y, look);
    return id;
  }
  static bool Same(const Value& a, const Value& b) { return a.type == b.type && a.data == b.data; }

  MiniWorld world;
  uint32_t clear;
};

// Checks which pairs of mover and blocker stop an entry. The 8 x 8 obj stops the 32 x 32 mob but
// not the 16 x 16 one, while the tile-sized obj stops the 16 x 16 mob too. A clear mover passes,
// and a dense obj does not block itself on its own turf.
TEST_F(Density, DenseObjsBlockWholeTileMoversAndCoveringBoxesBlockPixelMovers) {
  uint32_t dense = Look(kDenseFlag);
  uint32_t small = Obj(1, 1, dense, 8, 8);     // a small dense obj on (1, 1)
  uint32_t full = Obj(2, 2, dense);            // a tile-sized one on (2, 2)
  uint32_t tileMob = Mob(0, 0, dense);
  uint32_t pixelMob = Mob(0, 1, dense, 16, 16);
  uint32_t clearObj = Obj(0, 2, clear);
  struct Case {
    const char* name;
    bool obj;
    uint32_t mover;
    int x, y;
    bool enters;
  } cases[] = {
      {"whole-tile mob, small dense obj", false, tileMob, 1, 1, false},
      {"pixel mob, small dense obj", false, pixelMob, 1, 1, true},
      {"pixel mob, covering dense obj", false, pixelMob, 2, 2, false},
      {"clear obj, covering dense obj", true, clearObj, 2, 2, true},
      {"dense obj, its own turf", true, full, 2, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value turf = Turf(c.x, c.y);
    EXPECT_EQ(c.obj ? ObjCanEnterTurf(turf, c.mover, false) : MobCanEnterTurf(turf, c.mover, false), c.enters);
  }
  // With true the 8 x 8 obj is reported; with false the same turf yields null, because that obj
  // does not fill the 32 x 32 tile.
  EXPECT_TRUE(Same(FirstDenseInTurf(Turf(1, 1), true), MakeValue(small, kValObj)));
  EXPECT_EQ(FirstDenseInTurf(Turf(1, 1), false).type, kValNull);
  // A clear mover enters even a dense turf.
  SetTurfLook(1, 0, dense);
  EXPECT_TRUE(ObjCanEnterTurf(Turf(1, 0), clearObj, false));
  EXPECT_FALSE(MobCanEnterTurf(Turf(1, 0), tileMob, false));
  EXPECT_TRUE(MobCanEnterTurf(MakeValue(1, kValObj), tileMob, false));   // not a turf
}

// A pixel mover whose box ends one column past the map's right edge: an obj may stand in the
// last column, a mob may not.
TEST_F(Density, BoxPastTheRightEdge) {
  uint32_t dense = Look(kDenseFlag);
  uint32_t obj = Obj(0, 0, dense, 40, 16);
  uint32_t mob = Mob(0, 1, dense, 40, 16);
  // The map is 96 pixels wide. From x = 2 the box spans pixels 64 to 103 and overhangs by 8; from
  // x = 1 it spans 32 to 71 and fits, so the mob may enter there.
  EXPECT_TRUE(ObjCanEnterTurf(Turf(2, 0), obj, false));
  EXPECT_FALSE(MobCanEnterTurf(Turf(2, 1), mob, false));
  EXPECT_TRUE(MobCanEnterTurf(Turf(1, 1), mob, false));
  // A box that starts left of the map's edge leaves it.
  GetObj(obj)->stepX = -8;
  // The box now spans pixels -8 to 31. Overhang on the left stops even an obj, unlike overhang on
  // the right.
  EXPECT_FALSE(ObjCanEnterTurf(Turf(0, 0), obj, false));
}

// Separates the test of the turf and its area from the test of the mobs on it. The group test
// gives 0 for a free turf, 1 when the only dense mob lists the mover, 2 once another dense mob is
// there, and 3 when the area is dense.
TEST_F(Density, WalkersAndGroups) {
  uint32_t dense = Look(kDenseFlag);
  uint32_t mover = Mob(0, 0, dense);
  uint32_t friendly = Mob(1, 1, dense);
  // The mover's id goes into the list of the mob standing on the turf, not the other way round;
  // this entry makes the result 1 instead of 2.
  ASSERT_TRUE(IntListPrepend(&GetMob(friendly)->idLists[0], mover));
  Obj(1, 1, dense);
  // TurfPassableForMob ignores what stands on the turf.
  EXPECT_TRUE(TurfPassableForMob(Turf(1, 1), mover, false));
  EXPECT_EQ(MobGroupBlockTest(Turf(1, 1), mover, false), 1);
  Mob(1, 1, dense);
  EXPECT_EQ(MobGroupBlockTest(Turf(1, 1), mover, false), 2);
  uint32_t denseArea = Look(kDenseFlag);
  uint32_t area = world.NewArea();
  GetArea(area)->appearance = denseArea;
  SetTurfLook(2, 2, clear, area);
  // The turf's own look is clear, so the refusal comes from the dense area alone.
  EXPECT_FALSE(TurfPassableForMob(Turf(2, 2), mover, false));
  EXPECT_EQ(MobGroupBlockTest(Turf(2, 2), mover, false), 3);
  EXPECT_TRUE(Same(FirstDenseInTurf(Turf(2, 2), true), MakeValue(area, kValArea)));
  EXPECT_EQ(MobGroupBlockTest(Turf(0, 2), mover, false), 0);
}

TEST_F(Density, BoxCoversTile) {
  // The box starts at pixel 32 and spans 32 to 95, which fills columns 1 and 2 and leaves column 0
  // untouched.
  uint32_t mob = Mob(1, 1, clear, 64, 32);   // two tiles wide from (1, 1)
  EXPECT_TRUE(BoxCoversTile(Turf(1, 1), MakeValue(mob, kValMob)));
  EXPECT_TRUE(BoxCoversTile(Turf(2, 1), MakeValue(mob, kValMob)));
  EXPECT_FALSE(BoxCoversTile(Turf(0, 1), MakeValue(mob, kValMob)));
  // The mob is still in the turf's chain, so the false answer below follows from its location and
  // not from the chain.
  GetMob(mob)->loc = kNullValue;
  EXPECT_FALSE(BoxCoversTile(Turf(1, 1), MakeValue(mob, kValMob)));
}

TEST_F(Density, LightOpacityAndObstacles) {
  uint32_t litArea = Look(0, 3);
  uint32_t area = world.NewArea();
  GetArea(area)->appearance = litArea;
  SetTurfLook(0, 0, Look(0, 0), area);
  bool transparent, lit;
  uint8_t lum, infra;
  CellOpacityAndLight(kValTurf, Turf(0, 0).data, &transparent, &lum, &lit, &infra);
  // The area's luminosity of 3 shows only in the lit flag; the light level stays 0 because the
  // turf itself gives none.
  EXPECT_TRUE(transparent);
  EXPECT_TRUE(lit);
  EXPECT_EQ(lum, 0);

  SetTurfLook(1, 0, Look(0, 1));
  Mob(1, 0, Look(0, 2));
  Mob(1, 0, Look(0, 5, 4));
  CellOpacityAndLight(kValTurf, Turf(1, 0).data, &transparent, &lum, &lit, &infra);
  // The brightest source wins: the turf has 1 and the mobs 2 and 5, giving 5 and not the sum 8.
  // The lit flag is false because SetTurfLook left this tile without an area.
  EXPECT_EQ(lum, 5);
  EXPECT_EQ(infra, 4);
  EXPECT_FALSE(lit);
  Obj(1, 0, Look(kOpaqueFlag));
  CellOpacityAndLight(kValTurf, Turf(1, 0).data, &transparent, &lum, &lit, &infra);
  EXPECT_FALSE(transparent);
  // A value that is not a turf counts as transparent and dark, and the outputs are still written.
  CellOpacityAndLight(kValObj, 0, &transparent, &lum, &lit, &infra);
  EXPECT_TRUE(transparent);
  EXPECT_EQ(lum, 0);

  uint32_t dense = Look(kDenseFlag);
  Mob(2, 0, dense);
  uint32_t obj = Obj(2, 0, dense);
  // A dense obj is reported ahead of a dense mob, and below a dense turf is reported ahead of
  // both.
  EXPECT_TRUE(Same(TurfObstacle(kValTurf, Turf(2, 0).data), MakeValue(obj, kValObj)));
  SetTurfLook(2, 0, dense);
  EXPECT_TRUE(Same(TurfObstacle(kValTurf, Turf(2, 0).data), Turf(2, 0)));
  EXPECT_EQ(TurfObstacle(kValTurf, Turf(2, 2).data).type, kValNull);
  EXPECT_EQ(TurfObstacle(kValMob, 0).type, kValNull);
}

}  // namespace
