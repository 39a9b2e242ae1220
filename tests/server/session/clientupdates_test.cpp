// A graphical client's turn of the update pass: list differences of the inventory (message 10),
// the screen list (118), the staggering by the update period, the end-of-view notice (205), and
// resource lookups (119).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/net/msgids.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/clientsettings.h"
#include "libvorn/server/session/clientupdates.h"
#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/placement.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/valueset.h"
#include "tests/testlib/miniworld.h"

namespace {

class RecordingLinks : public FakeLinks {
public:
  void SentToClient(uint16_t index, const NetMsg* msg) override {
    (void)index;
    // The mob of these tests is on no turf: the map view's message 33 is the map view's tests'.
    if (msg->type == 33) return;
    sent.push_back({msg->type, std::string((const char*)msg->body, msg->length)});
  }
  bool HasUnsentOutput(uint16_t index) override { return (void)index, congested; }
  std::vector<uint16_t> Types(bool withAppearances = false) const {
    std::vector<uint16_t> t;
    for (auto& s : sent)
      if (withAppearances || s.first != kMsgAppearance) t.push_back(s.first);
    return t;
  }
  std::vector<std::pair<uint16_t, std::string>> sent;
  bool congested = false;
};

std::string U32(uint32_t v) { return std::string((const char*)&v, 4); }
std::string U16(uint16_t v) { return std::string((const char*)&v, 2); }

class UpdateTest : public ::testing::Test {
protected:
  UpdateTest() {
    InstalledSessionHooks = &links;
    client = links.Connect("player");
    mobId = world.NewMob();
    AssignValue(&Rec()->mob, MakeValue(mobId, kValMob));
    Rec()->viewSent = 1;
  }
  ~UpdateTest() override {
    ReleaseClientViewState(Rec());
    ClearValue(&Rec()->mob);
    InstalledSessionHooks = &world.clients;
  }
  Link* Rec() { return links.GetLink(client); }
  uint32_t Named(const char* name) {
    Appearance a;
    a.name = AddString(name);
    uint32_t id = InternAppearance(&a);
    return id;
  }
  uint32_t ObjIn(Value where, const char* name) {
    uint32_t obj = world.NewObj();
    AssignAppearanceId(&GetObj(obj)->appearance, Named(name));
    SetObjLoc(obj, where);
    return obj;
  }

