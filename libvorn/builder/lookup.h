// Name lookup at compile time: the scope walk from the node that uses a name through its
// containers and parent types to the built-in member sets, the reference chains that dotted
// names resolve to (one table per compile, equal chains sharing an index), the declared flags of
// var definitions, and the path handler that gives path-valued nodes their kind and id.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libvorn/builder/members.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/words.h"

struct ObjTreeNode;

// Special ids of reference items (the instruction set's element words).
enum SpecialReferenceId : uint16_t {
  kRefIdUsr = 0xFFCD,
  kRefIdSrc = 0xFFCE,
  kRefIdArgs = 0xFFCF,
  kRefIdDot = 0xFFD0,
  kRefIdWorld = 0xFFE5,
  kRefIdNull = 0xFFE6,
  kRefIdExpanding = 0xFFE9,
};

// One step of a resolved name: a var or proc id of the project's tables, a predefined string id
// of a built-in member (with kRefBuiltin) or a special id; its flags; its declared type's node.
struct ReferenceItem {
  uint16_t id;
  uint32_t flags;
  ObjTreeNode* type;
};

struct ReferenceChain {
  ReferenceItem* items;
  uint16_t count;
};

// The index of an equal chain, else a copy at the next index; kNoTableId when the table holds
// 0xFFFF chains or memory runs out.
uint16_t InternReferenceChain(const ReferenceItem* items, uint16_t count);
// The chain at index, or null.
const ReferenceChain* ReferenceAt(uint16_t index);
uint32_t ReferenceCount();
// Frees every chain; the next gets index 0.
void ClearReferenceTable();
bool SameReferenceItem(const ReferenceItem& a, const ReferenceItem& b);

// The result of a lookup: a definition node of the project, or a built-in member or special id.
struct NameLookup {
  ObjTreeNode* definition = nullptr;  // a var or proc definition, or null
  ObjTreeNode* scope = nullptr;       // where it was found
  uint16_t id = 0xFFFF;               // special or built-in id when there is no definition
  uint32_t flags = 0;
  const char* typePath = nullptr;     // declared type path of a built-in member
  ObjTreeNode* typeNode = nullptr;    // the declared type's node when known (src: the proc's type)
  BuiltinScope builtinScope = kScopeNone;
  bool found = false;
};

// The scope walk for word from user: the children of each scope (those before the user's branch
// nearest first, then the rest), then its parent type or container, ending at a built-in type's
// member set, a proc's special names or the root's. A forward match is taken with the warning
// pair "use of %s precedes its definition" / "definition is here" when acceptForward, else
// skipped. Every walk is bounded, so a parent-type cycle ends it without a result.
// warnForward false takes an accepted forward match without the warnings. A walk that passes
// stopAfter (a scope on it) without a result ends there with none.
NameLookup FindNameInScope(ObjTreeNode* user, uint16_t word, bool wantProc, bool acceptForward,
                           bool warnForward = true, const ObjTreeNode* stopAfter = nullptr);
// FindNameInScope for a caller that knows the proc definition user lies in (user itself included;
// null when none), as hidden definitions leave it.
NameLookup FindNameInScopeOfProc(ObjTreeNode* user, ObjTreeNode* userProc, uint16_t word, bool wantProc,
                                 bool acceptForward, bool warnForward = true, const ObjTreeNode* stopAfter = nullptr);
// Whether node is the only node of its name below the var nodes of proc's body, as far as the
// proc's table of names tells (false when it cannot: hidden definitions, a ".." link or a var
// node inside another there, a proc straight below the root or /atom). No walk from node that
// ends at proc then finds another var of that name.
bool OnlyVarOfItsName(const ObjTreeNode* node, const ObjTreeNode* proc);
// Notes the proc definition whose body the resolver walks now (null when none), a hint for
// finding the proc a name is used in; returns the one noted before.
ObjTreeNode* NoteResolvingProc(ObjTreeNode* proc);
// GetParentType of node, kept for one shape of the tree (and found afresh where hidden
// definitions could change it).
ObjTreeNode* KeptParentType(ObjTreeNode* node);
// The first leaf var definition named word below node (depth first), or null.
ObjTreeNode* FindVarDefinitionByName(ObjTreeNode* node, uint16_t word);
// Definitions hidden from name lookups while the guard lives (their word reads 0), as when a
// definition looks for an earlier one of its own name; the words come back when it ends. The
// indexes of scopes keep hidden definitions under their names.
class HiddenDefinitions {
public:
  HiddenDefinitions();
  ~HiddenDefinitions();
  HiddenDefinitions(const HiddenDefinitions&) = delete;
  HiddenDefinitions& operator=(const HiddenDefinitions&) = delete;
  void Hide(ObjTreeNode* node);

private:
  size_t first_;
};

