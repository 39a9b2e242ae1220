// The console pager's helpers on their own: the command line, the address typed or given, the
// filter of outside text, the progress line, "/query" targets, the input reader, and the address
// markers the pager handles itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testpager/pager/worldlookup.h"
#include "testpager/testpager.h"
#include "libvorn/utils/callback.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/version.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"

namespace {

TEST(PagerConsole, Arguments) {
  struct Case {
    std::vector<const char*> args;
    bool login;
    const char* address;   // null: none
  };
  const Case cases[] = {
      {{}, false, nullptr},
      {{"-login", "-login", "qorva://a.b", "qorva://c.d"}, true, "qorva://a.b"},
      {{"-loginx"}, false, "-loginx"},
      {{"qorva://a.b", "-login"}, true, "qorva://a.b"},
      {{"-LOGIN"}, false, "-LOGIN"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"testpager"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    PagerArguments a = ParsePagerArguments(static_cast<int>(argv.size()), argv.data());
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
    EXPECT_EQ(a.loginMode, c.login);
    EXPECT_EQ(a.hasAddress, c.address != nullptr);
    EXPECT_EQ(a.address, c.address ? c.address : "");
  }
}

TEST(PagerConsole, EnteredAddressesAreBuiltAgain) {
  vorntest::QorvaHome home;
  const std::pair<const char*, const char*> cases[] = {
      {"qorva://Author.World", "qorva://Author.World##download"},
      {"qorva://Author.World##info", "qorva://Author.World##info"},
      {"qorva://host:1234", "qorva://host:1234"},
      {"qorva://Author.World?x=1", "qorva://Author.World?x=1##download"},
      {"vorn://Author.World", "qorva://Author.World##download"},
      {"http://example.org/page", "http://example.org/page"},
      {"", ""},
      {"   ", ""},
      {"::/#", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RebuildEnteredUrl(c.first), c.second) << c.first;
}

TEST(PagerConsole, OutsideTextLosesControlBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"two\nlines\tand tab", "two\nlines\tand tab"},
      {"\x1b]0;title\x07", "?]0;title?"},
      {"bell\x07 del\x7f cr\r", "bell? del? cr?"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(PrintableText(c.first.c_str()), c.second);
  EXPECT_EQ(PrintableText(nullptr), "");
}

TEST(PagerConsole, ProgressLine) {
  struct Case {
    uint32_t total, done;
    const char* line;
  };
  const Case cases[] = {
      {2000, 1000, "Download of W in progress... 50%\r"},
      {3, 1, "Download of W in progress... 33%\r"},
      {100, 100, "Download of W in progress...100%\r"},
      {0, 500, "Download of W in progress...\r"},
      {0xFFFFFFFFu, 0xFFFFFFFEu, "Download of W in progress... 99%\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(DownloadProgressLine("W", c.total, c.done), c.line);
  EXPECT_EQ(DownloadProgressLine("a\x1b", 0, 0), "Download of a? in progress...\r");
}

TEST(PagerConsole, QueryTargets) {
  const std::pair<std::string, std::string> cases[] = {
      {"/query bob", "bob"},
      {"/query  bob", "bob"},
      {"/query   ", ""},
      {"/query", ""},
      {"/querybob", "bob"},
      {"/query " + std::string(80, 'x'), std::string(kQueryTargetSize - 1, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryTargetOf(c.first.c_str()), c.second) << c.first;
}

// Lines written at once reach the reader in order, however they are split; an over-long line
// keeps its start and loses nothing of the next line; the end of input ends an unfinished line.
TEST(PagerConsole, ReaderKeepsLinesInOrder) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string longLine(ConsoleReader::kMaxLineLength + 100, 'y');
  std::string input = "Bob\nsecret\n" + longLine + "\n/query a\nlast";
  ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  ConsoleReader reader(fds[0]);
  std::vector<std::string> lines;
  std::string line;
  bool interrupted = false;
  ASSERT_TRUE(reader.ReadLine(&line, &interrupted));
  lines.push_back(line);
  while (reader.Fill()) {
  }
  while (reader.TakeLine(&line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Bob");
  EXPECT_EQ(lines[1], "secret");
  EXPECT_EQ(lines[2], std::string(ConsoleReader::kMaxLineLength, 'y'));
  EXPECT_EQ(lines[3], "/query a");
  EXPECT_EQ(lines[4], "last");
  EXPECT_TRUE(reader.Ended());
  EXPECT_FALSE(reader.ReadLine(&line, &interrupted));
  EXPECT_FALSE(interrupted);
  close(fds[0]);
}

TEST(PagerMarkers, CompleteMarkersOnly) {
  struct Case {
    const char* text;
    const char* marker;
    const char* after;   // the text with the complete marker removed
  };
  const Case cases[] = {
      {"##guest", "##guest", ""},
      {"##guestbook", "##guest", "##guestbook"},
      {"##guest##download", "##guest", "##download"},
      {"##guestbook##guest", "##guest", "##guestbook"},
      {"##hosting", "##host", "##hosting"},
      {"##a##host", "##host", "##a"},
      {"", "##host", ""},
  };
  for (const Case& c : cases) {
    std::string t = c.text;
    RemoveCompleteMarker(&t, c.marker);
    EXPECT_EQ(t, c.after) << c.text;
  }
}

TEST(PagerMarkers, WebIdsAreExactlyFortyEightCharacters) {
  const std::string id(48, 'w');
  struct Case {
    std::string rest;
    std::string id;
    size_t at;
  };
  const Case cases[] = {
      {"##webid=" + id, id, 0},
      {"##info##webid=" + id + "##download", id, 6},
      {"##webid=" + id.substr(1), "", 0},
      {"##webid=" + id + "x", "", 0},
      {"##webid=short##webid=" + id, id, 13},
  };
  for (const Case& c : cases) {
    size_t at = 99;
    EXPECT_EQ(FindWebId(c.rest, &at), c.id) << c.rest;
    if (!c.id.empty()) {
      EXPECT_EQ(at, c.at) << c.rest;
    }
  }
}

// The hub's second request for the password cannot be answered on a console: the run ends as a
// failed login through the logout, and the callback goes unanswered.
TEST(PagerConsole, APasswordRequestEndsTheRun) {
  vorntest::QorvaHome home;
  SetProgramRole(0);
  SetConfigValue("hub-address", "none", kConfigQorva);
  TestPager pager;
  int answered = 0;
  pager.PasswordBox_PIO("Incorrect password.  Try again.\n", "QORVA Password", nullptr,
                        new ClassyCallback([](ClassyCallback* cb) { ++*static_cast<int*>(cb->userData); },
                                           nullptr, &answered));
  EXPECT_EQ(pager.ExitStatus(), 1);
  EXPECT_TRUE(PumpLoop(15000, [&] { return pager.done; }));
  EXPECT_EQ(answered, 0);
}

}  // namespace
