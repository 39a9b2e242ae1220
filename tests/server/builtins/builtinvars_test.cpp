/*
 * Runs ReadBuiltinVar and WriteBuiltinVar against a small in-memory world, mostly from tables of
 * owner, variable and expected result. Helpers make mobs, objs and texts in that world, and
 * Errors() drains the recorded runtime errors, so one table row can be checked alone for both its
 * value and its message. Further tests compare the built-in table with CollectVarNames and
 * IsSavedVar, and count the procs waiting in the sleep queue and in wait entries. The world file
 * version and Interp.currentContext are global, so a test that changes them relies on their being
 * put back.
 */
#include "libvorn/server/builtins/builtinvars.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/interp/waits.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/placement.h"
#include "libvorn/server/world/world_services.h"
#include "tests/testlib/miniworld.h"

using namespace vorntest;

namespace {

Value Num(float f) { return MakeFloatValue(f); }

// gtest builds a new instance for each test. The member w is constructed before the constructor
// body runs, so the mob type and the list added there go into a world that already exists.
class BuiltinVarsTest : public ::testing::Test {
protected:
  BuiltinVarsTest() {
    // Mob() sets mobType to 0, the index this record takes in a table that starts out empty.
    // Without a record there, a mob's type would point at nothing.
    MobTypeRecord mt;
    InitMobTypeRecord(&mt);
    mt.objectType = kTypeMob;
    World().mobTypes.push_back(mt);
    AllocateList(0);   // the temporary list of a running world
  }
  // The version gate test leaves the global file version at its last gate; restoring it here
  // covers a test that stops early as well.
  ~BuiltinVarsTest() override { SetWorldFileVersion(kCompiledWorldVersion); }

  Value Mob() {
    uint32_t id = w.NewMob(kTypeMob);
    GetMob(id)->mobType = 0;
    return MakeValue(id, kValMob);
  }
  Value Obj() { return MakeValue(w.NewObj(kTypeObj), kValObj); }
  Value Text(const char* s) { return MakeValue(w.Text(s), kValText); }
  // A value that is no text comes back as its type number in angle brackets, so a failed
  // comparison shows what was read instead.
  std::string Str(const Value& v) { return v.type == kValText ? GetStringText(v.data) : "<" + std::to_string(v.type) + ">"; }
  // -999 stands for "not a number". It keeps a null apart from a real 0, which several tables
  // below expect.
  float N(const Value& v) { return v.type == kValNumber ? ValueNumber(v) : -999.0f; }
  // The runtime errors since the last call.
  std::vector<std::string> Errors() {
    // Copy first, then clear: each call reports only what happened since the previous one, and an
    // error left undrained would show up in the next check.
    std::vector<std::string> e = w.procs.runtimeErrors;
    w.procs.runtimeErrors.clear();
    return e;
  }

