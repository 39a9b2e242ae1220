// The instruction tables through the decoder, the disassembler and the stack verifier: one
// disassembly line per operand shape, the layouts the code generator writes, and the faults the
// verifier must refuse with a reason.
#include "libvorn/builder/codewords.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Words = std::vector<uint16_t>;

// A small assembler: words, labels and forward references to labels.
class Asm {
public:
  // Appends at the current end and returns *this, so a whole proc can be one chained expression.
  // One call may hold several instructions, since nothing here looks at where an instruction
  // starts.
  Asm& operator()(std::initializer_list<uint16_t> words) {
    words_.insert(words_.end(), words);
    return *this;
  }
  // Leaves a 0 where a jump target belongs and notes its index, so a label can be used before At
  // has placed it.
  Asm& To(const char* label) {
    fixups_.emplace_back(words_.size(), label);
    words_.push_back(0);
    return *this;
  }
  // A label is the index of the next word to be appended, counted in words, not instructions.
  // Placing a name twice keeps the later address.
  Asm& At(const char* label) {
    labels_[label] = static_cast<uint16_t>(words_.size());
    return *this;
  }
  Words Done() {
    // Targets are patched last, when all labels are known. at() throws std::out_of_range for a
    // name that was used but not placed, so a mistyped label cannot pass as address 0.
    for (auto& [at, label] : fixups_) words_[at] = labels_.at(label);
    return words_;
  }

private:
  Words words_;
  std::map<std::string, uint16_t> labels_;
  std::vector<std::pair<size_t, std::string>> fixups_;
};

// Goes before an element that has another one after it: {kChain, 0xFFCE, 0xFFDD, 12, 2} is src,
// then a call of proc #12 with two arguments. The last element has no kChain.
constexpr uint16_t kChain = qzref::kChain;
// The local's index follows in the next word, so {kLocal, 1} is local[1].
constexpr uint16_t kLocal = qzref::kLocal;

struct DisasmCase {
  const char* name;
  Words words;
  const char* line;  // the one line, without address and line end
};

