#include "libvorn/builder/resolve.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "libvorn/builder/builtintypes.h"
#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/compilepass.h"
#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/exprgen.h"
#include "libvorn/builder/resolve_internal.h"
#include "libvorn/builder/lookup.h"
#include "libvorn/builder/mapfile.h"
#include "libvorn/builder/nodeflags.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/project.h"
#include "libvorn/builder/rscfiles.h"
#include "libvorn/builder/value.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/words.h"
#include "libvorn/utils/scratchvector.h"

bool ResolveRoundChanged = false;

// ---- subtree helpers ----

void MarkNodeDoneAndCount(ObjTreeNode* node) {
  if (MarkNodeDone(node)) ResolveRoundChanged = true;
}

void MarkSubtreeDone(ObjTreeNode* node) {
  for (uint32_t i = 0; i < node->ChildCount(); i++) MarkSubtreeDone(node->Child(i));
  MarkNodeDoneAndCount(node);
}

bool HasPendingDescendant(const ObjTreeNode* node) {
  ObjTreeNode* const* items = node->ChildItems();
  for (uint32_t i = node->ChildCount(); i-- > 0;) {
    const ObjTreeNode* child = items[i];
    if (!IsDefined(child) || (child->ChildCount() && HasPendingDescendant(child))) return true;
  }
  return false;
}

void ResetSubtreeState(ObjTreeNode* node) {
  for (uint32_t i = 0; i < node->ChildCount(); i++) ResetSubtreeState(node->Child(i));
  ClearResolveState(node);
}

void ClearSubtreeLines(ObjTreeNode* node) {
  for (uint32_t i = 0; i < node->ChildCount(); i++) ClearSubtreeLines(node->Child(i));
  node->line = 0;
}

// ---- settled subtrees ----

namespace {

// The settled marks (kNodeSettled) hold for one resolution and one shape of the tree: marks of an
// earlier shape or resolution are cleared from the whole tree before any new one is set. A
// resolution whose tree keeps changing shape between marks stops marking after a few clearings.
struct SettledMarks {
  uint64_t shape = 0;
  uint32_t count = 0;      // marks set since the last clearing
  uint32_t clearings = 0;  // clearings in this resolution
  bool off = false;
};
SettledMarks gSettled;
constexpr uint32_t kMaxSettledClearings = 4;

void ClearSettledMarks() {
  ScratchVector<ObjTreeNode*> scratch;
  std::vector<ObjTreeNode*>& stack = scratch.items;
  stack.push_back(&ObjTreeRoot);
  while (!stack.empty()) {
    ObjTreeNode* n = stack.back();
    stack.pop_back();
    n->flags &= ~kNodeSettled;
    ObjTreeNode* const* items = n->ChildItems();
    for (uint32_t i = 0; i < n->ChildCount(); i++) stack.push_back(items[i]);
  }
  gSettled.count = 0;
}

// Brings the marks to the current shape; false when the marks that were set no longer hold.
bool SettledShapeHolds() {
  if (gSettled.shape == ObjTreeNode::ShapeGeneration()) return true;
  if (gSettled.count) {
    ClearSettledMarks();
    if (++gSettled.clearings >= kMaxSettledClearings) gSettled.off = true;
  }
  gSettled.shape = ObjTreeNode::ShapeGeneration();
  return false;
}

void BeginSettledMarks() {
  if (gSettled.count) ClearSettledMarks();
  gSettled.shape = ObjTreeNode::ShapeGeneration();
  gSettled.clearings = 0;
  gSettled.off = false;
}

void MarkSettled(ObjTreeNode* node) {
  if (gSettled.off) return;
  SettledShapeHolds();
  if (gSettled.off) return;
  node->flags |= kNodeSettled;
  gSettled.count++;
}

}  // namespace

bool SettledMarkHolds() { return !gSettled.off && SettledShapeHolds(); }

bool ScanProcBody(const ObjTreeNode* proc, bool* settled) {
  uint32_t missing = 0;  // flag bits some node below lacks
  bool link = false;
  ScratchVector<const ObjTreeNode*> scratch;
  std::vector<const ObjTreeNode*>& stack = scratch.items;
  for (const ObjTreeNode* n = proc;;) {
    ObjTreeNode* const* items = n->ChildItems();
    for (uint32_t i = 0, count = n->ChildCount(); i < count; i++) {
      const ObjTreeNode* child = items[i];
      const uint32_t flags = child->flags;
      if (!(flags & kNodeDefined)) {
        *settled = !(missing & kNodeComplete) && !link;
        return true;
      }
      missing |= ~flags;
      link |= child->word == qzw::kDotDot;
      if (child->ChildCount()) stack.push_back(child);
    }
    if (stack.empty()) break;
    n = stack.back();
    stack.pop_back();
  }
  *settled = !(missing & kNodeComplete) && !link;
  return false;
}

void NoteSettledProc(ObjTreeNode* proc) {
  if (IsComplete(proc)) MarkSettled(proc);
}

