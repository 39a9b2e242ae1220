// The console's states and input dispatch: the prompt each state shows, the history, the echo
// rules, the general commands, the address state's shortcuts, the connecting states and queued
// addresses, and the input prefixes.
#include "libvorn/client/console.h"

#include "libvorn/client/clientflags.h"
#include "tests/client/console_fixture.h"

using consoletest::ConsoleTest;
using consoletest::MakeKeyText;
using consoletest::StoreKey;

namespace {

class ConsoleInputTest : public ConsoleTest {
protected:
  // The prompt text, extra text and echo byte of the last ShowPrompt; empty when none came.
  std::vector<std::string> LastPrompt() const { return fe->Last("ShowPrompt"); }
  void Record(const char* line) {
    ConsoleState = kConsoleWorldInput;
    ConsoleRecordHistory(line);
  }
};

TEST_F(ConsoleInputTest, PromptOfEachState) {
  StoreKey("alice", MakeKeyText("alice", "pw", kPwordPlain));
  con->lastUrl = strdup("127.0.0.1:5000");
  struct Case {
    uint8_t state;
    std::vector<std::string> prompt;
  } cases[] = {
      {kConsoleKeyPrompt, {"Key [alice]", "(null)", "1"}},
      {kConsoleKeyPassword, {"Password", "(null)", "0"}},
      {kConsoleUrlPrompt, {"URL [127.0.0.1:5000]", "(null)", "1"}},
  };
  for (const Case& c : cases) {
    fe->ClearCalls();
    ConsoleSetState(c.state);
    EXPECT_EQ(LastPrompt(), c.prompt) << (int)c.state;
  }
  // The world state without a prompt name or a mob shows nothing; an unchanged refresh there
  // calls nobody, while the key prompt is drawn every time.
  fe->ClearCalls();
  ConsoleSetState(kConsoleWorldInput);
  EXPECT_EQ(fe->Count("ShowPrompt"), 0);
  ConsoleSetState(kConsoleKeyPrompt);
  ConsoleRefreshPrompt();
  EXPECT_EQ(fe->Count("ShowPrompt"), 2);
}

TEST_F(ConsoleInputTest, HistoryExpansion) {
  Record("say hello");
  Record("look");
  Record("smile");
  Record("!ignored");   // lines starting with "!" and empty lines are not kept
  Record("");
  EXPECT_STREQ(HistoryEntry(0), "smile");
  EXPECT_STREQ(HistoryEntry(1), "look");
  struct Case {
    const char* typed;
    const char* expanded;   // null: "not in history"
  } cases[] = {{"!", "smile"}, {"!s", "smile"}, {"!!s", "say hello"}, {"!l", "look"}, {"!x", nullptr},
               {"!!!!", nullptr}};
  for (const Case& c : cases) {
    fe->ClearCalls();
    ConsoleState = kConsoleWorldInput;
    ConsoleInput(c.typed, false, 0, 0);
    // The expanded line reaches the parser, which knows no verb of that name here.
    if (c.expanded)
      EXPECT_EQ(AllOutput(), "Unrecognized or inaccessible verb: " + std::string(c.expanded).substr(0, std::string(c.expanded).find(' ')) + "\n") << c.typed;
    else
      EXPECT_EQ(AllOutput(), "not in history\n") << c.typed;
  }
}

TEST_F(ConsoleInputTest, HistoryIsARingOfTwenty) {
  for (int i = 0; i < 21; ++i) Record(("line" + std::to_string(i)).c_str());
  EXPECT_STREQ(HistoryEntry(0), "line20");
  EXPECT_STREQ(HistoryEntry(19), "line1");
}

TEST_F(ConsoleInputTest, EchoRules) {
  struct Case {
    uint8_t echoCommands, state, telnetLocalEcho;
    bool echoed;
  } cases[] = {
      {1, kConsoleWorldInput, 0, true},  {0, kConsoleWorldInput, 0, false},
      {0, kConsoleIrcInput, 0, true},    {1, kConsoleTelnetInput, 0, false},
      {1, kConsoleTelnetInput, 1, true}, {1, kConsoleKeyPassword, 0, false},
  };
  for (const Case& c : cases) {
    fe->ClearCalls();
    con->echoCommands = c.echoCommands;
    con->telnetLocalEcho = c.telnetLocalEcho;
    ConsoleState = c.state;
    ConsoleRecordHistory("a<b");
    if (c.echoed)
      EXPECT_EQ(fe->Texts("EchoCommand"), std::vector<std::string>{"a&lt;b\n"}) << (int)c.state;
    else
      EXPECT_EQ(fe->Count("EchoCommand"), 0) << (int)c.state;
  }
}

TEST_F(ConsoleInputTest, GeneralCommandTexts) {
  ConsoleState = kConsoleUrlPrompt;
  Type(".hub");
  EXPECT_EQ(AllOutput(), "You must open a key first to access QORVA hub.\n");
  StoreKey("alice", MakeKeyText("alice", "pw", kPwordPlain));
  ASSERT_TRUE(TheKeyStore().Open(0));
  fe->ClearCalls();
  Type(".hub");
  EXPECT_EQ(AllOutput(), "This key does not have access to QORVA Hub.\n");
  fe->ClearCalls();
  Type(".ping");
  EXPECT_EQ(fe->Texts("StatusText"), std::vector<std::string>{"You are not connected to a world.\n"});
  fe->ClearCalls();
  Type(".prompt yes");
  EXPECT_EQ(fe->Texts("ErrorText"), std::vector<std::string>{"BUG: Unexpected dialogue input\n"});
  // Names starting with '.' match only typed words that start with '.'.
  EXPECT_EQ(FindFirstMatchingName("configure", kGeneralCommands, 9), -1);
  EXPECT_EQ(FindFirstMatchingName(".Configure", kGeneralCommands, 9), 0);
  EXPECT_EQ(FindFirstMatchingName("", kGeneralCommands, 9), -1);
  fe->ClearCalls();
  Type(".key");
  EXPECT_EQ(ConsoleState, kConsoleKeyPrompt);
}

TEST_F(ConsoleInputTest, GeneralAndKeyHelp) {
  EXPECT_TRUE(ConsoleGeneralHelp(".url"));
  EXPECT_EQ(AllOutput(), ".url address (connect to specified address)\n");
  fe->ClearCalls();
  EXPECT_FALSE(ConsoleGeneralHelp("nothing"));
  EXPECT_TRUE(ConsoleGeneralHelp("@resume"));
  EXPECT_EQ(AllOutput(), "resume (resume playing if connected)\n");
  fe->ClearCalls();
  ConsoleKeyHelp("zzz");
  EXPECT_EQ(AllOutput(), "key_name [URL]");
  fe->ClearCalls();
  ConsoleKeyHelp("");
  std::vector<std::string> out = Output();
  ASSERT_GE(out.size(), 6u);
  EXPECT_EQ(out[0], "Key prompt commands:\n");
  EXPECT_EQ(out[1], "key_name [URL]   (open key--URL is optional)\n");
  EXPECT_EQ(out[2], "create-key ... (create a new key)\n");
  EXPECT_EQ(out[3], "download-key key domain (download a key)\n");
  EXPECT_EQ(out.back(), ".quit (exit the program)\n");
}

TEST_F(ConsoleInputTest, ResumeLeavesThePromptState) {
  con->savedState = kConsoleUrlPrompt;
  ConsoleState = kConsolePromptAnswer;
  Type(".resume");
  EXPECT_EQ(ConsoleState, kConsoleUrlPrompt);
}

TEST_F(ConsoleInputTest, AddressStateShortcuts) {
  ConsoleState = kConsoleUrlPrompt;
  // No last address: an empty line does nothing; "current" does nothing either.
  Type("");
  Type("current");
  EXPECT_EQ(ConsoleState, kConsoleUrlPrompt);
  EXPECT_EQ(fe->Count("StatusText"), 0);
  StoreKey("alice", MakeKeyText("alice", "pw", kPwordPlain));
  ASSERT_TRUE(TheKeyStore().Open(0));
  Type("...");
  EXPECT_EQ(AllOutput(), "No history for alice ...\n");
  // Two addresses of the open key: ".." connects to the older and drops the newer.
  for (const char* a : {"127.0.0.1:1", "127.0.0.1:2"}) {
    con->address = new Url;
    ASSERT_TRUE(con->address->Parse(a));
    ConsoleRememberUrl();
    delete con->address;
    con->address = nullptr;
  }
  EXPECT_STREQ(GetConfigValue("last-url", "", kConfigMirrowen), "qorva://127.0.0.1:2");
  fe->ClearCalls();
  Type("..");
  std::vector<std::string> status = fe->Texts("StatusText");
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status[0], "Connecting to qorva://127.0.0.1:1...");
  ASSERT_NE(con->urlHistory, nullptr);
  EXPECT_STREQ(con->urlHistory->address, "qorva://127.0.0.1:1");
  EXPECT_EQ(con->urlHistory->next, nullptr);
}

