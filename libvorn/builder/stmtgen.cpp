// The statement compiler: the walk over a block's nodes, the statements with their code shapes,
// labels and jumps, and the compile of a proc body.
#include "libvorn/builder/stmtgen.h"

#include <cstring>
#include <vector>

#include "libvorn/builder/assigngen.h"
#include "libvorn/builder/builtingen.h"
#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/exprgen.h"
#include "libvorn/builder/lookup.h"
#include "libvorn/builder/nodeflags.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/resolve.h"
#include "libvorn/builder/procsettings.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/words.h"
#include "libvorn/utils/debugio.h"

namespace {

// A null node counts as empty, so callers may pass an absent child. An empty block passes both
// this test and IsBlock, while a block with statements in it passes only IsBlock.
bool IsEmpty(const ObjTreeNode* node) {
  return !node || (!node->word && node->value_kind == kValueNone && !node->ChildCount());
}

// A block node: no word and no value.
bool IsBlock(const ObjTreeNode* node) { return node && !node->word && node->value_kind == kValueNone; }

// A node with a word or a value, or without exactly one child, is its own inner node.
ObjTreeNode* Inner(ObjTreeNode* node) {
  if (!node || node->word || node->value_kind != kValueNone || node->ChildCount() != 1) return node;
  return ObjTreeNode::SkipEmptyChain(node);
}

// The loop state of the context, saved while an inner loop compiles.
struct LoopState {
  // Position the loop jumps back to. CompileBreakContinue compares it with kNoTarget to tell that
  // it is outside a loop.
  uint16_t head;
  // Positions of the plain break jumps still waiting for their target. The continue jumps below
  // are kept in the same way, apart, because the two kinds go to different places.
  std::vector<uint16_t> breaks;
  std::vector<uint16_t> continues;
};

// Hands the enclosing loop's state to the caller, which must give it back through EndLoop, or
// field by field as CompileSpawn does. The head is set to 0 only so that it is not kNoTarget; each
// loop compiler then stores the real position.
LoopState BeginLoop(CodeContext* c) {
  LoopState saved{c->loopHead, std::move(c->loopBreaks), std::move(c->loopContinues)};
  // A vector that was moved from has no guaranteed content, so both lists are emptied explicitly
  // before the inner loop adds to them.
  c->loopBreaks.clear();
  c->loopContinues.clear();
  c->loopHead = 0;
  return saved;
}

// Patches the loop's plain jumps and restores the enclosing loop.
void EndLoop(CodeContext* c, LoopState& saved, uint16_t continueAt, uint16_t exitAt) {
  // The inner loop's own jumps must be patched before the saved lists are moved back, because the
  // moves below overwrite them. Jumps of the enclosing loop stay unpatched until that loop ends.
  for (uint16_t at : c->loopContinues) c->Patch(at, continueAt);
  for (uint16_t at : c->loopBreaks) c->Patch(at, exitAt);
  c->loopHead = saved.head;
  c->loopBreaks = std::move(saved.breaks);
  c->loopContinues = std::move(saved.continues);
  c->MarkJoinPoint();
}

// A loop body directly inside a label: the label (and its parent) continue at the loop's
// continue position.
void NoteLabelledLoop(CodeContext* c, ObjTreeNode* loopNode, uint16_t continueAt) {
  // Only a loop whose parent is itself an entered label matches; a loop deeper inside the labelled
  // block is left alone. This relies on CompileLabel adding the label to c->labels before it
  // compiles the children. A loop node without a parent matches nothing.
  ObjTreeNode* parent = loopNode ? loopNode->parent : nullptr;
  for (const CodeLabel& l : c->labels)
    if (l.node == parent) {
      c->continueTargets.push_back({parent, continueAt});
      if (parent->parent) c->continueTargets.push_back({parent->parent, continueAt});
      return;
    }
}

// The condition of a loop or if: compiled as a value; 13 unless it ended with the tracked 54.
void EmitCondition(CodeContext* c, ObjTreeNode* condition) {
  CompileValue(c, condition);
  // When the value ends by pushing a test result, that push is cut off again, because the
  // conditional jump emitted by the caller works from the test result itself. Any other value
  // stays on the stack and needs the explicit test.
  if (c->EndsWithTestPush()) c->Truncate(c->lastTestPush);
  else c->Emit(qzop::kTest);
}

// Compiles a loop body: a block node's statements. Answers false for a body with a word or value.
bool CompileBody(CodeContext* c, ObjTreeNode* body) {
  if (!IsBlock(body)) return false;
  // Entered before the body compiles, since CompileLocalDeclarations looks here to see whether a
  // declaration lies in a loop. Entries are not removed when the loop ends; this does no harm,
  // because that search only compares them with the declaration's own ancestors.
  c->loopBodies.push_back(body);
  CompileStatement(c, body, 0);
  return true;
}

// The label node named by the word, searched from the jump upward and then in the whole body.
ObjTreeNode* FindLabelIn(ObjTreeNode* node, uint16_t word, int depth) {
  // Searches depth first in source order, so the first of several labels with the same word is
  // found. A node counts as a label only if it has children and no value. Anything nested deeper
  // than the limit is treated as not found.
  if (!node || depth > 4096) return nullptr;
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    ObjTreeNode* c = node->Child(i);
    if (c->word == word && c->ChildCount() && c->value_kind == kValueNone) return c;
    if (ObjTreeNode* found = FindLabelIn(c, word, depth + 1)) return found;
  }
  return nullptr;
}

// The label name is the last element of the jump's path: with a count of 3 it is At(2). The answer
// is 0 when the node has no path or the path is empty, which CompileBreakContinue takes as a plain
// break or continue.
uint16_t JumpWord(ObjTreeNode* node) {
  if (node->value_kind != kValuePath) return 0;
  const TypePath* path = GetPathById(node->value_path_id);
  return path && path->count ? path->At(path->count - 1) : 0;
}

// Root of the body being compiled. It bounds the upward walks of FindLabel and
// CompileLocalDeclarations. CompileProcBody sets it to the definition and CompileInitCode to null,
// and both put the former value back.
ObjTreeNode* gBodyRoot = nullptr;

ObjTreeNode* FindLabel(ObjTreeNode* from, uint16_t word) {
  for (ObjTreeNode* n = from; n; n = n->parent) {
    // The nearest enclosing label wins over one with the same word elsewhere in the body. The jump
    // node itself is left out of the match. The root is still tested before the walk stops at it.
    if (n->word == word && n->ChildCount() && n != from) return n;
    if (n == gBodyRoot) break;
  }
  return word ? FindLabelIn(gBodyRoot, word, 0) : nullptr;
}

// Compiles child i of the block and answers how many children it consumed: 1 for a plain
// statement, 2 for a while with its body, 3 for an if with its body and else. The answer must
// never be 0, because CompileStatement advances by it and would otherwise not end.
uint32_t CompileNode(CodeContext* c, ObjTreeNode* block, uint32_t i);

// ---- if, while, do, for ----

__attribute__((noinline)) uint32_t CompileIf(CodeContext* c, ObjTreeNode* block, uint32_t i) {
  ObjTreeNode* node = block->Child(i);
  if (node->ChildCount() > 1) CompileError(node, "extra args");
  CodePosition at = SaveCodePosition(c);
  CompileValue(c, node->Child(0));
  Value v;
  // EvaluateConstant answers 0 when the code emitted since the saved position folds to a constant.
  // An expression array is not accepted as one and is tested at run time like any other value.
  bool constant = c->EvaluateConstant(at.count, &v) == 0 && !IsExpressionArray(v);
  uint16_t toElse = kNoTarget;
  if (constant) {
    // The condition's code is taken back, since its value is now known in v and nothing would
    // consume it from the stack.
    RestoreCodePosition(c, at);
  } else {
    if (c->EndsWithTestPush()) c->Truncate(c->lastTestPush);
    else c->Emit(qzop::kTest);
    toElse = c->EmitJump(qzop::kJumpIfFalse);
  }
  ObjTreeNode* body = block->Child(i + 1);
  if (!body) {
    CompileError(node, "missing if block");
    return 1;
  }
  // Two children are consumed even on this error, so the bad body is not compiled a second time as
  // a statement of its own.
  if (!IsBlock(body)) {
    CompileError(body, "bad if block");
    return 2;
  }
  if (!constant || ConstantIsTrue(v)) CompileStatement(c, body, 0);
  ObjTreeNode* elseNode = block->Child(i + 2);
  uint32_t used = 2;
  if (elseNode && elseNode->word == qzw::kElse) {
    used = 3;
    // The jump over the else part must be emitted before toElse is patched. In the other order a
    // false condition would land on that jump and skip the else part as well.
    uint16_t toEnd = constant ? kNoTarget : c->EmitJump(qzop::kJump);
    if (!constant) c->PatchHere(toElse);
    if (elseNode->value_kind != kValueNone) CompileError(elseNode, "bad else block");
    else if (!constant || !ConstantIsTrue(v)) CompileStatement(c, elseNode, 0);
    // For a constant condition toElse and toEnd are both kNoTarget, so every patch in this
    // function is guarded by the same flag.
    if (!constant) c->PatchHere(toEnd);
  } else {
    if (!constant) c->PatchHere(toElse);
    if (!body->ChildCount()) CompileWarning(node, "if statement has no effect");
  }
  c->MarkJoinPoint();
  return used;
}

