// Mobs, images, flicks, moving effects and map cells as draw items and text cells, the moving
// effects' per-tick pass, and the mouse-pointer images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "libvorn/client/cappear.h"
#include "libvorn/client/catommsg.h"
#include "libvorn/client/cdraw.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/cflick.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cmovie.h"
#include "libvorn/client/cresource.h"
#include "libvorn/client/ctick.h"
#include "libvorn/icons/icon.h"
#include "libvorn/utils/cellprn.h"
#include "tests/testlib/headless_frontend.h"

namespace {

using vorntest::HeadlessFrontEnd;

// Draws objs, moving effects and map cells straight from client tables filled by hand, and
// compares the image ids, layers, offsets and text characters that come out. The fixture resets
// the engine, fixes the map's measures and registers icon 2; tests then add appearances by id and
// hang things, images or flicks on them. Draw calls append to one shared list, which tests empty
// before drawing again. Other tests advance moving effects tick by tick, turn references into
// positions, or read the mouse pointers recorded by the headless front end.
constexpr uint32_t kA = 2u << 16;         // icon 2, state "a"
// An image id holds the icon's index in the high 16 bits and the state's ordinal in the low 16, so
// kB is 131072 + 1 = 131073.
constexpr uint32_t kB = (2u << 16) | 1;   // icon 2, state "b"

class DrawThingTest : public ::testing::Test {
protected:
  void SetUp() override {
    ClientEngineReset();
    fe = new HeadlessFrontEnd;
    list.Init();
    ClientMap.mapFormat = 0;
    ClientMap.iconWidth = ClientMap.iconHeight = ClientMap.tileHeight = 32;
    // With the centre at 0 a cell's depth key depends on its own column and row alone, which lets
    // a test work the key out by hand.
    ClientMap.viewCenterX = ClientMap.viewCenterY = 0;
    ClientMap.centerX = ClientMap.centerY = 0;
    // Icon 2: states "a", "b", "over" and "drag", single images (ordinals 0-3).
    ClientResource* e = ClientRegisterResource(2, 0x2222, 3);
    Icon icon;
    for (const char* n : {"a", "b", "over", "drag"}) {
      IconState* s = new IconState(1, 1, 0, 0);
      s->SetName(n);
      icon.AddState(s, -1);
    }
    ClientBuildIconStates(2, &icon, &e->stateTable, &e->movie, &e->image, &e->dirCount);
    e->flags |= kIconEntryLoaded;
  }
  void TearDown() override {
    list.Release();
    ClientEngineReset();
    // The front end goes last, so it still exists while the engine is being reset.
    delete fe;
  }
  static ClientAppearance* Ap(uint32_t id, uint32_t icon, const char* state) {
    ClientAppearance* a = ClientNewAppearance(id);
    a->state &= (uint8_t)~kAppearancePending;
    a->icon = icon;
    if (state) a->iconState = strdup(state);
    return a;
  }
  // Returns a malloc'ed array without its length; the caller must set the matching count itself.
  static uint32_t* Ids(std::initializer_list<uint32_t> v) {
    uint32_t* ids = (uint32_t*)malloc(v.size() * sizeof(uint32_t));
    uint32_t i = 0;
    for (uint32_t x : v) ids[i++] = x;
    return ids;
  }
  static ClientAtom* Obj(uint32_t id, uint32_t appearance, int16_t x, int16_t y) {
    ClientAtom* a = ClientObjEntry(id, 1);
    // No message places the obj here, so the unplaced bit is cleared by hand along with setting
    // the position.
    a->flags &= (uint8_t)~kAtomUnplaced;
    a->appearance = appearance;
    a->x = x;
    a->y = y;
    return a;
  }
  std::vector<uint32_t> Images() const {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < list.size; i++) out.push_back((uint32_t)list.data[i].imageId);
    return out;
  }
  // A window of 10 x 10 cells from (0, 0) whose cell (x, y) gets the appearance.
  static ClientMapCell* WindowCell(int x, int y) {
    // The first call allocates the window and places it at (0, 0) on level 0; later calls only
    // index it. Coordinates must lie in 0 to 9, as nothing checks them.
    if (!ClientWindow.cells) {
      EXPECT_TRUE(ClientSetMapWindowSize(10, 10));
      ClientMap.windowX = ClientMap.windowY = 0;
      ClientMap.level = 0;
      ClientMap.drawWidth = ClientMap.drawHeight = 10;
    }
    // Cells are stored column by column, and the stride is the allocated row count, which need not
    // equal the 10 rows asked for.
    return &ClientWindow.cells[(size_t)x * ClientWindow.allocatedRows + y];
  }

