// Verb definitions (flag forms, access levels, the alias flag), pushed files and profile results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/ctick.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/profileinfo.h"
#include "tests/testlib/headless_frontend.h"
#include "tests/testlib/servermsgwriter.h"

namespace {

using vorntest::ServerMsgWriter;

// Turns each profile line into text while the call runs, so a test can compare it afterwards
// without holding on to the caller's array. Only the latest result is kept.
struct ProfileFrontEnd : vorntest::HeadlessFrontEnd {
  void ProfileResults_CIO(uint8_t kind, const ProfileInfo* lines, uint32_t count) override {
    HeadlessFrontEnd::ProfileResults_CIO(kind, lines, count);
    got.clear();
    for (uint32_t i = 0; i < count; i++)
      got.push_back(std::string(lines[i].name) + "|" + std::to_string(lines[i].self) + "|" +
                    std::to_string(lines[i].calls));
  }
  std::vector<std::string> got;
};

class VerbMsgTest : public ::testing::Test {
protected:
  void SetUp() override {
    fe = new ProfileFrontEnd;
    setupVersion = 493;
  }
  void TearDown() override {
    delete fe;
    ClientEngineReset();
    setupVersion = 0;
    ResetDebugIOState();
  }
  // Builds message 17 with the flag bytes in the middle, as their number varies by form, and one
  // argument at the end: types 0x40, then options 3 and 4. The result refers to the fixture's
  // single writer, so it holds only until the next Begin.
  NetMsg& Verb(uint16_t id, const char* name, std::vector<uint8_t> flags) {
    w.Begin(17).Short(id).String(name).String("desc").String("Cat").Byte(1).Byte(2);
    w.Bytes(flags);
    return w.Byte(1).Long(0x40).Byte(3).Byte(4).msg;
  }
  ProfileFrontEnd* fe = nullptr;
  ServerMsgWriter w;
};

TEST_F(VerbMsgTest, FlagFormsGiveTheAccessLevel) {
  // In the long form the four bytes after 0x88 are the flags, low byte first: 01 02 00 00 gives
  // 0x201, and the 7 after them is the access level. In the one-byte forms the byte itself is the
  // flags; 0x08 alone sets the access level to 255, and 0x10 with it gives 1.
  struct {
    std::vector<uint8_t> flags;
    uint32_t wantFlags;
    uint8_t access;
  } cases[] = {
      {{0x88, 0x01, 0x02, 0x00, 0x00, 7}, 0x201, 7},   // the whole flags and the access level follow
      {{0x18}, 0x18, 1},
      {{0x08}, 0x08, 255},
      {{0x00}, 0x00, 42},                            // the access level as it was
  };
  uint16_t id = 3;
  for (auto& c : cases) {
    ClientVerb* v = ClientNewVerb(id);
    ASSERT_NE(nullptr, v);
    // A value that no other case expects, so the last case can tell a kept access level from a
    // written one.
    v->access = 42;
    ClientMessageDispatch(&Verb(id, "look", c.flags));
    // Looked up again by index, so the checks read the entry that the client holds after the
    // message.
    v = ClientVerbByIndex(id);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(c.wantFlags, v->flags) << id;
    EXPECT_EQ(c.access, v->access) << id;
    EXPECT_STREQ("look", v->name);
    ASSERT_EQ(1, v->args.count);
    EXPECT_EQ(0x40u, v->args.args[0].types);
    EXPECT_EQ(4, v->args.args[0].option2);
    id++;
  }
}

TEST_F(VerbMsgTest, HiddenVerbsLeaveTheAliasFlag) {
  ClientMessageDispatch(&Verb(1, ".click", {0x00}));
  ClientMessageDispatch(&Verb(2, "secret", {0x01}));
  EXPECT_EQ(0u, CurrentStatPanels->aliasFlag);
  ClientMessageDispatch(&Verb(3, "say", {0x20}));
  EXPECT_EQ(0u, CurrentStatPanels->aliasFlag);
  EXPECT_EQ(nullptr, ClientVerbByIndex(3)->category) << "flag 0x20 drops the category";
  // The one plain verb has to come last: the flag goes up here, and the earlier checks need it
  // still at 0.
  ClientMessageDispatch(&Verb(4, "say", {0x00}));
  EXPECT_EQ(1u, CurrentStatPanels->aliasFlag);
}

TEST_F(VerbMsgTest, PushedFileAtAPathIsRefused) {
  fe->forwardDebugLines = true;
  ClientDeferMessage(&w.RunFile(5, 0, "/etc/passwd"));
  ClientRunDeferredMessages();
  std::vector<std::string> errors = fe->Texts("ErrorText");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(0u, errors.back().find("BUG: ")) << errors.back();
}

TEST_F(VerbMsgTest, ProfileCountBeyondItsLinesReadsTheLinesThereAre) {
  // The count claims a million lines but the text has two, so the text sets the limit. Of the five
  // fields, the second is the self time and the last the calls.
  w.Begin(181).Byte(2).Long(1000000).String("/proc/a,0.5,1.0,2.0,12\n/proc/b,1.5,2,3,4");
  ClientMessageDispatch(&w.msg);
  EXPECT_EQ((std::vector<std::string>{"/proc/a|0.500000|12", "/proc/b|1.500000|4"}), fe->got);
  // The other way round, the count is the limit: two lines with a count of 1 give one result.
  w.Begin(181).Byte(2).Long(1).String("x,1,1,1,1\ny,2,2,2,2");
  ClientMessageDispatch(&w.msg);
  EXPECT_EQ(std::vector<std::string>{"x|1.000000|1"}, fe->got);
}

}  // namespace
