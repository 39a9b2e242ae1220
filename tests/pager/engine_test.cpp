// The pager component in this process with a recording host: pages, key-file logins and the key
// file they leave, the world lookup's address markers and action choice from canned hub answers,
// the installation list, and the pager port with a local program's proxy link.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libvorn/net/hubdirectory.h"
#include "libvorn/net/keyfile.h"
#include "libvorn/net/keytext.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/proxypager.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/server/worldhubstate.h"
#include "libvorn/utils/callback.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/version.h"
#include "testpager/pager/vornpager.h"
#include "testpager/pager/vornpagerengine.h"
#include "testpager/pager/vornpagerport.h"
#include "tests/net/hubreqlink.h"
#include "tests/pager/pagerkeys.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testhub.h"

namespace {

const char kPassword[] = "open sesame";

std::string S(const char* t) { return t ? t : "(null)"; }

// Records every hook it is called with, one line each.
class RecordingPager : public VornPager {
public:
  void LogoutComplete_PIO() override { Log("logout complete"); }
  void RefreshHubNews_PIO(const char*, int) override {}
  void AlertBox_PIO(const char* text, const char* title, const char* const*, uint16_t,
                    const char* def, ClassyCallback* cb) override {
    Log("alert " + S(title) + "|" + S(text));
    if (cb) cb->FireText(def);
  }
  void InputBox_PIO(const char*, const char*, const char* def, int, ClassyCallback* cb) override {
    if (cb) cb->FireText(def);
  }
  void PromptBox_PIO(const char*, const char*, const char* def, const char* const*, uint16_t,
                     ClassyCallback* cb) override {
    if (cb) cb->FireText(def);
  }
  void PasswordBox_PIO(const char* text, const char* title, const char*,
                       ClassyCallback* cb) override {
    Log("password box " + S(title) + "|" + S(text));
    delete cb;
  }
  void PutsDebug_PIO(const char* text) override { debug.push_back(S(text)); }
  void Print_PIO(const char* text) override { Log("print " + S(text)); }
  void PutsGame_PIO(const char* text, int index) override {
    Log("game " + std::to_string(index) + " " + S(text));
  }
  void PutsText_PIO(const char*) override {}
  void LookupFailed_PIO(const char* address, const char* reason) override {
    Log("lookup failed " + S(address) + "|" + S(reason));
  }
  void UIAction_PIO(int index, uint32_t a, uint32_t b, const char* text) override {
    Log("ui " + std::to_string(index) + " " + std::to_string(a) + " " + std::to_string(b) + " " + S(text));
  }
  void ShowPager_PIO(bool show) override { Log(std::string("show pager ") + (show ? "1" : "0")); }
  void DownloadStarted_PIO(const char*, uint32_t) override {}
  void DownloadProgress_PIO(const char*, uint32_t, uint32_t) override {}
  void DownloadFinished_PIO() override {}
  void ConnectionAborted_PIO(const char* reason) override { Log("aborted " + S(reason)); }
  void KeyResult_PIO(int result, const char* message, const char*) override {
    Log("key " + std::to_string(result) + " " + S(message));
  }
  void LoginResult_PIO(int result, const char* message) override {
    Log("login " + std::to_string(result) + " " + S(message));
  }
  void RovingKeyResult_PIO(int result, const char* message, int32_t) override {
    Log("roving key " + std::to_string(result) + " " + S(message));
  }
  bool DeferLoginHandover_PIO() override { return false; }
  void PasswordChanged_PIO(const char*, const char*, PwordCryptLevel) override {}
  void GuildsFound_PIO(const char*) override {}
  void QueueURL_PIO(const char* address) override { Log("queue " + S(address)); }
  void OpenMirrowen_PIO(const char* address, const char* name) override {
    Log("play " + S(address) + "|" + S(name));
  }
  void OpenFile_PIO(const char* path) override { Log("file " + S(path)); }
  void OpenUnknown_PIO(const char* address) override { Log("unknown " + S(address)); }
  void PrepareNextUrl_PIO(uint8_t hosted) override { Log("prepare " + std::to_string(hosted)); }
  void PresentPlayOptions_PIO(const char* title, const char* hubPath, uint32_t bits) override {
    char hex[16];
    snprintf(hex, sizeof hex, "%x", bits);
    Log("options " + S(title) + "|" + S(hubPath) + "|" + hex);
  }
  void UpgradeQORVA_PIO(const char*, const char*) override {}
  void RefreshInstallations_PIO() override {}
  void RefreshPager_PIO() override {}
  void PageReceived_PIO(const char*, const char*, const char*, uint32_t) override {}
  void PageSent_PIO(const char* text, uint16_t count, const char* const* names, int result,
                    const char*) override {
    std::string line = "sent " + S(text) + " " + std::to_string(count) + " " + std::to_string(result);
    for (uint16_t i = 0; i < count; ++i) line += " " + S(names[i]);
    Log(line);
  }
  void PagerOnline_PIO(PagerStateEnum, const char*) override {}
  void RefreshConnections_PIO() override { Log("connections"); }