  HeadlessFrontEnd* fe = nullptr;
  WideInlineArray<DrawItem> list;
};

TEST_F(DrawThingTest, AFlickDrawsBetweenItsSavedLayersAndImagesFollow) {
  Ap(10, 2, "a");
  Ap(11, 2, "b");
  Ap(12, 2, "b");
  ClientAtom* obj = Obj(5, 10, 1, 1);
  obj->boundX = 3;
  obj->boundW = 40;
  uint32_t under[] = {11}, over[] = {12};
  obj->flick = ClientStartFlick(2, "over", 0, 10, 1, over, 1, under);
  ASSERT_NE(kClientNone, obj->flick);
  EXPECT_EQ((2u << 16) | 2, DrawObj(5, &list, 1, 0, nullptr, 7));
  EXPECT_EQ((std::vector<uint32_t>{kB, (2u << 16) | 2, kB}), Images());
  // Only the layer bit is compared: the flick's own picture lacks it, and the saved underlay and
  // overlay around it have it.
  int flags[] = {4, 0, 4};
  for (uint32_t i = 0; i < list.size; i++) {
    EXPECT_EQ(flags[i], list.data[i].flags & 4) << i;
    EXPECT_EQ(3, list.data[i].boundX);
    EXPECT_EQ(40, list.data[i].width);
    EXPECT_EQ(7, list.data[i].depthGroup);
  }
  // A flick whose state the icon lacks draws the saved appearance instead.
  ClientFlick* f = ClientFlickAt(obj->flick);
  free(f->state);
  // The state is a heap string that belongs to the flick, so its replacement must come from the
  // heap as well.
  f->state = strdup("missing");
  list.size = 0;
  EXPECT_EQ(kA, DrawObj(5, &list, 1, 0, nullptr, 0));
  EXPECT_EQ((std::vector<uint32_t>{kB, kA, kB}), Images());
}

TEST_F(DrawThingTest, ImagesOfAThingAndOneThatCoversIt) {
  ClientAppearance* a = Ap(10, 2, "a");
  a->overlays = Ids({11});
  a->overlayCount = 1;
  Ap(11, 2, "b");
  Ap(20, kClientNone, "b");   // inherits the obj's icon
  ClientAppearance* cover = Ap(21, 2, "a");
  Obj(5, 10, 1, 1);
  ClientAddImage(100, 20, kCvObj, 5);
  EXPECT_EQ(kB, DrawObj(5, &list, 1, 0, nullptr, 0)) << "the last image's id is the result";
  EXPECT_EQ((std::vector<uint32_t>{kA, kB, kB}), Images());
  // An item's layer includes the depth key of its cell; taking off the key of (1, 1) leaves the
  // image's plain layer, 5.
  EXPECT_FLOAT_EQ(5.0f, list.data[2].layer - ClientDepthKey(1, 1, 0, 0, false));
  cover->flags |= kAppearanceOverride;
  ClientAddImage(101, 21, kCvObj, 5);
  list.size = 0;
  DrawObj(5, &list, 1, 0, nullptr, 0);
  // The cover shows state "a" just as the obj does, so the id alone does not tell them apart. The
  // missing kB entries show that the obj's overlay and the earlier image 100 are gone.
  EXPECT_EQ((std::vector<uint32_t>{kA}), Images()) << "only the covering image remains";
}

TEST_F(DrawThingTest, InvisibleThingsDrawOnlyTheirImagesUnderModeBitZero) {
  ClientAppearance* hidden = Ap(10, 2, "a");
  hidden->invisibility = 101;
  Ap(20, 2, "b");
  Obj(5, 10, 1, 1);
  ClientAddImage(100, 20, kCvObj, 5);
  EXPECT_EQ(kClientNone, DrawObj(5, &list, 0, 0, nullptr, 0));
  EXPECT_EQ(0u, list.size);
  DrawObj(5, &list, 1, 0, nullptr, 0);
  EXPECT_EQ((std::vector<uint32_t>{kB}), Images());
  // The two results differ in source: the id is that of the image on the hidden obj, while the
  // state name is the obj's own.
  const char* state = nullptr;
  EXPECT_EQ(kB, ObjImageId(5, &state));
  EXPECT_STREQ("a", state);
}

