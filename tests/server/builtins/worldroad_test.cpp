// The world server's road through the built-ins before the server exists: a world compiled by
// the real qzmake, loaded in process with test-owned client records. The default Login places
// the player's mob on the first turf that takes it, client.North() goes through the client's and
// the mob's Move, a verb's source check uses view(), Logout kicks the player.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "libvorn/builder/predef.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/interp/waits.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/session/verbcommands.h"
#include "libvorn/server/world/loader.h"
#include "libvorn/server/world/teardown.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/builder/worldflags.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

const char kWorld[] =
    "#include \"road.qzm\"\n"
    "world\n"
    "\tmob = /mob/player\n"
    "\tview = 3\n"
    "area/lit\n"
    "\tluminosity = 1\n"
    "turf/wall\n"
    "\tdensity = 1\n"
    "\topacity = 1\n"
    "turf/locked\n"
    "\tEnter()\n"
    "\t\treturn 0\n"
    "obj/lamp\n"
    "obj/lamp/seen\n"
    "obj/lamp/hidden\n"
    "mob/player\n"
    "\tvar/moves = 0\n"
    "\tvar/logins = 0\n"
    "\tvar/logouts = 0\n"
    "\tLogin()\n"
    "\t\tlogins = logins + 1\n"
    "\t\t..()\n"
    "\tLogout()\n"
    "\t\tlogouts = logouts * 10 + (usr == src) + (client != null) * 2\n"
    "\t\t..()\n"
    "\tMove()\n"
    "\t\tmoves = moves + 1\n"
    "\t\t. = ..()\n"
    "\tproc/Counts()\n"
    "\t\tvar/n = 0\n"
    "\t\tfor (var/obj/O in view(src))\n"
    "\t\t\tn = n + 1\n"
    "\t\tvar/t = 0\n"
    "\t\tfor (var/turf/T in block(locate(1,1,1), locate(3,1,1)))\n"
    "\t\t\tt = t + 1\n"
    "\t\tvar/h = 0\n"
    "\t\tfor (var/mob/M in hearers(src))\n"
    "\t\t\th = h + 1\n"
    "\t\t. = n * 100 + t * 10 + h\n"
    "\tproc/Lists()\n"
    "\t\tvar/list/L = list()\n"
    "\t\tL.Add(1)\n"
    "\t\tL:Add(2)\n"
    "\t\tvar/list/C = L.Copy()\n"
    "\t\tC.Swap(1, 2)\n"
    "\t\t. = L.len * 100 + C.Find(1) * 10 + L.Find(2)\n"
    "\tproc/KeepsParams()\n"
    "\t\tworld.params[\"k\"] = \"v\"\n"
    "\t\tvar/n = 0\n"
    "\t\tfor (var/obj/O in view(src))\n"
    "\t\t\tn = n + 1\n"
    "\t\tvar/list/G = new /list(2, 3)\n"
    "\t\t. = (world.params[\"k\"] == \"v\") * 100 + G.len * 10 + length(G[1])\n"
    "\tproc/Zips(path)\n"
    "\t\tvar/zip/z = new\n"
    "\t\tz.name = path\n"
    "\t\t. = z.Open() * 10 + istype(z, /zip)\n"
    "\tvar/got = \"none\"\n"
    "\tproc/Pages(L)\n"
    "\t\tgot = client.SendPage(\"hello\", L, \"summon=1\")\n"
    "\tproc/Exports()\n"
    "\t\tgot = client.Export(\"note\", \"data\")\n"
    "\tproc/Imports()\n"
    "\t\tgot = client.Import()\n"
    "\tproc/Sends(a)\n"
    "\t\tgot = world.Export(a, \"file\", 70000)\n"
    "client\n"
    "\tMove()\n"
    "\t\tvar/mob/player/P = usr\n"
    "\t\tP.moves = P.moves + 100\n"
    "\t\t. = ..()\n";

