// What the end of a client's New proc settles for a client that already owns its mob: the statobj
// falls back to the mob, the lazy eye is applied again when its box is set, and a dir other than
// north-up reaches the client.
#include <gtest/gtest.h>

#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/server/session/login.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "tests/testlib/miniworld.h"

namespace {

// Runs ClientNewCompleted for a client already tied to a mob, then reads the outcome from the
// client's record and the messages it was sent. The constructor links the two both ways, record to
// mob and mob to client index. Each test sets fields of the record, calls Complete and compares.
// Complete empties the sent list first, so DirMessages tells of the latest completion alone.
class ClientNewTest : public ::testing::Test {
protected:
  ClientNewTest() {
    client = world.clients.Connect("player");
    uint32_t id = world.NewMob();
    mob = MakeValue(id, kValMob);
    MobRecord* m = GetMob(id);
    m->ckey = Rec()->ckey;
    NoteMobCkey(id);
    m->clientIndex = client;
    AssignValue(&Rec()->mob, mob);
  }
  // Runs before the members are destroyed, so these values are cleared while world still exists.
  ~ClientNewTest() override {
    ClearValue(&Rec()->statObj);
    ClearValue(&Rec()->lazyEye);
    ClearValue(&Rec()->mob);
  }
  Link* Rec() { return world.clients.GetLink(client); }
  void Complete() {
    world.clients.sent.clear();
    // The client index travels inside the pointer argument itself, so nothing is pointed at and
    // nothing has to be freed.
    ClientNewCompleted(kNullValue, (void*)(uintptr_t)client);
  }
  std::vector<std::vector<uint8_t>> DirMessages() {
    std::vector<std::vector<uint8_t>> out;
    for (auto& s : world.clients.sent)
      if (s.type == 112) out.push_back(s.body);
    return out;
  }

  MiniWorld world;
  uint16_t client;
  Value mob;
};

TEST_F(ClientNewTest, AnEmptyStatObjBecomesTheMob) {
  uint32_t other = world.NewObj();
  struct Case {
    Value statObj;
    bool becomesMob;
  } cases[] = {{kNullValue, true},
               {MakeValue(0, kValErased), true},
               {MakeValue(AddString(""), kValText), true},
               {MakeFloatValue(0), true},
               {MakeFloatValue(1), false},
               {MakeValue(AddString("x"), kValText), false},
               {MakeValue(other, kValObj), false}};
  for (const Case& c : cases) {
    AssignValue(&Rec()->statObj, c.statObj);
    // Reset for each case, so that a set flag can only come from this completion and not from the
    // case before.
    Rec()->statObjChanged = 0;
    Complete();
    ASSERT_TRUE(Rec());
    EXPECT_TRUE(ValuesEqual(Rec()->statObj, c.becomesMob ? mob : c.statObj)) << c.statObj.type;
    EXPECT_EQ(c.becomesMob, Rec()->statObjChanged != 0) << c.statObj.type;
  }
}

TEST_F(ClientNewTest, TheLazyEyeIsAppliedAgainOnlyWithABox) {
  AssignValue(&Rec()->lazyEye, MakeValue(AddString("5x3"), kValText));
  Rec()->lazyBoxW = Rec()->lazyBoxH = 0;   // no box: left alone
  Complete();
  EXPECT_EQ(0, Rec()->lazyBoxW);
  EXPECT_EQ(0, Rec()->lazyBoxH);
  // A width of 1 with height 0 is already box enough: "5x3" is applied anew, giving 5 and 3, and
  // the old offset of 2 returns to 0.
  Rec()->lazyBoxW = 1;
  Rec()->lazyOffsetX = 2;
  Complete();
  EXPECT_EQ(5, Rec()->lazyBoxW);
  EXPECT_EQ(3, Rec()->lazyBoxH);
  EXPECT_EQ(0, Rec()->lazyOffsetX);
}

TEST_F(ClientNewTest, ADirOtherThanNorthIsSent) {
  Rec()->dir = 1;
  Complete();
  EXPECT_TRUE(DirMessages().empty());
  Rec()->dir = 4;
  Complete();
  EXPECT_EQ(DirMessages(), (std::vector<std::vector<uint8_t>>{{4}}));
}

}  // namespace
