// The console against the real programs: qzmake compiles a small world, Wendrake serves it on
// loopback, and a key opened at the console connects to it by typed address.
#include <gtest/gtest.h>

#include <signal.h>
#include <algorithm>
#include <sys/stat.h>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clink.h"
#include "libvorn/client/clientoptions.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmapicons.h"
#include "libvorn/client/cmdparser.h"
#include "libvorn/client/cscript.h"
#include "libvorn/client/cview.h"
#include "libvorn/client/prompts.h"
#include "libvorn/client/verbsource.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/dirs.h"
#include "tests/client/console_fixture.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/wendrakeproc.h"

using consoletest::ConsoleTest;
using consoletest::MakeKeyText;
using consoletest::StoreKey;

namespace {

const char kKeyPassword[] = "Zq9vKeyPassword";

class ConsoleEndToEnd : public ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    dir.Write("world.qze", "client/New()\n\tsrc << \"welcome [key]\"\n\t. = ..()\n");
    std::string out;
    ASSERT_EQ(0, vorntest::RunCommand("cd '" + dir.path() + "' && '" + vorntest::QzmakePath() + "' world.qze 2>&1", &out))
        << out;
  }
  void TearDown() override {
    TraceEnabled = 0;
    // The trace log stays open across a run; the next test's HOME gets its own.
    if (TraceFile) fclose(TraceFile), TraceFile = nullptr;
    ConsoleTest::TearDown();
  }
  std::string Trace() const { return vorntest::ReadFile(home->home.Sub(".qorva/cfg/trace.txt")); }
  bool TraceHas(const std::string& text) const { return Trace().find(text) != std::string::npos; }

  vorntest::TempDir dir;
};

