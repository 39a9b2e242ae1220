// Definitions of types, vars, procs and verbs reached by the resolution rounds, the collection of
// a type body's settings, and their application after the rounds.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "libvorn/builder/assigngen.h"
#include "libvorn/builder/builtintypes.h"
#include "libvorn/builder/codebuf.h"
#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/lookup.h"
#include "libvorn/builder/nodeflags.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/project.h"
#include "libvorn/builder/rscfiles.h"
#include "libvorn/builder/resolve_internal.h"
#include "libvorn/builder/scripts.h"
#include "libvorn/builder/settings.h"
#include "libvorn/builder/symfile.h"
#include "libvorn/builder/value.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/words.h"
#include "libvorn/builder/stmtgen.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/utils/scratchvector.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// Far beyond any real chain of parent types; only a cycle reaches it.
constexpr int kMaxParentSteps = 100000;

int gProcNesting = 0;

// The built-in settings of one type (or the world) that completed, in source order.
struct PendingSettings {
  explicit PendingSettings(ObjTreeNode* owner) : type(owner) {}
  ObjTreeNode* type;
  std::vector<std::pair<Value, uint16_t>> settings;
  // Overrides of user vars whose values are lists: {var id, value}, for the initialisation code.
  std::vector<std::pair<uint16_t, Value>> listOverrides;
  // The type's initialisation code, opened on first need.
  CodeContext* init = nullptr;
  ~PendingSettings() { CloseCodeContext(init); }
  CodeContext* Init() {
    if (!init) init = OpenCodeContext();
    return init;
  }
};
std::vector<PendingSettings*> gPending;  // oldest first; applied newest first
// The entries themselves, made in blocks rather than one allocation each; an entry given up
// right after it was made is the newest. Never destroyed itself: entries left at exit stay, as
// they did when each was allocated alone.
std::deque<PendingSettings>* const gPendingStore = new std::deque<PendingSettings>;
std::deque<PendingSettings>& PendingStore() { return *gPendingStore; }

PendingSettings* NewPendingSettings(ObjTreeNode* type) { return &PendingStore().emplace_back(type); }
void DropPendingSettings(PendingSettings* entry) {
  std::deque<PendingSettings>& store = PendingStore();
  if (!store.empty() && &store.back() == entry) store.pop_back();
}

// The string ids of the texts of words (id + 1, 0 for none), kept for one compile: most names
// of vars and procs are given to many.
std::vector<uint16_t> gWordStringIds;

const char* WordText(uint16_t word) {
  const char* t = word && GlobalLexer ? GlobalLexer->GetWord(word) : nullptr;
  return t ? t : "";
}

bool IsOperatorWord(uint16_t word) { return word >= 143 && word <= 182; }
bool IsReservedVarName(uint16_t word) {
  return !word || (word >= 175 && word <= 182) || (word >= 362 && word <= 371);
}
bool IsReservedProcName(uint16_t word) {
  return !word || (word >= 175 && word <= 182) || (word >= 192 && word <= 371);
}

// Interns an id list; an empty one is no list.
uint16_t InternWords(const std::vector<uint16_t>& words) {
  if (words.empty()) return kNoTableId;
  return InternIdListChecked(words.data(), (uint16_t)std::min<size_t>(words.size(), 0xFFFF));
}

}  // namespace

uint16_t DisplayNameString(const char* text) {
  if (!text || !strchr(text, '_')) return InternPlainText(text ? text : "");
  std::string copy = text;
  std::replace(copy.begin(), copy.end(), '_', ' ');
  return InternPlainText(copy.c_str());
}

void ResetResolveState() {
  gProcNesting = 0;
  gWordStringIds.clear();
  NoteResolvingProc(nullptr);
}

void FreePendingSettings() {
  gPending.clear();
  PendingStore().clear();
}

// ---- path texts ----

namespace {

// The path text of a node kept for one shape of the tree, for the texts of the nodes below it.
struct KeptPathText {
  const ObjTreeNode* node = nullptr;
  uint64_t shape = 0;
  size_t length = 0;       // of the kept text at the start of text
  std::vector<char> text;  // the kept text, then the steps of the last answer and its NUL
};

}  // namespace

// ObjTreeNode::PathText of node: the kept text of its ancestor steps levels up, then the named
// steps below that ancestor. Nodes of one type (or types of one parent) share that ancestor.
// With a nameless step, a hidden definition or no lexer the text is built in full.
static const char* PathTextBelow(const ObjTreeNode* node, int steps, KeptPathText* kept) {
  constexpr int kMaxSteps = 2;
  const char* words[kMaxSteps];
  size_t lengths[kMaxSteps];
  const ObjTreeNode* top = node;
  size_t added = 0;
  if (steps > kMaxSteps || !GlobalLexer) return ObjTreeNode::PathText(node);
  for (int i = steps; i-- > 0;) {
    if (!top->parent || !top->word) return ObjTreeNode::PathText(node);
    words[i] = WordText(top->word);
    lengths[i] = strlen(words[i]);
    added += 1 + lengths[i];
    top = top->parent;
  }
  if (DefinitionsHidden()) return ObjTreeNode::PathText(node);
  const uint64_t shape = ObjTreeNode::ShapeGeneration();
  if (kept->node != top || kept->shape != shape) {
    // A top without parent (the root) gives "/" alone; the steps below it start the text.
    const char* text = top->parent ? ObjTreeNode::PathText(top) : "";
    kept->length = strlen(text);
    if (kept->text.size() < kept->length + 1) kept->text.resize(kept->length + 1);
    memcpy(kept->text.data(), text, kept->length);
    kept->node = top;
    kept->shape = shape;
  }
  if (kept->text.size() < kept->length + added + 1) kept->text.resize(kept->length + added + 1);
  char* out = kept->text.data() + kept->length;
  for (int i = 0; i < steps; i++) {
    *out++ = '/';
    memcpy(out, words[i], lengths[i]);
    out += lengths[i];
  }
  *out = 0;
  return kept->text.data();
}

// ---- var definitions ----

// The modifier word of a declaration list: bit 0 global or static, bit 1 const, bit 2 tmp.
static uint16_t ModifierWord(uint32_t flags) {
  uint16_t w = 0;
  if (flags & kRefGlobal) w |= 1;
  if ((flags & 0x20001) == 0x20001) w |= 2;
  if (flags & kRefTmp) w |= 4;
  return w;
}

