// The atom iterator's orders and masks, the verb-argument matcher (exact names, ordinals, ranking,
// direct references, invisibility), completions, locate and in over containers, and the pending
// input's candidates served only to the client whose prompt it is.
#include <gtest/gtest.h>

#include <cstdlib>

#include "libvorn/server/builtins/atomiter.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/waits.h"
#include "libvorn/server/world/link.h"
#include "tests/server/builtins/mapworld.h"

using namespace vorntest;

namespace {

std::vector<std::string> Walk(MapWorld& w, const Value& set, uint32_t mask, bool skipExtras = false) {
  AtomIterState it;
  AtomIterInit(&it, set.type, set.data);
  if (skipExtras) it.flags |= kIterSkipExtras;
  std::vector<std::string> out;
  Value v;
  while (AtomIterNext(&it, &v, mask)) out.push_back(w.Label(v));
  return out;
}

// A named obj on the turf (its appearance carries the name and the invisibility).
Value Named(MapWorld& w, const char* name, int8_t invisibility = 0, int x = 0) {
  Value o = w.Obj(x, 0);
  GetObj(o.data)->appearance = w.Look(0, 0, invisibility, name);
  return o;
}

Value ListOf(std::initializer_list<Value> items) {
  uint32_t id = AllocateList((uint32_t)items.size());
  uint32_t i = 0;
  for (const Value& v : items) AssignValue(&GetList(id)->items[i++], v);
  return MakeValue(id, kValList);
}

}  // namespace

TEST(AtomIteration, OrdersAndMasks) {
  MapWorld w({"...."});
  Value o1 = w.Obj(1, 0), m1 = w.Mob(1, 0, 0), o2 = w.Obj(1, 0);
  // A pixel obj on t0 reaching into t1.
  Value wide = w.Obj(-1, 0, 0, 48, 32);
  SetObjLoc(wide.data, MapWorld::Turf(0, 0));
  Value t1 = MapWorld::Turf(1, 0);
  std::string O1 = w.Label(o1), O2 = w.Label(o2), M1 = w.Label(m1), W = w.Label(wide);
  EXPECT_EQ((std::vector<std::string>{O1, O2, M1, W}), Walk(w, t1, 0));
  EXPECT_EQ((std::vector<std::string>{O1, O2, M1}), Walk(w, t1, 0, true));
  EXPECT_EQ((std::vector<std::string>{M1}), Walk(w, t1, kKindMob));
  EXPECT_EQ((std::vector<std::string>{}), Walk(w, t1, kKindAnything));   // no kind bit of a container
  Value list = ListOf({o1, MakeFloatValue(3), kNullValue, t1});
  EXPECT_EQ(4u, Walk(w, list, kKindAnything).size());
  EXPECT_EQ((std::vector<std::string>{"3", "null"}), Walk(w, list, kKindNumber | kKindNull));
  // The world: mobs, objs, turfs by cell, areas.
  auto world = Walk(w, MakeValue(0, kValWorldContents), kKindMob | kKindTurf);
  EXPECT_EQ((std::vector<std::string>{M1, "t0,0", "t1,0", "t2,0", "t3,0"}), world);
}

TEST(VerbArguments, MatcherTable) {
  MapWorld w({"."});
  Value sword = Named(w, "sword"), longsword = Named(w, "long sword"), swordfish = Named(w, "swordfish");
  Value set = ListOf({longsword, swordfish, sword});
  struct Case {
    const char* typed;
    Value expected;
    uint8_t found;
    int32_t remaining;
  } cases[] = {
      {"sword", sword, 1, -1},           // the exact name wins at once over an earlier match
      {"sword.1", longsword, 1, -1},     // the second of the ranking (a first-word match ranks first)
      {"sword.2", kNullValue, 0, 0},     // two matches: no third
      {"swo", kNullValue, 0, 0},         // a match must reach the name's end
      {"fish", kNullValue, 0, 0},        // ... from a word start
      {"long-sword", longsword, 1, -1},
  };
  for (const Case& c : cases) {
    uint8_t found = 9;
    int32_t remaining = 9;
    Value got = MatchVerbArgument(kNullValue, c.typed, 0, set, &found, &remaining);
    EXPECT_TRUE(ValuesEqual(c.expected, got)) << c.typed << " gave " << w.Label(got);
    EXPECT_EQ(c.found, found) << c.typed;
    if (!c.found && c.remaining >= 0) {
      EXPECT_EQ(c.remaining, remaining) << c.typed;
    }
    DecRefCount(got);
  }
  // The Part's case: ordinal 1 with a single match.
  uint8_t found = 9;
  int32_t remaining = 9;
  Value single = ListOf({sword});
  EXPECT_TRUE(IsNullValue(MatchVerbArgument(kNullValue, "sword.1", 0, single, &found, &remaining)));
  EXPECT_EQ(0, found);
  EXPECT_EQ(0, remaining);
  // A direct reference names one thing.
  char direct[40];
  snprintf(direct, sizeof direct, "sword.0x%x", (unsigned)(kValObj << 24 | longsword.data));
  Value got = MatchVerbArgument(kNullValue, direct, 0, set, nullptr, nullptr);
  EXPECT_TRUE(ValuesEqual(longsword, got));
  DecRefCount(got);
}

