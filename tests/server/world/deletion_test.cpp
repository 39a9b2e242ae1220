// Deleting objs, mobs, areas and datums: the contents' Del in chain order, the repop mark of a
// placed obj, the player's kick, the default area that takes a deleted area's turfs, nested
// deletions of one container, containment far deeper than the C++ stack, and datums whose
// interface bits look like the deletion mark.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/server/world/deletion.h"
#include "libvorn/server/world/mapcells.h"
#include "libvorn/server/world/placement.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/testlib/miniworld.h"

using vorntest::kTypeArea;
using vorntest::kTypeTurf;

namespace {

class Deletion : public ::testing::Test {
protected:
  Deletion() : world(3, 3, 1) {
    // The built-in Del when world code defines none.
    world.procs.builtin = [](const ProcHooks::Call& c) {
      if (c.proc == 4) HardCodedDel(c.src);
    };
  }

  // Links the obj (mob) into the container's chain with the references of a placement; the
  // creator's reference goes, so the chain holds the only one.
  void Put(uint32_t id, bool obj, const Value& container) {
    if (obj) {
      LinkObjIntoLoc(id, container);
      GetObj(id)->refs--;
    } else {
      LinkMobIntoLoc(id, container);
      GetMob(id)->refs--;
    }
  }
  std::vector<uint32_t> DelCalls() {
    std::vector<uint32_t> out;
    for (const ProcHooks::Call& c : world.procs.CallsOf(4)) out.push_back(c.src.data);
    return out;
  }

