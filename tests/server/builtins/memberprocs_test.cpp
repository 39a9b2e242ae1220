// The built-in member procs by row family: handled flags and results per src kind, the client's
// mouse procs passed on to atoms (flags 0x12) with their version gates, the direction procs, the
// default Login (placement in cell order), Logout and Topic, and the parent call's errors.
#include <gtest/gtest.h>

#include <functional>

#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/atomiter.h"
#include "libvorn/server/builtins/memberprocs.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/setters.h"
#include "libvorn/server/world/typequeries.h"
#include "tests/server/builtins/mapworld.h"

using namespace vorntest;

namespace {

struct Answer {
  uint8_t handled;
  Value result;
};

Answer Builtin(uint32_t name, Value src, std::vector<Value> args = {}, Value usr = kNullValue) {
  for (const Value& v : args) IncRefCount(v);
  Answer a{0, kNullValue};
  a.result = CallBuiltinProc(usr, kCallAsProc, name, src, args.data(), (uint32_t)args.size(), nullptr, nullptr, &a.handled);
  return a;
}

// A client on the FakeLinks with its mob bound both ways.
uint16_t Player(MapWorld& w, const Value& mob) {
  uint16_t c = w.world.clients.Connect("player");
  Link* link = w.world.clients.GetLink(c);
  AssignValue(&link->mob, mob);
  GetMob(mob.data)->clientIndex = c;
  ++link->refs;
  return c;
}

class VersionGuard {
public:
  explicit VersionGuard(uint32_t v) : old(WorldFileVersion()) { SetWorldFileVersion(v); }
  ~VersionGuard() { SetWorldFileVersion(old); }
  uint32_t old;
};

}  // namespace