// Every node below node is complete and none is a parent link; subtrees whose marks hold are not
// looked into again.
static bool QuietEntryBelow(const ObjTreeNode* node, bool marksHold) {
  ObjTreeNode* const* items = node->ChildItems();
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    const ObjTreeNode* child = items[i];
    if (marksHold && (child->flags & kNodeSettled) && IsComplete(child)) continue;
    if (!IsComplete(child) || child->word == qzw::kDotDot) return false;
    if (child->ChildCount() && !QuietEntryBelow(child, marksHold)) return false;
  }
  return true;
}

// Marks a complete entry of a type body settled when nothing below it is left to do.
static void SettleIfQuiet(ObjTreeNode* entry) {
  if (gSettled.off || entry->word == qzw::kDotDot) return;
  if (QuietEntryBelow(entry, SettledShapeHolds())) MarkSettled(entry);
}

bool AnyChildPending(const ObjTreeNode* node) {
  ObjTreeNode* const* items = node->ChildItems();
  for (uint32_t i = 0, count = node->ChildCount(); i < count; i++)
    if (!IsDefined(items[i])) return true;
  return false;
}

// ---- parent links ----

// Both links carry the type's source position, so a report at one names the type's line.
void AddParentLink(ObjTreeNode* type, ObjTreeNode* parent, uint16_t pathId) {
  if (ObjTreeNode* up = ObjTreeNode::AddNewChild(type, qzw::kDotDot)) {
    ObjTreeNode::SetPathValue(up, pathId);
    up->file_id = type->file_id;
    up->line = type->line;
  }
  if (ObjTreeNode* down = ObjTreeNode::AddNewChild(parent, qzw::kChildType)) {
    ObjTreeNode::SetPathValue(down, ObjTreeNode::PathId(type));
    down->file_id = type->file_id;
    down->line = type->line;
  }
}

// The left side of an assignment is the path parent_type.
static bool AssignsParentType(ObjTreeNode* assign) {
  ObjTreeNode* left = ObjTreeNode::SkipEmptyChain(assign->Child(0));
  if (!left || left->value_kind != kValuePath) return false;
  const TypePath* path = GetPathById(left->value_path_id);
  return path && path->count == 1 && GlobalLexer && path->At(0) == GlobalLexer->AddWord("parent_type");
}

void SetExplicitParents(ObjTreeNode* root) {
  std::vector<ObjTreeNode*> stack{root};
  while (!stack.empty()) {
    ObjTreeNode* node = stack.back();
    stack.pop_back();
    for (uint32_t i = node->ChildCount(); i-- > 0;) {
      ObjTreeNode* child = node->Child(i);
      if (child->word == qzw::kVar || child->word == qzw::kVerb || child->word == qzw::kProc) continue;
      if (child->word == qzw::kAssign && child->ChildCount() == 2 && AssignsParentType(child)) {
        ObjTreeNode* type = node;
        ObjTreeNode* right = ObjTreeNode::SkipEmptyChain(child->Child(1));
        ObjTreeNode* named = right ? ObjTreeNode::ValueTarget(right) : nullptr;
        if (!named || ObjTreeNode::Contains(type, named))
          CompileError(right ? right : child, "invalid parent type");
        else
          AddParentLink(type, named, right->value_path_id);
        continue;
      }
      stack.push_back(child);
    }
  }
}

void AddImplicitParents(ObjTreeNode* root) {
  uint16_t datumPath = 0;
  for (uint32_t i = root->ChildCount(); i-- > 0;) {
    ObjTreeNode* child = root->Child(i);
    switch (child->word) {
      case qzw::kWorld: case qzw::kDatum: case qzw::kSavefile: case qzw::kClient: case qzw::kList:
      case qzw::kVar: case qzw::kVerb: case qzw::kProc:
        continue;
      default: break;
    }
    if (child == BuiltinTypes.datum || !BuiltinTypes.datum) continue;
    if (ParentLinkOf(child)) continue;
    if (!datumPath) datumPath = ObjTreeNode::PathId(BuiltinTypes.datum);
    AddParentLink(child, BuiltinTypes.datum, datumPath);
  }
}

// ---- classification ----

// The context of a built-in type node by identity, or kCtxGeneric for any other node.
static ResolveContext BuiltinContextOf(const ObjTreeNode* node) {
  const BuiltinTypeNodes& b = BuiltinTypes;
  if (!node) return kCtxGeneric;
  // The built-in types are children of the root, /atom/movable of /atom.
  if (node->parent != &ObjTreeRoot && node->parent != b.atom) return kCtxGeneric;
  if (node == b.datum) return kCtxDatumType;
  if (node == b.atom) return kCtxTurfType;
  if (node == b.movable || node == b.obj) return kCtxObjType;
  if (node == b.mob) return kCtxMobType;
  if (node == b.turf) return kCtxTurfType;
  if (node == b.area) return kCtxAreaType;
  if (node == b.image) return kCtxImageType;
  return kCtxGeneric;
}

