// A small map for the drawing-list and icon-list tests: 7 x 7 cells, a 5 x 5 view with borders of
// one cell (so drawing positions are map positions), 32-pixel icons, every turf of appearance 20
// (defined, lit, no icon), the view center at 3,3 and a headless front end.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "libvorn/client/cappear.h"
#include "libvorn/client/cdrawgrid.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cscreen.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/cview.h"
#include "libvorn/icons/icon.h"
#include "tests/testlib/headless_frontend.h"
#include "tests/testlib/recording_debugio.h"

namespace vorntest {

class MapDrawFixture : public ::testing::Test {
protected:
  void SetUp() override {
    fe = new HeadlessFrontEnd;
    ClientMapInfo& m = ClientMap;
    m.mapWidth = m.mapHeight = 7;
    m.level = 0;
    ASSERT_TRUE(ClientSetMapWindowSize(7, 7));
    m.windowX = m.windowY = 0;
    m.viewWidth = m.viewHeight = 5;
    m.borderLeft = m.borderRight = m.borderBottom = m.borderTop = 1;
    m.screenWidth = m.screenHeight = 5;
    m.iconWidth = m.iconHeight = m.tileHeight = m.tileExtent = 32;
    m.mapFormat = 0;
    m.viewDir = 1;
    m.viewCenterX = m.viewCenterY = 3;
    m.objGridWidth = m.objGridHeight = m.mobGridWidth = m.mobGridHeight = 7;
    m.objGridX = m.objGridY = m.mobGridX = m.mobGridY = 0;
    SetDefaultIconSize(32, 32);
    ClientMapShown = 1;
    ClientUpdateViewGeometry();
    ASSERT_EQ(7, m.drawWidth);
    ASSERT_EQ(3, m.centerX);
    Appearance(20, 1.0f)->luminosity = 10;
    for (int x = 0; x < 7; x++)
      for (int y = 0; y < 7; y++) ClientWindow.cells[x * ClientWindow.allocatedRows + y].appearance = 20;
    ClientMapReady = 1;
  }
  void TearDown() override {
    ClientPlayerMob = kClientNone;
    ClientFreeDrawGrids();
    ClientResetDrawLists();
    delete fe;
    ClientEngineReset();
    FreeNamedViews();
    ClientDrawGridReset();
    ResetDebugIOState();
  }
  static ClientAppearance* Appearance(uint32_t id, float layer) {
    ClientAppearance* a = ClientNewAppearance(id);
    a->state &= (uint8_t)~(kAppearancePending | kAppearanceRequested);
    a->layer = layer;
    return a;
  }
  static ClientMapCell& Cell(int x, int y) { return ClientWindow.cells[x * ClientWindow.allocatedRows + y]; }
  static void Sight(uint32_t flags) { CurrentClientState->sightFlags = flags; }
  static void Eye(int x, int y) {
    ClientMap.eyeX = (int16_t)x;
    ClientMap.eyeY = (int16_t)y;
  }
  // A mob or obj of appearance at (x, y), in the run grids.
  static ClientAtom* Place(uint8_t type, uint32_t id, uint32_t appearance, int x, int y) {
    ClientAtom* a = type == kCvMob ? ClientSetMobAppearance(id, 1, appearance) : ClientObjEntry(id, 1);
    a->appearance = appearance;
    a->x = (int16_t)x;
    a->y = (int16_t)y;
    if (type == kCvMob) ClientCountMobsInView();
    else ClientCountObjsInView();
    return a;
  }
  // A mob of a defined appearance at a screen location, on the screen list, tiles composed.
  void AddScreenMob(uint32_t mob, uint32_t appearance, const char* loc) {
    ScreenObjectSet* set = CurrentScreenObjects();
    ClientAppearance* a = Appearance(appearance, 10.0f);
    ClientParseScreenLoc(set, loc, &a->screenLoc);
    ASSERT_NE(nullptr, a->screenLoc) << loc;
    ClientSetMobAppearance(mob, 1, appearance);
    *ClientValueNodeTail(&set->screenList) = NewClientValueNode(ClientValueRef(mob));
    set->changed = 1;
    ClientUpdateViewGeometry();
  }
  // The values and flags of a drawing cell's items.
  static std::vector<std::pair<ClientValue, int32_t>> Items(const DrawCell* cell) {
    std::vector<std::pair<ClientValue, int32_t>> out;
    for (uint32_t i = 0; cell && i < cell->items.size; i++) out.emplace_back(cell->items[i].value, cell->items[i].flags);
    return out;
  }

  HeadlessFrontEnd* fe = nullptr;
};

}  // namespace vorntest
