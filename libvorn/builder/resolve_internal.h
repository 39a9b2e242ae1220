// What the resolution rounds and the definitions of types, vars and procs share inside the
// resolver: the round steps of resolve.cpp and the definition handlers of definitions.cpp.
#pragma once

#include "libvorn/builder/nodeflags.h"
#include "libvorn/builder/resolve.h"

// Marks the node done and raises the change flag when that changed it.
void MarkNodeDoneAndCount(ObjTreeNode* node);
bool AnyChildPending(const ObjTreeNode* node);
// The finish rule: a node whose children are all defined becomes complete when defined, else is
// resolved by its value kind, else marked done.
void FinishNode(ObjTreeNode* node);
bool IsTypeContext(ResolveContext context);
// Children classified by ClassifyChild with fallback, by the type-body rules, by the world rules.
// ResolveChildrenAs answers whether, after the walk, every node below node is complete and none
// is a parent link (what ScanProcBody would then find: nothing pending, and settled).
bool ResolveChildrenAs(ObjTreeNode* node, ResolveContext fallback);
void ResolveTypeBody(ObjTreeNode* node, ResolveContext own);
void ResolveWorldBody(ObjTreeNode* node);

// A settled subtree: a compiled proc, or an entry of a type body, whose nodes are all complete
// and hold no parent link. A later round's walk through it would change and report nothing, so
// the rounds and the report of unfinished nodes pass it over. NoteSettledProc marks a complete
// proc whose body ScanProcBody found so; the type bodies mark their entries (the mark is
// kNodeSettled in the node's flag word). IsSettledNode answers for the current resolution and
// shape of the tree (any change of shape forgets every mark).
void NoteSettledProc(ObjTreeNode* proc);
// The marks set hold for the current shape (false once it changed: the marks are then cleared).
bool SettledMarkHolds();
inline bool IsSettledNode(const ObjTreeNode* node) {
  return (node->flags & (kNodeSettled | kNodeComplete)) == (kNodeSettled | kNodeComplete) && SettledMarkHolds();
}
inline bool IsSettledProc(const ObjTreeNode* proc) { return IsSettledNode(proc); }
// One walk below proc: whether a node there is not yet defined (HasPendingDescendant), and in
// *settled whether every node there is complete and none a parent link.
bool ScanProcBody(const ObjTreeNode* proc, bool* settled);

// The handlers of the definition contexts.
void ResolveVarNode(ObjTreeNode* node);
void ResolveProcNode(ObjTreeNode* node);
void ResolveTypeDefinition(ObjTreeNode* node, ResolveContext context);
void ResolveWorldNode(ObjTreeNode* node);
