// The messages of the world's things: per-tick mob and obj updates with their version-dependent
// positions, appearance definitions in the server's order, moving-effect directions, the lists of
// the inventory and the eye, changed things and resets, the player's mob at login, and what ids
// near the top of the range cost the tables.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/client/catommsg.h"
#include "libvorn/client/cappear.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/cflick.h"
#include "libvorn/client/cglide.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/cview.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/console.h"
#include "libvorn/client/cscreen.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/cellprn.h"
#include "libvorn/utils/debugio.h"
#include "tests/testlib/headless_frontend.h"
#include "tests/testlib/servermsgwriter.h"

namespace {

using vorntest::AppearanceFields;
using vorntest::HeadlessFrontEnd;
using vorntest::ServerMsgWriter;

// The tests build a server message byte by byte with w, hand it to the client's dispatcher and
// then read the client's global tables. All state under test lives in globals, so SetUp fixes the
// versions and map size that decide how a message is read, and TearDown puts them back for the
// next test.
class AtomMsgTest : public ::testing::Test {
protected:
  void SetUp() override {
    fe = new HeadlessFrontEnd;
    ClientWideIds = 1;
    // Both versions lie above the boundaries tried here (463 for the server version; 306, 311 and
    // 318 for the setup version), so a test that sets neither gets the newest forms covered. A
    // test that lowers one must do so before its Send.
    ClientServerVersion = 493;
    setupVersion = 493;
    // The width and height give cell numbers their meaning: x + 30 * y within a level, and 900
    // cells to a level. The flick test depends on both.
    ClientMap.mapWidth = ClientMap.mapHeight = 30;
  }
  void TearDown() override {
    delete fe;
    // The reset empties the tables that the messages filled. Some tests already call it
    // themselves, so it has to work on tables that are empty.
    ClientEngineReset();
    ClientWideIds = 0;
    ClientServerVersion = 0;
    setupVersion = 0;
    ResetDebugIOState();
  }
  void Send(NetMsg& m) { ClientMessageDispatch(&m); }
  // Message 7 or 8 after its head: the sections in the server's order, each a list of entries.
  void Sections(std::vector<std::vector<uint8_t>> sections) {
    for (auto& s : sections) w.Bytes(s);
  }
  // Message 7 without eye fields whose grid origin is (gx, gy) and that moves one mob.
  NetMsg& MoveMob(uint32_t mob, uint16_t tag, std::vector<uint8_t> where, uint16_t gx, uint16_t gy) {
    // The three zero shorts are the view pixel offsets, which are also sent when the flag byte is
    // 0. The grid origin follows them. The position is passed as raw bytes because its width
    // depends on the server version.
    w.Begin(7).Byte(0x18).Short(0).Short(0).Short(0).Short(gx).Short(gy);
    w.Byte(0).Byte(1).Long(mob).Short(tag).Bytes(where);
    // Message 7 ends in eight counted sections. The first (removed from view) is empty, the second
    // holds the one move, and these six zeros are the counts of the rest. Without them the body
    // would end before the reader has its counts.
    for (int i = 0; i < 6; i++) w.Byte(0);
    return w.msg;
  }
  HeadlessFrontEnd* fe = nullptr;
  ServerMsgWriter w;
};

TEST_F(AtomMsgTest, EmptyMobUpdateOnlyCountsAndRefreshes) {
  // The counter is global and need not start at zero, so the test compares it with its value
  // before the message.
  uint16_t counter = ClientNetDelay.counter;
  Send(w.EmptyMobUpdate());
  EXPECT_FALSE(w.msg.error);
  EXPECT_EQ(counter + 1, ClientNetDelay.counter);
  EXPECT_EQ(0x01, ClientRefreshBits & 0x01);
  EXPECT_EQ(1, ClientMapReady);
  EXPECT_EQ(0u, ClientMobTable.count) << "no entry made";
  EXPECT_EQ(-1, ClientMap.eyeX);
  EXPECT_TRUE(IsNullClientValue(ClientEyeValue));
}

TEST_F(AtomMsgTest, MovedMobPositionByServerVersion) {
  // Server version 462 sends two signed bytes relative to the grid origin (10, 20): 0xFF is -1,
  // giving x = 9, and 0x02 gives y = 22. From 463 on the same position comes as two little-endian
  // 16-bit numbers and the origin plays no part in it.
  struct Case {
    uint32_t version;
    std::vector<uint8_t> where;
    int16_t x, y;
  } cases[] = {
      {462, {0xFF, 0x02}, 9, 22},              // one cell before the origin's x, two above its y
      {463, {9, 0, 22, 0}, 9, 22},             // two u16
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ClientServerVersion = c.version;
    Send(MoveMob(7, 3, c.where, 10, 20));
    const ClientAtom* a = ClientMobByIndex(7);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(c.x, a->x);
    EXPECT_EQ(c.y, a->y);
    EXPECT_EQ(3, a->tag);
    EXPECT_EQ(0, a->flags & kAtomUnplaced);
    // Without this the second case would find the mob already placed at (9, 22) and would pass
    // even if its own position were not read.
    ClientDeleteMob(7);
  }
}

TEST_F(AtomMsgTest, EyeFieldsPlaceTheViewAndTheSectionsTheirMobs) {
  w.Begin(7).Byte(0x06).Short(4).Short(5).Short(6).Short(7);   // eye x, center x, eye y, center y
  w.Byte(1).Long(0x400).Short(8).Short(5).Short(7);              // on mob, glide flags and size, mob x, y
  w.Short(3).Short((uint16_t)-2).Short(0);                        // view pixel offsets
  // The first section is empty and the second places mobs 1 and 2 on the same cell (5, 7). This
  // has to come first: the sections after it name the two mobs by id and tag and change records
  // that the moves have made.
  w.Byte(0).Byte(2).Long(1).Short(1).Short(5).Short(7).Long(2).Short(1).Short(5).Short(7);
  w.Byte(1).Long(1).Short(1).Long(2);                             // mob 1's next in its cell is 2
  w.Byte(1).Long(2).Short(1).Byte(4);                             // mob 2 turns east
  w.Byte(1).Long(1).Short(1).Long(40);                            // mob 1 looks like 40
  w.Byte(1).Long(1).Short(1).Short(1).Short(2).Short(3);          // offsets
  w.Byte(0).Byte(0);
  Send(w.msg);
  EXPECT_EQ(4, ClientMap.eyeX);
  EXPECT_EQ(6, ClientMap.eyeY);
  EXPECT_EQ(5, ClientMap.viewCenterX);
  EXPECT_EQ(7, ClientMap.viewCenterY);
  EXPECT_EQ(5, ClientMap.mobX);
  EXPECT_EQ(7, ClientMap.mobY);
  EXPECT_EQ(1, ClientEyeOnMob);
  EXPECT_EQ(0x400u, ClientEyeGlideFlags);
  EXPECT_EQ(8, ClientEyeGlideSize);
  // The offset was written as the unsigned short 0xFFFE, so reading back -2 shows that it is taken
  // as signed.
  EXPECT_EQ(-2, ClientMap.viewPixelY);
  const ClientAtom* m1 = ClientMobByIndex(1);
  const ClientAtom* m2 = ClientMobByIndex(2);
  ASSERT_TRUE(m1 && m2);
  EXPECT_EQ(2u, m1->nextInCell);
  EXPECT_EQ(4, m2->dir);
  EXPECT_EQ(40u, m1->appearance);
  EXPECT_EQ(3, m1->offsetZ);

  // Removed from view: off the map.
  w.Begin(7).Byte(0).Short(3).Short((uint16_t)-2).Short(0).Byte(1).Long(2).Short(1);
  // One of the eight sections was used for the removal, so seven empty counts remain. The check
  // after it reads through the pointer, which means a removed mob keeps its record and loses just
  // its position.
  for (int i = 0; i < 7; i++) w.Byte(0);
  Send(w.msg);
  EXPECT_EQ(-1, ClientMobByIndex(2)->x);
}

TEST_F(AtomMsgTest, ThingsWithIdsNearTheTopCostTheirEntriesNotTheirIds) {
  // The server hands out its highest free ids first, so a world's first things may have ids near
  // the top of the range; the messages after them name low ids.
  ClientMap.mobGridWidth = ClientMap.mobGridHeight = 9;
  // With the grid origin at (0, 0), nine by nine cells cover each position used below: (3, 4), (5,
  // 6) and (6, 6). The lookups by cell at the end depend on that.
  ClientMap.objGridWidth = ClientMap.objGridHeight = 9;
  ClientPlayerMob = 1;   // logged in: the state reports go out
  auto started = std::chrono::steady_clock::now();
  Send(MoveMob(0xFFFFFE, 1, {3, 0, 4, 0}, 0, 0));
  w.Begin(8).Byte(0x06).Short(0).Short(0).Byte(0).Byte(1).Long(0xFFFFFD).Short(1).Short(3).Short(4);
  for (int i = 0; i < 6; i++) w.Byte(0);
  Send(w.msg);
  // Ids cycle through 0 to 3 while x alternates between 5 and 6. An id and its n have the same
  // parity, so each mob stays on one cell: 0 and 2 on (5, 6), 1 and 3 on (6, 6).
  for (uint32_t n = 0; n < 60; n++) Send(MoveMob(n % 4, 1, {(uint8_t)(5 + n % 2), 0, 6, 0}, 0, 0));
  // The report, the tick, the sweep and the glide reset are timed together with the messages,
  // since each could walk a table from its first id to its last. The sweep must also leave the
  // placed things alone, as the checks below still look for them.
  ClientSendStateReport();
  ClientTick();
  ClientSweepUnused();
  GlideListReset();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LT(seconds, 1.0) << "a generous bound: walking 16 M slots for each message takes seconds";
  // The limit is 1 MiB for both tables. A flat array up to the highest id would need about 16
  // million slots per table and exceed it even at one byte a slot.
  EXPECT_LT(ClientMobTable.AllocatedBytes() + ClientObjTable.AllocatedBytes(), 1u << 20);

  // The count is the highest id plus one, 0xFFFFFE + 1, and not the number of mobs, of which there
  // are five. A loop up to count therefore meets mostly ids without a record.
  EXPECT_EQ(0xFFFFFFu, ClientMobTable.count);
  const ClientAtom* high = ClientMobByIndex(0xFFFFFE);
  ASSERT_NE(nullptr, high);
  EXPECT_EQ(3, high->x);
  EXPECT_EQ(4, high->y);
  EXPECT_EQ(0, high->flags & kAtomNew) << "the state report named it";
  for (uint32_t id = 0; id < 4; id++) {
    const ClientAtom* low = ClientMobByIndex(id);
    ASSERT_NE(nullptr, low) << id;
    EXPECT_EQ((int16_t)(5 + id % 2), low->x) << id;
    EXPECT_EQ(6, low->y) << id;
  }
  EXPECT_EQ(0xFFFFFEu, ClientMobIdAt(3, 4, 0));
  EXPECT_EQ(0xFFFFFDu, ClientObjIdAt(3, 4, 0));
  // The last argument is the place within the cell's list. Mobs 0 and 2 share (5, 6), so place 0
  // gives id 0 and place 1 gives id 2; on (6, 6) place 1 gives id 3 after id 1.
  EXPECT_EQ(0u, ClientMobIdAt(5, 6, 0));
  EXPECT_EQ(2u, ClientMobIdAt(5, 6, 1));
  EXPECT_EQ(3u, ClientMobIdAt(6, 6, 1));

  // The reset gets its own clock because it too could walk the whole id range. It must give the
  // storage back and not just set the count to zero, which is why AllocatedBytes is checked.
  started = std::chrono::steady_clock::now();
  ClientEngineReset();
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LT(seconds, 1.0);
  EXPECT_EQ(nullptr, ClientMobByIndex(0xFFFFFE));
  EXPECT_EQ(0u, ClientMobTable.AllocatedBytes());
}

TEST_F(AtomMsgTest, AreasAppearancesAndListsWithIdsNearTheTopCostTheirEntriesNotTheirIds) {
  ClientPlayerMob = 1;   // logged in: the state reports go out
  auto started = std::chrono::steady_clock::now();
  Send(w.Begin(134).Id(0xFFFFFE).Id(0xFFFFFD).msg);           // an area and the appearance it asks for
  Send(w.Begin(104).Id(0xFFFFFC).Id(0xFFFFFD).Id(2).msg);     // an appearance list
  // The areas cycle with period 4 and the appearances with period 3, so an area is given a
  // different appearance on its next turn. The last message for an area decides what it keeps.
  for (uint32_t n = 0; n < 60; n++) Send(w.Begin(134).Id(n % 4).Id(n % 3).msg);
  ClientSendStateReport();
  ClientTick();
  ClientSweepUnused();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LT(seconds, 1.0) << "a generous bound: walking 16 M slots for each message takes seconds";
  EXPECT_LT(ClientAreaTable.AllocatedBytes() + ClientAppearanceTable.AllocatedBytes() +
                ClientAppearanceListTable.AllocatedBytes(),
            1u << 20);

  EXPECT_EQ(0xFFFFFFu, ClientAreaTable.count);
  // The highest appearance id is 0xFFFFFD, so 0xFFFFFE slots are needed, and rounding up to a
  // multiple of 0x100 gives 0x1000000. The area table above is not rounded.
  EXPECT_EQ(0x1000000u, ClientAppearanceTable.count) << "the appearances' count still grows in blocks of 256";
  EXPECT_EQ(0xFFFFFDu, ClientAreaByIndex(0xFFFFFE)->appearance);
  // No definition of this appearance was sent. The record exists because the area and the list
  // refer to it.
  EXPECT_NE(nullptr, ClientAppearanceByIndex(0xFFFFFD));
  const ClientAppearanceList* list = ClientAppearanceListByIndex(0xFFFFFC);
  ASSERT_NE(nullptr, list);
  // Message 104 carries no count: the ids after the list's own id run to the end of the body, here
  // two.
  ASSERT_EQ(2u, list->count);
  EXPECT_EQ(0xFFFFFDu, list->ids[0]);
  EXPECT_EQ(2u, list->ids[1]);
  for (uint32_t id = 0; id < 4; id++) {
    const ClientArea* low = ClientAreaByIndex(id);
    ASSERT_NE(nullptr, low) << id;
    // The last four messages have n = 56 to 59 and go to areas 0 to 3, so the appearances left are
    // 56 % 3 = 2, then 0, 1 and 2.
    EXPECT_EQ((56 + id) % 3, low->appearance) << id;
    EXPECT_NE(nullptr, ClientAppearanceByIndex(id % 3)) << id;
  }

  started = std::chrono::steady_clock::now();
  ClientEngineReset();
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LT(seconds, 1.0);
  EXPECT_EQ(nullptr, ClientAreaByIndex(0xFFFFFE));
  EXPECT_EQ(0u, ClientAreaTable.AllocatedBytes() + ClientAppearanceTable.AllocatedBytes() +
                    ClientAppearanceListTable.AllocatedBytes());
}

TEST_F(AtomMsgTest, MovingEffectDirections) {
  // The start is (10, 10) in each case. A dir of 0 is no direction but marks the cases where the
  // message must leave the direction alone: the move by (1, 2) and no move at all. The move by (2,
  // 1), its mirror image, does give 4.
  struct Case {
    uint16_t toX, toY;
    uint8_t dir;
  } cases[] = {{13, 11, 4}, {11, 13, 1}, {12, 11, 4}, {7, 10, 8}, {10, 8, 2}, {11, 12, 0}, {10, 10, 0}};
  // A record that has only been initialised supplies the direction expected in the cases marked 0,
  // so the test does not fix that default itself.
  ClientMovingEffect fresh;
  ClientMovingEffectInit(&fresh);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.toX) + "," + std::to_string(c.toY));
    // The fields are the appearance, the start, a byte telling whether a target mob follows, and
    // the end. With the byte at 0 the end comes directly after it.
    Send(w.Begin(37).Long(50).Short(10).Short(10).Byte(0).Short(c.toX).Short(c.toY).msg);
    ASSERT_GT(ClientMovingEffectTable.count, 0u);
    const ClientMovingEffect* e = ClientMovingEffectByIndex((uint16_t)(ClientMovingEffectTable.count - 1));
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(c.dir ? c.dir : fresh.dir, e->dir) << "r = 50 and no move keep the record's direction";
    EXPECT_EQ(c.toX, e->targetX);
    EXPECT_EQ(50u, e->appearance);
    // Besides separating the cases, this empties the table, so the effect made after the loop is
    // found at index 0.
    ClientFreeMovingEffects();
  }
  // A target mob with a position replaces the end position.
  Send(MoveMob(3, 1, {20, 0, 10, 0}, 0, 0));
  // Mob 3 stands on (20, 10), so the move from (10, 10) is due east and gives 4. The end position
  // (11, 13) sent with it would have given 1, as in the table above.
  Send(w.Begin(37).Long(50).Short(10).Short(10).Byte(1).Long(3).Short(11).Short(13).msg);
  const ClientMovingEffect* e = ClientMovingEffectByIndex(0);
  EXPECT_EQ(20, e->targetX);
  EXPECT_EQ(4, e->dir);
}