// The code is: head, condition, jump if false to the exit, body, jump to head. A continue goes to
// the head, so the condition is tested again before the next pass.
__attribute__((noinline)) uint32_t CompileWhile(CodeContext* c, ObjTreeNode* block, uint32_t i) {
  ObjTreeNode* node = block->Child(i);
  ObjTreeNode* body = block->Child(i + 1);
  LoopState saved = BeginLoop(c);
  c->MarkJoinPoint();
  uint16_t head = c->Count();
  c->loopHead = head;
  EmitCondition(c, node->Child(0));
  uint16_t toExit = c->EmitJump(qzop::kJumpIfFalse);
  uint32_t used = 2;
  if (!body) {
    CompileError(node, "missing while block");
    used = 1;
  } else if (!CompileBody(c, body)) {
    CompileError(body, "bad while block");
  }
  // Noted even when the body is missing or bad. The loop is completed in those cases too, so that
  // its jumps get targets and the enclosing loop's state is restored after the error.
  NoteLabelledLoop(c, node, head);
  c->Emit(qzop::kLoopJump);
  // The head is already known, so it is written directly as the operand. Forward jumps such as
  // toExit go through EmitJump and are patched later.
  c->Emit(head);
  c->PatchHere(toExit);
  EndLoop(c, saved, head, c->Count());
  return used;
}

// The loop body is made of the do node's own children, and the condition is the next child of the
// block. Answering 2 keeps that while node from being compiled again as a loop of its own.
__attribute__((noinline)) uint32_t CompileDo(CodeContext* c, ObjTreeNode* block, uint32_t i) {
  ObjTreeNode* node = block->Child(i);
  ObjTreeNode* whileNode = block->Child(i + 1);
  LoopState saved = BeginLoop(c);
  c->MarkJoinPoint();
  uint16_t head = c->Count();
  c->loopHead = head;
  c->loopBodies.push_back(node);
  CompileStatement(c, node, 0);
  NoteLabelledLoop(c, node, head);
  if (!whileNode || whileNode->word != qzw::kWhile) {
    CompileError(node, "missing while condition\n");
    EndLoop(c, saved, head, c->Count());
    return 1;
  }
  c->MarkJoinPoint();
  EmitCondition(c, whileNode->Child(0));
  c->Emit(qzop::kLoopJumpIfTrue);
  c->Emit(head);
  EndLoop(c, saved, head, c->Count());
  return 2;
}

}  // namespace

// The argument type bits of a declared type's class bits (mob 1, obj 2, turf 32, area 256).
uint16_t FilterBits(uint32_t flags) {
  // The bits add up: a type flagged as both mob and turf gives 1 + 32 = 33, and a type with none
  // of the four flags gives 0.
  return static_cast<uint16_t>((flags & kRefMob ? 1 : 0) | (flags & kRefObj ? 2 : 0) | (flags & kRefTurf ? 32 : 0) |
                               (flags & kRefArea ? 256 : 0));
}

