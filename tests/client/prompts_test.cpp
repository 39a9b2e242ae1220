// The console's prompt queue and the client's own questions.
#include "libvorn/client/prompts.h"

#include "tests/client/console_fixture.h"

using consoletest::ConsoleTest;

namespace {

// Callbacks write into the answers vector, which the tests pass as the data pointer; an empty
// vector therefore means no callback has run.
class PromptTest : public ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    // This is the state a finished, dropped or dialog-handled prompt must leave the console in,
    // and several tests compare against it.
    ConsoleState = kConsoleUrlPrompt;
  }
  static void Remember(const char* answer, void* data) {
    // A null answer is stored as "(null)", because a std::string cannot be built from a null
    // pointer and an empty text is a different answer.
    static_cast<std::vector<std::string>*>(data)->push_back(answer ? answer : "(null)");
  }
  std::vector<std::string> answers;
};

TEST_F(PromptTest, AlertChoicesAndDefault) {
  static const char* const kYesEmpty[2] = {"Yes", ""};
  // Two choices go in, but the empty second one is discarded, so the count becomes 1 and "Yes" is
  // left as the default.
  ConsolePrompt* p = ConsoleAlertPrompt("Sure?", "Q", kYesEmpty, 2, 7);
  EXPECT_EQ(p->choiceCount, 1);
  EXPECT_STREQ(p->defaultAnswer, "Yes");
  EXPECT_TRUE(p->sendsAnswer);
  EXPECT_FALSE(p->parsesAnswer);
  // A server alert keeps its default in brackets: an empty line takes it.
  EXPECT_EQ(ConsoleStateTable[kConsolePromptAnswer].noContext, 0);
  EXPECT_EQ(fe->Count("PromptAlert"), 1);
  ClearPromptQueue();
  // Without choices an alert still needs something to accept, so a single "OK" is filled in.
  p = ConsoleAlertPrompt("m", "t", nullptr, 0, 8);
  ASSERT_EQ(p->choiceCount, 1);
  EXPECT_STREQ(p->choices[0], "OK");
}

TEST_F(PromptTest, ChoicesAreFixedUpOrRefused) {
  static const char* const kYesNo[2] = {"Yes", "No"};
  ConsoleLocalPrompt("t", "m", kYesNo, 2, "", 0x41, Remember, &answers);
  ASSERT_EQ(ConsoleState, kConsolePromptAnswer);
  // An entry that matches no choice is reported and the prompt stays at the head. "yes" then
  // matches without regard to case, and the callback gets the listed spelling "Yes".
  Type("maybe");
  EXPECT_EQ(AllOutput(), "Invalid entry: maybe\n");
  EXPECT_NE(HeadPrompt(), nullptr);
  Type("yes");
  EXPECT_EQ(answers, std::vector<std::string>{"Yes"});
  EXPECT_EQ(ConsoleState, kConsoleUrlPrompt);
}

TEST_F(PromptTest, MultiLineAnswer) {
  // With flags 0x03 each line is kept with its newline until a blank line, which ends the entry
  // without being added: "a" and "b" give "a\nb\n". The hint is printed once, not after each line.
  ConsoleLocalPrompt("t", "m", nullptr, 0, "", 0x03, Remember, &answers);
  Type("a");
  Type("b");
  Type("");
  EXPECT_EQ(answers, std::vector<std::string>{"a\nb\n"});
  EXPECT_EQ(AllOutput(), "Continue entering lines of text or a blank line to finish.\n");
}

TEST_F(PromptTest, VerifyTwice) {
  // With flags 0x05 the first entry is only held for comparison. A mismatch discards both entries,
  // so "one" has to be typed twice again, and the callback sees a single answer.
  ConsoleLocalPrompt("t", "m", nullptr, 0, "", 0x05, Remember, &answers);
  Type("one");
  Type("two");
  EXPECT_EQ(AllOutput(), "Repeat entry to verify.\nEntry does not match.  Try again.\n");
  Type("one");
  Type("one");
  EXPECT_EQ(answers, std::vector<std::string>{"one"});
}

TEST_F(PromptTest, TwoQueuedPromptsThenTheFirstSavedState) {
  ConsoleLocalPrompt("first", "m1", nullptr, 0, "", 1, Remember, &answers);
  // The second prompt is queued while the console is already in the prompt state. If that state
  // were saved as the one to return to, the console would still be at a prompt after the last
  // answer.
  ConsoleLocalPrompt("second", "m2", nullptr, 0, "", 1, Remember, &answers);
  Type("a");
  EXPECT_EQ(ConsoleState, kConsolePromptAnswer);
  EXPECT_STREQ(HeadPromptTitle(), "second");
  Type("b");
  EXPECT_EQ(answers, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ConsoleState, kConsoleUrlPrompt);
}

