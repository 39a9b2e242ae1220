#include "libvorn/builder/lookup.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "libvorn/builder/builtintypes.h"
#include "libvorn/builder/codebuf.h"
#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/wordmap.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/nodeflags.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/words.h"
#include "libvorn/utils/arena.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/idhash.h"
#include "libvorn/utils/scratchvector.h"

namespace {

// The most scopes one walk visits and the deepest derived-type search: far beyond any real
// project, they only stop a parent-type cycle.
constexpr int kMaxScopeSteps = 100000;
constexpr int kMaxDerivedDepth = 1000;

// ---- the reference table ----

std::vector<ReferenceChain> gChains;
// The chains' items, side by side in the order the chains were made (every block a whole number
// of 16-byte items, so each stays aligned); freed with the table.
Arena gChainItems;
static_assert(sizeof(ReferenceItem) % alignof(ReferenceItem) == 0 && alignof(ReferenceItem) <= 16);
IdHashIndex gChainIndex;  // chains by their items
uint32_t gReferenceTableGeneration = 0;  // moves when the table is cleared

// The items' fields (the type node by its address, as equality compares it) through FNV-1a's
// steps over 32-bit words, with the length mixed in.
uint32_t HashOfChain(const ReferenceItem* items, uint16_t count) {
  uint32_t h = 2166136261u ^ count;
  auto mix = [&h](uint32_t word) { h = (h ^ word) * 16777619u; };
  for (uint16_t i = 0; i < count; i++) {
    const uintptr_t type = reinterpret_cast<uintptr_t>(items[i].type);
    mix(items[i].id);
    mix(items[i].flags);
    mix(static_cast<uint32_t>(type));
    mix(static_cast<uint32_t>(static_cast<uint64_t>(type) >> 32));
  }
  // A final mix, so that the low bits that place an entry depend on every bit.
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  return h ^ (h >> 16);
}

}  // namespace

// InternReferenceChain for this file's callers.
static uint16_t InternChain(const ReferenceItem* items, uint16_t count) {
  const uint32_t hash = HashOfChain(items, count);
  uint32_t found = gChainIndex.Find(hash, [&](uint32_t id) {
    const ReferenceChain& c = gChains[id];
    if (c.count != count) return false;
    for (uint16_t i = 0; i < count; i++)
      if (!SameReferenceItem(c.items[i], items[i])) return false;
    return true;
  });
  if (found != 0xFFFFFFFF) return static_cast<uint16_t>(found);
  if (gChains.size() >= 0xFFFF) return kNoTableId;
  ReferenceChain chain{nullptr, count};
  if (count) {
    chain.items = static_cast<ReferenceItem*>(gChainItems.CopyBytes(count * sizeof(ReferenceItem), items));
    if (!chain.items) return kNoTableId;
  }
  uint16_t index = (uint16_t)gChains.size();
  if (!gChainIndex.Insert(hash, index)) {
    gChainItems.Free(count * sizeof(ReferenceItem), chain.items);
    return kNoTableId;
  }
  gChains.push_back(chain);
  return index;
}

uint16_t InternReferenceChain(const ReferenceItem* items, uint16_t count) { return InternChain(items, count); }

const ReferenceChain* ReferenceAt(uint16_t index) {
  return index < gChains.size() ? &gChains[index] : nullptr;
}

uint32_t ReferenceCount() { return (uint32_t)gChains.size(); }

void ClearReferenceTable() {
  gReferenceTableGeneration++;
  ForgetChainNames();
  gChains.clear();
  gChainItems.Clear();
  gChainIndex.Clear();
}

bool SameReferenceItem(const ReferenceItem& a, const ReferenceItem& b) {
  return a.id == b.id && a.flags == b.flags && a.type == b.type;
}

// ---- shapes of definitions ----

namespace {

std::vector<std::pair<ObjTreeNode*, uint16_t>> gHidden;  // hidden definitions and their words

// A node's word, or the word of a hidden definition.
uint16_t RealWord(const ObjTreeNode* n) {
  if (n->word) return n->word;
  for (const auto& [node, word] : gHidden)
    if (node == n) return word;
  return 0;
}

// Whether a hidden definition is a child of node.
bool HoldsHidden(const ObjTreeNode* node) {
  for (const auto& hidden : gHidden)
    if (hidden.first->parent == node) return true;
  return false;
}

// IsVarDeclarationLeaf with the words of hidden definitions.
bool IsIndexedVarLeaf(const ObjTreeNode* node) {
  uint16_t word = RealWord(node);
  if (!word || word == qzw::kArgNode) return false;
  for (uint32_t i = 0; i < node->ChildCount(); i++)
    if (RealWord(node->Child(i))) return false;
  return true;
}

}  // namespace

static bool IsValueNode(const ObjTreeNode* node) { return node->word == 0; }

bool IsVarDeclarationLeaf(const ObjTreeNode* node) {
  if (!node || !node->word || node->word == qzw::kArgNode) return false;
  for (uint32_t i = 0; i < node->ChildCount(); i++)
    if (!IsValueNode(node->Child(i))) return false;
  return true;
}

// FindVarDefinitionByName by recursion for shallow subtrees (declarations are a few levels
// deep); a deeper one goes on with the work list. *deep is set when it was too deep.
// kHidden: while definitions are hidden. A hidden definition (a var leaf) matches nothing, and
// the node that holds it is no leaf: the steps of its declared type path (the obj and sword of
// var/obj/sword/sword) stay steps, no var of their own, as in the indexes of scopes.
template <bool kHidden>
static ObjTreeNode* FindVarBelow(ObjTreeNode* node, uint16_t word, int depth, bool* deep) {
  if (depth > 16) {
    *deep = true;
    return nullptr;
  }
  const uint32_t count = node->ChildCount();
  ObjTreeNode* const* items = node->ChildItems();
  for (uint32_t i = 0; i < count; i++) {
    ObjTreeNode* n = items[i];
    const uint16_t w = n->word;
    if (!w) continue;  // values and initialisers hold no definitions
    // A named node whose children are all values is a leaf, and the search below it meets
    // nothing (it passes values by).
    bool namedBelow = false;
    const uint32_t below = n->ChildCount();
    ObjTreeNode* const* belowItems = n->ChildItems();
    for (uint32_t k = 0; k < below && !namedBelow; k++) namedBelow = belowItems[k]->word != 0;
    if (!namedBelow) {
      if (w == word && w != qzw::kArgNode && !(kHidden && HoldsHidden(n))) return n;
      continue;
    }
    if (ObjTreeNode* found = FindVarBelow<kHidden>(n, word, depth + 1, deep)) return found;
    if (*deep) return nullptr;
  }
  return nullptr;
}

// FindVarDefinitionByName with the work list, for a subtree too deep for the recursion.
template <bool kHidden>
[[gnu::noinline]] static ObjTreeNode* FindVarInDeepSubtree(ObjTreeNode* node, uint16_t word) {
  ScratchVector<ObjTreeNode*> scratch;
  std::vector<ObjTreeNode*>& stack = scratch.items;
  for (uint32_t i = node->ChildCount(); i-- > 0;) stack.push_back(node->Child(i));
  while (!stack.empty()) {
    ObjTreeNode* n = stack.back();
    stack.pop_back();
    if (n->word == word && IsVarDeclarationLeaf(n) && !(kHidden && HoldsHidden(n))) return n;
    if (!n->word) continue;  // values and initialisers hold no definitions
    for (uint32_t i = n->ChildCount(); i-- > 0;) stack.push_back(n->Child(i));
  }
  return nullptr;
}

template <bool kHidden>
static inline ObjTreeNode* FindVarFrom(ObjTreeNode* node, uint16_t word) {
  bool deep = false;
  ObjTreeNode* shallow = FindVarBelow<kHidden>(node, word, 0, &deep);
  return deep ? FindVarInDeepSubtree<kHidden>(node, word) : shallow;
}

// FindVarDefinitionByName for the walks of this file (called directly, as an exported function
// is not).
static inline ObjTreeNode* FindVarDefinition(ObjTreeNode* node, uint16_t word) {
  if (!gHidden.empty()) [[unlikely]]
    return FindVarFrom<true>(node, word);
  return FindVarFrom<false>(node, word);
}

ObjTreeNode* FindVarDefinitionByName(ObjTreeNode* node, uint16_t word) { return FindVarDefinition(node, word); }