// Whether a HiddenDefinitions guard hides anything now.
bool DefinitionsHidden();
// The number of children of scope with that word (hidden ones count under their names).
uint32_t ChildrenNamed(ObjTreeNode* scope, uint16_t word);
// Whether a child of scope is, or a proc or verb child holds, a proc definition of that name
// (large scopes answer from an index by name built once per shape of the tree).
bool ScopeDefinesProc(ObjTreeNode* scope, uint16_t word);
// The first proc definition named word below node (depth first), or null.
ObjTreeNode* FindProcDefinitionByName(ObjTreeNode* node, uint16_t word);
// Searches the types derived from type (nested types and ".child_type" links), nearest last
// first, for a var or proc named word; bounded against cycles.
ObjTreeNode* FindMemberInDerivedTypes(ObjTreeNode* type, uint16_t word, bool wantProc);

// A proc definition: a node whose first child is a var node whose first child is ".arg".
inline bool IsProcDefinition(const ObjTreeNode* node) {
  if (!node || !node->ChildCount()) return false;
  const ObjTreeNode* first = node->ChildItems()[0];
  if (first->word != qzw::kVar || !first->ChildCount()) return false;
  return first->ChildItems()[0]->word == qzw::kArgNode;
}
// The ".." child of node nearest the end of its list, or null; only a node marked
// kNodeMayHaveParentLink has its children searched.
inline ObjTreeNode* ParentLinkOf(ObjTreeNode* node) {
  return node->flags & kNodeMayHaveParentLink ? ObjTreeNode::FindChildById(node, qzw::kDotDot) : nullptr;
}
// The word (proc or verb) a proc definition stands under, or 0 for an override written without one.
uint16_t ProcWordOf(const ObjTreeNode* node);
// Whether a proc definition is a verb: one under a verb word, or an override of a definition that
// is one (the nearest definition of its name up the parent types of the override's type).
bool IsVerbDefinition(const ObjTreeNode* definition);
// A named node inside a var declaration whose children are all values.
bool IsVarDeclarationLeaf(const ObjTreeNode* node);
// The modifier flags of a var definition from its ancestors up to its var (or proc) word:
// kRefGlobal, 0x20001 const, kRefTmp, kRefList, kRefInProc, kRefArgument; with the declared
// type's class bit. *typeNode receives the declared type's node (or null).
uint32_t VarDeclFlags(ObjTreeNode* definition, ObjTreeNode** typeNode);
bool IsConstVar(ObjTreeNode* definition);
bool IsStaticVar(ObjTreeNode* definition);

// ---- queries of resolved references (for the code generator) ----
// The member id of a reference node whose chain ends in a built-in member, else 0xFFFF.
uint16_t BuiltinIdOfReference(const ObjTreeNode* node);
// The member id of usr.member, usr.client.member and world.member chains, else 0xFFFF.
uint16_t UsrMemberId(const ObjTreeNode* node);
uint16_t UsrClientMemberId(const ObjTreeNode* node);
uint16_t WorldMemberId(const ObjTreeNode* node);
// The chain of a declared var of the current object: when the var has modifier flags an item
// src with those flags and kRefBuiltin first, then the var's own item. kNoTableId when the
// definition is not a defined var or the table is full.
uint16_t DeclaredVarReference(ObjTreeNode* definition);

// Why ResolveReferencePath found nothing.
enum ReferenceMiss : uint8_t {
  kMissTypePath = 0,   // "undefined type path"
  kMissProc = 1,       // "undefined proc"
  kMissVar = 2,        // "undefined var"
  kMissFull = 3,       // "too many vars in project"
  kMissNone = 4,
};
// Resolves the dotted name of a path value at node into a chain: the index, or kNoTableId with
// *wait set (something is not yet defined) or *miss telling what is missing.
// The names are looked up from start when given (the type of a map population), else from node.
uint16_t ResolveReferencePath(ObjTreeNode* node, uint16_t pathId, bool* wait, ReferenceMiss* miss,
                              ObjTreeNode* start = nullptr);
// The var id and flags of a plain name used at node; false when it names no var (or must wait).
bool FindVar(ObjTreeNode* node, uint16_t word, uint16_t* id, uint32_t* flags);
// The var named word as seen from a type node (map files and instance edits): a defined var's
// var id, or a built-in var's string id with bit 1 of *flags set; -1 when there is none.
int32_t FindVar(ObjTreeNode* typeNode, uint16_t word, uint8_t* flags);
// The reference index of the name a path names, resolved from node; -1 when it names no var.
int32_t ResolveVarPath(ObjTreeNode* node, uint16_t pathId);
// The string id of a var's name: the index itself when it is a string id, else the name of the
// var value (kNoTableId for a negative index).
uint16_t VarNameId(int32_t var, bool isStringId);
