// Map cells: occupancy lists and footprints, the window and its moves, the cell records, the
// count grids and runs, and the map state reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "libvorn/client/cappear.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/ctick.h"
#include "tests/testlib/recording_debugio.h"

namespace {

// A 10 x 10 world on level 0 with a window of cols x rows cells at the origin.
class MapTest : public ::testing::Test {
protected:
  // The window covers the whole 10 x 10 map here. Tests that need cells outside the window call
  // UseWindow again with a smaller size.
  void SetUp() override { UseWindow(10, 10); }
  void TearDown() override { ClientEngineReset(); }

  // Resets the client first, so a call drops what earlier steps placed or registered. Call it
  // before Place. A failed assertion in here ends only this helper, not the test that called it.
  void UseWindow(uint16_t cols, uint16_t rows) {
    ClientEngineReset();
    ClientMap.mapWidth = 10;
    ClientMap.mapHeight = 10;
    ClientMap.level = 0;
    ClientMap.windowX = ClientMap.windowY = 0;
    ASSERT_TRUE(ClientSetMapWindowSize(cols, rows));
  }

  // An obj (kind 2) or mob (kind 3) at (x, y) with the default box.
  ClientAtom* Place(uint8_t kind, uint32_t id, int16_t x, int16_t y) {
    // A kind other than kRunGridObjs makes a mob. The position is written straight into the atom,
    // past the setters, so lists and grids show it only after a register, rebuild or count call.
    ClientAtom* a = kind == kRunGridObjs ? ClientObjEntry(id, 1) : ClientSetMobAppearance(id, 1, kClientNone);
    a->x = x;
    a->y = y;
    return a;
  }

  // The (kind, index) pairs in a cell's occupancy list.
  static std::vector<std::pair<int, uint32_t>> Occupants(uint16_t x, uint16_t y) {
    // Keeps the order of the linked list, since the sorting of that list is itself under test.
    std::vector<std::pair<int, uint32_t>> out;
    for (CellOccupant* n = ClientCellOccupants(x, y, 0); n; n = n->next) out.emplace_back(n->kind, n->index);
    return out;
  }

  // Every cell of the map with a non-empty list.
  static std::vector<std::pair<int, int>> OccupiedCells() {
    // Column by column, rows rising within a column. Expected lists with more than one cell must
    // be written in that order, as they are compared element by element.
    std::vector<std::pair<int, int>> out;
    for (int x = 0; x < 10; x++)
      for (int y = 0; y < 10; y++)
        if (ClientCellOccupants((uint16_t)x, (uint16_t)y, 0)) out.emplace_back(x, y);
    return out;
  }