const DisasmCase kDisasm[] = {
  {"none", {62}, "add"},
  {"count", {26, 3}, "list 3"},
  {"target", {15, 9}, "jump @9"},
  {"small number", {80, 65535}, "push_number 65535"},
  {"source file", {132, 4}, "source_file #4"},
  {"source line", {133, 12}, "source_line 12"},
  {"loop kind", {169, 5}, "in_test 5"},
  {"proc id", {205, 3}, "call_global_list proc 3"},
  {"string and count", {2, 17, 2}, "format_text #17 2"},
  {"count and proc", {48, 2, 9}, "call_global 2 proc 9"},
  {"kind and filter", {82, 5, 0x4000}, "begin_list_loop 5 0x4000"},
  {"prompt operands", {193, 0x4, 0, 64}, "prompt 0x4 0 64"},
  {"number constant", {96, 42, 0x3F00, 0x0000}, "push_const 0.5"},
  {"text constant", {96, 0x0006, 0x1234}, "push_const t6:0x1234"},
  {"24-bit constant", {96, 0x0109, 0x0005}, "push_const t9:0x10005"},
  {"null constant", {96, 0, 0}, "push_const t0:0x0"},
  {"plain words", {51, kChain, 0xFFCD, kChain, 0xFFCE, kChain, 0xFFCF, 0xFFD0},
   "push_var usr.src.args.."},
  {"indexed words", {51, kChain, 0xFFD8, kChain, 0xFFD9, 3, kChain, kLocal, 4, 0xFFDB, 5},
   "push_var container.arg[3].local[4].global[5]"},
  {"registers", {69, kChain, 0xFFE3, 0xFFE4}, "add_to index.container[index]"},
  {"world null expanding", {51, kChain, 0xFFE5, kChain, 0xFFE6, 0xFFE9},
   "push_var world.null.expanding"},
  {"constant element", {51, 0xFFE2, 42, 0x4120, 0}, "push_var const(10)"},
  {"initial prefix", {51, kChain, 0xFFCE, 0xFFE7, 9}, "push_var src.initial #9"},
  {"issaved prefix", {51, 0xFFE8, 9}, "push_var issaved #9"},
  {"repeated member", {52, 17}, "assign #17"},
  {"call by name", {41, kChain, 0xFFE5, 0xFFDD, 12, 2}, "call world.proc #12(2)"},
  {"verb with list", {41, 0xFFDE, 12, 0xFFFF}, "call verb #12(arglist)"},
  {"proc id statement", {42, 0xFFDF, 7, 0xFFFF, 81}, "call_stmt proc_id 7(arglist) skip 81"},
  {"verb id", {41, 0xFFE0, 7, 0}, "call verb_id 7(0)"},
  {"code and ref", {223, 5, kLocal, 0}, "icon_op 5 local[0]"},
  {"count and ref", {262, 7, kLocal, 1}, "icon_insert 7 local[1]"},
  {"target and ref", {253, 30, kLocal, 0}, "next_range_number @30 local[0]"},
  {"switch", {120, 2, 0x002A, 0x3F80, 0, 20, 0x0006, 0x0012, 30, 40},
   "switch 1 @20, t6:0x12 @30; else @40"},
  {"weighted branch", {121, 2, 16384, 10, 32768, 20, 30},
   "weighted_branch 16384 @10, 32768 @20; else @30"},
  {"range switch",
   {122, 1, 0x002A, 0x3F80, 0, 0x002A, 0x40A0, 0, 11, 1, 0x002A, 0x40E0, 0, 22, 33},
   "range_switch 1..5 @11; 7 @22; else @33"},
  {"empty switch", {120, 0, 5}, "switch; else @5"},
  {"weighted pick", {177, 3}, "weighted_pick 3"},
  {"bad 216", {216}, "?? bad opcode 216 at 0"},
  {"bad 300", {300}, "?? bad opcode 300 at 0"},
  {"cut operand", {80}, "?? instruction at 0 runs past the end of the code"},
  {"cut constant", {96, 42, 1}, "?? instruction at 0 runs past the end of the code"},
  {"cut table", {120, 3, 0x0006, 1, 9}, "?? instruction at 0 runs past the end of the code"},
  {"cut reference", {51, kChain, kLocal}, "?? instruction at 0 runs past the end of the code"},
  {"prefix in a chain", {51, kChain, 0xFFE7, 9},
   "?? reference word 0xFFE7 at 2 stands where an element belongs"},
  {"call without call element", {41, kLocal, 0}, "?? the call at 0 has no call element"},
};

TEST(CodeWordsTest, DisassemblesEveryOperandShape) {
  for (const DisasmCase& c : kDisasm) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QZDisassemble(c.words.data(), c.words.size()), std::string("    0  ") + c.line + "\n");
  }
}

TEST(CodeWordsTest, DisassemblesAWholeProcWithAddresses) {
  // src.f(1, 2) as a statement, then the end of the proc.
  const Words code = {80, 1, 80, 2, 42, kChain, 0xFFCE, 0xFFDD, 12, 2, 81, 0};
  EXPECT_EQ(QZDisassemble(code.data(), code.size()),
            "    0  push_number 1\n"
            "    2  push_number 2\n"
            "    4  call_stmt src.proc #12(2) skip 81\n"
            "   11  end\n");
  QZInstr in;
  std::string error;
  ASSERT_TRUE(QZDecodeInstr(code.data(), code.size(), 4, &in, &error)) << error;
  // The call statement covers words 4 to 10: the opcode, five reference words at 5 to 9, and the
  // 81 it skips. That is why the listing goes from 4 to 11. refAt is an index into the whole code,
  // not an offset from the instruction, and refPops is the argument count, 2.
  EXPECT_EQ(in.size, 7u);
  EXPECT_EQ(in.refAt, 5u);
  EXPECT_EQ(in.refSize, 5u);
  EXPECT_TRUE(in.refCalls);
  EXPECT_EQ(in.refPops, 2u);
}