// Step 5 of the classification: by the child's parent type. *illegal when the parent type's kind
// is not a type's.
static ResolveContext ByParentType(ObjTreeNode* child, ResolveContext fallback, bool* sameAsTree,
                                   bool* illegal) {
  *sameAsTree = *illegal = false;
  ObjTreeNode* p = ObjTreeNode::GetParentType(child);
  if (!p || p == child->parent) {
    *sameAsTree = true;
    return fallback;
  }
  if (!IsDefined(p)) return kCtxWaiting;
  switch (NodeKind(p)) {
    case kNodeObjType: return kCtxObjType;
    case kNodeImageType: return kCtxImageType;
    case kNodeTurfType: return kCtxTurfType;
    case kNodeMobType: return kCtxMobType;
    case kNodeAreaType: return kCtxAreaType;
    case kNodeDatumType: return kCtxDatumType;
    default:
      *illegal = true;
      return fallback;
  }
}

// Steps 2-5 of the classification.
static ResolveContext ClassifyByShape(ObjTreeNode* child, ResolveContext fallback) {
  if (child->word == qzw::kVar) return kCtxVarDefinition;
  if (IsProcDefinition(child)) return kCtxProcDefinition;
  // The built-in types are children of the root, /atom/movable of /atom.
  if (child->parent == &ObjTreeRoot || child->parent == BuiltinTypes.atom) {
    ResolveContext builtin = BuiltinContextOf(child);
    if (builtin != kCtxGeneric) return builtin;
  }
  // Without a ".." link the parent type is the tree parent: the fallback.
  if (!ParentLinkOf(child)) return fallback;
  bool same, illegal;
  ResolveContext c = ByParentType(child, fallback, &same, &illegal);
  if (illegal) CompileError(child, "illegal parent type");
  return c;
}

ResolveContext ClassifyChild(ObjTreeNode* child, ResolveContext fallback) {
  switch (child->value_kind) {
    case kValueText: return kCtxTextValue;
    case kValueFile: return kCtxFileValue;
    case kValuePath: return kCtxPathValue;
    case kValueNumber: return kCtxNumberValue;
    default: break;
  }
  return ClassifyByShape(child, fallback);
}

static ResolveContext ClassifyTypeBodyChild(ObjTreeNode* child, ResolveContext own) {
  switch (child->word) {
    case qzw::kAssign: return kCtxAssignment;
    case qzw::kProc: case qzw::kVerb: return kCtxProcDefinition;
    case qzw::kDotDot: case qzw::kChildType: return kCtxParentLink;
    default: return ClassifyByShape(child, own);
  }
}

static ResolveContext ClassifyWorldChild(ObjTreeNode* child) {
  switch (child->word) {
    case qzw::kAssign: return kCtxAssignment;
    case qzw::kProc: return kCtxProcDefinition;
    case qzw::kVar: return kCtxVarDefinition;
    default: break;
  }
  if (IsProcDefinition(child)) return kCtxProcDefinition;
  ResolveContext builtin = BuiltinContextOf(child);
  if (builtin != kCtxGeneric) return builtin;
  bool same, illegal;
  ResolveContext c = ByParentType(child, kCtxGeneric, &same, &illegal);
  if (illegal) CompileError(child, "illegal parent type");
  if (same || illegal) {
    CompileError(child, "bad or missplaced statement");
    return kCtxGeneric;
  }
  return c;
}

static ResolveContext ClassifyTopLevel(ObjTreeNode* child) {
  switch (child->word) {
    case qzw::kSavefile: return kCtxSavefileDerived;
    case qzw::kWorld: return kCtxWorld;
    case qzw::kObj: return kCtxObjType;
    case qzw::kMob: return kCtxMobType;
    case qzw::kArea: return kCtxAreaType;
    case qzw::kClient: return kCtxClientType;
    case qzw::kList: return kCtxListDerived;
    case qzw::kImage: return kCtxImageType;
    case qzw::kVar: return kCtxVarDefinition;
    case qzw::kProc: return kCtxProcDefinition;
    case qzw::kTurf: return kCtxTurfType;
    default: break;
  }
  if (IsProcDefinition(child)) return kCtxProcDefinition;
  ResolveContext builtin = BuiltinContextOf(child);
  if (builtin != kCtxGeneric) return builtin;
  bool same, illegal;
  ResolveContext c = ByParentType(child, kCtxDatumType, &same, &illegal);
  if (illegal) CompileError(child, "illegal parent type");
  return c;
}

bool IsTypeContext(ResolveContext c) { return c >= kCtxObjType && c <= kCtxClientType; }

static void ResolveValueByKind(ObjTreeNode* node);
static void ResolveValueKnowing(ObjTreeNode* node, bool pending);
static void ResolvePathNode(ObjTreeNode* node, bool pending);
static void ResolveNumberNode(ObjTreeNode* node);
static void ResolveInContext(ObjTreeNode* node, ResolveContext context);

