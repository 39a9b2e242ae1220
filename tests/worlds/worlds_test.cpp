// The world conformance suite: every tests/worlds/*.qze is a whole world that checks itself.
// Each is compiled by the real qzmake and served by the real Wendrake; the lines the world writes
// to its log must be the case's "// expect:" lines, in order, and nothing else. Telnet players
// follow the case's "// send N:" and "// recv N:" script. The directives:
//
//   // expect: TEXT     the next log line of run 1 (// expect@K: for run K)
//   // args: A B ...    Wendrake's options (default -safe; -invisible is always added)
//   // runs: N          the server runs N times in one directory (savefiles across runs)
//   // timeout: S       seconds a run may take (default 20, doubled under the sanitizers)
//   // limit-as: MB     the server's address-space limit (the case is skipped under the sanitizers)
//   // exit: N          the expected exit status (default 0)
//   // send N: TEXT     player N (connected, and past the server's "hit enter", on first use)
//                       types TEXT
//   // recv N: TEXT     waits until player N has received the line TEXT
//   // close N          player N hangs up
//   // stop             SIGTERM to the server; without it the world is to end by itself
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/telnetpeer.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/wendrakeproc.h"

using namespace vorntest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

const std::string kDir = std::string(VORN_SOURCE_DIR) + "/tests/worlds";

struct Step {
  enum Kind { kSend, kRecv, kClose, kStop } kind;
  int player = 0;
  std::string text;
};

struct Case {
  std::string name, file;
  std::vector<std::string> args{"-safe"};
  int runs = 1, timeout = 20, limitMB = 0, exit = 0;
  std::map<int, std::vector<std::string>> expect;  // by run
  std::vector<Step> script;                          // run 1's players
  std::string error;                                 // a directive the runner can't read
};

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

// The text after "// " of a comment line, or "" for any other line.
std::string Directive(const std::string& line) {
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line.compare(at, 3, "// ") != 0) return "";
  return line.substr(at + 3);
}

bool Starts(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }

// "N: TEXT" after a player directive's word; false when N is missing.
bool PlayerText(const std::string& rest, int& player, std::string& text) {
  char* end = nullptr;
  long n = strtol(rest.c_str(), &end, 10);
  if (end == rest.c_str() || n < 1) return false;
  player = (int)n;
  std::string tail(end);
  if (Starts(tail, ": ")) text = tail.substr(2);
  else if (Starts(tail, ":")) text = tail.substr(1);
  else if (!tail.empty()) return false;
  return true;
}

Case ReadCase(const std::string& name) {
  Case c;
  c.name = name;
  c.file = kDir + "/" + name + ".qze";
  std::istringstream in(ReadFile(c.file));
  std::string line;
  while (std::getline(in, line)) {
    std::string d = Trim(Directive(line));
    if (d.empty()) continue;
    int player = 0;
    std::string text;
    if (Starts(d, "expect:")) {
      c.expect[1].push_back(Trim(d.substr(d.size() > 7 && d[7] == ' ' ? 8 : 7)));
    } else if (Starts(d, "expect@")) {
      char* end = nullptr;
      long run = strtol(d.c_str() + 7, &end, 10);
      if (run < 1 || *end != ':') {
        c.error = "bad directive: " + d;
        continue;
      }
      std::string t(end + 1);
      c.expect[(int)run].push_back(Trim(Starts(t, " ") ? t.substr(1) : t));
    } else if (Starts(d, "args:")) {
      c.args.clear();
      std::istringstream words(d.substr(5));
      for (std::string w; words >> w;) c.args.push_back(w);
    } else if (Starts(d, "runs:")) {
      c.runs = atoi(d.c_str() + 5);
    } else if (Starts(d, "timeout:")) {
      c.timeout = atoi(d.c_str() + 8);
    } else if (Starts(d, "limit-as:")) {
      c.limitMB = atoi(d.c_str() + 9);
    } else if (Starts(d, "exit:")) {
      c.exit = atoi(d.c_str() + 5);
    } else if (Starts(d, "send ") && PlayerText(d.substr(5), player, text)) {
      c.script.push_back({Step::kSend, player, text});
    } else if (Starts(d, "recv ") && PlayerText(d.substr(5), player, text)) {
      c.script.push_back({Step::kRecv, player, text});
    } else if (Starts(d, "close ") && PlayerText(d.substr(6), player, text)) {
      c.script.push_back({Step::kClose, player, ""});
    } else if (d == "stop") {
      c.script.push_back({Step::kStop, 0, ""});
    } else if (Starts(d, "expect") || Starts(d, "send") || Starts(d, "recv") || Starts(d, "close")) {
      c.error = "bad directive: " + d;
    }
  }
  if (c.runs < 1) c.error = "bad run count";
  return c;
}

std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  if (DIR* d = opendir(kDir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".qze") == 0) names.push_back(n.substr(0, n.size() - 4));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The server's own start lines, which are not the world's.
bool ServerLine(const std::string& line) {
  static const char* const kHeads[] = {"Auto-safety mode: ", "World opened on network port ", "Welcome QORVA! (",
                                       "Caught SIGTERM, attempting clean shutdown.", "The QORVA hub reports that port "};
  for (const char* h : kHeads)
    if (Starts(line, h)) return true;
  return false;
}

