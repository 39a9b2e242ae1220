/*
 * Checks how objs and mobs are moved onto turfs, into other atoms and into areas, and how boxes
 * larger than a tile are recorded on the other turfs they cover. The fixture answers Enter from a
 * set of refused cells and counts the calls, so a test can steer an area search to a chosen cell.
 * CheckOverlaps works out the covered turfs afresh from the boxes and compares them with what the
 * turfs list. The last test does so after each of up to 400 random steps.
 */
#include "libvorn/server/world/placement.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/mapcells.h"
#include "libvorn/server/world/pixelbox.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/recording_debugio.h"

using namespace vorntest;

namespace {

std::set<uint32_t> refusedCells;
int enterCalls = 0;

class PlacementTest : public ::testing::Test {
protected:
  PlacementTest() {
    refusedCells.clear();
    enterCalls = 0;
    // Enter runs with the turf as src, so its data is the cell; 0 refuses the mover and 1 lets it
    // in.
    w.procs.byName[kPredefEnter] = [](const ProcHooks::Call& c) {
      ++enterCalls;
      return MakeFloatValue(refusedCells.count(c.src.data) ? 0.0f : 1.0f);
    };
    area = w.NewArea();
    MapCellRecord key;
    key.turfType = kTypeTurf;
    key.area = area;
    World().cellIndex.assign(World().cells, FindOrAddCellRecord(key));
  }

  Value Obj() { return MakeValue(w.NewObj(), kValObj); }
  // Follows the turf's chain from its first obj until 0xFFFF. A turf without a node holds nothing
  // and gives an empty list.
  std::vector<uint32_t> ObjsOn(uint32_t cell) {
    std::vector<uint32_t> out;
    TurfNode* n = FindTurfNode(cell);
    for (uint32_t id = n ? n->firstObj : 0xFFFF; id != 0xFFFF; id = NextObj(id)) out.push_back(id);
    return out;
  }
  // Every overlap entry names an atom on a turf whose box covers that turf from its own, and every
  // such atom is listed: both ways.
  void CheckOverlaps(const std::vector<Value>& atoms) {
    std::set<std::pair<uint32_t, uint32_t>> expected, found;   // (cell, obj)
    for (const Value& a : atoms) {
      // Only an obj standing directly on a turf can cover others; one inside an atom or an area
      // must be listed nowhere.
      if (GetObj(a.data)->loc.type != kValTurf) continue;
      int x, y, bw, bh;
      AtomBox(a, &x, &y, &bw, &bh);
      Value* turfs;
      uint32_t n;
      if (OtherTurfsUnderBox(a, x, y, bw, bh, &turfs, &n)) {
        for (uint32_t i = 0; i < n; ++i)
          if (turfs[i].type == kValTurf) expected.insert({turfs[i].data, a.data});
        free(turfs);
      }
    }
    for (uint32_t cell = 0; cell < World().cells; ++cell) {
      Value* items;
      uint32_t count;
      if (!GetTurfExtraContents(cell, &items, &count)) continue;
      // The insert fails on a repeated pair, which comparing the two sets alone would not show.
      for (uint32_t i = 0; i < count; ++i) EXPECT_TRUE(found.insert({cell, items[i].data}).second) << "twice";
    }
    EXPECT_EQ(expected, found);
  }