namespace {

// The comparison is with the whole path, so /mob is a base type and /mob/x is not. No type at all
// counts as a base type as well, which means that no further test of the items is needed.
bool IsBaseAtomType(ObjTreeNode* type) {
  if (!type) return true;
  const char* path = ObjTreeNode::PathText(type);
  static const char* const bases[] = {"/mob", "/obj", "/turf", "/area", "/atom", "/atom/movable"};
  for (const char* b : bases)
    if (!strcmp(path, b)) return true;
  return false;
}

// for over a list, world, block, view, oview or a range.
void CompileListLoop(CodeContext* c, ObjTreeNode* node, ObjTreeNode* var, ObjTreeNode* source, ObjTreeNode* body,
                     bool isAssign) {
  // The operands of the source are pushed first, and kind tells how the loop reads them: 5 for a
  // list or world, 6 for block, 7 for view, 8 for oview, 11 for a range counting by one, 12 for a
  // range with a step.
  ObjTreeNode* src = Inner(source);
  uint16_t kind = 5;
  uint8_t cleanup = kCleanupNone;
  if (src && src->word == qzw::kTo) {
    ObjTreeNode* step = src->ChildCount() == 3 ? src->Child(2) : nullptr;
    if (CheckArgCount(src, 2, 3, false)) {
      CompileValue(c, src->Child(0));
      CompileValue(c, src->Child(1));
      kind = 11;
      // A constant step of exactly 1 is the same as no step. Its code is taken back so that just
      // the two bounds stay on the stack, and kind stays 11. A step of 2, or one that is not
      // constant, stays on the stack as a third operand and makes kind 12.
      if (step) {
        CodePosition at = SaveCodePosition(c);
        CompileValue(c, step);
        Value v;
        if (c->EvaluateConstant(at.count, &v) == 0 && v.type == kValNumber && ValueNumber(v) == 1.0f) {
          RestoreCodePosition(c, at);
        } else {
          kind = 12;
        }
      }
    }
    cleanup = kind == 11 ? kCleanupRange : kCleanupSteppedRange;
  } else if (isAssign) {
    CompileError(source, "invalid expression");
    return;
  } else if (src && src->word == qzw::kBlock && src->ChildCount() == 2) {
    CompileValue(c, src->Child(0));
    CompileValue(c, src->Child(1));
    kind = 6;
  } else if (src && (src->word == qzw::kView || src->word == qzw::kOview)) {
    CompileArgument(c, src, 0, kNullValue);
    CompileArgument(c, src, 1, kNullValue);
    kind = src->word == qzw::kView ? 7 : 8;
  } else if (source) {
    CompileValue(c, source);
  } else {
    c->Emit(qzop::kPushVar);
    c->Emit(qzref::kWorld);
  }
  // True without a source, where world was pushed above, and for a source that is the single
  // reference world. A longer chain that starts at world has a count above 1 and is treated as an
  // ordinary list.
  bool worldLoop = !source || (src && NodeKind(src) == kNodeReference && ReferenceAt(NodeId(src)) &&
                               ReferenceAt(NodeId(src))->count == 1 &&
                               ReferenceAt(NodeId(src))->items[0].id == qzref::kWorld);
  bool listLoop = kind != 11 && kind != 12;
  // The loop variable's declared type.
  // x as T: the variable, with the filter bits of the clause.
  ObjTreeNode* asNode = Inner(var);
  // -1 means that there is no usable clause. It has to differ from 0, because a clause whose
  // constant is 0 still replaces the filter taken from the declared type.
  int32_t asFlags = -1;
  if (asNode && asNode->word == qzw::kAs && asNode->ChildCount() == 2) {
    Value v;
    if (ConstantOfNode(c, asNode->Child(1), &v) && v.type == kValNumber) asFlags = ValueToInt(v);
    else CompileError(asNode, "expected a constant expression");
    var = asNode->Child(0);
  }
  ObjTreeNode* varNode = Inner(var);
  const ReferenceChain* chain = varNode && NodeKind(varNode) == kNodeReference ? ReferenceAt(NodeId(varNode)) : nullptr;
  uint32_t varFlags = chain && chain->count ? chain->items[chain->count - 1].flags : 0;
  ObjTreeNode* varType = chain && chain->count ? chain->items[chain->count - 1].type : nullptr;
  // Only the first such node is remembered, and the loop goes on compiling. CompileStatement then
  // answers false, and CompileProcBody returns without writing the record.
  if (varType && !IsDefined(varType) && !c->unfinished) c->unfinished = varNode;  // compiled again later
  bool typed = varType && IsDefined(varType) && NodeKind(varType) != kNodePlain;
  bool listType = varFlags & kRefList;
  // The bits of the as clause win over those of the variable's declared type. Range loops yield
  // numbers and have no filter.
  uint16_t filter = listLoop ? (asFlags >= 0 ? static_cast<uint16_t>(asFlags) : FilterBits(varFlags)) : 0;
  bool pushType = false, istype = false;
  // A typed variable is narrowed in one of two ways. Over world, a type that is not an atom is
  // pushed for the loop instruction, with 0x4000 as the filter. Otherwise each item is tested in
  // the loop, except over world with a base type: for a /mob variable the filter bits are enough,
  // for /mob/x they are not.
  if (listLoop && (typed || listType)) {
    bool atom = varFlags & kRefAtom;
    if (worldLoop && !atom) {
      pushType = true;
      filter = 0x4000;
    } else if (!worldLoop || !IsBaseAtomType(varType)) {
      istype = true;
    }
  }
  Value typeConstant = listType ? MakeValue(0, kValListType) : typed ? NodeKindConstant(varType) : kNullValue;
  // Open the block entry.
  bool saveIteration = false;
  // State is saved only when a list loop stands inside another list loop; range loops neither
  // cause it nor need it. CompileSpawn empties c->blocks for its body, so a list loop in a spawned
  // block does not see the loops around the spawn.
  if (listLoop)
    for (const CodeBlock& b : c->blocks) saveIteration = saveIteration || b.listLoop;
  if (saveIteration) {
    // 84 goes before the new loop's source operands... the source is already pushed, so it
    // saves the enclosing state now, before 82 starts the new one.
    c->Emit(qzop::kSaveIteration);
  }
  // Added after the search above, which would otherwise find this loop itself. The entry stays
  // while the body compiles, so a labelled break, continue or goto inside the body finds this loop
  // among the open blocks.
  c->blocks.push_back({body, kind, cleanup, listLoop, saveIteration, false});
  if (pushType) c->EmitPushConstant(typeConstant);
  if (kind == 11) {
    c->Emit(qzop::kBeginRangeLoop);
  } else if (kind == 12) {
    c->Emit(qzop::kBeginSteppedLoop);
  } else {
    c->Emit(qzop::kBeginListLoop);
    c->Emit(kind);
    c->Emit(filter);
  }
  LoopState saved = BeginLoop(c);
  c->MarkJoinPoint();
  uint16_t head = c->Count();
  c->loopHead = head;
  uint16_t toExit;
  // A range loop has one instruction that holds its exit target and is followed by the reference
  // of the variable. A list loop takes the next item, assigns it, and leaves by a separate jump
  // when there was none.
  if (!listLoop) {
    toExit = c->EmitJump(kind == 11 ? qzop::kNextRangeNumber : qzop::kNextSteppedNumber);
    // The reference compiled here counts as a use of the loop variable, whatever the current
    // setting is. The setting is put back at once so the body is not affected.
    bool marking = Codegen.useMarking;
    Codegen.useMarking = true;
    CompileReference(c, var, true);
    Codegen.useMarking = marking;
  } else {
    c->Emit(qzop::kNextItem);
    c->Emit(qzop::kAssign);
    CompileReference(c, var, true);
    toExit = c->EmitJump(qzop::kJumpIfFalse);
    // The item is already in the variable, so the test reads it from there. An item of another
    // type jumps straight back to the head for the next one and the body is skipped.
    if (istype) {
      c->Emit(qzop::kPushVar);
      CompileReference(c, var, false);
      c->EmitPushConstant(typeConstant);
      c->Emit(qzop::kIstype);
      c->Emit(qzop::kTest);
      c->Emit(qzop::kLoopJumpIfFalse);
      c->Emit(head);
    }
  }
  // A missing body was already reported by CompileFor, so it is passed over without a second
  // error.
  if (body && !CompileBody(c, body)) CompileError(body, "bad for block");
  NoteLabelledLoop(c, node, head);
  c->Emit(qzop::kLoopJump);
  c->Emit(head);
  c->PatchHere(toExit);
  // Taken before the closing instructions below. Plain breaks are patched to this position, so
  // they run the same restore and range clean-up as a loop that ends normally. Using the position
  // after them would leave that state behind.
  uint16_t exit = c->Count();
  c->blocks.pop_back();
  if (saveIteration) c->Emit(qzop::kRestoreIteration);
  if (cleanup == kCleanupRange || cleanup == kCleanupSteppedRange) {
    c->Emit(qzop::kEndRangeLoop);
    c->Emit(cleanup);
  }
  EndLoop(c, saved, head, exit);
}

// A single header argument selects the list loop: x in L, i = a to b, x as T, or just x. An empty
// header or several arguments give the general loop with start, condition and step. In that form
// each part may be left out, so for() loops until something jumps out.
__attribute__((noinline)) uint32_t CompileFor(CodeContext* c, ObjTreeNode* block, uint32_t i) {
  ObjTreeNode* node = block->Child(i);
  ObjTreeNode* body = block->Child(i + 1);
  uint32_t used = body ? 2 : 1;
  if (!body) CompileError(node, "missing for block");
  if (node->ChildCount() == 1) {
    ObjTreeNode* arg = Inner(node->Child(0));
    if (arg && arg->word == qzw::kIn && arg->ChildCount() == 2) {
      CompileListLoop(c, node, arg->Child(0), arg->Child(1), body, false);
      return used;
    }
    if (arg && arg->word == qzw::kAssign && arg->ChildCount() == 2) {
      CompileListLoop(c, node, arg->Child(0), arg->Child(1), body, true);
      return used;
    }
    if (arg && arg->word == qzw::kAs && arg->ChildCount() == 2) {
      CompileListLoop(c, node, arg, nullptr, body, false);
      return used;
    }
    if (arg && !arg->word && arg->value_kind != kValueNone && NodeKind(arg) == kNodeReference) {
      CompileListLoop(c, node, arg, nullptr, body, false);
      return used;
    }
    // A header with one argument that is some other operation fits none of the forms above, and an
    // error is reported instead of compiling it as a start part.
    if (arg && arg->word) {
      CompileError(arg, "invalid expression");
      return used;
    }
  }
  if (node->ChildCount() > 3) CompileError(node, "too many args");
  // Compiled before the head is taken, so the start part runs once and is not repeated by the jump
  // back.
  if (node->Child(0)) CompileStatement(c, node->Child(0), 0);
  LoopState saved = BeginLoop(c);
  c->MarkJoinPoint();
  uint16_t head = c->Count();
  c->loopHead = head;
  // Stays kNoTarget when the condition is absent or empty. No exit jump is emitted then, and
  // nothing is patched at the end.
  uint16_t toExit = kNoTarget;
  if (node->ChildCount() >= 2 && !IsEmpty(node->Child(1))) {
    EmitCondition(c, node->Child(1));
    toExit = c->EmitJump(qzop::kJumpIfFalse);
  }
  if (body && !CompileBody(c, body)) CompileError(body, "bad for block");
  c->MarkJoinPoint();
  // A continue lands here, before the step, and not at the head. In for(i = 0, i < 3, i++) it must
  // still increment i, or the loop would test the same value again.
  uint16_t cont = c->Count();
  NoteLabelledLoop(c, node, cont);
  if (node->ChildCount() >= 3 && node->Child(2)) {
    // The step is compiled as a statement whose value nobody takes. The enclosing code's value
    // flag and effect count are changed only within this scope.
    SavedCodegenState state;
    Codegen.valueFlag = 0;
    Codegen.effectCount = 0;
    CompileStatement(c, node->Child(2), 0);
  }
  c->Emit(qzop::kLoopJump);
  c->Emit(head);
  if (toExit != kNoTarget) c->PatchHere(toExit);
  EndLoop(c, saved, cont, c->Count());
  return used;
}

// ---- jumps ----

void CompileBreakContinue(CodeContext* c, ObjTreeNode* node, bool isBreak) {
  uint16_t word = JumpWord(node);
  if (word) {
    ObjTreeNode* label = FindLabel(node, word);
    if (!label) {
      ReportBadKind(node, kNodeLinkExpected);
      return;
    }
    if (isBreak) {
      // Leaving the label means leaving every open loop inside it, so the unwind goes up to the
      // label's parent. The target is not known yet; it is the end of the label, which
      // CompileLabel enters in breakTargets after its children.
      c->Unwind(node, label->parent);
      uint16_t at = c->EmitJump(qzop::kJump);
      c->breakFixups.push_back({label, at, node});
    } else {
      if (!label->ChildCount()) {
        CompileError(node, "label must be associated with a loop");
        return;
      }
      // The labelled loop goes on at its continue position: only the loops inside its body
      // are left, so the unwind stops at that body (the label's block, or a body in it).
      ObjTreeNode* stop = label->Child(label->ChildCount() - 1);
      for (const CodeBlock& b : c->blocks)
        if (b.node && (b.node->parent == label || b.node->parent == stop)) stop = b.node;
      c->Unwind(node, stop);
      uint16_t at = c->EmitJump(qzop::kLoopJump);
      c->continueFixups.push_back({label, at, node});
    }
    return;
  }
  if (c->loopHead == kNoTarget) {
    CompileError(node, "not in a loop");
    return;
  }
  // No unwind is needed for a plain jump. It concerns the innermost loop only, and EndLoop sends
  // it to a position inside that loop or just before its closing instructions.
  if (isBreak) c->loopBreaks.push_back(c->EmitJump(qzop::kJump));
  else c->loopContinues.push_back(c->EmitJump(qzop::kLoopJump));
}

void CompileGoto(CodeContext* c, ObjTreeNode* node) {
  ObjTreeNode* label = FindLabel(node, JumpWord(node));
  if (!label) {
    ReportBadKind(node, kNodeLinkExpected);
    return;
  }
  // A goto may name a label that is compiled later, so the jump goes into gotoFixups with its
  // position. CompileProcBody calls ResolveJumps after the whole body, when the label positions
  // are known.
  c->Unwind(node, label->parent);
  uint16_t at = c->EmitJump(qzop::kLoopJump);
  c->gotoFixups.push_back({label, at, node});
}

void CompileLabel(CodeContext* c, ObjTreeNode* node) {
  c->MarkJoinPoint();
  // The start is entered before the children compile, because NoteLabelledLoop looks for it while
  // a loop directly inside the label is being compiled. The end can be entered only after them.
  c->labels.push_back({node, c->Count()});
  if (node->value_kind != kValueNone) CompileError(node, "bad instruction");
  CompileStatement(c, node, 0);
  c->breakTargets.push_back({node, c->Count()});
  c->MarkJoinPoint();
}

// ---- switch ----

struct Clause {
  // The if node whose children are the values and ranges; the field below holds the code block
  // that follows it in the switch.
  ObjTreeNode* clause;
  ObjTreeNode* block;
};

// Emits the switched value, a table of constants with a target each, a default target and then the
// clause blocks. With if(1, 2) and if(3 to 5), the range table has one entry for clause 1 and the
// value table two for clause 0. Targets are written as kNoTarget first and patched once the blocks
// have been placed.
__attribute__((noinline)) uint32_t CompileSwitch(CodeContext* c, ObjTreeNode* block, uint32_t i) {
  ObjTreeNode* node = block->Child(i);
  if (node->ChildCount() > 1) CompileError(node, "extra args");
  CompileValue(c, node->Child(0));
  ObjTreeNode* list = block->Child(i + 1);
  if (!list || !IsBlock(list)) {
    CompileError(node, "missing switch block");
    return 1;
  }
  // The lists below are sized once, before they are filled.
  std::vector<Clause> clauses;
  clauses.reserve(list->ChildCount() / 2 + 1);
  ObjTreeNode* elseBlock = nullptr;
  for (uint32_t k = 0; k < list->ChildCount(); k++) {
    ObjTreeNode* clause = list->Child(k);
    if (clause->word == qzw::kElse) {
      if (elseBlock) CompileError(clause, "duplicate \"else\" clauses");
      // The else clause is kept aside, since its code must come after all other clauses wherever
      // it stands in the source. With duplicates the last one is used, after the error.
      elseBlock = clause;
      continue;
    }
    if (clause->word != qzw::kIf) {
      CompileError(clause, "expected \"if\" or \"else\"");
      continue;
    }
    ObjTreeNode* b = list->Child(k + 1);
    if (!b || b->word) {
      CompileError(clause, b ? "expected code block" : "missing block");
      continue;
    }
    // The clause and its block are two children, so k is advanced once more here. On a missing
    // block it is not, and the next child is examined as a clause of its own.
    clauses.push_back({clause, b});
    k++;
  }
  // Ranges and single values, each with the index of its clause.
  struct Entry {
    ObjTreeNode* node;
    size_t clause;
  };
  size_t entries = 0;
  for (const Clause& k : clauses) entries += k.clause->ChildCount();
  std::vector<Entry> ranges, values;
  ranges.reserve(entries);
  values.reserve(entries);
  for (size_t k = 0; k < clauses.size(); k++) {
    ObjTreeNode* clause = clauses[k].clause;
    // Values are collected from last to first, so if(1, 2) enters 2 before 1. Comparing before the
    // decrement keeps the unsigned counter correct for a clause without arguments.
    for (uint32_t a = clause->ChildCount(); a-- > 0;) {
      ObjTreeNode* arg = Inner(clause->Child(a));
      if (arg && arg->word == qzw::kTo) ranges.push_back({arg, k});
      else values.push_back({clause->Child(a), k});
    }
  }
  if (ranges.empty() && values.empty()) CompileWarning(node, "empty switch statement");
  std::vector<std::pair<uint16_t, size_t>> targets;  // operand position, clause (SIZE_MAX: default)
  targets.reserve(entries);
  // After an error the value becomes null, so the entry is still written in full and the table
  // keeps the number of entries that was emitted in front of it.
  auto constant = [&](ObjTreeNode* n, Value* v) {
    if (!CompileAndTestConstant(c, n, v, false) || IsExpressionArray(*v)) {
      CompileError(n, "expected a constant expression");
      *v = kNullValue;
    }
  };
  // The range form has two tables, and the count of single values is written even when it is 0.
  // Without ranges the shorter instruction with just one table is used.
  if (!ranges.empty()) {
    c->Emit(qzop::kRangeSwitch);
    c->Emit(static_cast<uint16_t>(ranges.size()));
    for (const Entry& r : ranges) {
      if (r.node->ChildCount() != 2) CompileError(r.node, "step not allowed here");
      Value lo, hi;
      constant(r.node->Child(0), &lo);
      constant(r.node->Child(1), &hi);
      c->EmitConstantWords(lo);
      c->EmitConstantWords(hi);
      // The position must be recorded before the placeholder is emitted, so that it names the
      // operand to patch.
      targets.push_back({c->Count(), r.clause});
      c->Emit(kNoTarget);
    }
    c->Emit(static_cast<uint16_t>(values.size()));
  } else {
    c->Emit(qzop::kSwitch);
    c->Emit(static_cast<uint16_t>(values.size()));
  }
  for (const Entry& e : values) {
    Value v;
    constant(e.node, &v);
    c->EmitConstantWords(v);
    targets.push_back({c->Count(), e.clause});
    c->Emit(kNoTarget);
  }
  // The default target stands after the last table entry. It is patched to the position behind the
  // clauses, which is the else block if there is one and the end of the switch otherwise.
  uint16_t defaultAt = c->Count();
  c->Emit(kNoTarget);
  std::vector<uint16_t> ends;
  ends.reserve(clauses.size());
  std::vector<uint16_t> starts(clauses.size(), kNoTarget);
  for (size_t k = 0; k < clauses.size(); k++) {
    c->MarkJoinPoint();
    starts[k] = c->Count();
    CompileStatement(c, clauses[k].block, 0);
    // The last clause needs no jump when no else follows, because it already runs on to the end.
    // With two clauses and no else just the first gets one.
    if (k + 1 < clauses.size() || elseBlock) ends.push_back(c->EmitJump(qzop::kJump));
  }
  c->MarkJoinPoint();
  c->Patch(defaultAt, c->Count());
  if (elseBlock) CompileStatement(c, elseBlock, 0);
  // Entries of one clause all receive that clause's start: in the example of if(1, 2), both values
  // point to starts[0].
  for (const auto& t : targets) c->Patch(t.first, starts[t.second]);
  for (uint16_t at : ends) c->PatchHere(at);
  c->MarkJoinPoint();
  return 2;
}

// ---- the rand statement ----

__attribute__((noinline)) uint32_t CompileRandStatement(CodeContext* c, ObjTreeNode* block, uint32_t i) {
  ObjTreeNode* node = block->Child(i);
  // RandNode calls this only when a block with children follows, so the list is not null here.
  ObjTreeNode* list = block->Child(i + 1);
  CompileWarning(node, "The rand statement is being faded out.  Use pick() instead if possible.");
  struct Branch {
    ObjTreeNode* block;
    float weight;
  };
  std::vector<Branch> branches;
  // Each pass advances k itself: by 1 for a plain block, whose weight is 1, and by 2 for a prob
  // with its block.
  for (uint32_t k = 0; k < list->ChildCount();) {
    ObjTreeNode* child = list->Child(k);
    float weight = 1;
    if (child->word == qzw::kProb) {
      Value v;
      if (!CheckArgCount(child, 1, 1, false) || !ConstantOfNode(c, child->Child(0), &v) || v.type != kValNumber) {
        // CheckArgCount reports a wrong number of arguments itself, so the message here is limited
        // to a single argument that is no constant number. With a weight of 0 the block is still
        // stepped over.
        if (child->ChildCount() == 1) CompileError(child, "expected a constant expression");
        weight = 0;
      } else {
        weight = ValueNumber(v);
      }
      if (weight < 0) {
        CompileError(child, "positive number expected");
        weight = 0;
      }
      ObjTreeNode* next = list->Child(k + 1);
      if (!next || !IsBlock(next)) {
        CompileError(child, "missing block");
        k++;
        continue;
      }
      child = next;
      k += 2;
    } else if (IsBlock(child)) {
      k++;
    } else {
      CompileError(child, "missing block");
      k++;
      continue;
    }
    // A branch of weight 0 can never be chosen, so its block is not compiled. If no branch is
    // left, the statement emits no code.
    if (weight > 0) branches.push_back({child, weight});
  }
  if (branches.empty()) return 2;
  std::vector<float> weights;
  for (const Branch& b : branches) weights.push_back(b.weight);
  // One operand position per weight, in the order of the branches; each is patched when the block
  // with the same index is placed. A plain block followed by prob(3) passes the weights 1 and 3.
  std::vector<uint16_t> targets = EmitWeightedBranch(c, weights);
  std::vector<uint16_t> ends;
  for (size_t k = 0; k < branches.size(); k++) {
    c->MarkJoinPoint();
    c->Patch(targets[k], c->Count());
    CompileStatement(c, branches[k].block, 0);
    if (k + 1 < branches.size()) ends.push_back(c->EmitJump(qzop::kJump));
  }
  for (uint16_t at : ends) c->PatchHere(at);
  c->MarkJoinPoint();
  return 2;
}

// ---- spawn, return, del, output, assignment ----

__attribute__((noinline)) uint32_t CompileSpawn(CodeContext* c, ObjTreeNode* block, uint32_t i) {
  ObjTreeNode* node = block->Child(i);
  ObjTreeNode* body = block->Child(i + 1);
  if (node->ChildCount() > 1) CompileError(node, "extra args");
  if (!body || !IsBlock(body)) {
    CompileError(node, "bad proc");
    return 1;
  }
  CompileArgument(c, node, 0, MakeFloatValue(0));
  // The operand is where the spawning proc goes on, behind the spawned code. That code stands in
  // line and ends with its own kEnd, or it would run on into the statements after the spawn.
  uint16_t after = c->EmitJump(qzop::kSpawn);
  // A spawned block is a boundary: no plain break or continue leaves it.
  LoopState saved = BeginLoop(c);
  c->loopHead = kNoTarget;
  // The open loops outside are hidden during the body, so a jump inside does not close loops that
  // belong to the spawning proc. The single entry added below marks the spawned block itself.
  std::vector<CodeBlock> blocks = std::move(c->blocks);
  c->blocks.clear();
  c->blocks.push_back({body, 0, kCleanupNone, false, false, true});
  c->spawnBodies.push_back(body);
  c->MarkJoinPoint();
  CompileStatement(c, body, 0);
  c->Emit(qzop::kEnd);
  c->blocks = std::move(blocks);
  // The state is put back by hand and not by EndLoop. With the head at kNoTarget a plain break or
  // continue of this block is an error and records no jump, so there is nothing to patch.
  c->loopHead = saved.head;
  c->loopBreaks = std::move(saved.breaks);
  c->loopContinues = std::move(saved.continues);
  c->PatchHere(after);
  return 2;
}

void CompileReturn(CodeContext* c, ObjTreeNode* node) {
  if (node->value_kind != kValueNone) {
    CompileExpression(c, node);
    c->Emit(qzop::kReturn);
    return;
  }
  if (node->ChildCount() > 1) {
    CompileError(node, "invalid expression");
    return;
  }
  // An empty argument, as in return(), counts as none. kEnd is then emitted, since there is no
  // value on the stack for kReturn to take.
  if (node->ChildCount() == 1 && !IsEmpty(node->Child(0))) {
    CompileValue(c, node->Child(0));
    c->Emit(qzop::kReturn);
    return;
  }
  c->Emit(qzop::kEnd);
}

bool IsSrc(ObjTreeNode* node) {
  ObjTreeNode* n = Inner(node);
  const ReferenceChain* chain = n && NodeKind(n) == kNodeReference ? ReferenceAt(NodeId(n)) : nullptr;
  // The chain must consist of src alone, so src.x does not match. The built-in flag is required
  // besides the id.
  return chain && chain->count == 1 && chain->items[0].id == qzref::kSrc && (chain->items[0].flags & kRefBuiltin);
}

// Stores the value on the stack into a target: 52 (53 with keep) and its reference, or through
// the node-list compiler when the target is an expression.
void AssignTo(CodeContext* c, ObjTreeNode* target, bool keep) {
  ObjTreeNode* n = Inner(target);
  if (n && n->value_kind != kValueNone) {
    c->Emit(keep ? qzop::kAssignKeep : qzop::kAssign);
    CompileReference(c, n, true);
    return;
  }
  SavedCodegenState state;
  Codegen.assignTarget = 1;
  Codegen.valueFlag = 0;
  if (target) CompileStatement(c, target, 0);
  // The flag is cleared by the code that stores the value. If it is still set here, nothing took
  // the value and the target cannot be assigned to.
  if (Codegen.assignTarget) CompileError(target ? target : c->statement, "bad assignment");
}

void CompileDel(CodeContext* c, ObjTreeNode* node) {
  if (!CheckArgCount(node, 1, 1, false)) return;
  ObjTreeNode* x = node->Child(0);
  ObjTreeNode* n = Inner(x);
  if (n && n->value_kind != kValueNone && IsAssignable(n)) {
    // The value is pushed first, then null is stored into the variable, and the delete takes the
    // value left on the stack. The variable is therefore already null when the delete runs. After
    // deleting src the proc ends.
    CompileValue(c, x);
    c->EmitPushConstant(kNullValue);
    AssignTo(c, x, false);
    c->Emit(qzop::kDelete);
    if (IsSrc(x)) c->Emit(qzop::kEnd);
    return;
  }
  CompileValue(c, x);
  c->Emit(qzop::kDelete);
}

void CompileAssign(CodeContext* c, ObjTreeNode* node) {
  // The last child is the value and all others are targets; the maximum of 0 sets no upper limit,
  // so a = b = c arrives as one node with three children.
  if (!CheckArgCount(node, 2, 0, false)) return;
  uint32_t n = node->ChildCount();
  ObjTreeNode* value = node->Child(n - 1);
  {
    SavedCodegenState state;
    CompileValue(c, value);
  }
  // Read after the scope above has closed, so this is the flag of the assignment itself and not
  // the one used while compiling its value.
  bool keepLast = Codegen.valueFlag;
  // Targets are stored from right to left. For a = b = 5 there are n = 3 children: t = 1 stores b
  // and keeps the value for the next store, and t = 0 stores a, keeping it only if the assignment
  // is used as a value.
  for (uint32_t t = n - 1; t-- > 0;) {
    ObjTreeNode* target = node->Child(t);
    ObjTreeNode* inner = Inner(target);
    bool keep = t > 0 || keepLast;
    if (inner && inner->word == qzw::kIndexNode) {
      if (keep) {
        // A kept value goes through the index registers: L, i into them, then container[index].
        PrepareIndexTarget(c, target);
        c->Emit(qzop::kAssignKeep);
        c->Emit(qzref::kListElement);
      } else {
        // L, i and the store of the value below them (124).
        SavedCodegenState state;
        Codegen.assignTarget = 1;
        Codegen.valueFlag = 0;
        CompileExpressionWord(c, inner);
      }
      continue;
    }
    AssignTo(c, target, keep);
  }
  c->DropChainCache();
  // Clearing the flag tells CompileValue that a value was left on the stack. If it stayed set,
  // CompileValue would report a missing expression and push a null on top.
  if (keepLast) Codegen.valueFlag = 0;
  Codegen.effectCount++;
}

// ++ and -- of a variable.
void CompileStep(CodeContext* c, ObjTreeNode* node) {
  bool value = Codegen.valueFlag;
  bool post = node->word == qzw::kPostIncrement || node->word == qzw::kPostDecrement;
  bool up = node->word == qzw::kIncrement || node->word == qzw::kPostIncrement;
  // The variable is either held by the node itself or is its single inner child. Only in the
  // second form can it be an index expression.
  ObjTreeNode* target = node->value_kind != kValueNone ? node : Inner(node->Child(0));
  bool indexed = target && target != node && target->word == qzw::kIndexNode;
  if (!indexed && (!target || target->value_kind == kValueNone)) {
    CompileError(node, "invalid expression");
    return;
  }
  if (indexed) PrepareIndexTarget(c, target);
  // When the value is not used, the prefix and postfix forms have the same effect and share one
  // instruction. Otherwise the form decides whether the old or the new value is left.
  uint16_t op = !value ? (up ? qzop::kIncrement : qzop::kDecrement)
                       : up ? (post ? qzop::kPostIncrement : qzop::kPreIncrement)
                            : (post ? qzop::kPostDecrement : qzop::kPreDecrement);
  c->Emit(op);
  // Only a step whose value is used counts as a use of the variable.
  bool marking = Codegen.useMarking;
  Codegen.useMarking = value;
  if (indexed) c->Emit(qzref::kListElement);
  else CompileReference(c, target, true);
  Codegen.useMarking = marking;
  c->DropChainCache();
  if (value) Codegen.valueFlag = 0;
  Codegen.effectCount++;
}

// += -= ... of a variable.
void CompileCompound(CodeContext* c, ObjTreeNode* node, uint16_t op) {
  // += -= *= &= |= ^= take several operands, combined first; the others exactly one.
  uint16_t combine = op == qzop::kAddTo || op == qzop::kSubtractFrom ? qzop::kAdd
                     : op == qzop::kMultiplyInto                    ? qzop::kMultiply
                     : op == qzop::kAndInto                         ? qzop::kBitAnd
                     : op == qzop::kOrInto                          ? qzop::kBitOr
                     : op == qzop::kXorInto                         ? qzop::kBitXor
                                                                    : 0;
  if (!CheckArgCount(node, 2, combine ? 0 : 2, false)) return;
  ObjTreeNode* target = Inner(node->Child(0));
  bool indexed = target && target->word == qzw::kIndexNode;
  if (!indexed && (!target || target->value_kind == kValueNone)) {
    CompileError(node, "invalid expression");
    return;
  }
  {
    SavedCodegenState state;
    // Further operands are joined to the first before the target is touched. For a -= 2, 3 the
    // code pushes 2 and 3, adds them to 5 and subtracts once, which is why subtraction combines
    // with kAdd.
    for (uint32_t i = 1; i < node->ChildCount(); i++) {
      CompileValue(c, node->Child(i));
      if (i > 1) c->Emit(combine);
    }
  }
  if (indexed) PrepareIndexTarget(c, target);
  c->Emit(op);
  bool marking = Codegen.useMarking;
  Codegen.useMarking = true;
  if (indexed) c->Emit(qzref::kListElement);
  else CompileReference(c, target, true);
  Codegen.useMarking = marking;
  c->DropChainCache();
  Codegen.effectCount++;
}

// The output methods after <<: their arguments and instruction; false for anything else.
bool CompileOutputMethod(CodeContext* c, ObjTreeNode* what) {
  uint16_t op;
  uint8_t max = 2;
  switch (what->word) {
    case qzw::kFtp: op = qzop::kOutputFtp; break;
    case qzw::kBrowseRsc: op = qzop::kOutputBrowseRsc; break;
    case qzw::kMessage:
      CompileWarning(what, "The message() output method is being replaced by browse().");
      [[fallthrough]];
    case qzw::kBrowse: op = what->ChildCount() > 1 ? qzop::kOutputBrowseOptions : qzop::kOutputBrowse; break;
    case qzw::kOutput: op = what->ChildCount() > 1 ? qzop::kOutputControl : qzop::kOutput; break;
    case qzw::kKey: op = qzop::kOutputKey; max = 1; break;
    case qzw::kRun: op = qzop::kOutputRun; max = 1; break;
    case qzw::kLink: op = qzop::kOutputLink; max = 1; break;
    default: return false;
  }
  // True also after a wrong argument count, since the error has been reported. Answering false
  // would make CompileOutput compile the same node again as a plain value.
  if (!CheckArgCount(what, 1, max, false)) return true;
  CompileArgument(c, what, 0, kNullValue);
  // ftp and browse_rsc always take a name; browse and output take their second argument only
  // when given.
  bool named = op == qzop::kOutputFtp || op == qzop::kOutputBrowseRsc;
  if (named || what->ChildCount() > 1) CompileArgument(c, what, 1, kNullValue);
  c->Emit(op);
  return true;
}

// a >> b: reads from a into b.
void CompileInput(CodeContext* c, ObjTreeNode* node) {
  if (!CheckArgCount(node, 2, 2, false)) return;
  // The depth is raised only for the left operand; the target on the right compiles with the
  // former depth.
  Codegen.outputIndexDepth++;
  CompileValue(c, node->Child(0));
  Codegen.outputIndexDepth--;
  c->Emit(qzop::kSavefileRead);
  bool marking = Codegen.useMarking;
  Codegen.useMarking = true;
  AssignTo(c, node->Child(1), false);
  Codegen.useMarking = marking;
  Codegen.effectCount++;
}

void CompileOutput(CodeContext* c, ObjTreeNode* node) {
  if (!CheckArgCount(node, 2, 2, false)) return;
  CodePosition at = SaveCodePosition(c);
  c->outputTargetDepth++;
  Codegen.outputIndexDepth++;
  CompileValue(c, node->Child(0));
  c->outputTargetDepth--;
  Codegen.outputIndexDepth--;
  Value target;
  // A constant target that is false, such as null, receives nothing. The whole statement is
  // dropped, and the right operand is not compiled at all.
  if (c->EvaluateConstant(at.count, &target) == 0 && !IsExpressionArray(target) && !ConstantIsTrue(target)) {
    RestoreCodePosition(c, at);
    return;
  }
  ObjTreeNode* what = Inner(node->Child(1));
  if (what && what->value_kind == kValueNone && CompileOutputMethod(c, what)) {
    Codegen.effectCount++;
    return;
  }
  if (what && NodeKind(what) == kNodeText && what->value_kind == kValueText && !what->ChildCount()) {
    CompileFormatText(c, what, qzop::kOutputText);
  } else if (what && what->word == qzw::kText) {
    CompileFormatText(c, what, qzop::kOutputText);
  } else {
    // The constant test covers just the message, from this position on. The restore goes back to
    // the earlier one, so the pushed target is removed together with the message.
    uint16_t start = c->Count();
    CompileValue(c, node->Child(1));
    Value v;
    if (c->EvaluateConstant(start, &v) == 0 && IsNullValue(v)) {
      RestoreCodePosition(c, at);  // sending null does nothing
      return;
    }
    c->Emit(qzop::kOutput);
  }
  Codegen.effectCount++;
}

void CompileVarStatement(CodeContext* c, ObjTreeNode* node) { CompileLocalDeclarations(c, node); }

// The statement compilers below are reached from CompileNode's dispatch by a jump, each in a
// function of its own: the dispatch itself then needs no frame.
#define NODE_STEP __attribute__((noinline)) uint32_t

// A statement of one node compiled by f.
template <void (*f)(CodeContext*, ObjTreeNode*)>
NODE_STEP OneNode(CodeContext* c, ObjTreeNode* node) {
  f(c, node);
  return 1;
}

template <uint16_t kOp>
NODE_STEP CompoundNode(CodeContext* c, ObjTreeNode* node) {
  CompileCompound(c, node, kOp);
  return 1;
}

template <bool kBreak>
NODE_STEP BreakContinueNode(CodeContext* c, ObjTreeNode* node) {
  CompileBreakContinue(c, node, kBreak);
  return 1;
}

// A node without a word: an expression, a group of one statement or a block.
NODE_STEP CompileGroupNode(CodeContext* c, ObjTreeNode* node) {
  if (node->value_kind != kValueNone) {
    CompileExpression(c, node);
    FinishValue(c);
  } else if (node->ChildCount() == 1) {
    // A group of one statement: the pass of CompileStatement over it.
    ObjTreeNode* child = node->Child(0);
    c->statement = child;
    if (c->debug) c->EmitSourcePosition(child);
    if (!Codegen.valueFlag) Codegen.effectCount = 0;
    // The group is passed as the block with index 0. Since it has one child, a statement that
    // needs a following block, such as if, finds none here and reports it.
    CompileNode(c, node, 0);
  } else if (node->ChildCount()) {
    CompileStatement(c, node, 0);
  }
  return 1;
}

NODE_STEP ShowCodeNode(CodeContext* c) {
  // The first occurrence switches the trace on and the next one switches it off again. No code is
  // emitted.
  Codegen.codeTrace = !Codegen.codeTrace;
  DebugPrintf(Codegen.codeTrace ? "Code dump started at ip=%hu\n" : "Code dump finished at ip=%hu\n", c->Count());
  return 1;
}

// CompileIf consumes an else that directly follows its body, so only an else in another place gets
// here. Its statements are not compiled.
NODE_STEP ElseNode(ObjTreeNode* node) {
  CompileError(node, "'else' clause without preceding 'if' statement");
  return 1;
}

NODE_STEP SpawnNode(CodeContext* c, ObjTreeNode* block, uint32_t i) {
  ObjTreeNode* node = block->Child(i);
  if (block->Child(i + 1) && IsBlock(block->Child(i + 1))) return CompileSpawn(c, block, i);
  CompileError(node, "bad proc");
  return 1;
}

NODE_STEP WaitforNode(CodeContext* c, ObjTreeNode* node) {
  CompileWarning(node, "waitfor is now obsolete, since it is the default behavior");
  c->Emit(qzop::kWaitforBegin);
  CompileStatement(c, node, 0);
  c->Emit(qzop::kWaitforEnd);
  return 1;
}

// A word that no statement takes: an operator or call, a label, a built-in proc, else an error.
NODE_STEP CompileOtherNode(CodeContext* c, ObjTreeNode* node) {
  if (CompileExpressionWord(c, node)) return 1;
  // A word outside the built-in range with children below it, which the expression compiler did
  // not take, is a label. The order matters: calls and operators must be tried before it.
  if (node->word >= kQZBuiltinWordCount && node->ChildCount()) {
    CompileLabel(c, node);
    return 1;
  }
  if (CompileBuiltinProc(c, node)) return 1;
  CompileError(node, "invalid expression");  // a word that is no statement, operator or built-in
  if (Codegen.valueFlag) {
    // Keeps the stack balanced after the error; nothing more is reported.
    c->EmitPushConstant(kNullValue);
    Codegen.valueFlag = 0;
  }
  return 1;
}

NODE_STEP RandNode(CodeContext* c, ObjTreeNode* block, uint32_t i) {
  ObjTreeNode* node = block->Child(i);
  // The statement form needs a bare rand with a filled block after it, in a place where no value
  // is wanted. Everything else is the ordinary rand proc.
  if (!Codegen.valueFlag && !node->ChildCount() && IsBlock(block->Child(i + 1)) && block->Child(i + 1)->ChildCount())
    return CompileRandStatement(c, block, i);
  return CompileOtherNode(c, node);
}

#undef NODE_STEP

uint32_t CompileNode(CodeContext* c, ObjTreeNode* block, uint32_t i) {
  ObjTreeNode* node = block->Child(i);
  switch (node->word) {
    case 0: return CompileGroupNode(c, node);
    case qzw::kChildType:
    case qzw::kDotDot:
      return 1;  // type links, not statements
    case qzw::kShowCode: return ShowCodeNode(c);
    case qzw::kIf: return CompileIf(c, block, i);
    case qzw::kElse: return ElseNode(node);
    case qzw::kWhile: return CompileWhile(c, block, i);
    case qzw::kDo: return CompileDo(c, block, i);
    case qzw::kFor: return CompileFor(c, block, i);
    case qzw::kSwitch: return CompileSwitch(c, block, i);
    case qzw::kSpawn: return SpawnNode(c, block, i);
    case qzw::kWaitfor: return WaitforNode(c, node);
    case qzw::kRand: return RandNode(c, block, i);
    case qzw::kReturn: return OneNode<CompileReturn>(c, node);
    case qzw::kDel: return OneNode<CompileDel>(c, node);
    case qzw::kBreak: return BreakContinueNode<true>(c, node);
    case qzw::kContinue: return BreakContinueNode<false>(c, node);
    case qzw::kGoto: return OneNode<CompileGoto>(c, node);
    case qzw::kVar: return OneNode<CompileVarStatement>(c, node);
    case qzw::kSet: return OneNode<CompileSetStatement>(c, node);
    case qzw::kBlockNode: return OneNode<CompileLabel>(c, node);
    case qzw::kAssign: return OneNode<CompileAssign>(c, node);
    case qzw::kIncrement:
    case qzw::kDecrement:
    case qzw::kPostIncrement:
    case qzw::kPostDecrement: return OneNode<CompileStep>(c, node);
    case qzw::kAddAssign: return CompoundNode<qzop::kAddTo>(c, node);
    case qzw::kSubAssign: return CompoundNode<qzop::kSubtractFrom>(c, node);
    case qzw::kMulAssign: return CompoundNode<qzop::kMultiplyInto>(c, node);
    case qzw::kDivAssign: return CompoundNode<qzop::kDivideInto>(c, node);
    case qzw::kModAssign: return CompoundNode<qzop::kModuloInto>(c, node);
    case qzw::kAndAssign: return CompoundNode<qzop::kAndInto>(c, node);
    case qzw::kOrAssign: return CompoundNode<qzop::kOrInto>(c, node);
    case qzw::kXorAssign: return CompoundNode<qzop::kXorInto>(c, node);
    case qzw::kShiftLeftAssign: return CompoundNode<qzop::kShiftLeftInto>(c, node);
    case qzw::kShiftRightAssign: return CompoundNode<qzop::kShiftRightInto>(c, node);
    // As a statement << is output and >> is input. Where a value is wanted both are shifts, and
    // they fall through to the expression compiler.
    case qzw::kShiftLeft:
      if (!Codegen.valueFlag) return OneNode<CompileOutput>(c, node);
      break;
    case qzw::kShiftRight:
      if (!Codegen.valueFlag) return OneNode<CompileInput>(c, node);
      break;
    default: break;
  }
  return CompileOtherNode(c, node);
}

}  // namespace

