/*
 * Checks the program's identity values, its role, and how it judges addresses: what kind of thing
 * an address names, and whether an installed copy can answer it. The answers depend on the working
 * directory, on the files below HOME and on the hub entries in MyHub.txt, so the fixture gives
 * each test its own set. The role lives in one process-wide object and is put back after each
 * test. The last test ends a child process to see what that object cleans up at exit.
 */
#include "libvorn/utils/version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "libvorn/utils/config.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testlib.h"

using vorntest::EnvGuard;
using vorntest::TempDir;

namespace {

// Keeps a null result distinct from an empty string in comparisons.
std::string Show(const char* s) { return s ? s : "(null)"; }

// Takes over a heap string from the library: copies it, then frees it.
std::string Take(char* s) {
  std::string r = Show(s);
  free(s);
  return r;
}

// A fresh HOME, system directory, working directory and configuration store per test.
class VersionTest : public ::testing::Test {
protected:
  // Bare names such as "game" count as files only if they exist in the working directory, so the
  // tests need these four in place.
  void SetUp() override {
    oldCwd = CurrentDirectory();
    for (const char* name : {"game.qzb", "proj.qze", "notes.txt", "cache.rsc"})
      work.Write(name, "x");
    ASSERT_TRUE(ChangeDirectory(work.path().c_str()));
  }
  void TearDown() override {
    ChangeDirectory(oldCwd);
    free(oldCwd);
    vorntest::QorvaHome::Forget();
    // Set directly, because SetProgramRole would also prepare the user directory. The object
    // outlives the test, so a role left behind would reach the next one.
    TheProgramInfo().role = kRoleGeneric;
  }
  // A line holds the entry's name, a space, and its values as name=value pairs joined by '&'.
  void WriteMyHub(const std::string& lines) { home.Write(".qorva/cfg/MyHub.txt", lines); }
  std::string Installed(const std::string& rel) { return home.Sub(".qorva/MyHub/" + rel); }

  vorntest::QorvaHome qh;
  // These references bind to members of qh, so qh has to be declared before them.
  TempDir& home = qh.home;
  TempDir& sys = qh.sys;
  TempDir work;
  EnvGuard env;
  char* oldCwd = nullptr;
};

TEST_F(VersionTest, IdentityAndRole) {
  EXPECT_STREQ(GetVersionText(), "4.0 Public");
  EXPECT_EQ(GetVersionNumber(), 493u);
  EXPECT_EQ(GetBuildNumber(), 1116u);
  EXPECT_STREQ(GetAppId(), "Tessik.QORVA.MacOSX");
  EXPECT_EQ(GetSystemType(), 0);
  EXPECT_EQ(GetPlatformCode(), 9u);
  EXPECT_STREQ(GetPlatformName(), "Linux");
  EXPECT_TRUE(HubLinkStaysOpen());

  EXPECT_EQ(GetProgramRole(), kRoleGeneric);
  EXPECT_TRUE(SetProgramRole(kRoleServer));
  EXPECT_EQ(GetProgramRole(), kRoleServer);
  EXPECT_EQ(Show(UserDirText()), home.path() + "/.qorva/");
  EXPECT_TRUE(vorntest::FileExists(home.Sub(".qorva/cfg")));

  ProgramInfo& info = TheProgramInfo();
  EXPECT_STREQ(info.ColorToHex(255, 0, 16), "#ff0010");
  // Values no colour can have, so a channel that ParseColor does not set would spoil the sum. The
  // sum packs the three channels into one number: 16, 32 and 48 give 0x102030.
  int r = -1, g = -1, b = -1;
  EXPECT_TRUE(info.ParseColor("#102030", &r, &g, &b));
  EXPECT_EQ(r * 65536 + g * 256 + b, 0x102030);
  EXPECT_TRUE(info.ParseColor("Green", &r, &g, &b));
  // Colour names are matched without regard to case, and this green is 0, 192, 0 and not full
  // intensity.
  EXPECT_EQ(r * 65536 + g * 256 + b, 0x00c000);
  EXPECT_FALSE(info.ParseColor("not a colour", &r, &g, &b));
}

TEST_F(VersionTest, SetProgramRoleReportsAMissingUserDirectory) {
  // HOME is a file, so the user directory cannot be made below it.
  std::string file = work.Write("plainfile", "x");
  env.Set("HOME", file.c_str());
  // False reports the missing directory only. The role is still changed, as the next check shows.
  EXPECT_FALSE(SetProgramRole(kRoleClient));
  EXPECT_EQ(GetProgramRole(), kRoleClient);
  EXPECT_EQ(UserDirText(), nullptr);
}

TEST_F(VersionTest, ClassifiesAddresses) {
  struct Case {
    const char* address;
    bool hubPage, world, running, needsRemote, openable;
  };
  // The part after "##" decides for a hub name: info, hub and live make it a page, while remote
  // keeps it a world. A port outweighs that part, so "host:1234##info" is still a running server.
  // The QORVA.world form with a number counts as running without a port, and unlike host:1234 it
  // is openable. Plain names depend on the files from SetUp: "game" is a world because game.qzb
  // exists. Letter case does not matter in these parts.
  const Case cases[] = {
      // A hub entry with neither path nor selector.
      {"qorva://Author.World", false, true, false, false, true},
      {"qorva://Author.World#x", false, true, false, true, true},
      {"qorva://Author.World##info", true, false, false, false, true},
      {"qorva://Author.World##HUB", true, false, false, false, true},
      {"qorva://Author.World##live", true, false, false, true, true},
      {"qorva://Author.World##remote", false, true, false, true, true},
      // A port makes a running server, never a hub page.
      {"qorva://host:1234", false, true, true, false, false},
      {"qorva://host:1234##info", false, true, true, false, false},
      {"host:1234", false, true, true, false, false},
      {"qorva.World.77", false, true, true, false, true},
      {"QORVA.world.77##info", false, true, true, false, true},
      {"qorva://QORVA.world.77##live", false, true, true, true, true},
      {"qorva://##local", false, true, false, true, false},
      {"http://www.example/page", true, false, false, false, true},
      {"mailto:a@b", true, false, false, false, true},
      {"mirrowen://h/x", false, false, false, false, true},
      {"telnet://h:23", false, false, true, false, false},
      {"irc:irc.example", false, false, false, false, true},
      {"game", false, true, false, false, true},
      {"game.qzb##info", false, true, false, false, true},
      {"proj.qze", false, false, false, false, true},
      {"notes.txt", false, false, false, false, false},
      {"cache.rsc", false, false, false, false, false},
      {"", false, false, false, false, false},
      {nullptr, false, false, false, false, false},
  };
  ProgramInfo& info = TheProgramInfo();
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.address));
    EXPECT_EQ(info.IsHubPageAddress(c.address), c.hubPage);
    EXPECT_EQ(info.IsWorldAddress(c.address), c.world);
    EXPECT_EQ(info.IsRunningServerAddress(c.address), c.running);
    EXPECT_EQ(info.NeedsRemoteWorld(c.address), c.needsRemote);
    EXPECT_EQ(info.IsOpenableAddress(c.address), c.openable);
  }
}