namespace {

// For long proc or verb groups, once per shape of the tree: the position of the first child
// that has a word (a hidden definition's counts) and is no proc definition, or the count.
ShapeKeptMap<std::unordered_map<const ObjTreeNode*, uint32_t>> gProcGroupPrefix;

uint32_t ProcGroupPrefix(const ObjTreeNode* node) {
  auto [it, fresh] = gProcGroupPrefix.Current().try_emplace(node, 0);
  if (fresh) {
    const uint32_t count = node->ChildCount();
    uint32_t& flat = it->second;
    while (flat < count && (IsProcDefinition(node->ChildItems()[flat]) || !RealWord(node->ChildItems()[flat])))
      flat++;
  }
  return it->second;
}

// FindProcDefinitionByName with the work list, for a group with a named child that is no proc
// definition (kept out of the usual flat search, which so needs no stack frame).
[[gnu::noinline]] ObjTreeNode* FindProcInSubtrees(ObjTreeNode* node, uint16_t word) {
  ScratchVector<ObjTreeNode*> scratch;
  std::vector<ObjTreeNode*>& stack = scratch.items;
  for (uint32_t i = node->ChildCount(); i-- > 0;) stack.push_back(node->Child(i));
  while (!stack.empty()) {
    ObjTreeNode* n = stack.back();
    stack.pop_back();
    if (IsProcDefinition(n)) {
      if (n->word == word) return n;
      continue;  // a proc's body holds no further proc definitions
    }
    if (!n->word) continue;
    for (uint32_t i = n->ChildCount(); i-- > 0;) stack.push_back(n->Child(i));
  }
  return nullptr;
}

// FindProcDefinitionByName from child flat on, all children before it being proc definitions of
// other names or nameless.
[[gnu::always_inline]] inline ObjTreeNode* FindProcFrom(ObjTreeNode* node, uint16_t word, uint32_t flat) {
  // A group whose children are proc definitions and nameless nodes (the usual proc or verb
  // group) is searched without the work list.
  const uint32_t count = node->ChildCount();
  for (; flat < count; flat++) {
    ObjTreeNode* c = node->ChildItems()[flat];
    if (IsProcDefinition(c)) {
      if (c->word == word) return c;
    } else if (c->word) {
      return FindProcInSubtrees(node, word);
    }
  }
  return nullptr;
}

// A long group answers from its word index the same: the first proc definition of that name
// before the first named child that is none, else what the flat search finds from that child
// on. (A definition hidden for a lookup, of word 0 now, is passed over by both.)
[[gnu::noinline]] ObjTreeNode* FindProcInLongGroup(ObjTreeNode* node, uint16_t word) {
  if (!word) return FindProcFrom(node, word, 0);
  const uint32_t flat = ProcGroupPrefix(node);
  const int32_t at = ObjTreeNode::FirstChildWith(node, word, IsProcDefinition);
  if (at >= 0 && static_cast<uint32_t>(at) < flat) return node->ChildItems()[at];
  return FindProcFrom(node, word, flat);
}

}  // namespace

ObjTreeNode* FindProcDefinitionByName(ObjTreeNode* node, uint16_t word) {
  if (node->ChildCount() >= kIndexedChildCount) [[unlikely]]
    return FindProcInLongGroup(node, word);
  return FindProcFrom(node, word, 0);
}

uint16_t ProcWordOf(const ObjTreeNode* node) {
  for (const ObjTreeNode* n = node->parent; n; n = n->parent) {
    if (n->word == qzw::kProc || n->word == qzw::kVerb) return n->word;
    if (n->word == qzw::kVar || IsProcDefinition(n)) return 0;
    if (!n->parent || n->parent == &ObjTreeRoot) break;
    // Path steps between the type and the definition (proc/sub/name) are skipped over.
    if (n->ChildCount() && n->Child(0) && n->Child(0)->word == qzw::kVar) break;
  }
  return 0;
}

// The proc definition named word that type itself holds: an override among its children, or a
// definition below one of its proc or verb words; null when none.
static ObjTreeNode* ProcDefinedByType(ObjTreeNode* type, uint16_t word) {
  for (uint32_t i = 0; i < type->ChildCount(); i++) {
    ObjTreeNode* child = type->Child(i);
    if (child->word == qzw::kProc || child->word == qzw::kVerb) {
      if (ObjTreeNode* found = FindProcDefinitionByName(child, word)) return found;
    } else if (child->word == word && IsProcDefinition(child)) {
      return child;
    }
  }
  return nullptr;
}

bool IsVerbDefinition(const ObjTreeNode* definition) {
  for (int steps = 0; definition && steps < kMaxScopeSteps; steps++) {
    if (uint16_t word = ProcWordOf(definition)) return word == qzw::kVerb;
    // An override: the verb-ness of the definition it overrides.
    const ObjTreeNode* overridden = nullptr;
    ObjTreeNode* type = definition->parent;
    for (int up = 0; type && !overridden && up < kMaxScopeSteps; up++) {
      ObjTreeNode* parent = type == &ObjTreeRoot ? nullptr : KeptParentType(type);
      if (!parent || parent == type) break;
      type = parent;
      overridden = ProcDefinedByType(type, definition->word);
    }
    definition = overridden;
  }
  return false;
}

// The proc definition that node lies in (node itself included), or null.
static ObjTreeNode* EnclosingProc(ObjTreeNode* node) {
  for (ObjTreeNode* n = node; n; n = n->parent)
    if (IsProcDefinition(n)) return n;
  return nullptr;
}

// ---- declared flags ----

// The class bit of a declared type node: the built-in type it is or derives from.
static uint32_t ClassBitOf(ObjTreeNode* type) {
  const BuiltinTypeNodes& b = BuiltinTypes;
  for (int steps = 0; type && steps < kMaxScopeSteps; steps++) {
    if (type == b.mob) return kRefMob;
    if (type == b.obj) return kRefObj;
    if (type == b.turf) return kRefTurf;
    if (type == b.area) return kRefArea;
    if (type == b.movable) return kRefMovable;
    if (type == b.atom) return kRefAtom;
    if (type == b.savefile) return kRefSavefile;
    if (type == b.client) return kRefClient;
    if (type == b.world) return kRefWorld;
    if (type == b.list) return kRefList;
    if (type == &ObjTreeRoot) return kRefDatum;
    ObjTreeNode* parent = ObjTreeNode::GetParentType(type);
    if (parent == type) break;
    type = parent;
  }
  return kRefDatum;
}

namespace {

// The declared flags of definitions asked for lately, by the node's address, each with the shape
// of the tree it was found in; found and kept only while nothing is hidden.
struct KeptDeclFlags {
  const ObjTreeNode* definition = nullptr;
  uint64_t shape = ~uint64_t{0};
  uint32_t flags = 0;
  ObjTreeNode* type = nullptr;
};
constexpr size_t kKeptDeclFlags = 64;
KeptDeclFlags gKeptDeclFlags[kKeptDeclFlags];

}  // namespace

static uint32_t FindVarDeclFlags(ObjTreeNode* definition, ObjTreeNode** typeNode);

// Finds the flags and keeps them in kept unless the search changed the shape of the tree.
[[gnu::noinline]] static uint32_t FindAndKeepVarDeclFlags(ObjTreeNode* definition, ObjTreeNode** typeNode,
                                                          KeptDeclFlags* kept, uint64_t shape) {
  ObjTreeNode* type = nullptr;
  const uint32_t flags = FindVarDeclFlags(definition, &type);
  if (ObjTreeNode::ShapeGeneration() == shape) *kept = {definition, shape, flags, type};
  if (typeNode) *typeNode = type;
  return flags;
}

// VarDeclFlags for this file's callers.
static inline uint32_t KeptVarDeclFlags(ObjTreeNode* definition, ObjTreeNode** typeNode) {
  if (DefinitionsHidden()) return FindVarDeclFlags(definition, typeNode);
  const uint64_t shape = ObjTreeNode::ShapeGeneration();
  KeptDeclFlags& kept = gKeptDeclFlags[(reinterpret_cast<uintptr_t>(definition) / sizeof(ObjTreeNode)) % kKeptDeclFlags];
  if (kept.definition != definition || kept.shape != shape)
    return FindAndKeepVarDeclFlags(definition, typeNode, &kept, shape);
  if (typeNode) *typeNode = kept.type;
  return kept.flags;
}

uint32_t VarDeclFlags(ObjTreeNode* definition, ObjTreeNode** typeNode) { return KeptVarDeclFlags(definition, typeNode); }

static uint32_t FindVarDeclFlags(ObjTreeNode* definition, ObjTreeNode** typeNode) {
  if (typeNode) *typeNode = nullptr;
  uint32_t flags = 0;
  std::vector<uint16_t> steps;
  if (definition->ChildCount())
    for (uint32_t i = 0; i < definition->ChildCount(); i++)
      if (ObjTreeNode* c = definition->Child(i))
        if (ObjTreeNode::FindChildById(c, qzw::kIndexNode)) flags |= kRefList;
  // Up to the var node, then on from there for an enclosing proc.
  bool inProc = IsProcDefinition(definition);
  ObjTreeNode* n = definition->parent;
  for (; n && n != &ObjTreeRoot; n = n->parent) {
    uint16_t w = n->word;
    if (w == qzw::kVar) break;
    inProc = inProc || IsProcDefinition(n);
    if (w == qzw::kStatic || w == qzw::kGlobal) flags |= kRefGlobal;
    else if (w == qzw::kConst) flags |= 0x20001;
    else if (w == qzw::kTmp) flags |= kRefTmp;
    else if (w == qzw::kList) flags |= kRefList;
    else if (w == qzw::kArgNode) flags |= kRefArgument;
    else if (w) steps.push_back(w);
  }
  // A var under the root's own var node is global.
  if (n && n != &ObjTreeRoot && n->parent == &ObjTreeRoot) flags |= kRefGlobal;
  if (inProc || EnclosingProc(n)) flags |= kRefInProc;
  if (!steps.empty()) {
    TypePath path;
    path.Append(kPathSeparator);
    for (size_t i = steps.size(); i-- > 0;) {
      path.Append(steps[i]);
      if (i) path.Append(kPathSeparator);
    }
    ObjTreeNode* type = LookupPathFrom(&ObjTreeRoot, &path, 0);
    if (typeNode) *typeNode = type;
    if (type) flags |= ClassBitOf(type);
  }
  return flags;
}

