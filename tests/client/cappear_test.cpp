// Appearances, verb placeholders and keyed appearances; images and their lists; the usage sweep
// and message 115.
#include <gtest/gtest.h>

#include <vector>

#include "libvorn/client/cappear.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/ctick.h"
#include "libvorn/net/netmsg.h"
#include "tests/testlib/headless_frontend.h"

namespace {

// One inner list per message 115, so tests can check both how many were sent and the order of the
// ids in them.
std::vector<std::vector<uint32_t>> sent115;

void Capture(NetMsg* msg) {
  if (msg->type != 115) return;
  std::vector<uint32_t> ids;
  // GetShortOrLong fills id and moves cur forward. The loop ends at the message's length or at a
  // read that fails, so a cut-off id is not recorded.
  uint32_t cur = 0, id = 0;
  while (cur < msg->length && msg->GetShortOrLong(id, ClientWideIds != 0, cur)) ids.push_back(id);
  sent115.push_back(ids);
}

class AppearanceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ClientEngineReset();
    sent115.clear();
    ClientSendCapture = Capture;
    ClientWideIds = 1;
    // The sweep frees appearances only from version 281 on, so tests of it need a version above
    // that; one test lowers it to show the boundary.
    setupVersion = 493;
  }
  void TearDown() override {
    ClientSendCapture = nullptr;
    ClientEngineReset();
  }

  // A defined appearance (as message 38 leaves it).
  static ClientAppearance* Defined(uint32_t id) {
    // Wanting an id makes the placeholder; clearing both state bits then makes it count as
    // received, with its other fields still at their defaults.
    ClientWantAppearance(id);
    ClientAppearance* a = ClientAppearanceByIndex(id);
    a->state &= (uint8_t)~(kAppearanceRequested | kAppearancePending);
    return a;
  }
  static void SetOverlays(ClientAppearance* a, std::vector<uint32_t> ids) {
    // The array is handed over to the appearance and no test frees it. An earlier array would
    // simply be overwritten, so this is called once per appearance.
    a->overlays = (uint32_t*)malloc(ids.size() * sizeof(uint32_t));
    for (size_t i = 0; i < ids.size(); i++) a->overlays[i] = ids[i];
    a->overlayCount = (uint16_t)ids.size();
  }
  // The keys of a list from its head on, checking the back links.
  static std::vector<uint32_t> Keys(uint32_t head) {
    std::vector<uint32_t> keys;
    // Links hold slots while the result holds keys. The head must have no previous slot, and each
    // later image must point back to the slot just visited, so a wrong unlink shows up even when
    // the keys read right.
    uint32_t prev = kClientNone;
    for (uint32_t slot = head; slot != kClientNone;) {
      ClientImage* image = ClientImageAt(slot);
      if (!image) break;
      EXPECT_EQ(prev, image->prev) << "back link of key " << image->key;
      keys.push_back(image->key);
      prev = slot;
      slot = image->next;
    }
    return keys;
  }
  // Ticks pass, so the grace period of everything made so far runs out.
  static void Age(uint32_t ticks) { ClientTickCount += ticks; }

  vorntest::HeadlessFrontEnd frontEnd;
};

using Ids = std::vector<uint32_t>;

TEST_F(AppearanceTest, AReferenceMakesAPendingPlaceholderOnce) {
  ClientStateDirty = 0;
  ClientWantAppearance(300);
  // The table grows in larger steps than one entry: id 300 gives a count of 512. Callers can't
  // take the count for the number of appearances in use.
  EXPECT_EQ(512u, ClientAppearanceTable.count);
  ClientAppearance* a = ClientAppearanceByIndex(300);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(kAppearanceRequested | kAppearancePending, a->state);
  EXPECT_EQ(kClientNone, a->icon);
  EXPECT_EQ(-1.0f, a->layer);
  EXPECT_EQ(kDirCountUnknown, a->dirCount);
  EXPECT_EQ(1, ClientStateDirty);
  ClientStateDirty = 0;
  // Wanting an existing entry clears its unreferenced bit but makes nothing new, so the state
  // isn't marked dirty a second time.
  a->state |= kAppearanceUnreferenced;
  ClientWantAppearance(300);
  EXPECT_EQ(a, ClientAppearanceByIndex(300));
  EXPECT_EQ(kAppearanceRequested | kAppearancePending, a->state);
  EXPECT_EQ(0, ClientStateDirty);
  ClientWantAppearance(kClientNone);
  EXPECT_EQ(512u, ClientAppearanceTable.count);
}