// The var of the same name visible from a definition, with its own word hidden: the first match
// in the same proc for a proc's var, among the root's vars for a global, else in the type and
// its parent types.
static NameLookup EarlierVar(ObjTreeNode* node, uint32_t flags) {
  uint16_t word = node->word;
  bool inProc = flags & (kRefInProc | kRefArgument);
  ObjTreeNode* proc = nullptr;
  for (ObjTreeNode* n = node; n && inProc; n = n->parent)
    if (IsProcDefinition(n)) {
      proc = n;
      break;
    }
  // A proc's var only conflicts with one inside the same proc. No search from outside the proc
  // reaches into it unless a var group holds it, so then the walk can end at the proc.
  const ObjTreeNode* stop = proc;
  for (ObjTreeNode* n = proc ? proc->parent : nullptr; n && stop; n = n->parent)
    if (n->word == qzw::kVar) stop = nullptr;
  // The only var of its name in the proc: the walk there finds none but a special name, which a
  // proc's var may take.
  if (stop && OnlyVarOfItsName(node, proc)) return NameLookup{};
  NameLookup found;
  {
    // The walk is told the proc found above: without kRefInProc (flags of the tree as it is, and
    // hiding the var changes no proc definition's shape) no proc definition stands at or above
    // the var, and else the first one there is proc.
    HiddenDefinitions hidden;
    hidden.Hide(node);
    found = FindNameInScopeOfProc(node, proc, word, false, false, true, stop);
  }
  if (!found.found) return found;
  bool global = (flags & kRefGlobal) && !inProc;
  if (found.definition) {
    bool same = inProc ? proc && ObjTreeNode::Contains(proc, found.definition)
                       : global ? found.scope == &ObjTreeRoot : found.scope != &ObjTreeRoot;
    if (!same) found = NameLookup{};
  } else if (inProc || global || found.builtinScope == kScopeNone) {
    found = NameLookup{};
  }
  return found;
}

// InternPlainText of a word's text. A kept id is taken while the table still holds that text at
// it with a use: a text is stored once, and one with a use is written however often it is
// interned again, so the intern would answer the same and change nothing that is written.
static uint16_t WordString(uint16_t word) {
  const char* text = WordText(word);
  if (word < gWordStringIds.size() && gWordStringIds[word]) {
    const uint16_t kept = static_cast<uint16_t>(gWordStringIds[word] - 1);
    const StringRecord* r = GetCompiledString(kept);
    if (r && r->count > 0 && r->text && strcmp(r->text, text) == 0) return kept;
  }
  const uint16_t id = InternPlainText(text);
  if (id != kNoTableId) {
    if (word >= gWordStringIds.size()) gWordStringIds.resize(word + 1u, 0);
    gWordStringIds[word] = static_cast<uint16_t>(id + 1);
  }
  return id;
}

static uint16_t DefineVar(ObjTreeNode* node, const VarDescriptor* descriptor, bool isStatic,
                          bool isConst, Value value) {
  if (IsReservedVarName(node->word)) {
    CompileError(node, "invalid variable name: reserved word");
  }
  uint16_t name = WordString(node->word);
  uint16_t id = InternVarValue(value.type, value.data, name, isStatic, isConst, descriptor);
  if (id == kNoTableId) CompileError(node, "too many vars in project");
  SetResolved(node, kNodeVarDefinition, id);
  ResolveRoundChanged = true;
  return id;
}

// The initialiser ("=") and the list sizes of a var definition; false when a size is not yet
// defined.
static bool InitialiserParts(ObjTreeNode* definition, ObjTreeNode** initialiser, std::vector<ObjTreeNode*>* sizes) {
  *initialiser = nullptr;
  bool ready = true;
  for (uint32_t i = 0; i < definition->ChildCount(); i++) {
    ObjTreeNode* c = ObjTreeNode::SkipEmptyChain(definition->Child(i));
    if (!c) continue;
    if (c->word == qzw::kAssign) *initialiser = c;
    if (c->word != qzw::kIndexNode) continue;
    ObjTreeNode* size = c->Child(0);
    if (!size || ObjTreeNode::IsEmpty(size)) continue;
    sizes->push_back(size);
    if (!IsDefined(size)) ready = false;
  }
  return ready;
}

