// The user key store on key.txt files the library's own key codec wrote, and the console's key
// prompt and password states that drive it.
#include "libvorn/client/keystore.h"

#include <utime.h>

#include "tests/client/console_fixture.h"

using consoletest::ConsoleTest;
using consoletest::MakeKeyText;
using consoletest::StoreKey;

namespace {

class KeyStoreTest : public ConsoleTest {};

TEST_F(KeyStoreTest, NamesCompareInCanonicalForm) {
  StoreKey("guest", MakeKeyText("guest", "pw", kPwordPlain));
  StoreKey("Alice", MakeKeyText("Alice", "pw", kPwordPlain));
  EXPECT_EQ(FindUserKeys("Guest"), 0);
  EXPECT_EQ(FindUserKeys("a-lice"), 1);
  EXPECT_EQ(FindUserKeys("bob"), 0xFFFF);
  const char* names[4] = {};
  ASSERT_EQ(GetUserKeyNames(names, 4), 2);
  EXPECT_STREQ(names[1], "Alice");
  EXPECT_STREQ(TheKeyStore().KeyName(7), "");
}

TEST_F(KeyStoreTest, MissingKeyFileGivesNoNamesAndNoOpen) {
  EXPECT_EQ(FindUserKeys("alice"), 0xFFFF);
  EXPECT_FALSE(TheKeyStore().Open(0));
  EXPECT_EQ(TheKeyStore().currentKey, 0xFFFF);
}

// A password of more than 32 characters carries both forms: its first 32 for level 2, the text
// after its first 33 for the others.
TEST_F(KeyStoreTest, LongPasswordUnlocksByItsLevel) {
  std::string first(32, 'a'), last(32, 'b');
  std::string both = first + "-" + last;
  ASSERT_EQ(both.size(), 65u);
  struct Case {
    int32_t level;
    std::string keyPassword;
  } cases[] = {{kPwordPlain, last}, {kPwordMd5, first}};
  for (const Case& c : cases) {
    TheKeyStore().Reset();
    StoreKey("alice", MakeKeyText("alice", c.keyPassword.c_str(), c.level));
    UserKeyStore& s = TheKeyStore();
    s.cryptLevel = c.level == kPwordMd5 ? kPwordMd5 : kPwordPlain;
    if (c.level == kPwordMd5) {
      // The long form's first 32 characters are the level-2 form itself.
      char* form = nullptr;
      ASSERT_TRUE(ConvertPasswordCrypt(c.keyPassword.c_str(), kPwordPlain, kPwordMd5, &form));
      both = std::string(form) + "-" + last;
      free(form);
    }
    ASSERT_TRUE(s.Open(FindUserKeys("alice"))) << c.level;
    EXPECT_TRUE(s.Unlock(both.c_str())) << c.level;
  }
}

TEST_F(KeyStoreTest, WrongPasswordSaysSoAndKeepsTheKeyLocked) {
  StoreKey("alice", MakeKeyText("alice", "right", kPwordPlain));
  UserKeyStore& s = TheKeyStore();
  ASSERT_TRUE(s.Open(0));
  fe->ClearCalls();
  EXPECT_FALSE(s.Unlock("wrong"));
  EXPECT_EQ(AllOutput(), "Incorrect password.\n");
  EXPECT_TRUE(s.Unlock("right"));
}

// The key prompt and the three password states, end to end through typed lines.
TEST_F(KeyStoreTest, PasswordChangeThroughTheConsole) {
  StoreKey("alice", MakeKeyText("alice", "old", kPwordPlain));
  Type("alice");
  EXPECT_EQ(ConsoleState, kConsoleKeyPassword);
  struct Step {
    const char* line;
    uint8_t state;
    const char* output;
  } steps[] = {
      {"", kConsoleOldPassword, "changing password\n"},
      {"nope", kConsoleOldPassword, "Incorrect password.\n"},
      {"", kConsoleKeyPassword, "aborting change\n"},
      {"", kConsoleOldPassword, "changing password\n"},
      {"old", kConsoleNewPassword, ""},
      {"new1", kConsoleNewPassword, "retype new password to verify\n"},
      {"new2", kConsoleNewPassword, "New passwords do not match; try again.\n"},
      {"new", kConsoleNewPassword, "retype new password to verify\n"},
      {"new", kConsoleUrlPrompt, ""},
  };
  for (const Step& s : steps) {
    fe->ClearCalls();
    Type(s.line);
    EXPECT_EQ(ConsoleState, s.state) << s.line;
    EXPECT_EQ(AllOutput(), s.output) << s.line;
  }
  // No password ever reached the echo, the history or a prompt.
  for (const auto& call : fe->calls)
    for (const std::string& arg : call.args) EXPECT_EQ(arg.find("new"), std::string::npos) << call.op;
  // Closing writes the key back re-encoded; it opens with the new password only.
  TheKeyStore().Close();
  TheKeyStore().Reset();
  UserKeyStore& s = TheKeyStore();
  ASSERT_TRUE(s.Open(FindUserKeys("alice")));
  fe->ClearCalls();
  EXPECT_FALSE(s.Unlock("old"));
  EXPECT_TRUE(s.Unlock("new"));
}

TEST_F(KeyStoreTest, KeyWithoutPasswordGoesToNewPassword) {
  StoreKey("alice", MakeKeyText("alice", "", kPwordPlain));
  Type("alice");
  EXPECT_EQ(ConsoleState, kConsoleNewPassword);
}

TEST_F(KeyStoreTest, RewriteByAnotherProcessIsReadAgainAndTheOpenKeyKeepsItsName) {
  StoreKey("bob", MakeKeyText("bob", "pw", kPwordPlain));
  StoreKey("alice", MakeKeyText("alice", "pw", kPwordPlain));
  UserKeyStore& s = TheKeyStore();
  ASSERT_TRUE(s.Open(FindUserKeys("alice")));
  ASSERT_EQ(s.currentKey, 1);
  // Another program puts a key in front and rewrites the file; its clock moves on.
  std::string path = home->home.Sub(".qorva/key.txt");
  std::string text = vorntest::ReadFile(path);
  std::string carol = "BEGIN KEY carol\n" + MakeKeyText("carol", "pw", kPwordPlain) + "\nEND KEY\n";
  home->home.Write(".qorva/key.txt", carol + text);
  struct utimbuf later = {(time_t)s.keyFileTime + 5, (time_t)s.keyFileTime + 5};
  ASSERT_EQ(utime(path.c_str(), &later), 0);
  EXPECT_EQ(FindUserKeys("carol"), 0);
  EXPECT_EQ(s.currentKey, 2);
  EXPECT_STREQ(s.KeyName(s.currentKey), "alice");
}

TEST_F(KeyStoreTest, RemoveOnCloseDropsTheBlock) {
  StoreKey("alice", MakeKeyText("alice", "pw", kPwordPlain));
  UserKeyStore& s = TheKeyStore();
  ASSERT_TRUE(s.Open(0));
  s.SetRemoveOnClose(true);
  s.Close();
  EXPECT_EQ(FindUserKeys("alice"), 0xFFFF);
}

TEST_F(KeyStoreTest, DownloadKeyWithoutDomainUsesTessik) {
  Type("download-key bob");
  EXPECT_EQ(ConsoleState, kConsoleKeyPassword);
  EXPECT_STREQ(con->hubLoginKey, "bob");
  EXPECT_STREQ(con->hubLoginDomain, "tessik");
  EXPECT_EQ(TheKeyStore().retainKey, 1);
}

}  // namespace

namespace {

// The front end opens keys through the console: the right password opens, a wrong one leaves the
// key prompt.
TEST_F(KeyStoreTest, FrontEndOpensKeysThroughTheConsole) {
  StoreKey("alice", MakeKeyText("alice", "pw", kPwordPlain));
  EXPECT_EQ(fe->OpenKey("alice", "nope", nullptr), 0);
  EXPECT_EQ(ConsoleState, kConsoleKeyPrompt);
  EXPECT_EQ(fe->OpenKey("alice", "pw", nullptr), 1);
  EXPECT_EQ(ConsoleState, kConsoleUrlPrompt);
  EXPECT_EQ(fe->OpenKey("nobody", "pw", nullptr), 0);
  EXPECT_EQ(fe->FetchKey("bob", "secret", "", 1, nullptr), 1);
  EXPECT_STREQ(con->hubLoginKey, "bob");
}

}  // namespace