bool IsConstVar(ObjTreeNode* definition) { return (VarDeclFlags(definition, nullptr) & 0x20001) == 0x20001; }
bool IsStaticVar(ObjTreeNode* definition) { return VarDeclFlags(definition, nullptr) & kRefGlobal; }

// ---- forward uses ----

// The child of scope that holds node (node itself when it is a child), following tree parents.
static ObjTreeNode* BranchIn(ObjTreeNode* scope, ObjTreeNode* node) {
  for (ObjTreeNode* n = node; n; n = n->parent)
    if (n->parent == scope) return n;
  return nullptr;
}

// A use before the definition it names, among the children of the scope where both branch.
// userProc, when given, is the proc definition user lies in: a scope above it branches where the
// proc does, which is found in fewer steps.
static bool IsForwardReference(ObjTreeNode* user, ObjTreeNode* definition, ObjTreeNode* scope,
                               ObjTreeNode* userProc = nullptr) {
  for (int depth = 0; scope && depth < kMaxScopeSteps; depth++) {
    ObjTreeNode* a = userProc ? BranchIn(scope, userProc) : nullptr;
    if (!a) a = BranchIn(scope, user);
    ObjTreeNode* b = BranchIn(scope, definition);
    if (!a || !b) return false;
    if (a == b) {
      scope = a;
      continue;
    }
    // Whatever the level, a use whose branch comes after the definition's is no forward use.
    if (ObjTreeNode::IndexInParent(a) >= ObjTreeNode::IndexInParent(b)) return false;
    bool inProcLevel = EnclosingProc(scope) != nullptr;
    for (ObjTreeNode* n = scope; n && !inProcLevel; n = n->parent)
      inProcLevel = n->word == qzw::kProc || n->word == qzw::kVerb || n->word == qzw::kVar;
    if (!inProcLevel) {
      if (userProc || EnclosingProc(user)) return false;
      // Named steps of a var declaration (its var word, modifiers and the var itself) do not
      // count: an initialiser that names a later var of the same body is a forward use.
      bool inDeclaration = false;
      for (ObjTreeNode* n = user->parent; n && n != scope; n = n->parent)
        if (n->word == qzw::kVar) inDeclaration = true;
      if (!inDeclaration)
        for (ObjTreeNode* n = user->parent; n && n != scope; n = n->parent)
          if (n->word && n->word != qzw::kAssign) return false;
      // Only a named type (or the root) orders its children as definitions.
      if (!scope->word && scope != &ObjTreeRoot) {
        BugPrintf("Unexpected condition in IsForwardReference(%s)\n", ObjTreeNode::PathText(user));
        return false;
      }
    }
    return true;
  }
  return false;
}

// ---- the scope walk ----

static const char* WordText(uint16_t word) {
  const char* t = GlobalLexer ? GlobalLexer->GetWord(word) : nullptr;
  return t ? t : "";
}

// Whether MatchInChild can find anything in child: vars lie only below a var group, procs are
// proc definitions or lie below a proc or verb group.
static inline bool MayHoldMatch(const ObjTreeNode* child, bool wantProc) {
  if (!wantProc) return child->word == qzw::kVar;
  return child->word == qzw::kProc || child->word == qzw::kVerb || IsProcDefinition(child);
}

// A match in one child of a scope.
[[gnu::always_inline]] static inline ObjTreeNode* MatchInChild(ObjTreeNode* child, uint16_t word, bool wantProc) {
  if (wantProc) {
    if (IsProcDefinition(child)) return child->word == word ? child : nullptr;
    if (child->word == qzw::kProc || child->word == qzw::kVerb) {
      if (child->ChildCount() >= kIndexedChildCount) [[unlikely]]
        return FindProcInLongGroup(child, word);
      return FindProcFrom(child, word, 0);
    }
    return nullptr;
  }
  if (child->word == qzw::kVar) return FindVarDefinition(child, word);
  return nullptr;
}

// ---- the definitions of a scope by name ----
//
// A scope with many children (a type with thousands of subtypes, the root) would be scanned
// child by child on every lookup through it. Its definitions are indexed instead, once per
// shape of the tree: for each name, every definition MatchInChild can answer, with the index of
// the child that holds it, in child order and, within one child, in the order MatchInChild's
// search meets them. A lookup takes per child the first entry whose node still carries the name
// (a definition hidden for a lookup of its earlier namesake has word 0), which is what
// MatchInChild answers.

HiddenDefinitions::HiddenDefinitions() : first_(gHidden.size()) {}

HiddenDefinitions::~HiddenDefinitions() {
  while (gHidden.size() > first_) {
    gHidden.back().first->word = gHidden.back().second;
    gHidden.pop_back();
  }
}

bool DefinitionsHidden() { return !gHidden.empty(); }

void HiddenDefinitions::Hide(ObjTreeNode* node) {
  if (!node->word) return;
  gHidden.push_back({node, node->word});
  node->word = 0;
}

namespace {

constexpr uint32_t kIndexedScopeChildren = 16;  // smaller scopes are scanned

struct ChildMatch {
  uint32_t child;
  ObjTreeNode* node;
};
using MatchList = std::vector<ChildMatch>;

struct ScopeIndex {
  std::unordered_map<uint16_t, MatchList> procs, vars;
  WordMap<uint32_t> named;  // how many children bear each word
};

ShapeKeptMap<std::unordered_map<const ObjTreeNode*, ScopeIndex>> gScopeIndex;

// Every node the search below child would meet, in its order, that is a definition.
void IndexChild(ObjTreeNode* child, uint32_t at, ScopeIndex* index) {
  const uint16_t word = RealWord(child);
  bool fresh;
  ++*index->named.Place(word, &fresh);
  if (IsProcDefinition(child)) {
    index->procs[word].push_back({at, child});
    return;
  }
  const bool procs = word == qzw::kProc || word == qzw::kVerb;
  if (!procs && word != qzw::kVar) return;
  std::vector<ObjTreeNode*> stack;
  for (uint32_t i = child->ChildCount(); i-- > 0;) stack.push_back(child->Child(i));
  while (!stack.empty()) {
    ObjTreeNode* n = stack.back();
    stack.pop_back();
    const uint16_t w = RealWord(n);
    if (procs && IsProcDefinition(n)) {
      index->procs[w].push_back({at, n});
      continue;  // a proc's body holds no further proc definitions
    }
    if (!procs && IsIndexedVarLeaf(n)) index->vars[w].push_back({at, n});
    if (!w) continue;
    for (uint32_t i = n->ChildCount(); i-- > 0;) stack.push_back(n->Child(i));
  }
}

// The index asked for last, for the shape of the tree it was asked in (a map's entries stay
// where they are until it is emptied, which a new shape does first).
const ObjTreeNode* gLastIndexed = nullptr;
const ScopeIndex* gLastIndex = nullptr;
uint64_t gLastIndexShape = ~uint64_t{0};

const ScopeIndex& IndexOfScope(ObjTreeNode* scope) {
  if (scope == gLastIndexed && gLastIndexShape == ObjTreeNode::ShapeGeneration()) return *gLastIndex;
  auto [it, fresh] = gScopeIndex.Current().try_emplace(scope);
  if (fresh) {
    it->second.named.Reset(scope->ChildCount());
    for (uint32_t i = 0; i < scope->ChildCount(); i++) IndexChild(scope->Child(i), i, &it->second);
  }
  gLastIndexed = scope;
  gLastIndex = &it->second;
  gLastIndexShape = ObjTreeNode::ShapeGeneration();
  return it->second;
}

// The entries of one name in a scope, or null (small scopes are not indexed: *scan is set).
const MatchList* IndexedMatches(ObjTreeNode* scope, uint16_t word, bool wantProc, bool* scan) {
  *scan = scope->ChildCount() < kIndexedScopeChildren;
  if (*scan) return nullptr;
  const ScopeIndex& index = IndexOfScope(scope);
  const auto& map = wantProc ? index.procs : index.vars;
  auto found = map.find(word);
  return found == map.end() ? nullptr : &found->second;
}

// The first entry of the child group [begin, end) that still carries the name.
ObjTreeNode* FirstInGroup(const MatchList& list, size_t begin, size_t end, uint16_t word) {
  for (size_t k = begin; k < end; k++)
    if (list[k].node->word == word) return list[k].node;
  return nullptr;
}

}  // namespace

