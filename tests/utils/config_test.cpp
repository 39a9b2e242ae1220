#include "libvorn/utils/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "libvorn/utils/callback.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/filereplace.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/streditor.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testlib.h"

using vorntest::EnvGuard;
using vorntest::ReadFile;
using vorntest::TempDir;

namespace {

std::string Show(const char* s) { return s ? s : "(null)"; }

// Every test gets its own HOME, system directory and working directory, and a fresh store.
class ConfigTest : public ::testing::Test {
protected:
  void SetUp() override {
    oldCwd = CurrentDirectory();
    ASSERT_TRUE(ChangeDirectory(work.path().c_str()));
  }
  void TearDown() override {
    TheConfig().Reset();
    ChangeDirectory(oldCwd);
    free(oldCwd);
  }

  std::string UserFile(const std::string& kind) { return home.Sub(".qorva/cfg/" + kind + ".txt"); }
  std::string SysFile(const std::string& kind) { return sys.Sub("cfg/" + kind + ".txt"); }
  std::string LocalFile(const std::string& kind) { return work.Sub("cfg/" + kind + ".txt"); }
  void WriteUser(const std::string& kind, const std::string& text) {
    home.Write(".qorva/cfg/" + kind + ".txt", text);
  }
  void WriteSys(const std::string& kind, const std::string& text) {
    sys.Write("cfg/" + kind + ".txt", text);
  }
  void WriteLocal(const std::string& kind, const std::string& text) {
    work.Write("cfg/" + kind + ".txt", text);
  }
  static void SetModTime(const std::string& path, int32_t t) {
    ASSERT_TRUE(SetFileTime(path.c_str(), t));
  }

  vorntest::QorvaHome qh;
  TempDir& home = qh.home;
  TempDir& sys = qh.sys;
  TempDir work;
  EnvGuard env;
  char* oldCwd = nullptr;
};

TEST_F(ConfigTest, FileLinesParse) {
  WriteUser("pager",
            "plain value\n"
            "spaced     a b  c\n"
            "alone\n"
            "crlf v\r\n"
            "\n"
            "dup first\n"
            "dup second\n"
            "multi one\n"
            "multi +two\n"
            "multi +\n"
            "multi +three\n"
            "orphan +lead\n"
            "Case Upper\n"
            "\n"
            "last no newline");
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"plain", "value"},       {"spaced", "a b  c"},   {"alone", ""},
      {"crlf", "v"},            {"", ""},               {"dup", "second"},
      {"multi", "one\ntwo\n\nthree"},                   {"orphan", "lead"},
      {"CASE", "Upper"},        {"last", "no newline"},
  };
  for (const Case& c : cases) {
    ConfigEntry* e = GetConfig(c.name, kConfigPager, kConfigUser);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(Show(e->value), c.value) << c.name;
  }
  EXPECT_STREQ(GetConfig("case", kConfigPager, kConfigAny)->name, "Case");
  EXPECT_EQ(GetConfig("missing", kConfigPager, kConfigAny), nullptr);

  // The empty name is an entry, but no name iteration shows it.
  std::vector<std::string> names;
  for (const char* n = NextConfigName(nullptr, kConfigPager); n && names.size() < 50;
       n = NextConfigName(n, kConfigPager))
    names.push_back(n);
  EXPECT_EQ(names.size(), 9u);
  for (const std::string& n : names) EXPECT_FALSE(n.empty());
}

TEST_F(ConfigTest, SaveWritesEntriesInOrderAndReadsBack) {
  WriteUser("pager", "b two\nA one\n\nkeep +x\n");
  ASSERT_TRUE(SetConfigValue("a", "x\n\ny", kConfigPager));  // updates "A", keeps its spelling
  ASSERT_TRUE(SetConfigValue("c", nullptr, kConfigPager));
  ASSERT_TRUE(SetConfigValue("b", "+more", kConfigPager));
  ASSERT_TRUE(SetConfigValue("d", "++plus", kConfigPager));  // stored as "+plus"
  SaveConfig();
  EXPECT_EQ(ReadFile(UserFile("pager")),
            "b two\nb +more\nA x\nA +\nA +y\n \nkeep x\nc \nd +plus\n");

  TheConfig().Reset();
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"a", "x\n\ny"}, {"b", "two\nmore"}, {"c", ""}, {"keep", "x"},
      {"d", "plus"},  // a stored value that begins with '+' reads back without it
  };
  for (const Case& c : cases) EXPECT_EQ(Show(GetConfigValue(c.name, nullptr, kConfigPager)), c.value);
}

