// The view rectangle of a client: view sizes, the rectangle tests, the lazy eye, the edge limit,
// the eye-follow step, the margins of pixel shifts and big icons in the three map formats,
// message 62, and the hub parameter lookup of the client settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/worldwire.h"
#include "libvorn/server/session/clientsettings.h"
#include "libvorn/server/session/viewgeometry.h"
#include "libvorn/server/world/placement.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "tests/testlib/miniworld.h"

namespace {

// Keeps the type of every message but the body of the newest alone, so last belongs to
// types.back().
class RecordingLinks : public FakeLinks {
public:
  void SentToClient(uint16_t index, const NetMsg* msg) override {
    (void)index;
    types.push_back(msg->type);
    last.assign((const char*)msg->body, msg->length);
  }
  std::vector<uint16_t> types;
  std::string last;
};

// A client on a map of 30 x 30 tiles and one level, with its mob on (15, 15), its eye on the mob
// and a view of 11 x 11. Turf coordinates count from 0 here. Tests change the client record
// directly and then call the function that has to react to it.
class ViewTest : public ::testing::Test {
protected:
  ViewTest() : world(30, 30, 1) {
    InstalledSessionHooks = &links;
    client = links.Connect("player");
    mobId = world.NewMob();
    mob = MakeValue(mobId, kValMob);
    AssignValue(&Rec()->mob, mob);
    MoveMob(15, 15);
    SetClientEye(client, mob);
    Rec()->viewW = Rec()->viewH = 11;
  }
  ~ViewTest() override {
    ReleaseClientViewState(Rec());
    ClearValue(&Rec()->mob);
    // world outlives this body and links, so its own clients are installed again before links is
    // destroyed; otherwise the hook pointer would be left dangling.
    InstalledSessionHooks = &world.clients;
    ResetWorldFlags();
  }
  Link* Rec() { return links.GetLink(client); }
  void MoveMob(int x, int y) { SetMobLoc(mobId, TurfAt((uint16_t)x, (uint16_t)y, 0)); }
  std::pair<int, int> VirtualEye() {
    // The -1 values show up in a failed comparison if no coordinates were filled in.
    int x = -1, y = -1, z;
    TurfCoords(Rec()->virtualEye, &x, &y, &z);
    return {x, y};
  }
  // Reads the body as 16-bit words in the byte order of the host; an odd last byte would be
  // dropped.
  std::vector<uint16_t> Words(const std::string& body) {
    std::vector<uint16_t> w(body.size() / 2);
    memcpy(w.data(), body.data(), w.size() * 2);
    return w;
  }
  // The four margins stand in the order left, right, top, bottom.
  std::vector<int16_t> Margins() { return {Rec()->viewMargins, Rec()->viewMargins + 4}; }
  std::vector<int16_t> ObjectMargins() { return {Rec()->objectMargins, Rec()->objectMargins + 4}; }