  void Log(const std::string& line) { calls.push_back(line); }
  // The calls whose line starts with prefix.
  std::vector<std::string> Calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  std::vector<std::string> calls, debug;
};

// A key of the crypt level for the account, of a kind that asks for no new key.
std::string MintKey(const HubAccount& account, int32_t level) {
  return pagertest::MintKey(account, level, kPassword, 7);
}

std::string KeyFileText() { return vorntest::ReadFile(std::string(UserDir()) + "key.txt"); }

void WriteKeyFile(const std::string& text) {
  FILE* f = fopen((std::string(UserDir()) + "key.txt").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(text.c_str(), f);
  fclose(f);
}

std::string Block(const std::string& name, const std::string& body) {
  return "BEGIN KEY " + name + "\n" + body + (body.empty() || body.back() == '\n' ? "" : "\n") +
         "END KEY\n";
}

std::string Forms() {
  char* two = MakeTwoFormPassword(kPassword);
  std::string s = two ? two : "";
  WipePassword(two);
  return s;
}

class PagerEngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetHubLinkGlobals();
    ResetProxyPagerGlobals();
    ResetWorldHubState();
    SetProgramRole(0);
    hub.PointConfigHere();
    hub.AddAccount("Alice", 8, kPassword);
    bob = hub.AddAccount("Bob", 7, kPassword);   // the last addition: the pointer stays valid
    pager = new RecordingPager;
  }
  void TearDown() override {
    LogOut();
    delete pager;
    ResetHubLinkGlobals();
    ResetProxyPagerGlobals();
    ResetWorldHubState();
  }
  void LogOut() {
    size_t before = pager->Calls("logout complete").size();
    pager->Logout(true);
    EXPECT_TRUE(PumpLoop(15000, [&] { return pager->Calls("logout complete").size() > before; }));
  }
  // The last login result, after serving the loop until one came.
  std::string LoginResult(size_t count = 1) {
    PumpLoop(5000, [&] { return pager->Calls("login ").size() >= count; });
    auto results = pager->Calls("login ");
    return results.size() >= count ? results[count - 1] : "(none)";
  }

  vorntest::QorvaHome home;
  vorntest::TestHub hub;
  HubAccount* bob = nullptr;
  RecordingPager* pager = nullptr;
};

TEST_F(PagerEngineTest, PagesGoOncePerCanonicalName) {
  pager->LoginWithKeyFile("nobody", "x", kPwordPlain);   // no login needed to page
  const char* names[] = {"Bob", "bob", "BOB", "Alice"};
  pager->SendPage("hi", names, 4, nullptr, 0, nullptr);
  pager->SendPage("none", nullptr, 0, nullptr, 0, nullptr);
  ASSERT_TRUE(PumpLoop(5000, [&] { return pager->Calls("sent").size() == 2; }));
  std::vector<std::vector<std::string>> pages;
  for (const HubRequestFields& r : hub.service().requests)
    if (r.type == kHubReqPage) pages.push_back(r.texts);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(std::count(pages[0].begin(), pages[0].end(), "Bob"), 1);
  EXPECT_EQ(std::count(pages[0].begin(), pages[0].end(), "Alice"), 1);
  EXPECT_EQ(pages[0].size(), 5u);   // text, extra text, two names, further text
  auto sent = pager->Calls("sent");
  EXPECT_EQ(sent[0].substr(0, 10), "sent hi 2 ");
  EXPECT_NE(sent[0].find(" Bob Alice"), std::string::npos) << sent[0];
  EXPECT_EQ(sent[1].substr(0, 12), "sent none 0 ");
}

