// The code buffer: the size limit, constants as words, source positions, the jump pass with its
// failures and warnings, the cleanup of jumps out of loops, and the evaluator of emitted code.
#include "libvorn/builder/codebuf.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/constvalues.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/exprgen.h"
#include "libvorn/builder/lookup.h"
#include "libvorn/builder/nodeflags.h"
#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/words.h"
#include "tests/testlib/test_builder.h"

namespace {

using Words = std::vector<uint16_t>;

// World tables, the compile error count and Codegen are process-wide, so every test starts and
// ends with them cleared. Tests build small node trees by hand with Node, run a CodeContext over
// them, and then look at the words either in the live buffer (Code) or as kept by ResolveJumps
// (Stored), along with the messages captured in b.err.
class CodeBufTest : public ::testing::Test {
protected:
  void SetUp() override {
    ClearWorldTables();
    ResetCompileErrorCount();
    bool isNew;
    // Every node made by Node carries this file id, and fileName is the prefix of each expected
    // message.
    fileId = GlobalLexer->AddFileName("dir/f.qz", &isNew);
    fileName = GlobalLexer->GetFileNameById(fileId);
    Codegen = CodegenState{};
  }
  void TearDown() override {
    ClearWorldTables();
    ResetCompileErrorCount();
    Codegen = CodegenState{};
  }

  // Makes a node at a given line of the test file. With a parent it is appended below that parent;
  // without one it goes into owned, which frees it after the test, and its word has to be set by
  // hand because AddNewChild did not do it.
  ObjTreeNode* Node(ObjTreeNode* parent, uint32_t line, uint16_t word = 0) {
    ObjTreeNode* n = parent ? ObjTreeNode::AddNewChild(parent, word) : new ObjTreeNode;
    if (!parent) {
      owned.emplace_back(n);
      n->word = word;
    }
    n->file_id = fileId;
    n->line = line;
    return n;
  }

  Words Code(const CodeContext& c) const { return Words(c.code.begin(), c.code.end()); }
  // Looks up the array stored under record.code, which is filled in by ResolveJumps; gives an
  // empty list when there is none.
  Words Stored(const CodeContext& c) const {
    const IdArray* a = GetCompiledIdArray(c.record.code);
    return a ? Words(a->ids, a->ids + a->count) : Words{};
  }

