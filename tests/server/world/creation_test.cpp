/*
 * Makes objs, mobs, areas, turfs, images and datums from their types and checks what the new
 * instances hold. NewInstance chooses by the kind of type value it is given, while other tests
 * call makers such as NewObj and NewMob directly. The fixture sets up a 3 by 3 map and a sword
 * type with one var, then each test adds the types and settings it needs. Proc calls go through
 * hooks that record them, so the tests can count the New calls and inspect their arguments, src
 * and usr.
 */
#include "libvorn/server/world/creation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/appearancelookup.h"
#include "libvorn/server/world/instancevars.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/mapcells.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "tests/testlib/miniworld.h"

using namespace vorntest;

namespace {

Value Num(float f) { return MakeFloatValue(f); }

// Lays out each setting as its key followed by as many words as its value splits into, with no
// separator. The added reference keeps the interned list alive, since storing its id in a type
// record by assignment counts nothing.
uint32_t Settings(const std::vector<std::pair<uint32_t, Value>>& entries) {
  std::vector<uint32_t> words;
  for (const auto& [key, v] : entries) {
    uint16_t w[3];
    int n = SplitValueWords(v.type, v.data, &w[0], &w[1], &w[2]);
    words.push_back(key);
    for (int i = 0; i < n; ++i) words.push_back(w[i]);
  }
  uint32_t id = InternIdWords(words.data(), (uint32_t)words.size());
  AddIdArrayRef(id);
  return id;
}

class CreationTest : public ::testing::Test {
protected:
  CreationTest() {
    MapCellRecord key;
    key.turfType = kTypeTurf;
    key.area = 0xFFFF;
    // All cells start out on one shared record with the base turf type and no area, so a change to
    // one cell must give it a different record and leave the others alone.
    World().cellIndex.assign(World().cells, FindOrAddCellRecord(key));
    hp = VarValue("hp", Num(1));
    sword = w.AddType("/obj/sword", kTypeObj);
    // Vars are listed in pairs: the index of the initial value, then 0 for a var kept by the
    // instance or 1 for a global one.
    uint32_t vars[] = {hp, 0};
    T(sword).vars = (uint16_t)InternIdWords(vars, 2);
    AddIdArrayRef(T(sword).vars);
  }
  ObjectTypeRecord& T(uint16_t id) { return World().objectTypes[id]; }
  // Adds to both tables in step, so that the one index returned finds the initial value in
  // varValues and the current value in WorldGlobals.
  uint32_t VarValue(const char* name, Value initial) {
    World().varValues.push_back(VarValueRecord{initial, w.Text(name)});
    WorldGlobals.push_back(initial);   // as the loader starts the globals
    return (uint32_t)World().varValues.size() - 1;
  }
  // A null key leaves the record with the defaults that InitMobTypeRecord gave it, for mobs that
  // should bind to no player. The record takes its own reference on the key text.
  uint16_t MobType(uint16_t objectType, const char* key) {
    MobTypeRecord mt;
    InitMobTypeRecord(&mt);
    mt.objectType = objectType;
    if (key) {
      mt.key = (uint16_t)w.Text(key);
      IncStringRef(mt.key);
    }
    World().mobTypes.push_back(mt);
    return (uint16_t)(World().mobTypes.size() - 1);
  }
  // The recorded calls come in the order they ran, so the tests pick them by index.
  std::vector<ProcHooks::Call> News() { return w.procs.CallsOf(kPredefNew); }

