/*
 * Reads and writes the built-in variables of the world and of a client by name id, and checks what
 * comes back, what lands in the world record or the player's link, and which runtime errors are
 * raised. The calls go through ReadBuiltinVar and WriteBuiltinVar against a MiniWorld, whose fake
 * links record the messages a player would get. Errors() empties the error list as it reads it, so
 * a check sees what was raised since the previous call. WorldTick, Life() and View() are reached
 * as globals, so tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/loader.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/server/world/worldcheck.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

const Value kWorld{kValWorld, {0, 0, 0}, 0};

class WorldVarsTest : public ::testing::Test {
protected:
  WorldVarsTest() { AllocateList(0); }
  // View() is reached outside the fixture and would carry its contents into the next test. The
  // destructor's body runs before the member w is destroyed, so the reset happens while the
  // MiniWorld still exists.
  ~WorldVarsTest() override { View() = WorldView(); }
  Value Text(const char* s) { return MakeValue(w.Text(s), kValText); }
  // A value that is no text comes out as its type number in angle brackets, so a failed comparison
  // shows what arrived instead of looking up a string id that isn't one.
  std::string Str(const Value& v) { return v.type == kValText ? GetStringText(v.data) : "<" + std::to_string(v.type) + ">"; }
  // The -999 matches none of the numbers expected here, so a null or a text fails the comparison
  // instead of passing as 0.
  float N(const Value& v) { return v.type == kValNumber ? ValueNumber(v) : -999.0f; }
  // Two errors "a" and "b" come back as "a|b". The list is cleared on the way, so a second call
  // gives "" until something new is raised.
  std::string Errors() {
    std::string e;
    for (const std::string& s : w.procs.runtimeErrors) e += (e.empty() ? "" : "|") + s;
    w.procs.runtimeErrors.clear();
    return e;
  }
  MiniWorld w;
};

// Equal sides read as one number, 32; unequal ones as text, "32x64".
TEST_F(WorldVarsTest, IconSizeHubPasswordAndReadOnlyNames) {
  WorldRecord* r = EnsureWorldRecord();
  r->iconWidth = r->iconHeight = 32;
  EXPECT_EQ(32.0f, N(ReadBuiltinVar(kWorld, kPredefIconSize)));
  r->iconHeight = 64;
  EXPECT_EQ("32x64", Str(ReadBuiltinVar(kWorld, kPredefIconSize)));
  // The hub password is kept hashed and read as the MD5 of what is kept.
  WriteBuiltinVar(kWorld, kPredefHubPassword, Text("secret"));
  uint32_t stored = r->hubPassword;
  // 0xFFFF is the id for no text, so this has to hold before the kept text is looked up.
  ASSERT_NE(0xFFFFu, stored);
  EXPECT_EQ('X', GetStringText(stored)[0]);
  std::string read = Str(ReadBuiltinVar(kWorld, kPredefHubPassword));
  EXPECT_EQ(32u, read.size());
  for (char c : read) EXPECT_TRUE(isxdigit((unsigned char)c)) << read;
  EXPECT_EQ(std::string::npos, read.find("secret"));
  EXPECT_NE(read, GetStringText(stored));
  WriteBuiltinVar(kWorld, kPredefHubPassword, Text("secret"));
  // Compares string ids, not characters: the same password must lead to the same kept text and so
  // to the same entry of the string table.
  EXPECT_EQ(stored, r->hubPassword);
  WriteBuiltinVar(kWorld, kPredefHubPassword, Text("other"));
  EXPECT_NE(stored, r->hubPassword);
  // Names without a writer are ignored, read-only names refused, executor not readable.
  WriteBuiltinVar(kWorld, kPredefUrl, Text("qorva://elsewhere"));
  // Neither of these two writes raises anything, unlike icon_size below, which reports the
  // refusal.
  WriteBuiltinVar(kWorld, kPredefView, MakeFloatValue(9));
  EXPECT_EQ("", Errors());
  WriteBuiltinVar(kWorld, kPredefIconSize, MakeFloatValue(16));
  EXPECT_EQ("Cannot write to world.icon_size.", Errors());
  ReadBuiltinVar(kWorld, kPredefExecutor);
  EXPECT_EQ("Cannot read from world.executor.", Errors());
  EXPECT_EQ(493.0f, N(ReadBuiltinVar(kWorld, kPredefQorvaVersion)));
  EXPECT_EQ("UNIX", Str(ReadBuiltinVar(kWorld, kPredefSystemType)));
  EXPECT_EQ(10.0f, N(ReadBuiltinVar(kWorld, kPredefMaxx)));
  EXPECT_TRUE(IsNullValue(ReadBuiltinVar(kWorld, w.Text("nosuch"))));
}

// World time is the tick count times the lag. Going from lag 1 to 2 at tick 50 must rescale the
// count to 25, since 25 x 2 still reads 50; without that, time would jump to 100. Fps is 10
// divided by the lag: 2 gives 5, and writing 20 gives 0.5.
TEST_F(WorldVarsTest, TickLagKeepsWorldTimeAndGivesFps) {
  WriteBuiltinVar(kWorld, kPredefTickLag, MakeFloatValue(1));
  WorldTick = 50;
  EXPECT_EQ(50.0f, N(ReadBuiltinVar(kWorld, kPredefTime)));
  WriteBuiltinVar(kWorld, kPredefTickLag, MakeFloatValue(2));
  EXPECT_EQ(2.0f, N(ReadBuiltinVar(kWorld, kPredefTickLag)));
  EXPECT_EQ(50.0f, N(ReadBuiltinVar(kWorld, kPredefTime)));
  EXPECT_EQ(5.0f, N(ReadBuiltinVar(kWorld, kPredefFps)));
  // Zero, a negative number and a text all fall back to a lag of 1, which keeps the division by
  // the lag defined.
  for (Value zero : {MakeFloatValue(0), MakeFloatValue(-3), Text("x")}) {
    WriteBuiltinVar(kWorld, kPredefTickLag, zero);
    EXPECT_EQ(1.0f, N(ReadBuiltinVar(kWorld, kPredefTickLag)));
  }
  WriteBuiltinVar(kWorld, kPredefFps, MakeFloatValue(0));
  EXPECT_EQ(1.0f, N(ReadBuiltinVar(kWorld, kPredefTickLag)));
  WriteBuiltinVar(kWorld, kPredefFps, MakeFloatValue(20));
  EXPECT_NEAR(0.5f, N(ReadBuiltinVar(kWorld, kPredefTickLag)), 1e-6);
  // The rescale of a large count stays within 32 bits.
  WriteBuiltinVar(kWorld, kPredefTickLag, MakeFloatValue(100));
  // Going from lag 100 to 0.01 multiplies the count by about 10000. 0xF0000000 is some 4.03
  // billion, so the result is far past 32 bits and has to stop at the largest value, not wrap
  // round to a small one.
  WorldTick = 0xF0000000u;
  WriteBuiltinVar(kWorld, kPredefTickLag, MakeFloatValue(0.01f));
  EXPECT_EQ(0xFFFFFFFFu, WorldTick);
  WorldTick = 0;
  EXPECT_EQ("", Errors());
}

TEST_F(WorldVarsTest, ClientViewsControlFreakAndReadOnlyNames) {
  uint16_t c = w.clients.Connect("player");
  Value client = MakeValue(c, kValClient);
  Link* link = GetLink(c);
  ASSERT_NE(nullptr, link);
  EnsureWorldRecord()->control_freak = 3;
  // -1 marks a link that has no setting of its own yet. The first read copies the world's 3 into
  // it, so the later change of the world to 5 doesn't reach this client.
  EXPECT_EQ(-1, link->controlFreak);
  EXPECT_EQ(3.0f, N(ReadBuiltinVar(client, kPredefControlFreak)));
  EXPECT_EQ(3, link->controlFreak);   // stored at the first read
  EnsureWorldRecord()->control_freak = 5;
  EXPECT_EQ(3.0f, N(ReadBuiltinVar(client, kPredefControlFreak)));
  // A number n gives 2n + 1 on both sides, so 3 becomes 7x7, while -1 ends at 0x0. The rows depend
  // on their order: "wide" is refused and must leave the 11x7 of the row before it.
  struct View {
    Value v;
    int w, h;
    const char* error;
  } views[] = {{MakeFloatValue(3), 7, 7, ""}, {MakeFloatValue(-1), 0, 0, ""}, {Text("11x7"), 11, 7, ""},
               {Text("wide"), 11, 7, "invalid view size"}};
  for (const View& v : views) {
    WriteBuiltinVar(client, kPredefView, v.v);
    EXPECT_EQ(v.error, Errors());
    EXPECT_EQ(v.w, GetLink(c)->viewW) << Str(v.v);
    EXPECT_EQ(v.h, GetLink(c)->viewH) << Str(v.v);
  }
  for (uint32_t var : {kPredefType, kPredefAddress, kPredefConnection, kPredefQorvaVersion, kPredefVirtualEye}) {
    WriteBuiltinVar(client, var, MakeFloatValue(1));
    // The name ids are string ids too, so the expected message can be built from the id itself.
    EXPECT_EQ("Cannot write to client." + std::string(GetStringText(var)) + ".", Errors());
  }
  WriteBuiltinVar(client, kPredefCommandText, Text("say "));
  EXPECT_EQ("say ", Str(ReadBuiltinVar(client, kPredefCommandText)));
  // A key that is no text counts as none.
  WriteBuiltinVar(client, kPredefKey, MakeFloatValue(77));
  EXPECT_TRUE(IsNullValue(ReadBuiltinVar(client, kPredefKey)));
  // One client is connected, so number 40 belongs to nobody; the read must raise an error instead
  // of following a missing link.
  ReadBuiltinVar(MakeValue(40, kValClient), kPredefKey);
  EXPECT_EQ("QORVA Error: bad client", Errors());
  WriteBuiltinVar(client, kPredefCommandText, kNullValue);
}

TEST_F(WorldVarsTest, LoadUrlAddressAndTheHubFieldsCheck) {
  WorldRecord* r = EnsureWorldRecord();
  Life().cpu = 37;
  EXPECT_EQ(37.0f, N(ReadBuiltinVar(kWorld, kPredefCpu)));
  Life().cpu = 0;
  // In CGI mode the url is the running script's; otherwise none while no port is open.
  EnvGuard env;
  env.Set("SERVER_NAME", "example.org");
  env.Set("SERVER_PORT", "8080");
  env.Set("SCRIPT_NAME", "/cgi/world");
  env.Set("PATH_INFO", "/here");
  env.Set("QUERY_STRING", "a=1");
  Life().cgi = true;
  // The url is joined from server name, port, script name and path info. The query string is set
  // as well, to show that it stays out.
  EXPECT_EQ("http://example.org:8080/cgi/world/here", Str(ReadBuiltinVar(kWorld, kPredefUrl)));
  Life().cgi = false;
  EXPECT_TRUE(IsNullValue(ReadBuiltinVar(kWorld, kPredefUrl)));
  // A stored address is read as stored; without one the sockets' local address is stored first.
  WriteBuiltinVar(kWorld, kPredefAddress, Text("10.1.2.3"));
  EXPECT_EQ("10.1.2.3", Str(ReadBuiltinVar(kWorld, kPredefAddress)));
  WriteBuiltinVar(kWorld, kPredefAddress, kNullValue);
  Value local = ReadBuiltinVar(kWorld, kPredefAddress);
  // The machine running the test may have no usable local address. Then the read gives no text and
  // the record must hold 0xFFFF, so both outcomes are accepted.
  EXPECT_EQ(local.type == kValText ? local.data : 0xFFFFu, r->address);
  WriteBuiltinVar(kWorld, kPredefAddress, kNullValue);

  // The writers renew the hub fields' check when it held, never when it failed.
  CheckWorldRecordCrc(true);
  WriteBuiltinVar(kWorld, kPredefHub, Text("me.world"));
  EXPECT_TRUE(CheckWorldRecordCrc(false));
  WriteBuiltinVar(kWorld, kPredefHubPassword, Text("pw"));
  EXPECT_TRUE(CheckWorldRecordCrc(false));
  // Sets the field directly, past the variable writers, so the check no longer fits the hub
  // fields. The two writes that follow must not renew it, or they would cover up the change.
  AssignStringId(&r->hub, w.Text("other.world"));
  EXPECT_FALSE(CheckWorldRecordCrc(false));
  WriteBuiltinVar(kWorld, kPredefHubPassword, Text("pw2"));
  WriteBuiltinVar(kWorld, kPredefHub, Text("third.world"));
  EXPECT_FALSE(CheckWorldRecordCrc(false));
  ResetWorldChecks();
  EXPECT_TRUE(CheckWorldRecordCrc(false));
  EXPECT_EQ("", Errors());
}

TEST_F(WorldVarsTest, PlayersLearnANewTickLagAndTheirDirection) {
  uint16_t c = w.clients.Connect("player");
  WriteBuiltinVar(kWorld, kPredefTickLag, MakeFloatValue(0.5f));
  ASSERT_FALSE(w.clients.delivered.empty());
  // A lag of 0.5 reaches the player as 50, because one unit of lag is 100 milliseconds.
  EXPECT_EQ(c, w.clients.delivered.back().first);
  EXPECT_EQ(55, w.clients.delivered.back().second.type);
  EXPECT_EQ(50u, w.clients.delivered.back().second.a);   // milliseconds
  Value client = MakeValue(c, kValClient);
  WriteBuiltinVar(client, kPredefDir, MakeFloatValue(4));
  ASSERT_EQ(1u, w.clients.sent.size());
  EXPECT_EQ(112, w.clients.sent[0].type);
  // The braces make a vector with one byte of value 4, where parentheses would make four zero
  // bytes. Writing the same direction again sends nothing, so the count below stays at 1.
  EXPECT_EQ(std::vector<uint8_t>{4}, w.clients.sent[0].body);
  WriteBuiltinVar(client, kPredefDir, MakeFloatValue(4));
  EXPECT_EQ(1u, w.clients.sent.size());
  EXPECT_EQ(4.0f, N(ReadBuiltinVar(client, kPredefDir)));
  // The record keeps milliseconds, which the tick timer reads.
  WriteBuiltinVar(kWorld, kPredefTickLag, MakeFloatValue(1));
  EXPECT_EQ(100u, WorldTickLagMs());
}

}  // namespace
