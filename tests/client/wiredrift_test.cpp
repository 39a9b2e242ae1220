// The client against the world server's own senders: the view geometry (62), the client settings
// (59), the view direction (112), the turf view (97, 20, 18), the mob and obj views (7, 8),
// appearances (38), text (39), sounds (109), stat panels (106), verb descriptions (17), the world's
// information (114) and the kicks (0, 191) that a small world's server link writes are fed to the
// client's dispatcher. The client must end in the state that the same fields written by the test
// writer give, and its window cells must hold the server's turf appearances.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/records.h"
#include "libvorn/client/cappear.h"
#include "libvorn/client/cconnmsg.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/clink.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/csoundmsg.h"
#include "libvorn/client/cstat.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/cview.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/protocol.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/interp/interp_versions.h"
#include "libvorn/server/session/appearancemsgs.h"
#include "libvorn/server/session/clientsettings.h"
#include "libvorn/server/session/clientstart.h"
#include "libvorn/server/session/dispatch.h"
#include "libvorn/server/session/hubstatus.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/session/mapview.h"
#include "libvorn/server/session/output.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/statpanels.h"
#include "libvorn/server/session/viewgeometry.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/mapcells.h"
#include "libvorn/server/world/placement.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/soundparams.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/testlib/headless_frontend.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/servermsgwriter.h"

