// The engine end to end: qzmake compiles a small world, Wendrake serves it on loopback, the
// console logs in over the world link, and after the messages are handled and the client ticks the
// map's icon list shows the world, and a typed verb reaches it and its text comes back.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <set>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/clink.h"
#include "libvorn/client/cmapicons.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/cview.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientworld.h"
#include "tests/client/console_fixture.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/wendrakeproc.h"

using consoletest::ConsoleTest;

namespace {

const char kKeyPassword[] = "Zq9vKeyPassword";
std::map<int, int> seenTypes;
std::string SeenTypes() {
  std::string out;
  for (auto [t, n] : seenTypes) out += std::to_string(t) + "x" + std::to_string(n) + " ";
  return out;
}

class EngineEndToEnd : public ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    std::string rows;
    for (int y = 0; y < 10; y++) rows += "aaaaaaaaaa\n";
    dir.Write("world.qzm", "\"a\" = (/turf/grass)\n\n(1,1,1) = {\"\n" + rows + "\"}\n");
    dir.Write("world.qze",
              "#include \"world.qzm\"\n"
              "turf/grass\n"
              "obj/lamp\n"
              "obj/glow\n"
              "obj/badge\n"
              "mob/verb/wave()\n"
              "\tusr << \"You wave.\"\n"
              "\tflick(\"wave\", usr)\n"
              "client/New()\n"
              "\tsrc << \"welcome [key]\"\n"
              "\t. = ..()\n"
              "\tmob.loc = locate(5,5,1)\n"
              "\tvar/obj/lamp/L = new(locate(5,6,1))\n"
              "\tL.overlays += /obj/glow\n"
              "\tvar/obj/badge/B = new\n"
              "\tB.screen_loc = \"1,1\"\n"
              "\tscreen += B\n");
    std::string out;
    ASSERT_EQ(0, vorntest::RunCommand("cd '" + dir.path() + "' && '" + vorntest::QzmakePath() + "' world.qze 2>&1", &out))
        << out;
  }
  vorntest::TempDir dir;
};

TEST_F(EngineEndToEnd, TheMapShowsTheWorldAndAVerbReachesIt) {
  vorntest::Server server(dir.path(), {"world.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  ASSERT_TRUE(OpenStoredKey("alice", kKeyPassword));
  ClientHandledHook = [](NetMsg* m) { seenTypes[m->type]++; };
  TypeLoopbackAddress(port);
  ASSERT_TRUE(PumpLoop(10000, [&] { return ConsoleState == kConsoleWorldInput; })) << server.err;
  ASSERT_TRUE(PumpLoop(5000, [&] { return WorldSaid("welcome alice"); })) << server.err;

  // The messages of the world's start are handled and the client ticks until the map is ready;
  // its icon list then holds the screen object.
  MapIcon* entries = nullptr;
  uint32_t count = 0;
  auto screenObject = [&] {
    for (uint32_t i = 0; i < count; i++)
      if ((entries[i].flags & kIconScreenObject) && entries[i].value.type == kCvObj) return true;
    return false;
  };
  EXPECT_TRUE(PumpLoop(10000, [&] {
    ClientTick();
    ClientMapIcons(nullptr, &entries, &count, 1, 0);
    return ClientMapReady && screenObject();
  })) << server.err << " messages " << SeenTypes();

  // The eye is the player's mob, at 5,5 (0-based 4,4).
  EXPECT_EQ(4, ClientMap.eyeX);
  // A typed verb reaches the world once the mob's verbs have come, and its text comes back.
  ASSERT_TRUE(PumpLoop(5000, [&] {
    for (uint32_t i = 0; i < ClientVerbTable.count; i++)
      if (ClientVerbTable[i] && ClientVerbTable[i]->name && std::string(ClientVerbTable[i]->name) == "wave") return true;
    return false;
  })) << server.err;
  Type("wave");
  EXPECT_TRUE(PumpLoop(5000, [&] { return WorldSaid("You wave."); })) << server.err << SeenTypes() << " eye " << ClientMap.eyeX << " out " << AllOutput();
  EXPECT_EQ(server.err.find("BUG:"), std::string::npos) << server.err;

  CloseWorldLink();
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
}

}  // namespace