TEST(BuiltinProcs, RowsByKind) {
  MapWorld w({"..."}, {"AAA"});
  Value mob = w.Mob(0, 0), obj = w.Obj(1, 0), turf = MapWorld::Turf(2, 0), area = w.AreaValue('A');
  Value list = MakeValue(AllocateList(0), kValList);
  struct Case {
    const char* what;
    uint32_t name;
    Value src;
    std::vector<Value> args;
    uint8_t handled;
    float number;   // -1: null
  } cases[] = {
      {"Exit of a turf", kPredefExit, turf, {}, 1, 1},
      {"Uncross of a mob", kPredefUncross, mob, {}, 1, 1},
      {"Enter of an obj", kPredefEnter, obj, {mob}, 1, 1},
      {"Enter of an area with a turf", kPredefEnter, area, {turf}, 1, -1},
      {"Enter of an area with a mob", kPredefEnter, area, {mob}, 1, 1},
      {"New of an atom takes named arguments", kPredefNew, obj, {}, 2, -1},
      {"New of a list", kPredefNew, list, {}, 1, -1},
      {"Stat of an obj does nothing", kPredefStat, obj, {}, 1, -1},
      {"Stat of a list does nothing", kPredefStat, list, {}, 1, -1},
      {"Cross of a mob by a dense mob", kPredefCross, mob, {w.Mob(-1, 0)}, 1, 0},
      {"Bump of an obj", kPredefBump, obj, {turf}, 1, -1},
      {"Entered of a turf", kPredefEntered, turf, {mob}, 1, -1},
      {"Exit is no proc of a list", kPredefExit, list, {}, 0, -1},
      {"a name above 233", 234, mob, {}, 0, -1},
      {"a var name", kPredefLoc, mob, {}, 0, -1},
      {"North is no mob proc", kPredefNorth, mob, {}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = Builtin(c.name, c.src, c.args);
    EXPECT_EQ(c.handled, a.handled);
    if (c.number < 0) EXPECT_TRUE(IsNullValue(a.result));
    else EXPECT_TRUE(ValuesEqual(MakeFloatValue(c.number), a.result)) << ValueNumber(a.result);
    DecRefCount(a.result);
  }
}

TEST(BuiltinProcs, ClientMouseProcsGoToTheAtom) {
  MapWorld w({"..."});
  Value mob = w.Mob(0, 0), obj = w.Obj(1, 0);
  Value client = MakeValue(Player(w, mob), kValClient);
  Value text = MakeValue(w.world.Text("left"), kValText);
  w.world.procs.calls.clear();
  Answer a = Builtin(kPredefClick, client, {obj, text}, mob);
  EXPECT_EQ(1, a.handled);
  auto calls = w.world.procs.CallsOf(kPredefClick);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(0x12, calls[0].flags);
  EXPECT_TRUE(ValuesEqual(obj, calls[0].src));
  ASSERT_EQ(1u, calls[0].args.size());
  EXPECT_TRUE(ValuesEqual(text, calls[0].args[0]));
  // A number is no atom: nothing is called.
  w.world.procs.calls.clear();
  EXPECT_EQ(1, Builtin(kPredefClick, client, {MakeFloatValue(3)}, mob).handled);
  EXPECT_TRUE(w.world.procs.calls.empty());

  struct {
    uint32_t version, name;
    uint8_t handled;
  } gates[] = {{304, kPredefMouseDrop, 0}, {305, kPredefMouseDrop, 1}, {310, kPredefMouseEntered, 0},
               {311, kPredefMouseEntered, 1}, {304, kPredefDblClick, 1}};
  for (auto g : gates) {
    VersionGuard v(g.version);
    EXPECT_EQ(g.handled, Builtin(g.name, client, {obj}, mob).handled) << g.version;
    EXPECT_EQ(g.handled, Builtin(g.name, obj, {}, mob).handled) << g.version;
  }
}

TEST(BuiltinProcs, DefaultLoginPlacesOnTheFirstTurfThatAcceptsIt) {
  // Cells in index order: the bottom row first. t0,0 is dense, t1,0's Enter refuses.
  MapWorld w({"...", "#.."});
  w.world.procs.byName[kPredefEnter] = [](const ProcHooks::Call& c) {
    return MakeFloatValue(ValuesEqual(c.src, MapWorld::Turf(1, 0)) ? 0.0f : 1.0f);
  };
  Value mob = w.Mob(-1, 0);
  uint16_t c = Player(w, mob);
  Answer a = Builtin(kPredefLogin, mob, {}, mob);
  EXPECT_EQ(1, a.handled);
  EXPECT_EQ(1.0f, ValueNumber(a.result));
  EXPECT_TRUE(ValuesEqual(MapWorld::Turf(2, 0), GetMob(mob.data)->loc));
  EXPECT_TRUE(ValuesEqual(mob, w.world.clients.GetLink(c)->statObj));
  // Only the non-dense turfs were offered, in cell order.
  auto moves = w.world.procs.CallsOf(kPredefEnter);
  ASSERT_GE(moves.size(), 2u);
  EXPECT_TRUE(ValuesEqual(MapWorld::Turf(1, 0), moves[0].src));
}

TEST(BuiltinProcs, LoginOnAnAllDenseMapLeavesNoLoc) {
  MapWorld w({"##", "##"});
  Value mob = w.Mob(-1, 0);
  Player(w, mob);
  Answer a = Builtin(kPredefLogin, mob, {}, mob);
  EXPECT_EQ(1.0f, ValueNumber(a.result));
  EXPECT_TRUE(IsNullValue(GetMob(mob.data)->loc));
  // A mob without a client is not placed either.
  Value alone = w.Mob(-1, 0);
  EXPECT_EQ(1.0f, ValueNumber(Builtin(kPredefLogin, alone).result));
}

TEST(BuiltinProcs, LoginPlacementKeepsToFirstFitAsCellsFillAndEmpty) {
  // Cells in index order: t0,0 t1,0 (dense) t2,0, then t0,1 t1,1 t2,1. Each login is where a
  // first-fit search over every cell would put it, whatever left or changed before it; a search
  // with nothing freed since the last one starts where that one ended.
  MapWorld w({"...", ".#."});
  std::vector<Value> mobs;
  auto login = [&](uint32_t flags = kDenseLook) {
    Value mob = w.Mob(-1, 0, flags);
    Player(w, mob);
    w.world.procs.calls.clear();
    Builtin(kPredefLogin, mob, {}, mob);
    mobs.push_back(mob);
    return mob;
  };
  auto at = [&](size_t i) { return w.Label(GetMob(mobs[i].data)->loc); };
  auto tried = [&] {
    std::string out;
    for (const auto& c : w.world.procs.CallsOf(kPredefMove)) out += (out.empty() ? "" : " ") + w.Label(c.args[0]);
    return out;
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    std::string placed, moves;   // where the step's login put its mob, and the cells it asked
  };
  const Step steps[] = {
      {"first login", [&] { login(); }, "t0,0", "t0,0"},
      {"second login", [&] { login(); }, "t2,0", "t0,0 t2,0"},
      {"third starts at the last fit", [&] { login(); }, "t0,1", "t2,0 t0,1"},
      {"the first player leaves", [&] { SetMobLoc(mobs[0].data, kNullValue); }, "", ""},
      {"its cell is taken again", [&] { login(); }, "t0,0", "t0,0"},
      {"the second loses its density", [&] { SetAppearanceFlagVar(kValMob, mobs[1].data, kDenseLook, 0); }, "", ""},
      {"its cell takes a dense mob", [&] { login(); }, "t2,0", "t0,0 t2,0"},
      {"the dense turf is cleared", [&] { SetTurfAppearance(w.Look(0), MapWorld::Turf(1, 0).data); }, "", ""},
      {"the cleared turf is taken", [&] { login(); }, "t1,0", "t0,0 t1,0"},
      {"the next goes on from it", [&] { login(); }, "t1,1", "t1,0 t2,0 t0,1 t1,1"},
      {"the third moves on", [&] { SetMobLoc(mobs[2].data, MapWorld::Turf(2, 1)); }, "", ""},
      {"its old cell is taken", [&] { login(); }, "t0,1", "t0,0 t1,0 t2,0 t0,1"},
      {"a full map places nobody", [&] { login(); }, "null", "t0,1 t1,1 t2,1"},
      {"a mob without density takes the first cell", [&] { login(0); }, "t0,0", "t0,0"},
      {"and the dense ones still know the map full", [&] { login(); }, "null", ""},
  };
  for (const Step& s : steps) {
    size_t before = mobs.size();
    s.act();
    if (mobs.size() == before) continue;
    EXPECT_EQ(s.placed, at(mobs.size() - 1)) << s.what;
    EXPECT_EQ(s.moves, tried()) << s.what;
  }
}

TEST(BuiltinProcs, LogoutKicksWithReasonZero) {
  MapWorld w({".."});
  Value mob = w.Mob(0, 0);
  uint16_t c = Player(w, mob);
  Builtin(kPredefLogout, mob, {}, mob);
  ASSERT_EQ(1u, w.world.clients.kicks.size());
  EXPECT_EQ(c, w.world.clients.kicks[0].first);
  EXPECT_EQ(0, w.world.clients.kicks[0].second);
  EXPECT_TRUE(IsNullValue(w.world.clients.GetLink(c)->mob));
  EXPECT_EQ(0xFFFF, GetMob(mob.data)->clientIndex);
}

TEST(BuiltinProcs, ClientDirectionProcsCallTheClientsMove) {
  MapWorld w({"...", "..."});
  Value mob = w.Mob(1, 0);
  Value client = MakeValue(Player(w, mob), kValClient);
  w.world.procs.calls.clear();
  Answer a = Builtin(kPredefNorth, client, {}, mob);
  EXPECT_EQ(1, a.handled);
  // The client's Move stood in by the built-in: the mob stepped north as a slide of H.
  EXPECT_EQ(32.0f, ValueNumber(a.result));
  EXPECT_TRUE(ValuesEqual(MapWorld::Turf(1, 1), GetMob(mob.data)->loc));
  auto moves = w.world.procs.CallsOf(kPredefMove);
  ASSERT_EQ(2u, moves.size());
  EXPECT_TRUE(ValuesEqual(client, moves[0].src));
  EXPECT_TRUE(ValuesEqual(mob, moves[1].src));
  EXPECT_TRUE(ValuesEqual(MapWorld::Turf(1, 1), moves[1].args[0]));
  // Off the map's edge the target is null and nothing moves.
  EXPECT_EQ(0.0f, ValueNumber(Builtin(kPredefNorth, client, {}, mob).result));
}

TEST(BuiltinProcs, DefaultTopicForwardsAndHandsDebugLinksOn) {
  MapWorld w({".."});
  Value obj = w.Obj(0, 0), hsrc = w.Obj(1, 0);
  Value href = MakeValue(w.world.Text("a=1"), kValText), given = MakeValue(w.world.Text("b=2"), kValText);
  Value hrefList = MakeValue(AllocateList(0), kValList);
  w.world.procs.calls.clear();
  Builtin(kPredefTopic, obj, {href, hrefList, hsrc, given});
  auto calls = w.world.procs.CallsOf(kPredefTopic);
  ASSERT_EQ(1u, calls.size());
  EXPECT_TRUE(ValuesEqual(hsrc, calls[0].src));
  EXPECT_TRUE(ValuesEqual(given, calls[0].args[0]));
  EXPECT_TRUE(ValuesEqual(hrefList, calls[0].args[1]));

  // The debug links reach the server's handlers, which check access first: a player without it
  // is told so, once for each link.
  uint16_t c = w.world.clients.Connect("player");
  Value mob = MakeValue(w.world.NewMob(), kValMob);
  GetMob(mob.data)->clientIndex = c;
  Value command = MakeValue(w.world.Text("debug=vars"), kValText);
  Builtin(kPredefTopic, obj, {command, hrefList, kNullValue}, mob);
  Value listWithDebug = MakeValue(AllocateList(1), kValList);
  AssignValue(&GetList(listWithDebug.data)->items[0], MakeValue(kPredefDebug, kValText));
  Builtin(kPredefTopic, obj, {href, listWithDebug, hsrc}, mob);
  std::vector<std::string> told;
  for (auto& [client, note] : w.world.clients.delivered) told.push_back(std::to_string(client) + ":" + note.text);
  EXPECT_EQ((std::vector<std::string>{std::to_string(c) + ":You do not have debug access!\n",
                                      std::to_string(c) + ":You do not have debug access!\n"}),
            told);
  GetMob(mob.data)->clientIndex = 0xFFFF;
}

TEST(BuiltinProcs, ParentCallErrors) {
  MapWorld w({".."});
  // A proc record named Stat, run with an obj as src and with null.
  auto* rec = new ProcRecord{};
  rec->name = kPredefStat;
  rec->path = w.world.Text("/obj/proc/Stat");
  rec->code = rec->arguments = rec->locals = rec->desc = rec->category = 0xFFFF;
  World().procs.push_back(rec);
  ProcInstance inst;
  inst.procId = (uint16_t)(World().procs.size() - 1);
  inst.src = w.Obj(0, 0);
  // Named arguments to a built-in that takes none.
  DecRefCount(CallMethod(&inst, kCallAsProc | kCallArgList, nullptr, 0));
  // A parent New takes them.
  rec->name = kPredefNew;
  DecRefCount(CallMethod(&inst, kCallAsProc | kCallArgList, nullptr, 0));
  // A verb finds nothing above it and runs no built-in.
  rec->name = kPredefStat;
  DecRefCount(CallMethod(&inst, kCallAsVerb, nullptr, 0));
  inst.src = kNullValue;
  DecRefCount(CallMethod(&inst, kCallAsProc, nullptr, 0));
  EXPECT_EQ((std::vector<std::string>{"illegal use of list2args() or named parameters", "Cannot execute null.Stat()."}),
            w.world.procs.runtimeErrors);
}

// A verb argument whose candidates come from a proc: the typed text goes last when the proc takes
// one more parameter; the match and the completions are drawn from what it returns.
TEST(BuiltinProcs, ArgumentProcs) {
  MapWorld w({"."});
  auto* rec = new ProcRecord{};
  rec->name = w.world.Text("choices");
  rec->path = w.world.Text("/mob/proc/choices");
  rec->code = rec->locals = rec->desc = rec->category = 0xFFFF;
  std::vector<uint32_t> params(2 * ProcArgWordsForWorld(), 0);
  rec->arguments = (uint16_t)InternIdWords(params.data(), (uint32_t)params.size());
  World().procs.push_back(rec);
  uint16_t proc = (uint16_t)(World().procs.size() - 1);
  Value apple = w.Obj(0, 0), pear = w.Obj(0, 0);
  GetObj(apple.data)->appearance = w.Look(0, 0, 0, "apple");
  GetObj(pear.data)->appearance = w.Look(0, 0, 0, "pear");
  static Value candidates;
  static std::vector<Value> seenArgs;
  uint32_t list = AllocateList(2);
  AssignValue(&GetList(list)->items[0], apple);
  AssignValue(&GetList(list)->items[1], pear);
  candidates = MakeValue(list, kValList);
  w.world.procs.byProcId[proc] = [](const ProcHooks::Call& c) {
    seenArgs = c.args;
    IncRefCount(candidates);
    return candidates;
  };
  Value first = MakeFloatValue(7);
  Value match = MatchVerbArgumentByProc("pear", kNullValue, 0, proc, kNullValue, &first, 1);
  EXPECT_TRUE(ValuesEqual(pear, match));
  DecRefCount(match);
  ASSERT_EQ(2u, seenArgs.size());
  EXPECT_EQ(std::string("pear"), GetStringText(seenArgs[1].data));
  char** names = nullptr;
  uint32_t count = 0;
  ListVerbArgumentCompletionsByProc(0xFFFF, "", kNullValue, 0, proc, kNullValue, &first, 1, &names, &count);
  EXPECT_EQ(1, verbArgCompletionMode);
  ASSERT_EQ(2u, count);
  EXPECT_STREQ("apple", names[0]);
  FreeCompletionNames(names, count);
  // Without a parameter for it, the typed text is not passed.
  MatchVerbArgumentByProc("pear", kNullValue, 0, proc, kNullValue, nullptr, 0);
  EXPECT_EQ(0u, seenArgs.size());
  EXPECT_EQ(0, verbArgCompletionMode);
}
