// The telnet and IRC links against scripted servers on 127.0.0.1: each test opens the link
// through the console as a user would, the server writes chosen byte pieces and records what it
// receives; the converters are also checked on their own with tables of chunks.
#include "libvorn/client/textlink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "libvorn/client/csend.h"
#include "libvorn/client/cscript.h"
#include "libvorn/net/sockloop.h"
#include "tests/client/console_fixture.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/telnetpeer.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/wendrakeproc.h"

using consoletest::ConsoleTest;

namespace {

// A listening socket on 127.0.0.1 that takes one connection; what it reads is kept.
class ScriptedTextServer {
public:
  ScriptedTextServer() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, which lets the system pick a free one. getsockname
    // then reads the choice back, in network byte order, and listening has begun before any test
    // can use the number.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    bind(listener, (sockaddr*)&a, sizeof a);
    listen(listener, 4);
    socklen_t n = sizeof a;
    getsockname(listener, (sockaddr*)&a, &n);
    port = ntohs(a.sin_port);
  }
  ~ScriptedTextServer() {
    if (peer >= 0) close(peer);
    close(listener);
  }
  // Drops an earlier connection and its text first, so one server can serve a second Open in the
  // same test. The poll uses a zero timeout because the client's connect only advances while
  // PumpLoop keeps turning.
  bool Accept() {
    if (peer >= 0) close(peer);
    peer = -1;
    got.clear();
    return PumpLoop(3000, [&] {
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, 0) == 1) peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      return peer >= 0;
    });
  }
  // The negation counts as a use of the result; with GCC a plain cast to void would still warn
  // about an ignored write.
  void Send(const std::string& bytes) { (void)!write(peer, bytes.data(), bytes.size()); }
  void Read() {
    char buf[4096];
    // The loop ends when read returns 0 at a hangup or -1 when nothing is waiting. The second
    // relies on the peer being accepted as non-blocking; a blocking socket would hang the test
    // here.
    for (ssize_t n; (n = read(peer, buf, sizeof buf)) > 0;) got.append(buf, (size_t)n);
  }
  // Pumps the client until the server has read want.
  bool ReadUntil(const std::string& want) {
    // The search covers everything read since the last Take, so text from an earlier exchange can
    // satisfy it at once. Call Take between exchanges that expect the same bytes.
    return PumpLoop(3000, [&] {
      Read();
      return got.find(want) != std::string::npos;
    });
  }
  // Drops what was read so far.
  std::string Take() {
    // The pause gives the client time to send anything further. That makes an empty result
    // meaningful, and lets a comparison with the whole text catch surplus bytes after an expected
    // reply.
    PumpLoop(30);
    Read();
    std::string all;
    all.swap(got);
    return all;
  }
  void Hangup() {
    close(peer);
    // With -1 here neither the destructor nor the next Accept closes the same descriptor number
    // again.
    peer = -1;
  }

  int listener = -1, peer = -1, port = 0;
  std::string got;
};

class TextLinkTest : public ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    ConsoleSetState(kConsoleUrlPrompt);
  }
  // Opens scheme://127.0.0.1:port and waits for the link's state.
  void Open(const char* scheme, uint8_t state) {
    // The order is connect, accept, wait for the state, then clear the recorded calls, so a test
    // sees only output caused after the link was up. A failed ASSERT returns from this helper
    // only, not from the test that called it.
    std::string address = std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port);
    ConsoleConnect(address.c_str());
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(PumpLoop(3000, [&] { return ConsoleState == state; })) << (int)ConsoleState;
    fe->ClearCalls();
  }
  // Sends bytes and pumps until the front end has shown n more world texts.
  std::vector<std::string> Shown(const std::string& bytes, size_t n = 1) {
    // The count is taken before sending so that only new texts are returned. On a timeout the
    // result is simply shorter than n, which is why callers check its size before indexing. The
    // min below keeps the start inside the vector if the record has shrunk.
    size_t before = fe->Texts("ShowWorldText").size();
    server.Send(bytes);
    PumpLoop(3000, [&] { return fe->Texts("ShowWorldText").size() >= before + n; });
    std::vector<std::string> all = fe->Texts("ShowWorldText");
    return std::vector<std::string>(all.begin() + (long)std::min(before, all.size()), all.end());
  }
  std::string Errors() const {
    std::string all;
    for (const std::string& t : fe->Texts("ErrorText")) all += t;
    return all;
  }
  // Gives null when the current link is of another kind or there is none.
  TelnetClient* Link() const { return dynamic_cast<TelnetClient*>(CurrentClientLink); }

  ScriptedTextServer server;
};