  MiniWorld world;
  RecordingLinks links;
  uint16_t client;
  uint32_t mobId;
};

TEST_F(UpdateTest, ListDifferencesReportNewChangedAndRemovedEntries) {
  Value mob = MakeValue(mobId, kValMob);
  uint32_t a = ObjIn(mob, "a"), b = ObjIn(mob, "b");
  std::vector<ListEntry> list;
  ASSERT_TRUE(SyncObjList(&list, FirstObjInside(kValMob, mobId)));
  NetMsg m(kMsgInventory);
  WriteIdAppearanceDiff(client, &list, &m);
  uint32_t first = FirstObjInside(kValMob, mobId), second = NextObj(first);
  EXPECT_EQ(U16(0) + U16(2) + U32(first) + U32(ObjAppearance(first)) + U32(second) + U32(ObjAppearance(second)),
            std::string((const char*)m.body, m.length));
  EXPECT_EQ(2u, links.Types(true).size());   // both appearances went out before the list
  EXPECT_FALSE(SyncObjList(&list, FirstObjInside(kValMob, mobId)));

  SetObjLoc(b, TurfAt(1, 1, 0));              // b leaves: removed even with nothing else changed
  AssignAppearanceId(&GetObj(a)->appearance, Named("a2"));
  ASSERT_TRUE(SyncObjList(&list, FirstObjInside(kValMob, mobId)));
  m.Clear();
  WriteIdAppearanceDiff(client, &list, &m);
  EXPECT_EQ(U16(1) + U32(b) + U16(1) + U32(a) + U32(ObjAppearance(a)), std::string((const char*)m.body, m.length));
  EXPECT_EQ(1u, list.size());
  for (ListEntry& e : list) ReleaseAppearanceId(&e.appearance);
}

TEST_F(UpdateTest, PickingUpAnObjSendsTheInventoryOnAStatTurn) {
  uint32_t obj = ObjIn(TurfAt(2, 2, 0), "coin");
  UpdateGraphicalClient(client, 0);
  EXPECT_EQ(std::vector<uint16_t>{}, links.Types());
  SetObjLoc(obj, MakeValue(mobId, kValMob));
  UpdateGraphicalClient(client, 1);            // t = 1: no stat turn
  EXPECT_EQ(std::vector<uint16_t>{}, links.Types());
  UpdateGraphicalClient(client, 8);
  ASSERT_EQ(std::vector<uint16_t>{kMsgInventory}, links.Types());
  EXPECT_EQ(kMsgAppearance, links.sent[0].first);   // the coin's appearance first
  EXPECT_EQ(U16(0) + U16(1) + U32(obj) + U32(ObjAppearance(obj)) + U16(0) + U16(0), links.sent.back().second);
}

TEST_F(UpdateTest, ScreenObjectsArriveInMessage118AndLeaveByPosition) {
  uint32_t first = ObjIn(TurfAt(1, 1, 0), "first"), button = ObjIn(TurfAt(1, 1, 0), "button");
  AddScreenObject(MakeValue(first, kValObj), client);
  AddScreenObject(MakeValue(button, kValObj), client);
  UpdateGraphicalClient(client, 1);            // not a screen turn, but the list was marked changed
  ASSERT_EQ(std::vector<uint16_t>{kMsgScreenList}, links.Types());
  std::string body = links.sent.back().second;
  ASSERT_EQ(2 * (1 + 2 + 11), (int)body.size());
  EXPECT_EQ(2, body[0]);
  EXPECT_EQ(U16(14), body.substr(1, 2));        // where the next record starts
  EXPECT_EQ(2, body[14]);
  EXPECT_EQ(U16(28), body.substr(15, 2));
  links.sent.clear();
  RemoveScreenObject(MakeValue(button, kValObj), client);
  UpdateGraphicalClient(client, 1);
  ASSERT_EQ(std::vector<uint16_t>{kMsgScreenList}, links.Types());
  EXPECT_EQ(std::string("\x01", 1) + U16(9) + U32(1) + U16(1), links.sent.back().second);
  links.sent.clear();
  UpdateGraphicalClient(client, 16);           // a screen turn with nothing new sends nothing
  EXPECT_EQ(std::vector<uint16_t>{}, links.Types());
}

// A record that is reset (a reboot, a new login) lets go of its screen objects and its shown
// images: nothing of the old world stays listed, and the references go.
TEST_F(UpdateTest, AResetRecordLetsGoOfItsScreenAndItsImages) {
  uint32_t badge = ObjIn(TurfAt(1, 1, 0), "badge");
  int32_t refs = GetRefCount(kValObj, badge);
  AddScreenObject(MakeValue(badge, kValObj), client);
  AddClientImage(client, MakeValue(3, kValImage));
  EXPECT_EQ(refs + 1, GetRefCount(kValObj, badge));
  ResetClientRecord(client);
  EXPECT_EQ(refs, GetRefCount(kValObj, badge));
  EXPECT_FALSE(ValueSetContains(&Rec()->screen, MakeValue(badge, kValObj)));
  EXPECT_FALSE(ValueSetContains(&Rec()->images, MakeValue(3, kValImage)));
}

TEST_F(UpdateTest, TurnsAreStaggeredByThePeriodAnd205EndsATurnOnce) {
  Rec()->updatePeriod = 2;
  Rec()->viewSent = 0;
  UpdateGraphicalClient(client, 1);            // (0 + 1) mod 2: not this client's pass
  EXPECT_EQ(std::vector<uint16_t>{}, links.Types());
  UpdateGraphicalClient(client, 2);
  EXPECT_EQ(std::vector<uint16_t>{kMsgViewDone}, links.Types());
  UpdateGraphicalClient(client, 4);
  EXPECT_EQ(std::vector<uint16_t>{kMsgViewDone}, links.Types());
  EXPECT_EQ(1, Rec()->viewSent);
}

TEST_F(UpdateTest, ACongestedClientGetsNo205UntilItDrains) {
  Rec()->state = kClientInWorld;
  Rec()->viewSent = 0;
  links.congested = true;
  for (int i = 0; i < 20; ++i) UpdateClients();
  auto count205 = [&] {
    int n = 0;
    for (auto& m : links.sent) n += m.first == kMsgViewDone;
    return n;
  };
  EXPECT_EQ(0, count205());
  links.congested = false;
  UpdateClients();
  UpdateClients();
  EXPECT_EQ(1, count205());
}

// An image that goes away, or that world code takes out of the client's images, leaves the
// client's set at once; the client hears of it with its next update, newest first, once.
TEST_F(UpdateTest, RemovedImagesGoWithTheNextUpdateNewestFirst) {
  Rec()->state = kClientInWorld;
  for (uint32_t id : {5u, 9u}) AddClientImage(client, MakeValue(id, kValImage));
  ForgetImageInClients(5);
  ForgetImageInClients(6);             // never shown: nothing
  ListRemove(MakeValue(client, kValClientImages), MakeValue(9, kValImage));   // client.images -= I
  EXPECT_FALSE(ValueSetContains(&Rec()->images, MakeValue(5, kValImage)));
  EXPECT_TRUE(links.sent.empty());
  UpdateClients();
  std::vector<std::string> removals;
  for (auto& m : links.sent)
    if (m.first == 52) removals.push_back(m.second);
  EXPECT_EQ(removals, std::vector<std::string>{U32(9) + U32(5)});
  links.sent.clear();
  UpdateClients();
  for (auto& m : links.sent) EXPECT_NE(m.first, 52);
}

// A broadcast image state reaches exactly the clients shown the image, in client order, however
// they came by it and lost it, and a record that leaves lets go of its images.
TEST_F(UpdateTest, ImageStateReachesTheHoldersInClientOrder) {
  struct Hearing : RecordingLinks {
    void Delivered(uint16_t index, const BroadcastNote& note) override {
      if (note.type == 53) heard.push_back(index);
    }
    std::vector<uint16_t> heard;
  } hearing;
  InstalledSessionHooks = &hearing;
  uint16_t a = hearing.Connect("a"), b = hearing.Connect("b"), c = hearing.Connect("c");
  ASSERT_TRUE(a < b && b < c);
  uint32_t image = world.NewImage(), other = world.NewImage();
  auto heard = [&](uint32_t id) {
    hearing.heard.clear();
    BroadcastImage(id);
    return hearing.heard;
  };
  AddClientImage(c, MakeValue(image, kValImage));                                   // added last, heard in order
  ListAppend(MakeValue(a, kValClientImages), MakeValue(image, kValImage));           // client.images += I
  AddClientImage(b, MakeValue(image, kValImage));
  AddClientImage(b, MakeValue(image, kValImage));                                   // twice: still once
  AddClientImage(b, MakeValue(other, kValImage));
  EXPECT_EQ(heard(image), (std::vector<uint16_t>{a, b, c}));
  EXPECT_EQ(heard(other), (std::vector<uint16_t>{b}));
  ListRemove(MakeValue(b, kValClientImages), MakeValue(image, kValImage));           // client.images -= I
  EXPECT_EQ(heard(image), (std::vector<uint16_t>{a, c}));
  ReleaseClientViewState(hearing.GetLink(a));                                        // a leaves
  hearing.links[a].reset();
  EXPECT_EQ(heard(image), (std::vector<uint16_t>{c}));
  hearing.links[a] = std::make_unique<Link>();                                       // a new record in its slot
  EXPECT_EQ(heard(image), (std::vector<uint16_t>{c}));
  AddClientImage(a, MakeValue(image, kValImage));
  EXPECT_EQ(heard(image), (std::vector<uint16_t>{a, c}));
  ForgetImageInClients(image);
  EXPECT_EQ(heard(image), std::vector<uint16_t>{});
  EXPECT_EQ(heard(other), (std::vector<uint16_t>{b}));
  for (uint16_t i : {a, b, c}) ReleaseClientViewState(hearing.GetLink(i));
  InstalledSessionHooks = &links;
}

TEST_F(UpdateTest, ResourceLookupsAnswerEachNameWithItsIndex) {
  NetMsg m(kMsgResourceLookup);
  m.PutString("nothing.qzi");
  m.PutString("");
  HandleResourceLookup(&m, client);
  ASSERT_EQ(1u, links.sent.size());
  EXPECT_EQ(std::string("nothing.qzi\0", 12) + U32(0xFFFFFFFF) + std::string("\0", 1) + U32(0xFFFFFFFF),
            links.sent[0].second);
}

}  // namespace