TEST(VerbArguments, InvisibilityAndSelf) {
  MapWorld w({"."});
  Value ghost = w.Mob(0, 0, 0);
  GetMob(ghost.data)->appearance = w.Look(0, 0, 101, "ghost");
  Value seer = w.Mob(0, 0, 0);
  GetMob(seer.data)->seeInvisible = 100;
  Value set = MakeValue(0, kValWorldContents);
  EXPECT_TRUE(IsNullValue(MatchVerbArgument(seer, "ghost", 0, set, nullptr, nullptr)));
  Value self = MatchVerbArgument(ghost, "ghost", 0, set, nullptr, nullptr);
  EXPECT_TRUE(ValuesEqual(ghost, self));
  DecRefCount(self);
  GetMob(seer.data)->seeInvisible = 101;
  Value seen = MatchVerbArgument(seer, "ghost", 0, set, nullptr, nullptr);
  EXPECT_TRUE(ValuesEqual(ghost, seen));
  DecRefCount(seen);
}

TEST(VerbArguments, CompletionsAndPendingInput) {
  MapWorld w({"."});
  Value a = Named(w, "red apple"), b = Named(w, "red apple"), c = Named(w, "ripe pear");
  Value set = ListOf({a, b, c});
  uint32_t count = 0;
  char** names = ListVerbArgumentCompletions(0xFFFF, "r", 0, set, &count);
  ASSERT_EQ(2u, count);
  EXPECT_STREQ("red apple", names[0]);
  EXPECT_STREQ("ripe pear", names[1]);
  FreeCompletionNames(names, count);
  names = ListVerbArgumentCompletions(0xFFFF, "ap", 0, set, &count);
  ASSERT_EQ(1u, count);   // a word start of the name
  FreeCompletionNames(names, count);
  EXPECT_EQ(nullptr, ListVerbArgumentCompletions(0xFFFF, "red.1", 0, set, &count));
  EXPECT_EQ(0u, count);

  // A pending input's candidates serve only the client whose prompt it is.
  uint16_t owner = w.world.clients.Connect("owner");
  uint16_t other = w.world.clients.Connect("other");
  auto* waiting = new ProcInstance;
  uint16_t key = ReserveWaitEntry(owner);
  ASSERT_EQ(key, AddWaitEntry(waiting, kWaitInput, key, set, MakeValue(owner, kValClient), 0, key));
  MatchPendingInputArgument(other, key, "pear", 0);
  EXPECT_EQ(nullptr, w.world.clients.GetLink(other)->heldValues);
  MatchPendingInputArgument(owner, key, "pear", 0);
  ASSERT_NE(nullptr, w.world.clients.GetLink(owner)->heldValues);
  EXPECT_TRUE(ValuesEqual(c, w.world.clients.GetLink(owner)->heldValues->value));
  GetWaitEntry(key)->waiter = nullptr;
  ReleaseWaitEntry(key);
  delete waiting;
}

TEST(Containers, LocateAndIn) {
  MapWorld w({".."});
  uint16_t coinType = w.world.AddType("/obj/coin", kTypeObj);
  uint32_t coin = w.world.NewObj(coinType);
  SetObjLoc(coin, MapWorld::Turf(1, 0));
  Value plain = w.Obj(1, 0), m = w.Mob(1, 0, 0);
  Value t1 = MapWorld::Turf(1, 0);
  EXPECT_TRUE(ValuesEqual(MakeValue(coin, kValObj), LocateInContainer(MakeValue(coinType, kValObjType), t1)));
  EXPECT_TRUE(ValuesEqual(MakeValue(coin, kValObj), LocateInContainer(MakeValue(kTypeObj, kValObjType), t1)));
  EXPECT_TRUE(IsNullValue(LocateInContainer(MakeValue(coinType, kValObjType), MapWorld::Turf(0, 0))));
  EXPECT_TRUE(IsInContainer(m, t1));
  EXPECT_FALSE(IsInContainer(m, MapWorld::Turf(0, 0)));
  Value list = ListOf({MakeFloatValue(2), m});
  EXPECT_TRUE(IsInContainer(m, list));
  EXPECT_FALSE(IsInContainer(plain, list));
}