TEST(CodeWordsTest, TablesAgreeWithTheirOperandShapes) {
  for (uint16_t op = 0; op < kQZOpCount; op++) {
    const QZOpInfo& info = QZOp(op);
    SCOPED_TRACE(info.name);
    bool hasTargets = info.shape == QZShape::kTarget || info.shape == QZShape::kTargetRef ||
                      info.shape == QZShape::kSwitchTable ||
                      info.shape == QZShape::kWeightTable || info.shape == QZShape::kRangeSwitch;
    // Comparing for equality checks both directions: a shape that holds targets must have kOpJump,
    // and an opcode with any other shape must not.
    EXPECT_EQ(hasTargets, (info.flags & kOpJump) != 0);
    // A scaled rule derives the number of values taken from a count operand, so it makes sense
    // only for shapes that have one.
    bool scaled = info.rule == QZStackRule::kScaled1 || info.rule == QZStackRule::kScaled2;
    if (scaled) {
      EXPECT_TRUE(info.shape == QZShape::kCount || info.shape == QZShape::kStringCount ||
                  info.shape == QZShape::kCountProc || info.shape == QZShape::kCountRef);
    }
  }
  // The calls of the parent and of the proc itself, and what the table settles for 177 and 262.
  EXPECT_STREQ(QZOp(44).name, "call_parent_same");
  EXPECT_STREQ(QZOp(46).name, "call_self_same");
  EXPECT_STREQ(QZOp(201).name, "call_parent_list");
  EXPECT_STREQ(QZOp(202).name, "call_self_list");
  // Two values are taken per count, so {177, 1} takes two. It has no jump flag, unlike the
  // weighted branch 121, which holds targets.
  EXPECT_EQ(QZOp(177).rule, QZStackRule::kScaled2);
  EXPECT_EQ(QZOp(177).flags & kOpJump, 0);
  // With no value pushed, an 81 after 262 has nothing of its own to drop. The two 262 cases in
  // kVerify rest on this.
  EXPECT_EQ(QZOp(262).pushes, 0);
  EXPECT_EQ(QZOp(6).pops, 3);
}

struct VerifyCase {
  const char* name;
  // Being a function, a case can run statements before it returns its words, as the 262 cases do
  // to push seven values in a loop.
  std::function<Words()> code;
  const char* reason;  // empty: accepted; else a part of the reason
};