  vorntest::RecordingDebugIO sink;
};

using Cells = std::vector<std::pair<int, int>>;

// A box starts at the atom's tile times 32 plus its bound offset. At x = 4 with boundX -1 and
// width 32 it spans pixels 127 to 158, so columns 3 and 4. The atom's own column 4 is not listed,
// which leaves (3, 4).
TEST_F(MapTest, FootprintsReachTheCellsOfTheBoxButTheAtomsOwn) {
  struct Case {
    const char* what;
    int16_t x, y, boundX, boundY;
    uint16_t boundW, boundH;
    Cells occupied;
  };
  // Y grows upwards, so boundY 1 reaches row 5. In the case left of column 0 the box starts at 1 *
  // 32 - 33 = -1 and ends at 62: column -1 is cut, 1 is the atom's own, and 0 remains. A width of
  // 0 reaches nothing, even with an offset.
  const Case cases[] = {
      {"default box", 4, 4, 0, 0, 32, 32, {}},
      {"one pixel left", 4, 4, -1, 0, 32, 32, {{3, 4}}},
      {"one pixel up", 4, 4, 0, 1, 32, 32, {{4, 5}}},
      {"a whole tile right", 4, 4, 32, 0, 32, 32, {{5, 4}}},
      {"two tiles wide", 4, 4, 0, 0, 64, 32, {{5, 4}}},
      {"cut at the last column", 9, 4, 0, 0, 96, 32, {}},
      {"cut at the last row", 4, 9, 0, 0, 32, 64, {}},
      {"starts left of column 0", 1, 4, -33, 0, 64, 32, {{0, 4}}},
      {"no box", 4, 4, -1, 0, 0, 32, {}},
  };
  for (const Case& c : cases) {
    // The same id 7 serves each case, so the reset keeps the footprint of one case out of the
    // next.
    UseWindow(10, 10);
    ClientAtom* a = Place(kRunGridObjs, 7, c.x, c.y);
    a->boundX = c.boundX;
    a->boundY = c.boundY;
    a->boundW = c.boundW;
    a->boundH = c.boundH;
    // Registering comes after the bounds are written, because direct writes to the fields do not
    // move a footprint that is already entered.
    ClientRegisterOccupant(kRunGridObjs, 7);
    EXPECT_EQ(c.occupied, OccupiedCells()) << c.what;
  }
}

// The offset of -1 puts all three atoms into (3, 4), as an atom's own cell does not list it. They
// are added as mob 1, obj 5, obj 2, obj 5 and come out by kind, then by id, with the second obj 5
// ignored.
TEST_F(MapTest, OccupancyListsAreSortedAndHoldEachAtomOnce) {
  for (uint32_t id : {5u, 2u}) {
    ClientAtom* a = Place(kRunGridObjs, id, 4, 4);
    a->boundX = -1;
  }
  ClientAtom* m = Place(kRunGridMobs, 1, 4, 4);
  m->boundX = -1;
  ClientAddOccupant(kRunGridMobs, 1);
  ClientAddOccupant(kRunGridObjs, 5);
  ClientAddOccupant(kRunGridObjs, 2);
  ClientAddOccupant(kRunGridObjs, 5);
  using List = std::vector<std::pair<int, uint32_t>>;
  EXPECT_EQ((List{{2, 2}, {2, 5}, {3, 1}}), Occupants(3, 4));
  ClientRemoveOccupant(kRunGridObjs, 9);   // no such atom
  ClientRemoveOccupant(kRunGridObjs, 5);
  // Removing an atom that has already left the list changes nothing.
  ClientRemoveOccupant(kRunGridObjs, 5);
  EXPECT_EQ((List{{2, 2}, {3, 1}}), Occupants(3, 4));
}

// The window holds columns 0 to 4, while the box of the atom at (4, 4) is two tiles wide and
// reaches column 5. That cell is on the map but outside the window, so it has an occupancy list
// only once a cell record exists for it.
TEST_F(MapTest, PositionsOutsideTheWindowReachOnlyExistingRecords) {
  UseWindow(5, 5);
  ClientAtom* a = Place(kRunGridObjs, 1, 4, 4);
  a->boundW = 64;
  ClientRegisterOccupant(kRunGridObjs, 1);
  EXPECT_EQ(nullptr, ClientCellAt(5, 4, 0));
  EXPECT_EQ(nullptr, ClientCellOccupants(5, 4, 0));
  ClientCellRecord* r = ClientAddCellRecord(5, 4, 0);
  ASSERT_NE(nullptr, r);
  // Outside the window, ClientCellAt hands out the cell inside the record, not a copy, so changes
  // through either path meet.
  EXPECT_EQ(&r->cell, ClientCellAt(5, 4, 0));
  ClientRebuildOccupants();
  ASSERT_NE(nullptr, ClientCellOccupants(5, 4, 0));
  EXPECT_EQ(1u, ClientCellOccupants(5, 4, 0)->index);
  // Without a map size nothing is entered.
  ClientClearOccupants();
  ClientMap.mapWidth = 0;
  ClientRebuildOccupants();
  EXPECT_EQ(nullptr, ClientCellOccupants(5, 4, 0));
}

// Unregistering works on the registrations, not on the lists: the entry in (3, 4) stays until
// ClientClearOccupants. The atom is registered twice to show that one call for the kind leaves no
// registration behind for the rebuild.
TEST_F(MapTest, UnregisteringAKindLeavesTheListsAndStopsTheRebuild) {
  ClientAtom* a = Place(kRunGridMobs, 3, 4, 4);
  a->boundX = -1;
  ClientRegisterOccupant(kRunGridMobs, 3);
  ClientRegisterOccupant(kRunGridMobs, 3);
  ClientUnregisterOccupantKind(kRunGridMobs);
  EXPECT_EQ((Cells{{3, 4}}), OccupiedCells());
  ClientClearOccupants();
  ClientRebuildOccupants();
  EXPECT_EQ(Cells{}, OccupiedCells());
}

TEST_F(MapTest, BoxAndStepSettersMoveTheFootprint) {
  Place(kRunGridObjs, 4, 5, 5);
  ClientRegisterOccupant(kRunGridObjs, 4);
  // Pixels 160 to 223 cover columns 5 and 6, and the atom's own column 5 is left out. After the
  // step of -32 the box covers columns 4 and 5, which leaves 4.
  ClientSetObjBounds(4, 0, 0, 64, 32);
  EXPECT_EQ((Cells{{6, 5}}), OccupiedCells());
  ClientStepObj(4, -32, 0);   // the box now starts a cell further left
  EXPECT_EQ((Cells{{4, 5}}), OccupiedCells());
  ClientDeleteObj(4);
  EXPECT_EQ(Cells{}, OccupiedCells());
  ClientRebuildOccupants();   // the registration outlives the entry, which is skipped
  EXPECT_EQ(Cells{}, OccupiedCells());
}

// Both the copy constructor and the assignment must duplicate the whole chain. With a shared
// chain, a change to one cell's list would show in the other.
TEST_F(MapTest, ACellCopyOwnsItsOwnOccupants) {
  ClientMapCell a;
  a.appearance = 4;
  a.occupants = new CellOccupant{2, 1, new CellOccupant{3, 2, nullptr}};
  ClientMapCell b(a);
  ASSERT_NE(a.occupants, b.occupants);
  EXPECT_EQ(3, b.occupants->next->kind);
  ClientMapCell c;
  c.occupants = new CellOccupant{2, 9, nullptr};
  // The target already holds a list for atom 9, which the assignment has to replace. The
  // self-assignment that follows must not lose the new one, which the checks on c then read.
  c = a;
  c = c;
  EXPECT_EQ(4u, c.appearance);
  EXPECT_EQ(1u, c.occupants->index);
  // Clear puts the appearance back to 0xFFFF, the value for none, but keeps the occupants. They
  // describe atoms and not the cell's own contents.
  a.Clear();
  EXPECT_EQ(0xFFFFu, a.appearance);
  EXPECT_NE(nullptr, a.occupants);
}

TEST_F(MapTest, AShiftOnTheSameLevelKeepsTheCellsThatStay) {
  UseWindow(5, 5);
  // Each cell gets its own number, for example 132 at (3, 2), so a cell that lands in the wrong
  // slot during the shift is noticed.
  for (uint16_t x = 0; x < 5; x++)
    for (uint16_t y = 0; y < 5; y++) ClientCellAt(x, y, 0)->appearance = 100u + x * 10 + y;
  ClientAtom* a = Place(kRunGridObjs, 1, 3, 2);
  a->boundX = -1;   // reaches into (2, 2)
  ClientRegisterOccupant(kRunGridObjs, 1);
  ClientAtom* b = Place(kRunGridObjs, 2, 1, 2);
  b->boundX = -1;   // reaches into (0, 2), which leaves the window
  ClientRegisterOccupant(kRunGridObjs, 2);

  // The last three arguments are the new corner and level. Column 0 leaves the window, columns 1
  // to 4 stay and column 5 enters empty. Cells are still addressed by map coordinates, not by
  // their place in the window.
  ClientShiftMapWindow(0, 0, 0, 1, 0, 0);
  EXPECT_EQ(1, ClientMap.windowX);
  for (uint16_t x = 1; x < 5; x++)
    for (uint16_t y = 0; y < 5; y++) EXPECT_EQ(100u + x * 10 + y, ClientCellAt(x, y, 0)->appearance) << x << "," << y;
  for (uint16_t y = 0; y < 5; y++) {
    EXPECT_EQ(0xFFFFu, ClientCellAt(5, y, 0)->appearance);
    EXPECT_EQ(nullptr, ClientCellAt(5, y, 0)->occupants);
  }
  EXPECT_EQ(nullptr, ClientCellAt(0, 2, 0));
  // The list in (2, 2) is checked without a rebuild in the test, so the shift itself must leave it
  // right.
  ASSERT_NE(nullptr, ClientCellOccupants(2, 2, 0));
  EXPECT_EQ(1u, ClientCellOccupants(2, 2, 0)->index);
}

// The corner stays at (0, 0) and only the level goes from 0 to 1. No cell is carried over then,
// even at the same x and y, and the turf images are marked for regrouping.
TEST_F(MapTest, ALevelChangeClearsEveryCell) {
  UseWindow(3, 3);
  ClientCellAt(1, 1, 0)->flick = 4;
  ClientCellAt(1, 1, 0)->appearance = 9;
  ClientCellAt(2, 0, 0)->area = 3;
  ClientShiftMapWindow(0, 0, 0, 0, 0, 1);
  EXPECT_EQ(nullptr, ClientCellAt(1, 1, 0));
  for (uint16_t x = 0; x < 3; x++) {
    for (uint16_t y = 0; y < 3; y++) {
      ClientMapCell* c = ClientCellAt(x, y, 1);
      ASSERT_NE(nullptr, c);
      EXPECT_EQ(0xFFFFu, c->flick);
      EXPECT_EQ(0xFFFFu, c->appearance);
      EXPECT_EQ(0xFFFFu, c->area);
    }
  }
  EXPECT_TRUE(ClientTurfImagesRegroup);
  // A cleared window is parked at 0x7FFF in both directions, far from the cells of this map.
  ClientClearMapWindow();
  EXPECT_EQ(0x7FFF, ClientMap.windowX);
  EXPECT_EQ(0x7FFF, ClientMap.windowY);
}

// Looks in an empty table first, then on both sides of a single record, where a wrong bound in the
// search would show. The keys with 0xFFFF check that coordinates compare as unsigned numbers.
TEST_F(MapTest, RecordsAreFoundByBisection) {
  EXPECT_EQ(nullptr, ClientFindCellRecord(0, 0, 0));
  ClientAddCellRecord(3, 3, 3);
  EXPECT_NE(nullptr, ClientFindCellRecord(3, 3, 3));
  EXPECT_EQ(nullptr, ClientFindCellRecord(2, 3, 3));
  EXPECT_EQ(nullptr, ClientFindCellRecord(4, 3, 3));
  // Nine more in a scrambled order: sorted by (z, y, x), and the table grew in steps of 8.
  const uint16_t keys[][3] = {{9, 0, 1}, {0, 0, 0}, {5, 9, 0}, {0xFFFF, 0, 0}, {1, 2, 3},
                              {0, 0, 0xFFFF}, {7, 1, 1}, {2, 2, 3}, {0, 1, 0}};
  for (const auto& k : keys) ASSERT_NE(nullptr, ClientAddCellRecord(k[0], k[1], k[2]));
  EXPECT_EQ(10, ClientCellRecords.count);
  EXPECT_EQ(16, ClientCellRecords.capacity);
  for (uint32_t i = 1; i < ClientCellRecords.count; i++) {
    const ClientCellRecord& a = *ClientCellRecords.records[i - 1];
    const ClientCellRecord& b = *ClientCellRecords.records[i];
    // Strictly less, so this rules out duplicate keys as well as a wrong order.
    EXPECT_LT(std::make_tuple(a.z, a.y, a.x), std::make_tuple(b.z, b.y, b.x));
  }
  for (const auto& k : keys) {
    ClientCellRecord* r = ClientFindCellRecord(k[0], k[1], k[2]);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(k[0], r->x);
  }
  // Adding a key that exists returns the record already there. The count of 9 at the end confirms
  // that this made no second one, and that dropping an absent key or an index past the end removed
  // nothing.
  EXPECT_EQ(ClientFindCellRecord(1, 2, 3), ClientAddCellRecord(1, 2, 3));
  ClientDropCellRecord(1, 2, 3);
  ClientDropCellRecord(1, 2, 4);
  ClientDropCellRecordAt(99);
  EXPECT_EQ(nullptr, ClientFindCellRecord(1, 2, 3));
  EXPECT_EQ(9, ClientCellRecords.count);
}

TEST_F(MapTest, ARecordCopyIsDeep) {
  ClientCellRecord a;
  a.x = 4;
  for (uint32_t i = 0; i < 40; i++) a.objs.Push(i);
  a.cell.occupants = new CellOccupant{2, 1, nullptr};
  ClientCellRecord b(a);
  // The write goes to the original after the copy, so the 39 still read from b shows that the
  // pushed ids have storage of their own.
  a.objs[39] = 7;
  EXPECT_EQ(40u, b.objs.size);
  EXPECT_EQ(39u, b.objs[39]);
  EXPECT_NE(a.cell.occupants, b.cell.occupants);
}

// The index is split into x and y to give distinct keys, for example 300 becomes (44, 1). Once the
// table is full, new keys are refused with nullptr, and two refusals give a single bug report.
// Looking up an existing key through the add call still works, so the limit applies only to new
// records.
TEST_F(MapTest, TheRecordTableHasALimit) {
  for (uint32_t i = 0; i < kMaxCellRecords; i++)
    ASSERT_NE(nullptr, ClientAddCellRecord((uint16_t)(i % 256), (uint16_t)(i / 256), 0)) << i;
  EXPECT_EQ(nullptr, ClientAddCellRecord(0, 0, 1));
  EXPECT_EQ(nullptr, ClientAddCellRecord(0, 0, 2));
  EXPECT_EQ(1, sink.BugCount());
  EXPECT_NE(nullptr, ClientAddCellRecord(0, 0, 0));
  ClientFreeCellRecords();
  EXPECT_EQ(0, ClientCellRecords.count);
}

// A drop does not free a record whose flick is running but marks it as dropped. ClientSweepUnused
// frees it later, once the flick is 0xFFFF and the map is on another level than the record. The
// test lifts the two conditions one at a time.
TEST_F(MapTest, ADroppedRecordWithAFlickWaitsForTheFlickAndAnotherLevel) {
  ClientCellRecord* r = ClientAddCellRecord(20, 20, 0);
  r->cell.flick = 3;
  ClientDropCellRecord(20, 20, 0);
  ASSERT_NE(nullptr, ClientFindCellRecord(20, 20, 0));
  EXPECT_TRUE(ClientFindCellRecord(20, 20, 0)->dropped);
  ClientSweepUnused();
  EXPECT_NE(nullptr, ClientFindCellRecord(20, 20, 0));   // the flick still runs
  ClientFindCellRecord(20, 20, 0)->cell.flick = 0xFFFF;
  ClientSweepUnused();
  EXPECT_NE(nullptr, ClientFindCellRecord(20, 20, 0));   // the window is on its level
  ClientMap.level = 1;
  ClientSweepUnused();
  EXPECT_EQ(nullptr, ClientFindCellRecord(20, 20, 0));
}

// ---- count grids and runs ----

class RunTest : public MapTest {
protected:
  // The grid sizes are set after the base SetUp because that one resets the client. A size of 3
  // gives the 5 x 5 grid that the tests index as x * 5 + y. Version 305 makes runs read from front
  // to back.
  void SetUp() override {
    MapTest::SetUp();
    ClientMap.objGridWidth = ClientMap.objGridHeight = 3;
    ClientMap.mobGridWidth = ClientMap.mobGridHeight = 3;
    setupVersion = 305;
  }
  static std::vector<uint32_t> ObjRun(uint16_t gx, uint16_t gy) {
    std::vector<uint32_t> ids;
    for (uint32_t n = 0; n < 10; n++) {
      uint32_t id = ClientObjAt(gx, gy, n);
      // 0xFFFF ends a run. It is not the highest id, as ids may be larger. The limit of 10 keeps
      // the loop finite if the end mark fails to come.
      if (id == 0xFFFF) break;
      ids.push_back(id);
    }
    return ids;
  }
};

// A run is a count followed by its ids, and slot 0 holds an empty run shared by cells without
// atoms. The run of (2, 3) takes slots 1 and 2, that of (1, 1) slots 3 to 5, so 6 are used. Obj 3
// is off the map and obj 4 outside the grid, so neither takes a slot.
TEST_F(RunTest, CountingLaysOutOneRunPerOccupiedCell) {
  Place(kRunGridObjs, 0, 1, 1);
  Place(kRunGridObjs, 1, 1, 1);
  Place(kRunGridObjs, 2, 2, 3);
  Place(kRunGridObjs, 3, 7, 7);   // outside the 5 x 5 grid
  ClientObjByIndex(3)->x = -1;
  ClientAtom* off = Place(kRunGridObjs, 4, 9, 9);
  (void)off;
  ClientCountObjsInView();
  // Last row first, last column first: (2, 3) gets the run at 1, (1, 1) the run at 3.
  EXPECT_EQ(0u, ClientObjGrid.runs[0]);
  EXPECT_EQ(1u, ClientObjGrid.cells[2 * 5 + 3]);
  EXPECT_EQ(3u, ClientObjGrid.cells[1 * 5 + 1]);
  EXPECT_EQ(0u, ClientObjGrid.cells[0]);
  EXPECT_EQ(6u, ClientObjGrid.runUsed);
  uint32_t start = 0;
  EXPECT_EQ(2u, ClientObjCountAt(1, 1, &start));
  EXPECT_EQ(3u, start);
  EXPECT_EQ(1u, ClientObjCountAt(2, 3, &start));
  EXPECT_EQ(0u, ClientObjCountAt(0, 0, &start));
  EXPECT_EQ(0u, ClientObjCountAt(-1, 0, &start));
  EXPECT_EQ((std::vector<uint32_t>{0, 1}), ObjRun(1, 1));
  EXPECT_EQ((std::vector<uint32_t>{2}), ObjRun(2, 3));
  EXPECT_EQ(0u, ClientMapChanged);
}

// The version is looked at when a run is read, not when it is built, so changing it needs no new
// count. Below 305 position 0 is the last id of the run, here 2. Position 3 is past the end of
// three atoms.
TEST_F(RunTest, OldWorldsReadTheirRunsFromTheBack) {
  Place(kRunGridObjs, 0, 1, 1);
  Place(kRunGridObjs, 1, 1, 1);
  Place(kRunGridObjs, 2, 1, 1);
  ClientCountObjsInView();
  for (uint16_t version : {304, 0}) {
    setupVersion = version;
    EXPECT_EQ(2u, ClientObjAt(1, 1, 0)) << version;
    EXPECT_EQ(2u, ClientObjIdAt(1, 1, 0)) << version;
  }
  setupVersion = 305;
  EXPECT_EQ(0u, ClientObjAt(1, 1, 0));
  EXPECT_EQ(0u, ClientObjIdAt(1, 1, 0));
  EXPECT_EQ(0xFFFFu, ClientObjIdAt(1, 1, 3));
}

TEST_F(RunTest, ARunFollowsTheServersNextInCellChain) {
  // The server's cell order is 7, 2, 5: 7 names 2 as next, 2 names 5.
  for (uint32_t id : {2u, 5u, 7u}) Place(kRunGridObjs, id, 2, 2);
  // The run starts with 7, the one atom that no other names as next, and follows the links from
  // there. By id alone the order would be 2, 5, 7.
  ClientObjByIndex(7)->nextInCell = 2;
  ClientObjByIndex(2)->nextInCell = 5;
  ClientCountObjsInView();
  EXPECT_EQ((std::vector<uint32_t>{7, 2, 5}), ObjRun(2, 2));
  // A chain that loops back cannot hold the walk.
  ClientObjByIndex(5)->nextInCell = 7;
  ClientObjByIndex(7)->nextInCell = 2;
  // Atom 8 gives the loop 7, 2, 5 an entry from outside. The walk stops when it comes back to 7,
  // so each atom is listed once.
  Place(kRunGridObjs, 8, 2, 2)->nextInCell = 7;
  ClientCountObjsInView();
  EXPECT_EQ((std::vector<uint32_t>{8, 7, 2, 5}), ObjRun(2, 2));
}

// 70000 and 0xFFFFFE do not fit in 16 bits, so a shortened id anywhere on the way would show up
// here.
TEST_F(RunTest, IdsFarApartKeepTheirOrderInRunsAndRecords) {
  // Ids on different pages of the table, one near the top of the range.
  const uint32_t ids[] = {0xFFFFFE, 3, 70000, 2000};
  for (uint32_t id : ids) Place(kRunGridObjs, id, 2, 2);
  ClientCountObjsInView();
  EXPECT_EQ((std::vector<uint32_t>{3, 2000, 70000, 0xFFFFFE}), ObjRun(2, 2)) << "heads in id order";
  // The links make one chain of 0xFFFFFE, 3, 70000 and leave 2000 alone. The two heads are taken
  // in id order, so 2000 comes before the chain although 3 is the lowest id.
  ClientObjByIndex(0xFFFFFE)->nextInCell = 3;
  ClientObjByIndex(3)->nextInCell = 70000;
  ClientCountObjsInView();
  EXPECT_EQ((std::vector<uint32_t>{2000, 0xFFFFFE, 3, 70000}), ObjRun(2, 2));

  // A cell record outside the grid lists its atoms from the highest id down.
  ClientAddCellRecord(8, 8, 0);
  for (uint32_t id : ids) Place(kRunGridMobs, id, 8, 8);
  ClientCountMobsInView();
  const uint32_t descending[] = {0xFFFFFE, 70000, 2000, 3};
  for (uint32_t n = 0; n < 4; n++) EXPECT_EQ(descending[n], ClientMobIdAt(8, 8, n)) << n;
  EXPECT_EQ(0xFFFFu, ClientMobIdAt(8, 8, 4));
}

// ClientCountMobsInView makes room for the mobs it counts and fills the runs, while
// ClientFillMobRuns only fills the room of the last count. A fifth mob added in between does not
// fit and is left out with a warning. In the second half only two of three counted mobs are found,
// which sets ClientMapChanged.
TEST_F(RunTest, TooManyMobsOverflowAndTooFewMarkTheMapChanged) {
  for (uint32_t id = 0; id < 4; id++) Place(kRunGridMobs, id, 1, 1);
  ClientCountMobsInView();
  EXPECT_EQ(4u, ClientMobCountAt(1, 1));
  Place(kRunGridMobs, 4, 1, 1);
  sink.Clear();
  ClientFillMobRuns();
  EXPECT_TRUE(sink.Saw("Warning: Mob map overflow (4) (sometimes expected)\n"));
  for (uint32_t n = 0; n < 4; n++) EXPECT_EQ(n, ClientMobIdAt(1, 1, n));

  ClientEngineReset();
  UseWindow(10, 10);
  ClientMap.mobGridWidth = ClientMap.mobGridHeight = 3;
  for (uint32_t id = 0; id < 3; id++) Place(kRunGridMobs, id, 1, 1);
  ClientCountMobsInView();
  EXPECT_EQ(0u, ClientMapChanged);
  ClientMobByIndex(1)->x = -1;
  ClientFillMobRuns();
  EXPECT_EQ(1u, ClientMapChanged);
}

// The cell (8, 8) lies outside the grid, so its atoms are listed in the record, highest id first.
// The neighbour (8, 7) has no record and reads as empty.
TEST_F(RunTest, AtomsOutsideTheGridAreFoundThroughTheirCellRecord) {
  ClientAddCellRecord(8, 8, 0);
  Place(kRunGridObjs, 3, 8, 8);
  Place(kRunGridObjs, 1, 8, 8);
  Place(kRunGridMobs, 6, 8, 8);
  ClientCountObjsInView();
  ClientCountMobsInView();
  EXPECT_EQ(3u, ClientObjIdAt(8, 8, 0));
  EXPECT_EQ(1u, ClientObjIdAt(8, 8, 1));
  EXPECT_EQ(0xFFFFu, ClientObjIdAt(8, 8, 2));
  EXPECT_EQ(6u, ClientMobIdAt(8, 8, 0));
  EXPECT_EQ(0xFFFFu, ClientMobIdAt(8, 7, 0));
  uint32_t position = 99;
  // With a position to fill in, the reset empties the runs and record lists but leaves the atoms
  // in place. The position becomes 1, the first slot after the empty run. With nullptr it also
  // takes the atoms off the map and turns them back to dir 2.
  ClientResetObjGrid(&position);
  EXPECT_EQ(1u, position);
  EXPECT_EQ(0xFFFFu, ClientObjIdAt(8, 8, 0));
  EXPECT_EQ(8, ClientObjByIndex(3)->x);
  ClientObjByIndex(3)->dir = 4;
  ClientResetObjGrid(nullptr);
  EXPECT_EQ(-1, ClientObjByIndex(3)->x);
  EXPECT_EQ(2, ClientObjByIndex(3)->dir);
}

TEST_F(RunTest, RunsBuiltByHandAreReadWithinTheirBounds) {
  ClientCountMobsInView();   // sizes the grid
  ClientRunGridInit(kRunGridMobs);
  uint32_t position = 1;
  // Writes the count 2 at slot 1, makes room for two ids and moves the position to slot 2, where
  // the first id belongs. The list then has slots 0 to 3.
  ClientRunGridAppend(kRunGridMobs, 2, &position);
  EXPECT_EQ(2u, position);
  ClientSetMobRun(40, 2);
  ClientSetMobRun(41, 3);
  ClientSetMobRun(42, 4);   // past the list: ignored
  ClientMobGrid.cells[1 * 5 + 2] = 1;
  EXPECT_EQ(2u, ClientMobCountAt(1, 2));
  EXPECT_EQ(40u, ClientMobAt(1, 2, 0));
  EXPECT_EQ(41u, ClientMobAt(1, 2, 1));
  EXPECT_EQ(0xFFFFu, ClientMobAt(1, 2, 2));
  // Slot 3 holds the id 41, which would be read as a count here. A run of that length does not fit
  // in the list, so the cell counts as empty.
  ClientMobGrid.cells[1 * 5 + 2] = 3;   // a start whose run would reach past the list
  EXPECT_EQ(0u, ClientMobCountAt(1, 2));
  EXPECT_EQ(0xFFFFu, ClientMobAt(1, 2, 0));
  EXPECT_EQ(0u, ClientMobCountAt(5, 0));
  EXPECT_EQ(0u, ClientMobCountAt(0xFFFF, 0));
  ClientRunGridFree(kRunGridMobs);
  EXPECT_EQ(0xFFFFu, ClientMobAt(1, 2, 0));
}

// A size too large is refused without allocating, and later reads find empty cells instead of
// failing. Each of the two refusals reports one bug. The refused window size also gives up the old
// window, so even (0, 0) has no cell.
TEST_F(RunTest, SizesFromTheServerAreBounded) {
  Place(kRunGridObjs, 0, 1, 1);
  ClientMap.objGridWidth = ClientMap.objGridHeight = 0x7FFF;
  ClientCountObjsInView();
  EXPECT_EQ(nullptr, ClientObjGrid.cells);
  EXPECT_EQ(0u, ClientObjCountAt(1, 1, nullptr));
  EXPECT_EQ(0xFFFFu, ClientObjIdAt(1, 1, 0));
  EXPECT_FALSE(ClientSetMapWindowSize(0xFFFF, 0xFFFF));
  EXPECT_EQ(0, ClientMap.windowWidth);
  EXPECT_EQ(nullptr, ClientCellAt(0, 0, 0));
  EXPECT_EQ(2, sink.BugCount());
}

// ---- reset ----

TEST_F(MapTest, TheMapStateResetRestoresTheDefaults) {
  ClientMap.mapFormat = 1;
  ClientMap.iconWidth = ClientMap.iconHeight = 64;
  ClientMap.viewWidth = 15;
  ClientMap.centerX = 7;
  ClientMap.eyeX = ClientMap.mobX = 3;
  ClientMap.borderLeft = 2;
  ClientAddCellRecord(1, 1, 1);
  ClientRegisterOccupant(kRunGridObjs, 1);
  ClientResetMapState();
  EXPECT_EQ(0x8000, ClientMap.mapFormat);
  EXPECT_EQ(32, ClientMap.iconWidth);
  EXPECT_EQ(32, ClientMap.tileHeight);
  EXPECT_EQ(11, ClientMap.viewWidth);
  EXPECT_EQ(11, ClientMap.drawHeight);
  EXPECT_EQ(5, ClientMap.centerX);
  EXPECT_EQ(-1, ClientMap.eyeX);
  EXPECT_EQ(-1, ClientMap.mobX);
  EXPECT_EQ(-1, ClientMap.viewCenterY);
  EXPECT_EQ(1, ClientMap.viewDir);
  EXPECT_EQ(2, ClientMap.borderLeft);
  EXPECT_EQ(0, ClientCellRecords.count);
}

}  // namespace
