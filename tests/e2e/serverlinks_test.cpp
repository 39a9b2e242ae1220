// World servers talking to each other, through the real programs: one Wendrake exports a text
// and a file to another and reads the replies of its Topic; one starts a child server with
// startup(), gets its "address:port" from the child's report, and ends it with shutdown(), the
// child taking the Del only from its proven master and the master ignoring reports under tokens
// it never gave; an export to a web address brings the response as a list, over TLS for an
// "https" one, within the HTTP client's time-outs.
#include <gtest/gtest.h>

#include <string>

#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/sockloop.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/pythonhttpd.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/scripthttpd.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/wendrakeproc.h"
#include "tests/testlib/worldhandshake.h"

using namespace vorntest;

namespace {

class ServerLinks : public ::testing::Test {
protected:
  void SetUp() override {
    SetConfigValue("hub-address", "none", kConfigQorva);
    SaveConfig();
  }
  void TearDown() override { SocketLib::ResetForTests(); }
  void Compile(const std::string& sub, const std::string& name, const std::string& source) {
    dir.Write(sub + "/" + name + ".qze", source);
    std::string log;
    ASSERT_EQ(0, RunCommand("cd '" + dir.Sub(sub) + "' && '" + QzmakePath() + "' " + name + ".qze 2>&1", &log)) << log;
  }