  MiniWorld world;
  RecordingLinks links;
  uint16_t client;
  uint32_t mobId;
  Value mob;
};

TEST_F(ViewTest, ViewSizesAreClampedToTheAreaCapAndReadBack) {
  // The grid is the view plus 2 and the scan half is half the view plus 5, rounded down: 71 gives
  // 73 and 35 + 5 = 40. The cap is on the area, so a narrow view may stay long: 20 x 252 is 5040
  // tiles, 71 x 71 is 5041. Negative sizes become 0. A square view of odd size reads back as a
  // number n with 2n + 1 tiles, so 71 gives 35.
  struct Case {
    int w, h;
    uint16_t viewW, viewH, gridW, gridH, halfW, halfH;
    const char* text;   // the view Value read back: a text, or a number when it starts with '#'
  } cases[] = {{100, 100, 71, 71, 73, 73, 40, 40, "#35"}, {20, 300, 20, 252, 22, 254, 15, 131, "20x252"},
               {255, 30, 168, 30, 170, 32, 89, 20, "168x30"}, {-3, 5, 0, 5, 2, 7, 5, 7, "0x5"},
               {7, 7, 7, 7, 9, 9, 8, 8, "#3"}, {15, 11, 15, 11, 17, 13, 12, 10, "15x11"},
               {7, -1, 7, 0, 9, 2, 8, 5, "7x0"}};
  for (const Case& c : cases) {
    links.types.clear();
    EXPECT_EQ(1, SetClientView(client, c.w, c.h, kNullValue));
    Link* r = Rec();
    EXPECT_EQ((std::vector<uint16_t>{c.viewW, c.viewH, c.gridW, c.gridH, c.halfW, c.halfH}),
              (std::vector<uint16_t>{r->viewW, r->viewH, r->gridW, r->gridH, r->scanHalfW, r->scanHalfH}))
        << c.w << "x" << c.h;
    if (c.text[0] == '#') EXPECT_EQ(atof(c.text + 1), ValueNumber(r->view)) << c.w;
    else EXPECT_STREQ(c.text, r->view.type == kValText ? GetStringText(r->view.data) : "(no text)");
    // types was emptied for this case, so this also proves that one call sends one message.
    EXPECT_EQ(std::vector<uint16_t>{kMsgViewGeometry}, links.types);
    EXPECT_TRUE(r->viewChanged && (r->updateFlags & 2));
  }
  Value given = MakeValue(AddString("9x9"), kValText);
  SetClientView(client, 9, 9, given);
  // A Value that is passed in is kept as it is; built from the sizes, 9 x 9 would read back as the
  // number 4.
  EXPECT_TRUE(ValuesEqual(given, Rec()->view));
  EXPECT_EQ(0, SetClientView(9, 5, 5, kNullValue));
}

TEST_F(ViewTest, TheRectangleStartsAtTheMapsEdgeAndCountsPositiveMargins) {
  Link* r = Rec();
  // Around centre 0 the rectangle would begin at -5. It begins at 0 instead and keeps its 11
  // tiles, so x runs from 0 to 10, while y runs from 5 to 15.
  r->lastCenterX = 0, r->lastCenterY = 10, r->lastCenterZ = 0;
  r->scanHalfW = r->scanHalfH = 5;
  struct Case {
    int x, y, z;
    bool in;
  } cases[] = {{0, 5, 0, true}, {10, 15, 0, true}, {11, 10, 0, false}, {-1, 10, 0, false},
               {5, 4, 0, false}, {5, 16, 0, false}, {5, 10, 1, false}};
  for (const Case& c : cases) EXPECT_EQ(c.in, ClientScanContains(r, c.x, c.y, c.z)) << c.x << "," << c.y;
  // The right margin of 2 moves the last column from 10 to 12 for the scan alone. The object
  // rectangle gets one more row at the bottom, y 4, which is the 1-based 5 of the last check.
  r->viewMargins[1] = 2, r->viewMargins[0] = -3, r->objectMargins[3] = 1;
  EXPECT_TRUE(ClientScanContains(r, 12, 10, 0));
  EXPECT_FALSE(ClientScanContains(r, -1, 10, 0));   // a negative margin counts as none
  EXPECT_FALSE(ClientObjectRectContains(r, 12, 10, 0));
  EXPECT_TRUE(ClientViewContains(client, 1, 5, 1));   // 1-based, with the object margins
}

TEST_F(ViewTest, LazyEyeSettingsGiveTheBox) {
  // A number n gives a box of 2n + 1 tiles, so 2 gives 5, and 200 is cut to 255. The order of the
  // rows matters: "nonsense" leaves the box of the row before it, 7 x 3, in place.
  struct Case {
    Value v;
    int w, h;
  } cases[] = {{MakeFloatValue(2), 5, 5}, {MakeValue(AddString("7x3"), kValText), 7, 3},
               {MakeValue(AddString("nonsense"), kValText), 7, 3}, {MakeFloatValue(0), 0, 0},
               {MakeFloatValue(200), 255, 255}, {kNullValue, 0, 0}, {MakeValue(AddString("0x0"), kValText), 0, 0}};
  for (const Case& c : cases) {
    SetClientLazyEye(client, c.v);
    EXPECT_EQ(c.w, Rec()->lazyBoxW);
    EXPECT_EQ(c.h, Rec()->lazyBoxH);
    // Without a box the virtual eye is the eye itself, not a turf.
    if (!c.w) {
      EXPECT_TRUE(ValuesEqual(mob, Rec()->virtualEye));
    }
  }
}

TEST_F(ViewTest, AFiveWideLazyBoxMovesAtThreeTilesNotTwo) {
  SetClientLazyEye(client, MakeFloatValue(2));
  EXPECT_EQ(std::make_pair(15, 15), VirtualEye());
  // The box of five around 15 covers 13 to 17, so at 13 the mob is still inside. At 12 it leaves
  // the box, and the virtual eye jumps to the mob's turf rather than moving by one tile.
  MoveMob(13, 15);
  FollowEye(client);
  EXPECT_EQ(std::make_pair(15, 15), VirtualEye());
  MoveMob(12, 15);
  FollowEye(client);
  EXPECT_EQ(std::make_pair(12, 15), VirtualEye());
  // With 31 columns on a map of 30 the box has no room to move, so the eye goes to the middle of
  // the map although the mob stands at 12.
  SetClientLazyEye(client, MakeValue(AddString("31x3"), kValText));   // as wide as the map
  EXPECT_EQ(std::make_pair(15, 15), VirtualEye());
}

TEST_F(ViewTest, EdgeLimitsAndEdgePerspectiveKeepTheViewInside) {
  SetClientEdgeLimit(client, "5,5 to 20,20");
  Link* r = Rec();
  // The text counts from 1 and includes both corners. Stored are the first tile counted from 0 and
  // the end one past the last, so 5 to 20 becomes 4 and 20, with the middle at (4 + 20) / 2 = 12.
  EXPECT_EQ((std::vector<int>{4, 4, 20, 20}), (std::vector<int>{r->edgeX1, r->edgeY1, r->edgeX2, r->edgeY2}));
  r->viewW = r->viewH = 21;   // wider than the limit: centred on its middle
  FollowEye(client);
  EXPECT_EQ(std::make_pair(12, 12), VirtualEye());
  SetClientEdgeLimit(client, "");
  EXPECT_EQ((std::vector<int>{-1, -1, -1, -1}), (std::vector<int>{r->edgeX1, r->edgeY1, r->edgeX2, r->edgeY2}));
  // A view of 15 needs 7 tiles on either side of its centre, so with the mob at x 2 the eye is
  // held at 7 and the view begins at column 0.
  r->viewW = r->viewH = 15;
  r->perspective = kEdgePerspective;
  MoveMob(2, 15);
  FollowEye(client);
  EXPECT_EQ(std::make_pair(7, 15), VirtualEye());
  r->perspective = 0;   // without it the view follows the eye to the edge
  FollowEye(client);
  EXPECT_TRUE(ValuesEqual(mob, Rec()->virtualEye));
}

TEST_F(ViewTest, APixelShiftWidensOneSideThenLeavesOneTileEverywhere) {
  SetClientPixelOffset(client, 40, 0, 0);
  EXPECT_TRUE(UpdateViewMargins(client));
  // A shift of 40 pixels reaches into a second tile of 32, so the right margin becomes 2.
  EXPECT_EQ((std::vector<int16_t>{0, 2, 0, 0}), Margins());
  EXPECT_EQ(1, Rec()->marginsFlag);
  EXPECT_EQ(kMsgViewGeometry, links.types.back());
  // Going back to no shift does not bring the margins back to 0; one tile stays on all four sides.
  SetClientPixelOffset(client, 0, 0, 0);
  EXPECT_TRUE(UpdateViewMargins(client));
  EXPECT_EQ((std::vector<int16_t>{1, 1, 1, 1}), Margins());
  EXPECT_FALSE(UpdateViewMargins(client));   // nothing changed since
}

TEST_F(ViewTest, BigIconsAndReachesWidenTheMarginsByFormat) {
  // Reach to the right widens the left margin, because a thing left of the view draws into it: 40
  // pixels touch 2 tiles. An icon of 200 pixels sticks out by 168, which touches 6 tiles, and the
  // scan takes 3 of them. With 0x8000 in the format the icon size has no effect.
  struct Case {
    const char* what;
    uint16_t w, h;
    int16_t format;
    int16_t reachRight, iconWidth;
    std::vector<int16_t> scan, object;
  } cases[] = {
      {"top-down plain", 32, 32, 0, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"top-down reach", 32, 32, 0, 40, 0, {2, 0, 0, 0}, {2, 0, 0, 0}},
      {"top-down huge icon", 32, 32, 0, 0, 200, {3, 0, 0, 3}, {6, 0, 0, 6}},
      {"tiled icons ignore size", 32, 32, (int16_t)0x8000, 0, 200, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"isometric", 64, 32, 1, 0, 0, {6, 6, 6, 6}, {6, 6, 6, 6}},
      {"side view", 32, 16, 2, 0, 0, {7, 7, 7, 7}, {7, 7, 7, 7}},
  };
  for (const Case& c : cases) {
    world.context->SetTileGeometry(c.w, c.h, c.format);
    if (c.reachRight) world.context->extents[kReachPlusX].AddRef(c.reachRight);
    if (c.iconWidth) world.context->extents[kIconWidths].AddRef(c.iconWidth);
    // The extents are changed here without the client's record being told, so this flag marks its
    // margins as out of date.
    Rec()->viewChanged = 1;
    UpdateViewMargins(client);
    EXPECT_EQ(c.scan, Margins()) << c.what;
    EXPECT_EQ(c.object, ObjectMargins()) << c.what;
    // Matches the AddRef above; a value left in the table would widen the margins of the rows that
    // follow.
    if (c.reachRight) world.context->extents[kReachPlusX].Release(c.reachRight);
    if (c.iconWidth) world.context->extents[kIconWidths].Release(c.iconWidth);
  }
}

TEST_F(ViewTest, Message62ListsBottomBeforeRightAndTopLast) {
  Link* r = Rec();
  // Four different values, so that a swapped pair shows in the message. Full sizes are 21 + 1 + 2
  // = 24 and 21 + 3 + 4 = 28 for the scan, 13 + 3 = 16 and 11 + 7 = 18 for the grid. The margins
  // themselves are sent plus 1, which gives 2, 5, 3, 4 for left, bottom, right and top.
  int16_t m[4] = {1, 2, 3, 4};   // left, right, top, bottom
  memcpy(r->viewMargins, m, sizeof m);
  r->scanHalfW = r->scanHalfH = 10;
  r->gridW = 13, r->gridH = 11, r->viewW = 11, r->viewH = 9;
  r->viewSent = 1;
  SendViewGeometry(client);
  EXPECT_EQ((std::vector<uint16_t>{30, 30, 24, 28, 16, 18, 11, 9, 2, 5, 3, 4}), Words(links.last));
  NetMsg body(kMsgViewGeometry);
  body.PutBytes(links.last.data(), (uint32_t)links.last.size());
  WireViewGeometry g;
  ASSERT_TRUE(ReadViewGeometryMessage(&body, &g));
  EXPECT_EQ((std::vector<uint16_t>{2, 3, 4, 5}), (std::vector<uint16_t>{g.left, g.right, g.top, g.bottom}));
  EXPECT_EQ(0, r->viewSent);
}

TEST_F(ViewTest, HubParametersAreLookedUpByItemWithEscapes) {
  Link* r = Rec();
  // The backslash keeps the first comma inside its item, so hubA has the two items "a,b" and "c".
  // The text is allocated with strdup because it is released with free below.
  r->hubParams = strdup("hubA=a\\,b,c;hubB=x&hubC=");
  // Names match without regard to case, but a value must be a whole item: "a" is just a part of
  // "a,b" and gives 0. An empty value to look for gives -1.
  struct Case {
    const char* name;
    const char* value;
    int want;
  } cases[] = {{"HUBA", "a,b", 1}, {"huba", "c", 1}, {"huba", "a", 0}, {"hubb", "x", 1},
               {"hubC", "x", 0}, {"hubD", "x", 0}, {"", "x", 0}, {"hubA", "", -1}};
  for (const Case& c : cases) EXPECT_EQ(c.want, ClientParamLookup(client, c.name, c.value, nullptr)) << c.name;
  char* out = nullptr;
  // Without a value to look for, the items are handed out unescaped and joined by ";", in a text
  // the caller must free.
  EXPECT_EQ(1, ClientParamLookup(client, "hubA", nullptr, &out));
  EXPECT_STREQ("a,b;c", out);
  free(out);
  r->isTelnet = 1;
  EXPECT_EQ(0, ClientParamLookup(client, "hubA", "c", nullptr));
  r->isTelnet = 0;
  free(r->hubParams);
  r->hubParams = nullptr;
  // A client without parameters gives -1, unlike a telnet client or a missing item, which give 0.
  EXPECT_EQ(-1, ClientParamLookup(client, "hubA", "c", nullptr));
}

TEST_F(ViewTest, ScreenObjectsAreObjsAndMobsOnly) {
  uint32_t obj = world.NewObj();
  Rec()->updateFlags = 0;
  EXPECT_TRUE(AddScreenObject(MakeValue(obj, kValObj), client));
  EXPECT_FALSE(AddScreenObject(MakeValue(AddString("x"), kValText), client));
  EXPECT_TRUE(Rec()->updateFlags & 2);
  Rec()->updateFlags = 0;
  RemoveScreenObject(MakeValue(obj, kValObj), client);
  EXPECT_TRUE(Rec()->updateFlags & 2);
  Rec()->updateFlags = 0;
  // The second removal finds nothing to remove and must leave the update flag alone.
  RemoveScreenObject(MakeValue(obj, kValObj), client);
  EXPECT_FALSE(Rec()->updateFlags & 2);
}

}  // namespace