TEST_F(DrawThingTest, MovingEffectOffsetsWithinItsCell) {
  Ap(30, 2, "b");
  uint16_t index;
  ClientMovingEffect* e = ClientNewMovingEffect(&index);
  e->appearance = 30;
  e->x = 3.25f;
  e->y = 7.5f;
  DrawMovingEffects(3, 8, 1, &list);
  EXPECT_EQ(0u, list.size);
  DrawMovingEffects(3, 7, 1, &list);
  ASSERT_EQ(1u, list.size);
  // The whole part of a position picks the cell and the fraction becomes pixels: 0.25 * 32 = 8
  // across and 0.5 * 32 = 16 up the y axis.
  EXPECT_EQ(8, list.data[0].pixelX);
  EXPECT_EQ(16, list.data[0].pixelY);
  EXPECT_FLOAT_EQ(5.0f, list.data[0].layer);
  // 0.99 of a 1000-pixel icon is about 990 pixels, which is cut to 127.
  e->x = 3.99f;   // rounded offsets are clamped
  ClientMap.iconWidth = 1000;
  list.size = 0;
  DrawMovingEffects(3, 7, 1, &list);
  EXPECT_EQ(127, list.data[0].pixelX);
}

// An effect that reaches its target stays there until the next tick, which frees it. Without a
// step size it moves one cell a tick, so the third case goes from 8 to 9 to 10 and is freed on the
// third tick.
TEST_F(DrawThingTest, MovingEffectsLandAndLeave) {
  WindowCell(0, 0);
  Ap(30, 2, "b");
  struct Case {
    const char* name;
    float x, y;
    uint16_t tx, ty;
    uint16_t glide;
    int ticksAlive;   // ticks after which it is still there
  } cases[] = {
      {"one cell east, no step: lands, then freed", 4, 5, 3, 5, 0, 1},
      {"8 pixels a tick over two cells", 5, 5, 3, 5, 8, 8},
      {"heading out of the window", 8, 5, 30, 5, 0, 2},
  };
  for (const Case& c : cases) {
    uint16_t index;
    ClientMovingEffect* e = ClientNewMovingEffect(&index);
    // For the second case this gives 0x4408, whose low byte is 8 pixels, a quarter of a 32-pixel
    // cell; two cells then take 8 ticks.
    ClientAppearanceTable[30]->glideSize = (uint16_t)(c.glide | 0x4400);   // only the low byte counts
    e->appearance = 30;
    e->x = c.x;
    e->y = c.y;
    e->targetX = c.tx;
    e->targetY = c.ty;
    for (int i = 0; i < c.ticksAlive; i++) {
      AdvanceMovingEffects();
      // The table slot is read afresh each time because the effect pointer dangles once a tick has
      // freed the effect.
      ASSERT_NE(nullptr, ClientMovingEffectTable[index]) << c.name << " tick " << i;
    }
    // Leaves out the case whose target lies outside the 10-cell window, since that effect never
    // lands.
    if (c.tx < 10) {
      EXPECT_FLOAT_EQ((float)c.tx, ClientMovingEffectTable[index]->x) << c.name;
      EXPECT_EQ(8, ClientMovingEffectTable[index]->dir) << c.name;
    }
    AdvanceMovingEffects();
    EXPECT_EQ(nullptr, ClientMovingEffectTable[index]) << c.name;
  }
}

TEST_F(DrawThingTest, MovingEffectsFollowTheirTarget) {
  WindowCell(0, 0);
  Ap(30, 2, "b");
  Obj(5, 10, 6, 2);
  uint16_t index;
  ClientMovingEffect* e = ClientNewMovingEffect(&index);
  e->appearance = 30;
  e->ownerKind = kCvObj;
  e->owner = 5;
  e->x = 2;
  e->y = 2;
  AdvanceMovingEffects();
  // The target was never set by hand: the tick copies it from the obj's position, then moves one
  // cell from 2 towards 6.
  EXPECT_EQ(6, e->targetX);
  EXPECT_FLOAT_EQ(3.0f, e->x);
  EXPECT_EQ(4, e->dir);
}

TEST_F(DrawThingTest, CellsDrawTheirListsTurfsAndImages) {
  ClientMapCell* cell = WindowCell(3, 2);
  ClientAppearance* turf = Ap(40, 2, "a");
  Ap(41, 2, "b");
  Ap(42, 2, "b");
  cell->appearance = 40;
  // The reference is taken before the lookup, which must then find list 9 so that it can be
  // filled.
  ClientRefAppearanceList(9);
  ClientAppearanceList* stack = ClientAppearanceListByIndex(9);
  ASSERT_NE(nullptr, stack);
  stack->ids = Ids({41});
  stack->count = 1;
  stack->flags = 0;
  cell->appearanceList = 9;
  ClientAddImage(200, 42, kCvTurf, PackTurfPos(3, 2));
  EXPECT_EQ(kB, CellDrawItems(3, 2, &list, 0, 0, nullptr, 0));
  EXPECT_EQ((std::vector<uint32_t>{kB, kA, kB}), Images());
  // The row weighs a hundred times the column: for cell (3, 2) the key is (2 + 0.03) * -0.00001 =
  // -0.0000203.
  float key = (float)((2 + 3 * 0.01) * -0.00001);
  EXPECT_FLOAT_EQ(key, list.data[1].layer);
  // An invisible turf draws nothing of its own; its images only under mode bit 0.
  turf->invisibility = 101;
  list.size = 0;
  CellDrawItems(3, 2, &list, 0, 0, nullptr, 0);
  EXPECT_EQ((std::vector<uint32_t>{kB}), Images()) << "the appearance list alone";
  list.size = 0;
  CellDrawItems(3, 2, &list, 1, 0, nullptr, 0);
  EXPECT_EQ((std::vector<uint32_t>{kB, kB}), Images());
  EXPECT_EQ(kB, CellImageId(3, 2, nullptr));
}

