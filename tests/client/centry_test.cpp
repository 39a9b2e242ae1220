// Mob, obj and area entries: the tag rules, what stays shown while a new appearance is pending,
// the same-place test and where a thing is; and the setters of steps and directions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "libvorn/client/cappear.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/facade_services.h"

namespace {

// Calls the client's entry functions directly, with no server behind them, and reads back the
// fields they leave on mobs, objs and areas. State is global, so the engine is reset before and
// after each test, and tests set ClientTickCount, ClientMap or the id lists by hand to get known
// numbers. Defined supplies appearances that count as received, while an id that was merely asked
// for stands for one still pending. Keys turns an image list into a vector, so that a test can
// tell whether images hang on an entry or on the orphan list.
class EntryTest : public ::testing::Test {
protected:
  void SetUp() override { ClientEngineReset(); }
  void TearDown() override {
    // WhereAThingIs sets both of these globals, so they are put back here by hand before the
    // reset.
    ClientPlayerMob = kClientNone;
    ClientEyeValue = NullValueRef();
    ClientEngineReset();
  }
  static ClientAppearance* Defined(uint32_t id) {
    // ClientWantAppearance makes the entry and marks it as wanted. Clearing the requested and
    // pending bits afterwards makes it count as received without any message. The order matters,
    // because the lookup needs the entry to exist.
    ClientWantAppearance(id);
    ClientAppearance* a = ClientAppearanceByIndex(id);
    a->state &= (uint8_t)~(kAppearanceRequested | kAppearancePending);
    return a;
  }
  static std::vector<uint32_t> Keys(uint32_t head) {
    std::vector<uint32_t> keys;
    // The walk ends when ClientImageAt gives null for a slot, so an empty list yields an empty
    // vector. Keys come out in list order, which the comparisons rely on.
    for (uint32_t slot = head; ClientImage* image = ClientImageAt(slot); slot = image->next) keys.push_back(image->key);
    return keys;
  }
};

TEST_F(EntryTest, ANewTagReplacesAMobAndItsImagesComeBackOnlyToTheSamePlace) {
  ClientAtom* mob = ClientSetMobAppearance(1, 7, kClientNone);
  ASSERT_NE(nullptr, mob);
  EXPECT_EQ(7, mob->tag);
  EXPECT_EQ(kAtomNew | kAtomUnplaced, mob->flags);
  // A marker: if the entry is later replaced, x reads -1 again instead of 3.
  mob->x = 3;
  ClientAddImage(10, 1, kCvMob, 1);
  ClientAddImage(11, 1, kCvMob, 1);
  ClientAddImage(12, 1, kCvMob, 2);   // waits for mob 2
  EXPECT_EQ(mob, ClientSetMobAppearance(1, 0, kClientNone)) << "tag 0 keeps the entry";
  EXPECT_EQ(mob, ClientSetMobAppearance(1, 7, kClientNone));
  // Tag 8 differs from the stored 7, so mob 1 gets a fresh entry and images 10 and 11 move over to
  // it. From here on the test uses next, not mob.
  ClientAtom* next = ClientSetMobAppearance(1, 8, kClientNone);
  ASSERT_NE(nullptr, next);
  EXPECT_EQ(8, next->tag);
  EXPECT_EQ(-1, next->x) << "a fresh entry";
  EXPECT_EQ((std::vector<uint32_t>{10, 11}), Keys(next->imageHead));
  // Image 12 names mob 2, which has no entry, so replacing mob 1 must leave it waiting on the
  // orphan list.
  EXPECT_EQ((std::vector<uint32_t>{12}), Keys(ClientOrphanImageHead));
  // Tag 0 also matches from the other side: an entry made with 0 is kept when 5 arrives, and the
  // same pointer then carries tag 5.
  ClientAtom* untagged = ClientSetMobAppearance(3, 0, kClientNone);
  EXPECT_EQ(untagged, ClientSetMobAppearance(3, 5, kClientNone));
  EXPECT_EQ(5, untagged->tag) << "an untagged entry takes the tag";
}

TEST_F(EntryTest, WhatStaysShownWhileANewAppearanceIsPending) {
  Defined(4);
  ClientTickCount = 10;
  ClientAtom* mob = ClientSetMobAppearance(1, 1, 4);
  EXPECT_EQ(10u, mob->changeTick);
  ClientTickCount = 11;
  // Appearance 4 is known and 5 is not, so 4 stays on show while 5 is pending. The change is still
  // stamped with tick 11 at once.
  ClientSetMobAppearance(1, 1, 5);
  EXPECT_EQ(4u, mob->shownAppearance);
  EXPECT_EQ(11u, mob->changeTick);
  EXPECT_NE(nullptr, ClientAppearanceByIndex(5)) << "the new appearance is asked for";
  // A mob that moved this tick shows nothing old.
  Defined(5);
  ClientTickCount = 12;
  // With moveTick equal to the current tick 12, the change from 5 to 6 must drop the shown
  // appearance, although 5 is known by now.
  mob->moveTick = 12;
  ClientSetMobAppearance(1, 1, 6);
  EXPECT_EQ(kClientNone, mob->shownAppearance);
  ClientTickCount = 13;
  // Tick 13 repeats appearance 6, so changeTick has to stay at 12.
  ClientSetMobAppearance(1, 1, 6);
  EXPECT_EQ(12u, mob->changeTick) << "the same appearance is no change";
}

TEST_F(EntryTest, PlacingAndEnsuringEntries) {
  // Cleared first, so that the 0x40 bit checked below can come only from placing the obj.
  ClientRefreshFlags = 0;
  ClientPlaceObj(2, 1, 9);
  ClientAtom* obj = ClientObjByIndex(2);
  ASSERT_NE(nullptr, obj);
  EXPECT_EQ(9u, obj->appearance);
  // An entry that merely gets an appearance keeps both bits, as the first test shows for a mob;
  // placing one clears them.
  EXPECT_EQ(0, obj->flags & (kAtomNew | kAtomUnplaced));
  EXPECT_EQ(0x40, ClientRefreshFlags & 0x40);
  EXPECT_NE(nullptr, ClientAppearanceByIndex(9));
  // An obj id of kClientNone is refused before its appearance is looked at, so 10 is never asked
  // for.
  ClientPlaceObj(kClientNone, 1, 10);
  EXPECT_EQ(nullptr, ClientAppearanceByIndex(10));

  ClientStateDirty = 0;
  // Tag 0 accepts the entry with tag 1, so nothing is created and the dirty flag stays 0.
  ClientEnsureObj(2, 0, false);
  EXPECT_EQ(obj, ClientObjByIndex(2));
  EXPECT_EQ(0, ClientStateDirty);
  // Tag 3 does not match the stored 1. With true as the last argument the old entry is dropped and
  // none takes its place; the next call, with false, creates one with tag 3. The dirty flag is
  // read only after both calls.
  ClientEnsureObj(2, 3, true);
  EXPECT_EQ(nullptr, ClientObjByIndex(2)) << "another tag drops the entry";
  ClientEnsureObj(2, 3, false);
  ASSERT_NE(nullptr, ClientObjByIndex(2));
  EXPECT_EQ(3, ClientObjByIndex(2)->tag);
  EXPECT_EQ(1, ClientStateDirty);
  ClientEnsureMob(4, 2, false);
  EXPECT_EQ(kClientNone, ClientMobByIndex(4)->appearance);
  ClientMobByIndex(4)->x = 5;
  // Renewing puts mob 4 back to a fresh state: its tag goes from 2 to 0 and x from 5 to -1. The
  // entry is looked up again each time, as an older pointer might not outlive the renewal.
  ClientRenewMob(4);
  EXPECT_EQ(0, ClientMobByIndex(4)->tag);
  EXPECT_EQ(-1, ClientMobByIndex(4)->x);

  ClientPlaceArea(6, 9);
  ClientArea* area = ClientAreaByIndex(6);
  ASSERT_NE(nullptr, area);
  EXPECT_EQ(9u, area->appearance);
  EXPECT_EQ(0u, area->flags & 3);
  // Placing the area left both low flag bits clear; taking its appearance away sets both.
  ClientSetAreaAppearance(6, kClientNone);
  EXPECT_EQ(3u, area->flags & 3);
  ClientStateDirty = 0;
  // Area 6 exists, so ensuring it is no change. Area 7 does not, so it is created and the state
  // becomes dirty.
  ClientEnsureArea(6);
  EXPECT_EQ(0, ClientStateDirty);
  ClientEnsureArea(7);
  EXPECT_NE(nullptr, ClientAreaByIndex(7));
  EXPECT_EQ(1, ClientStateDirty);
  ClientAddImage(1, 9, kCvArea, 7);
  // Freeing an area does not free its images: image 1 goes back to the orphan list to wait for
  // area 7.
  ClientFreeArea(7);
  EXPECT_EQ(nullptr, ClientAreaByIndex(7));
  EXPECT_EQ((std::vector<uint32_t>{1}), Keys(ClientOrphanImageHead));
}

TEST_F(EntryTest, TurfsByPositionAndByCellIndexAreTheSamePlace) {
  ClientMap.mapWidth = ClientMap.mapHeight = 10;
  ClientMap.level = 2;
  // A cell index counts x first, then y, then level, from zero: 4 + 10 * (5 + 10 * 2) = 254. The
  // packed position holds no level, so it is taken to be on ClientMap.level.
  const uint32_t pos = PackTurfPos(4, 5), cell = 4 + 10 * (5 + 10 * 2);
  struct Case {
    uint8_t ta;
    uint32_t da;
    uint8_t tb;
    uint32_t db;
    bool same;
  };
  // Cell 255 is one step east of the position, and cell 154 is the same x and y one level down. In
  // the last row the numbers agree but the types differ, which is not the same place.
  const Case cases[] = {
      {kCvTurf, pos, kCvCell, cell, true},
      {kCvCell, cell, kCvTurf, pos, true},
      {kCvTurf, pos, kCvCell, cell + 1, false},
      {kCvTurf, pos, kCvCell, cell - 100, false},   // level 1
      {kCvMob, 3, kCvMob, 3, true},
      {kCvMob, 3, kCvObj, 3, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.same, ClientRefsSamePlace(c.ta, c.da, c.tb, c.db)) << (int)c.ta << " " << c.da << " " << (int)c.tb;
  // The same position now means cell 4 + 10 * (5 + 10 * 1) = 154, so 254 no longer matches.
  ClientMap.level = 1;
  EXPECT_FALSE(ClientRefsSamePlace(kCvTurf, pos, kCvCell, cell));
  // Cell 154 would match on this level, but without a map width a cell index cannot be turned into
  // a position, so the answer is false.
  ClientMap.mapWidth = 0;
  EXPECT_FALSE(ClientRefsSamePlace(kCvTurf, pos, kCvCell, cell - 100));
}

TEST_F(EntryTest, WhereAThingIs) {
  ClientMap.mapWidth = ClientMap.mapHeight = 10;
  ClientAtom* onMap = ClientObjEntry(1, 1);
  onMap->x = 2;
  onMap->y = 3;
  EXPECT_TRUE(ClientRefLocation(kCvObj, 1) == TurfValueRef(PackTurfPos(2, 3)));
  // Obj 2 has an entry but no position, so its location comes from the inventory list. That leads
  // to the player's mob, and to null while no mob is known.
  ClientObjEntry(2, 1);
  ClientIdLists[kIdListInventory].Add(2);
  EXPECT_TRUE(ClientRefLocation(kCvObj, 2) == NullValueRef()) << "no player's mob yet";
  ClientPlayerMob = 8;
  EXPECT_TRUE(ClientRefLocation(kCvObj, 2) == ClientValueRef(8));
  ClientEyeValue = AreaValueRef(4);
  // Obj 5 has no entry at all; being in the eye's contents is enough to place it where the eye is.
  ClientIdLists[kIdListEyeObjs].Add(5);
  EXPECT_TRUE(ClientRefLocation(kCvObj, 5) == AreaValueRef(4)) << "missing, but in the eye's contents";
  EXPECT_TRUE(ClientRefLocation(kCvTurf, PackTurfPos(1, 1)) == AreaValueRef(4));
  EXPECT_TRUE(ClientRefLocation(kCvCell, 7) == AreaValueRef(4));
  // A level holds 10 * 10 = 100 cells, so 7 is on level 0 and 700 on level 7. A thing that can't
  // be located gives its own type with kClientNone, which differs from the null value.
  EXPECT_TRUE(ClientRefLocation(kCvCell, 700) == MakeClientValue(kCvCell, kClientNone)) << "another level";
  EXPECT_TRUE(ClientRefLocation(kCvObj, 6) == MakeClientValue(kCvObj, kClientNone));
  EXPECT_TRUE(ClientRefLocation(MakeClientValue(kCvObj, 2)) == ClientValueRef(8)) << "the facade's form";
  ClientValueNode* list = NewClientValueNode(TurfValueRef(PackTurfPos(3, 0)));
  // Cell 3 on level 0 is x 3, y 0, so the list's turf matches it through the same-place rule
  // although the types differ.
  EXPECT_TRUE(ClientListHasPlace(list, kCvCell, 3));
  EXPECT_FALSE(ClientListHasPlace(list, kCvCell, 4));
  FreeClientValueNodes(list);
}

TEST_F(EntryTest, AMobIsShownByItsAppearancesName) {
  ClientAppearance* named = Defined(3);
  named->name = strdup("Alice");
  ClientSetMobAppearance(8, 1, 3);
  ClientSetMobAppearance(9, 1, 4);
  EXPECT_STREQ("Alice", ClientMobDisplayName(8));
  EXPECT_EQ(nullptr, ClientMobDisplayName(9)) << "an appearance not yet known";
  EXPECT_EQ(nullptr, ClientMobDisplayName(10)) << "a mob the client never saw";
}

TEST_F(EntryTest, SteppingTwiceKeepsOnlyTheLastPreviousStep) {
  ClientAtom* mob = ClientSetMobAppearance(1, 1, kClientNone);
  ClientTickCount = 4;
  ClientStepMob(1, 3, 4);
  // Both steps fall in tick 4. The second moves (3, 4) into the previous step, and moveTick
  // becomes 5, one past the current tick.
  ClientStepMob(1, 5, 6);
  EXPECT_EQ(5, mob->stepX);
  EXPECT_EQ(6, mob->stepY);
  EXPECT_EQ(3, mob->prevStepX);
  EXPECT_EQ(4, mob->prevStepY);
  EXPECT_EQ(5u, mob->moveTick);
  // Steps for no mob or for an unknown obj must be ignored without harm.
  ClientStepMob(kClientNone, 1, 1);
  ClientStepObj(1, 1, 1);   // no such obj
  ClientSetMobBounds(1, -1, 0, 32, 32);
  EXPECT_EQ(-1, mob->boundX);
  ClientSetObjOffsets(1, 1, 2, 3);
  ClientSetMobOffsets(1, 1, 2, 3);
  EXPECT_EQ(3, mob->offsetZ);
}

TEST_F(EntryTest, ATurnStopsOrKeepsAGlide) {
  struct Case {
    const char* what;
    uint8_t shownDir, dir;
    uint8_t dirCount;      // of the current appearance's icon
    uint32_t shownFlags;   // of the shown appearance
    bool keeps;
  };
  // Directions are bit sets: 2 & 1 is 0, so nothing is shared, while 6 & 4 is 4, so east is. A
  // shared direction keeps the glide with 4 or unknown directions, but with 8 only the very same
  // direction does. Flag 0x4000 puts 1 into bits 14-15, the movement mode, and that overrides the
  // rest.
  const Case cases[] = {
      {"south to north shares no direction", 2, 1, 4, 0, false},
      {"south-east to east on a 4-direction icon", 6, 4, 4, 0, true},
      {"south-east to east on an 8-direction icon", 6, 4, 8, 0, false},
      {"direction count not known yet", 6, 4, kDirCountUnknown, 0, true},
      {"the shown direction again", 4, 4, 8, 0, true},
      {"movement mode 1 never stops", 2, 1, 8, 0x4000, true},
  };
  for (const Case& c : cases) {
    // Each row uses mob 1 and appearance 3 again, so the entries of the row before must go first.
    ClientEngineReset();
    ClientAppearance* a = Defined(3);
    a->dirCount = c.dirCount;
    a->flags = c.shownFlags;
    ClientAtom* mob = ClientSetMobAppearance(1, 1, 3);
    mob->shownDir = c.shownDir;
    mob->glideX = -32;
    // A marker: a stopped glide overwrites 9 with 1, the tick after the current one, and a kept
    // glide leaves it alone.
    mob->moveTick = 9;
    ClientSetMobDir(1, c.dir);
    EXPECT_EQ(c.dir, mob->dir) << c.what;
    EXPECT_EQ(c.keeps ? -32 : 0, mob->glideX) << c.what;
    EXPECT_EQ(c.keeps ? 9u : 1u, mob->moveTick) << c.what;
  }
  // A composed picture counts as eight directions.
  ClientEngineReset();
  ClientAppearance* a = Defined(3);
  a->overlays = (uint32_t*)malloc(sizeof(uint32_t));
  a->overlays[0] = 4;
  a->overlayCount = 1;
  ClientAtom* obj = ClientObjEntry(1, 1);
  obj->appearance = 3;
  obj->shownDir = 6;
  obj->glideX = 5;
  // South-east to east would keep the glide on a 4-direction icon. The overlay makes the picture
  // count as composed, so the call stores 8 as the direction count and the glide stops.
  ClientSetObjDir(1, 4);
  EXPECT_EQ(8, a->dirCount);
  EXPECT_EQ(0, obj->glideX);
  ClientSetViewDir(5);
  EXPECT_EQ(5, ClientEyeDir);
}

}  // namespace