uint32_t ChildrenNamed(ObjTreeNode* scope, uint16_t word) {
  if (scope->ChildCount() < kIndexedScopeChildren) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < scope->ChildCount(); i++) n += RealWord(scope->Child(i)) == word;
    return n;
  }
  const uint32_t* count = IndexOfScope(scope).named.Find(word);
  return count ? *count : 0;
}

bool ScopeDefinesProc(ObjTreeNode* scope, uint16_t word) {
  bool scan;
  const MatchList* list = IndexedMatches(scope, word, true, &scan);
  if (!scan) return list && FirstInGroup(*list, 0, list->size(), word);
  // The root, asked on every call of a proc by name, answers from its index however few its
  // children; while nothing is hidden the index lists just what the scan meets.
  if (scope == &ObjTreeRoot && !DefinitionsHidden()) {
    const auto& procs = IndexOfScope(scope).procs;
    auto found = procs.find(word);
    return found != procs.end() && FirstInGroup(found->second, 0, found->second.size(), word);
  }
  for (uint32_t i = 0; i < scope->ChildCount(); i++)
    if (MayHoldMatch(scope->Child(i), true) && MatchInChild(scope->Child(i), word, true)) return true;
  return false;
}

// The child matches of a scope in the order the scope walk tries them: children before position
// nearest first, then the rest; f(child index, match) answers true to stop.
template <typename F>
static bool ForEachMatch(ObjTreeNode* scope, uint16_t word, bool wantProc, int32_t position, F f) {
  bool scan = scope->ChildCount() < kIndexedScopeChildren;
  const MatchList* list = scan ? nullptr : IndexedMatches(scope, word, wantProc, &scan);
  if (scan) {
    const uint32_t count = scope->ChildCount();
    if (!count) return false;
    ObjTreeNode* const* items = scope->ChildItems();
    // Those before the position nearest first (as many as there are children, counted from the
    // position), then the rest.
    const int32_t n = static_cast<int32_t>(count);
    const int32_t high = position - 1 < n - 1 ? position - 1 : n - 1;
    const int32_t low = position - n > 0 ? position - n : 0;
    for (int32_t i = high; i >= low; i--) {
      ObjTreeNode* child = items[i];
      ObjTreeNode* match = MayHoldMatch(child, wantProc) ? MatchInChild(child, word, wantProc) : nullptr;
      if (match && f(match)) return true;
    }
    for (int32_t i = position > 0 ? position : 0; i < n; i++) {
      ObjTreeNode* child = items[i];
      ObjTreeNode* match = MayHoldMatch(child, wantProc) ? MatchInChild(child, word, wantProc) : nullptr;
      if (match && f(match)) return true;
    }
    return false;
  }
  if (!list) return false;
  const MatchList& m = *list;
  // The first group at or after position.
  size_t split = 0;
  while (split < m.size() && (int32_t)m[split].child < position) split++;
  for (size_t end = split; end > 0;) {
    size_t begin = end - 1;
    while (begin > 0 && m[begin - 1].child == m[end - 1].child) begin--;
    if (ObjTreeNode* match = FirstInGroup(m, begin, end, word))
      if (f(match)) return true;
    end = begin;
  }
  for (size_t begin = split; begin < m.size();) {
    size_t end = begin + 1;
    while (end < m.size() && m[end].child == m[begin].child) end++;
    if (ObjTreeNode* match = FirstInGroup(m, begin, end, word))
      if (f(match)) return true;
    begin = end;
  }
  return false;
}

namespace {

ShapeKeptMap<std::unordered_map<const ObjTreeNode*, ObjTreeNode*>> gParentTypes;

}  // namespace

// GetParentType of a scope (a path lookup each time), kept per shape of the tree and found
// while nothing is hidden. A hidden definition only takes candidates away from the path's
// steps, so a kept answer still holds unless a hidden node lies on its own chain of ancestors;
// such an answer is found afresh.
static ObjTreeNode* ParentTypeOfScope(ObjTreeNode* scope) {
  auto& parents = gParentTypes.Current();
  if (!gHidden.empty()) {
    auto known = parents.find(scope);
    if (known == parents.end()) return ObjTreeNode::GetParentType(scope);
    for (const ObjTreeNode* n = known->second; n; n = n->parent)
      for (const auto& hidden : gHidden)
        if (hidden.first == n) return ObjTreeNode::GetParentType(scope);
    return known->second;
  }
  auto [it, fresh] = parents.try_emplace(scope, nullptr);
  if (fresh) it->second = ObjTreeNode::GetParentType(scope);
  return it->second;
}

ObjTreeNode* KeptParentType(ObjTreeNode* node) { return ParentTypeOfScope(node); }

// Special names answered by a proc definition or the root.
static bool SpecialName(uint16_t word, bool inProc, ObjTreeNode* procOwner, NameLookup* out) {
  switch (word) {
    case qzw::kWorld: out->id = kRefIdWorld; out->flags = 0x20800; out->typePath = "/world"; break;
    case qzw::kNull: out->id = kRefIdNull; out->flags = kRefReadOnly; break;
    case qzw::kUsr:
      if (!inProc) return false;
      out->id = kRefIdUsr; out->flags = kRefMob; out->typePath = "/mob";
      break;
    case qzw::kArgs:
      if (!inProc) return false;
      out->id = kRefIdArgs; out->flags = kRefList;
      break;
    case qzw::kSrc:
      if (!inProc) return false;
      out->id = kRefIdSrc;
      out->flags = procOwner ? ClassBitOf(procOwner) : kRefDatum;
      out->typeNode = procOwner;
      break;
    default: return false;
  }
  out->flags |= kRefBuiltin;
  out->found = true;
  return true;
}

// The type that owns a proc definition: above its proc or verb word, else its tree parent.
static ObjTreeNode* ProcOwner(ObjTreeNode* proc) {
  ObjTreeNode* p = proc->parent;
  if (p && (p->word == qzw::kProc || p->word == qzw::kVerb)) p = p->parent;
  return p;
}

// Whether the walk goes from scope straight on to its tree parent: a short child list with no
// child that could hold a match and no parent link, below a type of the project, neither a proc
// definition nor the end of the walk. Most scopes on the way out of a proc body are statements
// and expressions of this kind.
static inline bool PassesStraightUp(const ObjTreeNode* scope, bool wantProc, const ObjTreeNode* stopAfter) {
  const ObjTreeNode* up = scope->parent;
  if (!up || up == &ObjTreeRoot || up == BuiltinTypes.atom || scope == stopAfter) return false;
  const uint32_t count = scope->ChildCount();
  if (count >= kIndexedScopeChildren || IsProcDefinition(scope)) return false;
  for (uint32_t i = 0; i < count; i++) {
    const ObjTreeNode* child = scope->ChildItems()[i];
    if (child->word == qzw::kDotDot || MayHoldMatch(child, wantProc)) return false;
  }
  return true;
}

// ---- the vars declared inside a proc ----
//
// A name used inside a proc usually names one of the proc's own vars. The proc's table lists
// every named node below a var node of its body with the scope that var node is a child of
// (everything MatchInChild could find there, and more). A word listed once names one node; the
// scope walk from a use inside the proc passes every scope before that scope without a match,
// and there takes that node when it is a var definition before the use. The table is kept for
// one shape of the tree and answers nothing for a proc with a ".." link, a var node inside
// another, or one that stands straight below the root or /atom.