TEST_F(AtomMsgTest, AppearanceFlagWordBySetupVersion) {
  struct Case {
    // Setup version 305 sends the flags as a single byte, so 0x1FF04 arrives as 0x04. At 317 the
    // reader adds 0xC000 to 0x400, and from 318 it takes the word as it comes.
    uint16_t setup;
    uint32_t flags, want;
  } cases[] = {{305, 0x1FF04, 0x04}, {317, 0x400, 0xC400}, {318, 0x400, 0x400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    // The writer and the client must change version together. If just one did, the writer would
    // lay out fields that the reader does not expect.
    setupVersion = w.setupVersion = c.setup;
    AppearanceFields f;
    f.id = 9;
    f.flags = c.flags;
    f.refs[0] = 12;   // the byte form has no references
    // One verb is enough to show that reading is still in step: if the flag word were read with
    // the wrong width, the verb count after it would come from other bytes.
    f.verbs = {3};
    Send(w.Appearance(f));
    const ClientAppearance* a = ClientAppearanceByIndex(9);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(c.want, a->flags);
    EXPECT_EQ(1u, a->verbCount) << "the fields after the flag word are in step";
    EXPECT_EQ(c.setup < 306 ? 0xFFFFu : 12u, a->refIds[0]);
  }
}

TEST_F(AtomMsgTest, AppearanceInTheServersOrder) {
  CurrentConnection->worldFlags[1] = 1;   // screen location warnings are shown
  AppearanceFields f;
  f.id = 70;
  f.name = "rock";
  f.suffix = "a grey rock";
  f.icon = 4;
  f.iconState = "still";
  f.text = "R";
  f.dir = 4;
  // The bits from 0x08 up hold 3 here, but the message also carries a luminosity of 6, and that is
  // the value expected below. The separate settings thus win over the flag word.
  f.flags = 0x04 | (3 << 3);
  f.refs[1] = 71;
  f.verbs = {5, 6};
  f.overlays = {72};
  f.underlays = {73, 74};
  f.layer = 3.5f;
  f.screenLoc = "2,3";
  f.infra = 2;
  f.luminosity = 6;
  f.invisibility = 1;
  f.pixelX = -4;
  f.glideSize = 12;
  Send(w.Appearance(f));
  const ClientAppearance* a = ClientAppearanceByIndex(70);
  ASSERT_NE(nullptr, a);
  EXPECT_STREQ("rock", a->name);
  EXPECT_STREQ("a grey rock", a->description) << "the suffix is the description";
  EXPECT_STREQ("still", a->iconState);
  ASSERT_NE(nullptr, a->textMovie) << "the text makes the text movie";
  ASSERT_NE(nullptr, a->screenLoc) << "the screen location is the string after the layer";
  EXPECT_EQ(1u, a->screenLoc->valid);
  EXPECT_TRUE(fe->Texts("OutputText").empty()) << "no invalid screen_loc warning";
  // A definition that has arrived must clear both marks, or the appearance would still count as
  // awaited.
  EXPECT_EQ(0, a->state & (kAppearancePending | kAppearanceRequested));
  EXPECT_EQ(4, a->dir);
  EXPECT_EQ(3.5f, a->layer);
  EXPECT_EQ(2, a->range) << "0x1 is the first setting";
  EXPECT_EQ(6, a->luminosity) << "0x2 the third";
  EXPECT_EQ(1, a->invisibility) << "0x4 the second";
  EXPECT_EQ(-4, a->pixelX);
  EXPECT_EQ(12, a->glideSize);
  EXPECT_EQ(2, a->verbCount);
  EXPECT_EQ(2, a->underlayCount);
  EXPECT_EQ(74u, a->underlays[1]);
  // None of these four was defined. Referring to them from the reference, overlay and underlay
  // lists is enough to make their records.
  for (uint32_t ref : {71u, 72u, 73u, 74u}) EXPECT_NE(nullptr, ClientAppearanceByIndex(ref)) << ref;
  EXPECT_NE(nullptr, ClientVerbByIndex(6)) << "its verbs are referenced";
  EXPECT_NE(0, ClientRefreshBits & 0x40);

  // Without the optional byte the second and third settings come from the flag word.
  f.infra = f.luminosity = f.invisibility = 0;
  f.pixelX = 0;
  f.glideSize = 0;
  f.flags = 0x2 << 3;
  Send(w.Appearance(f));
  // The flag word is now 0x10: the bits from 0x08 up hold 2, which becomes the luminosity, and
  // with 0x04 clear the invisibility is 1. The record is looked up again and no pointer is kept
  // across the Send.
  a = ClientAppearanceByIndex(70);
  EXPECT_EQ(2, a->luminosity);
  EXPECT_EQ(1, a->invisibility) << "flag 0x04 clear";
}

TEST_F(AtomMsgTest, ChangedThingsAndResetsCreateNothingForUnknownThings) {
  // Message 199 is a run of entries without a count, each a type byte, an id and a tag. Neither
  // thing is known yet, so neither this nor the resets after it may leave a record behind.
  Send(w.Begin(199).Byte(3).Long(5).Short(2).Byte(2).Long(6).Short(2).msg);
  Send(w.Begin(49).Long(6).msg);
  Send(w.Begin(50).Long(5).msg);
  EXPECT_EQ(nullptr, ClientMobByIndex(5));
  EXPECT_EQ(nullptr, ClientObjByIndex(6));

  Send(w.Begin(9).Long(5).Long(30).Byte(0).msg);
  Send(w.Begin(36).Long(6).Long(31).msg);
  // Message 9 has no tag field, so the test sets the tag that the next two messages are compared
  // with.
  ClientMobByIndex(5)->tag = 2;
  Send(w.Begin(199).Byte(3).Long(5).Short(2).msg);
  ASSERT_NE(nullptr, ClientMobByIndex(5)) << "the same tag keeps it";
  Send(w.Begin(199).Byte(3).Long(5).Short(3).msg);
  EXPECT_EQ(nullptr, ClientMobByIndex(5)) << "another tag deletes it";

  ClientStateDirty = 0;
  Send(w.Begin(49).Long(6).msg);
  ASSERT_NE(nullptr, ClientObjByIndex(6));
  EXPECT_EQ(0xFFFFu, ClientObjByIndex(6)->appearance) << "an empty placeholder";

  // Message 9 has already caused appearance 30 to be requested. Clearing the mark makes the check
  // below prove a second request and not the first one.
  ClientAppearanceByIndex(30)->state &= (uint8_t)~kAppearanceRequested;
  Send(w.Begin(199).Byte(58).Long(30).msg);
  EXPECT_NE(0, ClientAppearanceByIndex(30)->state & kAppearanceRequested) << "asked for again";
}

TEST_F(AtomMsgTest, InventoryAndEyeLists) {
  auto ids = [](const ClientIdList& l) { return std::vector<uint32_t>(l.ids, l.ids + l.count); };
  // Objs come first and mobs second, each as a list of ids to take out followed by a list of ids
  // with appearances to put in. Nothing is taken out here.
  Send(w.Begin(10).Short(0).Short(2).Long(1).Long(40).Long(2).Long(41).Short(0).Short(1).Long(9).Long(42).msg);
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), ids(ClientIdLists[kIdListInventory]));
  EXPECT_EQ((std::vector<uint32_t>{9}), ids(ClientInventoryMobs));
  EXPECT_EQ(41u, ClientObjByIndex(2)->appearance);
  ClientPlayerMob = 17;
  EXPECT_EQ(ClientValueRef(17), ClientRefLocation(kCvMob, 9)) << "a carried mob is where the player is";
  EXPECT_NE(0, ClientRefreshBits & 0x20);
  // Obj 1 and mob 9 leave, and obj 2 is sent again with another appearance although it is already
  // listed.
  Send(w.Begin(10).Short(1).Long(1).Short(1).Long(2).Long(43).Short(1).Long(9).Short(0).msg);
  EXPECT_EQ((std::vector<uint32_t>{2}), ids(ClientIdLists[kIdListInventory])) << "a listed obj is not listed twice";
  EXPECT_EQ(0u, ClientInventoryMobs.count);

  // 33: sight flags, the eye value (a mob) and its mobs; 34 its objs.
  setupVersion = 310;
  Send(w.Begin(33).Byte(0).Byte(0x04).MobValue(8, 1, 44).Short(0).Short(1).Long(11).Long(45).msg);
  // The byte sent is 0x04, and setup version 310 adds 0x20, which makes 0x24. Further down the
  // byte 0x80 announces a four-byte word instead: 0x8100 with the same 0x20 gives 0x8120.
  EXPECT_EQ(0x24u, CurrentClientState->sightFlags) << "0x20 below 311";
  EXPECT_EQ(ClientValueRef(8), ClientEyeValue);
  EXPECT_EQ((std::vector<uint32_t>{11}), ids(ClientIdLists[kIdListEyeMobs]));
  Send(w.Begin(34).Short(0).Short(1).Long(12).Long(46).msg);
  EXPECT_EQ((std::vector<uint32_t>{12}), ids(ClientIdLists[kIdListEyeObjs]));
  Send(w.Begin(33).Byte(0).Byte(0x80).Long(0x8100).Byte(0).Short(1).Long(11).Short(0).msg);
  EXPECT_EQ(0x8120u, CurrentClientState->sightFlags) << "the whole word after 0x80";
  EXPECT_TRUE(IsNullClientValue(ClientEyeValue));
  // No message 34 was sent to empty this list. The null eye value in message 33 does it.
  EXPECT_EQ(0u, ClientIdLists[kIdListEyeObjs].count) << "no eye: its objs are dropped";
  EXPECT_EQ(0u, ClientIdLists[kIdListEyeMobs].count);
}

