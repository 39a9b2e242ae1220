// What world code may start on the host: the options of a child server by the server's safety
// level, the approvals of shell commands, and the records of child servers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/childproc.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/utils/paths.h"
#include <unistd.h>
#include "tests/server/session/serverhost.h"
#include "tests/testlib/testlib.h"

namespace {

using Strings = std::vector<std::string>;

bool AllowAll(const char*, int) { return true; }
const char* Refused = nullptr;
bool RefuseOne(const char* path, int) { return !(path && Refused && strstr(path, Refused)); }

class ChildProcTest : public ::testing::Test {
protected:
  void SetUp() override {
    FileAccessAnswer = AllowAll;
    world = dir.Write("games/world.qzb", "");
    dir.Write("games/other.qzb", "");
    free(Life().worldPath);
    Life().worldPath = strdup(world.c_str());
  }
  void TearDown() override {
    FileAccessAnswer = nullptr;
    Life().safety = kSafetyUndecided;
    free(Life().worldPath);
    Life().worldPath = nullptr;
    Life().ports.Clear();
    ForgetShellApprovals();
    ReleaseChildServers();
  }
  vorntest::TempDir dir;
  std::string world;
};

TEST_F(ChildProcTest, ChildOptionsFollowTheServersSafety) {
  std::string other = dir.Sub("games/other");
  struct Row {
    ServerSafetyLevel level;
    Strings args;
    const char* world;   // null: the running world's file name
    const char* port;
    Strings options;
  } rows[] = {
      {kSafetySafe, {other, "-trusted"}, "other.qzb", "0", {"-safe"}},
      {kSafetySafe, {other, "5000", "-once", "-ultrasafe", "-trusted"}, "other.qzb", "5000", {"-safe", "-once"}},
      {kSafetySafe, {other, "-ultrasafe"}, "other.qzb", "0", {"-ultrasafe", }},
      {kSafetySafe, {other}, "other.qzb", "0", {"-safe"}},
      {kSafetyUltrasafe, {other, "-trusted", "-safe"}, "other.qzb", "0", {"-ultrasafe"}},
      {kSafetyTrusted, {other, "-trusted", "-safe"}, "other.qzb", "0", {"-trusted", "-safe"}},
      {kSafetyTrusted, {other + ".qzb", "-suid", "x", "-suidself", "-ports", "any", "-once"}, "other.qzb", "0",
       {"-once"}},
      {kSafetySafe, {other, "-ports any", "-suid=root"}, "other.qzb", "0", {"-safe"}},
  };
  for (const Row& row : rows) {
    Life().safety = row.level;
    ChildStart start;
    ASSERT_TRUE(BuildChildStart(row.args, &start)) << row.args[1];
    EXPECT_EQ(row.world, std::string(PathFileName(start.world.c_str())));
    EXPECT_EQ(row.port, start.port);
    EXPECT_EQ(row.options, start.options) << row.level << " " << (row.args.size() > 1 ? row.args[1] : "");
  }
}

TEST_F(ChildProcTest, NoArgumentsStartsTheRunningWorldAndPortsAreRestricted) {
  char* was = getcwd(nullptr, 0);
  ASSERT_EQ(0, chdir(dir.Sub("games").c_str()));
  Life().safety = kSafetyTrusted;
  ASSERT_TRUE(Life().ports.Parse("4000-4010"));
  ChildStart start;
  ASSERT_TRUE(BuildChildStart({}, &start));
  EXPECT_EQ("world.qzb", start.world);
  EXPECT_EQ((Strings{"-ports", "4000-4010"}), start.options);
  EXPECT_FALSE(BuildChildStart({dir.Sub("games/missing")}, &start));
  // A directory option whose path the check refuses stops the start.
  Life().safety = kSafetySafe;
  Refused = "/forbidden";
  FileAccessAnswer = RefuseOne;
  EXPECT_FALSE(BuildChildStart({dir.Sub("games/other"), "-home", "/forbidden"}, &start));
  EXPECT_TRUE(BuildChildStart({dir.Sub("games/other"), "-log allowed.txt"}, &start));
  ASSERT_EQ(0, chdir(was));
  free(was);
}

class AnsweringServer : public sessiontest::RecordingServer {
public:
  AnsweringServer() { answer = true; }
  ~AnsweringServer() override { context = nullptr; }
};

TEST_F(ChildProcTest, ShellApprovalsCoverTheirLineOrAPlainProgram) {
  AnsweringServer host;
  Life().safety = kSafetySafe;
  EXPECT_TRUE(ShellCommandAllowed("ls -l"));
  EXPECT_TRUE(ShellCommandAllowed("ls -l"));
  EXPECT_TRUE(ShellCommandAllowed("ls /tmp"));
  ASSERT_EQ(1u, host.questions.size());
  EXPECT_EQ("Safe Mode: Allow execution of command 'ls -l'?", host.questions[0]);
  host.answer = false;
  EXPECT_FALSE(ShellCommandAllowed("ls; touch x"));
  EXPECT_FALSE(ShellCommandAllowed("ls $(touch x)"));
  EXPECT_EQ(3u, host.questions.size());
  host.answer = true;
  EXPECT_TRUE(ShellCommandAllowed("echo a | wc"));
  EXPECT_TRUE(ShellCommandAllowed("echo a | wc"));
  EXPECT_EQ(4u, host.questions.size());
  host.answer = false;
  EXPECT_FALSE(ShellCommandAllowed("echo b | wc"));
  Life().safety = kSafetyTrusted;
  EXPECT_TRUE(ShellCommandAllowed("anything; at all"));
  EXPECT_EQ(5u, host.questions.size());
}

TEST_F(ChildProcTest, ChildRecordsByKeyAddressAndProcess) {
  AddChildServer(7);
  AddChildServer(8);
  SetChildServerProcess(7, 1007);
  SetChildServerProcess(8, 1008);
  uint32_t a = AddString("10.0.0.1:5000"), b = AddString("10.0.0.2:5000");
  EXPECT_TRUE(NoteChildServerAddress(a, 7));
  EXPECT_FALSE(NoteChildServerAddress(b, 9));
  EXPECT_EQ(1007, ChildServerAt(a));
  EXPECT_EQ(-1, ChildServerAt(b));
  DropChildServerOfProcess(1007);
  EXPECT_EQ(-1, ChildServerAt(a));
  DropChildServersOfKey(8);
  EXPECT_FALSE(NoteChildServerAddress(b, 8));
}

}  // namespace