namespace {

struct ProcVarEntry {
  uint16_t word;
  const ObjTreeNode* scope;
  ObjTreeNode* node;
  // The chain of a use of the word alone, once made: valid while the var keeps its id and the
  // reference table its chains.
  uint16_t chain = kNoTableId;
  uint16_t id = 0;
  uint32_t tableGeneration = 0;
  // Learnt on the first question about the entry (the table lives for one shape of the tree):
  // whether no other entry bears its word, and the position in scope's list of the child that
  // holds the node when the node is a var definition the search below that child reaches (-1
  // when it is not).
  bool learnt = false;
  bool unique = false;
  int32_t heldAt = -1;
};

struct ProcVars {
  const ObjTreeNode* proc = nullptr;
  uint64_t shape = ~uint64_t{0};
  bool usable = false;
  bool procsInside = false;  // a proc or verb node or a proc definition below the proc
  std::vector<ProcVarEntry> vars;
  std::vector<uint16_t> words;  // the entries' words side by side, for the searches by word
};

// The position of the first entry of word in t, or -1.
inline int32_t FirstEntryOf(const ProcVars* t, uint16_t word) {
  const uint16_t* w = t->words.data();
  const size_t n = t->words.size();
  for (size_t i = 0; i < n; i++)
    if (w[i] == word) return static_cast<int32_t>(i);
  return -1;
}

constexpr int kProcVarTables = 4;
constexpr int kMaxProcVarDepth = 256;
ProcVars gProcVars[kProcVarTables];
int gNextProcVars = 0;

// Every node below proc into the table, in one pass over the tree with a stack of child lists;
// each entry's scope is the parent of the nearest var node above it. False when the table cannot
// answer.
bool AddProcVars(const ObjTreeNode* proc, ProcVars* t) {
  struct Level {
    ObjTreeNode* const* next;
    ObjTreeNode* const* end;
    const ObjTreeNode* node;
    const ObjTreeNode* scope;  // null above the first var node
  };
  Level stack[kMaxProcVarDepth + 1];
  Level* const last = stack + kMaxProcVarDepth;
  Level* top = stack;
  *top = {proc->ChildItems(), proc->ChildItems() + proc->ChildCount(), proc, nullptr};
  // A proc definition below proc has a ".arg" node below its first child; proc's own is below
  // its first child.
  const ObjTreeNode* ownArgs = proc->ChildCount() ? proc->ChildItems()[0] : nullptr;
  bool procsInside = false;
  for (;;) {
    if (top->next == top->end) {
      if (top == stack) break;
      top--;
      continue;
    }
    ObjTreeNode* c = *top->next++;
    // c is a child of node; an only child is taken next in place, without a level of its own.
    const ObjTreeNode* node = top->node;
    const ObjTreeNode* scope = top->scope;
    for (;;) {
      const uint16_t w = c->word;
      if (w) {
        if (w == qzw::kDotDot) return false;
        if (w == qzw::kProc || w == qzw::kVerb || (w == qzw::kArgNode && node != ownArgs)) procsInside = true;
        if (scope) {
          if (w == qzw::kVar) return false;
          t->vars.push_back({w, scope, c});
        }
      }
      const uint32_t count = c->ChildCount();
      if (!count) break;
      if (w == qzw::kVar) scope = node;
      ObjTreeNode* const* items = c->ChildItems();
      if (count == 1) {
        node = c;
        c = items[0];
        continue;
      }
      if (top == last) return false;
      top[1] = {items, items + count, c, scope};
      top++;
      break;
    }
  }
  t->procsInside = procsInside;
  return true;
}

ProcVars* gLastProcVars = nullptr;  // the table asked for last

// VarsOfProc past the table asked for last.
[[gnu::noinline]] ProcVars* VarsOfOtherProc(const ObjTreeNode* proc, uint64_t shape) {
  for (ProcVars& k : gProcVars)
    if (k.proc == proc && k.shape == shape) {
      gLastProcVars = &k;
      return k.usable ? &k : nullptr;
    }
  ProcVars* t = &gProcVars[gNextProcVars];
  gLastProcVars = t;
  gNextProcVars = (gNextProcVars + 1) % kProcVarTables;
  t->proc = proc;
  t->shape = shape;
  t->vars.clear();
  t->words.clear();
  t->procsInside = false;
  t->usable = proc->parent && proc->parent != &ObjTreeRoot && proc->parent != BuiltinTypes.atom;
  if (t->usable && proc->ChildCount()) t->usable = AddProcVars(proc, t);
  if (t->usable)
    for (const ProcVarEntry& e : t->vars) t->words.push_back(e.word);
  return t->usable ? t : nullptr;
}

// The table of proc, or null when it answers nothing.
inline ProcVars* VarsOfProc(const ObjTreeNode* proc) {
  const uint64_t shape = ObjTreeNode::ShapeGeneration();
  ProcVars* last = gLastProcVars;
  if (last && last->proc == proc && last->shape == shape) return last->usable ? last : nullptr;
  return VarsOfOtherProc(proc, shape);
}

// The table of proc when one is kept for this shape of the tree and answers, else null (none is
// made).
const ProcVars* KeptVarsOfProc(const ObjTreeNode* proc) {
  const uint64_t shape = ObjTreeNode::ShapeGeneration();
  for (const ProcVars& k : gProcVars)
    if (k.proc == proc && k.shape == shape) return k.usable ? &k : nullptr;
  return nullptr;
}

}  // namespace

// ---- the ends of walks ----
//
// A walk that reaches a built-in type goes on to the root, and there it ends. When neither of
// them holds a definition of the name (none in their indexes, which count hidden definitions
// under their names), what the walk finds there is the same for every walk: a member of the
// type's built-in set, a special name of the root, or nothing. Such ends are kept per shape of
// the tree, by scope, name and kind.

namespace {

struct WalkEnd {
  bool plain;  // no definition there: result is the end
  NameLookup result;
};

ShapeKeptMap<std::unordered_map<uint64_t, WalkEnd>> gWalkEnds;

// Whether a scope's index holds a definition named word.
bool IndexHolds(ObjTreeNode* scope, uint16_t word, bool wantProc) {
  const ScopeIndex& index = IndexOfScope(scope);
  const auto& map = wantProc ? index.procs : index.vars;
  return map.find(word) != map.end();
}

}  // namespace

// The built-in member of set named word, when it is of the kind wanted (a proc or a var): true
// with it in *out as found in scope.
static bool TakeBuiltinMember(BuiltinScope set, uint16_t word, bool wantProc, ObjTreeNode* scope, NameLookup* out) {
  const uint16_t id = PredefinedIdOfText(WordText(word));
  const BuiltinMember* m = id != 0xFFFF ? FindBuiltinMemberRow(set, id) : nullptr;
  if (!m || wantProc != !!(m->flags & kRefProc)) return false;
  out->id = m->id;
  out->flags = m->flags | kRefBuiltin;
  out->typePath = m->typePath;
  out->builtinScope = m->scope;
  out->scope = scope;
  out->found = true;
  return true;
}

// The end of the walk from scope (a built-in type or the root), when it is plain.
static bool PlainWalkEnd(ObjTreeNode* scope, uint16_t word, bool wantProc, NameLookup* out) {
  const uint64_t key = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(scope)) << 17) | (uint32_t{word} << 1) |
                       (wantProc ? 1u : 0u);
  auto [it, fresh] = gWalkEnds.Current().try_emplace(key);
  WalkEnd& end = it->second;
  if (fresh) {
    end.plain = !IndexHolds(scope, word, wantProc) && (scope == &ObjTreeRoot || !IndexHolds(&ObjTreeRoot, word, wantProc));
    if (end.plain) {
      NameLookup& r = end.result;
      if (scope != &ObjTreeRoot) {
        TakeBuiltinMember(BuiltinScopeOfNode(scope), word, wantProc, scope, &r);
      }
      if (!r.found) {
        SpecialName(word, false, nullptr, &r);
        r.scope = &ObjTreeRoot;
      }
    }
  }
  if (!end.plain) return false;
  *out = end.result;
  return true;
}

// ---- walks through long scopes ----
//
// A scope with an index (a type with many subtypes) that is none of the ends: when its index
// holds no definition of the name, the walk passes it by whatever the position it came from,
// and goes on to its parent type or container. When that is an end with a plain result, the
// walk's result from the scope on is that result. Such passes are kept per shape of the tree,
// by scope, name and kind; the parent type is the one kept for the tree's shape while nothing
// was hidden, and a pass is not taken where hidden definitions could change it.

namespace {

struct WalkThrough {
  bool plain = false;
  bool viaLink = false;          // next is (or stands for) the parent type of the ".." link
  ObjTreeNode* linkTarget = nullptr;  // the kept parent type, when viaLink
  ObjTreeNode* next = nullptr;
  NameLookup result;
};

ShapeKeptMap<std::unordered_map<uint64_t, WalkThrough>> gWalkThroughs;

// Whether a walk that reaches scope takes the end's check there: the root, or a built-in type.
bool IsWalkEnd(const ObjTreeNode* scope) {
  return scope == &ObjTreeRoot || ((scope->parent == &ObjTreeRoot || scope->parent == BuiltinTypes.atom) &&
                                   BuiltinScopeOfNode(scope) != kScopeNone);
}

// Whether the hidden definitions leave a kept pass as it was found: none is a child of scope
// (its ".." link reads the same) and none lies on the kept parent type's chain of ancestors (the
// parent type is the kept one).
inline bool PassHoldsWhileHidden(const ObjTreeNode* scope, const WalkThrough& pass) {
  for (const auto& hidden : gHidden) {
    if (hidden.first->parent == scope) return false;
    if (pass.viaLink)
      for (const ObjTreeNode* n = pass.linkTarget; n; n = n->parent)
        if (n == hidden.first) return false;
  }
  return true;
}

}  // namespace