TEST_F(VersionTest, ResolvesFilesAndInstalledHubEntries) {
  std::string good = Installed("author/game/game.qzb");
  home.Write(".qorva/MyHub/author/game/game.qzb", "x");
  home.Write(".qorva/MyHub/author/busy/busy.qzb", "x");
  // From MyHub/author/escape, "../../escape.qzb" leads exactly here. The file exists, so the entry
  // can fail only because its path leaves the item's directory.
  home.Write(".qorva/MyHub/escape.qzb", "x");
  // Each entry other than Author.Game and Author.Lib lacks one thing: Busy has its file but is
  // still installing, Gone has no file, Nopath has no hubpath, and Empty has no values at all.
  WriteMyHub(
      "Author.Game hubpath=Author.Game&file=game.qzb&type=world\n"
      "Author.Busy hubpath=Author.Busy&file=busy.qzb&type=world&installing=1\n"
      "Author.Gone hubpath=Author.Gone&file=gone.qzb&type=world\n"
      "Author.Nopath file=game.qzb&type=world\n"
      "Author.Escape hubpath=Author.Escape&file=../../escape.qzb&type=world\n"
      "Author.Lib hubpath=Author.Lib&file=lib.qzb&type=lib\n"
      "Author.Empty\n");
  struct Case {
    const char* address;
    bool resolves;
    std::string path;
    bool needsRemote;
  };
  // A hub name resolves only with "##local", in any letter case, and without a port. If that
  // selector is given and no usable copy is installed, the remote world is needed instead. The hub
  // path's dot becomes a directory level in lower case, so Author.Game is found in author/game.
  // Entries of type lib live below .qorva/lib and not below MyHub.
  const Case cases[] = {
      {"qorva://Author.Game##local", true, good, false},
      {"qorva://author.game##LOCAL", true, good, false},
      {"Author.Game##local", true, good, false},
      {"qorva://Author.Game", false, "", false},
      {"qorva://Author.Game##remote", false, "", true},
      {"qorva://Author.Game##info", false, "", false},
      {"qorva://Author.Game:5000##local", false, "", false},
      {"qorva://Author.Busy##local", false, "", true},
      {"qorva://Author.Gone##local", false, "", true},
      {"qorva://Author.Unknown##local", false, "", true},
      {"qorva://Author.Empty##local", false, "", true},
      // Hub paths and file names come from the hub: nothing outside the item's directory.
      {"qorva://Author.Nopath##local", false, "", true},
      {"qorva://Author.Escape##local", false, "", true},
      {"qorva://Author.Lib##local", true, home.Sub(".qorva/lib/author/lib/lib.qzb"), false},
      // Files on disk stand for themselves.
      {"game.qzb", true, "game.qzb", false},
      {"game##local", true, "game##local", false},
      {"game#x", false, "", false},
      {"notes.txt", true, "notes.txt", false},
      {"game.qzb:80", false, "", false},
      {nullptr, false, "", false},
  };
  home.Write(".qorva/lib/author/lib/lib.qzb", "x");
  ProgramInfo& info = TheProgramInfo();
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.address));
    char* path = reinterpret_cast<char*>(1);  // overwritten in every case
    EXPECT_EQ(info.ResolveInstalledWorld(c.address, &path), c.resolves);
    if (c.resolves) EXPECT_EQ(Show(path), c.path);
    else EXPECT_EQ(path, nullptr);
    // The marker is not a heap address, so it must not reach free if the call failed to replace
    // it.
    if (path != reinterpret_cast<char*>(1)) free(path);
    // A caller who wants just the answer may pass null for the path, and the answer must be the
    // same.
    EXPECT_EQ(info.ResolveInstalledWorld(c.address, nullptr), c.resolves);
    EXPECT_EQ(info.NeedsRemoteWorld(c.address), c.needsRemote);
  }

  // The answer follows the entry and the file as they change.
  ASSERT_TRUE(RemoveFile(good.c_str()));
  // The entry is still listed, so only a fresh look at the disk can change the answer. Now the
  // same address needs the remote world.
  EXPECT_FALSE(info.ResolveInstalledWorld("qorva://Author.Game##local", nullptr));
  EXPECT_TRUE(info.NeedsRemoteWorld("qorva://Author.Game##local"));
}