  TestBuilder b;
  uint16_t fileId = 0;
  std::string fileName;
  // Declared last, so it is destroyed first and the nodes go away while b still exists.
  std::vector<std::unique_ptr<ObjTreeNode>> owned;
};

// Splits the bits of a float into two code words, high half first. For 0.5f the bits are
// 0x3F000000, so Hi gives 0x3F00 and Lo gives 0.
uint16_t Hi(float f) { return static_cast<uint16_t>(std::bit_cast<uint32_t>(f) >> 16); }
uint16_t Lo(float f) { return static_cast<uint16_t>(std::bit_cast<uint32_t>(f)); }

// Whole numbers from 0 to 65535 take opcode 80 and one word. Anything else takes 96, a type word
// and the data: two words for a number, one for an id. An id above 16 bits puts its upper part in
// the high byte of the type word, so 0x12345 with type 9 becomes 0x0109, 0x2345.
TEST_F(CodeBufTest, ConstantsAreWrittenAsSmallNumbersOrCompactConstants) {
  struct Case {
    Value value;
    Words words;
  } cases[] = {
      {MakeFloatValue(7), {80, 7}},
      {MakeFloatValue(0), {80, 0}},
      {MakeFloatValue(65535), {80, 65535}},
      {MakeFloatValue(65536), {96, 42, Hi(65536), Lo(65536)}},
      {MakeFloatValue(-1), {96, 42, Hi(-1), Lo(-1)}},
      {MakeFloatValue(0.5f), {96, 42, Hi(0.5f), Lo(0.5f)}},
      {kNullValue, {96, 0, 0}},
      {MakeValue(0x1234, kValText), {96, 0x0006, 0x1234}},
      {MakeValue(5, kValObjType), {96, 0x0009, 0x0005}},
      {MakeValue(0x12345, kValObjType), {96, 0x0109, 0x2345}},
  };
  for (const Case& c : cases) {
    CodeContext context(GlobalLexer);
    context.EmitPushConstant(c.value);
    EXPECT_EQ(Code(context), c.words) << "type " << int(c.value.type) << " data " << c.value.data;
    Value back;
    // Reads the words back, so the writer and the evaluator are checked against each other; type
    // and data must both survive, including the 17-bit id.
    ASSERT_EQ(context.EvaluateConstant(0, &back), 0);
    EXPECT_EQ(back.type, c.value.type);
    EXPECT_EQ(back.data, c.value.data);
  }
}

TEST_F(CodeBufTest, TheLastWordFitsAndTheNextIsRefused) {
  ObjTreeNode* statement = Node(nullptr, 4);
  CodeContext context(GlobalLexer);
  context.statement = statement;
  // Stops one word short of the limit, so the next Emit fills the last slot and the one after it
  // is the first to be refused.
  for (uint32_t i = 0; i < kMaxCodeWords - 1; i++) ASSERT_TRUE(context.Emit(81));
  EXPECT_TRUE(context.Emit(0));
  EXPECT_EQ(context.code.size(), kMaxCodeWords);
  EXPECT_TRUE(b.err.empty());
  EXPECT_FALSE(context.Emit(81));
  EXPECT_FALSE(context.Emit(81));
  EXPECT_EQ(context.code.size(), kMaxCodeWords);
  // Reported once: the statement's line is spent by the first report.
  EXPECT_EQ(b.err, fileName + ":4:error: : Procedure is too large; break it into multiple sub-procedures\n");
  EXPECT_TRUE(b.errFlag);

  // With abort set, a refused word throws instead of returning false.
  context.abort = true;
  EXPECT_THROW(context.Emit(81), GErrorException);
}

// Opcode 132 carries the file and 133 the line, each written only when it differs from the last
// one. Here a gives 132, base, 133, 3; b2 has the same file and line and adds nothing; c changes
// only the line and adds 133, 9.
TEST_F(CodeBufTest, SourcePositionsOnlyInDebugBuildsAndOnlyOnChange) {
  ObjTreeNode* a = Node(nullptr, 3);
  ObjTreeNode* b2 = Node(nullptr, 3);
  ObjTreeNode* c = Node(nullptr, 9);
  CodeContext quiet(GlobalLexer);
  quiet.debug = false;
  quiet.EmitSourcePosition(a);
  quiet.EmitSourcePosition(c);
  EXPECT_TRUE(quiet.code.empty());

  CodeContext loud(GlobalLexer);
  loud.debug = true;
  loud.EmitSourcePosition(a);
  loud.EmitSourcePosition(b2);
  loud.EmitSourcePosition(c);
  // The file is recorded without its directory: the node's file is dir/f.qz, but the string in the
  // table is f.qz. The lookup comes after the emits, which put it there.
  uint16_t base = FindCompiledString("f.qz");
  ASSERT_NE(base, kNoTableId);
  EXPECT_EQ(Code(loud), (Words{132, base, 133, 3, 133, 9}));
  // Positions do not disturb the evaluator.
  loud.EmitPushConstant(MakeFloatValue(2));
  // Evaluation starts at word 0, in front of the position words, and still ends with the single
  // value 2.
  Value v;
  EXPECT_EQ(loud.EvaluateConstant(0, &v), 0);
  EXPECT_EQ(ValueNumber(v), 2.0f);
}

// One jump of each kind goes through ResolveJumps, and only the first has a target it can find. A
// goto is looked up in labels, a break in breakTargets and a continue in continueTargets. Jumps
// without a match keep 0xFFFF as operand and are reported at the line of the jumping node.
TEST_F(CodeBufTest, ResolvedJumpsAndTheirFailures) {
  ObjTreeNode* body = Node(nullptr, 1);
  ObjTreeNode* label = Node(body, 2, GlobalLexer->AddWord("here"));
  ObjTreeNode* unused = Node(body, 3, GlobalLexer->AddWord("spare"));
  ObjTreeNode* block = Node(body, 4, qzw::kBlockNode);
  ObjTreeNode* jump = Node(body, 5);
  ObjTreeNode* lost = Node(body, 6);
  ObjTreeNode* brk = Node(body, 7);
  ObjTreeNode* cont = Node(body, 8);
  CodeContext context(GlobalLexer);
  context.Emit(81);
  context.labels.push_back({label, 1});
  // Nothing jumps here, so it draws the unused label warning. The block entry below is not jumped
  // to either but gets no warning.
  context.labels.push_back({unused, 1});
  context.labels.push_back({block, 1});
  // Word 0 is the 81 emitted above, so this jump takes words 1 and 2, and the label's offset 1
  // ends up in word 2.
  uint16_t g1 = context.EmitJump(qzop::kLoopJump);
  context.gotoFixups.push_back({label, g1, jump});
  uint16_t g2 = context.EmitJump(qzop::kLoopJump);
  // The target is a new node that is not in labels, so the goto cannot be resolved.
  context.gotoFixups.push_back({Node(nullptr, 30), g2, lost});
  uint16_t g3 = context.EmitJump(qzop::kJump);
  // The node is a known label, but breakTargets is empty, so the break still fails. The same holds
  // for the continue below.
  context.breakFixups.push_back({label, g3, brk});
  uint16_t g4 = context.EmitJump(qzop::kLoopJump);
  context.continueFixups.push_back({label, g4, cont});
  context.ResolveJumps();
  // The closing 0 is not emitted by the test; ResolveJumps appends it.
  EXPECT_EQ(Stored(context), (Words{81, 248, 1, 248, 0xFFFF, 15, 0xFFFF, 248, 0xFFFF, 0}));
  EXPECT_EQ(b.err, fileName + ":6:error: : jump failed\n" + fileName + ":7:error: : break failed\n" + fileName +
                       ":8:error: : continue failed\n" + fileName + ":3:warning: spare: unused label\n");
}

// A closed context hands its buffers to the next one that opens (also while another is open):
// every context still starts with empty tables.
TEST_F(CodeBufTest, ContextsOpenedAfterOthersStartEmpty) {
  // Puts something into most tables of a context. The words count up from seed, so the contents of
  // one context can be told from those of another.
  auto fill = [&](CodeContext& c, uint16_t seed) {
    ObjTreeNode* node = Node(nullptr, seed);
    for (uint16_t i = 0; i < 100; i++) c.Emit(static_cast<uint16_t>(seed + i));
    c.AddArgument(seed, 0, 1, 0);
    c.AddLocal(seed, node);
    c.labels.push_back({node, 1});
    c.breakTargets.push_back({node, 2});
    c.continueTargets.push_back({node, 3});
    c.blocks.push_back({node, 5, kCleanupPop, true, false, false});
    c.loopBodies.push_back(node);
  };
  // Lists each table by hand; a table added to CodeContext is covered only once it is named here
  // too, and in the Reset test below.
  auto empty = [](const CodeContext& c) {
    return c.code.empty() && c.arguments.empty() && c.argumentUsed.empty() && c.localNames.empty() &&
           c.localUsed.empty() && c.localNodes.empty() && c.labels.empty() && c.breakTargets.empty() &&
           c.continueTargets.empty() && c.blocks.empty() && c.loopBodies.empty() && c.spawnBodies.empty() &&
           c.gotoFixups.empty() && c.breakFixups.empty() && c.continueFixups.empty() && c.loopBreaks.empty() &&
           c.loopContinues.empty();
  };
  {
    // Closes before outer opens, so outer can be given its used buffers.
    CodeContext first(GlobalLexer);
    fill(first, 10);
  }
  CodeContext outer(GlobalLexer);
  EXPECT_TRUE(empty(outer));
  fill(outer, 20);
  {
    // Opened while outer is still filled: it must neither see the words of outer nor take over its
    // buffers.
    CodeContext inner(GlobalLexer);
    EXPECT_TRUE(empty(inner));
    fill(inner, 30);
  }
  {
    CodeContext again(GlobalLexer);
    EXPECT_TRUE(empty(again));
    again.Emit(7);
    EXPECT_EQ(Code(again), (Words{7}));
  }
  // The outer context kept its own words through the inner ones.
  ASSERT_EQ(outer.code.size(), 100u);
  // With seed 20 and 100 words, the values run from 20 to 119.
  EXPECT_EQ(outer.code[0], 20);
  EXPECT_EQ(outer.code[99], 119);
  EXPECT_EQ(outer.localNames, (Words{20}));
}

// A context kept from body to body is opened again by Reset: every field as a fresh one has it.
TEST_F(CodeBufTest, AResetContextIsLikeAFreshOne) {
  // The context is first dirtied field by field, then reset and compared with a new one. A field
  // added to CodeContext needs a line in both halves, or a Reset that forgets it would go
  // unnoticed.
  ObjTreeNode* node = Node(nullptr, 5);
  CodeContext used(GlobalLexer);
  for (uint16_t i = 0; i < 50; i++) used.Emit(i);
  used.AddArgument(1, 0, 1, 0);
  used.AddLocal(2, node);
  used.labels.push_back({node, 1});
  used.gotoFixups.push_back({node, 2, node});
  used.breakFixups.push_back({node, 3, node});
  used.continueFixups.push_back({node, 4, node});
  used.breakTargets.push_back({node, 2});
  used.continueTargets.push_back({node, 3});
  used.blocks.push_back({node, 5, kCleanupPop, true, false, false});
  used.loopBreaks.push_back(1);
  used.loopContinues.push_back(2);
  used.loopBodies.push_back(node);
  used.spawnBodies.push_back(node);
  used.record.code = 7;
  used.loopHead = 3;
  used.outputTargetDepth = 2;
  used.publicFlag = used.verb = used.nameSet = used.abort = used.fatal = true;
  used.hasSrc = false;
  used.currentFile = 1;
  used.currentLine = 9;
  // Sets lastTestPush through the real call, since the field marks a place in the code rather than
  // a free value.
  used.EmitTestPush();
  used.chainCache = 4;
  used.chainCacheCount = 2;
  used.unfinished = used.statement = node;
  used.Reset(GlobalLexer);
  CodeContext fresh(GlobalLexer);
  // Tables are checked for emptiness, while the single fields below are compared with a fresh
  // context, so their default values need not be repeated here.
  EXPECT_TRUE(used.code.empty() && used.arguments.empty() && used.argumentUsed.empty() && used.localNames.empty() &&
              used.localUsed.empty() && used.localNodes.empty() && used.labels.empty() && used.breakTargets.empty() &&
              used.continueTargets.empty() && used.blocks.empty() && used.loopBodies.empty() &&
              used.spawnBodies.empty() && used.gotoFixups.empty() && used.breakFixups.empty() &&
              used.continueFixups.empty() && used.loopBreaks.empty() && used.loopContinues.empty());
  EXPECT_EQ(used.lexer, fresh.lexer);
  EXPECT_EQ(used.record.code, fresh.record.code);
  EXPECT_EQ(used.loopHead, fresh.loopHead);
  EXPECT_EQ(used.outputTargetDepth, fresh.outputTargetDepth);
  EXPECT_EQ(used.publicFlag, fresh.publicFlag);
  EXPECT_EQ(used.currentFile, fresh.currentFile);
  EXPECT_EQ(used.currentLine, fresh.currentLine);
  EXPECT_EQ(used.verb, fresh.verb);
  EXPECT_EQ(used.nameSet, fresh.nameSet);
  EXPECT_EQ(used.hasSrc, fresh.hasSrc);
  EXPECT_EQ(used.lastTestPush, fresh.lastTestPush);
  EXPECT_EQ(used.chainCache, fresh.chainCache);
  EXPECT_EQ(used.chainCacheCount, fresh.chainCacheCount);
  EXPECT_EQ(used.unfinished, fresh.unfinished);
  EXPECT_EQ(used.statement, fresh.statement);
  EXPECT_EQ(used.abort, fresh.abort);
  EXPECT_EQ(used.fatal, fresh.fatal);
  EXPECT_EQ(used.debug, fresh.debug);
}

TEST_F(CodeBufTest, LocalsAndArgumentsWithTheirUseMarks) {
  ObjTreeNode* read = Node(nullptr, 2);
  ObjTreeNode* assigned = Node(nullptr, 3);
  ObjTreeNode* incremented = Node(nullptr, 4);
  CodeContext context(GlobalLexer);
  EXPECT_EQ(context.AddArgument(300, 0x12345678, 1, 125), 0);
  EXPECT_EQ(context.AddLocal(301, read), 0);
  EXPECT_EQ(context.AddLocal(302, assigned), 1);
  EXPECT_EQ(context.AddLocal(303, incremented), 2);
  EXPECT_EQ(context.FindLocal(301, false), 0);
  EXPECT_EQ(context.FindLocal(302, true), 1);
  // While this is set, even a lookup for assignment counts as a use, which keeps 303 out of the
  // warnings.
  Codegen.useMarking = true;
  EXPECT_EQ(context.FindLocal(303, true), 2);
  Codegen.useMarking = false;
  // 0xFFFF means not found. Locals and arguments are searched separately, so the local name 301 is
  // unknown to FindArgument.
  EXPECT_EQ(context.FindLocal(999, false), 0xFFFF);
  EXPECT_EQ(context.FindArgument(300, false), 0);
  EXPECT_EQ(context.FindArgument(301, false), 0xFFFF);
  // Besides patching jumps, this reports unused locals and stores the argument and local arrays
  // that are read back below.
  context.ResolveJumps();
  EXPECT_EQ(b.err, fileName + ":3:warning: : variable defined but not used\n");
  const IdArray* args = GetCompiledIdArray(context.record.arguments);
  ASSERT_TRUE(args);
  // Each argument is stored as four words: the low half of the 32-bit value, the two small numbers
  // packed into one word, the name, and the high half. For this one the packed word is 1 + 125 *
  // 256 = 32001.
  EXPECT_EQ(Words(args->ids, args->ids + args->count), (Words{0x5678, 1 | 125 << 8, 300, 0x1234}));
  const IdArray* locals = GetCompiledIdArray(context.record.locals);
  ASSERT_TRUE(locals);
  EXPECT_EQ(Words(locals->ids, locals->ids + locals->count), (Words{301, 302, 303}));
}

// Unwind climbs from the jump through its parents up to the given node and writes the cleanup of
// each loop body it leaves, innermost first.
TEST_F(CodeBufTest, UnwindCleansUpEveryLoopTheJumpLeaves) {
  ObjTreeNode* label = Node(nullptr, 1);
  ObjTreeNode* outer = Node(label, 2);   // a range loop's body
  ObjTreeNode* inner = Node(outer, 3);   // a list loop's body inside it, with saved iteration
  ObjTreeNode* jump = Node(inner, 4);
  CodeContext context(GlobalLexer);
  context.blocks.push_back({outer, 11, kCleanupRange, false, false, false});
  context.blocks.push_back({inner, 5, kCleanupNone, true, true, false});
  // The label has no parent, so the target is null and the climb leaves both loops: 85 for the
  // saved iteration of the inner one, then 251, 2 for the range of the outer one.
  context.Unwind(jump, label->parent);
  EXPECT_EQ(Code(context), (Words{85, 251, 2}));
  context.code.clear();
  context.Unwind(jump, outer);  // stays inside the outer loop
  EXPECT_EQ(Code(context), (Words{85}));
}

// The evaluator returns 0 and a value when the code is one constant expression, else 1. Failures
// covered here are a variable that is not constant, two values left over, an operator it does not
// fold, operands cut off, and no code at all.
TEST_F(CodeBufTest, EvaluatorOfEmittedCode) {
  // Apart from their names, the two variables differ only in the const flag. It decides whether
  // reading one through 0xFFDB folds to 4 or fails.
  uint16_t constVar = AddVarValue(kValNumber, std::bit_cast<uint32_t>(4.0f), 300, false, true, nullptr);
  uint16_t plainVar = AddVarValue(kValNumber, std::bit_cast<uint32_t>(4.0f), 301, false, false, nullptr);
  uint16_t t = 7;  // an obj type id
  struct Case {
    Words words;
    int result;
    // The last item is a marker whose data is the opcode that built the array. For 80, 1, 80, 2,
    // 26, 2 the items are 1, 2 and the marker 26, so the count is 3 for two elements.
    std::vector<Value> array;  // the folded array's items (empty: a plain value)
    Value value;
  } cases[] = {
      {{80, 3}, 0, {}, MakeFloatValue(3)},
      {{96, 6, 12}, 0, {}, MakeValue(12, kValText)},
      {{51, 0xFFE5}, 0, {}, MakeValue(0, kValWorld)},
      {{51, 0xFFE6}, 0, {}, kNullValue},
      {{51, 0xFFDB, constVar}, 0, {}, MakeFloatValue(4)},
      {{51, 0xFFDB, plainVar}, 1, {}, {}},
      {{51, 0xFFCE}, 1, {}, {}},
      {{80, 1, 80, 2}, 1, {}, {}},
      {{80, 1, 80, 2, 62}, 1, {}, {}},
      {{80}, 1, {}, {}},
      {{96, 42, 0}, 1, {}, {}},
      {{}, 1, {}, {}},
      {{80, 1, 80, 2, 26, 2}, 0, {MakeFloatValue(1), MakeFloatValue(2), MakeValue(26, kValValueArray)}, {}},
      {{80, 1, 26, 1, 88, 1}, 0, {}, {}},  // nested: checked below by type only
      {{96, 9, t, 80, 5, 1, 1}, 0, {MakeValue(t, kValObjType), MakeFloatValue(5), MakeValue(1, kValValueArray)}, {}},
      {{96, 6, 1, 80, 2, 200, 1}, 0, {MakeValue(1, kValText), MakeFloatValue(2), MakeValue(200, kValValueArray)}, {}},
      {{96, 9, t, 80, 1, 26, 1, 207}, 0, {}, {}},
      // A list of bare news folds into a newlist; an empty list is one too.
      {{96, 9, t, 1, 0, 96, 9, 8, 1, 0, 26, 2},
       0,
       {MakeValue(t, kValObjType), MakeValue(8, kValObjType), MakeValue(216, kValValueArray)},
       {}},
      {{26, 0}, 0, {MakeValue(216, kValValueArray)}, {}},
      {{96, 9, t, 80, 1, 1, 1, 26, 1}, 0, {}, {}},
  };
  for (const Case& c : cases) {
    CodeContext context(GlobalLexer);
    // Written straight into the buffer, so the cut-off sequences reach the evaluator exactly as
    // listed.
    for (uint16_t w : c.words) context.code.push_back(w);
    Value v{};
    ASSERT_EQ(context.EvaluateConstant(0, &v), c.result) << ::testing::PrintToString(c.words);
    // After a failure the value is not looked at.
    if (c.result) continue;
    if (c.array.empty()) {
      // An expected value whose type and data are both zero is not compared; for such a case the
      // result code is the check.
      if (c.value.type == kValNumber || c.value.data || c.value.type) {
        EXPECT_EQ(v.type, c.value.type) << ::testing::PrintToString(c.words);
        EXPECT_EQ(v.data, c.value.data) << ::testing::PrintToString(c.words);
      }
      continue;
    }
    ASSERT_EQ(v.type, kValValueArray) << ::testing::PrintToString(c.words);
    // A folded array is returned as an id into the value array table, not as the items themselves.
    const ValueArray* a = GetValueArray(static_cast<uint16_t>(v.data));
    ASSERT_TRUE(a);
    ASSERT_EQ(a->count, c.array.size()) << ::testing::PrintToString(c.words);
    for (size_t i = 0; i < c.array.size(); i++) {
      EXPECT_EQ(a->items[i].type, c.array[i].type) << i;
      EXPECT_EQ(a->items[i].data, c.array[i].data) << i;
    }
  }
}

// Position words in front of a list are kept in the folded array, behind the marker and with each
// operand before its opcode. So 132, 40, 133, 9 around the list of 1 gives 1, 26, 40, 132, 9, 133.
TEST_F(CodeBufTest, FoldedArraysCarryTheSourcePositionAfterTheirMarker) {
  CodeContext context(GlobalLexer);
  context.code = {132, 40, 133, 9, 80, 1, 26, 1};
  Value v;
  ASSERT_EQ(context.EvaluateConstant(0, &v), 0);
  const ValueArray* a = GetValueArray(static_cast<uint16_t>(v.data));
  ASSERT_TRUE(a);
  std::vector<uint32_t> data;
  for (uint16_t i = 0; i < a->count; i++) data.push_back(a->items[i].data);
  EXPECT_EQ(data, (std::vector<uint32_t>{std::bit_cast<uint32_t>(1.0f), 26, 40, 132, 9, 133}));
}

TEST_F(CodeBufTest, RewindingRestoresCountPositionAndTestPush) {
  CodeContext context(GlobalLexer);
  context.Emit(80);
  context.Emit(1);
  CodePosition at = SaveCodePosition(&context);
  context.currentFile = 3;
  context.currentLine = 7;
  // Adds code past the saved point and marks it as a test push. After the rewind that mark must be
  // gone, or EndsWithTestPush would speak of words no longer in the buffer.
  context.EmitTestPush();
  EXPECT_TRUE(context.EndsWithTestPush());
  context.chainCacheCount = 2;
  RestoreCodePosition(&context, at);
  EXPECT_EQ(Code(context), (Words{80, 1}));
  EXPECT_EQ(context.currentFile, 0xFFFF);
  EXPECT_EQ(context.currentLine, 0);
  EXPECT_FALSE(context.EndsWithTestPush());
  EXPECT_EQ(context.chainCacheCount, 0);
}

// Reads of locals and arguments and small numbers are written at once when their chain was met
// before and the buffer has room, else the full way: both give the same words, the same use
// marks and the same errors, at every fill of the buffer around its first growth.
TEST_F(CodeBufTest, LeavesWrittenAtOnceOrTheFullWayGiveTheSameWords) {
  // Chain indexes are handed out by this table, so it is emptied before the test interns its own
  // chains and again at the end.
  ClearReferenceTable();
  ObjTreeNode* local = Node(nullptr, 3);
  ObjTreeNode* argument = Node(nullptr, 3);
  ObjTreeNode* number = Node(nullptr, 3);
  // One chain for each outcome: 301 is declared as a local, 300 as an argument (hence
  // kRefArgument), and 999 is declared nowhere, so reading it is an error.
  const ReferenceItem items[] = {{InternVarValue(kValNull, 0, 301, false, false, nullptr), 0, nullptr},
                                 {InternVarValue(kValNull, 0, 300, false, false, nullptr), kRefArgument, nullptr},
                                 {InternVarValue(kValNull, 0, 999, false, false, nullptr), 0, nullptr}};
  SetResolved(local, kNodeReference, InternReferenceChain(&items[0], 1));
  SetResolved(argument, kNodeReference, InternReferenceChain(&items[1], 1));
  const uint16_t unknownChain = InternReferenceChain(&items[2], 1);
  SetResolved(number, kNodeSmallNumber, 7);
  auto compile = [&](uint16_t fill, bool warm, Words* words, std::string* err) {
    // A cold run forgets the chain names and so takes the full way. A warm run relies on what the
    // run before it left behind.
    if (!warm) ForgetChainNames();
    b.ClearCapture();
    // A node reports an error once: each run reads an unknown name through a node of its own.
    ObjTreeNode* unknown = Node(nullptr, 3);
    SetResolved(unknown, kNodeReference, unknownChain);
    CodeContext c(GlobalLexer);
    CodeWords empty;  // not the room a context before left: the first growth makes 64
    // A recycled buffer could already be large, and then no growth would happen near 64 words.
    c.code.swap(empty);
    c.AddArgument(300, 0, 1, 0);
    c.AddLocal(301, local);
    // Declared but never read, so its use mark must stay 0 whichever way the leaves are written.
    c.AddLocal(302, local);
    for (uint16_t i = 0; i < fill; i++) c.Emit(i);
    c.statement = local;
    CompileLeaf(&c, local);
    CompileLeaf(&c, argument);
    CompileLeaf(&c, number);
    CompileReference(&c, local, true);
    CompileReference(&c, argument, false);
    CompileLeaf(&c, unknown);
    *words = Words(c.code.begin() + fill, c.code.end());
    // The use marks are appended to the code words, so one comparison covers both. They are the 1,
    // 0, 1 at the end of the expected list.
    words->push_back(c.localUsed[0]);
    words->push_back(c.localUsed[1]);
    words->push_back(c.argumentUsed[0]);
    *err = b.err;
  };
  // The leaves add 15 words, so the point where the first 64 run out moves through them. At fill
  // 58 the two reads of three words end exactly at 64 and the number is the first to need growth;
  // from 65 on, the buffer has grown before any leaf is written.
  for (uint16_t fill = 58; fill <= 68; fill++) {
    SCOPED_TRACE(fill);
    Words full, fast;
    std::string fullErr, fastErr;
    // The cold run has to come first, since it also leaves the chain names the warm run needs.
    compile(fill, false, &full, &fullErr);
    compile(fill, true, &fast, &fastErr);
    EXPECT_EQ(full, (Words{qzop::kPushVar, qzref::kLocal, 0, qzop::kPushVar, qzref::kArgument, 0, qzop::kPushNumber, 7,
                           qzref::kLocal, 0, qzref::kArgument, 0, qzop::kPushVar, qzref::kLocal, 0xFFFF, 1, 0, 1}));
    EXPECT_EQ(fast, full);
    EXPECT_EQ(fastErr, fullErr);
    // Equal messages alone would also hold if both runs reported nothing.
    EXPECT_NE(fullErr.find("invalid variable"), std::string::npos);
  }
  ClearReferenceTable();
}

// An operator of two leaves that are written at once (locals, arguments, small numbers, not both
// constants) is written with its opcode at once; the operator's own compiler, which writes them
// when the leaves' chains were not met before or the buffer lacks the room, gives the same words
// and messages, with every fold and error.
TEST_F(CodeBufTest, OperatorsOfQuickLeavesWriteWhatTheirCompilersWrite) {
  // Operand kinds: a local, an argument, the small numbers 0 and 3, and a name that is declared
  // nowhere.
  enum Leaf { kLocalX, kArgumentA, kZero, kThree, kUnknown };
  const uint16_t words[] = {qzw::kPlus, qzw::kMul, qzw::kBitAnd, qzw::kBitOr, qzw::kBitXor, qzw::kMinus, qzw::kDiv,
                            qzw::kMod, qzw::kPower, qzw::kShiftLeft, qzw::kLess, qzw::kNotEqual};
  // Zero stands on either side because folds and the division error depend on it. The pairs of two
  // constants cannot be written at once and go through folding, and the unknown name checks that
  // the error is the same from both positions.
  const Leaf pairs[][2] = {{kLocalX, kArgumentA}, {kLocalX, kThree}, {kThree, kLocalX}, {kArgumentA, kZero},
                           {kZero, kArgumentA},   {kThree, kZero},   {kThree, kThree}, {kLocalX, kUnknown},
                           {kUnknown, kZero}};
  ClearReferenceTable();
  const ReferenceItem items[] = {{InternVarValue(kValNull, 0, 301, false, false, nullptr), 0, nullptr},
                                 {InternVarValue(kValNull, 0, 300, false, false, nullptr), kRefArgument, nullptr},
                                 {InternVarValue(kValNull, 0, 999, false, false, nullptr), 0, nullptr}};
  const uint16_t chains[] = {InternReferenceChain(&items[0], 1), InternReferenceChain(&items[1], 1),
                             InternReferenceChain(&items[2], 1)};
  // Appends an operand below op, resolved either as a small number or as one of the three chains,
  // in the order local, argument, unknown.
  auto leaf = [&](ObjTreeNode* op, Leaf which) {
    ObjTreeNode* n = Node(op, 3);
    ObjTreeNode::SetNumber(n, 1);
    if (which == kZero || which == kThree) SetResolved(n, kNodeSmallNumber, which == kZero ? 0 : 3);
    else SetResolved(n, kNodeReference, chains[which == kLocalX ? 0 : which == kArgumentA ? 1 : 2]);
  };
  // The code, the use marks and the messages of the operator over the pair, with the chains met
  // before (warm) or not, in a buffer that has the room for all its words at once or not.
  auto compile = [&](uint16_t word, const Leaf* pair, bool warm) {
    // Both kinds of run start without kept names; the warm one builds them again below, so no
    // result depends on the run before.
    ForgetChainNames();
    CodeContext c(GlobalLexer);
    CodeWords empty;  // not the room a context before left: the first growth makes 64
    c.code.swap(empty);
    c.AddArgument(300, 0, 1, 0);
    c.AddLocal(301, nullptr);
    // A cold run starts at word 60 of a buffer that first holds 64. Two reads of three words each
    // do not fit in the four left, so the quick way is ruled out by room as well as by names.
    const uint16_t start = warm ? 0 : 60;
    for (uint16_t i = 0; i < start; i++) c.Emit(i);
    if (warm) {
      // Compiles one leaf of each chain kind so that their names are known, then clears the code
      // and the use marks this left, as only the operator's own effect is to be compared.
      for (Leaf l : {kLocalX, kArgumentA, kUnknown}) {
        ObjTreeNode* n = Node(nullptr, 3);
        leaf(n, l);
        CompileLeaf(&c, n->Child(0));
      }
      c.code.clear();
      c.localUsed[0] = c.argumentUsed[0] = 0;
    }
    // Also drops the error that warming up with the unknown name has produced.
    b.ClearCapture();
    ObjTreeNode* op = Node(nullptr, 3, word);
    leaf(op, pair[0]);
    leaf(op, pair[1]);
    c.statement = op;
    // Set to a known value and added to the output below, so a difference in whether the operator
    // changes it shows up as well.
    Codegen.valueFlag = 1;
    EXPECT_TRUE(CompileExpressionWord(&c, op));
    // Skips the filler words, so runs that start at 0 and at 60 can be compared.
    Words out(c.code.begin() + start, c.code.end());
    out.push_back(c.localUsed[0]);
    out.push_back(c.argumentUsed[0]);
    out.push_back(Codegen.valueFlag);
    return std::make_pair(out, b.err);
  };
  for (uint16_t word : words)
    for (const auto& pair : pairs) {
      SCOPED_TRACE("word " + std::to_string(word) + " " + std::to_string(pair[0]) + " " + std::to_string(pair[1]));
      // Twelve operators over nine pairs give 108 comparisons of words, marks, flag and messages.
      EXPECT_EQ(compile(word, pair, true), compile(word, pair, false));
    }
  // pairs[3] is the argument with 0. The full text is compared to pin down that the message comes
  // exactly once, even on the quick way.
  EXPECT_EQ(compile(qzw::kMod, pairs[3], true).second, fileName + ":3:error: : attempted division by zero\n");
  Codegen = CodegenState{};
  ClearReferenceTable();
}

// What the expression compiler found of a chain is kept from body to body; after a clear of the
// world tables (a var id then names another var) or of the reference table (a chain index then
// stands for another chain) a read of a local still names the local it reads.
TEST_F(CodeBufTest, ChainNamesAreForgottenWhenTheirTablesAreCleared) {
  constexpr uint16_t kX = 300, kY = 301;
  // Each round clears just one of the two tables, since kept names must be dropped for either of
  // them on its own.
  for (bool clearReferences : {false, true}) {
    SCOPED_TRACE(clearReferences ? "reference table cleared" : "world tables cleared");
    ClearReferenceTable();
    ObjTreeNode* leaf = Node(nullptr, 3);
    const uint16_t x = InternVarValue(kValNull, 0, kX, false, false, nullptr);
    const ReferenceItem readX{x, 0, nullptr};
    SetResolved(leaf, kNodeReference, InternReferenceChain(&readX, 1));
    {
      CodeContext first(GlobalLexer);
      first.AddLocal(kX, leaf);
      // This read makes the compiler keep the name of the chain, which would be out of date after
      // the clear below.
      CompileLeaf(&first, leaf);
      EXPECT_EQ(Code(first), (Words{qzop::kPushVar, qzref::kLocal, 0}));
    }
    // The same chain index now reads y.
    if (clearReferences) {
      ClearReferenceTable();
      const uint16_t y = InternVarValue(kValNull, 0, kY, false, true, nullptr);
      const ReferenceItem readY{y, 0, nullptr};
      // Checks the premise of the round: the new chain for y gets the very index that leaf still
      // holds. With another index, a stale name could not be noticed.
      ASSERT_EQ(InternReferenceChain(&readY, 1), NodeId(leaf));
    } else {
      ClearWorldTables();
      // Here y receives the var id that x had. The reference table is untouched, so the same chain
      // keeps its index but now leads to y.
      ASSERT_EQ(InternVarValue(kValNull, 0, kY, false, false, nullptr), x);
      ASSERT_EQ(InternReferenceChain(&readX, 1), NodeId(leaf));
    }
    CodeContext second(GlobalLexer);
    second.AddLocal(kX, leaf);
    second.AddLocal(kY, leaf);
    CompileLeaf(&second, leaf);
    // Local 0 is x and local 1 is y. A name kept from the first context would give 0.
    EXPECT_EQ(Code(second), (Words{qzop::kPushVar, qzref::kLocal, 1}));
  }
  ClearReferenceTable();
}

}  // namespace
