/*
 * Checks how a variable name on a thing resolves: the instance's own assigned vars first, then the
 * defaults its type declares, then those of the parent type, with a runtime error for an undefined
 * name from a certain world version on. The fixture builds a child and a parent mob type in a
 * MiniWorld, and the tests read single vars through it or collect the names a value offers. The
 * world file version is shared global state that two tests change, so the fixture's destructor
 * puts the compiled version back.
 */
#include "libvorn/server/world/instancevars.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "tests/testlib/miniworld.h"

using namespace vorntest;

namespace {

Value Num(float f) { return MakeFloatValue(f); }

class InstanceVarsTest : public ::testing::Test {
protected:
  InstanceVarsTest() {
    hp = VarValue("hp", Num(5));
    mp = VarValue("mp", Num(1));
    // One declared var takes two words here, the var value id and a 0, so the count passed for
    // interning is 2 and not 1.
    uint32_t words[] = {hp, 0};
    warrior = w.AddType("/mob/warrior", kTypeMob);
    World().objectTypes[warrior].vars = (uint16_t)InternIdWords(words, 2);
    // Interning takes no reference for the holder, so the type record that stores the array id
    // must add its own.
    AddIdArrayRef(World().objectTypes[warrior].vars);
    uint32_t baseWords[] = {mp, 0};
    World().objectTypes[kTypeMob].vars = (uint16_t)InternIdWords(baseWords, 2);
    AddIdArrayRef(World().objectTypes[kTypeMob].vars);
    MobTypeRecord mt;
    InitMobTypeRecord(&mt);
    mt.objectType = warrior;
    World().mobTypes.push_back(mt);
  }
  ~InstanceVarsTest() override { SetWorldFileVersion(kCompiledWorldVersion); }

  uint32_t VarValue(const char* name, Value initial) {
    World().varValues.push_back(VarValueRecord{initial, w.Text(name)});
    return (uint32_t)World().varValues.size() - 1;
  }
  Value Mob() {
    uint32_t id = w.NewMob(warrior);
    // Index 0 is the record the constructor pushed, which links the mob to the warrior type.
    GetMob(id)->mobType = 0;
    return MakeValue(id, kValMob);
  }
  std::vector<std::string> Names(const Value& v) {
    uint32_t list = AllocateList(0);
    EXPECT_TRUE(CollectVarNames(v, list));
    std::vector<std::string> out;
    ListRecord* l = GetList(list);
    for (uint32_t i = 0; i < l->count; ++i) out.push_back(GetStringText(l->items[i].data));
    return out;
  }

  MiniWorld w;
  uint32_t hp = 0, mp = 0;
  uint16_t warrior = 0;
};

TEST_F(InstanceVarsTest, AssignedVarsBeforeTheTypesDefaults) {
  Value a = Mob(), b = Mob();
  // Only mob a gets a node of its own, so the same name gives 9 on a and the declared 5 on b.
  auto* node = new VarNode{(uint16_t)hp, kNullValue, nullptr};
  AssignValue(&node->value, Num(9));
  GetMob(a.data)->vars = node;
  EXPECT_EQ(9.0f, ValueNumber(ReadInstanceVar(a, w.Text("hp"))));
  EXPECT_EQ(5.0f, ValueNumber(ReadInstanceVar(b, w.Text("hp"))));
  EXPECT_EQ(1.0f, ValueNumber(ReadObjectVarByName(b, w.Text("mp"))));   // the parent's declaration
  EXPECT_TRUE(w.procs.runtimeErrors.empty());
}

TEST_F(InstanceVarsTest, UndefinedVarsRaiseFromVersion311) {
  Value m = Mob();
  SetWorldFileVersion(310);
  EXPECT_TRUE(IsNullValue(ReadInstanceVar(m, w.Text("gold"))));
  EXPECT_TRUE(w.procs.runtimeErrors.empty());
  SetWorldFileVersion(311);
  EXPECT_TRUE(IsNullValue(ReadInstanceVar(m, w.Text("gold"))));
  ASSERT_EQ(1u, w.procs.runtimeErrors.size());
  EXPECT_NE(std::string::npos, w.procs.runtimeErrors[0].find("undefined variable /mob/warrior/var/gold"));
  // This reader also gives null for the unknown name but raises nothing, so the error count stays
  // at 1.
  EXPECT_TRUE(IsNullValue(ReadObjectVarByName(m, w.Text("gold"))));
  EXPECT_EQ(1u, w.procs.runtimeErrors.size());
}

TEST_F(InstanceVarsTest, NamesByKindAndVersion) {
  Value m = Mob();
  SetWorldFileVersion(490);
  std::vector<std::string> names = Names(m);
  // Two declared names come first, then 32 from "type" (index 2) to "override" (index 33), then 25
  // from "loc" (index 34) to "glide_size" (index 58).
  ASSERT_EQ(2u + 32 + 25, names.size());
  EXPECT_EQ("hp", names[0]);   // own type first
  EXPECT_EQ("mp", names[1]);
  EXPECT_EQ("type", names[2]);
  EXPECT_EQ("override", names[33]);
  EXPECT_EQ("loc", names[34]);
  EXPECT_EQ("glide_size", names.back());
  SetWorldFileVersion(300);
  names = Names(m);
  ASSERT_EQ(2u + 25 + 9, names.size());
  EXPECT_EQ("key", names.back());
  struct Case {
    uint32_t version;
    Value v;
    size_t count;
    std::string last;
  } cases[] = {{490, MakeValue(AllocateList(0), kValList), 5, "vars"},
               {490, Num(3), 0, ""},
               {490, MakeValue(w.NewObj(), kValObj), 17 + 32, "override"},
               {318, MakeValue(w.NewObj(), kValObj), 7 + 30, "mouse_opacity"},
               {467, MakeValue(w.clients.Connect("k"), kValClient), 36 + 4, "vars"},
               {466, MakeValue(w.clients.Connect("j"), kValClient), 18 + 4, "vars"},
               {311, MakeTurfValue(0), 4 + 27, "infra_luminosity"}};
  for (const Case& c : cases) {
    SetWorldFileVersion(c.version);
    names = Names(c.v);
    EXPECT_EQ(c.count, names.size()) << c.version << " " << (int)c.v.type;
    // A plain number offers no names, and back() on an empty vector is undefined.
    if (!names.empty()) {
      EXPECT_EQ(c.last, names.back());
    }
  }
}

}  // namespace