TEST_F(PagerEngineTest, ARefusedPageReportsResultZero) {
  hub.service().requestHook = [](HubServiceLink&, const HubRequestFields& q, HubReply& r) {
    if (q.type != kHubReqPage) return false;
    r.result = -2;
    r.text = "refused";
    return true;
  };
  const char* names[] = {"Alice"};
  pager->SendPage("hi", names, 1, nullptr, 0, nullptr);
  ASSERT_TRUE(PumpLoop(5000, [&] { return !pager->Calls("sent").empty(); }));
  EXPECT_EQ(pager->Calls("sent")[0], "sent hi 1 0 Alice");
}

// Key-file logins: which password form opens which key, and the failures by their texts.
TEST_F(PagerEngineTest, KeyFileLogins) {
  const std::string fKey = MintKey(*bob, kPwordMd5);
  const std::string eKey = MintKey(*bob, kPwordCrypt);
  char* md5 = nullptr;
  ASSERT_TRUE(ConvertPasswordCrypt(kPassword, kPwordPlain, kPwordMd5, &md5));
  const std::string md5Form = md5;
  free(md5);
  struct Case {
    const char* name;
    std::string file;   // key.txt; "(none)" for no file
    std::string password;
    PwordCryptLevel level;
    std::string result;
  };
  const Case cases[] = {
      {"no key file", "(none)", kPassword, kPwordPlain, "login -1 Cannot read key file!"},
      {"no block", Block("Alice", fKey), kPassword, kPwordPlain, "login -1 Cannot read key file!"},
      {"damaged text", Block("Bob", "Zzz\n"), kPassword, kPwordPlain, "login -1 Corrupt key file!"},
      {"wrong password", Block("Bob", fKey), "nope", kPwordPlain,
       "login 0 Login failed: wrong password."},
      {"level-2 key, both forms", Block("Bob", fKey), Forms(), kPwordMd5, "login 1 (null)"},
      {"level-1 key, both forms", Block("Bob", eKey), Forms(), kPwordMd5, "login 1 (null)"},
      {"level-2 form alone", Block("Bob", fKey), md5Form, kPwordMd5, "login 1 (null)"},
      {"plain text, level-2 key", Block("Bob", fKey), kPassword, kPwordPlain, "login 1 (null)"},
      {"names compare canonically", Block("bob", eKey), Forms(), kPwordMd5, "login 1 (null)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink((std::string(UserDir()) + "key.txt").c_str());
    KeyFile::ResetNormalised();
    if (c.file != "(none)") WriteKeyFile(c.file);
    pager->calls.clear();
    pager->LoginWithKeyFile("Bob", c.password.c_str(), c.level);
    EXPECT_EQ(LoginResult(), c.result);
    if (c.result == "login 1 (null)") {
      EXPECT_STREQ(pager->CurrentAccount(), "Bob");
      LogOut();
      EXPECT_EQ(pager->CurrentAccount(), nullptr);
    }
  }
}

// An empty block asks the hub for the key once (and keeps it); a hub that sends nothing usable
// ends the login instead of asking again and again.
TEST_F(PagerEngineTest, AnEmptyBlockFetchesTheKeyOnce) {
  WriteKeyFile(Block("Bob", ""));
  pager->LoginWithKeyFile("Bob", Forms().c_str(), kPwordMd5);
  EXPECT_EQ(LoginResult(), "login 1 (null)");
  LogOut();
  EXPECT_NE(KeyFileText().find("BEGIN KEY Bob\nF"), std::string::npos) << KeyFileText();

  WriteKeyFile(Block("Bob", ""));
  hub.service().requestHook = [](HubServiceLink&, const HubRequestFields& q, HubReply& r) {
    if (q.type != kHubReqRovingLogin) return false;
    r.keyText.clear();   // "accepted", with no key
    return true;
  };
  pager->calls.clear();
  pager->LoginWithKeyFile("Bob", Forms().c_str(), kPwordMd5);
  EXPECT_EQ(LoginResult(), "login -1 Cannot read key file!");
  size_t rovings = 0;
  for (const HubRequestFields& r : hub.service().requests) rovings += r.type == kHubReqRovingLogin;
  EXPECT_EQ(rovings, 2u);
}

// A roving login with keep 0 leaves key.txt as it found it: no block when there was none, the
// user's own block when there was one.
TEST_F(PagerEngineTest, AKeepZeroLoginRemovesOnlyTheBlockItCreated) {
  const std::string other = Block("Alice", MintKey(*bob, kPwordMd5));
  const std::string ownOld = Block("Bob", MintKey(*bob, kPwordCrypt));
  for (const std::string& before : {other, other + ownOld}) {
    SCOPED_TRACE(before == other ? "no block of its own" : "an earlier block");
    WriteKeyFile(before);
    pager->calls.clear();
    pager->Login("Bob", "tessik", Forms().c_str(), kPwordMd5, 0);
    EXPECT_EQ(LoginResult(), "login 1 (null)");
    EXPECT_NE(KeyFileText(), before);   // the fetched key is in place while logged in
    LogOut();
    EXPECT_EQ(KeyFileText(), before);
  }
  // The hub was asked with the level-2 form, never the plain text.
  for (const HubRequestFields& r : hub.service().requests) {
    if (r.type != kHubReqRovingLogin) continue;
    EXPECT_EQ(r.numbers[0], static_cast<uint32_t>(kPwordMd5));
    EXPECT_EQ(r.texts[2], vorntest::TestHub::PasswordForm(kPassword));
  }
}

TEST_F(PagerEngineTest, ARefusedRovingLoginReportsTheHubsMessage) {
  pager->Login("Bob", "tessik", "wrong", kPwordPlain, 0);
  EXPECT_EQ(LoginResult(), "login 0 Unknown account or wrong password.\n");
  EXPECT_EQ(KeyFileText().find("BEGIN KEY"), std::string::npos);
}

TEST_F(PagerEngineTest, ASecondWebIdLoginIsAnsweredWithoutTheHub) {
  const std::string webId(48, 'w');
  bob->webId = webId;
  pager->RequestWebIdLogin(webId.c_str());
  EXPECT_EQ(LoginResult(), "login 1 (null)");
  size_t requests = hub.service().requests.size();
  pager->RequestWebIdLogin(webId.c_str());
  EXPECT_EQ(pager->Calls("login ").back(), "login 2 Bob");
  EXPECT_EQ(hub.service().requests.size(), requests);
}

// A new key replaces the current login's key and logs in with it again; a password typed into
// the hub's prompt re-encodes the stored key once the hub accepts it.
TEST_F(PagerEngineTest, NewKeysAndNewPasswords) {
  WriteKeyFile(Block("Bob", MintKey(*bob, kPwordCrypt)));
  pager->LoginWithKeyFile("Bob", Forms().c_str(), kPwordMd5);
  ASSERT_EQ(LoginResult(), "login 1 (null)");
  pager->engine->HandleKey(1, "", MintKey(*bob, kPwordMd5).c_str());
  EXPECT_EQ(LoginResult(2), "login 1 (null)");
  EXPECT_EQ(pager->GetKeyCryptLevel("Bob"), 2);
  EXPECT_TRUE(pager->Calls("key").empty());

  VornPagerEngine* e = pager->engine;
  e->newPassword = strdup(vorntest::TestHub::PasswordForm("new words").c_str());
  e->newCryptLevel = kPwordMd5;
  e->Event_LoginSuccess();
  EXPECT_EQ(e->newPassword, nullptr);
  EXPECT_STREQ(e->password, vorntest::TestHub::PasswordForm("new words").c_str());
  char* text = nullptr;
  FILE* f = KeyFile::Open("rt");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(KeyFile::ReadKey(f, "Bob", &text));
  fclose(f);
  KeyText key;
  ASSERT_TRUE(key.ParseText(text, static_cast<int32_t>(strlen(text))));
  free(text);
  EXPECT_FALSE(key.Unlock(kPassword, kPwordPlain));
  ASSERT_TRUE(key.Unlock("new words", kPwordPlain));
  ASSERT_TRUE(key.ParseSections());
  EXPECT_EQ(key.passwordKey, vorntest::TestHub::PasswordKey("new words"));
}

TEST_F(PagerEngineTest, AFailedKeyCreationWhileALoginWaitsReportsNothing) {
  pager->engine->HandleKey(0, "", "");
  EXPECT_EQ(pager->Calls("key"), std::vector<std::string>{"key 0 Key creation canceled.\n"});
  pager->calls.clear();
  pager->engine->waitingAccount = strdup("Bob");
  pager->engine->HandleKey(0, "", "");
  EXPECT_TRUE(pager->Calls("key").empty());
}

TEST_F(PagerEngineTest, ThePasswordPromptGoesToTheHost) {
  pager->engine->PasswordPrompt("Enter your password.", kPwordMd5);
  EXPECT_EQ(pager->calls, std::vector<std::string>{"password box QORVA Password|Enter your password."});
}

// ---- World lookup ----

class PagerLookupTest : public PagerEngineTest {
protected:
  void SetUp() override {
    PagerEngineTest::SetUp();
    // Nothing here needs the hub: a lookup or install that reaches for it fails at once.
    SetConfigValue("hub-address", "none", kConfigQorva);
  }
  // MyHub holds a copy of hubPath at version with its start file on disk.
  std::string Install(const char* hubPath, const char* version, const char* file) {
    StringEditor path;
    EXPECT_TRUE(InstalledWorldPath("", hubPath, file, path));
    std::string p = path.Terminate();
    EXPECT_TRUE(MakeDirs(p.substr(0, p.rfind('/') + 1).c_str()));
    FILE* f = fopen(p.c_str(), "w");
    EXPECT_NE(f, nullptr) << p;
    if (!f) return p;
    fputs("x", f);
    fclose(f);
    StringEditor value;
    value.Format("id=5;hubpath=%s;version=%s;file=", hubPath, version);
    value.AppendFormEncoded(file);
    SetConfigEntry(hubPath, value.Terminate(), kConfigMyHub, kConfigUser);
    return p;
  }
  std::vector<std::string> Answer(int8_t result, const char* answer, const char* address) {
    pager->calls.clear();
    pager->engine->HandleWorldInfo(result, answer, address);
    return pager->calls;
  }
};

TEST_F(PagerLookupTest, TheAnswerChoosesTheAction) {
  using V = std::vector<std::string>;
  const std::string broken1 = "lookup failed qorva://A.W##download|Broken URL";
  struct Case {
    const char* name;
    int8_t result;
    const char* answer;
    const char* address;
    V calls;
  };
  const Case cases[] = {
      {"hub not reachable", -1, nullptr, "qorva://A.W",
       {"lookup failed qorva://A.W|QORVA Central is not accessible.",
        "print QORVA Central is not accessible.\n"}},
      {"refused without a text", 0, "", "qorva://A.W",
       {"lookup failed qorva://A.W|(null)", "print Connection failed.\n"}},
      {"a person", 1, "hubpath=A.W;type=person", "qorva://A.W", {}},
      {"no package to download", 1, "hubpath=A.W;type=game;ziplen=0", "qorva://A.W##download",
       {broken1, "print Broken URL.\n"}},
      {"a hub path of dots", 1, "hubpath=..;ziplen=5", "qorva://A.W##download",
       {broken1, "print Broken URL.\n"}},
      {"information page, any case", 1, "hubpath=A.W;info=http://x.example/i", "qorva://A.W##INFO",
       {"prepare 0", "unknown http://x.example/i"}},
      {"live", 1, "hubpath=A.W;title=T;login=h.example:4000", "qorva://A.W##live",
       {"play h.example:4000|T"}},
      {"live, single player only", 1, "hubpath=A.W;login=h:1;play_mode=single", "qorva://A.W##live",
       {"prepare 0", "unknown http://www.qorva.example/games/A.W"}},
      {"a running world of the hub", 1, "hubpath=QORVA.world.X;login=h:2", "qorva://QORVA.world.X",
       {"play h:2|QORVA.world.X"}},
      {"plain: choose how to play", 1, "hubpath=A.W;title=T;type=game;ziplen=9", "qorva://A.W",
       {"options T|A.W|30003"}},
      {"plain: nothing to play", 1, "hubpath=A.W;type=game", "qorva://A.W",
       {"prepare 0", "unknown http://www.qorva.example/games/A.W"}},
      {"installed: nothing to play", 1, "hubpath=A.W;type=game", "qorva://A.W##installed",
       {"lookup failed qorva://A.W##installed|This entry is not available.\n"}},
      {"no hub path", 1, "type=game;ziplen=3", "qorva://A.W", {"lookup failed qorva://A.W|Broken URL",
                                                               "print Broken URL.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Answer(c.result, c.answer, c.address), c.calls);
  }
}

TEST_F(PagerLookupTest, VersionAnchorsAndTheInstalledCopy) {
  std::string path = Install("A.W", "12", "start.html");
  const char* info = "hubpath=A.W;title=T;ziplen=9";
  EXPECT_EQ(Answer(1, info, "qorva://A.W##version=12"),
            (std::vector<std::string>{"file " + path}));   // type demo: opened at once
  // Version 13 must be installed; the hub is unreachable, so the install fails.
  auto calls = Answer(1, info, "qorva://A.W##version=13");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().rfind("aborted ", 0), 0u) << calls.back();
  // A second install of the same hub path in one run is a broken answer.
  EXPECT_EQ(Answer(1, info, "qorva://A.W##download"),
            (std::vector<std::string>{"lookup failed qorva://A.W##download|Broken URL",
                                      "print Broken URL.\n"}));
  EXPECT_EQ(Answer(1, info, "qorva://A.W##local"), (std::vector<std::string>{"file " + path}));
}

// A path with characters the address syntax reads as markers comes back as it was.
TEST_F(PagerLookupTest, InstalledPathsSurviveTheFileAddress) {
  std::string path = Install("A.W", "1", "my world#1?x=%41.html");
  EXPECT_EQ(Answer(1, "hubpath=A.W;type=demo", "qorva://A.W##local"),
            (std::vector<std::string>{"file " + path}));
}

TEST_F(PagerLookupTest, AddressMarkers) {
  using V = std::vector<std::string>;
  const std::string webId(48, 'w');
  struct Case {
    std::string address;
    bool lookup;
    V calls;
  };
  const Case cases[] = {
      {"qorva://host.example:5000", true, {"play qorva://host.example:5000|(null)"}},
      {"qorva://h.example:1##hosting", true, {"play qorva://h.example:1##hosting|(null)"}},
      {"qorva://h.example:1##host", true, {"play qorva://h.example:1|(null)"}},
      {"qorva://A.W##guestbook", false, {"play qorva://A.W##guestbook|(null)"}},
      {"qorva://A.W##guest##download", false, {"play qorva://A.W##download|(null)"}},
      {"qorva://A.W##host", false, {"prepare 1", "play qorva://A.W|(null)"}},
      {"mailto:someone@example.org", true, {"prepare 0", "unknown mailto:someone@example.org"}},
      // The web id goes to the hub (unreachable here, which the hub link reports), the rest of
      // the address back to the host.
      {"qorva://A.W##webid=" + webId + "##download", true,
       {"roving key -1 QORVA Hub: connection failed.\nYour network connection is not working or "
        "the hub server is down.\nYou will not be able to login over the network at this time.",
        "queue qorva://A.W##download"}},
      {"qorva://A.W##webid=" + webId.substr(1), true,
       {"lookup failed qorva://A.W##webid=" + webId.substr(1) + "|QORVA Central is not accessible.",
        "print QORVA Central is not accessible.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    pager->calls.clear();
    pager->OpenUrl(c.address.c_str(), c.lookup, nullptr);
    EXPECT_EQ(pager->calls, c.calls);
  }
}

TEST_F(PagerLookupTest, Installations) {
  PagerInstallationList list;
  pager->engine->ListInstallations(&list);
  ASSERT_EQ(list.count, 1);
  EXPECT_STREQ(list.items[0].hubPath, "Tessik.QORVA.MacOSX");
  EXPECT_STREQ(list.items[0].title, "QORVA System Upgrade");
  EXPECT_EQ(list.items[0].installedVersion, 493);
  Install("Author.Game", "4", "game.qzb");
  Install("Author.Demo", "2", "index.html");
  SetConfigEntry("Author.Demo", "title=The+Demo;info=http://i.example/;ziplen=5;version=3;desc=New",
                 kConfigHub, kConfigUser);
  pager->engine->ListInstallations(&list);
  ASSERT_EQ(list.count, 3);
  // In the store's order, newest first.
  EXPECT_STREQ(list.items[2].title, "Game");
  EXPECT_STREQ(list.items[2].type, "game");
  EXPECT_EQ(list.items[2].infoAddress, nullptr);
  EXPECT_EQ(list.items[2].offeredVersion, 0);
  EXPECT_STREQ(list.items[1].title, "The Demo");
  EXPECT_STREQ(list.items[1].type, "demo");
  EXPECT_STREQ(list.items[1].infoAddress, "http://i.example/");
  EXPECT_EQ(list.items[1].installedVersion, 2);
  EXPECT_EQ(list.items[1].offeredVersion, 3);
  EXPECT_STREQ(list.items[1].description, "New");
  ClearInstallations(&list);
  EXPECT_EQ(list.count, 0);
}

// ---- Pager port ----

// The program side of a local program: a hub link whose proxy link logs what the port hands it.
class LocalProgram : public hubtest::EventLink {
public:
  void Event_GotLoginInfo(const char* n, const char* p, PwordCryptLevel l) override {
    Log("got login " + S(n) + " " + S(p) + " " + std::to_string(l));
  }
};

TEST_F(PagerEngineTest, ThePortLendsTheLoginAndRelaysLocalPrograms) {
  WriteKeyFile(Block("Bob", MintKey(*bob, kPwordMd5)));
  pager->OpenPagerPort();
  pager->LoginWithKeyFile("Bob", Forms().c_str(), kPwordMd5);
  ASSERT_EQ(LoginResult(), "login 1 (null)");

  LocalProgram program;
  // Held until the test leaves, by whichever path: a failed check leaves nothing behind.
  auto* link = new HubProxyPager(&program);
  link->Retain();
  std::unique_ptr<HubProxyPager, void (*)(HubProxyPager*)> linkHeld(link, [](HubProxyPager* l) {
    l->Destroy();
    l->Release();
  });
  ASSERT_TRUE(ProxyPagerConnect(link, false));
  ASSERT_TRUE(PumpLoop(3000, [&] { return !program.Events("got login").empty(); }));
  // Never the plain text: the level-2 form.
  EXPECT_EQ(program.Events("got login")[0],
            "got login Bob " + vorntest::TestHub::PasswordForm(kPassword) + " 2");

  struct Relay {
    const char* text;
    const char* prefix;
    std::string shown;
  };
  const Relay relays[] = {{"hello", "Bob", "Bob: hello"}, {"hello", "", "hello"}, {" \t", "Bob", " \t"}};
  for (const Relay& r : relays) link->SendPagerText(r.text, r.prefix, 0);
  link->SendPagerText("look", "", 1);
  ASSERT_TRUE(PumpLoop(3000, [&] { return !pager->Calls("show pager").empty(); }));
  auto games = pager->Calls("game");
  ASSERT_EQ(games.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(games[i].substr(games[i].find(' ', 5) + 1), relays[i].shown);

  // A world with no name is reported as "No Name" and not listed.
  HubLocation where;
  where.worldId = 42;
  where.number1 = 1;
  link->RelayLocation(where);
  ASSERT_TRUE(PumpLoop(3000, [&] { return !pager->Calls("connections").empty(); }));
  EXPECT_STREQ(pager->engine->location.texts[0], "No Name");
  // The names of the listed programs (the list is freed before anything is checked).
  auto listed = [&] {
    PagerLocalProgramList programs;
    pager->ListLocalPrograms(&programs);
    std::vector<std::string> names;
    for (int i = 0; i < programs.count; ++i)
      names.push_back(programs.items[i].texts[0] ? programs.items[i].texts[0] : "(null)");
    ClearLocalPrograms(&programs);
    return names;
  };
  EXPECT_EQ(listed(), std::vector<std::string>{});
  std::unique_ptr<char, void (*)(void*)> castle(strdup("Castle"), free);
  where.texts[0] = castle.get();
  link->RelayLocation(where);
  ASSERT_TRUE(PumpLoop(3000, [&] { return pager->Calls("connections").size() >= 2; }));
  EXPECT_EQ(listed(), std::vector<std::string>{"Castle"});
  link->SendExitWorld(42);
  ASSERT_TRUE(PumpLoop(3000, [&] { return pager->Calls("connections").size() >= 3; }));
}

// The login is lent to this user's programs only: a program of another user is closed before
// the port says anything.
TEST_F(PagerEngineTest, ThePortRefusesAnotherUsersProgram) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  WriteKeyFile(Block("Bob", MintKey(*bob, kPwordMd5)));
  pager->OpenPagerPort();
  pager->LoginWithKeyFile("Bob", Forms().c_str(), kPwordMd5);
  ASSERT_EQ(LoginResult(), "login 1 (null)");
  const uint16_t port = pager->engine->port->listener.port;
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(98);
    char buf[64];
    ssize_t got = 0, n;
    while ((n = read(fd, buf, sizeof buf)) > 0) got += n;
    _exit(got == 0 ? 0 : 1);   // the end of the stream, and not a byte before it
  }
  int status = -1;
  ASSERT_TRUE(PumpLoop(5000, [&] { return waitpid(child, &status, WNOHANG) == child; }));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PagerEngineTest, AnnouncedWorldIdsExpire) {
  VornPagerEngine* e = pager->engine;
  e->LocalWorldAnnounced(5);
  e->LocalWorldAnnounced(5);
  e->LocalWorldAnnounced(6);
  ASSERT_EQ(e->visitedCount, 2);
  EXPECT_TRUE(e->worldIdTimer.IsRunning());
  e->visitedWorlds[0].time -= kWorldIdLifetime;       // 60 s ago
  e->visitedWorlds[1].time -= kWorldIdLifetime - 1;   // 59 s ago
  e->OnWorldIdTimer();
  EXPECT_EQ(e->visitedWorlds[0].worldId, 0u);
  EXPECT_EQ(e->visitedWorlds[1].worldId, 6u);
  e->LocalWorldAnnounced(7);   // the cleared slot is used again
  EXPECT_EQ(e->visitedCount, 2);
  EXPECT_EQ(e->visitedWorlds[0].worldId, 7u);
  EXPECT_TRUE(e->worldIdTimer.IsRunning());
}

TEST_F(PagerEngineTest, KeyFileHelpers) {
  EXPECT_EQ(pager->GetKeyCryptLevel("Bob"), 2);   // no key file
  WriteKeyFile(Block("Bob", MintKey(*bob, kPwordCrypt)) + Block("Alice", "x"));
  EXPECT_EQ(pager->GetKeyCryptLevel("bob"), 1);
  EXPECT_EQ(pager->GetKeyCryptLevel("Alice"), 2);   // unreadable text
  PagerKeyNames names;
  pager->ListKeyNames(&names);
  ASSERT_EQ(names.count, 2);
  EXPECT_STREQ(names.names[1], "Alice");
  ClearKeyNames(&names);
  EXPECT_TRUE(pager->RemoveKeyFromFile("Bob", false));
  EXPECT_EQ(KeyFileText().rfind("BEGIN KEY Bob\nEND KEY\n", 0), 0u) << KeyFileText();
  EXPECT_TRUE(pager->RemoveKeyFromFile("Bob", true));
  EXPECT_EQ(KeyFileText(), Block("Alice", "x"));
  EXPECT_TRUE(VornPager::SameKeyName("Bob.Smith", "bob smith"));
  EXPECT_FALSE(VornPager::SameKeyName("Bob", "Bob2"));
}

TEST_F(PagerEngineTest, LoggingOutWithoutQuittingKeepsTheProxyEntry) {
  pager->OpenPagerPort();
  ASSERT_NE(GetConfig(kProxySetting, kConfigPager, kConfigUser), nullptr);
  pager->Logout(false);
  ASSERT_TRUE(PumpLoop(15000, [&] { return !pager->Calls("logout complete").empty(); }));
  EXPECT_NE(GetConfig(kProxySetting, kConfigPager, kConfigUser), nullptr);
  LogOut();
  EXPECT_EQ(GetConfig(kProxySetting, kConfigPager, kConfigUser), nullptr);
}

TEST_F(PagerEngineTest, ALaterPagerTakesTheErrorSink) {
  auto* second = new RecordingPager;
  BugPrintf("one\n");
  delete pager;
  pager = nullptr;
  BugPrintf("two\n");
  EXPECT_EQ(second->debug, (std::vector<std::string>{"BUG: one\n", "BUG: two\n"}));
  pager = second;
}

}  // namespace