namespace {

// What a walk of a node's children leaves: kWalkNoisy when some node below is not complete or is
// a parent link (ResolveChildrenAs then answers false), kWalkPending when a child is not defined
// (AnyChildPending of the node). The walk reads each child's state once, after the child's own
// step: nothing done for one child changes the state of a node outside that child's subtree.
constexpr unsigned kWalkNoisy = 1;
constexpr unsigned kWalkPending = 2;

// ClassifyByShape answers fallback without its call for a node that is no var node, has no parent
// link, is no child of the root or of /atom and is no proc definition.
inline bool ShapeIsFallback(const ObjTreeNode* child) {
  if (child->word == qzw::kVar || (child->flags & kNodeMayHaveParentLink)) return false;
  const ObjTreeNode* up = child->parent;
  if (up == &ObjTreeRoot || up == BuiltinTypes.atom) return false;
  return !IsProcDefinition(child);
}

}  // namespace

// ResolveTypeNode of each child with its ClassifyChild context, the steps of the two usual cases
// (a value; a statement or operator in the fallback's generic or assignment context) taken here,
// FinishNode's with the pending children the child's own walk found.
static unsigned WalkChildren(ObjTreeNode* node, ResolveContext fallback) {
  unsigned out = 0;
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    ObjTreeNode* child = node->ChildItems()[i];
    if (child->value_kind != kValueNone) {
      const unsigned below = child->ChildCount() ? WalkChildren(child, kCtxAssignment) : 0;
      out |= below & kWalkNoisy;
      // Paths and numbers, the usual values, without the dispatch's call.
      if (child->value_kind == kValuePath) ResolvePathNode(child, below & kWalkPending);
      else if (child->value_kind == kValueNumber) ResolveNumberNode(child);
      else ResolveValueKnowing(child, below & kWalkPending);
    } else {
      const ResolveContext context = ShapeIsFallback(child) ? fallback : ClassifyByShape(child, fallback);
      if (context == kCtxGeneric || context == kCtxAssignment) {
        const unsigned below = child->ChildCount() ? WalkChildren(child, context) : 0;
        out |= below & kWalkNoisy;
        if (!IsComplete(child) && !(below & kWalkPending)) {
          if (IsDefined(child)) SetComplete(child);
          else if (child->value_kind == kValueNone) MarkNodeDoneAndCount(child);
          else ResolveValueKnowing(child, false);
        }
      } else {
        ResolveInContext(child, context);
        if (!(out & kWalkNoisy) && !IsSettledNode(child) && !QuietEntryBelow(child, false)) out |= kWalkNoisy;
      }
    }
    const uint32_t flags = child->flags;
    if (!(flags & kNodeComplete) || child->word == qzw::kDotDot) out |= kWalkNoisy;
    if (!(flags & kNodeDefined)) out |= kWalkPending;
  }
  return out;
}

bool ResolveChildrenAs(ObjTreeNode* node, ResolveContext fallback) {
  return !(WalkChildren(node, fallback) & kWalkNoisy);
}

// The type body whose walk just ended with every entry settled (or a complete parent link).
static const ObjTreeNode* gSettledBody = nullptr;

// A settled entry is passed over: its classification and its walk would change and report
// nothing. A complete top-level type whose entries are all settled but for its complete parent
// links is settled as a whole (its own classification, by the rounds, still runs).
void ResolveTypeBody(ObjTreeNode* node, ResolveContext own) {
  if (IsSettledNode(node)) return;
  bool allSettled = true;
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    ObjTreeNode* child = node->ChildItems()[i];
    if (IsSettledNode(child)) continue;
    ResolveTypeNode(child, ClassifyTypeBodyChild(child, own));
    if (IsComplete(child)) SettleIfQuiet(child);
    if (!(child->flags & kNodeSettled) &&
        !((child->word == qzw::kDotDot || child->word == qzw::kChildType) && IsComplete(child) && !child->ChildCount()))
      allSettled = false;
  }
  gSettledBody = allSettled ? node : nullptr;
  if (allSettled && node->parent == &ObjTreeRoot && IsComplete(node)) MarkSettled(node);
}

void ResolveWorldBody(ObjTreeNode* node) {
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    ObjTreeNode* child = node->Child(i);
    ResolveTypeNode(child, ClassifyWorldChild(child));
  }
}

// ---- value handlers ----

static void ResolveTextNode(ObjTreeNode* node, bool pending) {
  if (pending || IsDefined(node)) return;
  uint16_t id = InternTextWithMacros(node, node->value.text ? node->value.text : "");
  SetResolved(node, kNodeText, id);
  ResolveRoundChanged = true;
}

static void ResolveNumberNode(ObjTreeNode* node) {
  if (IsDefined(node)) return;
  float f = node->value.number;
  if (f >= 0 && f <= 65535 && f == (float)(uint16_t)f) SetResolved(node, kNodeSmallNumber, (uint16_t)f);
  else SetResolved(node, kNodeNumber, ObjTreeNode::PathId(node));
  ResolveRoundChanged = true;
}

