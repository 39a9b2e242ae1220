/*
 * Exercises the questions answered from type records: a value's code and path, which vars are
 * saved, initial values, proc tables and proc profiles. Most tests grow a small type tree in the
 * global World() tables, pack vars, settings and procs into interned word arrays, store the array
 * ids in the type records and then compare the answers. Answers depend on walking from a type to
 * its parents, and some are cached in the record's kind, so tests clear kind before they change
 * what it was derived from. The world file version and the hook pointers are global too and must
 * be restored, or they would leak into later tests.
 */
#include "libvorn/server/world/typequeries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/slots.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/wtables.h"
#include "tests/testlib/miniworld.h"

using namespace vorntest;

namespace {

Value Num(float f) { return MakeFloatValue(f); }

// Settings words: {key, value words...} per entry.
uint32_t Settings(const std::vector<std::pair<uint32_t, Value>>& entries) {
  // A value takes as many words as SplitValueWords reports, up to three, so entries have no fixed
  // width. A reader has to know the value's type to find the next key.
  std::vector<uint32_t> words;
  for (const auto& [key, v] : entries) {
    uint16_t w[3];
    int n = SplitValueWords(v.type, v.data, &w[0], &w[1], &w[2]);
    words.push_back(key);
    for (int i = 0; i < n; ++i) words.push_back(w[i]);
  }
  uint32_t id = InternIdWords(words.data(), (uint32_t)words.size());
  // The reference stands for the type record in which the caller stores the id.
  AddIdArrayRef(id);
  return id;
}

// The layout is up to the caller: var lists are {var id, flags} pairs, while proc lists are bare
// proc ids.
uint32_t Array(const std::vector<uint32_t>& words) {
  uint32_t id = InternIdWords(words.data(), (uint32_t)words.size());
  AddIdArrayRef(id);
  return id;
}

class TypeQueriesTest : public ::testing::Test {
protected:
  // The version is global, so it is restored here and not at the end of each test, where a failed
  // ASSERT would skip it. The body runs before the member w is destroyed, so the mini world still
  // exists at this point.
  ~TypeQueriesTest() override { SetWorldFileVersion(kCompiledWorldVersion); }

  // A var-value entry named name with its initial value; its id.
  uint32_t VarValue(const char* name, Value initial) {
    // The returned index, not the name's string id, is what var lists and settings use as the key.
    // Lookups by name still go through the string id.
    World().varValues.push_back(VarValueRecord{initial, w.Text(name)});
    return (uint32_t)World().varValues.size() - 1;
  }
  // The path and the name are separate strings: "/mob/proc/Hit" identifies the proc, "Hit" is what
  // it is called by. The result is the index in World().procs, which serves as the proc id.
  uint16_t Proc(const char* path, const char* name) {
    auto* p = new ProcRecord;
    InitProcRecord(p);
    p->path = w.Text(path);
    p->name = w.Text(name);
    World().procs.push_back(p);
    return (uint16_t)(World().procs.size() - 1);
  }
  // The reference points into a growing table, so use it at once: adding a type may move the
  // records.
  ObjectTypeRecord& T(uint16_t id) { return World().objectTypes[id]; }

