// World settings and view set-up: the icon size and map format, the map geometry message with its
// bounds, the screen size by format and direction, the screen list sections, the world settings
// with and without their optional groups, what the front end is told, and server values.
#include "libvorn/client/cview.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "libvorn/client/cappear.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/cscreen.h"
#include "libvorn/client/cstat.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/icons/icon.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/debugio.h"
#include "tests/testlib/headless_frontend.h"
#include "tests/testlib/servermsgwriter.h"

namespace {

using vorntest::HeadlessFrontEnd;
using vorntest::ServerMsgWriter;
using Args = std::vector<std::string>;

// Sends hand-built server messages through the dispatcher and checks both the client's map globals
// and the calls the front end received.
class ViewSetupTest : public ::testing::Test {
protected:
  void SetUp() override {
    fe = new HeadlessFrontEnd;
    ClientWideIds = 1;
    ClientServerVersion = 493;
    setupVersion = 493;
  }
  // The icon size messages also change the icon library's defaults, so these are set back to 32 x
  // 32 and tiled, as are the version globals and the named views that the tests filled.
  void TearDown() override {
    delete fe;
    ClientEngineReset();
    FreeNamedViews();
    ClientWideIds = 0;
    ClientServerVersion = 0;
    setupVersion = 0;
    SetDefaultIconSize(32, 32);
    SetDefaultIconUntiled(false);
    ResetDebugIOState();
  }
  void Send(NetMsg& m) { ClientMessageDispatch(&m); }
  // Message 62 as the server writes it; the view and the borders only when given.
  NetMsg& Geometry(uint16_t mapW, uint16_t mapH, uint16_t winW, uint16_t winH, uint16_t gridW, uint16_t gridH,
                   std::vector<uint16_t> optional = {}) {
    // Six fields are fixed. The optional ones follow in order: view width and height, then the
    // left, bottom, right and top borders.
    w.Begin(62).Short(mapW).Short(mapH).Short(winW).Short(winH).Short(gridW).Short(gridH);
    for (uint16_t v : optional) w.Short(v);
    return w.msg;
  }
  // An appearance defined with a screen location.
  void ScreenAppearance(uint32_t id, const char* loc) {
    // Returns void because the ASSERT macros need it. A failed one leaves only this helper, not
    // the test that called it.
    ClientAppearance* a = ClientNewAppearance(id);
    ASSERT_NE(nullptr, a);
    a->state &= (uint8_t)~(kAppearancePending | kAppearanceRequested);
    // The location is parsed against the current screen object set, so a control name such as side
    // in "side:1,1" is resolved there.
    ClientParseScreenLoc(CurrentScreenObjects(), loc, &a->screenLoc);
    ASSERT_NE(nullptr, a->screenLoc) << loc;
  }
  std::vector<std::string> ErrorLines() const { return fe->Texts("ErrorText"); }