static void DefineVarLeaf(ObjTreeNode* node) {
  ObjTreeNode* typeNode = nullptr;
  uint32_t flags = VarDeclFlags(node, &typeNode);
  bool isConst = (flags & 0x20001) == 0x20001;
  bool isStatic = flags & kRefGlobal;
  bool inProc = flags & kRefInProc;
  NameLookup earlier = EarlierVar(node, flags);
  if (earlier.found) {
    if (earlier.definition) {
      CompileError(node, "duplicate definition");
      CompileError(earlier.definition, "previous definition");
    } else {
      CompileError(node, "duplicate definition (conflicts with built-in variable)");
    }
  }
  VarDescriptor d;
  InitVarDescriptor(&d);
  if (isConst || isStatic) d.flags |= 4;
  if (flags & kRefTmp) d.flags |= 8;
  if (node->value_kind != kValueNone) CompileError(node, "missing =");
  Value value = kNullValue;
  bool initialised = false;
  bool hasSize = false;  // a list size is given
  ObjTreeNode* runTimeInitialiser = nullptr;
  for (uint32_t i = node->ChildCount(); i-- > 0;) {
    ObjTreeNode* c = ObjTreeNode::SkipEmptyChain(node->Child(i));
    if (!c) continue;
    switch (c->word) {
      case qzw::kAssign: {
        if (!IsDefined(c)) {
          FreeVarDescriptor(&d);
          return;
        }
        if (!isConst && typeNode && typeNode != &ObjTreeRoot && !IsDefined(typeNode)) {
          FreeVarDescriptor(&d);
          return;
        }
        initialised = true;
        if (!(inProc && !isStatic && !isConst)) {
          Value v;
          bool ok = NodeConstant(c, &v, inProc || isStatic, false);
          if (!ok || v.type == kValValueArray) {
            // A static var's initialiser runs in the world's initialisation code instead.
            if (isConst) CompileError(c, "constant initializer required");
            else if (isStatic) runTimeInitialiser = c;
          } else {
            value = v;
          }
        }
        break;
      }
      case qzw::kIndexNode: {
        const ObjTreeNode* size = c->Child(0);
        if (size && !ObjTreeNode::IsEmpty(size)) hasSize = true;
        break;
      }
      case qzw::kAs: {
        ObjTreeNode* t = c->Child(0);
        uint8_t kind = t && IsDefined(t) ? NodeKind(t) : (uint8_t)kNodePlain;
        if (kind == kNodeSmallNumber) d.inputType = NodeId(t);
        else if (kind == kNodeNumber) d.inputType = ClampToUShort(ValueNumber(NumberOfPathId(NodeId(t))));
        else CompileError(c, "bad argument type");
        break;
      }
      case qzw::kIn: {
        if (c->ChildCount() != 1) {
          CompileError(c, "expected 1 argument to 'in'");
          break;
        }
        ObjTreeNode* op = ObjTreeNode::SkipEmptyChain(c->Child(0));
        if (op && op->word == qzw::kTo) {
          Value low, high;
          if (op->ChildCount() == 2 && QuietNodeConstant(op->Child(0), &low) &&
              QuietNodeConstant(op->Child(1), &high)) {
            d.inputType = 8;
            d.flags |= 2;
            d.rangeLow = ClampToInt(ValueNumber(low));
            d.rangeHigh = ClampToInt(ValueNumber(high));
          } else {
            CompileError(op, "expected 2 arguments to 'to'");
          }
        } else if (op && (op->word == qzw::kList ||
                          (op->value_kind == kValuePath && op->word == qzw::kCallNode))) {
          std::vector<Value> values;
          for (uint32_t k = 0; k < op->ChildCount(); k++) {
            Value v;
            if (QuietNodeConstant(op->Child(k), &v)) values.push_back(v);
          }
          d.flags |= 1;
          d.count = (uint16_t)values.size();
          if (!values.empty()) {
            d.values = static_cast<Value*>(malloc(values.size() * sizeof(Value)));
            if (d.values) memcpy(d.values, values.data(), values.size() * sizeof(Value));
            else d.count = 0;
          }
        } else {
          CompileError(c, "unexpected 'in' expression");
        }
        break;
      }
      default:
        CompileError(c, "bad variable definition");
        break;
    }
  }
  // A static var's list size or run-time initialiser fills it in the world's initialisation
  // code; the var waits while that code names something not yet defined.
  bool sized = isStatic && hasSize;
  if (sized && initialised) {
    CompileWarning(node, "list doubly initialized");
    sized = false;
  }
  CodeContext* world = WorldInitContext;
  if ((sized || runTimeInitialiser) && world && !ProjectParseOnly()) {
    uint16_t at = world->Count();
    bool ready = CompileInitCode(world, [&] {
      if (sized) CompileListDimensions(world, node);
      else CompileValue(world, runTimeInitialiser->Child(0));
    });
    if (!ready) {
      FreeVarDescriptor(&d);
      return;
    }
    uint16_t id = DefineVar(node, &d, isStatic, isConst, value);
    if (world->Count() != at) {
      world->Emit(qzop::kAssign);
      world->Emit(qzref::kGlobal);
      world->Emit(id);
      world->DropChainCache();
    }
    FreeVarDescriptor(&d);
    return;
  }
  DefineVar(node, &d, isStatic, isConst, value);
  FreeVarDescriptor(&d);
}

static void DefineArgument(ObjTreeNode* node) {
  bool leaf = true;
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    ObjTreeNode* child = node->Child(i);
    if (child->word && child->word != qzw::kAs) {
      leaf = false;
      DefineArgument(child);
    } else {
      ResolveTypeNode(child, ClassifyChild(child, kCtxAssignment));
    }
  }
  if (IsComplete(node) || AnyChildPending(node)) return;
  if (!leaf || node->word == qzw::kArgNode) {
    MarkNodeDoneAndCount(node);
    return;
  }
  VarDescriptor d;
  InitVarDescriptor(&d);
  DefineVar(node, &d, false, false, kNullValue);
}

// A node of the subtree is not defined (the node itself included).
static bool SubtreePending(const ObjTreeNode* node) {
  return !IsDefined(node) || (node->ChildCount() && HasPendingDescendant(node));
}

// ResolveVarNode, answering whether a node of the subtree is still not defined. The state of each
// child's subtree is read once, after its own step: the steps of the other children leave it.
static bool ResolveVarSubtree(ObjTreeNode* node) {
  bool leaf = node->word != qzw::kVar;
  bool pending = false;  // HasPendingDescendant(node) after the children's steps
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    ObjTreeNode* child = node->Child(i);
    if (child->word == qzw::kArgNode) {
      leaf = false;
      DefineArgument(child);
      pending = pending || SubtreePending(child);
    } else if (child->word) {
      leaf = false;
      pending = ResolveVarSubtree(child) || pending;
    } else {
      ResolveTypeNode(child, ClassifyChild(child, kCtxAssignment));
      pending = pending || SubtreePending(child);
    }
  }
  if (!IsComplete(node) && !pending) {
    if (!leaf) MarkNodeDoneAndCount(node);
    else DefineVarLeaf(node);
  }
  return pending || !IsDefined(node);
}

void ResolveVarNode(ObjTreeNode* node) { ResolveVarSubtree(node); }

// ---- procs and verbs ----

// The earlier definition of a proc's name, found from the proc upward with its own word hidden.
// An override may name a definition written after it; a definition under a proc or verb word
// looks only at those before it, and overrides (which define nothing) are passed over.
static NameLookup EarlierProc(ObjTreeNode* node) {
  uint16_t word = node->word;
  bool definition = ProcWordOf(node) != 0;
  HiddenDefinitions hidden;
  hidden.Hide(node);
  NameLookup found;
  for (int tries = 0; tries < 1000; tries++) {
    found = FindNameInScope(node, word, true, !definition, false);
    if (!definition || !found.definition || ProcWordOf(found.definition)) break;
    hidden.Hide(found.definition);
  }
  return found;
}

