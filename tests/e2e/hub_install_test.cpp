// The hub road through the real programs: vornhub offers the example world as an archive,
// testpager resolves its qorva:// address, installs it and prints where the world file lies, and
// Wendrake serves that installed copy to a telnet player. A download that fails is not reported
// as finished.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>

#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/telnetpeer.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/wendrakeproc.h"

using namespace vorntest;

namespace {

// The last line of a text without its line end.
std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  size_t at = t.find_last_of("\r\n");
  return at == std::string::npos ? t : t.substr(at + 1);
}

// vornhub offering the world Author.Hello (id 7) with the given fields, the programs of this
// HOME pointed at it.
class HubInstall : public ::testing::Test {
protected:
  void Offer(const std::string& fields) {
    dir.Write("accounts.txt",
              "hub version=493;gap=0;news=Welcome.;expires=86400\n"
              "world hubpath=Author.Hello;id=7;title=Hello;type=world;version=1;rtime=1700000000;"
              "mtime=1700000000;" + fields + "\n");
    hub = std::make_unique<HubProgram>(dir.path(), "accounts.txt");
    ASSERT_GT(hub->port, 0) << hub->out << hub->err;
    SetConfigValue("hub-address", hub->Address().c_str(), kConfigQorva);
    SaveConfig();
  }
  void TearDown() override {
    if (!hub) return;
    kill(hub->pid, SIGTERM);
    EXPECT_EQ(hub->Exit(), 0) << hub->err;
  }

  QorvaHome home;
  TempDir dir;
  std::unique_ptr<HubProgram> hub;
};

TEST_F(HubInstall, AWorldTheHubOffersIsInstalledAndServed) {
  std::string src = std::string(VORN_SOURCE_DIR) + "/examples/hello";
  std::string out;
  ASSERT_EQ(0, RunCommand("cp -r '" + src + "/.' '" + dir.path() + "/' && cd '" + dir.path() + "' && '" +
                              QzmakePath() + "' hello.qze 2>&1 && python3 -c \"import zipfile; "
                              "z = zipfile.ZipFile('hello.zip', 'w'); z.write('hello.qzb'); z.write('hello.rsc'); z.close()\"",
                          &out))
      << out;
  Offer("archive=hello.zip");

  Server pager(dir.path(), {"qorva://Author.Hello"}, TestpagerPath());
  ASSERT_EQ(pager.Exit(20000), 0) << pager.out << pager.err;
  EXPECT_NE(pager.out.find("\nDownload finished.\n"), std::string::npos) << pager.out;
  std::string where = LastLine(pager.out);
  ASSERT_EQ(where.rfind("file://", 0), 0u) << pager.out;
  std::string installed = where.substr(7);
  EXPECT_EQ(installed.substr(installed.size() - 10), "/hello.qzb");
  EXPECT_NE(installed.find(home.home.path()), std::string::npos) << installed;
  EXPECT_EQ(ReadFile(installed), ReadFile(dir.Sub("hello.qzb")));

  // The installed copy is what the server runs.
  std::string installedDir = installed.substr(0, installed.rfind('/'));
  Server server(installedDir, {installed, "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  TelnetPeer player(port);
  player.Send("\r\n");
  EXPECT_TRUE(player.ReadUntil("Welcome to Hello, Telnet @127.000.000.001!")) << player.got << server.err;
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
}

// The hub sends the program to a web address where nothing answers: the run ends as aborted,
// and no "Download finished." line comes before (or after) the failure.
TEST_F(HubInstall, AFailedDownloadIsNeverReportedAsFinished) {
  std::string out;
  ASSERT_EQ(0, RunCommand("cd '" + dir.path() + "' && python3 -c \"import zipfile; "
                              "z = zipfile.ZipFile('hello.zip', 'w'); z.writestr('hello.qzb', 'x'); z.close()\"",
                          &out))
      << out;
  Offer("archive=hello.zip;url=http://127.0.0.1:1/hello.zip");

  Server pager(dir.path(), {"qorva://Author.Hello"}, TestpagerPath());
  EXPECT_EQ(pager.Exit(20000), 1) << pager.out << pager.err;
  EXPECT_NE(pager.out.find("Download of Hello in progress..."), std::string::npos) << pager.out;
  EXPECT_EQ(pager.out.find("Download finished."), std::string::npos) << pager.out;
  EXPECT_NE(pager.err.find("Connection aborted: Failed to download data"), std::string::npos) << pager.err;
}

}  // namespace
