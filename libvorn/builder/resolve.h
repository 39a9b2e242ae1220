// Resolution of the object tree in rounds: each round walks the whole tree and gives every node
// what it can already be given (a kind and id in the compiled tables, a text id, a definition),
// leaving for a later round what waits for something defined further on; the rounds repeat until
// one changes nothing. Also the parent links made before the rounds, the report of nodes that
// never completed, and the constants of resolved nodes. The compile pass drives it.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

struct ObjTreeNode;

// The role in which a node is resolved, decided by its container.
enum ResolveContext : uint8_t {
  kCtxGeneric,
  kCtxAssignment,
  kCtxParentLink,
  kCtxTextValue,
  kCtxNumberValue,
  kCtxFileValue,
  kCtxPathValue,
  kCtxVarDefinition,
  kCtxProcDefinition,
  kCtxObjType,
  kCtxImageType,
  kCtxTurfType,
  kCtxMobType,
  kCtxAreaType,
  kCtxDatumType,
  kCtxClientType,
  kCtxWorld,
  kCtxSavefileDerived,
  kCtxListDerived,
  kCtxWaiting,
};

// Raised by every step that defines a node, marks one done or waits for a parent type.
extern bool ResolveRoundChanged;

// ---- before the rounds ----
// Turns every parent_type assignment below root into a ".." link ("invalid parent type" at a
// right side that names nothing or lies inside the assigning type).
void SetExplicitParents(ObjTreeNode* root);
// Appends ".." with the path id to type and ".child_type" with type's path to parent.
void AddParentLink(ObjTreeNode* type, ObjTreeNode* parent, uint16_t pathId);
// Links every top-level type without a ".." child to /datum, last child first, except world,
// datum, savefile, client, list, var, verb and proc.
void AddImplicitParents(ObjTreeNode* root);

// ---- one round and the loop ----
void ResolveTypeNode(ObjTreeNode* node, ResolveContext context);
ResolveContext ClassifyChild(ObjTreeNode* child, ResolveContext fallback);
// Raises the round's change flag (a node defined from outside the rounds).
void MarkRoundChanged();
// One round over the root's children and then the root; true when it changed something.
// *complete tells whether the root is complete afterwards.
bool RunResolutionRound(ObjTreeNode* root, bool* complete);
// The rounds until one changes nothing or kMaxResolutionRounds changing rounds ("error: compiler
// passed out (please report this bug)\n", error flag set); then the cross-reference report, at
// the root too when it is not complete and nothing below it was reported. Answers the number of
// changing rounds.
uint32_t RunResolutionRounds(ObjTreeNode* root);
// After the rounds: reports the deepest nodes of the subtree that never completed with
// " compile failed (possible infinite cross-reference loop)"; *reported is set when it reported
// anything (and left as it was otherwise).
void CheckCrossReferences(ObjTreeNode* node, bool* reported);
// The constant value of a reference index from ResolveVarPath (ConstantOfReference).
bool VarConstantValue(int32_t var, Value* value);

// ---- subtree helpers ----
void MarkSubtreeDone(ObjTreeNode* node);
bool HasPendingDescendant(const ObjTreeNode* node);
void ResetSubtreeState(ObjTreeNode* node);
void ClearSubtreeLines(ObjTreeNode* node);

// ---- after the rounds ----
// The parent field of every object-type record (a path id while resolving) becomes the object
// type id of the node it names, 0xFFFF when it names nothing, another kind, or the type itself.
void ResolveObjectTypeParents();
// An empty host map and a world maxx, maxy or maxz above 0: the map becomes that size with every
// side not above 0 taken as 1. A map that has cells is never resized.
void ApplyDefaultMapSize();

// ---- constants of resolved nodes ----
// The constant of a node by its kind; "bad constant" at the node and null for a kind that has
// none. An id of 0xFFFF gives null.
Value NodeKindConstant(ObjTreeNode* node);
// The number of the node a path id names, else null.
Value NumberOfPathId(uint16_t pathId);
// The constant of a one-item reference: the world, null, or a global const var's value.
bool ConstantOfReference(uint16_t index, Value* out);
// A node that carries a resolved value gives its constant; otherwise its expression is
// evaluated. A failure that is not quiet reports "expected a constant expression".
bool NodeConstant(ObjTreeNode* node, Value* out, bool quiet, bool acceptReferences);
bool ExpressionConstant(ObjTreeNode* node, Value* out, bool quiet, bool acceptReferences);
inline bool QuietNodeConstant(ObjTreeNode* node, Value* out) { return NodeConstant(node, out, true, false); }
inline bool LoudNodeConstant(ObjTreeNode* node, Value* out) { return NodeConstant(node, out, false, false); }

// ---- compile-time settings ----
// Applies every type's collected settings (ancestors first), derives names and texts, interns
// each map type's plain instance and frees the pending entries.
void InitCompileTimeVars();
// Frees the pending settings without applying them.
void FreePendingSettings();
// Frees the compiled tables and the reference table, deletes the world record (a fresh one is
// made) and resets the compile-time world state.
void ResetCompileState();
// For the builder's editing operations: frees the compiled tables and the reference table, makes
// a new world record, zeroes the ".rsc" note counter, and sets the world flags to 0x340 and the
// executor to none.
void ResetWorldTables();
// Clears the round state kept between the definitions of one compile (the proc nesting count).
void ResetResolveState();
// The string id of the text with every '_' turned into a blank.
uint16_t DisplayNameString(const char* text);