  MiniWorld w;
};

TEST_F(TypeQueriesTest, ValueCodesFollowThePathsAndTheParents) {
  for (auto& t : World().objectTypes) t.kind = 0;   // nothing cached: every code comes from the paths
  uint16_t sword = w.AddType("/obj/sword", kTypeObj);
  uint16_t missile = w.AddType("/atom/movable/missile", kTypeMovable);
  uint16_t plain = w.AddType("/thing", 0xFFFF);
  uint16_t deep = w.AddType("/thing/deeper", plain);
  // The missile gets 9 from its movable parent, as its own path is not a known one.
  // "/thing/deeper" finds nothing on the way up and falls back to 32. So do 0xFFFF, which means no
  // type, and the first index past the end of the table.
  struct Case {
    uint32_t type;
    uint8_t code;
  } cases[] = {{kTypeObj, 9}, {kTypeMob, 8}, {kTypeTurf, 10}, {kTypeAtom, 10}, {kTypeArea, 11},
               {kTypeImage, 63}, {kTypeClient, 59}, {kTypeDatum, 32}, {sword, 9}, {missile, 9},
               {deep, 32}, {0xFFFF, 32}, {(uint32_t)World().objectTypes.size(), 32}};
  for (const Case& c : cases) EXPECT_EQ(c.code, TypeValueCode(c.type)) << c.type;
  EXPECT_EQ(9, T(missile).kind);   // cached on the way
}

TEST_F(TypeQueriesTest, ClientPathNamesTheClientTypeFromVersion308) {
  for (auto& t : World().objectTypes) t.kind = 0;
  SetWorldFileVersion(307);
  EXPECT_EQ(32, TypeValueCode(kTypeClient));
  // Before version 308 the path is still found, but as an ordinary string id; from 308 on it is
  // the predefined one.
  uint32_t path = GetTypePath(MakeValue(0, kValClient));
  ASSERT_NE(0xFFFFu, path);
  EXPECT_STREQ("/client", GetStringText(path));
  // The code worked out under version 307 may be cached in kind, and would then answer the next
  // query whatever the version says.
  T(kTypeClient).kind = 0;
  SetWorldFileVersion(308);
  EXPECT_EQ(59, TypeValueCode(kTypeClient));
  EXPECT_EQ((uint32_t)kPredefClientPath, GetTypePath(MakeValue(0, kValClient)));
}

TEST_F(TypeQueriesTest, TypePathsOfValues) {
  uint16_t sword = w.AddType("/obj/sword", kTypeObj);
  uint32_t obj = w.NewObj(sword);
  uint32_t datum = w.NewDatum();
  EXPECT_STREQ("/obj/sword", GetStringText(GetTypePath(MakeValue(obj, kValObj))));
  EXPECT_STREQ("/datum", GetStringText(GetTypePath(MakeValue(datum, kValDatum))));
  EXPECT_STREQ("/obj/sword", GetStringText(GetTypePath(MakeValue(sword, kValObjType))));
  // No list 3 is created here. The path of a list depends on the value's code alone, unlike that
  // of an obj, where a dead id gives 0xFFFF as below.
  EXPECT_STREQ("/list", GetStringText(GetTypePath(MakeValue(3, kValList))));
  EXPECT_STREQ("/list", GetStringText(GetTypePath(MakeValue(obj, kValObjVars))));
  EXPECT_STREQ("/savefile", GetStringText(GetTypePath(MakeValue(0, kValSavefile))));
  uint16_t hit = Proc("/mob/proc/Hit", "Hit");
  EXPECT_STREQ("/mob/proc/Hit", GetStringText(GetTypePath(MakeValue(hit, kValProc))));
  EXPECT_EQ(0xFFFFu, GetTypePath(MakeValue(obj + 1, kValObj)));
  EXPECT_EQ(0xFFFFu, GetTypePath(Num(3)));
  // Cut to 16 bits, this number would be kTypeObj and would wrongly give a path.
  EXPECT_EQ(0xFFFFu, GetTypePath(Value{kValObjType, {0, 0, 0}, 0x10000 + kTypeObj}));   // above 0xFFFE: no type
}

TEST_F(TypeQueriesTest, SavedVarsByFlagsAndByVersion) {
  uint16_t sword = w.AddType("/obj/sword", kTypeObj);
  uint32_t hp = VarValue("hp", Num(5)), tmp = VarValue("tmpv", Num(0)), global = VarValue("g", Num(0));
  // The words are pairs of var id and flags. Flag 4 on tmpv and flag 1 on g each keep a var from
  // being saved, while hp with 0 is saved.
  T(sword).vars = (uint16_t)Array({hp, 0, tmp, 4, global, 1});
  Value obj = MakeValue(w.NewObj(sword), kValObj);
  EXPECT_TRUE(IsSavedVar(obj, w.Text("hp")));
  EXPECT_FALSE(IsSavedVar(obj, w.Text("tmpv")));
  EXPECT_FALSE(IsSavedVar(obj, w.Text("g")));
  EXPECT_TRUE(IsSavedVar(obj, kPredefName));
  EXPECT_FALSE(IsSavedVar(obj, kPredefLoc));
  // The two versions lie on either side of the boundary: the var is saved up to 489 and no longer
  // from 490 on.
  SetWorldFileVersion(489);
  EXPECT_TRUE(IsSavedVar(obj, kPredefPixelStepSize));
  SetWorldFileVersion(490);
  EXPECT_FALSE(IsSavedVar(obj, kPredefPixelStepSize));
}

TEST_F(TypeQueriesTest, InitialValuesOfUserVars) {
  uint16_t sword = w.AddType("/obj/sword", kTypeObj);
  uint16_t longsword = w.AddType("/obj/sword/long", sword);
  uint32_t hp = VarValue("hp", Num(5)), fixed = VarValue("fixed", Num(7));
  T(sword).vars = (uint16_t)Array({hp, 0, fixed, 1});
  // There are three sources for hp: 5 in the var record, 10 set by sword and 20 set by longsword.
  // The nearest setting on the way up wins, and the record's own value is used only if no type
  // sets the var.
  T(sword).varSettings = (uint16_t)Settings({{hp, Num(10)}});
  T(longsword).varSettings = (uint16_t)Settings({{hp, Num(20)}, {fixed, Num(99)}});
  Value longObj = MakeValue(w.NewObj(longsword), kValObj), swordObj = MakeValue(w.NewObj(sword), kValObj);
  EXPECT_EQ(20.0f, ValueNumber(GetTypeVarInitial(longObj, w.Text("hp"))));   // own type's setting wins
  EXPECT_EQ(10.0f, ValueNumber(GetTypeVarInitial(swordObj, w.Text("hp"))));
  EXPECT_EQ(7.0f, ValueNumber(GetTypeVarInitial(longObj, w.Text("fixed"))));  // flag bit 0: no setting applies
  // 0xFFFF means the type has no settings array, so the lookup falls through to the 5 in the var
  // record.
  T(sword).varSettings = 0xFFFF;
  EXPECT_EQ(5.0f, ValueNumber(GetTypeVarInitial(swordObj, w.Text("hp"))));
}

TEST_F(TypeQueriesTest, InitialValuesOfBuiltinVars) {
  uint16_t sword = w.AddType("/obj/sword", kTypeObj);
  T(sword).name = (uint16_t)w.Text("sword");
  // The value is 2 + 128 + 24 = 154. Bit 1 comes back as density 1, the 3 stored from bit 3 up as
  // luminosity 3, and the 2 stored from bit 6 up as the female gender. The opacity bit is not set,
  // so opacity is 0.
  T(sword).flags = 0x2 | (2u << 6) | (3u << 3);
  T(sword).builtinSettings = (uint16_t)Settings({{kPredefPixelX, Num(4)}});
  Value placed = MakeValue(w.NewObj(sword), kValObj), made = MakeValue(w.NewObj(sword), kValObj);
  World().instances.resize(1);
  World().instances[0].turf = MakeTurfValue(0);
  // The placement index ties this obj to instances[0] and so to turf 0, which is at x 1, y 1. The
  // other obj has no placement, so its initial x is 0 and its initial loc is null.
  GetObj(placed.data)->placement = 0;
  struct Case {
    Value v;
    uint32_t var;
    Value want;
  } cases[] = {
      {placed, kPredefX, Num(1)}, {placed, kPredefY, Num(1)}, {made, kPredefX, Num(0)},
      {placed, kPredefLoc, MakeTurfValue(0)}, {made, kPredefLoc, kNullValue},
      {placed, kPredefName, MakeValue(w.Text("sword"), kValText)}, {placed, kPredefDensity, Num(1)},
      {placed, kPredefOpacity, Num(0)}, {placed, kPredefGender, MakeValue(kPredefFemale, kValText)},
      {placed, kPredefLuminosity, Num(3)}, {placed, kPredefMouseOpacity, Num(1)},
      {placed, kPredefPixelX, Num(4)}, {placed, kPredefPixelY, Num(0)}, {placed, kPredefMouseDropPointer, Num(1)},
      {placed, kPredefBoundWidth, Num(32)}, {placed, kPredefSight, kNullValue},
      {placed, kPredefBounds, MakeValue(w.Text("32,32"), kValText)}, {placed, w.Text("nosuchvar"), kNullValue}};
  for (const Case& c : cases) {
    Value got = GetTypeVarInitial(c.v, c.var);
    EXPECT_TRUE(ValuesEqual(c.want, got)) << c.var << ": " << (int)got.type << "/" << got.data;
  }
}

TEST_F(TypeQueriesTest, BuiltinSettingsRootFirstAndOnlyTheKindsVars) {
  uint16_t sword = w.AddType("/obj/sword", kTypeObj);
  T(kTypeObj).builtinSettings = (uint16_t)Settings({{kPredefStepSize, Num(4)}, {kPredefBoundX, Num(1)}});
  T(sword).builtinSettings =
      (uint16_t)Settings({{kPredefStepSize, Num(8)}, {kPredefPixelX, Num(3)}, {kPredefView, Num(5)}});
  // Static, so that a lambda without captures can reach it. It also outlives the test body, hence
  // the clear before use.
  static std::vector<std::pair<uint32_t, float>> writes;
  writes.clear();
  BuiltinVarWriter = [](const Value&, uint32_t var, const Value& v) { writes.push_back({var, ValueNumber(v)}); };
  // Settings are written from the root type down, so sword's step size of 8 comes after the 4 of
  // /obj and is the one that stays. Pixel x and view are passed over for kind 2, and are the only
  // ones written for kind 5 below.
  ApplyBuiltinSettings(2, MakeValue(w.NewObj(sword), kValObj), sword);
  std::vector<std::pair<uint32_t, float>> want = {{kPredefStepSize, 4}, {kPredefBoundX, 1}, {kPredefStepSize, 8}};
  EXPECT_EQ(want, writes);
  writes.clear();
  ApplyBuiltinSettings(5, MakeValue(0, kValClient), sword);
  want = {{kPredefPixelX, 3}, {kPredefView, 5}};
  EXPECT_EQ(want, writes);
  BuiltinVarWriter = nullptr;
}

TEST_F(TypeQueriesTest, ParentWalksEndOnCyclesAndVeryDeepChains) {
  uint16_t a = w.AddType("/a", 0xFFFF), b = w.AddType("/a/b", a);
  T(a).parent = b;   // a cycle
  // AddType may have filled in the kinds, and a cached kind would answer without walking the cycle
  // at all.
  T(a).kind = T(b).kind = 0;
  uint32_t hp = VarValue("hp", Num(5));
  EXPECT_EQ(32, TypeValueCode(b));
  EXPECT_EQ(2u, TypeChain(b).size());
  EXPECT_TRUE(TypeChainHas(b, a));
  EXPECT_TRUE(TypeChainHas(a, b));
  EXPECT_FALSE(TypeChainHas(b, kTypeObj));
  Value d = MakeValue(w.NewDatum(b), kValDatum);
  // The var hp exists, but neither type in the cycle lists it, so the search has to go round once
  // and stop.
  EXPECT_TRUE(IsNullValue(GetTypeVarInitial(d, w.Text("hp"))));
  EXPECT_TRUE(IsSavedVar(d, kPredefName));
  // Nothing is compared after this call: the point is that it returns.
  ApplyBuiltinSettings(2, d, b);
  BuildTypeProcTable(b);
  EXPECT_TRUE(GetTypeProcTable(b)->entries.empty());
  // 65,535 types in one chain
  uint16_t parent = kTypeObj;
  const uint16_t first = (uint16_t)World().objectTypes.size();
  // The last id handed out is 0xFFFE, because 0xFFFF is reserved for "no type".
  while (World().objectTypes.size() < 0xFFFF) {
    ObjectTypeRecord r = World().objectTypes[kTypeObj];
    r.parent = parent;
    r.kind = 0;
    World().objectTypes.push_back(r);
    // These two tables run parallel to objectTypes and are indexed by the same type id, so all
    // three have to grow together.
    World().typeAppearance.push_back(0xFFFF);
    World().typeProcs.emplace_back();
    parent = (uint16_t)(World().objectTypes.size() - 1);
  }
  // Set after the copies were made, so /obj alone lists hp and the lookup has to walk the whole
  // chain to find it.
  T(kTypeObj).vars = (uint16_t)Array({hp, 0});
  T(kTypeObj).kind = 0;
  T(kTypeMovable).kind = 0;
  EXPECT_EQ(9, TypeValueCode(parent));
  Value obj = MakeValue(w.NewObj(parent), kValObj);
  EXPECT_EQ(5.0f, ValueNumber(GetTypeVarInitial(obj, w.Text("hp"))));
  BuildTypeProcTable(parent);
  // The long chain holds every type once, the deepest first, down to /obj and its ancestors.
  std::vector<uint16_t> chain = TypeChain(parent);
  ASSERT_GE(chain.size(), (size_t)(parent - first + 2));   // the new types, /obj and its ancestors
  EXPECT_EQ(parent, chain.front());
  std::vector<uint16_t> sorted = chain;
  // Sorting puts equal ids side by side, so adjacent_find reaching the end proves that no type
  // occurs twice.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end()));
  EXPECT_TRUE(TypeChainHas(parent, kTypeObj));
  EXPECT_FALSE(TypeChainHas(kTypeObj, parent));
  // A cycle past the chain's first 32 types ends at the repeat.
  T(kTypeObj).parent = (uint16_t)(parent - 40);
  chain = TypeChain(parent - 40);
  // Were first 100 and parent 65534, the chain would start at 65494 and hold 65395 new types plus
  // /obj, 65396 in all. The former ancestors of /obj are out of reach, as its parent now leads
  // back to the start.
  EXPECT_EQ((size_t)(parent - 40 - first + 1) + 1, chain.size());   // the new types down to first, then /obj
  EXPECT_EQ(kTypeObj, chain.back());
  EXPECT_TRUE(TypeChainHas(kTypeObj, parent - 40));
}

TEST_F(TypeQueriesTest, ProcTablesOwnFirstByDepthAndUnderscoreNames) {
  uint16_t sword = w.AddType("/obj/sword", kTypeObj);
  uint16_t baseLook = Proc("/obj/proc/look", "look"), ownLook = Proc("/obj/sword/proc/look", "look");
  uint16_t swing = Proc("/obj/sword/proc/swing_it", "swing it");
  uint16_t zap = Proc("/obj/proc/zap", "zap");
  T(kTypeObj).procs = (uint16_t)Array({baseLook, zap});
  T(sword).procs = (uint16_t)Array({swing, ownLook});
  BuildTypeProcTable(sword);
  const TypeProcTable* table = GetTypeProcTable(sword);
  // Four procs give three entries, since both versions of look share one name. The entries are in
  // strictly rising order of name id.
  ASSERT_EQ(3u, table->entries.size());
  for (size_t i = 1; i < table->entries.size(); ++i) EXPECT_LT(table->entries[i - 1].name, table->entries[i].name);
  const TypeProcEntry* e = table->entries.data();
  uint32_t n = (uint32_t)table->entries.size(), look = w.Text("look");
  // Depth counts versions from the type's own upwards: look is ownLook at 0, baseLook at 1 and
  // absent at 2. Without exact, an underscore in the wanted name also matches a space, so
  // "swing_it" finds "swing it", but a mere prefix such as "swing" finds nothing.
  struct Case {
    uint32_t name, depth;
    bool exact;
    uint16_t want;
  } cases[] = {{look, 0, true, ownLook},          {look, 1, true, baseLook},
               {look, 2, true, 0xFFFF},           {w.Text("zap"), 0, true, zap},
               {w.Text("swing_it"), 0, false, swing}, {w.Text("swing_it"), 0, true, 0xFFFF},
               {w.Text("swing"), 0, false, 0xFFFF}, {w.Text("swing_it"), 1, false, 0xFFFF}};
  for (const Case& c : cases) EXPECT_EQ(c.want, FindTypeProc(e, n, c.name, c.depth, c.exact)) << c.name;
}

TEST_F(TypeQueriesTest, ProfilesFollowTheProcCount) {
  Proc("/proc/a", "a");
  Proc("/proc/b", "b");
  ProcProfile* p = GetProcProfile(1);
  ASSERT_NE(nullptr, p);
  p->counters[3] = 9;
  // Two procs have ids 0 and 1, so 2 is past the end and has no profile yet.
  EXPECT_EQ(nullptr, GetProcProfile(2));
  uint16_t later = Proc("/proc/c", "c");   // a proc added at run time
  ASSERT_NE(nullptr, GetProcProfile(later));
  EXPECT_EQ(0u, GetProcProfile(later)->counters[0]);
  // Growing the profile table keeps the old counters. The profile is fetched again instead of
  // through p, as growth may move it.
  EXPECT_EQ(9u, GetProcProfile(1)->counters[3]);
  ClearProcProfiles();
  EXPECT_EQ(0u, GetProcProfile(1)->counters[3]);
  Proc("/proc/d", "d");
  // Proc 3 is newer than the profile table, so asking for it needs an allocation, which this hook
  // makes fail. The failure is not remembered: once the hook is gone, the same call succeeds.
  WorldAllocFails = [] { return true; };
  testing::internal::CaptureStderr();
  EXPECT_EQ(nullptr, GetProcProfile(3));
  EXPECT_EQ("Out of memory!\n", testing::internal::GetCapturedStderr());
  WorldAllocFails = nullptr;
  EXPECT_NE(nullptr, GetProcProfile(3));
  FreeProcProfiles();
}

}  // namespace