TEST_F(AppearanceTest, TextsFallBackWhileAnAppearanceIsPending) {
  ClientAppearance* old = Defined(1);
  old->name = strdup("lamp");
  old->description = strdup("a brass lamp");
  ClientWantAppearance(2);
  EXPECT_STREQ("lamp", ClientAppearanceName(2, 1));
  EXPECT_STREQ("a brass lamp", ClientAppearanceDesc(2, 1));
  ClientAppearance* now = ClientAppearanceByIndex(2);
  now->state &= (uint8_t)~kAppearancePending;
  EXPECT_STREQ("", ClientAppearanceName(2, 1)) << "a defined appearance keeps its own empty name";
  // Id 7 was never wanted and has no entry. The fallback holds for a pending entry, not for a
  // missing one, so the result is empty although appearance 1 has a name.
  EXPECT_STREQ("", ClientAppearanceName(7, 1));
  EXPECT_EQ(nullptr, ClientAppearanceScreenLoc(2, 1));
}

TEST_F(AppearanceTest, PendingAndShownAnswers) {
  EXPECT_EQ(0, ClientAppearancePending(kClientNone));
  // No appearance at all is not pending, but an id without an entry is.
  EXPECT_EQ(1, ClientAppearancePending(4000));
  ClientWantAppearance(3);
  EXPECT_EQ(1, ClientAppearancePending(3));
  Defined(4);
  EXPECT_EQ(0, ClientAppearancePending(4));
  ClientAtom* obj = ClientObjEntry(5, 1);
  obj->appearance = 3;
  obj->shownAppearance = 4;
  // The obj's new appearance 3 is still pending, so it goes on showing 4, the defined one, and
  // doesn't count as pending itself until that is taken away.
  EXPECT_EQ(4u, ClientShownAppearance(kCvObj, 5));
  EXPECT_EQ(ClientAppearanceByIndex(4), ClientObjAppearance(5));
  EXPECT_EQ(0, ClientObjAppearancePending(5));
  obj->shownAppearance = kClientNone;
  EXPECT_EQ(nullptr, ClientObjAppearance(5));
  EXPECT_EQ(1, ClientObjAppearancePending(5));
  EXPECT_EQ(0, ClientObjAppearancePending(kClientNone));
  EXPECT_EQ(kClientNone, ClientShownAppearance(kCvObj, 5));
  EXPECT_EQ(kClientNone, ClientShownAppearance(kCvMob, 5));
  EXPECT_EQ(1, ClientAreaAppearancePending(2));
  ClientSetAreaAppearance(2, 4);
  EXPECT_EQ(0, ClientAreaAppearancePending(2));
}

TEST_F(AppearanceTest, ChoosingBetweenAnAppearanceAndItsFallback) {
  ClientAppearance* defined = Defined(4);
  defined->flags = 0xC000;
  ClientWantAppearance(3);   // pending
  EXPECT_EQ(defined, ClientAppearanceOrFallback(3, 4));
  // The order of the two ids doesn't matter here: whichever is defined is chosen.
  EXPECT_EQ(defined, ClientAppearanceOrFallback(4, 3));
  EXPECT_EQ(nullptr, ClientAppearanceOrFallback(9, 5000));
  EXPECT_EQ(4u, ClientAppearanceIdOrFallback(3, 4));
  EXPECT_EQ(kClientNone, ClientAppearanceIdOrFallback(3, 9));
  ClientTickCount = 7;
  // The third argument is compared with the tick count: equal to the current tick, 7, it gives no
  // appearance; with 6 the fallback rule applies.
  EXPECT_EQ(kClientNone, ClientEffectiveAppearance(3, 4, 7));
  EXPECT_EQ(4u, ClientEffectiveAppearance(3, 4, 6));
  // With neither id defined this returns the first one, 3, whereas ClientAppearanceIdOrFallback
  // gives kClientNone in that case.
  EXPECT_EQ(3u, ClientEffectiveAppearance(3, 9, 6));
  EXPECT_EQ(0, ClientAppearanceHighPair(4, 3));   // (3 + 1) mod 4
  EXPECT_EQ(1, ClientAppearanceHighPair(9, 10));
  ClientObjEntry(2, 1);
  ClientAddImage(40, 4, kCvObj, 2);
  ASSERT_NE(nullptr, ClientImageById(40));
  EXPECT_EQ(4u, ClientImageById(40)->appearance);
  EXPECT_EQ(nullptr, ClientImageById(41));
  EXPECT_EQ(nullptr, ClientImageById(kClientNone));
  EXPECT_TRUE(ClientImageValue(ClientImageSlotOfKey(40)) == ObjValueRef(2));
  EXPECT_TRUE(ClientImageValue(77) == NullValueRef());
}

