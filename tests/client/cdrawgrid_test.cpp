// The drawing lists: black-out per map format and under a screen object, what sight 0x20 lets
// through, the layer settling, the cells of records, text cells, the once-only reports and the
// line of sight.
#include "libvorn/client/cdrawgrid.h"

#include <gtest/gtest.h>

#include "libvorn/client/cviewlist.h"
#include "tests/client/mapdraw_fixture.h"

namespace {

using vorntest::MapDrawFixture;
using ItemList = std::vector<std::pair<ClientValue, int32_t>>;

class DrawGridTest : public MapDrawFixture {};

const ClientValue kTurf33 = TurfValueRef(PackTurfPos(3, 3));

TEST_F(DrawGridTest, BlackOutPerFormatAndUnderAScreenObject) {
  // The eye is unknown: the sight view is blind and no cell is seen.
  Sight(0x100);
  struct Case {
    uint16_t format;
    ItemList expected;
  };
  const Case cases[] = {
      {0, {{kTurf33, 0}, {NullValueRef(), 0x02}}},
      {1, {{NullValueRef(), 0x02}}},
      {2, {{NullValueRef(), 0x02}}},
  };
  for (const Case& c : cases) {
    ClientMap.mapFormat = c.format;
    ClientBuildMapLists(nullptr, false);
    EXPECT_EQ(c.expected, Items(ClientMainDrawGrid().At(3, 3))) << "format " << c.format;
    EXPECT_EQ(ItemList{}, Items(ClientMainDrawGrid().At(0, 3))) << "a border cell is not blacked out: unseen, empty";
  }
  ClientMap.mapFormat = 0;
  AddScreenMob(1, 30, "CENTER");
  ClientBuildMapLists(nullptr, false);
  const DrawCell* cell = ClientMainDrawGrid().At(3, 3);
  EXPECT_EQ((ItemList{{ClientValueRef(1), 0x01}}), Items(cell))
      << "covered: no black item, and the content drawn as not seen (no turf without sight 0x10)";
  EXPECT_EQ(1, cell->covered);
  EXPECT_EQ(1, cell->items[0].depthGroup);
  // Sight 0x04 or 0x08 switches the black-out off.
  Sight(0x104);
  ClientBuildMapLists(nullptr, false);
  EXPECT_EQ(ItemList{}, Items(ClientMainDrawGrid().At(2, 2)));
}

TEST_F(DrawGridTest, OwnMobAloneUnderSight20) {
  Appearance(31, 2.0f);
  Place(kCvMob, 5, 31, 2, 2);
  Place(kCvMob, 6, 31, 2, 2);
  Place(kCvObj, 7, 31, 2, 2);
  ClientPlayerMob = 6;
  Sight(0x20);
  ClientBuildMapLists(nullptr, false);
  EXPECT_EQ((ItemList{{ClientValueRef(6), 0}}), Items(ClientMainDrawGrid().At(2, 2)));
  Sight(0x1c);
  Eye(3, 3);
  ClientBuildMapLists(nullptr, false);
  const DrawCell* cell = ClientMainDrawGrid().At(2, 2);
  ASSERT_EQ(4u, cell->items.size);
  // Drawn from the last listed: the turf first, then the obj, then the mobs in reverse.
  EXPECT_EQ(TurfValueRef(PackTurfPos(2, 2)), cell->items[0].value);
  EXPECT_EQ(ObjValueRef(7), cell->items[1].value);
  std::vector<uint32_t> mobs;
  ClientMobsAtView(2, 2, &mobs, 1, 0);
  ASSERT_EQ(2u, mobs.size());
  EXPECT_EQ(ClientValueRef(mobs[1]), cell->items[2].value);
  EXPECT_EQ(ClientValueRef(mobs[0]), cell->items[3].value);
  EXPECT_NEAR(1.0f, cell->items[0].layer, 0.001) << "the layer plus the depth key";
  EXPECT_NEAR(2.0f, cell->items[3].layer, 0.001);
  for (uint32_t i = 1; i < 4; i++) EXPECT_EQ(cell->items[0].depthGroup + (int)i, cell->items[i].depthGroup) << "one serial per value";
}

TEST_F(DrawGridTest, NegativeLayersSettleWithinTheirGroup) {
  struct Case {
    std::vector<std::pair<int, float>> in;    // (depth group, layer)
    std::vector<std::pair<int, float>> out;
  };
  const Case cases[] = {
      // An overlay with a negative layer after its owner goes before it with the owner's layer.
      {{{1, 3}, {1, -1}}, {{1, 3}, {1, 3}}},
      // All negative: every item takes the group's first layer.
      {{{2, -1}, {2, -2}, {2, -3}}, {{2, -1}, {2, -1}, {2, -1}}},
      // Groups settle separately; the negatives take the group's first non-negative layer.
      {{{1, -1}, {1, 4}, {1, -2}, {1, 5}, {2, -7}, {2, 6}}, {{1, 4}, {1, 4}, {1, 4}, {1, 5}, {2, 6}, {2, 6}}},
  };
  for (const Case& c : cases) {
    DrawCell cell;
    for (auto [group, layer] : c.in) {
      DrawItem item = DefaultDrawItem();
      item.depthGroup = (int16_t)group;
      item.layer = layer;
      item.pixelX = (int16_t)(layer * 10);   // tells the items apart
      cell.items.Push(item);
    }
    DrawCellSettleLayers(&ClientMainDrawGrid(), &cell);
    std::vector<std::pair<int, float>> got;
    for (uint32_t i = 0; i < cell.items.size; i++) got.emplace_back(cell.items[i].depthGroup, cell.items[i].layer);
    EXPECT_EQ(c.out, got);
  }
  DrawCell owner;
  for (float layer : {3.0f, -1.0f}) {
    DrawItem item = DefaultDrawItem();
    item.depthGroup = 1;
    item.layer = layer;
    item.pixelX = (int16_t)layer;
    owner.items.Push(item);
  }
  DrawCellSettleLayers(&ClientMainDrawGrid(), &owner);
  EXPECT_EQ(-1, owner.items[0].pixelX) << "the overlay moved before its owner";
}

TEST_F(DrawGridTest, ExtraCellsDropWhatTheMainCellHoldsAndEmptyCellsGoBack) {
  Sight(0x1c);
  Eye(3, 3);
  Appearance(31, 2.0f);
  ClientObjEntry(9, 1)->appearance = 31;   // not on the map: only the record names it
  ClientCellRecord* r = ClientAddCellRecord(3, 3, 0);
  ASSERT_NE(nullptr, r);
  r->cell.appearance = 20;
  r->objs.Push(9u);
  ClientCellRecord* same = ClientAddCellRecord(4, 4, 0);
  same->cell.appearance = 20;
  ClientBuildMapLists(nullptr, false);
  MapDrawGrid& g = ClientMainDrawGrid();
  ASSERT_EQ(1u, g.extraCount) << "the record holding only the main cell's turf is given back";
  const DrawCell* extra = g.extra[0].get();
  EXPECT_EQ((ItemList{{ObjValueRef(9), 0}}), Items(extra));
  EXPECT_EQ(3, extra->x);
  EXPECT_EQ(1, extra->seen);
  EXPECT_EQ(1, extra->covered);
  // Without the sight of objs, a run stays only when it reaches a seen cell: none is seen now.
  Sight(0x10);
  Eye(-1, -1);
  ClientBuildMapLists(nullptr, false);
  EXPECT_EQ(0u, g.extraCount);
}

TEST_F(DrawGridTest, InvalidRecordIdsAreReportedOncePerRun) {
  vorntest::RecordingDebugIO sink;
  Sight(0x1c);
  Eye(3, 3);
  ClientCellRecord* r = ClientAddCellRecord(2, 3, 0);
  r->mobs.Push(77u);
  r->objs.Push(78u);
  ClientBuildMapLists(nullptr, false);
  ClientBuildMapLists(nullptr, false);
  EXPECT_EQ((std::vector<std::string>{"BUG: Invalid mob 77 (0) at server coords 2,3,0\n",
                                      "BUG: Invalid obj 78 (0) at server coords 2,3,0\n"}),
            sink.lines);
}

TEST_F(DrawGridTest, TextCellsWithoutContentAreSpaces) {
  Sight(0x1c);
  Eye(3, 3);
  ClientBuildMapLists(nullptr, true);
  MapDrawGrid& g = ClientMainDrawGrid();
  EXPECT_EQ(32, g.At(3, 3)->mapText.character);
  EXPECT_EQ(32, g.At(3, 3)->screenText.character);
  EXPECT_EQ(32, g.At(6, 6)->mapText.character) << "outside the view: only the space";
  // An appearance with a text picture shows its character.
  ClientAppearance* a = Appearance(32, 1.0f);
  uint16_t one = 1;
  a->textMovie = NewTextMovie(&one);
  InitTextCell(&a->textMovie->cells[0]);
  a->textMovie->cells[0].character = '#';
  Cell(2, 2).appearance = 32;
  ClientBuildMapLists(nullptr, true);
  EXPECT_EQ('#', g.At(2, 2)->mapText.character);
}

TEST_F(DrawGridTest, AnOpaqueTurfHidesWhatLiesBehindIt) {
  Sight(0);
  Eye(1, 3);
  Appearance(21, 1.0f)->flags |= 1;   // opaque
  ClientAppearanceByIndex(21)->luminosity = 10;
  Cell(2, 3).appearance = 21;
  ClientBuildMapLists(nullptr, false);
  EXPECT_NE(0, ClientStoredSeen(1, 3)) << "the eye's own cell";
  EXPECT_NE(0, ClientStoredSeen(2, 3)) << "the wall itself is seen";
  EXPECT_EQ(0, ClientStoredSeen(4, 3)) << "behind the wall";
  EXPECT_NE(0, ClientStoredSeen(1, 5));
  // A steady view keeps its seen cells from one frame to the next.
  ClientBuildMapLists(nullptr, false);
  EXPECT_NE(0, ClientStoredSeen(1, 5));
  EXPECT_EQ(0, ClientStoredSeen(4, 3));
}

TEST_F(DrawGridTest, CellValuesBecomeTurfs) {
  EXPECT_EQ(kTurf33, CellValueToTurf(CellValueAt(3, 3, 0)));
  EXPECT_EQ(NullValueRef(), CellValueToTurf(CellValueAt(3, 3, 1))) << "another level, nothing remembered";
  EXPECT_EQ(NullValueRef(), CellValueToTurf(VerbValueRef(2)));
  WideInlineArray<DrawItem> items;
  EXPECT_EQ(0u, ClientDrawValue(VerbValueRef(2), &items, 1, 0, 1));
  EXPECT_EQ(0u, items.size);
}

TEST_F(DrawGridTest, NamedGrids) {
  AddNamedView("side", 2, 3);
  EXPECT_EQ(0u, ClientBuildMapLists("nosuch", false));
  ASSERT_NE(nullptr, ClientFindDrawGrid("NoSuch"));
  EXPECT_EQ(1, ClientFindDrawGrid("nosuch")->width);
  ClientBuildMapLists("Side", false);
  MapDrawGrid* g = ClientFindDrawGrid("side");
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(3, g->width);
  EXPECT_EQ(4, g->height);
}

}  // namespace