// Compiles the children from index first on. The answer concerns the whole context: it is false as
// soon as any node has been left unfinished, even outside this block.
bool CompileStatement(CodeContext* c, ObjTreeNode* block, uint32_t first) {
  if (!block) return !c->unfinished;
  for (uint32_t i = first; i < block->ChildCount();) {
    ObjTreeNode* node = block->Child(i);
    c->statement = node;
    if (c->debug) c->EmitSourcePosition(node);
    // The count of effects starts again for each statement. While a value is being compiled it is
    // left alone, because the nodes are then parts of one larger statement.
    if (!Codegen.valueFlag) Codegen.effectCount = 0;
    i += CompileNode(c, block, i);
  }
  return !c->unfinished;
}

// Leaves exactly one value on the stack. The value flag is the agreement for this: it is set here,
// and the code that pushes the value clears it. The former flag and statement are put back, so
// calls can nest.
void CompileValue(CodeContext* c, ObjTreeNode* node) {
  // A leaf or an empty node is an expression.
  if (node && !node->word && (node->value_kind != kValueNone || !node->ChildCount())) {
    if (node->value_kind != kValueNone) CompileLeaf(c, node);
    else CompileExpression(c, node);
    return;
  }
  // A call or index node keeps its callee or list as its own value; it is still compiled by its word.
  const bool wordWithValue = node && node->word && node->word < kQZBuiltinWordCount;
  if (!node || (node->value_kind != kValueNone && !wordWithValue) || (!node->word && !node->ChildCount())) {
    CompileExpression(c, node);
    return;
  }
  uint16_t saved = Codegen.valueFlag;
  Codegen.valueFlag = 1;
  ObjTreeNode* statement = c->statement;
  if (node->word) {
    c->statement = node;
    // The node is compiled through its parent and its index there, because CompileNode takes a
    // block and a position and some statements look at the children that follow.
    CompileNode(c, node->parent ? node->parent : node, node->parent ? ObjTreeNode::IndexInParent(node) : 0);
  } else if (node->ChildCount() == 1) {
    // A group of one node: the pass of CompileStatement over it (the value flag is set, so the
    // effect count stays).
    ObjTreeNode* child = node->Child(0);
    c->statement = child;
    if (c->debug) c->EmitSourcePosition(child);
    // With the value flag set no statement word takes an operator's word, so the operators go
    // to their compiler at once.
    if (!child->word && child->value_kind != kValueNone) {
      CompileLeaf(c, child);
      FinishValue(c);
    } else if (!child->word || !CompileExpressionWord(c, child)) {
      CompileNode(c, node, 0);
    }
  } else {
    CompileStatement(c, node, 0);
  }
  c->statement = statement;
  if (Codegen.valueFlag) {
    CompileError(node, "missing expression");
    // The caller counts on one value, so a null takes the place of the missing one after the
    // error.
    c->EmitPushConstant(kNullValue);
  }
  Codegen.valueFlag = saved;
}