static void CompileProcDefinition(ObjTreeNode* node) {
  if (ProjectParseOnly()) {
    SetResolved(node, kNodeProc, kNoTableId);
    ResolveRoundChanged = true;
    return;
  }
  uint16_t procWord = ProcWordOf(node);
  NameLookup earlier = EarlierProc(node);
  ProcRecord record;
  InitProcRecord(&record);
  if (earlier.found && procWord) {
    if (earlier.definition) {
      CompileError(node, "duplicate definition");
      CompileError(earlier.definition, "previous definition");
    } else {
      CompileError(node, "duplicate definition (conflicts with built-in proc)");
    }
  }
  if (earlier.definition) {
    const ProcRecord* prior = IsDefined(earlier.definition) ? GetCompiledProc(NodeId(earlier.definition)) : nullptr;
    if (!IsComplete(earlier.definition) || !prior) return;  // waits for the overridden proc
    record.name = prior->name;
    record.desc = prior->desc;
    record.category = prior->category;
    record.srcRange = prior->srcRange;
    record.srcKind = prior->srcKind;
    record.flags = prior->flags;
    // The child of this type's body that holds the earlier definition, when it is in the body.
    ObjTreeNode* branch = earlier.definition;
    while (branch && branch->parent != node->parent) branch = branch->parent;
    if (branch && ObjTreeNode::IndexInParent(branch) > ObjTreeNode::IndexInParent(node)) {
      CompileWarning(node, "procedure override precedes definition");
      CompileWarning(earlier.definition, "definition is here");
    }
  } else if (earlier.found && earlier.builtinScope != kScopeNone) {
    ApplyMemberEffect(earlier.builtinScope, earlier.id);
  } else if (!procWord) {
    CompileError(node, "undefined proc");
    MarkNodeDoneAndCount(node);
    return;
  }
  // A definition below its proc or verb word (type/proc/name) shares the type's kept text.
  static KeptPathText procOwner;
  record.path = InternPlainText(PathTextBelow(node, procWord ? 2 : 1, &procOwner));
  if (record.name == kNoTableId) {
    // A name without '_' is its own display name.
    const char* text = WordText(node->word);
    record.name = strchr(text, '_') ? DisplayNameString(text) : WordString(node->word);
  }
  bool nearest = false;
  for (ObjTreeNode* n = node; n; n = n->parent) {
    if (n->word != qzw::kProc && n->word != qzw::kVerb && n->word != qzw::kVar) continue;
    if (nearest) {
      CompileError(node, "definition out of place (bad indentation?)");
      break;
    }
    nearest = true;
  }
  if (IsReservedProcName(node->word)) CompileError(node, "invalid proc name: reserved word");
  // A body that names something not yet defined is compiled again in a later round.
  bool isPublic;
  if (!CompileProcBody(node, procWord == qzw::kVerb, &record, &isPublic)) return;
  uint16_t id = IsDefined(node) ? NodeId(node) : AllocateProcId();
  if (id != kNoTableId) SetProc(&record, id);
  SetResolved(node, kNodeProc, id);
  ResolveRoundChanged = true;
  // A public proc keeps its id across builds through the public-symbol file.
  if (isPublic && id != kNoTableId) RegisterPublicSymbol(kNodeProc, node, id);
}

// A path step below a proc or verb word (proc/step/name()): the words from below that word
// down to the step, as an absolute path, must name an existing node.
static bool ProcStepNamesNode(ObjTreeNode* node) {
  std::vector<uint16_t> words;
  for (ObjTreeNode* n = node; n && n != &ObjTreeRoot; n = n->parent) {
    if (n->word == qzw::kProc || n->word == qzw::kVerb) {
      TypePath path;
      path.Append(kPathSeparator);
      for (size_t i = words.size(); i-- > 0;) {
        path.Append(words[i]);
        if (i) path.Append(kPathSeparator);
      }
      return LookupPathFrom(&ObjTreeRoot, &path, 0) != nullptr;
    }
    if (n->word != qzw::kStatic && n->word != qzw::kGlobal && n->word != qzw::kConst && n->word != qzw::kTmp)
      words.push_back(n->word);
  }
  return true;  // not below a proc or verb word
}

// Nothing below node reports anything more (a reported node keeps quiet).
static void SilenceSubtree(ObjTreeNode* node) {
  std::vector<ObjTreeNode*> stack{node};
  while (!stack.empty()) {
    ObjTreeNode* n = stack.back();
    stack.pop_back();
    n->line = 0;
    for (uint32_t i = 0; i < n->ChildCount(); i++) stack.push_back(n->Child(i));
  }
}

void ResolveProcNode(ObjTreeNode* node) {
  if (!IsProcDefinition(node)) {
    if (!IsComplete(node) && node->line && node->word != qzw::kProc && node->word != qzw::kVerb &&
        !ProcStepNamesNode(node)) {
      CompileError(node, "invalid proc definition");
      SilenceSubtree(node);
    }
    for (uint32_t i = 0; i < node->ChildCount(); i++) ResolveTypeNode(node->Child(i), kCtxProcDefinition);
    FinishNode(node);
    return;
  }
  if (IsSettledProc(node)) return;
  // Names used in the body are looked up from inside this proc (restored however this returns).
  struct ResolvingProc {
    ObjTreeNode* outer;
    ~ResolvingProc() { NoteResolvingProc(outer); }
  } resolving{NoteResolvingProc(node)};
  gProcNesting++;
  const bool quiet = ResolveChildrenAs(node, kCtxAssignment);
  gProcNesting--;
  bool settled = quiet;  // a quiet walk leaves nothing for the scan to find
  if (!IsComplete(node) && !AnyChildPending(node) && (quiet || !ScanProcBody(node, &settled))) {
    CompileProcDefinition(node);
    if (settled) NoteSettledProc(node);
  }
  if (!IsDefined(node)) {
    uint16_t id = AllocateProcId();
    SetKindAndId(node, kNodeProc, id);
    SetDefined(node);
    ResolveRoundChanged = true;
  }
}

