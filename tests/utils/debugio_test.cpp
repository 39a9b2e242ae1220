// The error sink (installation, report lines, the one-time out-of-memory line) and the trace
// log in a temporary user directory.
#include "libvorn/utils/debugio.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/paths.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testlib.h"

using vorntest::EnvGuard;
using vorntest::ReadFile;
using vorntest::TempDir;

namespace {

TEST(DebugIOSink, LaterSinkWinsAndDestroyingTheOldOneLeavesIt) {
  auto* a = new RecordingDebugIO;
  auto* b = new RecordingDebugIO;
  EXPECT_EQ(CurrentDebugIO, b);
  delete a;
  EXPECT_EQ(CurrentDebugIO, b);
  BugPrintf("to %s\n", "b");
  EXPECT_EQ(b->lines, std::vector<std::string>{"BUG: to b\n"});
  delete b;
  EXPECT_EQ(CurrentDebugIO, nullptr);

  // Without a sink the exact text goes to standard error, no newline added.
  testing::internal::CaptureStderr();
  BugPrintf("x=%d", 7);
  DebugPrintf("[%s]", "plain");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "BUG: x=7[plain]");
}

TEST(DebugIOSink, ReportsReachTheSinkWholeAndOutOfMemoryOnce) {
  ResetDebugIOState();
  RecordingDebugIO rec;
  std::string longText(3000, 'q');
  DebugPrintf("%s|%u\n", longText.c_str(), 42u);
  ReportOutOfMemory();
  ReportOutOfMemory();
  ASSERT_EQ(rec.lines.size(), 2u);
  EXPECT_EQ(rec.lines[0], longText + "|42\n");
  EXPECT_EQ(rec.lines[1], "BUG: Out of memory.\n");
  EXPECT_TRUE(OutOfMemoryReported);
  ResetDebugIOState();
}

// A sink that reports every line it gets would recurse for ever; the nesting is cut short.
class EchoingSink : public DebugIO {
public:
  void DebugIO_Event(const char* text) override {
    ++calls;
    BugPrintf("echo of %s", text);
  }
  int calls = 0;
};

TEST(DebugIOSink, SinkThatReportsFromItsEventDoesNotLoop) {
  EchoingSink sink;
  testing::internal::CaptureStderr();
  BugPrintf("first\n");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_GE(sink.calls, 2);
  EXPECT_LE(sink.calls, 4);
  EXPECT_NE(err.find("BUG: echo of "), std::string::npos);
}

// The trace log lives in the user configuration directory of a temporary HOME.
class TraceLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetDebugIOState();
    ResetSystemDirs();
    ResetPathState();
    env.Set("HOME", home.path().c_str());
    env.Set("QORVA_SYSTEM", sys.path().c_str());
    ASSERT_TRUE(InitSystemDirs());
    path = home.path() + "/.qorva/cfg/trace.txt";
  }
  void TearDown() override {
    ResetDebugIOState();
    ResetSystemDirs();
    ResetPathState();
  }
  void Tick(int n) {
    TraceMark(1, "tick.cpp", n);
    TracePrintf("work %d\n", n);
    TraceMark(0, "work.cpp", 10 + n);
  }
  TempDir home, sys;
  EnvGuard env;
  std::string path;
};

TEST_F(TraceLogTest, RunIsSetApartOnlyFromEarlierText) {
  struct Case {
    const char* earlier;   // null: no file yet
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, "a.cpp:1\nhello\n"},
      {"", "a.cpp:1\nhello\n"},
      {"old run\n", "old run\n\n\n\n\na.cpp:1\nhello\n"},
  };
  for (const Case& c : cases) {
    ResetDebugIOState();
    remove(path.c_str());
    if (c.earlier) home.Write(".qorva/cfg/trace.txt", c.earlier);
    TraceEnabled = 1;
    TraceMark(0, "a.cpp", 1);
    TracePrintf("hello\n");
    EXPECT_EQ(ReadFile(path), c.expected) << (c.earlier ? c.earlier : "(none)");
  }
}

TEST_F(TraceLogTest, EachTickDiscardsThePreviousTick) {
  home.Write(".qorva/cfg/trace.txt", "old\n");
  TraceEnabled = 1;
  Tick(1);
  Tick(2);
  Tick(3);
  EXPECT_EQ(ReadFile(path), "old\n\n\n\n\ntick.cpp:3\nwork 3\nwork.cpp:13\n");

  // A fresh log (offset 0) gets no separator at a cut.
  ResetDebugIOState();
  remove(path.c_str());
  TraceEnabled = 1;
  Tick(1);
  Tick(2);
  EXPECT_EQ(ReadFile(path), "tick.cpp:2\nwork 2\nwork.cpp:12\n");
}

TEST_F(TraceLogTest, ModeThreeKeepsWhatCameBefore) {
  TraceEnabled = 1;
  Tick(1);
  TraceMark(3, "keep.cpp", 5);
  TracePrintf("kept\n");
  Tick(2);
  EXPECT_EQ(ReadFile(path), "tick.cpp:1\nwork 1\nwork.cpp:11\n\n\n\n\ntick.cpp:2\nwork 2\nwork.cpp:12\n");
}

TEST_F(TraceLogTest, ModeTwoClosesAndDisables) {
  TraceEnabled = 1;
  Tick(1);
  TraceMark(2, "stop.cpp", 1);
  EXPECT_EQ(TraceEnabled, 0);
  EXPECT_EQ(TraceFile, nullptr);
  EXPECT_EQ(ReadFile(path), "");
  TraceMark(0, "after.cpp", 1);
  TracePrintf("after\n");
  EXPECT_EQ(ReadFile(path), "");
}

TEST_F(TraceLogTest, NothingWhileOffAndRetryAfterAFailedOpen) {
  TraceMark(0, "off.cpp", 1);
  TracePrintf("off\n");
  EXPECT_FALSE(vorntest::FileExists(path));

  // A directory in the file's place makes the open fail; the line is dropped silently.
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  TraceEnabled = 1;
  testing::internal::CaptureStderr();
  TraceMark(0, "lost.cpp", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(TraceFile, nullptr);
  ASSERT_EQ(rmdir(path.c_str()), 0);
  TraceMark(0, "found.cpp", 2);
  EXPECT_EQ(ReadFile(path), "found.cpp:2\n");
}

}  // namespace