TEST_F(ConfigTest, LevelsLayerAndSetsGoToTheUserLevel) {
  WriteSys("pager", "pager sys\nproxy sysproxy\nguild sysguild\n");
  WriteUser("pager", "pager user\nproxy userproxy\n");
  WriteLocal("pager", "pager local\n");
  struct Case {
    const char* name;
    const char* any;
    const char* system;
  } cases[] = {
      {"pager", "local", "sys"},
      {"proxy", "userproxy", "sysproxy"},
      {"guild", "sysguild", "sysguild"},
      {"none", "def", "def"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(GetConfigValue(c.name, "def", kConfigPager)), c.any) << c.name;
    EXPECT_EQ(Show(GetSystemConfigValue(c.name, "def", kConfigPager)), c.system) << c.name;
  }

  ASSERT_TRUE(SetConfigValue("pager", "changed", kConfigPager));
  ASSERT_TRUE(SetConfigValue("guild", "mine", kConfigPager));
  EXPECT_STREQ(GetConfigValue("pager", nullptr, kConfigPager), "local");  // local still wins
  EXPECT_STREQ(GetConfigValue("guild", nullptr, kConfigPager), "mine");
  SaveConfig();
  EXPECT_EQ(ReadFile(UserFile("pager")), "pager changed\nproxy userproxy\nguild mine\n");
  EXPECT_EQ(ReadFile(SysFile("pager")), "pager sys\nproxy sysproxy\nguild sysguild\n");
  EXPECT_EQ(ReadFile(LocalFile("pager")), "pager local\n");

  // Deleting at the user level uncovers the system entry.
  EXPECT_TRUE(DeleteConfig("guild", kConfigPager));
  EXPECT_FALSE(DeleteConfig("guild", kConfigPager));
  EXPECT_STREQ(GetConfigValue("guild", nullptr, kConfigPager), "sysguild");
  SaveConfig();
  EXPECT_EQ(ReadFile(UserFile("pager")), "pager changed\nproxy userproxy\n");
}

TEST_F(ConfigTest, WorldLevelFallsBackToUserUntilSet) {
  ASSERT_TRUE(SetConfigEntry("early", "1", kConfigWendrake, kConfigWorld));
  EXPECT_EQ(TheConfig().KindFilePath(kConfigWendrake, kConfigWorld), nullptr);
  SaveConfig();
  EXPECT_EQ(ReadFile(UserFile("wendrake")), "early 1\n");
  EXPECT_NE(GetConfig("early", kConfigWendrake, kConfigWorld), nullptr);

  TempDir world;
  TheConfig().Reset();
  TheConfig().SetWorldDir(world.path().c_str());
  WriteUser("wendrake", "shared user\n");
  WriteLocal("wendrake", "top local\n");
  ASSERT_TRUE(SetConfigEntry("shared", "world", kConfigWendrake, kConfigWorld));
  ASSERT_TRUE(SetConfigEntry("top", "world", kConfigWendrake, kConfigWorld));
  // Entries set since the load are met first; read from the files, the local level wins.
  EXPECT_STREQ(GetConfigValue("shared", nullptr, kConfigWendrake), "world");
  EXPECT_STREQ(GetConfigValue("top", nullptr, kConfigWendrake), "world");
  SaveConfig();  // makes the world's missing "cfg" directory
  EXPECT_EQ(ReadFile(world.Sub("cfg/wendrake.txt")), "shared world\ntop world\n");
  EXPECT_EQ(ReadFile(UserFile("wendrake")), "shared user\n");
  TheConfig().DropKind(kConfigWendrake);
  EXPECT_STREQ(GetConfigValue("shared", nullptr, kConfigWendrake), "world");
  EXPECT_STREQ(GetConfigValue("top", nullptr, kConfigWendrake), "local");
}