// ---- telnet ----

TEST_F(TextLinkTest, TelnetNegotiationAnswersByTheTableAcrossChunks) {
  Open("telnet", kConsoleTelnetInput);
  EXPECT_EQ(con->telnetLocalEcho, 1);

  // DO ECHO split between the command and the option byte: the answer waits for the option.
  server.Send("\xff\xfd");
  EXPECT_EQ(server.Take(), "");
  // The flag is already 1 after opening, so it is cleared to prove that the completed DO ECHO is
  // what sets it.
  con->telnetLocalEcho = 0;
  server.Send("\x01");
  ASSERT_TRUE(server.ReadUntil("\xff\xfb\x01"));
  EXPECT_EQ(con->telnetLocalEcho, 1);
  server.Take();

  struct Case {
    std::string in, reply;
    uint8_t state;
  } cases[] = {
      {"\xff\xfd\x18", "\xff\xfc\x18", kConsoleTelnetInput},   // DO terminal type: WONT
      {"\xff\xfd\x1f", "\xff\xfc\x1f", kConsoleTelnetInput},   // DO window size: WONT
      {"\xff\xfd\x21", "\xff\xfb\x21", kConsoleTelnetInput},   // DO 33: WILL
      {"\xff\xfb\x05", "\xff\xfe\x05", kConsoleTelnetInput},   // WILL 5: DONT
      {"\xff\xfb\x01", "\xff\xfd\x01", kConsoleTelnetHidden},  // WILL ECHO: hidden input
      {"\xff\xfc\x01", "\xff\xfe\x01", kConsoleTelnetInput},   // WONT ECHO: back
      {"\xff\xfb\x63", "", kConsoleTelnetInput},               // not in the table: nothing
      {"\xff\xfb\x03", "\xff\xfd\x03", kConsoleTelnetInput},   // suppress go-ahead
      {"\xff\xfb\x01", "\xff\xfd\x01", kConsoleTelnetInput},   // ... then WILL ECHO keeps the state
  };
  // The rows run on one link and depend on their order. WILL ECHO appears twice with the same
  // reply: the first time it switches to hidden input, but the last time suppress go-ahead has
  // been agreed in the row before, and the state stays.
  for (const Case& c : cases) {
    server.Send(c.in);
    // An empty reply has nothing to wait for; the pause inside Take then shows that no answer was
    // sent.
    if (!c.reply.empty()) {
      ASSERT_TRUE(server.ReadUntil(c.reply)) << c.in.size();
    }
    EXPECT_EQ(server.Take(), c.reply);
    EXPECT_EQ(ConsoleState, c.state) << (int)(uint8_t)c.in[2];
  }
  EXPECT_NE(Errors().find("BUG: Unhandled telnet option: fb,63\n"), std::string::npos) << Errors();
  EXPECT_EQ(Link()->goAheadSuppressed, 1);
  EXPECT_TRUE(fe->Texts("ShowWorldText").empty());
}