static void ResolveFileNode(ObjTreeNode* node, bool pending) {
  if (pending || IsComplete(node)) return;
  if (node->value_kind != kValueFile) {
    CompileError(node, "bad file");
    MarkNodeDoneAndCount(node);
    return;
  }
  const char* message = nullptr;
  Value found = ResolveResourceFile(node->value.text ? node->value.text : "", &message, node->file_id);
  if (found.type == kValResource) {
    if (message) CompileWarning(node, "%s", message);
    SetResolved(node, kNodeFile, (uint16_t)found.data);
    ResolveRoundChanged = true;
    return;
  }
  CompileError(node, "%s", message ? message : "cannot find file");
  MarkNodeDoneAndCount(node);
}

// The type a map population's assignment belongs to, when node is the left side of one.
static ObjTreeNode* PopulationTypeOf(ObjTreeNode* node, bool* inPopulation) {
  *inPopulation = false;
  ObjTreeNode* assign = node->parent;
  if (!assign || assign->word != qzw::kAssign) return nullptr;
  ObjTreeNode* pop = assign->parent;
  if (!pop || pop->value_kind != kValuePath) return nullptr;
  *inPopulation = true;
  return ObjTreeNode::ResolveValuePath(pop);
}

// A path with assignments in braces: the type's constant value with one entry per assignment.
static void ResolveMapPopulation(ObjTreeNode* node, ObjTreeNode* target) {
  MapPop pop;
  InitMapPop(&pop);
  pop.value = NodeKindConstant(target);
  std::vector<MapPopEntry> entries;
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    ObjTreeNode* assign = node->Child(i);
    if (assign->word != qzw::kAssign || assign->ChildCount() != 2) {
      CompileError(assign, "expected assignment");
      continue;
    }
    ObjTreeNode* left = ObjTreeNode::SkipEmptyChain(assign->Child(0));
    const ReferenceChain* chain = left && NodeKind(left) == kNodeReference ? ReferenceAt(NodeId(left)) : nullptr;
    if (!chain || !chain->count) {
      ReportBadKind(left ? left : assign, kNodeVarDefinition);
      continue;
    }
    const ReferenceItem& var = chain->items[chain->count - 1];
    Value v;
    if (!NodeConstant(assign->Child(1), &v, false, true)) continue;
    uint16_t name = var.flags & kRefBuiltin ? var.id : VarValueName(var.id);
    entries.push_back({name, v});
  }
  pop.count = (uint16_t)entries.size();
  pop.entries = entries.empty() ? nullptr : entries.data();
  uint16_t id = InternMapPop(&pop);
  if (id == kNoTableId) CompileError(node, "maximum number of map populations exceeded (65535)");
  SetResolved(node, kNodeMapPop, id);
  ResolveRoundChanged = true;
}

// The set statement whose setting node names (the left side of its "=" or "in"), or null.
static ObjTreeNode* SetStatementOf(ObjTreeNode* node) {
  ObjTreeNode* op = node->parent;
  if (!op || (op->word != qzw::kAssign && op->word != qzw::kIn) || op->Child(0) != node) return nullptr;
  ObjTreeNode* set = op->parent;
  return set && set->word == qzw::kSet ? set : nullptr;
}

// The special id of a proc setting named by a one-word path, or kNoTableId; src is not one (it
// resolves as a name).
static uint16_t SettingIdOfName(const TypePath* path) {
  static const struct {
    const char* name;
    uint16_t id;
  } kSettings[] = {{"name", 0xFFD1},       {"desc", 0xFFD2},      {"category", 0xFFD7},
                   {"invisibility", 0xFFEB}, {"waitfor", 0xFFD6}, {"hidden", 0xFFD4},
                   {"background", 0xFFED}, {"popup_menu", 0xFFEC}, {"instant", 0xFFEE},
                   {"public", 0xFFD3}};
  if (!path || path->count != 1 || !GlobalLexer) return kNoTableId;
  const char* word = GlobalLexer->GetWord(path->At(0));
  for (const auto& s : kSettings)
    if (word && strcmp(word, s.name) == 0) return s.id;
  return kNoTableId;
}

static void ResolveUnreferencedPath(ObjTreeNode* node, ReferenceMiss miss);