  MiniWorld world;
};

TEST_F(Deletion, ContentsDelInChainOrderAndOneThatStays) {
  uint32_t bag = world.NewObj();
  uint32_t a = world.NewObj(), b = world.NewObj(), c = world.NewObj();
  for (uint32_t id : {a, b, c}) Put(id, true, MakeValue(bag, kValObj));
  // b's Del does not reach the built-in one.
  world.procs.byName[4] = [&](const ProcHooks::Call& call) {
    if (call.src.data != b) HardCodedDel(call.src);
    return kNullValue;
  };
  GetObj(bag)->refs = 0;
  DelObj(bag);
  EXPECT_EQ(DelCalls(), (std::vector<uint32_t>{a, b, c}));
  EXPECT_EQ(GetObj(bag), nullptr);
  EXPECT_EQ(GetObj(a), nullptr);
  EXPECT_EQ(GetObj(c), nullptr);
  ASSERT_NE(GetObj(b), nullptr);
  EXPECT_EQ(GetObj(b)->loc.type, kValNull);
}

TEST_F(Deletion, ADelThatDeletesItsContainerAgain) {
  uint32_t bag = world.NewObj();
  uint32_t inner = world.NewObj();
  Put(inner, true, MakeValue(bag, kValObj));
  world.procs.byName[4] = [&](const ProcHooks::Call& call) {
    DelObj(bag);   // already being deleted: nothing
    HardCodedDel(call.src);
    return kNullValue;
  };
  GetObj(bag)->refs = 0;
  DelObj(bag);
  EXPECT_EQ(GetObj(bag), nullptr);
  EXPECT_EQ(GetObj(inner), nullptr);
}

TEST_F(Deletion, PlacedObjIsRepoppedAndPlayersAreKicked) {
  World().instances.assign(2, PlacedInstance{});
  uint32_t obj = world.NewObj();
  GetObj(obj)->placement = 1;
  GetObj(obj)->refs = 0;
  DelObj(obj);
  EXPECT_EQ(World().instances[1].repop, 1);
  EXPECT_EQ(World().instances[0].repop, 0);

  for (bool rebooting : {false, true}) {
    SCOPED_TRACE(rebooting);
    world.clients.kicks.clear();
    world.clients.rebooting = rebooting;
    uint16_t client = world.clients.Connect("Frog");
    uint32_t mob = world.NewMob();
    GetMob(mob)->clientIndex = client;
    GetMob(mob)->refs = 0;
    DelMob(mob);
    EXPECT_EQ(GetMob(mob), nullptr);
    if (rebooting)
      EXPECT_TRUE(world.clients.kicks.empty());
    else
      EXPECT_EQ(world.clients.kicks, (std::vector<std::pair<uint16_t, uint16_t>>{{client, 1}}));
  }
}

// With no world running, nested contents are deleted from the work list: a chain of 100,000
// objs, each in the next, goes without growing the stack.
TEST_F(Deletion, DeepContainment) {
  world.SetLoaded(false);
  constexpr int kDepth = 100000;
  std::vector<uint32_t> ids;
  uint32_t outer = world.NewObj();
  ids.push_back(outer);
  for (int i = 1; i < kDepth; ++i) {
    uint32_t id = world.NewObj();
    Put(id, true, MakeValue(ids.back(), kValObj));
    ids.push_back(id);
  }
  uint32_t mob = world.NewMob();
  Put(mob, false, MakeValue(ids[kDepth / 2], kValObj));
  GetObj(outer)->refs = 0;
  DelObj(outer);
  uint32_t left = 0;
  for (uint32_t id : ids) left += GetObj(id) != nullptr;
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(GetMob(mob), nullptr);
}

TEST_F(Deletion, DatumsWhateverTheirInterfaceBits) {
  uint32_t d = world.NewDatum();
  GetDatum(d)->flags = 0x10 | 0x1;   // _qz_interface bit 0x10
  GetDatum(d)->refs = 0;
  DeleteDatum(d);
  EXPECT_EQ(GetDatum(d), nullptr);
  uint32_t e = world.NewDatum();
  GetDatum(e)->flags |= kDatumBeingDeleted;
  DeleteDatum(e);
  EXPECT_NE(GetDatum(e), nullptr);   // already being deleted elsewhere
  GetDatum(e)->flags &= ~kDatumBeingDeleted;
}

// A deleted area's turfs move to the world's default area, made (with New) when there is none;
// the turfs of a deleted default area are left with no area.
TEST_F(Deletion, AreaTurfsMoveToTheDefaultArea) {
  uint16_t field = world.AddType("/area/field", kTypeArea);
  EnsureWorldResources()->area = kTypeArea;
  uint32_t area = world.NewArea(field);
  MapCellRecord key;
  key.turfType = kTypeTurf;
  key.area = area;
  uint16_t inField = FindOrAddCellRecord(key);
  key.area = 0xFFFF;
  uint16_t outside = FindOrAddCellRecord(key);
  World().cellIndex.assign(World().cells, outside);
  for (uint32_t cell : {4u, 5u, 8u}) World().cellIndex[cell] = inField;
  uint32_t stick = world.NewObj();
  Put(stick, true, MakeValue(area, kValArea));

  DelArea(area);
  EXPECT_EQ(GetArea(area), nullptr);
  EXPECT_EQ(GetObj(stick), nullptr);
  uint32_t replacement = FindAreaByType(kTypeArea);
  ASSERT_NE(replacement, 0xFFFFu);
  EXPECT_EQ(world.procs.CallsOf(3).size(), 1u);   // its New
  for (uint32_t cell = 0; cell < World().cells; ++cell) {
    bool moved = cell == 4 || cell == 5 || cell == 8;
    EXPECT_EQ(GetMapCell(cell)->area, moved ? replacement : 0xFFFFu) << cell;
  }

  World().cellIndex[0] = FindOrAddCellRecord([&] {
    MapCellRecord k;
    k.turfType = kTypeTurf;
    k.area = replacement;
    return k;
  }());
  DelArea(replacement);
  EXPECT_EQ(GetMapCell(0)->area, 0xFFFFu);
  EXPECT_EQ(GetMapCell(4)->area, 0xFFFFu);
}

}  // namespace
