// call() into a native library built with the tests and placed in a temporary system bin
// folder, call() of a proc by name, the supervisor's say over libraries, fcopy_rsc and the
// shell-allowed answer.
#include <gtest/gtest.h>

#include <string>

#include "libvorn/server/interp/erasure.h"
#include "libvorn/server/interp/extcall.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/world/loader.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/server/interp/compiled_testhelp.h"
#include "tests/server/session/serverhost.h"
#include "tests/testlib/qorvahome.h"

namespace vorntest {
namespace {

// Compiles a few one-line wrapper procs and runs them through the interpreter, then checks the
// returned value, the logged error text, the number of library opens and the questions put to a
// host. Each test loads this world first, since procs are looked up by path. The fixture swaps the
// library-opening hook for a counting one and empties the library table around each test. The open
// counter, the safety level and the installed interpreter hooks are process-wide, so they are
// reset between tests.
const char* kCallWorld = R"(proc/ext(l, f, a, b)
	. = call(l, f)(a, b)
proc/extlist(l, f, L)
	. = call(l, f)(arglist(L))
proc/byname(o, n, a)
	. = call(o, n)(a)
proc/rsc(f)
	. = fcopy_rsc(f)
proc/shellok()
	. = shell()
)";

int Loads = 0;
// Counts before opening, so a failed attempt counts as well; that is how the tests tell a
// remembered failure from a second try.
void* CountingOpen(const char* path) {
  ++Loads;
  return DlOpen(path);
}

class CountingServer : public sessiontest::RecordingServer {
public:
  CountingServer() { answer = true; }
  // Clears the context before the base destructor runs, because the world context belongs to the
  // fixture and is still needed after the host is gone.
  ~CountingServer() override { context = nullptr; }
};

class ExtCallTest : public CompiledFixture {
protected:
  void SetUp() override {
    CompiledFixture::SetUp();
    Loads = 0;
    OpenSharedLibrary = CountingOpen;
    RunCommand("mkdir -p '" + home.sys.path() + "/bin' && cp '" VORN_EXTCALL_TESTLIB "' '" + home.sys.path() + "/bin/ext.so'");
    // Starts with no library loaded, so the first call in a test has to go through CountingOpen.
    ReleaseExternalLibraries();
  }
  void TearDown() override {
    ReleaseExternalLibraries();
    OpenSharedLibrary = DlOpen;
    Life().safety = kSafetyUndecided;
    CompiledFixture::TearDown();
  }
  // Keeps the result in kept, so its reference is dropped only in the fixture's destructor, which
  // runs after TearDown. The caller can read the value freely and must not release it.
  Value Call(const char* proc, std::vector<Value> args) {
    Value r = world->Run(ProcAt(std::string("/proc/") + proc), std::move(args));
    kept.push_back(r);
    return r;
  }
  ~ExtCallTest() override {
    for (Value& v : kept) DecRefCount(v);
  }
  // Takes a reference, so the string outlives the plain Value copies in rows and argument vectors.
  static Value Text(const std::string& s) {
    Value v = MakeValue(AddString(s.c_str()), kValText);
    IncRefCount(v);
    return v;
  }
  QorvaHome home;
  std::vector<Value> kept;
};

std::string TextOf(const Value& v) { return v.type == kValText ? GetStringText(v.data) : "<none>"; }

TEST_F(ExtCallTest, BinFolderLibrariesTakeTextArguments) {
  Load(kCallWorld);
  // The joined text starts with the argument count. The number 5 therefore shows up in "2|x|" as
  // an empty text that still counts as an argument. A leading @ on the function name does not
  // change the result, and an empty library or function name gives null.
  struct Row {
    const char* library;
    const char* function;
    Value a, b;
    const char* expect;   // null: a null result
  } rows[] = {
      {"ext.so", "join", Text("x"), MakeFloatValue(5), "2|x|"},
      {"ext.so", "@join", Text("y"), Text("z"), "2|y|z"},
      {"ext.so", "nothing", kNullValue, kNullValue, nullptr},
      {"", "join", Text("x"), Text("y"), nullptr},
      {"ext.so", "", Text("x"), Text("y"), nullptr},
  };
  for (const Row& row : rows) {
    Value r = Call("ext", {Text(row.library), Text(row.function), row.a, row.b});
    if (row.expect) EXPECT_EQ(row.expect, TextOf(r)) << row.function;
    else EXPECT_EQ(kValNull, r.type) << row.library << "/" << row.function;
  }
  // Item 1 is left unset and must still take its place as an empty text: three items give
  // "3|p||q".
  uint32_t list = AllocateList(3);
  AssignValue(&GetList(list)->items[0], Text("p"));
  AssignValue(&GetList(list)->items[2], Text("q"));
  EXPECT_EQ("3|p||q", TextOf(Call("extlist", {Text("ext.so"), Text("join"), MakeValue(list, kValList)})));
  // Five rows and the list call share one open, so the loaded library is reused and the empty
  // library name never gets as far as the hook.
  EXPECT_EQ(1, Loads);
  EXPECT_EQ("", world->TakeLog());
  Call("ext", {Text("ext.so"), Text("absent"), kNullValue, kNullValue});
  EXPECT_NE(std::string::npos, world->TakeLog().find("absent"));
}

TEST_F(ExtCallTest, AFailedLoadIsReportedEachTimeAndTriedOnce) {
  Load(kCallWorld);
  std::string missing = home.sys.path() + "/nowhere/lib.so";
  for (int i = 0; i < 2; ++i) {
    Call("ext", {Text(missing), Text("join"), kNullValue, kNullValue});
    // A find result of 0 means the log begins with this message, on the second pass too, although
    // the hook is not called again.
    EXPECT_EQ(0u, world->TakeLog().find("runtime error: Unable to load library " + missing + "\n")) << i;
  }
  EXPECT_EQ(1, Loads);
  // The world's shutdown empties the table: the next run tries again.
  ReleaseAllProcs();
  Call("ext", {Text(missing), Text("join"), kNullValue, kNullValue});
  EXPECT_EQ(2, Loads);
}

TEST_F(ExtCallTest, AnUntrustedWorldAsksOncePerLibrary) {
  Load(kCallWorld);
  CountingServer host;
  std::string lib = home.sys.path() + "/bin/ext.so";   // a path, not a bin-folder name
  EXPECT_EQ("2|a|", TextOf(Call("ext", {Text(lib), Text("join"), Text("a"), kNullValue})));
  // The second call must rely on the first answer: the host still holds a single question
  // afterwards.
  EXPECT_EQ("2|a|", TextOf(Call("ext", {Text(lib), Text("join"), Text("a"), kNullValue})));
  ASSERT_EQ(1u, host.questions.size());
  EXPECT_EQ("Safe Mode: Allow access to library '" + lib + "'?", host.questions[0]);
  host.answer = false;
  // A new path is needed because the first one is already granted and would not be asked about
  // again. The file really exists, so the error comes from the refusal and not from a failed load.
  std::string other = lib + ".copy";
  RunCommand("cp '" + lib + "' '" + other + "'");
  Call("ext", {Text(other), Text("join"), kNullValue, kNullValue});
  EXPECT_NE(std::string::npos, world->TakeLog().find("runtime error: Safety violation: tried to use external call()\n"));
  // Still the one open of the granted library: a refusal stops the call before the hook.
  EXPECT_EQ(1, Loads);
}

TEST_F(ExtCallTest, CallByNameOnAnObjectKeepsTheCallersUsr) {
  Load(kCallWorld);
  Value obj = MakeValue(world->NewObj(), kValObj);
  uint32_t greet = AddString("greet");
  // Doubles a single argument, so 21 gives 42; another argument count gives -1, which would fail
  // the comparison below.
  world->procs.byName[greet] = [](const ProcHooks::Call& call) {
    return MakeFloatValue(call.args.size() == 1 ? ValueNumber(call.args[0]) * 2 : -1);
  };
  // A global pointer into this test's world, so it has to be cleared again before that world goes
  // away.
  InstalledInterpHooks = &world->procs;
  Value usr = MakeValue(world->NewMob(), kValMob);
  IncRefCount(usr);
  IncRefCount(obj);
  Value r = world->Run(ProcAt("/proc/byname"), {obj, Text("greet"), MakeFloatValue(21)}, usr);
  EXPECT_TRUE(ValuesEqual(MakeFloatValue(42), r));
  std::vector<ProcHooks::Call> calls = world->procs.CallsOf(greet);
  ASSERT_EQ(1u, calls.size());
  EXPECT_TRUE(ValuesEqual(usr, calls[0].usr));
  EXPECT_TRUE(ValuesEqual(obj, calls[0].src));

  // The path forms: 181 with arguments and 204 with an argument list, as call brackets.
  uint32_t list = AllocateList(1);
  AssignValue(&GetList(list)->items[0], MakeFloatValue(5));
  for (const char* op : {"call_path", "call_path_list"}) {
    QzAsm code;
    // The operands go on the stack as object, proc name, then the argument or the list.
    code.Op("push_var", {qzref::kArgument, 0}).Constant(Text("greet")).Op("push_var", {qzref::kArgument, 1});
    // "call_path" is nine characters long, so index 9 is its terminator, while in "call_path_list"
    // it is the second underscore. Only the plain form carries an argument count.
    if (op[9] == '_') code.Op(op);
    else code.Op(op, {1});
    code.Op("return").Op("end");
    AsmProc shape;
    shape.args = 2;
    Value arg = op[9] == '_' ? MakeValue(list, kValList) : MakeFloatValue(4);
    Value got = world->Run(InstallProc(code.Code(), shape), {obj, arg}, usr);
    calls = world->procs.CallsOf(greet);
    // The earlier byname run already recorded one call, hence 2 after the first form and 3 after
    // the second.
    ASSERT_EQ(op[9] == '_' ? 3u : 2u, calls.size()) << op;
    EXPECT_TRUE(ValuesEqual(arg, calls.back().args.at(0))) << op;
    // The list form passes the list itself as the first argument, not its 5, so only the plain
    // form has a number to double: 4 gives 8.
    if (op[9] != '_') {
      EXPECT_TRUE(ValuesEqual(MakeFloatValue(8), got));
    }
    EXPECT_TRUE(ValuesEqual(usr, calls.back().usr));
  }
  InstalledInterpHooks = nullptr;
  DecRefCount(usr);
}

TEST_F(ExtCallTest, ResourcesOfFilesAndTheShellAnswer) {
  Load(kCallWorld);
  WorldResources* rs = EnsureWorldResources();
  TempDir dir;
  ASSERT_TRUE(rs->OpenMainCache(dir.Sub("world.rsc").c_str(), 0));
  std::string file = dir.Write("tune.wav", "RIFF....");
  Life().safety = kSafetyTrusted;
  Value r = Call("rsc", {Text(file)});
  ASSERT_EQ(kValResource, r.type);
  // A value that is already a resource comes back unchanged.
  EXPECT_TRUE(ValuesEqual(r, Call("rsc", {r})));
  EXPECT_TRUE(ValuesEqual(MakeFloatValue(1), Call("shellok", {})));
  CountingServer host;
  host.answer = false;
  Life().safety = kSafetySafe;
  // A refused file gives null, while a refused shell gives the number 0.
  EXPECT_EQ(kValNull, Call("rsc", {Text(file)}).type);
  EXPECT_TRUE(ValuesEqual(MakeFloatValue(0), Call("shellok", {})));
  // The refusal is not remembered for the shell: the same call gives 1 once the host says yes.
  host.answer = true;
  EXPECT_TRUE(ValuesEqual(MakeFloatValue(1), Call("shellok", {})));
}

}  // namespace
}  // namespace vorntest