// The world's log lines from the server's standard error: the first line (the date) and the
// server's start lines are dropped.
std::vector<std::string> LogLines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first) {
      first = false;
      continue;
    }
    line = Trim(line);
    if (!ServerLine(line)) lines.push_back(line);
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += "  " + l + "\n";
  return s;
}

// The text a telnet player reads: option negotiations (IAC sequences) and terminal controls
// (ESC [ ... letter) taken out.
std::string PlainText(const std::string& got) {
  std::string s;
  for (size_t i = 0; i < got.size(); ++i) {
    unsigned char ch = (unsigned char)got[i];
    if (ch == 0xFF && i + 1 < got.size()) {
      unsigned char cmd = (unsigned char)got[i + 1];
      if (cmd == 0xFF) {
        s += got[++i];
      } else if (cmd == 0xFA) {  // a subnegotiation runs to IAC SE
        size_t end = got.find("\xFF\xF0", i + 2);
        i = end == std::string::npos ? got.size() : end + 1;
      } else {
        i += cmd >= 0xFB ? 2 : 1;
      }
    } else if (ch == 0x1B && i + 1 < got.size() && got[i + 1] == '[') {
      i += 2;
      while (i < got.size() && !isalpha((unsigned char)got[i])) ++i;
    } else {
      s += got[i];
    }
  }
  return s;
}

// Player N's received text holds TEXT as a whole line (telnet lines end in CR LF).
bool HasLine(const std::string& got, const std::string& text) {
  std::istringstream in(PlainText(got));
  std::string line;
  while (std::getline(in, line))
    if (Trim(line) == text) return true;
  return false;
}

class WorldCase : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    SetConfigValue("hub-address", "none", kConfigQorva);
    SaveConfig();
  }
  QorvaHome home;
  TempDir dir;
};

TEST_P(WorldCase, LogIsAsExpected) {
  Case c = ReadCase(GetParam());
  ASSERT_TRUE(c.error.empty()) << c.file << ": " << c.error;
  if (c.limitMB && kSanitized) GTEST_SKIP() << "an address-space limit does not suit the sanitizers";
  int timeoutMs = c.timeout * 1000 * (kSanitized ? 2 : 1);

  ASSERT_EQ(0, RunCommand("cp '" + c.file + "' '" + dir.path() + "/'"));
  std::string out;
  ASSERT_EQ(0, RunCommand("cd '" + dir.path() + "' && '" + QzmakePath() + "' '" + c.name + ".qze' 2>&1", &out)) << out;

  for (int run = 1; run <= c.runs; ++run) {
    SCOPED_TRACE(c.name + " run " + std::to_string(run));
    std::vector<std::string> args{c.name + ".qzb", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("-invisible");  // no hub: nothing but the world's own lines in the log
    std::unique_ptr<Server> server;
    if (c.limitMB) {
      std::string cmd = "ulimit -v " + std::to_string(c.limitMB * 1024) + " && exec '" + WendrakePath() + "'";
      for (const std::string& a : args) cmd += " '" + a + "'";
      server = std::make_unique<Server>(dir.path(), std::vector<std::string>{"-c", cmd}, "/bin/sh");
    } else {
      server = std::make_unique<Server>(dir.path(), args);
    }

    if (run == 1 && !c.script.empty()) {
      int port = server->WaitForPort(timeoutMs);
      ASSERT_GT(port, 0) << server->err;
      std::map<int, std::unique_ptr<TelnetPeer>> players;
      auto player = [&](int n) -> TelnetPeer& {
        auto& p = players[n];
        if (!p) {  // the server asks a telnet player to hit enter before it logs in
          p = std::make_unique<TelnetPeer>(port);
          p->Send("\r\n");
        }
        return *p;
      };
      for (const Step& s : c.script) {
        switch (s.kind) {
          case Step::kSend:
            player(s.player).Send(s.text + "\r\n");
            break;
          case Step::kRecv: {
            TelnetPeer& p = player(s.player);
            auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            while (!HasLine(p.got, s.text) && !p.closed && std::chrono::steady_clock::now() < end)
              p.ReadUntil("\n\n", 200);  // never there: reads what comes within the time
            ASSERT_TRUE(HasLine(p.got, s.text)) << "player " << s.player << " never got: " << s.text
                                                << "\nit got:\n" << p.got << "\nserver:\n" << server->err;
            break;
          }
          case Step::kClose:
            players.erase(s.player);
            break;
          case Step::kStop:
            kill(server->pid, SIGTERM);
            break;
        }
      }
    }

    int status = server->Exit(timeoutMs);
    ASSERT_NE(-1, status) << "the world did not end within " << timeoutMs / 1000 << " s\n" << server->err;
    std::vector<std::string> got = LogLines(server->err);
    const std::vector<std::string>& want = c.expect[run];
    EXPECT_EQ(Joined(want), Joined(got)) << "the whole standard error:\n" << server->err;
    EXPECT_EQ(c.exit, status);
  }
}

INSTANTIATE_TEST_SUITE_P(Worlds, WorldCase, ::testing::ValuesIn(CaseNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string n = info.param;
                           for (char& ch : n)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return n;
                         });

}  // namespace
