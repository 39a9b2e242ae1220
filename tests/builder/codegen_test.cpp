// The code generator on real source: golden code per construct, compiled through a test builder
// with the whole front end and resolution, every compiled proc of an error-free build passing the
// stack verifier (the harness checks it).
#include <gtest/gtest.h>

#include <string>

#include "libvorn/builder/codebuf.h"
#include "libvorn/builder/lookup.h"
#include "libvorn/builder/words.h"
#include "libvorn/builder/worldflags.h"
#include "tests/builder/codegen_testhelp.h"

namespace vorntest {
namespace {

// One table row, compared for exact equality throughout, so a shifted offset, a reworded message
// or one extra warning fails it. The number that opens each listing line is the word offset of
// that instruction, and the gap to the next offset is its width: with push_number at 0 and assign
// at 2, push_number takes two words.
struct Snippet {
  const char* body;     // lines of the proc /obj/thing/proc/t(a, b)
  const char* listing;  // its code
  // An empty string demands complete silence, warnings included.
  const char* messages; // the builder's error output
};

// Runs the tables of snippets. Check takes the rows in turn, Body wraps each one in the same small
// world and compiles it, and the row is then judged by the listing and by what the builder
// printed. Tests that need other types or several procs skip Body and pass their own source to
// Build.
class CodegenTest : public CodegenFixture {
protected:
  // Compiles body as the proc /obj/thing/proc/t(a, b), each line indented into it, and answers
  // its listing.
  std::string Body(const std::string& body) {
    std::string src =
        "proc/g(x)\n\treturn x\nobj/thing\n\tvar/v\n\tvar/list/L\n\tproc/f(p, q)\n\t\treturn p\n\tproc/t(a, b)\n";
    size_t start = 0;
    // The test is <= so that the piece after the last newline is added too, and an empty body
    // still gives one blank indented line. For "a\nb", of size 3, the pieces start at 0 and 2; the
    // second finds no newline, end becomes 3, start becomes 4 and the loop stops.
    while (start <= body.size()) {
      size_t end = body.find('\n', start);
      if (end == std::string::npos) end = body.size();
      // The two tabs put every line inside t, which itself sits one tab deep in obj/thing.
      src += "\t\t" + body.substr(start, end - start) + "\n";
      start = end + 1;
    }
    Build(src);
    return Listing("/obj/thing/proc/t");
  }