// Kept out of line: the value dispatch stays small for numbers and texts.
__attribute__((noinline)) static void ResolvePathNode(ObjTreeNode* node, bool pending) {
  if (IsComplete(node)) return;
  if (node->word == qzw::kBreak || node->word == qzw::kContinue || node->word == qzw::kGoto) {
    MarkNodeDoneAndCount(node);
    return;
  }
  if (pending) return;
  const TypePath* path = GetPathById(node->value_path_id);
  if (node->word == qzw::kCallNode && path && (path->count == 1 || path->count == 2) &&
      path->At(0) == kPathSearch && path->At(path->count - 1) == kPathSearch) {
    ReferenceItem item{11, path->count == 1 ? 0x4002u : 0x2002u, nullptr};
    SetResolved(node, kNodeReference, InternReferenceChain(&item, 1));
    ResolveRoundChanged = true;
    return;
  }
  if (SetStatementOf(node)) {
    uint16_t id = SettingIdOfName(path);
    if (id != kNoTableId) {
      ReferenceItem item{id, kRefBuiltin, nullptr};
      SetResolved(node, kNodeReference, InternReferenceChain(&item, 1));
      ResolveRoundChanged = true;
      return;
    }
  }
  bool inPopulation = false;
  ObjTreeNode* popType = PopulationTypeOf(node, &inPopulation);
  if (inPopulation && !popType) {
    CompileError(node, "undefined type");
    MarkNodeDoneAndCount(node);
    return;
  }
  bool wait = false;
  ReferenceMiss miss = kMissNone;
  uint16_t index = ResolveReferencePath(node, node->value_path_id, &wait, &miss, popType);
  if (index != kNoTableId) {
    SetResolved(node, kNodeReference, index);
    ResolveRoundChanged = true;
    return;
  }
  if (!wait) ResolveUnreferencedPath(node, miss);
}

// A path that names no var or proc: a type, a proc's path text, a map population, or an error.
// Kept out of ResolvePathNode, whose usual end is a reference.
__attribute__((noinline, cold)) static void ResolveUnreferencedPath(ObjTreeNode* node, ReferenceMiss miss) {
  ObjTreeNode* target = miss == kMissFull ? nullptr : ObjTreeNode::ResolveValuePath(node);
  if (target) {
    if (!IsDefined(target)) return;
    if (node->ChildCount()) {
      ResolveMapPopulation(node, target);
      return;
    }
    uint8_t kind = NodeKind(target);
    if (kind != kNodePlain) {
      SetResolved(node, kind, NodeId(target));
    } else if (IsProcDefinition(target)) {
      SetResolved(node, kNodeText, InternTextWithMacros(node, ObjTreeNode::PathText(target)));
    } else {
      CompileError(node, "not a prototype");
      MarkNodeDoneAndCount(node);
      return;
    }
    ResolveRoundChanged = true;
    return;
  }
  if (!ProjectParseOnly()) {
    static const char* const kMessages[] = {"undefined type path", "undefined proc", "undefined var",
                                            "too many vars in project"};
    if (miss > kMissFull) miss = kMissVar;
    if (miss == kMissVar && node->word == qzw::kCallNode) miss = kMissProc;
    CompileError(node, "%s", kMessages[miss]);
  }
  MarkNodeDoneAndCount(node);
}

// ResolveValueByKind with pending for AnyChildPending(node).
static void ResolveValueKnowing(ObjTreeNode* node, bool pending) {
  switch (node->value_kind) {
    case kValueText: ResolveTextNode(node, pending); break;
    case kValueNumber: ResolveNumberNode(node); break;
    case kValueFile: ResolveFileNode(node, pending); break;
    case kValuePath: ResolvePathNode(node, pending); break;
    default: MarkNodeDoneAndCount(node); break;
  }
}

static void ResolveValueByKind(ObjTreeNode* node) { ResolveValueKnowing(node, AnyChildPending(node)); }

void FinishNode(ObjTreeNode* node) {
  if (IsComplete(node) || AnyChildPending(node)) return;
  if (IsDefined(node)) {
    SetComplete(node);
    return;
  }
  if (node->value_kind == kValueNone) MarkNodeDoneAndCount(node);  // as ResolveValueByKind does
  else ResolveValueByKind(node);
}

// ---- one step ----

// The contexts other than values, expressions and assignments (definitions, types, links), kept
// out of the walk's path through statements.
__attribute__((noinline)) static void ResolveInContext(ObjTreeNode* node, ResolveContext context) {
  switch (context) {
    case kCtxParentLink:
      for (uint32_t i = 0; i < node->ChildCount(); i++) MarkSubtreeDone(node->Child(i));
      MarkNodeDoneAndCount(node);
      break;
    case kCtxVarDefinition: ResolveVarNode(node); break;
    case kCtxProcDefinition:
      if (!IsSettledProc(node)) ResolveProcNode(node);
      break;
    case kCtxObjType: case kCtxImageType: case kCtxTurfType: case kCtxMobType: case kCtxAreaType:
    case kCtxDatumType: case kCtxClientType:
      ResolveTypeDefinition(node, context);
      // A top-level type completed after a walk of its body that found every entry settled.
      if (gSettledBody == node && node->parent == &ObjTreeRoot && IsComplete(node) && !IsSettledNode(node))
        MarkSettled(node);
      break;
    case kCtxWorld: ResolveWorldNode(node); break;
    case kCtxSavefileDerived: case kCtxListDerived: {
      const char* message = context == kCtxSavefileDerived ? "file-derived types are not supported"
                                                           : "list-derived types are not supported";
      for (uint32_t i = 0; i < node->ChildCount(); i++) CompileError(node->Child(i), "%s", message);
      ResolveTypeBody(node, context);
      if (!IsDefined(node)) {
        SetResolved(node, context == kCtxSavefileDerived ? kNodeSavefileType : kNodeListType, 0);
        ResolveRoundChanged = true;
      }
      break;
    }
    case kCtxWaiting: ResolveRoundChanged = true; break;
    default: break;
  }
}

