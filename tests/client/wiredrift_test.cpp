// The client against the world server's own senders: the view geometry (62), the client settings
// (59), the view direction (112), the turf view (97, 20, 18), the mob and obj views (7, 8),
// appearances (38), text (39) and sounds (109) that a small world's server link writes are fed to the
// client's dispatcher. The client must end in the state that the same fields written by the test
// writer give, and its window cells must hold the server's turf appearances.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/client/cappear.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/csoundmsg.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/cview.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/appearancemsgs.h"
#include "libvorn/server/session/clientsettings.h"
#include "libvorn/server/session/clientstart.h"
#include "libvorn/server/session/mapview.h"
#include "libvorn/server/session/output.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/viewgeometry.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/mapcells.h"
#include "libvorn/server/world/placement.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/soundparams.h"
#include "tests/testlib/headless_frontend.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/servermsgwriter.h"

namespace {

class CapturingLinks : public FakeLinks {
public:
  void SentToClient(uint16_t, const NetMsg* msg) override { sent.push_back(*msg); }
  std::vector<NetMsg> sent;
};

class WireDriftTest : public ::testing::Test {
protected:
  WireDriftTest() : world(30, 30, 2) {
    InstalledSessionHooks = &links;
    world.StripeTurfColumns();
    client = links.Connect("player");
    Link* r = links.GetLink(client);
    r->index = client;
    mob = world.NewMob();
    AssignValue(&r->mob, MakeValue(mob, kValMob));
    GetMob(mob)->clientIndex = client;
    AssignValue(&r->eye, MakeValue(mob, kValMob));
    SetClientView(client, 5, 5, kNullValue);
    SetMobLoc(mob, TurfAt(10, 10, 0));
  }
  ~WireDriftTest() override {
    ReleaseClientViewState(links.GetLink(client));
    ClearValue(&links.GetLink(client)->mob);
    InstalledSessionHooks = &world.clients;
  }
  void SetUp() override {
    fe = new vorntest::HeadlessFrontEnd;
    ClientWideIds = 1;
    ClientServerVersion = 493;
    setupVersion = 493;
  }
  void TearDown() override {
    delete fe;
    ClientEngineReset();
    ClientWideIds = 0;
    ClientServerVersion = 0;
    setupVersion = 0;
    ResetDebugIOState();
  }
  // Feeds what the server sent since the last call to the client; the types fed.
  std::vector<uint16_t> Feed() {
    std::vector<uint16_t> types;
    for (NetMsg& m : links.sent) {
      types.push_back(m.type);
      ClientMessageDispatch(&m);
    }
    links.sent.clear();
    return types;
  }
  const NetMsg* Sent(uint16_t type) const {
    for (const NetMsg& m : links.sent)
      if (m.type == type) return &m;
    return nullptr;
  }
  static std::vector<uint8_t> Bytes(const NetMsg& m) { return std::vector<uint8_t>(m.body, m.body + m.length); }
  // The names of the server appearances in the client's window, row by row.
  static std::vector<std::string> WindowNames() {
    std::vector<std::string> out;
    for (int r = 0; r < ClientMap.windowHeight; r++)
      for (int c = 0; c < ClientMap.windowWidth; c++) {
        uint32_t id = ClientWindow.cells[(size_t)c * ClientWindow.allocatedRows + r].appearance;
        const Appearance* a = id == 0xFFFF ? nullptr : GetAppearanceById(id);
        out.push_back(a ? GetStringText(a->name) : "-");
      }
    return out;
  }