TEST_F(PromptTest, RemoveServerPromptOnlyTheHead) {
  ConsoleInputPrompt("t", "m", "", 8, nullptr);
  // A number that differs from the head's 8 is reported and leaves the queue as it was.
  RemoveServerPrompt(7);
  EXPECT_EQ(fe->Texts("ErrorText"), std::vector<std::string>{"BUG: Unexpected call to RemoveServerPrompt(7)\n"});
  ASSERT_NE(HeadPrompt(), nullptr);
  RemoveServerPrompt(8);
  EXPECT_EQ(HeadPrompt(), nullptr);
}

TEST_F(PromptTest, DroppedHeadIsCancelled) {
  ConsoleInputPrompt("t", "m", "", 9, nullptr);
  // Dropping the head also tells the front end to cancel, once, and gives the console its earlier
  // state back.
  ConsoleDropPrompts(9, false);
  EXPECT_EQ(HeadPrompt(), nullptr);
  EXPECT_EQ(fe->Count("CancelPrompt"), 1);
  EXPECT_EQ(ConsoleState, kConsoleUrlPrompt);
}

TEST_F(PromptTest, FrontEndDialogTakesThePrompt) {
  // An answer of 1 means the front end shows the question itself, so the console must not enter
  // its own prompt state.
  fe->answers["PromptText"] = 1;
  ConsoleLocalPrompt("t", "m", nullptr, 0, "", 1, nullptr, nullptr);
  EXPECT_EQ(ConsoleState, kConsoleUrlPrompt);
  EXPECT_EQ(fe->Last("PromptText")[0], ".prompt ");
}

TEST_F(PromptTest, OpenFileQuestionCutsTheName) {
  // The name is 80 characters long and the question keeps the first 70; the byte count after it is
  // unaffected.
  std::string name(80, 'n');
  ConsoleQueryOpenFile(name.c_str(), 12, nullptr);
  ASSERT_NE(HeadPrompt(), nullptr);
  EXPECT_EQ(std::string(HeadPromptMessage()), "Open " + std::string(70, 'n') + " (12 bytes)?");
}

// A server's download name never picks the path: only its file-name part is offered.
TEST_F(PromptTest, DownloadOffersOnlyTheFileName) {
  // The text after the last slash is taken, so "/etc/passwd" gives "passwd". In "a/.." that part
  // is "..", which is a directory and not a file name, and the offer is left empty.
  struct Case {
    const char* name;
    const char* offered;
  } cases[] = {{"../../.bashrc", ".bashrc"}, {"/etc/passwd", "passwd"}, {"a/..", ""}, {"plain.txt", "plain.txt"}};
  for (const Case& c : cases) {
    // Each case needs an empty queue, or the head would still be the prompt of the case before.
    ClearPromptQueue();
    ConsoleQueryDownload(c.name, 3, nullptr);
    ASSERT_NE(HeadPrompt(), nullptr);
    EXPECT_STREQ(ServerPromptText(), c.offered) << c.name;
  }
}

TEST_F(PromptTest, AcceptUrlAsksForWorldFilesEvenWithQueryLinksOff) {
  vorntest::TempDir dir;
  std::string world = dir.Write("w.qzb", "x");
  ConsoleAcceptUrl(world.c_str());
  ASSERT_NE(HeadPrompt(), nullptr);
  EXPECT_EQ(std::string(HeadPromptMessage()), "Accept URL (" + world + ")?");
}

TEST_F(PromptTest, ConfirmMessageDropsRepeatedRecipients) {
  // "bob" equals "Bob" without regard to case and is dropped, keeping the first spelling; the
  // three names left are joined with commas and a final "and".
  const char* const names[4] = {"Bob", "bob", "Carol", "Dave"};
  ConsoleConfirmMessage("hi", names, 4, false, false, "", 5);
  ASSERT_NE(HeadPrompt(), nullptr);
  EXPECT_STREQ(HeadPromptMessage(), "Send the following page to Bob, Carol, and Dave?\n\nhi");
}

TEST_F(PromptTest, FriendLists) {
  AddFriend("Bob");
  AddFriend("bob");
  EXPECT_EQ(FriendCount(), 1);
  EXPECT_EQ(KnownNameCount(), 1);
  // Removing an unknown name only reports it; the removal of "bob" after it matches the stored
  // "Bob" without regard to case.
  RemoveFriend("x");
  EXPECT_EQ(fe->Texts("StatusText"), std::vector<std::string>{"No such friend 'x'.\n"});
  RemoveFriend("bob");
  EXPECT_EQ(FriendCount(), 0);
  // Known names are kept outside the fixture, so they are freed here to keep them from the next
  // test.
  FreeKnownNames();
}

}  // namespace