TEST_F(TextLinkTest, TelnetTextDropsCommandsAndShowsWhatIsLeft) {
  Open("telnet", kConsoleTelnetInput);
  // These rows also share one link: the option data opened in the second row is still open when
  // the third arrives, so "def" is swallowed up to the end marker and only "y" is shown. Literals
  // such as "\xff" "b" are split because a hex escape takes in every hex digit that follows, and b
  // is one.
  struct Case {
    std::string in, shown;
  } cases[] = {
      {"a\xff\xff" "b\r\n", "a\xff" "b\n<CONTINUED>"},               // IAC IAC is one 255
      {"x\xff\xfa\x18\x01" "abc", "x<CONTINUED>"},                 // option data is never text
      {"def\xff\xf0y", "y<CONTINUED>"},                            // ... up to IAC SE
      {"go\xff\xf9" "ahead", "goahead<CONTINUED>"},
      {"\x1b[1;31mred\x1b[0m\x07", "<B><FONT COLOR=RED>red</FONT></B><BEEP><CONTINUED>"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> shown = Shown(c.in);
    ASSERT_EQ(shown.size(), 1u) << c.shown;
    EXPECT_EQ(shown[0], c.shown);
  }
  EXPECT_NE(Errors().find("BUG: Unhandled telnet command: fa\n"), std::string::npos);
}

TEST_F(TextLinkTest, AnsiConversionKeepsCutSequencesAndTagsForTheNextChunk) {
  // Effects nest as a stack of kinds: bold, underline and colour. Opening a kind that is already
  // open closes everything down to it, in reverse order, and does not reopen what lay above. For
  // 4;1;31;32;5 the stack is U, B, red; green replaces only red; 5 maps to B, so green and B
  // close, U stays and B opens again. Tags still open at the end of a row stay open, waiting for a
  // later sequence.
  struct Case {
    std::vector<std::string> chunks;
    std::string out;
    std::string error;
  } cases[] = {
      {{"\x1b[1;31mA\x1b[0m"}, "<B><FONT COLOR=RED>A</FONT></B>", ""},
      {{"\x1b[32mg\x1b[33my"}, "<FONT COLOR=GREEN>g</FONT><FONT COLOR=YELLOW>y", ""},   // same kind closes first
      {{"\x1b[40;47;44m"}, "<FONT COLOR=BLACK></FONT><FONT COLOR=GRAY></FONT><FONT COLOR=BLUE>", ""},
      {{"\x1b[1;4;31m\x1b[22mx"}, "<B><U><FONT COLOR=RED></FONT></U></B>x", ""},
      {{"\x1b[4;1m\x1b[24mx"}, "<U><B></B></U>x", ""},
      {{"\x1b[1;4;31;1m"}, "<B><U><FONT COLOR=RED></FONT></U></B><B>", ""},
      {{"\x1b[4;1;31;32;5m"}, "<U><B><FONT COLOR=RED></FONT><FONT COLOR=GREEN></FONT></B><B>", ""},
      {{"\x1b[4;5;31;36m", ""}, "<U><B><FONT COLOR=RED></FONT><FONT COLOR=AQUA>", ""},
      {{"\x1b[4m\x1b[5m\x1b[31m\x1b[1;4m"}, "<U><B><FONT COLOR=RED></FONT></B><B></B></U><U>", ""},
      {{"a\x1b[1", ";31mb"}, "a<B><FONT COLOR=RED>b", ""},              // cut inside the sequence
      {{"a\x1b", "[1mb"}, "a<B>b", ""},                                 // cut after ESC
      {{"a\x1bxb"}, "axb", ""},                                        // a lone ESC is dropped
      {{"\x1b[2Jclear"}, "clear", "Unhandled terminal escape code 'J'\n"},
      {{"text <FONT", " COLOR=RED>x"}, "text <FONT COLOR=RED>x", ""},  // tag cut by the chunk
      {{"1;2;3;4;5;6;7;8;9;10;11"}, "1;2;3;4;5;6;7;8;9;10;11", ""},
      {{"\x1b[1;1;1;1;1;1;1;1;1;1;1mz"}, "<B></B><B></B><B></B><B></B><B></B><B></B><B></B><B></B><B></B><B>z",
       "Terminal escape code params overflow\n"},
  };
  for (const Case& c : cases) {
    // The recorder and the text state are new for each row, while the chunks within a row share
    // the state that carries a cut sequence or tag across.
    vorntest::RecordingDebugIO debug;
    TelnetTextState st;
    std::string out;
    for (const std::string& chunk : c.chunks) out += TelnetConvertAnsi(&st, chunk.c_str());
    EXPECT_EQ(out, c.out) << c.chunks[0];
    if (!c.error.empty()) {
      EXPECT_TRUE(debug.Saw(c.error)) << debug.Joined();
    }
  }
  // A "<" that never ends is held up to a bound, then shown escaped.
  {
    TelnetTextState st;
    // "ok " is shown at once and the "<" is held back. The next chunk takes the held text past the
    // limit, so it comes out escaped together with the new characters, and nothing remains
    // pending.
    EXPECT_EQ(TelnetConvertAnsi(&st, "ok <"), "ok ");
    std::string longer(kTelnetPendingTagLimit, 'x');
    std::string out = TelnetConvertAnsi(&st, longer.c_str());
    EXPECT_EQ(out, "&lt;" + longer);
    EXPECT_TRUE(st.pendingEscape.empty());
  }
}

TEST_F(TextLinkTest, FourNestedEffectsShowThree) {
  vorntest::RecordingDebugIO debug;
  TelnetTextState st;
  // The stack is colour, underline, bold when the second 31 arrives. Colour lies at the bottom, so
  // all three close from the top down before red opens again.
  std::string out = TelnetConvertAnsi(&st, "\x1b[31m\x1b[4m\x1b[1m\x1b[31m");
  // The fourth is a colour already open: it closes the three, then opens.
  EXPECT_EQ(out, "<FONT COLOR=RED><U><B></B></U></FONT><FONT COLOR=RED>");
  TelnetTextState full;
  // 40 sets a background in ANSI terms, yet it counts as the same colour kind as 31 and closes it
  // in the same way.
  EXPECT_EQ(TelnetConvertAnsi(&full, "\x1b[31;4;1;40m"), "<FONT COLOR=RED><U><B></B></U></FONT><FONT COLOR=BLACK>");
  // Cleared so that the message looked for below can only come from the forced state.
  debug.Clear();
  // Three different kinds are open: there is no fourth kind, so a fourth open always finds its
  // own kind; the limit guards a stack filled some other way.
  TelnetTextState forced;
  // Three entries of one kind fill the stack while bold is absent from it. Opening bold therefore
  // finds nothing to close and no free place, and is refused without any output.
  forced.effects[0] = 'c', forced.effects[1] = 'c', forced.effects[2] = 'c';
  forced.effectCount = 3;
  EXPECT_EQ(TelnetConvertAnsi(&forced, "\x1b[1m"), "");
  EXPECT_TRUE(debug.Saw("Too many effects!\n"));
}

TEST_F(TextLinkTest, TelnetTypedLinesDoubleIacAndATriggerHidesOneLine) {
  Open("telnet", kConsoleTelnetInput);
  // A typed 255 byte must be doubled on the wire, or the server would read it and the "b" as a
  // command; the link also adds the line ending.
  ClientSendTextLine("a\xff" "b");
  ASSERT_TRUE(server.ReadUntil("\r\n"));
  EXPECT_EQ(server.Take(), "a\xff\xff" "b\r\n");

  static int fired = 0;
  // The callback captures nothing, so the counter is static, and it is set again here because a
  // static keeps its value when the test is repeated in one process.
  fired = 0;
  ClientAddTrigger("Password:", 7, [](const char* pattern, uint32_t data) {
    EXPECT_STREQ(pattern, "Password:");
    EXPECT_EQ(data, 7u);
    ++fired;
    ConsoleSetState(kConsoleTelnetPassword);
  });
  ClientAddTrigger("Other", 0, [](const char*, uint32_t) { ADD_FAILURE(); });
  ClientRemoveTrigger("Other");
  Shown("Password: ");
  EXPECT_EQ(fired, 1);
  ASSERT_EQ(ConsoleState, kConsoleTelnetPassword);
  fe->ClearCalls();
  // Echo is switched on so that the missing EchoCommand is due to the password state and not to
  // echo being off.
  con->echoCommands = 1;
  Type("secret");
  ASSERT_TRUE(server.ReadUntil("secret\r\n"));
  // The password state lasts for one line: sending it returns the console to ordinary input.
  EXPECT_EQ(ConsoleState, kConsoleTelnetInput);
  EXPECT_EQ(fe->Count("EchoCommand"), 0);
  for (const auto& call : fe->calls)
    for (const std::string& arg : call.args) EXPECT_EQ(arg.find("secret"), std::string::npos) << call.op;
}

TEST_F(TextLinkTest, TheTelnetScriptsTriggerHidesThePasswordAndSetsThePrompt) {
  // The user's telnet script: a password trigger, the world prompt's name and the input prefix.
  home->home.Write(".qorva/cfg/telnet.qzs",
                   "#define PASSWORD_TRIGGER \"Password:\"\ncommand_prompt = \"chat\"\ncommand_text = \"say \"\n");
  // The script was written after SetUp and before this call, so the settings checked next can only
  // have been read while the link was being opened.
  Open("telnet", kConsoleTelnetInput);
  EXPECT_STREQ("chat", WorldPromptName());
  ASSERT_NE(nullptr, con->inputPrefix);
  EXPECT_STREQ("say ", con->inputPrefix);
  Shown("Password: ");
  ASSERT_EQ(kConsoleTelnetPassword, ConsoleState);
  fe->ClearCalls();
  con->echoCommands = 1;
  Type("hunter2");
  ASSERT_TRUE(server.ReadUntil("hunter2\r\n"));
  EXPECT_EQ(kConsoleTelnetInput, ConsoleState) << "one hidden line";
  for (const auto& call : fe->calls)
    for (const std::string& arg : call.args) EXPECT_EQ(arg.find("hunter2"), std::string::npos) << call.op;
  // While every line is hidden, the trigger leaves the state as it is.
  ConsoleSetState(kConsoleTelnetHidden);
  // The same text arrives as before, but now the console is in the hidden state the server can
  // impose. Moving to the password state would end the hiding after one line.
  Shown("Password: ");
  EXPECT_EQ(kConsoleTelnetHidden, ConsoleState);
  ClientScriptFree();
}

TEST_F(TextLinkTest, TelnetCloseReportsAndANewLinkStartsClean) {
  Open("telnet", kConsoleTelnetInput);
  // Three things are left unfinished on this link: an open bold tag, a cut "<FON" and, from the
  // next send, a lone 255 byte. If any of them survived into the second link, "hi" would come out
  // in markup, after the stray text, or without its first letter.
  Shown("\x1b[1mbold <FON");
  server.Send("\xff");
  // The client has to read the lone byte before the hangup, otherwise nothing would be left half
  // done.
  PumpLoop(50);
  server.Hangup();
  ASSERT_TRUE(PumpLoop(3000, [&] { return ConsoleState == kConsoleUrlPrompt; }));
  EXPECT_NE(AllOutput().find("Connection closed.\n"), std::string::npos);

  Open("telnet", kConsoleTelnetInput);
  std::vector<std::string> shown = Shown("hi");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "hi<CONTINUED>");
}

