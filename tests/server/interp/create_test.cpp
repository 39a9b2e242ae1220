// new, del, the list constructors, locate and the value tests on compiled procs; the temporary
// list and the in test's unknown kind in assembled code.
#include <gtest/gtest.h>

#include "libvorn/builder/predef.h"
#include "libvorn/server/world/creation.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/wtables.h"
#include "tests/server/interp/compiled_testhelp.h"
#include "tests/server/interp/interp_testvalues.h"
#include "tests/testlib/recording_debugio.h"

namespace vorntest {
namespace {

const char* kCreateWorld = R"(proc/paths()
	. = list("/obj/sword", "/area/a")
proc/make(t)
	. = new t()
proc/makeat(t, l)
	. = new t(l)
proc/make2(t, a, b)
	. = new t(a, b)
proc/deltext()
	var/t = "txt"
	del t
proc/delit(x)
	del x
	. = "after"
proc/loc3(x, y, z)
	. = locate(x, y, z)
proc/nul(v)
	. = isnull(v)
proc/num(v)
	. = isnum(v)
proc/txt(v)
	. = istext(v)
proc/typed(v, t)
	. = istype(v, t)
proc/readsf(f)
	var/x
	f >> x
	. = x
proc/inrange(x, a, b)
	. = (x in a to b)
)";

class CreateTest : public CompiledFixture {
protected:
  Value Call(const char* proc, std::vector<Value> args = {}) {
    return world->Run(ProcAt(std::string("/proc/") + proc), args);
  }
  std::string Outcome(const char* proc, std::vector<Value> args = {}) {
    return vorntest::Outcome(*world, Call(proc, args));
  }
};

TEST_F(CreateTest, NewOfTypesTextsFilesAndLists) {
  Load(kCreateWorld);
  uint16_t sword = world->AddType("/obj/sword", kTypeObj);
  Value made = Call("make", {Text("/obj/sword")});
  ASSERT_EQ(kValObj, made.type);
  EXPECT_EQ(sword, GetObj(made.data)->type);
  auto news = world->procs.CallsOf(kPredefNew);
  ASSERT_EQ(1u, news.size());
  EXPECT_TRUE(ValuesEqual(made, news[0].src));
  DecRefCount(made);
  world->procs.calls.clear();

  EXPECT_EQ("error: Cannot create objects of type null.", Outcome("make", {Text("/nothing")}));
  // file(x) in assembly: the generator's type value of code 39, the argument, new 1.
  QzAsm file;
  file.Constant(MakeValue(0, kValFile)).Op("push_var", {qzref::kArgument, 0}).Op("new", {1}).Op("return").Op("end");
  AsmProc shape;
  shape.args = 1;
  uint16_t fileProc = InstallProc(file.Code(), shape);
  EXPECT_EQ("error: invalid filename", vorntest::Outcome(*world, world->Run(fileProc, {Num(5)})));
  Value f = world->Run(fileProc, {Text("notes.txt")});
  EXPECT_EQ(kValFile, f.type);
  EXPECT_STREQ("notes.txt", GetStringText(f.data));
  DecRefCount(f);

  const Value listType = MakeValue(0, kValListType);
  Value outer = Call("make2", {listType, Num(2), Num(3)});
  ASSERT_EQ(kValList, outer.type);
  ListRecord* list = GetList(outer.data);
  ASSERT_EQ(2u, list->count);
  for (uint32_t i = 0; i < 2; ++i) {
    ASSERT_EQ(kValList, list->items[i].type);
    EXPECT_EQ(3u, GetList(list->items[i].data)->count);
  }
  DecRefCount(outer);
  struct Row {
    float n;
    const char* expect;
  } sizes[] = {{-5, "0"}, {0, "0"}, {3.9f, "3"}, {16777216, "error: Out of memory!"}};
  for (const Row& row : sizes) {
    Value r = Call("makeat", {listType, Num(row.n)});
    std::string got = r.type == kValList ? std::to_string(GetList(r.data)->count) : vorntest::Outcome(*world, r);
    if (r.type == kValList) {
      world->TakeLog();
      DecRefCount(r);
    }
    EXPECT_EQ(row.expect, got) << row.n;
  }
  // The list constructors made no New calls.
  EXPECT_TRUE(world->procs.CallsOf(kPredefNew).empty());
}

TEST_F(CreateTest, AreaOfAnExistingTypeOnlyTakesTheTurf) {
  Load(kCreateWorld);
  uint16_t type = world->AddType("/area/a", kTypeArea);
  Value turf = MakeTurfValue(3);
  ASSERT_TRUE(AddTurfToAreaOfType(kNullValue, type, turf));
  Value r = Call("makeat", {Text("/area/a"), turf});
  EXPECT_EQ(kValAreaType, r.type);
  EXPECT_EQ(type, r.data);
  EXPECT_TRUE(world->procs.CallsOf(kPredefNew).empty());
  EXPECT_EQ("", world->TakeLog());
}

TEST_F(CreateTest, DelOfTextsAndLastReferences) {
  Load(kCreateWorld);
  RecordingDebugIO io;
  EXPECT_EQ("error: bad del", Outcome("deltext"));
  EXPECT_TRUE(io.Saw("BUG: Del(ref type=6)"));
  uint32_t id = AllocateList(1);
  EXPECT_EQ("\"after\"", Outcome("delit", {MakeValue(id, kValList)}));
  EXPECT_EQ(nullptr, GetList(id));
}

TEST_F(CreateTest, LocateAndValueTests) {
  Load(kCreateWorld);
  Value file = MakeValue(AddString("a.txt"), kValFile);
  IncRefCount(file);
  Value objType = MakeValue(kTypeObj, kValObjType);
  Value obj = MakeValue(world->NewObj(), kValObj);
  IncRefCount(obj);
  struct Row {
    const char* proc;
    std::vector<Value> args;
    const char* expect;
  } rows[] = {
      {"loc3", {Num(0), Num(1), Num(1)}, "null"},
      {"loc3", {Num(11), Num(1), Num(1)}, "null"},
      {"loc3", {Num(2), Num(1), Num(1)}, "1:1"},
      {"nul", {Num(0)}, "0"},
      {"nul", {kNullValue}, "1"},
      {"num", {kNullValue}, "0"},
      {"txt", {file}, "0"},
      {"txt", {Text("")}, "1"},
      {"typed", {objType, objType}, "0"},
      {"typed", {obj, objType}, "1"},
      {"readsf", {Num(5)}, "error: bad input src"},
      {"inrange", {Num(3), Num(1), Num(5)}, "1"},
      {"inrange", {Text("x"), Num(0), Num(5)}, "1"},
      {"inrange", {Text("x"), Num(1), Num(5)}, "0"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.expect, Outcome(row.proc, row.args)) << row.proc;
}

TEST(TempListTest, ASecondTemporaryListReplacesTheFirst) {
  InterpWorld world;
  QzAsm code;
  code.Op("push_number", {1}).Op("push_number", {2}).Op("temp_list", {2}).Op("assign", {qzref::kLocal, 0});
  code.Op("push_number", {3}).Op("temp_list", {1}).Op("pop").Op("push_var", {qzref::kLocal, 0}).Op("return").Op("end");
  AsmProc shape;
  shape.locals = 1;
  Value r = world.RunAsm(code, shape);
  ASSERT_EQ(kValList, r.type) << world.TakeLog();
  EXPECT_EQ(0u, r.data);
  ListRecord* list = GetList(0);
  ASSERT_EQ(1u, list->count);
  EXPECT_EQ(3.0f, ValueNumber(list->items[0]));
  DecRefCount(r);
}

}  // namespace
}  // namespace vorntest
