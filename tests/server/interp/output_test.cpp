// Output to players as it leaves the interpreter: the broadcast message each output statement
// builds and the clients it reaches, the sound record of sounds and sound objects, file sends,
// links, browser pages, stat panels and their errors.
#include <gtest/gtest.h>

#include <map>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/output.h"
#include "libvorn/server/session/mapviewindex.h"
#include "libvorn/server/session/statpanels.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "tests/server/interp/compiled_testhelp.h"

namespace vorntest {
namespace {

// Runs output statements for players connected to a test world and checks the messages that would
// be sent to them. SetUp connects two clients and ties the first to a mob; Call and CallResult
// then run a proc with that mob as usr. Messages gather in the world's delivered list, each with
// its client's index, until Take moves them out. Runtime errors are read from the log instead. The
// sound test also calls PlaySound and SoundParamsOfDatum directly, since volume and pan scaling is
// easier to check on the record itself.
const char* kOutputWorld = R"(proc/out(m, v)
	m << v
proc/outc(m, v, c)
	m << output(v, c)
proc/txt(m, n)
	m << "n=[n]"
proc/fmt(n)
	. = "<[n]>"
proc/lnk(m, u)
	m << link(u)
proc/ftpf(m, f)
	m << ftp(f, "name")
proc/runf(m, f)
	m << run(f)
proc/brw(m, b)
	m << browse(b)
proc/brwo(m, b)
	m << browse(b, "window=w")
proc/mis(i, s, e)
	missile(i, s, e)
proc/fl(s, o)
	flick(s, o)
proc/sp(p)
	statpanel(p, "a", 1)
proc/spt(p)
	if (statpanel(p))
		return 1
	return 0
)";

Value Num(float f) { return MakeFloatValue(f); }
// Unlike the Text of interp_testvalues.h, this one takes no reference. Call and CallResult take
// one for each argument, and code that runs a proc by itself must do so too.
Value Text(const char* s) { return MakeValue(AddString(s), kValText); }

class OutputTest : public CompiledFixture {
protected:
  void SetUp() override {
    CompiledFixture::SetUp();
    Load(kOutputWorld);
    client = world->links.Connect("alice");
    other = world->links.Connect("bob");
    mobId = world->NewMob();
    // Output to the mob reaches the first client through this index. The second client has no mob,
    // so it receives only what goes to the world or to every player.
    GetMob(mobId)->clientIndex = client;
    mob = MakeValue(mobId, kValMob);
  }
  void TearDown() override {
    // The sound test installs a reader that is global, so it is cleared here before another test
    // can meet it.
    BuiltinVarReader = nullptr;
    CompiledFixture::TearDown();
  }

  // Runs the proc with the mob as usr; the result is dropped.
  void Call(const char* path, std::vector<Value> args) {
    for (Value& a : args) IncRefCount(a);
    IncRefCount(mob);
    DecRefCount(world->Run(ProcAt(path), args, mob));
  }
  // The result comes back with its reference, so the caller must read it first and then release
  // it.
  Value CallResult(const char* path, std::vector<Value> args) {
    for (Value& a : args) IncRefCount(a);
    IncRefCount(mob);
    return world->Run(ProcAt(path), args, mob);
  }
  std::vector<std::pair<uint16_t, BroadcastNote>> Take() {
    std::vector<std::pair<uint16_t, BroadcastNote>> out;
    // The swap leaves the delivered list empty, so the next Take sees only messages sent after
    // this one.
    out.swap(world->links.delivered);
    return out;
  }