TEST_F(AppearanceTest, KeyedAppearancesAndVerbPlaceholders) {
  EXPECT_EQ(kCvNull, ClientKeyedAppearanceValue(8).type);
  ClientSetKeyedAppearance(8, 12);
  EXPECT_TRUE(ClientKeyedAppearanceValue(8) == AppearanceValueRef(12));
  // Setting a keyed appearance also makes the placeholder for the id it names, so the data will be
  // asked for.
  EXPECT_NE(nullptr, ClientAppearanceByIndex(12));
  ClientStateDirty = 0;
  ClientRefVerb(6);
  ClientVerb* v = ClientVerbByIndex(6);
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(6, v->id);
  EXPECT_EQ(kClientVerbPending, v->flags);
  EXPECT_EQ(nullptr, v->name);
  EXPECT_EQ(1, ClientStateDirty);
  ClientStateDirty = 0;
  ClientRefVerb(6);
  // 0xFFFF stands for no verb, so nothing is made. The verb table, unlike the appearance table, is
  // exactly long enough: id 6 gives a count of 7.
  ClientRefVerb(0xFFFF);
  EXPECT_EQ(0, ClientStateDirty);
  EXPECT_EQ(7u, ClientVerbTable.count);
}

TEST_F(AppearanceTest, ManyNewAppearancesRunTheSweepAtOnce) {
  // 500 new appearances only raise the counter; the 501st starts a sweep, which sets it back to 0.
  for (uint32_t id = 0; id < 500; id++) ClientWantAppearance(id);
  EXPECT_EQ(500u, ClientAppearancesSinceSweep);
  ClientWantAppearance(500);
  EXPECT_EQ(0u, ClientAppearancesSinceSweep);
  EXPECT_NE(nullptr, ClientAppearanceByIndex(500)) << "what was just made survives its own sweep";
}

// ---- images ----

TEST_F(AppearanceTest, ImagesKeepTheirOrderThroughAMoveAndBack) {
  ClientSetMobAppearance(1, 1, kClientNone);
  ClientSetMobAppearance(2, 1, kClientNone);
  ClientAddImage(10, 100, kCvMob, 1);
  ClientAddImage(11, 101, kCvMob, 1);
  EXPECT_EQ((Ids{10, 11}), Keys(ClientMobByIndex(1)->imageHead));
  float started = ClientImageAt(ClientImageSlotOfKey(10))->startTime;
  // The clock moves on so that an image that started again would show a different start time.
  ClientAnimClock += 5;
  ClientMoveImage(10, 100, kCvMob, 2);
  EXPECT_EQ((Ids{11}), Keys(ClientMobByIndex(1)->imageHead));
  EXPECT_EQ((Ids{10}), Keys(ClientMobByIndex(2)->imageHead));
  // An image keeps the order number from its creation, so key 10 returns to its place before 11
  // rather than to the end of the list.
  ClientMoveImage(10, 100, kCvMob, 1);
  EXPECT_EQ((Ids{10, 11}), Keys(ClientMobByIndex(1)->imageHead));
  EXPECT_EQ(started, ClientImageAt(ClientImageSlotOfKey(10))->startTime) << "same appearance, same start";
  ClientMoveImage(10, 102, kCvMob, 1);
  EXPECT_NE(started, ClientImageAt(ClientImageSlotOfKey(10))->startTime);
  ClientRemoveImage(10);
  // A second removal, and a move of key 77, which doesn't exist, must leave the lists as they are.
  ClientRemoveImage(10);
  ClientMoveImage(77, 1, kCvMob, 1);
  EXPECT_EQ((Ids{11}), Keys(ClientMobByIndex(1)->imageHead));
  ClientAddImage(12, 103, kCvMob, 1);   // reuses the freed slot, keeps the later order
  EXPECT_EQ((Ids{11, 12}), Keys(ClientMobByIndex(1)->imageHead));
}