bool CompileProtected(CodeContext* c, ObjTreeNode* block, uint32_t first) {
  // The flag shows that a handler is already in place further out. The exception then passes to
  // that outermost call, which marks the context as fatal.
  if (c->abort) return CompileStatement(c, block, first);
  c->abort = true;
  bool ok;
  try {
    ok = CompileStatement(c, block, first);
  } catch (const GErrorException&) {
    ok = false;
    c->fatal = true;
  }
  c->abort = false;
  return ok;
}

void CompileLocalDeclarations(CodeContext* c, ObjTreeNode* node) {
  // Inside a loop body a variable without an initialiser starts empty on every pass; a for
  // loop's own variables are set by the loop (the parser puts their declaration just before it,
  // or they stand in its header).
  ObjTreeNode* next = node->parent ? node->parent->Child(ObjTreeNode::IndexInParent(node) + 1) : nullptr;
  bool forHeader = next && next->word == qzw::kFor;
  bool reset = false;
  // (The loop bodies all lie inside the body being compiled: the walk ends at its root.)
  for (ObjTreeNode* up = node->parent; up && !reset && !forHeader && up != gBodyRoot; up = up->parent) {
    // A declaration inside the header of a for is not reset, even if the loop itself lies in the
    // body of another loop.
    if (up->word == qzw::kFor) break;
    for (ObjTreeNode* body : c->loopBodies)
      if (body == up) reset = true;
  }
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    ObjTreeNode* child = node->Child(i);
    if (NodeKind(child) != kNodeVarDefinition) {
      // A type path step (var/obj/x): the declarations are below it.
      if (child->word) CompileLocalDeclarations(c, child);
      continue;
    }
    uint16_t name = VarValueName(NodeId(child));
    uint16_t index = c->AddLocal(name, child);
    ObjTreeNode* init = nullptr;
    ObjTreeNode* assign = nullptr;
    bool dimensions = false;
    // Separates the parts of the definition: index nodes give list dimensions, and the first other
    // part is taken as the initialiser. Inner looks through empty groups around either.
    for (uint32_t k = 0; k < child->ChildCount(); k++) {
      ObjTreeNode* part = child->Child(k);
      ObjTreeNode* inner = part->word == qzw::kAssign ? part : Inner(part);
      if (inner && inner->word == qzw::kIndexNode) {
        dimensions = true;
      } else if (!init) {
        init = part;
        assign = inner;
      }
    }
    if (dimensions) {
      // With both dimensions and an initialiser the warning is given and the initialiser is used.
      // The dimensions then emit no code.
      if (assign && assign->word == qzw::kAssign) {
        CompileWarning(child, "list doubly initialized");
      } else {
        if (CompileListDimensions(c, child)) {
          c->Emit(qzop::kAssign);
          c->Emit(qzref::kLocal);
          c->Emit(index);
        }
        continue;
      }
    }
    if (!assign || assign->word != qzw::kAssign || !assign->ChildCount()) {
      // Only a variable inside a loop body needs this. In while(a) { var/x } the local keeps its
      // slot from pass to pass, so without the store x would still hold the value of the last
      // pass.
      if (!init && reset) {
        c->EmitPushConstant(kNullValue);
        c->Emit(qzop::kAssign);
        c->Emit(qzref::kLocal);
        c->Emit(index);
      }
      continue;
    }
    if (assign->ChildCount() > 1) CompileError(assign, "bad variable definition");
    c->statement = child;
    {
      SavedCodegenState state;
      CompileValue(c, assign->Child(0));
    }
    c->Emit(qzop::kAssign);
    c->Emit(qzref::kLocal);
    c->Emit(index);
  }
}