TEST_F(ConfigTest, KindFilePathsPerLevel) {
  TempDir world;
  Config& c = TheConfig();
  struct Case {
    uint32_t level;
    std::string expect;
  } cases[] = {
      {kConfigSystem, SysFile("MyHub")},
      {kConfigUser, UserFile("MyHub")},
      {kConfigLocal, "cfg/MyHub.txt"},
      {kConfigAny, "(null)"},
  };
  for (const Case& k : cases) EXPECT_EQ(Show(c.KindFilePath(kConfigMyHub, k.level)), k.expect);
  c.SetWorldDir(world.path().c_str());
  EXPECT_EQ(Show(c.KindFilePath(kConfigMyHub, kConfigWorld)), world.Sub("cfg/MyHub.txt"));
  EXPECT_EQ(c.KindFilePath(kConfigKindCount, kConfigUser), nullptr);
  EXPECT_STREQ(ConfigKindName(kConfigQorva), "qorva");
  EXPECT_STREQ(ConfigKindName(kConfigSkins), "skins");
}

TEST_F(ConfigTest, SavedFilesAreReplacedWholeWithPrivateUserFiles) {
  WriteLocal("hub", "x 1\n");
  ASSERT_EQ(chmod(LocalFile("hub").c_str(), 0640), 0);
  TempDir elsewhere;
  std::string real = elsewhere.Write("real.txt", "old 1\n");
  ASSERT_EQ(symlink(real.c_str(), LocalFile("ipban").c_str()), 0);
  ASSERT_TRUE(SetConfigEntry("x", "2", kConfigHub, kConfigLocal));
  ASSERT_TRUE(SetConfigValue("sid-like", "secret", kConfigHub));
  ASSERT_TRUE(SetConfigEntry("old", "2", kConfigIpban, kConfigLocal));
  SaveConfig();

  struct stat st;
  ASSERT_EQ(stat(UserFile("hub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(LocalFile("hub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadFile(LocalFile("hub")), "x 2\n");
  // A linked kind file stays a link; the file it names gets the new text.
  ASSERT_EQ(lstat(LocalFile("ipban").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(real), "old 2\n");
  // Nothing but the kind files is left in the directories.
  struct Dir {
    std::string path;
    std::set<std::string> expect;
  } dirs[] = {
      {home.Sub(".qorva/cfg/"), {"hub.txt"}},
      {work.Sub("cfg/"), {"hub.txt", "ipban.txt"}},
      {elsewhere.path() + "/", {"real.txt"}},
  };
  for (const Dir& d : dirs) {
    char** names = nullptr;
    int n = ListDirectory(d.path.c_str(), &names, 0);
    std::set<std::string> got;
    for (int i = 0; i < n; ++i) {
      got.insert(names[i]);
      free(names[i]);
    }
    free(names);
    EXPECT_EQ(got, d.expect) << d.path;
  }
}

TEST_F(ConfigTest, FailedWriteKeepsChangesForTheNextSave) {
  TempDir world;
  world.Write("cfg", "a file where the directory should be");
  TheConfig().SetWorldDir(world.path().c_str());
  ASSERT_TRUE(SetConfigEntry("name", "v", kConfigAdmin, kConfigWorld));
  SaveConfig();
  EXPECT_TRUE(GetConfig("name", kConfigAdmin, kConfigWorld)->isNew);

  ASSERT_TRUE(RemoveFile(world.Sub("cfg").c_str()));
  SaveConfig();
  EXPECT_EQ(ReadFile(world.Sub("cfg/admin.txt")), "name v\n");
  EXPECT_FALSE(GetConfig("name", kConfigAdmin, kConfigWorld)->isNew);
}

// A save that fails at a step of the file's replacement keeps the old file and the change, which
// the next save writes.
TEST_F(ConfigTest, AFailedReplacementKeepsTheOldFileAndTheChange) {
  TempDir world;
  TheConfig().SetWorldDir(world.path().c_str());
  ASSERT_TRUE(SetConfigEntry("name", "old", kConfigAdmin, kConfigWorld));
  SaveConfig();
  ASSERT_EQ(ReadFile(world.Sub("cfg/admin.txt")), "name old\n");
  for (ReplaceStep step : {ReplaceStep::kWrite, ReplaceStep::kSync, ReplaceStep::kRename}) {
    ASSERT_TRUE(SetConfigEntry("name", "new", kConfigAdmin, kConfigWorld));
    FailReplaceStep(step, 1, 2);  // the save tries again after making the folders
    SaveConfig();
    FailReplaceStep(step, 0);
    EXPECT_EQ(ReadFile(world.Sub("cfg/admin.txt")), "name old\n");
    EXPECT_TRUE(GetConfig("name", kConfigAdmin, kConfigWorld)->modified);
  }
  SaveConfig();
  EXPECT_EQ(ReadFile(world.Sub("cfg/admin.txt")), "name new\n");
}

int32_t fakeNow = 0;
int32_t FakeNow() { return fakeNow; }

TEST_F(ConfigTest, ChangedFileIsReadAgainAndOwnWritesAreNot) {
  // File times are real; the store's clock is moved by hand from a start a little ahead of them.
  fakeNow = static_cast<int32_t>(time(nullptr)) + 10;
  TheConfig().timeSource = &FakeNow;
  WriteUser("friends", "a 1\n");
  EXPECT_STREQ(GetConfigValue("a", nullptr, kConfigFriends), "1");
  ASSERT_TRUE(SetConfigValue("unsaved", "x", kConfigFriends));

  // Within the same second the disk is not looked at.
  WriteUser("friends", "a 2\n");
  SetModTime(UserFile("friends"), fakeNow + 5);
  EXPECT_STREQ(GetConfigValue("a", nullptr, kConfigFriends), "1");

  // A second later the rewrite by another program is seen: the kind is read again and the
  // unsaved change is lost.
  fakeNow += 1;
  EXPECT_STREQ(GetConfigValue("a", nullptr, kConfigFriends), "2");
  EXPECT_EQ(GetConfigValue("unsaved", nullptr, kConfigFriends), nullptr);

  // The store's own save is not such a change.
  ASSERT_TRUE(SetConfigValue("b", "3", kConfigFriends));
  SaveConfig();
  ASSERT_TRUE(SetConfigValue("pending", "4", kConfigFriends));
  fakeNow += 10;
  EXPECT_STREQ(GetConfigValue("pending", nullptr, kConfigFriends), "4");
  EXPECT_STREQ(GetConfigValue("b", nullptr, kConfigFriends), "3");

  // Nor is a file that is older than the last look.
  WriteUser("friends", "a 5\n");
  SetModTime(UserFile("friends"), fakeNow - 1);
  fakeNow += 1;
  EXPECT_STREQ(GetConfigValue("pending", nullptr, kConfigFriends), "4");

  // A forced reload drops what is in memory; the next use reads the files.
  TheConfig().ReloadKinds(kConfigFriends, true);
  EXPECT_EQ(TheConfig().loadTime[kConfigFriends], 0);
  EXPECT_EQ(GetConfigValue("pending", nullptr, kConfigFriends), nullptr);
  EXPECT_STREQ(GetConfigValue("a", nullptr, kConfigFriends), "5");
}

TEST_F(ConfigTest, AFileDatedAheadOfTheClockKeepsUnsavedChanges) {
  fakeNow = static_cast<int32_t>(time(nullptr));
  TheConfig().timeSource = &FakeNow;
  WriteUser("friends", "a 1\n");
  SetModTime(UserFile("friends"), fakeNow + 3600);
  EXPECT_STREQ(GetConfigValue("a", nullptr, kConfigFriends), "1");
  ASSERT_TRUE(SetConfigValue("pending", "x", kConfigFriends));
  for (int i = 0; i < 3; ++i) {
    fakeNow += 1;
    EXPECT_STREQ(GetConfigValue("pending", nullptr, kConfigFriends), "x") << "look " << i;
  }
  // A rewrite by another program still counts, though its time is ahead of the clock too.
  WriteUser("friends", "a 2\n");
  SetModTime(UserFile("friends"), fakeNow + 1800);
  fakeNow += 1;
  EXPECT_STREQ(GetConfigValue("a", nullptr, kConfigFriends), "2");
  EXPECT_EQ(GetConfigValue("pending", nullptr, kConfigFriends), nullptr);
}

TEST_F(ConfigTest, IterationAndNames) {
  WriteSys("keyban", "same s\nonly-sys 1\n");
  WriteUser("keyban", "Same u\nonly-user 2\n\n");
  // A name at two levels comes once, and the walk ends.
  std::multiset<std::string> seen;
  for (const char* n = NextConfigName(nullptr, kConfigKeyban); n && seen.size() < 50;
       n = NextConfigName(n, kConfigKeyban))
    seen.insert(n);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.count("only-sys") + seen.count("only-user"), 2u);

  std::vector<std::string> system;
  for (const char* n = NextSystemConfigName(nullptr, kConfigKeyban); n && system.size() < 50;
       n = NextSystemConfigName(n, kConfigKeyban))
    system.push_back(n);
  EXPECT_EQ(system.size(), 2u);

  char** names = nullptr;
  int count = ListConfigNames(&names, kConfigKeyban);
  std::vector<std::string> listed(names, names + count);
  for (int i = 0; i < count; ++i) free(names[i]);
  free(names);
  EXPECT_EQ(listed, (std::vector<std::string>{"Same", "only-sys", "only-user", "same"}));
  EXPECT_EQ(ListConfigNames(&names, kConfigSkins), 0);
  EXPECT_EQ(names, nullptr);

  // Deleting each name as the walk meets it still visits every name once.
  std::vector<std::string> removed;
  for (const char* n = NextConfigName(nullptr, kConfigKeyban); n && removed.size() < 50;
       n = NextConfigName(n, kConfigKeyban)) {
    removed.push_back(n);
    TheConfig().Delete(n, kConfigKeyban, kConfigAny);
  }
  // "same" came once, as "Same"; its system entry stays, under the deleted user one.
  EXPECT_EQ(removed, (std::vector<std::string>{"only-user", "Same", "only-sys"}));
  EXPECT_STREQ(GetConfigValue("same", nullptr, kConfigKeyban), "s");

  // NextEntry hands out deleted entries too.
  int deleted = 0;
  for (ConfigEntry* e = TheConfig().NextEntry(nullptr, kConfigKeyban, kConfigAny); e;
       e = TheConfig().NextEntry(e, kConfigKeyban, kConfigAny))
    deleted += e->deleted;
  EXPECT_EQ(deleted, 3);
}

TEST_F(ConfigTest, NamesThatCannotBeWrittenAreRefused) {
  // A file line ends at a line break, and its name at the first blank.
  for (const char* name : {"a\nb", "a\rb", "John Smith", " lead", "trail ", "a\tb"}) {
    EXPECT_FALSE(SetConfigValue(name, "admin", kConfigHosts)) << name;
    EXPECT_EQ(SetConfigEntry(name, "admin", kConfigHosts, kConfigLocal), nullptr) << name;
  }
  EXPECT_FALSE(SetConfigValue(nullptr, "x", kConfigHosts));
  SaveConfig();
  EXPECT_FALSE(vorntest::FileExists(UserFile("hosts")));
  EXPECT_FALSE(vorntest::FileExists(LocalFile("hosts")));
  // The value may hold blanks and tabs.
  ASSERT_TRUE(SetConfigValue("John", "Smith\tadmin x", kConfigHosts));
  SaveConfig();
  TheConfig().ReloadKinds(kConfigHosts, true);
  EXPECT_STREQ(GetConfigValue("John", nullptr, kConfigHosts), "Smith\tadmin x");
}

TEST_F(ConfigTest, SplitConfigLines) {
  char** lines = nullptr;
  int count = 0;
  EXPECT_TRUE(SplitConfigLines(nullptr, &lines, &count));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(SplitConfigLines("first", &lines, &count));
  EXPECT_TRUE(SplitConfigLines("\na\n\nb c\n", &lines, &count));
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(lines[0], "first");
  EXPECT_STREQ(lines[1], "a");
  EXPECT_STREQ(lines[2], "b c");
  for (int i = 0; i < count; ++i) free(lines[i]);
  free(lines);
}

// ---- watchers ----

struct Calls {
  std::vector<int> results;
  bool endAfterFirst = false;
};

void RecordCall(ClassyCallback* cb) {
  Calls* calls = static_cast<Calls*>(cb->userData);
  calls->results.push_back(cb->result);
  if (calls->endAfterFirst) cb->keep = 0;
}

struct Owner : ClassyCallbackCleanup {};

TEST_F(ConfigTest, WatchersFireOncePerSaveFromTheLoop) {
  Calls all, port, other;
  Config& c = TheConfig();
  c.AddWatcher(nullptr, kConfigPager, new ClassyCallback(RecordCall, nullptr, &all));
  c.AddWatcher("PAGER-PORT", kConfigPager, new ClassyCallback(RecordCall, nullptr, &port));
  c.AddWatcher(nullptr, kConfigFriends, new ClassyCallback(RecordCall, nullptr, &other));

  SetConfigValue("pager-port", "6100", kConfigPager);
  SetConfigValue("guild", "x", kConfigPager);
  SaveConfig();
  SetConfigValue("guild", "y", kConfigPager);
  SaveConfig();
  EXPECT_TRUE(all.results.empty());  // never inside the call that saved
  EXPECT_TRUE(PumpLoop(2000, [&] { return !all.results.empty() && !port.results.empty(); }));
  PumpLoop(30);
  EXPECT_EQ(all.results, std::vector<int>{1});
  EXPECT_EQ(port.results, std::vector<int>{1});
  EXPECT_TRUE(other.results.empty());
  EXPECT_EQ(c.notifyTimerId, -1);

  // A save with nothing changed tells nobody; a deletion reports 0 to the name's watcher only.
  SaveConfig();
  PumpLoop(30);
  EXPECT_EQ(all.results.size(), 1u);
  DeleteConfig("pager-port", kConfigPager);
  SaveConfig();
  EXPECT_TRUE(PumpLoop(2000, [&] { return port.results.size() == 2; }));
  EXPECT_EQ(port.results, (std::vector<int>{1, 0}));
  EXPECT_EQ(all.results, (std::vector<int>{1, 0}));
  EXPECT_EQ(c.changeCount[kConfigPager], 4);
}

TEST_F(ConfigTest, GoneCallbacksEndTheirRegistration) {
  Calls once, orphaned, steady;
  once.endAfterFirst = true;
  Owner* owner = new Owner;
  Config& c = TheConfig();
  c.AddWatcher(nullptr, kConfigHub, new ClassyCallback(RecordCall, nullptr, &once));
  c.AddWatcher(nullptr, kConfigHub, new ClassyCallback(RecordCall, owner, &orphaned));
  c.AddWatcher(nullptr, kConfigHub, new ClassyCallback(RecordCall, nullptr, &steady));
  delete owner;  // disarms its callback

  for (int round = 1; round <= 2; ++round) {
    SetConfigValue("n", std::to_string(round).c_str(), kConfigHub);
    SaveConfig();
    EXPECT_TRUE(PumpLoop(2000, [&] { return steady.results.size() == static_cast<size_t>(round); }));
  }
  EXPECT_EQ(once.results.size(), 1u);
  EXPECT_TRUE(orphaned.results.empty());
  int registrations = 0;
  for (ConfigWatcher* w = c.watchers[kConfigHub]; w; w = w->next) ++registrations;
  EXPECT_EQ(registrations, 1);
}

// ---- levels that outside files cannot reach ----

TEST_F(ConfigTest, OwnerOnlySettingsIgnoreWorldAndLocalFiles) {
  TempDir world;
  TheConfig().SetWorldDir(world.path().c_str());
  world.Write("cfg/wendrake.txt", "trusted-world /\n");
  WriteLocal("wendrake", "trusted-world /\n");
  WriteLocal("qorva", "hub-address 203.0.113.9:1\nalternate-hub 1\n");
  world.Write("cfg/qorva.txt", "hub-address 203.0.113.9:2\n");

  EXPECT_STREQ(GetConfigValue("trusted-world", "", kConfigWendrake), "/");
  EXPECT_STREQ(GetConfigValueAtLevels("trusted-world", "", kConfigWendrake, kConfigOwnerLevels), "");
  WriteSys("wendrake", "trusted-world /srv/sys\n");
  TheConfig().DropKind(kConfigWendrake);
  EXPECT_STREQ(GetConfigValueAtLevels("trusted-world", "", kConfigWendrake, kConfigOwnerLevels),
               "/srv/sys");
  SetConfigValue("trusted-world", "/srv/user", kConfigWendrake);
  EXPECT_STREQ(GetConfigValueAtLevels("trusted-world", "", kConfigWendrake, kConfigOwnerLevels),
               "/srv/user");

  const char* host = nullptr;
  const char* port = nullptr;
  GetHubAddress(&host, &port);
  EXPECT_STREQ(host, BuiltinHubHost());
  EXPECT_STREQ(port, "6001");
  EXPECT_STREQ(HubDefaultPort(), "6001");
}

// ---- hub address and session id ----

TEST_F(ConfigTest, HubAddress) {
  struct Case {
    const char* file;  // user-level qorva.txt
    const char* host;  // null: the built-in host
    const char* port;
    bool disabled;
  } cases[] = {
      {"", nullptr, "6001", false},
      {"alternate-hub 1\n", nullptr, "20002", false},
      {"hub-address 127.0.0.1:7000\nalternate-hub 1\n", "127.0.0.1", "7000", false},
      {"hub-address 127.0.0.1\n", "127.0.0.1", "6001", false},
      {"hub-address 127.0.0.1\nalternate-hub 1\n", "127.0.0.1", "20002", false},
      {"hub-address none\n", "none", "6001", true},
      {"hub-address NONE\n", "NONE", "6001", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TheConfig().Reset();
    WriteUser("qorva", c.file);
    const char* host = nullptr;
    const char* port = nullptr;
    GetHubAddress(&host, &port);
    EXPECT_EQ(Show(host), c.host ? c.host : BuiltinHubHost());
    EXPECT_EQ(Show(port), c.port);
    EXPECT_EQ(IsHubDisabled(), c.disabled);
  }
}

TEST_F(ConfigTest, ToggleAlternateHub) {
  const char* host = nullptr;
  const char* port = nullptr;
  GetHubAddress(&host, &port);
  EXPECT_STREQ(port, "6001");

  // The built-in address switches port, through "alternate-hub" at the next save.
  ToggleAlternateHub(&host, &port);
  EXPECT_STREQ(host, BuiltinHubHost());
  EXPECT_STREQ(port, "20002");
  SaveConfig();
  EXPECT_EQ(ReadFile(UserFile("qorva")), "alternate-hub 1\n");
  GetHubAddress(&host, &port);
  EXPECT_STREQ(port, "20002");
  ToggleAlternateHub(&host, &port);
  EXPECT_STREQ(port, "6001");
  SaveConfig();
  EXPECT_EQ(ReadFile(UserFile("qorva")), "");
  EXPECT_FALSE(TheConfig().HubFellBack());

  // A configured address is given up for the built-in one until the next save of kind 0.
  SetConfigValue("hub-address", "127.0.0.1:7000", kConfigQorva);
  SaveConfig();
  GetHubAddress(&host, &port);
  EXPECT_STREQ(host, "127.0.0.1");
  ToggleAlternateHub(&host, &port);
  EXPECT_STREQ(host, BuiltinHubHost());
  EXPECT_STREQ(port, "6001");
  EXPECT_TRUE(TheConfig().HubFellBack());
  GetHubAddress(&host, &port);
  EXPECT_STREQ(host, BuiltinHubHost());
  SetConfigValue("ports", "5000", kConfigQorva);
  SaveConfig();
  GetHubAddress(&host, &port);
  EXPECT_STREQ(host, "127.0.0.1");
  EXPECT_STREQ(port, "7000");
  EXPECT_FALSE(TheConfig().HubFellBack());
}

TEST_F(ConfigTest, SessionId) {
  const std::string sid(24, 'k');
  struct Case {
    std::string text;
    bool stored;
  } cases[] = {{sid, true}, {std::string(23, 'a'), false}, {std::string(25, 'b'), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    TheConfig().Reset();
    RemoveFile(UserFile("qorva").c_str());
    SetConfigValue("other", "pending", kConfigQorva);
    SetSessionId(c.text.c_str());
    // Every call saves, stored or not.
    std::string file = ReadFile(UserFile("qorva"));
    EXPECT_NE(file.find("other pending\n"), std::string::npos);
    EXPECT_EQ(file.find("sid ") != std::string::npos, c.stored);
  }

  // The trace log tells that the id was set, never the id.
  TraceEnabled = 1;
  SetSessionId(sid.c_str());
  ResetDebugIOState();
  std::string trace = ReadFile(home.Sub(".qorva/cfg/trace.txt"));
  EXPECT_NE(trace.find("SetConfig(sid,*)"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Config::Modified(sid,*)"), std::string::npos) << trace;
  EXPECT_EQ(trace.find(sid), std::string::npos) << trace;
  char buffer[32];
  struct Capacity {
    int capacity;
    std::string expect;
  } capacities[] = {{26, sid}, {25, ""}, {1, ""}};
  for (const Capacity& k : capacities) {
    memset(buffer, 'z', sizeof buffer);
    GetSessionId(buffer, k.capacity);
    EXPECT_EQ(std::string(buffer), k.expect) << k.capacity;
  }
}

// ---- program directories ----

TEST_F(ConfigTest, InstalledPaths) {
  std::string user = home.path() + "/.qorva/";
  struct Case {
    const char* type;
    const char* hubPath;
    const char* file;
    std::string expect;  // "(none)": nothing appended
  } cases[] = {
      {"world", "Author.Game", "game.qzb", user + "MyHub/author/game/game.qzb"},
      {"lib", "Someone.Lib", "", user + "lib/someone/lib/"},
      {"world", "A.B", "/abs/file.qzb", "/abs/file.qzb"},
      {"world", "A.B", "sub/x.rsc", user + "MyHub/a/b/sub/x.rsc"},
      {"world", "", "f", "(none)"},
      {"world", "a/b", "f", "(none)"},
      {"world", "a\\b", "f", "(none)"},
      {"world", ".hidden", "f", "(none)"},
      {"world", "a..b", "f", "(none)"},
      {"world", "a.", "f", "(none)"},
      {"world", ".", "", "(none)"},
      {"world", "A.B", "../../escape", "(none)"},
      {nullptr, "A.B", "f", "(none)"},
      {"world", nullptr, "f", "(none)"},
      {"world", "A.B", nullptr, "(none)"},
  };
  for (const Case& c : cases) {
    StringEditor out;
    bool ok = InstalledWorldPath(c.type, c.hubPath, c.file, out);
    std::string got = ok ? std::string(out.Terminate()) : "(none)";
    EXPECT_EQ(got, c.expect) << Show(c.hubPath) << " " << Show(c.file);
    if (!ok) {
      EXPECT_EQ(out.length, 0);
    }
  }

  EXPECT_EQ(Show(InstalledSkinPath(nullptr, "skin.qzf")), user + "Skins/QORVA/skin.qzf");
  EXPECT_EQ(Show(InstalledSkinPath("Author.Game", "s.qzf")), user + "Skins/author/game/s.qzf");
  EXPECT_EQ(InstalledSkinPath("", "s.qzf"), nullptr);
  EXPECT_EQ(InstalledSkinPath("A.B", "../s.qzf"), nullptr);

  EXPECT_EQ(Show(MyHubDir()), user + "MyHub");
  EXPECT_EQ(Show(KeyInfoDir()), user + "KeyInfo");
  EXPECT_EQ(Show(SkinsDir()), user + "Skins");
  // A new user directory gives new directories.
  TempDir other;
  ResetSystemDirs();
  env.Set("HOME", other.path().c_str());
  EXPECT_EQ(Show(MyHubDir()), other.path() + "/.qorva/MyHub");
}

TEST_F(ConfigTest, UserThenSystemFiles) {
  sys.Write("cfg/both.txt", "s");
  sys.Write("lib/only-sys.qzb", "s");
  home.Write(".qorva/cfg/both.txt", "u");
  struct Case {
    std::string got, expect;
  } cases[] = {
      {Show(ConfigFilePath("both.txt")), home.Sub(".qorva/cfg/both.txt")},
      {Show(ConfigFilePath("neither.txt")), sys.Sub("cfg/neither.txt")},
      {Show(LibFilePath("only-sys.qzb")), sys.Sub("lib/only-sys.qzb")},
      {Show(SystemHelpPath("index.html")), sys.Sub("help/index.html")},
      {Show(SystemProgramPath("Wendrake")), sys.Sub("bin/Wendrake")},
      {Show(UserDir()), home.path() + "/.qorva/"},
      {Show(SystemDir()), sys.path() + "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expect);
}

}  // namespace