  HeadlessFrontEnd* fe = nullptr;
  ServerMsgWriter w;
};

TEST_F(ViewSetupTest, IconSizeAndMapFormat) {
  struct Case {
    uint16_t w, h, word;
    uint16_t iconW, iconH, tileH, extent, format;
    uint8_t flag;
  };
  // The low bits of the word are the map format, and bit 15 switches tiling on. In format 0 the
  // tile height is the icon height and the extent the larger side: 32 x 48 gives 48, 40 x 32 gives
  // 40. A zero side counts as 32 before anything is derived from it.
  const Case cases[] = {
      {0, 48, 0, 32, 48, 48, 48, 0, 1},          // width 0 becomes 32
      {0, 48, 1, 32, 48, 32, 32, 1, 1},          // isometric: tile height and extent are the width
      {64, 32, 2, 64, 32, 64, 64, 2, 1},         // side view
      {40, 0, 0x8000, 40, 32, 32, 40, 0, 0},     // bit 15 set: tiled icons
  };
  for (const Case& c : cases) {
    Send(w.IconSize(c.w, c.h, c.word));
    SCOPED_TRACE(c.word);
    EXPECT_EQ(c.iconW, ClientMap.iconWidth);
    EXPECT_EQ(c.iconH, ClientMap.iconHeight);
    EXPECT_EQ(c.tileH, ClientMap.tileHeight);
    EXPECT_EQ(c.extent, ClientMap.tileExtent);
    EXPECT_EQ(c.format, ClientMap.mapFormat);
    EXPECT_EQ(c.flag, ClientMap.mapFormatFlag);
    uint16_t dw = 0, dh = 0;
    GetDefaultIconSize(&dw, &dh);
    EXPECT_EQ(c.iconW, dw);
    EXPECT_EQ(c.iconH, dh);
    EXPECT_EQ(c.flag != 0, GetDefaultIconUntiled());
    EXPECT_EQ((Args{std::to_string(c.iconW), std::to_string(c.iconH), std::to_string(c.format)}),
              fe->Last("SetIconSize"));
  }
}

TEST_F(ViewSetupTest, MapGeometryDefaultsCapsAndDrawingArea) {
  // The fields differ from one another where the message allows, so that swapped ones show: map 20
  // x 15, window 13 x 13, grid 11 x 9.
  Send(Geometry(20, 15, 13, 13, 11, 9));
  EXPECT_EQ(20, ClientMap.mapWidth);
  EXPECT_EQ(13, ClientMap.windowWidth);
  EXPECT_EQ(13, ClientWindow.allocatedRows);
  EXPECT_EQ(11, ClientMap.objGridWidth);
  EXPECT_EQ(9, ClientMap.mobGridHeight);
  EXPECT_EQ(11, ClientMap.viewWidth) << "without the optional fields the view is the grid";
  EXPECT_EQ(9, ClientMap.viewHeight);
  for (int16_t b : {ClientMap.borderLeft, ClientMap.borderBottom, ClientMap.borderRight, ClientMap.borderTop})
    EXPECT_EQ(1, b);
  // The drawing area is the view plus the border on both sides, here 1 + 11 + 1 = 13 by 1 + 9 + 1
  // = 11.
  EXPECT_EQ(11 + 2, ClientMap.drawWidth);
  EXPECT_EQ(9 + 2, ClientMap.drawHeight);
  EXPECT_EQ(1, ClientMap.viewLeft);
  // The centre is counted from the edge of the drawing area, so the left border is added to half
  // the view: 5 + 1 = 6.
  EXPECT_EQ(11 / 2 + 1, ClientMap.centerX);
  EXPECT_EQ(1 + 11, ClientViewFarX);
  EXPECT_EQ(1, ClientViewGeometryChanged);
  EXPECT_EQ(0, ClientMapReady) << "servers above 462 clear the ready flag";
  EXPECT_EQ((Args{"(null)", "1", "11", "9", "0", "0", "11", "9", "11", "9"}), fe->Last("SetMapView"));

  // Asks for a 15 x 15 view on an 8 x 6 map, with four different borders so that each can be told
  // apart.
  Send(Geometry(8, 6, 13, 13, 11, 9, {15, 15, 2, 3, 4, 5}));
  EXPECT_EQ(8, ClientMap.viewWidth) << "a view larger than the map is cut to the map";
  EXPECT_EQ(6, ClientMap.viewHeight);
  EXPECT_EQ(2, ClientMap.borderLeft);
  EXPECT_EQ(5, ClientMap.borderTop);
  // The view as cut counts here, not the one asked for: 8 plus the left and right borders 2 and 4
  // gives 14.
  EXPECT_EQ(8 + 2 + 4, ClientMap.drawWidth);
  EXPECT_EQ(6 + 3 + 5, ClientMap.drawHeight);
  EXPECT_EQ(2, ClientMap.viewLeft);
  EXPECT_EQ(3, ClientMap.viewBottom);

  // The geometry message cleared the ready flag; message 205, which has no body, sets it again.
  Send(w.Begin(205).msg);
  EXPECT_EQ(1, ClientMapReady);
}

TEST_F(ViewSetupTest, OversizedGeometryIsRefusedAndTheOldOneKept) {
  // A good geometry comes first, so that each refusal below can be seen to leave its values in
  // place.
  Send(Geometry(20, 20, 13, 13, 11, 11));
  // Each row breaks one limit and keeps the other fields valid. 2000 x 2000 is 4,000,000 cells and
  // 1100 x 1100 is 1,210,000, both above 1,048,576, while 40000 exceeds 32767.
  const std::vector<uint16_t> bad[] = {
      {20, 20, 13, 13, 11, 11, 256, 11},               // view side above 255
      {20, 20, 13, 13, 11, 11, 11, 11, 65, 1, 1, 1},   // border above 64
      {20, 20, 2000, 2000, 11, 11},                    // window above 2^20 cells
      {20, 20, 13, 13, 1100, 1100},                    // run grids above 2^20 cells
      {40000, 20, 13, 13, 11, 11},                     // map width beyond a signed 16-bit
  };
  for (const auto& v : bad) {
    size_t before = ErrorLines().size();
    // The first six values are the fixed fields and the rest the optional ones. In a row of six
    // the second range is empty, so the short form of the message is sent.
    Send(Geometry(v[0], v[1], v[2], v[3], v[4], v[5], std::vector<uint16_t>(v.begin() + 6, v.end())));
    EXPECT_EQ(before + 1, ErrorLines().size());
    EXPECT_EQ(0u, ErrorLines().back().find("BUG: Map geometry refused")) << ErrorLines().back();
    // One value from each group is checked, map, window, view and border, since a refusal halfway
    // through must not leave new and old fields mixed.
    EXPECT_EQ(20, ClientMap.mapWidth);
    EXPECT_EQ(13, ClientMap.windowWidth);
    EXPECT_EQ(11, ClientMap.viewWidth);
    EXPECT_EQ(1, ClientMap.borderLeft);
  }
}

TEST_F(ViewSetupTest, MapSizeChangeReindexesCellImagesWithoutDividingByZero) {
  // Splitting a cell index into x, y and level divides by the map size, which is still 0 here.
  ClientAddImage(7, 3, kCvCell, 5);     // arrives before any map size
  Send(Geometry(10, 10, 5, 5, 3, 3));
  ClientImage* first = ClientImageById(7);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(0, first->ownerKind) << "an old size of 0 gives the null owner";
  EXPECT_EQ(kClientNone, first->owner);

  // A cell index is level * width * height + y * width + x, so it means another cell once the
  // width changes. 24 is (4, 2) on the map 10 wide and has to become 2 * 6 + 4 = 16 on the one 6
  // wide.
  ClientAddImage(8, 3, kCvCell, 2 * 10 + 4);          // (4, 2, 0) on the 10 x 10 map
  // 139 less one level of 100 cells leaves 39, which is y 3 and x 9.
  ClientAddImage(9, 3, kCvCell, 100 + 3 * 10 + 9);    // (9, 3, 1)
  Send(Geometry(6, 20, 5, 5, 3, 3));
  EXPECT_EQ(kCvCell, ClientImageById(8)->ownerKind);
  EXPECT_EQ(2u * 6 + 4, ClientImageById(8)->owner);
  EXPECT_EQ(0, ClientImageById(9)->ownerKind) << "x 9 lies outside a map 6 wide";
}

TEST_F(ViewSetupTest, ScreenSizeByFormatAndDirection) {
  Send(w.IconSize(64, 32, 1));
  Send(Geometry(30, 30, 13, 13, 11, 11));
  // An 11-tile view of 64 x 32 icons is 704 x 352 pixels. The division rounds up, so a part of an
  // icon would still count as a whole one.
  EXPECT_EQ(11, ClientMap.screenWidth) << "(64 + 704 - 1) / 64";
  EXPECT_EQ(11, ClientMap.screenHeight) << "(32 + 352 - 1) / 32";

  Send(w.IconSize(32, 32, 0));
  // The two sides differ so that a swap can be seen.
  Send(Geometry(30, 30, 13, 13, 10, 6));
  EXPECT_EQ(10, ClientMap.screenWidth);
  Send(w.Begin(112).Byte(4).msg);
  EXPECT_EQ(4, ClientMap.viewDir);
  EXPECT_EQ(6, ClientMap.screenWidth) << "an east turn swaps the screen size";
  EXPECT_EQ(10, ClientMap.screenHeight);
  EXPECT_EQ(4, ClientReceivedViewDir);
  // Turning back must restore 10. A swap applied to the current values at each turn message,
  // whatever its direction, would not hold up when a direction is repeated.
  Send(w.Begin(112).Byte(1).msg);
  EXPECT_EQ(10, ClientMap.screenWidth);
}

TEST_F(ViewSetupTest, WorldSettingsShortAndFull) {
  // The message ends after three bytes. The settings that would follow are optional, so the verb
  // category must be the default, Commands.
  Send(w.Begin(59).Byte(1).Byte(1).Byte(0).msg);
  EXPECT_EQ((Args{"1"}), fe->Last("SetWorldFlag"));
  EXPECT_EQ((Args{"1"}), fe->Last("ShowVerbPanel"));
  EXPECT_EQ(1, ClientMapShown);
  ASSERT_NE(nullptr, ClientDefaultVerbCategory());
  EXPECT_STREQ("Commands", ClientDefaultVerbCategory());
  EXPECT_EQ(1, ClientWorldRunFlags[0]);

  // The server's layout: three bytes, the settings, the download limit, the flag word, the
  // versions, administrator and debug, the resource address, an empty category with its byte 1
  // (no category), the view flags.
  w.Begin(59).Byte(0).Byte(1).Byte(1).Byte(0).Byte(1).Byte(0).Byte(1).Byte(1).Id(100);
  w.Long((1u << 20) | (1u << 28) | (1u << 14)).Short(493).Short(350).Byte(1).Byte(1).String("").String("").Byte(1).Byte(0);
  Send(w.msg);
  EXPECT_EQ((Args{"0"}), fe->Last("SetWorldFlag"));
  EXPECT_EQ((Args{"0"}), fe->Last("ShowVerbPanel"));
  EXPECT_EQ((Args{"1"}), fe->Last("SetDebugMode"));
  EXPECT_EQ((Args{"1"}), fe->Last("SetAdminMode"));
  EXPECT_EQ(0, ClientMapShown);
  EXPECT_EQ(0, ClientCommandsInPanels);
  EXPECT_EQ(0, CurrentStatPanels->commandsInPanels) << "the stat panels are told";
  EXPECT_EQ(0, ClientDownloadFromServer);
  EXPECT_EQ(1, ClientAllResources);
  EXPECT_EQ(100u, ClientDownloadLimit);
  EXPECT_EQ(493, setupVersion);
  EXPECT_EQ(nullptr, ClientDefaultVerbCategory());
  EXPECT_EQ(0, ClientWorldViewFlags);
  EXPECT_EQ(1, freeTextWorld);
  EXPECT_EQ(1, CurrentConnection->worldFlags[1]);
  // The second message switched free text on. It is switched off by hand, as TearDown has no line
  // of its own for it.
  SetFreeTextWorld(false);

  // A resource address from a world on this machine switches downloading from the server on.
  w.Begin(59).Byte(0).Byte(0).Byte(0).Byte(1).Byte(0).Byte(1).Byte(1).Byte(1).Id(0);
  // A category that is not empty has no extra byte after it, so 0x40 is read directly as the view
  // flags.
  w.Long(0).Short(493).Short(350).Byte(0).Byte(0).String("http://example.invalid/r.rsc").String("Verbs").Byte(0x40);
  Send(w.msg);
  EXPECT_EQ(1, ClientDownloadFromServer);
  EXPECT_EQ(0, ClientAllResources);
  EXPECT_STREQ("Verbs", ClientDefaultVerbCategory());
  EXPECT_EQ(1, ClientMapShown);
  EXPECT_EQ(0x40, ClientWorldViewFlags);
}

TEST_F(ViewSetupTest, ScreenListSections) {
  ScreenObjectSet* set = CurrentScreenObjects();
  ASSERT_NE(nullptr, set);
  // Section 2 with a mob, an obj, a text and an area; an unknown section 9 with junk; section 3
  // (read and dropped); then section 1 removing one entry after the first.
  w.Begin(118);
  // Writes a section as its kind, a 16-bit end position and the body. The end is known only after
  // the body is written, so a zero holds its place and is then overwritten at the remembered
  // offset. That position is what lets the reader step over the unknown section 9.
  auto section = [&](uint8_t kind, std::function<void()> body) {
    w.Byte(kind);
    uint32_t at = w.msg.length;
    w.Short(0);
    body();
    uint32_t end = w.msg.length;
    w.msg.PutShort((uint16_t)end, at);
  };
  section(2, [&] {
    w.MobValue(4, 1, 10);
    w.ObjValue(5, 1, 11);
    w.TextValue("x");
    w.AreaValue(6, 12);
  });
  section(9, [&] { w.Bytes({1, 2, 3, 4, 5}); });
  section(3, [&] { w.MobValue(7, 1, 13); });
  // Position 1, count 1: the list holds mob, obj, text and area by now, so the obj goes. As this
  // section takes effect on the list that section 2 built, it has to come after it.
  section(1, [&] { w.Long(1).Short(1); });
  Send(w.msg);
  std::vector<std::pair<int, uint32_t>> got;
  for (ClientValueNode* n = set->screenList; n; n = n->next) got.emplace_back(n->value.type, n->value.datum);
  EXPECT_EQ((std::vector<std::pair<int, uint32_t>>{{kCvMob, 4}, {kCvNull, 0}, {kCvArea, 6}}), got)
      << "the obj is removed; the text keeps its datum with type 0";
  ASSERT_NE(nullptr, ClientMobByIndex(7)) << "a dropped value still places its thing";
  EXPECT_EQ(13u, ClientMobByIndex(7)->appearance);
}

TEST_F(ViewSetupTest, FrontEndToldTheMainMapAndNamedControls) {
  ScreenAppearance(20, "1,1");
  // A location with a control name in front belongs to that control, and its range sets the view
  // size: 1,1 to 3,2 is 3 by 2.
  ScreenAppearance(21, "side:1,1 to 3,2");
  w.Begin(118).Byte(2);
  uint32_t at = w.msg.length;
  w.Short(0).MobValue(1, 1, 20).MobValue(2, 1, 21);
  w.msg.PutShort((uint16_t)w.msg.length, at);
  Send(w.msg);
  // The screen list may already have caused SetMapView calls, so the log is emptied to count only
  // those of the geometry message.
  fe->ClearCalls();
  Send(Geometry(20, 20, 13, 13, 11, 11));
  ASSERT_EQ(2, fe->Count("SetMapView"));
  // The main map, whose name is null, is told first and the named control after it, hence the
  // second last call here.
  EXPECT_EQ((Args{"(null)", "1", "11", "11", "0", "0", "11", "11", "11", "11"}), fe->calls[fe->calls.size() - 2].args);
  EXPECT_EQ((Args{"side", "1", "3", "2", "0", "0", "3", "2", "3", "2"}), fe->Last("SetMapView"));
  ASSERT_NE(nullptr, FindNamedView("side"));

  // The named control's thing leaves the list: it is told it is empty and dropped.
  w.Begin(118).Byte(1);
  at = w.msg.length;
  // Entry 1 is the mob with the location on side, the only thing that kept this control in use.
  w.Short(0).Long(1).Short(1);
  w.msg.PutShort((uint16_t)w.msg.length, at);
  fe->ClearCalls();
  Send(w.msg);
  EXPECT_EQ((Args{"side", "0", "0", "0", "0", "0", "0", "0", "0", "0"}), fe->Last("SetMapView"));
  EXPECT_EQ(nullptr, FindNamedView("side"));
}

TEST_F(ViewSetupTest, PlayerMobMessage) {
  // Puts an entry in the inventory list first, since an empty list could not show that a new
  // player mob clears it.
  ClientIdLists[kIdListInventory].Add(3);
  Send(w.Begin(113).Id(9).msg);
  EXPECT_EQ(9u, ClientPlayerMob);
  EXPECT_EQ(0u, ClientIdLists[kIdListInventory].count);
  // No mob 9 existed before, so the message itself has to create the entry.
  EXPECT_NE(nullptr, ClientMobByIndex(9));
  EXPECT_TRUE(ClientRefreshBits & 0x04);
}

TEST_F(ViewSetupTest, ServerValues) {
  // Cells are read back below through ClientCellAt, so the map needs a size and a window that
  // covers it before the turf value arrives.
  ClientMap.mapWidth = ClientMap.mapHeight = 10;
  ClientMap.level = 0;
  ASSERT_TRUE(ClientSetMapWindowSize(10, 10));
  ClientMap.windowX = ClientMap.windowY = 0;
  // Position 3 * 10 + 2 = 32 is the cell (2, 3) on the lowest level, and the client returns it as
  // a cell value.
  w.Begin(1).TurfValue(3 * 10 + 2, 40).ObjValue(5, 2, 41).MobValue(6, 3, 42).AreaValue(7, 43).TextValue("a\x01z");
  w.Byte(15).NumberValue(1.5f).Byte(99);
  // The one cursor runs through all the values, so the reads have to follow the order in which
  // they were written; reading too few or too many bytes for one would spoil those after it.
  uint32_t cur = 0;
  const char* text = "unset";
  NetMsg& m = w.msg;
  EXPECT_EQ(CellValueRef(32), ClientReadServerValue(m, cur, &text));
  // The starting text was not null, so this shows that a value other than a text sets the pointer
  // to null.
  EXPECT_EQ(nullptr, text);
  EXPECT_EQ(40u, ClientCellAt(2, 3, 0)->appearance);
  EXPECT_EQ(ObjValueRef(5), ClientReadServerValue(m, cur, &text));
  EXPECT_EQ(41u, ClientObjByIndex(5)->appearance);
  EXPECT_EQ(ClientValueRef(6), ClientReadServerValue(m, cur, &text));
  EXPECT_EQ(3, ClientMobByIndex(6)->tag);
  EXPECT_EQ(AreaValueRef(7), ClientReadServerValue(m, cur, &text));
  EXPECT_EQ(43u, ClientAreaByIndex(7)->appearance);
  EXPECT_EQ(FreeTextValueRef(), ClientReadServerValue(m, cur, &text));
  ASSERT_NE(nullptr, text);
  // The text is not copied out, so the pointer is good only as long as the message and its body
  // are.
  EXPECT_TRUE((const uint8_t*)text >= m.body && (const uint8_t*)text < m.body + m.length) << "the text points into the body";
  EXPECT_EQ(ListValueRef(), ClientReadServerValue(m, cur, &text));
  ClientValue n = ClientReadServerValue(m, cur, &text);
  EXPECT_EQ(kCvNumber, n.type);
  EXPECT_FLOAT_EQ(1.5f, ClientValueNumber(n));
  // The type byte 99 is not a known one. It gives the null value and does not set the message's
  // error flag.
  EXPECT_EQ(NullValueRef(), ClientReadServerValue(m, cur, &text));
  EXPECT_FALSE(m.error);
}

}  // namespace