  MiniWorld world;
  CapturingLinks links;
  uint16_t client;
  uint32_t mob;
  vorntest::HeadlessFrontEnd* fe = nullptr;
  vorntest::ServerMsgWriter w;
};

TEST_F(WireDriftTest, ViewGeometryAndSettingsMatchTheWriter) {
  Link* r = links.GetLink(client);
  links.sent.clear();
  SendViewGeometry(client);
  SendClientSettings(client);
  const NetMsg* geometry = Sent(62);
  const NetMsg* settings = Sent(59);
  ASSERT_NE(nullptr, geometry);
  ASSERT_NE(nullptr, settings);
  const int16_t* m = r->viewMargins;
  // The server's geometry fields written by the test writer: map size, window, grid, view, borders.
  w.Begin(62).Short(30).Short(30);
  w.Short((uint16_t)(m[0] + m[1] + 1 + 2 * r->scanHalfW)).Short((uint16_t)(m[2] + m[3] + 1 + 2 * r->scanHalfH));
  w.Short((uint16_t)(m[0] + m[1] + r->gridW)).Short((uint16_t)(m[2] + m[3] + r->gridH));
  w.Short(r->viewW).Short(r->viewH).Short((uint16_t)(m[0] + 1)).Short((uint16_t)(m[3] + 1)).Short((uint16_t)(m[1] + 1));
  w.Short((uint16_t)(m[2] + 1));
  EXPECT_EQ(Bytes(w.msg), Bytes(*geometry));
  NetMsg written = w.msg;
  Feed();
  ClientMapInfo fromServer = ClientMap;
  uint8_t shown = ClientMapShown;
  std::string category = ClientDefaultVerbCategory() ? ClientDefaultVerbCategory() : "(none)";
  EXPECT_EQ(30, fromServer.mapWidth);
  EXPECT_EQ((int16_t)r->viewW, fromServer.viewWidth);
  EXPECT_EQ(493, setupVersion);
  EXPECT_EQ(1, shown);

  ClientEngineReset();
  ClientWideIds = 1;
  ClientServerVersion = 493;
  delete fe;
  fe = new vorntest::HeadlessFrontEnd;
  ClientMessageDispatch(&written);
  EXPECT_EQ(fromServer.windowWidth, ClientMap.windowWidth);
  EXPECT_EQ(fromServer.windowHeight, ClientMap.windowHeight);
  EXPECT_EQ(fromServer.mobGridWidth, ClientMap.mobGridWidth);
  EXPECT_EQ(fromServer.viewHeight, ClientMap.viewHeight);
  EXPECT_EQ(fromServer.borderLeft, ClientMap.borderLeft);
  EXPECT_EQ(fromServer.borderTop, ClientMap.borderTop);
  EXPECT_EQ(fromServer.drawWidth, ClientMap.drawWidth);
  EXPECT_EQ(fromServer.centerX, ClientMap.centerX);

  // The view direction as the server sends it turns the client's screen like the writer's bytes.
  links.sent.clear();
  SendClientDir(client, 4);
  ASSERT_NE(nullptr, Sent(112));
  EXPECT_EQ(Bytes(w.Begin(112).Byte(4).msg), Bytes(*Sent(112)));
  Feed();
  EXPECT_EQ(4, ClientMap.viewDir);
  EXPECT_EQ(ClientMap.viewHeight, ClientMap.screenWidth);
}

TEST_F(WireDriftTest, TurfViewFromTheServerFillsTheClientWindow) {
  links.sent.clear();
  SendViewGeometry(client);
  Feed();
  ClientMap.level = 0;
  UpdateClientMap(client);
  ASSERT_NE(nullptr, Sent(97));
  Feed();
  ASSERT_GT(ClientMap.windowWidth, 0);
  int x0 = (uint16_t)ClientMap.windowX, y0 = (uint16_t)ClientMap.windowY;
  auto expected = [&](int left, int bottom, int z) {
    std::vector<std::string> cells;
    for (int row = 0; row < ClientMap.windowHeight; row++)
      for (int col = 0; col < ClientMap.windowWidth; col++) {
        int x = left + col, y = bottom + row;
        cells.push_back(x >= 0 && y >= 0 && x < 30 && y < 30 ? (z ? "u" : "c") + std::to_string(x) : "-");
      }
    return cells;
  };
  EXPECT_EQ(expected(x0, y0, 0), WindowNames());

  SetMobLoc(mob, TurfAt(15, 10, 0));
  UpdateClientMap(client);
  ASSERT_NE(nullptr, Sent(20)) << "a scroll by difference";
  Feed();
  EXPECT_EQ(expected((uint16_t)ClientMap.windowX, (uint16_t)ClientMap.windowY, 0), WindowNames())
      << "the kept cells and the new column agree with the server's map";

  RequestTurfRefresh(links.GetLink(client));
  UpdateClientMap(client);
  ASSERT_NE(nullptr, Sent(18)) << "a refresh of the whole view";
  Feed();
  EXPECT_EQ(expected((uint16_t)ClientMap.windowX, (uint16_t)ClientMap.windowY, 0), WindowNames());

  SetMobLoc(mob, TurfAt(15, 10, 1));
  UpdateClientMap(client);
  Feed();
  EXPECT_EQ(1, ClientMap.level);
  EXPECT_EQ(expected((uint16_t)ClientMap.windowX, (uint16_t)ClientMap.windowY, 1), WindowNames());
}

TEST_F(WireDriftTest, MobAndObjViewsFromTheServerPlaceTheClientsThings) {
  // The mob looks like a named appearance; an obj stands beside it.
  Appearance look;
  look.name = InternString(const_cast<char*>("hero"), false, true);
  look.suffix = InternString(const_cast<char*>("a brave one"), false, true);
  look.iconState = InternString(const_cast<char*>("walk"), false, true);
  look.screenLoc = InternString(const_cast<char*>("2,3"), false, true);
  look.flags = 0x10;
  look.layer = 4.5f;
  look.luminosity = 3;
  uint32_t id = InternAppearance(&look);
  ASSERT_NE(0xFFFFu, id);
  AssignAppearanceId(&GetMob(mob)->appearance, id);
  uint32_t obj = world.NewObj();
  SetObjLoc(obj, TurfAt(11, 10, 0));
  links.sent.clear();
  SendViewGeometry(client);
  Feed();
  ClientMap.level = 0;
  UpdateClientMap(client);
  UpdateMobView(client, true);
  UpdateObjView(client, true);
  ASSERT_NE(nullptr, Sent(7));
  ASSERT_NE(nullptr, Sent(8));
  std::string types;
  for (const NetMsg& m : links.sent) types += std::to_string(m.type) + " ";
  ASSERT_NE(nullptr, Sent(38)) << "the appearance goes out before the view names it: " << types;
  Feed();
  const ClientAtom* m = ClientMobByIndex(mob);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(10, m->x);
  EXPECT_EQ(10, m->y);
  EXPECT_EQ(id, m->appearance);
  EXPECT_EQ(10, ClientMap.eyeX);
  EXPECT_EQ(10, ClientMap.mobX) << "the eye's fields are in step";
  const ClientAtom* o = ClientObjByIndex(obj);
  ASSERT_NE(nullptr, o);
  EXPECT_EQ(11, o->x);
  EXPECT_EQ(10, o->y);
  const ClientAppearance* a = ClientAppearanceByIndex(id);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(0, a->state & kAppearancePending);
  EXPECT_STREQ("hero", a->name);
  EXPECT_STREQ("a brave one", a->description) << "the suffix";
  EXPECT_STREQ("walk", a->iconState);
  EXPECT_EQ(4.5f, a->layer);
  EXPECT_EQ(3, a->luminosity);
  EXPECT_NE(nullptr, a->screenLoc) << "the screen location is read where the server wrote it";
  EXPECT_EQ(nullptr, a->textMovie);

  // The writer's bytes of the same appearance give the same entry.
  vorntest::AppearanceFields f;
  f.id = id;
  f.name = "hero";
  f.suffix = "a brave one";
  f.iconState = "walk";
  f.flags = 0x10 | 0x200;   // the server marks an appearance sent for a thing
  f.layer = 4.5f;
  f.screenLoc = "2,3";
  f.luminosity = 3;
  links.sent.clear();
  SendAppearanceToClient(client, id, true, true);
  ASSERT_NE(nullptr, Sent(38));
  EXPECT_EQ(Bytes(w.Appearance(f)), Bytes(*Sent(38)));
}

TEST_F(WireDriftTest, TextAndSoundFromTheServer) {
  BeginTextLine("hello there");
  NetMsg text = BroadcastMsg();
  EXPECT_EQ(Bytes(w.Text("hello there\n")), Bytes(text));
  ClientMessageDispatch(&text);
  EXPECT_EQ(std::vector<std::string>{"hello there\n"}, fe->Texts("ShowWorldText"));

  // The server's order (resource, repeat, wait, channel, volume): the channel picks the waiting slot.
  SoundParams s;
  InitSoundParams(&s);
  s.file = 7;
  s.repeat = 1;
  s.wait = 0;
  s.channel = 1;
  s.volume = 60;
  BeginSoundMessage(&s);
  NetMsg sound = BroadcastMsg();
  ClientMessageDispatch(&sound);
  EXPECT_EQ(7u, ClientPendingSound[1]) << "its file has not arrived: it waits on channel 1";
  EXPECT_EQ(0xFFFFu, ClientPendingSound[0]);
  EXPECT_EQ(Bytes(w.Begin(109).Long(7).Byte(1).Byte(0).Byte(1).Short(60).msg), Bytes(sound));
}

}  // namespace