// Cell order runs from the bottom row: t0,0 is a wall, t1,0 refuses, t2,0 takes the mob.
const char kMap[] =
    "\"w\" = (/turf/wall,/area/lit)\n"
    "\"l\" = (/turf/locked,/area/lit)\n"
    "\"f\" = (/turf,/area/lit)\n"
    "\"h\" = (/obj/lamp/hidden,/turf,/area/lit)\n"
    "\"s\" = (/obj/lamp/seen,/turf,/area/lit)\n"
    "\n"
    "(1,1,1) = {\"\nhwfff\nfwfsf\nwlfff\n\"}\n";

bool Compile(const TempDir& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    std::string qzmake = std::string(VORN_BINARY_DIR) + "/qzmake/qzmake";
    execl(qzmake.c_str(), qzmake.c_str(), "road.qze", (char*)nullptr);
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

class WorldRoad : public ::testing::Test {
protected:
  void SetUp() override {
    FreeWorldTables();
    FreeStringTable();
    ResetWorldFlags();
    ClearStopRequest();
    InstalledInterpHooks = nullptr;
    InstalledSessionHooks = &clients;
    dir.Write("road.qze", kWorld);
    dir.Write("road.qzm", kMap);
    ASSERT_TRUE(Compile(dir));
    // As the server does before a world loads: the interpreter forgets the last world's procs.
    ResetInterpreterState();
    LoadWorld(dir.Sub("road.qzb").c_str(), nullptr);
    ASSERT_TRUE(clients.stops.empty());
  }
  void TearDown() override {
    for (auto& link : clients.links)
      if (link) ClearValue(&link->mob), ClearValue(&link->statObj);
    SetLoadedWorldPath(nullptr);
    FreeWorld();
    context.Reset();
    ResetWorldFlags();
    ClearStopRequest();
    InstalledSessionHooks = nullptr;
  }

  Value Var(const Value& thing, const char* name) { return ReadObjectVarByName(thing, AddString(name)); }
  Value Lamp(const char* path) {
    Value type = TextToPath(AddString(path));
    for (uint32_t id = 0; id < World().objs.Count(); ++id)
      if (ObjRecord* o = GetObj(id); o && o->type == type.data) return MakeValue(id, kValObj);
    return kNullValue;
  }

  // A player's mob of the world's mob type, bound to a new client record.
  uint16_t Player(Value* mob) {
    Value type = TextToPath(AddString("/mob/player"));
    EXPECT_EQ(kValMobType, type.type);
    uint32_t id = NewMob(kNullValue, (uint16_t)type.data, 0xFFFF, kNullValue);
    *mob = MakeValue(id, kValMob);
    uint16_t c = clients.Connect("player");
    Link* link = clients.GetLink(c);
    AssignValue(&link->mob, *mob);
    AssignValue(&link->eye, *mob);
    GetMob(id)->clientIndex = c;
    ++link->refs;
    return c;
  }

  QorvaHome home;
  TempDir dir;
  WorldContext context;
  FakeLinks clients;
};

}  // namespace