// The walk's result from scope (indexed, none of the ends, not a proc definition) on, when the
// pass through it is plain.
static bool PlainWalkThrough(ObjTreeNode* scope, uint16_t word, bool wantProc, NameLookup* out) {
  const uint64_t key = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(scope)) << 17) | (uint32_t{word} << 1) |
                       (wantProc ? 1u : 0u);
  auto& passes = gWalkThroughs.Current();
  auto known = passes.find(key);
  if (known != passes.end()) {
    const WalkThrough& pass = known->second;
    if (!pass.plain || (!gHidden.empty() && !PassHoldsWhileHidden(scope, pass))) return false;
    *out = pass.result;
    return true;
  }
  WalkThrough pass;
  if (!IndexHolds(scope, word, wantProc)) {
    if (ParentLinkOf(scope)) {
      auto& parents = gParentTypes.Current();
      auto kept = parents.find(scope);
      if (kept == parents.end()) {
        if (!gHidden.empty()) return false;
        pass.linkTarget = ParentTypeOfScope(scope);
      } else {
        pass.linkTarget = kept->second;
      }
      pass.viaLink = true;
    }
    pass.next = pass.linkTarget && pass.linkTarget != scope ? pass.linkTarget : scope->parent;
    if (pass.next && IsWalkEnd(pass.next)) {
      if (!gHidden.empty() && !PassHoldsWhileHidden(scope, pass)) return false;
      pass.plain = PlainWalkEnd(pass.next, word, wantProc, &pass.result);
    }
  }
  const bool plain = pass.plain;
  if (plain) *out = pass.result;
  passes.emplace(key, std::move(pass));
  return plain;
}

// The proc definition that user lies in (user itself included), or null, and the steps up to it.
struct UserProc {
  ObjTreeNode* proc = nullptr;
  int depth = 0;
};

namespace {

ObjTreeNode* gResolvingProc = nullptr;  // the proc whose body is being resolved, or null
// Whether its table shows no proc inside, for the shape of the tree when it was asked.
uint64_t gResolvingShape = ~uint64_t{0};
bool gResolvingPlain = false;

}  // namespace

ObjTreeNode* NoteResolvingProc(ObjTreeNode* proc) {
  ObjTreeNode* before = gResolvingProc;
  gResolvingProc = proc;
  gResolvingShape = ~uint64_t{0};
  return before;
}

[[gnu::always_inline]] static inline UserProc ProcOfUser(ObjTreeNode* user) {
  UserProc u;
  // Most users lie in the proc being resolved. When its table shows no proc or verb node and no
  // other proc's arguments below it, no proc definition stands between user and it, and the walk
  // only looks for it.
  ObjTreeNode* hint = gResolvingProc;
  if (hint && !DefinitionsHidden()) {
    const uint64_t shape = ObjTreeNode::ShapeGeneration();
    if (gResolvingShape != shape) {
      const ProcVars* t = VarsOfProc(hint);
      gResolvingPlain = t && !t->procsInside;
      gResolvingShape = shape;
    }
    if (gResolvingPlain) {
      for (ObjTreeNode* n = user; n; n = n->parent, u.depth++)
        if (n == hint) {
          u.proc = hint;
          return u;
        }
      u.depth = 0;
    }
  }
  for (u.proc = user; u.proc && !IsProcDefinition(u.proc); u.proc = u.proc->parent) u.depth++;
  return u;
}

// FindNameInScope with the proc that user lies in found before. unlisted tells that the caller
// found no entry of word in that proc's table, kept for this shape of the tree while nothing is
// hidden and showing no proc inside.
static NameLookup FindNameFrom(ObjTreeNode* user, const UserProc& in, uint16_t word, bool wantProc,
                               bool acceptForward, bool warnForward, const ObjTreeNode* stopAfter,
                               bool unlisted = false) {
  NameLookup out;
  ObjTreeNode* scope = user;
  int32_t position = 0;
  int steps = 0;
  const int depth = in.depth;
  ObjTreeNode* proc = in.proc;  // the proc definition user lies in, or null
  // A word no var node of the innermost proc holds (nor, for a proc, any proc node there): every
  // scope up to the proc passes it up, and the proc's children hold no match.
  if (!DefinitionsHidden()) {
    bool listed = false;
    if (!unlisted) {
      const ProcVars* t = proc && (!stopAfter || stopAfter == proc) ? VarsOfProc(proc) : nullptr;
      listed = !t || (wantProc && t->procsInside);
      if (!listed) listed = FirstEntryOf(t, word) >= 0;
    }
    if (!listed) {
      if (SpecialName(word, true, ProcOwner(proc), &out)) {
        out.scope = proc;
        return out;
      }
      if (proc == stopAfter) return out;
      position = ObjTreeNode::IndexInParent(proc);
      if (position < 0) position = 0;
      scope = proc->parent;
      steps = depth + 1;
    }
  } else if (wantProc && user == proc && !stopAfter && gHidden.size() == 1 && gHidden[0].first == user) {
    // A proc looking for an earlier one of its own name, hidden itself: with no proc or verb node
    // and no proc definition below it (nor a ".." link, nor a place straight below the root or
    // /atom), its children hold no match and the walk goes on to its parent. The kept table
    // reads only the words below the proc, which nothing hides.
    const ProcVars* t = KeptVarsOfProc(proc);
    if (t && !t->procsInside) {
      if (SpecialName(word, true, ProcOwner(proc), &out)) {
        out.scope = proc;
        return out;
      }
      position = ObjTreeNode::IndexInParent(proc);
      if (position < 0) position = 0;
      scope = proc->parent;
      steps = 1;
      // A parent that holds the proc alone (the usual proc or verb group of one), below neither
      // the root nor /atom: the proc, hidden, is no match there, no ".." link or built-in set
      // stands there, and the walk goes on to the parent's parent.
      const ObjTreeNode* up = scope ? scope->parent : nullptr;
      if (up && scope->ChildCount() == 1 && up != &ObjTreeRoot && up != BuiltinTypes.atom) {
        position = ObjTreeNode::IndexInParent(scope);
        if (position < 0) position = 0;
        scope = scope->parent;
        steps = 2;
      }
    }
  }
  for (; scope && steps < kMaxScopeSteps; steps++) {
    // Only children of the root and of /atom are built-in types.
    const ObjTreeNode* up = scope->parent;
    const BuiltinScope here =
        up == &ObjTreeRoot || up == BuiltinTypes.atom ? BuiltinScopeOfNode(scope) : kScopeNone;
    const bool end = scope == &ObjTreeRoot || here != kScopeNone;
    if (!stopAfter && steps + 1 < kMaxScopeSteps && end && PlainWalkEnd(scope, word, wantProc, &out)) return out;
    // A long scope whose pass leads to a plain end (neither the root nor a built-in type, as
    // those took the check above).
    if (!stopAfter && steps + 2 < kMaxScopeSteps && scope->ChildCount() >= kIndexedScopeChildren && !end &&
        !IsProcDefinition(scope) && PlainWalkThrough(scope, word, wantProc, &out))
      return out;
    if (PassesStraightUp(scope, wantProc, stopAfter)) {
      position = ObjTreeNode::IndexInParent(scope);
      if (position < 0) position = 0;
      scope = scope->parent;
      continue;
    }
    // Children before the position (nearest first), then the rest.
    bool found = ForEachMatch(scope, word, wantProc, position, [&](ObjTreeNode* match) {
      if (IsForwardReference(user, match, scope, proc)) {
        if (!acceptForward) return false;
        if (warnForward) {
          CompileWarning(user, "use of %s precedes its definition", WordText(word));
          CompileWarning(match, "definition is here");
        }
      }
      out.definition = match;
      out.scope = scope;
      out.found = true;
      return true;
    });
    if (found) return out;
    const BuiltinScope set = up ? here : kScopeNone;
    if (set != kScopeNone) {
      if (TakeBuiltinMember(set, word, wantProc, scope, &out)) return out;
      // Not a member: the project's globals are still visible, so the walk ends at the root.
      ObjTreeNode* top = scope;
      while (top->parent && top->parent != &ObjTreeRoot) top = top->parent;
      position = top->parent ? ObjTreeNode::IndexInParent(top) : 0;
      if (position < 0) position = 0;
      scope = &ObjTreeRoot;
      continue;
    }
    if (IsProcDefinition(scope) && SpecialName(word, true, ProcOwner(scope), &out)) {
      out.scope = scope;
      return out;
    }
    if (scope == &ObjTreeRoot) {
      SpecialName(word, false, nullptr, &out);
      out.scope = scope;
      return out;
    }
    if (scope == stopAfter) return out;
    ObjTreeNode* dotdot = ParentLinkOf(scope);
    ObjTreeNode* parentType = dotdot ? ParentTypeOfScope(scope) : nullptr;
    if (parentType && parentType != scope) {
      scope = parentType;
      position = 0;
    } else {
      position = ObjTreeNode::IndexInParent(scope);
      scope = scope->parent;
      if (position < 0) position = 0;
    }
  }
  return out;
}

NameLookup FindNameInScope(ObjTreeNode* user, uint16_t word, bool wantProc, bool acceptForward,
                           bool warnForward, const ObjTreeNode* stopAfter) {
  return FindNameFrom(user, ProcOfUser(user), word, wantProc, acceptForward, warnForward, stopAfter);
}

NameLookup FindNameInScopeOfProc(ObjTreeNode* user, ObjTreeNode* userProc, uint16_t word, bool wantProc,
                                 bool acceptForward, bool warnForward, const ObjTreeNode* stopAfter) {
  // While something is hidden, ProcOfUser answers the nearest proc definition at or above user,
  // and the walk reads no depth.
  if (!DefinitionsHidden()) return FindNameInScope(user, word, wantProc, acceptForward, warnForward, stopAfter);
  UserProc in;
  in.proc = userProc;
  return FindNameFrom(user, in, word, wantProc, acceptForward, warnForward, stopAfter);
}