// Adds every proc definition below node to list; true when one is not yet defined.
static bool AddProcId(ObjTreeNode* node, std::vector<uint16_t>* list) {
  bool pending = false;
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    ObjTreeNode* child = node->Child(i);
    if (IsProcDefinition(child)) {
      if (!IsDefined(child)) pending = true;
      else list->push_back(NodeId(child));
    } else if (!child->ChildCount()) {
      CompileError(child, "expected proc definition");
    } else {
      pending |= AddProcId(child, list);
    }
  }
  return pending;
}

// The type's procs and verbs, each sorted; true when the type must wait.
static bool CollectProcIds(ObjTreeNode* type, std::vector<uint16_t>* procs, std::vector<uint16_t>* verbs) {
  bool pending = false;
  for (uint32_t i = 0; i < type->ChildCount(); i++) {
    ObjTreeNode* child = type->Child(i);
    if (child->word == qzw::kProc) {
      if (procs) pending |= AddProcId(child, procs);
      else CompileError(child, "procs not allowed here");
    } else if (child->word == qzw::kVerb) {
      if (verbs) pending |= AddProcId(child, verbs);
      else CompileError(child, "verbs not allowed here");
    } else if (IsProcDefinition(child)) {
      if (!IsDefined(child)) {
        pending = true;
        continue;
      }
      NameLookup earlier = EarlierProc(child);
      if (!earlier.found) {
        CompileError(child, "undefined proc");
        continue;
      }
      bool verb = earlier.definition && IsVerbDefinition(earlier.definition);
      std::vector<uint16_t>* to = verb ? verbs : procs;
      if (to) to->push_back(NodeId(child));
    }
  }
  if (procs) std::sort(procs->begin(), procs->end());
  if (verbs) std::sort(verbs->begin(), verbs->end());
  return pending;
}

// ---- type bodies ----

// The value of an initialiser when it is a list made at run time (an expression array).
static bool ListInitialiser(ObjTreeNode* initialiser, Value* value) {
  return initialiser && NodeConstant(initialiser, value, true, false) && IsExpressionArray(*value);
}

// A type var's list default: its sizes, or a list value, become the type's initialisation code.
// False when the code must wait for a later round.
static bool CompileTypeVarList(ObjTreeNode* definition, PendingSettings* entry) {
  ObjTreeNode* initialiser;
  std::vector<ObjTreeNode*> sizes;
  if (!InitialiserParts(definition, &initialiser, &sizes)) return false;
  Value list;
  bool hasList = ListInitialiser(initialiser, &list);
  if (sizes.empty() && !hasList) return true;
  uint16_t name = VarNameId(NodeId(definition), false);
  CodeContext* c = entry->Init();
  if (!sizes.empty()) {
    if (hasList) CompileWarning(definition, "list doubly initialized");
    return CompileInitCode(c, [&] {
      if (CompileListDimensions(c, definition)) StoreToSrcVar(c, name);
    });
  }
  AssignValueToSrcVar(c, name, list);
  return true;
}

static bool CollectVarDeclarations(ObjTreeNode* node, PendingSettings* entry, std::vector<uint16_t>* declarations) {
  if (!IsDefined(node)) return true;
  bool pending = false;
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    ObjTreeNode* child = node->Child(i);
    if (child->word) pending |= CollectVarDeclarations(child, entry, declarations);
  }
  if (NodeKind(node) == kNodeVarDefinition) {
    if (!declarations) {
      CompileError(node, "variable declaration not allowed here");
    } else {
      uint32_t flags = VarDeclFlags(node, nullptr);
      declarations->push_back(NodeId(node));
      declarations->push_back(ModifierWord(flags));
      if (!pending && entry && !(flags & kRefGlobal) && !ProjectParseOnly() && !CompileTypeVarList(node, entry))
        pending = true;
    }
  }
  return pending;
}

static bool CollectTypeBodySettings(ObjTreeNode* type, SettingOwner owner, PendingSettings* pending,
                                    std::vector<uint16_t>* overrides, std::vector<uint16_t>* declarations) {
  // Scripts given to the client are checked once, when the whole body has been collected.
  std::vector<std::pair<ObjTreeNode*, Value>> scripts;
  for (uint32_t i = 0; i < type->ChildCount(); i++) {
    ObjTreeNode* child = type->Child(i);
    if (child->word == qzw::kVar) {
      if (CollectVarDeclarations(child, declarations ? pending : nullptr, declarations)) return true;
      continue;
    }
    if (child->word != qzw::kAssign) continue;
    if (!CheckArgCount(child, 2, 2, true)) continue;
    if (!IsDefined(child) || HasPendingDescendant(child)) return true;
    ObjTreeNode* left = ObjTreeNode::SkipEmptyChain(child->Child(0));
    const TypePath* path = left && left->value_kind == kValuePath ? GetPathById(left->value_path_id) : nullptr;
    const ReferenceChain* chain =
        left && NodeKind(left) == kNodeReference ? ReferenceAt(NodeId(left)) : nullptr;
    if (!chain || !chain->count || !path || path->count != 1 || left->word || left->ChildCount()) {
      CompileError(left ? left : child, "left-hand side must be an object variable");
      continue;
    }
    const ReferenceItem& var = chain->items[chain->count - 1];
    if ((var.flags & kRefGlobal) && !(var.flags & kRefBuiltin)) {
      CompileError(left, "re-initialization of global var");
      continue;
    }
    Value value;
    if (!ExpressionConstant(child->Child(1), &value, false, true)) continue;
    if (var.flags & kRefBuiltin) {
      if (CheckBuiltinSetting(child, var.id, value, owner) && CompileErrorCount() == 0) {
        pending->settings.push_back({value, var.id});
        if (owner == kSettingOfClient && var.id == kPredefScript) scripts.push_back({child, value});
      }
      continue;
    }
    if (!overrides) {
      CompileError(child, "statement not allowed here");
      continue;
    }
    uint16_t w[3];
    int n = SplitValueWords(value.type, value.data, &w[0], &w[1], &w[2]);
    overrides->push_back(var.id);
    for (int k = 0; k < n; k++) overrides->push_back(w[k]);
    if (IsExpressionArray(value)) pending->listOverrides.push_back({var.id, value});
  }
  for (const auto& [node, value] : scripts)
    CheckScriptSetting(value.type, static_cast<uint16_t>(value.data), node->file_id, node->line);
  return false;
}