void ResolveTypeNode(ObjTreeNode* node, ResolveContext context) {
  bool keepsValue = IsTypeContext(context) && context != kCtxClientType;
  keepsValue = keepsValue || context == kCtxVarDefinition || context == kCtxAssignment;
  if ((node->value_kind != kValueNone && !keepsValue) || (context >= kCtxTextValue && context <= kCtxPathValue)) {
    ResolveValueKnowing(node, WalkChildren(node, kCtxAssignment) & kWalkPending);
    return;
  }
  if (context == kCtxGeneric || context == kCtxAssignment) {
    const bool pending = WalkChildren(node, context) & kWalkPending;
    if (IsComplete(node) || pending) return;
    if (IsDefined(node)) SetComplete(node);
    else if (node->value_kind == kValueNone) MarkNodeDoneAndCount(node);
    else ResolveValueKnowing(node, false);
    return;
  }
  ResolveInContext(node, context);
}

// ---- the rounds ----

void MarkRoundChanged() { ResolveRoundChanged = true; }

bool RunResolutionRound(ObjTreeNode* root, bool* complete) {
  ResolveRoundChanged = false;
  for (uint32_t i = 0; i < root->ChildCount(); i++) {
    ObjTreeNode* child = root->Child(i);
    ResolveTypeNode(child, ClassifyTopLevel(child));
  }
  if (!IsComplete(root) && !AnyChildPending(root)) {
    if (IsDefined(root)) SetComplete(root);
    else if (root->value_kind != kValueNone) ResolveValueByKind(root);
    else MarkNodeDoneAndCount(root);
  }
  *complete = IsComplete(root);
  return ResolveRoundChanged;
}

uint32_t RunResolutionRounds(ObjTreeNode* root) {
  BeginSettledMarks();
  uint32_t rounds = 0;
  bool complete = false;
  while (RunResolutionRound(root, &complete)) {
    if (++rounds >= kMaxResolutionRounds) {
      BuilderPutsErr("error: compiler passed out (please report this bug)\n");
      BuilderSetErr(true);
      break;
    }
  }
  bool reported = false;
  for (uint32_t i = 0; i < root->ChildCount(); i++) CheckCrossReferences(root->Child(i), &reported);
  if (!IsComplete(root) && !reported)
    CompileError(root, " compile failed (possible infinite cross-reference loop)");
  return rounds;
}

// True when anything in the subtree was reported.
static bool ReportUnfinished(ObjTreeNode* node) {
  if (IsSettledNode(node)) return false;
  bool reported = false;
  for (uint32_t i = 0; i < node->ChildCount(); i++) reported |= ReportUnfinished(node->Child(i));
  if (!IsComplete(node) && !reported) {
    CompileError(node, " compile failed (possible infinite cross-reference loop)");
    reported = true;
  }
  return reported;
}

void CheckCrossReferences(ObjTreeNode* node, bool* reported) {
  if (ReportUnfinished(node)) *reported = true;
}

// ---- after the rounds ----

void ResolveObjectTypeParents() {
  // Most types share their parent's path; the tree does not change in this loop.
  uint32_t lastPath = ~0u;
  ObjTreeNode* lastParent = nullptr;
  for (uint32_t id = CompiledObjectTypeCount(); id-- > 0;) {
    const ObjectTypeRecord* record = GetCompiledObjectType((uint16_t)id);
    if (!record || record == ObjectTypePlaceholder()) continue;
    ObjectTypeRecord copy = *record;
    if (record->parent != lastPath) {
      lastPath = record->parent;
      lastParent = LookupPathById(&ObjTreeRoot, record->parent);
    }
    ObjTreeNode* parent = lastParent;
    uint16_t parentId = kNoTableId;
    if (parent && IsDefined(parent)) {
      switch (NodeKind(parent)) {
        case kNodeObjType: case kNodeImageType: case kNodeTurfType: case kNodeAreaType: case kNodeDatumType:
          parentId = NodeId(parent);
          break;
        case kNodeMobType:
          if (const MobTypeRecord* mob = GetCompiledMobType(NodeId(parent))) parentId = mob->objectType;
          break;
        default: break;
      }
    }
    if (parentId == id) parentId = kNoTableId;
    copy.parent = parentId;
    ReplaceObjectType(&copy, (uint16_t)id);
  }
}

void ApplyDefaultMapSize() {
  int16_t x = 0, y = 0, z = 0;
  BuilderGetMapSize(&x, &y, &z);
  if (x || y || z) return;
  const CompileWorldState& w = CompileWorld;
  if (!w.maxx && !w.maxy && !w.maxz) return;
  SetMapSize(w.maxx ? w.maxx : 1, w.maxy ? w.maxy : 1, w.maxz ? w.maxz : 1);
}

// ---- constants ----