TEST_F(TextLinkTest, TelnetWithoutAPortDials23) {
  Url url;
  ASSERT_TRUE(url.Parse("telnet://127.0.0.2"));
  // The address names no port, and the label shows 23 filled in. The label is set as soon as
  // Connect returns, so the test needs no server and does not pump.
  con->Connect(&url);
  ClientSocket* link = CurrentClientLink;
  ASSERT_NE(dynamic_cast<TelnetClient*>(link), nullptr);
  ASSERT_NE(link->label, nullptr);
  EXPECT_STREQ(link->label, "127.0.0.2:23");
  EXPECT_EQ(fe->Count("LoadSkin"), 1);
}

// ---- IRC ----

TEST_F(TextLinkTest, IrcRegistersJoinsAndTalksToItsChannels) {
  Open("irc", kConsoleIrcInput);
  IrcClient* link = dynamic_cast<IrcClient*>(CurrentClientLink);
  ASSERT_NE(link, nullptr);
  // Until the welcome arrives, the server's name is the host that was dialled.
  EXPECT_EQ(link->serverName, "127.0.0.1");
  EXPECT_STREQ(IrcPromptPrefix(), "NICK ");

  ClientSendTextLine("NICK bob");
  // One typed line makes the link send both NICK and USER. Waiting for USER and then for the
  // line's end keeps Take from cutting the reply in the middle.
  ASSERT_TRUE(server.ReadUntil("USER"));
  ASSERT_TRUE(server.ReadUntil(":\r\n"));
  EXPECT_EQ(server.Take(), "NICK bob\r\nUSER  localhost 127.0.0.1 :\r\n");
  EXPECT_NE(AllOutput().find("Waiting for response from host...\n"), std::string::npos);
  EXPECT_EQ(link->nick, "bob");
  EXPECT_STREQ(IrcPromptPrefix(), "JOIN ");

  // The welcome names the user as the server knows it.
  std::vector<std::string> shown = Shown(":irc.example 001 robert :Welcome <home>\r\n:irc.example NOTICE robert :hel", 1);
  // Two lines were sent, but the second stops at ":hel" without a line ending, so only the welcome
  // is shown. The rest is held until "lo" completes it as "hello" below.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "<SPAN CLASS='system irc'></SPAN> Welcome &lt;home&gt;");
  EXPECT_EQ(link->nick, "robert");
  EXPECT_EQ(link->serverName, "irc.example");
  EXPECT_EQ(link->registered, 1);
  shown = Shown("lo\r\n");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "<SPAN CLASS='system irc'>irc.example</SPAN> hello");

  std::string sixty(60, 'p');
  // The text after the colon is echoed back, cut from 60 to 50 characters. The second PING has no
  // colon, and its answer carries the user's nick rather than the parameter.
  server.Send("PING :" + sixty + "\r\nPING irc.example\r\n");
  ASSERT_TRUE(server.ReadUntil("PONG robert\r\n"));
  EXPECT_EQ(server.Take(), "PONG " + sixty.substr(0, 50) + "\r\nPONG robert\r\n");

  // With no channel joined there is no one to address, so nothing is sent and the user is told.
  ClientSendTextLine("MSG hi");
  EXPECT_EQ(server.Take(), "");
  EXPECT_NE(AllOutput().find("You must join a channel first!\n"), std::string::npos);

  // The channel may come with or without a colon. Each JOIN under the user's own nick extends the
  // comma-separated target list that later messages use.
  Shown(":robert!r@h JOIN :#a\r\n:robert!r@h JOIN #b\r\n", 2);
  EXPECT_EQ(link->channelPrefix, "PRIVMSG #a,#b :");
  EXPECT_TRUE(IsSayPrefix());
  EXPECT_STREQ(IrcPromptPrefix(), "MSG ");
  // Only a PART by the user's own nick shortens the list: #b goes, while eve leaving #a changes
  // nothing.
  Shown(":robert!r@h PART #b :bye\r\n:eve!e@h PART #a\r\n", 2);
  EXPECT_EQ(link->channelPrefix, "PRIVMSG #a :");
  ClientSendTextLine("msg hi");
  ASSERT_TRUE(server.ReadUntil("\r\n"));
  EXPECT_EQ(server.Take(), "PRIVMSG #a :hi\r\n");

  // Other people's text is shown as text; only the bold and underline codes become markup.
  shown = Shown(":eve!e@h PRIVMSG #a :<a href='x'>&</a> \x02" "bold\x02 \x1fun\r\n");
  // The bold code works as a switch, closing at its second use. The underline is never switched
  // off in the line, so its tag is closed at the line's end.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0],
            "<SPAN CLASS='system irc'>eve</SPAN> &lt;a href=&#39;x&#39;&gt;&amp;&lt;/a&gt; <B>bold</B> <U>un</U>");
  // A sender's name is escaped like any other text, so one made of markup cannot add tags to the
  // output.
  shown = Shown(":<b>!e@h KICK #a robert\r\n:robert!r@h NICK :bert\r\n", 2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], "<SPAN CLASS='system irc'>&lt;b&gt; KICK</SPAN> #a robert");
  EXPECT_EQ(link->nick, "bert");
}

