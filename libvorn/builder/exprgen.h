// The expression compiler: constants, variable reads and references, operators with their
// compile-time folding, proc calls, new, list literals and texts with embedded expressions, each
// into the instructions of a CodeContext. Also the small rules between statements and
// expressions: whether a value is kept or dropped, and whether a node is a constant or may be
// assigned.
#pragma once

#include <cstdint>

#include "libvorn/builder/codebuf.h"

struct ObjTreeNode;

// The context being compiled while a body compiles (constant tests of nodes compile into it),
// else null.
extern CodeContext* ActiveCodeContext;

// One node that leaves one value (null for no node).
void CompileExpression(CodeContext* context, ObjTreeNode* node);
// CompileExpression of a leaf (a node with a value and no word): a local, an argument or a small
// number at once, anything else through CompileExpression.
void CompileLeaf(CodeContext* context, ObjTreeNode* node);
// The index-th child of node, or the default when that child is absent or empty.
void CompileArgument(CodeContext* context, ObjTreeNode* node, uint32_t index, Value fallback);
// The reference words of a variable node; with writing set, constants are refused.
void CompileReference(CodeContext* context, ObjTreeNode* node, bool writing);
// A text with embedded expressions: its embeds, then opcode (2 or 4), the string id and the count.
void CompileFormatText(CodeContext* context, ObjTreeNode* node, uint16_t opcode);
// A proc call: callee is the node naming the proc (its value), the arguments are node's children
// from first on; opcode is 43 for call() and 38 for a one-line spawn, else 0; extra is the delay
// of a spawn.
void CompileCall(CodeContext* context, ObjTreeNode* node, uint16_t opcode, ObjTreeNode* callee, ObjTreeNode* extra,
                 uint32_t first);
// L[i].
void CompileIndex(CodeContext* context, ObjTreeNode* node, ObjTreeNode* list, ObjTreeNode* index);
// The declared type of the variable the enclosing assignment assigns to.
void CompileImplicitType(CodeContext* context, ObjTreeNode* node);
// An operator, built-in or call word of the node-list compiler; false when the word is none of
// them.
bool CompileExpressionWord(CodeContext* context, ObjTreeNode* node);

// The constant of a node: its own value, else its code compiled into the context, evaluated and
// rewound. Expression arrays count as constants here (initialisers store them).
bool ConstantOfNode(CodeContext* context, ObjTreeNode* node, Value* out);
// Compiles node as a value and evaluates it; the code is rewound unless keep is set. False when
// it is no constant.
bool CompileAndTestConstant(CodeContext* context, ObjTreeNode* node, Value* out, bool keep);
bool IsAssignable(ObjTreeNode* node);
// The constant of an expression node compiled into the body being compiled, or into a scratch
// context outside bodies (initialisers). Expression arrays count.
bool EvaluateExpressionConstant(ObjTreeNode* node, Value* out);

// The statement-result rules after a construct that leaves a value.
inline void FinishValue(CodeContext* context);  // without an effect of its own
void FinishEffect(CodeContext* context);       // calls, new, increments
void FinishTest(CodeContext* context);         // a construct that only sets the test flag

// FinishValue for a value nobody takes: dropped, with the warning.
void FinishUnusedValue(CodeContext* context);
inline void FinishValue(CodeContext* context) {
  if (Codegen.valueFlag) {
    Codegen.valueFlag = 0;
    return;
  }
  FinishUnusedValue(context);
}