namespace {

// The answers of HasMouseEnterProc by type, for one shape of the tree.
ShapeKeptMap<std::unordered_map<const ObjTreeNode*, bool>> gMouseEnter;

}  // namespace

// The type or one of its parent types defines MouseEntered or MouseExited. The walk stops at a
// type answered before (every type's ancestors are asked when it is defined), unless
// definitions are hidden.
static bool HasMouseEnterProc(ObjTreeNode* type) {
  auto* known = DefinitionsHidden() ? nullptr : &gMouseEnter.Current();
  ScratchVector<const ObjTreeNode*, 1> scratch;
  std::vector<const ObjTreeNode*>& walked = scratch.items;
  bool answer = false;
  for (int steps = 0; type && type != &ObjTreeRoot && steps < kMaxParentSteps; steps++) {
    if (known) {
      auto found = known->find(type);
      if (found != known->end()) {
        answer = found->second;
        break;
      }
      walked.push_back(type);
    }
    if (ScopeDefinesProc(type, qzw::kMouseEntered) || ScopeDefinesProc(type, qzw::kMouseExited)) {
      answer = true;
      break;
    }
    ObjTreeNode* parent = ObjTreeNode::GetParentType(type);
    if (parent == type) break;
    type = parent;
  }
  if (known)
    for (const ObjTreeNode* t : walked) (*known)[t] = answer;
  return answer;
}

// PathId of a parent type. Most types share their parent, whose id is kept for one shape of the
// tree while nothing is hidden (a hidden definition's word could change the path).
static uint16_t ParentPathId(const ObjTreeNode* parent) {
  static const ObjTreeNode* lastNode = nullptr;
  static uint64_t lastShape = 0;
  static uint16_t lastId = 0;
  const uint64_t shape = ObjTreeNode::ShapeGeneration();
  if (parent == lastNode && shape == lastShape && lastId && !DefinitionsHidden()) return lastId;
  const uint16_t id = ObjTreeNode::PathId(parent);
  lastNode = DefinitionsHidden() ? nullptr : parent;
  lastShape = shape;
  lastId = id == kNoTableId ? 0 : id;
  return id;
}

static uint8_t KindOfContext(ResolveContext c) {
  switch (c) {
    case kCtxObjType: return kNodeObjType;
    case kCtxImageType: return kNodeImageType;
    case kCtxMobType: return kNodeMobType;
    case kCtxTurfType: return kNodeTurfType;
    case kCtxAreaType: return kNodeAreaType;
    case kCtxDatumType: return kNodeDatumType;
    default: return kNodeClientType;
  }
}

static bool DefineTypePrototype(ObjTreeNode* node, ResolveContext context) {
  if (IsOperatorWord(node->word)) {
    CompileError(node, "instruction not allowed here");
    return false;
  }
  if (node->value_kind != kValueNone) {
    CompileError(node, "value not allowed here");
    return false;
  }
  if (!node->word) {
    CompileError(node, "empty type name (indentation error?)");
    return false;
  }
  ObjectTypeRecord record;
  InitObjectTypeRecord(&record);
  switch (context) {
    case kCtxObjType: record.flags = 4; record.layer = 3.0f; break;
    case kCtxImageType: record.flags = 4; record.layer = -1.0f; break;
    case kCtxMobType: record.flags = 6; record.layer = 4.0f; break;
    case kCtxTurfType: record.flags = 4; record.layer = 2.0f; break;
    case kCtxAreaType: record.flags = 12; record.layer = 1.0f; break;
    default: record.flags = 0; record.layer = 0.0f; break;
  }
  // The type's own walk passes its parent type.
  if (HasMouseEnterProc(node))
    record.flags |= kObjFlagMouseEnterExit;
  // The id lists are interned (copied) before this returns: their storage serves the next type.
  ScratchVector<uint16_t, 0x4801> procScratch;
  ScratchVector<uint16_t, 0x4802> verbScratch;
  ScratchVector<uint16_t, 0x4803> overrideScratch;
  ScratchVector<uint16_t, 0x4804> declarationScratch;
  std::vector<uint16_t>& procs = procScratch.items;
  std::vector<uint16_t>& verbs = verbScratch.items;
  std::vector<uint16_t>& overrides = overrideScratch.items;
  std::vector<uint16_t>& declarations = declarationScratch.items;
  if (CollectProcIds(node, &procs, &verbs)) return false;
  PendingSettings* pending = NewPendingSettings(node);
  SettingOwner owner = context == kCtxClientType ? kSettingOfClient : kSettingOfType;
  if (CollectTypeBodySettings(node, owner, pending, &overrides, &declarations)) {
    DropPendingSettings(pending);
    return false;
  }
  ObjTreeNode* parent = ObjTreeNode::GetParentType(node);
  record.parent = parent ? ParentPathId(parent) : kNoTableId;
  record.verbs = InternWords(verbs);
  record.procs = InternWords(procs);
  record.varSettings = InternWords(overrides);
  record.vars = InternWords(declarations);
  uint8_t kind = KindOfContext(context);
  if (context != kCtxMobType) {
    uint16_t id = IsDefined(node) ? NodeId(node) : AllocateObjectTypeId();
    if (id == kNoTableId) CompileError(node, "maximum number of objs exceeded (65535)");
    else SetObjectType(&record, id);
    if (node == BuiltinTypes.image && CompilerWorld()) CompilerWorld()->imageType = id;
    if (context == kCtxClientType && CompilerWorld()) CompilerWorld()->clientType = id;
    SetResolved(node, kind, id);
  } else {
    uint16_t objId = AllocateObjectTypeId();
    uint16_t mobId = IsDefined(node) ? NodeId(node) : AllocateMobTypeId();
    if (objId == kNoTableId || mobId == kNoTableId) {
      CompileError(node, "maximum number of mobs exceeded (65535)");
    } else {
      SetObjectType(&record, objId);
      MobTypeRecord mob;
      InitMobTypeRecord(&mob);
      mob.objectType = objId;
      SetMobType(&mob, mobId);
    }
    SetResolved(node, kNodeMobType, mobId);
  }
  ResolveRoundChanged = true;
  gPending.push_back(pending);
  return true;
}