  uint16_t client = 0, other = 0;
  uint32_t mobId = 0;
  Value mob = kNullValue;
};

TEST_F(OutputTest, EachKindOfValueAsItsMessage) {
  uint32_t image = world->NewImage();
  struct Row {
    // Null is not skipped: it sends a message with an empty text. A number is sent as its text,
    // 1.5 as "1.5".
    Value v;
    uint16_t type;
    const char* text;
  } rows[] = {
      {kNullValue, 39, ""},
      {Text("hi"), 39, "hi"},
      {Num(1.5f), 39, "1.5"},
      {MakeValue(image, kValImage), 51, ""},
      {MakeValue(7, kValResource), 27, ""},   // a resource the list does not hold: shown
      {MakeValue(AddString("a.qzi"), kValFile), 27, ""},
  };
  for (const Row& row : rows) {
    Call("/proc/out", {mob, row.v});
    auto got = Take();
    // Stops the test when nothing was sent, because the lines below read got[0].
    ASSERT_EQ(1u, got.size()) << row.type;
    EXPECT_EQ(client, got[0].first);
    EXPECT_EQ(row.type, got[0].second.type);
    EXPECT_EQ(row.text, got[0].second.text);
    if (row.type == 27) {
      EXPECT_EQ(9, got[0].second.mode);
      // A file message names its source by the value's type code and id. The 0xFFFF in b means
      // that no name goes with it.
      EXPECT_EQ(row.v.type, got[0].second.kind);
      EXPECT_EQ(row.v.data, got[0].second.a);
      EXPECT_EQ(0xFFFFu, got[0].second.b);
    }
    if (row.type == 51) {
      EXPECT_EQ(image, got[0].second.image);
    }
  }
  EXPECT_EQ("", world->TakeLog());

  // A thing: one message per recipient, the thing as each one sees it.
  uint32_t obj = world->NewObj();
  // Output to the world goes to both clients, in the order in which they connected.
  Call("/proc/out", {MakeValue(0, kValWorld), MakeValue(obj, kValObj)});
  auto got = Take();
  ASSERT_EQ(2u, got.size());
  for (auto& [to, note] : got) {
    EXPECT_EQ(176, note.type);
    EXPECT_TRUE(ValuesEqual(MakeValue(obj, kValObj), note.thing));
  }
  EXPECT_EQ(client, got[0].first);
  EXPECT_EQ(other, got[1].first);

  // Text formatting, as a value and as output.
  Value r = CallResult("/proc/fmt", {Num(3)});
  // The text is read before the release below, which may free the string that the id stands for.
  EXPECT_STREQ("<3>", GetStringText(r.data));
  DecRefCount(r);
  Call("/proc/txt", {mob, Num(2)});
  got = Take();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("n=2", got[0].second.text);
}

TEST_F(OutputTest, ControlsLinksFilesAndPages) {
  Call("/proc/outc", {mob, kNullValue, Text("pane")});
  Call("/proc/outc", {mob, Text("x"), Text("pane")});
  Call("/proc/outc", {mob, Text("y"), kNullValue});
  // A link to null sends nothing and logs no error, so the nine statements here make eight
  // messages.
  Call("/proc/lnk", {mob, kNullValue});
  Call("/proc/lnk", {mob, Text("qorva://here")});
  Call("/proc/ftpf", {mob, Text("f.txt")});
  Call("/proc/runf", {mob, MakeValue(4, kValResource)});
  Call("/proc/brw", {mob, kNullValue});
  Call("/proc/brwo", {mob, MakeValue(4, kValResource)});
  auto got = Take();
  ASSERT_EQ(8u, got.size());
  EXPECT_EQ(180, got[0].second.type);
  EXPECT_EQ("pane", got[0].second.text);
  EXPECT_EQ(167, got[1].second.type);
  EXPECT_EQ("x", got[1].second.text);
  EXPECT_EQ("pane", got[1].second.second);
  // Without a control the value goes out with the same type as plain text output.
  EXPECT_EQ(39, got[2].second.type);
  EXPECT_EQ(121, got[3].second.type);
  EXPECT_EQ("qorva://here", got[3].second.text);
  struct Send {
    uint8_t kind, mode;
    // True where the statement gave a name or options: ftp's "name" and browse's "window=w" are
    // carried in b, while run and the plain browse leave it at 0xFFFF.
    bool named;
  } sends[] = {{kValText, 0, true}, {kValResource, 1, false}, {kValNull, 7, false}, {kValResource, 3, true}};
  for (int i = 0; i < 4; ++i) {
    // The first four messages are the controls and the link, so the file messages start at index
    // 4.
    const BroadcastNote& n = got[4 + i].second;
    EXPECT_EQ(27, n.type) << i;
    EXPECT_EQ(sends[i].kind, n.kind) << i;
    EXPECT_EQ(sends[i].mode, n.mode) << i;
    EXPECT_EQ(0xFFFFFFFFu, n.c) << i;
    EXPECT_EQ(sends[i].named, n.b != 0xFFFF) << i;
  }
  EXPECT_EQ("", world->TakeLog());
}

TEST_F(OutputTest, MissilesReachTheViewsOfEitherEndAndFlicksEveryPlayer) {
  // The first player's view holds the cell (1,1,1) alone; the second looks at another level.
  Link* first = world->links.links[client].get();
  // The indexes start at 0, so a centre of 0, 0, 0 is the cell (1,1,1), which is turf 0 in the
  // rows below.
  first->lastCenterX = first->lastCenterY = first->lastCenterZ = 0;
  world->links.links[other]->lastCenterZ = 5;
  // Filed in the view index, as the server's writers of the view centre do.
  IndexClientView(client);
  IndexClientView(other);
  uint32_t obj = world->NewObj();
  struct Row {
    const char* path;
    std::vector<Value> args;
    uint16_t type;       // 0: nothing sent
    // Seeing either end of the missile's path is enough for a client to receive it, so turf 0 as
    // start or as end gives one receiver. A flick goes to both clients, whatever their views hold.
    size_t receivers;
  } rows[] = {
      {"/proc/mis", {kNullValue, MakeTurfValue(0), MakeTurfValue(5)}, 37, 1},
      {"/proc/mis", {kNullValue, MakeTurfValue(5), MakeTurfValue(0)}, 37, 1},   // the end is seen
      {"/proc/mis", {kNullValue, MakeTurfValue(5), MakeTurfValue(6)}, 37, 0},   // neither end is seen
      {"/proc/mis", {kNullValue, kNullValue, MakeTurfValue(0)}, 0, 0},          // no start turf
      {"/proc/fl", {Text("open"), MakeValue(obj, kValObj)}, 108, 2},
      {"/proc/fl", {Text("open"), Num(3)}, 0, 0},                               // no atom to play on
  };
  for (const Row& row : rows) {
    Call(row.path, row.args);
    auto got = Take();
    EXPECT_EQ(row.receivers, got.size()) << row.path << " " << row.args[1].data;
    for (auto& [to, note] : got) EXPECT_EQ(row.type, note.type) << row.path;
    // The row where neither end is seen has the same type but no message, so there is no got[0] to
    // read.
    if (row.type == 37 && row.receivers) {
      EXPECT_EQ(client, got[0].first);
    }
  }
  EXPECT_EQ("", world->TakeLog());
}

TEST_F(OutputTest, ErrorsEndTheProc) {
  struct Row {
    const char* path;
    // The first row uses a type code that output does not accept, and the second passes the world
    // as the value to be shown. Both give the same error.
    Value arg;
    const char* error;
  } rows[] = {
      {"/proc/out", Value{60, {0, 0, 0}, 1234}, "bad output value"},
      {"/proc/out", MakeValue(0, kValWorld), "bad output value"},
      {"/proc/lnk", Num(5), "bad url"},
      {"/proc/ftpf", Num(5), "bad file"},
      {"/proc/brw", Num(5), "bad output value"},
  };
  for (const Row& row : rows) {
    Call(row.path, {mob, row.arg});
    std::string log = world->TakeLog();
    // The log must start with the error. A find result of 0 says so, while an error further down
    // would give another position.
    EXPECT_EQ(0u, log.find(std::string("runtime error: ") + row.error + "\n")) << row.path << ": " << log;
  }
  // Nothing was taken during the loop, so this one check covers all rows: a refused value sends no
  // message.
  EXPECT_TRUE(Take().empty());
  // A savefile that does not exist refuses the value (the savefile's own error ends the proc).
  Call("/proc/out", {MakeValue(3, kValSavefile), Num(1)});
  EXPECT_EQ(0u, world->TakeLog().find("runtime error: bad savefile\n"));
}

TEST_F(OutputTest, StatPanelsOfUsrsPlayer) {
  Link* r = world->links.GetLink(client);
  // The panel that the client is viewing decides both forms of statpanel: whether a line is kept,
  // and what the question with one argument answers.
  AssignStringId(&r->statPanel, AddString("Inventory"));
  r->inStat = 1;   // as inside the client's Stat pass
  // The named panel is the one in view, so its line "a" with the value 1 is stored in the client's
  // slots.
  Call("/proc/sp", {Text("Inventory")});
  ASSERT_EQ(1u, r->statSlots.size());
  EXPECT_STREQ("a", GetStringText(r->statSlots[0]->name));
  EXPECT_TRUE(ValuesEqual(Num(1), r->statSlots[0]->value));
  for (auto [name, viewing] : {std::pair{"Inventory", 1.0f}, std::pair{"Spells", 0.0f}}) {
    Value r = CallResult("/proc/spt", {Text(name)});
    // Releasing before the comparison is fine here, because the result is a number.
    DecRefCount(r);
    EXPECT_TRUE(ValuesEqual(Num(viewing), r)) << name;
  }
  // Without a mob as usr there is no player to ask.
  Value name = Text("Inventory");
  // Call would pass the mob as usr, so this run is made by hand, along with the reference for its
  // argument.
  IncRefCount(name);
  DecRefCount(world->Run(ProcAt("/proc/spt"), {name}));
  EXPECT_EQ(0u, world->TakeLog().find("runtime error: bad usr\n"));
  ReleaseStatPanels(r);
}

TEST_F(OutputTest, SoundsAndSoundObjects) {
  // A sound file at a volume 0-100 and a repeat.
  struct Play {
    float volume;
    int32_t repeat;
    // Volume is scaled from 0-100 to 0-255 and rounded after clamping: 50 gives 127.5 and so 128,
    // -3 gives 0 and 101 gives 255. A repeat of 5 is sent as 1.
    uint16_t sentVolume;
    int32_t sentRepeat;
  } plays[] = {{100, 0, 255, 0}, {50, 5, 128, 1}, {-3, 2, 0, 2}, {101, 1, 255, 1}};
  for (const Play& p : plays) {
    PlaySound(mob, p.volume, MakeValue(9, kValResource), p.repeat, 1, 3);
    auto got = Take();
    ASSERT_EQ(1u, got.size());
    const SoundParams& s = got[0].second.sound;
    EXPECT_EQ(109, got[0].second.type);
    EXPECT_EQ(9u, s.file);
    EXPECT_EQ(p.sentVolume, s.volume) << p.volume;
    EXPECT_EQ(p.sentRepeat, s.repeat);
    EXPECT_EQ(1, s.wait);
    EXPECT_EQ(3, s.channel);
  }

  // A sound object's variables, by version.
  uint16_t soundType = world->AddType("/sound", kTypeDatum);
  uint32_t datum = world->NewDatum(soundType);
  uint32_t envList = AllocateList(3);
  ListRecord* env = GetList(envList);
  env->items[2] = Num(-20000);
  // The reader below is a lambda without captures, stored as a plain function, so it can reach
  // this map only because the map is static.
  static std::map<uint32_t, Value> vars;
  vars = {{kPredefFile, MakeValue(2, kValResource)}, {kPredefRepeat, Num(4)}, {kPredefVolume, Num(50)},
          {kPredefPan, Num(100)}, {kPredefEnvironment, MakeValue(envList, kValList)}, {kPredefFalloff, Num(2)}};
  // A variable missing from the map reads as null, which leaves its field of the record at the
  // default.
  BuiltinVarReader = [](const Value&, uint32_t var) { return vars.count(var) ? vars[var] : kNullValue; };
  Value d = MakeValue(datum, kValDatum);
  ASSERT_TRUE(IsSoundDatum(d));
  SoundParams s;
  SoundParamsOfDatum(d, &s);
  EXPECT_EQ(2u, s.file);
  EXPECT_EQ(1, s.repeat);
  EXPECT_EQ(128, s.volume);
  EXPECT_EQ(255, s.pan);
  EXPECT_EQ(kSoundGivenEnv, s.given);
  // The third item, -20000, is held to the lowest value allowed, -10000. The list has three items,
  // so env[3] keeps its default of -100.
  EXPECT_EQ(-10000, s.env[2]);
  EXPECT_EQ(-100, s.env[3]);
  EXPECT_EQ(2.0f, s.falloff);
  // Pan runs from 1 through 128 in the middle to 255, which fits 128 + pan * 1.27: -100 gives 1,
  // and 0.3 gives 128.38 and so 128.
  for (auto [pan, sent] : {std::pair{-100.0f, 1}, std::pair{0.0f, 128}, std::pair{0.3f, 128}}) {
    vars[kPredefPan] = Num(pan);
    SoundParamsOfDatum(d, &s);
    EXPECT_EQ(sent, s.pan) << pan;
  }
  // A number instead of a list selects a preset, and -4 is sent as 255. The record is reused from
  // the calls above, so the 0 in given shows that the flag is cleared each time.
  vars[kPredefEnvironment] = Num(-4);
  SoundParamsOfDatum(d, &s);
  EXPECT_EQ(255, s.envPreset);
  EXPECT_EQ(0, s.given);
  // Version 344 sends file, repeat, wait and channel only.
  SetWorldFileVersion(344);
  SoundParamsOfDatum(d, &s);
  EXPECT_EQ(255, s.volume);
  EXPECT_EQ(0xFFFF, s.pan);
  EXPECT_EQ(1.0f, s.falloff);
  EXPECT_EQ(1, s.repeat);
  // The version is global, so it is put back before the output below, whose volume of 128 depends
  // on the object's variable being read again.
  SetWorldFileVersion(kCompiledWorldVersion);

  // Output of the object sends its record.
  Call("/proc/out", {mob, d});
  auto got = Take();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(109, got[0].second.type);
  EXPECT_EQ(128, got[0].second.sound.volume);
  // A sound file that is no resource.
  EXPECT_EQ("", world->TakeLog());
  PlaySound(mob, 100, Num(1), 0, 0, 0);
  EXPECT_EQ("runtime error: bad sound\n", world->TakeLog());
  // The map stopped naming this list when the environment became -4, so no later read can reach
  // the freed id.
  DecRefCount(MakeValue(envList, kValList));
}

}  // namespace
}  // namespace vorntest