TEST_F(ConsoleInputTest, SameAddressTwiceKeepsOneEntryWithTheNewTitle) {
  con->address = new Url;
  ASSERT_TRUE(con->address->Parse("127.0.0.1:5000"));
  con->title = strdup("Old");
  ConsoleRememberUrl();
  free(con->title);
  con->title = strdup("New");
  ConsoleRememberUrl();
  ASSERT_NE(con->urlHistory, nullptr);
  EXPECT_EQ(con->urlHistory->next, nullptr);
  EXPECT_STREQ(con->urlHistory->title, "New");
  EXPECT_EQ(fe->Count("RecentWorldsChanged"), 2);
}

TEST_F(ConsoleInputTest, CancelInTheConnectingStates) {
  for (uint8_t s : {kConsoleConnecting, kConsoleLoggingIn}) {
    ConsoleState = s;
    Type("whatever");
    EXPECT_EQ(ConsoleState, s);
    Type("cancel");
    EXPECT_EQ(ConsoleState, kConsoleUrlPrompt);
  }
}

// An address queued while the password is asked waits, then runs when the key is open.
TEST_F(ConsoleInputTest, QueuedAddressWaitsForTheAddressState) {
  StoreKey("alice", MakeKeyText("alice", "pw", kPwordPlain));
  Type("alice 127.0.0.1:1");
  EXPECT_EQ(ConsoleState, kConsoleKeyPassword);
  EXPECT_STREQ(con->pendingUrl, "127.0.0.1:1");
  Type("pw");
  EXPECT_EQ(con->pendingUrl, nullptr);
  std::vector<std::string> status = fe->Texts("StatusText");
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status[0], "Connecting to 127.0.0.1:1...");
}