TEST_F(DrawThingTest, TextCellsMergeByLayer) {
  ClientMapCell* cell = WindowCell(1, 1);
  ClientAppearance* turf = Ap(40, kClientNone, nullptr);
  turf->textMovie = MakeTextMovie(".");
  turf->layer = 2;
  ClientAppearance* thing = Ap(41, kClientNone, nullptr);
  thing->textMovie = MakeTextMovie("@");
  thing->layer = 4;
  cell->appearance = 40;
  Obj(5, 41, 1, 1);
  TextCell tc;
  InitTextCell(&tc);
  EXPECT_EQ(40u, ThingTextCell(kCvTurf, PackTurfPos(1, 1), &tc, 0));
  EXPECT_EQ('.', tc.character);
  EXPECT_EQ(41u, ThingTextCell(kCvObj, 5, &tc, 0));
  EXPECT_EQ('@', tc.character);
  // The return value names the turf's appearance although its character lost: layer 2 does not
  // replace the "@" already merged at layer 4.
  EXPECT_EQ(40u, CellTextCell(1, 1, 0, &tc));
  EXPECT_EQ('@', tc.character) << "the lower layer stays under";
  // A self-overlaying appearance ends.
  thing->overlays = Ids({41});
  thing->overlayCount = 1;
  // Starts from a blank cell, because the old one still holds the layer of the last merge.
  InitTextCell(&tc);
  EXPECT_EQ(41u, ClientTextCellOf(41, kClientNone, &tc));
}

TEST_F(DrawThingTest, ThingPositions) {
  Obj(5, 10, 6, 2);
  int x, y, z;
  ClientMap.level = 3;
  ASSERT_TRUE(ClientRefPosition(kCvObj, 5, &x, &y, &z, 0, 0));
  EXPECT_EQ(6, x);
  // An obj's z comes from the map's current level, not from the obj.
  EXPECT_EQ(3, z);
  EXPECT_FALSE(ClientRefPosition(kCvObj, 6, &x, &y, &z, 0, 0));
  // A cell reference packs x + width * (y + height * z), here 7 + 10 * 44 = 447. Unpacking gives
  // 447 % 10 = 7, then 44 % 20 = 4 and 44 / 20 = 2. A width of 0 cannot be divided by, so that
  // call reports failure.
  ASSERT_TRUE(ClientRefPosition(kCvCell, 7 + 10 * (4 + 20 * 2), &x, &y, &z, 10, 20));
  EXPECT_EQ(7, x);
  EXPECT_EQ(4, y);
  EXPECT_EQ(2, z);
  EXPECT_FALSE(ClientRefPosition(kCvCell, 5, &x, &y, &z, 0, 20));
  EXPECT_FALSE(ClientRefPosition(kCvText, 5, &x, &y, &z, 10, 20));
}

TEST_F(DrawThingTest, MousePointerImages) {
  ClientAppearance* client = Ap(50, kClientNone, nullptr);
  client->refKinds[0] = 2;
  client->refIds[0] = 51;
  client->glideSize = 6;
  Ap(51, 2, nullptr);
  // The pointer update starts from this global: it names the client's appearance, whose first
  // reference leads to appearance 51 and its icon.
  ClientAppearanceId = 50;
  ClientUpdateMouseCursors();
  // all, normal, over, drag, drop: "all" and "drop" are not states of the icon; the normal
  // pointer is the icon's default image, which a multi-state icon does not have.
  EXPECT_EQ((std::vector<std::string>{"65535", "65535", std::to_string((2u << 16) | 2),
                                       std::to_string((2u << 16) | 3), "65535"}),
            fe->Last("SetMouseCursors"));
  ClientAppearanceId = kClientNone;
}

}  // namespace