TEST_F(AppearanceTest, ADeletedObjsImagesWaitForItInOrder) {
  ClientObjEntry(4, 1);
  for (uint32_t key : {20u, 21u, 22u}) ClientAddImage(key, 1, kCvObj, 4);
  ClientAddImage(30, 1, kCvObj, 9);   // its obj is not there yet
  EXPECT_EQ((Ids{30}), Keys(ClientOrphanImageHead));
  ClientDeleteObj(4);
  EXPECT_EQ(nullptr, ClientObjByIndex(4));
  EXPECT_EQ(1, ClientDeletionFlag);
  // Images 20 to 22 reach this list after 30 but were created earlier, so they are merged in
  // before it, not appended.
  EXPECT_EQ((Ids{20, 21, 22, 30}), Keys(ClientOrphanImageHead));
  // The new obj takes just the images that name it; 30 goes on waiting for obj 9.
  ClientObjEntry(4, 1);
  EXPECT_EQ((Ids{20, 21, 22}), Keys(ClientObjByIndex(4)->imageHead));
  EXPECT_EQ((Ids{30}), Keys(ClientOrphanImageHead));
  ClientObjEntry(9, 1);
  EXPECT_EQ((Ids{30}), Keys(ClientObjByIndex(9)->imageHead));
  EXPECT_EQ(kClientNone, ClientOrphanImageHead);
}

TEST_F(AppearanceTest, ADeletedMobsImagesJoinTheOrphansByOrderNumber) {
  // Order numbers 3 and 5 on the mob, 4 among the orphans: the orphans read 3, 4, 5.
  ClientSetMobAppearance(1, 1, kClientNone);
  for (uint32_t key = 0; key < 3; key++) ClientAddImage(90 + key, 1, kCvObj, 50);   // orders 0-2
  // Removing these images doesn't give their order numbers back, so the next ones get 3, 4 and 5,
  // the same as their keys.
  for (uint32_t key = 90; key < 93; key++) ClientRemoveImage(key);
  ClientAddImage(3, 1, kCvMob, 1);
  ClientAddImage(4, 1, kCvObj, 50);
  ClientAddImage(5, 1, kCvMob, 1);
  ClientDeleteMob(1);
  EXPECT_EQ((Ids{3, 4, 5}), Keys(ClientOrphanImageHead));
  EXPECT_EQ(1, ClientMapChanged);
  // The mob is gone, so this image joins the orphans at once.
  ClientAddImage(6, 1, kCvMob, 1);
  ClientRemoveImage(5);
  ClientAddImage(7, 1, kCvObj, 50);
  EXPECT_EQ((Ids{3, 4, 6, 7}), Keys(ClientOrphanImageHead));
  // The returning mob takes 3 and 6 out of the middle of the list, and 4 and 7 must be linked to
  // each other again.
  ClientSetMobAppearance(1, 1, kClientNone);
  EXPECT_EQ((Ids{3, 6}), Keys(ClientMobByIndex(1)->imageHead));
  EXPECT_EQ((Ids{4, 7}), Keys(ClientOrphanImageHead));
  ClientAddImage(8, 1, kCvObj, 50);
  ClientObjEntry(50, 1);
  EXPECT_EQ((Ids{4, 7, 8}), Keys(ClientObjByIndex(50)->imageHead));
  EXPECT_EQ(kClientNone, ClientOrphanImageHead);
}