TEST_F(ConsoleInputTest, KeyCommandInPasswordStateAnswerInPromptState) {
  StoreKey("alice", MakeKeyText("alice", "pw", kPwordPlain));
  StoreKey("bob", MakeKeyText("bob", "pw", kPwordPlain));
  Type("alice");
  ASSERT_EQ(ConsoleState, kConsoleKeyPassword);
  Type("@bob");   // a key command, not a password
  EXPECT_STREQ(TheKeyStore().KeyName(TheKeyStore().currentKey), "bob");
  static const char* const kChoices[2] = {"@a", "@b"};
  ConsoleLocalPrompt("t", "m", kChoices, 2, "", 0x41, nullptr, nullptr);
  ASSERT_EQ(ConsoleState, kConsolePromptAnswer);
  Type("@b");
  EXPECT_EQ(HeadPrompt(), nullptr);
}

// Lines a server's script expands are world lines only: no key, general or address command, and
// nothing at all outside a world state.
TEST_F(ConsoleInputTest, ServerScriptLinesAreWorldLinesOnly) {
  StoreKey("bob", MakeKeyText("bob", "pw", kPwordPlain));
  for (uint8_t s : {kConsoleUrlPrompt, kConsoleWorldInput}) {
    ConsoleState = s;
    ConsoleServerScriptLine("@bob");
    ConsoleServerScriptLine(".key");
    ConsoleServerScriptLine("http://example.invalid/");
    EXPECT_EQ(ConsoleState, s);
    EXPECT_EQ(TheKeyStore().currentKey, 0xFFFF);
    EXPECT_EQ(fe->Count("OpenUrl"), 0);
  }
}

TEST_F(ConsoleInputTest, Prefixes) {
  SetSayPrefix(true);
  SetSayPrefix(true);
  EXPECT_STREQ(CurrentInputPrefix(), "say \"");
  EXPECT_TRUE(IsSayPrefix());
  SetInputPrefix("SAY ");
  EXPECT_TRUE(IsSayPrefix());
  SetAltPrefix(false);   // clears only ".alt "
  EXPECT_STREQ(CurrentInputPrefix(), "SAY ");
  SetAltPrefix(true);
  EXPECT_TRUE(IsAltPrefix());
  SetAltPrefix(false);
  EXPECT_EQ(CurrentInputPrefix(), nullptr);
  SetWorldPrompt("", "go ");
  EXPECT_STREQ(CurrentInputPrefix(), "go ");
}

}  // namespace