  QorvaHome home;
  TempDir dir;
};

TEST_F(ServerLinks, ExportsReachTheOtherWorldsTopicAndBringItsReply) {
  Compile("receiver", "world",
          "world/Topic(T, Addr, Master, Keys)\n"
          "\tworld.log << \"topic [T] master [Master ? 1 : 0]\"\n"
          "\tif (T == \"file\")\n"
          "\t\tvar/f = world.Import()\n"
          "\t\tworld.log << \"file [file2text(f)]\"\n"
          "\treturn \"got [T]\"\n");
  Compile("sender", "world",
          "world/New()\n"
          "\t..()\n"
          "\tspawn(1)\n"
          "\t\tvar/dest = \"127.0.0.1:[file2text(\"peer.txt\")]\"\n"
          "\t\tworld.log << \"reply [world.Export(\"[dest]?hello\")]\"\n"
          "\t\tworld.log << \"reply [world.Export(\"[dest]?file\", \"data.txt\")]\"\n"
          "\t\tworld.log << \"bad [world.Export(\"mailto:someone\")]\"\n"
          "\t\tworld.log << \"closed [world.Export(\"127.0.0.1:1?x\")]\"\n"
          "\t\tworld.log << \"done\"\n");
  dir.Write("sender/data.txt", "the words on file");
  Server receiver(dir.Sub("receiver"), {"world.qzb", "0", "-nologdates"});
  int port = receiver.WaitForPort();
  ASSERT_GT(port, 0) << receiver.err;
  dir.Write("sender/peer.txt", std::to_string(port));
  Server sender(dir.Sub("sender"), {"world.qzb", "0", "-nologdates", "-trusted"});
  ASSERT_TRUE(sender.WaitFor("done\n", 10000)) << sender.err;
  EXPECT_NE(std::string::npos, sender.err.find("reply got hello\nreply got file\n")) << sender.err;
  EXPECT_NE(std::string::npos, sender.err.find("Invalid network address in transmission (mailto:someone)\nbad \n"))
      << sender.err;
  EXPECT_NE(std::string::npos, sender.err.find("closed \n")) << sender.err;
  ASSERT_TRUE(receiver.WaitFor("file the words on file\n")) << receiver.err;
  EXPECT_NE(std::string::npos, receiver.err.find("topic hello master 0\ntopic file master 0\n")) << receiver.err;
}

// An export to an http address is a GET: its proc gets the status, the headers and the body as a
// resource file; an empty body gives null content, and a refused connection null.
TEST_F(ServerLinks, AnExportToAWebAddressBringsTheResponseAsAList) {
  ScriptHttpServer web([](const std::string& request, int) {
    HttpStep step;
    bool empty = HttpRequestLine(request).find("/empty") != std::string::npos;
    std::string body = empty ? "" : "scores of the day";
    step.pieces.push_back("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Board: 7\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
    step.close = true;
    return step;
  });
  Compile("world", "world",
          "world/New()\n"
          "\t..()\n"
          "\tspawn(1)\n"
          "\t\tvar/base = file2text(\"web.txt\")\n"
          "\t\tvar/L = world.Export(\"[base]/board/today.txt?x=1\")\n"
          "\t\tworld.log << \"status [L[\"STATUS\"]] board [L[\"X-BOARD\"]] type [L[\"CONTENT-TYPE\"]]\"\n"
          "\t\tworld.log << \"content [file2text(L[\"CONTENT\"])] named [L[\"CONTENT\"]]\"\n"
          "\t\tvar/E = world.Export(\"[base]/empty\")\n"
          "\t\tworld.log << \"empty [E[\"STATUS\"]] [isnull(E[\"CONTENT\"])]\"\n"
          "\t\tworld.log << \"refused [isnull(world.Export(\"http://127.0.0.1:1/x\"))]\"\n"
          "\t\tworld.log << \"done\"\n");
  dir.Write("world/web.txt", web.Url(""));
  Server server(dir.Sub("world"), {"world.qzb", "0", "-nologdates", "-trusted"});
  ASSERT_TRUE(server.WaitFor("done\n", 10000)) << server.err;
  EXPECT_NE(std::string::npos, server.err.find("status 200 OK board 7 type text/plain\n")) << server.err;
  EXPECT_NE(std::string::npos, server.err.find("content scores of the day named today.txt\n")) << server.err;
  EXPECT_NE(std::string::npos, server.err.find("empty 200 OK 1\n")) << server.err;
  EXPECT_NE(std::string::npos, server.err.find("refused 1\n")) << server.err;
  ASSERT_GE(web.Requests().size(), 2u);
  EXPECT_EQ(HttpRequestLine(web.Requests()[0]), "GET /board/today.txt?x=1 HTTP/1.1");
}

// An export to an "https" address comes over TLS from a server whose certificate the user's
// configuration trusts; a server that proves nothing gives null with the reason in the log, and
// one that never answers gives null once the read bound has passed.
TEST_F(ServerLinks, AnExportToAnHttpsAddressIsFetchedOverTlsWithinItsBounds) {
  TlsFiles files;
  ASSERT_TRUE(files.ok()) << "the openssl tool could not make the test certificates";
  SetConfigValue("https-ca-file", files.Path("ca.pem").c_str(), kConfigQorva);
  SetConfigValue("http-read-timeout", "0.5", kConfigQorva);
  SaveConfig();
  dir.Write("site/board.txt", "scores over tls");
  PythonTlsServer trusted(dir.Sub("site"), files, "local");
  PythonTlsServer unproven(dir.Sub("site"), files, "self");
  ASSERT_GT(trusted.port(), 0);
  ASSERT_GT(unproven.port(), 0);
  int silentPort = 0;
  int silent = SocketLib::ListenTcp(&silentPort, "127.0.0.1");
  ASSERT_GE(silent, 0);
  Compile("world", "world",
          "world/New()\n"
          "\t..()\n"
          "\tspawn(1)\n"
          "\t\tvar/L = world.Export(file2text(\"trusted.txt\"))\n"
          "\t\tworld.log << \"status [L[\"STATUS\"]] content [file2text(L[\"CONTENT\"])]\"\n"
          "\t\tworld.log << \"unproven [isnull(world.Export(file2text(\"unproven.txt\")))]\"\n"
          "\t\tworld.log << \"silent [isnull(world.Export(file2text(\"silent.txt\")))]\"\n"
          "\t\tworld.log << \"done\"\n");
  dir.Write("world/trusted.txt", trusted.Url("/board.txt", "https://localhost"));
  dir.Write("world/unproven.txt", unproven.Url("/board.txt", "https://localhost"));
  dir.Write("world/silent.txt", "https://127.0.0.1:" + std::to_string(silentPort) + "/board.txt");
  Server server(dir.Sub("world"), {"world.qzb", "0", "-nologdates", "-trusted"});
  ASSERT_TRUE(server.WaitFor("done\n", 10000)) << server.err;
  EXPECT_NE(std::string::npos, server.err.find("status 200 OK content scores over tls\n")) << server.err;
  EXPECT_NE(std::string::npos, server.err.find("the server's certificate is refused (self-signed certificate)"))
      << server.err;
  EXPECT_NE(std::string::npos, server.err.find("unproven 1\n")) << server.err;
  EXPECT_NE(std::string::npos, server.err.find("timed out")) << server.err;
  EXPECT_NE(std::string::npos, server.err.find("silent 1\n")) << server.err;
  SocketLib::CloseDescriptor(silent);
}

TEST_F(ServerLinks, AChildServerReportsItsAddressAndEndsOnItsMastersWord) {
  Compile("master", "world",
          "world/New()\n"
          "\t..()\n"
          "\tspawn(1)\n"
          "\t\tvar/a = startup(\"kid/kid.qzb\", 0)\n"
          "\t\tworld.log << \"child at [a]\"\n"
          "\t\tworld.log << \"child ended [shutdown(a)]\"\n");
  Compile("master/kid", "kid",
          "world/Topic(T, Addr, Master)\n"
          "\tworld.log << \"kid topic [T] master [Master ? 1 : 0]\"\n"
          "\treturn ..()\n");
  Server master(dir.Sub("master"), {"world.qzb", "0", "-nologdates", "-trusted"});
  int port = master.WaitForPort();
  ASSERT_GT(port, 0) << master.err;
  // Reports under tokens nobody was given, sent again and again until the real child has
  // reported: each ends its connection and answers nothing.
  int forged = 0;
  while (master.err.find("child at ") == std::string::npos && forged < 200) {
    auto* fake = new WorldHandshakeClient;
    fake->Retain();
    fake->ConnectTo("127.0.0.1", std::to_string(port).c_str());
    PumpLoop(1000, [&] { return fake->up || fake->down; });
    NetMsg report(46);
    report.PutString("kid.qzb");
    report.PutLong(1);
    report.PutLong(0x5EED0000u + (uint32_t)forged);
    fake->WriteMsg(&report);
    EXPECT_TRUE(PumpLoop(1000, [&] { return fake->down; }));
    fake->Destroy();
    fake->Release();
    ++forged;
    master.WaitFor("child at ", 10);
  }
  EXPECT_GT(forged, 0);
  ASSERT_TRUE(master.WaitFor("child ended", 15000)) << master.err;
  // The child's own port line and the address the master's proc was given agree.
  size_t own = master.err.rfind("World opened on network port ");
  ASSERT_NE(std::string::npos, own);
  std::string childPort = master.err.substr(own + 29, master.err.find('.', own + 29) - own - 29);
  size_t at = master.err.find("child at ");
  ASSERT_NE(std::string::npos, at) << master.err;
  std::string address = master.err.substr(at + 9, master.err.find('\n', at) - at - 9);
  EXPECT_EQ(":" + childPort, address.substr(address.rfind(':'))) << master.err;
  EXPECT_NE(std::string::npos, master.err.find("kid topic Del master 1\n")) << master.err;
  EXPECT_NE(std::string::npos, master.err.find("child ended 0")) << master.err;
}

}  // namespace