  MiniWorld w{3, 3, 1};
  uint32_t hp = 0;
  uint16_t sword = 0;
};

TEST_F(CreationTest, NewInstanceRunsNewWithTheArgumentsAndTheUsrRule) {
  Value loc = MakeTurfValue(4);
  Value args[] = {loc, Num(7)};
  // The first argument is both the location of the obj and the first argument passed on to New,
  // which therefore gets two.
  Value obj = NewInstance(kNullValue, kValObjType, sword, 0xFFFF, args, 2);
  ASSERT_EQ(kValObj, obj.type);
  EXPECT_TRUE(ValuesEqual(loc, GetObj(obj.data)->loc));
  EXPECT_EQ(2, GetObj(obj.data)->refs);   // the creation reference and the turf's
  ASSERT_EQ(1u, News().size());
  EXPECT_EQ(2u, News()[0].args.size());
  EXPECT_EQ(0x16, News()[0].flags);
  // Without a usr an obj's New runs with a null usr; a mob's New gets the new mob itself instead,
  // as the next case shows.
  EXPECT_TRUE(IsNullValue(News()[0].usr));
  uint16_t mt = MobType(kTypeMob, nullptr);
  Value mob = NewInstance(kNullValue, kValMobType, mt, 0xFFFF, args, 1);
  ASSERT_EQ(kValMob, mob.type);
  EXPECT_TRUE(ValuesEqual(mob, News()[1].usr));   // no usr: the new mob
  // When a usr is given, it is passed on and the new mob does not take its place.
  Value other = NewInstance(mob, kValMobType, mt, 0xFFFF, args, 1);
  EXPECT_TRUE(ValuesEqual(mob, News()[2].usr));
  EXPECT_EQ(kValMob, other.type);
  // Neither a kind that names no type nor a type id of 0xFFFF makes anything, and both return null
  // before New would run, so the count stays at 3.
  EXPECT_TRUE(IsNullValue(NewInstance(kNullValue, 77, sword, 0xFFFF, nullptr, 0)));
  EXPECT_TRUE(IsNullValue(NewInstance(kNullValue, kValObjType, 0xFFFF, 0xFFFF, nullptr, 0)));
  EXPECT_EQ(3u, News().size());
}

TEST_F(CreationTest, AThingDeletedInItsOwnNewComesBackNull) {
  w.procs.byName[kPredefNew] = [](const ProcHooks::Call& c) {
    EraseObject(c.src, 0);   // as the deletion does: every holder of running code forgets it
    return kNullValue;
  };
  // By the time New returns, the id no longer names a live obj, so the caller must get null and
  // not a stale id.
  EXPECT_TRUE(IsNullValue(NewInstance(kNullValue, kValObjType, sword, 0xFFFF, nullptr, 0)));
}

TEST_F(CreationTest, TypePixelOffsetsMoveIntoTheObj) {
  T(sword).builtinSettings = (uint16_t)Settings({{kPredefPixelX, Num(16)}});
  uint32_t obj = NewObj(kNullValue, sword, 0xFFFF, kNullValue);
  ObjRecord* o = GetObj(obj);
  EXPECT_EQ(16, o->pixelX);
  // The offset of 16 has moved into the obj, so its appearance keeps 0; leaving it in both places
  // would shift the obj twice. The base appearance still has the type's 16.
  EXPECT_EQ(0, GetAppearanceById(o->appearance)->pixelX);
  EXPECT_EQ(16, GetAppearanceById(o->base)->pixelX);
  EXPECT_EQ(o->appearance, o->shown);
  // Sixteen pixels count as one tile because a partly covered tile is rounded up.
  EXPECT_EQ(1, GetAppearanceById(o->offset)->pixelX);   // whole tiles
  uint32_t plain = NewObj(kNullValue, kTypeObj, 0xFFFF, kNullValue);
  EXPECT_EQ(0, GetObj(plain)->pixelX);
  // Without offsets there is nothing to move, so no base appearance is kept.
  EXPECT_EQ(0xFFFFu, GetObj(plain)->base);
}

// A key belongs to one mob at a time. A new mob of the type takes it from a holder without a
// client, which loses its key, but leaves it with a holder whose client is connected.
TEST_F(CreationTest, KeysBindToTheNewMobUnlessTheHolderIsConnected) {
  uint16_t mt = MobType(kTypeMob, "Hero");
  uint32_t first = NewMob(kNullValue, mt, 0xFFFF, kNullValue);
  // The ckey is the lower-case form of the key, so "Hero" reads back as "hero".
  EXPECT_STREQ("hero", GetStringText(GetMob(first)->ckey));
  uint32_t second = NewMob(kNullValue, mt, 0xFFFF, kNullValue);   // the holder has no client
  EXPECT_EQ(0xFFFFu, GetMob(first)->key);
  EXPECT_STREQ("hero", GetStringText(GetMob(second)->ckey));
  // Giving the holder a client index is what makes it count as connected for the third mob.
  GetMob(second)->clientIndex = w.clients.Connect("Hero");
  uint32_t third = NewMob(kNullValue, mt, 0xFFFF, kNullValue);
  EXPECT_EQ(0xFFFFu, GetMob(third)->key);
  EXPECT_STREQ("hero", GetStringText(GetMob(second)->ckey));
  uint32_t bare = NewMob(kNullValue, 0xFFFF, 0xFFFF, kNullValue);   // no mob type: defaults
  EXPECT_EQ(0xFFFFu, GetMob(bare)->type);
  EXPECT_NE(0xFFFFu, GetMob(bare)->appearance);
}

TEST_F(CreationTest, AreasOnePerTypeWithAndWithoutALocation) {
  uint16_t cave = w.AddType("/area/cave", kTypeArea);
  Value turf = MakeTurfValue(2);
  Value made = NewInstance(kNullValue, kValAreaType, cave, 0xFFFF, &turf, 1);
  ASSERT_EQ(kValArea, made.type);
  EXPECT_EQ(made.data, GetMapCell(2)->area);
  EXPECT_EQ(1u, News().size());
  // The turf tells where the area goes but is not handed to the area's New.
  EXPECT_TRUE(News()[0].args.empty());
  Value turf5 = MakeTurfValue(5);
  // The area of this type already exists, so the turf joins it and its cell gets the same area id.
  Value again = NewInstance(kNullValue, kValAreaType, cave, 0xFFFF, &turf5, 1);
  EXPECT_TRUE(ValuesEqual(made, again));   // reused, no New
  EXPECT_EQ(made.data, GetMapCell(5)->area);
  EXPECT_EQ(1u, News().size());
  Value bare = NewInstance(kNullValue, kValAreaType, cave, 0xFFFF, nullptr, 0);
  EXPECT_NE(made.data, bare.data);   // without a location: always a new one, with New
  EXPECT_EQ(2u, News().size());
  // The result tells whether an area had to be made: false for the cave, which exists, and true
  // for the first lake.
  EXPECT_FALSE(AddTurfToAreaOfType(kNullValue, cave, MakeTurfValue(0)));
  uint16_t lake = w.AddType("/area/lake", kTypeArea);
  EXPECT_TRUE(AddTurfToAreaOfType(kNullValue, lake, MakeTurfValue(0)));
  // Making the lake this way runs no New, so the count is still 2.
  EXPECT_EQ(2u, News().size());
  // The lake is found again through its type, which shows that the cell was given that same area.
  EXPECT_EQ(FindOrNewAreaWithNew(kNullValue, lake), GetMapCell(0)->area);
}

TEST_F(CreationTest, RepopByState) {
  // This is entry 0, the index that the placed instances below refer to.
  World().mapPops.push_back(ReducedMapPop{MakeValue(sword, kValObjType), 0xFFFF});
  World().instances.assign(4, PlacedInstance{});
  // The state works as a countdown: 0 stays idle, 1 makes the instance and returns to 0, and 2 and
  // 3 move down by one. Starting from 0, 1, 2, 3, one pass makes a single obj and leaves 0, 0, 1,
  // 2.
  uint8_t states[] = {0, 1, 2, 3};
  for (int i = 0; i < 4; ++i) World().instances[i] = PlacedInstance{MakeTurfValue((uint32_t)i), 0, states[i]};
  RepopInstances();
  std::vector<int> after;
  for (const PlacedInstance& p : World().instances) after.push_back(p.repop);
  EXPECT_EQ((std::vector<int>{0, 0, 1, 2}), after);
  ASSERT_EQ(1u, News().size());
  Value obj = News()[0].src;
  // The obj remembers the index of the placed instance it came from, here the one in state 1.
  EXPECT_EQ(1u, GetObj(obj.data)->placement);
  EXPECT_EQ(1, GetObj(obj.data)->refs);   // the creation reference was dropped; the turf holds it
  EXPECT_TRUE(ValuesEqual(MakeTurfValue(1), News()[0].args[0]));
}

TEST_F(CreationTest, TypeVarInitsParentsFirstThenTheInitProcs) {
  // The long sword has the sword as its parent, so both lists of settings apply to it. The
  // parent's 5 must be written first and the child's 9 last; in the opposite order hp would end as
  // 5.
  uint16_t longsword = w.AddType("/obj/sword/long", sword);
  T(sword).varSettings = (uint16_t)Settings({{hp, Num(5)}});
  T(longsword).varSettings = (uint16_t)Settings({{hp, Num(9)}});
  auto* init = new ProcRecord;
  InitProcRecord(init);
  World().procs.push_back(init);
  // The proc is named by its index in World().procs and set on the parent alone, yet it must run
  // once for the child's instance, with the new obj as src.
  T(sword).initProc = 0;
  uint32_t obj = NewObj(kNullValue, longsword, 0xFFFF, kNullValue);
  EXPECT_EQ(9.0f, ValueNumber(ReadObjectVarByName(MakeValue(obj, kValObj), w.Text("hp"))));
  auto calls = w.procs.CallsOf(0, false);
  ASSERT_EQ(1u, calls.size());
  EXPECT_TRUE(ValuesEqual(MakeValue(obj, kValObj), calls[0].src));
}

TEST_F(CreationTest, SetInstanceVarByNameAndTheUndefinedVar) {
  uint32_t g = VarValue("total", Num(0));
  // The trailing 1 marks total as global, while the 0 after hp keeps that one on the instance.
  uint32_t vars[] = {hp, 0, g, 1};
  T(sword).vars = (uint16_t)InternIdWords(vars, 4);
  Value obj = MakeValue(NewObj(kNullValue, sword, 0xFFFF, kNullValue), kValObj);
  EXPECT_TRUE(SetInstanceVar(obj, w.Text("hp"), Num(3)));
  EXPECT_TRUE(SetInstanceVar(obj, w.Text("hp"), Num(4)));
  EXPECT_EQ(4.0f, ValueNumber(ReadObjectVarByName(obj, w.Text("hp"))));
  // Setting hp a second time changes the entry it already has; a null next shows that no second
  // entry was linked in.
  EXPECT_EQ(nullptr, GetObj(obj.data)->vars->next);
  EXPECT_TRUE(SetInstanceVar(obj, w.Text("total"), Num(8)));   // global: the world's globals
  EXPECT_EQ(8.0f, ValueNumber(WorldGlobals[g]));
  EXPECT_EQ(0.0f, ValueNumber(World().varValues[g].value));   // the initial value stays
  EXPECT_EQ(8.0f, ValueNumber(ReadObjectVarByName(obj, w.Text("total"))));
  Value datum = MakeValue(NewDatum(kNullValue, kTypeDatum, 0xFFFF), kValDatum);
  testing::internal::CaptureStderr();
  // The datum's type has no such var, so the call returns false, prints the type path with the
  // name, and records one runtime error.
  EXPECT_FALSE(SetInstanceVar(datum, w.Text("gold"), Num(1)));
  EXPECT_EQ("Undefined variable /datum/var/gold\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(1u, w.procs.runtimeErrors.size());
}

TEST_F(CreationTest, ANewTurfReadsTheCellAfterTheOldTurfsDel) {
  uint16_t grass = w.AddType("/turf/grass", kTypeTurf);
  uint16_t water = w.AddType("/turf/water", kTypeTurf);
  Appearance a;
  a.name = w.Text("puddle");
  // Static storage lets the hook use the id without a capture.
  static uint32_t puddle;
  puddle = InternAppearance(&a);
  w.procs.byName[kPredefDel] = [](const ProcHooks::Call& c) {
    SetTurfAppearance(puddle, c.src.data);   // the Del edits its own cell
    return kNullValue;
  };
  // Replacing the turf runs the old turf's Del, whose hook gives the cell the puddle appearance.
  // NewTurf has to look at the cell after that, and the new type and its appearance must still win
  // over the edit.
  NewTurf(kNullValue, grass, MakeTurfValue(3));
  EXPECT_EQ(grass, GetMapCell(3)->turfType);
  EXPECT_EQ(GetTypeAppearance(grass), GetMapCell(3)->appearance);
  // Removes the hook so that the calls below cannot edit a cell.
  w.procs.byName.erase(kPredefDel);
  // The 3 by 3 map has nine cells, so 99 lies outside it; the next call has a good cell but no
  // turf type. Each reports its own runtime error, in this order.
  NewTurf(kNullValue, water, MakeTurfValue(99));
  NewTurf(kNullValue, 0xFFFF, MakeTurfValue(3));
  ASSERT_EQ(2u, w.procs.runtimeErrors.size());
  EXPECT_EQ("bad loc", w.procs.runtimeErrors[0]);
  EXPECT_EQ("bad turf", w.procs.runtimeErrors[1]);
}

TEST_F(CreationTest, ImagesAndDatums) {
  Value obj = MakeValue(NewObj(kNullValue, sword, 0xFFFF, kNullValue), kValObj);
  Value image = NewInstance(kNullValue, kValImageType, kTypeImage, 0xFFFF, &obj, 1);
  ASSERT_EQ(kValImage, image.type);
  EXPECT_TRUE(ValuesEqual(obj, GetImage(image.data)->loc));
  // The link goes both ways: the image names the obj as its location, and the obj's list of images
  // starts with the image.
  EXPECT_EQ(image.data, GetObj(obj.data)->images->id);
  Value text = MakeValue(1, kValText);
  // A text cannot be a location, so the image is made without one and the call does not fail.
  uint32_t loose = NewImage(0xFFFF, kTypeImage, text);
  EXPECT_TRUE(IsNullValue(GetImage(loose)->loc));
  // The type's interface bits are copied into the flags of each datum made from it, so they must
  // be set before the datum is created.
  T(kTypeDatum).interface = 0x300;
  Value d = NewInstance(kNullValue, kValDatumType, kTypeDatum, 0xFFFF, nullptr, 0);
  EXPECT_EQ(0x300u, GetDatum(d.data)->flags);
}

}  // namespace
