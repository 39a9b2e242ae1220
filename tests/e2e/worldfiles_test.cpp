// A world's files through the real programs: a source with errors fails the build with
// file:line:error: lines, a damaged world file is refused by the server, and a savefile the world
// writes survives the server being killed outright.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/wendrakeproc.h"

using namespace vorntest;

namespace {

// GoogleTest builds a new fixture for each test, so no project directory or saved configuration
// object is shared between them.
class WorldFiles : public ::testing::Test {
protected:
  void SetUp() override {
    SetConfigValue("hub-address", "none", kConfigQorva);
    SaveConfig();
  }
  // Hands back the compiler's status instead of asserting on it, because one test needs the build
  // to fail; 2>&1 puts the error lines into out as well.
  int Build(const std::string& project, std::string* out) {
    return RunCommand("cd '" + dir.path() + "' && '" + QzmakePath() + "' " + project + " 2>&1", out);
  }

  QorvaHome home;
  TempDir dir;
};

TEST_F(WorldFiles, CompileErrorsNameTheirFileAndLine) {
  dir.Write("broken.qze",
            "mob\n"
            "\tproc/f()\n"
            "\t\tvar/x = 1\n"
            "\t\tundefined_proc()\n");
  std::string out;
  int status = Build("broken.qze", &out);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("broken.qze:4:error: undefined_proc: undefined proc\n"), std::string::npos) << out;
  EXPECT_FALSE(FileExists(dir.Sub("broken.qzb")));
}

TEST_F(WorldFiles, DamagedWorldFilesAreRefused) {
  dir.Write("w.qze", "world/New()\n\tworld.log << \"up\"\n");
  std::string out;
  ASSERT_EQ(0, Build("w.qze", &out)) << out;
  std::string good = ReadFile(dir.Sub("w.qzb"));
  // Guarantees that the cut at 100 really shortens the file and that the flip below has bytes to
  // change.
  ASSERT_GT(good.size(), 200u);
  std::string flipped = good;
  // XOR with a nonzero value changes every byte from offset 100 on. The first 100 stay intact, as
  // in the cut file, so both expect the world file message rather than the headers one.
  for (size_t i = 100; i < flipped.size(); ++i) flipped[i] = (char)(flipped[i] ^ 0x5a);
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"cut.qzb", good.substr(0, 100), "QORVA Error: corrupt world file\n"},
      {"flipped.qzb", flipped, "QORVA Error: corrupt world file\n"},
      {"text.qzb", "not a world\n", "QORVA Error: corrupt headers in world file\n"},
  };
  for (const Case& c : cases) {
    dir.Write(c.name, c.bytes);
    Server server(dir.path(), {c.name, "0", "-nologdates"});
    EXPECT_EQ(server.Exit(), 1) << c.name << server.err;
    EXPECT_NE(server.err.find(c.message), std::string::npos) << c.name << server.err;
    // world/New logs "up", so its absence shows the world never started.
    EXPECT_EQ(server.err.find("up\n"), std::string::npos) << c.name;
  }
}

TEST_F(WorldFiles, ASavefileSurvivesTheServerBeingKilled) {
  dir.Write("count.qze",
            "world/New()\n"
            "\t..()\n"
            "\tvar/savefile/F = new /savefile(\"starts\")\n"
            "\tvar/n = F[\"count\"]\n"
            "\tF[\"count\"] << n + 1\n"
            "\tworld.log << \"start [n + 1]\"\n");
  std::string out;
  ASSERT_EQ(0, Build("count.qze", &out)) << out;
  // The count starts as null, so run 1 logs 1, run 2 reads that back and logs 2, and run 3 logs 3.
  // A lost write would repeat a number and fail the wait.
  for (int run = 1; run <= 3; ++run) {
    Server server(dir.path(), {"count.qzb", "0", "-nologdates", "-safe"});
    ASSERT_TRUE(server.WaitFor("start " + std::to_string(run) + "\n")) << server.err;
    ASSERT_GT(server.WaitForPort(), 0);
    // SIGKILL cannot be caught, so no shutdown code gets a chance to write the savefile.
    kill(server.pid, SIGKILL);
    EXPECT_EQ(server.Exit(), 128 + SIGKILL);
  }
  EXPECT_TRUE(FileExists(dir.Sub("starts")));
}

}  // namespace