TEST_F(ConsoleEndToEnd, TypedAddressConnectsLogsInAndKeepsDecoding) {
  vorntest::Server server(dir.path(), {"world.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  StoreKey("alice", MakeKeyText("alice", kKeyPassword, kPwordPlain));
  Type("alice");
  ASSERT_EQ(ConsoleState, kConsoleKeyPassword);
  Type(kKeyPassword);
  ASSERT_EQ(ConsoleState, kConsoleUrlPrompt);
  TraceEnabled = 1;

  std::string address = "127.0.0.1:" + std::to_string(port);
  fe->ClearCalls();
  Type(address.c_str());
  EXPECT_EQ(ConsoleState, kConsoleConnecting);
  con->linker.Ping();   // the progress timer's tick
  ASSERT_TRUE(PumpLoop(5000, [&] { return ConsoleState == kConsoleLoggingIn; })) << server.err;
  std::vector<std::string> status = fe->Texts("StatusText");
  ASSERT_GE(status.size(), 3u);
  EXPECT_EQ(status[0], "Connecting to " + address + "...");
  EXPECT_EQ(status[1], ".");
  EXPECT_EQ(status[2], "connected\n");

  // The login is taken: the server finds the client's auth key (the one this HOME stored),
  // acknowledges it (54), and both ends go on under the advanced key with the settings (59) and
  // the resource list (14).
  ASSERT_TRUE(PumpLoop(5000, [&] { return TraceHas("msg type=14,"); })) << server.err << Trace();
  EXPECT_TRUE(TraceHas("msg type=54,"));
  EXPECT_TRUE(TraceHas("msg type=59,"));
  // The client says it has what it needs (183, the resource list named nothing it lacks); the
  // world's start sequence and its first text follow.
  ASSERT_TRUE(PumpLoop(2000, [&] { return TraceHas("ClientSendMsg(183,"); })) << Trace();
  ASSERT_TRUE(PumpLoop(5000, [&] { return TraceHas("msg type=39,"); })) << server.err << Trace();
  // The world's greeting reaches the front end as world text.
  ASSERT_TRUE(PumpLoop(2000, [&] {
    for (const std::string& t : fe->Texts("ShowWorldText"))
      if (t.find("welcome alice") != std::string::npos) return true;
    return false;
  })) << server.err << Trace();
  EXPECT_EQ(AllOutput().find("read error"), std::string::npos);
  EXPECT_EQ(server.err.find("BUG:"), std::string::npos) << server.err;

  // The world's message of the player's mob completes the login: the console moves into the world
  // and records the address.
  ASSERT_TRUE(PumpLoop(5000, [&] { return ConsoleState == kConsoleWorldInput; })) << server.err << Trace();
  EXPECT_NE(ClientPlayerMob, 0xFFFFu);
  EXPECT_NE(vorntest::ReadFile(home->home.Sub(".qorva/cfg/mirrowen.txt")).find("last-url qorva://" + address),
            std::string::npos);
  for (const char* file : {".qorva/cfg/cauth.txt", ".qorva/cfg/sauth.txt"}) {
    struct stat st;
    ASSERT_EQ(stat(home->home.Sub(file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }

  // No secret reached the front end, the trace log or the option listing.
  ListStoredClientOptions();
  ASSERT_NE(con->authPassword, nullptr);
  std::string authPassword = con->authPassword;
  std::string trace = Trace();
  for (const std::string& secret : {std::string(kKeyPassword), authPassword}) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << trace;
    for (const auto& call : fe->calls)
      for (const std::string& arg : call.args) EXPECT_EQ(arg.find(secret), std::string::npos) << call.op;
  }

  ClientLinkRequestClose();
  PumpLoop(3000, [&] { return ConsoleState == kConsoleUrlPrompt; });
  EXPECT_EQ(ConsoleState, kConsoleUrlPrompt);
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
}

// Typed lines through the parser against the real world: a mob verb with a text reaches the world
// as a command and its output comes back; an unknown word is reported by the client alone.
TEST_F(ConsoleEndToEnd, TypedVerbsReachTheWorld) {
  dir.Write("talk.qze", "mob\n\tverb/say(msg as text)\n\t\tworld << \"[usr] says: [msg]\"\n");
  std::string out;
  ASSERT_EQ(0, vorntest::RunCommand("cd '" + dir.path() + "' && '" + vorntest::QzmakePath() + "' talk.qze 2>&1", &out))
      << out;
  vorntest::Server server(dir.path(), {"talk.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  ASSERT_TRUE(OpenStoredKey("alice", kKeyPassword));
  TypeLoopbackAddress(port);
  ASSERT_TRUE(PumpLoop(8000, [&] { return ConsoleState == kConsoleWorldInput; })) << server.err;
  // The verb arrives with the player's mob.
  ASSERT_TRUE(PumpLoop(5000, [&] {
    for (uint32_t i = 0; i < ClientVerbTable.count; i++)
      if (ClientVerbTable[i] && ClientVerbTable[i]->name && std::string(ClientVerbTable[i]->name) == "say") return true;
    return false;
  })) << server.err;
  fe->ClearCalls();
  Type("say hello there");
  ASSERT_TRUE(PumpLoop(5000, [&] {
    for (const std::string& t : fe->Texts("ShowWorldText"))
      if (t.find("says: hello there") != std::string::npos) return true;
    return false;
  })) << server.err << AllOutput();
  fe->ClearCalls();
  Type("frob");
  EXPECT_NE(AllOutput().find("Unrecognized or inaccessible verb: frob\n"), std::string::npos) << AllOutput();
  CloseWorldLink();
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
}

// A world that reboots itself: the server says so (30), the client says hello again on the same
// link, and both ends go on decoding under the new session's keys.
TEST_F(ConsoleEndToEnd, AWorldThatRebootsItselfKeepsBothEndsDecoding) {
  // The marker file needs file access: the server runs trusted.
  dir.Write("reboot.qze",
            "client/New()\n"
            "\tsrc << \"welcome [key]\"\n"
            "\t. = ..()\n"
            "\tif (!fexists(\"rebooted.txt\"))\n"
            "\t\ttext2file(\"1\", \"rebooted.txt\")\n"
            "\t\tspawn(5) world.Reboot()\n");
  std::string out;
  ASSERT_EQ(0, vorntest::RunCommand("cd '" + dir.path() + "' && '" + vorntest::QzmakePath() + "' reboot.qze 2>&1", &out))
      << out;
  vorntest::Server server(dir.path(), {"reboot.qzb", "0", "-trusted"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  ASSERT_TRUE(OpenStoredKey("alice", kKeyPassword));
  TraceEnabled = 1;
  TypeLoopbackAddress(port);
  auto welcomes = [&] {
    int n = 0;
    for (const std::string& t : fe->Texts("ShowWorldText")) n += t.find("welcome alice") != std::string::npos;
    return n;
  };
  auto count = [&](const std::string& needle) {
    int n = 0;
    std::string trace = Trace();
    for (size_t at = trace.find(needle); at != std::string::npos; at = trace.find(needle, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(PumpLoop(5000, [&] { return count("msg type=14,") >= 1; })) << server.err << Trace();
  ASSERT_TRUE(PumpLoop(5000, [&] { return welcomes() == 1; })) << server.err << Trace();

  // Half a second later the world reboots: the client reconnects its session and logs in again.
  ASSERT_TRUE(PumpLoop(8000, [&] { return count("msg type=14,") >= 2; })) << server.err << Trace();
  EXPECT_GE(count("msg type=30,"), 1);
  std::vector<std::string> status = fe->Texts("StatusText");
  EXPECT_NE(std::find(status.begin(), status.end(), "Reconnecting...\n"), status.end());
  EXPECT_EQ(count("ClientSendMsg(183,"), 2) << "the client is ready again, once";
  ASSERT_TRUE(PumpLoop(5000, [&] { return welcomes() == 2; })) << server.err << Trace();
  EXPECT_EQ(AllOutput().find("read error"), std::string::npos);
  EXPECT_EQ(server.err.find("BUG:"), std::string::npos) << server.err;

  CloseWorldLink();
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
}

// A world with a map: the player stands on (2,2) with one sword beside it and one two cells away,
// both in reach of "get" and taking mouse events; a verb tells where the player is, one asks for a
// number, and the world's script gives the client an alias and a macro.
const char kPlayWorld[] =
    "world\n"
    "\tmaxx = 6\n"
    "\tmaxy = 6\n"
    "world/New()\n"
    "\t..()\n"
    "\tnew /obj/sword(locate(4, 2, 1))\n"
    "\tnew /obj/sword(locate(3, 2, 1))\n"
    "obj/sword/verb/get()\n"
    "\tset src in oview(2)\n"
    "\tusr << \"took the sword at [x]\"\n"
    "obj/sword/Click()\n"
    "\tusr << \"clicked the sword at [x]\"\n"
    "obj/sword/MouseDrop(over)\n"
    "\tusr << \"dropped the sword at [x]\"\n"
    "client/MouseEntered(atom/O)\n"
    "\tsrc << \"over the sword at [O.x]\"\n"
    "mob/Login()\n"
    "\t..()\n"
    "\tloc = locate(2, 2, 1)\n"
    "mob/verb/where()\n"
    "\tusr << \"at [x],[y]\"\n"
    "mob/verb/ask()\n"
    "\tvar/N = input(usr, \"How many?\") as num\n"
    "\tusr << \"got [N + 1]\"\n"
    "client\n"
    "\tscript = \"alias links return \\\".configure query-links on\\\"\\nmacro spin return \\\"frob\\\"\\n\"\n";

class ConsolePlaysAWorld : public ConsoleEndToEnd {
protected:
  void SetUp() override {
    ConsoleEndToEnd::SetUp();
    dir.Write("play.qze", kPlayWorld);
    std::string out;
    ASSERT_EQ(0, vorntest::RunCommand("cd '" + dir.path() + "' && '" + vorntest::QzmakePath() + "' play.qze 2>&1", &out))
        << out;
  }
  // Logs in to the world and waits until the player's verbs are there.
  void Enter(int port, const std::string& err) {
    ASSERT_TRUE(OpenStoredKey("alice", kKeyPassword));
    TypeLoopbackAddress(port);
    ASSERT_TRUE(PumpLoop(8000, [&] { return ConsoleState == kConsoleWorldInput; })) << err;
    ASSERT_TRUE(PumpLoop(5000, [&] { return HasVerb("where") && HasVerb("get"); })) << err;
  }
  static bool HasVerb(const char* name) {
    for (uint32_t i = 0; i < ClientVerbTable.count; i++)
      if (ClientVerbTable[i] && ClientVerbTable[i]->name && std::string(ClientVerbTable[i]->name) == name) return true;
    return false;
  }
  bool Said(const std::string& text, const std::string& err) {
    bool found = PumpLoop(5000, [&] { return WorldSaid(text); });
    EXPECT_TRUE(found) << text << "\n" << err << AllOutput();
    return found;
  }
};

TEST_F(ConsolePlaysAWorld, NearerSwordStepsAndAPromptAnswer) {
  vorntest::Server server(dir.path(), {"play.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  Enter(port, server.err);
  if (HasFatalFailure()) return;

  // The front end draws the map: what the player sees is known from then on.
  ASSERT_TRUE(PumpLoop(5000, [&] {
    MapIcon* entries = nullptr;
    uint32_t count = 0;
    ClientMapIcons(nullptr, &entries, &count, 1, 0);
    int nearest = 127, farthest = -1;
    for (uint32_t i = 0; i < ClientObjTable.count; i++)
      if (ClientObjTable[i]) {
        int d = ThingDistanceFromPlayer(ObjValueRef(i));
        nearest = std::min(nearest, d);
        farthest = std::max(farthest, d);
      }
    return nearest == 1 && farthest == 2;
  })) << server.err;
  Type("get sword");
  ASSERT_TRUE(Said("took the sword at 3", server.err));
  EXPECT_FALSE(WorldSaid("took the sword at 4"));
  // The world handles clicks (message 59 said so): a typed click reaches the sword's Click.
  EXPECT_EQ(1, ClientWorldRunFlags[0]);
  Type(".click sword");
  ASSERT_TRUE(Said("clicked the sword at 3", server.err));
  Type(".mouse-drop sword sword");
  ASSERT_TRUE(Said("dropped the sword at 3", server.err));
  Type(".mouse-over sword");
  ASSERT_TRUE(Said("over the sword at 3", server.err));

  Type(".north");
  Type("where");
  ASSERT_TRUE(Said("at 2,3", server.err));

  // The world's input prompt is answered by the next typed line, read as a number by the parser.
  Type("ask");
  ASSERT_TRUE(PumpLoop(5000, [&] { return ConsoleState == kConsolePromptAnswer; })) << server.err << AllOutput();
  ASSERT_NE(nullptr, HeadPrompt());
  EXPECT_TRUE(HeadPrompt()->parsesAnswer);
  Type("41");
  ASSERT_TRUE(Said("got 42", server.err));
  EXPECT_EQ(ConsoleState, kConsoleWorldInput);

  CloseWorldLink();
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
  EXPECT_EQ(server.err.find("BUG:"), std::string::npos) << server.err;
}

// What the world's script defines runs world commands only, and its macro cannot run itself.
TEST_F(ConsolePlaysAWorld, TheWorldsAliasAndMacroStayWorldCommands) {
  vorntest::Server server(dir.path(), {"play.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  Enter(port, server.err);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(PumpLoop(5000, [&] { return ClientScriptHasItems(); })) << server.err;

  ASSERT_TRUE(ConfigureClientOption("query-links", "off"));
  uint8_t before = ClientQueryLinks;
  fe->ClearCalls();
  Type("links");
  EXPECT_EQ(before, ClientQueryLinks);
  EXPECT_NE(AllOutput().find("Script command refused: .configure query-links on\n"), std::string::npos)
      << AllOutput();

  // The front end's key for the macro is pressed again while the macro's line runs.
  fe->ClearCalls();
  bool again = false;
  fe->hooks["OutputText"] = [&] {
    if (again) return;
    again = true;
    RunMacroByName("spin");
  };
  EXPECT_TRUE(RunMacroByName("spin"));
  fe->hooks.clear();
  std::string out = AllOutput();
  EXPECT_NE(out.find("Unrecognized or inaccessible verb: frob\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Alias loop!\n"), std::string::npos) << out;
  size_t first = out.find("Unrecognized");
  EXPECT_EQ(out.find("Unrecognized", first + 1), std::string::npos) << "the inner run ran nothing: " << out;

  CloseWorldLink();
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
}

}  // namespace