// Learns what LearntEntry tells of the entry at of t, the first of its word.
[[gnu::noinline]] static void LearnEntry(ProcVars* t, int32_t at) {
  ProcVarEntry* only = &t->vars[at];
  const uint16_t word = t->words[at];
  only->learnt = true;
  only->unique = true;
  for (size_t i = at + 1; i < t->words.size(); i++)
    if (t->words[i] == word) {
      only->unique = false;
      break;
    }
  // The child of the scope that holds the definition.
  ObjTreeNode* held = only->node;
  bool reached = IsVarDeclarationLeaf(held);
  while (reached && held->parent != only->scope) {
    if (!held->word) reached = false;  // the search below a var node passes nameless nodes by
    held = held->parent;
  }
  only->heldAt = reached ? ObjTreeNode::IndexInParent(held) : -1;
}

// The first entry of word in a proc's table with what is learnt about it, or null.
static inline ProcVarEntry* LearntEntry(ProcVars* t, uint16_t word) {
  const int32_t at = FirstEntryOf(t, word);
  if (at < 0) return nullptr;
  ProcVarEntry* only = &t->vars[at];
  if (!only->learnt) LearnEntry(t, at);
  return only;
}

// Whether the walk from user meets only's definition first and takes it without a warning: its
// word is unique in the table, the search below the var node reaches it, and user lies in a
// later child of its scope.
static bool OwnProcVarAt(ObjTreeNode* user, ObjTreeNode* proc, const ProcVarEntry* only) {
  if (!only->unique || only->heldAt < 0 || only->scope == user) return false;
  ObjTreeNode* branch = user;
  while (branch->parent != only->scope) {
    if (branch == proc || !branch->parent) return false;
    branch = branch->parent;
  }
  return ObjTreeNode::IndexInParent(branch) > only->heldAt;
}

// What FindNameInScope(user, word, false, ...) finds when that is a var of user's own proc that
// the walk reaches first and takes without a warning; null when the answer is not so plain (no
// such var, more than one node of that name, a use before the definition or inside its own
// declaration, hidden definitions): the full walk answers then.
static ProcVarEntry* OwnProcVar(ObjTreeNode* user, ObjTreeNode* proc, uint16_t word) {
  if (DefinitionsHidden()) return nullptr;
  ProcVars* t = proc ? VarsOfProc(proc) : nullptr;
  ProcVarEntry* only = t ? LearntEntry(t, word) : nullptr;
  return only && OwnProcVarAt(user, proc, only) ? only : nullptr;
}

// The table of the proc being resolved when it shows no proc inside, else null. ProcOfUser then
// answers that proc for every use inside it, so where OwnProcVarAt(user, that proc, entry)
// holds, OwnProcVar answers entry for user: the answer of the longer way, without the walk up
// to the proc.
static ProcVars* PlainResolvingTable() {
  ObjTreeNode* proc = gResolvingProc;
  if (!proc || DefinitionsHidden()) return nullptr;
  const uint64_t shape = ObjTreeNode::ShapeGeneration();
  if (gResolvingShape != shape) {
    const ProcVars* t = VarsOfProc(proc);
    gResolvingPlain = t && !t->procsInside;
    gResolvingShape = shape;
  }
  if (!gResolvingPlain) return nullptr;
  // The table asked for last is usually this proc's.
  ProcVars* t = gLastProcVars;
  if (!t || t->proc != proc || t->shape != shape) return VarsOfProc(proc);
  return t->usable ? t : nullptr;
}

// Whether the chain own made for a use of its word alone still holds.
static bool OwnChainHolds(const ProcVarEntry* own) {
  if (own->chain == kNoTableId || own->tableGeneration != gReferenceTableGeneration) return false;
  const ObjTreeNode* d = own->node;
  return IsDefined(d) && NodeKind(d) == kNodeVarDefinition && NodeId(d) == own->id;
}

bool OnlyVarOfItsName(const ObjTreeNode* node, const ObjTreeNode* proc) {
  if (DefinitionsHidden() || !node->word) return false;
  ProcVars* t = VarsOfProc(proc);
  const ProcVarEntry* only = t ? LearntEntry(t, node->word) : nullptr;
  return only && only->unique && only->node == node;
}

ObjTreeNode* FindMemberInDerivedTypes(ObjTreeNode* type, uint16_t word, bool wantProc) {
  struct Frame {
    ObjTreeNode* type;
    int depth;
  };
  // Each type is searched once, so links that lead back to a type end the search there.
  std::unordered_set<ObjTreeNode*> visited{type};
  std::vector<Frame> stack{{type, 0}};
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    if (f.depth > kMaxDerivedDepth) continue;
    std::vector<ObjTreeNode*> derived;
    for (uint32_t i = f.type->ChildCount(); i-- > 0;) {
      ObjTreeNode* child = f.type->Child(i);
      ObjTreeNode* d = nullptr;
      if (child->word == qzw::kChildType) {
        d = ObjTreeNode::ResolveValuePath(child);
        if (!d) BugPrintf("Missing child type (%s)\n", PathTextById(child->value_path_id));
      } else if (child->word && ObjTreeNode::GetParentType(child) == f.type && !IsProcDefinition(child) &&
                 child->word != qzw::kVar && child->word != qzw::kProc && child->word != qzw::kVerb &&
                 child->word != qzw::kAssign) {
        d = child;
      }
      if (!d) continue;
      // The last child that holds a match.
      ObjTreeNode* last = nullptr;
      ForEachMatch(d, word, wantProc, (int32_t)d->ChildCount(), [&](ObjTreeNode* m) {
        last = m;
        return true;
      });
      if (last) return last;
      derived.push_back(d);
    }
    for (ObjTreeNode* d : derived)
      if (visited.insert(d).second) stack.push_back({d, f.depth + 1});
  }
  return nullptr;
}

// ---- reference paths ----

// The node of a declared type path text ("/mob"), or null.
static ObjTreeNode* NodeOfTypePath(const char* text) {
  if (!text || text[0] != '/') return nullptr;
  TypePath path;
  path.Append(kPathSeparator);
  std::string word;
  for (const char* p = text + 1;; p++) {
    if (*p == '/' || !*p) {
      if (!word.empty()) {
        if (path.count > 1) path.Append(kPathSeparator);
        path.Append(GlobalLexer->AddWord(word.c_str()));
      }
      word.clear();
      if (!*p) break;
    } else {
      word += *p;
    }
  }
  return LookupPathFrom(&ObjTreeRoot, &path, 0);
}

namespace {

// The nodes of the declared type paths of built-in members and special names (a few texts, each
// asked for on every use of such a name), kept for one shape of the tree while nothing is hidden.
ShapeKeptMap<std::unordered_map<const char*, ObjTreeNode*>> gTypePathNodes;

}  // namespace

static ObjTreeNode* KeptNodeOfTypePath(const char* text) {
  if (!text || DefinitionsHidden()) return NodeOfTypePath(text);
  auto [it, fresh] = gTypePathNodes.Current().try_emplace(text, nullptr);
  if (fresh) it->second = NodeOfTypePath(text);
  return it->second;
}

// Turns a lookup into an item. False (with *wait) when the definition is not yet defined.
[[gnu::always_inline]] static inline bool ItemOfLookup(const NameLookup& found, ReferenceItem* item, bool* wait) {
  if (found.definition) {
    if (!IsDefined(found.definition)) {
      *wait = true;
      return false;
    }
    uint8_t kind = NodeKind(found.definition);
    if (kind != kNodeVarDefinition && kind != kNodeProc) return false;
    ObjTreeNode* type = nullptr;
    item->id = NodeId(found.definition);
    item->flags = kind != kNodeProc                   ? KeptVarDeclFlags(found.definition, &type)
                  : IsVerbDefinition(found.definition) ? kRefVerb
                                                       : kRefProc;
    item->type = type;
    return true;
  }
  item->id = found.id;
  item->flags = found.flags;
  item->type = found.typeNode ? found.typeNode : KeptNodeOfTypePath(found.typePath);
  if (found.builtinScope != kScopeNone) ApplyMemberEffect(found.builtinScope, found.id);
  return true;
}

// True when the first item names a member of the current object (not a global, a proc's own var
// or argument, or a special name).
static bool IsMemberOfSrc(const NameLookup& found, const ReferenceItem& item) {
  if (found.definition) return !(item.flags & (kRefGlobal | kRefInProc | kRefArgument | kRefProc | kRefVerb));
  return found.builtinScope != kScopeNone && !(item.flags & kRefProc);
}