TEST_F(TextLinkTest, IrcServerRepliesByNumber) {
  // The link has no socket here; lines are handed straight to HandleLine. Both sent flags start at
  // 1 so that the 433 reply has a registration to undo.
  IrcClient* link = new IrcClient;
  SetCurrentClientLink(link);
  link->serverName = "srv";
  link->nickSent = link->userSent = 1;
  // The sender is named only when it differs from the link's serverName: "srv" is left out of the
  // first row and "other" is shown in the second. Reply 375 puts an empty text before its line and
  // 376 puts one after, setting the block apart.
  struct Case {
    std::string line;
    std::vector<std::string> shown;
  } cases[] = {
      {":srv 433 * bob :Nickname is already in use", {"<SPAN CLASS='system irc'>Error:</SPAN> bob :Nickname is already in use"}},
      {":other 421 bob FOO :Unknown command", {"<SPAN CLASS='system irc'>Error: other</SPAN> FOO :Unknown command"}},
      {":srv 375 bob :- motd", {"", "<SPAN CLASS='system irc'></SPAN> - motd"}},
      {":srv 376 bob :End", {"<SPAN CLASS='system irc'></SPAN> End", ""}},
      {"plain line", {"plain line"}},
  };
  for (const Case& c : cases) {
    fe->ClearCalls();
    link->HandleLine(c.line);
    EXPECT_EQ(fe->Texts("ShowWorldText"), c.shown) << c.line;
  }
  // 433 before registration starts the registration over.
  EXPECT_EQ(link->nickSent, 0);
  EXPECT_EQ(link->userSent, 0);
  // The "*" stands where 433 carries the nick and was taken because none was known yet; "bob" in
  // the later rows does not replace it.
  EXPECT_EQ(link->nick, "*");
  // Reply 002 is enough to count as registered, even though no 001 was seen, and it marks USER as
  // sent again.
  link->HandleLine(":srv 002 newname :Your host");
  EXPECT_EQ(link->registered, 1);
  EXPECT_EQ(link->userSent, 1);
  EXPECT_EQ(link->nick, "*");   // only reply 1 renames once a nick is known
}

