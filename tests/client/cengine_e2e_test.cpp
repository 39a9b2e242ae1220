// The engine end to end: qzmake compiles a small world with icons, Wendrake serves it on loopback,
// the console logs in over the world link, and after the messages are handled and the client ticks
// the map's icon list shows the world: its turfs, two objs in the order of the cell's contents with
// an overlay, the mob with an image over it and a screen object, each with its icon's picture. A
// typed verb reaches the world, its text comes back and its flick plays its frames on the mob.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/clink.h"
#include "libvorn/client/cmapicons.h"
#include "libvorn/client/cmovie.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/cresource.h"
#include "libvorn/client/crsccache.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/cvaluetext.h"
#include "libvorn/client/cview.h"
#include "libvorn/icons/icon.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/cache.h"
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
    WriteIcon("grass.qzi", {{"", 1}});
    WriteIcon("lamp.qzi", {{"", 1}});
    WriteIcon("glow.qzi", {{"", 1}});
    WriteIcon("rock.qzi", {{"", 1}});
    WriteIcon("badge.qzi", {{"", 1}});
    WriteIcon("spark.qzi", {{"", 1}});
    WriteIcon("hero.qzi", {{"", 1}, {"wave", 3}});
    dir.Write("world.qze",
              "#include \"world.qzm\"\n"
              "turf/grass\n"
              "\ticon = 'grass.qzi'\n"
              "obj/lamp\n"
              "\ticon = 'lamp.qzi'\n"
              "obj/glow\n"
              "\ticon = 'glow.qzi'\n"
              "obj/rock\n"
              "\ticon = 'rock.qzi'\n"
              "obj/badge\n"
              "\ticon = 'badge.qzi'\n"
              "mob\n"
              "\ticon = 'hero.qzi'\n"
              "mob/verb/wave()\n"
              "\tusr << \"You wave.\"\n"
              "\tflick(\"wave\", usr)\n"
              "client/New()\n"
              "\tsrc << \"welcome [key]\"\n"
              "\t. = ..()\n"
              "\tmob.loc = locate(5,5,1)\n"
              "\tvar/obj/lamp/L = new(locate(5,6,1))\n"
              "\tL.overlays += /obj/glow\n"
              "\tnew /obj/rock(locate(5,6,1))\n"
              "\tvar/turf/T = locate(5,6,1)\n"
              "\tvar/order = \"\"\n"
              "\tfor(var/obj/O in T)\n"
              "\t\torder += \"[O.name];\"\n"
              "\tsrc << \"contents [order]\"\n"
              "\tvar/obj/badge/B = new\n"
              "\tB.screen_loc = \"1,1\"\n"
              "\tscreen += B\n"
              "\tsrc << image('spark.qzi', mob)\n");
    std::string out;
    ASSERT_EQ(0, vorntest::RunCommand("cd '" + dir.path() + "' && '" + vorntest::QzmakePath() + "' world.qze 2>&1", &out))
        << out;
  }
  // An icon file of named states, each one direction of frames pictures of the default size, each
  // picture noise of its own (so that no two files share a resource id, and each file is too big
  // to travel alone: the client's requests are answered with batches).
  void WriteIcon(const char* name, std::vector<std::pair<const char*, int>> states) {
    Icon icon;
    for (auto [stateName, frames] : states) {
      IconState* s = new IconState(1, frames, 0, 1);
      s->SetName(stateName);
      for (int f = 0; f < frames; f++) {
        IconFrame* cell = s->cells[(size_t)f];
        for (int p = 0; p < cell->count; p++) cell->pixels[p] = 0xFF000000u | ((colour = colour * 1103515245u + 12345u) >> 8);
        cell->delay = 2;
      }
      icon.AddState(s, -1);
    }
    FILE* f = fopen(dir.Sub(name).c_str(), "w+b");
    ASSERT_NE(nullptr, f);
    ASSERT_TRUE(Icon::SaveToFile(f, kImageIconFile, &icon));
    fclose(f);
  }
  // The client's resource index of each file of the world's cache.
  std::map<std::string, uint32_t> IconIndexes() {
    std::map<std::string, uint32_t> out;
    ResourceCache world;
    EXPECT_TRUE(world.Open(dir.Sub("world.rsc").c_str(), 0));
    for (CacheEntry* e = world.FirstEntry(); e; e = world.NextEntry(e))
      for (uint32_t i = 0; i < ClientResourceTable.count; i++)
        if (ClientResource* r = ClientResourceTable[i]; r && r->id == e->id && e->name) out[e->name] = i;
    world.Close();
    return out;
  }
  // The client's error texts and the state of its resources, for a failure's report.
  std::string ErrorTexts() {
    std::string all;
    for (const std::string& t : fe->Texts("ErrorText")) all += t;
    for (uint32_t i = 0; i < ClientResourceTable.count; i++)
      if (ClientResource* r = ClientResourceTable[i]) all += "res " + std::to_string(i) + " flags " + std::to_string(r->flags) + "\n";
    return all;
  }
  uint32_t colour = 1;
  vorntest::TempDir dir;
};