uint16_t ResolveReferencePath(ObjTreeNode* node, uint16_t pathId, bool* wait, ReferenceMiss* miss,
                              ObjTreeNode* start) {
  *wait = false;
  *miss = kMissNone;
  const TypePath* path = GetPathById(pathId);
  if (!path || !path->count) {
    *miss = kMissTypePath;
    return kNoTableId;
  }
  uint16_t first = path->At(0);
  if (path->count == 1 && first == kPathSearch) {
    ReferenceItem dot{kRefIdDot, 0, nullptr};
    return InternReferenceChain(&dot, 1);
  }
  if (first == kPathSeparator || first == kPathSearch || first == kPathDeep) {
    *miss = kMissTypePath;
    return kNoTableId;
  }
  // The first word's var when it is the proc's own; a use of it alone makes the chain it made
  // before. A use inside the proc being resolved is answered from that proc's table first.
  ProcVarEntry* own = nullptr;
  const bool ownWord = !start && first >= 5 && first != qzw::kGlobal && first != qzw::kExpanding;
  const ProcVars* asked = nullptr;  // the table OwnProcVar would ask when user lies in its proc
  bool askedNone = false;           // which holds no entry of the first word
  if (ownWord) {
    if (ProcVars* t = PlainResolvingTable()) {
      asked = t;
      ProcVarEntry* e = LearntEntry(t, first);
      if (e && OwnProcVarAt(node, gResolvingProc, e)) own = e;
      askedNone = !e;
    }
  }
  // ProcOfUser is not needed when own answers the first word.
  UserProc nodeProc;
  bool unlisted = false;
  if (!start && !own) {
    nodeProc = ProcOfUser(node);
    const bool inAsked = asked && nodeProc.proc == gResolvingProc;
    unlisted = inAsked && askedNone;
    if (ownWord && !inAsked) own = OwnProcVar(node, nodeProc.proc, first);
  }
  if (own && path->count == 1 && OwnChainHolds(own)) return own->chain;
  // The chain's items, at most one a word and src before the first; a short path's fit here.
  constexpr uint32_t kShortPathItems = 16;
  ReferenceItem shortItems[kShortPathItems];
  std::vector<ReferenceItem> longItems;
  if (path->count + 1u > kShortPathItems) longItems.resize(path->count + 1u);
  ReferenceItem* const items = longItems.empty() ? shortItems : longItems.data();
  uint32_t itemCount = 0;
  ObjTreeNode* from = start ? start : node;
  bool restart = false;
  ReferenceItem* last = nullptr;
  bool deep = false;
  for (uint32_t i = 0; i < path->count; i++) {
    uint16_t w = path->At(i);
    if (w == kPathSearch) continue;
    if (w == kPathDeep) {
      deep = true;
      continue;
    }
    if (w < 5) {
      *miss = kMissVar;
      return kNoTableId;
    }
    if (i == 0 && w == qzw::kGlobal) {
      from = &ObjTreeRoot;
      restart = true;
      continue;
    }
    if (w == qzw::kExpanding && i == 0) {
      items[itemCount] = {kRefIdExpanding, 0, nullptr};
      last = &items[itemCount++];
      continue;
    }
    NameLookup found;
    if (last) {
      // The previous item's declared type decides where this segment is looked up. A list var
      // (declared `list`, declared with a size, or `args`) answers the built-in list's members.
      ObjTreeNode* type = last->type;
      if ((last->flags & kRefList) && BuiltinTypes.list) {
        found = FindNameInScope(BuiltinTypes.list, w, false, true);
        if (!found.found) found = FindNameInScope(BuiltinTypes.list, w, true, true);
        if (found.builtinScope != kScopeList) found = NameLookup{};
      }
      if (found.found) {
        // a member of the built-in list
      } else if (!type) {
        *miss = kMissVar;
        return kNoTableId;
      } else {
        ObjTreeNode* derived = deep ? FindMemberInDerivedTypes(type, w, false) : nullptr;
        if (!derived && deep) derived = FindMemberInDerivedTypes(type, w, true);
        if (derived) {
          found.definition = derived;
          found.found = true;
        } else {
          found = FindNameInScope(type, w, false, true);
          if (!found.found) found = FindNameInScope(type, w, true, true);
        }
      }
    } else {
      if (i == 0 && own) {
        found.definition = own->node;
        found.scope = const_cast<ObjTreeNode*>(own->scope);
        found.found = true;
      } else if (from == node && !start) {
        found = FindNameFrom(from, nodeProc, w, false, true, true, nullptr, unlisted);
        if (!found.found) found = FindNameFrom(from, nodeProc, w, true, true, true, nullptr, unlisted);
      } else {
        found = FindNameInScope(from, w, false, true);
        if (!found.found) found = FindNameInScope(from, w, true, true);
      }
    }
    if (!found.found) {
      *miss = kMissVar;
      return kNoTableId;
    }
    ReferenceItem item{};
    if (!ItemOfLookup(found, &item, wait)) {
      if (!*wait) *miss = kMissVar;
      return kNoTableId;
    }
    if (deep) item.flags |= kRefDerivedSearch;
    if (!last && !restart && IsMemberOfSrc(found, item)) items[itemCount++] = {kRefIdSrc, kRefBuiltin, nullptr};
    items[itemCount] = item;
    last = &items[itemCount++];
    deep = false;
  }
  if (!itemCount) {
    *miss = kMissVar;
    return kNoTableId;
  }
  uint16_t index = InternChain(items, static_cast<uint16_t>(itemCount));
  if (index == kNoTableId) *miss = kMissFull;
  if (own && path->count == 1 && index != kNoTableId) {
    own->chain = index;
    own->id = NodeId(own->node);
    own->tableGeneration = gReferenceTableGeneration;
  }
  return index;
}

bool FindVar(ObjTreeNode* node, uint16_t word, uint16_t* id, uint32_t* flags) {
  NameLookup found = FindNameInScope(node, word, false, true);
  if (!found.found) return false;
  ReferenceItem item{};
  bool wait = false;
  if (!ItemOfLookup(found, &item, &wait)) return false;
  *id = item.id;
  *flags = item.flags;
  return true;
}

int32_t FindVar(ObjTreeNode* typeNode, uint16_t word, uint8_t* flags) {
  if (flags) *flags = 0;
  NameLookup found = FindNameInScope(typeNode, word, false, true);
  if (!found.found) return -1;
  if (found.definition) {
    if (!IsDefined(found.definition) || NodeKind(found.definition) != kNodeVarDefinition) return -1;
    return NodeId(found.definition);
  }
  if (found.builtinScope == kScopeNone) return -1;
  if (flags) *flags = 2;
  return found.id;
}

int32_t ResolveVarPath(ObjTreeNode* node, uint16_t pathId) {
  bool wait = false;
  ReferenceMiss miss = kMissNone;
  uint16_t index = ResolveReferencePath(node, pathId, &wait, &miss);
  return index == kNoTableId ? -1 : index;
}

uint16_t VarNameId(int32_t var, bool isStringId) {
  if (var < 0) return kNoTableId;
  return isStringId ? static_cast<uint16_t>(var) : VarValueName(static_cast<uint16_t>(var));
}

// ---- queries of resolved references ----

static const ReferenceChain* ChainOfNode(const ObjTreeNode* node) {
  if (!node || !IsDefined(node) || NodeKind(node) != kNodeReference) return nullptr;
  return ReferenceAt(NodeId(node));
}

uint16_t BuiltinIdOfReference(const ObjTreeNode* node) {
  const ReferenceChain* c = ChainOfNode(node);
  if (!c || !c->count) return 0xFFFF;
  const ReferenceItem& last = c->items[c->count - 1];
  return (last.flags & kRefBuiltin) && last.id < kPredefinedNameCount ? last.id : 0xFFFF;
}

// The last item's member id when the chain is exactly the given special ids and one member.
static uint16_t MemberAfter(const ObjTreeNode* node, std::initializer_list<uint16_t> prefix) {
  const ReferenceChain* c = ChainOfNode(node);
  if (!c || c->count != prefix.size() + 1) return 0xFFFF;
  uint16_t i = 0;
  for (uint16_t id : prefix)
    if (c->items[i++].id != id) return 0xFFFF;
  const ReferenceItem& last = c->items[i];
  return last.flags & kRefBuiltin ? last.id : 0xFFFF;
}

uint16_t UsrMemberId(const ObjTreeNode* node) { return MemberAfter(node, {kRefIdUsr}); }
uint16_t UsrClientMemberId(const ObjTreeNode* node) { return MemberAfter(node, {kRefIdUsr, kPredefClient}); }
uint16_t WorldMemberId(const ObjTreeNode* node) { return MemberAfter(node, {kRefIdWorld}); }

uint16_t DeclaredVarReference(ObjTreeNode* definition) {
  if (!definition || !IsDefined(definition) || NodeKind(definition) != kNodeVarDefinition) return kNoTableId;
  ObjTreeNode* type = nullptr;
  uint32_t flags = VarDeclFlags(definition, &type);
  ReferenceItem items[2];
  uint16_t count = 0;
  uint32_t modifiers = flags & (kRefGlobal | kRefReadOnly | kRefTmp | kRefInProc | kRefArgument);
  if (modifiers) items[count++] = {kRefIdSrc, modifiers | kRefBuiltin, nullptr};
  items[count++] = {NodeId(definition), flags, type};
  return InternReferenceChain(items, count);
}