// Runs emit against the given context with fresh code generation state. If something could not be
// finished yet, the code is taken back to the starting position and the answer is false, so the
// caller finds the context without the partial code.
bool CompileInitCode(CodeContext* context, const std::function<void()>& emit) {
  CodePosition at = SaveCodePosition(context);
  ObjTreeNode* savedRoot = gBodyRoot;
  CodeContext* active = ActiveCodeContext;
  gBodyRoot = nullptr;
  ActiveCodeContext = context;
  context->unfinished = nullptr;
  {
    SavedCodegenState state;
    Codegen = CodegenState{};
    emit();
  }
  gBodyRoot = savedRoot;
  ActiveCodeContext = active;
  if (!context->unfinished) return true;
  // Cleared so that the unfinished node of this attempt does not make later code in the same
  // context look incomplete.
  context->unfinished = nullptr;
  RestoreCodePosition(context, at);
  return false;
}

namespace {

// The context of the body being compiled, kept with its tables' room for the next body (a build
// compiles thousands one after the other). A body compiled while another is open (not seen in
// practice) gets a context of its own.
CodeContext* keptBodyContext = nullptr;
bool keptBodyContextOpen = false;

class BodyContext {
public:
  BodyContext() {
    if (keptBodyContextOpen) {
      own_ = new CodeContext(GlobalLexer);
      // Set only for a context created here. The destructor uses it to decide between deleting the
      // context and marking the kept one as free.
      context_ = own_;
      return;
    }
    if (!keptBodyContext) keptBodyContext = new CodeContext(GlobalLexer);
    else keptBodyContext->Reset(GlobalLexer);
    keptBodyContextOpen = true;
    context_ = keptBodyContext;
  }
  ~BodyContext() {
    if (own_) delete own_;
    else keptBodyContextOpen = false;
  }
  // A copy would run the destructor twice for one context, deleting it twice or freeing the kept
  // one while it is still in use.
  BodyContext(const BodyContext&) = delete;
  BodyContext& operator=(const BodyContext&) = delete;
  CodeContext& operator*() const { return *context_; }

private:
  CodeContext* context_ = nullptr;
  CodeContext* own_ = nullptr;
};

}  // namespace

