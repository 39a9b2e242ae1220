// The console's hub and debug command sets: help texts, the hub commands' argument checks, and the
// debug commands' requests and switches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/net/netmsg.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/client/consolecmds.h"
#include "tests/client/console_fixture.h"

namespace {

// Feeds lines straight to the hub, debug and help functions and compares what comes out on two
// channels: text, which the headless front end records as OutputText, and network messages, which
// Capture copies into sent while ClientSendCapture points at it. Both channels pile up, so the
// tests empty them between commands. ConsoleState picks the help that ConsoleHelp prints, and
// setupVersion picks the form of the profile request. The hook and these values are global, so
// they have to be put back after a test.
std::vector<NetMsg> sent;
void Capture(NetMsg* msg) { sent.push_back(*msg); }

class ConsoleCmdsTest : public consoletest::ConsoleTest {
protected:
  void SetUp() override {
    // The base SetUp goes first because it builds the front end and finds the connection. The hook
    // follows it, so nothing sent during set-up lands in sent.
    ConsoleTest::SetUp();
    sent.clear();
    ClientSendCapture = Capture;
  }
  void TearDown() override {
    // Unhooked before the base TearDown resets the link, so that step cannot add to sent.
    ClientSendCapture = nullptr;
    setupVersion = 0;
    TraceEnabled = 0;
    ConsoleTest::TearDown();
  }
};

TEST_F(ConsoleCmdsTest, HubAndDebugHelp) {
  ConsoleHubHelp("");
  std::vector<std::string> out = Output();
  // ASSERT rather than EXPECT: with fewer than 15 texts, out[14] below would read past the end.
  ASSERT_EQ(15u, out.size());
  EXPECT_EQ("add ban (Key) ban a person from the pager\n", out[0]);
  EXPECT_EQ("write key ... (send a short message to another player)\n", out[10]);
  EXPECT_EQ(".quit \n", out[14]);
  fe->ClearCalls();
  ConsoleHubHelp("add-friend");
  EXPECT_EQ("add-friend Key (add a key to your friend list)\n", AllOutput()) << "the name escaped as one word";
  fe->ClearCalls();
  ConsoleHubHelp("nothing");
  EXPECT_EQ("unrecognized command\n", AllOutput());
  fe->ClearCalls();
  ConsoleDebugHelp("");
  out = Output();
  ASSERT_EQ(7u, out.size());
  EXPECT_EQ("profile (profile cpu usage)\n", out[0]);
  EXPECT_EQ("trace client (generate cfg/trace.txt for debugging a crash in Mirrowen)\n", out[4]);
  EXPECT_EQ(".configure \n", out[5]);
  fe->ClearCalls();
  ConsoleDebugHelp("status");
  EXPECT_EQ("status (display general status information)\n", AllOutput());
}

// The argument check treats a space and a hyphen in the command name alike, and trailing blanks do
// not count as an argument. An empty expected output means the command printed nothing, as for
// "add friend bob" with its key given. The general commands .key and .quit are unknown here
// because ConsoleHubCommand is called directly, past the dispatch that Type goes through.
TEST_F(ConsoleCmdsTest, HubCommandsNeedTheirArguments) {
  struct Case {
    const char* line;
    const char* output;
  } cases[] = {
      {"add friend", "You must specify a key to add.\n"},
      {"add-friend", "You must specify a key to add.\n"},
      {"add friend  ", "You must specify a key to add.\n"},
      {"add friend bob", ""},
      {"add game", "You must specify a game to add.\n"},
      {"remove friend", "You must specify a key to remove.\n"},
      {"remove-game", "You must specify a game to remove.\n"},
      {"add ban", ""},
      {"", ""},
      {".key", "unrecognized command\n"},
      {".quit", "unrecognized command\n"},
      {"frob", "unrecognized command\n"},
      {"write", "You must turn your pager on first.\n"},
  };
  for (const Case& k : cases) {
    fe->ClearCalls();
    ConsoleHubCommand(k.line);
    EXPECT_EQ(k.output, AllOutput()) << k.line;
  }
}

TEST_F(ConsoleCmdsTest, DebugCommands) {
  ConsoleDebugCommand("status");
  ConsoleDebugCommand("reboot");
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(29, sent[0].type);
  EXPECT_EQ(42, sent[1].type);
  sent.clear();
  setupVersion = 364;
  // The run of blanks and the capitals are normalised: "profile   ON" arrives as the argument
  // "on".
  ConsoleDebugCommand("profile   ON");
  ConsoleDebugCommand("profile clear");
  ConsoleDebugCommand("profile");
  ASSERT_EQ(3u, sent.size());
  for (const NetMsg& m : sent) EXPECT_EQ(181, m.type);
  // The body is the argument with its ending zero, then one byte that is 1 for clear: "on" gives
  // o, n, 0, 0, while "clear" leaves the argument empty and gives 0, 1. The explicit lengths are
  // needed because a string built from the bare literal would stop at the first zero.
  EXPECT_EQ(std::string("on\0\0", 4), std::string((const char*)sent[0].body, sent[0].length));
  EXPECT_EQ(std::string("\0\1", 2), std::string((const char*)sent[1].body, sent[1].length));
  EXPECT_EQ(std::string("\0\0", 2), std::string((const char*)sent[2].body, sent[2].length));
  // An older world gets the request as a link inside the world.
  sent.clear();
  // 363 and 364 lie on either side of the switch between the two forms of the request.
  setupVersion = 363;
  ConsoleDebugCommand("profile clear");
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(129, sent[0].type);
  EXPECT_EQ(std::string("?debug=profile&clear=1\0", 23), std::string((const char*)sent[0].body, sent[0].length));

  ConsoleDebugCommand("trace client");
  EXPECT_EQ(1, TraceEnabled);
  std::string out = AllOutput();
  // Only the text around the path is compared, since the path of trace.txt depends on the test's
  // private home.
  EXPECT_EQ(0u, out.find("Turned Mirrowen tracing (")) << out;
  EXPECT_NE(std::string::npos, out.find("trace.txt) on.\n")) << out;
  fe->ClearCalls();
  // The same command switches tracing back off, and the hyphenated spelling reaches it too.
  ConsoleDebugCommand("trace-client");
  EXPECT_EQ(0, TraceEnabled);
  EXPECT_NE(std::string::npos, AllOutput().find(") off.\n"));
  fe->ClearCalls();
  // Unlike the hub set, the debug set stays silent on a word it does not know.
  ConsoleDebugCommand("frob");
  ConsoleDebugCommand("");
  EXPECT_EQ("", AllOutput());
}

TEST_F(ConsoleCmdsTest, HelpByState) {
  ConsoleState = kConsoleUrlPrompt;
  ConsoleHelp("");
  std::vector<std::string> out = Output();
  ASSERT_EQ(17u, out.size());
  EXPECT_EQ("Enter the address or name of a world.\n", out[0]);
  EXPECT_EQ("telnet://net.address:port\n\n", out[5]);
  EXPECT_EQ("example:  foobar           (registered world name)\n", out[7]);
  EXPECT_EQ("example:  127.0.0.1:6000   (explicit network address)\n", out[8]);
  EXPECT_EQ("current    (reuse the current connection)\n", out[11]);
  EXPECT_EQ(".quit      \n", out[16]);
  fe->ClearCalls();
  ConsoleHelp("current");
  EXPECT_EQ("current (reuse the current connection)\n", AllOutput());
  fe->ClearCalls();
  ConsoleHelp(".url");
  EXPECT_EQ(".url address (connect to specified address)\n", AllOutput()) << "the general commands first";

  struct Case {
    uint8_t state;
    const char* output;
  } cases[] = {
      {kConsoleKeyPassword, "Enter a password to open the key.\nPress enter to change the password.\n"},
      {kConsoleOldPassword, "Enter the key's old password.\n"},
      {kConsoleNewPassword, "Enter a new password for key.\nPress enter to abort change.\n"},
      {kConsoleConnecting, ""},
  };
  // The same empty argument gives another text in each state; while connecting there is no help at
  // all.
  for (const Case& k : cases) {
    fe->ClearCalls();
    ConsoleState = k.state;
    ConsoleHelp("");
    EXPECT_EQ(k.output, AllOutput()) << (int)k.state;
  }

  fe->ClearCalls();
  ConsoleState = kConsoleWorldInput;
  ConsoleHelp("");
  out = Output();
  ASSERT_GE(out.size(), 6u);
  EXPECT_EQ("HELP is on the way...\n", out[0]);
  EXPECT_EQ("commands:\n", out[4]);
  EXPECT_NE(std::string::npos, out[5].find(".southwest")) << out[5];
  // 27 is the last world command; one past it gives an empty string, not null, so a caller can
  // walk the names until an empty one.
  EXPECT_STREQ(".quit", ConsoleWorldCommandName(27));
  EXPECT_STREQ("", ConsoleWorldCommandName(28));
  EXPECT_STREQ("(publicity,channel) open a network port", ConsoleWorldCommandHelp(2));
}

}  // namespace
