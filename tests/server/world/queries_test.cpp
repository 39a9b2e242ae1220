// Validity, containers and types of Values, and the cell accessors they read.
#include "libvorn/server/world/queries.h"

#include <gtest/gtest.h>

#include "libvorn/builder/value.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/recording_debugio.h"

namespace {

Value V(uint8_t code, uint32_t data) { return Value{code, {0, 0, 0}, data}; }

// A 4 x 4 map whose cells all share one record naming the area and a turf type.
struct CellWorld : MiniWorld {
  CellWorld() : MiniWorld(4, 4, 1) {
    area = NewArea();
    auto* r = new MapCellRecord;
    r->turfType = vorntest::kTypeTurf;
    r->area = area;
    r->appearance = 0xFFFF;
    World().cellRecords.push_back(r);
    // Each of the sixteen cells holds index 0, so the record pushed above serves the whole map,
    // and a test can hand every turf to another area by writing cellRecords[0]->area.
    World().cellIndex.assign(16, 0);
  }
  uint32_t area;
};

TEST(QueriesTest, CellAccessorsAndTheFirstTurfOfAnArea) {
  CellWorld world;
  EXPECT_EQ(world.area, AreaOfLoc(kValTurf, 5));
  EXPECT_EQ(world.area, AreaOfLoc(kValArea, world.area));
  EXPECT_EQ(vorntest::kTypeTurf, TurfTypeOfLoc(kValTurf, 5));
  // Cells end at id 15, so 16 is the first id off the map. Such an id, or a value of a kind that
  // is no turf or area, is answered with 0xFFFF or nullptr.
  EXPECT_EQ(0xFFFFu, TurfTypeOfLoc(kValTurf, 16));
  EXPECT_EQ(0xFFFFu, AreaOfLoc(kValObj, 0));
  EXPECT_EQ(nullptr, GetMapCell(16));
  EXPECT_EQ(nullptr, GetTurfCell(V(kValObj, 0)));
  AreaFirstTurf(world.area);
  EXPECT_TRUE(ValuesEqual(MakeTurfValue(0), GetArea(world.area)->firstTurf));
  uint32_t empty = world.NewArea();
  AreaFirstTurf(empty);
  // The low bit of flags records that the search was done, even though it found no turf and
  // firstTurf stayed null.
  EXPECT_EQ(1, GetArea(empty)->flags & 1);
  EXPECT_TRUE(IsNullValue(GetArea(empty)->firstTurf));
  // The whole map now belongs to this area, so a new search would store turf 0. A null firstTurf
  // shows that the flag stops it.
  World().cellRecords[0]->area = empty;
  AreaFirstTurf(empty);   // known already: no second scan
  EXPECT_TRUE(IsNullValue(GetArea(empty)->firstTurf));
}

TEST(QueriesTest, ContainersFollowLoc) {
  CellWorld world;
  RecordingDebugIO io;
  uint32_t mob = world.NewMob(), obj = world.NewObj(), loose = world.NewObj();
  // The chain is obj, mob, turf 6: GetContainingTurf has to take two steps up, GetContainingMob
  // one.
  GetMob(mob)->loc = MakeTurfValue(6);
  GetObj(obj)->loc = V(kValMob, mob);
  EXPECT_TRUE(ValuesEqual(MakeTurfValue(6), GetContainingTurf(V(kValObj, obj))));
  EXPECT_TRUE(ValuesEqual(V(kValMob, mob), GetContainingMob(V(kValObj, obj))));
  EXPECT_TRUE(ValuesEqual(V(kValArea, world.area), GetContainingArea(V(kValObj, obj))));
  EXPECT_TRUE(IsNullValue(GetContainingTurf(V(kValObj, loose))));
  EXPECT_TRUE(IsNullValue(GetLoc(V(kValDatum, 0))));
  // A chain that loops is cut and reported.
  GetObj(loose)->loc = V(kValObj, obj);
  // obj and loose now hold each other, so the walk meets no turf. It has to end with null and one
  // report instead of running forever.
  GetObj(obj)->loc = V(kValObj, loose);
  EXPECT_TRUE(IsNullValue(GetContainingTurf(V(kValObj, obj))));
  EXPECT_EQ(1, io.BugCount());
  GetObj(obj)->loc = GetObj(loose)->loc = kNullValue;
}

TEST(QueriesTest, ValidityByCode) {
  CellWorld world;
  uint32_t obj = world.NewObj();
  uint32_t text = world.Text("alive");
  // Turf 15 is the last cell and 16 is past it; obj + 1 was not allocated. The number and the
  // world are valid with data 0, while the contents list of a live obj is refused all the same.
  struct Case {
    Value v;
    bool valid;
  } cases[] = {
      {MakeTurfValue(15), true},        {MakeTurfValue(16), false},       {V(kValObj, obj), true},
      {V(kValObj, obj + 1), false},     {V(kValText, text), true},        {V(kValText, 0xFFFFF), false},
      {V(kValObjType, 0), true},        {V(kValObjType, 500), false},     {V(kValNumber, 0), true},
      {V(kValWorld, 0), true},          {V(kValHeapObject, 1), false},    {V(kValObjContents, obj), false},
      {V(kValNull, 0), false},          {V(kValProc, 0), false},          {V(kValClient, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.valid, IsValidRef(c.v)) << (int)c.v.type << ":" << c.v.data;
}

TEST(QueriesTest, TypesOfValues) {
  CellWorld world;
  uint16_t sword = world.AddType("/obj/sword", vorntest::kTypeObj);
  uint32_t obj = world.NewObj(sword);
  MobTypeRecord mt{};
  mt.objectType = vorntest::kTypeMob;
  // A mob's mobType is an index into mobTypes, not an object type. The record pushed here has
  // index 0 and leads on through objectType to kTypeMob.
  World().mobTypes.push_back(mt);
  uint32_t mob = world.NewMob();
  GetMob(mob)->mobType = 0;
  // type keeps the type code of the value's own kind, while path gives atoms in the kValObjType
  // form: the mob yields (kValMobType, 0) and then (kValObjType, kTypeMob). A missing obj gives
  // null twice, and a number comes back as itself.
  struct Case {
    Value v;
    Value type, path;
  } cases[] = {
      {V(kValObj, obj), V(kValObjType, sword), V(kValObjType, sword)},
      {V(kValMob, mob), V(kValMobType, 0), V(kValObjType, vorntest::kTypeMob)},
      {MakeTurfValue(3), V(kValTurfType, vorntest::kTypeTurf), V(kValObjType, vorntest::kTypeTurf)},
      {V(kValArea, world.area), V(kValAreaType, vorntest::kTypeArea), V(kValObjType, vorntest::kTypeArea)},
      {V(kValObjVerbs, obj), V(kValListType, 0), V(kValListType, 0)},
      {V(kValObj, obj + 7), kNullValue, kNullValue},
      {MakeFloatValue(2.0f), MakeFloatValue(2.0f), MakeFloatValue(2.0f)},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(ValuesEqual(c.type, TypeOfValue(c.v))) << (int)c.v.type;
    EXPECT_TRUE(ValuesEqual(c.path, TypePathOfValue(c.v))) << (int)c.v.type;
  }
}

}  // namespace