// True means that the body is done and false that it has to be compiled again later. The record is
// changed only when everything succeeded, as the work is done on the copy in the context.
bool CompileProcBody(ObjTreeNode* definition, bool verb, ProcRecord* record, bool* isPublic) {
  *isPublic = false;
  BodyContext opened;
  CodeContext& context = *opened;
  context.verb = verb;
  ObjTreeNode* owner = definition->parent;
  // There is no src for a proc whose parent is a proc or verb node directly under the root.
  // /proc/f has none, while /mob/proc/f has one, because its proc node lies below /mob.
  context.hasSrc = !(owner && owner->parent == &ObjTreeRoot && (owner->word == qzw::kProc || owner->word == qzw::kVerb));
  context.record = *record;
  ObjTreeNode* savedRoot = gBodyRoot;
  CodeContext* active = ActiveCodeContext;
  gBodyRoot = definition;
  ActiveCodeContext = &context;
  SavedCodegenState state;
  Codegen = CodegenState{};
  // The arguments: the .arg children of the proc's first var node.
  uint32_t first = 0;
  ObjTreeNode* head = definition->Child(0);
  if (head && head->word == qzw::kVar && head->Child(0) && head->Child(0)->word == qzw::kArgNode) {
    CompileArgumentDeclarations(&context, head->Child(0));
    // The argument declarations are handled above, so the body starts at the next child and does
    // not declare them again as locals.
    first = 1;
  }
  bool complete = CompileProtected(&context, definition, first);
  // The globals are put back before any of the returns below. A fatal error gets here as well,
  // because CompileProtected catches it.
  gBodyRoot = savedRoot;
  ActiveCodeContext = active;
  // A body that hit a fatal limit is done: the error fails the build, and nothing is stored.
  if (context.fatal) return true;
  if (!complete) return false;
  // Must follow the complete body, since a labelled jump may lead forward, and come before the
  // record is copied out.
  context.ResolveJumps();
  *record = context.record;
  *isPublic = context.publicFlag;
  return true;
}
