// Built-in procs compiled on real source: the instruction and its arguments for each form, the
// constant folds, the special forms, the count errors and the compatibility raises; every proc
// passes the stack verifier (the harness checks it).
#include "libvorn/builder/builtingen.h"

#include <gtest/gtest.h>

#include <string>

#include "libvorn/builder/compilestate.h"
#include "tests/builder/codegen_testhelp.h"

namespace vorntest {
namespace {

// Compiles one built-in call at a time inside a small proc and checks the instructions, the
// messages or the compatibility numbers that result. Line puts the statement into t(a, b) of an
// object with an icon var I, so the listings name these arg[0], arg[1] and src.'I'. It returns the
// listing and hands the messages back through err, and each test looks at the part it is about.
// The compile leaves its state in globals such as CompileWorld, so a test tears down and sets up
// between two compiles.
class BuiltinGen : public CodegenFixture {
protected:
  // The listing of /obj/thing/proc/t(a, b) whose body is the line; the messages in *err.
  std::string Line(const std::string& line, std::string* err) {
    builder.ClearCapture();
    Build("obj/thing\n\tvar/icon/I\n\tproc/t(a, b)\n\t\t" + line + "\n");
    *err = builder.err;
    return Listing("/obj/thing/proc/t");
  }
};

// Constant arguments are folded: rgb(300, -4, 16, 1) clamps 300 to 255 and -4 to 0 and becomes
// '#ff001001', while a single variable argument keeps all the pushes and the rgb instruction.
TEST_F(BuiltinGen, FormsAndFolds) {
  struct Case {
    // The same call can compile differently as a statement and as a value. step(a, 1, 4) alone
    // ends at its instruction, while "a = step(a, 1)" needs push_test to turn the test result into
    // a value. An if on isloc(a) jumps on that result directly, without push_test.
    const char* line;
    // Omitted optional arguments are still pushed, as t0:0x0 or a default number, so the
    // instruction finds a fixed count: _qz_icon_insert(I, a) pads its two arguments with five
    // constants to reach 7. pick takes its form from the weights: constant ones become branches,
    // where a weight of 0 drops its choice, and a variable one needs weighted_pick, with 100 for a
    // choice that has no weight.
    const char* listing;
    // An error does not stop the listing: file() without an argument reports its count and still
    // yields a t0:0x0 constant. A dropped result warns for abs(a) but not for icon(b), though both
    // end in a pop.
    const char* messages;
  } const cases[] = {
      {"a = rgb(255, 0, 0)", "0  push_const '#ff0000'\n3  assign arg[0]\n6  end\n", ""},
      {"a = rgb(300, -4, 16, 1)", "0  push_const '#ff001001'\n3  assign arg[0]\n6  end\n", ""},
      {"a = rgb(b, 0, 0)",
       "0  push_var arg[1]\n3  push_number 0\n5  push_number 0\n7  rgb\n8  assign arg[0]\n11  end\n",
       ""},
      {"a = text2ascii(\"A\")", "0  push_number 65\n2  assign arg[0]\n5  end\n", ""},
      {"a = cmptextEx(b, \"x\")",
       "0  push_var arg[1]\n3  push_const 'x'\n6  case_test\n7  pop\n8  push_test\n9  assign arg[0]\n12  end\n", ""},
      // sound(), icon() and file() make new instances of their types.
      {"a = sound(b, 1)",
       "0  push_const '/sound'\n3  push_var arg[1]\n6  push_number 1\n8  new 2\n10  assign arg[0]\n13  end\n", ""},
      {"icon(b)", "0  push_const '/icon'\n3  push_var arg[1]\n6  new 1\n8  pop\n9  end\n", ""},
      {"a = icon(arglist(b))", "0  push_const '/icon'\n3  push_var arg[1]\n6  new_list_args\n7  assign arg[0]\n10  end\n", ""},
      {"a = file(\"f.txt\")", "0  push_const t39:0x0\n3  push_const 'f.txt'\n6  new 1\n8  assign arg[0]\n11  end\n", ""},
      {"a = file()", "0  push_const t0:0x0\n3  assign arg[0]\n6  end\n", ":4:error: file: expected 1 argument (found 0)\n"},
      {"a = text2ascii(b)",
       "0  push_var arg[1]\n3  push_const t0:0x0\n6  text2ascii\n7  assign arg[0]\n10  end\n", ""},
      {"a = round(b)", "0  push_var arg[1]\n3  floor\n4  assign arg[0]\n7  end\n", ""},
      {"a = findtext(a, b)",
       "0  push_var arg[0]\n3  push_var arg[1]\n6  push_number 1\n8  push_const t0:0x0\n11  findtext\n"
       "12  assign arg[0]\n15  end\n",
       ""},
      {"a = typesof(a, b)",
       "0  push_var arg[0]\n3  push_var arg[1]\n6  typesof 2\n8  assign arg[0]\n11  end\n", ""},
      {"if (isloc(a))\n\t\t\treturn 1",
       "0  push_var arg[0]\n3  isloc\n4  jump_if_false @9\n6  push_number 1\n8  return\n9  end\n", ""},
      {"a = isloc(a, b)",
       "0  push_var arg[0]\n3  isloc\n4  jump_if_false @10\n6  push_var arg[1]\n9  isloc\n10  push_test\n"
       "11  assign arg[0]\n14  end\n",
       ""},
      {"a = max(a, b, 3)",
       "0  push_var arg[0]\n3  push_var arg[1]\n6  push_number 3\n8  max 3\n10  assign arg[0]\n13  end\n", ""},
      {"a = step(a, 1)",
       "0  push_var arg[0]\n3  push_number 1\n5  step\n6  push_test\n7  assign arg[0]\n10  end\n", ""},
      {"step(a, 1, 4)",
       "0  push_var arg[0]\n3  push_number 1\n5  push_number 4\n7  step_speed\n8  end\n", ""},
      {"walk(a, 1)",
       "0  push_var arg[0]\n3  push_number 1\n5  push_const t0:0x0\n8  walk\n9  end\n", ""},
      {"a = winexists(a, \"w\")",
       "0  push_var arg[0]\n3  push_const 'w'\n6  winexists\n7  assign arg[0]\n10  end\n", ""},
      {"statpanel(a, b)",
       "0  push_var arg[0]\n3  push_const t0:0x0\n6  push_var arg[1]\n9  statpanel\n10  end\n", ""},
      {"sleep()", "0  push_number 0\n2  sleep\n3  end\n", ""},
      {"_qz_turn_icon(I, 90)", "0  push_number 90\n2  icon_op 5 src.'I'\n7  end\n", ""},
      {"_qz_turn_icon(I, 90, a)",
       "0  push_number 90\n2  push_var arg[0]\n5  pop\n6  icon_op 9 src.'I'\n11  end\n", ""},
      {"_qz_icon_insert(I, a)",
       "0  push_var src.'I'\n4  push_var arg[0]\n7  push_const t0:0x0\n10  push_const t0:0x0\n"
       "13  push_const t0:0x0\n16  push_const t0:0x0\n19  push_const t0:0x0\n22  icon_insert 7 'I'\n"
       "25  end\n",
       ""},
      {"abs(a)", "0  push_var arg[0]\n3  abs\n4  pop\n5  end\n", ":4:warning: abs: statement has no effect\n"},
      {"a = initial(I)", "0  push_var src.initial 'I'\n5  assign arg[0]\n8  end\n", ""},
      {"a = issaved(a)", "0  push_var issaved arg[0]\n4  assign arg[0]\n7  end\n", ""},
      {"a = istype(a, /obj)",
       "0  push_var arg[0]\n3  push_const t9:0x0\n6  istype\n7  assign arg[0]\n10  end\n", ""},
      {"var/mob/M = a\n\t\ta = istype(M)",
       "0  push_var arg[0]\n3  assign local[0]\n6  push_var local[0]\n9  push_const t8:0x0\n12  istype\n"
       "13  assign arg[0]\n16  end\n",
       ""},
      {"a = pick(a, b)",
       "0  weighted_branch 32767 @5; else @10\n5  push_var arg[0]\n8  jump @13\n10  push_var arg[1]\n"
       "13  assign arg[0]\n16  end\n",
       ""},
      {"a = pick(b; a, 5)",
       "0  push_var arg[1]\n3  push_var arg[0]\n6  push_number 100\n8  push_number 5\n10  weighted_pick 2\n"
       "12  assign arg[0]\n15  end\n",
       ""},
      {"a = pick(0; a, 3; b)", "0  weighted_branch; else @3\n3  push_var arg[1]\n6  assign arg[0]\n9  end\n", ""},
      {"a = input(\"m\") as num",
       "0  push_const 'm'\n3  push_const t0:0x0\n6  push_const t0:0x0\n9  push_const t0:0x0\n"
       "12  prompt 0x8 125 1\n16  prompt_list_check\n17  assign arg[0]\n20  end\n",
       ""},
      {"a = input(usr, \"m\", \"t\", 1) as mob in view()",
       "0  push_var usr\n2  push_const 'm'\n5  push_const 't'\n8  push_number 1\n10  prompt 0x1 125 1\n"
       "14  prompt_list_check\n15  assign arg[0]\n18  end\n",
       ""},
      {"a = input(\"q\") in src.contents + usr",
       "0  push_var src.'contents'\n4  push_var usr\n6  add\n7  push_const 'q'\n10  push_const t0:0x0\n"
       "13  push_const t0:0x0\n16  push_const t0:0x0\n19  prompt 0x0 125 64\n23  prompt_list_check\n"
       "24  assign arg[0]\n27  end\n",
       ""},
      {"_qz_icon_blend(I, a)",
       "0  push_var arg[0]\n3  push_const t0:0x0\n6  icon_blend src.'I'\n10  end\n", ""},
      {"_qz_icon_blend(I, a, 2, 3)",
       "0  push_var arg[0]\n3  push_number 2\n5  push_number 3\n7  push_number 1\n"
       "9  icon_blend_at src.'I'\n13  end\n",
       ""},
      {"a = pick(a)", "0  push_var arg[0]\n3  pick\n4  assign arg[0]\n7  end\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string err;
    // Must run before the messages are compared, since this call fills err.
    EXPECT_EQ(Line(c.line, &err), c.listing);
    EXPECT_EQ(err, c.messages);
    // Gives the next case a fresh compile state; the final SetUp is matched by the framework's own
    // TearDown.
    TearDown();
    SetUp();
  }
}

// Covers wrong counts, arguments of the wrong kind, and calls used for a value they do not have,
// such as walk and _qz_icon_insert, whose message has an empty name before "missing expression".
TEST_F(BuiltinGen, ArgumentErrors) {
  struct Case {
    const char* line;
    // The wording depends on the proc: a fixed count, a range, a minimum, or just "extra args".
    // The found count takes in every argument, so _qz_icon_map_colors(I, 1, 2, 3, 4, 5, 6) reports
    // 7 with the icon included. istype(a) fails because a has no declared type to test against,
    // unlike the typed local M in the table of forms.
    const char* messages;
  } const cases[] = {
      {"a = abs(a, b)", ":4:error: abs: extra args\n"},
      {"a = copytext(a)", ":4:error: copytext: expected 2 to 3 arguments (found 1)\n"},
      {"a = get_dir(a)", ":4:error: get_dir: expected 2 arguments (found 1)\n"},
      {"a = _qz_db_new_con(a)", ":4:error: _qz_db_new_con: expected 0 arguments (found 1)\n"},
      {"a = addtext(a)", ":4:error: addtext: expected 2 or more arguments (found 1)\n"},
      {"a = _qz_icon_map_colors(I, 1, 2, 3, 4, 5, 6)",
       ":4:error: _qz_icon_map_colors: wrong number of arguments (found 7)\n"},
      {"sleep(1, 2)", ":4:error: sleep: invalid expression\n"},
      {"missile(a, b)", ":4:error: missile: bad args\n"},
      {"a = pick(-1; a, b)", ":4:error: prob: positive number expected\n"},
      {"a = istype(a)", ":4:error: istype: unknown variable type\n"},
      {"a = initial(1)", ":4:error: initial: bad variable\n"},
      {"a = color(1)", ":4:error: color: invalid expression\n"},
      {"a = _qz_icon_insert(I, a)", ":4:error: : missing expression\n"},
      {"a = walk(a, 1)", ":4:error: : missing expression\n"},
      // an operand without parentheses is no argument list
      {"sleep 20", ":4:error: sleep: invalid expression\n"},
      {"shutdown 1", ":4:error: shutdown: invalid expression\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string err;
    // The returned listing is dropped on purpose, as only the messages matter for these calls.
    Line(c.line, &err);
    EXPECT_EQ(err, c.messages);
    TearDown();
    SetUp();
  }
}

TEST_F(BuiltinGen, CompatibilityRaises) {
  std::string err;
  Line("step(a, 1)", &err);
  // The two-argument form must leave the number at its start value, which shows that the raise
  // below comes from the third argument.
  EXPECT_EQ(CompileWorld.compatibility[0], kCompatibilityStart);
  // CompileWorld has to be read before this point, as the second compile needs a state of its own.
  TearDown();
  SetUp();
  Line("step(a, 1, 4)", &err);
  // The speed argument selects step_speed instead of step and raises the first number to 490.
  EXPECT_EQ(CompileWorld.compatibility[0], 490u);
  // The second number must stay at its start, so a raise touches only the entry it is meant for.
  EXPECT_EQ(CompileWorld.compatibility[1], kCompatibilityStart);
}

}  // namespace
}  // namespace vorntest