// ---- a real world's telnet port ----

TEST_F(TextLinkTest, WendrakeTelnetPortNegotiatesAndAnswers) {
  vorntest::TempDir dir;
  dir.Write("world.qze",
            "client/Command(T)\n"
            "\tif (copytext(T, 1, 5) == \"say \")\n"
            "\t\tusr.say(copytext(T, 5))\n"
            "mob/proc/say(T)\n"
            "\tworld << \"[usr] says: [T]\"\n");
  vorntest::RunCommand("cd '" + dir.path() + "' && HOME='" + home->home.path() + "' '" + vorntest::QzmakePath() +
                       "' world.qze >/dev/null 2>&1");
  vorntest::Server world(dir.path(), {"world.qzb", "0"});
  ASSERT_TRUE(world.WaitFor("World opened on network port ")) << world.err;
  // The port number follows the text matched above, so the rest of that line is awaited before
  // Port is used.
  ASSERT_TRUE(world.WaitFor("\n", 2000));
  std::string address = "telnet://127.0.0.1:" + std::to_string(world.Port());
  ConsoleConnect(address.c_str());
  ASSERT_TRUE(PumpLoop(3000, [&] { return ConsoleState == kConsoleTelnetInput; }));
  ClientSendTextLine("");
  // The error about the unhandled code shows that the server has answered the empty line, so "say
  // hello" is not sent too early.
  ASSERT_TRUE(PumpLoop(3000, [&] { return Errors().find("Unhandled terminal escape code 'J'") != std::string::npos; }))
      << Errors();
  ClientSendTextLine("say hello");
  // All shown texts are searched, because the sentence may arrive among others and in any chunk.
  auto heard = [&] {
    for (const std::string& t : fe->Texts("ShowWorldText"))
      if (t.find("says: hello") != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(PumpLoop(5000, heard)) << world.err;
  EXPECT_NE(Errors().find("Telnet option: fd,1f\n"), std::string::npos);
  // The client's link goes first, so that stopping the server is not seen by the console as a
  // closed connection.
  ClientLinkDestroy();
  kill(world.pid, SIGTERM);
  world.Exit();
}

}  // namespace