TEST_F(AppearanceTest, TurfImagesAreGroupedByViewCellAndRecord) {
  ClientMap.mapWidth = ClientMap.mapHeight = 20;
  // A view 11 wide with its centre at 5 covers 0 to 10, so turf 3, 4 lies inside it and 15, 15
  // outside.
  ClientMap.drawWidth = ClientMap.drawHeight = 11;
  ClientMap.viewCenterX = ClientMap.viewCenterY = 5;
  ClientAddImage(2, 1, kCvTurf, PackTurfPos(3, 4));
  ClientAddImage(1, 1, kCvCell, 3 + 20 * 4);   // the same turf by map index, added later
  ClientAddImage(3, 1, kCvTurf, PackTurfPos(15, 15));
  EXPECT_TRUE(ClientTurfImagesRegroup);
  // A turf outside the view has no view cell, so its images hang on its cell record, which has to
  // exist before the regrouping.
  ClientCellRecord* far = ClientAddCellRecord(15, 15, 0);
  // Adding images only marks the groups as out of date; this call builds them. In a cell they
  // stand in the order of adding, 2 before 1, not by key.
  ClientRegroupTurfImages();
  EXPECT_FALSE(ClientTurfImagesRegroup);
  EXPECT_EQ((Ids{2, 1}), Keys(ClientTurfImageHead(3, 4)));
  EXPECT_EQ((Ids{3}), Keys(far->imageHead));
  EXPECT_EQ(kClientNone, ClientTurfImageHead(11, 0));
  ClientRemoveImage(2);
  EXPECT_EQ((Ids{1}), Keys(ClientTurfImageHead(3, 4)));
}

// ---- the sweep ----

TEST_F(AppearanceTest, TheSweepKeepsWhatIsReachableAndFreesTheRest) {
  // The obj shows 1; 1 overlays 2, which overlays 3. 40 more appearances nothing refers to.
  ClientAtom* obj = ClientObjEntry(1, 1);
  // A position puts the obj on the map, which makes it a root for the sweep. From it the marks
  // follow the overlays from 1 to 2 and on to 3.
  obj->x = obj->y = 0;
  SetOverlays(Defined(1), {2});
  SetOverlays(Defined(2), {3});
  Defined(3);
  obj->appearance = 1;
  for (uint32_t id = 10; id < 50; id++) Defined(id);
  Age(100);
  ClientSweepUnused();
  for (uint32_t id : {1u, 2u, 3u}) EXPECT_NE(nullptr, ClientAppearanceByIndex(id)) << id;
  for (uint32_t id = 10; id < 50; id++) EXPECT_EQ(nullptr, ClientAppearanceByIndex(id)) << id;
  ASSERT_EQ(1u, sent115.size());
  Ids expected;
  // Message 115 lists the freed ids from the highest to the lowest, 49 down to 10.
  for (uint32_t id = 49; id >= 10; id--) expected.push_back(id);
  EXPECT_EQ(expected, sent115[0]);
}

TEST_F(AppearanceTest, FewUnusedAppearancesOrOldWorldsKeepThem) {
  for (uint32_t id = 10; id < 42; id++) Defined(id);   // 32
  Age(100);
  ClientSweepUnused();
  EXPECT_NE(nullptr, ClientAppearanceByIndex(10));
  EXPECT_TRUE(sent115.empty());
  // 32 unused appearances are kept; this one makes 33, enough for a sweep to free them once the
  // version allows it.
  Defined(42);
  setupVersion = 280;
  Age(100);
  ClientSweepUnused();
  EXPECT_NE(nullptr, ClientAppearanceByIndex(10));
  EXPECT_TRUE(sent115.empty());
  setupVersion = 281;
  ClientSweepUnused();
  EXPECT_EQ(nullptr, ClientAppearanceByIndex(10));
  EXPECT_EQ(1u, sent115.size());
}

TEST_F(AppearanceTest, RecentAndFrontEndMarkedAppearancesSurvive) {
  for (uint32_t id = 10; id < 50; id++) Defined(id);
  frontEnd.markValues = {{kCvAppearance, 11}, {kCvObj, 3}};
  Age(19);   // 20 ticks of grace at 100 ms a tick
  ClientSweepUnused();
  EXPECT_TRUE(sent115.empty());
  // With the twentieth tick the grace period is over. Of the 40 appearances 39 are unused, more
  // than 32, and 11 stays because the front end names it.
  Age(1);
  ClientSweepUnused();
  EXPECT_NE(nullptr, ClientAppearanceByIndex(11));
  EXPECT_EQ(nullptr, ClientAppearanceByIndex(12));
  EXPECT_GE(frontEnd.Count("MarkInUse"), 1);
}