TEST_F(AtomMsgTest, PlayersMobArrivesWithTheLoginsMobMessage) {
  ASSERT_NE(nullptr, CurrentConnection);
  // This state makes the next message 9 the login's one, whose mob becomes the player's. Handling
  // it moves the state on, so the second message 9 below is treated as an ordinary one.
  CurrentConnection->savedState = kConsoleLoggingIn;
  Send(w.Begin(9).Long(17).Long(30).Byte(0).msg);
  EXPECT_EQ(17u, ClientPlayerMob);
  EXPECT_NE((uint32_t)kConsoleLoggingIn, CurrentConnection->savedState) << "the login completed";
  const ClientAtom* a = ClientMobByIndex(17);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(0, a->flags & (kAtomNew | kAtomUnplaced));
  Send(w.Begin(9).Long(18).Long(31).Byte(0).msg);
  EXPECT_EQ(17u, ClientPlayerMob) << "after the login another mob's appearance is only that";
}

TEST_F(AtomMsgTest, AppearanceListsAndFlicks) {
  // Referring to an unknown list makes a placeholder marked as wanted. Because it is in use before
  // its contents arrive, message 104 must also reference the appearances it brings.
  ClientRefAppearanceList(3);
  ClientAppearanceList* list = ClientAppearanceListByIndex(3);
  ASSERT_NE(nullptr, list);
  EXPECT_NE(0, list->flags & kAppearanceListWanted);
  Send(w.Begin(104).Long(3).Long(60).Long(61).msg);
  list = ClientAppearanceListByIndex(3);
  EXPECT_EQ(2, list->count);
  EXPECT_EQ(0, list->flags & (kAppearanceListWanted | kAppearanceListUnsent));
  EXPECT_NE(nullptr, ClientAppearanceByIndex(61)) << "a list in use references its appearances";

  // A flick is attached to a cell of the window, so the window must exist and cover cell (1, 2) on
  // level 0 before message 108 arrives.
  ASSERT_TRUE(ClientSetMapWindowSize(3, 3));
  ClientMap.windowX = ClientMap.windowY = 0;
  ClientMap.level = 0;
  Send(w.Begin(108).Byte(1).Long(4).Byte(1).Long(1 + 30 * 2).msg);   // icon 4 on cell (1, 2)
  EXPECT_NE(0xFFFFu, ClientCellAt(1, 2, 0)->flick);
  Send(w.Begin(108).Byte(1).Long(4).Byte(1).Long(1 + 30 * 2 + 900).msg);   // another level
  // Slots up to ClientFlickCount may be null, so the live flicks are counted one by one. The
  // result stays at 1, which shows that the flick on the other level, 900 cells further on, was
  // not kept.
  auto live = [] {
    int n = 0;
    for (uint32_t i = 0; i < ClientFlickCount(); i++) n += ClientFlickAt(i) != nullptr;
    return n;
  };
  EXPECT_EQ(1, live());
  Send(w.Begin(108).Byte(7).msg);
  EXPECT_EQ(1, live()) << "an unknown form ends the handler";

  // The window cells' lists are referenced: an unknown one is asked for.
  Send(w.Begin(102).Long(9).Long(0xFFFFFFFFu).Byte(7).Long(3).msg);
  ASSERT_NE(nullptr, ClientAppearanceListByIndex(9));
  EXPECT_NE(0, ClientAppearanceListByIndex(9)->flags & kAppearanceListWanted);
  // A run byte of 7 stands for eight more cells. With the first value that makes nine, the whole 3
  // by 3 window, so the last cell has list 9 and the trailing 3 is left unread.
  EXPECT_EQ(9u, ClientCellAt(2, 2, 0)->appearanceList);
}

}  // namespace
