// The replies to a client's questions about objs (5, 61), areas (133) and its mob's group (25).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "tests/testlib/miniworld.h"

namespace {

// Records each message the session code sends as "index:type:body" with the raw body bytes, so a
// test can compare whole replies in the order they went out. The test installs it as the session
// hooks, asks its questions and clears the list between rounds.
class RecordingLinks : public FakeLinks {
public:
  void SentToClient(uint16_t index, const NetMsg* msg) override {
    sent.push_back(std::to_string(index) + ":" + std::to_string(msg->type) + ":" +
                   std::string((const char*)msg->body, msg->length));
  }
  std::vector<std::string> sent;
};

// The explicit length keeps zero bytes: 0x7777 is 77 77 00 00 on a little-endian machine, and a
// plain C string would end after two of them.
std::string U32(uint32_t v) { return std::string((const char*)&v, 4); }

TEST(ObjReplies, ObjsAreasAndGroups) {
  MiniWorld world;
  RecordingLinks links;
  InstalledSessionHooks = &links;
  uint16_t c = links.Connect("player");
  Appearance a;
  a.name = AddString("lamp");
  uint32_t lampLook = InternAppearance(&a);
  uint32_t lamp = world.NewObj(), plain = world.NewObj(), area = world.NewArea();
  AssignAppearanceId(&GetObj(lamp)->appearance, lampLook);

  SendObjInfo(c, plain);
  SendObjInfo(c, 0x7777);          // no such obj
  SendAreaInfo(c, area);
  SendAreaInfo(c, 0x6666);
  ASSERT_EQ(4u, links.sent.size());
  // An obj without an appearance still gets a full reply, with 0xFFFF as a 32-bit word in the
  // appearance's place.
  EXPECT_EQ("0:36:" + U32(plain) + U32(0xFFFF), links.sent[0]);
  EXPECT_EQ("0:111:" + U32(0x7777), links.sent[1]);
  EXPECT_EQ("0:134:" + U32(area) + U32(GetArea(area)->appearance), links.sent[2]);
  EXPECT_EQ("0:135:" + U32(0x6666), links.sent[3]);
  links.sent.clear();
  SendObjInfo(c, lamp);            // its appearance goes first
  ASSERT_EQ(2u, links.sent.size());
  // A find result of 0 means the entry starts with this prefix, so only the client and the type
  // are checked here, not the body.
  EXPECT_EQ(0u, links.sent[0].find("0:38:"));
  EXPECT_EQ("0:36:" + U32(lamp) + U32(lampLook), links.sent[1]);

  // The group goes to the client of the mob: members in the group list's order.
  uint32_t leader = world.NewMob(), m1 = world.NewMob(), m2 = world.NewMob();
  GetMob(leader)->clientIndex = c;
  // Each node goes in at the front, so adding m1 and then m2 leaves the list as m2, m1.
  for (uint32_t m : {m1, m2}) GetMob(leader)->idLists[0] = new IdListNode{m, GetMob(leader)->idLists[0]};
  links.sent.clear();
  SendMobGroup(c, MakeValue(leader, kValMob));
  ASSERT_EQ(1u, links.sent.size());
  EXPECT_EQ("0:24:" + U32(m2) + U32(m1), links.sent[0]);
  for (IdListNode* n = GetMob(leader)->idLists[0]; n;) {
    IdListNode* next = n->next;
    delete n;
    n = next;
  }
  GetMob(leader)->idLists[0] = nullptr;
  GetMob(leader)->clientIndex = 0xFFFF;
  // links is destroyed before world, so the hooks must point back at the world's own clients
  // before the scope ends.
  InstalledSessionHooks = &world.clients;
}

}  // namespace