TEST_F(VersionTest, SplitUrlHandsOutCopies) {
  // Left unset on purpose of the check that follows: SplitUrl has to write all six before they are
  // read.
  char *scheme, *host, *port, *pathPart, *query, *fragment;
  ASSERT_TRUE(SplitUrl("qorva://h:9/w?q=1##f", &scheme, &host, &port, &pathPart, &query,
                       &fragment));
  EXPECT_EQ(Take(scheme), "qorva");
  EXPECT_EQ(Take(host), "h");
  EXPECT_EQ(Take(port), "9");
  EXPECT_EQ(Take(pathPart), "w");
  EXPECT_EQ(Take(query), "q=1");
  EXPECT_EQ(Take(fragment), "f");

  // Null stands for a part the caller does not want. A wanted part that the address lacks, here
  // the path, is set to null.
  ASSERT_TRUE(SplitUrl("irc:x", nullptr, &host, nullptr, &pathPart, nullptr, nullptr));
  EXPECT_EQ(Take(host), "x");
  EXPECT_EQ(pathPart, nullptr);

  // Non-null markers show that a failed call clears the outputs it was given, so a caller may free
  // them without looking at the result.
  host = reinterpret_cast<char*>(1);
  query = reinterpret_cast<char*>(1);
  EXPECT_FALSE(SplitUrl("", nullptr, &host, nullptr, nullptr, &query, nullptr));
  EXPECT_EQ(host, nullptr);
  EXPECT_EQ(query, nullptr);
  EXPECT_FALSE(SplitUrl(nullptr, nullptr, &host, nullptr, nullptr, nullptr, nullptr));
}

// The identity object's destructor is the process's exit cleanup.
TEST_F(VersionTest, ExitRemovesTemporaryCaches) {
  ASSERT_TRUE(SetProgramRole(kRoleGeneric));
  std::string cacheDir = home.Sub(".qorva/cache/");
  // Counts the entries in the cache directory. ListDirectory allocates the array and each name, so
  // both are freed.
  auto count = [&] {
    char** names = nullptr;
    int n = ListDirectory(cacheDir.c_str(), &names, 0);
    for (int i = 0; i < n; ++i) free(names[i]);
    free(names);
    return n;
  };
  ASSERT_EQ(count(), 0);
  // The statement runs in a child process, whose exit runs the destructors of static objects while
  // this process goes on. The child reports its count before leaving: "made 1" proves the file was
  // there, and a failed open prints -1 and does not match.
  EXPECT_EXIT(
      {
        FILE* f = OpenRegisteredTempFile();
        fprintf(stderr, "made %d\n", f ? count() : -1);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "made 1");
  // Both processes use the same directory, so an empty one here means the child's exit removed the
  // file.
  EXPECT_EQ(count(), 0);
}

}  // namespace