  MiniWorld w;
};

// TurfAt counts from 0 while the x, y and z variables count from 1, so TurfAt(3, 4, 0) reads back
// as x 4, y 5, z 1.
TEST_F(BuiltinVarsTest, CoordinatesAndLocsOfEveryAtomKind) {
  Value turf = TurfAt(0, 0, 0), far = TurfAt(3, 4, 0);
  Value mob = Mob(), obj = Obj();
  // The mob goes into the obj and the obj onto the turf. The obj therefore has the turf's
  // coordinates, while the mob, one level deeper, reads 0 for each of them.
  ASSERT_TRUE(SetObjLoc(obj.data, far));
  ASSERT_TRUE(SetMobLoc(mob.data, obj));
  Value area = MakeValue(w.NewArea(), kValArea);
  struct Case {
    Value owner;
    uint32_t var;
    float want;
  } cases[] = {
      {turf, kPredefX, 1}, {turf, kPredefY, 1}, {turf, kPredefZ, 1}, {far, kPredefX, 4}, {far, kPredefY, 5},
      {obj, kPredefX, 4}, {obj, kPredefY, 5}, {obj, kPredefZ, 1},
      // A mob inside an obj is on no turf.
      {mob, kPredefX, 0}, {mob, kPredefY, 0}, {mob, kPredefZ, 0},
  };
  // N() turns a null into -999, so the zeros expected for the nested mob must be real numbers,
  // unlike the nulls of the area below.
  for (const Case& c : cases) EXPECT_EQ(c.want, N(ReadBuiltinVar(c.owner, c.var))) << c.var << " of " << (int)c.owner.type;
  EXPECT_TRUE(ValuesEqual(obj, ReadBuiltinVar(mob, kPredefLoc)));
  EXPECT_TRUE(ValuesEqual(far, ReadBuiltinVar(obj, kPredefLoc)));
  // An area without turfs has no coordinates.
  for (uint32_t var : {kPredefX, kPredefY, kPredefZ}) EXPECT_TRUE(IsNullValue(ReadBuiltinVar(area, var)));
  EXPECT_TRUE(Errors().empty());
}

TEST_F(BuiltinVarsTest, ViewsTypesAndClearedFlagWords) {
  Value mob = Mob(), obj = Obj();
  // A view such as contents or verbs is no list of its own: it is a value with the owner's id and
  // a type tag naming the view. The turf row shows it with numbers: TurfAt(1, 0, 0) has index 1,
  // so its contents read as id 1 tagged kValTurfContents.
  struct Case {
    Value owner;
    uint32_t var;
    Value want;
  } cases[] = {
      {mob, kPredefContents, MakeValue(mob.data, kValMobContents)},
      {obj, kPredefContents, MakeValue(obj.data, kValObjContents)},
      {mob, kPredefVerbs, MakeValue(mob.data, kValMobVerbs)},
      {obj, kPredefVars, MakeValue(obj.data, kValObjVars)},
      {mob, kPredefOverlays, MakeValue(mob.data, kValMobOverlays)},
      {obj, kPredefUnderlays, MakeValue(obj.data, kValObjUnderlays)},
      {mob, kPredefGroup, MakeValue(mob.data, kValMobGroup)},
      {TurfAt(1, 0, 0), kPredefContents, MakeValue(1, kValTurfContents)},
      {obj, kPredefType, MakeValue(kTypeObj, kValObjType)},
      {mob, kPredefType, MakeValue(0, kValMobType)},
      {obj, kPredefParentType, MakeValue(kTypeMovable, kValObjType)},
      // A cleared flag word reads mouse_opacity and animate_movement 1.
      {obj, kPredefMouseOpacity, Num(1)}, {obj, kPredefAnimateMovement, Num(1)},
      {obj, kPredefGender, MakeValue(kPredefNeuter, kValText)},
      {mob, kPredefClient, kNullValue},
  };
  for (const Case& c : cases) {
    Value got = ReadBuiltinVar(c.owner, c.var);
    // On a mismatch the message gives the variable's id, then type and data of what was read,
    // since a view has no text to print.
    EXPECT_TRUE(ValuesEqual(c.want, got)) << c.var << ": " << (int)got.type << "/" << got.data;
  }
}

TEST_F(BuiltinVarsTest, ListsReadLenTypeAndDistinctVarsKeysWithoutErrors) {
  // Two lists are needed because the vars value is derived from the list's id; one list alone
  // could not show that the keys differ.
  Value a = MakeValue(AllocateList(3), kValList), b = MakeValue(AllocateList(0), kValList);
  EXPECT_EQ(3.0f, N(ReadBuiltinVar(a, kPredefLen)));
  EXPECT_TRUE(ValuesEqual(MakeValue(0, kValListType), ReadBuiltinVar(a, kPredefType)));
  Value va = ReadBuiltinVar(a, kPredefVars), vb = ReadBuiltinVar(b, kPredefVars);
  EXPECT_EQ(kValTextVars, va.type);
  EXPECT_NE(va.data, vb.data);
  // The "%2lx" pads the type to two characters, so the single digit f is preceded by a space,
  // which the + 1 skips. The list id follows the colon in hex; the decimal form built here is the
  // same for ids up to 9.
  EXPECT_EQ(std::string("f:") + std::to_string(a.data), GetStringText(va.data) + 1);   // "%2lx:%lx"
  EXPECT_TRUE(IsNullValue(ReadBuiltinVar(a, kPredefParentType)));
  // A name that is no built-in also reads as null on a list, and the check after it shows that
  // this is not reported as an error.
  EXPECT_TRUE(IsNullValue(ReadBuiltinVar(a, w.Text("anything"))));
  EXPECT_TRUE(Errors().empty());
  DecRefCount(a);
  DecRefCount(b);
}

// Covers both directions: a failed read must give null plus one error, and a failed write must
// give one error. The wording depends on the owner's kind and on why the access failed.
TEST_F(BuiltinVarsTest, ErrorTextsOfEveryOwnerKind) {
  Value image = MakeValue(w.NewImage(), kValImage);
  Value datum = MakeValue(w.NewDatum(), kValDatum);
  // The rows fall into three groups: owners that have no variables, variables that exist but may
  // not be read, and ids that belong to no object in this small world, such as 4000.
  struct Case {
    Value owner;
    uint32_t var;
    const char* error;
  } cases[] = {
      {kNullValue, kPredefName, "Cannot read null.name"},
      {Num(3), kPredefName, "Cannot read 3.name"},
      {TurfAt(0, 0, 0), kPredefPublic, "Cannot read from turf.public."},
      {Obj(), kPredefPublic, "Cannot read from obj.public."},
      {Mob(), kPredefPublic, "Cannot read from mob.public."},
      {MakeValue(w.NewArea(), kValArea), kPredefPublic, "Cannot read from area.public."},
      {image, kPredefPublic, "Cannot read from image.public."},
      {datum, kPredefPublic, "reading from non-readable variable"},
      {MakeValue(4000, kValObj), kPredefName, "QORVA Error: bad obj"},
      {MakeValue(4000, kValMob), kPredefName, "QORVA Error: bad mob"},
      {MakeValue(4000, kValArea), kPredefName, "QORVA Error: bad area"},
      {MakeValue(4000, kValDatum), kPredefName, "QORVA Error: bad datum"},
      {MakeValue(4000, kValImage), kPredefName, "QORVA Error: bad image"},
      {MakeTurfValue(100000), kPredefName, "QORVA Error: bad turf"},
      {MakeValue(7, kValClient), kPredefName, "QORVA Error: bad client"},
      {MakeValue(7, kValSavefile), kPredefName, "QORVA Error: bad savefile"},
      {MakeValue(60000, kValProc), kPredefName, "QORVA Error: bad proc"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(IsNullValue(ReadBuiltinVar(c.owner, c.var)));
    // Comparing the whole vector checks the count as well as the text, so a second error from the
    // same read would fail the row.
    EXPECT_EQ(std::vector<std::string>{c.error}, Errors());
  }
  // The owner named in a write error is not always the one a read error names: reading from the
  // number 3 reports "3.name", while writing to it reports "null.name". Atom variables are
  // reported under "atom" whatever the kind, as the turf row for x shows.
  struct WriteCase {
    Value owner;
    uint32_t var;
    Value value;
    const char* error;
  } writes[] = {
      {Obj(), kPredefGender, Text("robot"), "bad gender"},
      {Obj(), kPredefType, kNullValue, "Cannot write to atom.type."},
      {Obj(), kPredefVerbs, kNullValue, "Cannot write to atom.verbs."},
      {TurfAt(0, 0, 0), kPredefX, Num(2), "Cannot write to atom.x."},
      {Obj(), kPredefVars, kNullValue, "Cannot write to datum.vars."},
      {Mob(), kPredefGroup, kNullValue, "Cannot write to mob.group."},
      {datum, kPredefParentType, kNullValue, "Cannot write to datum.parent_type."},
      {MakeValue(AllocateList(0), kValList), kPredefName, kNullValue, "Cannot write to list.name."},
      {MakeValue(1, kValAppearance), kPredefName, kNullValue,
       "Images created at loc=null are not modifiable.  (Attempted to assign name.)"},
      {Num(3), kPredefName, kNullValue, "Cannot modify null.name."},
      {{kValWorld, {0, 0, 0}, 0}, kPredefCpu, Num(1), "Cannot write to world.cpu."},
      {MakeValue(4000, kValMob), kPredefName, kNullValue, "QORVA Error: bad mob"},
  };
  for (const WriteCase& c : writes) {
    WriteBuiltinVar(c.owner, c.var, c.value);
    EXPECT_EQ(std::vector<std::string>{c.error}, Errors()) << c.var;
  }
}

TEST_F(BuiltinVarsTest, VersionGatesTurnNewerNamesIntoUserVars) {
  Value obj = Obj();
  // Set directly in the record, so the value exists at both versions; only the gate decides
  // whether pixel_x reads as 7 or as an undefined user variable.
  GetObj(obj.data)->pixelX = 7;
  // Below its gate a name is an undefined user var (reported from 311 on), at the gate built in.
  struct Case {
    uint32_t var;
    uint32_t below, at;
    float builtIn;
  } cases[] = {
      {kPredefGlideSize, 489, 490, 0},
      {kPredefPixelX, 317, 318, 7},
      {kPredefInvisibility, 310, 311, 0},
      {kPredefMouseOverPointer, 305, 306, -999},   // the null pointer Value
  };
  // Each row reads the same variable of the same obj twice with only the version changed, so a
  // difference in the result can come from nothing but the gate.
  for (const Case& c : cases) {
    SetWorldFileVersion(c.below);
    Value got = ReadBuiltinVar(obj, c.var);
    EXPECT_TRUE(IsNullValue(got)) << c.var;
    std::vector<std::string> e = Errors();
    // Of the versions just below a gate, 489 and 317 expect one error for the undefined name,
    // while 310 and 305 expect silence.
    if (c.below >= 311) EXPECT_EQ(1u, e.size()) << c.var;
    else EXPECT_TRUE(e.empty()) << c.var;
    SetWorldFileVersion(c.at);
    EXPECT_EQ(c.builtIn, N(ReadBuiltinVar(obj, c.var))) << c.var;
    EXPECT_TRUE(Errors().empty()) << c.var;
  }
}

// Each row writes and then reads back what was stored, which may differ from what was written.
// Numbers are clamped to their field (luminosity 300 gives 127, dir 300 gives 255, pixel_y -40000
// gives -32767), flags become 0 or 1 (opacity 2 and density "yes" both give 1), and a ckey is
// reduced to lower case without spaces.
TEST_F(BuiltinVarsTest, WritersReadBack) {
  Value obj = Obj(), mob = Mob();
  // The rows share one obj and one mob and run in order, so a later row starts from what the
  // earlier ones left. That is how the name "sword" is there to be cleared by the number 4.
  struct Case {
    Value owner;
    uint32_t var;
    Value value, want;
  } cases[] = {
      {obj, kPredefName, Text("sword"), Text("sword")},
      {obj, kPredefName, Num(4), kNullValue},   // a non-text clears it
      {obj, kPredefDesc, Text("sharp"), Text("sharp")},
      {obj, kPredefLuminosity, Num(300), Num(127)},
      {obj, kPredefLuminosity, Num(-5), Num(-5)},
      {obj, kPredefOpacity, Num(2), Num(1)},
      {obj, kPredefDensity, Text("yes"), Num(1)},
      {obj, kPredefDensity, Num(0), Num(0)},
      {obj, kPredefVisibility, Num(0), Num(0)},
      {obj, kPredefGender, Text("female"), Text("female")},
      {obj, kPredefLayer, Num(4.5f), Num(4.5f)},
      {obj, kPredefMouseOpacity, Num(2), Num(2)},
      {obj, kPredefMouseOpacity, Num(0), Num(0)},
      {obj, kPredefAnimateMovement, Num(3), Num(3)},
      {obj, kPredefInvisibility, Num(1000), Num(127)},
      {obj, kPredefDir, Num(300), Num(255)},
      {obj, kPredefPixelY, Num(-40000), Num(-32767)},
      {obj, kPredefOverride, Num(1), Num(1)},
      {obj, kPredefTag, Text("blade"), Text("blade")},
      {mob, kPredefSight, Num(70000), Num(65535)},
      {mob, kPredefSeeInDark, Num(300), Num(255)},
      {mob, kPredefSeeInfrared, Num(1), Num(1)},
      {mob, kPredefKey, Text("Hero One"), Text("Hero One")},
      {mob, kPredefCkey, Text("Hero One"), Text("heroone")},
  };
  for (const Case& c : cases) {
    WriteBuiltinVar(c.owner, c.var, c.value);
    Value got = ReadBuiltinVar(c.owner, c.var);
    EXPECT_TRUE(ValuesEqual(c.want, got)) << c.var << ": " << Str(got) << " " << N(got);
  }
  EXPECT_TRUE(Errors().empty());
}

TEST_F(BuiltinVarsTest, MovableWritesPlaceDirectlyWithoutTheMoveProtocol) {
  Value mob = Mob(), obj = Obj();
  ASSERT_TRUE(SetObjLoc(obj.data, TurfAt(2, 2, 0)));
  ASSERT_TRUE(SetMobLoc(mob.data, obj));
  // Forget the calls recorded while the scene was set up, so that the check at the end sees only
  // those caused by the writes.
  w.procs.calls.clear();
  // x = 5 on a mob inside an obj: the other coordinates count as 1.
  WriteBuiltinVar(mob, kPredefX, Num(5));
  EXPECT_TRUE(ValuesEqual(TurfAt(4, 0, 0), GetMob(mob.data)->loc));
  // Now the mob is on the map, so x keeps its 5 and only y changes: (5, 3, 1) is TurfAt(4, 2, 0).
  WriteBuiltinVar(mob, kPredefY, Num(3));
  EXPECT_TRUE(ValuesEqual(TurfAt(4, 2, 0), GetMob(mob.data)->loc));
  // z = 0 leaves the map: null.
  WriteBuiltinVar(obj, kPredefZ, Num(0));
  EXPECT_TRUE(IsNullValue(GetObj(obj.data)->loc));
  WriteBuiltinVar(obj, kPredefLoc, TurfAt(1, 1, 0));
  EXPECT_TRUE(ValuesEqual(TurfAt(1, 1, 0), GetObj(obj.data)->loc));
  // loc takes a container as well as a turf, here a mob.
  WriteBuiltinVar(obj, kPredefLoc, mob);
  EXPECT_TRUE(ValuesEqual(mob, GetObj(obj.data)->loc));
  // A move through the protocol would call some of these procs; a plain write to a coordinate or
  // to loc must place the object without calling them.
  for (uint32_t name : {kPredefEnter, kPredefExit, kPredefEntered, kPredefExited, kPredefMove})
    EXPECT_TRUE(w.procs.CallsOf(name).empty()) << name;
  EXPECT_TRUE(Errors().empty());
}

// Grows a list from 2 to 5, then cuts it to 1 and to 0, so that both directions and the empty
// result are covered.
TEST_F(BuiltinVarsTest, ListLenResizesOrdinaryListsAndTagsAreKept) {
  Value list = MakeValue(AllocateList(2), kValList);
  WriteBuiltinVar(list, kPredefLen, Num(5));
  EXPECT_EQ(5u, ListValueLength(list));
  WriteBuiltinVar(list, kPredefLen, Num(1));
  EXPECT_EQ(1u, ListValueLength(list));
  WriteBuiltinVar(list, kPredefLen, Num(0));
  EXPECT_EQ(0u, ListValueLength(list));
  WriteBuiltinVar(list, kPredefTag, Text("bag"));
  EXPECT_EQ("bag", Str(ReadBuiltinVar(list, kPredefTag)));
  // Writing a mob's client to null does nothing.
  Value mob = Mob();
  // Null is also what the variable held before, so the empty error list below is what shows that
  // the write was accepted quietly.
  WriteBuiltinVar(mob, kPredefClient, kNullValue);
  EXPECT_TRUE(IsNullValue(ReadBuiltinVar(mob, kPredefClient)));
  EXPECT_TRUE(Errors().empty());
  WriteBuiltinVar(list, kPredefTag, kNullValue);
  DecRefCount(list);
}

// Writing a key can erase the mob whose proc is running. The write then has to stop that proc by
// throwing, since its src is gone. The test fakes the situation by giving the running proc an
// erased src beforehand.
TEST_F(BuiltinVarsTest, AKeyChangeThatErasedSrcEndsTheProcSilently) {
  Value mob = Mob();
  ProcInstance proc;
  proc.src = Value{kValErased, {0, 0, 0}, 0};
  ExecContext context;
  context.proc = &proc;
  // The write finds the running proc through this global. It points at a local variable, so it
  // must be null again before the test returns.
  Interp.currentContext = &context;
  // Starts at 0 so that a write that throws nothing is told apart from the expected payload of -1.
  int payload = 0;
  try {
    WriteBuiltinVar(mob, kPredefKey, Text("Someone"));
  } catch (const QZException& e) {
    payload = e.payload;
  }
  Interp.currentContext = nullptr;
  EXPECT_EQ(-1, payload);
  EXPECT_TRUE(Errors().empty());
  // With a live src the proc goes on.
  proc.src = mob;
  // Only src differs from the first half, so the missing exception comes from src being alive.
  Interp.currentContext = &context;
  EXPECT_NO_THROW(WriteBuiltinVar(mob, kPredefKey, Text("Other")));
  Interp.currentContext = nullptr;
}

TEST_F(BuiltinVarsTest, TheTableAgreesWithTheVarsListsAndTheSavedVars) {
  // Every built-in name a vars list shows is a built-in of that kind in the table.
  struct Owner {
    Value v;
    uint16_t kind;
  } owners[] = {{Obj(), kBvObj}, {Mob(), kBvMob}, {TurfAt(0, 0, 0), kBvTurf}, {MakeValue(w.NewArea(), kValArea), kBvArea}};
  for (const Owner& o : owners) {
    uint32_t list = AllocateList(0);
    // Fills the given list with the names the owner shows; the list belongs to the test and is
    // released at the end of each round.
    ASSERT_TRUE(CollectVarNames(o.v, list));
    ListRecord* l = GetList(list);
    // Without a lower bound the loop below would pass on an empty or nearly empty list without
    // having tested anything.
    ASSERT_GT(l->count, 10u);
    for (uint32_t i = 0; i < l->count; ++i) {
      uint32_t id = l->items[i].data;
      EXPECT_TRUE(IsBuiltinVarOf(id, o.kind)) << GetStringText(id) << " of kind " << o.kind;
    }
    DecRefCount(MakeValue(list, kValList));
  }
  // The saved-var test reads the table.
  std::set<uint32_t> saved;
  uint32_t n = 0;
  const BuiltinVarRow* rows = BuiltinVarRows(&n);
  for (uint32_t i = 0; i < n; ++i)
    if (rows[i].saved) saved.insert(rows[i].id);
  // The expected ids are written out instead of being taken from the table, so a changed saved
  // flag fails here and has to be confirmed by editing this set.
  std::set<uint32_t> want = {39, 40, 41, 42, 43, 44, 46, 47, 48, 58, 59, 60, 67, 68, 70, 73, 85, 98, 99,
                             115, 148, 149, 150, 151, 169, 179, 180, 181, 182, 183, 187, 188, 218, 221, 223,
                             224, 225, 235};
  EXPECT_EQ(want, saved);
  Value datum = MakeValue(w.NewDatum(), kValDatum);
  // Once the set is known to match, it serves as the reference for IsSavedVar over the predefined
  // names, except the one the condition leaves out. Ids missing from the set must answer false.
  for (uint32_t id = 0; id < kPredefinedNameCount; ++id)
    if (id != kPredefPixelStepSize) {
      EXPECT_EQ(saved.count(id) == 1, IsSavedVar(datum, id)) << id;
    }
}

}  // namespace

namespace {

// The result is a list of procs in the order they are first met, each associated with its number
// of pending instances. The queue gives 7, 3, 3 and the waits give 9, 7, so proc 7 keeps its first
// place and ends at 2, followed by 3 with 2 and 9 with 1.
TEST_F(BuiltinVarsTest, PendingProcsCountTheSleepQueueInQueueOrderThenTheWaits) {
  // Queue order is by due tick: proc 7 (1 tick) runs before proc 3 (3 and 5 ticks).
  ScheduleDelayedCall(3, 0, kNullValue, nullptr, 0, 5);
  ScheduleDelayedCall(7, 0, kNullValue, nullptr, 0, 1);
  ScheduleDelayedCall(3, 0, kNullValue, nullptr, 0, 3);
  auto* waiting = new ProcInstance;
  waiting->procId = 9;
  // One wait is added under a key reserved beforehand and the other without one, so both ways of
  // calling AddWaitEntry are counted. A result of 0xFFFF would mean that no entry was reserved.
  uint16_t key = ReserveWaitEntry(0xFFFF);
  ASSERT_NE(0xFFFF, key);
  AddWaitEntry(waiting, kWaitHubInfo, 4242, kNullValue, kNullValue, 0, key);
  auto* waitingToo = new ProcInstance;
  waitingToo->procId = 7;
  AddWaitEntry(waitingToo, kWaitHubInfo, 4243, kNullValue, kNullValue, 0);

  uint32_t list = CountPendingProcs();
  ListRecord* l = GetList(list);
  ASSERT_NE(nullptr, l);
  ASSERT_EQ(3u, l->count);
  std::vector<std::pair<uint32_t, float>> got;
  for (uint32_t i = 0; i < l->count; ++i) {
    ASSERT_EQ(kValProc, l->items[i].type);
    // The count is not an item of its own: it is the value stored under the proc, so the proc
    // itself serves as the index.
    Value n = ListReadIndexed(MakeValue(list, kValList), l->items[i]);
    got.emplace_back(l->items[i].data, ValueNumber(n));
  }
  std::vector<std::pair<uint32_t, float>> want = {{7, 2.0f}, {3, 2.0f}, {9, 1.0f}};
  EXPECT_EQ(want, got);
  DecRefCount(MakeValue(list, kValList));
  // Both sources have to be emptied, as entries left in either one would still be counted below.
  ReleaseAllWaits();
  ReleaseSleepQueue();
  // Nothing pending: an empty list.
  list = CountPendingProcs();
  // With nothing pending the result is still an existing list that the caller releases, not null.
  ASSERT_NE(nullptr, GetList(list));
  EXPECT_EQ(0u, GetList(list)->count);
  DecRefCount(MakeValue(list, kValList));
}

}  // namespace