  // Every row gets a world of its own: the fixture is torn down and set up again after each, so
  // types, strings and proc numbers of one snippet cannot leak into the listing of the next. This
  // also runs after the last row, which leaves a live fixture for the TearDown that the test
  // framework calls at the end.
  void Check(const Snippet* cases, size_t count) {
    for (size_t i = 0; i < count; i++) {
      // Names the failing row by its source, since all rows fail at the same two expectations.
      SCOPED_TRACE(cases[i].body);
      // Drops whatever was captured before this point, so that err holds only what this row's
      // build prints.
      builder.ClearCapture();
      // Body does the compiling inside this expectation, so the check of err has to come after it.
      // Both are EXPECT and not ASSERT: a mismatch must not skip the fixture reset or the
      // remaining rows.
      EXPECT_EQ(Body(cases[i].body), cases[i].listing);
      EXPECT_EQ(builder.err, cases[i].messages);
      TearDown();
      SetUp();
    }
  }
};
// Constants as 80 or 96 words, variable references and member calls.
const Snippet kConstantsAndReferences[] = {
    {"a = 7",
     "0  push_number 7\n2  assign arg[0]\n5  end\n",
     ""},
    {"a = 65535",
     "0  push_number 65535\n2  assign arg[0]\n5  end\n",
     ""},
    {"a = 65536",
     "0  push_const 65536\n4  assign arg[0]\n7  end\n",
     ""},
    {"a = -1",
     "0  push_const -1\n4  assign arg[0]\n7  end\n",
     ""},
    {"a = 0.5",
     "0  push_const 0.5\n4  assign arg[0]\n7  end\n",
     ""},
    {"a = null",
     "0  push_const t0:0x0\n3  assign arg[0]\n6  end\n",
     ""},
    {"a = \"k\"",
     "0  push_const 'k'\n3  assign arg[0]\n6  end\n",
     ""},
    {"a = /obj/thing",
     "0  push_const t9:0x1\n3  assign arg[0]\n6  end\n",
     ""},
    {"src.loc.x = 1",
     "0  push_number 1\n2  assign src.'loc'.'x'\n8  end\n",
     ""},
    {"src.f(1, 2)",
     "0  push_number 1\n2  push_number 2\n4  call_stmt src.proc 'f'(2) skip 81\n11  end\n",
     ""},
    {"a = src.f(1, 2)",
     "0  push_number 1\n2  push_number 2\n4  call src.proc 'f'(2)\n10  assign arg[0]\n13  end\n",
     ""},
    {"src.f(arglist(L))",
     "0  push_var src.'L'\n4  call_stmt src.proc 'f'(arglist) skip 81\n11  end\n",
     ""},
    {"a = L[b]",
     "0  push_var src.'L'\n4  push_var arg[1]\n7  index\n8  assign arg[0]\n11  end\n",
     ""},
};

// The widths show which form a constant takes. Whole numbers from 0 to 65535 fit the one-word
// operand of push_number, so assign follows at 2; 65536, -1 and 0.5 need push_const with a number,
// so assign follows at 4; null, texts and types take three words. A call used as a statement is
// one word longer than the same call used as a value (4 to 11 against 4 to 10), because it also
// carries a skip word.
TEST_F(CodegenTest, ConstantsAndReferences) { Check(kConstantsAndReferences, sizeof kConstantsAndReferences / sizeof kConstantsAndReferences[0]); }

// Operators fold a whole-constant expression or a leading run of constants; later constants and identities stay, expression arrays never fold.
const Snippet kFoldedOperators[] = {
    {"a = 1 + 2",
     "0  push_number 3\n2  assign arg[0]\n5  end\n",
     ""},
    {"a = \"a\" + \"b\"",
     "0  push_const 'ab'\n3  assign arg[0]\n6  end\n",
     ""},
    {"a = b + 1 + a",
     "0  push_var arg[1]\n3  push_number 1\n5  add\n6  push_var arg[0]\n9  add\n10  assign arg[0]\n13  end\n",
     ""},
    {"a = 1 + 2 + b",
     "0  push_number 3\n2  push_var arg[1]\n5  add\n6  assign arg[0]\n9  end\n",
     ""},
    {"a = b | 0",
     "0  push_var arg[1]\n3  push_number 0\n5  bit_or\n6  assign arg[0]\n9  end\n",
     ""},
    {"a = b & 255",
     "0  push_var arg[1]\n3  push_number 255\n5  bit_and\n6  assign arg[0]\n9  end\n",
     ""},
    {"a = 2 * 3 * b * 2",
     "0  push_number 6\n2  push_var arg[1]\n5  multiply\n6  push_number 2\n8  multiply\n9  assign arg[0]\n12  end\n",
     ""},
    {"a = 1 << 16",
     "0  push_const 65536\n4  assign arg[0]\n7  end\n",
     ""},
    {"a = 65535 << 16",
     "0  push_const -65536\n4  assign arg[0]\n7  end\n",
     ""},
    {"a = 7 % 3",
     "0  push_number 1\n2  assign arg[0]\n5  end\n",
     ""},
    {"a = ~0",
     "0  push_number 65535\n2  assign arg[0]\n5  end\n",
     ""},
    {"a = -(3)",
     "0  push_const -3\n4  assign arg[0]\n7  end\n",
     ""},
    {"a = 8 - 2 - 1",
     "0  push_number 5\n2  assign arg[0]\n5  end\n",
     ""},
    {"a = 9 / 3",
     "0  push_number 3\n2  assign arg[0]\n5  end\n",
     ""},
    {"a = !0",
     "0  push_number 1\n2  assign arg[0]\n5  end\n",
     ""},
    {"a = !b",
     "0  push_var arg[1]\n3  not\n4  assign arg[0]\n7  end\n",
     ""},
    {"a = !new /obj",
     "0  push_const t9:0x0\n3  new 0\n5  not\n6  assign arg[0]\n9  end\n",
     ""},
    {"a = b && 1 && a",
     "0  push_var arg[1]\n3  and_jump @8\n5  push_var arg[0]\n8  assign arg[0]\n11  end\n",
     ""},
    {"a = 0 && b",
     "0  push_number 0\n2  assign arg[0]\n5  end\n",
     ""},
    {"a = b || 0 || a",
     "0  push_var arg[1]\n3  or_jump @8\n5  push_var arg[0]\n8  assign arg[0]\n11  end\n",
     ""},
    {"a = b ? 1 : 2",
     "0  push_var arg[1]\n3  test\n4  jump_if_false @10\n6  push_number 1\n8  jump @12\n10  push_number 2\n12  assign arg[0]\n15  end\n",
     ""},
    {"a = 1 ? b : 2",
     "0  push_var arg[1]\n3  assign arg[0]\n6  end\n",
     ""},
    {"a = b ** 2",
     "0  push_var arg[1]\n3  push_number 2\n5  power\n6  assign arg[0]\n9  end\n",
     ""},
    {"a = (b in 1 to 3)",
     "0  push_number 1\n2  push_number 3\n4  push_var arg[1]\n7  in_test 11\n9  push_test\n10  assign arg[0]\n13  end\n",
     ""},
    {"a = (b in L)",
     "0  push_var src.'L'\n4  push_var arg[1]\n7  in_test 5\n9  push_test\n10  assign arg[0]\n13  end\n",
     ""},
};

// Folding runs from the left and stops at the first operand that is not constant: 2 * 3 * b * 2
// becomes 6 * b * 2, while b + 1 + a is left alone. Folded shifts wrap to a signed 32-bit result,
// so 65535 << 16 gives -65536, and ~0 stays within 16 bits as 65535. Logic drops what cannot
// matter: 0 && b never reads b, b && 1 && a skips the 1, and 1 ? b : 2 emits only b. A new is no
// constant, so !new /obj is computed at run time.
TEST_F(CodegenTest, FoldedOperators) { Check(kFoldedOperators, sizeof kFoldedOperators / sizeof kFoldedOperators[0]); }

// Every statement form's code shape.
const Snippet kStatementForms[] = {
    {"if (a == b) a = 1\nelse\n\ta = 2",
     "0  push_var arg[0]\n3  push_var arg[1]\n6  case_test\n7  pop\n8  jump_if_false @17\n10  push_number 1\n12  assign arg[0]\n15  jump @22\n17  push_number 2\n19  assign arg[0]\n22  end\n",
     ""},
    {"if (1)\n\ta = 1\nelse\n\ta = 2",
     "0  push_number 1\n2  assign arg[0]\n5  end\n",
     ""},
    {"if (0)\n\ta = 1",
     "0  end\n",
     ""},
    {"if (new /obj)\n\ta = 1",
     "0  push_const t9:0x0\n3  new 0\n5  test\n6  jump_if_false @13\n8  push_number 1\n10  assign arg[0]\n13  end\n",
     ""},
    {"while (a)\n\ta--",
     "0  push_var arg[0]\n3  test\n4  jump_if_false @11\n6  dec arg[0]\n9  loop_jump @0\n11  end\n",
     ""},
    {"do\n\ta++\nwhile (a < 3)",
     "0  inc arg[0]\n3  push_var arg[0]\n6  push_number 3\n8  less\n9  test\n10  loop_jump_if_true @0\n12  end\n",
     ""},
    {"for (var/i = 0, i < 3, i++)\n\tif (i == 1) continue\n\tif (i == 2) break",
     "0  push_number 0\n2  assign local[0]\n5  push_var local[0]\n8  push_number 3\n10  less\n11  test\n12  jump_if_false @41\n14  push_var local[0]\n17  push_number 1\n19  case_test\n20  pop\n21  jump_if_false @25\n23  loop_jump @36\n25  push_var local[0]\n28  push_number 2\n30  case_test\n31  pop\n32  jump_if_false @36\n34  jump @41\n36  inc local[0]\n39  loop_jump @5\n41  end\n",
     ""},
    {"for (var/i = 1 to 5)\n\ta += i",
     "0  push_number 1\n2  push_number 5\n4  begin_range_loop\n5  next_range_number @17 local[0]\n9  push_var local[0]\n12  add_to arg[0]\n15  loop_jump @5\n17  end_range_loop 2\n19  end\n",
     ""},
    {"for (var/i in 1 to 9 step 2)\n\ta += i",
     "0  push_number 1\n2  push_number 9\n4  push_number 2\n6  begin_stepped_loop\n7  next_stepped_number @19 local[0]\n11  push_var local[0]\n14  add_to arg[0]\n17  loop_jump @7\n19  end_range_loop 3\n21  end\n",
     ""},
    {"for (var/i in 1 to 9 step 1)\n\ta += i",
     "0  push_number 1\n2  push_number 9\n4  begin_range_loop\n5  next_range_number @17 local[0]\n9  push_var local[0]\n12  add_to arg[0]\n15  loop_jump @5\n17  end_range_loop 2\n19  end\n",
     ""},
    {"for (var/x in L)\n\tfor (var/y in L)\n\t\twhile (y)\n\t\t\ty = x",
     "0  push_var src.'L'\n4  begin_list_loop 5 0x0\n7  next_item\n8  assign local[0]\n11  jump_if_false @46\n13  push_var src.'L'\n17  save_iteration\n18  begin_list_loop 5 0x0\n21  next_item\n22  assign local[1]\n25  jump_if_false @43\n27  push_var local[1]\n30  test\n31  jump_if_false @41\n33  push_var local[0]\n36  assign local[1]\n39  loop_jump @27\n41  loop_jump @21\n43  restore_iteration\n44  loop_jump @7\n46  end\n",
     ""},
    {"for (var/obj/O in view(1))\n\tO.name = 1",
     "0  push_number 1\n2  push_const t0:0x0\n5  begin_list_loop 7 0x2\n8  next_item\n9  assign local[0]\n12  jump_if_false @33\n14  push_var local[0]\n17  push_const t9:0x0\n20  istype\n21  test\n22  loop_jump_if_false @8\n24  push_number 1\n26  assign local[0].'name'\n31  loop_jump @8\n33  end\n",
     ""},
    {"for (var/mob/M in world)\n\tM.name = 1",
     "0  push_var world\n2  begin_list_loop 5 0x1\n5  next_item\n6  assign local[0]\n9  jump_if_false @20\n11  push_number 1\n13  assign local[0].'name'\n18  loop_jump @5\n20  end\n",
     ""},
    {"for (var/obj/thing/T)\n\tT.v = 1",
     "0  push_var world\n2  begin_list_loop 5 0x2\n5  next_item\n6  assign local[0]\n9  jump_if_false @30\n11  push_var local[0]\n14  push_const t9:0x1\n17  istype\n18  test\n19  loop_jump_if_false @5\n21  push_number 1\n23  assign local[0].'v'\n28  loop_jump @5\n30  end\n",
     ""},
    {"outer:\n\tfor (var/x in L)\n\t\tfor (var/y in L)\n\t\t\tif (y) continue outer\n\t\t\tif (x) break outer",
     "0  push_var src.'L'\n4  begin_list_loop 5 0x0\n7  next_item\n8  assign local[0]\n11  jump_if_false @50\n13  push_var src.'L'\n17  save_iteration\n18  begin_list_loop 5 0x0\n21  next_item\n22  assign local[1]\n25  jump_if_false @47\n27  push_var local[1]\n30  test\n31  jump_if_false @36\n33  restore_iteration\n34  loop_jump @7\n36  push_var local[0]\n39  test\n40  jump_if_false @45\n42  restore_iteration\n43  jump @50\n45  loop_jump @21\n47  restore_iteration\n48  loop_jump @7\n50  end\n",
     ""},
    {"switch (a)\n\tif (1 to 5)\n\t\ta = 2\n\tif (7)\n\t\ta = 3\n\telse\n\t\ta = 4",
     "0  push_var arg[0]\n3  range_switch 1..5 @18; 7 @25; else @32\n18  push_number 2\n20  assign arg[0]\n23  jump @37\n25  push_number 3\n27  assign arg[0]\n30  jump @37\n32  push_number 4\n34  assign arg[0]\n37  end\n",
     ""},
    {"switch (a)\n\tif (1, 2)\n\t\ta = 2\n\tif (3)\n\t\ta = 3",
     "0  push_var arg[0]\n3  switch 2 @18, 1 @18, 3 @25; else @30\n18  push_number 2\n20  assign arg[0]\n23  jump @30\n25  push_number 3\n27  assign arg[0]\n30  end\n",
     ""},
    {"spawn(5)\n\ta = 1\na = 2",
     "0  push_number 5\n2  spawn @10\n4  push_number 1\n6  assign arg[0]\n9  end\n10  push_number 2\n12  assign arg[0]\n15  end\n",
     ""},
    {"return a",
     "0  push_var arg[0]\n3  return\n4  end\n",
     ""},
    {"return",
     "0  end\n1  end\n",
     ""},
    {"del a",
     "0  push_var arg[0]\n3  push_const t0:0x0\n6  assign arg[0]\n9  delete\n10  end\n",
     ""},
    {"del src",
     "0  push_var src\n2  push_const t0:0x0\n5  assign src\n7  delete\n8  end\n9  end\n",
     ""},
    {"usr << null",
     "0  end\n",
     ""},
    {"usr << \"hi\"",
     "0  push_var usr\n2  output_text 'hi' 0\n5  end\n",
     ""},
    {"usr << \"[usr.name] says, \\\"[a]\\\"\"",
     "0  push_var usr\n2  push_var usr.'name'\n6  push_var arg[0]\n9  output_text '[] says, \"[]\"' 2\n12  end\n",
     ""},
    {"usr << a",
     "0  push_var usr\n2  push_var arg[0]\n5  output\n6  end\n",
     ""},
    {"a = list(1, \"k\" = 2)",
     "0  push_number 1\n2  push_number 1\n4  push_const 'k'\n7  push_number 2\n9  assoc_list 2\n11  assign arg[0]\n14  end\n",
     ""},
    {"a = list(b, a)",
     "0  push_var arg[1]\n3  push_var arg[0]\n6  list 2\n8  assign arg[0]\n11  end\n",
     ""},
    {"a = newlist(/obj)",
     "0  push_const t9:0x0\n3  new 0\n5  list 1\n7  assign arg[0]\n10  end\n",
     ""},
    {"a = text(\"x[a]y\")",
     "0  push_var arg[0]\n3  format_text 'x[]y' 1\n6  assign arg[0]\n9  end\n",
     ""},
    {"a = new /obj(a)",
     "0  push_const t9:0x0\n3  push_var arg[0]\n6  new 1\n8  assign arg[0]\n11  end\n",
     ""},
    {"var/obj/thing/O = new\nO.v = O",
     "0  push_const t9:0x1\n3  new 0\n5  assign local[0]\n8  push_var local[0]\n11  assign local[0].'v'\n16  end\n",
     ""},
    {"a++\n++a\na = a++",
     "0  inc arg[0]\n3  inc arg[0]\n6  post_inc arg[0]\n9  assign arg[0]\n12  end\n",
     ""},
    {"a = (b = 2)",
     "0  push_number 2\n2  assign_keep arg[1]\n5  assign arg[0]\n8  end\n",
     ""},
    {"a = call(b)(1)",
     "0  push_var arg[1]\n3  push_number 1\n5  call_value 1\n7  assign arg[0]\n10  end\n",
     ""},
    {"a = call(\"lib\", \"fn\")(1)",
     "0  push_const 'lib'\n3  push_const 'fn'\n6  push_number 1\n8  call_library 1\n10  assign arg[0]\n13  end\n",
     ""},
    {"a = call(/obj, \"fn\")(1)",
     "0  push_const t9:0x0\n3  push_const 'fn'\n6  push_number 1\n8  call_path 1\n10  assign arg[0]\n13  end\n",
     ""},
    {"..()",
     "0  call_parent_same\n1  pop\n2  end\n",
     ""},
    {"..(a, 1)",
     "0  push_var arg[0]\n3  push_number 1\n5  call_parent 2\n7  pop\n8  end\n",
     ""},
    {"waitfor\n\ta = 1",
     "0  waitfor_begin\n1  push_number 1\n3  assign arg[0]\n6  waitfor_end\n7  end\n",
     ":9:warning: waitfor: waitfor is now obsolete, since it is the default behavior\n"},
};

// Several rows pin an order or a cleanup. An inner list loop is wrapped in save_iteration and
// restore_iteration, so break outer and continue outer must restore before they jump (33 and 42 in
// the labelled row). A range loop ends with end_range_loop 2, or 3 when a step was pushed; step 1
// compiles like no step. del a pushes the value, nulls the variable and only then deletes, and del
// src also ends the proc. A spawned block closes with its own end, and spawn names the word after
// it, where the parent goes on.
TEST_F(CodegenTest, StatementForms) { Check(kStatementForms, sizeof kStatementForms / sizeof kStatementForms[0]); }

// The repetition form of a reference and the points that drop it.
const Snippet kChainCache[] = {
    {"src.v = src.L + src.v",
     "0  push_var src.'L'\n4  push_var 'v'\n6  add\n7  assign 'v'\n9  end\n",
     ""},
    {"src.v = 1\nif (a)\n\tsrc.L = 2",
     "0  push_number 1\n2  assign src.'v'\n6  push_var arg[0]\n9  test\n10  jump_if_false @18\n12  push_number 2\n14  assign src.'L'\n18  end\n",
     ""},
    {"src.loc.loc = 1\nsrc.v = 2",
     "0  push_number 1\n2  assign src.'loc'.'loc'\n8  push_number 2\n10  assign src.'v'\n14  end\n",
     ""},
    // A call leaves the interpreter's container on the object called through: the reference after
    // it is written in full, a read and a write alike; the next ones repeat it again.
    {"var/obj/thing/O = src\nvar/x = src.v + O.f(1, 2)\nsrc.v = x + src.v",
     "0  push_var src\n2  assign local[0]\n5  push_var src.'v'\n9  push_number 1\n11  push_number 2\n"
     "13  call local[0].proc 'f'(2)\n20  add\n21  assign local[1]\n24  push_var local[1]\n27  push_var src.'v'\n"
     "31  add\n32  assign 'v'\n34  end\n",
     ""},
    {"var/obj/thing/O = src\nvar/x = src.v + O.f(1, 2)\nsrc.v = x",
     "0  push_var src\n2  assign local[0]\n5  push_var src.'v'\n9  push_number 1\n11  push_number 2\n"
     "13  call local[0].proc 'f'(2)\n20  add\n21  assign local[1]\n24  push_var local[1]\n27  assign src.'v'\n"
     "31  end\n",
     ""},
};

// The short form saves two words: src.'L' takes 0 to 4, the 'v' after it only 4 to 6. It leans on
// the container left by the reference before it, so it may be used only where that container is
// certain. In the fourth row the call through local[0] makes the read at 27 write src.'v' in full,
// after which the assign at 32 can be short again. In the second row the write inside the if is
// full as well.
TEST_F(CodegenTest, ChainCache) { Check(kChainCache, sizeof kChainCache / sizeof kChainCache[0]); }

// A call or an index standing alone as a value is compiled by its word, whatever holds it; a
// label written before a loop on its line labels that loop; = takes several targets, and the
// n-ary compound assignments several operands.
const Snippet kStandaloneValuesLabelsAndChains[] = {
    {"return g(a)",
     "0  push_var arg[0]\n3  call_global 1 proc 0\n6  return\n7  end\n",
     ""},
    {"return !g(a)",
     "0  push_var arg[0]\n3  call_global 1 proc 0\n6  not\n7  return\n8  end\n",
     ""},
    {"return -g(a)",
     "0  push_var arg[0]\n3  call_global 1 proc 0\n6  negate\n7  return\n8  end\n",
     ""},
    {"var/y = g(a)\nreturn y",
     "0  push_var arg[0]\n3  call_global 1 proc 0\n6  assign local[0]\n9  push_var local[0]\n12  return\n13  end\n",
     ""},
    {"var/y = f(a)\nreturn y + g(y)",
     "0  push_var arg[0]\n3  call src.proc 'f'(1)\n9  assign local[0]\n12  push_var local[0]\n15  push_var local[0]\n18  call_global 1 proc 0\n21  add\n22  return\n23  end\n",
     ""},
    {"return src.f(a, b)",
     "0  push_var arg[0]\n3  push_var arg[1]\n6  call src.proc 'f'(2)\n12  return\n13  end\n",
     ""},
    {"var/y = L[a]\nreturn L[y]",
     "0  push_var src.'L'\n4  push_var arg[0]\n7  index\n8  assign local[0]\n11  push_var 'L'\n13  push_var local[0]\n16  index\n17  return\n18  end\n",
     ""},
    {"return new /obj/thing(a)",
     "0  push_const t9:0x1\n3  push_var arg[0]\n6  new 1\n8  return\n9  end\n",
     ""},
    {"outer: while (a)\n\tfor (var/x in L)\n\t\tif (x == b)\n\t\t\tcontinue outer\n\t\tbreak outer",
     "0  push_var arg[0]\n3  test\n4  jump_if_false @37\n6  push_var src.'L'\n10  begin_list_loop 5 0x0\n13  next_item\n14  assign local[0]\n17  jump_if_false @35\n19  push_var local[0]\n22  push_var arg[1]\n25  case_test\n26  pop\n27  jump_if_false @31\n29  loop_jump @0\n31  jump @37\n33  loop_jump @13\n35  loop_jump @0\n37  end\n",
     ""},
    {"lbl:for (var/i = 1 to 3)\n\tbreak lbl",
     "0  push_number 1\n2  push_number 3\n4  begin_range_loop\n5  next_range_number @15 local[0]\n9  end_range_loop 2\n11  jump @17\n13  loop_jump @5\n15  end_range_loop 2\n17  end\n",
     ""},
    {"a = b = 5",
     "0  push_number 5\n2  assign_keep arg[1]\n5  assign arg[0]\n8  end\n",
     ""},
    {"a = L[b] = v",
     "0  push_var src.'v'\n4  push_var 'L'\n6  push_var arg[1]\n9  assign index\n11  assign container\n13  assign_keep container[index]\n15  assign arg[0]\n18  end\n",
     ""},
    {"a -= b, 2",
     "0  push_var arg[1]\n3  push_number 2\n5  add\n6  subtract_from arg[0]\n9  end\n",
     ""},
    {"a |= b, 4, v",
     "0  push_var arg[1]\n3  push_number 4\n5  bit_or\n6  push_var src.'v'\n10  bit_or\n11  or_into arg[0]\n14  end\n",
     ""},
};

// Leaving a loop early has to undo what the loop holds. In the lbl row the break emits its own
// end_range_loop 2 at 9 and then jumps to 17, past the one at 15 that serves the normal exit. In
// the outer row the list loop is not nested in another list loop, so continue outer jumps straight
// to 0 with nothing to restore.
TEST_F(CodegenTest, StandaloneValuesLabelsAndChains) {
  // Chained targets are written from right to left: in a = b = 5, assign_keep stores into b and
  // leaves the 5 on the stack for a. For a = L[b] = v the value is pushed first, then the
  // container and the index, which are popped in reverse order before the store. Several operands
  // of a compound assignment are joined before the target is touched: a -= b, 2 computes b + 2 and
  // subtracts that sum from a.
  Check(kStandaloneValuesLabelsAndChains, sizeof kStandaloneValuesLabelsAndChains / sizeof kStandaloneValuesLabelsAndChains[0]);
}

// Errors and warnings with the code that still stands.
const Snippet kDiagnostics[] = {
    {"a = (1 to 5)",
     "0  push_const t0:0x0\n3  assign arg[0]\n6  end\n",
     ":9:error: to: invalid expression\n"},
    {"a = 10 / 0",
     "0  push_const inf\n4  assign arg[0]\n7  end\n",
     ":9:error: : attempt to divide by zero\n"},
    {"a = 10 % 0",
     "0  push_number 10\n2  push_number 0\n4  modulo\n5  assign arg[0]\n8  end\n",
     ":9:error: : attempted division by zero\n"},
    {"a = (b in 1 to 5 step 2)",
     "0  push_test\n1  assign arg[0]\n4  end\n",
     ":9:error: to: step not allowed here\n"},
    {"break",
     "0  end\n",
     ":10:error: break: not in a loop\n"},
    {"continue",
     "0  end\n",
     ":10:error: continue: not in a loop\n"},
    {"else\n\ta = 1",
     "0  end\n",
     ":9:error: else: 'else' clause without preceding 'if' statement\n"},
    {"do\n\ta = 1",
     "0  push_number 1\n2  assign arg[0]\n5  end\n",
     "error: missing while statement\n:9:error: do: missing while condition\n\n"},
    {"for (a == 1)\n\ta = 2",
     "0  end\n",
     ":9:error: ==: invalid expression\n"},
    {"goto inner\nfor (var/x in L)\n\tinner:\n\t\ta = x",
     "0  loop_jump @65535\n2  push_var src.'L'\n6  begin_list_loop 5 0x0\n9  next_item\n10  assign local[0]\n13  jump_if_false @23\n15  push_var local[0]\n18  assign arg[0]\n21  loop_jump @9\n23  end\n",
     ":9:error: goto: jump failed\n"},
    {"while (a)\n\tspawn(1)\n\t\tbreak",
     "0  push_var arg[0]\n3  test\n4  jump_if_false @13\n6  push_number 1\n8  spawn @11\n10  end\n11  loop_jump @0\n13  end\n",
     ":12:error: break: not in a loop\n"},
    {"a + 1",
     "0  push_var arg[0]\n3  push_number 1\n5  add\n6  pop\n7  end\n",
     ":9:warning: +: statement has no effect\n"},
    {"var/unused = 1",
     "0  push_number 1\n2  assign local[0]\n5  end\n",
     ":9:warning: unused: variable defined but not used\n"},
    {"here:\n\ta = 1",
     "0  push_number 1\n2  assign arg[0]\n5  end\n",
     ":9:warning: here: unused label\n"},
    {"a = new",
     "0  new 0\n2  assign arg[0]\n5  end\n",
     ":9:error: new: unknown variable type\n"},
    {"a = list(arglist(L))",
     "0  push_const t0:0x0\n3  list 1\n5  assign arg[0]\n8  end\n",
     ":9:error: arglist: arglist() or named arguments cannot be used here\n"},
    {"goto nowhere",
     "0  end\n",
     ":9:error:goto : bad link\n"},
};

// The listings show how the generator goes on after an error. A bad operand such as (1 to 5) or a
// lone new argument list is replaced or shortened so that the assignment after it is still
// emitted, and a misplaced break or continue adds no code. 10 / 0 still folds, to inf, whereas 10
// % 0 stays as a modulo word. A spawned block does not count as inside the loop round it, so its
// break is refused. Warnings, unlike errors, leave the full code: a + 1 is computed and popped.
TEST_F(CodegenTest, Diagnostics) { Check(kDiagnostics, sizeof kDiagnostics / sizeof kDiagnostics[0]); }

// Raw 0xFF bytes in a text: each with a byte after it is a code, that byte taken even when it
// is 0xFF; only the embed codes take an argument.
const Snippet kRawFFTexts[] = {
    {"world << \"a\xff\"",
     "0  push_var world\n2  output_text 'a\xff' 0\n5  end\n",
     ""},
    {"world << \"\xff\xff[a]b\"",
     "0  push_var world\n2  push_var arg[0]\n5  output_text '[][]b' 1\n8  end\n",
     ""},
    {"world << \"[a]\xff\"",
     "0  push_var world\n2  push_var arg[0]\n5  output_text '[]\xff' 1\n8  end\n",
     ""},
    {"world << \"\xff\x01[a]\"",
     "0  push_var world\n2  push_var arg[0]\n5  end\n",
     ":9:error: text: too few arguments\n"},
    {"world << \"\xff[a]\xff\xff\xff[b]\"",
     "0  push_var world\n2  end\n",
     ":9:error: : extra argument\n"},
};

// The listing prints a code as [], whether or not it takes an argument, so in the second row the
// raw pair and [a] show as '[][]b' with a count of 1. A 0xFF at the very end has no byte after it
// and stays plain text. In the two failing rows no output_text is emitted, though pushes made
// before the error remain. When adding rows, remember that a C++ hex escape swallows every hex
// digit after it, so \xff must not be followed directly by a letter from a to f or a digit.
TEST_F(CodegenTest, FormatTextsWithRawFFBytes) { Check(kRawFFTexts, sizeof kRawFFTexts / sizeof kRawFFTexts[0]); }

// Calls: parents and self, argument lists, paths, and a spawned call, which runs as a spawned block.
const Snippet kCalls[] = {
    {"spawn(1) src.f(a)",
     "0  push_number 1\n2  spawn @15\n4  push_var arg[0]\n7  call_stmt src.proc 'f'(1) skip 81\n14  end\n15  end\n",
     ""},
    {"..(arglist(L))",
     "0  push_var src.'L'\n4  call_parent_list\n5  pop\n6  end\n",
     ""},
    {"src.f(a, arglist(L))",
     "0  push_var arg[0]\n3  push_const t0:0x0\n6  call_stmt src.proc 'f'(2) skip 81\n13  end\n",
     ":9:error: arglist: arglist() or named arguments cannot be used here\n"},
    {"a = call(/obj/thing, \"f\")(arglist(L))",
     "0  push_const t9:0x1\n3  push_const 'f'\n6  push_var src.'L'\n10  call_path_list\n11  assign arg[0]\n14  end\n",
     ""},
};

// A lone arglist(L) is handed over as the list itself, with its own word or marker in place of a
// count. Beside another argument it is an error: null stands in for it, and the call keeps its
// count of 2. In the spawn row the call has its own end at 14, so the parent resumes at 15. Parent
// calls leave their value on the stack, hence the pop when one stands alone as a statement.
TEST_F(CodegenTest, Calls) { Check(kCalls, sizeof kCalls / sizeof kCalls[0]); }

// Output methods, reads with >>, and the switch errors.
const Snippet kOutputAndSwitchErrors[] = {
    {"usr << ftp(a, \"n\")",
     "0  push_var usr\n2  push_var arg[0]\n5  push_const 'n'\n8  output_ftp\n9  end\n",
     ""},
    {"usr << ftp(a)",
     "0  push_var usr\n2  push_var arg[0]\n5  push_const t0:0x0\n8  output_ftp\n9  end\n",
     ""},
    {"usr << browse(a)",
     "0  push_var usr\n2  push_var arg[0]\n5  output_browse\n6  end\n",
     ""},
    {"usr << browse(a, \"o\")",
     "0  push_var usr\n2  push_var arg[0]\n5  push_const 'o'\n8  output_browse_options\n9  end\n",
     ""},
    {"usr << message(a)",
     "0  push_var usr\n2  push_var arg[0]\n5  output_browse\n6  end\n",
     ":9:warning: message: The message() output method is being replaced by browse().\n"},
    {"usr << link(a)",
     "0  push_var usr\n2  push_var arg[0]\n5  output_link\n6  end\n",
     ""},
    {"usr << output(a, \"c\")",
     "0  push_var usr\n2  push_var arg[0]\n5  push_const 'c'\n8  output_control\n9  end\n",
     ""},
    {"usr << run(a, b)",
     "0  push_var usr\n2  end\n",
     ":9:error: run: expected 1 argument (found 2)\n"},
    {"a = link(b)",
     "0  push_const t0:0x0\n3  assign arg[0]\n6  end\n",
     ":9:error: link: output method has no effect here\n"},
    {"usr >> a",
     "0  push_var usr\n2  savefile_read\n3  assign arg[0]\n6  end\n",
     ""},
    {"switch (a)\n\tif (b)\n\t\ta = 1",
     "0  push_var arg[0]\n3  switch t0:0x0 @9; else @14\n9  push_number 1\n11  assign arg[0]\n14  end\n",
     ":10:error: : expected a constant expression\n"},
    {"switch (a)\n\tif (1 to 9 step 2)\n\t\ta = 1",
     "0  push_var arg[0]\n3  range_switch 1..9 @14;; else @19\n14  push_number 1\n16  assign arg[0]\n19  end\n",
     ":10:error: to: step not allowed here\n"},
    {"switch (a)\n\ta = 1",
     "0  push_var arg[0]\n3  switch; else @6\n6  end\n",
     ":10:error: =: expected \"if\" or \"else\"\n:9:warning: switch: empty switch statement\n"},
};

// A missing second argument is handled in two ways: ftp(a) pushes null and keeps its single word,
// while browse has one word for one argument and another for two. message(a) gives the same code
// as browse(a) plus a warning. In a switch, a case that is not constant becomes a null case, a
// range with a step keeps its bounds 1..9, and a switch without cases still evaluates its value
// and has an else target.
TEST_F(CodegenTest, OutputAndSwitchErrors) { Check(kOutputAndSwitchErrors, sizeof kOutputAndSwitchErrors / sizeof kOutputAndSwitchErrors[0]); }

// The rand statement branches by cumulative thresholds and drops blocks of weight 0; an as clause
// gives a list loop its filter bits.
TEST_F(CodegenTest, RandStatementsAndLoopsWithAsClauses) {
  // With the weight of 0 gone, the weights left are 20 and 60, so the first block gets a quarter
  // of the range; a quarter of 65535, cut to a whole number, is the 16383 in the listing. The last
  // block needs no threshold and becomes the else target. The loop over obj|mob joins the bits 0x2
  // and 0x1 into 0x3, and the loop without in runs over world.
  Build("proc/t(a)\n\trand\n\t\tprob(20)\n\t\t\ta = 1\n\t\tprob(0)\n\t\t\ta = 9\n\t\tprob(60)\n\t\t\ta = 2\n"
        "\t\t\ta = 3\n\tfor (var/b as obj|mob in a)\n\t\ta = b\n\tfor (var/c as mob)\n\t\ta = c\n");
  EXPECT_EQ(builder.err, ":2:warning: rand: The rand statement is being faded out.  Use pick() instead if possible.\n");
  EXPECT_EQ(Listing("/proc/t"),
            "0  weighted_branch 16383 @5; else @12\n5  push_number 1\n7  assign arg[0]\n10  jump @22\n"
            "12  push_number 2\n14  assign arg[0]\n17  push_number 3\n19  assign arg[0]\n"
            "22  push_var arg[0]\n25  begin_list_loop 5 0x3\n28  next_item\n29  assign local[0]\n32  jump_if_false @42\n"
            "34  push_var local[0]\n37  assign arg[0]\n40  loop_jump @28\n"
            "42  push_var world\n44  begin_list_loop 5 0x1\n47  next_item\n48  assign local[1]\n51  jump_if_false @61\n"
            "53  push_var local[1]\n56  assign arg[0]\n59  loop_jump @47\n61  end\n");
  // The next source defines /proc/t again, so it needs a fresh fixture.
  TearDown();
  SetUp();
  Build("proc/t(a)\n\trand\n\t\tprob(-1)\n\t\t\ta = 4\n");
  // Searches for the one message instead of comparing the whole output, so that other messages,
  // such as the warning about rand itself, may stand beside it.
  EXPECT_NE(builder.err.find(":3:error: prob: positive number expected\n"), std::string::npos) << builder.err;
}

// World loops over datum and list types push the type and filter with 0x4000; a body that meets a
// declared type not yet defined waits for a later round.
TEST_F(CodegenTest, WorldLoopsOverDatumAndListTypes) {
  // Here the wanted type is pushed ahead of begin_list_loop, and the body starts without the
  // per-item istype test that the loops over /obj/thing need. The two loops also show that a
  // variable declared in a loop keeps its slot: D has local[0], and Q gets local[1] although the
  // first loop is over.
  Build("proc/t(a)\n\tfor (var/datum/D)\n\t\ta = D\n\tfor (var/list/Q)\n\t\ta = Q\n");
  EXPECT_EQ(builder.err, "");
  EXPECT_EQ(Listing("/proc/t"),
            "0  push_var world\n"
            "2  push_const t32:0x0\n"
            "5  begin_list_loop 5 0x4000\n"
            "8  next_item\n"
            "9  assign local[0]\n"
            "12  jump_if_false @22\n"
            "14  push_var local[0]\n"
            "17  assign arg[0]\n"
            "20  loop_jump @8\n"
            "22  push_var world\n"
            "24  push_const t40:0x0\n"
            "27  begin_list_loop 5 0x4000\n"
            "30  next_item\n"
            "31  assign local[1]\n"
            "34  jump_if_false @44\n"
            "36  push_var local[1]\n"
            "39  assign arg[0]\n"
            "42  loop_jump @30\n"
            "44  end\n");
}

// A body past the size limit reports once and stops there; the proc is done, not retried.
TEST_F(CodegenTest, ABodyPastTheSizeLimitStopsWithOneError) {
  std::string src = "proc/t(a)\n";
  // 14000 statements come to 70000 words, well past what a 16-bit offset can address.
  for (int i = 0; i < 14000; i++) src += "\ta = 1\n";  // 5 words each
  Build(src);
  EXPECT_EQ(builder.err, ":13109:error: =: Procedure is too large; break it into multiple sub-procedures\n");
  EXPECT_TRUE(builder.errFlag);
}

// .. calls the overridden proc (44, 45, 201) and . the proc itself (46, 47, 202), in verbs and
// procs alike; a library call marks the world.
TEST_F(CodegenTest, ParentAndSelfCallsAndLibraryCalls) {
  // WorldFlags is global and outlives a build, so the bit is cleared first. Otherwise a library
  // call compiled earlier could have set it, and the last check would pass without proving
  // anything.
  WorldFlags &= ~kWorldCallsLibraries;
  Build("obj/thing\n\tverb/go()\n\t\t.()\n\t\t..()\n\tproc/p()\n\t\t.(1)\n\t\tcall(\"lib\", \"fn\")()\n");
  EXPECT_EQ(builder.err, "");
  // Without arguments both calls use a single word with no count. Each leaves a value, which the
  // statement pops.
  EXPECT_EQ(Listing("/obj/thing/verb/go"), "0  call_self_same\n1  pop\n2  call_parent_same\n3  pop\n4  end\n");
  // Once an argument is given, the self call takes the word with a count. The library call pushes
  // the library and function names before its arguments, and its count of 0 leaves those two out.
  EXPECT_EQ(Listing("/obj/thing/proc/p"),
            "0  push_number 1\n2  call_self 1\n4  pop\n5  push_const 'lib'\n8  push_const 'fn'\n11  call_library 0\n"
            "13  pop\n14  end\n");
  EXPECT_TRUE(WorldFlags & kWorldCallsLibraries);
}

TEST_F(CodegenTest, ConstantsOfExpressionsComeFromTheEvaluatorOfEmittedCode) {
  Build("obj/thing\n\tvar/k = 2 * 3 + 1\n\tvar/s = \"a\" + \"b\"\n\tvar/L = list(1, 2)\n\tvar/n = !new /obj\n");
  ObjTreeNode* thing = Node("/obj/thing");
  ASSERT_NE(thing, nullptr);
  // Walks from a type to the expression that initialises one of its vars: the var definition is
  // looked up by the lexer's word for the name, empty nodes below it are skipped to reach the
  // assignment, and the first child of that is the value. It answers null when the var or its
  // assignment is not there.
  auto initialiser = [&](const char* name) {
    ObjTreeNode* var = FindVarDefinitionByName(thing, GlobalLexer->AddWord(name));
    ObjTreeNode* assign = var ? ObjTreeNode::SkipEmptyChain(var->Child(0)) : nullptr;
    return assign ? assign->Child(0) : nullptr;
  };
  Value v;
  // ASSERT, because v is read straight afterwards and means nothing if the evaluation failed. The
  // same v is used again for each initialiser in turn.
  ASSERT_TRUE(QuietNodeConstant(initialiser("k"), &v));
  EXPECT_EQ(ValueNumber(v), 7.0f);
  ASSERT_TRUE(QuietNodeConstant(initialiser("s"), &v));
  // The type has to be checked before data is used as a string number in the next line.
  ASSERT_EQ(v.type, kValText);
  EXPECT_STREQ(GetCompiledString(static_cast<uint16_t>(v.data))->text, "ab");
  // Initialisers keep list constructors as expression arrays; !new is no constant at all.
  ASSERT_TRUE(QuietNodeConstant(initialiser("L"), &v));
  // In contrast to "a = list(1, 2)" in a proc body, which would build the list when it runs, the
  // result here is a value that describes the list.
  EXPECT_EQ(v.type, kValValueArray);
  EXPECT_FALSE(QuietNodeConstant(initialiser("n"), &v));
}

// Compiles one body twice, with and without the short form of references, and pins both listings.
// The full one is four words longer, two for the push at 4 and two for the assign at 9, and that
// moves every later offset. Even in the cached listing the argument at 9 is written in full,
// although the assign just before it had the same container.
TEST_F(CodegenTest, FullReferencesWriteEveryChainAndRunTheSameWay) {
  const char* body = "src.v = src.L + src.v\nsrc.f(src.v, 1)";
  std::string cached = Body(body);
  EXPECT_EQ(cached,
            "0  push_var src.'L'\n4  push_var 'v'\n6  add\n7  assign 'v'\n9  push_var src.'v'\n13  push_number 1\n"
            "15  call_stmt src.proc 'f'(2) skip 81\n22  end\n");
  TearDown();
  SetUp();
  // This switch is global, so it is set only round the one compile and cleared before anything
  // else happens. Left on, it would change every later listing that expects the short form.
  CodegenFullReferences = true;
  std::string full = Body(body);
  CodegenFullReferences = false;
  EXPECT_EQ(full,
            "0  push_var src.'L'\n4  push_var src.'v'\n8  add\n9  assign src.'v'\n13  push_var src.'v'\n"
            "17  push_number 1\n19  call_stmt src.proc 'f'(2) skip 81\n26  end\n");
}

TEST_F(CodegenTest, CallsOfRootProcsAndProcsOfTheSameType) {
  // fib calls itself while its own body is still being compiled, and the call already resolves to
  // its number, 0. Each of the two calls leaves its result on the stack until the add at 31.
  Build("proc/fib(n)\n\tif (n < 2) return n\n\treturn fib(n - 1) + fib(n - 2)\n"
        "obj/thing\n\tproc/f()\n\t\treturn 1\n\tproc/t()\n\t\tf()\n");
  EXPECT_EQ(builder.err, "");
  EXPECT_EQ(Listing("/proc/fib"),
            "0  push_var arg[0]\n3  push_number 2\n5  less\n6  test\n7  jump_if_false @13\n9  push_var arg[0]\n"
            "12  return\n13  push_var arg[0]\n16  push_number 1\n18  subtract\n19  call_global 1 proc 0\n"
            "22  push_var arg[0]\n25  push_number 2\n27  subtract\n28  call_global 1 proc 0\n31  add\n32  return\n"
            "33  end\n");
  // A proc of the same type named without an object is src's.
  EXPECT_EQ(Listing("/obj/thing/proc/t"), "0  call_stmt src.proc 'f'(0) skip 81\n7  end\n");
}

// A global proc is found from the procs of every kind of type, the built-in ones included, and
// wherever it is defined.
TEST_F(CodegenTest, GlobalProcsAreCalledFromProcsOfEveryKindOfType) {
  // g comes last, so each caller is met before the proc it calls. The procs on turf, client and
  // world are checked only through the empty error output; the four paths in the loop have their
  // code compared as well.
  Build("foo/proc/t(a)\n\treturn g(a)\ndatum/bar/proc/t(a)\n\treturn g(a)\nmob/proc/t(a)\n\treturn g(a)\n"
        "obj/proc/t(a)\n\treturn g(a)\nturf/Entered(a)\n\tg(a)\nclient/New()\n\tg(1)\n\treturn ..()\n"
        "world/New()\n\tg(1)\nproc/g(x)\n\treturn x\n");
  EXPECT_EQ(builder.err, "");
  // One listing serves all four, since the call names g by the same number whichever type it is
  // made from.
  for (const char* path : {"/foo/proc/t", "/datum/bar/proc/t", "/mob/proc/t", "/obj/proc/t"})
    EXPECT_EQ(Listing(path), "0  push_var arg[0]\n3  call_global 1 proc 6\n6  return\n7  end\n") << path;
}

// A small world with every statement form compiles without a message, and each proc verifies.
TEST_F(CodegenTest, AFixtureWorldWithEveryStatementFormCompilesQuietly) {
  // No listing is compared here. The source mixes the forms so that they meet in one proc: ranges
  // and single values in one case, a negative step, labelled jumps out of nested list loops, and a
  // call inside an embedded text expression.
  Build(
      "proc/fib(n)\n"
      "\tif (n < 2)\n\t\treturn n\n"
      "\treturn fib(n - 1) + fib(n - 2)\n"
      "proc/grade(score)\n"
      "\tswitch (score)\n"
      "\t\tif (90 to 100)\n\t\t\treturn \"A\"\n"
      "\t\tif (80 to 89, 79)\n\t\t\treturn \"B\"\n"
      "\t\tif (0)\n\t\t\treturn \"zero\"\n"
      "\t\telse\n\t\t\treturn \"C\"\n"
      "obj/counter\n"
      "\tvar/total = 0\n"
      "\tvar/list/items\n"
      "\tproc/tally(limit)\n"
      "\t\tvar/i = 0\n"
      "\t\tdo\n\t\t\ti++\n\t\twhile (i < limit)\n"
      "\t\tfor (var/k = 10 to 1 step -2)\n\t\t\ttotal += k\n"
      "\t\tfor (var/j = 0, j < limit, j++)\n\t\t\tif (j == 3)\n\t\t\t\tcontinue\n\t\t\ttotal -= j\n"
      "\t\tsearch:\n"
      "\t\t\tfor (var/x in items)\n"
      "\t\t\t\tfor (var/y in items)\n"
      "\t\t\t\t\tif (x == y)\n\t\t\t\t\t\tcontinue search\n"
      "\t\t\t\t\tif (y > limit)\n\t\t\t\t\t\tbreak search\n"
      "\t\t\t\t\ttotal += fib(y)\n"
      "\t\twhile (total > 100)\n\t\t\ttotal /= 2\n"
      "\t\tspawn(10)\n\t\t\ttotal = 0\n"
      "\t\tusr << \"[src] counted [total] ([grade(total)])\"\n"
      "\t\treturn total\n");
  EXPECT_EQ(builder.err, "");
  EXPECT_FALSE(builder.errFlag);
  // Silence alone could also mean that a proc was never compiled, so each must have produced
  // words.
  for (const char* path : {"/proc/fib", "/proc/grade", "/obj/counter/proc/tally"})
    EXPECT_FALSE(Words(path).empty()) << path;
}

// A global defined after the proc that uses it makes the proc wait for a later round; the code is
// the same as with the global defined first.
TEST_F(CodegenTest, AProcWaitingForALaterGlobalCompilesToTheSameCode) {
  Build("proc/use()\n\treturn limit + 1\nvar/limit = 5\n");
  EXPECT_EQ(builder.err, "");
  // Both the words and the listing are copied out before TearDown, since the second build starts
  // from a new fixture.
  std::vector<uint16_t> later = Words("/proc/use");
  std::string listing = Listing("/proc/use");
  TearDown();
  SetUp();
  Build("var/limit = 5\nproc/use()\n\treturn limit + 1\n");
  EXPECT_EQ(builder.err, "");
  // Compares the raw words, which is stricter than the listing: it also catches a difference that
  // the text form would not show.
  EXPECT_EQ(Words("/proc/use"), later);
  // The global is read from its slot at run time; its initial value of 5 is not folded into the
  // proc, even though limit + 1 looks constant.
  EXPECT_EQ(listing, "0  push_var global[0]\n3  push_number 1\n5  add\n6  return\n7  end\n");
}

}  // namespace
}  // namespace vorntest