Value NumberOfPathId(uint16_t pathId) {
  ObjTreeNode* node = LookupPathById(&ObjTreeRoot, pathId);
  if (!node || node->value_kind != kValueNumber) return kNullValue;
  return MakeFloatValue(node->value.number);
}

Value ObjTreeNode::ConstantValue(ObjTreeNode* node) { return NodeKindConstant(node); }

bool VarConstantValue(int32_t var, Value* value) {
  return var >= 0 && var < 0xFFFF && ConstantOfReference((uint16_t)var, value);
}

Value NodeKindConstant(ObjTreeNode* node) {
  uint16_t id = NodeId(node);
  switch (NodeKind(node)) {
    case kNodeText: return MakeValue(id, kValText);
    case kNodeObjType: return MakeValue(id, kValObjType);
    case kNodeImageType: return MakeValue(id, kValImageType);
    case kNodeTurfType: return MakeValue(id, kValTurfType);
    case kNodeSmallNumber: return MakeFloatValue((float)id);
    case kNodeNumber: return NumberOfPathId(id);
    case kNodeProc: return MakeValue(id, kValProc);
    case kNodeMobType: return MakeValue(id, kValMobType);
    case kNodeAreaType: return MakeValue(id, kValAreaType);
    case kNodeFile: return MakeValue(id, kValResource);
    case kNodeDatumType: return MakeValue(id, kValDatumType);
    case kNodeSavefileType: return MakeValue(id, kValSavefileType);
    case kNodeMapPop: return MakeValue(id, kValMapInstance);
    case kNodeListType: return MakeValue(0, kValListType);
    default:
      CompileError(node, "bad constant");
      return kNullValue;
  }
}

bool ConstantOfReference(uint16_t index, Value* out) {
  const ReferenceChain* chain = ReferenceAt(index);
  if (!chain || chain->count != 1) return false;
  const ReferenceItem& item = chain->items[0];
  if (item.flags & kRefBuiltin) {
    if (item.id == kRefIdWorld) {
      *out = MakeValue(0, kValWorld);
      return true;
    }
    if (item.id == kRefIdNull) {
      *out = kNullValue;
      return true;
    }
    return false;
  }
  if ((item.flags & 0x20001) != 0x20001 || (item.flags & kRefProc)) return false;
  *out = VarValueValue(item.id);
  return true;
}

// A chain of empty nodes down to one resolved value or reference gives its constant; an operator
// or call is compiled and its code evaluated by the code generator.
static bool EvaluateSimpleExpression(ObjTreeNode* node, Value* out, bool acceptReferences) {
  ObjTreeNode* n = node;
  for (int depth = 0; n && depth < 64 && n->value_kind == kValueNone && !n->word && n->ChildCount() == 1; depth++)
    n = n->Child(0);
  if (!n || !IsDefined(n)) return false;
  if (n->word && n->value_kind == kValueNone && n->word != qzw::kAssign) return EvaluateExpressionConstant(n, out);
  uint8_t kind = NodeKind(n);
  if (kind == kNodeReference) {
    if (ConstantOfReference(NodeId(n), out)) return true;
    (void)acceptReferences;
    return false;
  }
  if (kind == kNodePlain || kind == kNodeVarDefinition || kind == kNodeVarId) return false;
  *out = NodeKindConstant(n);
  return true;
}

// True when the simple evaluator can judge the expression: a chain of empty nodes down to
// one value without children. Anything else is left to the code generator's evaluator, so its failure here
// is not reported.
static bool IsSimpleExpression(ObjTreeNode* node) {
  ObjTreeNode* n = node;
  for (int depth = 0; n && depth < 64 && n->value_kind == kValueNone && !n->word && n->ChildCount() == 1; depth++)
    n = n->Child(0);
  return n && n->value_kind != kValueNone && !n->ChildCount();
}

bool NodeConstant(ObjTreeNode* node, Value* out, bool quiet, bool acceptReferences) {
  *out = kNullValue;
  bool ok;
  if (node->ChildCount() == 1 && !IsSimpleExpression(node->Child(0))) quiet = true;
  if (node->value_kind != kValueNone && NodeKind(node) != kNodeReference) {
    *out = NodeKindConstant(node);
    return true;
  }
  if (node->value_kind != kValueNone) ok = EvaluateSimpleExpression(node, out, acceptReferences);
  else if (node->word && node->word != qzw::kAssign) ok = EvaluateExpressionConstant(node, out);
  else if (!node->ChildCount()) ok = false;
  else if (node->ChildCount() == 1) ok = EvaluateSimpleExpression(node->Child(0), out, acceptReferences);
  else ok = false;
  if (!ok && !quiet) CompileError(node, "expected a constant expression");
  return ok;
}

bool ExpressionConstant(ObjTreeNode* node, Value* out, bool quiet, bool acceptReferences) {
  *out = kNullValue;
  if (!IsSimpleExpression(node)) quiet = true;
  bool ok = EvaluateSimpleExpression(node, out, acceptReferences);
  if (!ok && !quiet) CompileError(node, "expected a constant expression");
  return ok;
}