  // Nine cells numbered x + 3 * y: 4 is the centre, and 2, 5 and 8 are the last column.
  MiniWorld w{3, 3, 1};
  uint32_t area = 0;
};

TEST_F(PlacementTest, ArrivalOrderReferencesAndNodeRecycling) {
  Value a = Obj(), b = Obj(), c = Obj();
  for (const Value& v : {a, b, c}) EXPECT_TRUE(SetObjLoc(v.data, MakeTurfValue(4)));
  EXPECT_EQ((std::vector<uint32_t>{a.data, b.data, c.data}), ObjsOn(4));
  // One reference from its creation and one from the turf's chain; leaving the turf brings it back
  // to 1.
  EXPECT_EQ(2, GetObj(a.data)->refs);
  TurfNode* node = FindTurfNode(4);
  for (const Value& v : {a, b, c}) EXPECT_TRUE(SetObjLoc(v.data, kNullValue));
  EXPECT_EQ(nullptr, FindTurfNode(4));
  EXPECT_EQ(1, GetObj(a.data)->refs);
  EXPECT_TRUE(SetObjLoc(b.data, MakeTurfValue(7)));
  EXPECT_EQ(node, FindTurfNode(7));   // the recycled node
}

TEST_F(PlacementTest, RefusesToMoveIntoItselfAndChangesNothing) {
  Value bag = Obj(), box = Obj(), gem = Obj();
  ASSERT_TRUE(SetObjLoc(bag.data, MakeTurfValue(0)));
  ASSERT_TRUE(SetObjLoc(box.data, bag));
  ASSERT_TRUE(SetObjLoc(gem.data, box));
  // The gem is in the box and the box is in the bag, so this move would close a loop. The bag's
  // loc and contents must stay as they were.
  EXPECT_FALSE(SetObjLoc(bag.data, gem));
  EXPECT_FALSE(SetObjLoc(bag.data, bag));
  EXPECT_TRUE(ValuesEqual(MakeTurfValue(0), GetObj(bag.data)->loc));
  EXPECT_EQ(box.data, GetObj(bag.data)->firstObj);
  // Returns false like the refusals above, but the gem does leave the box and ends with a null
  // loc.
  EXPECT_FALSE(SetObjLoc(gem.data, MakeValue(1, kValText)));   // no container: nowhere
  EXPECT_TRUE(IsNullValue(GetObj(gem.data)->loc));
  Value mob = MakeValue(w.NewMob(), kValMob);
  EXPECT_TRUE(SetMobLoc(mob.data, bag));
  EXPECT_EQ(mob.data, GetObj(bag.data)->firstMob);
}

TEST_F(PlacementTest, ALocCycleEndsWithABugLine) {
  RecordingDebugIO io;
  Value a = Obj(), b = Obj(), c = Obj();
  GetObj(a.data)->loc = b;   // a cycle the chains never made
  GetObj(b.data)->loc = a;
  // Walking up from a goes to b, back to a and so on, never meeting c or a null loc. The walk has
  // to give up, report once and still make the move.
  EXPECT_TRUE(SetObjLoc(c.data, a));
  EXPECT_EQ(1, io.BugCount()) << io.Joined();
  EXPECT_TRUE(io.Saw("Broken loc chain"));
  GetObj(a.data)->loc = kNullValue;
  GetObj(b.data)->loc = kNullValue;
}

TEST_F(PlacementTest, AreaSearchAsksEnterOncePerTurf) {
  // Cell 4 alone accepts. The search goes in cell order and stops there, hence five calls. Once 4
  // refuses too, the obj is put in the area itself.
  for (uint32_t cell = 0; cell < 9; ++cell)
    if (cell != 4) refusedCells.insert(cell);
  Value a = Obj();
  EXPECT_TRUE(SetObjLoc(a.data, MakeValue(area, kValArea)));
  EXPECT_TRUE(ValuesEqual(MakeTurfValue(4), GetObj(a.data)->loc));
  EXPECT_EQ(5, enterCalls);   // cells 0 to 4
  refusedCells.insert(4);
  Value b = Obj();
  EXPECT_TRUE(SetObjLoc(b.data, MakeValue(area, kValArea)));
  EXPECT_TRUE(ValuesEqual(MakeValue(area, kValArea), GetObj(b.data)->loc));
  EXPECT_EQ(b.data, GetArea(area)->firstObj);
}

TEST_F(PlacementTest, AWideObjIsNeverPlacedInTheLastColumn) {
  refusedCells = {0, 3, 6};   // the first column refuses
  Value wide = Obj();
  // Two 32-pixel tiles wide, so it needs a free column to its right.
  GetObj(wide.data)->boundWidth = 64;
  MapFlags = 0;
  EXPECT_TRUE(SetObjLoc(wide.data, MakeValue(area, kValArea)));
  // Column 1 with column 2 beside it; column 2 alone would reach past the edge.
  EXPECT_TRUE(ValuesEqual(MakeTurfValue(1), GetObj(wide.data)->loc));
  CheckOverlaps({wide});
  // Starting in column 0 would cover the refused column 1, and starting in column 2 would cross
  // the edge, so no cell is left and the area takes it.
  refusedCells = {1, 4, 7};   // now every row has a refused middle column
  Value second = Obj();
  GetObj(second.data)->boundWidth = 64;
  EXPECT_TRUE(SetObjLoc(second.data, MakeValue(area, kValArea)));
  EXPECT_TRUE(ValuesEqual(MakeValue(area, kValArea), GetObj(second.data)->loc));
}

TEST_F(PlacementTest, ADeleteDuringTheMoveStopsIt) {
  Value a = Obj();
  ASSERT_TRUE(SetObjLoc(a.data, MakeTurfValue(0)));
  // Leaving turf 0 now drops the last reference, so Del runs in the middle of the move.
  DecObjRef(a.data);   // only the turf holds it now
  static uint32_t victim;
  victim = a.data;
  w.procs.byName[kPredefDel] = [](const ProcHooks::Call&) {
    // Removes the slot before deleting the record, so GetObj gives null from then on. The move
    // must notice this and not link the dead id into turf 1.
    ObjRecord* o = GetObj(victim);
    RemoveObjSlot(victim);
    FreeVarList(&o->vars);
    delete o;
    return kNullValue;
  };
  EXPECT_FALSE(SetObjLoc(a.data, MakeTurfValue(1)));
  EXPECT_EQ(nullptr, GetObj(a.data));
  EXPECT_TRUE(ObjsOn(1).empty());
}

TEST_F(PlacementTest, BoxesCoverTurfsAndTheWholeTileFlag) {
  Value a = Obj();
  ASSERT_TRUE(SetObjLoc(a.data, MakeTurfValue(3)));   // column 0, row 1
  Value* turfs;
  uint32_t n;
  ASSERT_TRUE(TurfsUnderAtom(a, &turfs, &n));
  EXPECT_EQ(1u, n);
  free(turfs);
  EXPECT_FALSE(TurfsUnderBox(a, -1, 0, 32, 32, &turfs, &n));
  // The box spans pixels -1 to 62 from column 0, so on the map it reaches columns 0 and 1 of row
  // 1: cells 3 and 4.
  ASSERT_TRUE(TurfsUnderBox(a, -1, 0, 64, 32, &turfs, &n));
  ASSERT_EQ(2u, n);
  EXPECT_TRUE(ValuesEqual(MakeTurfValue(3), turfs[0]));
  EXPECT_TRUE(ValuesEqual(MakeTurfValue(4), turfs[1]));
  free(turfs);
  // All low bits are set so that a cleared 0x40 shows. A 64 by 32 box is whole tiles and keeps it;
  // the width of 0 below is raised to 1, which clears it and updates the verbs.
  MapFlags = 0xFF;
  SetBounds(a, 0, 0, 64, 32);
  EXPECT_TRUE(MapFlags & 0x40);
  EXPECT_EQ(0, w.clients.verbUpdates);
  SetBoundVar(a, kPredefBoundWidth, 0);
  EXPECT_EQ(1, GetObj(a.data)->boundWidth);
  EXPECT_FALSE(MapFlags & 0x40);
  EXPECT_EQ(1, w.clients.verbUpdates);
  SetBoundsVar(a, MakeFloatValue(40));
  EXPECT_EQ(40, GetObj(a.data)->boundWidth);
  EXPECT_EQ(40, GetObj(a.data)->boundHeight);
  SetBoundsVar(a, MakeTurfValue(0));
  EXPECT_EQ(32, GetObj(a.data)->boundWidth);
  // Corners count from 1 and are inclusive: x is 5 - 1 = 4, the width 10 - 5 + 1 = 6 and the
  // height 12 - 5 + 1 = 8.
  SetBoundsVar(a, MakeValue(w.Text("5,5 to 10,12"), kValText));
  EXPECT_EQ(4, GetObj(a.data)->boundX);
  EXPECT_EQ(6, GetObj(a.data)->boundWidth);
  EXPECT_EQ(8, GetObj(a.data)->boundHeight);
  MapFlags = 0xFF;
  SetStepX(a, 0);
  EXPECT_TRUE(MapFlags & 0x40);
  int x, y, bw, bh, step;
  // Map pixels: column 0 and row 1 give 0 and 32, plus the box offset of 4. An obj inside another
  // has no place on the map and gets -1.
  GetPixelBounds(a, &x, &y, &bw, &bh, &step);
  EXPECT_EQ(4, x);
  EXPECT_EQ(32 + 4, y);
  Value inner = Obj();
  SetObjLoc(inner.data, a);
  GetPixelBounds(inner, &x, &y, &bw, &bh, &step);
  EXPECT_EQ(-1, x);
  EXPECT_EQ(-1, y);
}

TEST_F(PlacementTest, AtomsInARectangleAreListedOnce) {
  Value wide = Obj();
  ASSERT_TRUE(SetObjLoc(wide.data, MakeTurfValue(0)));
  SetBounds(wide, 0, 0, 64, 32);
  Value* out;
  uint32_t n;
  // The rectangle covers cells 0 to 2. The obj lies on 0 and 1, so it is met twice but must be
  // returned once.
  ASSERT_TRUE(AtomsInPixelRect(0, 0, 96, 32, 0, &out, &n));
  int objs = 0;
  for (uint32_t i = 0; i < n; ++i) objs += out[i].type == kValObj;
  EXPECT_EQ(1, objs);
  EXPECT_EQ(4u, n);   // three turfs and the obj
  free(out);
}

TEST_F(PlacementTest, OverlapArraysFollowRandomMovesAndBounds) {
  // A fixed seed, so a failing step number can be reproduced.
  std::mt19937 rng(1234);
  std::vector<Value> atoms;
  for (int i = 0; i < 6; ++i) atoms.push_back(Obj());
  MapFlags = 0;
  for (int step = 0; step < 400; ++step) {
    Value a = atoms[rng() % atoms.size()];
    switch (rng() % 4) {
      case 0: SetObjLoc(a.data, MakeTurfValue(rng() % 9)); break;
      // Offsets run from -20 to 19 and sizes from 0 to 79, so boxes reach over all four sides and
      // zero sizes occur.
      case 1: SetBounds(a, (int16_t)(rng() % 40) - 20, (int16_t)(rng() % 40) - 20, (uint16_t)(rng() % 80), (uint16_t)(rng() % 80)); break;
      case 2: SetStepX(a, (int16_t)(rng() % 64) - 32); break;
      // One time in three the target is a random atom, perhaps a itself or something inside it.
      // Such moves are refused, and the overlaps must hold after a refusal too.
      default: SetObjLoc(a.data, rng() % 3 ? kNullValue : atoms[rng() % atoms.size()]); break;
    }
    CheckOverlaps(atoms);
    if (HasFailure()) {
      ADD_FAILURE() << "after step " << step;
      return;
    }
  }
}

}  // namespace
