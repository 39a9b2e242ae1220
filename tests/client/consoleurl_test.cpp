// Opening addresses at the console: invalid ones, web addresses, world sources beside their
// compiled worlds, resource files, links inside the current world, and the question asked about
// an offered file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/net/netmsg.h"
#include "tests/client/console_fixture.h"

namespace {

// Opens addresses through ConsoleOpenUrl and checks where each one ends up: queued in the
// connection's pendingUrl, handed to the front end, sent to the world as a message, or held back
// behind a question. The state set in SetUp keeps an accepted address in pendingUrl instead of
// starting a connection, which lets the tests read it. The second argument of ConsoleOpenUrl is 1
// for an offered address and 0 for a typed one.
std::vector<NetMsg> sent;
void Capture(NetMsg* msg) { sent.push_back(*msg); }

class ConsoleUrlTest : public consoletest::ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    sent.clear();
    ClientSendCapture = Capture;
    ConsoleState = kConsoleKeyPrompt;   // an address queued here waits in pendingUrl
  }
  void TearDown() override {
    ClientSendCapture = nullptr;
    ConsoleTest::TearDown();
  }
  // A null pendingUrl reads as an empty string, because building a std::string from null is
  // undefined.
  std::string Pending() const { return con->pendingUrl ? con->pendingUrl : ""; }
};

TEST_F(ConsoleUrlTest, KindsOfAddresses) {
  ConsoleOpenUrl("", 0);
  EXPECT_NE(std::string::npos, AllOutput().find("Invalid URL: ''.\n")) << AllOutput();
  fe->ClearCalls();
  ConsoleOpenUrl("http://example.invalid/page", 0);
  EXPECT_EQ(std::vector<std::string>{"http://example.invalid/page"}, fe->Texts("OpenUrl"));
  fe->ClearCalls();
  ConsoleOpenUrl("mirrowen://anything", 0);
  EXPECT_NE(std::string::npos, AllOutput().find("Unrecognized mirrowen URL: mirrowen://anything\n"));
  EXPECT_EQ("", Pending());
  ConsoleOpenUrl("qorva://127.0.0.1:5000", 0);
  EXPECT_EQ("qorva://127.0.0.1:5000", Pending());
}

TEST_F(ConsoleUrlTest, WorldSourceBesideItsCompiledWorld) {
  // The source is written alone at first, so the first open finds no w.qzb and asks the front end
  // to compile. Once w.qzb exists, the same source address queues the compiled world instead.
  std::string source = home->home.Write("game/w.qze", "x");
  ConsoleOpenUrl(source.c_str(), 0);
  EXPECT_EQ(1u, fe->Texts("CompileProject").size()) << "no compiled world beside it";
  EXPECT_EQ(std::vector<std::string>{source}, fe->Texts("OpenUrl")) << "declined: opened as it is";
  EXPECT_EQ("", Pending());
  fe->ClearCalls();
  std::string world = home->home.Write("game/w.qzb", "x");
  ConsoleOpenUrl(source.c_str(), 0);
  EXPECT_TRUE(fe->Texts("CompileProject").empty());
  EXPECT_NE(std::string::npos, Pending().find(world)) << Pending();
}

TEST_F(ConsoleUrlTest, LinksInsideTheWorld) {
  ConsoleState = kConsoleWorldInput;
  // In a world state "#topic" loses its "#" and goes out with an ending zero, 6 bytes in all,
  // while a "?" link keeps its mark. In the telnet state "?look" becomes a typed line: the mark is
  // dropped and a line end takes the place of the zero.
  ConsoleOpenUrl("#topic", 0);
  ConsoleOpenUrl("?debug=profile&clear=1", 0);
  ConsoleState = kConsoleTelnetInput;
  ConsoleOpenUrl("?look", 0);
  ASSERT_EQ(3u, sent.size()) << AllOutput();
  EXPECT_EQ(129, sent[0].type);
  EXPECT_EQ(std::string("topic\0", 6), std::string((const char*)sent[0].body, sent[0].length));
  EXPECT_EQ(129, sent[1].type);
  EXPECT_EQ(std::string("?debug=profile&clear=1\0", 23), std::string((const char*)sent[1].body, sent[1].length));
  EXPECT_EQ(58, sent[2].type);
  EXPECT_EQ(std::string("look\r\n"), std::string((const char*)sent[2].body, sent[2].length));
}

TEST_F(ConsoleUrlTest, AnOfferedFileIsAlwaysAskedAbout) {
  std::string world = home->home.Write("w.qzb", "x");
  ConsoleOpenUrl(world.c_str(), 1);
  EXPECT_EQ("", Pending()) << "nothing opens before the answer";
  ASSERT_NE(nullptr, HeadPrompt());
  EXPECT_EQ("Accept URL (" + world + ")?", std::string(HeadPromptTitle()));
  ASSERT_TRUE(ConsoleAnswerPrompt("yes", 0));
  EXPECT_NE(std::string::npos, Pending().find(world)) << Pending();
  EXPECT_EQ(nullptr, HeadPrompt());

  // The connection holds this string as a malloc block, so it is released with free. The pointer
  // must be cleared too, or Pending would read freed memory and the check after "no" would not
  // start from an empty queue.
  free(con->pendingUrl);
  con->pendingUrl = nullptr;
  ConsoleOpenUrl(world.c_str(), 1);
  ASSERT_TRUE(ConsoleAnswerPrompt("no", 0));
  EXPECT_EQ("", Pending());
  ConsoleOpenUrl(world.c_str(), 0);
  EXPECT_EQ(nullptr, HeadPrompt()) << "a typed address is not asked about";
  EXPECT_NE(std::string::npos, Pending().find(world));
}

TEST_F(ConsoleUrlTest, AcceptedResourcesRunTheirWorldWithoutAskingAgain) {
  // Both files share the name w, which is how accepting w.rsc leads on to w.qzb. The one-byte
  // content holds no resource, hence the count of 0 in the status line.
  std::string resources = home->home.Write("w.rsc", "x");
  std::string world = home->home.Write("w.qzb", "x");
  ConsoleOpenUrl(resources.c_str(), 1);
  ASSERT_NE(nullptr, HeadPrompt());
  ASSERT_TRUE(ConsoleAnswerPrompt("yes", 0));
  std::vector<std::string> status = fe->Texts("StatusText");
  ASSERT_FALSE(status.empty());
  EXPECT_EQ("Imported 0 resources from " + resources + ".\n", status[0]);
  EXPECT_EQ(nullptr, HeadPrompt()) << "one question";
  EXPECT_NE(std::string::npos, Pending().find(world)) << Pending();
}

}  // namespace
