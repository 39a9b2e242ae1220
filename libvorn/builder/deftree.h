// Turns parsed Expression trees into object-tree nodes: every definition, declaration,
// statement and proc body reaches the back end through ApplyDefinitionTree. Also the reader of
// the parenthesised definition list that may follow a definition. The definition, statement and
// expression parsers call these.
#pragma once

#include <cstdint>

struct Expression;
struct ObjTreeNode;

// Deepest nesting of ApplyDefinitionTree: deeper trees are reported as macro recursion.
constexpr int32_t kMaxApplyDepth = 50;

// Finds or makes the object-tree node that node's path names under parent (or a new nameless
// child when it has no path), moves node's value into it and applies the children below it.
// Answers that node; parent itself when nothing is applied (declarations-only mode inside a proc
// body); null after "No such node: %s" when the path does not resolve. node's value is moved
// out (its value kind becomes 0); node stays owned by the caller and keeps its children, but
// their own subtrees are deleted once applied. flags are extra FindPath
// creation flags (callers pass 0).
ObjTreeNode* ApplyDefinitionTree(Expression* node, ObjTreeNode* parent, uint8_t flags);
// Reads a comma-separated list of definition items at the current token and applies each at
// once under the current node; stops at the first token that cannot begin an item (the caller
// checks for ")"). 0 on success, 1 after an error.
int ParseDefinitionList();