TEST_F(AppearanceTest, MoreThan32UnusedObjsAreDeleted) {
  for (uint32_t id = 0; id < 32; id++) ClientObjEntry(id, 1);
  ClientAtom* onMap = ClientObjEntry(40, 1);
  // The obj with a position is not among the unused, so the count stays at 32 in the first sweep
  // and reaches 33 with obj 32 in the second. No ticks pass here: unused objs have no grace
  // period.
  onMap->x = onMap->y = 1;
  ClientSweepUnused();
  EXPECT_NE(nullptr, ClientObjByIndex(0));
  ClientObjEntry(32, 1);
  ClientSweepUnused();
  for (uint32_t id = 0; id <= 32; id++) EXPECT_EQ(nullptr, ClientObjByIndex(id)) << id;
  EXPECT_NE(nullptr, ClientObjByIndex(40));
}

TEST_F(AppearanceTest, MarksAndTheClearOfEveryTable) {
  ClientWantAppearance(3);
  ClientAppearance* a = ClientAppearanceByIndex(3);
  ClientTickCount = 50;
  ClientMarkInUse(kCvAppearance, 3);
  EXPECT_TRUE(a->state & kAppearanceLive);
  EXPECT_EQ(50u, a->usedTick);
  ClientTickCount = 60;
  // The live bit is still set from the first mark, so this one changes nothing.
  ClientMarkInUse(kCvAppearance, 3);
  EXPECT_EQ(50u, a->usedTick) << "a second mark keeps the use tick";
  // Marking a mob that doesn't exist, or a text, must do nothing.
  ClientMarkInUse(kCvMob, 12345);
  ClientMarkInUse(kCvText, 3);
  ClientSetMobAppearance(2, 1, 3)->flags = 0;
  ClientMarkAllMobsNew();
  EXPECT_EQ(kAtomNew, ClientMobByIndex(2)->flags);
  a->state = 0;
  ClientMarkAllAppearancesRequested();
  EXPECT_EQ(kAppearanceRequested, a->state);
  ClientAddImage(1, 3, kCvMob, 2);
  ClientRefVerb(1);
  uint16_t effect = 0;
  ASSERT_NE(nullptr, ClientNewMovingEffect(&effect));
  ClientClearTables();
  EXPECT_EQ(0u, ClientMobTable.count);
  EXPECT_EQ(0u, ClientAppearanceTable.count);
  EXPECT_EQ(0u, ClientImageTable.count);
  EXPECT_EQ(0u, ClientVerbTable.count);
  EXPECT_EQ(0u, ClientMovingEffectTable.count);
  EXPECT_EQ(kClientNone, ClientImageSlotOfKey(1));
}

TEST_F(AppearanceTest, MovingEffectsReuseTheFirstEmptySlot) {
  // The ids start at 9 so that a call that left its output unset would be noticed.
  uint16_t a = 9, b = 9, c = 9;
  ClientMovingEffect* first = ClientNewMovingEffect(&a);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(2, first->dir);
  EXPECT_EQ(kClientNone, first->appearance);
  ClientNewMovingEffect(&b);
  EXPECT_EQ(0, a);
  EXPECT_EQ(1, b);
  ClientFreeMovingEffect(0);
  // The freed slot 0 is taken before the table grows, so the count stays at 2. An id can therefore
  // stand for a different effect later.
  ClientNewMovingEffect(&c);
  EXPECT_EQ(0, c);
  EXPECT_EQ(2u, ClientMovingEffectTable.count);
}

TEST_F(AppearanceTest, RemovingARangeOfAList) {
  ClientValueNode* head = nullptr;
  // The tail is the address of the link to fill, which is head itself while the list is empty, so
  // no special first case is needed.
  for (uint32_t i = 0; i < 5; i++) *ClientValueNodeTail(&head) = NewClientValueNode(ObjValueRef(i));
  // The arguments are a start position and a count: 1, 2 removes the nodes holding 1 and 2.
  RemoveListRange(&head, 1, 2);
  std::vector<uint32_t> left;
  for (ClientValueNode* n = head; n; n = n->next) left.push_back(n->value.datum);
  EXPECT_EQ((Ids{0, 3, 4}), left);
  // A count beyond the end stops at the end: from 0, 3, 4 only 4 goes. Removing from position 0
  // then changes head, which is why its address is passed.
  RemoveListRange(&head, 2, 10);
  RemoveListRange(&head, 0, 1);
  EXPECT_EQ(3u, head->value.datum);
  EXPECT_EQ(nullptr, head->next);
  FreeClientValueNodes(head);
}

}  // namespace