namespace {

int shutdowns = 0;
void CountShutdown() { shutdowns++; }
// Only the numbers of this copy are read later. The texts are copied into infoTexts, so the checks
// do not depend on how long the pointers in the record stay valid.
ClientWorldInfo lastInfo;
std::vector<std::string> infoTexts;
void RecordInfo(const ClientWorldInfo& i) {
  lastInfo = i;
  infoTexts.clear();
  // The position in infoTexts follows this list: 0 title, 1 text1, 2 channel, 3 text2, 4 text3. A
  // null shows up as "(null)" and so differs from an empty text.
  for (const char* t : {i.title, i.text1, i.channel, i.text2, i.text3}) infoTexts.push_back(t ? t : "(null)");
}

// Keeps a copy of each message the server sends instead of delivering it, which lets a test look
// at the bytes before the client reads them. The client number is ignored because the fixture
// connects a single client.
class CapturingLinks : public FakeLinks {
public:
  void SentToClient(uint16_t, const NetMsg* msg) override { sent.push_back(*msg); }
  std::vector<NetMsg> sent;
};

// Both ends live in one process: world and links are the server, the Client globals are the
// client. A test calls a server sender, compares the captured body with what the writer w builds,
// then has Feed pass the messages to the client and checks its state.
class WireDriftTest : public ::testing::Test {
protected:
  WireDriftTest() : world(30, 30, 2) {
    // Installed before Connect, so that the link is made and looked up in this object and its
    // messages land in sent.
    InstalledSessionHooks = &links;
    world.StripeTurfColumns();
    client = links.Connect("player");
    Link* r = links.GetLink(client);
    r->index = client;
    mob = world.NewMob();
    // Link and mob are tied in both directions: the link names the mob, and the mob's clientIndex
    // names the link. The mob is also the link's eye, so moving it moves the view.
    AssignValue(&r->mob, MakeValue(mob, kValMob));
    GetMob(mob)->clientIndex = client;
    AssignValue(&r->eye, MakeValue(mob, kValMob));
    SetClientView(client, 5, 5, kNullValue);
    SetMobLoc(mob, TurfAt(10, 10, 0));
  }
  ~WireDriftTest() override {
    // The view state and the link's mob value are released while the link table is still
    // installed.
    ReleaseClientViewState(links.GetLink(client));
    ClearValue(&links.GetLink(client)->mob);
    // links is declared after world and therefore destroyed before it. The hooks go back to the
    // world's own clients so that nothing done while world is destroyed reaches a dead object.
    InstalledSessionHooks = &world.clients;
  }
  void SetUp() override {
    fe = new vorntest::HeadlessFrontEnd;
    // No connection setup runs in these tests, so the id width and the server version are set by
    // hand. A test that calls ClientEngineReset midway sets the first two again before it
    // dispatches anything.
    ClientWideIds = 1;
    ClientServerVersion = 493;
    setupVersion = 493;
    shutdowns = 0;
    ClientLinkShutdownSink = CountShutdown;
    ClientWorldInfoSink = RecordInfo;
  }
  void TearDown() override {
    // The regular sinks return first, so deleting the front end and resetting the engine no longer
    // touch the counter or the recorded information.
    ClientLinkShutdownSink = ClientLinkShutdown;
    ClientWorldInfoSink = ClientDefaultWorldInfoSink;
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
    // Emptied only after the loop, since m refers into the list. From here on Sent finds just what
    // the server sends after this call.
    links.sent.clear();
    return types;
  }
  // Gives the first captured message of the type, or null. The pointer leads into links.sent, so a
  // further send or a Feed may leave it dangling; tests that need the message later copy it.
  const NetMsg* Sent(uint16_t type) const {
    for (const NetMsg& m : links.sent)
      if (m.type == type) return &m;
    return nullptr;
  }
  // Only the body is taken, not the type, so equal bytes alone do not show that two messages are
  // of the same kind.
  static std::vector<uint8_t> Bytes(const NetMsg& m) { return std::vector<uint8_t>(m.body, m.body + m.length); }
  // The names of the server appearances in the client's window, row by row.
  static std::vector<std::string> WindowNames() {
    std::vector<std::string> out;
    for (int r = 0; r < ClientMap.windowHeight; r++)
      for (int c = 0; c < ClientMap.windowWidth; c++) {
        // The cells lie column by column, and the step between columns is allocatedRows, which
        // need not equal windowHeight. With a window 3 wide, the cell in column 2, row 1 is read
        // at 2 * allocatedRows + 1 and lands at 1 * 3 + 2 = 5 in the result.
        uint32_t id = ClientWindow.cells[(size_t)c * ClientWindow.allocatedRows + r].appearance;
        // 0xFFFF marks a cell without an appearance. Other ids can be looked up in the server's
        // table because both ends use the same numbers in this process.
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
  // One writer serves a whole test, so a message needed after the next Begin has to be copied out
  // of w.msg first.
  vorntest::ServerMsgWriter w;
};

TEST_F(WireDriftTest, ViewGeometryAndSettingsMatchTheWriter) {
  Link* r = links.GetLink(client);
  links.sent.clear();
  SendViewGeometry(client);
  SendClientSettings(client);
  // Fetched only after both sends, because a second message could move the list's storage and
  // spoil a pointer taken earlier.
  const NetMsg* geometry = Sent(62);
  const NetMsg* settings = Sent(59);
  ASSERT_NE(nullptr, geometry);
  ASSERT_NE(nullptr, settings);
  const int16_t* m = r->viewMargins;
  // The server's geometry fields written by the test writer: map size, window, grid, view, borders.
  w.Begin(62).Short(30).Short(30);
  // The window spans the margins on both sides, the centre cell and the scan range twice. With
  // margins 2 and 3 and scanHalfW 5 the width would be 2 + 3 + 1 + 10 = 16.
  w.Short((uint16_t)(m[0] + m[1] + 1 + 2 * r->scanHalfW)).Short((uint16_t)(m[2] + m[3] + 1 + 2 * r->scanHalfH));
  w.Short((uint16_t)(m[0] + m[1] + r->gridW)).Short((uint16_t)(m[2] + m[3] + r->gridH));
  // Each border is its margin plus one. They go out in the order m[0], m[3], m[1], m[2], which is
  // not the order of the array.
  w.Short(r->viewW).Short(r->viewH).Short((uint16_t)(m[0] + 1)).Short((uint16_t)(m[3] + 1)).Short((uint16_t)(m[1] + 1));
  w.Short((uint16_t)(m[2] + 1));
  EXPECT_EQ(Bytes(w.msg), Bytes(*geometry));
  NetMsg written = w.msg;
  Feed();
  // Copied by value, because the reset below clears the client's map before the second round is
  // compared.
  ClientMapInfo fromServer = ClientMap;
  uint8_t shown = ClientMapShown;
  std::string category = ClientDefaultVerbCategory() ? ClientDefaultVerbCategory() : "(none)";
  EXPECT_EQ(30, fromServer.mapWidth);
  EXPECT_EQ((int16_t)r->viewW, fromServer.viewWidth);
  EXPECT_EQ(493, setupVersion);
  EXPECT_EQ(1, shown);

  // A fresh client is made for the second round, so that equal fields must come from the writer's
  // message and cannot be left over from the server's.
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
  // The view is turned by a quarter, so the screen's width is now the view's height.
  EXPECT_EQ(ClientMap.viewHeight, ClientMap.screenWidth);
}

TEST_F(WireDriftTest, TurfViewFromTheServerFillsTheClientWindow) {
  links.sent.clear();
  // The geometry goes first: the window's size comes from it, and the turf messages fill that
  // window.
  SendViewGeometry(client);
  Feed();
  ClientMap.level = 0;
  UpdateClientMap(client);
  ASSERT_NE(nullptr, Sent(97));
  Feed();
  ASSERT_GT(ClientMap.windowWidth, 0);
  int x0 = (uint16_t)ClientMap.windowX, y0 = (uint16_t)ClientMap.windowY;
  // Builds the names the striped map should show, in the row order of WindowNames. A turf is
  // called after its column, with "c" on the first level and "u" on the second: left 4, column 3,
  // z 0 gives "c7". Cells off the 30 by 30 map give "-".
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

  // Five columns to the right on the same level: part of the old window stays in view, which is
  // what allows a scroll in place of a full view.
  SetMobLoc(mob, TurfAt(15, 10, 0));
  UpdateClientMap(client);
  ASSERT_NE(nullptr, Sent(20)) << "a scroll by difference";
  Feed();
  EXPECT_EQ(expected((uint16_t)ClientMap.windowX, (uint16_t)ClientMap.windowY, 0), WindowNames())
      << "the kept cells and the new column agree with the server's map";

  // The mob has not moved since the last update, so the refresh request is the only cause for
  // sending the view again.
  RequestTurfRefresh(links.GetLink(client));
  UpdateClientMap(client);
  ASSERT_NE(nullptr, Sent(18)) << "a refresh of the whole view";
  Feed();
  EXPECT_EQ(expected((uint16_t)ClientMap.windowX, (uint16_t)ClientMap.windowY, 0), WindowNames());

  // Same column and row, other level: none of the old cells may survive, and each name on the map
  // must change from "c" to "u". The test does not set ClientMap.level here; the server's messages
  // have to do it.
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
  // 0xFFFF would mean that the appearance got no id, and the lookups below would be pointless.
  ASSERT_NE(0xFFFFu, id);
  AssignAppearanceId(&GetMob(mob)->appearance, id);
  uint32_t obj = world.NewObj();
  // One column to the right of the mob at (10, 10), so that mixing up the two things or their
  // coordinates shows in x.
  SetObjLoc(obj, TurfAt(11, 10, 0));
  links.sent.clear();
  SendViewGeometry(client);
  Feed();
  ClientMap.level = 0;
  // Map, mobs and objs are updated in turn, and the client is fed only once all three have been
  // sent.
  UpdateClientMap(client);
  UpdateMobView(client, true);
  UpdateObjView(client, true);
  ASSERT_NE(nullptr, Sent(7));
  ASSERT_NE(nullptr, Sent(8));
  std::string types;
  // Collected only to make a failure of the next check readable.
  for (const NetMsg& m : links.sent) types += std::to_string(m.type) + " ";
  ASSERT_NE(nullptr, Sent(38)) << "the appearance goes out before the view names it: " << types;
  Feed();
  // The client files things under the server's own index, so the server's mob number finds the
  // client's copy.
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
  // The pending bit marks an entry that is known by number only. It must be gone once message 38
  // has delivered the contents.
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
  // Fields not set here keep the writer's defaults, so the comparison also pins what the server
  // writes for parts of an appearance that were never filled in.
  f.id = id;
  f.name = "hero";
  f.suffix = "a brave one";
  f.iconState = "walk";
  f.flags = 0x10 | 0x200;   // the server marks an appearance sent for a thing
  f.layer = 4.5f;
  f.screenLoc = "2,3";
  f.luminosity = 3;
  links.sent.clear();
  // Sent directly this time, so the message is captured again although the client already has the
  // entry.
  SendAppearanceToClient(client, id, true, true);
  ASSERT_NE(nullptr, Sent(38));
  EXPECT_EQ(Bytes(w.Appearance(f)), Bytes(*Sent(38)));
}

TEST_F(WireDriftTest, TextAndSoundFromTheServer) {
  BeginTextLine("hello there");
  // Copied, so that the text stays intact when the sound message is begun further down.
  NetMsg text = BroadcastMsg();
  // The server ends the line itself: the text goes in without a newline and travels with one.
  EXPECT_EQ(Bytes(w.Text("hello there\n")), Bytes(text));
  ClientMessageDispatch(&text);
  EXPECT_EQ(std::vector<std::string>{"hello there\n"}, fe->Texts("ShowWorldText"));

  // The server's order (resource, repeat, wait, channel, volume): the channel picks the waiting slot.
  SoundParams s;
  InitSoundParams(&s);
  s.file = 7;
  s.repeat = 1;
  s.wait = 0;
  // Channel 1 differs from the wait value 0. A client that took the wait byte for the channel
  // would fill slot 0, which is checked to be empty (0xFFFF).
  s.channel = 1;
  s.volume = 60;
  BeginSoundMessage(&s);
  NetMsg sound = BroadcastMsg();
  ClientMessageDispatch(&sound);
  EXPECT_EQ(7u, ClientPendingSound[1]) << "its file has not arrived: it waits on channel 1";
  EXPECT_EQ(0xFFFFu, ClientPendingSound[0]);
  EXPECT_EQ(Bytes(w.Begin(109).Long(7).Byte(1).Byte(0).Byte(1).Short(60).msg), Bytes(sound));
}

TEST_F(WireDriftTest, StatPanelsFromTheServerFillTheClientsPanels) {
  Link* r = links.GetLink(client);
  float hp = 5;
  // Stands in for the world's stat proc. It captures hp by reference, so changing the variable
  // changes the next run, while the "name" line stays the same.
  world.procs.byName[kPredefStat] = [&](const ProcHooks::Call&) {
    ClientStatPanel(client, AddString("Stats"));
    ClientStatLine(client, AddString("hp"), MakeFloatValue(hp));
    ClientStatLine(client, AddString("name"), MakeValue(AddString("Hero"), kValText));
    return kNullValue;
  };
  // Flattens the client's panel into "label=value/type" strings that can be compared whole. Null
  // labels and values become empty, and without a current panel set the result is empty.
  auto lines = [] {
    std::vector<std::string> out;
    StatPanelSet* set = CurrentStatPanels;
    for (uint16_t i = 0; set && i < set->lineCount; i++)
      out.push_back(std::string(set->lines[i].label ? set->lines[i].label : "") + "=" +
                    (set->lines[i].valueText ? set->lines[i].valueText : "") + "/" +
                    std::to_string(set->lines[i].valueType));
    return out;
  };
  links.sent.clear();
  RunClientStat(client);
  ASSERT_NE(nullptr, Sent(106));
  // Copied because Feed empties the list that Sent points into.
  NetMsg first = *Sent(106);
  // The writer's update: the panel list and the selection, then two changed lines.
  w.Begin(106).Byte(6).Byte(0).Short(1).String("Stats").Short(0).Short(2);
  // The short after a value is 0 for hp and 1 for name, the order in which the proc adds them. A
  // zero short ends the message.
  w.String("hp").NumberValue(5).Short(0).String("name").TextValue("Hero").Short(1).Short(0);
  EXPECT_EQ(Bytes(w.msg), Bytes(first));
  NetMsg written = w.msg;
  Feed();
  ASSERT_NE(nullptr, CurrentStatPanels);
  ASSERT_EQ(1, CurrentStatPanels->panelCount);
  EXPECT_STREQ("Stats", CurrentStatPanels->panelNames[0]);
  std::vector<std::string> fromServer = lines();
  ASSERT_EQ(2u, fromServer.size());
  // rfind with position 0 tests the start of the string only, so the type number after the slash
  // is left open.
  EXPECT_EQ(0u, fromServer[1].rfind("name=Hero/", 0)) << fromServer[1];

  // A changed line travels alone and the client's line follows it.
  hp = 6;
  RunClientStat(client);
  ASSERT_NE(nullptr, Sent(106));
  EXPECT_EQ(Bytes(w.Begin(106).Byte(0).Byte(1).Short(1).String("hp").NumberValue(6).Short(0).Short(0).msg),
            Bytes(*Sent(106)));
  Feed();
  EXPECT_NE(fromServer[0], lines()[0]);

  // The writer's first update gives a fresh client the same panels and lines.
  ClientEngineReset();
  ClientWideIds = 1;
  ClientServerVersion = 493;
  delete fe;
  fe = new vorntest::HeadlessFrontEnd;
  ClientMessageDispatch(&written);
  // The writer's copy is of the first update, so the fresh client shows hp 5 again and matches the
  // lines saved before the change.
  EXPECT_EQ(fromServer, lines());
  ReleaseStatPanels(r);
}

TEST_F(WireDriftTest, VerbDescriptionsFromTheServerMakeTheClientsVerb) {
  // An argument takes two or four words depending on the world, so the test lays out its table by
  // this number.
  uint32_t words = ProcArgWordsForWorld();
  std::vector<uint32_t> args(words * 2, 0);
  args[0] = 0x0040;   // the first argument: a mob
  // The two options share one word, high byte first: 0x0203 gives option1 = 2 and option2 = 3,
  // written below as Byte(2).Byte(3).
  args[1] = 0x0203;
  // The second argument starts one stride further on. Its mask is 6, and 0x0100 splits into the
  // options 1 and 0.
  args[words] = 0x0006;
  args[words + 1] = 0x0100;
  // With four words per argument the mask has a high half: 0x0001 above 0x0040 makes 0x10040. With
  // two words it stays 0x40. mask0 below follows the same choice.
  if (words == 4) args[3] = 0x0001;   // the mask's high half
  auto* proc = new ProcRecord;
  InitProcRecord(proc);
  proc->name = AddString("wave");
  proc->desc = AddString("waves at someone");
  proc->category = AddString("Social");
  proc->srcRange = 3;
  proc->srcKind = 2;
  proc->flags = 0x04;
  proc->arguments = (uint16_t)InternIdWords(args.data(), (uint32_t)args.size());
  World().procs.push_back(proc);
  // The id is the position in the proc table, so it is taken right after the push.
  uint16_t id = (uint16_t)(World().procs.size() - 1);
  auto* wide = new ProcRecord;
  InitProcRecord(wide);
  wide->name = AddString("hide");
  // Too large for the single flags byte that the first proc uses, which brings out the long form
  // of the description.
  wide->flags = 0x1234;
  wide->invisibility = 2;
  World().procs.push_back(wide);
  uint16_t wideId = (uint16_t)(World().procs.size() - 1);

  // A request of type 16 holding two ids. The server answers each with its own message 17, in the
  // order asked.
  NetMsg ask(16);
  ask.PutShort(id);
  ask.PutShort(wideId);
  links.sent.clear();
  DispatchClientMessage(&ask, client);
  std::vector<NetMsg> replies;
  for (const NetMsg& m : links.sent)
    if (m.type == 17) replies.push_back(m);
  ASSERT_EQ(2u, replies.size());
  uint32_t mask0 = words == 4 ? 0x10040 : 0x40;
  // After the three texts come range 3, source 2, the flags in one byte and the argument count 2,
  // then a mask and two option bytes for each argument.
  EXPECT_EQ(Bytes(w.Begin(17).Short(id).String("wave").String("waves at someone").String("Social").Byte(3).Byte(2)
                      .Byte(4).Byte(2).Long(mask0).Byte(2).Byte(3).Long(6).Byte(1).Byte(0).msg),
            Bytes(replies[0]));
  // 0x80 stands where the short form has its flags. The full flags follow as a long, then the
  // invisibility 2 and an argument count of 0. Range 255 and source 0 are what InitProcRecord
  // leaves in an untouched record.
  EXPECT_EQ(Bytes(w.Begin(17).Short(wideId).String("hide").String("").String("").Byte(255).Byte(0).Byte(0x80)
                      .Long(0x1234).Byte(2).Byte(0).msg),
            Bytes(replies[1]));
  Feed();
  const ClientVerb* v = ClientVerbByIndex(id);
  ASSERT_NE(nullptr, v);
  EXPECT_STREQ("wave", v->name);
  EXPECT_STREQ("waves at someone", v->description);
  EXPECT_STREQ("Social", v->category);
  EXPECT_EQ(3, v->range);
  EXPECT_EQ(2, v->source);
  ASSERT_EQ(2, v->args.count);
  EXPECT_EQ(mask0, v->args.args[0].types);
  EXPECT_EQ(2, v->args.args[0].option1);
  EXPECT_EQ(3, v->args.args[0].option2);
  EXPECT_EQ(6u, v->args.args[1].types);
  const ClientVerb* h = ClientVerbByIndex(wideId);
  ASSERT_NE(nullptr, h);
  // Masked, so that only the bits the server sent are compared and further bits in the client's
  // flags do no harm.
  EXPECT_EQ(0x1234u, h->flags & 0x1234u);
  EXPECT_EQ(2, h->access) << "the long form carries the invisibility";
}

TEST_F(WireDriftTest, WorldInformationFromTheServerReachesTheConnection) {
  WorldResources* res = world.context->resources;
  ASSERT_NE(nullptr, res);
  res->hub = AddString("Maker.World");
  res->name = AddString("The World");
  res->status = AddString("open");
  res->hubNumber = 77;
  links.sent.clear();
  SendWorldInfo(client);
  ASSERT_NE(nullptr, Sent(114));
  // Copied before Feed empties the list, as the bytes are compared only after the client has read
  // them.
  NetMsg info = *Sent(114);
  Feed();
  ClientWorldInfo fromServer = lastInfo;
  // Saved now, because the next dispatch overwrites infoTexts.
  std::vector<std::string> texts = infoTexts;
  // The hub path arrives as the title and the world's name as text2. The status "open" is in the
  // message but not among these five texts.
  EXPECT_EQ((std::vector<std::string>{"Maker.World", "SR", "default", "The World", ""}), texts);
  EXPECT_EQ(77u, fromServer.worldId);
  EXPECT_EQ(493u, fromServer.number3);
  EXPECT_EQ(WorldFileVersion(), fromServer.infoVersion);

  // The writer's copy in the world server's layout.
  w.Begin(114).String("Maker.World").String("SR").String("The World").Long(77).Long(0).Long(fromServer.hubWorldId);
  w.Byte(0).String("open").Byte(0).String(texts[2]).Long(kServerVersion).Long(0).Long(0).String("");
  w.Long(WorldFileVersion());
  EXPECT_EQ(Bytes(w.msg), Bytes(info));
  ClientMessageDispatch(&w.msg);
  EXPECT_EQ(texts, infoTexts);
  EXPECT_EQ(fromServer.number1, lastInfo.number1);
  EXPECT_EQ(fromServer.number2, lastInfo.number2);
  EXPECT_EQ(fromServer.infoVersion, lastInfo.infoVersion);

  // The status broadcast is the short copy: the fields past the visibility keep their defaults.
  NetMsg broadcast = BuildWorldInfoBroadcast();
  ClientMessageDispatch(&broadcast);
  EXPECT_EQ("Maker.World", infoTexts[0]);
  EXPECT_EQ("default", infoTexts[2]);
  // The resources belong to the world's context, so the string ids set by this test are taken out
  // before the fixture is torn down.
  res->hub = res->name = res->status = 0xFFFF;
}

TEST_F(WireDriftTest, KicksFromTheServerCloseTheClientsLink) {
  // The reason sent and whether the client should show a text for it. 0xFFF0 lies far from the
  // small numbers, and still the user must get some text.
  struct Row {
    uint16_t reason;
    bool shown;
  } rows[] = {{2, true}, {10, true}, {0xFFF0, true}};
  for (const Row& row : rows) {
    NetMsg kick = KickMessage(row.reason);
    EXPECT_EQ(Bytes(w.Close(row.reason)), Bytes(kick)) << row.reason;
    fe->ClearCalls();
    shutdowns = 0;
    ClientMessageDispatch(&kick);
    std::vector<std::string> shownText = fe->Texts("OutputText");
    // Cleared between the two dispatches, so the second list holds only what the writer's message
    // printed. The shutdown counter is left running on purpose.
    fe->ClearCalls();
    // w.msg still holds the Close message built for the byte comparison above.
    ClientMessageDispatch(&w.msg);
    EXPECT_EQ(shownText, fe->Texts("OutputText")) << row.reason;
    // One for the server's message and one for the writer's: each kick closes the link exactly
    // once.
    EXPECT_EQ(2, shutdowns) << row.reason;
    EXPECT_EQ(row.shown, !shownText.empty()) << row.reason;
  }

  // The goodbye closes without a reason text.
  links.sent.clear();
  SendGoodbye(client);
  ASSERT_NE(nullptr, Sent(191));
  EXPECT_EQ(Bytes(w.Begin(191).Byte(1).msg), Bytes(*Sent(191)));
  fe->ClearCalls();
  shutdowns = 0;
  // Only the goodbye is in the list, so the single shutdown checked next comes from it.
  Feed();
  EXPECT_EQ(1, shutdowns);
  EXPECT_TRUE(fe->Texts("OutputText").empty());
}

}  // namespace