// The type takes its table slot on its first visit, before its body, so that a type is numbered
// before the types nested in it.
static void DefineTypeId(ObjTreeNode* node, ResolveContext context) {
  uint8_t kind = KindOfContext(context);
  uint16_t id = kind == kNodeMobType ? AllocateMobTypeId() : AllocateObjectTypeId();
  if (id == kNoTableId) CompileError(node, "maximum number of objects exceeded (65535)");
  SetKindAndId(node, kind, id);
  SetDefined(node);
  ResolveRoundChanged = true;
}

// Asks for the memory that the first visit of a type reads. The tree's nodes and child arrays
// are carved from one pool in the order the parser makes them, so a type's subtree and those of
// the types after it lie mostly in the next few kilobytes after the type's node; the walks of the
// body go from node to node through pointers, and a walk over nodes not in the cache waits for
// each line in turn. A type visited again (or laid out otherwise) only loses the requests. The
// lines are asked for in address order, four to a step of the loop (one burst of all of them was
// measured to bring nothing over one line a step; four a step keep that order with a quarter of
// the loop's own instructions).
static void PrefetchTypeBody(const ObjTreeNode* node) {
  constexpr size_t kBytes = 16384;
  const char* start = reinterpret_cast<const char*>(node);
  for (size_t offset = 0; offset < kBytes; offset += 256) {
    __builtin_prefetch(start + offset);
    __builtin_prefetch(start + offset + 64);
    __builtin_prefetch(start + offset + 128);
    __builtin_prefetch(start + offset + 192);
  }
}

void ResolveTypeDefinition(ObjTreeNode* node, ResolveContext context) {
  if (!IsDefined(node)) PrefetchTypeBody(node);
  if (!IsDefined(node) && node->parent && node->word && ChildrenNamed(node->parent, node->word) > 1)
    CompileError(node, "duplicate definition");
  if (!IsDefined(node)) DefineTypeId(node, context);
  ResolveTypeBody(node, context);
  if (!IsComplete(node) && !AnyChildPending(node)) DefineTypePrototype(node, context);
}

// ---- the world node ----

static bool DefineWorldNode(ObjTreeNode* world) {
  std::vector<uint16_t> procs;
  if (CollectProcIds(world, &procs, nullptr)) return false;
  PendingSettings* pending = NewPendingSettings(world);
  if (CollectTypeBodySettings(world, kSettingOfWorld, pending, nullptr, nullptr)) {
    DropPendingSettings(pending);
    return false;
  }
  if (CompilerWorld()) CompilerWorld()->worldProcs = InternWords(procs);
  gPending.push_back(pending);
  return true;
}

void ResolveWorldNode(ObjTreeNode* node) {
  ResolveWorldBody(node);
  if (!IsComplete(node) && !AnyChildPending(node) && DefineWorldNode(node)) FinishNode(node);
  if (!IsDefined(node)) {
    SetKindAndId(node, kNodePlain, 0);
    SetDefined(node);
    ResolveRoundChanged = true;
  }
}

// ---- applying the settings ----

namespace {

struct ApplyTarget {
  ObjectTypeRecord* obj;
  MobTypeRecord* mob;
  WordList* extra;
  TypeSettingResults* results;
  bool world;
  bool client;
};

void ApplyEntry(PendingSettings* entry, const ApplyTarget& t) {
  for (size_t i = 0; i < entry->settings.size(); i++) {
    const Value& value = entry->settings[i].first;
    uint16_t id = entry->settings[i].second;
    if (t.world) {
      ApplyWorldSetting(CompilerWorld(), id, value);
    } else if (t.client) {
      ApplyClientSetting(CompilerWorld(), id, value, t.extra);
    } else if (!ApplyTypeSetting(t.obj, t.mob, id, value, t.extra, t.results)) {
      CompileError(entry->type, "unexpected hard-var idx (%hu,%hu,%g)", (uint16_t)i, id, (double)ValueNumber(value));
    }
  }
}

}  // namespace

namespace {

using SettingsByType = std::unordered_map<ObjTreeNode*, PendingSettings*>;

// The walk up from a type to its ancestors: the entries met, nearest first, and the step at which
// the walk ended; atTop when it ended at the top (no parent, or the root), not at a type met
// twice or at the step bound.
struct AncestorWalk {
  std::vector<PendingSettings*> entries;
  int endStep = 0;
  bool atTop = false;
};

// The walk from type (not itself an entry of it) for at most kMaxParentSteps steps, bounded
// against parent-type cycles.
void WalkAncestors(ObjTreeNode* type, const SettingsByType& byType, AncestorWalk* walk) {
  // The types passed so far: a short list is searched, a long one (only a cycle makes one) is
  // moved to a set.
  ScratchVector<ObjTreeNode*, 1> seenScratch;
  std::vector<ObjTreeNode*>& seen = seenScratch.items;
  std::unordered_set<ObjTreeNode*> seenSet;
  seen.push_back(type);
  auto firstVisit = [&](ObjTreeNode* t) {
    if (!seenSet.empty()) return seenSet.insert(t).second;
    for (ObjTreeNode* s : seen)
      if (s == t) return false;
    seen.push_back(t);
    if (seen.size() > 32) seenSet.insert(seen.begin(), seen.end());
    return true;
  };
  int steps = 0;
  for (; steps < kMaxParentSteps; steps++) {
    ObjTreeNode* parent = KeptParentType(type);
    if (!parent || parent == &ObjTreeRoot) {
      walk->atTop = true;
      break;
    }
    if (!firstVisit(parent)) break;
    auto found = byType.find(parent);
    if (found != byType.end()) walk->entries.push_back(found->second);
    type = parent;
  }
  walk->endStep = steps;
}

}  // namespace

// The ancestors' entries first (the most distant first), then the type's own; bounded against
// parent-type cycles. Most types share their parent, so the walk from each parent is kept in
// walks: a type's walk is its parent's one step longer, unless the parent's walk did not reach
// the top (a cycle, which may pass through the type) or the step bound cuts the longer one.
namespace {

// The walks kept by parent, with the parent's own entry; the one asked for last is at hand.
struct KeptWalk {
  AncestorWalk walk;
  PendingSettings* parentEntry = nullptr;
};
struct KeptWalks {
  std::unordered_map<ObjTreeNode*, KeptWalk> byParent;
  ObjTreeNode* lastParent = nullptr;
  KeptWalk* last = nullptr;
};

}  // namespace