TEST_F(WorldRoad, LoginNorthViewAndLogout) {
  Value mob;
  uint16_t c = Player(&mob);
  Value client = MakeValue(c, kValClient);
  DecRefCount(CallProcByName(mob, kCallAsProc, kPredefLogin, mob, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(1.0f, ValueNumber(Var(mob, "logins")));
  EXPECT_TRUE(ValuesEqual(TurfAt(2, 0, 0), GetMob(mob.data)->loc));
  EXPECT_TRUE(ValuesEqual(mob, clients.GetLink(c)->statObj));
  // The mob's own Move was offered t1,0 (its Enter refused) and then t2,0; the wall not at all.
  EXPECT_EQ(2.0f, ValueNumber(Var(mob, "moves")));

  DecRefCount(CallProcByName(mob, kCallAsProc, kPredefNorth, client, nullptr, 0, nullptr, nullptr));
  EXPECT_TRUE(ValuesEqual(TurfAt(2, 1, 0), GetMob(mob.data)->loc));
  EXPECT_EQ(103.0f, ValueNumber(Var(mob, "moves")));   // the client's Move, then the mob's

  // A verb whose source is in view(): the lamp in the open, not the one behind the wall.
  Value seen = Lamp("/obj/lamp/seen"), hidden = Lamp("/obj/lamp/hidden");
  ASSERT_FALSE(IsNullValue(seen));
  ASSERT_FALSE(IsNullValue(hidden));
  EXPECT_TRUE(VerbCandidateAllowed(c, seen, 1, 125, 0, true));
  EXPECT_FALSE(VerbCandidateAllowed(c, hidden, 1, 125, 0, true));

  // The view, block and hearers loops of world code over the built-ins' lists.
  Value counts = CallProcByName(mob, kCallAsProc, AddString("Counts"), mob, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(131.0f, ValueNumber(counts));
  DecRefCount(counts);

  DecRefCount(CallProcByName(mob, kCallAsProc, kPredefLogout, mob, nullptr, 0, nullptr, nullptr));
  ASSERT_EQ(1u, clients.kicks.size());
  EXPECT_EQ(c, clients.kicks[0].first);
  EXPECT_EQ(0, clients.kicks[0].second);
  EXPECT_EQ(0xFFFF, GetMob(mob.data)->clientIndex);
  EXPECT_EQ(3.0f, ValueNumber(Var(mob, "logouts")));   // usr is src, the client still there
}

TEST_F(WorldRoad, AGonePlayersMobRunsItsLogoutWithoutTheClient) {
  Value mob;
  Player(&mob);
  MobLogoutDetach(mob);
  EXPECT_EQ(1.0f, ValueNumber(Var(mob, "logouts")));   // usr is src, no client any more
  EXPECT_EQ(0xFFFF, GetMob(mob.data)->clientIndex);
  // The default Logout behind ..() finds no client to kick.
  EXPECT_TRUE(clients.kicks.empty());
}

// The view loops fill the temporary list; the world's params list never shares its slot.
// A list type made by new takes its sizes from the arguments.
TEST_F(WorldRoad, ParamsOutliveTheViewListsAndNewListsTakeTheirSizes) {
  Value mob;
  Player(&mob);
  DecRefCount(CallProcByName(mob, kCallAsProc, kPredefLogin, mob, nullptr, 0, nullptr, nullptr));
  EXPECT_NE(0u, Loader().params.data);
  Value r = CallProcByName(mob, kCallAsProc, AddString("KeepsParams"), mob, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(123.0f, ValueNumber(r));
  DecRefCount(r);
}

// The zip datum of the built-in definitions reaches the built-in member procs.
TEST_F(WorldRoad, TheZipDatumOpensAnArchive) {
  Value mob;
  Player(&mob);
  Life().safety = kSafetyTrusted;   // any path: the access check is not what this shows
  Value path = MakeValue(AddString(dir.Sub("made.zip").c_str()), kValText);
  Value result = CallProcByName(mob, kCallAsProc, AddString("Zips"), mob, &path, 1, nullptr, nullptr);
  Life().safety = kSafetyUndecided;
  EXPECT_EQ(11.0f, ValueNumber(result));
  DecRefCount(result);
}

// World code calls the list procs on a list-typed var, with "." and ":".
TEST_F(WorldRoad, ListProcsOnAListVar) {
  Value mob;
  Player(&mob);
  Value result = CallProcByName(mob, kCallAsProc, AddString("Lists"), mob, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(222.0f, ValueNumber(result));   // two items; in the swapped copy 1 is second; 2 is second
  DecRefCount(result);
}

// Requests to a player's client and to other worlds suspend the proc until their answer arrives;
// a client that can't answer (telnet) leaves it running with null.
TEST_F(WorldRoad, ClientAndWorldRequestsWaitForTheirAnswers) {
  Value mob;
  uint16_t c = Player(&mob);
  auto got = [&] {
    RunSleepingProcs();
    Value v = Var(mob, "got");
    std::string s = v.type == kValText ? GetStringText(v.data) : v.type == kValNumber ? std::to_string((int)ValueNumber(v))
                    : v.type == kValNull ? "null" : "<" + std::to_string(v.type) + ">";
    return s;
  };
  auto waiting = [] {
    int n = 0;
    for (uint16_t i = 0; i < WaitEntryCount(); ++i) n += !GetWaitEntry(i)->isFree;
    return n;
  };
  auto key = [](const std::vector<uint8_t>& body) {
    return (uint32_t)body[0] | (uint32_t)body[1] << 8 | (uint32_t)body[2] << 16 | (uint32_t)body[3] << 24;
  };

  // A page to the keys of a list's texts and mobs (95), answered with the hub's count.
  Value list = MakeValue(AllocateList(0), kValList);
  IncRefCount(list);
  ListAppend(list, MakeValue(AddString("bob"), kValText));
  ListAppend(list, MakeValue(AddString("carol"), kValText));
  DecRefCount(CallProcByName(mob, kCallAsProc, AddString("Pages"), mob, &list, 1, nullptr, nullptr));
  ASSERT_EQ(1u, clients.sent.size());
  EXPECT_EQ(95, clients.sent[0].type);
  const std::vector<uint8_t>& b = clients.sent[0].body;
  EXPECT_EQ(std::string("hello\0\x02\0bob\0carol\0summon=1\0", 27), std::string(b.begin() + 4, b.end()));
  EXPECT_EQ("none", got());
  DeliverRequestReply(MakeFloatValue(2), key(b));
  EXPECT_EQ("2", got());
  EXPECT_EQ(0, waiting());

  // An export (27, action mode 5) resumes with the transfer's reply code.
  DecRefCount(CallProcByName(mob, kCallAsProc, AddString("Exports"), mob, nullptr, 0, nullptr, nullptr));
  ASSERT_EQ(1u, clients.delivered.size());
  const BroadcastNote& n = clients.delivered[0].second;
  EXPECT_EQ(27, n.type);
  EXPECT_EQ(kValText, n.kind);
  EXPECT_STREQ("data", GetStringText(n.a));
  EXPECT_STREQ("note", GetStringText(n.b));
  EXPECT_EQ(5, n.mode);
  DeliverTransferReply(1, "", n.c);
  EXPECT_EQ("1", got());
  EXPECT_EQ(0, waiting());

  // An import (152) takes a file of the world's resources; any other answer counts as null.
  for (Value answer : {MakeValue(3, kValResource), MakeValue(AddString("text"), kValText)}) {
    clients.sent.clear();
    DecRefCount(CallProcByName(mob, kCallAsProc, AddString("Imports"), mob, nullptr, 0, nullptr, nullptr));
    ASSERT_EQ(1u, clients.sent.size());
    EXPECT_EQ(152, clients.sent[0].type);
    DeliverInputAnswer(answer, key(clients.sent[0].body), c, ClientGeneration(c));
    EXPECT_EQ(answer.type == kValResource ? "<12>" : "null", got());
    EXPECT_EQ(0, waiting());
  }

  // A telnet player can't answer: nothing is sent and the proc goes on with null.
  clients.sent.clear();
  clients.GetLink(c)->isTelnet = 1;
  DecRefCount(CallProcByName(mob, kCallAsProc, AddString("Imports"), mob, nullptr, 0, nullptr, nullptr));
  DecRefCount(CallProcByName(mob, kCallAsProc, AddString("Pages"), mob, &list, 1, nullptr, nullptr));
  EXPECT_TRUE(clients.sent.empty());
  EXPECT_EQ("null", got());
  EXPECT_EQ(0, waiting());
  DecRefCount(list);

  // The world's Export to another server: the port clamped, the answer by key.
  static uint32_t exportKey;
  auto* saved = ExportToAddressHook;
  ExportToAddressHook = [](uint32_t, const Value&, uint32_t k) { exportKey = k; };
  Value address = MakeValue(AddString("127.0.0.1:9"), kValText);
  IncRefCount(address);
  DecRefCount(CallProcByName(mob, kCallAsProc, AddString("Sends"), mob, &address, 1, nullptr, nullptr));
  DeliverRequestReply(MakeValue(AddString("thanks"), kValText), exportKey);
  EXPECT_EQ("thanks", got());
  ExportToAddressHook = nullptr;
  Value nowhere = MakeValue(AddString("mailto:nobody"), kValText);
  IncRefCount(nowhere);
  DecRefCount(CallProcByName(mob, kCallAsProc, AddString("Sends"), mob, &nowhere, 1, nullptr, nullptr));
  EXPECT_EQ("null", got());   // no world at that address: nothing went out
  DecRefCount(nowhere);
  ExportToAddressHook = saved;
  DecRefCount(address);
}
