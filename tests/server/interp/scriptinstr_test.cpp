// The script instructions on compiled procs: eval of QZS text, script objects that load, save
// and compile QZS, with the live heap objects counted.
#include <gtest/gtest.h>

#include <string>

#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/refobject.h"
#include "tests/server/interp/compiled_testhelp.h"
#include "tests/server/interp/interp_testvalues.h"

namespace vorntest {
namespace {

// Evaluates script text and drives script objects through compiled procs, then checks results,
// error texts and the number of heap objects left over. Each proc keeps its script objects in
// local variables, so they should be released when it ends. Call turns a result or a runtime error
// into one text, and the test searches that text where only part of the message matters.
const char* kScriptWorld = R"(proc/sum()
	. = eval("1+2")
proc/runtext(t)
	. = eval(t)
proc/load(t)
	var/s = _qzs_new_kernel()
	. = _qzs_parse(s, t)
proc/roundtrip(t)
	var/s = _qzs_new_kernel()
	_qzs_parse(s, t)
	. = _qzs_export_text(s, null)
proc/prepare(t)
	var/s = _qzs_new_kernel()
	. = _qzs_prepare(s, t)
proc/prepared(t)
	var/s = _qzs_new_kernel()
	var/p = _qzs_prepare(s, t)
	. = eval(p)
proc/saveproc(t)
	var/s = _qzs_new_kernel()
	var/p = _qzs_prepare(s, t)
	. = _qzs_export_text(p, null)
)";

class ScriptInstrTest : public CompiledFixture {
protected:
  std::string Call(const char* proc, std::vector<Value> args = {}) {
    return Outcome(*world, world->Run(ProcAt(std::string("/proc/") + proc), args));
  }
};

TEST_F(ScriptInstrTest, EvalAndScriptObjects) {
  Load(kScriptWorld);
  // Counted before the first script object exists. The same count at the end shows that the procs
  // released their objects, on the failing paths too.
  uint32_t live = LiveRefObjectCount();
  EXPECT_EQ("3", Call("sum"));
  EXPECT_EQ("\"ab\"", Call("runtext", {Text("\"a\" + \"b\"")}));
  EXPECT_EQ("null", Call("load", {Text("/a = 5\n/b = \"x\"\n")}));
  EXPECT_NE(std::string::npos, Call("load", {Text("\n}")}).find("syntax error"));
  EXPECT_NE(std::string::npos, Call("load", {Text("#include \"/etc/hostname\"\n/a = 1\n")}).find("unable to open"));
  std::string saved = Call("roundtrip", {Text("/a = 5\n")});
  EXPECT_NE(std::string::npos, saved.find("a = 5")) << saved;
  // Each number must come back from the export as it was written; 123456789.25 has more digits
  // than a float can hold.
  for (const char* number : {"0.1", "123456789.25", "1e+30"}) {
    std::string text = std::string("/n = ") + number + "\n";
    std::string out = Call("roundtrip", {Text(text.c_str())});
    EXPECT_NE(std::string::npos, out.find(number)) << out;
  }
  EXPECT_EQ("7", Call("prepared", {Text("3 + 4")}));
  // Exporting a prepared script, rather than the object it was prepared on, gives null and no
  // error.
  EXPECT_EQ("null", Call("saveproc", {Text("3 + 4")}));
  // Bad source: the error text from _qzs_prepare, a runtime error from eval ('%' as is).
  std::string text = Call("prepare", {Text("1 +* 100%d")});
  ASSERT_EQ('"', text[0]) << text;
  // Run directly and not through Call, because the log itself is examined here and Call would have
  // emptied it.
  Value r = world->Run(ProcAt("/proc/runtext"), {Text("1 +* 100%d")});
  std::string log = world->TakeLog();
  EXPECT_EQ(0u, log.rfind("runtime error: ", 0)) << log;
  // The text starts with the quote that Outcome adds, so the ten characters after it are the start
  // of the message, which eval's error must contain.
  EXPECT_NE(std::string::npos, log.find(text.substr(1, 10))) << log;
  DecRefCount(r);
  EXPECT_EQ(live, LiveRefObjectCount());
}

}  // namespace
}  // namespace vorntest