static void ApplyTypeSettings(PendingSettings* entry, const ApplyTarget& target, const SettingsByType& byType,
                              KeptWalks* walks) {
  // With nothing hidden (as after the rounds) KeptParentType answers GetParentType, here without
  // its map.
  ObjTreeNode* parent = DefinitionsHidden() ? KeptParentType(entry->type) : ObjTreeNode::GetParentType(entry->type);
  if (parent && parent != &ObjTreeRoot && parent != entry->type) {
    if (parent != walks->lastParent) {
      auto [kept, fresh] = walks->byParent.try_emplace(parent);
      if (fresh) {
        WalkAncestors(parent, byType, &kept->second.walk);
        auto found = byType.find(parent);
        if (found != byType.end()) kept->second.parentEntry = found->second;
      }
      walks->lastParent = parent;
      walks->last = &kept->second;  // a map's elements stay where they are
    }
    const AncestorWalk& up = walks->last->walk;
    if (up.atTop && up.endStep + 1 < kMaxParentSteps) {
      for (size_t i = up.entries.size(); i-- > 0;) ApplyEntry(up.entries[i], target);
      if (walks->last->parentEntry) ApplyEntry(walks->last->parentEntry, target);
      ApplyEntry(entry, target);
      return;
    }
  }
  AncestorWalk walk;
  WalkAncestors(entry->type, byType, &walk);
  for (size_t i = walk.entries.size(); i-- > 0;) ApplyEntry(walk.entries[i], target);
  ApplyEntry(entry, target);
}

void InitCompileTimeVars() {
  SettingsByType byType;
  for (PendingSettings* p : gPending) byType[p->type] = p;
  KeptWalks walks;
  for (size_t k = gPending.size(); k-- > 0;) {
    PendingSettings* entry = gPending[k];
    ObjTreeNode* node = entry->type;
    uint8_t kind = NodeKind(node);
    bool isWorld = node == BuiltinTypes.world || (node->parent == &ObjTreeRoot && node->word == qzw::kWorld);
    ObjectTypeRecord obj;
    MobTypeRecord mob;
    uint16_t objId = kNoTableId, mobId = kNoTableId;
    WordList extra;
    TypeSettingResults results;
    if (isWorld) {
      ApplyTypeSettings(entry, {nullptr, nullptr, &extra, &results, true, false}, byType, &walks);
      continue;
    }
    switch (kind) {
      case kNodeObjType: case kNodeImageType: case kNodeTurfType: case kNodeAreaType:
      case kNodeDatumType: case kNodeClientType:
        objId = NodeId(node);
        break;
      case kNodeMobType:
        mobId = NodeId(node);
        if (const MobTypeRecord* m = GetCompiledMobType(mobId)) objId = m->objectType;
        break;
      default:
        CompileError(node, "bad node type");
        continue;
    }
    const ObjectTypeRecord* stored = GetCompiledObjectType(objId);
    if (!stored) continue;
    obj = *stored;
    if (mobId != kNoTableId) {
      const MobTypeRecord* m = GetCompiledMobType(mobId);
      if (!m) continue;
      mob = *m;
    }
    ApplyTypeSettings(entry, {&obj, mobId != kNoTableId ? &mob : nullptr, &extra, &results, false,
                              kind == kNodeClientType}, byType, &walks);
    // The type's own list settings and list overrides fill their vars when an instance is made.
    if (!ProjectParseOnly()) {
      for (const auto& [value, id] : entry->settings)
        if (IsExpressionArray(value)) AssignListSetting(entry->Init(), id, value);
      for (const auto& [var, value] : entry->listOverrides)
        AssignValueToSrcVar(entry->Init(), VarNameId(var, false), value);
    }
    if (CodeContextHasCode(entry->init)) {
      ResolveCodeJumps(entry->init);
      obj.initProc = InternCodeContextProc(entry->init);
    }
    static KeptPathText typeParent;
    obj.path = InternPlainText(PathTextBelow(node, 1, &typeParent));
    if (!(obj.interface & 0x40)) {
      if (obj.name == kNoTableId) {
        if (mobId != kNoTableId && mob.key != kNoTableId) {
          obj.name = mob.key;
        } else {
          obj.name = DisplayNameString(WordText(node->word));
        }
      }
      if (!results.textSet && obj.name != kNoTableId) {
        StringRecord* name = GetCompiledString(obj.name);
        const char* t = name && name->text ? name->text : "";
        char first[2] = {0, 0};
        if ((unsigned char)t[0] == 0xFF) first[0] = t[1] && t[2] ? t[2] : 0;
        else first[0] = t[0];
        obj.text = first[0] ? InternPlainText(first) : kNoTableId;
      }
    }
    if (extra.count) obj.builtinSettings = InternIdListChecked(extra.words, (uint16_t)extra.count);
    ReplaceObjectType(&obj, objId);
    if (mobId != kNoTableId) ReplaceMobType(&mob, mobId);
    if (results.isPublic && kind != kNodeImageType && kind != kNodeClientType)
      RegisterPublicSymbol(kind, node, NodeId(node));
    if (kind == kNodeObjType || kind == kNodeImageType || kind == kNodeTurfType || kind == kNodeMobType ||
        kind == kNodeAreaType) {
      MapPop pop;
      InitMapPop(&pop);
      pop.value = NodeKindConstant(node);
      uint16_t popId = InternMapPop(&pop);
      if (ProjectParseOnly()) {
        if (obj.icon != kNoTableId) BuilderAddInstanceIcon(obj.icon);
        BuilderAddInstance(popId);
      }
    }
  }
  FreePendingSettings();
}

void ResetCompileState() {
  ClearResourceDirs();
  FreePendingSettings();
  ClearWorldTables();
  ClearReferenceTable();
  DestroyWorldResources();
  ResetCompileWorldState();
  ResetResolveState();
  ResolveRoundChanged = false;
}

void ResetWorldTables() {
  ClearWorldTables();
  ClearReferenceTable();
  CreateWorldResources();
  CompileWorld.rscNotes = 0;
  CompileWorld.executor = kNoTableId;
  WorldFlags = kWorldFlagsAtCompileStart;
}