TEST_F(EngineEndToEnd, TheMapShowsTheWorldAndAVerbReachesIt) {
  vorntest::Server server(dir.path(), {"world.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  ASSERT_TRUE(OpenStoredKey("alice", kKeyPassword));
  ClientHandledHook = [](NetMsg* m) { seenTypes[m->type]++; };
  // A graphical front end draws icons and opens the user's cache at its start.
  SetAllowedFlags(kFlagGraphics);
  ClientOpenResourceCache();
  TypeLoopbackAddress(port);
  ASSERT_TRUE(PumpLoop(10000, [&] { return ConsoleState == kConsoleWorldInput; })) << server.err;
  ASSERT_TRUE(PumpLoop(5000, [&] { return WorldSaid("welcome alice"); })) << server.err;
  ASSERT_TRUE(PumpLoop(5000, [&] { return WorldSaid("contents "); })) << server.err;
  // The world lists its files; the client asks for those its things show, and they arrive in
  // batches over the world link.
  ASSERT_TRUE(PumpLoop(5000, [&] { return IconIndexes().size() == 7; })) << server.err;
  std::map<std::string, uint32_t> index = IconIndexes();
  auto image = [&](const char* file, uint32_t ordinal = 0) { return ClientImageIdOf(index[file], ordinal); };

  // The messages of the world's start are handled and the client ticks until the map is ready
  // and shows the player's mob with its icon.
  MapIcon* entries = nullptr;
  uint32_t count = 0;
  auto at = [&](int x, int y) {
    std::vector<MapIcon> out;
    for (uint32_t i = 0; i < count; i++)
      if (entries[i].turf == PackTurfPos(x, y) && entries[i].value.type != kCvArea) out.push_back(entries[i]);
    return out;
  };
  auto mobShown = [&] {
    for (const MapIcon& e : at(4, 4))
      if (e.value.type == kCvMob && e.image == image("hero.qzi")) return true;
    return false;
  };
  ASSERT_TRUE(PumpLoop(10000, [&] {
    ClientTick();
    ClientMapIcons(nullptr, &entries, &count, 1, 0);
    return ClientMapReady && mobShown();
  })) << server.err << " messages " << SeenTypes() << ErrorTexts();

  // Every turf, in grass.
  std::set<uint32_t> turfs;
  for (uint32_t i = 0; i < count; i++)
    if (entries[i].value.type == kCvTurf) {
      EXPECT_EQ(image("grass.qzi"), entries[i].image);
      EXPECT_EQ(PackTurfPos(entries[i].column, 9 - entries[i].row), entries[i].turf);
      turfs.insert(entries[i].turf);
    }
  EXPECT_EQ(100u, turfs.size());
  // The lamp's cell: the turf, then the objs from the last of the world's contents to the first
  // (the first lies on top), the lamp's overlay right over the lamp.
  std::vector<MapIcon> cell = at(4, 5);
  ASSERT_EQ(4u, cell.size());
  EXPECT_EQ(kCvTurf, cell[0].value.type);
  std::string drawn;
  for (size_t i = 1; i < cell.size(); i++) {
    ASSERT_EQ(kCvObj, cell[i].value.type);
    if (!(cell[i].flags & kIconFromLayer)) drawn = std::string(ClientValueText(cell[i].value)) + ";" + drawn;
  }
  EXPECT_TRUE(WorldSaid("contents " + drawn)) << drawn;
  EXPECT_EQ(image("rock.qzi"), cell[1].image);
  EXPECT_EQ(image("lamp.qzi"), cell[2].image);
  EXPECT_EQ(image("glow.qzi"), cell[3].image);
  EXPECT_EQ(cell[2].value, cell[3].value) << "the overlay is the lamp's";
  EXPECT_TRUE(cell[3].flags & kIconFromLayer);
  // The mob's cell: the turf, the mob, the image over it.
  cell = at(4, 4);
  ASSERT_EQ(3u, cell.size());
  EXPECT_EQ(kCvTurf, cell[0].value.type);
  EXPECT_EQ(ClientValueRef(ClientPlayerMob), cell[1].value);
  EXPECT_EQ(image("hero.qzi"), cell[1].image);
  EXPECT_EQ(cell[1].value, cell[2].value);
  EXPECT_EQ(image("spark.qzi"), cell[2].image);
  // The screen object at its tile, the bottom-left one.
  uint32_t screen = 0;
  for (uint32_t i = 0; i < count; i++)
    if (entries[i].flags & kIconScreenObject) {
      screen++;
      EXPECT_EQ(image("badge.qzi"), entries[i].image);
      EXPECT_EQ(0, entries[i].column);
      EXPECT_EQ(9, entries[i].row);
    }
  EXPECT_EQ(1u, screen);
  // The eye is the player's mob, at 5,5 (0-based 4,4).
  EXPECT_EQ(4, ClientMap.eyeX);

  // A typed verb reaches the world once the mob's verbs have come, and its text comes back.
  ASSERT_TRUE(PumpLoop(5000, [&] {
    for (uint32_t i = 0; i < ClientVerbTable.count; i++)
      if (ClientVerbTable[i] && ClientVerbTable[i]->name && std::string(ClientVerbTable[i]->name) == "wave") return true;
    return false;
  })) << server.err;
  Type("wave");
  // The verb's flick plays the three frames of "wave" on the mob, then the mob's own icon again.
  std::vector<uint32_t> shown;
  auto mobImage = [&] {
    for (const MapIcon& e : at(4, 4))
      if (e.value.type == kCvMob && e.image != image("spark.qzi")) return e.image;
    return kClientNone;
  };
  EXPECT_TRUE(PumpLoop(5000, [&] {
    ClientTick();
    ClientMapIcons(nullptr, &entries, &count, 1, 0);
    uint32_t now = mobImage();
    if (shown.empty() || shown.back() != now) shown.push_back(now);
    return shown.size() > 1 && now == image("hero.qzi");
  })) << server.err;
  EXPECT_EQ((std::vector<uint32_t>{image("hero.qzi"), image("hero.qzi", 1), image("hero.qzi", 2), image("hero.qzi", 3),
                                   image("hero.qzi")}),
            shown);
  EXPECT_TRUE(WorldSaid("You wave.")) << server.err << SeenTypes() << " out " << AllOutput();
  EXPECT_EQ(server.err.find("BUG:"), std::string::npos) << server.err;
  for (const std::string& t : fe->Texts("ErrorText")) EXPECT_EQ(t.find("BUG:"), std::string::npos) << t;
  for (const std::string& t : fe->Texts("ErrorText")) EXPECT_EQ(t.find("BUG:"), std::string::npos) << t;

  CloseWorldLink();
  ClientCloseResourceCache();
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
}

}  // namespace
