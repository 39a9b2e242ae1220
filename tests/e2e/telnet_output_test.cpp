// What telnet players see of the output the world holds back for them, through the real
// programs: lines that one player's command sends to several players reach each of them in
// order and once, however the reading, the holding and the flushing fall; and a link that goes
// away while it holds lines (its player hangs up, is taken out of the world by world code, or
// is deleted by another player's command) still gets those lines before the end, and nobody
// gets anything twice.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <regex>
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

const char kWorld[] =
    "mob\n"
    "\tLogin()\n"
    "\t\t..()\n"
    "\t\tsrc << \"in [key]\"\n"
    "\tLogout()\n"
    "\t\tworld << \"gone [key]\"\n"
    "\t\tdel src\n"
    "client/Command(T)\n"
    "\tif (T == \"burst\")\n"
    "\t\tfor (var/i = 1, i <= 40, i++)\n"
    "\t\t\tworld << \"burst [i]\"\n"
    "\telse if (T == \"leave\")\n"
    "\t\tfor (var/i = 1, i <= 5, i++)\n"
    "\t\t\tusr << \"bye [i]\"\n"
    "\t\tdel usr\n"
    "\telse if (T == \"evict\")\n"
    "\t\tfor (var/i = 1, i <= 5, i++)\n"
    "\t\t\tworld << \"evict [i]\"\n"
    "\t\tfor (var/mob/M in world)\n"
    "\t\t\tif (M != usr)\n"
    "\t\t\t\tdel M\n"
    "\t\tusr << \"evicted\"\n"
    "\telse\n"
    "\t\tusr << \"said [T]\"\n";

// The numbers of the lines "<word> N" in the order they arrived (a prompt may stand before one).
std::vector<int> Numbered(const std::string& text, const std::string& word) {
  std::vector<int> numbers;
  std::regex line(word + " ([0-9]+)\r\n");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
    numbers.push_back(std::stoi((*it)[1]));
  return numbers;
}

std::vector<int> OneTo(int n) {
  std::vector<int> v;
  for (int i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class TelnetOutputTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetConfigValue("hub-address", "none", kConfigQorva);
    SaveConfig();
    dir.Write("world.qze", kWorld);
    std::string out;
    ASSERT_EQ(0, RunCommand("cd '" + dir.path() + "' && '" + QzmakePath() + "' world.qze 2>&1", &out)) << out;
    server = std::make_unique<Server>(dir.path(), std::vector<std::string>{"world.qzb", "0"});
    port = server->WaitForPort();
    ASSERT_GT(port, 0) << server->err;
  }
  void TearDown() override {
    kill(server->pid, SIGTERM);
    EXPECT_EQ(server->Exit(), 0) << server->err;
    EXPECT_EQ(server->err.find("BUG:"), std::string::npos) << server->err;
  }
  // A player from its own loopback address, in the world.
  std::unique_ptr<TelnetPeer> Join(const char* from) {
    auto p = std::make_unique<TelnetPeer>(port, from);
    p->Send("\r\n");
    // The key shows the address with three digits a part: "Telnet @127.000.000.002".
    int part[4] = {};
    sscanf(from, "%d.%d.%d.%d", &part[0], &part[1], &part[2], &part[3]);
    char key[64];
    snprintf(key, sizeof key, "in Telnet @%03d.%03d.%03d.%03d\r\n", part[0], part[1], part[2], part[3]);
    EXPECT_TRUE(p->ReadUntil(key)) << p->got;
    p->got.clear();
    return p;
  }

  QorvaHome home;
  TempDir dir;
  std::unique_ptr<Server> server;
  int port = 0;
};

TEST_F(TelnetOutputTest, LinesToSeveralPlayersArriveInOrderAndOnce) {
  auto a = Join("127.0.0.2");
  auto b = Join("127.0.0.3");
  // Two bursts typed at once: both players get the eighty lines in order, then A's answer.
  a->Send("burst\r\nburst\r\nlast\r\n");
  ASSERT_TRUE(a->ReadUntil("said last\r\n")) << a->got;
  ASSERT_TRUE(b->ReadUntil("burst 40\r\n") && b->ReadUntil("burst 40\r\n", 0)) << b->got;
  std::vector<int> twice = OneTo(40);
  twice.insert(twice.end(), twice.begin(), twice.end());
  EXPECT_EQ(Numbered(a->got, "burst"), twice);
  EXPECT_LT(a->got.rfind("burst 40"), a->got.find("said last"));
  b->ReadUntil("never", 300);   // nothing more comes for B
  EXPECT_EQ(Numbered(b->got, "burst"), twice) << b->got;
  EXPECT_EQ(Count(b->got, "said"), 0u);

  // Lines typed by both players while the other's are held interleave per command, each
  // player's stream in order.
  a->got.clear(), b->got.clear();
  a->Send("burst\r\n");
  b->Send("burst\r\n");
  ASSERT_TRUE(a->ReadUntil("burst 40\r\n"));
  for (TelnetPeer* p : {a.get(), b.get()}) {
    for (int i = 0; i < 50 && Numbered(p->got, "burst").size() < 80; ++i) p->ReadUntil("never", 50);
    EXPECT_EQ(Numbered(p->got, "burst"), twice) << p->got;
  }
}

TEST_F(TelnetOutputTest, ALinkThatGoesAwayWhileItHoldsLinesStillGetsThemOnce) {
  auto a = Join("127.0.0.2");
  auto b = Join("127.0.0.3");
  // B hangs up right after its command: the lines it made for itself leave before the close.
  b->Send("burst\r\n");
  shutdown(b->fd, SHUT_WR);
  b->ReadUntil("never", 3000);
  EXPECT_TRUE(b->closed);
  EXPECT_EQ(Numbered(b->got, "burst"), OneTo(40)) << b->got;
  ASSERT_TRUE(a->ReadUntil("gone Telnet @127.000.000.003\r\n")) << a->got;
  EXPECT_EQ(Numbered(a->got, "burst"), OneTo(40));
  EXPECT_EQ(Count(a->got, "gone"), 1u);

  // World code takes C out of the world right after telling it five lines.
  auto c = Join("127.0.0.4");
  c->Send("leave\r\n");
  c->ReadUntil("never", 3000);
  EXPECT_TRUE(c->closed);
  EXPECT_EQ(Numbered(c->got, "bye"), OneTo(5)) << c->got;

  // A's command tells everyone five lines, then deletes D's mob: D's link goes while it holds them.
  auto d = Join("127.0.0.5");
  a->got.clear();
  a->Send("evict\r\n");
  d->ReadUntil("never", 3000);
  EXPECT_TRUE(d->closed);
  EXPECT_EQ(Numbered(d->got, "evict"), OneTo(5)) << d->got;
  ASSERT_TRUE(a->ReadUntil("evicted\r\n")) << a->got;
  EXPECT_EQ(Numbered(a->got, "evict"), OneTo(5));
  a->ReadUntil("never", 300);
  EXPECT_EQ(Count(a->got, "evict "), 5u);
  // The world goes on for the one who stayed.
  EXPECT_TRUE(a->Type("still here", "said still here\r\n")) << a->got;
}

}  // namespace