// The accepted cases show what generated code must keep to: all paths into an address arrive with
// the same stack depth, and the final 0 is reached with an empty stack. Each refused case breaks a
// rule and names a part of the reason expected for it.
const VerifyCase kVerify[] = {
  {"if else",
   [] {
     // The labels come out as else = 13 and end = 18, so word 5 becomes 13 and word 12 becomes 18.
     // Each arm pushes one value and assigns it, so both reach 18 at depth 0.
     return Asm()({51, kLocal, 0})({13})({17}).To("else")({80, 1})({52, kLocal, 1})({15})
         .To("end").At("else")({80, 2})({52, kLocal, 1}).At("end")({0}).Done();
   },
   ""},
  {"while from address 0",
   [] {
     // The head is address 0, so the backward target is a real 0 and must be accepted as one. The
     // exit is address 11.
     return Asm().At("head")({51, kLocal, 0})({13})({17}).To("exit")({102, kLocal, 1})({248})
         .To("head").At("exit")({0}).Done();
   },
   ""},
  {"do while",
   [] {
     return Asm().At("head")({102, kLocal, 1})({51, kLocal, 0})({13})({249}).To("head")({0})
         .Done();
   },
   ""},
  {"three-clause for",
   [] {
     return Asm()({80, 0})({52, kLocal, 1}).At("head")({51, kLocal, 1})({80, 10})({57})({13})
         ({17}).To("exit")({102, kLocal, 2})({102, kLocal, 1})({248}).To("head").At("exit")({0})
         .Done();
   },
   ""},
  {"nested list loop with type filter",
   [] {
     // Filter 0 means that 82 takes just the list. Both 250, after the type check, and 248, at the
     // end of the body, go back to the head, so they must leave the same depth. The exit label is
     // on 85, so the loop opened after 84 always passes through it when it runs out.
     return Asm()({84})({51, kLocal, 0})({82, 5, 0}).At("head")({83})({52, kLocal, 1})({17})
         .To("exit")({51, kLocal, 1})({96, 0x0009, 5})({125})({13})({250}).To("head")
         ({102, kLocal, 2})({248}).To("head").At("exit")({85})({0}).Done();
   },
   ""},
  {"world loop with a pushed type",
   [] {
     // With filter 0x4000 the type is a value on the stack, so 82 takes two values here, where the
     // list loop above gives it one.
     return Asm()({51, 0xFFE5})({96, 0x0009, 5})({82, 5, 0x4000}).At("head")({83})
         ({52, kLocal, 1})({17}).To("exit")({248}).To("head").At("exit")({0}).Done();
   },
   ""},
  {"block and view loops",
   [] {
     // Kinds 6 and 7 each take two pushed values. The second loop starts at x1, where the first
     // one exits, so that exit must be back at depth 0.
     return Asm()({51, kLocal, 0})({51, kLocal, 1})({82, 6, 0}).At("h1")({83})({52, kLocal, 2})
         ({17}).To("x1")({248}).To("h1").At("x1")({80, 5})({51, 0xFFCD})({82, 7, 1}).At("h2")
         ({83})({52, kLocal, 2})({17}).To("x2")({248}).To("h2").At("x2")({0}).Done();
   },
   ""},
  {"range loop with a return inside",
   [] {
     // The target of 253 stands between the opcode and its reference. The two bounds stay on the
     // stack while the loop runs, and 251 drops them at the exit. The 0 inside the body is
     // accepted with both still there; only the final 0 needs an empty stack.
     return Asm()({80, 1})({80, 10})({252}).At("head")({253}).To("exit")({kLocal, 1})
         ({51, kLocal, 1})({13})({17}).To("go")({0}).At("go")({248}).To("head").At("exit")
         ({251, 2})({0}).Done();
   },
   ""},
  {"jump out of a range loop past its own exit, then code nothing reaches",
   [] {
     // Leaving early skips the 251 at the exit, so the path drops the two bounds itself before its
     // jump; otherwise it would reach the end at depth 2. The 248 after that jump is not reached
     // by any path and is still accepted.
     return Asm()({80, 1})({80, 10})({252}).At("head")({253}).To("exit")({kLocal, 1})({251, 2})
         ({15}).To("end")({248}).To("head").At("exit")({251, 2}).At("end")({0}).Done();
   },
   ""},
  {"stepped range loop",
   [] {
     // The step is a third value kept during the loop, so the exit drops 3.
     return Asm()({80, 1})({80, 10})({80, 2})({254}).At("head")({255}).To("exit")({kLocal, 1})
         ({102, kLocal, 2})({248}).To("head").At("exit")({251, 3})({0}).Done();
   },
   ""},
  {"switch, range switch and weighted branch",
   [] {
     // The first switch resolves to a = 13, b = 20, c = 22 and s2 = 27. In the range switch the
     // {0} after target d is the count of single values, here none. Labels e and w are both 43, so
     // case d jumps to the very next instruction. The arms of 121 each leave one value, which the
     // assignment at their common end takes.
     return Asm()({51, kLocal, 0})({120, 2, 0x002A, 0x3F80, 0}).To("a")({0x0006, 0x0012})
         .To("b").To("c").At("a")({80, 1})({52, kLocal, 1})({15}).To("s2").At("b")({15})
         .To("s2").At("c")({80, 3})({52, kLocal, 1}).At("s2")({51, kLocal, 0})
         ({122, 1, 0x002A, 0x3F80, 0, 0x002A, 0x40A0, 0}).To("d")({0}).To("e").At("d")({15})
         .To("w").At("e").At("w")({121, 1, 32768}).To("f").To("g").At("f")({80, 1})({15})
         .To("end").At("g")({80, 2}).At("end")({52, kLocal, 1})({0}).Done();
   },
   ""},
  {"spawn block",
   [] {
     // 37 takes the delay and holds the address after the block, 8. The block has its own 0 at
     // word 7, so it does not run on into the code behind it.
     return Asm()({80, 10})({37}).To("after")({102, kLocal, 1})({0}).At("after")({0}).Done();
   },
   ""},
  {"del of a local and of src",
   [] {
     // The old value is pushed before null is assigned over the variable, so it is still on the
     // stack for 12 to take.
     return Asm()({51, kLocal, 0})({96, 0, 0})({52, kLocal, 0})({12})({51, 0xFFCE})({96, 0, 0})
         ({52, 0xFFCE})({12})({0})({0}).Done();
   },
   ""},
  {"argument default",
   [] {
     // 81 drops the result of the comparison before 17 branches, so 17 does not read it from the
     // stack. Both paths reach L, address 15, at depth 0.
     return Asm()({51, 0xFFD9, 0})({96, 0, 0})({55})({81})({17}).To("L")({80, 5})
         ({52, 0xFFD9, 0}).At("L")({0}).Done();
   },
   ""},
  {"== chain",
   [] {
     // The first result stays on the stack as the left operand of the second 55. Either way one
     // value is there at L, which 81 drops before 54 pushes the value to assign.
     return Asm()({51, kLocal, 0})({51, kLocal, 1})({55})({17}).To("L")({51, kLocal, 2})({55})
         .At("L")({81})({54})({52, kLocal, 3})({0}).Done();
   },
   ""},
  {"&& chain",
   [] {
     // A taken 179 keeps the tested value and falling through drops it, so all three paths reach
     // L, address 13, with one value.
     return Asm()({51, kLocal, 0})({179}).To("L")({51, kLocal, 1})({179}).To("L")
         ({51, kLocal, 2}).At("L")({52, kLocal, 3})({0}).Done();
   },
   ""},
  {"L[i] += v",
   [] {
     // The value is pushed first and the index last. The assignments take local 2 as the index and
     // local 1 as the container, which leaves local 0 for 69 to add.
     return Asm()({51, kLocal, 0})({51, kLocal, 1})({51, kLocal, 2})({52, 0xFFE3})
         ({52, 0xFFD8})({69, 0xFFE4})({0}).Done();
   },
   ""},
  {"call statement and call values",
   [] {
     // The count 0xFFFF makes the verb call take a single argument list. 41 leaves a result that
     // needs its own 81, while the 81 after 42 belongs to the call statement.
     return Asm()({80, 1, 80, 2, 42, kChain, 0xFFCE, 0xFFDD, 12, 2, 81})({51, kLocal, 0})
         ({41, 0xFFDE, 12, 0xFFFF})({81})({80, 100})({80, 2})({177, 1})({81})
         ({0}).Done();
   },
   ""},
  {"prompt with a list",
   [] {
     return Asm()({51, kLocal, 0})({51, kLocal, 1})({96, 0, 0})({96, 0, 0})({96, 0, 0})
         ({193, 4, 0, 64})({186})({52, kLocal, 2})({0}).Done();
   },
   ""},
  {"262 followed by 81",
   [] {
     Asm a;
     for (int i = 0; i < 7; i++) a({80, 0});
     // The seven pushes fill words 0 to 13 and 262 fills 14 to 17, taking all seven. The 81 at 18
     // then finds an empty stack.
     return a({262, 7, kLocal, 0})({81})({0}).Done();
   },
   "stack underflow at 18"},
  {"262 followed by 81 in a range loop",
   [] {
     Asm a;
     a({80, 1})({80, 10})({252}).At("head")({253}).To("exit")({kLocal, 1});
     for (int i = 0; i < 7; i++) a({80, 0});
     // Here the stack is not empty after 262, so 81 takes one of the loop's bounds without an
     // underflow. The fault shows only at the head, which is reached again at depth 1 instead of
     // 2.
     return a({262, 7, kLocal, 0})({81})({248}).To("head").At("exit")({251, 2})({0}).Done();
   },
   "stack depth"},
  {"223 that leaves a value",
   [] { return Asm()({80, 90})({80, 2})({223, 5, kLocal, 0})({0}).Done(); },
   "the stack holds 1 values at the final 0"},
  {"169 with kind 12",
   [] { return Asm()({80, 1})({80, 1})({80, 5})({80, 1})({169, 12})({0}).Done(); },
   "loop kind 12 at 8 cannot be used by in_test"},
  {"82 with kind 12",
   [] { return Asm()({80, 1})({80, 5})({80, 1})({82, 12, 0})({0}).Done(); },
   "loop kind 12"},
  {"target inside an instruction",
   [] { return Words{15, 3, 80, 7, 81, 0}; },
   "target 3 of the instruction at 0 is inside an instruction"},
  {"target into 42's skipped word",
   [] { return Words{15, 6, 42, 0xFFDD, 12, 0, 81, 0}; },
   "inside an instruction"},
  {"target past the end",
   [] { return Words{15, 9, 0}; },
   "target 9 of the instruction at 0 is past the end"},
  {"table target past the end",
   [] { return Words{80, 1, 120, 0, 40, 0}; },
   "target 40 of the instruction at 2 is past the end"},
  {"42 without 81",
   [] { return Words{42, 0xFFDD, 12, 0, 0, 0}; },
   "the call statement at 0 is followed by 0, not 81"},
  {"no final 0", [] { return Words{80, 1, 81}; }, "the code does not end with 0"},
  {"code cut short", [] { return Words{0, 80}; }, "runs past the end"},
  {"opcode 216", [] { return Words{216, 0}; }, "bad opcode 216 at 0"},
  {"opcode above 295", [] { return Words{296, 0}; }, "bad opcode 296 at 0"},
  {"paths that disagree",
   [] {
     // L is address 8. The jump gets there with nothing on the stack, while falling through adds
     // the value pushed at word 6.
     return Asm()({51, kLocal, 0})({13})({17}).To("L")({80, 1}).At("L")({0}).Done();
   },
   "stack depth 1 on falling into 8, 0 by a jump"},
  {"underflow", [] { return Words{62, 0}; }, "stack underflow at 0: add takes 2 of 0"},
  {"call pops its arguments",
   [] { return Words{80, 1, 41, 0xFFDD, 12, 2, 81, 0}; },
   "stack underflow at 2: call takes 2 of 1"},
  {"settings word", [] { return Words{51, 0xFFD1, 81, 0}; }, "never appears in code"},
  {"name id among the special words", [] { return Words{51, 0xFFF0, 81, 0}; },
   "lies among the reference words"},
  {"empty", [] { return Words{}; }, "the code is empty"},
};

TEST(CodeWordsTest, VerifierAcceptsLayoutsAndRefusesFaults) {
  for (const VerifyCase& c : kVerify) {
    SCOPED_TRACE(c.name);
    Words code = c.code();
    std::string error;
    bool ok = QZVerifyCode(code.data(), code.size(), &error);
    if (*c.reason == 0) {
      EXPECT_TRUE(ok) << error << "\n" << QZDisassemble(code.data(), code.size());
    } else {
      EXPECT_FALSE(ok);
      // Only a part of the reason is compared, so a case can leave out addresses and wording that
      // do not matter to it.
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
  }
}

TEST(CodeWordsTest, VerifierRefusesOverlongCode) {
  // A lone 0 is a complete instruction, so length is the only fault here. Removing one word gives
  // exactly the maximum, which must pass.
  Words code(kQZMaxCodeWords + 1, 0);
  std::string error;
  EXPECT_FALSE(QZVerifyCode(code.data(), code.size(), &error));
  EXPECT_EQ(error, "the code has 65536 words, more than 65535");
  code.pop_back();
  EXPECT_TRUE(QZVerifyCode(code.data(), code.size(), &error)) << error;
}

}  // namespace
